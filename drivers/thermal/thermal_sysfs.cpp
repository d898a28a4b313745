// The files of thermal zones and cooling devices under /sys/class/thermal:
// a zone's type, temperature, mode, policy and parameters, its per-trip
// files and per-binding files, a cooling device's states and the
// statistics of its state changes.  A write that fails changes nothing.
#include "thermal_core.h"

#include <ovrin/errno.h>
#include <ovrin/kstrtox.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/timekeeping.h>

namespace {

constexpr size_t PAGE = 4096;

struct thermal_zone_device *to_tz(struct device *dev)
{
	return container_of(dev, struct thermal_zone_device, device);
}

struct thermal_cooling_device *to_cdev(struct device *dev)
{
	return container_of(dev, struct thermal_cooling_device, device);
}

// --- Zone files -------------------------------------------------------------------

ssize_t type_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", to_tz(dev)->type);
}

ssize_t temp_show(struct device *dev, struct device_attribute *, char *buf)
{
	int temperature;
	int ret = thermal_zone_get_temp(to_tz(dev), &temperature);
	if (ret)
		return ret;
	return sprintf(buf, "%d\n", temperature);
}

ssize_t mode_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", thermal_zone_device_is_enabled(to_tz(dev)) ? "enabled" : "disabled");
}

ssize_t mode_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct thermal_zone_device *tz = to_tz(dev);
	int result;
	if (!strncmp(buf, "enabled", sizeof("enabled") - 1))
		result = thermal_zone_device_enable(tz);
	else if (!strncmp(buf, "disabled", sizeof("disabled") - 1))
		result = thermal_zone_device_disable(tz);
	else
		result = -EINVAL;
	return result ? result : static_cast<ssize_t>(count);
}

ssize_t passive_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", static_cast<int>(to_tz(dev)->forced_passive));
}

ssize_t passive_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct thermal_zone_device *tz = to_tz(dev);
	int state;
	if (sscanf(buf, "%d\n", &state) != 1)
		return -EINVAL;
	// Zero switches forced passive cooling off; anything else must be a
	// temperature of at least one degree.
	if (state && state < 1000)
		return -EINVAL;
	if (state && !tz->forced_passive) {
		if (!tz->passive_delay)
			tz->passive_delay = 1000;
		thermal_zone_device_rebind_exception(tz, "Processor", sizeof("Processor"));
	} else if (!state && tz->forced_passive) {
		tz->passive_delay = 0;
		thermal_zone_device_unbind_exception(tz, "Processor", sizeof("Processor"));
	}
	tz->forced_passive = static_cast<unsigned int>(state);
	thermal_zone_device_update(tz, THERMAL_EVENT_UNSPECIFIED);
	return static_cast<ssize_t>(count);
}

ssize_t policy_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct thermal_zone_device *tz = to_tz(dev);
	return sprintf(buf, "%s\n", tz->governor ? tz->governor->name : "");
}

ssize_t policy_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	char name[THERMAL_NAME_LENGTH];
	snprintf(name, sizeof(name), "%s", buf);
	int ret = thermal_zone_device_set_policy(to_tz(dev), name);
	return ret ? ret : static_cast<ssize_t>(count);
}

ssize_t available_policies_show(struct device *, struct device_attribute *, char *buf)
{
	return thermal_build_list_of_policies(buf);
}

ssize_t sustainable_power_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct thermal_zone_device *tz = to_tz(dev);
	if (!tz->tzp)
		return -EIO;
	return sprintf(buf, "%u\n", tz->tzp->sustainable_power);
}

ssize_t sustainable_power_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct thermal_zone_device *tz = to_tz(dev);
	u32 value;
	if (!tz->tzp)
		return -EIO;
	if (kstrtouint(buf, 10, &value))
		return -EINVAL;
	tz->tzp->sustainable_power = value;
	return static_cast<ssize_t>(count);
}

// The signed parameters, each a member of the zone's parameters.
template <s32 thermal_zone_params::*member>
ssize_t param_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct thermal_zone_device *tz = to_tz(dev);
	if (!tz->tzp)
		return -EIO;
	return sprintf(buf, "%d\n", tz->tzp->*member);
}

template <s32 thermal_zone_params::*member>
ssize_t param_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct thermal_zone_device *tz = to_tz(dev);
	s32 value;
	if (!tz->tzp)
		return -EIO;
	if (kstrtoint(buf, 10, &value))
		return -EINVAL;
	tz->tzp->*member = value;
	return static_cast<ssize_t>(count);
}

#define PARAM_ATTR(_name)                          \
	struct device_attribute dev_attr_##_name = \
		__ATTR(_name, 0644, param_show<&thermal_zone_params::_name>, param_store<&thermal_zone_params::_name>)

DEVICE_ATTR_RO(type);
DEVICE_ATTR_RO(temp);
DEVICE_ATTR_RW(policy);
DEVICE_ATTR_RO(available_policies);
DEVICE_ATTR_RW(sustainable_power);
PARAM_ATTR(k_po);
PARAM_ATTR(k_pu);
PARAM_ATTR(k_i);
PARAM_ATTR(k_d);
PARAM_ATTR(integral_cutoff);
PARAM_ATTR(slope);
PARAM_ATTR(offset);
DEVICE_ATTR_RW(mode);
DEVICE_ATTR_RW(passive);

struct attribute *thermal_zone_dev_attrs[] = {
	&dev_attr_type.attr,
	&dev_attr_temp.attr,
	&dev_attr_policy.attr,
	&dev_attr_available_policies.attr,
	&dev_attr_sustainable_power.attr,
	&dev_attr_k_po.attr,
	&dev_attr_k_pu.attr,
	&dev_attr_k_i.attr,
	&dev_attr_k_d.attr,
	&dev_attr_integral_cutoff.attr,
	&dev_attr_slope.attr,
	&dev_attr_offset.attr,
	nullptr,
};

struct attribute_group thermal_zone_attribute_group = {
	.attrs = thermal_zone_dev_attrs,
};

struct attribute *thermal_zone_mode_attrs[] = {
	&dev_attr_mode.attr,
	nullptr,
};

struct attribute_group thermal_zone_mode_attribute_group = {
	.attrs = thermal_zone_mode_attrs,
};

struct attribute *thermal_zone_passive_attrs[] = {
	&dev_attr_passive.attr,
	nullptr,
};

// "passive" forces passive cooling on a zone that has no passive trip of
// its own.
umode_t thermal_zone_passive_is_visible(struct kobject *kobj, struct attribute *attr, int)
{
	struct thermal_zone_device *tz = to_tz(kobj_to_dev(kobj));
	for (int i = 0; i < tz->trips; i++) {
		enum thermal_trip_type trip_type;
		if (!tz->ops->get_trip_type(tz, i, &trip_type) && trip_type == THERMAL_TRIP_PASSIVE)
			return 0;
	}
	return attr->mode;
}

struct attribute_group thermal_zone_passive_attribute_group = {
	.is_visible = thermal_zone_passive_is_visible,
	.attrs = thermal_zone_passive_attrs,
};

// --- Trip files ----------------------------------------------------------------

int trip_index(struct device_attribute *attr, const char *format)
{
	int trip;
	if (sscanf(attr->attr.name, format, &trip) != 1)
		return -EINVAL;
	return trip;
}

ssize_t trip_point_type_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct thermal_zone_device *tz = to_tz(dev);
	if (!tz->ops->get_trip_type)
		return -EPERM;
	int trip = trip_index(attr, "trip_point_%d_type");
	if (trip < 0)
		return trip;
	enum thermal_trip_type type;
	int result = tz->ops->get_trip_type(tz, trip, &type);
	if (result)
		return result;
	switch (type) {
	case THERMAL_TRIP_CRITICAL:
		return sprintf(buf, "critical\n");
	case THERMAL_TRIP_HOT:
		return sprintf(buf, "hot\n");
	case THERMAL_TRIP_PASSIVE:
		return sprintf(buf, "passive\n");
	case THERMAL_TRIP_ACTIVE:
		return sprintf(buf, "active\n");
	default:
		return sprintf(buf, "unknown\n");
	}
}

ssize_t trip_point_temp_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct thermal_zone_device *tz = to_tz(dev);
	if (!tz->ops->get_trip_temp)
		return -EPERM;
	int trip = trip_index(attr, "trip_point_%d_temp");
	if (trip < 0)
		return trip;
	int temperature;
	int ret = tz->ops->get_trip_temp(tz, trip, &temperature);
	if (ret)
		return ret;
	return sprintf(buf, "%d\n", temperature);
}

ssize_t trip_point_hyst_show(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct thermal_zone_device *tz = to_tz(dev);
	if (!tz->ops->get_trip_hyst)
		return -EPERM;
	int trip = trip_index(attr, "trip_point_%d_hyst");
	if (trip < 0)
		return trip;
	int temperature;
	int ret = tz->ops->get_trip_hyst(tz, trip, &temperature);
	return ret ? ret : sprintf(buf, "%d\n", temperature);
}

ssize_t trip_point_hyst_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	struct thermal_zone_device *tz = to_tz(dev);
	if (!tz->ops->set_trip_hyst)
		return -EPERM;
	int trip = trip_index(attr, "trip_point_%d_hyst");
	if (trip < 0)
		return trip;
	int temperature;
	if (kstrtoint(buf, 10, &temperature))
		return -EINVAL;
	int ret = tz->ops->set_trip_hyst(tz, trip, temperature);
	if (ret)
		return ret;
	thermal_zone_set_trips(tz);
	return static_cast<ssize_t>(count);
}

int create_trip_attrs(struct thermal_zone_device *tz)
{
	int n = tz->trips;
	auto **attrs = static_cast<struct attribute **>(
		kcalloc(static_cast<size_t>(n) * 3 + 1, sizeof(struct attribute *), GFP_KERNEL));
	tz->trip_type_attrs = static_cast<struct thermal_attr *>(
		kcalloc(static_cast<size_t>(n), sizeof(struct thermal_attr), GFP_KERNEL));
	tz->trip_temp_attrs = static_cast<struct thermal_attr *>(
		kcalloc(static_cast<size_t>(n), sizeof(struct thermal_attr), GFP_KERNEL));
	if (tz->ops->get_trip_hyst)
		tz->trip_hyst_attrs = static_cast<struct thermal_attr *>(
			kcalloc(static_cast<size_t>(n), sizeof(struct thermal_attr), GFP_KERNEL));
	if (!attrs || !tz->trip_type_attrs || !tz->trip_temp_attrs ||
	    (tz->ops->get_trip_hyst && !tz->trip_hyst_attrs)) {
		kfree(attrs);
		kfree(tz->trip_type_attrs);
		kfree(tz->trip_temp_attrs);
		kfree(tz->trip_hyst_attrs);
		tz->trip_type_attrs = tz->trip_temp_attrs = tz->trip_hyst_attrs = nullptr;
		return -ENOMEM;
	}
	for (int i = 0; i < n; i++) {
		struct thermal_attr *a = &tz->trip_type_attrs[i];
		snprintf(a->name, THERMAL_NAME_LENGTH, "trip_point_%d_type", i);
		a->attr.attr.name = a->name;
		a->attr.attr.mode = 0444;
		a->attr.show = trip_point_type_show;
		attrs[i] = &a->attr.attr;

		a = &tz->trip_temp_attrs[i];
		snprintf(a->name, THERMAL_NAME_LENGTH, "trip_point_%d_temp", i);
		a->attr.attr.name = a->name;
		a->attr.attr.mode = 0444;
		a->attr.show = trip_point_temp_show;
		attrs[i + n] = &a->attr.attr;

		if (!tz->trip_hyst_attrs)
			continue;
		a = &tz->trip_hyst_attrs[i];
		snprintf(a->name, THERMAL_NAME_LENGTH, "trip_point_%d_hyst", i);
		a->attr.attr.name = a->name;
		a->attr.attr.mode = 0444;
		a->attr.show = trip_point_hyst_show;
		if (tz->ops->set_trip_hyst) {
			a->attr.attr.mode |= 0200;
			a->attr.store = trip_point_hyst_store;
		}
		attrs[i + n * 2] = &a->attr.attr;
	}
	tz->trips_attribute_group.attrs = attrs;
	return 0;
}

// --- Cooling devices -------------------------------------------------------------

ssize_t cdev_type_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", to_cdev(dev)->type);
}

ssize_t max_state_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct thermal_cooling_device *cdev = to_cdev(dev);
	unsigned long state;
	int ret = cdev->ops->get_max_state(cdev, &state);
	return ret ? ret : sprintf(buf, "%ld\n", static_cast<long>(state));
}

ssize_t cur_state_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct thermal_cooling_device *cdev = to_cdev(dev);
	unsigned long state;
	int ret = cdev->ops->get_cur_state(cdev, &state);
	return ret ? ret : sprintf(buf, "%ld\n", static_cast<long>(state));
}

ssize_t cur_state_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct thermal_cooling_device *cdev = to_cdev(dev);
	long state;
	if (sscanf(buf, "%ld\n", &state) != 1 || state < 0)
		return -EINVAL;
	ovrin::mutex_guard g(cdev->lock);
	int result = cdev->ops->set_cur_state(cdev, static_cast<unsigned long>(state));
	if (result)
		return result;
	thermal_cooling_device_stats_update(cdev, static_cast<unsigned long>(state));
	return static_cast<ssize_t>(count);
}

struct device_attribute dev_attr_cdev_type = __ATTR(type, 0444, cdev_type_show, nullptr);
DEVICE_ATTR_RO(max_state);
DEVICE_ATTR_RW(cur_state);

struct attribute *cooling_device_attrs[] = {
	&dev_attr_cdev_type.attr,
	&dev_attr_max_state.attr,
	&dev_attr_cur_state.attr,
	nullptr,
};

const struct attribute_group cooling_device_attr_group = {
	.attrs = cooling_device_attrs,
};

void update_time_in_state(struct cooling_dev_stats *stats)
{
	ktime_t now = ktime_get();
	ktime_t delta = now - stats->last_time;
	stats->time_in_state[stats->state] += delta;
	stats->last_time = now;
}

ssize_t total_trans_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sprintf(buf, "%u\n", to_cdev(dev)->stats->total_trans);
}

ssize_t time_in_state_ms_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct cooling_dev_stats *stats = to_cdev(dev)->stats;
	ssize_t len = 0;
	update_time_in_state(stats);
	for (unsigned long i = 0; i < stats->max_states; i++)
		len += snprintf(buf + len, PAGE - static_cast<size_t>(len), "state%u\t%llu\n",
				static_cast<unsigned int>(i),
				static_cast<unsigned long long>(stats->time_in_state[i] / 1000000));
	return len;
}

ssize_t reset_store(struct device *dev, struct device_attribute *, const char *, size_t count)
{
	struct cooling_dev_stats *stats = to_cdev(dev)->stats;
	size_t states = stats->max_states;
	stats->total_trans = 0;
	stats->last_time = ktime_get();
	memset(stats->trans_table, 0, states * states * sizeof(*stats->trans_table));
	for (size_t i = 0; i < states; i++)
		stats->time_in_state[i] = 0;
	return static_cast<ssize_t>(count);
}

ssize_t trans_table_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct cooling_dev_stats *stats = to_cdev(dev)->stats;
	ssize_t len = 0;
	unsigned int n = static_cast<unsigned int>(stats->max_states);
	auto room = [&]() { return PAGE - static_cast<size_t>(len); };
	len += snprintf(buf + len, room(), " From  :    To\n");
	len += snprintf(buf + len, room(), "       : ");
	for (unsigned int i = 0; i < n; i++) {
		if (len >= static_cast<ssize_t>(PAGE))
			break;
		len += snprintf(buf + len, room(), "state%2u  ", i);
	}
	if (len >= static_cast<ssize_t>(PAGE))
		return PAGE;
	len += snprintf(buf + len, room(), "\n");
	for (unsigned int i = 0; i < n; i++) {
		if (len >= static_cast<ssize_t>(PAGE))
			break;
		len += snprintf(buf + len, room(), "state%2u:", i);
		for (unsigned int j = 0; j < n; j++) {
			if (len >= static_cast<ssize_t>(PAGE))
				break;
			len += snprintf(buf + len, room(), "%8u ", stats->trans_table[i * n + j]);
		}
		if (len >= static_cast<ssize_t>(PAGE))
			break;
		len += snprintf(buf + len, room(), "\n");
	}
	if (len >= static_cast<ssize_t>(PAGE)) {
		pr_warn_once("thermal_sys: Thermal transition table exceeds PAGE_SIZE. Disabling\n");
		return -EFBIG;
	}
	return len;
}

DEVICE_ATTR_RO(total_trans);
DEVICE_ATTR_RO(time_in_state_ms);
DEVICE_ATTR_WO(reset);
DEVICE_ATTR_RO(trans_table);

struct attribute *cooling_device_stats_attrs[] = {
	&dev_attr_total_trans.attr,
	&dev_attr_time_in_state_ms.attr,
	&dev_attr_reset.attr,
	&dev_attr_trans_table.attr,
	nullptr,
};

const struct attribute_group cooling_device_stats_attr_group = {
	.name = "stats",
	.attrs = cooling_device_stats_attrs,
};

const struct attribute_group *cooling_device_attr_groups[] = {
	&cooling_device_attr_group,
	nullptr,
};

const struct attribute_group *cooling_device_stats_attr_groups[] = {
	&cooling_device_attr_group,
	&cooling_device_stats_attr_group,
	nullptr,
};

} // namespace

extern "C" {

int thermal_zone_create_device_groups(struct thermal_zone_device *tz, int)
{
	int size = 4 + (tz->trips ? 1 : 0);
	auto **groups = static_cast<const struct attribute_group **>(
		kcalloc(static_cast<size_t>(size), sizeof(struct attribute_group *), GFP_KERNEL));
	if (!groups)
		return -ENOMEM;
	groups[0] = &thermal_zone_attribute_group;
	groups[1] = &thermal_zone_mode_attribute_group;
	groups[2] = &thermal_zone_passive_attribute_group;
	if (tz->trips) {
		int result = create_trip_attrs(tz);
		if (result) {
			kfree(groups);
			return result;
		}
		groups[3] = &tz->trips_attribute_group;
	}
	tz->device.groups = groups;
	return 0;
}

void thermal_zone_destroy_device_groups(struct thermal_zone_device *tz)
{
	if (tz->trips) {
		kfree(tz->trips_attribute_group.attrs);
		kfree(tz->trip_type_attrs);
		kfree(tz->trip_temp_attrs);
		kfree(tz->trip_hyst_attrs);
	}
	kfree(tz->device.groups);
	tz->device.groups = nullptr;
}

void thermal_cooling_device_setup_sysfs(struct thermal_cooling_device *cdev)
{
	unsigned long states;
	// Statistics come with two groups; without them only the device group.
	cdev->device.groups = cooling_device_attr_groups;
	if (cdev->ops->get_max_state(cdev, &states))
		return;
	states++;
	size_t size =
		sizeof(struct cooling_dev_stats) + sizeof(ktime_t) * states + sizeof(unsigned int) * states * states;
	auto *stats = static_cast<struct cooling_dev_stats *>(kzalloc(size, GFP_KERNEL));
	if (!stats)
		return;
	stats->time_in_state = reinterpret_cast<ktime_t *>(stats + 1);
	stats->trans_table = reinterpret_cast<unsigned int *>(stats->time_in_state + states);
	stats->last_time = ktime_get();
	stats->max_states = states;
	cdev->stats = stats;
	cdev->device.groups = cooling_device_stats_attr_groups;
}

void thermal_cooling_device_destroy_sysfs(struct thermal_cooling_device *cdev)
{
	kfree(cdev->stats);
	cdev->stats = nullptr;
}

void thermal_cooling_device_stats_update(struct thermal_cooling_device *cdev, unsigned long new_state)
{
	struct cooling_dev_stats *stats = cdev->stats;
	if (!stats || stats->state == new_state || new_state >= stats->max_states)
		return;
	update_time_in_state(stats);
	stats->trans_table[stats->state * stats->max_states + new_state]++;
	stats->state = new_state;
	stats->total_trans++;
}

ssize_t trip_point_show(struct device *, struct device_attribute *attr, char *buf)
{
	auto *instance = container_of(attr, struct thermal_instance, attr);
	return sprintf(buf, "%d\n", instance->trip);
}

ssize_t weight_show(struct device *, struct device_attribute *attr, char *buf)
{
	auto *instance = container_of(attr, struct thermal_instance, weight_attr);
	return sprintf(buf, "%d\n", instance->weight);
}

ssize_t weight_store(struct device *, struct device_attribute *attr, const char *buf, size_t count)
{
	auto *instance = container_of(attr, struct thermal_instance, weight_attr);
	int weight;
	int ret = kstrtoint(buf, 0, &weight);
	if (ret)
		return ret;
	instance->weight = static_cast<unsigned int>(weight);
	return static_cast<ssize_t>(count);
}

} // extern "C"
