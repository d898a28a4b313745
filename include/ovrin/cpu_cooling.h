// Frequency cooling devices: a CPU-frequency policy or a scaled device
// offered to the thermal zones, each cooling state a lower frequency.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/pm_qos.h>
#include <ovrin/types.h>

struct cpufreq_policy;
struct device_node;
struct thermal_cooling_device;

struct time_in_idle {
	u64 time;
	u64 timestamp;
};

struct cpufreq_cooling_device {
	int id;
	u32 last_load;
	unsigned int cpufreq_state;
	unsigned int max_level; // valid table entries less one
	void *em;
	struct cpufreq_policy *policy;
	struct list_head node; // in cpufreq_cdev_list, under cooling_list_lock
	struct time_in_idle *idle_time;
	struct freq_qos_request qos_req;
};

__BEGIN_DECLS
struct thermal_cooling_device *cpufreq_cooling_register(struct cpufreq_policy *policy);
struct thermal_cooling_device *of_cpufreq_cooling_register(struct cpufreq_policy *policy);
void cpufreq_cooling_unregister(struct thermal_cooling_device *cdev);
__END_DECLS
