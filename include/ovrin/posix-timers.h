// POSIX CPU-time timers as the tick drives them.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// Checks the current task's CPU-time timers and limits, once a tick.
void run_posix_cpu_timers(void);
// At exit: the task's interval timers, and its (and its group's) CPU-time
// timers, go.
struct task_struct;
void exit_itimers(struct task_struct *tsk);
void posix_cpu_timers_exit(struct task_struct *tsk);
void posix_cpu_timers_exit_group(struct task_struct *tsk);
// The CPU-time limit of the task's process changed to seconds (not
// unlimited): its limit timer is armed to match.
void update_rlimit_cpu(struct task_struct *task, unsigned long rlim_new);
__END_DECLS
