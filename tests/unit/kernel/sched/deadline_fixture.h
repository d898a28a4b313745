// Deadline test aids: attribute records, the run queue's bandwidth sums
// kept across a case, and taking a task out of the class with its zero-lag
// time let pass at once.
#pragma once

#include "sched_fixture.h"

#include <ovrin/hrtimer.h>
#include <uapi/ovrin/sched.h>

namespace dltest {

constexpr u64 US = 1000, MS = 1000000, S = 1000000000;

inline struct sched_attr dl_attr(u64 runtime, u64 deadline, u64 period)
{
	struct sched_attr a = {};
	a.size = sizeof a;
	a.sched_policy = SCHED_DEADLINE;
	a.sched_runtime = runtime;
	a.sched_deadline = deadline;
	a.sched_period = period;
	return a;
}

inline struct sched_attr policy_attr(unsigned int policy, unsigned int priority = 0)
{
	struct sched_attr a = {};
	a.size = sizeof a;
	a.sched_policy = policy;
	a.sched_priority = priority;
	return a;
}

inline struct sched_attr normal_attr()
{
	return policy_attr(SCHED_NORMAL);
}

// The run queue's bandwidth sums come back as they were, whatever a
// failed case left.
class dl_sums {
public:
	dl_sums()
	    : total_(this_rq()->dl.total_bw), extra_(this_rq()->dl.extra_bw), this_(this_rq()->dl.this_bw),
	      running_(this_rq()->dl.running_bw)
	{
	}

private:
	schedtest::keep<u64> total_, extra_, this_, running_;
};

// The zero-lag timer's turn comes now: what it releases is released.
inline void pass_zero_lag(struct task_struct *p)
{
	if (hrtimer_try_to_cancel(&p->dl.inactive_timer) != 1)
		return;
	// The callback drops the reference the timer held.
	unsigned long flags = arch_local_irq_save();
	p->dl.inactive_timer.function(&p->dl.inactive_timer);
	arch_local_irq_restore(flags);
}

// A throttled task's replenishment timer has its turn at the next period
// start, the scheduler clock moved there: false when none was armed.
inline bool pass_throttle(struct task_struct *p)
{
	if (hrtimer_try_to_cancel(&p->dl.dl_timer) != 1)
		return false;
	u64 next = p->dl.deadline - p->dl.dl_deadline + p->dl.dl_period;
	if (static_cast<s64>(next - unit_sched_clock_ns) > 0)
		unit_sched_clock_ns = next;
	unsigned long flags = arch_local_irq_save();
	p->dl.dl_timer.function(&p->dl.dl_timer);
	arch_local_irq_restore(flags);
	return true;
}

// Takes a task out of the class, its bandwidth given back.
inline void leave_class(struct task_struct *p)
{
	struct sched_attr n = normal_attr();
	BUG_ON(sched_setattr_nocheck(p, &n));
	pass_zero_lag(p);
}

inline bool in_tree(struct task_struct *p)
{
	return !RB_EMPTY_NODE(&p->dl.rb_node);
}

} // namespace dltest
