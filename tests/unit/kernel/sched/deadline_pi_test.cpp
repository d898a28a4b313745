// The deadline class under priority inheritance: a reservation lent along
// a chain of owners follows the donor as the chain changes (a waiter that
// leaves, a donor boosted after it blocked).
#include "deadline_fixture.h"
#include "../time/time_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/rtmutex.h>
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
