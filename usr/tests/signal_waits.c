/* Signals a program waits for or keeps apart: the alternate stack that
 * handlers asking for it run on, sigsuspend and sigtimedwait, and sleeps
 * that a handler ends early and a stop does not. */
#include <ovrin/errno.h>
#include <ovrin/signal.h>
#include <ovrin/time.h>
#include <ovrin/ucontext.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "signal_fixture.h"

/* --- The alternate stack ------------------------------------------------ */

static unsigned long long alt_stack[16384 / 8];

static void stack_noting_handler(int sig, siginfo_t *si, void *ctx)
{
	volatile int here = 0;
	(void)si;
	handled++;
	last_sig = sig;
	sp_inside = (unsigned long)&here;
	memcpy((void *)&last_uc, ctx, sizeof last_uc);
	stack_t now;
	sys_sigaltstack(0, &now);
	memcpy((void *)&alt_inside, &now, sizeof now);
	/* The stack in use cannot be changed or turned off. */
	stack_t off = {0, SS_DISABLE, 0};
	if (now.ss_flags == SS_ONSTACK && sys_sigaltstack(&off, 0) != -EPERM)
		handled += 100;
}

UTEST(sigaltstack_moves_handlers_that_ask_for_it)
{
	stack_t ss = {alt_stack, 0, sizeof alt_stack}, old;
	UT_ASSERT(sys_sigaltstack(&ss, &old) == 0);
	UT_EXPECT_EQ(old.ss_flags, SS_DISABLE);
	unsigned long lo = (unsigned long)alt_stack, hi = lo + sizeof alt_stack;

	static const struct {
		unsigned long flags;
		int on_alt;
	} cases[] = {
		{SA_SIGINFO | SA_ONSTACK, 1},
		{SA_SIGINFO, 0},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		reset_notes();
		UT_ASSERT(set_handler(SIGUSR2, stack_noting_handler, cases[i].flags, 0) == 0);
		UT_EXPECT_EQ(sys_kill((int)sys_getpid(), SIGUSR2), 0);
		UT_EXPECT_EQ(handled, 1);
		UT_EXPECT_EQ(sp_inside >= lo && sp_inside < hi, cases[i].on_alt);
		UT_EXPECT_EQ(alt_inside.ss_flags, cases[i].on_alt ? SS_ONSTACK : 0);
		UT_EXPECT(alt_inside.ss_sp == alt_stack);
		UT_EXPECT_EQ(alt_inside.ss_size, sizeof alt_stack);
		/* The frame records the settings, not whether it is on them. */
		UT_EXPECT(last_uc.uc_stack.ss_sp == alt_stack);
		UT_EXPECT_EQ(last_uc.uc_stack.ss_flags, 0);
	}

	/* Back from the handler the stack is no longer in use. */
	UT_EXPECT_EQ(sys_sigaltstack(0, &old), 0);
	UT_EXPECT_EQ(old.ss_flags, 0);

	stack_t small = {alt_stack, 0, MINSIGSTKSZ - 1}, bad_flags = {alt_stack, 0x40, sizeof alt_stack};
	UT_EXPECT_EQ(sys_sigaltstack(&small, 0), -ENOMEM);
	UT_EXPECT_EQ(sys_sigaltstack(&bad_flags, 0), -EINVAL);
	UT_EXPECT_EQ(sys_sigaltstack((stack_t *)0xc0000000UL, 0), -EFAULT);
	stack_t off = {0, SS_DISABLE, 0};
	UT_EXPECT_EQ(sys_sigaltstack(&off, 0), 0);
	UT_EXPECT_EQ(sys_sigaltstack(0, &old), 0);
	UT_EXPECT_EQ(old.ss_flags, SS_DISABLE);
	set_default(SIGUSR2);
}

/* --- Waiting for signals ------------------------------------------------ */

/* True when the monotonic clock moves: the boards without a timer
 * interrupt never end a timed sleep. */
static int clock_runs(void)
{
	struct __kernel_timespec a, b;
	sys_clock_gettime(CLOCK_MONOTONIC, &a);
	for (int i = 0; i < 20000; i++) {
		sys_clock_gettime(CLOCK_MONOTONIC, &b);
		if (b.tv_sec != a.tv_sec || b.tv_nsec != a.tv_nsec)
			return 1;
	}
	return 0;
}

static void kill_parent_with_sigusr1(void)
{
	sys_kill((int)sys_getppid(), SIGUSR1);
}

UTEST(sigsuspend_waits_with_a_mask_of_its_own_and_puts_the_old_back)
{
	reset_notes();
	UT_ASSERT(set_handler(SIGUSR1, counting_handler, 0, 0) == 0);
	set_blocked(BIT(SIGUSR1));
	long pid = sys_fork();
	if (pid == 0) {
		kill_parent_with_sigusr1();
		sys_exit_group(0);
	}
	UT_ASSERT(pid > 0);
	/* Whether the child's signal is already pending or still to come,
	 * the suspension lets it in and ends with its handler. */
	sigbits only_usr2 = BIT(SIGUSR2);
	UT_EXPECT_EQ(sys_rt_sigsuspend(&only_usr2), -EINTR);
	UT_EXPECT_EQ(handled, 1);
	UT_EXPECT_EQ(blocked_inside, BIT(SIGUSR1) | BIT(SIGUSR2));
	UT_EXPECT_EQ(blocked_now(), BIT(SIGUSR1));
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(sys_rt_sigsuspend((void *)0xc0000000UL), -EFAULT);
	UT_EXPECT_EQ(syscall2(__NR_rt_sigsuspend, __SC(&only_usr2), 4), -EINVAL);
	set_blocked(0);
	set_default(SIGUSR1);
}

UTEST(sigtimedwait_takes_a_blocked_signal_without_its_handler)
{
	reset_notes();
	UT_ASSERT(set_handler(SIGUSR1, counting_handler, 0, 0) == 0);
	set_blocked(BIT(SIGUSR1) | BIT(SIGUSR2));
	sigbits wanted = BIT(SIGUSR1), usr2 = BIT(SIGUSR2);
	siginfo_t info;

	/* Nothing pending and no time to wait: at once. */
	struct __kernel_timespec zero = {0, 0};
	UT_EXPECT_EQ(sys_rt_sigtimedwait(&wanted, &info, &zero), -EAGAIN);

	/* Pending already: taken with its record. */
	UT_EXPECT_EQ(sys_kill((int)sys_getpid(), SIGUSR1), 0);
	memset(&info, 0, sizeof info);
	UT_EXPECT_EQ(sys_rt_sigtimedwait(&wanted, &info, 0), SIGUSR1);
	UT_EXPECT_EQ(info.si_signo, SIGUSR1);
	UT_EXPECT_EQ(info.si_code, SI_USER);
	UT_EXPECT_EQ(info.si_pid, sys_getpid());
	UT_EXPECT_EQ(pending_now(), 0);

	/* Still to come, from a child: the wait sleeps until it arrives. */
	long pid = sys_fork();
	if (pid == 0) {
		kill_parent_with_sigusr1();
		sys_exit_group(0);
	}
	UT_ASSERT(pid > 0);
	memset(&info, 0, sizeof info);
	UT_EXPECT_EQ(sys_rt_sigtimedwait(&wanted, &info, 0), SIGUSR1);
	UT_EXPECT_EQ(info.si_pid, pid);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	/* SIGCHLD is not among the wanted ones and is ignored by default;
	 * SIGUSR2 pending does not end a wait for SIGUSR1. */
	UT_EXPECT_EQ(sys_kill((int)sys_getpid(), SIGUSR2), 0);
	UT_EXPECT_EQ(sys_rt_sigtimedwait(&wanted, &info, &zero), -EAGAIN);
	UT_EXPECT_EQ(pending_now(), BIT(SIGUSR2));
	UT_EXPECT_EQ(sys_rt_sigtimedwait(&usr2, &info, &zero), SIGUSR2);

	/* A record that cannot be written leaves the signal pending. */
	UT_EXPECT_EQ(sys_kill((int)sys_getpid(), SIGUSR1), 0);
	UT_EXPECT_EQ(sys_rt_sigtimedwait(&wanted, (siginfo_t *)0xc0000000UL, &zero), -EFAULT);
	UT_EXPECT_EQ(pending_now(), BIT(SIGUSR1));
	UT_EXPECT_EQ(sys_rt_sigtimedwait(&wanted, 0, &zero), SIGUSR1);

	/* A wait with a timeout ends by itself where the clock runs. */
	if (clock_runs()) {
		struct __kernel_timespec ms = {0, 10 * 1000 * 1000};
		UT_EXPECT_EQ(sys_rt_sigtimedwait(&wanted, &info, &ms), -EAGAIN);
	} else {
		user_printf("signals: skipped a timed sigtimedwait: the clock does not run on this board\n");
	}
	struct __kernel_timespec bad = {0, 1000 * 1000 * 1000};
	UT_EXPECT_EQ(sys_rt_sigtimedwait(&wanted, &info, &bad), -EINVAL);
	UT_EXPECT_EQ(sys_rt_sigtimedwait(&wanted, &info, (void *)0xc0000000UL), -EFAULT);
	UT_EXPECT_EQ(syscall4(__NR_rt_sigtimedwait, __SC(&wanted), __SC(&info), __SC(&zero), 4), -EINVAL);
	UT_EXPECT_EQ(handled, 0);
	set_blocked(0);
	set_default(SIGUSR1);
}

static long long now_ns(void)
{
	struct __kernel_timespec t;
	sys_clock_gettime(CLOCK_MONOTONIC, &t);
	return t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int sleep_ns(long long ns, struct __kernel_timespec *rem)
{
	struct __kernel_timespec t = {ns / 1000000000LL, ns % 1000000000LL};
	return (int)sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, rem);
}

/* A sleeper that tells its parent it is about to sleep, then sleeps 50 ms
 * through whatever stops and continues it: 0 when the whole time passed
 * and the sleep said so. */
static void sleep_through_a_stop(int ready_fd)
{
	sys_write(ready_fd, "s", 1);
	long long t0 = now_ns();
	int r = sleep_ns(50000000, 0);
	sys_exit_group(r == 0 && now_ns() - t0 >= 50000000 ? 0 : 1);
}

UTEST(a_sleep_ends_early_for_a_handler_and_goes_on_after_a_stop)
{
	if (!clock_runs()) {
		user_printf("signals: skipped interrupted sleeps: the clock does not run on this board\n");
		return;
	}
	/* A handler ends the sleep whatever its flags, with the time left. */
	static const unsigned long flags[] = {0, SA_RESTART};
	for (unsigned i = 0; i < sizeof flags / sizeof flags[0]; i++) {
		reset_notes();
		UT_ASSERT(set_handler(SIGUSR1, counting_handler, flags[i], 0) == 0);
		long pid = sys_fork();
		if (pid == 0) {
			/* Well after the parent has gone to sleep. */
			sleep_ns(10000000, 0);
			kill_parent_with_sigusr1();
			sys_exit_group(0);
		}
		UT_ASSERT(pid > 0);
		struct __kernel_timespec rem = {-1, -1};
		UT_EXPECT_EQ(sleep_ns(2000000000LL, &rem), -EINTR);
		UT_EXPECT_EQ(handled, 1);
		/* The time left counts to the sleep's latest end, which the
		 * default timer slack (50 us) puts past the requested one. */
		long long left = rem.tv_sec * 1000000000LL + rem.tv_nsec;
		if (!(left > 0 && left <= 2000000000LL + 50000))
			utest_fail(__FILE__, __LINE__, "time left", "%lld s %lld ns", rem.tv_sec, rem.tv_nsec);
		int status;
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	}
	set_default(SIGUSR1);

	/* Stopped and continued, with no handler, a sleep finishes its time. */
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long pid = sys_fork();
	if (pid == 0)
		sleep_through_a_stop(p[1]);
	UT_ASSERT(pid > 0);
	char c;
	UT_EXPECT_EQ(sys_read(p[0], &c, 1), 1);
	sleep_ns(5000000, 0);
	int status = 0;
	UT_EXPECT_EQ(sys_kill((int)pid, SIGSTOP), 0);
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, WUNTRACED, 0), pid);
	UT_EXPECT(WIFSTOPPED(status));
	UT_EXPECT_EQ(sys_kill((int)pid, SIGCONT), 0);
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	sys_close(p[0]);
	sys_close(p[1]);
}
