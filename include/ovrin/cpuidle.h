// The CPU-idle framework as the idle loop uses it: the CPU's idle device,
// its driver's states, the governor's choice and the entry into a state.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct cpuidle_state {
	const char *name;
	u64 exit_latency_ns;
};

struct cpuidle_device {
	// Set by idle injection: every pass takes the deepest state within it.
	u64 forced_idle_latency_limit_ns;
	u64 last_residency_ns;
};

struct cpuidle_driver {
	const char *name;
};

__BEGIN_DECLS
extern struct cpuidle_device *cpuidle_devices;
struct cpuidle_driver *cpuidle_get_cpu_driver(struct cpuidle_device *dev);
bool cpuidle_not_available(struct cpuidle_driver *drv, struct cpuidle_device *dev);
int cpuidle_select(struct cpuidle_driver *drv, struct cpuidle_device *dev, bool *stop_tick);
int cpuidle_find_deepest_state(struct cpuidle_driver *drv, struct cpuidle_device *dev, u64 latency_limit_ns);
// Blocks until an interrupt; the state entered or an error, with
// interrupts enabled.
int cpuidle_enter(struct cpuidle_driver *drv, struct cpuidle_device *dev, int index);
void cpuidle_reflect(struct cpuidle_device *dev, int index);
void cpuidle_use_deepest_state(u64 latency_limit_ns);
__END_DECLS
