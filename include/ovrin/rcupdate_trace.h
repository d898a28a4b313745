// Read side of the trace flavour of task-based RCU: sections that may
// sleep, counted in the reader's own task record so that a grace period
// can inspect every task instead of waiting for a pass of the scheduler.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/limits.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>

__BEGIN_DECLS
void call_rcu_tasks_trace(struct callback_head *head, rcu_callback_t func);
void synchronize_rcu_tasks_trace(void);
void rcu_barrier_tasks_trace(void);
// The slow path of leaving the outermost section: a grace period asked
// to be told.
void rcu_read_unlock_trace_special(struct task_struct *t, int nesting);
// Task exit: the task leaves any section it is still in.
void exit_tasks_rcu_finish(void);
__END_DECLS

inline void rcu_read_lock_trace(void)
{
	struct task_struct *t = current;
	WRITE_ONCE(t->trc_reader_nesting, READ_ONCE(t->trc_reader_nesting) + 1);
	barrier();
}

inline void rcu_read_unlock_trace(void)
{
	struct task_struct *t = current;
	barrier();
	int nesting = READ_ONCE(t->trc_reader_nesting) - 1;
	// An inspection that sees the task while it decides reads "leaving"
	// and looks again later rather than trusting a depth in flux.
	WRITE_ONCE(t->trc_reader_nesting, INT_MIN);
	barrier();
	if (likely(!READ_ONCE(t->trc_reader_special.s)) || nesting) {
		WRITE_ONCE(t->trc_reader_nesting, nesting);
		return;
	}
	rcu_read_unlock_trace_special(t, nesting);
}
