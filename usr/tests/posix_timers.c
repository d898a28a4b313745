/* The POSIX timer and clock calls as a program sees them: the exact error
 * of each bad call, and a timer without an event sending SIGALRM that
 * carries the timer's id. */
#include <ovrin/errno.h>
#include <ovrin/signal.h>
#include <ovrin/time.h>
#include <user/syscall.h>
#include <user/test.h>

/* Kernel space: no user access reaches it. */
#define FAULT ((void *)0xc0000000)

static long timer_create(int clock, struct sigevent *ev, int *id)
{
	return syscall3(__NR_timer_create, clock, __SC(ev), __SC(id));
}

static long timer_settime(int id, int flags, const struct __kernel_itimerspec *new_value,
			  struct __kernel_itimerspec *old)
{
	return syscall4(__NR_timer_settime, id, flags, __SC(new_value), __SC(old));
}

static long timer_gettime(int id, struct __kernel_itimerspec *cur)
{
	return syscall2(__NR_timer_gettime, id, __SC(cur));
}

static long timer_getoverrun(int id)
{
	return syscall1(__NR_timer_getoverrun, id);
}

static long timer_delete(int id)
{
	return syscall1(__NR_timer_delete, id);
}

UTEST(bad_timer_calls)
{
	int id = -1;
	UT_ASSERT(timer_create(CLOCK_MONOTONIC, 0, &id) == 0);
	struct sigevent ev65 = {.sigev_notify = SIGEV_SIGNAL, .sigev_signo = 65};
	struct sigevent ev_mode3 = {.sigev_notify = 3, .sigev_signo = SIGALRM};
	struct __kernel_itimerspec billion_ns = {{0, 0}, {0, 1000000000}};
	struct __kernel_itimerspec one_s = {{0, 0}, {1, 0}};
	struct __kernel_itimerspec billion_ns_apart = {{0, 1000000000}, {1, 0}};
	struct __kernel_itimerspec cur;
	/* A clock_adjtime record (208 bytes) that asks for nothing. */
	long long timex[26] = {0};
	int new_id;
	const struct {
		const char *what;
		long got, want;
	} rows[] = {
		{"create on clock 10", timer_create(10, 0, &new_id), -EINVAL},
		{"create on clock 12", timer_create(12, 0, &new_id), -EINVAL},
		{"create with signal 65", timer_create(CLOCK_MONOTONIC, &ev65, &new_id), -EINVAL},
		{"create with notify 3", timer_create(CLOCK_MONOTONIC, &ev_mode3, &new_id), -EINVAL},
		{"create with a faulting event", timer_create(CLOCK_MONOTONIC, FAULT, &new_id), -EFAULT},
		{"create into a faulting id", timer_create(CLOCK_MONOTONIC, 0, FAULT), -EFAULT},
		{"settime of 1e9 ns", timer_settime(id, 0, &billion_ns, 0), -EINVAL},
		{"settime 1e9 ns apart", timer_settime(id, 0, &billion_ns_apart, 0), -EINVAL},
		{"settime without a setting", timer_settime(id, 0, 0, 0), -EINVAL},
		{"settime from a fault", timer_settime(id, 0, FAULT, 0), -EFAULT},
		{"settime of an unknown id", timer_settime(id + 100, 0, &one_s, 0), -EINVAL},
		{"gettime of a negative id", timer_gettime(-1, &cur), -EINVAL},
		{"gettime into a fault", timer_gettime(id, FAULT), -EFAULT},
		{"getoverrun of an unknown id", timer_getoverrun(id + 100), -EINVAL},
		{"delete of an unknown id", timer_delete(id + 100), -EINVAL},
		/* The caller's process scheduler clock, (~0 << 3) | 2. */
		{"settime of a CPU clock", syscall2(__NR_clock_settime, -6, __SC(&one_s.it_value)), -EPERM},
		{"settime of CLOCK_PROCESS_CPUTIME_ID",
		 syscall2(__NR_clock_settime, CLOCK_PROCESS_CPUTIME_ID, __SC(&one_s.it_value)), -EINVAL},
		{"gettime of clock 10", syscall2(__NR_clock_gettime, 10, __SC(&cur.it_value)), -EINVAL},
		{"adjtime of clock 10", syscall2(__NR_clock_adjtime, 10, __SC(timex)), -EINVAL},
		{"adjtime of the monotonic clock", syscall2(__NR_clock_adjtime, CLOCK_MONOTONIC, __SC(timex)),
		 -EOPNOTSUPP},
		{"adjtime from a fault", syscall2(__NR_clock_adjtime, CLOCK_REALTIME, __SC(FAULT)), -EFAULT},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		if (rows[i].got != rows[i].want)
			utest_fail(__FILE__, __LINE__, rows[i].what, "%ld != %ld", rows[i].got, rows[i].want);
	}
	/* None of it touched the good timer. */
	UT_EXPECT_EQ(timer_gettime(id, &cur), 0);
	UT_EXPECT_EQ(cur.it_value.tv_sec, 0);
	UT_EXPECT_EQ(cur.it_value.tv_nsec, 0);
	UT_EXPECT_EQ(timer_delete(id), 0);
	UT_EXPECT_EQ(timer_delete(id), -EINVAL);
}

UTEST(a_timer_without_an_event_sends_sigalrm_with_its_id)
{
	unsigned long alrm[2] = {1UL << (SIGALRM - 1), 0};
	UT_ASSERT(sys_rt_sigprocmask(SIG_BLOCK, alrm, 0) == 0);
	int a, b;
	UT_ASSERT(timer_create(CLOCK_MONOTONIC, 0, &a) == 0);
	UT_ASSERT(timer_create(CLOCK_MONOTONIC, 0, &b) == 0);
	UT_EXPECT(a != b);
	struct __kernel_itimerspec ms = {{0, 0}, {0, 1000000}};
	UT_ASSERT(timer_settime(b, 0, &ms, 0) == 0);
	siginfo_t info = {0};
	/* Polled, so that a board whose clock does not run (no timer
	 * interrupt) ends the wait instead of hanging: there the signal can
	 * never come, and the rest is skipped. */
	struct __kernel_timespec zero = {0, 0}, t0, now;
	UT_ASSERT(sys_clock_gettime(CLOCK_MONOTONIC, &t0) == 0);
	long got;
	for (int i = 0;; i++) {
		got = syscall4(__NR_rt_sigtimedwait, __SC(alrm), __SC(&info), __SC(&zero), 8);
		if (got != -EAGAIN)
			break;
		sys_clock_gettime(CLOCK_MONOTONIC, &now);
		if (now.tv_sec > t0.tv_sec + 5)
			break;
		if (i >= 2000 && now.tv_sec == t0.tv_sec && now.tv_nsec == t0.tv_nsec) {
			timer_delete(a);
			timer_delete(b);
			sys_rt_sigprocmask(SIG_UNBLOCK, alrm, 0);
			return;
		}
	}
	UT_EXPECT_EQ(got, SIGALRM);
	UT_EXPECT_EQ(info.si_code, SI_TIMER);
	UT_EXPECT_EQ(info._sifields._timer._tid, b);
	UT_EXPECT_EQ(info.si_value.sival_int, b);
	UT_EXPECT_EQ(timer_getoverrun(b), 0);
	UT_EXPECT_EQ(timer_delete(a), 0);
	UT_EXPECT_EQ(timer_delete(b), 0);
	UT_EXPECT_EQ(sys_rt_sigprocmask(SIG_UNBLOCK, alrm, 0), 0);
}

UTEST(a_disarmed_timer_without_a_signal_reports_nothing_left)
{
	struct sigevent none = {.sigev_notify = SIGEV_NONE};
	int id;
	UT_ASSERT(timer_create(CLOCK_MONOTONIC, &none, &id) == 0);
	struct __kernel_itimerspec cur, hour = {{0, 0}, {3600, 0}}, zero = {{0, 0}, {0, 0}};
	UT_ASSERT(timer_settime(id, 0, &hour, 0) == 0);
	UT_EXPECT_EQ(timer_gettime(id, &cur), 0);
	UT_EXPECT(cur.it_value.tv_sec > 3500);
	/* The old setting comes back; nothing is left after it. */
	struct __kernel_itimerspec old;
	UT_EXPECT_EQ(timer_settime(id, 0, &zero, &old), 0);
	UT_EXPECT(old.it_value.tv_sec > 3500);
	UT_EXPECT_EQ(timer_gettime(id, &cur), 0);
	UT_EXPECT_EQ(cur.it_value.tv_sec, 0);
	UT_EXPECT_EQ(cur.it_value.tv_nsec, 0);
	UT_EXPECT_EQ(cur.it_interval.tv_sec, 0);
	UT_EXPECT_EQ(timer_delete(id), 0);
}

/* A timer record a process queues itself is delivered as it was written,
 * and leaves the real timer of that id alone. */
UTEST(a_forged_timer_record_does_not_touch_the_timer)
{
	unsigned long usr1[2] = {1UL << (SIGUSR1 - 1), 0};
	UT_ASSERT(sys_rt_sigprocmask(SIG_BLOCK, usr1, 0) == 0);
	struct sigevent ev = {.sigev_notify = SIGEV_SIGNAL, .sigev_signo = SIGUSR1};
	int id;
	UT_ASSERT(timer_create(CLOCK_MONOTONIC, &ev, &id) == 0);
	/* Periodic, first expiry an hour away: it never fires here. */
	struct __kernel_itimerspec hourly = {{3600, 0}, {3600, 0}}, cur;
	UT_ASSERT(timer_settime(id, 0, &hourly, 0) == 0);
	/* The timer's own generation after one setting is 2. */
	siginfo_t forged = {.si_signo = SIGUSR1, .si_code = SI_TIMER};
	forged._sifields._timer._tid = id;
	forged._sifields._timer._overrun = 1000;
	forged._sifields._pad[3] = 2;
	UT_ASSERT(sys_rt_sigqueueinfo((int)sys_getpid(), SIGUSR1, &forged) == 0);
	siginfo_t got = {0};
	struct __kernel_timespec zero = {0, 0};
	UT_EXPECT_EQ(sys_rt_sigtimedwait(usr1, &got, &zero), SIGUSR1);
	UT_EXPECT_EQ(got.si_code, SI_TIMER);
	UT_EXPECT_EQ(got._sifields._timer._tid, id);
	UT_EXPECT_EQ(got._sifields._timer._overrun, 1000);
	UT_EXPECT_EQ(got._sifields._pad[3], 2);
	UT_EXPECT_EQ(timer_getoverrun(id), 0);
	UT_EXPECT_EQ(timer_gettime(id, &cur), 0);
	UT_EXPECT(cur.it_value.tv_sec > 3500);
	UT_EXPECT_EQ(timer_delete(id), 0);
	UT_EXPECT_EQ(sys_rt_sigprocmask(SIG_UNBLOCK, usr1, 0), 0);
}
