// The scheduler's reports on one task, as /proc/N/sched and
// /proc/N/autogroup show them.
#pragma once

#include <ovrin/compiler.h>

struct pid_namespace;
struct seq_file;
struct task_struct;

__BEGIN_DECLS
void proc_sched_show_task(struct task_struct *p, struct pid_namespace *ns, struct seq_file *m);
// Clears the task's scheduling statistics.
void proc_sched_set_task(struct task_struct *p);
void proc_sched_autogroup_show_task(struct task_struct *p, struct seq_file *m);
// 0, -EINVAL for a nice value outside -20..19, -EPERM when the caller may
// not lower it.
int proc_sched_autogroup_set_nice(struct task_struct *p, int nice);
__END_DECLS
