// The I2C core's object model: the bus "i2c", adapters with their bus
// numbers, clients with the busy-address check, the "new_device" and
// "delete_device" files, drivers and the "dummy" clients that reserve
// addresses. Transfers are in i2c-core-xfer.cpp.
#include <ovrin/bug.h>
#include <ovrin/clk.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/i2c.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/irq.h>
#include <ovrin/irqdesc.h>
#include <ovrin/irqdomain.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/mm.h>
#include <ovrin/module.h>
#include <ovrin/of.h>
#include <ovrin/of_device.h>
#include <ovrin/of_irq.h>
#include <ovrin/platform_device.h>
#include <ovrin/pm_wakeup.h>
#include <ovrin/printk.h>
#include <ovrin/property.h>
#include <ovrin/ratelimit.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

#include "i2c-core.h"

namespace {

// Guards i2c_adapter_idr and every walk over the bus's drivers or devices.
constinit struct mutex core_lock;
BSS_INIT_LIST_HEAD(i2c_core_lock_waiters, &core_lock.wait_list);
constinit struct idr i2c_adapter_idr;
BSS_INIT_FIELD(i2c_adapter_idr_flags, i2c_adapter_idr.idr_rt.xa_flags, IDR_RT_MARKER);
constinit bool is_registered;
constinit struct class_compat *i2c_adapter_compat_class;

// ---------------------------------------------------------------------------
// Addresses.

int i2c_check_addr_validity(unsigned int addr, unsigned short flags)
{
	if (flags & I2C_CLIENT_TEN) {
		if (addr > 0x3ff)
			return -EINVAL;
	} else if (addr == 0x00 || addr > 0x7f) {
		return -EINVAL;
	}
	return 0;
}

int __i2c_check_addr_busy(struct device *dev, void *addrp)
{
	struct i2c_client *client = i2c_verify_client(dev);
	int addr = *static_cast<int *>(addrp);
	if (client && i2c_encode_flags_to_addr(client) == addr)
		return -EBUSY;
	return 0;
}

int i2c_check_mux_children(struct device *dev, void *addrp)
{
	if (dev->type == &i2c_adapter_type)
		return device_for_each_child(dev, addrp, i2c_check_mux_children);
	return __i2c_check_addr_busy(dev, addrp);
}

int i2c_check_mux_parents(struct i2c_adapter *adapter, int addr)
{
	struct i2c_adapter *parent = i2c_parent_is_i2c_adapter(adapter);
	int result = device_for_each_child(&adapter->dev, &addr, __i2c_check_addr_busy);
	if (!result && parent)
		result = i2c_check_mux_parents(parent, addr);
	return result;
}

// ---------------------------------------------------------------------------
// The bus.

int i2c_device_match(struct device *dev, struct device_driver *drv)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client)
		return 0;
	if (i2c_of_match_device(drv->of_match_table, client))
		return 1;
	return i2c_match_id(to_i2c_driver(drv)->id_table, client) != nullptr;
}

// The interrupt a host-notify event from the client's address raises: a
// ten-bit client never sends one, and an adapter without the domain
// cannot report it.
int i2c_smbus_host_notify_to_irq(const struct i2c_client *client)
{
	struct i2c_adapter *adap = client->adapter;
	if (!adap->host_notify_domain || (client->flags & I2C_CLIENT_TEN))
		return -ENXIO;
	unsigned int irq = irq_create_mapping(adap->host_notify_domain, client->addr);
	return irq ? int(irq) : -ENXIO;
}

void i2c_clear_wake(struct device *dev)
{
	dev_pm_clear_wake_irq(dev);
	device_init_wakeup(dev, false);
}

// A client that may wake the system wakes it by its "wakeup" interrupt,
// else by its own one.
int i2c_setup_wake(struct i2c_client *client)
{
	struct device *dev = &client->dev;
	int wakeirq = dev->of_node ? of_irq_get_byname(dev->of_node, "wakeup") : -ENODATA;
	if (wakeirq == -EPROBE_DEFER)
		return -EPROBE_DEFER;
	device_init_wakeup(dev, true);
	int irq = wakeirq > 0 ? wakeirq : client->irq;
	if (irq > 0 && dev_pm_set_wake_irq(dev, irq))
		dev_warn(dev, "failed to set up the wake interrupt\n");
	return 0;
}

int i2c_device_probe(struct device *dev)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client)
		return 0;
	struct i2c_driver *driver = to_i2c_driver(dev->driver);
	int irq = client->init_irq;
	if (!irq) {
		if (client->flags & I2C_CLIENT_HOST_NOTIFY) {
			irq = i2c_smbus_host_notify_to_irq(client);
		} else if (dev->of_node) {
			irq = of_irq_get_byname(dev->of_node, "irq");
			if (irq == -EINVAL || irq == -ENODATA)
				irq = of_irq_get(dev->of_node, 0);
		}
	}
	if (irq == -EPROBE_DEFER)
		return -EPROBE_DEFER;
	client->irq = irq < 0 ? 0 : irq;

	if (!driver->id_table && !i2c_of_match_device(dev->driver->of_match_table, client))
		return -ENODEV;
	int status;
	if (client->flags & I2C_CLIENT_WAKE) {
		status = i2c_setup_wake(client);
		if (status)
			return status;
	}
	status = of_clk_set_defaults(dev->of_node, false);
	if (status >= 0) {
		if (driver->probe_new)
			status = driver->probe_new(client);
		else if (driver->probe)
			status = driver->probe(client, i2c_match_id(driver->id_table, client));
		else
			status = -EINVAL;
	}
	if (status && (client->flags & I2C_CLIENT_WAKE))
		i2c_clear_wake(dev);
	return status;
}

int i2c_device_remove(struct device *dev)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client)
		return 0;
	struct i2c_driver *driver = to_i2c_driver(dev->driver);
	int status = driver->remove ? driver->remove(client) : 0;
	i2c_clear_wake(dev);
	client->irq = 0;
	return status;
}

void i2c_device_shutdown(struct device *dev)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (!client || !dev->driver)
		return;
	struct i2c_driver *driver = to_i2c_driver(dev->driver);
	if (driver->shutdown)
		driver->shutdown(client);
}

int i2c_device_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	struct i2c_client *client = to_i2c_client(dev);
	if (dev->of_node) {
		int rc = of_device_uevent_modalias(dev, env);
		if (rc != -ENODEV)
			return rc;
	}
	return add_uevent_var(env, "MODALIAS=%s%s", "i2c:", client->name);
}

void i2c_client_dev_release(struct device *dev)
{
	kfree(to_i2c_client(dev));
}

void i2c_adapter_dev_release(struct device *dev)
{
	complete(&container_of(dev, struct i2c_adapter, dev)->dev_released);
}

// ---------------------------------------------------------------------------
// sysfs files.

ssize_t name_show(struct device *dev, struct device_attribute *, char *buf)
{
	if (dev->type == &i2c_client_type)
		return sysfs_emit(buf, "%s\n", to_i2c_client(dev)->name);
	return sysfs_emit(buf, "%s\n", container_of(dev, struct i2c_adapter, dev)->name);
}

ssize_t modalias_show(struct device *dev, struct device_attribute *, char *buf)
{
	if (dev->of_node) {
		ssize_t len = of_device_modalias(dev, buf, PAGE_SIZE);
		if (len != -ENODEV)
			return len;
	}
	return sysfs_emit(buf, "%s%s\n", "i2c:", to_i2c_client(dev)->name);
}

// Reads a 16-bit number in C notation followed by at most a newline.
int parse_addr(struct device *dev, const char *file, const char *text, unsigned short *addr)
{
	char end;
	int res = sscanf(text, "%hi%c", addr, &end);
	if (res < 1) {
		dev_err(dev, "%s: Can't parse I2C address\n", file);
		return -EINVAL;
	}
	if (res > 1 && end != '\n') {
		dev_err(dev, "%s: Extra parameters\n", file);
		return -EINVAL;
	}
	return 0;
}

ssize_t new_device_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct i2c_adapter *adap = container_of(dev, struct i2c_adapter, dev);
	struct i2c_board_info info = {};
	const char *blank = strchr(buf, ' ');
	if (!blank) {
		dev_err(dev, "%s: Missing parameters\n", "new_device");
		return -EINVAL;
	}
	if (blank - buf > I2C_NAME_SIZE - 1) {
		dev_err(dev, "%s: Invalid device name\n", "new_device");
		return -EINVAL;
	}
	memcpy(info.type, buf, size_t(blank - buf));
	int res = parse_addr(dev, "new_device", blank + 1, &info.addr);
	if (res)
		return res;
	if ((info.addr & I2C_ADDR_OFFSET_TEN_BIT) == I2C_ADDR_OFFSET_TEN_BIT) {
		info.addr &= u16(~I2C_ADDR_OFFSET_TEN_BIT);
		info.flags |= I2C_CLIENT_TEN;
	}
	if (info.addr & I2C_ADDR_OFFSET_SLAVE) {
		info.addr &= u16(~I2C_ADDR_OFFSET_SLAVE);
		info.flags |= I2C_CLIENT_SLAVE;
	}
	struct i2c_client *client = i2c_new_client_device(adap, &info);
	if (IS_ERR(client))
		return PTR_ERR(client);
	{
		ovrin::mutex_guard lock(adap->userspace_clients_lock);
		list_add_tail(&client->detected, &adap->userspace_clients);
	}
	dev_info(dev, "%s: Instantiated device %s at 0x%02hx\n", "new_device", info.type, info.addr);
	return ssize_t(count);
}

ssize_t delete_device_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct i2c_adapter *adap = container_of(dev, struct i2c_adapter, dev);
	unsigned short addr;
	int res = parse_addr(dev, "delete_device", buf, &addr);
	if (res)
		return res;
	struct i2c_client *client, *next, *found = nullptr;
	{
		ovrin::mutex_guard lock(adap->userspace_clients_lock);
		list_for_each_entry_safe(client, next, &adap->userspace_clients, detected) {
			if (i2c_encode_flags_to_addr(client) == addr) {
				dev_info(dev, "%s: Deleting device %s at 0x%02hx\n", "delete_device", client->name,
					 client->addr);
				list_del(&client->detected);
				found = client;
				break;
			}
		}
	}
	if (!found) {
		dev_err(dev, "%s: Can't find device in list\n", "delete_device");
		return -ENOENT;
	}
	i2c_unregister_device(found);
	return ssize_t(count);
}

constexpr struct device_attribute dev_files[] = {
	__ATTR(name, 0444, name_show, nullptr),
	__ATTR(modalias, 0444, modalias_show, nullptr),
	__ATTR(new_device, 0200, nullptr, new_device_store),
	__ATTR(delete_device, 0200, nullptr, delete_device_store),
};

// Filled at start-up from the read-only table above.
struct attribute *i2c_dev_attrs[3];
struct attribute *i2c_adapter_attrs[4];
constinit const struct attribute_group i2c_dev_group = {.attrs = i2c_dev_attrs};
constinit const struct attribute_group i2c_adapter_group = {.attrs = i2c_adapter_attrs};
constinit const struct attribute_group *const i2c_dev_groups[] = {&i2c_dev_group, nullptr};
constinit const struct attribute_group *const i2c_adapter_groups[] = {&i2c_adapter_group, nullptr};

// ---------------------------------------------------------------------------
// Adapters.

// One host-notify interrupt per 7-bit address, 0 to 0x77.
constexpr unsigned int I2C_HOST_NOTIFY_ADDRS = 0x78;

int i2c_host_notify_irq_map(struct irq_domain *, unsigned int virq, unsigned long)
{
	irq_set_chip_and_handler(virq, &dummy_irq_chip, handle_simple_irq);
	return 0;
}

const struct irq_domain_ops i2c_host_notify_irq_ops = {
	.map = i2c_host_notify_irq_map,
};

void i2c_host_notify_irq_teardown(struct i2c_adapter *adap)
{
	struct irq_domain *domain = adap->host_notify_domain;
	if (!domain)
		return;
	for (unsigned long hwirq = 0; hwirq < I2C_HOST_NOTIFY_ADDRS; hwirq++)
		irq_dispose_mapping(irq_find_mapping(domain, hwirq));
	irq_domain_remove(domain);
	adap->host_notify_domain = nullptr;
}

int i2c_register_adapter(struct i2c_adapter *adap)
{
	int res = -EINVAL;
	if (WARN_ON(!is_registered)) {
		res = -EAGAIN;
		goto out_list;
	}
	if (WARN(!adap->name[0], "i2c adapter has no name"))
		goto out_list;
	if (!adap->algo) {
		pr_err("i2c-core: adapter '%s': no algo supplied!\n", adap->name);
		goto out_list;
	}
	if (!adap->lock_ops)
		adap->lock_ops = &i2c_adapter_lock_ops;
	adap->locked_flags = 0;
	rt_mutex_init(&adap->bus_lock);
	mutex_init(&adap->mux_lock);
	mutex_init(&adap->userspace_clients_lock);
	INIT_LIST_HEAD(&adap->userspace_clients);
	if (adap->timeout == 0)
		adap->timeout = HZ;

	if (i2c_check_functionality(adap, I2C_FUNC_SMBUS_HOST_NOTIFY)) {
		struct fwnode_handle *fw = adap->dev.parent ? dev_fwnode(adap->dev.parent) : nullptr;
		adap->host_notify_domain =
			irq_domain_create_linear(fw, I2C_HOST_NOTIFY_ADDRS, &i2c_host_notify_irq_ops, adap);
		if (!adap->host_notify_domain) {
			res = -ENOMEM;
			pr_err("i2c-core: adapter '%s': can't create Host Notify IRQs (%d)\n", adap->name, res);
			goto out_list;
		}
	}

	dev_set_name(&adap->dev, "i2c-%d", adap->nr);
	adap->dev.bus = &i2c_bus_type;
	adap->dev.type = &i2c_adapter_type;
	init_completion(&adap->dev_released);
	res = device_register(&adap->dev);
	if (res) {
		pr_err("i2c-core: adapter '%s': can't register device (%d)\n", adap->name, res);
		put_device(&adap->dev);
		goto out_domain;
	}

	res = i2c_init_recovery(adap);
	if (res == -EPROBE_DEFER)
		goto out_reg;

	if (i2c_adapter_compat_class &&
	    class_compat_create_link(i2c_adapter_compat_class, &adap->dev, adap->dev.parent))
		dev_warn(&adap->dev, "Failed to create compatibility class link\n");

	i2c_scan_clients(adap);
	{
		ovrin::mutex_guard lock(core_lock);
		i2c_detect_adapter(adap);
	}
	return 0;

out_reg:
	init_completion(&adap->dev_released);
	device_unregister(&adap->dev);
	wait_for_completion(&adap->dev_released);
out_domain:
	i2c_host_notify_irq_teardown(adap);
out_list : {
	ovrin::mutex_guard lock(core_lock);
	idr_remove(&i2c_adapter_idr, unsigned(adap->nr));
}
	return res;
}

int __i2c_add_numbered_adapter(struct i2c_adapter *adap)
{
	int id;
	{
		ovrin::mutex_guard lock(core_lock);
		id = idr_alloc(&i2c_adapter_idr, adap, adap->nr, adap->nr + 1, GFP_KERNEL);
	}
	if (WARN(id < 0, "couldn't get idr"))
		return id == -ENOSPC ? -EBUSY : id;
	return i2c_register_adapter(adap);
}

int __unregister_client(struct device *dev, void *)
{
	struct i2c_client *client = i2c_verify_client(dev);
	if (client && strcmp(client->name, "dummy"))
		i2c_unregister_device(client);
	return 0;
}

int __unregister_dummy(struct device *dev, void *)
{
	i2c_unregister_device(i2c_verify_client(dev));
	return 0;
}

int dummy_probe(struct i2c_client *)
{
	return 0;
}

int dummy_remove(struct i2c_client *)
{
	return 0;
}

constexpr struct i2c_device_id dummy_id[] = {{"dummy", 0}, {"smbus_host_notify", 0}, {}};

// Zero until i2c_core_init fills it in.
constinit struct i2c_driver dummy_driver;

void devm_i2c_release_dummy(struct device *, void *res)
{
	i2c_unregister_device(*static_cast<struct i2c_client **>(res));
}

} // namespace

extern "C" {

// Zero until i2c_core_init fills it in, so it stays out of the
// initialised data.
constinit struct bus_type i2c_bus_type;

const struct device_type i2c_adapter_type = {
	.groups = const_cast<const struct attribute_group **>(i2c_adapter_groups),
	.release = i2c_adapter_dev_release,
};

const struct device_type i2c_client_type = {
	.groups = const_cast<const struct attribute_group **>(i2c_dev_groups),
	.uevent = i2c_device_uevent,
	.release = i2c_client_dev_release,
};

constinit int __i2c_first_dynamic_bus_num;

unsigned short i2c_encode_flags_to_addr(const struct i2c_client *client)
{
	unsigned short addr = client->addr;
	if (client->flags & I2C_CLIENT_TEN)
		addr |= I2C_ADDR_OFFSET_TEN_BIT;
	if (client->flags & I2C_CLIENT_SLAVE)
		addr |= I2C_ADDR_OFFSET_SLAVE;
	return addr;
}

int i2c_check_7bit_addr_validity_strict(unsigned short addr)
{
	return (addr < 0x08 || addr > 0x77) ? -EINVAL : 0;
}

int i2c_check_addr_busy(struct i2c_adapter *adapter, int addr)
{
	struct i2c_adapter *parent = i2c_parent_is_i2c_adapter(adapter);
	int result = 0;
	if (parent)
		result = i2c_check_mux_parents(parent, addr);
	if (!result)
		result = device_for_each_child(&adapter->dev, &addr, i2c_check_mux_children);
	return result;
}

struct i2c_adapter *i2c_verify_adapter(struct device *dev)
{
	return dev->type == &i2c_adapter_type ? container_of(dev, struct i2c_adapter, dev) : nullptr;
}

struct i2c_client *i2c_verify_client(struct device *dev)
{
	return dev->type == &i2c_client_type ? to_i2c_client(dev) : nullptr;
}

struct i2c_adapter *i2c_parent_is_i2c_adapter(const struct i2c_adapter *adapter)
{
	struct device *parent = adapter->dev.parent;
	if (parent && parent->type == &i2c_adapter_type)
		return container_of(parent, struct i2c_adapter, dev);
	return nullptr;
}

unsigned int i2c_adapter_depth(struct i2c_adapter *adapter)
{
	unsigned int depth = 0;
	while ((adapter = i2c_parent_is_i2c_adapter(adapter)))
		depth++;
	static bool warned;
	if (depth >= 8 && !warned) {
		warned = true;
		WARN(1, "adapter depth exceeds lockdep subclass limit\n");
	}
	return depth;
}

int i2c_add_adapter(struct i2c_adapter *adapter)
{
	struct device *dev = &adapter->dev;
	if (dev->of_node) {
		int id = of_alias_get_id(dev->of_node, "i2c");
		if (id >= 0) {
			adapter->nr = id;
			return __i2c_add_numbered_adapter(adapter);
		}
	}
	int id;
	{
		ovrin::mutex_guard lock(core_lock);
		id = idr_alloc(&i2c_adapter_idr, adapter, __i2c_first_dynamic_bus_num, 0, GFP_KERNEL);
	}
	if (WARN(id < 0, "couldn't get idr"))
		return id;
	adapter->nr = id;
	return i2c_register_adapter(adapter);
}

int i2c_add_numbered_adapter(struct i2c_adapter *adap)
{
	if (adap->nr == -1)
		return i2c_add_adapter(adap);
	return __i2c_add_numbered_adapter(adap);
}

void i2c_del_adapter(struct i2c_adapter *adap)
{
	struct i2c_adapter *found;
	{
		ovrin::mutex_guard lock(core_lock);
		found = static_cast<struct i2c_adapter *>(idr_find(&i2c_adapter_idr, unsigned(adap->nr)));
	}
	if (found != adap) {
		pr_debug("i2c-core: attempting to delete unregistered adapter [%s]\n", adap->name);
		return;
	}
	{
		ovrin::mutex_guard lock(core_lock);
		i2c_remove_detected(adap);
	}
	{
		struct i2c_client *client, *next;
		ovrin::mutex_guard lock(adap->userspace_clients_lock);
		list_for_each_entry_safe(client, next, &adap->userspace_clients, detected) {
			list_del(&client->detected);
			i2c_unregister_device(client);
		}
	}
	device_for_each_child(&adap->dev, nullptr, __unregister_client);
	device_for_each_child(&adap->dev, nullptr, __unregister_dummy);
	if (i2c_adapter_compat_class)
		class_compat_remove_link(i2c_adapter_compat_class, &adap->dev, adap->dev.parent);
	i2c_host_notify_irq_teardown(adap);

	init_completion(&adap->dev_released);
	device_unregister(&adap->dev);
	wait_for_completion(&adap->dev_released);
	{
		ovrin::mutex_guard lock(core_lock);
		idr_remove(&i2c_adapter_idr, unsigned(adap->nr));
	}
	memset(&adap->dev, 0, sizeof(adap->dev));
}

int i2c_handle_smbus_host_notify(struct i2c_adapter *adap, unsigned short addr)
{
	if (!adap)
		return -EINVAL;
	unsigned int irq = adap->host_notify_domain ? irq_find_mapping(adap->host_notify_domain, addr) : 0;
	if (!irq)
		return -ENXIO;
	generic_handle_irq(irq);
	return 0;
}

struct i2c_adapter *i2c_get_adapter(int nr)
{
	if (nr < 0)
		return nullptr;
	ovrin::mutex_guard lock(core_lock);
	auto *adapter = static_cast<struct i2c_adapter *>(idr_find(&i2c_adapter_idr, unsigned(nr)));
	if (!adapter)
		return nullptr;
	if (!try_module_get(adapter->owner))
		return nullptr;
	get_device(&adapter->dev);
	return adapter;
}

void i2c_put_adapter(struct i2c_adapter *adap)
{
	if (!adap)
		return;
	module_put(adap->owner);
	put_device(&adap->dev);
}

int i2c_for_each_dev(void *data, int (*fn)(struct device *dev, void *data))
{
	ovrin::mutex_guard lock(core_lock);
	return bus_for_each_dev(&i2c_bus_type, nullptr, data, fn);
}

void i2c_clients_command(struct i2c_adapter *adap, unsigned int cmd, void *arg)
{
	struct cmd_args {
		unsigned int cmd;
		void *arg;
	} args = {cmd, arg};
	device_for_each_child(&adap->dev, &args, [](struct device *dev, void *p) {
		struct i2c_client *client = i2c_verify_client(dev);
		if (!client || !dev->driver)
			return 0;
		struct i2c_driver *driver = to_i2c_driver(dev->driver);
		auto *a = static_cast<struct cmd_args *>(p);
		if (driver->command)
			driver->command(client, a->cmd, a->arg);
		return 0;
	});
}

u32 i2c_get_functionality(struct i2c_adapter *adap)
{
	return adap->algo->functionality(adap);
}

// ---------------------------------------------------------------------------
// Clients.

struct i2c_client *i2c_new_client_device(struct i2c_adapter *adap, const struct i2c_board_info *info)
{
	auto *client = static_cast<struct i2c_client *>(kzalloc(sizeof(struct i2c_client), GFP_KERNEL));
	if (!client)
		return static_cast<struct i2c_client *>(ERR_PTR(-ENOMEM));
	client->adapter = adap;
	client->dev.platform_data = info->platform_data;
	client->flags = info->flags;
	client->addr = info->addr;
	client->init_irq = info->irq;
	strscpy(client->name, info->type, sizeof(client->name));

	int status = i2c_check_addr_validity(client->addr, client->flags);
	if (status) {
		dev_err(&adap->dev, "Invalid %d-bit I2C address 0x%02hx\n", client->flags & I2C_CLIENT_TEN ? 10 : 7,
			client->addr);
		kfree(client);
		return static_cast<struct i2c_client *>(ERR_PTR(status));
	}
	status = i2c_check_addr_busy(adap, i2c_encode_flags_to_addr(client));
	if (status)
		goto out_err;

	client->dev.parent = &client->adapter->dev;
	client->dev.bus = &i2c_bus_type;
	client->dev.type = &i2c_client_type;
	client->dev.of_node = info->of_node ? of_node_get(info->of_node) : nullptr;
	client->dev.fwnode = info->fwnode;
	if (info->dev_name)
		dev_set_name(&client->dev, "i2c-%s", info->dev_name);
	else
		dev_set_name(&client->dev, "%d-%04x", adap->nr, i2c_encode_flags_to_addr(client));

	if (info->properties) {
		status = device_add_properties(&client->dev, info->properties);
		if (status) {
			dev_err(&adap->dev, "Failed to add properties to client %s: %d\n", client->name, status);
			goto out_err;
		}
	}
	status = device_register(&client->dev);
	if (status) {
		put_device(&client->dev);
		dev_err(&adap->dev, "Failed to register i2c client %s at 0x%02x (%d)\n", info->type, info->addr,
			status);
		return static_cast<struct i2c_client *>(ERR_PTR(status));
	}
	dev_dbg(&adap->dev, "client [%s] registered with bus id %s\n", client->name, dev_name(&client->dev));
	return client;

out_err:
	dev_err(&adap->dev, "Failed to register i2c client %s at 0x%02x (%d)\n", client->name, client->addr, status);
	kfree(client);
	return static_cast<struct i2c_client *>(ERR_PTR(status));
}

void i2c_unregister_device(struct i2c_client *client)
{
	if (IS_ERR_OR_NULL(client))
		return;
	if (client->dev.of_node)
		of_node_clear_flag(client->dev.of_node, OF_POPULATED);
	device_unregister(&client->dev);
}

struct i2c_client *i2c_new_dummy_device(struct i2c_adapter *adapter, u16 address)
{
	struct i2c_board_info info = {};
	strscpy(info.type, "dummy", sizeof(info.type));
	info.addr = address;
	return i2c_new_client_device(adapter, &info);
}

struct i2c_client *devm_i2c_new_dummy_device(struct device *dev, struct i2c_adapter *adapter, u16 address)
{
	auto **dr = static_cast<struct i2c_client **>(
		devres_alloc(devm_i2c_release_dummy, sizeof(struct i2c_client *), GFP_KERNEL));
	if (!dr)
		return static_cast<struct i2c_client *>(ERR_PTR(-ENOMEM));
	struct i2c_client *client = i2c_new_dummy_device(adapter, address);
	if (IS_ERR(client)) {
		devres_free(dr);
		return client;
	}
	*dr = client;
	devres_add(dev, dr);
	return client;
}

// ---------------------------------------------------------------------------
// Drivers.

int i2c_register_driver(struct module *owner, struct i2c_driver *driver)
{
	if (WARN_ON(!is_registered))
		return -EAGAIN;
	driver->driver.owner = owner;
	driver->driver.bus = &i2c_bus_type;
	INIT_LIST_HEAD(&driver->clients);
	int res = driver_register(&driver->driver);
	if (res)
		return res;
	pr_debug("i2c-core: driver [%s] registered\n", driver->driver.name);
	ovrin::mutex_guard lock(core_lock);
	i2c_detect_all(driver);
	return 0;
}

void i2c_del_driver(struct i2c_driver *driver)
{
	{
		ovrin::mutex_guard lock(core_lock);
		i2c_forget_driver_clients(driver);
	}
	driver_unregister(&driver->driver);
	pr_debug("i2c-core: driver [%s] unregistered\n", driver->driver.name);
}

const struct i2c_device_id *i2c_match_id(const struct i2c_device_id *id, const struct i2c_client *client)
{
	if (!(id && client))
		return nullptr;
	for (; id->name[0]; id++)
		if (!strcmp(client->name, id->name))
			return id;
	return nullptr;
}

int i2c_core_init(void)
{
	for (size_t i = 0; i < 2; i++)
		i2c_dev_attrs[i] = const_cast<struct attribute *>(&dev_files[i].attr);
	i2c_adapter_attrs[0] = const_cast<struct attribute *>(&dev_files[0].attr);
	i2c_adapter_attrs[1] = const_cast<struct attribute *>(&dev_files[2].attr);
	i2c_adapter_attrs[2] = const_cast<struct attribute *>(&dev_files[3].attr);
	i2c_quirk_ratelimit.interval = DEFAULT_RATELIMIT_INTERVAL;
	i2c_quirk_ratelimit.burst = DEFAULT_RATELIMIT_BURST;

	int highest = of_alias_get_highest_id("i2c");
	i2c_raise_first_dynamic(highest + 1);

	i2c_bus_type.name = "i2c";
	i2c_bus_type.match = i2c_device_match;
	i2c_bus_type.probe = i2c_device_probe;
	i2c_bus_type.remove = i2c_device_remove;
	i2c_bus_type.shutdown = i2c_device_shutdown;
	int retval = bus_register(&i2c_bus_type);
	if (retval)
		return retval;
	is_registered = true;
	i2c_adapter_compat_class = class_compat_register("i2c-adapter");
	if (!i2c_adapter_compat_class) {
		retval = -ENOMEM;
		goto bus_err;
	}
	dummy_driver.driver.name = "dummy";
	dummy_driver.probe_new = dummy_probe;
	dummy_driver.remove = dummy_remove;
	dummy_driver.id_table = dummy_id;
	retval = i2c_register_driver(nullptr, &dummy_driver);
	if (retval)
		goto class_err;
	retval = i2c_smbus_alert_init();
	if (retval)
		goto dummy_err;
	return 0;
dummy_err:
	i2c_del_driver(&dummy_driver);
class_err:
	class_compat_unregister(i2c_adapter_compat_class);
	i2c_adapter_compat_class = nullptr;
bus_err:
	is_registered = false;
	bus_unregister(&i2c_bus_type);
	return retval;
}

EXPORT_SYMBOL_GPL(i2c_bus_type);
EXPORT_SYMBOL_GPL(i2c_adapter_type);
EXPORT_SYMBOL_GPL(i2c_client_type);
EXPORT_SYMBOL_GPL(i2c_add_adapter);
EXPORT_SYMBOL_GPL(i2c_add_numbered_adapter);
EXPORT_SYMBOL(i2c_del_adapter);
EXPORT_SYMBOL(i2c_verify_adapter);
EXPORT_SYMBOL(i2c_verify_client);
EXPORT_SYMBOL_GPL(i2c_parent_is_i2c_adapter);
EXPORT_SYMBOL_GPL(i2c_adapter_depth);
EXPORT_SYMBOL(i2c_get_adapter);
EXPORT_SYMBOL(i2c_put_adapter);
EXPORT_SYMBOL_GPL(i2c_for_each_dev);
EXPORT_SYMBOL(i2c_clients_command);
EXPORT_SYMBOL(i2c_get_functionality);
EXPORT_SYMBOL_GPL(i2c_new_client_device);
EXPORT_SYMBOL_GPL(i2c_unregister_device);
EXPORT_SYMBOL_GPL(i2c_new_dummy_device);
EXPORT_SYMBOL_GPL(devm_i2c_new_dummy_device);
EXPORT_SYMBOL_GPL(i2c_check_7bit_addr_validity_strict);
EXPORT_SYMBOL(i2c_register_driver);
EXPORT_SYMBOL(i2c_del_driver);
EXPORT_SYMBOL(i2c_match_id);

} // extern "C"

namespace {

int __init i2c_init()
{
	return i2c_core_init();
}
postcore_initcall(i2c_init);

} // namespace
