// Cooling devices and their bindings to zones' trips: registration with
// the walk that offers a new device to every zone, the bind-table steps,
// binding with its sysfs link and files, and the update that sets a
// device to the deepest state any of its bindings asks for.
#include "thermal_core.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

namespace {

void print_bind_err_msg(struct thermal_zone_device *tz, struct thermal_cooling_device *cdev, int ret)
{
	dev_err(&tz->device, "binding zone %s with cdev %s failed:%d\n", tz->type, cdev->type, ret);
}

// The bind-table entries of a zone not holding a device yet that take
// this one.
void bind_by_table(struct thermal_zone_device *tz, struct thermal_cooling_device *cdev)
{
	struct thermal_zone_params *tzp = tz->tzp;
	for (int i = 0; i < tzp->num_tbps; i++) {
		struct thermal_bind_params *tbp = &tzp->tbp[i];
		if (tbp->cdev || !tbp->match || tbp->match(tz, cdev))
			continue;
		tbp->cdev = cdev;
		thermal_bind_mask(tz, tbp->trip_mask, cdev, tbp->binding_limits,
				  static_cast<unsigned int>(tbp->weight));
	}
}

// Offers a new cooling device to every zone.
void bind_cdev(struct thermal_cooling_device *cdev)
{
	ovrin::mutex_guard g(thermal_list_lock);
	struct thermal_zone_device *pos;
	list_for_each_entry(pos, &thermal_tz_list, node) {
		if (!pos->tzp && !pos->ops->bind)
			continue;
		if (pos->ops->bind) {
			int ret = pos->ops->bind(pos, cdev);
			if (ret)
				print_bind_err_msg(pos, cdev, ret);
			continue;
		}
		if (pos->tzp->tbp)
			bind_by_table(pos, cdev);
	}
}

struct thermal_cooling_device *cooling_register(struct device_node *np, const char *type, void *devdata,
						const struct thermal_cooling_device_ops *ops)
{
	auto fail = [](long err) { return static_cast<struct thermal_cooling_device *>(ERR_PTR(err)); };
	if (!ops || !ops->get_max_state || !ops->get_cur_state || !ops->set_cur_state)
		return fail(-EINVAL);
	auto *cdev = static_cast<struct thermal_cooling_device *>(
		kzalloc(sizeof(struct thermal_cooling_device), GFP_KERNEL));
	if (!cdev)
		return fail(-ENOMEM);
	int id = ida_alloc(&thermal_cdev_ida, GFP_KERNEL);
	if (id < 0) {
		kfree(cdev);
		return fail(id);
	}
	cdev->id = id;
	cdev->type = kstrdup(type ? type : "", GFP_KERNEL);
	if (!cdev->type) {
		ida_free(&thermal_cdev_ida, static_cast<unsigned int>(id));
		kfree(cdev);
		return fail(-ENOMEM);
	}
	mutex_init(&cdev->lock);
	INIT_LIST_HEAD(&cdev->thermal_instances);
	cdev->np = np;
	cdev->ops = ops;
	cdev->updated = false;
	cdev->device.class_ = &thermal_class;
	cdev->devdata = devdata;
	thermal_cooling_device_setup_sysfs(cdev);
	dev_set_name(&cdev->device, "cooling_device%d", cdev->id);
	int ret = device_register(&cdev->device);
	if (ret) {
		thermal_cooling_device_destroy_sysfs(cdev);
		kfree(cdev->type);
		ida_free(&thermal_cdev_ida, static_cast<unsigned int>(id));
		put_device(&cdev->device);
		return fail(ret);
	}

	{
		ovrin::mutex_guard g(thermal_list_lock);
		list_add(&cdev->node, &thermal_cdev_list);
	}
	bind_cdev(cdev);

	ovrin::mutex_guard g(thermal_list_lock);
	struct thermal_zone_device *pos;
	list_for_each_entry(pos, &thermal_tz_list, node)
		if (atomic_xchg(&pos->need_update, 0))
			thermal_zone_device_update(pos, THERMAL_EVENT_UNSPECIFIED);
	return cdev;
}

void devm_cooling_release(struct device *, void *res)
{
	thermal_cooling_device_unregister(*static_cast<struct thermal_cooling_device **>(res));
}

void remove_instance_files(struct thermal_zone_device *tz, struct thermal_instance *inst)
{
	device_remove_file(&tz->device, &inst->weight_attr);
	device_remove_file(&tz->device, &inst->attr);
	sysfs_remove_link(&tz->device.kobj, inst->name);
}

} // namespace

extern "C" {

void thermal_bind_mask(struct thermal_zone_device *tz, int mask, struct thermal_cooling_device *cdev,
		       unsigned long *limits, unsigned int weight)
{
	for (int i = 0; i < tz->trips; i++) {
		if (!(mask & (1 << i)))
			continue;
		unsigned long upper = THERMAL_STATE_UNLIMITED, lower = THERMAL_STATE_UNLIMITED;
		if (limits) {
			lower = limits[i * 2];
			upper = limits[i * 2 + 1];
		}
		int ret = thermal_zone_bind_cooling_device(tz, i, cdev, upper, lower, weight);
		if (ret)
			print_bind_err_msg(tz, cdev, ret);
	}
}

void thermal_unbind_mask(struct thermal_zone_device *tz, int mask, struct thermal_cooling_device *cdev)
{
	for (int i = 0; i < tz->trips; i++)
		if (mask & (1 << i))
			thermal_zone_unbind_cooling_device(tz, i, cdev);
}

// Offers every cooling device to a new zone.
void bind_tz(struct thermal_zone_device *tz)
{
	ovrin::mutex_guard g(thermal_list_lock);
	struct thermal_cooling_device *pos;
	if (tz->ops->bind) {
		list_for_each_entry(pos, &thermal_cdev_list, node) {
			int ret = tz->ops->bind(tz, pos);
			if (ret)
				print_bind_err_msg(tz, pos, ret);
		}
		return;
	}
	if (!tz->tzp || !tz->tzp->tbp)
		return;
	list_for_each_entry(pos, &thermal_cdev_list, node)
		bind_by_table(tz, pos);
}

int thermal_zone_bind_cooling_device(struct thermal_zone_device *tz, int trip, struct thermal_cooling_device *cdev,
				     unsigned long upper, unsigned long lower, unsigned int weight)
{
	if (trip >= tz->trips || trip < THERMAL_NO_TRIP)
		return -EINVAL;
	if (!thermal_zone_on_list(tz) || !thermal_cdev_on_list(cdev))
		return -EINVAL;
	unsigned long max_state;
	int ret = cdev->ops->get_max_state(cdev, &max_state);
	if (ret)
		return ret;
	if (lower == THERMAL_STATE_UNLIMITED)
		lower = 0;
	if (upper == THERMAL_STATE_UNLIMITED)
		upper = max_state;
	if (lower > upper || upper > max_state)
		return -EINVAL;

	auto *dev = static_cast<struct thermal_instance *>(kzalloc(sizeof(struct thermal_instance), GFP_KERNEL));
	if (!dev)
		return -ENOMEM;
	dev->tz = tz;
	dev->cdev = cdev;
	dev->trip = trip;
	dev->upper = upper;
	dev->lower = lower;
	dev->target = THERMAL_STATE_NONE;
	dev->weight = weight;

	ret = ida_alloc(&tz->ida, GFP_KERNEL);
	if (ret < 0) {
		kfree(dev);
		return ret;
	}
	dev->id = ret;
	snprintf(dev->name, sizeof dev->name, "cdev%d", dev->id);
	ret = sysfs_create_link(&tz->device.kobj, &cdev->device.kobj, dev->name);
	if (ret)
		goto release_id;

	snprintf(dev->attr_name, sizeof dev->attr_name, "cdev%d_trip_point", dev->id);
	dev->attr.attr.name = dev->attr_name;
	dev->attr.attr.mode = 0444;
	dev->attr.show = trip_point_show;
	ret = device_create_file(&tz->device, &dev->attr);
	if (ret)
		goto remove_link;

	snprintf(dev->weight_attr_name, sizeof dev->weight_attr_name, "cdev%d_weight", dev->id);
	dev->weight_attr.attr.name = dev->weight_attr_name;
	dev->weight_attr.attr.mode = 0644;
	dev->weight_attr.show = weight_show;
	dev->weight_attr.store = weight_store;
	ret = device_create_file(&tz->device, &dev->weight_attr);
	if (ret)
		goto remove_trip_file;

	{
		ovrin::mutex_guard z(tz->lock);
		ovrin::mutex_guard c(cdev->lock);
		struct thermal_instance *pos;
		list_for_each_entry(pos, &tz->thermal_instances, tz_node) {
			if (pos->tz == tz && pos->trip == trip && pos->cdev == cdev) {
				ret = -EEXIST;
				break;
			}
		}
		if (!ret) {
			list_add_tail(&dev->tz_node, &tz->thermal_instances);
			list_add_tail(&dev->cdev_node, &cdev->thermal_instances);
			atomic_set(&tz->need_update, 1);
			return 0;
		}
	}

	device_remove_file(&tz->device, &dev->weight_attr);
remove_trip_file:
	device_remove_file(&tz->device, &dev->attr);
remove_link:
	sysfs_remove_link(&tz->device.kobj, dev->name);
release_id:
	ida_free(&tz->ida, static_cast<unsigned int>(dev->id));
	kfree(dev);
	return ret;
}

int thermal_zone_unbind_cooling_device(struct thermal_zone_device *tz, int trip, struct thermal_cooling_device *cdev)
{
	struct thermal_instance *found = nullptr;
	{
		ovrin::mutex_guard z(tz->lock);
		ovrin::mutex_guard c(cdev->lock);
		struct thermal_instance *pos, *next;
		list_for_each_entry_safe(pos, next, &tz->thermal_instances, tz_node) {
			if (pos->tz == tz && pos->trip == trip && pos->cdev == cdev) {
				list_del(&pos->tz_node);
				list_del(&pos->cdev_node);
				found = pos;
				break;
			}
		}
	}
	if (!found)
		return -ENODEV;
	remove_instance_files(tz, found);
	ida_free(&tz->ida, static_cast<unsigned int>(found->id));
	kfree(found);
	return 0;
}

struct thermal_instance *get_thermal_instance(struct thermal_zone_device *tz, struct thermal_cooling_device *cdev,
					      int trip)
{
	ovrin::mutex_guard z(tz->lock);
	ovrin::mutex_guard c(cdev->lock);
	struct thermal_instance *pos;
	list_for_each_entry(pos, &tz->thermal_instances, tz_node)
		if (pos->tz == tz && pos->trip == trip && pos->cdev == cdev)
			return pos;
	return nullptr;
}

void thermal_zone_cdevs_update(struct thermal_zone_device *tz)
{
	ovrin::mutex_guard g(tz->lock);
	struct thermal_instance *instance;
	list_for_each_entry(instance, &tz->thermal_instances, tz_node)
		thermal_cdev_update(instance->cdev);
}

void thermal_cdev_update(struct thermal_cooling_device *cdev)
{
	unsigned long target = 0;
	{
		ovrin::mutex_guard g(cdev->lock);
		if (cdev->updated)
			return;
		struct thermal_instance *instance;
		list_for_each_entry(instance, &cdev->thermal_instances, cdev_node) {
			dev_dbg(&cdev->device, "zone%d->target=%lu\n", instance->tz->id, instance->target);
			if (instance->target != THERMAL_STATE_NONE && instance->target > target)
				target = instance->target;
		}
		if (!cdev->ops->set_cur_state(cdev, target))
			thermal_cooling_device_stats_update(cdev, target);
		cdev->updated = true;
	}
	trace_event_unpatched(cdev_update, cdev, target);
	dev_dbg(&cdev->device, "set to state %lu\n", target);
}

void thermal_zone_device_rebind_exception(struct thermal_zone_device *tz, const char *cdev_type, size_t size)
{
	ovrin::mutex_guard g(thermal_list_lock);
	struct thermal_cooling_device *cdev;
	list_for_each_entry(cdev, &thermal_cdev_list, node)
		if (!strncmp(cdev->type, cdev_type, size))
			thermal_zone_bind_cooling_device(tz, THERMAL_NO_TRIP, cdev, THERMAL_STATE_UNLIMITED,
							 THERMAL_STATE_UNLIMITED, THERMAL_WEIGHT_DEFAULT);
}

void thermal_zone_device_unbind_exception(struct thermal_zone_device *tz, const char *cdev_type, size_t size)
{
	ovrin::mutex_guard g(thermal_list_lock);
	struct thermal_cooling_device *cdev;
	list_for_each_entry(cdev, &thermal_cdev_list, node)
		if (!strncmp(cdev->type, cdev_type, size))
			thermal_zone_unbind_cooling_device(tz, THERMAL_NO_TRIP, cdev);
}

struct thermal_cooling_device *thermal_cooling_device_register(const char *type, void *devdata,
							       const struct thermal_cooling_device_ops *ops)
{
	return cooling_register(nullptr, type, devdata, ops);
}

struct thermal_cooling_device *thermal_of_cooling_device_register(struct device_node *np, const char *type,
								  void *devdata,
								  const struct thermal_cooling_device_ops *ops)
{
	return cooling_register(np, type, devdata, ops);
}

struct thermal_cooling_device *devm_thermal_of_cooling_device_register(struct device *dev, struct device_node *np,
								       const char *type, void *devdata,
								       const struct thermal_cooling_device_ops *ops)
{
	auto **ptr = static_cast<struct thermal_cooling_device **>(
		devres_alloc(devm_cooling_release, sizeof(struct thermal_cooling_device *), GFP_KERNEL));
	if (!ptr)
		return static_cast<struct thermal_cooling_device *>(ERR_PTR(-ENOMEM));
	struct thermal_cooling_device *cdev = cooling_register(np, type, devdata, ops);
	if (IS_ERR(cdev)) {
		devres_free(ptr);
		return cdev;
	}
	*ptr = cdev;
	devres_add(dev, ptr);
	return cdev;
}

void thermal_cooling_device_unregister(struct thermal_cooling_device *cdev)
{
	if (!cdev)
		return;
	{
		ovrin::mutex_guard g(thermal_list_lock);
		if (!thermal_cdev_on_list(cdev))
			return;
		list_del(&cdev->node);
		struct thermal_zone_device *tz;
		list_for_each_entry(tz, &thermal_tz_list, node) {
			if (tz->ops->unbind) {
				tz->ops->unbind(tz, cdev);
				continue;
			}
			if (!tz->tzp || !tz->tzp->tbp)
				continue;
			for (int i = 0; i < tz->tzp->num_tbps; i++) {
				struct thermal_bind_params *tbp = &tz->tzp->tbp[i];
				if (tbp->cdev == cdev) {
					thermal_unbind_mask(tz, tbp->trip_mask, cdev);
					tbp->cdev = nullptr;
				}
			}
		}
	}
	ida_free(&thermal_cdev_ida, static_cast<unsigned int>(cdev->id));
	device_del(&cdev->device);
	thermal_cooling_device_destroy_sysfs(cdev);
	kfree(cdev->type);
	put_device(&cdev->device);
}

int power_actor_get_max_power(struct thermal_cooling_device *cdev, u32 *max_power)
{
	const auto *ops = cdev->ops;
	if (!ops->get_requested_power || !ops->state2power || !ops->power2state)
		return -EINVAL;
	return ops->state2power(cdev, 0, max_power);
}

int power_actor_get_min_power(struct thermal_cooling_device *cdev, u32 *min_power)
{
	const auto *ops = cdev->ops;
	if (!ops->get_requested_power || !ops->state2power || !ops->power2state)
		return -EINVAL;
	unsigned long max_state;
	int ret = ops->get_max_state(cdev, &max_state);
	if (ret)
		return ret;
	return ops->state2power(cdev, max_state, min_power);
}

int power_actor_set_power(struct thermal_cooling_device *cdev, struct thermal_instance *instance, u32 power)
{
	const auto *ops = cdev->ops;
	if (!ops->get_requested_power || !ops->state2power || !ops->power2state)
		return -EINVAL;
	unsigned long state;
	int ret = ops->power2state(cdev, power, &state);
	if (ret)
		return ret;
	instance->target = state;
	{
		ovrin::mutex_guard g(cdev->lock);
		cdev->updated = false;
	}
	thermal_cdev_update(cdev);
	return 0;
}

EXPORT_SYMBOL_GPL(thermal_cooling_device_register);
EXPORT_SYMBOL_GPL(thermal_of_cooling_device_register);
EXPORT_SYMBOL_GPL(devm_thermal_of_cooling_device_register);
EXPORT_SYMBOL_GPL(thermal_cooling_device_unregister);
EXPORT_SYMBOL_GPL(thermal_zone_bind_cooling_device);
EXPORT_SYMBOL_GPL(thermal_zone_unbind_cooling_device);
EXPORT_SYMBOL_GPL(thermal_cdev_update);
EXPORT_SYMBOL_GPL(get_thermal_instance);

} // extern "C"
