// The deadline class: which reservations are valid, admission against the
// real-time limit, a throttled task's replenishment at its next period,
// the zero-lag time of a blocked task, and the reservation a lock owner
// borrows from a deadline waiter.
#include "deadline_fixture.h"

#include <ovrin/console.h>
#include <ovrin/rtmutex.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <uapi/ovrin/sched.h>

using namespace actors;
using namespace dltest;
using namespace schedtest;

namespace {

unsigned long throttled_seen;
u64 burnt;

} // namespace

OVTEST(deadline, parameter_checks)
{
	static const struct {
		u64 runtime, deadline, period;
		bool ok;
	} cases[] = {
		{10 * MS, 30 * MS, 0, true},					 // the period is the deadline
		{10 * MS, 30 * MS, 40 * MS, true},    {1024, 100 * US, 0, true}, // the least runtime
		{1000, 100 * US, 0, false},					 // below 1024 ns
		{10 * US, 50 * US, 0, false},					 // period below 100 µs
		{10 * MS, 1 * S, 5 * S, false},					 // period above 4194304 µs
		{10 * MS, 1 * S, 4194304 * US, true},				 // the longest period
		{40 * MS, 30 * MS, 0, false},					 // runtime past the deadline
		{10 * MS, 50 * MS, 40 * MS, false},				 // deadline past the period
		{10 * MS, 0, 100 * MS, false},					 // no deadline
		{10 * MS, 1ull << 63, 0, false},				 // bit 63
	};
	for (const auto &c : cases) {
		struct sched_attr a = dl_attr(c.runtime, c.deadline, c.period);
		EXPECT_EQ(__checkparam_dl(&a), c.ok);
	}
}

// With the default 950 ms per second, 0.5 + 0.4 fit and another 0.1 does
// not (the limit is 996147 / 2^20); 0.05 still does.
OVTEST(deadline, admission_within_the_real_time_limit)
{
	dl_sums sums;
	scene s;
	struct sched_attr half = dl_attr(50 * MS, 100 * MS, 100 * MS);
	struct sched_attr four = dl_attr(40 * MS, 100 * MS, 0);
	struct sched_attr tenth = dl_attr(10 * MS, 100 * MS, 0);
	struct sched_attr twentieth = dl_attr(5 * MS, 100 * MS, 0);
	u64 before = this_rq()->dl.total_bw;

	EXPECT_EQ(sched_setattr_nocheck(s.A, &half), 0);
	EXPECT_EQ(sched_setattr_nocheck(s.B, &four), 0);
	EXPECT_EQ(sched_setattr_nocheck(s.C, &tenth), -EBUSY);
	EXPECT_EQ(s.C.task->policy, unsigned(SCHED_NORMAL));
	EXPECT_EQ(sched_setattr_nocheck(s.C, &twentieth), 0);
	EXPECT_EQ(this_rq()->dl.total_bw - before, s.A.task->dl.dl_bw + s.B.task->dl.dl_bw + s.C.task->dl.dl_bw);
	EXPECT_EQ(s.A.task->dl.dl_bw, 1ull << 19);
	EXPECT_EQ(s.A.task->prio, -1);
	EXPECT_EQ(s.A.task->sched_class, &dl_sched_class);
	// Growing a reservation is admitted against the others: 0.5 -> 0.55
	// would pass the limit.
	struct sched_attr more = dl_attr(55 * MS, 100 * MS, 0);
	EXPECT_EQ(sched_setattr_nocheck(s.A, &more), -EBUSY);
	EXPECT_EQ(s.A.task->dl.dl_runtime, 50 * MS);

	leave_class(s.A);
	leave_class(s.B);
	leave_class(s.C);
	EXPECT_EQ(s.A.task->sched_class, &fair_sched_class);
}

// A blocked deadline task moved to another policy by someone else gives
// its bandwidth back: at once when its zero-lag time has passed, else when
// it passes.  Four rounds of 0.3 each fit only so.
OVTEST(deadline, leaving_the_class_while_blocked_gives_the_bandwidth_back)
{
	dl_sums sums;
	scene s;
	struct task_struct *a = s.A.task;
	const struct {
		const char *name;
		struct sched_attr to;
		bool zero_lag_first;
	} rows[] = {
		{"normal, after the zero-lag time", normal_attr(), true},
		{"normal, before it", normal_attr(), false},
		{"batch, after it", policy_attr(SCHED_BATCH), true},
		{"idle, after it", policy_attr(SCHED_IDLE), true},
		{"idle, before it", policy_attr(SCHED_IDLE), false},
		{"FIFO, after it", policy_attr(SCHED_FIFO, 10), true},
		{"round-robin, before it", policy_attr(SCHED_RR, 10), false},
	};
	const struct sched_attr dl = dl_attr(3 * MS, 10 * MS, 0);
	const struct dl_rq &rq = this_rq()->dl;
	const u64 total = rq.total_bw, extra = rq.extra_bw, assigned = rq.this_bw, active = rq.running_bw;
	for (const auto &r : rows) {
		t->context = r.name;
		for (int round = 0; round < 4; round++) {
			ASSERT_EQ(sched_setattr_nocheck(a, &dl), 0);
			// It runs a little, then blocks with runtime left: active
			// until its zero-lag time.
			s.run(s.A, [] { unit_sched_clock_ns += MS; });
			ASSERT_TRUE(a->dl.dl_non_contending);
			if (r.zero_lag_first) {
				pass_zero_lag(a);
				EXPECT_FALSE(a->dl.dl_non_contending);
				EXPECT_EQ(rq.running_bw, active);
			}
			ASSERT_EQ(sched_setattr_nocheck(a, &r.to), 0);
			EXPECT_EQ(rq.this_bw, assigned);
			EXPECT_EQ(rq.running_bw, active);
			pass_zero_lag(a);
			EXPECT_EQ(rq.total_bw, total);
			EXPECT_EQ(rq.extra_bw, extra);
			EXPECT_EQ(a->dl.dl_bw, 0ull);
			struct sched_attr back = normal_attr();
			ASSERT_EQ(sched_setattr_nocheck(a, &back), 0);
		}
	}
}

// Keeping the parameters changes neither the policy nor the reservation,
// so nothing is admitted or given back for it.
OVTEST(deadline, keeping_the_parameters_admits_nothing)
{
	dl_sums sums;
	scene s;
	struct task_struct *a = s.A.task;
	const u64 total = this_rq()->dl.total_bw;
	struct sched_attr kept = dl_attr(5 * MS, 10 * MS, 0);
	kept.sched_flags = SCHED_FLAG_KEEP_PARAMS;
	for (int round = 0; round < 3; round++)
		EXPECT_EQ(sched_setattr_nocheck(a, &kept), 0);
	EXPECT_EQ(a->policy, unsigned(SCHED_NORMAL));
	EXPECT_EQ(this_rq()->dl.total_bw, total);

	struct sched_attr own = dl_attr(3 * MS, 10 * MS, 0);
	ASSERT_EQ(sched_setattr_nocheck(a, &own), 0);
	const u64 with_a = this_rq()->dl.total_bw;
	EXPECT_EQ(sched_setattr_nocheck(a, &kept), 0);
	struct sched_attr normal_kept = normal_attr();
	normal_kept.sched_flags = SCHED_FLAG_KEEP_PARAMS;
	EXPECT_EQ(sched_setattr_nocheck(a, &normal_kept), 0);
	EXPECT_EQ(a->policy, unsigned(SCHED_DEADLINE));
	EXPECT_EQ(a->dl.dl_runtime, 3 * MS);
	EXPECT_EQ(this_rq()->dl.total_bw, with_a);
	leave_class(a);
	EXPECT_EQ(this_rq()->dl.total_bw, total);
}

// A task that used up its runtime leaves the tree and is put back by its
// timer at the next period with a deadline one period later and a full
// runtime; then it runs again.
OVTEST(deadline, throttled_task_resumes_next_period)
{
	dl_sums sums;
	scene s;
	// A long period keeps the hardware timer far off: the test fires it.
	struct sched_attr a = dl_attr(10 * MS, 4 * S, 0);
	ASSERT_EQ(sched_setattr_nocheck(s.A, &a), 0);
	throttled_seen = 0;
	burnt = 0;
	u64 start = unit_sched_clock_ns;
	s.run(s.A, [] {
		for (int i = 0; i < 15; i++) {
			unit_sched_clock_ns += MS;
			burnt += MS;
			tick();
			if (need_resched()) {
				throttled_seen += current->dl.dl_throttled;
				schedule();
			}
		}
	});
	struct task_struct *p = s.A.task;
	// The step is stuck after 10 ms, out of the tree but still queued.
	EXPECT_TRUE(s.A.busy());
	EXPECT_EQ(burnt, 10 * MS);
	EXPECT_EQ(throttled_seen, 1ul);
	EXPECT_TRUE(p->dl.dl_throttled);
	EXPECT_FALSE(in_tree(p));
	EXPECT_EQ(p->on_rq, 1);
	u64 deadline = p->dl.deadline;
	EXPECT_EQ(deadline, start + 4 * S);
	ASSERT_TRUE(hrtimer_is_queued(&p->dl.dl_timer));

	// The timer's turn, at the next period: its reference comes with it.
	ASSERT_EQ(hrtimer_try_to_cancel(&p->dl.dl_timer), 1);
	unit_sched_clock_ns = start + 4 * S;
	unsigned long flags = arch_local_irq_save();
	p->dl.dl_timer.function(&p->dl.dl_timer);
	arch_local_irq_restore(flags);
	EXPECT_FALSE(p->dl.dl_throttled);
	EXPECT_TRUE(in_tree(p));
	EXPECT_EQ(p->dl.deadline, deadline + 4 * S);
	EXPECT_EQ(p->dl.runtime, s64(10 * MS));

	settle();
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(burnt, 15 * MS);
	EXPECT_EQ(p->dl.runtime, s64(5 * MS));
	leave_class(p);
}

// The zero-lag time: when a blocked task's remaining runtime, used at its
// reserved rate, would have run out.  runtime × period passes 2^63 for
// reservations the class admits (3 s of every 4 s), and a runtime of 2^31
// ns or more is no signed 32-bit divisor.
OVTEST(deadline, zero_lag_time_of_long_reservations)
{
	static const struct {
		s64 runtime;
		u64 dl_runtime, dl_period, deadline_in;
		s64 want;
	} cases[] = {
		{s64(5 * MS), 10 * MS, 100 * MS, 100 * MS, s64(50 * MS)},
		{-s64(MS), 10 * MS, 100 * MS, 20 * MS, s64(30 * MS)},
		{s64(2500 * MS), 3 * S, 4 * S, 4 * S, 666666667},
		{s64(3 * S), 3 * S, 4 * S, 4 * S, 0},
		{s64(1 * S), 3 * S, 4 * S, 1 * S, -333333333},
	};
	const u64 now = 7 * S;
	for (const auto &c : cases) {
		struct sched_dl_entity se = {};
		se.runtime = c.runtime;
		se.dl_runtime = c.dl_runtime;
		se.dl_period = c.dl_period;
		se.deadline = now + c.deadline_in;
		EXPECT_EQ(dl_zero_lag(&se, now), c.want);
	}
}

namespace {

long write_sysctl(struct ctl_table *table, const char *value)
{
	static char text[32];
	strscpy(text, value, sizeof text);
	size_t len = strlen(text);
	loff_t pos = 0;
	return table->proc_handler(table, 1, text, &len, &pos);
}

} // namespace

// The throttle's settings: a runtime above the period, or below the
// deadline bandwidth already admitted, is refused and both values stay;
// a round-robin slice of 0 is the default 25 ticks, shown as 100 ms.
OVTEST(deadline, real_time_settings)
{
	keep<unsigned int> period(sysctl_sched_rt_period);
	keep<int> runtime(sysctl_sched_rt_runtime), rr_ms(sysctl_sched_rr_timeslice), rr(sched_rr_timeslice);
	dl_sums sums;
	static int neg_one = -1, int_max = 0x7fffffff, one = 1;
	struct ctl_table rt_period = {.procname = "sched_rt_period_us",
				      .data = &sysctl_sched_rt_period,
				      .maxlen = sizeof(int),
				      .mode = 0644,
				      .proc_handler = sched_rt_handler,
				      .extra1 = &one,
				      .extra2 = &int_max};
	struct ctl_table rt_runtime = {.procname = "sched_rt_runtime_us",
				       .data = &sysctl_sched_rt_runtime,
				       .maxlen = sizeof(int),
				       .mode = 0644,
				       .proc_handler = sched_rt_handler,
				       .extra1 = &neg_one,
				       .extra2 = &int_max};
	struct ctl_table rr_slice = {.procname = "sched_rr_timeslice_ms",
				     .data = &sysctl_sched_rr_timeslice,
				     .maxlen = sizeof(int),
				     .mode = 0644,
				     .proc_handler = sched_rr_handler};

	EXPECT_EQ(write_sysctl(&rt_runtime, "1000001"), -EINVAL);
	EXPECT_EQ(sysctl_sched_rt_runtime, 950000);
	EXPECT_EQ(write_sysctl(&rt_period, "900000"), -EINVAL);
	EXPECT_EQ(sysctl_sched_rt_period, 1000000u);
	EXPECT_EQ(write_sysctl(&rt_runtime, "-2"), -EINVAL);

	scene s;
	struct sched_attr half = dl_attr(50 * MS, 100 * MS, 0);
	ASSERT_EQ(sched_setattr_nocheck(s.A, &half), 0);
	EXPECT_EQ(write_sysctl(&rt_runtime, "400000"), -EBUSY);
	EXPECT_EQ(sysctl_sched_rt_runtime, 950000);
	EXPECT_EQ(this_rq()->rt.rt_runtime, 950 * MS);
	EXPECT_EQ(write_sysctl(&rt_runtime, "600000"), 0);
	EXPECT_EQ(this_rq()->rt.rt_runtime, 600 * MS);
	EXPECT_EQ(def_rt_bandwidth.rt_runtime, 600 * MS);
	EXPECT_EQ(this_rq()->dl.bw, to_ratio(S, 600 * MS));
	EXPECT_EQ(write_sysctl(&rt_runtime, "-1"), 0);
	EXPECT_EQ(this_rq()->dl.bw, ~0ull);
	EXPECT_EQ(write_sysctl(&rt_runtime, "950000"), 0);
	EXPECT_EQ(this_rq()->rt.rt_runtime, 950 * MS);
	EXPECT_EQ(this_rq()->dl.bw, 996147ull);
	leave_class(s.A);

	EXPECT_EQ(write_sysctl(&rr_slice, "40"), 0);
	EXPECT_EQ(sched_rr_timeslice, 10);
	EXPECT_EQ(write_sysctl(&rr_slice, "0"), 0);
	EXPECT_EQ(sched_rr_timeslice, 25);
	EXPECT_EQ(sysctl_sched_rr_timeslice, 100);
}

namespace {

struct rt_mutex pi_mutex;

// What the owner saw while boosted and after it gave the lock back.
struct {
	unsigned long throttled;
	u64 deadline;
	s64 runtime;
	int setattr;
	int prio, static_prio;
	bool boosted_after_setattr;
	int prio_after, class_fair_after, own_pi_se_after, in_tree_after;
} owner;

void lock_unlock()
{
	rt_mutex_lock(&pi_mutex);
	rt_mutex_unlock(&pi_mutex);
}

} // namespace

// A fair owner a deadline task waits for runs in the deadline class on the
// waiter's reservation: its deadline and runtime from the waiter's
// parameters, replenished at once (never throttled) when it uses the
// runtime up, its own nice changed without losing the boost; giving the
// lock back returns it to its class on its own parameters.
OVTEST(deadline, a_lock_owner_runs_on_its_deadline_waiters_reservation)
{
	dl_sums sums;
	scene s;
	__rt_mutex_init(&pi_mutex, "pi_mutex", nullptr);
	owner = {};
	struct sched_attr b = dl_attr(10 * MS, 100 * MS, 0);
	ASSERT_EQ(sched_setattr_nocheck(s.B, &b), 0);
	s.run(s.A, [] { rt_mutex_lock(&pi_mutex); });
	s.run(s.B, lock_unlock);
	ASSERT_TRUE(s.B.busy());
	struct task_struct *a = s.A.task;
	EXPECT_EQ(a->prio, -1);
	EXPECT_EQ(a->normal_prio, 120);
	EXPECT_EQ(a->policy, unsigned(SCHED_NORMAL));
	EXPECT_TRUE(a->sched_class == &dl_sched_class);
	EXPECT_TRUE(a->dl.pi_se == &s.B.task->dl);

	u64 start = unit_sched_clock_ns;
	s.run(s.A, [] {
		for (int i = 0; i < 25; i++) {
			unit_sched_clock_ns += MS;
			tick();
			owner.throttled += current->dl.dl_throttled;
			if (need_resched())
				schedule();
		}
		owner.deadline = current->dl.deadline;
		owner.runtime = current->dl.runtime;
		struct sched_attr nice5 = normal_attr();
		nice5.sched_nice = 5;
		owner.setattr = sched_setattr_nocheck(current, &nice5);
		owner.prio = current->prio;
		owner.static_prio = current->static_prio;
		owner.boosted_after_setattr = current->dl.pi_se != &current->dl;
		rt_mutex_unlock(&pi_mutex);
		// Before the waiter it woke runs.
		owner.prio_after = current->prio;
		owner.class_fair_after = current->sched_class == &fair_sched_class;
		owner.own_pi_se_after = current->dl.pi_se == &current->dl;
		owner.in_tree_after = !RB_EMPTY_NODE(&current->dl.rb_node);
	});
	EXPECT_FALSE(s.A.busy() || s.B.busy());
	EXPECT_EQ(owner.throttled, 0ul);
	// 25 ms on 10 ms of every 100: replenished at 10 and 20 ms, each time
	// as a fresh instance from the clock (the owner has no period of its
	// own to move the deadline by), 5 ms left.
	EXPECT_EQ(owner.deadline, start + 120 * MS);
	EXPECT_EQ(owner.runtime, s64(5 * MS));
	EXPECT_EQ(owner.setattr, 0);
	EXPECT_EQ(owner.prio, -1);
	EXPECT_EQ(owner.static_prio, 125);
	EXPECT_TRUE(owner.boosted_after_setattr);
	EXPECT_EQ(owner.prio_after, 125);
	EXPECT_TRUE(owner.class_fair_after);
	EXPECT_TRUE(owner.own_pi_se_after);
	EXPECT_FALSE(owner.in_tree_after);
	EXPECT_EQ(a->dl.dl_runtime, 0ull);
	leave_class(s.B);
}

// A deadline owner borrows a waiter's reservation only when the waiter is
// due sooner.
OVTEST(deadline, a_deadline_owner_borrows_only_a_sooner_deadline)
{
	dl_sums sums;
	scene s;
	__rt_mutex_init(&pi_mutex, "pi_mutex", nullptr);
	struct sched_attr a = dl_attr(10 * MS, 100 * MS, 0);
	struct sched_attr sooner = dl_attr(5 * MS, 20 * MS, 0);
	struct sched_attr later = dl_attr(5 * MS, 1 * S, 0);
	ASSERT_EQ(sched_setattr_nocheck(s.A, &a), 0);
	ASSERT_EQ(sched_setattr_nocheck(s.B, &sooner), 0);
	ASSERT_EQ(sched_setattr_nocheck(s.C, &later), 0);
	static const struct {
		int waiter;
		bool borrows;
	} cases[] = {{2, false}, {1, true}};
	for (const auto &c : cases) {
		s.run(s.A, [] { rt_mutex_lock(&pi_mutex); });
		s.run(cast[c.waiter], lock_unlock);
		ASSERT_TRUE(cast[c.waiter].busy());
		EXPECT_EQ(s.A.task->prio, -1);
		EXPECT_EQ(s.A.task->dl.pi_se == &cast[c.waiter].task->dl, c.borrows);
		EXPECT_EQ(s.A.task->dl.pi_se == &s.A.task->dl, !c.borrows);
		s.run(s.A, [] { rt_mutex_unlock(&pi_mutex); });
		EXPECT_FALSE(cast[c.waiter].busy());
		EXPECT_TRUE(s.A.task->dl.pi_se == &s.A.task->dl);
		EXPECT_TRUE(s.A.task->sched_class == &dl_sched_class);
	}
	leave_class(s.A);
	leave_class(s.B);
	leave_class(s.C);
}

namespace {
u64 entered_at, first_deadline;
s64 first_runtime;
} // namespace

// A task that enters the class starts an instance of its own, whatever
// deadline and runtime its entity held: here a boost's, a second on,
// whether it enters asleep or by its own call while it runs.
OVTEST(deadline, a_new_reservation_starts_its_own_instance)
{
	dl_sums sums;
	scene s;
	__rt_mutex_init(&pi_mutex, "pi_mutex", nullptr);
	struct task_struct *a = s.A.task;
	const struct sched_attr lender = dl_attr(5 * MS, 1 * S, 0);
	ASSERT_EQ(sched_setattr_nocheck(s.B, &lender), 0);
	static const bool ways[] = {false, true};
	for (bool by_itself : ways) {
		t->context = by_itself ? "by its own call" : "asleep";
		s.run(s.A, [] { rt_mutex_lock(&pi_mutex); });
		s.run(s.B, lock_unlock);
		// Woken while boosted, it starts an instance on the lender's.
		s.run(s.A, [] {});
		EXPECT_EQ(a->dl.deadline, unit_sched_clock_ns + 1 * S);
		s.run(s.A, [] { rt_mutex_unlock(&pi_mutex); });
		ASSERT_TRUE(!s.B.busy());
		unit_sched_clock_ns += MS;
		if (by_itself) {
			s.run(s.A, [] {
				struct sched_attr own = dl_attr(2 * MS, 20 * MS, 0);
				entered_at = unit_sched_clock_ns;
				BUG_ON(sched_setattr_nocheck(current, &own));
				first_deadline = current->dl.deadline;
				first_runtime = current->dl.runtime;
			});
		} else {
			struct sched_attr own = dl_attr(2 * MS, 20 * MS, 0);
			entered_at = unit_sched_clock_ns;
			ASSERT_EQ(sched_setattr_nocheck(a, &own), 0);
			first_deadline = a->dl.deadline;
			first_runtime = a->dl.runtime;
		}
		EXPECT_EQ(first_deadline, entered_at + 20 * MS);
		EXPECT_EQ(first_runtime, s64(2 * MS));
		leave_class(a);
	}
	leave_class(s.B);
}

// A task of another class that is in the deadline class without a boost
// is not queued there; without the replenish flag that is reported, once.
OVTEST(deadline, an_unboosted_task_of_another_class_is_not_queued)
{
	scene s;
	struct task_struct *p = s.D.task;
	struct rq_flags rf;
	unsigned long before = this_rq()->dl.dl_nr_running;
	ovtest_capture_start();
	static const int flag_runs[] = {ENQUEUE_REPLENISH, 0, 0};
	for (int flags : flag_runs) {
		struct rq *rq = task_rq_lock(p, &rf);
		p->dl.dl_throttled = 1;
		dl_sched_class.enqueue_task(rq, p, flags);
		EXPECT_FALSE(p->dl.dl_throttled);
		EXPECT_FALSE(in_tree(p));
		EXPECT_EQ(this_rq()->dl.dl_nr_running, before);
		task_rq_unlock(rq, p, &rf);
	}
	// The report is deferred to the console's next pass.
	console_lock();
	console_unlock();
	ovtest_capture_stop();
	const char *log = ovtest_captured();
	const char *first = strstr(log, "sched: DL de-boosted task PID ");
	ASSERT_TRUE(first != nullptr);
	EXPECT_TRUE(strstr(first + 1, "sched: DL de-boosted task PID ") == nullptr);
	char want[64];
	snprintf(want, sizeof want, "sched: DL de-boosted task PID %d: REPLENISH flag missing", task_pid_nr(p));
	EXPECT_LOGGED(want);
}
