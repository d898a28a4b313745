// The scheduler's hook for CPU frequency governors: one record whose
// function the scheduler calls with the run queue's clock when the load
// may have changed.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct update_util_data {
	void (*func)(struct update_util_data *data, u64 time, unsigned int flags);
};

__BEGIN_DECLS
extern struct update_util_data *cpufreq_update_util_data;
// A governor's hook (one at a time; a second is refused with a warning).
void cpufreq_add_update_util_hook(int cpu, struct update_util_data *data,
				  void (*func)(struct update_util_data *data, u64 time, unsigned int flags));
void cpufreq_remove_update_util_hook(int cpu);
// Whether the running CPU may change the policy's frequency: one of its
// CPUs, or any CPU when the policy allows that and a hook is set.
struct cpufreq_policy;
bool cpufreq_this_cpu_can_update(struct cpufreq_policy *policy);
__END_DECLS
