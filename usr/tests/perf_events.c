/* perf_event_open as a program sees it: the attribute block's sizes (a
 * size the kernel does not take is answered with its own, 120), the
 * call's flags and CPU, sources that this board lacks, and the paranoia
 * level's refusal for callers without privilege, and the settings
 * (paranoia, lock and sampling limits) that only root changes; a program
 * counting its own page faults and switches, reading them alone and as a
 * group, and steering them with the ioctls; the sources on the
 * "event_source" bus; the call-chain depth limit, fixed while chains are
 * sampled (the mapped ring buffer and its records: perf_ring.c). */
#include "perf_fixture.h"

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

/* Sleeps once: a child runs and ends while this task waits for it. */
static void wait_for_a_child(void)
{
	long pid = sys_fork();
	if (!pid)
		sys_exit(0);
	UT_ASSERT(pid > 0);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
}

UTEST(a_program_counts_its_own_faults_and_switches)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.read_format =
		PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING | PERF_FORMAT_ID | PERF_FORMAT_GROUP;
	long faults = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(faults >= 0);
	struct perf_event_attr m = software(PERF_COUNT_SW_PAGE_FAULTS_MIN);
	m.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING | PERF_FORMAT_ID;
	long minor = perf_event_open(&m, 0, -1, (int)faults, 0);
	struct perf_event_attr w = software(PERF_COUNT_SW_CONTEXT_SWITCHES);
	w.read_format = m.read_format;
	long switches = perf_event_open(&w, 0, -1, (int)faults, 0);
	UT_ASSERT(minor >= 0 && switches >= 0);

	touch_pages(8);
	wait_for_a_child();

	/* The group: nr, enabled, running, then {value, id} each. */
	unsigned long long v[10], id[3];
	long fds[3] = {faults, minor, switches};
	for (int i = 0; i < 3; i++)
		UT_EXPECT_EQ(sys_ioctl((int)fds[i], PERF_EVENT_IOC_ID, (unsigned long)&id[i]), 0);
	UT_EXPECT_EQ(sys_read((int)faults, v, 71), -ENOSPC);
	UT_EXPECT_EQ(sys_read((int)faults, v, sizeof v), 72);
	UT_EXPECT_EQ(v[0], 3);
	UT_EXPECT(v[1] > 0 && v[1] == v[2]); /* a software group is always on */
	UT_EXPECT(v[3] >= 8);
	UT_EXPECT(v[5] >= 8 && v[5] <= v[3]);
	UT_EXPECT(v[7] >= 1);
	for (int i = 0; i < 3; i++)
		UT_EXPECT_EQ(v[4 + 2 * i], id[i]);

	/* One member alone: value, enabled, running, id. */
	UT_EXPECT_EQ(sys_read((int)switches, v, sizeof v), 32);
	UT_EXPECT(v[0] >= 1);
	UT_EXPECT_EQ(v[3], id[2]);

	/* Off, nothing is counted; reset starts from 0; on again, it counts. */
	UT_EXPECT_EQ(sys_ioctl((int)faults, PERF_EVENT_IOC_DISABLE, PERF_IOC_FLAG_GROUP), 0);
	UT_EXPECT_EQ(sys_ioctl((int)minor, PERF_EVENT_IOC_RESET, 0), 0);
	touch_pages(4);
	UT_EXPECT_EQ(sys_read((int)minor, v, sizeof v), 32);
	UT_EXPECT_EQ(v[0], 0);
	UT_EXPECT_EQ(sys_ioctl((int)minor, PERF_EVENT_IOC_ENABLE, PERF_IOC_FLAG_GROUP), 0);
	touch_pages(4);
	UT_EXPECT_EQ(sys_read((int)minor, v, sizeof v), 32);
	UT_EXPECT(v[0] >= 4);

	UT_EXPECT_EQ(sys_ioctl((int)minor, 0x2499, 0), -ENOTTY);
	UT_EXPECT_EQ(sys_ioctl((int)minor, PERF_EVENT_IOC_REFRESH, 1), -EINVAL); /* not sampling */
	for (int i = 2; i >= 0; i--)
		sys_close((int)fds[i]);
}

static void mount_sys(void)
{
	sys_mkdirat(AT_FDCWD, "/sys", 0555);
	sys_mount("sysfs", "/sys", "sysfs", 0, 0);
}

#define SOURCES "/sys/bus/event_source/devices/"

UTEST(the_sources_on_the_event_source_bus)
{
	mount_sys();
	static const struct {
		const char *path;
		const char *text;
	} rows[] = {
		{SOURCES "software/type", "1\n"},
		{SOURCES "tracepoint/type", "2\n"},
		{SOURCES "software/perf_event_mux_interval_ms", "0\n"},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		char text[16];
		UT_EXPECT(utest_read_file(rows[i].path, text, sizeof text) > 0);
		UT_EXPECT_STREQ(text, rows[i].text);
	}
	/* No address filters: no such file. */
	char text[16];
	UT_EXPECT_EQ(utest_read_file(SOURCES "software/nr_addr_filters", text, sizeof text), -ENOENT);
	long fd = sys_openat(AT_FDCWD, SOURCES "software/perf_event_mux_interval_ms", O_WRONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_write((int)fd, "0", 1), -EINVAL);
	UT_EXPECT_EQ(sys_write((int)fd, "x", 1), -EINVAL);
	sys_close((int)fd);
}

static void interval_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	long fd = sys_openat(AT_FDCWD, SOURCES "software/perf_event_mux_interval_ms", O_WRONLY, 0);
	UT_EXPECT_EQ(fd, -EACCES);
}

UTEST(only_root_sets_the_multiplexing_interval)
{
	mount_sys();
	utest_unprivileged(UTEST_UNPRIVILEGED, interval_refused, 0);
}

#define MAX_STACK "/proc/sys/kernel/perf_event_max_stack"

static struct perf_event_attr sampling_chains(unsigned short max_stack)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	a.sample_type = PERF_SAMPLE_CALLCHAIN;
	a.sample_max_stack = max_stack;
	return a;
}

UTEST(the_call_chain_depth_limit)
{
	UT_ASSERT(utest_mount_proc());
	char text[16];
	UT_EXPECT(utest_read_file(MAX_STACK, text, sizeof text) > 0);
	UT_EXPECT_STREQ(text, "127\n");
	UT_EXPECT(utest_read_file("/proc/sys/kernel/perf_event_max_contexts_per_stack", text, sizeof text) > 0);
	UT_EXPECT_STREQ(text, "8\n");

	struct perf_event_attr deep = sampling_chains(128);
	UT_EXPECT_EQ(perf_event_open(&deep, 0, -1, -1, 0), -EOVERFLOW);
	struct perf_event_attr shallow = sampling_chains(3);
	long fd = perf_event_open(&shallow, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	/* The limits size the chains being taken: fixed meanwhile. */
	UT_EXPECT_EQ(write_text(MAX_STACK, "64"), -EBUSY);
	sys_close((int)fd);
	UT_EXPECT_EQ(write_text(MAX_STACK, "64"), 2);
	UT_EXPECT_EQ(perf_event_open(&deep, 0, -1, -1, 0), -EOVERFLOW);
	shallow.sample_max_stack = 65;
	UT_EXPECT_EQ(perf_event_open(&shallow, 0, -1, -1, 0), -EOVERFLOW);
	UT_EXPECT_EQ(write_text(MAX_STACK, "655361"), -EINVAL);
	UT_EXPECT_EQ(write_text(MAX_STACK, "127"), 3);
}

static void depth_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, MAX_STACK, O_WRONLY, 0), -EACCES);
}

UTEST(only_root_sets_the_call_chain_depth)
{
	UT_ASSERT(utest_mount_proc());
	utest_unprivileged(UTEST_UNPRIVILEGED, depth_refused, 0);
}

static const char *const limit_files[] = {
	"/proc/sys/kernel/perf_event_paranoid",
	"/proc/sys/kernel/perf_event_mlock_kb",
	"/proc/sys/kernel/perf_event_max_sample_rate",
	"/proc/sys/kernel/perf_cpu_time_max_percent",
};

static void limits_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	for (unsigned int i = 0; i < sizeof limit_files / sizeof limit_files[0]; i++)
		UT_EXPECT_EQ(sys_openat(AT_FDCWD, limit_files[i], O_WRONLY, 0), -EACCES);
	/* Still at 3: nothing is open to them. */
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.exclude_kernel = 1;
	UT_EXPECT_EQ(perf_event_open(&a, 0, -1, -1, 0), -EACCES);
}

static void counts_its_own(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.exclude_kernel = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_EXPECT(fd >= 0);
	if (fd >= 0)
		sys_close((int)fd);
	/* The kernel's share stays closed to them. */
	a.exclude_kernel = 0;
	UT_EXPECT_EQ(perf_event_open(&a, 0, -1, -1, 0), -EACCES);
}

UTEST(only_root_sets_the_paranoia_level_and_the_sampling_limits)
{
	UT_ASSERT(utest_mount_proc());
	static const char *const defaults[] = {"3\n", "516\n", "100000\n", "25\n"};
	char text[16];
	for (unsigned int i = 0; i < sizeof limit_files / sizeof limit_files[0]; i++) {
		UT_EXPECT(utest_read_file(limit_files[i], text, sizeof text) > 0);
		UT_EXPECT_STREQ(text, defaults[i]);
	}
	utest_unprivileged(UTEST_UNPRIVILEGED, limits_refused, 0);
	/* Root lowers the level: an unprivileged caller may then count its
	 * own user-space work. */
	UT_EXPECT_EQ(write_text(limit_files[0], "2"), 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, counts_its_own, 0);
	UT_EXPECT_EQ(write_text(limit_files[0], "3"), 1);
	UT_EXPECT_EQ(write_text(limit_files[2], "0"), -EINVAL);
}

/* A task's counters are for those who may trace it: not for a caller
 * without privilege on another user's task, even at a level that lets it
 * count its own. */
static void counts_only_what_it_may_trace(int who, void *arg)
{
	(void)who;
	int root_task = *(int *)arg;
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.exclude_kernel = 1;
	long fd = perf_event_open(&a, (int)sys_getpid(), -1, -1, 0);
	UT_EXPECT(fd >= 0);
	if (fd >= 0)
		sys_close((int)fd);
	UT_EXPECT_EQ(perf_event_open(&a, root_task, -1, -1, 0), -EACCES);
}

UTEST(another_users_task_is_not_counted_without_the_right)
{
	UT_ASSERT(utest_mount_proc());
	int self = (int)sys_getpid();
	UT_EXPECT_EQ(write_text(limit_files[0], "2"), 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, counts_only_what_it_may_trace, &self);
	UT_EXPECT_EQ(write_text(limit_files[0], "3"), 1);
}
