// The deadline class under priority inheritance: a reservation lent along
// a chain of owners follows the donor as the chain changes (a waiter that
// leaves, a donor boosted after it blocked), and the run queue's bandwidth
// sums stay exact through a class change of a boosted owner or of its
// waiter, whatever comes first, the change or the end of the boost.
#include "deadline_fixture.h"
#include "../time/time_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/rtmutex.h>
#include <ovrin/sprintf.h>
#include <stubs/sched.h>

using namespace actors;
using namespace dltest;
using namespace schedtest;

namespace {

struct rt_mutex l1, l2;
struct hrtimer_sleeper sleeper;
int wait_ret;
u64 replenished_at, deadline_then;

// Waits for lock for 5 ms at most, and gives it back if it got it.
void wait_a_while(struct rt_mutex *lock)
{
	hrtimer_init_sleeper(&sleeper, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	hrtimer_set_expires(&sleeper.timer, ktime_get() + 5 * MS);
	wait_ret = rt_mutex_timed_lock(lock, &sleeper);
	if (!wait_ret)
		rt_mutex_unlock(lock);
}

enum class ends { timeout, signal };

// Ends the wait of wait_a_while: its time passes, or a signal comes.
void end_wait(const time_test::fake_time &ft, struct actor &a, ends how)
{
	if (how == ends::timeout) {
		ft.advance(5 * MS);
		hrtimer_run_queues();
		settle();
		return;
	}
	stub_set_signal(a, true, false);
	wake_up_process(a);
	settle();
	stub_set_signal(a, false, false);
}

// Runs 5 ms on a reservation of 5 ms, noting when it was replenished and
// the deadline it got.
void burn_runtime()
{
	s64 before = current->dl.runtime;
	for (int i = 0; i < 5; i++) {
		unit_sched_clock_ns += MS;
		tick();
		if (current->dl.runtime > before) {
			replenished_at = unit_sched_clock_ns;
			deadline_then = current->dl.deadline;
		}
		before = current->dl.runtime;
		if (need_resched())
			schedule();
	}
}

} // namespace

// O holds l1; P (5 ms every second) holds l2 and waits for l1; X (5 ms
// every 20 ms, due sooner) waits for l2.  P runs on X's reservation and O
// on what P runs on; when X's wait ends, both come back to P's, whichever
// of X's wait and P's came first: O never keeps X's entity, which goes
// with X.
OVTEST(deadline_pi, a_lent_reservation_follows_the_donor_along_the_chain)
{
	time_test::fake_time ft(1000000000);
	dl_sums sums;
	scene s;
	struct task_struct *o = s.A, *p = s.B, *x = s.C;
	const struct sched_attr p_attr = dl_attr(5 * MS, 1 * S, 0), x_attr = dl_attr(5 * MS, 20 * MS, 0);
	static const struct {
		const char *name;
		bool x_first;
		ends how;
	} rows[] = {
		{"X waits before P, X's wait times out", true, ends::timeout},
		{"X waits before P, X is signalled", true, ends::signal},
		{"X waits after P, X's wait times out", false, ends::timeout},
		{"X waits after P, X is signalled", false, ends::signal},
	};
	for (const auto &r : rows) {
		t->context = r.name;
		__rt_mutex_init(&l1, "l1", nullptr);
		__rt_mutex_init(&l2, "l2", nullptr);
		ASSERT_EQ(sched_setattr_nocheck(p, &p_attr), 0);
		ASSERT_EQ(sched_setattr_nocheck(x, &x_attr), 0);
		s.run(s.A, [] { rt_mutex_lock(&l1); });
		s.run(s.B, [] { rt_mutex_lock(&l2); });
		if (r.x_first)
			s.run(s.C, [] { wait_a_while(&l2); });
		s.run(s.B, [] {
			rt_mutex_lock(&l1);
			rt_mutex_unlock(&l1);
			rt_mutex_unlock(&l2);
		});
		if (!r.x_first)
			s.run(s.C, [] { wait_a_while(&l2); });
		ASSERT_TRUE(s.B.busy() && s.C.busy());
		EXPECT_TRUE(p->dl.pi_se == &x->dl);
		EXPECT_TRUE(o->dl.pi_se == &x->dl);

		end_wait(ft, s.C, r.how);
		EXPECT_FALSE(s.C.busy());
		EXPECT_EQ(wait_ret, r.how == ends::timeout ? -ETIMEDOUT : -EINTR);
		EXPECT_TRUE(p->dl.pi_se == &p->dl);
		EXPECT_TRUE(o->dl.pi_se == &p->dl);
		// X leaves the class; O's next replenishment is from P's
		// parameters: a deadline a second on.
		leave_class(x);
		replenished_at = 0;
		s.run(s.A, burn_runtime);
		EXPECT_NE(replenished_at, 0ull);
		EXPECT_EQ(deadline_then, replenished_at + 1 * S);

		s.run(s.A, [] { rt_mutex_unlock(&l1); });
		EXPECT_FALSE(s.B.busy());
		EXPECT_TRUE(o->dl.pi_se == &o->dl);
		EXPECT_TRUE(o->sched_class == &fair_sched_class);
		leave_class(p);
	}
}

namespace {

enum class holder_is { asleep, queued, running };

struct change_row {
	const char *name;
	// The holder's own reservation, if any: due before the waiter's (it
	// runs on its own) or after it (it runs on the waiter's).
	enum { fair, sooner, later } holder;
	bool of_waiter;
	unsigned int policy;
	holder_is state;
};

// The holder, the waiter, and the change the holder's step makes, if any.
struct task_struct *holder, *waiter, *changed;
struct sched_attr change;
int change_ret;
bool change_in_step;

void holder_step()
{
	if (change_in_step)
		change_ret = sched_setattr_nocheck(changed, &change);
	for (int i = 0; i < 2; i++) {
		unit_sched_clock_ns += MS;
		tick();
		if (need_resched())
			schedule();
	}
}

struct bw_base {
	u64 total, this_bw, running, extra;
};

bw_base bw_now()
{
	const struct dl_rq &dl = this_rq()->dl;
	return {dl.total_bw, dl.this_bw, dl.running_bw, dl.extra_bw};
}

// The sums are the base plus what the two tasks hold: a task of the
// deadline policy is assigned here (this_bw) and active while queued or
// blocked before its zero-lag time (running_bw); any task's dl_bw is
// admitted (total_bw) until it is released.  A task of the class that is
// queued and not throttled is in the tree.
void check_sums(struct ovtest *t, const char *row, const char *stage, const bw_base &base)
{
	static char context[160];
	snprintf(context, sizeof context, "%s: %s", row, stage);
	t->context = context;
	struct task_struct *const both[] = {holder, waiter};
	u64 assigned = 0, active = 0, admitted = 0;
	for (struct task_struct *p : both) {
		admitted += p->dl.dl_bw;
		if (!task_has_dl_policy(p))
			continue;
		assigned += p->dl.dl_bw;
		if (task_on_rq_queued(p) || p->dl.dl_non_contending)
			active += p->dl.dl_bw;
	}
	const struct dl_rq &dl = this_rq()->dl;
	EXPECT_EQ(dl.this_bw, base.this_bw + assigned);
	EXPECT_EQ(dl.running_bw, base.running + active);
	EXPECT_EQ(dl.total_bw, base.total + admitted);
	for (struct task_struct *p : both) {
		if (p->sched_class == &dl_sched_class && task_on_rq_queued(p) && !p->dl.dl_throttled)
			EXPECT_TRUE(in_tree(p));
	}
}

// A scene whose holder of l1 is A and whose waiter is C, and the sums it
// starts from.
struct holder_scene {
	time_test::fake_time ft{1000000000};
	dl_sums sums;
	scene s;
	bw_base base;

	holder_scene()
	{
		holder = s.A;
		waiter = s.C;
		__rt_mutex_init(&l1, "l1", nullptr);
		base = bw_now();
	}
};

} // namespace

// A holder boosted by a deadline waiter, then a class change of the
// holder (asleep, queued, or made by itself while it runs) or of the
// waiter, then the waiter's wait times out and the holder gives the lock
// back: at each step the sums match what each task holds, and at the end,
// both out of the class, they are back where they started.
OVTEST(deadline_pi, class_changes_of_a_boosted_holder_or_its_waiter_keep_the_sums)
{
	holder_scene h;
	struct scene &s = h.s;
	using enum holder_is;
	static const change_row rows[] = {
		{"a fair holder made a deadline task asleep", change_row::fair, false, SCHED_DEADLINE, asleep},
		{"a fair holder made a deadline task queued", change_row::fair, false, SCHED_DEADLINE, queued},
		{"a fair holder makes itself a deadline task", change_row::fair, false, SCHED_DEADLINE, running},
		{"a fair holder made FIFO asleep", change_row::fair, false, SCHED_FIFO, asleep},
		{"a holder on its own reservation makes itself normal", change_row::sooner, false, SCHED_NORMAL,
		 running},
		{"a holder on its own reservation made normal queued", change_row::sooner, false, SCHED_NORMAL, queued},
		{"a holder on its own reservation made normal asleep", change_row::sooner, false, SCHED_NORMAL, asleep},
		{"a holder on the waiter's reservation made normal asleep", change_row::later, false, SCHED_NORMAL,
		 asleep},
		{"a holder on the waiter's reservation made idle queued", change_row::later, false, SCHED_IDLE, queued},
		{"a holder on the waiter's reservation makes itself FIFO", change_row::later, false, SCHED_FIFO,
		 running},
		{"a holder on the waiter's reservation given another one", change_row::later, false, SCHED_DEADLINE,
		 asleep},
		{"the waiter made normal, a fair holder asleep", change_row::fair, true, SCHED_NORMAL, asleep},
		{"the waiter made FIFO by the fair holder", change_row::fair, true, SCHED_FIFO, running},
		{"the waiter made idle, a deadline holder queued", change_row::later, true, SCHED_IDLE, queued},
		{"the waiter given another reservation", change_row::fair, true, SCHED_DEADLINE, asleep},
		{"the waiter made normal by a holder on its own reservation", change_row::sooner, true, SCHED_NORMAL,
		 running},
	};
	const struct sched_attr waiter_attr = dl_attr(5 * MS, 20 * MS, 0);
	for (const change_row &r : rows) {
		t->context = r.name;
		__rt_mutex_init(&l1, "l1", nullptr);
		const bw_base base = bw_now();
		if (r.holder != change_row::fair) {
			struct sched_attr own = dl_attr(2 * MS, r.holder == change_row::sooner ? 10 * MS : 100 * MS, 0);
			ASSERT_EQ(sched_setattr_nocheck(holder, &own), 0);
		}
		ASSERT_EQ(sched_setattr_nocheck(waiter, &waiter_attr), 0);
		s.run(s.A, [] { rt_mutex_lock(&l1); });
		s.run(s.C, [] { wait_a_while(&l1); });
		ASSERT_TRUE(s.C.busy());
		ASSERT_TRUE(holder->sched_class == &dl_sched_class);
		check_sums(t, r.name, "boosted", base);

		changed = r.of_waiter ? waiter : holder;
		if (r.policy == SCHED_DEADLINE)
			change = r.of_waiter ? dl_attr(3 * MS, 30 * MS, 0) : dl_attr(3 * MS, 10 * MS, 0);
		else
			change = policy_attr(r.policy, r.policy == SCHED_FIFO ? 10 : 0);
		change_ret = 0;
		change_in_step = r.state == running;
		if (r.state == asleep) {
			change_ret = sched_setattr_nocheck(changed, &change);
			check_sums(t, r.name, "changed", base);
			s.run(s.A, holder_step);
		} else {
			s.post(s.A, holder_step);
			if (r.state == queued) {
				change_ret = sched_setattr_nocheck(changed, &change);
				check_sums(t, r.name, "changed", base);
			}
			settle();
		}
		// A holder on its own reservation may use it up.
		for (int i = 0; i < 3 && s.A.busy() && pass_throttle(holder); i++)
			settle();
		t->context = r.name;
		EXPECT_EQ(change_ret, 0);
		EXPECT_FALSE(s.A.busy());
		check_sums(t, r.name, "the holder ran and slept", base);

		end_wait(h.ft, s.C, ends::timeout);
		t->context = r.name;
		EXPECT_FALSE(s.C.busy());
		EXPECT_EQ(wait_ret, -ETIMEDOUT);
		EXPECT_TRUE(holder->dl.pi_se == &holder->dl);
		check_sums(t, r.name, "the wait timed out", base);
		s.run(s.A, [] {
			rt_mutex_unlock(&l1);
			unit_sched_clock_ns += MS;
			tick();
		});
		t->context = r.name;
		EXPECT_FALSE(s.A.busy());
		check_sums(t, r.name, "the lock given back", base);

		leave_class(holder);
		leave_class(waiter);
		t->context = r.name;
		const bw_base end = bw_now();
		EXPECT_EQ(end.total, base.total);
		EXPECT_EQ(end.this_bw, base.this_bw);
		EXPECT_EQ(end.running, base.running);
		EXPECT_EQ(end.extra, base.extra);
		EXPECT_EQ(holder->dl.dl_bw, 0ull);
		EXPECT_EQ(waiter->dl.dl_bw, 0ull);
	}
}

// A task that left the class while it ran still holds its reservation
// until its zero-lag time; boosted before then, it runs on its waiter's
// with none of its own, and that one is given back.
OVTEST(deadline_pi, a_reservation_waiting_for_its_zero_lag_time_goes_back_at_a_boost)
{
	holder_scene h;
	struct scene &s = h.s;
	const bw_base &base = h.base;
	const struct sched_attr own = dl_attr(3 * MS, 10 * MS, 0), waiter_attr = dl_attr(5 * MS, 20 * MS, 0);
	ASSERT_EQ(sched_setattr_nocheck(holder, &own), 0);
	ASSERT_EQ(sched_setattr_nocheck(waiter, &waiter_attr), 0);
	s.run(s.A, [] {
		unit_sched_clock_ns += MS;
		struct sched_attr normal = normal_attr();
		change_ret = sched_setattr_nocheck(current, &normal);
		rt_mutex_lock(&l1);
	});
	ASSERT_EQ(change_ret, 0);
	// Left with 2 ms of 3 unused 9 ms before its deadline: its zero-lag
	// time is still to come.
	ASSERT_TRUE(hrtimer_is_queued(&holder->dl.inactive_timer));
	EXPECT_NE(holder->dl.dl_bw, 0ull);
	check_sums(t, "left the class", "", base);

	s.run(s.C, [] { wait_a_while(&l1); });
	ASSERT_TRUE(s.C.busy());
	EXPECT_TRUE(holder->dl.pi_se == &waiter->dl);
	EXPECT_FALSE(hrtimer_is_queued(&holder->dl.inactive_timer));
	EXPECT_EQ(holder->dl.dl_bw, 0ull);
	check_sums(t, "boosted", "", base);
	s.run(s.A, burn_runtime);
	check_sums(t, "the holder ran", "", base);

	end_wait(h.ft, s.C, ends::timeout);
	s.run(s.A, [] { rt_mutex_unlock(&l1); });
	check_sums(t, "the lock given back", "", base);
	leave_class(waiter);
	t->context = nullptr;
	EXPECT_EQ(this_rq()->dl.total_bw, base.total);
	EXPECT_EQ(this_rq()->dl.this_bw, base.this_bw);
	EXPECT_EQ(this_rq()->dl.running_bw, base.running);
}

// The walk that moves an owner off its waiter's entity may come later
// than the waiter's own change (here the depth limit cuts it short): the
// entity keeps its reservation's times while its task, blocked on the
// lock, leaves the class, and the owner replenishes from them meanwhile.
OVTEST(deadline_pi, an_entity_lent_to_an_owner_keeps_its_times_when_its_task_leaves)
{
	const int limit = max_lock_depth;
	keep<int> depth(max_lock_depth);
	holder_scene h;
	struct scene &s = h.s;
	const bw_base &base = h.base;
	const struct sched_attr waiter_attr = dl_attr(5 * MS, 20 * MS, 0);
	ASSERT_EQ(sched_setattr_nocheck(waiter, &waiter_attr), 0);
	s.run(s.A, [] { rt_mutex_lock(&l1); });
	s.run(s.C, [] { wait_a_while(&l1); });
	ASSERT_TRUE(holder->dl.pi_se == &waiter->dl);
	// Its zero-lag time passes while it waits.
	pass_zero_lag(waiter);

	max_lock_depth = 0;
	struct sched_attr normal = normal_attr();
	ASSERT_EQ(sched_setattr_nocheck(waiter, &normal), 0);
	max_lock_depth = limit;
	EXPECT_TRUE(holder->dl.pi_se == &waiter->dl);
	EXPECT_EQ(waiter->dl.dl_runtime, 5 * MS);
	EXPECT_EQ(waiter->dl.dl_bw, 0ull);
	check_sums(t, "the waiter left", "", base);
	replenished_at = 0;
	s.run(s.A, burn_runtime);
	EXPECT_NE(replenished_at, 0ull);
	EXPECT_EQ(deadline_then, replenished_at + 20 * MS);

	end_wait(h.ft, s.C, ends::timeout);
	EXPECT_FALSE(s.C.busy());
	EXPECT_TRUE(holder->dl.pi_se == &holder->dl);
	EXPECT_TRUE(holder->sched_class == &fair_sched_class);
	s.run(s.A, [] { rt_mutex_unlock(&l1); });
	check_sums(t, "the lock given back", "", base);
	t->context = nullptr;
	EXPECT_EQ(this_rq()->dl.total_bw, base.total);
}
