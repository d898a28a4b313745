// Read-copy update: deferred callbacks after a grace period.  On this
// uniprocessor, non-preemptible kernel a read-side section is a region
// the scheduler cannot enter.
#pragma once

#include <ovrin/compiler.h>

struct rcu_head {
	struct rcu_head *next;
	void (*func)(struct rcu_head *head);
};

typedef void (*rcu_callback_t)(struct rcu_head *head);

__BEGIN_DECLS
void call_rcu(struct rcu_head *head, rcu_callback_t func);
void synchronize_rcu(void);
void rcu_barrier(void);
__END_DECLS

#define rcu_read_lock() barrier()
#define rcu_read_unlock() barrier()
#define call_rcu_hard call_rcu
