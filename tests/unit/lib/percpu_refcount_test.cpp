// Per-CPU reference counts: the life cycle through per-CPU and atomic
// mode, kill and release, dead start and resurrection, exit.
#include "ovtest.h"
#include "../kernel/actors.h"
#include "../kernel/deferred.h"

#include <ovrin/percpu-refcount.h>

namespace {

int released, confirmed;

void release(struct percpu_ref *)
{
	released++;
}

void confirm(struct percpu_ref *)
{
	confirmed++;
}

unsigned long percpu_value(struct percpu_ref *ref)
{
	return *reinterpret_cast<unsigned long *>(ref->percpu_count_ptr & ~__PERCPU_REF_ATOMIC_DEAD);
}

} // namespace

OVTEST(percpu_ref, percpu_mode_then_kill_releases_once)
{
	released = confirmed = 0;
	struct percpu_ref ref;
	ASSERT_EQ(percpu_ref_init(&ref, release, 0, GFP_KERNEL), 0);
	EXPECT_EQ(static_cast<unsigned long>(atomic_long_read(&ref.data->count)), PERCPU_COUNT_BIAS + 1);
	EXPECT_FALSE(percpu_ref_is_zero(&ref));
	// Per-CPU mode: only the per-CPU counter moves, and it may go negative.
	percpu_ref_get(&ref);
	percpu_ref_put(&ref);
	percpu_ref_put(&ref);
	EXPECT_EQ(percpu_value(&ref), ~0ul);
	percpu_ref_get_many(&ref, 3);
	EXPECT_EQ(percpu_value(&ref), 2ul);
	EXPECT_EQ(static_cast<unsigned long>(atomic_long_read(&ref.data->count)), PERCPU_COUNT_BIAS + 1);
	EXPECT_TRUE(percpu_ref_tryget_live(&ref));
	// Exact count now 1 (initial) - 1 + 3 + 1 = 4 = per-CPU 3 + atomic 1.

	percpu_ref_kill_and_confirm(&ref, confirm);
	// The per-CPU counts are folded in after a grace period.
	EXPECT_EQ(confirmed, 0);
	rcu_test::grace_period();
	EXPECT_EQ(confirmed, 1);
	EXPECT_TRUE(percpu_ref_is_dying(&ref));
	EXPECT_EQ(atomic_long_read(&ref.data->count), 3); // initial reference dropped
	EXPECT_FALSE(percpu_ref_tryget_live(&ref));
	EXPECT_TRUE(percpu_ref_tryget(&ref));
	percpu_ref_put_many(&ref, 3);
	EXPECT_EQ(released, 0);
	percpu_ref_put(&ref);
	EXPECT_EQ(released, 1);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	EXPECT_FALSE(percpu_ref_tryget(&ref));

	// Killing again: reported once, and no further reference is dropped.
	ovtest_capture_start();
	percpu_ref_kill(&ref);
	percpu_ref_kill(&ref);
	ovtest_capture_stop();
	EXPECT_LOGGED("percpu_ref_kill_and_confirm called more than once on");
	EXPECT_EQ(released, 1);
	EXPECT_EQ(atomic_long_read(&ref.data->count), 0);

	percpu_ref_exit(&ref);
	EXPECT_TRUE(ref.data == nullptr);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
}

namespace {
// Static: actors' steps take no captures.
struct percpu_ref sync_ref;
} // namespace

OVTEST(percpu_ref, switching_modes_keeps_the_count)
{
	actors::scene s;
	released = confirmed = 0;
	struct percpu_ref &ref = sync_ref;
	ASSERT_EQ(percpu_ref_init(&ref, release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	percpu_ref_get_many(&ref, 5);
	percpu_ref_switch_to_atomic(&ref, confirm);
	EXPECT_TRUE(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC);
	EXPECT_EQ(confirmed, 0);
	rcu_test::grace_period();
	EXPECT_EQ(confirmed, 1);
	EXPECT_EQ(atomic_long_read(&ref.data->count), 6);
	// Already atomic: the confirmation comes at once.
	percpu_ref_switch_to_atomic(&ref, confirm);
	EXPECT_EQ(confirmed, 2);
	percpu_ref_put_many(&ref, 2);
	percpu_ref_switch_to_percpu(&ref);
	EXPECT_FALSE(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC);
	EXPECT_EQ(percpu_value(&ref), 0ul);
	percpu_ref_put_many(&ref, 3);
	// The synchronous switch sleeps until its grace period is over.
	s.run(s.A, [] { percpu_ref_switch_to_atomic_sync(&sync_ref); });
	EXPECT_TRUE(s.A.busy());
	rcu_test::grace_period();
	actors::settle();
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(atomic_long_read(&ref.data->count), 1);
	EXPECT_EQ(released, 0);
	percpu_ref_kill(&ref);
	EXPECT_EQ(released, 1);
	percpu_ref_exit(&ref);
}

OVTEST(percpu_ref, without_reinit_the_percpu_counter_goes_away)
{
	released = 0;
	struct percpu_ref ref;
	ASSERT_EQ(percpu_ref_init(&ref, release, 0, GFP_KERNEL), 0);
	percpu_ref_switch_to_atomic(&ref, nullptr);
	rcu_test::grace_period();
	EXPECT_EQ(ref.percpu_count_ptr, static_cast<unsigned long>(__PERCPU_REF_ATOMIC_DEAD));
	// With the counter gone the pointer word reads dead: there is no way
	// back to per-CPU mode.
	EXPECT_TRUE(percpu_ref_is_dying(&ref));
	percpu_ref_switch_to_percpu(&ref);
	EXPECT_TRUE(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC);
	EXPECT_EQ(atomic_long_read(&ref.data->count), 1);
	percpu_ref_put(&ref);
	EXPECT_EQ(released, 1);
	percpu_ref_exit(&ref);
}

OVTEST(percpu_ref, dead_start_and_resurrection)
{
	released = 0;
	struct percpu_ref ref;
	ASSERT_EQ(percpu_ref_init(&ref, release, PERCPU_REF_INIT_DEAD, GFP_KERNEL), 0);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	EXPECT_TRUE(percpu_ref_is_dying(&ref));
	percpu_ref_resurrect(&ref);
	EXPECT_FALSE(percpu_ref_is_dying(&ref));
	EXPECT_FALSE(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC); // back to per-CPU mode
	EXPECT_FALSE(percpu_ref_is_zero(&ref));
	percpu_ref_kill(&ref);
	rcu_test::grace_period();
	EXPECT_EQ(released, 1);
	// Once zero it can be reinitialised, without a warning.
	ovtest_capture_start();
	percpu_ref_reinit(&ref);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("WARNING"));
	EXPECT_FALSE(percpu_ref_is_zero(&ref));
	percpu_ref_kill(&ref);
	rcu_test::grace_period();
	EXPECT_EQ(released, 2);
	percpu_ref_exit(&ref);

	// Starting atomic: stays atomic when resurrected.
	ASSERT_EQ(percpu_ref_init(&ref, release, PERCPU_REF_INIT_ATOMIC, GFP_KERNEL), 0);
	EXPECT_EQ(atomic_long_read(&ref.data->count), 1);
	percpu_ref_kill(&ref);
	EXPECT_EQ(released, 3);
	percpu_ref_resurrect(&ref);
	EXPECT_TRUE(ref.percpu_count_ptr & __PERCPU_REF_ATOMIC);
	EXPECT_EQ(atomic_long_read(&ref.data->count), 1);
	percpu_ref_exit(&ref);
	// After exit the final count lives in the pointer word.
	EXPECT_FALSE(percpu_ref_is_zero(&ref));
}
