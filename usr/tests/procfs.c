/* /proc as a program sees it: mounted on /proc, the process's own "stat",
 * "status" and descriptor links, and the system files "meminfo",
 * "loadavg", "uptime" and "cpuinfo". */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

static char text[4096];

/* The whole text of path into text (terminated); its length or -errno. */
static long read_file(const char *path)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (sys_failed(fd))
		return fd;
	long used = 0, n;
	while (used < (long)sizeof text - 1 && (n = sys_read((int)fd, text + used, sizeof text - 1 - used)) > 0)
		used += n;
	sys_close((int)fd);
	text[used] = 0;
	return used;
}

static void mount_proc(void)
{
	static int mounted;
	if (mounted)
		return;
	sys_mkdirat(AT_FDCWD, "/proc", 0555);
	long r = sys_mount("proc", "/proc", "proc", 0, 0);
	mounted = !sys_failed(r) || r == -EBUSY;
}

/* The number of space-separated fields after the last ')'. */
static int fields_after_name(const char *s)
{
	const char *close = 0;
	for (const char *p = s; *p; p++)
		if (*p == ')')
			close = p;
	if (!close)
		return -1;
	int fields = 0;
	for (const char *p = close + 1; *p && *p != '\n'; p++)
		if (*p == ' ')
			fields++;
	return fields;
}

UTEST(self_stat_names_this_process)
{
	mount_proc();
	UT_ASSERT(read_file("/proc/self/stat") > 0);
	char prefix[32];
	user_snprintf(prefix, sizeof prefix, "%ld (procfs) R ", sys_getpid());
	UT_EXPECT_EQ(strncmp(text, prefix, strlen(prefix)), 0);
	/* pid and name, then 50 more fields. */
	UT_EXPECT_EQ(fields_after_name(text), 50);
	UT_EXPECT(text[strlen(text) - 1] == '\n');
}

UTEST(self_status_and_statm)
{
	mount_proc();
	UT_ASSERT(read_file("/proc/self/status") > 0);
	UT_EXPECT_EQ(strncmp(text, "Name:\tprocfs\n", 13), 0);
	char pid_line[32];
	user_snprintf(pid_line, sizeof pid_line, "\nPid:\t%ld\n", sys_getpid());
	int found = 0;
	for (const char *p = text; *p; p++)
		if (!strncmp(p, pid_line, strlen(pid_line)))
			found = 1;
	UT_EXPECT(found);
	UT_ASSERT(read_file("/proc/self/statm") > 0);
	UT_EXPECT(text[0] >= '1' && text[0] <= '9');
}

UTEST(descriptor_links_lead_to_the_open_files)
{
	mount_proc();
	long fd = sys_openat(AT_FDCWD, "/proc/meminfo", O_RDONLY, 0);
	UT_ASSERT(!sys_failed(fd));
	char path[40], target[64];
	user_snprintf(path, sizeof path, "/proc/self/fd/%ld", fd);
	long n = syscall4(__NR_readlinkat, AT_FDCWD, (long)path, (long)target, sizeof target - 1);
	UT_ASSERT(n > 0);
	target[n] = 0;
	UT_EXPECT_STREQ(target, "/proc/meminfo");
	sys_close((int)fd);
	UT_EXPECT_EQ(syscall4(__NR_readlinkat, AT_FDCWD, (long)path, (long)target, sizeof target), -ENOENT);
}

UTEST(meminfo_starts_with_the_totals)
{
	mount_proc();
	UT_ASSERT(read_file("/proc/meminfo") > 0);
	UT_EXPECT_EQ(strncmp(text, "MemTotal:       ", 16), 0);
	UT_EXPECT_EQ(strncmp(text + 24, " kB\nMemFree:        ", 20), 0);
}

UTEST(loadavg_uptime_and_cpuinfo)
{
	mount_proc();
	UT_ASSERT(read_file("/proc/loadavg") > 0);
	UT_EXPECT(text[1] == '.' && text[4] == ' ');
	UT_ASSERT(read_file("/proc/uptime") > 0);
	UT_EXPECT(strchr(text, '.') != 0);
	UT_ASSERT(read_file("/proc/cpuinfo") > 0);
	UT_EXPECT_EQ(strncmp(text, "processor\t: 0\n", 14), 0);
}

/* The record is shown on the console, where the boot test compares it
 * with what the processor layer prints at start-up. */
UTEST(cpuinfo_shown)
{
	mount_proc();
	long n = read_file("/proc/cpuinfo");
	UT_ASSERT(n > 0);
	UT_EXPECT_EQ(sys_write(1, text, n), n);
}

UTEST(files_of_other_subsystems)
{
	mount_proc();
	UT_ASSERT(read_file("/proc/devices") > 0);
	UT_EXPECT_EQ(strncmp(text, "Character devices:\n", 19), 0);
	UT_ASSERT(read_file("/proc/iomem") > 0);
	UT_EXPECT(strchr(text, ':') != 0);
	UT_ASSERT(read_file("/proc/kallsyms") > 0);
	UT_EXPECT(strchr(text, ' ') != 0);
	UT_EXPECT(read_file("/proc/vmallocinfo") >= 0);
	UT_ASSERT(read_file("/proc/crypto") > 0);
	UT_EXPECT_EQ(strncmp(text, "name         : ", 15), 0);
	UT_ASSERT(read_file("/proc/interrupts") > 0);
	UT_EXPECT(strchr(text, 'E') != 0);
}

UTEST(names_that_are_not_processes)
{
	mount_proc();
	UT_EXPECT_EQ(read_file("/proc/01/stat"), -ENOENT);
	UT_EXPECT_EQ(read_file("/proc/1a/stat"), -ENOENT);
	UT_EXPECT_EQ(read_file("/proc/self/nosuchfile"), -ENOENT);
}
