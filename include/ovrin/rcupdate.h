// Read-copy-update: deferring a release until every reader that might still
// see the object has finished.  On this uniprocessor, non-preemptible kernel
// a read-side section is a region the scheduler cannot enter: every pass
// through the scheduler, every soft-interrupt pass and every user-mode tick
// ends the grace period of what was queued before it.
#pragma once

#include <ovrin/compiler.h>

struct callback_head {
	struct callback_head *next;
	void (*func)(struct callback_head *head);
};
#define rcu_head callback_head

typedef void (*rcu_callback_t)(struct callback_head *head);
typedef void (*call_rcu_func_t)(struct callback_head *head, rcu_callback_t func);

// The one control block: the queued callbacks, those before donetail
// ready (their grace period is over).
struct rcu_ctrlblk {
	struct callback_head *rcucblist;
	struct callback_head **donetail;
	struct callback_head **curtail;
};

struct rcu_synchronize;

// A func value below this is no function but the offset of the head in a
// block to release with kvfree.
#define RCU_KVFREE_OFFSET_LIMIT 4096

__BEGIN_DECLS
extern struct rcu_ctrlblk rcu_ctrlblk;
// 0 until the scheduler runs, then RCU_SCHEDULER_RUNNING.
extern int rcu_scheduler_active;
#define RCU_SCHEDULER_INACTIVE 0
#define RCU_SCHEDULER_RUNNING 2

// Calls func(head) after a grace period; any context, never allocates.
void call_rcu(struct callback_head *head, rcu_callback_t func);
// Waits until a grace period has passed: the caller may sleep, so one has.
void synchronize_rcu(void);
// Waits until every callback queued so far has run.
void rcu_barrier(void);
// Reports a quiescent state of this CPU (at every task switch, and by
// soft-interrupt processing between passes).
void rcu_qs(void);
// The tick's report: user_tick says it interrupted user mode.
void rcu_sched_clock_irq(int user_tick);
// Completes the rcu_synchronize around head.
void wakeme_after_rcu(struct callback_head *head);
// Waits for a grace period of each of the n flavours (duplicates once);
// checktiny skips call_rcu, whose grace period the caller's own sleep is.
void __wait_rcu_gp(bool checktiny, int n, call_rcu_func_t *crcu_array, struct rcu_synchronize *rs_array);

// The rude task-based flavour: a grace period ends once every CPU has
// switched tasks.
void call_rcu_tasks_rude(struct callback_head *head, rcu_callback_t func);
void synchronize_rcu_tasks_rude(void);
void rcu_barrier_tasks_rude(void);
// Hooks of task exit.
void exit_tasks_rcu_start(void);
void exit_tasks_rcu_stop(void);
__END_DECLS

// rcu_qs for the scheduler: a call only when callbacks wait for a grace
// period to end.
static __always_inline void rcu_note_context_switch(void)
{
	if (unlikely(READ_ONCE(rcu_ctrlblk.donetail) != READ_ONCE(rcu_ctrlblk.curtail)))
		rcu_qs();
}

#define rcu_read_lock() barrier()
#define rcu_read_unlock() barrier()
#define call_rcu_hard call_rcu

// Frees the object around its rcu_head member after a grace period.
#define kvfree_rcu(ptr, rhf)                                                                                       \
	do {                                                                                                       \
		static_assert(__builtin_offsetof(__typeof__(*(ptr)), rhf) < RCU_KVFREE_OFFSET_LIMIT,               \
			      "rcu_head too far into the object");                                                 \
		call_rcu(&(ptr)->rhf, (rcu_callback_t)(unsigned long)__builtin_offsetof(__typeof__(*(ptr)), rhf)); \
	} while (0)
#define kfree_rcu kvfree_rcu
