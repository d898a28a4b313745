// The fair-share governor: shares cooling among a trip's devices by their
// weights and by how many trips the temperature has passed.
#include "thermal_core.h"

namespace {

int get_trip_level(struct thermal_zone_device *tz)
{
	if (tz->trips == 0 || !tz->ops->get_trip_temp)
		return 0;
	int count = 0;
	for (; count < tz->trips; count++) {
		int trip_temp = 0;
		tz->ops->get_trip_temp(tz, count, &trip_temp);
		if (tz->temperature < trip_temp)
			break;
	}
	return count;
}

long get_target_state(struct thermal_zone_device *tz, struct thermal_cooling_device *cdev, int percentage, int level)
{
	unsigned long max_state = 0;
	cdev->ops->get_max_state(cdev, &max_state);
	return static_cast<long>(percentage) * level * static_cast<long>(max_state) / (100 * tz->trips);
}

} // namespace

extern "C" {

int fair_share_throttle(struct thermal_zone_device *tz, int trip)
{
	int trip_level = get_trip_level(tz);
	if (trip_level > 0) {
		enum thermal_trip_type type = THERMAL_TRIP_ACTIVE;
		tz->ops->get_trip_type(tz, trip_level - 1, &type);
		trace_event_unpatched(thermal_zone_trip, tz, trip_level - 1, type);
	}
	ovrin::mutex_guard g(tz->lock);
	struct thermal_instance *instance;
	unsigned int total_weight = 0;
	int total_instance = 0;
	list_for_each_entry(instance, &tz->thermal_instances, tz_node) {
		if (instance->trip != trip)
			continue;
		total_weight += instance->weight;
		total_instance++;
	}
	list_for_each_entry(instance, &tz->thermal_instances, tz_node) {
		if (instance->trip != trip)
			continue;
		struct thermal_cooling_device *cdev = instance->cdev;
		int percentage =
			total_weight ? static_cast<int>((instance->weight * 100) / total_weight) : 100 / total_instance;
		instance->target = static_cast<unsigned long>(get_target_state(tz, cdev, percentage, trip_level));
		{
			ovrin::mutex_guard c(cdev->lock);
			cdev->updated = false;
		}
		thermal_cdev_update(cdev);
	}
	return 0;
}

constinit struct thermal_governor thermal_gov_fair_share = {
	.name = "fair_share",
	.throttle = fair_share_throttle,
};

} // extern "C"
