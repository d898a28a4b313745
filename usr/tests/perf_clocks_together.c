/* Clock events whose timers come due together: each sample counts the
 * time it took, not the time the samples before it in the same interrupt
 * took.  An unprivileged program sampling its own work with a group of
 * cheap clocks costs that work little and so must leave everyone's
 * sample rate where it is. */
#include "perf_fixture.h"

#define RATE "/proc/sys/kernel/perf_event_max_sample_rate"
#define PARANOID "/proc/sys/kernel/perf_event_paranoid"
#define SHARE "/proc/sys/kernel/perf_cpu_time_max_percent"

#define CLOCKS 32
#define ROUNDS 2000000UL

struct sampling {
	unsigned long long clock;
	__u64 plain_ns, sampled_ns;
};

/* A group of clocks, one period, enabled at once: their timers are due
 * in the same interrupts. */
static void sample_own_work(int who, void *arg)
{
	(void)who;
	struct sampling *s = arg;
	long fds[CLOCKS];
	for (int i = 0; i < CLOCKS; i++) {
		struct perf_event_attr a = software(s->clock);
		a.sample_period = 1000000;
		a.sample_type = PERF_SAMPLE_IP;
		a.exclude_kernel = 1;
		a.disabled = i == 0;
		fds[i] = perf_event_open(&a, 0, -1, i ? (int)fds[0] : -1, 0);
		UT_ASSERT(fds[i] >= 0);
	}
	UT_ASSERT(sys_ioctl((int)fds[0], PERF_EVENT_IOC_ENABLE, 0) == 0);
	s->sampled_ns = work_ns(ROUNDS);
	sys_ioctl((int)fds[0], PERF_EVENT_IOC_DISABLE, 0);
	__u64 count = 0;
	UT_EXPECT_EQ(sys_read((int)fds[CLOCKS - 1], &count, sizeof count), 8);
	UT_EXPECT(count > 0);
	for (int i = 0; i < CLOCKS; i++)
		sys_close((int)fds[i]);
	/* Its own cost: a few per cent of the work. */
	UT_EXPECT(s->sampled_ns < s->plain_ns + s->plain_ns / 8);
}

/* A sample takes about 1,000 instructions, 2.5 us on the slower board:
 * as much as a sample may take on average at the default share of 25 %
 * (of the 10 us period).  The share is raised for the case, so that only
 * time counted more than once would lower the rate, on either board. */
UTEST(cheap_clocks_due_together_leave_the_sample_rate_alone)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(write_text(PARANOID, "2") == 1);
	UT_ASSERT(write_text(SHARE, "90") == 2);
	static const unsigned long long clocks[] = {PERF_COUNT_SW_CPU_CLOCK, PERF_COUNT_SW_TASK_CLOCK};
	char rates[2][32];
	for (unsigned int i = 0; i < sizeof clocks / sizeof clocks[0]; i++) {
		struct sampling s = {.clock = clocks[i], .plain_ns = work_ns(ROUNDS)};
		utest_unprivileged(UTEST_NOBODY, sample_own_work, &s);
		UT_EXPECT(utest_read_file(RATE, rates[i], sizeof rates[i]) > 0);
	}
	/* The settings go back before anything is judged: the programs
	 * after this one start from them. */
	UT_EXPECT_EQ(write_text(SHARE, "25"), 2);
	UT_EXPECT_EQ(write_text(RATE, "100000"), 6);
	UT_EXPECT_EQ(write_text(PARANOID, "3"), 1);
	for (unsigned int i = 0; i < sizeof clocks / sizeof clocks[0]; i++)
		UT_EXPECT_STREQ(rates[i], "100000\n");
	UT_EXPECT_EQ(kernel_log_has("perf: interrupt took too long"), 0);
}
