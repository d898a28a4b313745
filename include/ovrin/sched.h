// The scheduler's interface to the rest of the kernel.
//
// For now only the sleeping and waking calls that library code needs:
// a task sets its state, calls schedule() and stays off the processor until
// another context calls wake_up_process() on it.
#pragma once

#include <ovrin/compiler.h>

#define TASK_RUNNING 0x0000
#define TASK_INTERRUPTIBLE 0x0001
#define TASK_UNINTERRUPTIBLE 0x0002

struct task_struct;

__BEGIN_DECLS
// The task running on this processor.
struct task_struct *get_current(void);

// Sets the current task's state; set_current_state also orders the store
// before the caller's following check of its wake-up condition.
void set_current_state(unsigned int state);
void __set_current_state(unsigned int state);

// Gives up the processor until the current task is woken; returns at once
// when its state is TASK_RUNNING.  Process context only.
void schedule(void);

// Wakes a task sleeping in any normal sleep state; returns 1 when it was
// asleep, 0 when it was already running.
int wake_up_process(struct task_struct *p);
__END_DECLS

#define current get_current()
