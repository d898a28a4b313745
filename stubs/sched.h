// The scheduler stand-in's test hooks (see sched.cpp): spare task records
// a test makes current in turn, the hook schedule() runs while the caller
// sleeps, per-task signals and priorities, and the log of tasks woken.
#pragma once

#include <ovrin/compiler.h>

struct task_struct;

__BEGIN_DECLS
// Called by schedule() when the current task is not running; test code
// switches the current task inside it to act as other tasks.
extern void (*stub_schedule_hook)(void);
extern unsigned int stub_schedule_calls;
struct task_struct *stub_task(int i);
void stub_set_current(struct task_struct *p);
void stub_reset_tasks(void);
void stub_set_signal(struct task_struct *p, bool pending, bool kill);
void stub_set_prio(struct task_struct *p, int prio);
unsigned int stub_task_state(struct task_struct *p);
int stub_task_usage(struct task_struct *p);
int stub_task_iowait(struct task_struct *p);
// Copies up to max woken tasks, oldest first; the number logged.
int stub_wake_log(struct task_struct **out, int max);
void stub_clear_wake_log(void);
__END_DECLS
