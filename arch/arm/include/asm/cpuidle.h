// The processor's CPU-idle glue: a plain wait-for-interrupt state and the
// enable-method lookup for deeper states.
#pragma once

#include <ovrin/compiler.h>

struct cpuidle_device;
struct cpuidle_driver;
struct device_node;

// Idle operations an enable method provides.
struct cpuidle_ops {
	int (*suspend)(unsigned long arg);
	int (*init)(struct device_node *node, int cpu);
};

__BEGIN_DECLS
int arm_cpuidle_simple_enter(struct cpuidle_device *dev, struct cpuidle_driver *drv, int index);
int arm_cpuidle_suspend(int index);
int arm_cpuidle_init(int cpu);
__END_DECLS
