// The bang-bang governor: fans that are only on or off, switched on at the
// trip and off again once the temperature has fallen by the hysteresis.
#include "thermal_core.h"

#include <ovrin/printk.h>

namespace {

void thermal_zone_trip_update(struct thermal_zone_device *tz, int trip)
{
	int trip_temp = 0, trip_hyst = 0;
	tz->ops->get_trip_temp(tz, trip, &trip_temp);
	if (!tz->ops->get_trip_hyst)
		pr_warn_once("Undefined get_trip_hyst for thermal zone %s - running with default hysteresis zero\n",
			     tz->type);
	else
		tz->ops->get_trip_hyst(tz, trip, &trip_hyst);
	dev_dbg(&tz->device, "Trip%d[temp=%d]:temp=%d:hyst=%d\n", trip, trip_temp, tz->temperature, trip_hyst);

	ovrin::mutex_guard g(tz->lock);
	struct thermal_instance *instance;
	list_for_each_entry(instance, &tz->thermal_instances, tz_node) {
		if (instance->trip != trip)
			continue;
		if (instance->target == THERMAL_STATE_NONE)
			instance->target = 0;
		if (instance->target != 0 && instance->target != 1) {
			pr_warn("Thermal instance %s controlled by bang-bang has unexpected state: %ld\n",
				instance->name, static_cast<long>(instance->target));
			instance->target = 1;
		}
		if (instance->target == 0 && tz->temperature >= trip_temp)
			instance->target = 1;
		else if (instance->target == 1 &&
			 static_cast<s64>(tz->temperature) <= static_cast<s64>(trip_temp) - trip_hyst)
			instance->target = 0;
		dev_dbg(&instance->cdev->device, "target=%d\n", static_cast<int>(instance->target));
		ovrin::mutex_guard c(instance->cdev->lock);
		instance->cdev->updated = false;
	}
}

} // namespace

extern "C" {

int bang_bang_control(struct thermal_zone_device *tz, int trip)
{
	thermal_zone_trip_update(tz, trip);
	thermal_zone_cdevs_update(tz);
	return 0;
}

constinit struct thermal_governor thermal_gov_bang_bang = {
	.name = "bang_bang",
	.throttle = bang_bang_control,
};

} // extern "C"
