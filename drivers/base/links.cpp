// Device links: a consumer depends on a supplier, so the consumer probes
// only once the supplier is bound, is unbound before it and sits after it
// in the device list.  Each link is a device of the "devlink" class
// (links_class.cpp).  A supplier's sync_state runs once all its consumers
// are bound, held back during boot; firmware links come from the devices'
// firmware nodes.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/fwnode.h>
#include <ovrin/init.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/srcu.h>
#include <ovrin/string.h>
#include <ovrin/wait.h>

#include "base.h"

namespace {

// Flags a caller may pass, and those only a managed link may carry.
constexpr u32 DL_ADD_VALID_FLAGS = 0xbf;
constexpr u32 DL_MANAGED_LINK_FLAGS = DL_FLAG_AUTOREMOVE_CONSUMER | DL_FLAG_AUTOREMOVE_SUPPLIER |
				      DL_FLAG_AUTOPROBE_CONSUMER | DL_FLAG_SYNC_STATE_ONLY;
constexpr u32 DL_SYNC_STATE_ONLY_MANAGED = DL_FLAG_SYNC_STATE_ONLY | DL_FLAG_MANAGED;

constinit DEFINE_MUTEX(device_links_lock);
constinit DEFINE_STATIC_SRCU(device_links_srcu);
constinit DEFINE_MUTEX(wfs_lock);
constinit LIST_HEAD(wait_for_suppliers);
constinit u32 fw_devlink_flags = DL_FLAG_SYNC_STATE_ONLY;
constinit DEFINE_MUTEX(defer_fw_devlink_lock);
constinit unsigned int defer_fw_devlink_count = 0;
constinit LIST_HEAD(deferred_fw_devlink);
constinit unsigned int defer_sync_state_count = 1;
constinit LIST_HEAD(deferred_sync);
// Link frees queued and not yet done.
constinit atomic_t link_removals = ATOMIC_INIT(0);
constinit DECLARE_WAIT_QUEUE_HEAD(link_removal_wait);

bool device_link_flag_is_sync_state_only(u32 flags)
{
	return flags == DL_SYNC_STATE_ONLY_MANAGED;
}

int device_is_dependent_child(struct device *dev, void *target)
{
	return device_is_dependent(dev, target);
}

} // namespace

extern "C" int device_is_dependent(struct device *dev, void *target)
{
	struct device *t = static_cast<struct device *>(target);
	for (struct device *a = t; a; a = a->parent)
		if (a == dev)
			return 1;
	int ret = device_for_each_child(dev, target, device_is_dependent_child);
	if (ret)
		return ret;
	struct device_link *link;
	list_for_each_entry(link, &dev->links.consumers, s_node) {
		if (link->flags == DL_SYNC_STATE_ONLY_MANAGED)
			continue;
		if (link->consumer == t)
			return 1;
		ret = device_is_dependent(link->consumer, target);
		if (ret)
			break;
	}
	return ret;
}

namespace {

void device_link_init_status(struct device_link *link, struct device *consumer, struct device *supplier)
{
	switch (supplier->links.status) {
	case DL_DEV_PROBING:
		link->status = consumer->links.status == DL_DEV_PROBING ? DL_STATE_CONSUMER_PROBE : DL_STATE_DORMANT;
		break;
	case DL_DEV_DRIVER_BOUND:
		switch (consumer->links.status) {
		case DL_DEV_PROBING:
			link->status = DL_STATE_CONSUMER_PROBE;
			break;
		case DL_DEV_DRIVER_BOUND:
			link->status = DL_STATE_ACTIVE;
			break;
		default:
			link->status = DL_STATE_AVAILABLE;
			break;
		}
		break;
	case DL_DEV_UNBINDING:
		link->status = DL_STATE_SUPPLIER_UNBIND;
		break;
	default:
		link->status = DL_STATE_DORMANT;
		break;
	}
}

} // namespace

// ---- a link's device ----

namespace {

void device_link_release_fn(struct work_struct *work)
{
	struct device_link *link = container_of(work, struct device_link, rm_work);
	// Readers may still be walking the lists the link was on.
	synchronize_srcu(&device_links_srcu);
	put_device(link->consumer);
	put_device(link->supplier);
	kfree(link);
	atomic_dec(&link_removals);
	wake_up_all(&link_removal_wait);
}

} // namespace

void devlink_dev_release(struct device *dev)
{
	struct device_link *link = to_devlink(dev);
	INIT_WORK(&link->rm_work, device_link_release_fn);
	atomic_inc(&link_removals);
	queue_work_on(0, device_link_wq, &link->rm_work);
}

namespace {

// ---- dropping links ----

void __device_link_del(struct kref *kref)
{
	struct device_link *link = container_of(kref, struct device_link, kref);
	dev_dbg(link->consumer, "Dropping the link to %s\n", dev_name(link->supplier));
	list_del_init(&link->s_node);
	list_del_init(&link->c_node);
	device_unregister(&link->link_dev);
}

void device_link_put_kref(struct device_link *link)
{
	if (link->flags & DL_FLAG_STATELESS)
		kref_put(&link->kref, __device_link_del);
	else
		WARN(1, "Unable to drop a managed device link reference\n");
}

void device_link_drop_managed(struct device_link *link)
{
	link->flags &= ~DL_FLAG_MANAGED;
	WRITE_ONCE(link->status, DL_STATE_NONE);
	kref_put(&link->kref, __device_link_del);
}

// ---- state sync ----

void __device_links_queue_sync_state(struct device *dev, struct list_head *list)
{
	if (!dev_has_sync_state(dev))
		return;
	if (dev->state_synced || !list_empty(&dev->links.defer_hook))
		return;
	struct device_link *link;
	list_for_each_entry(link, &dev->links.consumers, s_node) {
		if (!device_link_test(link, DL_FLAG_MANAGED))
			continue;
		if (link->status != DL_STATE_ACTIVE)
			return;
	}
	// Queued once: a later binding of a consumer does not call it again.
	dev->state_synced = true;
	if (WARN_ON(!list_empty(&dev->links.defer_hook)))
		return;
	get_device(dev);
	list_add_tail(&dev->links.defer_hook, list);
}

void device_links_flush_sync_list(struct list_head *list, struct device *dont_lock_dev)
{
	struct device *dev, *tmp;
	list_for_each_entry_safe(dev, tmp, list, links.defer_hook) {
		list_del_init(&dev->links.defer_hook);
		if (dev != dont_lock_dev)
			device_lock(dev);
		dev_sync_state(dev);
		if (dev != dont_lock_dev)
			device_unlock(dev);
		put_device(dev);
	}
}

void __device_links_supplier_defer_sync(struct device *sup)
{
	if (list_empty(&sup->links.defer_hook) && dev_has_sync_state(sup))
		list_add_tail(&sup->links.defer_hook, &deferred_sync);
}

void device_links_supplier_sync_state(struct device *dev, struct list_head *sync_list)
{
	if (defer_sync_state_count)
		__device_links_supplier_defer_sync(dev);
	else
		__device_links_queue_sync_state(dev, sync_list);
}

void __device_links_no_driver(struct device *dev)
{
	struct device_link *link, *ln;
	list_for_each_entry_safe_reverse(link, ln, &dev->links.suppliers, c_node) {
		if (!device_link_test(link, DL_FLAG_MANAGED))
			continue;
		if (device_link_test(link, DL_FLAG_AUTOREMOVE_CONSUMER)) {
			device_link_drop_managed(link);
			continue;
		}
		if (link->status != DL_STATE_CONSUMER_PROBE && link->status != DL_STATE_ACTIVE)
			continue;
		if (link->supplier->links.status == DL_DEV_DRIVER_BOUND) {
			WRITE_ONCE(link->status, DL_STATE_AVAILABLE);
		} else {
			WARN_ON(!device_link_test(link, DL_FLAG_SYNC_STATE_ONLY));
			WRITE_ONCE(link->status, DL_STATE_DORMANT);
		}
	}
	dev->links.status = DL_DEV_NO_DRIVER;
}

// A supplier not ready: the links set to consumer probing go back.
void device_links_missing_supplier_put_back(struct device *dev)
{
	struct device_link *link;
	list_for_each_entry(link, &dev->links.suppliers, c_node) {
		if (link->status != DL_STATE_CONSUMER_PROBE)
			continue;
		if (link->supplier->links.status == DL_DEV_DRIVER_BOUND) {
			WRITE_ONCE(link->status, DL_STATE_AVAILABLE);
		} else {
			WARN_ON(!(link->flags & DL_FLAG_SYNC_STATE_ONLY));
			WRITE_ONCE(link->status, DL_STATE_DORMANT);
		}
	}
}

// ---- firmware links ----

ssize_t waiting_for_supplier_show(struct device *dev, struct device_attribute *, char *buf)
{
	bool val;
	device_lock(dev);
	mutex_lock(&wfs_lock);
	val = !list_empty(&dev->links.needs_suppliers) && dev->links.need_for_probe;
	mutex_unlock(&wfs_lock);
	device_unlock(dev);
	return sysfs_emit(buf, "%u\n", val);
}
DEVICE_ATTR_RO(waiting_for_supplier);

void device_link_add_missing_supplier_links(void)
{
	struct device *dev, *tmp;
	ovrin::mutex_guard g(wfs_lock);
	list_for_each_entry_safe(dev, tmp, &wait_for_suppliers, links.needs_suppliers) {
		int ret = -ENODEV;
		struct fwnode_handle *fwnode = dev_fwnode(dev);
		if (fwnode && fwnode->ops && fwnode->ops->add_links)
			ret = fwnode->ops->add_links(fwnode, dev);
		if (!ret)
			list_del_init(&dev->links.needs_suppliers);
		else if (ret != -ENODEV || fw_devlink_flags == DL_FLAG_SYNC_STATE_ONLY || !fwnode || !fwnode->ops ||
			 !fwnode->ops->add_links)
			dev->links.need_for_probe = false;
	}
}

int __init fw_devlink_setup(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strcmp(arg, "off"))
		fw_devlink_flags = 0;
	else if (!strcmp(arg, "permissive"))
		fw_devlink_flags = DL_FLAG_SYNC_STATE_ONLY;
	else if (!strcmp(arg, "on"))
		fw_devlink_flags = DL_FLAG_AUTOPROBE_CONSUMER;
	else if (!strcmp(arg, "rpm"))
		fw_devlink_flags = DL_FLAG_AUTOPROBE_CONSUMER | DL_FLAG_PM_RUNTIME;
	return 0;
}
early_param("fw_devlink", fw_devlink_setup);

} // namespace

extern "C" int device_links_read_lock(void)
{
	return srcu_read_lock(&device_links_srcu);
}

extern "C" void device_links_read_unlock(int idx)
{
	srcu_read_unlock(&device_links_srcu, idx);
}

extern "C" int device_links_read_lock_held(void)
{
	return 1;
}

extern "C" void device_links_write_lock(void)
{
	mutex_lock(&device_links_lock);
}

extern "C" void device_links_write_unlock(void)
{
	mutex_unlock(&device_links_lock);
}

extern "C" bool dev_has_sync_state(struct device *dev)
{
	if (!dev)
		return false;
	if (dev->driver && dev->driver->sync_state)
		return true;
	if (dev->bus && dev->bus->sync_state)
		return true;
	return false;
}

extern "C" int device_reorder_to_tail(struct device *dev, void *not_used)
{
	if (device_is_registered(dev)) {
		ovrin::spin_lock_guard g(devices_kset->list_lock);
		list_move_tail(&dev->kobj.entry, &devices_kset->list);
	}
	device_for_each_child(dev, nullptr, device_reorder_to_tail);
	struct device_link *link;
	list_for_each_entry(link, &dev->links.consumers, s_node) {
		if (link->flags == DL_SYNC_STATE_ONLY_MANAGED)
			continue;
		device_reorder_to_tail(link->consumer, not_used);
	}
	return 0;
}

extern "C" void device_pm_move_to_tail(struct device *dev)
{
	int idx = device_links_read_lock();
	device_reorder_to_tail(dev, nullptr);
	device_links_read_unlock(idx);
}

extern "C" struct device_link *device_link_add(struct device *consumer, struct device *supplier, u32 flags)
{
	if (!consumer || !supplier || consumer == supplier || flags & ~DL_ADD_VALID_FLAGS ||
	    (flags & DL_FLAG_STATELESS && flags & DL_MANAGED_LINK_FLAGS) ||
	    (flags & DL_FLAG_SYNC_STATE_ONLY && flags != DL_FLAG_SYNC_STATE_ONLY) ||
	    (flags & DL_FLAG_AUTOPROBE_CONSUMER && flags & (DL_FLAG_AUTOREMOVE_CONSUMER | DL_FLAG_AUTOREMOVE_SUPPLIER)))
		return nullptr;

	if (!(flags & DL_FLAG_STATELESS))
		flags |= DL_FLAG_MANAGED;

	struct device_link *link;
	ovrin::mutex_guard lock(device_links_lock);
	device_lock(supplier);
	// A supplier that is not registered (or is going) cannot be linked to,
	// nor can a consumer the supplier already depends on, unless the link
	// only holds back sync_state.
	if (!device_is_registered(supplier) ||
	    (!(flags & DL_FLAG_SYNC_STATE_ONLY) && device_is_dependent(consumer, supplier))) {
		link = nullptr;
		goto out;
	}
	if (flags & DL_FLAG_AUTOREMOVE_SUPPLIER)
		flags &= ~DL_FLAG_AUTOREMOVE_CONSUMER;

	list_for_each_entry(link, &supplier->links.consumers, s_node) {
		if (link->consumer != consumer)
			continue;
		if (flags & DL_FLAG_PM_RUNTIME) {
			link->flags |= DL_FLAG_PM_RUNTIME;
			if (flags & DL_FLAG_RPM_ACTIVE)
				refcount_inc(&link->rpm_active);
		}
		if (flags & DL_FLAG_STATELESS) {
			kref_get(&link->kref);
			if (link->flags & DL_FLAG_SYNC_STATE_ONLY && !(link->flags & DL_FLAG_STATELESS)) {
				link->flags |= DL_FLAG_STATELESS;
				goto reorder;
			}
			link->flags |= DL_FLAG_STATELESS;
			goto out;
		}
		if (flags & DL_FLAG_AUTOREMOVE_SUPPLIER) {
			if (link->flags & DL_FLAG_AUTOREMOVE_CONSUMER) {
				link->flags &= ~DL_FLAG_AUTOREMOVE_CONSUMER;
				link->flags |= DL_FLAG_AUTOREMOVE_SUPPLIER;
			}
		} else if (!(flags & DL_FLAG_AUTOREMOVE_CONSUMER)) {
			link->flags &= ~(DL_FLAG_AUTOREMOVE_CONSUMER | DL_FLAG_AUTOREMOVE_SUPPLIER);
		}
		if (!(link->flags & DL_FLAG_MANAGED)) {
			kref_get(&link->kref);
			link->flags |= DL_FLAG_MANAGED;
			device_link_init_status(link, consumer, supplier);
		}
		if (link->flags & DL_FLAG_SYNC_STATE_ONLY && !(flags & DL_FLAG_SYNC_STATE_ONLY)) {
			link->flags &= ~DL_FLAG_SYNC_STATE_ONLY;
			goto reorder;
		}
		goto out;
	}

	link = static_cast<struct device_link *>(kzalloc(sizeof(*link), GFP_KERNEL));
	if (!link)
		goto out;
	refcount_set(&link->rpm_active, 1);
	get_device(supplier);
	link->supplier = supplier;
	INIT_LIST_HEAD(&link->s_node);
	get_device(consumer);
	link->consumer = consumer;
	INIT_LIST_HEAD(&link->c_node);
	link->flags = flags;
	kref_init(&link->kref);

	link->link_dev.class_ = &devlink_class;
	dev_set_name(&link->link_dev, "%s:%s--%s:%s", dev_bus_name(supplier), dev_name(supplier),
		     dev_bus_name(consumer), dev_name(consumer));
	if (device_register(&link->link_dev)) {
		// The release frees the link once the device goes.
		put_device(&link->link_dev);
		link = nullptr;
		goto out;
	}
	if (flags & DL_FLAG_PM_RUNTIME && flags & DL_FLAG_RPM_ACTIVE)
		refcount_inc(&link->rpm_active);
	if (flags & DL_FLAG_STATELESS)
		link->status = DL_STATE_NONE;
	else
		device_link_init_status(link, consumer, supplier);

	list_add_tail(&link->s_node, &supplier->links.consumers);
	list_add_tail(&link->c_node, &consumer->links.suppliers);

	if (flags & DL_FLAG_SYNC_STATE_ONLY) {
		dev_dbg(consumer, "Linked as a sync state only consumer to %s\n", dev_name(supplier));
		goto out;
	}
reorder:
	device_reorder_to_tail(consumer, nullptr);
	dev_dbg(consumer, "Linked as a consumer to %s\n", dev_name(supplier));
out:
	device_unlock(supplier);
	return link;
}

extern "C" void device_link_del(struct device_link *link)
{
	ovrin::mutex_guard g(device_links_lock);
	device_link_put_kref(link);
}

extern "C" void device_link_remove(struct device *consumer, struct device *supplier)
{
	if (WARN_ON(consumer == supplier))
		return;
	ovrin::mutex_guard g(device_links_lock);
	struct device_link *link;
	list_for_each_entry(link, &supplier->links.consumers, s_node) {
		if (link->consumer == consumer) {
			device_link_put_kref(link);
			break;
		}
	}
}

extern "C" void device_link_wait_removal(void)
{
	wait_event(link_removal_wait, atomic_read(&link_removals) == 0);
}

extern "C" int device_links_check_suppliers(struct device *dev)
{
	{
		ovrin::mutex_guard g(wfs_lock);
		if (!list_empty(&dev->links.needs_suppliers) && dev->links.need_for_probe)
			return -EPROBE_DEFER;
	}
	int ret = 0;
	ovrin::mutex_guard g(device_links_lock);
	struct device_link *link;
	list_for_each_entry(link, &dev->links.suppliers, c_node) {
		if (!device_link_test(link, DL_FLAG_MANAGED))
			continue;
		if (link->status != DL_STATE_AVAILABLE && !device_link_test(link, DL_FLAG_SYNC_STATE_ONLY)) {
			device_links_missing_supplier_put_back(dev);
			ret = -EPROBE_DEFER;
			break;
		}
		WRITE_ONCE(link->status, DL_STATE_CONSUMER_PROBE);
	}
	dev->links.status = DL_DEV_PROBING;
	return ret;
}

extern "C" void device_links_driver_bound(struct device *dev)
{
	LIST_HEAD(sync_list);
	{
		ovrin::mutex_guard g(wfs_lock);
		list_del_init(&dev->links.needs_suppliers);
	}
	device_links_remove_waiting_file(dev);
	{
		ovrin::mutex_guard g(device_links_lock);
		struct device_link *link, *ln;
		list_for_each_entry(link, &dev->links.consumers, s_node) {
			if (!device_link_test(link, DL_FLAG_MANAGED))
				continue;
			if (link->status == DL_STATE_CONSUMER_PROBE || link->status == DL_STATE_ACTIVE)
				continue;
			WARN_ON(link->status != DL_STATE_DORMANT);
			WRITE_ONCE(link->status, DL_STATE_AVAILABLE);
			if (device_link_test(link, DL_FLAG_AUTOPROBE_CONSUMER))
				driver_deferred_probe_add(link->consumer);
		}
		device_links_supplier_sync_state(dev, &sync_list);
		list_for_each_entry_safe(link, ln, &dev->links.suppliers, c_node) {
			if (!device_link_test(link, DL_FLAG_MANAGED))
				continue;
			struct device *supplier = link->supplier;
			if (device_link_flag_is_sync_state_only(link->flags)) {
				device_link_drop_managed(link);
			} else {
				WARN_ON(link->status != DL_STATE_CONSUMER_PROBE);
				WRITE_ONCE(link->status, DL_STATE_ACTIVE);
			}
			device_links_supplier_sync_state(supplier, &sync_list);
		}
		dev->links.status = DL_DEV_DRIVER_BOUND;
	}
	device_links_flush_sync_list(&sync_list, dev);
}

extern "C" void device_links_no_driver(struct device *dev)
{
	ovrin::mutex_guard g(device_links_lock);
	struct device_link *link;
	list_for_each_entry(link, &dev->links.consumers, s_node) {
		if (!device_link_test(link, DL_FLAG_MANAGED))
			continue;
		if (link->status == DL_STATE_CONSUMER_PROBE || link->status == DL_STATE_ACTIVE)
			WRITE_ONCE(link->status, DL_STATE_DORMANT);
	}
	__device_links_no_driver(dev);
}

extern "C" void device_links_driver_cleanup(struct device *dev)
{
	ovrin::mutex_guard g(device_links_lock);
	struct device_link *link, *ln;
	list_for_each_entry_safe(link, ln, &dev->links.consumers, s_node) {
		if (!device_link_test(link, DL_FLAG_MANAGED))
			continue;
		WARN_ON(link->flags & DL_FLAG_AUTOREMOVE_CONSUMER);
		WARN_ON(link->status != DL_STATE_SUPPLIER_UNBIND);
		if (link->status == DL_STATE_SUPPLIER_UNBIND && link->flags & DL_FLAG_AUTOREMOVE_SUPPLIER)
			device_link_drop_managed(link);
		WRITE_ONCE(link->status, DL_STATE_DORMANT);
	}
	list_del_init(&dev->links.defer_hook);
	__device_links_no_driver(dev);
}

extern "C" bool device_links_busy(struct device *dev)
{
	bool ret = false;
	ovrin::mutex_guard g(device_links_lock);
	struct device_link *link;
	list_for_each_entry(link, &dev->links.consumers, s_node) {
		if (!device_link_test(link, DL_FLAG_MANAGED))
			continue;
		if (link->status == DL_STATE_CONSUMER_PROBE || link->status == DL_STATE_ACTIVE) {
			ret = true;
			break;
		}
		WRITE_ONCE(link->status, DL_STATE_SUPPLIER_UNBIND);
	}
	dev->links.status = DL_DEV_UNBINDING;
	return ret;
}

extern "C" void device_links_unbind_consumers(struct device *dev)
{
start:
	device_links_write_lock();
	struct device_link *link;
	list_for_each_entry(link, &dev->links.consumers, s_node) {
		if (!device_link_test(link, DL_FLAG_MANAGED) || device_link_test(link, DL_FLAG_SYNC_STATE_ONLY))
			continue;
		enum device_link_state status = link->status;
		if (status == DL_STATE_CONSUMER_PROBE) {
			device_links_write_unlock();
			wait_for_device_probe();
			goto start;
		}
		WRITE_ONCE(link->status, DL_STATE_SUPPLIER_UNBIND);
		if (status == DL_STATE_ACTIVE) {
			struct device *consumer = link->consumer;
			get_device(consumer);
			device_links_write_unlock();
			device_release_driver_internal(consumer, nullptr, consumer->parent);
			put_device(consumer);
			goto start;
		}
	}
	device_links_write_unlock();
}

extern "C" void device_links_purge(struct device *dev)
{
	if (dev->class_ == &devlink_class)
		return;
	{
		ovrin::mutex_guard g(wfs_lock);
		list_del_init(&dev->links.needs_suppliers);
	}
	ovrin::mutex_guard g(device_links_lock);
	struct device_link *link, *ln;
	list_for_each_entry_safe_reverse(link, ln, &dev->links.suppliers, c_node) {
		WARN_ON(link->status == DL_STATE_ACTIVE);
		__device_link_del(&link->kref);
	}
	list_for_each_entry_safe_reverse(link, ln, &dev->links.consumers, s_node) {
		WARN_ON(link->status != DL_STATE_DORMANT && link->status != DL_STATE_NONE);
		__device_link_del(&link->kref);
	}
}

extern "C" void device_links_supplier_sync_state_pause(void)
{
	device_links_write_lock();
	defer_sync_state_count++;
	device_links_write_unlock();
}

extern "C" void device_links_supplier_sync_state_resume(void)
{
	LIST_HEAD(sync_list);
	{
		ovrin::mutex_guard g(device_links_lock);
		if (!defer_sync_state_count) {
			WARN(true, "Unmatched sync_state pause/resume!");
		} else if (!--defer_sync_state_count) {
			struct device *dev, *tmp;
			list_for_each_entry_safe(dev, tmp, &deferred_sync, links.defer_hook) {
				// Off the deferred list first, so the queueing test
				// may put it on the local one.
				list_del_init(&dev->links.defer_hook);
				__device_links_queue_sync_state(dev, &sync_list);
			}
		}
	}
	device_links_flush_sync_list(&sync_list, nullptr);
}

extern "C" int sync_state_resume_initcall(void)
{
	device_links_supplier_sync_state_resume();
	return 0;
}
late_initcall(sync_state_resume_initcall);

extern "C" u32 fw_devlink_get_flags(void)
{
	return fw_devlink_flags;
}

extern "C" bool fw_devlink_waiting_file_wanted(void)
{
	return fw_devlink_flags && fw_devlink_flags != DL_FLAG_SYNC_STATE_ONLY;
}

extern "C" int device_links_add_waiting_file(struct device *dev)
{
	return device_create_file(dev, &dev_attr_waiting_for_supplier);
}

extern "C" void device_links_remove_waiting_file(struct device *dev)
{
	device_remove_file(dev, &dev_attr_waiting_for_supplier);
}

extern "C" void fw_devlink_pause(void)
{
	ovrin::mutex_guard g(defer_fw_devlink_lock);
	defer_fw_devlink_count++;
}

extern "C" void fw_devlink_resume(void)
{
	LIST_HEAD(probe_list);
	{
		ovrin::mutex_guard g(defer_fw_devlink_lock);
		if (!defer_fw_devlink_count) {
			WARN(true, "Unmatched fw_devlink pause/resume!");
			return;
		}
		if (--defer_fw_devlink_count)
			return;
		device_link_add_missing_supplier_links();
		list_splice_tail_init(&deferred_fw_devlink, &probe_list);
	}
	// Probing may add devices, which takes the lock again.
	while (!list_empty(&probe_list)) {
		struct device *dev = list_first_entry(&probe_list, struct device, links.defer_hook);
		list_del_init(&dev->links.defer_hook);
		bus_probe_device(dev);
	}
}

extern "C" void fw_devlink_link_device(struct device *dev)
{
	if (!fw_devlink_flags)
		return;
	struct fwnode_handle *fwnode = dev->fwnode;
	ovrin::mutex_guard g(defer_fw_devlink_lock);
	if (!defer_fw_devlink_count)
		device_link_add_missing_supplier_links();
	if (!fwnode || !fwnode->ops || !fwnode->ops->add_links)
		return;
	bool mandatory_missing;
	bool optional_missing = false;
	if (defer_fw_devlink_count) {
		if (list_empty(&dev->links.defer_hook))
			list_add_tail(&dev->links.defer_hook, &deferred_fw_devlink);
		mandatory_missing = true;
	} else {
		int fw_ret = fwnode->ops->add_links(fwnode, dev);
		mandatory_missing = fw_ret == -ENODEV && fw_devlink_flags != DL_FLAG_SYNC_STATE_ONLY;
		optional_missing = fw_ret && !mandatory_missing;
	}
	if (mandatory_missing || optional_missing) {
		ovrin::mutex_guard w(wfs_lock);
		if (list_empty(&dev->links.needs_suppliers))
			list_add_tail(&dev->links.needs_suppliers, &wait_for_suppliers);
		dev->links.need_for_probe = mandatory_missing;
	}
}
