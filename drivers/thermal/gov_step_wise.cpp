// The step-wise governor, the default: moves every device bound to a
// passed trip one state at a time in the direction the temperature moves.
#include "thermal_core.h"

namespace {

unsigned long get_target_state(struct thermal_instance *instance, enum thermal_trend trend, bool throttle)
{
	struct thermal_cooling_device *cdev = instance->cdev;
	unsigned long cur_state;
	unsigned long next_target = instance->target;
	cdev->ops->get_cur_state(cdev, &cur_state);
	dev_dbg(&cdev->device, "cur_state=%ld\n", cur_state);

	if (!instance->initialized) {
		if (throttle) {
			next_target = cur_state + 1 >= instance->upper	? instance->upper
				      : cur_state + 1 < instance->lower ? instance->lower
									: cur_state + 1;
		} else {
			next_target = THERMAL_STATE_NONE;
		}
		return next_target;
	}

	switch (trend) {
	case THERMAL_TREND_RAISING:
		if (throttle) {
			next_target = cur_state < instance->upper ? cur_state + 1 : instance->upper;
			if (next_target < instance->lower)
				next_target = instance->lower;
		}
		break;
	case THERMAL_TREND_RAISE_FULL:
		if (throttle)
			next_target = instance->upper;
		break;
	case THERMAL_TREND_DROPPING:
		if (cur_state <= instance->lower) {
			if (!throttle)
				next_target = THERMAL_STATE_NONE;
		} else if (!throttle) {
			next_target = cur_state - 1;
			if (next_target > instance->upper)
				next_target = instance->upper;
		}
		break;
	case THERMAL_TREND_DROP_FULL:
		if (cur_state == instance->lower) {
			if (!throttle)
				next_target = THERMAL_STATE_NONE;
		} else {
			next_target = instance->lower;
		}
		break;
	default:
		break;
	}
	return next_target;
}

void update_passive_instance(struct thermal_zone_device *tz, int type, int value)
{
	// Only passive trips and the forced-passive binding count: a zone
	// throttling them polls with its passive delay.
	if (type == THERMAL_TRIP_PASSIVE || type == THERMAL_NO_TRIP)
		tz->passive += value;
}

void thermal_zone_trip_update(struct thermal_zone_device *tz, int trip)
{
	int trip_temp = 0;
	int trip_type = THERMAL_NO_TRIP;
	if (trip == THERMAL_NO_TRIP) {
		trip_temp = static_cast<int>(tz->forced_passive);
	} else {
		enum thermal_trip_type t = THERMAL_TRIP_ACTIVE;
		tz->ops->get_trip_temp(tz, trip, &trip_temp);
		tz->ops->get_trip_type(tz, trip, &t);
		trip_type = t;
	}
	enum thermal_trend trend = get_tz_trend(tz, trip);
	bool throttle = tz->temperature >= trip_temp;
	if (throttle)
		trace_event_unpatched(thermal_zone_trip, tz, trip, trip_type);
	dev_dbg(&tz->device, "Trip%d[type=%d,temp=%d]:trend=%d,throttle=%d\n", trip, trip_type, trip_temp,
		static_cast<int>(trend), throttle);

	ovrin::mutex_guard g(tz->lock);
	struct thermal_instance *instance;
	list_for_each_entry(instance, &tz->thermal_instances, tz_node) {
		if (instance->trip != trip)
			continue;
		unsigned long old_target = instance->target;
		instance->target = get_target_state(instance, trend, throttle);
		dev_dbg(&instance->cdev->device, "old_target=%d, target=%d\n", static_cast<int>(old_target),
			static_cast<int>(instance->target));
		if (instance->initialized && old_target == instance->target)
			continue;
		if (old_target == THERMAL_STATE_NONE && instance->target != THERMAL_STATE_NONE)
			update_passive_instance(tz, trip_type, 1);
		else if (old_target != THERMAL_STATE_NONE && instance->target == THERMAL_STATE_NONE)
			update_passive_instance(tz, trip_type, -1);
		instance->initialized = true;
		ovrin::mutex_guard c(instance->cdev->lock);
		instance->cdev->updated = false;
	}
}

} // namespace

extern "C" {

int step_wise_throttle(struct thermal_zone_device *tz, int trip)
{
	thermal_zone_trip_update(tz, trip);
	if (tz->forced_passive)
		thermal_zone_trip_update(tz, THERMAL_NO_TRIP);
	thermal_zone_cdevs_update(tz);
	return 0;
}

constinit struct thermal_governor thermal_gov_step_wise = {
	.name = "step_wise",
	.throttle = step_wise_throttle,
};

} // extern "C"
