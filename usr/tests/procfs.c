/* /proc as a program sees it: mounted on /proc, the process's own "stat",
 * "status", descriptor links, mount tables, core-dump filter, login uid,
 * memory and namespace links, the state of a child at each stage of its
 * life and where it sleeps, the queued signals of "status", the access
 * letters of "maps", and the system files "meminfo", "loadavg", "uptime"
 * and "cpuinfo". */
#include <ovrin/dirent.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/in.h>
#include <ovrin/mman.h>
#include <ovrin/mount.h>
#include <ovrin/personality.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/socket.h>
#include <ovrin/stat.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <ovrin/utsname.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

static char text[4096];

/* The whole text of path into text (terminated); its length or -errno. */
static long read_file(const char *path)
{
	return utest_read_file(path, text, sizeof text);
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
	utest_mount_proc();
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
	utest_mount_proc();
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
	utest_mount_proc();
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

/* Reading a descriptor folder comes to an end, whatever the buffer
 * holds per call, and names each open descriptor once, in order: a
 * listing that restarted at the last descriptor returned it forever. */
UTEST(descriptor_folders_list_each_descriptor_once)
{
	static const char *const folders[] = {"/proc/self/fd", "/proc/self/fdinfo"};
	static const unsigned int sizes[] = {32, 64, 1024};
	utest_mount_proc();
	for (unsigned int f = 0; f < 2; f++) {
		for (unsigned int s = 0; s < 3; s++) {
			long dir = sys_openat(AT_FDCWD, folders[f], O_RDONLY | O_DIRECTORY, 0);
			UT_ASSERT(!sys_failed(dir));
			char buf[1024];
			long got, calls = 0, last = -1, numbers = 0, dir_seen = 0;
			while ((got = sys_getdents64((int)dir, (struct dirent64 *)buf, sizes[s])) > 0 && ++calls < 64) {
				for (long off = 0; off < got;) {
					struct dirent64 *d = (struct dirent64 *)(buf + off);
					off += d->d_reclen;
					if (d->d_name[0] == '.')
						continue;
					long n = 0;
					for (const char *c = d->d_name; *c; c++)
						n = n * 10 + (*c - '0');
					UT_EXPECT(n > last);
					last = n;
					numbers++;
					dir_seen += n == dir;
				}
			}
			UT_EXPECT_EQ(got, 0);
			UT_EXPECT_EQ(dir_seen, 1);
			UT_EXPECT(numbers >= 1 && numbers <= dir + 1);
			sys_close((int)dir);
		}
	}
}

/* Field n (1-based, counted after the name's closing parenthesis as
 * field 3) of a stat line. */
static long stat_field(const char *s, int n)
{
	const char *p = s;
	for (const char *q = s; *q; q++)
		if (*q == ')')
			p = q + 2;
	for (int i = 3; i < n; i++) {
		while (*p && *p != ' ')
			p++;
		if (*p)
			p++;
	}
	long sign = 1, v = 0;
	if (*p == '-')
		sign = -1, p++;
	while (*p >= '0' && *p <= '9')
		v = v * 10 + (*p++ - '0');
	return sign * v;
}

/* The controlling terminal shows in "stat" as its device number (field
 * 7) with its foreground group (field 8): ps names a process's terminal
 * from them.  A process without one shows 0 and -1. */
UTEST(stat_shows_the_controlling_terminal)
{
	utest_mount_proc();
	UT_ASSERT(read_file("/proc/self/stat") > 0);
	UT_EXPECT_EQ(stat_field(text, 7), 0);
	UT_EXPECT_EQ(stat_field(text, 8), -1);

	long r = syscall4(__NR_mknodat, AT_FDCWD, (long)"/ttyS0-procfs", S_IFCHR | 0600, (4 << 8) | 64);
	UT_ASSERT(r == 0 || r == -EEXIST);
	int fds[2];
	UT_ASSERT(sys_pipe2(fds, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		/* A session leader opening a terminal gets it as its own. */
		syscall0(__NR_setsid);
		long tty = sys_openat(AT_FDCWD, "/ttyS0-procfs", O_RDWR, 0);
		long n = tty < 0 ? 0 : utest_read_file("/proc/self/stat", text, sizeof text);
		sys_write(fds[1], text, n > 0 ? n : 0);
		sys_exit_group(0);
	}
	UT_ASSERT(pid > 0);
	sys_close(fds[1]);
	long got = 0, n;
	while ((n = sys_read(fds[0], text + got, sizeof text - 1 - got)) > 0)
		got += n;
	text[got] = 0;
	sys_close(fds[0]);
	int status;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_ASSERT(got > 0);
	UT_EXPECT_EQ(stat_field(text, 6), pid);
	UT_EXPECT_EQ(stat_field(text, 7), (4 << 8) | 64);
	UT_EXPECT_EQ(stat_field(text, 8), pid);
	sys_unlinkat(AT_FDCWD, "/ttyS0-procfs", 0);
}

UTEST(meminfo_starts_with_the_totals)
{
	utest_mount_proc();
	UT_ASSERT(read_file("/proc/meminfo") > 0);
	UT_EXPECT_EQ(strncmp(text, "MemTotal:       ", 16), 0);
	UT_EXPECT_EQ(strncmp(text + 24, " kB\nMemFree:        ", 20), 0);
}

UTEST(loadavg_uptime_and_cpuinfo)
{
	utest_mount_proc();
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
	utest_mount_proc();
	long n = read_file("/proc/cpuinfo");
	UT_ASSERT(n > 0);
	UT_EXPECT_EQ(sys_write(1, text, n), n);
}

UTEST(files_of_other_subsystems)
{
	utest_mount_proc();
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
	utest_mount_proc();
	UT_EXPECT_EQ(read_file("/proc/01/stat"), -ENOENT);
	UT_EXPECT_EQ(read_file("/proc/1a/stat"), -ENOENT);
	UT_EXPECT_EQ(read_file("/proc/self/nosuchfile"), -ENOENT);
}

/* Whether needle occurs in s. */
static int contains(const char *s, const char *needle)
{
	for (unsigned long n = strlen(needle); *s; s++)
		if (!strncmp(s, needle, n))
			return 1;
	return 0;
}

/* Writes text to path (opened for writing): the count or -errno. */
static long write_file(const char *path, const char *s)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, s, strlen(s));
	sys_close((int)fd);
	return r;
}

/* The root mount is its own parent and lies at "/" both within its file
 * system and in the namespace. */
UTEST(mountinfo_shows_the_root)
{
	utest_mount_proc();
	UT_ASSERT(read_file("/proc/self/mountinfo") > 0);
	const char *p = text;
	long id = 0, parent = -1;
	while (*p >= '0' && *p <= '9')
		id = id * 10 + (*p++ - '0');
	UT_ASSERT(*p++ == ' ');
	parent = 0;
	while (*p >= '0' && *p <= '9')
		parent = parent * 10 + (*p++ - '0');
	UT_EXPECT_EQ(id, parent);
	UT_ASSERT(*p++ == ' ');
	while ((*p >= '0' && *p <= '9') || *p == ':')
		p++;
	UT_EXPECT_EQ(strncmp(p, " / / rw - ", 10), 0);
	/* /proc itself is listed, with its type and source. */
	int proc_listed = 0;
	for (const char *q = text; *q; q++)
		if (!strncmp(q, " /proc rw", 9) && contains(q, " - proc proc rw"))
			proc_listed = 1;
	UT_EXPECT(proc_listed);
	UT_ASSERT(read_file("/proc/self/mounts") > 0);
	UT_EXPECT(contains(text, "proc /proc proc rw"));
}

UTEST(coredump_filter_round_trip)
{
	utest_mount_proc();
	UT_ASSERT(read_file("/proc/self/coredump_filter") == 9);
	UT_EXPECT_EQ(write_file("/proc/self/coredump_filter", "0x1ff"), 5);
	read_file("/proc/self/coredump_filter");
	UT_EXPECT_STREQ(text, "000001ff\n");
	UT_EXPECT_EQ(write_file("/proc/self/coredump_filter", "0x23"), 4);
	/* A bad value changes nothing. */
	UT_EXPECT_EQ(write_file("/proc/self/coredump_filter", "0xzz"), -EINVAL);
	UT_EXPECT_EQ(write_file("/proc/self/coredump_filter", ""), -EINVAL);
	read_file("/proc/self/coredump_filter");
	UT_EXPECT_STREQ(text, "00000023\n");
}

UTEST(loginuid_rules)
{
	utest_mount_proc();
	read_file("/proc/self/loginuid");
	UT_EXPECT_STREQ(text, "4294967295");
	UT_EXPECT_EQ(write_file("/proc/self/loginuid", "12x"), -EINVAL);
	/* Only the process itself names who logged in (run as process 1,
	 * there is no other process to try). */
	int other = sys_getpid() != 1;
	if (other)
		UT_EXPECT_EQ(write_file("/proc/1/loginuid", "500"), -EPERM);
	long fd = sys_openat(AT_FDCWD, "/proc/self/loginuid", O_WRONLY, 0);
	UT_ASSERT(!sys_failed(fd));
	/* Only at the start of the file. */
	__s64 pos = 0;
	UT_EXPECT_EQ(sys_llseek((int)fd, 1, &pos, 0), 0);
	UT_EXPECT_EQ(sys_write((int)fd, "600", 3), -EINVAL);
	UT_EXPECT_EQ(sys_llseek((int)fd, 0, &pos, 0), 0);
	UT_EXPECT_EQ(sys_write((int)fd, "500", 3), 3);
	sys_close((int)fd);
	read_file("/proc/self/loginuid");
	UT_EXPECT_STREQ(text, "500");
	read_file("/proc/self/sessionid");
	UT_EXPECT(strcmp(text, "4294967295") != 0);
	if (other) {
		read_file("/proc/1/loginuid");
		UT_EXPECT_STREQ(text, "4294967295");
	}
}

static char target[64] = "the memory of this process";

UTEST(mem_of_self)
{
	utest_mount_proc();
	long fd = sys_openat(AT_FDCWD, "/proc/self/mem", O_RDWR, 0);
	UT_ASSERT(!sys_failed(fd));
	__s64 pos = 0;
	char got[32] = {0};
	UT_EXPECT_EQ(sys_llseek((int)fd, (long)target, &pos, 0), 0);
	UT_EXPECT_EQ(pos, (__s64)(long)target);
	UT_EXPECT_EQ(sys_read((int)fd, got, 13), 13);
	UT_EXPECT_EQ(strncmp(got, "the memory of", 13), 0);
	/* The position moved on by what was read. */
	UT_EXPECT_EQ(sys_llseek((int)fd, 0, &pos, 1), 0);
	UT_EXPECT_EQ(pos, (__s64)(long)target + 13);
	UT_EXPECT_EQ(sys_write((int)fd, "_", 1), 1);
	UT_EXPECT_STREQ(target, "the memory of_this process");
	/* Nothing is mapped at 0; no third way of seeking. */
	UT_EXPECT_EQ(sys_llseek((int)fd, 0, &pos, 0), 0);
	UT_EXPECT_EQ(sys_read((int)fd, got, 4), -EIO);
	UT_EXPECT_EQ(sys_llseek((int)fd, 0, &pos, 2), -EINVAL);
	sys_close((int)fd);
}

UTEST(namespace_links)
{
	utest_mount_proc();
	char link[64];
	long n = syscall4(__NR_readlinkat, AT_FDCWD, (long)"/proc/self/ns/ipc", (long)link, sizeof link - 1);
	UT_ASSERT(n > 0);
	link[n] = 0;
	UT_EXPECT_STREQ(link, "ipc:[4026531839]");
	/* Followed, the link is the namespace file. */
	long fd = sys_openat(AT_FDCWD, "/proc/self/ns/ipc", O_RDONLY, 0);
	UT_EXPECT(!sys_failed(fd));
	if (!sys_failed(fd))
		sys_close((int)fd);
}

/* Read while the process is in the read call: its number (3) and six
 * arguments, then the stack pointer and program counter. */
UTEST(syscall_of_self)
{
	utest_mount_proc();
	UT_ASSERT(read_file("/proc/self/syscall") > 0);
	UT_EXPECT_EQ(strncmp(text, "3 0x", 4), 0);
	int fields = 1;
	for (const char *p = text; *p; p++)
		if (*p == ' ')
			fields++;
	UT_EXPECT_EQ(fields, 9);
}

/* The value after label in text (up to the line's end), or null. */
static const char *line_after(const char *s, const char *label)
{
	unsigned long n = strlen(label);
	for (; *s; s++)
		if ((s == text || s[-1] == '\n') && !strncmp(s, label, n))
			return s + n;
	return 0;
}

/* "Groups:" lists the supplementary groups in their sorted order, each
 * followed by a space; none leaves the single space. */
UTEST(status_shows_the_supplementary_groups)
{
	static const struct {
		int count;
		unsigned int groups[4];
		const char *shown;
	} cases[] = {
		{3, {100, 5, 70000}, "5 100 70000 \n"},
		{1, {0}, "0 \n"},
		{0, {0}, " \n"},
	};
	utest_mount_proc();
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		UT_ASSERT(syscall2(__NR_setgroups, cases[i].count, (long)cases[i].groups) == 0);
		UT_ASSERT(read_file("/proc/self/status") > 0);
		const char *groups = line_after(text, "Groups:\t");
		UT_ASSERT(groups);
		unsigned long n = strlen(cases[i].shown);
		if (strncmp(groups, cases[i].shown, n))
			utest_fail(__FILE__, __LINE__, "Groups:", "case %u: \"%.20s\"", i, groups);
	}
}

/* "version" is the banner filled from what uname reports: the system
 * name, "version" and the release first, the version string last. */
UTEST(version_is_the_banner_of_uname)
{
	utest_mount_proc();
	struct new_utsname u;
	UT_ASSERT(sys_newuname(&u) == 0);
	long len = read_file("/proc/version");
	UT_ASSERT(len > 0);
	char head[160], tail[80];
	user_snprintf(head, sizeof head, "%s version %s (", u.sysname, u.release);
	user_snprintf(tail, sizeof tail, ") %s\n", u.version);
	UT_EXPECT_EQ(strncmp(text, head, strlen(head)), 0);
	long tail_len = (long)strlen(tail);
	UT_EXPECT(len > tail_len && !strcmp(text + len - tail_len, tail));
}

/* The state of a process as "status" and "stat" show it: running (the
 * program itself), stopped, and a zombie nobody has waited for yet.  (Each
 * stage is one the program can wait for, on a board without a tick too.) */
static int state_is(long pid, const char *state)
{
	char path[40];
	user_snprintf(path, sizeof path, "/proc/%ld/status", pid);
	if (read_file(path) <= 0)
		return 0;
	const char *shown = line_after(text, "State:\t");
	if (!shown || strncmp(shown, state, strlen(state)) || shown[strlen(state)] != '\n')
		return 0;
	user_snprintf(path, sizeof path, "/proc/%ld/stat", pid);
	if (read_file(path) <= 0)
		return 0;
	const char *close = 0;
	for (const char *p = text; *p; p++)
		if (*p == ')')
			close = p;
	return close && close[1] == ' ' && close[2] == state[0];
}

UTEST(a_childs_state_at_each_stage_of_its_life)
{
	utest_mount_proc();
	UT_EXPECT(state_is(sys_getpid(), "R (running)"));
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		char c;
		sys_read(p[0], &c, 1);
		sys_exit_group(0);
	}
	UT_ASSERT(pid > 0);
	UT_EXPECT_EQ(sys_kill((int)pid, SIGSTOP), 0);
	int status = 0;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, WUNTRACED, 0), pid);
	UT_EXPECT(state_is(pid, "T (stopped)"));
	UT_EXPECT_EQ(sys_kill((int)pid, SIGCONT), 0);
	UT_EXPECT_EQ(sys_write(p[1], "x", 1), 1);
	siginfo_t info;
	UT_EXPECT_EQ(sys_waitid(P_PID, (int)pid, &info, WEXITED | WNOWAIT, 0), 0);
	UT_EXPECT(state_is(pid, "Z (zombie)"));
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	sys_close(p[0]);
	sys_close(p[1]);
}

/* "SigQ" shows the signals queued for the process's user, against its
 * limit of pending signals: real-time signals kept blocked stay queued,
 * one entry each, until they are taken. */
static long sigq(unsigned long *limit)
{
	if (read_file("/proc/self/status") <= 0)
		return -1;
	const char *q = line_after(text, "SigQ:\t");
	if (!q)
		return -1;
	long n = 0;
	for (; *q >= '0' && *q <= '9'; q++)
		n = n * 10 + (*q - '0');
	if (*q++ != '/')
		return -1;
	*limit = 0;
	for (; *q >= '0' && *q <= '9'; q++)
		*limit = *limit * 10 + (unsigned long)(*q - '0');
	return n;
}

UTEST(status_counts_the_queued_signals)
{
	utest_mount_proc();
	const int sig = 40;
	unsigned long long mask = 1ULL << (sig - 1), old = 0;
	UT_ASSERT(sys_rt_sigprocmask(SIG_BLOCK, &mask, &old) == 0);
	unsigned long limit = 0;
	long before = sigq(&limit);
	UT_ASSERT(before >= 0);
	struct rlimit rl;
	UT_ASSERT(sys_getrlimit(RLIMIT_SIGPENDING, &rl) == 0);
	UT_EXPECT_EQ(limit, rl.rlim_cur);
	for (int i = 0; i < 3; i++)
		UT_EXPECT_EQ(sys_kill((int)sys_getpid(), sig), 0);
	UT_EXPECT_EQ(sigq(&limit), before + 3);
	struct __kernel_timespec now = {0, 0};
	for (int i = 0; i < 3; i++)
		UT_EXPECT_EQ(sys_rt_sigtimedwait(&mask, 0, &now), sig);
	UT_EXPECT_EQ(sigq(&limit), before);
	sys_rt_sigprocmask(SIG_SETMASK, &old, 0);
}

/* Where a sleeping child waits: "wchan" names the function that chose to
 * sleep, never one of the scheduler's own, whichever way the sleep went
 * (a receive with no time-out through schedule_timeout, a pipe's wait
 * queue, a timed sleep, a poll through the high-resolution time-out). */
UTEST(wchan_names_the_sleeper_not_the_scheduler)
{
	static const char *const sleepers[] = {"a UDP receive", "a pipe read", "a nanosleep", "a poll"};
	utest_mount_proc();
	for (int i = 0; i < 4; i++) {
		int p[2];
		UT_ASSERT(sys_pipe2(p, 0) == 0);
		long pid = sys_fork();
		if (pid == 0) {
			char c;
			if (i == 0) {
				long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
				sys_recvfrom((int)fd, &c, 1, 0, 0, 0);
			} else if (i == 1) {
				sys_read(p[0], &c, 1);
			} else if (i == 2) {
				struct __kernel_timespec t = {30, 0};
				sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, 0);
			} else {
				syscall3(__NR_poll, 0, 0, 30000);
			}
			sys_exit_group(0);
		}
		UT_ASSERT(pid > 0);
		int asleep = 0;
		for (int tries = 0; tries < 200 && !asleep; tries++) {
			struct __kernel_timespec t = {0, 5000000};
			sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, 0);
			asleep = state_is(pid, "S (sleeping)");
		}
		char path[40];
		user_snprintf(path, sizeof path, "/proc/%ld/wchan", pid);
		long n = read_file(path);
		if (!asleep || n <= 0 || !strcmp(text, "0") || !strncmp(text, "schedule", 8) ||
		    !strncmp(text, "__schedule", 10))
			utest_fail(__FILE__, __LINE__, "wchan", "%s: asleep %d, wchan \"%s\"", sleepers[i], asleep,
				   n > 0 ? text : "");
		sys_kill((int)pid, SIGKILL);
		int status;
		sys_wait4((int)pid, &status, 0, 0);
		sys_close(p[0]);
		sys_close(p[1]);
	}
}

/* The access letters of "maps" for the area at addr ("rw-p" and so on),
 * or "" when it shows none. */
static const char *perms_of(unsigned long addr)
{
	static char perms[5];
	perms[0] = 0;
	if (read_file("/proc/self/maps") <= 0)
		return perms;
	char start[16];
	user_snprintf(start, sizeof start, "%08lx-", addr);
	for (const char *line = text; *line;) {
		if (!strncmp(line, start, 9)) {
			memcpy(perms, line + 18, 4);
			perms[4] = 0;
			break;
		}
		while (*line && *line != '\n')
			line++;
		if (*line)
			line++;
	}
	return perms;
}

/* The line of "maps" that ends with name, into out ("" when none). */
static void line_named(const char *maps, const char *name, char *out, __kernel_size_t size)
{
	out[0] = 0;
	__kernel_size_t n = strlen(name);
	for (const char *line = maps; *line;) {
		const char *end = strchr(line, '\n');
		if (!end)
			break;
		if ((__kernel_size_t)(end - line) >= n && !strncmp(end - n, name, n)) {
			__kernel_size_t len = (__kernel_size_t)(end - line) + 1;
			if (len >= size)
				len = size - 1;
			memcpy(out, line, len);
			out[len] = 0;
			return;
		}
		line = end + 1;
	}
}

/* The kernel's own areas by name: the signal-return page its mapping
 * names, and the vectors page, which no process maps yet every one sees
 * after its last area, in "maps" and in "smaps" (a page with nothing of
 * the process's in it).  A reader taking a few bytes at a time reads the
 * same text. */
UTEST(maps_name_the_signal_page_and_end_with_the_vectors)
{
	utest_mount_proc();
	UT_ASSERT(read_file("/proc/self/maps") > 0);
	static char whole[4096], line[128];
	memcpy(whole, text, sizeof whole);
	line_named(whole, "[sigpage]", line, sizeof line);
	UT_EXPECT(!strncmp(line + 17, " r-xp 00000000 00:00 0          [sigpage]\n", 42));
	static const char vectors[] = "ffff0000-ffff1000 r-xp 00000000 00:00 0          [vectors]\n";
	__kernel_size_t len = strlen(whole);
	UT_ASSERT(len > sizeof vectors);
	UT_EXPECT_STREQ(whole + len - (sizeof vectors - 1), vectors);

	long fd = sys_openat(AT_FDCWD, "/proc/self/maps", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	static char bit[4096];
	long got = 0, n;
	while (got < (long)sizeof bit - 7 && (n = sys_read((int)fd, bit + got, 7)) > 0)
		got += n;
	bit[got] = 0;
	sys_close((int)fd);
	UT_EXPECT_STREQ(bit, whole);

	UT_ASSERT(read_file("/proc/self/smaps") > 0);
	const char *rec = 0;
	for (const char *p = text; *p; p++)
		if (!strncmp(p, vectors, sizeof vectors - 1))
			rec = p + sizeof vectors - 1;
	UT_ASSERT(rec != 0);
	UT_EXPECT(!strncmp(rec,
			   "Size:                  4 kB\nKernelPageSize:        4 kB\nMMUPageSize:           4 kB\n"
			   "Rss:                   0 kB\n",
			   112));
}

/* "w" shows what the area may do now, not what it may be given later;
 * "s" a shared map, even of a descriptor that cannot write.  (Without
 * the personality that makes every readable map executable, which every
 * program here starts with.) */
UTEST(maps_show_the_access_an_area_has_now)
{
	static const char path[] = "/tmp/procfs.maps";
	utest_mount_proc();
	long persona = syscall1(__NR_personality, 0xffffffff);
	UT_ASSERT(persona >= 0);
	UT_ASSERT(syscall1(__NR_personality, persona & ~READ_IMPLIES_EXEC) == persona);
	long rw = sys_openat(AT_FDCWD, path, O_RDWR | O_CREAT | O_TRUNC, 0600);
	UT_ASSERT(rw >= 0);
	static char page[4096];
	UT_ASSERT(sys_write((int)rw, page, sizeof page) == (long)sizeof page);
	long ro = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	UT_ASSERT(ro >= 0);
	static const struct {
		int read_only_fd;
		int prot, flags;
		int then_prot; /* an mprotect after the map, or -1 */
		const char *perms;
	} cases[] = {
		{0, PROT_READ | PROT_WRITE, MAP_SHARED, -1, "rw-s"},
		{0, PROT_READ, MAP_SHARED, -1, "r--s"},
		{0, PROT_READ | PROT_WRITE, MAP_SHARED, PROT_READ, "r--s"},
		{1, PROT_READ, MAP_SHARED, -1, "r--s"},
		{0, PROT_READ, MAP_PRIVATE, -1, "r--p"},
		{1, PROT_READ | PROT_WRITE, MAP_PRIVATE, -1, "rw-p"},
		{1, PROT_READ | PROT_EXEC, MAP_PRIVATE, -1, "r-xp"},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long a = sys_mmap2(0, sizeof page, cases[i].prot, cases[i].flags,
				   (int)(cases[i].read_only_fd ? ro : rw), 0);
		UT_ASSERT(!sys_failed(a));
		if (cases[i].then_prot >= 0)
			UT_EXPECT_EQ(sys_mprotect((void *)a, sizeof page, cases[i].then_prot), 0);
		const char *perms = perms_of((unsigned long)a);
		if (strcmp(perms, cases[i].perms))
			utest_fail(__FILE__, __LINE__, "maps", "case %u: \"%s\", want \"%s\"", i, perms,
				   cases[i].perms);
		sys_munmap((void *)a, sizeof page);
	}
	sys_close((int)ro);
	sys_close((int)rw);
	sys_unlinkat(AT_FDCWD, path, 0);
	syscall1(__NR_personality, persona);
}

static long clone3_tid(long tid)
{
	long tids[1] = {tid};
	struct clone_args args = {.exit_signal = SIGCHLD, .set_tid = (unsigned long)tids, .set_tid_size = 1};
	return syscall2(__NR_clone3, __SC(&args), __SC(sizeof args));
}

/* What an old process leaves of its directory in /proc: a file of it
 * held open, or a file system mounted over the directory or one of its
 * files (through /proc/self: root's calls do that).  A new process taking
 * the number again sees its own directory whole, through /proc/self as
 * through the number; nothing of the old one's mounts is in its way. */
static long leave_nothing(void)
{
	return 0;
}

static long leave_dir_covered(void)
{
	return sys_mount("none", "/proc/self", "tmpfs", 0, "size=64k");
}

static long leave_file_covered(void)
{
	return sys_mount("/proc/self/status", "/proc/self/setgroups", 0, MS_BIND, 0);
}

UTEST(a_reused_process_number_shows_the_new_process)
{
	static const struct {
		const char *what;
		long (*leave)(void);
	} left[] = {
		{"a file held open", leave_nothing},
		{"a tmpfs over its directory", leave_dir_covered},
		{"a file bound over its setgroups", leave_file_covered},
	};
	for (unsigned int c = 0; c < sizeof left / sizeof left[0]; c++) {
		long pid = sys_fork();
		if (pid == 0)
			sys_exit_group((int)-left[c].leave());
		UT_ASSERT(pid > 0);
		char path[48];
		user_snprintf(path, sizeof path, "/proc/%ld/status", pid);
		long held = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
		UT_ASSERT(held >= 0);
		int status;
		UT_EXPECT_EQ(sys_wait4(pid, &status, 0, 0), pid);
		if (status)
			utest_fail(__FILE__, __LINE__, "leave", "%s: -%d", left[c].what, WEXITSTATUS(status));
		long again = clone3_tid(pid);
		if (again == 0) {
			struct stat64 st, dir, proc;
			int bad = 0;
			if (sys_openat(AT_FDCWD, "/proc/self/status", O_RDONLY, 0) < 0)
				bad |= 1;
			if (sys_fstatat64(AT_FDCWD, path, &st, 0))
				bad |= 2;
			long fd = sys_openat(AT_FDCWD, "/proc/self/setgroups", O_RDONLY, 0);
			char text[16] = {0};
			if (fd < 0 || sys_read((int)fd, text, sizeof text - 1) <= 0 || strcmp(text, "allow\n"))
				bad |= 4;
			if (sys_fstatat64(AT_FDCWD, "/proc/self/", &dir, 0) ||
			    sys_fstatat64(AT_FDCWD, "/proc", &proc, 0) || dir.st_dev != proc.st_dev)
				bad |= 8;
			sys_exit_group(bad);
		}
		UT_ASSERT(again == pid);
		UT_EXPECT_EQ(sys_wait4(pid, &status, 0, 0), pid);
		if (status)
			utest_fail(__FILE__, __LINE__, "again", "%s: status %#x", left[c].what, status);
		sys_close((int)held);
	}
}
