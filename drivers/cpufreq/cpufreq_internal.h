// What the CPU frequency core's files share among themselves: the governor
// operations on a policy, the boot parameters and the transition chain's
// set-up.
#pragma once

#include <ovrin/cpufreq.h>

namespace cpufreq_core {
extern char default_governor[CPUFREQ_NAME_LEN];
extern int off;
extern int hp_online;
extern bool freq_invariance;
} // namespace cpufreq_core

__BEGIN_DECLS
int cpufreq_init_governor(struct cpufreq_policy *policy);
void cpufreq_exit_governor(struct cpufreq_policy *policy);
int cpufreq_start_governor(struct cpufreq_policy *policy);
void cpufreq_stop_governor(struct cpufreq_policy *policy);
void cpufreq_governor_limits(struct cpufreq_policy *policy);
void cpufreq_transition_notifier_init(void);
__END_DECLS
