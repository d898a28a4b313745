/* perf_event_open as a program sees it: the attribute block's sizes (a
 * size the kernel does not take is answered with its own, 120), the
 * call's flags and CPU, sources that this board lacks, and the paranoia
 * level's refusal for callers without privilege, and the settings
 * (paranoia, lock and sampling limits) that only root changes; a program
 * counting its own page faults and switches, reading them alone and as a
 * group, and steering them with the ioctls; the sources on the
 * "event_source" bus; the mapped ring buffer: its sizes and refusals,
 * the lock limit for callers without privilege, and a program reading
 * the samples of its own page faults through the mapping; the records of
 * its mappings (made, made executable, a stack grown), names, children,
 * namespaces, switches and BPF programs; the call-chain depth limit,
 * fixed while chains are sampled; and samples with the kernel's and its
 * own frames. */
#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/perf_event.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/stat.h>
#include <ovrin/unistd.h>
#include <user/format.h>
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

/* Touches n fresh pages: n page faults. */
static void touch_pages(int n)
{
	long p = sys_mmap2(0, (unsigned long)n * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(p > 0 || p < -4095);
	for (int i = 0; i < n; i++)
		((volatile char *)p)[i * 4096] = 1;
	sys_munmap((void *)p, (unsigned long)n * 4096);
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
	a.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING | PERF_FORMAT_ID |
			PERF_FORMAT_GROUP;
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

/* Writes text to a file: the write's result, or the open's error. */
static long write_text(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = 0;
	while (text[n])
		n++;
	long r = sys_write((int)fd, text, (unsigned long)n);
	sys_close((int)fd);
	return r;
}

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

#define DATA_PAGES 8

struct mapping {
	long fd;
	char *base;
	unsigned long len;
};

static long map_event(long fd, unsigned long pages, int prot, int flags, unsigned long pgoff)
{
	return sys_mmap2(0, pages * 4096, prot, flags, (int)fd, pgoff);
}

static int mapped(long p)
{
	return p > 0 || p < -4095;
}

/* Bytes at a position of the data area, wrapping at its end. */
static void ring_read(const volatile struct perf_event_mmap_page *pg, unsigned long long pos, void *out,
		      unsigned int len)
{
	const volatile unsigned char *data = (const volatile unsigned char *)pg + pg->data_offset;
	for (unsigned int i = 0; i < len; i++)
		((unsigned char *)out)[i] = data[(pos + i) & (pg->data_size - 1)];
}

UTEST(mapping_sizes_and_offsets)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	static const struct {
		unsigned long pages;
		int flags;
		unsigned long pgoff;
		long error;
	} refused[] = {
		{4, MAP_SHARED, 0, -EINVAL},  /* three data pages */
		{3, MAP_PRIVATE, 0, -EINVAL}, /* not shared */
		{1, MAP_SHARED, 1, -EINVAL},  /* an offset before any data mapping */
	};
	for (unsigned int i = 0; i < sizeof refused / sizeof refused[0]; i++)
		UT_EXPECT_EQ(map_event(fd, refused[i].pages, PROT_READ | PROT_WRITE, refused[i].flags, refused[i].pgoff),
			     refused[i].error);

	/* The control page alone: no data area, every sample lost. */
	long one = map_event(fd, 1, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(one));
	const volatile struct perf_event_mmap_page *pg = (const void *)one;
	UT_EXPECT_EQ(pg->size, 96);
	UT_EXPECT_EQ(pg->data_offset, 4096);
	UT_EXPECT_EQ(pg->data_size, 0);
	UT_EXPECT_EQ(pg->version, 0);
	UT_EXPECT_EQ(pg->cap_bit0_is_deprecated, 1);
	/* A second mapping must have the same size. */
	UT_EXPECT_EQ(map_event(fd, 3, PROT_READ, MAP_SHARED, 0), -EINVAL);
	long again = map_event(fd, 1, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(again));
	UT_EXPECT_EQ(((const volatile struct perf_event_mmap_page *)again)->size, 96);
	touch_pages(2);
	sys_munmap((void *)again, 4096);
	sys_munmap((void *)one, 4096);
	sys_close((int)fd);

	/* Once unmapped, another size may be chosen. */
	fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long three = map_event(fd, 3, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(three));
	UT_EXPECT_EQ(((const volatile struct perf_event_mmap_page *)three)->data_size, 2 * 4096);
	sys_munmap((void *)three, 3 * 4096);
	three = map_event(fd, 5, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(three));
	UT_EXPECT_EQ(((const volatile struct perf_event_mmap_page *)three)->data_size, 4 * 4096);
	sys_munmap((void *)three, 5 * 4096);
	sys_close((int)fd);
}

/* The AUX area goes above the data area at the offset and size the control
 * page names; a source without one refuses it only once those agree. */
static void aux_area_refused(int who, void *arg)
{
	(void)who;
	long fd = *(long *)arg;
	/* No data area yet. */
	UT_EXPECT_EQ(map_event(fd, 2, PROT_READ, MAP_SHARED, 4), -EINVAL);
	long base = map_event(fd, 1 + 2, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	volatile struct perf_event_mmap_page *pg = (volatile struct perf_event_mmap_page *)base;
	static const struct {
		unsigned long long offset, size;
		unsigned long pages, pgoff;
		long error;
	} rows[] = {
		{2 * 4096, 2 * 4096, 2, 2, -EINVAL},	  /* on the data area's last page */
		{4 * 4096, 2 * 4096, 2, 5, -EINVAL},	  /* not where the control page says */
		{4 * 4096, 4 * 4096, 2, 4, -EINVAL},	  /* another size than it says */
		{4 * 4096, 3 * 4096, 3, 4, -EINVAL},	  /* not a power of two */
		{4 * 4096, 2 * 4096, 2, 4, -EOPNOTSUPP}, /* all agree: no AUX on this source */
		{8 * 4096, 1 * 4096, 1, 8, -EOPNOTSUPP},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		pg->aux_offset = rows[i].offset;
		pg->aux_size = rows[i].size;
		long r = map_event(fd, rows[i].pages, PROT_READ, MAP_SHARED, rows[i].pgoff);
		if (r != rows[i].error)
			utest_fail(__FILE__, __LINE__, "aux mapping", "row %u: %ld != %ld", i, r, rows[i].error);
	}
	/* The data area is as it was. */
	UT_EXPECT_EQ(pg->data_size, 2 * 4096);
	UT_EXPECT_EQ(pg->aux_head, 0);
	sys_munmap((void *)base, 3 * 4096);
}

UTEST(aux_area_mapping_refusals)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, aux_area_refused, &fd);
	sys_close((int)fd);
}

UTEST(a_program_reads_its_fault_samples_through_the_mapping)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	a.sample_type = PERF_SAMPLE_IP | PERF_SAMPLE_TID | PERF_SAMPLE_ADDR | PERF_SAMPLE_CALLCHAIN;
	a.disabled = 1;
	a.exclude_kernel = 1;
	a.exclude_hv = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + DATA_PAGES, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	volatile struct perf_event_mmap_page *pg = (volatile struct perf_event_mmap_page *)base;
	UT_EXPECT_EQ(pg->data_size, DATA_PAGES * 4096);

	/* Fresh pages, each written once while the event is on. */
	enum { PAGES = 6 };
	long region = sys_mmap2(0, PAGES * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(mapped(region));
	UT_EXPECT_EQ(sys_ioctl((int)fd, PERF_EVENT_IOC_ENABLE, 0), 0);
	for (int i = 0; i < PAGES; i++)
		((volatile char *)region)[i * 4096] = 1;
	UT_EXPECT_EQ(sys_ioctl((int)fd, PERF_EVENT_IOC_DISABLE, 0), 0);

	unsigned long long head = pg->data_head;
	__asm__ volatile("" ::: "memory");
	unsigned long long pos = pg->data_tail;
	int seen[PAGES] = {0};
	int samples = 0;
	while (pos < head) {
		struct perf_event_header h;
		ring_read(pg, pos, &h, sizeof h);
		UT_ASSERT(h.size >= sizeof h && h.size % 8 == 0);
		if (h.type == PERF_RECORD_SAMPLE) {
			struct {
				unsigned long long ip;
				unsigned int pid, tid;
				unsigned long long addr;
				unsigned long long nr;
			} s;
			ring_read(pg, pos + sizeof h, &s, sizeof s);
			samples++;
			UT_EXPECT_EQ(h.misc & PERF_RECORD_MISC_CPUMODE_MASK, PERF_RECORD_MISC_USER);
			UT_EXPECT_EQ(s.pid, sys_getpid());
			UT_EXPECT_EQ(s.tid, sys_gettid());
			UT_EXPECT(s.ip != 0);
			/* The record holds the chain it announces. */
			UT_EXPECT_EQ(h.size, sizeof h + sizeof s + 8 * s.nr);
			if (s.addr >= (unsigned long)region && s.addr < (unsigned long)region + PAGES * 4096)
				seen[(s.addr - (unsigned long)region) / 4096]++;
		}
		pos += h.size;
	}
	pg->data_tail = head;
	UT_EXPECT_EQ(pg->data_tail, head);
	UT_EXPECT(samples >= PAGES);
	for (int i = 0; i < PAGES; i++)
		UT_EXPECT_EQ(seen[i], 1);
	sys_munmap((void *)region, PAGES * 4096);
	sys_munmap((void *)base, (1 + DATA_PAGES) * 4096);
	sys_close((int)fd);
}

/* Past the per-user allowance of 516 KiB the mapping is charged to the
 * locked-memory limit, which only CAP_IPC_LOCK passes. */
static void over_the_lock_limit(int who, void *arg)
{
	(void)who;
	long fd = *(long *)arg;
	/* 257 pages are 128 past the allowance: a limit of exactly 128
	 * pages holds them, one page less does not. */
	long p = map_event(fd, 1 + 256, PROT_READ, MAP_SHARED, 0);
	UT_EXPECT(mapped(p));
	if (mapped(p))
		sys_munmap((void *)p, 257 * 4096);
	struct rlimit lim = {127 * 4096, 127 * 4096};
	UT_EXPECT_EQ(sys_setrlimit(RLIMIT_MEMLOCK, &lim), 0);
	UT_EXPECT_EQ(map_event(fd, 1 + 256, PROT_READ, MAP_SHARED, 0), -EPERM);
	lim.rlim_cur = lim.rlim_max = 64 * 1024;
	UT_EXPECT_EQ(sys_setrlimit(RLIMIT_MEMLOCK, &lim), 0);
	UT_EXPECT_EQ(map_event(fd, 1 + 256, PROT_READ, MAP_SHARED, 0), -EPERM);
	/* Within the allowance nothing is charged to the limit. */
	p = map_event(fd, 1 + 8, PROT_READ, MAP_SHARED, 0);
	UT_EXPECT(mapped(p));
	if (mapped(p))
		sys_munmap((void *)p, 9 * 4096);
}

UTEST(the_lock_limit_refuses_large_mappings_without_privilege)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	struct rlimit saved, exact = {128 * 4096, 128 * 4096};
	UT_ASSERT(sys_getrlimit(RLIMIT_MEMLOCK, &saved) == 0);
	UT_ASSERT(sys_setrlimit(RLIMIT_MEMLOCK, &exact) == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, over_the_lock_limit, &fd);
	UT_EXPECT_EQ(sys_setrlimit(RLIMIT_MEMLOCK, &saved), 0);
	/* With the capability the same mapping is made. */
	long p = map_event(fd, 1 + 256, PROT_READ, MAP_SHARED, 0);
	UT_EXPECT(mapped(p));
	if (mapped(p))
		sys_munmap((void *)p, 257 * 4096);
	sys_close((int)fd);
}

/* Only the control page may be written: a write to a data page is
 * SIGBUS, for the child that tries. */
UTEST(writing_a_data_page_is_a_bus_error)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.sample_period = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + 2, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	static const int pages[] = {1, 2};
	for (unsigned int i = 0; i < sizeof pages / sizeof pages[0]; i++) {
		long pid = sys_fork();
		if (!pid) {
			/* The mapping is not inherited: the child makes its own
			 * (sharing the buffer), reads (allowed), then writes. */
			long own = map_event(fd, 1 + 2, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
			if (!mapped(own))
				sys_exit(1);
			volatile char *p = (volatile char *)own + pages[i] * 4096;
			(void)*p;
			*p = 1;
			sys_exit(0);
		}
		UT_ASSERT(pid > 0);
		int status;
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
		UT_EXPECT_EQ(status & 0x7f, SIGBUS);
	}
	((volatile struct perf_event_mmap_page *)base)->data_tail = 8;
	UT_EXPECT_EQ(((volatile struct perf_event_mmap_page *)base)->data_tail, 8);
	sys_munmap((void *)base, 3 * 4096);
	sys_close((int)fd);
}

/* The first record of a type at or after *pos, copied into rec. */
static int next_record(const volatile struct perf_event_mmap_page *pg, unsigned long long *pos, unsigned int type,
		       void *rec, unsigned int room)
{
	unsigned long long head = pg->data_head;
	__asm__ volatile("" ::: "memory");
	while (*pos < head) {
		struct perf_event_header h;
		ring_read(pg, *pos, &h, sizeof h);
		if (h.size < sizeof h)
			return 0;
		unsigned long long at = *pos;
		*pos += h.size;
		if (h.type == type) {
			ring_read(pg, at, rec, h.size < room ? h.size : room);
			return 1;
		}
	}
	return 0;
}

UTEST(records_of_mappings_names_and_children)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_DUMMY);
	a.mmap = 1;
	a.mmap_data = 1;
	a.comm = 1;
	a.task = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + DATA_PAGES, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	const volatile struct perf_event_mmap_page *pg = (const void *)base;
	unsigned long long pos = 0;
	struct {
		struct perf_event_header h;
		unsigned int pid, tid;
		unsigned long long start, len, pgoff;
		char name[64];
	} m;

	/* The buffer's own mapping came first. */
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m));
	UT_EXPECT_STREQ(m.name, "anon_inode:[perf_event]");
	UT_EXPECT_EQ(m.len, (1 + DATA_PAGES) * 4096);

	/* An anonymous data mapping (readable areas of this program may
	 * also run code, so this one is not). */
	long anon = sys_mmap2(0, 2 * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(mapped(anon));
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m));
	UT_EXPECT_EQ(m.h.misc, PERF_RECORD_MISC_USER | PERF_RECORD_MISC_MMAP_DATA);
	UT_EXPECT_EQ(m.h.size, 40 + 8);
	UT_EXPECT_EQ(m.start, (unsigned long)anon);
	UT_EXPECT_EQ(m.len, 2 * 4096);
	UT_EXPECT_EQ(m.pid, sys_getpid());
	UT_EXPECT_STREQ(m.name, "//anon");

	/* Made executable it is reported again; made writable it is not. */
	UT_EXPECT_EQ(sys_mprotect((void *)(anon + 4096), 4096, PROT_WRITE), 0);
	UT_EXPECT_EQ(sys_mprotect((void *)anon, 4096, PROT_READ | PROT_EXEC), 0);
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m));
	UT_EXPECT_EQ(m.h.misc, PERF_RECORD_MISC_USER);
	UT_EXPECT_EQ(m.start, (unsigned long)anon);
	UT_EXPECT_EQ(m.len, 4096);

	/* The stack grows down to a page far below its end. */
	char here;
	volatile char *low = (volatile char *)(((unsigned long)&here - (1ul << 20)) & ~4095ul);
	*low = 1;
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m));
	UT_EXPECT_STREQ(m.name, "[stack]");
	UT_EXPECT_EQ(m.start, (unsigned long)low);
	UT_EXPECT(m.start + m.len > (unsigned long)&here);

	/* The heap grows. */
	long brk = sys_brk(0);
	UT_ASSERT(sys_brk((void *)(brk + 4096)) == brk + 4096);
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m));
	UT_EXPECT_STREQ(m.name, "[heap]");

	/* A file mapped for execution: its path, no data flag. */
	long file = sys_openat(AT_FDCWD, "/bin/perf_events", O_RDONLY, 0);
	UT_ASSERT(file >= 0);
	long code = sys_mmap2(0, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, (int)file, 0);
	UT_ASSERT(mapped(code));
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m));
	UT_EXPECT_EQ(m.h.misc, PERF_RECORD_MISC_USER);
	UT_EXPECT_STREQ(m.name, "/bin/perf_events");
	UT_EXPECT_EQ(m.h.size, 40 + 24);
	sys_munmap((void *)code, 4096);
	sys_close((int)file);

	/* Names of 7 and 8 characters take 8 and 16 bytes. */
	static const struct {
		const char *name;
		unsigned int size;
	} names[] = {{"seven77", 24}, {"eight888", 32}};
	struct {
		struct perf_event_header h;
		unsigned int pid, tid;
		char comm[16];
	} c;
	for (unsigned int i = 0; i < 2; i++) {
		UT_EXPECT_EQ(sys_prctl(15 /* PR_SET_NAME */, (unsigned long)names[i].name, 0, 0, 0), 0);
		UT_ASSERT(next_record(pg, &pos, PERF_RECORD_COMM, &c, sizeof c));
		UT_EXPECT_EQ(c.h.size, names[i].size);
		UT_EXPECT_EQ(c.h.misc, 0);
		UT_EXPECT_EQ(c.tid, sys_gettid());
		UT_EXPECT_STREQ(c.comm, names[i].name);
	}

	/* A child: its fork, with this task as the parent. */
	long pid = sys_fork();
	if (!pid)
		sys_exit(0);
	UT_ASSERT(pid > 0);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	struct {
		struct perf_event_header h;
		unsigned int pid, ppid, tid, ptid;
		unsigned long long time;
	} t;
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_FORK, &t, sizeof t));
	UT_EXPECT_EQ(t.h.size, 32);
	UT_EXPECT_EQ(t.pid, pid);
	UT_EXPECT_EQ(t.ppid, sys_getpid());
	UT_EXPECT(t.time != 0);

	sys_munmap((void *)anon, 2 * 4096);
	sys_munmap((void *)base, (1 + DATA_PAGES) * 4096);
	sys_close((int)fd);
}

/* A task's switch records: out while still runnable (it yielded to a
 * child) is marked preempted, out to wait is not; in has neither. */
UTEST(switch_records_tell_a_preempted_task_from_a_waiting_one)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_DUMMY);
	a.context_switch = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + DATA_PAGES, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	const volatile struct perf_event_mmap_page *pg = (const void *)base;

	long pid = sys_fork();
	if (!pid) {
		for (int i = 0; i < 3; i++)
			sys_sched_yield();
		sys_exit(0);
	}
	UT_ASSERT(pid > 0);
	sys_sched_yield();
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);

	int seen[3] = {0}; /* in, out waiting, out preempted */
	unsigned long long pos = 0;
	struct perf_event_header h;
	while (next_record(pg, &pos, PERF_RECORD_SWITCH, &h, sizeof h)) {
		UT_EXPECT_EQ(h.size, sizeof h);
		if (h.misc == 0)
			seen[0]++;
		else if (h.misc == PERF_RECORD_MISC_SWITCH_OUT)
			seen[1]++;
		else if (h.misc == (PERF_RECORD_MISC_SWITCH_OUT | PERF_RECORD_MISC_SWITCH_OUT_PREEMPT))
			seen[2]++;
		else
			UT_EXPECT_EQ(h.misc, 0);
	}
	UT_EXPECT(seen[0] >= 2);
	UT_EXPECT(seen[1] >= 1);
	UT_EXPECT(seen[2] >= 1);
	UT_EXPECT_EQ(seen[0], seen[1] + seen[2]);
	sys_munmap((void *)base, (1 + DATA_PAGES) * 4096);
	sys_close((int)fd);
}

/* A program loaded and unloaded: its symbol appears and goes, and the
 * load and unload name the same program. */
UTEST(a_bpf_programs_symbol_and_load_records)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_DUMMY);
	a.ksymbol = 1;
	a.bpf_event = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + DATA_PAGES, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	const volatile struct perf_event_mmap_page *pg = (const void *)base;

	struct bpf_insn prog[2] = {
		{.code = BPF_ALU64 | BPF_MOV | BPF_K, .dst_reg = 0, .imm = 0},
		{.code = BPF_JMP | BPF_EXIT},
	};
	union bpf_attr attr;
	for (unsigned int i = 0; i < sizeof attr; i++)
		((char *)&attr)[i] = 0;
	attr.prog_type = BPF_PROG_TYPE_SOCKET_FILTER;
	attr.insns = (unsigned long)prog;
	attr.insn_cnt = 2;
	attr.license = (unsigned long)"GPL";
	const char pname[] = "perfprobe";
	for (unsigned int i = 0; i < sizeof pname; i++)
		attr.prog_name[i] = pname[i];
	long prog_fd = syscall3(__NR_bpf, BPF_PROG_LOAD, __SC(&attr), sizeof attr);
	UT_ASSERT(prog_fd >= 0);
	sys_close((int)prog_fd);

	struct {
		struct perf_event_header h;
		unsigned long long addr;
		unsigned int len;
		unsigned short type, flags;
		char name[48];
	} k[2];
	struct {
		struct perf_event_header h;
		unsigned short type, flags;
		unsigned int id;
		unsigned char tag[8];
	} b[2];
	unsigned long long pos = 0;
	for (int i = 0; i < 2; i++) {
		UT_ASSERT(next_record(pg, &pos, PERF_RECORD_KSYMBOL, &k[i], sizeof k[i]));
		UT_ASSERT(next_record(pg, &pos, PERF_RECORD_BPF_EVENT, &b[i], sizeof b[i]));
		UT_EXPECT_EQ(k[i].type, PERF_RECORD_KSYMBOL_TYPE_BPF);
		UT_EXPECT_EQ(k[i].flags, i ? PERF_RECORD_KSYMBOL_FLAGS_UNREGISTER : 0);
		UT_EXPECT_EQ(k[i].h.size % 8, 0);
		UT_EXPECT_EQ(b[i].h.size, 24);
		UT_EXPECT_EQ(b[i].type, i ? PERF_BPF_EVENT_PROG_UNLOAD : PERF_BPF_EVENT_PROG_LOAD);
	}
	UT_EXPECT(b[0].id != 0);
	UT_EXPECT_EQ(b[1].id, b[0].id);
	UT_EXPECT_STREQ(k[1].name, k[0].name);
	/* "bpf_prog_", 16 hex digits of the tag, "_" and the name. */
	UT_EXPECT_EQ(k[0].name[0], 'b');
	UT_EXPECT_STREQ(k[0].name + 25, "_perfprobe");
	static const char hex[] = "0123456789abcdef";
	UT_EXPECT_EQ(k[0].name[9], hex[b[0].tag[0] >> 4]);
	sys_munmap((void *)base, (1 + DATA_PAGES) * 4096);
	sys_close((int)fd);
}

/* A new task's namespaces are reported to its parent's events at the
 * fork; a task that leaves one says where it went: seven entries of
 * device and inode, a new inode for the namespace left. */
UTEST(namespaces_records_at_fork_and_unshare)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_DUMMY);
	a.namespaces = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + 2, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	long pid = sys_fork();
	if (!pid)
		sys_exit(sys_unshare(CLONE_NEWUTS) ? 1 : 0);
	UT_ASSERT(pid > 0);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT_EQ(sys_unshare(CLONE_NEWUTS), 0);
	struct {
		struct perf_event_header h;
		unsigned int pid, tid;
		unsigned long long nr;
		struct perf_ns_link_info info[NR_NAMESPACES];
	} r[2];
	unsigned long long pos = 0;
	for (int i = 0; i < 2; i++) {
		UT_ASSERT(next_record((const void *)base, &pos, PERF_RECORD_NAMESPACES, &r[i], sizeof r[i]));
		UT_EXPECT_EQ(r[i].h.size, 136);
		UT_EXPECT_EQ(r[i].nr, NR_NAMESPACES);
		for (int k = 0; k < NR_NAMESPACES; k++) {
			UT_EXPECT(r[i].info[k].ino != 0);
			UT_EXPECT_EQ(r[i].info[k].dev, r[0].info[0].dev);
		}
	}
	UT_EXPECT_EQ(r[0].pid, pid);
	UT_EXPECT_EQ(r[1].pid, sys_getpid());
	UT_EXPECT(r[1].info[UTS_NS_INDEX].ino != r[0].info[UTS_NS_INDEX].ino);
	UT_EXPECT_EQ(r[1].info[IPC_NS_INDEX].ino, r[0].info[IPC_NS_INDEX].ino);
	/* The child's own unshare reaches no event of this task. */
	UT_EXPECT(!next_record((const void *)base, &pos, PERF_RECORD_NAMESPACES, &r[0], sizeof r[0]));
	sys_munmap((void *)base, 3 * 4096);
	sys_close((int)fd);
}

/* A file whose path does not fit in 4088 bytes is named "//toolong";
 * a new control group is announced with its id and path. */
UTEST(a_path_too_long_and_a_new_control_group)
{
	struct perf_event_attr a = software(PERF_COUNT_SW_DUMMY);
	a.mmap = 1;
	a.cgroup = 1;
	long fd = perf_event_open(&a, 0, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + 2, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	const volatile struct perf_event_mmap_page *pg = (const void *)base;
	unsigned long long pos = 0;
	struct {
		struct perf_event_header h;
		unsigned int pid, tid;
		unsigned long long start, len, pgoff;
		char name[16];
	} m;
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m)); /* the buffer's own */

	/* 17 directories of 250 characters: a path of some 4270 bytes. */
	char dir[251];
	for (int i = 0; i < 250; i++)
		dir[i] = 'd';
	dir[250] = 0;
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/perfdeep", 0755) == 0);
	UT_ASSERT(sys_chdir("/perfdeep") == 0);
	for (int level = 0; level < 17; level++) {
		UT_ASSERT(sys_mkdirat(AT_FDCWD, dir, 0755) == 0);
		UT_ASSERT(sys_chdir(dir) == 0);
	}
	long file = sys_openat(AT_FDCWD, "code", O_RDWR | O_CREAT, 0755);
	UT_ASSERT(file >= 0);
	UT_EXPECT_EQ(sys_write((int)file, "x", 1), 1);
	long code = sys_mmap2(0, 4096, PROT_READ | PROT_EXEC, MAP_PRIVATE, (int)file, 0);
	UT_ASSERT(mapped(code));
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_MMAP, &m, sizeof m));
	UT_EXPECT_EQ(m.h.size, 40 + 16);
	UT_EXPECT_STREQ(m.name, "//toolong");
	sys_munmap((void *)code, 4096);
	sys_close((int)file);
	UT_EXPECT_EQ(sys_chdir("/"), 0);

	sys_mkdirat(AT_FDCWD, "/perfcg", 0755);
	UT_ASSERT(sys_mount("none", "/perfcg", "cgroup2", 0, 0) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/perfcg/profiled", 0755) == 0);
	struct {
		struct perf_event_header h;
		unsigned long long id;
		char path[16];
	} c;
	UT_ASSERT(next_record(pg, &pos, PERF_RECORD_CGROUP, &c, sizeof c));
	UT_EXPECT_EQ(c.h.size, 16 + 16);
	UT_EXPECT_STREQ(c.path, "/profiled");
	struct stat64 st;
	long dirfd = sys_openat(AT_FDCWD, "/perfcg/profiled", O_RDONLY | O_DIRECTORY, 0);
	UT_ASSERT(dirfd >= 0);
	UT_EXPECT_EQ(sys_fstat64((int)dirfd, &st), 0);
	UT_EXPECT_EQ((unsigned int)c.id, (unsigned int)st.st_ino);
	sys_close((int)dirfd);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/perfcg/profiled", AT_REMOVEDIR), 0);
	sys_munmap((void *)base, 3 * 4096);
	sys_close((int)fd);
}

static long move_self(const char *group)
{
	char path[64], text[24];
	user_snprintf(path, sizeof path, "/perfcg%s/cgroup.procs", group);
	user_snprintf(text, sizeof text, "%ld", sys_getpid());
	return write_text(path, text);
}

static unsigned long long count_of(long fd)
{
	unsigned long long v = ~0ULL;
	UT_EXPECT_EQ(sys_read((int)fd, &v, sizeof v), 8);
	return v;
}

static void group_counter_refused(int who, void *arg)
{
	(void)who;
	/* A counter on a group watches every task in it: CPU-wide. */
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	a.exclude_kernel = 1;
	UT_EXPECT_EQ(perf_event_open(&a, *(int *)arg, 0, -1, PERF_FLAG_PID_CGROUP), -EACCES);
}

/* A counter on a control group counts while a task of that group or of
 * one below it runs, not while it runs in a sibling group; moving the
 * running program switches it at once. */
UTEST(a_control_group_counter_counts_the_group_and_those_below)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, "/perfcg", 0755);
	sys_mount("none", "/perfcg", "cgroup2", 0, 0); /* maybe mounted already */
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/perfcg/watched", 0755) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/perfcg/watched/below", 0755) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/perfcg/beside", 0755) == 0);
	int dir = (int)sys_openat(AT_FDCWD, "/perfcg/watched", O_RDONLY | O_DIRECTORY, 0);
	UT_ASSERT(dir >= 0);
	struct perf_event_attr a = software(PERF_COUNT_SW_PAGE_FAULTS);
	long fd = perf_event_open(&a, dir, 0, -1, PERF_FLAG_PID_CGROUP);
	UT_ASSERT(fd >= 0);
	touch_pages(16);
	UT_EXPECT_EQ(count_of(fd), 0);
	UT_ASSERT(move_self("/watched/below") > 0);
	touch_pages(32);
	unsigned long long below = count_of(fd);
	UT_EXPECT(below >= 32);
	UT_ASSERT(move_self("/beside") > 0);
	touch_pages(32);
	UT_EXPECT_EQ(count_of(fd), below);
	UT_ASSERT(move_self("/watched") > 0);
	touch_pages(16);
	UT_EXPECT(count_of(fd) >= below + 16);
	UT_ASSERT(move_self("") > 0);

	/* Not a group directory; no CPU; a group leader on another group. */
	int other = (int)sys_openat(AT_FDCWD, "/perfcg/beside", O_RDONLY | O_DIRECTORY, 0);
	int file = (int)sys_openat(AT_FDCWD, "/perfcg/cgroup.procs", O_RDONLY, 0);
	UT_ASSERT(other >= 0 && file >= 0);
	UT_EXPECT_EQ(perf_event_open(&a, file, 0, -1, PERF_FLAG_PID_CGROUP), -EBADF);
	UT_EXPECT_EQ(perf_event_open(&a, dir, -1, -1, PERF_FLAG_PID_CGROUP), -EINVAL);
	UT_EXPECT_EQ(perf_event_open(&a, other, 0, (int)fd, PERF_FLAG_PID_CGROUP), -EINVAL);
	UT_EXPECT_EQ(write_text("/proc/sys/kernel/perf_event_paranoid", "1"), 1);
	utest_unprivileged(UTEST_UNPRIVILEGED, group_counter_refused, &dir);
	UT_EXPECT_EQ(write_text("/proc/sys/kernel/perf_event_paranoid", "3"), 1);
	sys_close(file);
	sys_close(other);
	sys_close((int)fd);
	sys_close(dir);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/perfcg/watched/below", AT_REMOVEDIR), 0);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/perfcg/watched", AT_REMOVEDIR), 0);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, "/perfcg/beside", AT_REMOVEDIR), 0);
}

/* An event on another task hears of that task's end, with its parent. */
UTEST(a_watched_childs_exit_record)
{
	int go[2];
	UT_ASSERT(sys_pipe2(go, 0) == 0);
	long pid = sys_fork();
	if (!pid) {
		char c;
		sys_read(go[0], &c, 1);
		sys_exit(0);
	}
	UT_ASSERT(pid > 0);
	struct perf_event_attr a = software(PERF_COUNT_SW_DUMMY);
	a.task = 1;
	long fd = perf_event_open(&a, (int)pid, -1, -1, 0);
	UT_ASSERT(fd >= 0);
	long base = map_event(fd, 1 + 2, PROT_READ, MAP_SHARED, 0);
	UT_ASSERT(mapped(base));
	UT_EXPECT_EQ(sys_write(go[1], "x", 1), 1);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	struct {
		struct perf_event_header h;
		unsigned int pid, ppid, tid, ptid;
		unsigned long long time;
	} t;
	unsigned long long pos = 0;
	UT_ASSERT(next_record((const void *)base, &pos, PERF_RECORD_EXIT, &t, sizeof t));
	UT_EXPECT_EQ(t.h.size, 32);
	UT_EXPECT_EQ(t.pid, pid);
	UT_EXPECT_EQ(t.tid, pid);
	UT_EXPECT_EQ(t.ppid, sys_getpid());
	UT_EXPECT_EQ(t.ptid, sys_getpid());
	sys_munmap((void *)base, 3 * 4096);
	sys_close((int)fd);
	sys_close(go[0]);
	sys_close(go[1]);
}

/* Call chains as a profiler reads them.  This file is built with frame
 * records (cmake/user.cmake), so a sample taken in chain_leaf can be
 * walked back into chain_caller: chain_return is where it returns to. */
static volatile unsigned long chain_return;

static __attribute__((noinline)) void chain_leaf(int switches, volatile char *page, int go, int back)
{
	chain_return = (unsigned long)__builtin_return_address(0);
	if (switches) {
		/* The child answers only once woken: this task switches out
		 * here, at the write's wake-up or waiting for the answer. */
		char c = 'x';
		sys_write(go, &c, 1);
		sys_read(back, &c, 1);
	} else {
		*page = 1;
	}
	__asm__ volatile("" ::: "memory");
}

static __attribute__((noinline)) void chain_caller(int switches, volatile char *page, int go, int back)
{
	chain_leaf(switches, page, go, back);
	/* Not a tail call: the leaf returns here. */
	__asm__ volatile("" ::: "memory");
}

/* A sample taken in the kernel (a switch) carries the kernel marker and
 * kernel frames, then the user marker and the user frames; one taken at
 * a user instruction (a fault) only the user part. */
UTEST(samples_carry_the_call_chains_of_kernel_and_program)
{
	static const struct {
		unsigned long long config;
		int in_kernel;
	} cases[] = {
		{PERF_COUNT_SW_PAGE_FAULTS, 0},
		{PERF_COUNT_SW_CONTEXT_SWITCHES, 1},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		struct perf_event_attr a = software(cases[i].config);
		a.sample_period = 1;
		a.sample_type = PERF_SAMPLE_TID | PERF_SAMPLE_CALLCHAIN;
		a.sample_max_stack = 32;
		a.disabled = 1;
		long fd = perf_event_open(&a, 0, -1, -1, 0);
		UT_ASSERT(fd >= 0);
		long base = map_event(fd, 1 + DATA_PAGES, PROT_READ | PROT_WRITE, MAP_SHARED, 0);
		UT_ASSERT(mapped(base));
		volatile struct perf_event_mmap_page *pg = (volatile struct perf_event_mmap_page *)base;
		long page = sys_mmap2(0, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		UT_ASSERT(mapped(page));
		int go[2], back[2];
		UT_ASSERT(sys_pipe2(go, 0) == 0 && sys_pipe2(back, 0) == 0);
		long pid = sys_fork();
		if (!pid) {
			char c;
			sys_read(go[0], &c, 1);
			sys_write(back[1], &c, 1);
			sys_exit(0);
		}
		UT_ASSERT(pid > 0);

		UT_EXPECT_EQ(sys_ioctl((int)fd, PERF_EVENT_IOC_ENABLE, 0), 0);
		chain_caller(cases[i].in_kernel, (volatile char *)page, go[1], back[0]);
		UT_EXPECT_EQ(sys_ioctl((int)fd, PERF_EVENT_IOC_DISABLE, 0), 0);
		if (!cases[i].in_kernel) {
			char c = 'x';
			sys_write(go[1], &c, 1);
		}
		int status;
		UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);

		unsigned long long pos = 0;
		struct {
			struct perf_event_header h;
			unsigned int pid, tid;
			unsigned long long nr;
			unsigned long long ips[64];
		} s;
		int found = 0;
		while (next_record(pg, &pos, PERF_RECORD_SAMPLE, &s, sizeof s)) {
			UT_EXPECT_EQ(s.h.size, 24 + 8 * s.nr);
			UT_ASSERT(s.nr <= 64);
			/* The markers: kernel first if at all, the user one once. */
			unsigned int user = (unsigned int)s.nr;
			for (unsigned int k = 0; k < s.nr; k++) {
				if (s.ips[k] == PERF_CONTEXT_KERNEL)
					UT_EXPECT_EQ(k, 0);
				if (s.ips[k] == PERF_CONTEXT_USER) {
					UT_EXPECT_EQ(user, s.nr);
					user = k;
				}
			}
			UT_ASSERT(user < s.nr);
			if (cases[i].in_kernel) {
				UT_EXPECT_EQ(s.ips[0], PERF_CONTEXT_KERNEL);
				/* Kernel frames between the markers, all in the kernel. */
				UT_EXPECT(user >= 2);
				for (unsigned int k = 1; k < user; k++)
					UT_EXPECT(s.ips[k] >= 0xc0000000ull);
			}
			for (unsigned int k = user + 1; k < s.nr; k++)
				UT_EXPECT(s.ips[k] < 0xc0000000ull);
			/* Taken in the leaf: its instruction, then its caller. */
			if (user + 2 < s.nr && s.ips[user + 1] >= (unsigned long)chain_leaf &&
			    s.ips[user + 1] < (unsigned long)chain_caller) {
				UT_EXPECT_EQ(s.ips[user + 2], chain_return);
				found++;
			}
		}
		pg->data_tail = pos;
		UT_EXPECT(found >= 1);
		sys_close(go[0]);
		sys_close(go[1]);
		sys_close(back[0]);
		sys_close(back[1]);
		sys_munmap((void *)page, 4096);
		sys_munmap((void *)base, (1 + DATA_PAGES) * 4096);
		sys_close((int)fd);
	}
}
