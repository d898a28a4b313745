/* Counters on a control group opened, steered and closed in every order,
 * alone and as groups, while the program moves between groups and its
 * children come and go, and counters that turn themselves off at the
 * switch that takes them off: task switches and exits find no processor
 * context on the list without group counters (the kernel warns of one),
 * and a counter of the whole processor beside them keeps counting. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/perf_event.h>
#include <ovrin/stat.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define ROOT "/perfcgc"

static long perf_event_open(void *attr, int pid, int cpu, int group_fd, unsigned long flags)
{
	return syscall5(__NR_perf_event_open, __SC(attr), pid, cpu, group_fd, flags);
}

static struct perf_event_attr software(unsigned long long config, int disabled)
{
	struct perf_event_attr a;
	memset(&a, 0, sizeof a);
	a.type = PERF_TYPE_SOFTWARE;
	a.size = sizeof a;
	a.config = config;
	a.disabled = (unsigned)disabled;
	return a;
}

static long write_text(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return r;
}

static long move_to(const char *group, long pid)
{
	char path[64], text[24];
	user_snprintf(path, sizeof path, ROOT "%s/cgroup.procs", group);
	user_snprintf(text, sizeof text, "%ld", pid);
	return write_text(path, text);
}

/* A child in the watched group that switches out a few times and ends. */
static void child_in_group(void)
{
	long pid = sys_fork();
	if (pid == 0) {
		for (int i = 0; i < 3; i++)
			sys_sched_yield();
		sys_exit_group(0);
	}
	if (pid > 0) {
		move_to("/w", pid);
		int status;
		sys_wait4((int)pid, &status, 0, 0);
	}
}

/* Faults on n fresh pages. */
static void touch_pages(int n)
{
	long p = sys_mmap2(0, (unsigned long)n * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (sys_failed(p))
		return;
	for (int i = 0; i < n; i++)
		((volatile char *)p)[i * 4096] = 1;
	sys_munmap((void *)p, (unsigned long)n * 4096);
}

enum {
	OPEN_DISABLED = 1,
	ENABLE = 2,
	DISABLE = 4,
	GROUP = 8,
	CLOSE_LEADER_FIRST = 16,
	MOVE_WHILE_OPEN = 32,
	REFRESH = 64,
};

static const struct {
	const char *what;
	int how;
} shapes[] = {
	{"one counter", 0},
	{"one opened off", OPEN_DISABLED},
	{"one opened off and turned on", OPEN_DISABLED | ENABLE},
	{"one turned off", DISABLE},
	{"one turned off and on", DISABLE | ENABLE},
	{"a group", GROUP},
	{"a group, its leader closed first", GROUP | CLOSE_LEADER_FIRST},
	{"a group opened off and turned on", GROUP | OPEN_DISABLED | ENABLE},
	{"a group turned off", GROUP | DISABLE},
	{"one while the program moves", MOVE_WHILE_OPEN},
	{"a group while the program moves", GROUP | MOVE_WHILE_OPEN | CLOSE_LEADER_FIRST},
	{"one turning itself off at its first switch", OPEN_DISABLED | REFRESH},
	{"a group turning itself off at its first switch", GROUP | OPEN_DISABLED | REFRESH},
};

UTEST(no_context_switches_with_the_groups_once_their_counters_are_gone)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, ROOT, 0755);
	sys_mount("none", ROOT, "cgroup2", 0, 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, ROOT "/w", 0755) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, ROOT "/o", 0755) == 0);
	int dir = (int)sys_openat(AT_FDCWD, ROOT "/w", O_RDONLY | O_DIRECTORY, 0);
	UT_ASSERT(dir >= 0);
	long warned = utest_warn_count();
	UT_ASSERT(warned >= 0);
	for (unsigned int i = 0; i < sizeof shapes / sizeof shapes[0]; i++) {
		int how = shapes[i].how;
		struct perf_event_attr a = software(PERF_COUNT_SW_CONTEXT_SWITCHES, how & OPEN_DISABLED);
		if (how & REFRESH)
			a.sample_period = 1;
		long leader = perf_event_open(&a, dir, 0, -1, PERF_FLAG_PID_CGROUP);
		UT_ASSERT(leader >= 0);
		long sibling = -1;
		if (how & GROUP) {
			struct perf_event_attr b = software(PERF_COUNT_SW_PAGE_FAULTS, 0);
			sibling = perf_event_open(&b, dir, 0, (int)leader, PERF_FLAG_PID_CGROUP);
			UT_ASSERT(sibling >= 0);
		}
		unsigned long flag = (how & GROUP) ? PERF_IOC_FLAG_GROUP : 0;
		if (how & DISABLE)
			UT_EXPECT_EQ(sys_ioctl((int)leader, PERF_EVENT_IOC_DISABLE, flag), 0);
		if (how & ENABLE)
			UT_EXPECT_EQ(sys_ioctl((int)leader, PERF_EVENT_IOC_ENABLE, flag), 0);
		/* On for one overflow: the switch that counts it turns it off
		 * as the processor's group counters go out. */
		if (how & REFRESH)
			UT_EXPECT_EQ(sys_ioctl((int)leader, PERF_EVENT_IOC_REFRESH, 1), 0);
		/* A counter of the whole processor beside them keeps counting
		 * whatever the group counters do at a switch. */
		struct perf_event_attr c = software(PERF_COUNT_SW_PAGE_FAULTS, 0);
		long cpu_wide = perf_event_open(&c, -1, 0, -1, 0);
		UT_ASSERT(cpu_wide >= 0);
		child_in_group();
		unsigned long long before = 0, after = 0;
		UT_EXPECT_EQ(sys_read((int)cpu_wide, &before, sizeof before), 8);
		touch_pages(8);
		UT_EXPECT_EQ(sys_read((int)cpu_wide, &after, sizeof after), 8);
		if (after < before + 8)
			utest_fail(__FILE__, __LINE__, shapes[i].what, "the processor's counter went from %llu to %llu",
				   before, after);
		sys_close((int)cpu_wide);
		if (how & MOVE_WHILE_OPEN) {
			UT_EXPECT(move_to("/w", sys_getpid()) > 0);
			child_in_group();
			UT_EXPECT(move_to("/o", sys_getpid()) > 0);
		}
		if (how & CLOSE_LEADER_FIRST) {
			sys_close((int)leader);
			child_in_group();
			sys_close((int)sibling);
		} else {
			if (sibling >= 0)
				sys_close((int)sibling);
			sys_close((int)leader);
		}
		if (how & MOVE_WHILE_OPEN)
			UT_EXPECT(move_to("", sys_getpid()) > 0);
		/* Gone: a child's switches and exit meet no group context. */
		child_in_group();
		long now = utest_warn_count();
		if (now != warned)
			utest_fail(__FILE__, __LINE__, shapes[i].what, "%ld warnings", now - warned);
		warned = now;
	}
	sys_close(dir);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, ROOT "/w", AT_REMOVEDIR), 0);
	UT_EXPECT_EQ(sys_unlinkat(AT_FDCWD, ROOT "/o", AT_REMOVEDIR), 0);
}
