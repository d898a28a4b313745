// Read-copy-update: deferring a release until every reader that might still
// see the object has finished.  On this uniprocessor, non-preemptible kernel
// a read-side section is a region the scheduler cannot enter.
#pragma once

#include <ovrin/compiler.h>

struct callback_head {
	struct callback_head *next;
	void (*func)(struct callback_head *head);
};
#define rcu_head callback_head

typedef void (*rcu_callback_t)(struct callback_head *head);

__BEGIN_DECLS
// Calls func(head) after a grace period.
void call_rcu(struct callback_head *head, void (*func)(struct callback_head *head));
// Waits until a grace period has passed.
void synchronize_rcu(void);
// Waits until every callback queued so far has run.
void rcu_barrier(void);
// Reports a quiescent state of this CPU (at every task switch, and by
// ksoftirqd between passes).
void rcu_qs(void);
// The tick's report: user_tick says it interrupted user mode.
void rcu_sched_clock_irq(int user_tick);
__END_DECLS

#define rcu_read_lock() barrier()
#define rcu_read_unlock() barrier()
#define call_rcu_hard call_rcu
