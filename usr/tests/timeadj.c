/* adjtimex and settimeofday as a program sees them: reading the clock's
 * discipline needs no right, changing it does; bad records and values
 * give their exact errors and change nothing; the administrator steers
 * the clock's frequency. */
#include <ovrin/errno.h>
#include <ovrin/time.h>
#include <ovrin/timex.h>
#include <user/syscall.h>
#include <user/test.h>

/* Kernel space: no user access reaches it. */
#define FAULT ((void *)0xc0000000)

static long adjtimex(struct old_timex32 *t)
{
	return syscall1(__NR_adjtimex_time32, __SC(t));
}

static long settimeofday(const struct __kernel_old_timeval *tv)
{
	return syscall2(__NR_settimeofday, __SC(tv), 0);
}

static struct old_timex32 ask(unsigned int modes)
{
	struct old_timex32 t = {0};
	t.modes = modes;
	return t;
}

/* A request nobody may write back into: it must change nothing. */
static const struct old_timex32 read_only_request = {.modes = ADJ_FREQUENCY, .freq = 6553600};

UTEST(anyone_reads_the_discipline)
{
	struct old_timex32 t = ask(0);
	struct __kernel_timespec before, after;
	sys_clock_gettime(CLOCK_REALTIME, &before);
	long state = adjtimex(&t);
	sys_clock_gettime(CLOCK_REALTIME, &after);
	UT_EXPECT(state >= TIME_OK && state <= TIME_ERROR);
	UT_EXPECT_EQ(t.tolerance, 32768000);
	UT_EXPECT_EQ(t.precision, 1);
	UT_EXPECT_EQ(t.tick, 10000);
	/* The wall clock's time, in microseconds. */
	UT_EXPECT(t.time.tv_sec >= before.tv_sec && t.time.tv_sec <= after.tv_sec);
	UT_EXPECT(t.time.tv_usec >= 0 && t.time.tv_usec < 1000000);
}

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct old_timex32 freq = ask(ADJ_FREQUENCY), slew = ask(ADJ_OFFSET_SINGLESHOT), left = ask(ADJ_OFFSET_SS_READ),
			   read = ask(0);
	freq.freq = 65536;
	slew.offset = 1000;
	struct __kernel_old_timeval tv = {1000000000, 0};
	UT_EXPECT_EQ(adjtimex(&freq), -EPERM);
	UT_EXPECT_EQ(adjtimex(&slew), -EPERM);
	UT_EXPECT_EQ(settimeofday(&tv), -EPERM);
	UT_EXPECT(adjtimex(&left) >= 0);
	UT_EXPECT_EQ(left.offset, 0);
	UT_EXPECT(adjtimex(&read) >= 0);
	UT_EXPECT_EQ(read.freq, 0);
}

UTEST(only_the_administrator_steers_the_clock)
{
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
}

UTEST(bad_requests_change_nothing)
{
	struct old_timex32 tick_low = ask(ADJ_TICK), tick_high = ask(ADJ_TICK), bare = ask(0x8000);
	tick_low.tick = 8999;
	tick_high.tick = 11001;
	struct __kernel_old_timeval usec_high = {1000000000, 1000000}, usec_neg = {1000000000, -1},
				    sec_neg = {-1, 0};
	const struct {
		const char *what;
		long got, want;
	} rows[] = {
		{"tick 8,999", adjtimex(&tick_low), -EINVAL},
		{"tick 11,001", adjtimex(&tick_high), -EINVAL},
		{"single shot without the offset bit", adjtimex(&bare), -EINVAL},
		{"record in kernel space", adjtimex(FAULT), -EFAULT},
		{"record that cannot be written back", adjtimex((struct old_timex32 *)&read_only_request), -EFAULT},
		{"settimeofday with 1,000,000 µs", settimeofday(&usec_high), -EINVAL},
		{"settimeofday with negative µs", settimeofday(&usec_neg), -EINVAL},
		{"settimeofday before 1970", settimeofday(&sec_neg), -EINVAL},
		{"settimeofday from kernel space", settimeofday(FAULT), -EFAULT},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		if (rows[i].got != rows[i].want)
			utest_fail(__FILE__, __LINE__, rows[i].what, "%ld != %ld", rows[i].got, rows[i].want);
	}
	struct old_timex32 now = ask(0);
	adjtimex(&now);
	UT_EXPECT_EQ(now.tick, 10000);
	UT_EXPECT_EQ(now.freq, 0);
}

UTEST(the_administrator_steers_the_frequency)
{
	struct old_timex32 t = ask(ADJ_FREQUENCY);
	t.freq = 6553600; /* 100 ppm */
	UT_EXPECT(adjtimex(&t) >= 0);
	struct old_timex32 now = ask(0);
	adjtimex(&now);
	UT_EXPECT_EQ(now.freq, 6553600);
	/* Beyond 500 ppm it is clamped. */
	t.freq = 39321600;
	adjtimex(&t);
	adjtimex(&now);
	UT_EXPECT_EQ(now.freq, 32768000);
	t.freq = 0;
	UT_EXPECT(adjtimex(&t) >= 0);
	adjtimex(&now);
	UT_EXPECT_EQ(now.freq, 0);
}
