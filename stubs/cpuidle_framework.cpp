// Stand-in for the CPU-idle framework until it is built: no idle device or
// driver, so the idle loop always falls back to the processor's wait for
// interrupt.
#include <ovrin/cpuidle.h>
#include <ovrin/errno.h>

extern "C" {
constinit struct cpuidle_device *cpuidle_devices;

struct cpuidle_driver *cpuidle_get_cpu_driver(struct cpuidle_device *)
{
	return nullptr;
}

bool cpuidle_not_available(struct cpuidle_driver *drv, struct cpuidle_device *dev)
{
	return !drv || !dev;
}

int cpuidle_select(struct cpuidle_driver *, struct cpuidle_device *, bool *)
{
	return 0;
}

int cpuidle_find_deepest_state(struct cpuidle_driver *, struct cpuidle_device *, u64)
{
	return 0;
}

int cpuidle_enter(struct cpuidle_driver *, struct cpuidle_device *, int)
{
	return -ENODEV;
}

void cpuidle_reflect(struct cpuidle_device *, int) {}
void cpuidle_use_deepest_state(u64) {}
}
