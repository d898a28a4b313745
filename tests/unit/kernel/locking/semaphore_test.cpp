// Counting semaphores: units, the inverted trylock, direct hand-over of a
// released unit to the first sleeper, and the signal and timeout ends,
// with real threads sleeping on them.
#include "ovtest.h"
#include "../actors.h"

#include <ovrin/errno.h>
#include <ovrin/semaphore.h>

using namespace actors;

namespace {
struct semaphore sem;
int got[4];
unsigned seen[4];
} // namespace

OVTEST(semaphore, units_are_taken_until_none_is_left)
{
	scene s;
	sema_init(&sem, 2);
	s.run(s.A, [] {
		down(&sem);
		got[0] = down_trylock(&sem);
		seen[0] = sem.count;
		got[1] = down_trylock(&sem);
		seen[1] = sem.count;
		up(&sem);
		up(&sem);
	});
	EXPECT_EQ(got[0], 0);
	EXPECT_EQ(seen[0], 0u);
	EXPECT_EQ(got[1], 1);
	EXPECT_EQ(seen[1], 0u);
	EXPECT_EQ(sem.count, 2u);
	EXPECT_EQ(s.A.sleeps(), 0ul);
}

// The unit released while B sleeps goes to B, not to count: C arriving
// before B runs finds nothing.
OVTEST(semaphore, up_hands_the_unit_to_the_first_sleeper)
{
	scene s;
	sema_init(&sem, 0);
	s.run(s.B, [] { down(&sem); });
	ASSERT_TRUE(s.B.busy());
	s.post(s.A, [] {
		up(&sem);
		seen[1] = sem.count;
	});
	s.post(s.C, [] { got[2] = down_trylock(&sem); });
	settle();
	EXPECT_EQ(seen[1], 0u);
	EXPECT_EQ(got[2], 1);
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(s.B.sleeps(), 1ul);
	EXPECT_EQ(sem.count, 0u);
	EXPECT_TRUE(list_empty(&sem.wait_list));
}

OVTEST(semaphore, sleepers_are_served_in_arrival_order)
{
	scene s;
	sema_init(&sem, 0);
	s.run(s.B, [] { got[1] = down_killable(&sem); });
	s.run(s.C, [] { got[0] = down_interruptible(&sem); });
	ASSERT_TRUE(s.B.busy() && s.C.busy());

	s.run(s.A, [] { up(&sem); });
	EXPECT_FALSE(s.B.busy());
	EXPECT_TRUE(s.C.busy());
	s.run(s.A, [] { up(&sem); });
	EXPECT_FALSE(s.C.busy());
	EXPECT_EQ(got[0], 0);
	EXPECT_EQ(got[1], 0);
	EXPECT_EQ(sem.count, 0u);
}

OVTEST(semaphore, signals_and_timeouts_end_the_wait)
{
	struct row {
		const char *name;
		int (*fn)(struct semaphore *);
		bool pending, kill;
		int ret;
		unsigned long sleeps;
		// Six ticks go by while the task sleeps.
		bool time_passes;
	} rows[] = {
		{"interruptible, signal", down_interruptible, true, false, -EINTR, 0, false},
		{"killable, kill", down_killable, false, true, -EINTR, 0, false},
		{"timeout 0", [](struct semaphore *s) { return down_timeout(s, 0); }, false, false, -ETIME, 0, false},
		{"timeout 0 ignores signals", [](struct semaphore *s) { return down_timeout(s, 0); }, true, true,
		 -ETIME, 0, false},
		{"timeout 5 runs out", [](struct semaphore *s) { return down_timeout(s, 5); }, false, false, -ETIME, 1,
		 true},
	};
	static const row *cur;
	scene s;
	for (const row &r : rows) {
		t->context = r.name;
		sema_init(&sem, 0);
		cur = &r;
		stub_set_signal(s.B, r.pending, r.kill);
		s.run(s.B, [] { got[0] = cur->fn(&sem); });
		if (r.time_passes) {
			EXPECT_TRUE(s.B.busy());
			pass_ticks(6);
		}
		EXPECT_FALSE(s.B.busy());
		EXPECT_EQ(got[0], r.ret);
		EXPECT_EQ(s.B.sleeps(), r.sleeps);
		EXPECT_TRUE(list_empty(&sem.wait_list));
		EXPECT_EQ(sem.count, 0u);
		stub_set_signal(s.B, false, false);
	}
	t->context = nullptr;

	// A unit that arrives within the time limit is taken: A gives it while
	// B has its turn away.
	sema_init(&sem, 0);
	s.post(s.B, [] { got[0] = down_timeout(&sem, 5); });
	s.post(s.A, [] { up(&sem); });
	settle();
	EXPECT_FALSE(s.B.busy());
	EXPECT_EQ(got[0], 0);
	EXPECT_EQ(sem.count, 0u);
}
