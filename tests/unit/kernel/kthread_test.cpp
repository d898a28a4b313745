// Kernel threads made by kthreadd: what a new thread is (named, a child of
// kthreadd, asleep before its function), stop returning the function's
// result or -EINTR for a thread that never ran, parking and unparking, a
// creation kthreadd cannot fork, and per-CPU marking.  The test body is
// the runner (the idle task): it gets the processor back whenever no
// thread can run.
#include "ovtest.h"

#include <ovrin/errno.h>
#include <ovrin/kthread.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/task.h>

namespace {

void settle()
{
	schedule();
}

int ran;

int returns_arg(void *arg)
{
	ran++;
	return static_cast<int>(reinterpret_cast<long>(arg));
}

// Works one round per wake-up until stopped, parking when asked.
int rounds;
int worker(void *)
{
	while (!kthread_should_stop()) {
		if (kthread_should_park()) {
			kthread_parkme();
			continue;
		}
		rounds++;
		set_current_state(TASK_INTERRUPTIBLE);
		if (!kthread_should_stop() && !kthread_should_park())
			schedule();
		__set_current_state(TASK_RUNNING);
	}
	return 7;
}

// Asks to park itself: no wait, it parks at its next check.
int self_park_result = -1;
int parks_itself(void *)
{
	self_park_result = kthread_park(current);
	bool asked = kthread_should_park();
	kthread_parkme();
	return asked ? 1 : 0;
}

} // namespace

OVTEST(kthread, a_new_thread_waits_for_its_owner)
{
	ran = 0;
	struct task_struct *k =
		kthread_create(returns_arg, reinterpret_cast<void *>(42L), "a-rather-long-thread-name-%d", 9);
	ASSERT_TRUE(!IS_ERR(k));
	settle();
	EXPECT_STREQ(k->comm, "a-rather-long-t");
	EXPECT_TRUE(k->real_parent == kthreadd_task);
	EXPECT_TRUE(k->flags & PF_KTHREAD);
	EXPECT_TRUE(k->sighand->action[SIGCHLD - 1].sa.sa_handler == SIG_IGN);
	EXPECT_EQ(k->state, long(TASK_UNINTERRUPTIBLE));
	EXPECT_EQ(ran, 0);
	EXPECT_TRUE(kthread_data(k) == reinterpret_cast<void *>(42L));
	EXPECT_TRUE(kthread_func(k) == reinterpret_cast<void *>(&returns_arg));

	// Woken, it runs its function; stop then returns its result, and
	// kthreadd, which ignores SIGCHLD, has reaped it.
	get_task_struct(k);
	wake_up_process(k);
	settle();
	EXPECT_EQ(ran, 1);
	EXPECT_EQ(k->exit_state, EXIT_DEAD);
	EXPECT_EQ(k->exit_code, 42);
	put_task_struct(k);

	// Stopped before it ever ran: -EINTR, and the function never runs.
	k = kthread_create(returns_arg, nullptr, "never-runs");
	ASSERT_TRUE(!IS_ERR(k));
	EXPECT_EQ(kthread_stop(k), -EINTR);
	EXPECT_EQ(ran, 1);

	int threads = nr_threads;
	k = kthread_run(worker, nullptr, "worker");
	ASSERT_TRUE(!IS_ERR(k));
	settle();
	EXPECT_EQ(kthread_stop(k), 7);
	settle();
	EXPECT_EQ(nr_threads, threads);
}

OVTEST(kthread, park_and_unpark)
{
	rounds = 0;
	struct task_struct *k = kthread_run(worker, nullptr, "parker");
	ASSERT_TRUE(!IS_ERR(k));
	settle();
	EXPECT_EQ(rounds, 1);

	EXPECT_EQ(kthread_park(k), 0);
	EXPECT_EQ(k->state, long(TASK_PARKED));
	EXPECT_TRUE(__kthread_should_park(k));
	// An ordinary wake-up does not end a park; a second park is refused.
	wake_up_process(k);
	settle();
	EXPECT_EQ(k->state, long(TASK_PARKED));
	EXPECT_EQ(rounds, 1);
	EXPECT_EQ(kthread_park(k), -EBUSY);

	kthread_unpark(k);
	settle();
	EXPECT_EQ(rounds, 2);
	EXPECT_EQ(k->state, long(TASK_INTERRUPTIBLE));
	// Unparking a thread that is not parked wakes nothing.
	kthread_unpark(k);
	settle();
	EXPECT_EQ(rounds, 2);

	// A parked thread can be stopped.
	EXPECT_EQ(kthread_park(k), 0);
	EXPECT_EQ(kthread_stop(k), 7);

	// A thread that parks itself returns at once from the request.
	k = kthread_run(parks_itself, nullptr, "self-parker");
	ASSERT_TRUE(!IS_ERR(k));
	settle();
	EXPECT_EQ(self_park_result, 0);
	EXPECT_EQ(k->state, long(TASK_PARKED));
	EXPECT_EQ(kthread_stop(k), 1);
}

OVTEST(kthread, a_creation_kthreadd_cannot_fork_fails_with_its_error)
{
	int saved = max_threads;
	max_threads = nr_threads;
	struct task_struct *k = kthread_create(returns_arg, nullptr, "no-room");
	max_threads = saved;
	EXPECT_TRUE(IS_ERR(k));
	if (IS_ERR(k))
		EXPECT_EQ(PTR_ERR(k), long(-EAGAIN));
}

OVTEST(kthread, per_cpu_threads_are_bound_and_marked)
{
	struct task_struct *k = kthread_create_on_cpu(returns_arg, nullptr, 0, "percpu/%u");
	ASSERT_TRUE(!IS_ERR(k));
	EXPECT_STREQ(k->comm, "percpu/0");
	EXPECT_TRUE(k->flags & PF_NO_SETAFFINITY);
	EXPECT_FALSE(kthread_is_per_cpu(k));
	kthread_set_per_cpu(k, 0);
	EXPECT_TRUE(kthread_is_per_cpu(k));
	kthread_set_per_cpu(k, -1);
	EXPECT_FALSE(kthread_is_per_cpu(k));
	EXPECT_FALSE(kthread_is_per_cpu(current));
	EXPECT_EQ(kthread_stop(k), -EINTR);
}
