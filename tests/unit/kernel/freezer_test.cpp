// The task freezer: who must freeze under which condition, a freezable
// thread parked in the refrigerator until thawed, and a thread sleeping
// where it counts as frozen, which is left asleep and freezes when it
// wakes.
#include "ovtest.h"
#include "actors.h"

#include <ovrin/freezer.h>
#include <ovrin/sched.h>
#include <ovrin/umh.h>

namespace {

// A freezing condition for the scope of a test.
class condition {
public:
	condition(bool user, bool kthreads)
	{
		atomic_inc(&system_freezing_cnt);
		pm_freezing = user;
		pm_nosig_freezing = kthreads;
	}
	~condition() { lift(); }
	void lift()
	{
		if (!lifted_) {
			pm_freezing = pm_nosig_freezing = false;
			atomic_dec(&system_freezing_cnt);
			lifted_ = true;
		}
	}

private:
	bool lifted_ = false;
};

bool froze;

// A freezable kernel thread that sleeps until woken and then stops at a
// freeze point.
void freezable_sleeper()
{
	set_freezable();
	set_current_state(TASK_INTERRUPTIBLE);
	schedule();
	froze = try_to_freeze();
	current->flags |= PF_NOFREEZE;
}

// The same, sleeping where the freezer counts it as frozen.
void uncounted_sleeper()
{
	set_freezable();
	freezer_do_not_count();
	set_current_state(TASK_INTERRUPTIBLE);
	schedule();
	froze = false;
	current->flags &= ~PF_FREEZER_SKIP;
	froze = try_to_freeze();
	current->flags |= PF_NOFREEZE;
}

} // namespace

OVTEST(freezer, who_must_freeze)
{
	struct task_struct *me = current;
	unsigned int flags = me->flags;
	static const struct {
		const char *row;
		bool user, kthreads;
		unsigned int set, clear;
		bool memdie, expect;
	} rows[] = {
		{"a user task while user tasks freeze", true, false, 0, PF_KTHREAD | PF_NOFREEZE, false, true},
		{"a kernel thread while only user tasks freeze", true, false, PF_KTHREAD, PF_NOFREEZE, false, false},
		{"a freezable kernel thread while all freeze", false, true, PF_KTHREAD, PF_NOFREEZE, false, true},
		{"a kernel thread that never made itself freezable", false, true, PF_KTHREAD | PF_NOFREEZE, 0, false,
		 false},
		{"the task running the suspend", true, true, PF_SUSPEND_TASK, PF_KTHREAD | PF_NOFREEZE, false, false},
		{"a victim of the out-of-memory killer", true, true, 0, PF_KTHREAD | PF_NOFREEZE, true, false},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		me->flags = (flags & ~r.clear) | r.set;
		if (r.memdie)
			set_thread_flag(TIF_MEMDIE);
		EXPECT_FALSE(freezing(me));
		{
			condition c(r.user, r.kthreads);
			EXPECT_EQ(freezing(me), r.expect);
		}
		clear_thread_flag(TIF_MEMDIE);
		me->flags = flags;
	}
	t->context = nullptr;
	// Without a condition, a freeze point is nothing.
	EXPECT_FALSE(try_to_freeze());
}

OVTEST(freezer, a_freezable_thread_parks_until_thawed)
{
	actors::scene s;
	froze = false;
	s.run(s.A, freezable_sleeper);
	ASSERT_TRUE(s.A.busy());
	{
		condition c(false, true);
		// A thread that is not frozen is left alone by a thaw.
		__thaw_task(s.A);
		actors::settle();
		EXPECT_TRUE(s.A.busy());
		EXPECT_TRUE(freeze_task(s.A));
		actors::settle();
		EXPECT_TRUE(s.A.busy());
		EXPECT_TRUE(frozen(s.A));
		EXPECT_EQ(s.A.state(), unsigned(TASK_UNINTERRUPTIBLE));
		// Asked again while frozen: nothing to do.
		EXPECT_FALSE(freeze_task(s.A));
		c.lift();
		__thaw_task(s.A);
		actors::settle();
	}
	EXPECT_FALSE(s.A.busy());
	EXPECT_FALSE(frozen(s.A));
	EXPECT_TRUE(froze);
}

OVTEST(freezer, a_thread_sleeping_uncounted_freezes_when_it_wakes)
{
	actors::scene s;
	froze = false;
	s.run(s.A, uncounted_sleeper);
	condition c(false, true);
	EXPECT_FALSE(freeze_task(s.A));
	actors::settle();
	EXPECT_TRUE(s.A.busy());
	EXPECT_FALSE(frozen(s.A));
	EXPECT_EQ(s.A.state(), unsigned(TASK_INTERRUPTIBLE));
	wake_up_process(s.A);
	actors::settle();
	EXPECT_TRUE(frozen(s.A));
	c.lift();
	__thaw_task(s.A);
	actors::settle();
	EXPECT_FALSE(s.A.busy());
	EXPECT_TRUE(froze);
}

// Freezing user space with no user task to wait for: the caller stays
// awake and marked, helpers are off until the thaw, and the thaw undoes
// all of it.
OVTEST(freezer, freeze_and_thaw_user_space)
{
	ovtest_capture_start();
	int ret = freeze_processes();
	ovtest_capture_stop();
	ASSERT_EQ(ret, 0);
	EXPECT_LOGGED("Freezing user space processes ... (elapsed 0.000 seconds) done.\n");
	EXPECT_TRUE(pm_freezing);
	EXPECT_TRUE(current->flags & PF_SUSPEND_TASK);
	EXPECT_EQ(atomic_read(&system_freezing_cnt), 1);
	EXPECT_EQ(call_usermodehelper("/sbin/helper", nullptr, nullptr, UMH_WAIT_EXEC), -EBUSY);

	ovtest_capture_start();
	thaw_processes();
	ovtest_capture_stop();
	EXPECT_LOGGED("Restarting tasks ... done.\n");
	EXPECT_FALSE(pm_freezing);
	EXPECT_FALSE(current->flags & PF_SUSPEND_TASK);
	EXPECT_EQ(atomic_read(&system_freezing_cnt), 0);
	EXPECT_EQ(usermodehelper_read_trylock(), 0);
	usermodehelper_read_unlock();
}
