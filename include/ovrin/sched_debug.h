// The scheduler's reports on one task, as /proc/N/sched and
// /proc/N/autogroup show them, and on the whole run queue (/proc/sched_debug
// and the task-state dump).
#pragma once

#include <ovrin/compiler.h>

struct pid_namespace;
struct seq_file;
struct task_struct;

__BEGIN_DECLS
void proc_sched_show_task(struct task_struct *p, struct pid_namespace *ns, struct seq_file *m);
// A write of /proc/N/sched: there are no statistics to reset.
void proc_sched_set_task(struct task_struct *p);
// The /proc/sched_debug text, to the kernel log.
void sysrq_sched_debug_show(void);
// The letter of a task's state: "RSDTtXZPI" by its highest state bit.
char task_state_letter(struct task_struct *p);
void proc_sched_autogroup_show_task(struct task_struct *p, struct seq_file *m);
// 0, -EINVAL for a nice value outside -20..19, -EPERM when the caller may
// not lower it.
int proc_sched_autogroup_set_nice(struct task_struct *p, int nice);
__END_DECLS
