// The signal waits that sleep, in a thread of their own: rt_sigtimedwait
// without a timeout ends with a wanted signal (taken) or with another one
// that has a handler (-EINTR, left pending), with the mask the same before
// and after, or when its timeout runs out (-EAGAIN, not a nanosecond
// early); pause ends with any signal.
//
// The test body is the boot task: schedule() lets the waiter run until it
// sleeps, and again after the signal, until it has finished.
#include "ovtest.h"
#include "time/time_fixture.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include "../image/image.h"

namespace {

struct waiter {
	bool pause; // pause instead of rt_sigtimedwait for SIGUSR1
	bool timed; // with a timeout of a millisecond
	long result;
	bool done;
	kernel_siginfo_t info;
	sigset_t blocked_after;
	bool still_pending; // the signal that ended the wait
	int sig;
};
waiter w;

int waiter_main(void *)
{
	struct task_struct *me = get_current();
	me->flags &= ~PF_KTHREAD; // its signals carry their information
	me->sighand->action[SIGUSR2 - 1].sa.sa_handler = reinterpret_cast<__sighandler_t>(0x8000);
	sigset_t block = {};
	sigaddset(&block, SIGUSR1); // waited for while blocked, as callers do
	sigprocmask(SIG_BLOCK, &block, nullptr);
	if (w.pause) {
		w.result = sys_pause();
	} else {
		static sigset_t wanted;
		sigemptyset(&wanted);
		sigaddset(&wanted, SIGUSR1);
		// A millisecond, or no limit.
		static struct __kernel_timespec ms = {0, 1000000};
		w.result =
			sys_rt_sigtimedwait(ovtest_user(static_cast<const sigset_t *>(&wanted)), ovtest_user(&w.info),
					    w.timed ? ovtest_user(static_cast<const struct __kernel_timespec *>(&ms))
						    : user_ptr<const struct __kernel_timespec>(),
					    8);
	}
	w.blocked_after = me->blocked;
	w.still_pending = sigismember(&me->pending.signal, w.sig);
	w.done = true;
	flush_signals(me);
	return 0;
}

} // namespace

OVTEST(signal_wait, sleeping_waits_end_with_a_signal)
{
	static const struct {
		const char *row;
		bool pause;
		int sig;
		long result;
		bool left_pending;
	} cases[] = {
		{"rt_sigtimedwait takes the wanted signal", false, SIGUSR1, SIGUSR1, false},
		{"rt_sigtimedwait is interrupted by a handled one", false, SIGUSR2, -EINTR, true},
		{"pause ends with any signal", true, SIGUSR2, -ERESTARTNOHAND, true},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		w = {};
		w.pause = c.pause;
		w.sig = c.sig;
		struct task_struct *p = unit_thread_create(waiter_main, nullptr, 0);
		ASSERT_TRUE(!IS_ERR(p));
		get_task_struct(p);
		schedule();
		EXPECT_FALSE(w.done);
		EXPECT_EQ(p->state, long(TASK_INTERRUPTIBLE));
		// The wanted signal is open for the length of the wait only.
		if (!c.pause) {
			EXPECT_FALSE(sigismember(&p->blocked, SIGUSR1));
			EXPECT_TRUE(sigismember(&p->real_blocked, SIGUSR1));
		}
		kernel_siginfo_t info = {};
		info.si_signo = c.sig;
		info.si_code = SI_QUEUE;
		info.si_pid = 99;
		EXPECT_EQ(send_sig_info(c.sig, &info, p), 0);
		schedule();
		EXPECT_TRUE(w.done);
		EXPECT_EQ(w.result, c.result);
		EXPECT_TRUE(sigismember(&w.blocked_after, SIGUSR1));
		EXPECT_TRUE(sigisemptyset(&p->real_blocked));
		EXPECT_EQ(w.still_pending, c.left_pending);
		if (c.result > 0) {
			EXPECT_EQ(w.info.si_signo, c.sig);
			EXPECT_EQ(w.info.si_pid, 99);
		}
		put_task_struct(p);
	}
	t->context = nullptr;
}

OVTEST(signal_wait, a_timeout_that_runs_out)
{
	time_test::fake_time ft(1000000000); // a nanosecond a cycle
	w = {};
	w.timed = true;
	w.sig = SIGUSR1;
	struct task_struct *p = unit_thread_create(waiter_main, nullptr, 0);
	ASSERT_TRUE(!IS_ERR(p));
	get_task_struct(p);
	schedule();
	EXPECT_FALSE(w.done);
	ft.advance(999999);
	hrtimer_run_queues();
	schedule();
	EXPECT_FALSE(w.done);
	ft.advance(1000000); // past the millisecond and its slack
	hrtimer_run_queues();
	schedule();
	EXPECT_TRUE(w.done);
	EXPECT_EQ(w.result, -EAGAIN);
	EXPECT_TRUE(sigismember(&w.blocked_after, SIGUSR1));
	EXPECT_TRUE(sigisemptyset(&p->real_blocked));
	put_task_struct(p);
}
