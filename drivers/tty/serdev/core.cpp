// The serial device bus "serial": controllers (one per serial line taken
// over), the one device each may hold, found among the available children
// of the controller's device-tree node, driver registration and the
// client calls that forward to the controller.
#include <ovrin/serdev.h>

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/of.h>
#include <ovrin/of_device.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <asm/memory.h>
#include <ovrin/slab.h>
#include <ovrin/sysfs.h>

namespace {

constinit struct ida ctrl_ida;
BSS_INIT_FIELD(serdev_ctrl_ida_flags, ctrl_ida.xa.xa_flags, IDA_INIT_FLAGS);
constinit bool is_registered;

ssize_t modalias_show(struct device *dev, struct device_attribute *, char *buf)
{
	return of_device_modalias(dev, buf, PAGE_SIZE);
}

constexpr struct device_attribute serdev_device_files[] = {
	__ATTR(modalias, 0444, modalias_show, nullptr),
};

// Filled at start-up from the read-only table.
struct attribute *serdev_device_attrs[ARRAY_SIZE(serdev_device_files) + 1];
constinit const struct attribute_group serdev_device_group = {.attrs = serdev_device_attrs};
constinit const struct attribute_group *const serdev_device_groups[] = {&serdev_device_group, nullptr};

int serdev_device_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	return of_device_uevent_modalias(dev, env);
}

void serdev_device_release(struct device *dev)
{
	struct serdev_device *serdev = to_serdev_device(dev);
	of_node_put(serdev->dev.of_node);
	kfree(serdev);
}

void serdev_ctrl_release(struct device *dev)
{
	struct serdev_controller *ctrl = to_serdev_controller(dev);
	ida_free(&ctrl_ida, ctrl->nr);
	kfree(ctrl);
}

int serdev_device_match(struct device *dev, struct device_driver *drv)
{
	if (dev->type != &serdev_device_type)
		return 0;
	return of_match_device(drv->of_match_table, dev) != nullptr;
}

int serdev_drv_probe(struct device *dev)
{
	const struct serdev_device_driver *sdrv = to_serdev_device_driver(dev->driver);
	return sdrv->probe(to_serdev_device(dev));
}

int serdev_drv_remove(struct device *dev)
{
	const struct serdev_device_driver *sdrv = to_serdev_device_driver(dev->driver);
	if (sdrv->remove)
		sdrv->remove(to_serdev_device(dev));
	return 0;
}

int serdev_remove_device(struct device *dev, void *)
{
	if (dev->type == &serdev_device_type)
		serdev_device_remove(to_serdev_device(dev));
	return 0;
}

void devm_serdev_device_release(struct device *, void *res)
{
	serdev_device_close(*static_cast<struct serdev_device **>(res));
}

const struct serdev_controller_ops *ops_of(struct serdev_device *serdev)
{
	return serdev->ctrl ? serdev->ctrl->ops : nullptr;
}

} // namespace

extern "C" {

struct bus_type serdev_bus_type;

constinit const struct device_type serdev_device_type = {
	.groups = const_cast<const struct attribute_group **>(serdev_device_groups),
	.uevent = serdev_device_uevent,
	.release = serdev_device_release,
};

constinit const struct device_type serdev_ctrl_type = {
	.release = serdev_ctrl_release,
};

// ---------------------------------------------------------------------------
// Client calls.

int serdev_device_open(struct serdev_device *serdev)
{
	const struct serdev_controller_ops *ops = ops_of(serdev);
	if (!ops || !ops->open)
		return -EINVAL;
	return ops->open(serdev->ctrl);
}

void serdev_device_close(struct serdev_device *serdev)
{
	const struct serdev_controller_ops *ops = ops_of(serdev);
	if (ops && ops->close)
		ops->close(serdev->ctrl);
}

int devm_serdev_device_open(struct device *dev, struct serdev_device *serdev)
{
	auto *dr = static_cast<struct serdev_device **>(
		devres_alloc(devm_serdev_device_release, sizeof(struct serdev_device *), GFP_KERNEL));
	if (!dr)
		return -ENOMEM;
	int ret = serdev_device_open(serdev);
	if (ret) {
		devres_free(dr);
		return ret;
	}
	*dr = serdev;
	devres_add(dev, dr);
	return 0;
}

int serdev_device_write_buf(struct serdev_device *serdev, const unsigned char *buf, size_t count)
{
	const struct serdev_controller_ops *ops = ops_of(serdev);
	if (!ops || !ops->write_buf)
		return -EINVAL;
	return ops->write_buf(serdev->ctrl, buf, count);
}

void serdev_device_write_wakeup(struct serdev_device *serdev)
{
	complete(&serdev->write_comp);
}

int serdev_device_write(struct serdev_device *serdev, const unsigned char *buf, size_t count, long timeout)
{
	struct serdev_controller *ctrl = serdev->ctrl;
	if (!ctrl || !ctrl->ops->write_buf || !serdev->ops || !serdev->ops->write_wakeup)
		return -EINVAL;
	if (timeout == 0)
		timeout = MAX_SCHEDULE_TIMEOUT;
	int written = 0, ret = 0;
	mutex_lock(&serdev->write_lock);
	do {
		reinit_completion(&serdev->write_comp);
		ret = ctrl->ops->write_buf(ctrl, buf, count);
		if (ret < 0)
			break;
		written += ret;
		buf += ret;
		count -= size_t(ret);
		if (count == 0)
			break;
		timeout = wait_for_completion_interruptible_timeout(&serdev->write_comp, (unsigned long)timeout);
	} while (timeout > 0);
	mutex_unlock(&serdev->write_lock);
	if (ret < 0)
		return ret;
	if (timeout <= 0 && written == 0) {
		if (timeout == -ERESTARTSYS)
			return -ERESTARTSYS;
		return -ETIMEDOUT;
	}
	return written;
}

void serdev_device_write_flush(struct serdev_device *serdev)
{
	const struct serdev_controller_ops *ops = ops_of(serdev);
	if (ops && ops->write_flush)
		ops->write_flush(serdev->ctrl);
}

int serdev_device_write_room(struct serdev_device *serdev)
{
	const struct serdev_controller_ops *ops = ops_of(serdev);
	if (!ops || !ops->write_room)
		return 0;
	return ops->write_room(serdev->ctrl);
}

unsigned int serdev_device_set_baudrate(struct serdev_device *serdev, unsigned int speed)
{
	const struct serdev_controller_ops *ops = ops_of(serdev);
	if (!ops || !ops->set_baudrate)
		return 0;
	return ops->set_baudrate(serdev->ctrl, speed);
}

void serdev_device_set_flow_control(struct serdev_device *serdev, bool enable)
{
	const struct serdev_controller_ops *ops = ops_of(serdev);
	if (ops && ops->set_flow_control)
		ops->set_flow_control(serdev->ctrl, enable);
}

int serdev_device_set_parity(struct serdev_device *serdev, enum serdev_parity parity)
{
	const struct serdev_controller_ops *ops = ops_of(serdev);
	if (!ops || !ops->set_parity)
		return -ENOTSUPP;
	return ops->set_parity(serdev->ctrl, parity);
}

void serdev_device_wait_until_sent(struct serdev_device *serdev, long timeout)
{
	const struct serdev_controller_ops *ops = ops_of(serdev);
	if (ops && ops->wait_until_sent)
		ops->wait_until_sent(serdev->ctrl, timeout);
}

int serdev_device_get_tiocm(struct serdev_device *serdev)
{
	const struct serdev_controller_ops *ops = ops_of(serdev);
	if (!ops || !ops->get_tiocm)
		return -ENOTSUPP;
	return ops->get_tiocm(serdev->ctrl);
}

int serdev_device_set_tiocm(struct serdev_device *serdev, unsigned int set, unsigned int clear)
{
	const struct serdev_controller_ops *ops = ops_of(serdev);
	if (!ops || !ops->set_tiocm)
		return -ENOTSUPP;
	return ops->set_tiocm(serdev->ctrl, set, clear);
}

// ---------------------------------------------------------------------------
// Drivers.

int __serdev_device_driver_register(struct serdev_device_driver *sdrv, struct module *owner)
{
	sdrv->driver.bus = &serdev_bus_type;
	sdrv->driver.owner = owner;
	sdrv->driver.probe_type = PROBE_PREFER_ASYNCHRONOUS;
	return driver_register(&sdrv->driver);
}

void serdev_device_driver_unregister(struct serdev_device_driver *sdrv)
{
	driver_unregister(&sdrv->driver);
}

// ---------------------------------------------------------------------------
// Controllers and devices.

struct serdev_device *serdev_device_alloc(struct serdev_controller *ctrl)
{
	auto *serdev = static_cast<struct serdev_device *>(kzalloc(sizeof(struct serdev_device), GFP_KERNEL));
	if (!serdev)
		return nullptr;
	serdev->ctrl = ctrl;
	device_initialize(&serdev->dev);
	serdev->dev.parent = &ctrl->dev;
	serdev->dev.bus = &serdev_bus_type;
	serdev->dev.type = &serdev_device_type;
	init_completion(&serdev->write_comp);
	mutex_init(&serdev->write_lock);
	return serdev;
}

int serdev_device_add(struct serdev_device *serdev)
{
	struct serdev_controller *ctrl = serdev->ctrl;
	dev_set_name(&serdev->dev, "%s-%d", dev_name(&ctrl->dev), serdev->nr);
	// A controller holds one device.
	if (ctrl->serdev) {
		dev_err(&serdev->dev, "controller busy\n");
		return -EBUSY;
	}
	ctrl->serdev = serdev;
	int err = device_add(&serdev->dev);
	if (err < 0) {
		dev_err(&serdev->dev, "Can't add %s, status %pe\n", dev_name(&serdev->dev), ERR_PTR(err));
		ctrl->serdev = nullptr;
		return err;
	}
	dev_dbg(&serdev->dev, "device %s registered\n", dev_name(&serdev->dev));
	return 0;
}

void serdev_device_remove(struct serdev_device *serdev)
{
	struct serdev_controller *ctrl = serdev->ctrl;
	device_unregister(&serdev->dev);
	ctrl->serdev = nullptr;
}

struct serdev_controller *serdev_controller_alloc(struct device *parent, size_t size)
{
	if (WARN_ON(!parent))
		return nullptr;
	auto *ctrl =
		static_cast<struct serdev_controller *>(kzalloc(sizeof(struct serdev_controller) + size, GFP_KERNEL));
	if (!ctrl)
		return nullptr;
	int id = ida_alloc(&ctrl_ida, GFP_KERNEL);
	if (id < 0) {
		dev_err(parent, "unable to allocate serdev controller identifier.\n");
		kfree(ctrl);
		return nullptr;
	}
	ctrl->nr = unsigned(id);
	device_initialize(&ctrl->dev);
	ctrl->dev.type = &serdev_ctrl_type;
	ctrl->dev.bus = &serdev_bus_type;
	ctrl->dev.parent = parent;
	ctrl->dev.of_node = parent->of_node;
	dev_set_drvdata(&ctrl->dev, &ctrl[1]);
	dev_set_name(&ctrl->dev, "serial%d", id);
	dev_dbg(&ctrl->dev, "allocated controller 0x%p id %d\n", ctrl, id);
	return ctrl;
}

int serdev_controller_add(struct serdev_controller *ctrl)
{
	if (WARN_ON(!is_registered))
		return -EAGAIN;
	int ret = device_add(&ctrl->dev);
	if (ret)
		return ret;
	bool found = false;
	struct device_node *node;
	for_each_available_child_of_node(ctrl->dev.of_node, node) {
		if (!of_get_property(node, "compatible", nullptr))
			continue;
		dev_dbg(&ctrl->dev, "adding child %pOF\n", node);
		struct serdev_device *serdev = serdev_device_alloc(ctrl);
		if (!serdev)
			continue;
		serdev->dev.of_node = of_node_get(node);
		int err = serdev_device_add(serdev);
		if (err) {
			dev_err(&serdev->dev, "failure adding device. status %pe\n", ERR_PTR(err));
			put_device(&serdev->dev);
		} else {
			found = true;
		}
	}
	if (!found) {
		dev_dbg(&ctrl->dev, "no devices registered: of:%pe acpi:%pe\n", ERR_PTR(-ENODEV), ERR_PTR(-ENODEV));
		device_del(&ctrl->dev);
		return -ENODEV;
	}
	dev_dbg(&ctrl->dev, "serdev%d registered: dev:%p\n", ctrl->nr, &ctrl->dev);
	return 0;
}

void serdev_controller_remove(struct serdev_controller *ctrl)
{
	if (!ctrl)
		return;
	device_for_each_child(&ctrl->dev, nullptr, serdev_remove_device);
	device_del(&ctrl->dev);
}

// ---------------------------------------------------------------------------
// Start-up.

int __init serdev_init(void)
{
	if (is_registered)
		return 0;
	for (size_t i = 0; i < ARRAY_SIZE(serdev_device_files); i++)
		serdev_device_attrs[i] = const_cast<struct attribute *>(&serdev_device_files[i].attr);
	serdev_bus_type.name = "serial";
	serdev_bus_type.match = serdev_device_match;
	serdev_bus_type.probe = serdev_drv_probe;
	serdev_bus_type.remove = serdev_drv_remove;
	int ret = bus_register(&serdev_bus_type);
	if (ret)
		return ret;
	is_registered = true;
	return 0;
}

void serdev_exit(void)
{
	bus_unregister(&serdev_bus_type);
	is_registered = false;
	ida_destroy(&ctrl_ida);
}

} // extern "C"

postcore_initcall(serdev_init);
