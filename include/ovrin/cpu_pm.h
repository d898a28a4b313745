// CPU power-management notifiers: who must save or restore state (the
// VFP unit, the performance monitors) hears that a CPU or cluster is about
// to lose its context in a low-power state, and that it is back.
#pragma once

#include <ovrin/compiler.h>

struct notifier_block;

enum cpu_pm_event {
	CPU_PM_ENTER = 0,
	CPU_PM_ENTER_FAILED = 1,
	CPU_PM_EXIT = 2,
	CPU_CLUSTER_PM_ENTER = 3,
	CPU_CLUSTER_PM_ENTER_FAILED = 4,
	CPU_CLUSTER_PM_EXIT = 5,
};

__BEGIN_DECLS
int cpu_pm_register_notifier(struct notifier_block *nb);
int cpu_pm_unregister_notifier(struct notifier_block *nb);
// 0, or the error of the notifier that refused (the ones before it hear
// the failure event).
int cpu_pm_enter(void);
int cpu_pm_exit(void);
int cpu_cluster_pm_enter(void);
int cpu_cluster_pm_exit(void);
__END_DECLS
