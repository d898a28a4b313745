// An RCU-wait slot: at most one task sleeps on it until a condition holds;
// wakers need no lock, only the slot.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/sched.h>

struct rcuwait {
	struct task_struct *task;
};

#define __RCUWAIT_INITIALIZER(name) \
	{                           \
		.task = nullptr     \
	}

inline void rcuwait_init(struct rcuwait *w)
{
	w->task = nullptr;
}

__BEGIN_DECLS
// Wakes the task sleeping on the slot, if any; returns whether one was.
int rcuwait_wake_up(struct rcuwait *w);
__END_DECLS

// Sleeps in state until condition holds, re-checking after every wake-up.
#define rcuwait_wait_event(w, condition, state)    \
	({                                         \
		WRITE_ONCE((w)->task, current);    \
		for (;;) {                         \
			set_current_state(state);  \
			if (condition)             \
				break;             \
			schedule();                \
		}                                  \
		WRITE_ONCE((w)->task, nullptr);    \
		__set_current_state(TASK_RUNNING); \
		0;                                 \
	})
