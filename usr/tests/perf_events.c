/* perf_event_open as a program sees it: the attribute block's sizes (a
 * size the kernel does not take is answered with its own, 120), the
 * call's flags and CPU, sources that this board lacks, and the paranoia
 * level's refusal for callers without privilege. */
#include <ovrin/errno.h>
#include <ovrin/perf_event.h>
#include <ovrin/unistd.h>
#include <user/syscall.h>
#include <user/test.h>

/* Kernel space: no user access reaches it. */
#define FAULT ((void *)0xc0000000)

static long perf_event_open(void *attr, int pid, int cpu, int group_fd, unsigned long flags)
{
	return syscall5(__NR_perf_event_open, __SC(attr), pid, cpu, group_fd, flags);
}

static struct perf_event_attr software(unsigned long long config)
{
	struct perf_event_attr a = {0};
	a.type = PERF_TYPE_SOFTWARE;
	a.size = sizeof a;
	a.config = config;
	return a;
}

UTEST(a_size_not_taken_is_answered_with_the_kernels)
{
	static union {
		struct perf_event_attr attr;
		unsigned char bytes[4097];
	} u;
	static const struct {
		unsigned int size;
		int tail;
	} rows[] = {{63, -1}, {128, 125}, {4097, -1}};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		for (unsigned int j = 0; j < sizeof u; j++)
			u.bytes[j] = 0;
		u.attr = software(PERF_COUNT_SW_PAGE_FAULTS);
		u.attr.size = rows[i].size;
		if (rows[i].tail >= 0)
			u.bytes[rows[i].tail] = 1;
		UT_EXPECT_EQ(perf_event_open(&u.attr, 0, -1, -1, 0), -E2BIG);
		UT_EXPECT_EQ(u.attr.size, 120);
	}
	UT_EXPECT_EQ(perf_event_open(FAULT, 0, -1, -1, 0), -EFAULT);
}

UTEST(bad_flags_and_cpus)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	UT_EXPECT_EQ(perf_event_open(&a, 0, -1, -1, 0x10), -EINVAL);
	UT_EXPECT_EQ(perf_event_open(&a, 0, 1, -1, 0), -EINVAL);
	UT_EXPECT_EQ(perf_event_open(&a, -1, -1, -1, 0), -EINVAL);
	UT_EXPECT_EQ(perf_event_open(&a, 0, -1, 0, 0), -EBADF);
	a.inherit = 1;
	a.sample_type = PERF_SAMPLE_READ;
	UT_EXPECT_EQ(perf_event_open(&a, 0, -1, -1, 0), -EINVAL);
}

UTEST(the_board_has_no_hardware_counters)
{
	static const unsigned int types[] = {PERF_TYPE_HARDWARE, PERF_TYPE_HW_CACHE, PERF_TYPE_RAW};
	for (unsigned int i = 0; i < sizeof types / sizeof types[0]; i++) {
		struct perf_event_attr a = software(0);
		a.type = types[i];
		UT_EXPECT_EQ(perf_event_open(&a, 0, -1, -1, 0), -ENOENT);
	}
}

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	/* At the default level 3 nothing is open to them, the kernel's
	 * counts excluded or not. */
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	UT_EXPECT_EQ(perf_event_open(&a, 0, -1, -1, 0), -EACCES);
	a.exclude_kernel = 1;
	a.exclude_hv = 1;
	UT_EXPECT_EQ(perf_event_open(&a, 0, -1, -1, 0), -EACCES);
	UT_EXPECT_EQ(perf_event_open(&a, -1, 0, -1, 0), -EACCES);
}

UTEST(the_paranoia_level_refuses_callers_without_privilege)
{
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
}
