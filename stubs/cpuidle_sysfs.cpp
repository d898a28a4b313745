// Stand-in for the sysfs view of the CPU idle core until it is built: no
// global files, no device or state directories; creating them succeeds.
#include <ovrin/cpuidle.h>

extern "C" {
int cpuidle_add_interface(struct device *)
{
	return 0;
}

void cpuidle_remove_interface(struct device *) {}

int cpuidle_add_sysfs(struct cpuidle_device *)
{
	return 0;
}

void cpuidle_remove_sysfs(struct cpuidle_device *) {}

int cpuidle_add_device_sysfs(struct cpuidle_device *)
{
	return 0;
}

void cpuidle_remove_device_sysfs(struct cpuidle_device *) {}
}
