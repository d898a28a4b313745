// Binding devices to drivers: matching, probing (at once, asynchronously,
// or later from the deferred-probe lists), marking bound, and unbinding,
// consumers first.
#include <ovrin/async.h>
#include <ovrin/bug.h>
#include <ovrin/debugfs.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/cmdline.h>
#include <ovrin/jiffies.h>
#include <ovrin/kstrtox.h>
#include <ovrin/pinctrl.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timer.h>
#include <ovrin/ktime.h>
#include <ovrin/fs.h>
#include <ovrin/printk.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/wait.h>

#include "base.h"

extern "C" {
constinit bool driver_deferred_probe_enable = false;
constinit bool initcalls_done = false;
constinit int driver_deferred_probe_timeout = 0;
}

namespace {

constinit DEFINE_MUTEX(deferred_probe_mutex);
constinit LIST_HEAD(deferred_probe_pending_list);
constinit LIST_HEAD(deferred_probe_active_list);
constinit atomic_t deferred_trigger_count = ATOMIC_INIT(0);
constinit bool defer_all_probes = false;
constinit atomic_t probe_count = ATOMIC_INIT(0);
constinit DECLARE_WAIT_QUEUE_HEAD(probe_waitqueue);
constinit char async_probe_drv_names[256] = "";

void deferred_probe_work_func(struct work_struct *)
{
	mutex_lock(&deferred_probe_mutex);
	while (!list_empty(&deferred_probe_active_list)) {
		struct device_private *priv =
			list_first_entry(&deferred_probe_active_list, struct device_private, deferred_probe);
		struct device *dev = priv->device;
		list_del_init(&priv->deferred_probe);
		get_device(dev);
		kfree(dev->p->deferred_probe_reason);
		dev->p->deferred_probe_reason = nullptr;
		mutex_unlock(&deferred_probe_mutex);

		device_pm_move_to_tail(dev);
		pr_debug("%s: Retrying from deferred list\n", dev_name(dev));
		bus_probe_device(dev);
		mutex_lock(&deferred_probe_mutex);
		put_device(dev);
	}
	mutex_unlock(&deferred_probe_mutex);
}

constinit struct work_struct deferred_probe_work = {
	.data = 0,
	.entry = LIST_HEAD_INIT(deferred_probe_work.entry),
	.func = deferred_probe_work_func,
};

// Attach and detach paths under way, and whether a trigger came while one
// was: the retry worker takes device locks, so it is queued only once no
// such path holds one (a worker run in the triggering context would
// otherwise wait on a lock its own caller holds).
constinit int attach_depth = 0;
constinit bool trigger_pending = false;

void attach_enter()
{
	attach_depth++;
}

void attach_exit()
{
	if (--attach_depth == 0 && trigger_pending) {
		trigger_pending = false;
		schedule_work(&deferred_probe_work);
	}
}

void driver_deferred_probe_trigger_if_raced(int local_trigger_count)
{
	if (local_trigger_count != atomic_read(&deferred_trigger_count))
		driver_deferred_probe_trigger();
}

// ---- driver links in sysfs ----

ssize_t coredump_store(struct device *dev, struct device_attribute *, const char *, size_t count)
{
	device_lock(dev);
	if (dev->driver && dev->driver->coredump)
		dev->driver->coredump(dev);
	device_unlock(dev);
	return ssize_t(count);
}
DEVICE_ATTR_WO(coredump);

ssize_t state_synced_show(struct device *dev, struct device_attribute *, char *buf)
{
	device_lock(dev);
	bool val = dev->state_synced;
	device_unlock(dev);
	return sysfs_emit(buf, "%u\n", val);
}
DEVICE_ATTR_RO(state_synced);

int driver_sysfs_add(struct device *dev)
{
	bus_notify(dev, BUS_NOTIFY_BIND_DRIVER);
	int ret = sysfs_create_link(&dev->driver->p->kobj, &dev->kobj, kobject_name(&dev->kobj));
	if (ret)
		return ret;
	ret = sysfs_create_link(&dev->kobj, &dev->driver->p->kobj, "driver");
	if (ret)
		goto rm_dev;
	if (!dev->driver->coredump)
		return 0;
	ret = device_create_file(dev, &dev_attr_coredump);
	if (!ret)
		return 0;
	sysfs_remove_link(&dev->kobj, "driver");
rm_dev:
	sysfs_remove_link(&dev->driver->p->kobj, kobject_name(&dev->kobj));
	return ret;
}

void driver_sysfs_remove(struct device *dev)
{
	struct device_driver *drv = dev->driver;
	if (drv) {
		if (drv->coredump)
			device_remove_file(dev, &dev_attr_coredump);
		sysfs_remove_link(&drv->p->kobj, kobject_name(&dev->kobj));
		sysfs_remove_link(&dev->kobj, "driver");
	}
}

void driver_bound(struct device *dev)
{
	if (device_is_bound(dev)) {
		pr_warn("%s: device %s already bound\n", __func__, kobject_name(&dev->kobj));
		return;
	}
	pr_debug("driver: '%s': %s: bound to device '%s'\n", dev->driver->name, __func__, dev_name(dev));
	klist_add_tail(&dev->p->knode_driver, &dev->driver->p->klist_devices);
	device_links_driver_bound(dev);
	driver_deferred_probe_del(dev);
	driver_deferred_probe_trigger();
	bus_notify(dev, BUS_NOTIFY_BOUND_DRIVER);
	kobject_uevent(&dev->kobj, KOBJ_BIND);
}

void device_unbind_cleanup(struct device *dev)
{
	devres_release_all(dev);
	kfree(dev->dma_range_map);
	dev->dma_range_map = nullptr;
	dev->driver = nullptr;
	dev_set_drvdata(dev, nullptr);
}

void device_remove(struct device *dev)
{
	device_remove_file(dev, &dev_attr_state_synced);
	device_remove_groups(dev, dev->driver->dev_groups);
	if (dev->bus && dev->bus->remove)
		dev->bus->remove(dev);
	else if (dev->driver->remove)
		dev->driver->remove(dev);
}

int call_driver_probe(struct device *dev, struct device_driver *drv)
{
	int ret = 0;
	if (dev->bus->probe)
		ret = dev->bus->probe(dev);
	else if (drv->probe)
		ret = drv->probe(dev);
	return ret;
}

int really_probe(struct device *dev, struct device_driver *drv)
{
	int local_trigger_count = atomic_read(&deferred_trigger_count);
	int ret;

	if (defer_all_probes) {
		pr_debug("%s: Driver %s force probe deferral\n", dev_name(dev), drv->name);
		driver_deferred_probe_add(dev);
		return -EPROBE_DEFER;
	}
	ret = device_links_check_suppliers(dev);
	if (ret == -EPROBE_DEFER) {
		driver_deferred_probe_add(dev);
		driver_deferred_probe_trigger_if_raced(local_trigger_count);
		return ret;
	}
	atomic_inc(&probe_count);
	pr_debug("bus: '%s': %s: probing driver %s with device %s\n", drv->bus->name, __func__, drv->name,
		 dev_name(dev));
	if (!list_empty(&dev->devres_head)) {
		dev_crit(dev, "Resources present before probing\n");
		ret = -EBUSY;
		goto done;
	}
	dev->driver = drv;
	ret = pinctrl_bind_pins(dev);
	if (ret)
		goto pinctrl_bind_failed;
	if (dev->bus->dma_configure) {
		ret = dev->bus->dma_configure(dev);
		if (ret)
			goto probe_failed;
	}
	ret = driver_sysfs_add(dev);
	if (ret) {
		pr_err("%s: driver_sysfs_add(%s) failed\n", __func__, dev_name(dev));
		goto probe_failed;
	}
	ret = call_driver_probe(dev, drv);
	if (ret)
		goto probe_failed;
	ret = device_add_groups(dev, drv->dev_groups);
	if (ret) {
		dev_err(dev, "device_add_groups() failed\n");
		goto dev_groups_failed;
	}
	if (dev_has_sync_state(dev)) {
		ret = device_create_file(dev, &dev_attr_state_synced);
		if (ret) {
			dev_err(dev, "state_synced sysfs add failed\n");
			goto dev_sysfs_state_synced_failed;
		}
	}
	// Pins left in their "init" state by the probe go to "default".
	pinctrl_init_done(dev);
	driver_bound(dev);
	ret = 1;
	pr_debug("bus: '%s': %s: bound device %s to driver %s\n", drv->bus->name, __func__, dev_name(dev), drv->name);
	goto done;

dev_sysfs_state_synced_failed:
	device_remove_groups(dev, drv->dev_groups);
dev_groups_failed:
	if (dev->bus->remove)
		dev->bus->remove(dev);
	else if (drv->remove)
		drv->remove(dev);
probe_failed:
	bus_notify(dev, BUS_NOTIFY_DRIVER_NOT_BOUND);
pinctrl_bind_failed:
	device_links_no_driver(dev);
	devres_release_all(dev);
	kfree(dev->dma_range_map);
	dev->dma_range_map = nullptr;
	driver_sysfs_remove(dev);
	dev->driver = nullptr;
	dev_set_drvdata(dev, nullptr);
	switch (ret) {
	case -EPROBE_DEFER:
		pr_debug("Driver %s requests probe deferral\n", drv->name);
		driver_deferred_probe_add(dev);
		driver_deferred_probe_trigger_if_raced(local_trigger_count);
		break;
	case -ENODEV:
	case -ENXIO:
		pr_debug("%s: probe of %s rejects match %d\n", drv->name, dev_name(dev), ret);
		break;
	default:
		pr_warn("%s: probe of %s failed with error %d\n", drv->name, dev_name(dev), ret);
	}
	// The error is not passed on, so the next driver may try.
	ret = 0;
done:
	atomic_dec(&probe_count);
	wake_up_all(&probe_waitqueue);
	return ret;
}

void __device_driver_lock(struct device *dev, struct device *parent)
{
	if (parent && dev->bus->need_parent_lock)
		device_lock(parent);
	device_lock(dev);
}

void __device_driver_unlock(struct device *dev, struct device *parent)
{
	device_unlock(dev);
	if (parent && dev->bus->need_parent_lock)
		device_unlock(parent);
}

struct device_attach_data {
	struct device *dev;
	bool check_async;
	bool want_async;
	bool have_async;
};

// The bus's verdict on the pair; a deferral puts the device on the
// deferred list.
int match_device(struct device_driver *drv, struct device *dev)
{
	int ret = driver_match_device(drv, dev);
	if (ret == -EPROBE_DEFER) {
		pr_debug("%s: Device match requests probe deferral\n", dev_name(dev));
		driver_deferred_probe_add(dev);
	} else if (ret < 0) {
		pr_debug("%s: Bus failed to match device: %d\n", dev_name(dev), ret);
	}
	return ret;
}

int __device_attach_driver(struct device_driver *drv, void *_data)
{
	struct device_attach_data *data = static_cast<struct device_attach_data *>(_data);
	struct device *dev = data->dev;
	int ret = match_device(drv, dev);
	if (ret <= 0)
		return ret;
	bool async_allowed = driver_allows_async_probing(drv);
	if (async_allowed)
		data->have_async = true;
	if (data->check_async && async_allowed != data->want_async)
		return 0;
	return driver_probe_device(drv, dev);
}

void __device_attach_async_helper(void *_dev, async_cookie_t)
{
	struct device *dev = static_cast<struct device *>(_dev);
	struct device_attach_data data = {
		.dev = dev,
		.check_async = true,
		.want_async = true,
		.have_async = false,
	};
	attach_enter();
	device_lock(dev);
	if (!dev->p->dead && !dev->driver) {
		if (dev->parent)
			get_device(dev->parent);
		bus_for_each_drv(dev->bus, nullptr, &data, __device_attach_driver);
		pr_debug("%s: async probe completed\n", dev_name(dev));
		if (dev->parent)
			put_device(dev->parent);
	}
	device_unlock(dev);
	attach_exit();
	put_device(dev);
}

int __device_attach(struct device *dev, bool allow_async)
{
	int ret = 0;
	bool async = false;
	attach_enter();
	device_lock(dev);
	if (dev->p->dead) {
		goto out_unlock;
	} else if (dev->driver) {
		if (device_is_bound(dev)) {
			ret = 1;
			goto out_unlock;
		}
		ret = device_bind_driver(dev);
		if (ret == 0)
			ret = 1;
		else {
			dev->driver = nullptr;
			ret = 0;
		}
	} else {
		struct device_attach_data data = {
			.dev = dev,
			.check_async = allow_async,
			.want_async = false,
			.have_async = false,
		};
		ret = bus_for_each_drv(dev->bus, nullptr, &data, __device_attach_driver);
		if (!ret && allow_async && data.have_async) {
			pr_debug("%s: scheduling asynchronous probe\n", dev_name(dev));
			get_device(dev);
			async = true;
		}
	}
out_unlock:
	device_unlock(dev);
	attach_exit();
	if (async)
		async_schedule_dev(__device_attach_async_helper, dev);
	return ret;
}

void __driver_attach_async_helper(void *_dev, async_cookie_t)
{
	struct device *dev = static_cast<struct device *>(_dev);
	int ret = 0;
	attach_enter();
	__device_driver_lock(dev, dev->parent);
	struct device_driver *drv = dev->p->async_driver;
	if (!dev->p->dead && !dev->driver)
		ret = driver_probe_device(drv, dev);
	__device_driver_unlock(dev, dev->parent);
	attach_exit();
	pr_debug("%s: driver %s async attach completed: %d\n", dev_name(dev), drv->name, ret);
	put_device(dev);
}

int __driver_attach(struct device *dev, void *data)
{
	struct device_driver *drv = static_cast<struct device_driver *>(data);
	// A driver's walk goes on past every device it does not take.
	if (match_device(drv, dev) <= 0)
		return 0;
	if (driver_allows_async_probing(drv)) {
		pr_debug("%s: probing driver %s asynchronously\n", dev_name(dev), drv->name);
		bool schedule = false;
		device_lock(dev);
		if (!dev->driver) {
			get_device(dev);
			dev->p->async_driver = drv;
			schedule = true;
		}
		device_unlock(dev);
		if (schedule)
			async_schedule_dev(__driver_attach_async_helper, dev);
		return 0;
	}
	device_driver_attach(drv, dev);
	return 0;
}

} // namespace

extern "C" bool device_is_bound(struct device *dev)
{
	return dev->p && klist_node_attached(&dev->p->knode_driver);
}

extern "C" void driver_deferred_probe_add(struct device *dev)
{
	ovrin::mutex_guard g(deferred_probe_mutex);
	if (list_empty(&dev->p->deferred_probe)) {
		pr_debug("%s: Added to deferred list\n", dev_name(dev));
		list_add_tail(&dev->p->deferred_probe, &deferred_probe_pending_list);
	}
}

extern "C" void driver_deferred_probe_del(struct device *dev)
{
	ovrin::mutex_guard g(deferred_probe_mutex);
	if (!list_empty(&dev->p->deferred_probe)) {
		pr_debug("%s: Removed from deferred list\n", dev_name(dev));
		list_del_init(&dev->p->deferred_probe);
		kfree(dev->p->deferred_probe_reason);
		dev->p->deferred_probe_reason = nullptr;
	}
}

extern "C" void driver_deferred_probe_trigger(void)
{
	if (!driver_deferred_probe_enable)
		return;
	{
		ovrin::mutex_guard g(deferred_probe_mutex);
		atomic_inc(&deferred_trigger_count);
		list_splice_tail_init(&deferred_probe_pending_list, &deferred_probe_active_list);
	}
	if (attach_depth)
		trigger_pending = true;
	else
		schedule_work(&deferred_probe_work);
}

extern "C" void device_set_deferred_probe_reason(const struct device *dev, struct va_format *vaf)
{
	const char *drv = dev_driver_string(dev);
	ovrin::mutex_guard g(deferred_probe_mutex);
	kfree(dev->p->deferred_probe_reason);
	dev->p->deferred_probe_reason = kasprintf(GFP_KERNEL, "%s: %pV", drv, vaf);
}

extern "C" int driver_deferred_probe_check_state(struct device *dev)
{
	if (!initcalls_done || driver_deferred_probe_timeout > 0)
		return -EPROBE_DEFER;
	dev_warn(dev, "deferred probe timeout, ignoring dependency\n");
	return -ETIMEDOUT;
}

namespace {
void deferred_probe_timeout_work_func(struct work_struct *)
{
	driver_deferred_probe_timeout = 0;
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);
	ovrin::mutex_guard g(deferred_probe_mutex);
	struct device_private *p;
	list_for_each_entry(p, &deferred_probe_pending_list, deferred_probe)
		dev_info(p->device, "deferred probe pending\n");
}

constinit struct work_struct deferred_probe_timeout_work = {
	.data = 0,
	.entry = LIST_HEAD_INIT(deferred_probe_timeout_work.entry),
	.func = deferred_probe_timeout_work_func,
};

// The timeout's timer hands the work to process context.
constinit struct timer_list deferred_probe_timeout_timer;

void deferred_probe_timeout_fire(struct timer_list *)
{
	schedule_work(&deferred_probe_timeout_work);
}

int deferred_devs_show(struct seq_file *s, void *)
{
	ovrin::mutex_guard g(deferred_probe_mutex);
	struct device_private *curr;
	list_for_each_entry(curr, &deferred_probe_pending_list, deferred_probe)
		seq_printf(s, "%s\t%s", dev_name(curr->device),
			   curr->deferred_probe_reason ? curr->deferred_probe_reason : "\n");
	return 0;
}

int deferred_devs_open(struct inode *, struct file *file)
{
	return single_open(file, deferred_devs_show, nullptr);
}

constinit const struct file_operations deferred_devs_fops = {
	.llseek = seq_lseek,
	.read_iter = seq_read_iter,
	.open = deferred_devs_open,
	.release = single_release,
};

int __init deferred_probe_timeout_setup(char *str)
{
	int timeout;
	if (!kstrtoint(str, 10, &timeout))
		driver_deferred_probe_timeout = timeout;
	return 1;
}
__setup("deferred_probe_timeout=", deferred_probe_timeout_setup);

int __init save_async_options(char *buf)
{
	if (strlen(buf) >= sizeof(async_probe_drv_names))
		pr_warn("Too long list of driver names for 'driver_async_probe'!\n");
	strscpy(async_probe_drv_names, buf, sizeof(async_probe_drv_names));
	return 1;
}
__setup("driver_async_probe=", save_async_options);
} // namespace

extern "C" int deferred_probe_initcall(void)
{
	debugfs_create_file("devices_deferred", 0444, nullptr, nullptr, &deferred_devs_fops);
	driver_deferred_probe_enable = true;
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);
	initcalls_done = true;
	driver_deferred_probe_trigger();
	flush_work(&deferred_probe_work);
	if (driver_deferred_probe_timeout > 0) {
		timer_setup(&deferred_probe_timeout_timer, deferred_probe_timeout_fire, 0);
		mod_timer(&deferred_probe_timeout_timer, jiffies + (unsigned long)driver_deferred_probe_timeout * HZ);
	}
	return 0;
}
late_initcall(deferred_probe_initcall);

extern "C" int driver_probe_done(void)
{
	int local_probe_count = atomic_read(&probe_count);
	pr_debug("%s: probe_count = %d\n", __func__, local_probe_count);
	return local_probe_count ? -EBUSY : 0;
}

extern "C" void wait_for_device_probe(void)
{
	flush_work(&deferred_probe_work);
	wait_event(probe_waitqueue, atomic_read(&probe_count) == 0);
	async_synchronize_full();
}

extern "C" void device_block_probing(void)
{
	defer_all_probes = true;
	wait_for_device_probe();
}

extern "C" void device_unblock_probing(void)
{
	defer_all_probes = false;
	driver_deferred_probe_trigger();
}

extern "C" bool driver_allows_async_probing(struct device_driver *drv)
{
	switch (drv->probe_type) {
	case PROBE_PREFER_ASYNCHRONOUS:
		return true;
	case PROBE_FORCE_SYNCHRONOUS:
		return false;
	default:
		return parse_option_str(async_probe_drv_names, drv->name);
	}
}

extern "C" int device_bind_driver(struct device *dev)
{
	int ret = driver_sysfs_add(dev);
	if (!ret) {
		driver_bound(dev);
	} else {
		bus_notify(dev, BUS_NOTIFY_DRIVER_NOT_BOUND);
	}
	return ret;
}

extern "C" int driver_probe_device(struct device_driver *drv, struct device *dev)
{
	if (!device_is_registered(dev))
		return -ENODEV;
	pr_debug("bus: '%s': %s: matched device %s with driver %s\n", drv->bus->name, __func__, dev_name(dev),
		 drv->name);
	if (initcall_debug) {
		ktime_t calltime = ktime_get();
		int ret = really_probe(dev, drv);
		ktime_t rettime = ktime_get();
		pr_debug("probe of %s returned %d after %lld usecs\n", dev_name(dev), ret,
			 (long long)ktime_to_us(rettime - calltime));
		return ret;
	}
	return really_probe(dev, drv);
}

extern "C" int device_attach(struct device *dev)
{
	return __device_attach(dev, false);
}

extern "C" void device_initial_probe(struct device *dev)
{
	__device_attach(dev, true);
}

extern "C" int device_driver_attach(struct device_driver *drv, struct device *dev)
{
	int ret = 0;
	attach_enter();
	__device_driver_lock(dev, dev->parent);
	if (!dev->p->dead && !dev->driver)
		ret = driver_probe_device(drv, dev);
	__device_driver_unlock(dev, dev->parent);
	attach_exit();
	return ret;
}

extern "C" int driver_attach(struct device_driver *drv)
{
	return bus_for_each_dev(drv->bus, nullptr, drv, __driver_attach);
}

extern "C" void device_release_driver_internal(struct device *dev, struct device_driver *drv, struct device *parent)
{
	attach_enter();
	__device_driver_lock(dev, parent);
	if (dev->driver && (!drv || drv == dev->driver)) {
		while (device_links_busy(dev)) {
			__device_driver_unlock(dev, parent);
			device_links_unbind_consumers(dev);
			__device_driver_lock(dev, parent);
			// The driver may have been unbound meanwhile.
			if (!dev->driver || (drv && drv != dev->driver)) {
				__device_driver_unlock(dev, parent);
				attach_exit();
				return;
			}
		}
		driver_sysfs_remove(dev);
		bus_notify(dev, BUS_NOTIFY_UNBIND_DRIVER);
		device_remove(dev);
		drv = dev->driver;
		device_unbind_cleanup(dev);
		device_links_driver_cleanup(dev);
		klist_remove(&dev->p->knode_driver);
		bus_notify(dev, BUS_NOTIFY_UNBOUND_DRIVER);
		kobject_uevent(&dev->kobj, KOBJ_UNBIND);
	}
	__device_driver_unlock(dev, parent);
	attach_exit();
}

extern "C" void device_release_driver(struct device *dev)
{
	device_release_driver_internal(dev, nullptr, nullptr);
}

extern "C" void device_driver_detach(struct device *dev)
{
	device_release_driver_internal(dev, nullptr, dev->parent);
}

extern "C" void driver_detach(struct device_driver *drv)
{
	if (driver_allows_async_probing(drv))
		async_synchronize_full();
	for (;;) {
		struct device_private *dev_prv;
		struct device *dev;
		{
			ovrin::spin_lock_guard g(drv->p->klist_devices.k_lock);
			if (list_empty(&drv->p->klist_devices.k_list))
				return;
			dev_prv = list_last_entry(&drv->p->klist_devices.k_list, struct device_private,
						  knode_driver.n_node);
			dev = dev_prv->device;
			get_device(dev);
		}
		device_release_driver_internal(dev, drv, dev->parent);
		put_device(dev);
	}
}
