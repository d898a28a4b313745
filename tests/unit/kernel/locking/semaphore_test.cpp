// Counting semaphores: units, the inverted trylock, direct hand-over of a
// released unit to the first sleeper, and the signal and timeout ends.
#include "ovtest.h"
#include "task_sim.h"
#include "../time/time_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/semaphore.h>

using namespace task_sim;

namespace {
struct semaphore sem;
int got[4];
int step;
} // namespace

OVTEST(semaphore, units_are_taken_until_none_is_left)
{
	scope s;
	sema_init(&sem, 2);
	down(&sem);
	EXPECT_EQ(down_trylock(&sem), 0);
	EXPECT_EQ(sem.count, 0u);
	EXPECT_EQ(down_trylock(&sem), 1);
	EXPECT_EQ(sem.count, 0u);
	up(&sem);
	up(&sem);
	EXPECT_EQ(sem.count, 2u);
	EXPECT_EQ(stub_schedule_calls, 0u);
	EXPECT_EQ(woken_count(), 0);
}

// The unit released while B sleeps goes to B, not to count: C arriving
// before B runs finds nothing.
OVTEST(semaphore, up_hands_the_unit_to_the_first_sleeper)
{
	scope s;
	sema_init(&sem, 0);
	step = 0;
	stub_schedule_hook = [] {
		if (step++ == 0) {
			as(A(), [] { up(&sem); });
			got[1] = sem.count;
			as(C(), [] { got[2] = down_trylock(&sem); });
		}
	};
	as(B(), [] { down(&sem); });
	EXPECT_EQ(got[1], 0);
	EXPECT_EQ(got[2], 1);
	EXPECT_EQ(sem.count, 0u);
	EXPECT_TRUE(list_empty(&sem.wait_list));
	EXPECT_TRUE(woken(0) == B());
	EXPECT_EQ(step, 1);
}

OVTEST(semaphore, sleepers_are_served_in_arrival_order)
{
	scope s;
	sema_init(&sem, 0);
	step = 0;
	stub_schedule_hook = [] {
		int me = step++;
		if (me == 0) {
			// B sleeps; C arrives and sleeps behind it; then two ups.
			as(C(), [] { got[0] = down_interruptible(&sem); });
		} else if (me == 1) {
			as(A(), [] {
				up(&sem);
				up(&sem);
			});
		}
	};
	as(B(), [] { got[1] = down_killable(&sem); });
	EXPECT_EQ(got[0], 0);
	EXPECT_EQ(got[1], 0);
	EXPECT_TRUE(woken(0) == B() && woken(1) == C());
	EXPECT_EQ(sem.count, 0u);
}

OVTEST(semaphore, signals_and_timeouts_end_the_wait)
{
	scope s;
	struct row {
		const char *name;
		int (*fn)(struct semaphore *);
		bool pending, kill;
		int ret;
		unsigned sleeps;
		// Six ticks go by while the task sleeps.
		bool time_passes;
	} rows[] = {
		{"interruptible, signal", down_interruptible, true, false, -EINTR, 0, false},
		{"killable, kill", down_killable, false, true, -EINTR, 0, false},
		{"timeout 0", [](struct semaphore *s) { return down_timeout(s, 0); }, false, false, -ETIME, 0, false},
		{"timeout 0 ignores signals", [](struct semaphore *s) { return down_timeout(s, 0); }, true, true, -ETIME, 0,
		 false},
		{"timeout 5 runs out", [](struct semaphore *s) { return down_timeout(s, 5); }, false, false, -ETIME, 1,
		 true},
	};
	static const row *cur;
	for (const row &r : rows) {
		t->context = r.name;
		stub_reset_tasks();
		sema_init(&sem, 0);
		cur = &r;
		stub_set_signal(B(), r.pending, r.kill);
		if (r.time_passes)
			stub_schedule_hook = [] { time_test::pass_jiffies(6); };
		as(B(), [] { got[0] = cur->fn(&sem); });
		EXPECT_EQ(got[0], r.ret);
		EXPECT_EQ(stub_schedule_calls, r.sleeps);
		EXPECT_TRUE(list_empty(&sem.wait_list));
		EXPECT_EQ(sem.count, 0u);
	}
	t->context = nullptr;

	// A unit that arrives within the time limit is taken.
	stub_reset_tasks();
	sema_init(&sem, 0);
	stub_schedule_hook = [] { as(A(), [] { up(&sem); }); };
	as(B(), [] { got[0] = down_timeout(&sem, 5); });
	EXPECT_EQ(got[0], 0);
	EXPECT_EQ(sem.count, 0u);
}
