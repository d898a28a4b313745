// The user-space governor: tells user space of the passed trip with a
// change event and touches no cooling device.
#include "thermal_core.h"

#include <ovrin/kobject.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>

extern "C" {

int notify_user_space(struct thermal_zone_device *tz, int trip)
{
	ovrin::mutex_guard g(tz->lock);
	char *env[5] = {
		kasprintf(GFP_KERNEL, "NAME=%s", tz->type),
		kasprintf(GFP_KERNEL, "TEMP=%d", tz->temperature),
		kasprintf(GFP_KERNEL, "TRIP=%d", trip),
		kasprintf(GFP_KERNEL, "EVENT=%d", static_cast<int>(tz->notify_event)),
		nullptr,
	};
	if (env[0] && env[1] && env[2] && env[3])
		kobject_uevent_env(&tz->device.kobj, KOBJ_CHANGE, env);
	for (char *e : env)
		kfree(e);
	return 0;
}

constinit struct thermal_governor thermal_gov_user_space = {
	.name = "user_space",
	.throttle = notify_user_space,
};

} // extern "C"
