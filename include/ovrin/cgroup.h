// Control groups as the scheduler charges them: run time to the cpuacct
// groups and to the default hierarchy's statistics, and the cpu
// controller's task group of a css set.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct task_struct;
struct task_group;
struct css_set;

__BEGIN_DECLS
void cpuacct_charge(struct task_struct *tsk, u64 cputime);
void cpuacct_account_field(struct task_struct *tsk, int index, u64 val);
// Charge the task's default-hierarchy cgroup unless it is the root.
void cgroup_account_cputime(struct task_struct *task, u64 delta_exec);
void cgroup_account_cputime_field(struct task_struct *task, int index, u64 delta_exec);
// The cpu controller's state in a css set, as a task group.
struct task_group *css_set_task_group(struct css_set *cset);
__END_DECLS
