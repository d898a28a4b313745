/* Controllers on a cgroup2 mount: enabling and disabling them through
 * "cgroup.subtree_control" and what it refuses, the files an enabled
 * controller brings, the process-number controller's limits on fork, and
 * freezing groups through "cgroup.freeze", cgroup namespaces, and who
 * may move a task inside a subtree delegated to a user. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/stat.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define CG "/cgc"

static char buf[4096];

static long write_file(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n < 0 ? n : 0;
}

static const char *read_text(const char *path)
{
	long n = utest_read_file(path, buf, sizeof buf);
	if (n < 0)
		user_snprintf(buf, sizeof buf, "error %ld", n);
	return buf;
}

static long mkdir(const char *path)
{
	return sys_mkdirat(AT_FDCWD, path, 0755);
}

static long rmdir(const char *path)
{
	return sys_unlinkat(AT_FDCWD, path, AT_REMOVEDIR);
}

static int reap(long pid)
{
	int status = -1;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? 128 + (status & 0x7f) : (status >> 8) & 0xff;
}

/* A child that waits until its pipe closes, started in group (relative to
 * the mount; NULL: where the caller is). */
static long start_sleeper(int go[2], const char *group)
{
	int ready[2];
	sys_pipe2(go, 0);
	sys_pipe2(ready, 0);
	long pid = sys_fork();
	if (pid == 0) {
		char c = 0;
		sys_close(go[1]);
		sys_close(ready[0]);
		if (group) {
			char path[96];
			user_snprintf(path, sizeof path, CG "%s/cgroup.procs", group);
			if (write_file(path, "0"))
				sys_exit(97);
		}
		sys_write(ready[1], &c, 1);
		sys_read(go[0], &c, 1);
		sys_exit(0);
	}
	/* Back once the child is where it was sent. */
	char c;
	sys_close(ready[1]);
	sys_read(ready[0], &c, 1);
	sys_close(ready[0]);
	sys_close(go[0]);
	return pid;
}

static void stop_sleeper(long pid, int go[2])
{
	sys_close(go[1]);
	reap(pid);
}

static int exists(const char *path)
{
	struct stat64 st;
	return sys_fstatat64(AT_FDCWD, path, &st, 0) == 0;
}

static int mounted;

static int mount_cg(void)
{
	if (!mounted) {
		mkdir(CG);
		mounted = sys_mount("none", CG, "cgroup2", 0, 0) == 0;
	}
	return mounted;
}

UTEST(subtree_control_words_parse_and_the_later_word_wins)
{
	UT_ASSERT(mount_cg());
	/* The root offers what has files here: perf_event is implicit,
	 * the rest have none yet. */
	UT_EXPECT_STREQ(read_text(CG "/cgroup.controllers"), "cpu io pids\n");
	static const struct {
		const char *text;
		long ret;
		const char *after;
	} cases[] = {
		{"+pids -pids", 0, ""},
		{"pids", -EINVAL, ""},
		{"*pids", -EINVAL, ""},
		{"+nosuch", -EINVAL, ""},
		{"+", -EINVAL, ""},
		/* No files on this hierarchy, or known only by its legacy name. */
		{"+cpuacct", -EINVAL, ""},
		{"+blkio", -EINVAL, ""},
		/* Implicit: parsed, but never offered. */
		{"+perf_event", -ENOENT, ""},
		/* A refused word refuses the whole write. */
		{"+pids +nosuch", -EINVAL, ""},
		{"  +pids  ", 0, "pids\n"},
		{"+pids", 0, "pids\n"},
		{"-pids +pids", 0, "pids\n"},
		{"-pids", 0, ""},
		{"-pids", 0, ""},
		{"+pids\n", 0, "pids\n"},
		/* Two controllers at once, in table order whatever the
		 * words' order; a bad word anywhere changes neither. */
		{"-pids", 0, ""},
		{"+pids +cpu", 0, "cpu pids\n"},
		{"-cpu -pids", 0, ""},
		{"+cpu +pids +nosuch", -EINVAL, ""},
		{"+pids +cpuacct", -EINVAL, ""},
		{"+pids+cpu", -EINVAL, ""},
		{"+cpu", 0, "cpu\n"},
		{"+pids -cpu", 0, "pids\n"},
		{"-pids", 0, ""},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		UT_EXPECT_EQ(write_file(CG "/cgroup.subtree_control", cases[i].text), cases[i].ret);
		UT_EXPECT_STREQ(read_text(CG "/cgroup.subtree_control"), cases[i].after);
	}
	UT_EXPECT_EQ(write_file(CG "/cgroup.subtree_control", "-pids"), 0);
}

UTEST(enabling_reaches_the_children_and_disabling_takes_it_back)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(mkdir(CG "/a") == 0);
	UT_ASSERT(mkdir(CG "/a/b") == 0);
	UT_EXPECT_STREQ(read_text(CG "/a/cgroup.controllers"), "");
	UT_EXPECT(!exists(CG "/a/pids.max"));
	/* Only what the parent gave can be handed on. */
	UT_EXPECT_EQ(write_file(CG "/a/cgroup.subtree_control", "+pids"), -ENOENT);

	/* The root holds tasks and still enables: it is the one mixable
	 * group. */
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "+pids") == 0);
	UT_EXPECT_STREQ(read_text(CG "/a/cgroup.controllers"), "pids\n");
	UT_EXPECT_STREQ(read_text(CG "/a/pids.max"), "max\n");
	UT_EXPECT_STREQ(read_text(CG "/a/pids.current"), "0\n");
	UT_EXPECT_STREQ(read_text(CG "/a/pids.events"), "max 0\n");
	UT_EXPECT(!exists(CG "/pids.max"));
	UT_EXPECT(!exists(CG "/a/b/pids.max"));
	UT_ASSERT(write_file(CG "/a/cgroup.subtree_control", "+pids") == 0);
	UT_EXPECT_STREQ(read_text(CG "/a/b/pids.max"), "max\n");

	/* A child still handing it down keeps it in the parent. */
	UT_EXPECT_EQ(write_file(CG "/cgroup.subtree_control", "-pids"), -EBUSY);
	UT_EXPECT_STREQ(read_text(CG "/cgroup.subtree_control"), "pids\n");
	UT_ASSERT(write_file(CG "/a/cgroup.subtree_control", "-pids") == 0);
	UT_EXPECT(!exists(CG "/a/b/pids.max"));

	/* A group with a process may hand down a threaded controller: it
	 * becomes the root of a threaded subtree, and its children no
	 * domains. */
	int go[2];
	long pid = start_sleeper(go, "/a");
	UT_EXPECT_STREQ(read_text(CG "/a/pids.current"), "1\n");
	UT_EXPECT_STREQ(read_text(CG "/a/cgroup.type"), "domain\n");
	UT_EXPECT_EQ(write_file(CG "/a/cgroup.subtree_control", "+pids"), 0);
	UT_EXPECT_STREQ(read_text(CG "/a/cgroup.type"), "domain threaded\n");
	UT_EXPECT_STREQ(read_text(CG "/a/b/cgroup.type"), "domain invalid\n");
	UT_EXPECT_STREQ(read_text(CG "/a/b/pids.current"), "0\n");
	UT_EXPECT_EQ(write_file(CG "/a/cgroup.subtree_control", "-pids"), 0);
	UT_EXPECT_STREQ(read_text(CG "/a/cgroup.type"), "domain\n");
	stop_sleeper(pid, go);
	UT_EXPECT_STREQ(read_text(CG "/a/pids.current"), "0\n");

	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "-pids") == 0);
	UT_EXPECT(!exists(CG "/a/pids.max"));
	UT_EXPECT_STREQ(read_text(CG "/a/cgroup.controllers"), "");
	/* Enabled again once the old csses are gone: fresh state. */
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "+pids") == 0);
	UT_EXPECT_STREQ(read_text(CG "/a/pids.max"), "max\n");
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "-pids") == 0);
	UT_EXPECT(rmdir(CG "/a/b") == 0);
	UT_EXPECT(rmdir(CG "/a") == 0);
}

UTEST(pids_max_takes_a_number_up_to_the_pid_limit_or_max)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "+pids") == 0);
	UT_ASSERT(mkdir(CG "/m") == 0);
	static const struct {
		const char *text;
		long ret;
		const char *after;
	} cases[] = {
		{"32768", 0, "32768\n"}, {"32769", -EINVAL, "32768\n"}, {"-1", -EINVAL, "32768\n"},
		{"max", 0, "max\n"},	 {"0x10", 0, "16\n"},		{"abc", -EINVAL, "16\n"},
		{"0", 0, "0\n"},	 {" max\n", 0, "max\n"},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		UT_EXPECT_EQ(write_file(CG "/m/pids.max", cases[i].text), cases[i].ret);
		UT_EXPECT_STREQ(read_text(CG "/m/pids.max"), cases[i].after);
	}
	UT_EXPECT(rmdir(CG "/m") == 0);
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "-pids") == 0);
}

/* Run in a child moved into group: forks until one is refused, and
 * returns how many succeeded (the children wait for the pipe). */
static int fork_until_refused(const char *group, int limit_expected)
{
	char path[96];
	user_snprintf(path, sizeof path, CG "%s/cgroup.procs", group);
	if (write_file(path, "0"))
		return 90;
	int go[2];
	sys_pipe2(go, 0);
	long pids[8];
	int n = 0;
	long r;
	while (n < 8 && (r = sys_fork()) != -EAGAIN) {
		if (r == 0) {
			char c;
			sys_close(go[1]);
			sys_read(go[0], &c, 1);
			sys_exit(0);
		}
		pids[n++] = r;
	}
	/* A second refusal is counted, but not logged again. */
	r = sys_fork();
	if (r == 0)
		sys_exit(0);
	sys_close(go[1]);
	for (int i = 0; i < n; i++)
		reap(pids[i]);
	if (r != -EAGAIN)
		return 92;
	return n == limit_expected ? 0 : 93;
}

UTEST(pids_refuses_the_fork_over_a_limit_up_the_tree)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "+pids") == 0);
	UT_ASSERT(mkdir(CG "/p") == 0);
	UT_ASSERT(write_file(CG "/p/pids.max", "2") == 0);
	/* Two tasks fit: the forking one and one child. */
	long child = sys_fork();
	if (child == 0)
		sys_exit(fork_until_refused("/p", 1));
	UT_EXPECT_EQ(reap(child), 0);
	UT_EXPECT_STREQ(read_text(CG "/p/pids.events"), "max 2\n");
	UT_EXPECT_STREQ(read_text(CG "/p/pids.current"), "0\n");

	/* The ancestor's limit holds in a child group, whose own events
	 * count the refusal. */
	UT_ASSERT(write_file(CG "/p/cgroup.subtree_control", "+pids") == 0);
	UT_ASSERT(mkdir(CG "/p/q") == 0);
	UT_ASSERT(write_file(CG "/p/pids.max", "3") == 0);
	child = sys_fork();
	if (child == 0)
		sys_exit(fork_until_refused("/p/q", 2));
	UT_EXPECT_EQ(reap(child), 0);
	UT_EXPECT_STREQ(read_text(CG "/p/q/pids.events"), "max 2\n");
	UT_EXPECT_STREQ(read_text(CG "/p/pids.events"), "max 2\n");
	UT_EXPECT_STREQ(read_text(CG "/p/q/pids.current"), "0\n");

	/* Moving is never refused: three tasks go into a group of one. */
	UT_ASSERT(write_file(CG "/p/q/pids.max", "1") == 0);
	int go[3][2];
	long s[3];
	for (int i = 0; i < 3; i++)
		s[i] = start_sleeper(go[i], "/p/q");
	UT_EXPECT_STREQ(read_text(CG "/p/q/pids.current"), "3\n");
	UT_EXPECT_STREQ(read_text(CG "/p/pids.current"), "3\n");
	/* Each later sleeper holds the earlier ones' pipes: last first. */
	for (int i = 2; i >= 0; i--)
		stop_sleeper(s[i], go[i]);
	UT_EXPECT_STREQ(read_text(CG "/p/pids.current"), "0\n");
	UT_EXPECT(rmdir(CG "/p/q") == 0);
	UT_EXPECT(rmdir(CG "/p") == 0);
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "-pids") == 0);
}

static void refused_without_rights(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(write_file(CG "/cgroup.subtree_control", "-pids"), -EACCES);
	UT_EXPECT_EQ(write_file(CG "/u/cgroup.subtree_control", "+pids"), -EACCES);
	UT_EXPECT_EQ(write_file(CG "/u/pids.max", "1"), -EACCES);
	UT_EXPECT_EQ(write_file(CG "/u/cgroup.freeze", "1"), -EACCES);
	UT_EXPECT_EQ(write_file(CG "/u/cpu.weight", "200"), -EACCES);
	UT_EXPECT_EQ(write_file(CG "/u/cpu.weight.nice", "-5"), -EACCES);
}

UTEST(changing_controllers_or_limits_needs_the_files_owner)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "+pids +cpu") == 0);
	UT_ASSERT(mkdir(CG "/u") == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused_without_rights, 0);
	UT_EXPECT_STREQ(read_text(CG "/cgroup.subtree_control"), "cpu pids\n");
	UT_EXPECT_STREQ(read_text(CG "/u/pids.max"), "max\n");
	UT_EXPECT_STREQ(read_text(CG "/u/cpu.weight"), "100\n");
	UT_EXPECT_STREQ(read_text(CG "/u/cgroup.subtree_control"), "");
	UT_EXPECT_STREQ(read_text(CG "/u/cgroup.freeze"), "0\n");
	UT_EXPECT(rmdir(CG "/u") == 0);
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "-pids -cpu") == 0);
}

/* The cpu controller's weight files on a child, the root having none; a
 * refused value changes nothing; a busy task moved in and out runs on. */
UTEST(cpu_weight_files_on_a_child)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "+cpu") == 0);
	UT_ASSERT(mkdir(CG "/w") == 0);
	UT_EXPECT(!exists(CG "/cpu.weight"));
	UT_EXPECT(exists(CG "/cpu.stat"));
	static const struct {
		const char *file, *text;
		long ret;
		const char *weight, *nice;
	} cases[] = {
		{"cpu.weight", "1", 0, "1\n", "19\n"},
		{"cpu.weight", "10000", 0, "10000\n", "-20\n"},
		{"cpu.weight", "0", -ERANGE, "10000\n", "-20\n"},
		{"cpu.weight", "10001", -ERANGE, "10000\n", "-20\n"},
		{"cpu.weight", "abc", -EINVAL, "10000\n", "-20\n"},
		{"cpu.weight.nice", "20", -ERANGE, "10000\n", "-20\n"},
		{"cpu.weight.nice", "-5", 0, "305\n", "-5\n"},
		{"cpu.weight.nice", "0", 0, "100\n", "0\n"},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		char path[64];
		user_snprintf(path, sizeof path, CG "/w/%s", cases[i].file);
		UT_EXPECT_EQ(write_file(path, cases[i].text), cases[i].ret);
		UT_EXPECT_STREQ(read_text(CG "/w/cpu.weight"), cases[i].weight);
		UT_EXPECT_STREQ(read_text(CG "/w/cpu.weight.nice"), cases[i].nice);
	}
	int go[2];
	long pid = start_sleeper(go, "/w");
	UT_EXPECT(write_file(CG "/cgroup.procs", "0") == 0);
	char text[16];
	user_snprintf(text, sizeof text, "%ld", pid);
	UT_EXPECT_EQ(write_file(CG "/cgroup.procs", text), 0);
	stop_sleeper(pid, go);
	UT_EXPECT(rmdir(CG "/w") == 0);
	UT_ASSERT(write_file(CG "/cgroup.subtree_control", "-cpu") == 0);
}

/* Freezer. */

static void pause_ms(long ms)
{
	struct __kernel_timespec t = {0, ms * 1000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, 0);
}

/* The "frozen" line of a group's events file. */
static const char *frozen_line(const char *group)
{
	char path[96];
	user_snprintf(path, sizeof path, CG "%s/cgroup.events", group);
	const char *text = read_text(path);
	for (const char *p = text; *p; p++)
		if (*p == '\n' && !strncmp(p + 1, "frozen ", 7))
			return p + 1;
	return text;
}

/* Waits up to two seconds for the group to reach the state. */
static int settles(const char *group, int frozen)
{
	const char *want = frozen ? "frozen 1\n" : "frozen 0\n";
	for (int i = 0; i < 200; i++) {
		if (!strcmp(frozen_line(group), want))
			return 1;
		pause_ms(10);
	}
	return 0;
}

/* A child that counts in shared memory as fast as it can, started in
 * group. */
static volatile unsigned long *counter;

static long start_counter(const char *group)
{
	if (!counter)
		counter = (volatile unsigned long *)sys_mmap2(0, 4096, PROT_READ | PROT_WRITE,
							      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	*counter = 0;
	long pid = sys_fork();
	if (pid == 0) {
		char path[96];
		user_snprintf(path, sizeof path, CG "%s/cgroup.procs", group);
		if (write_file(path, "0"))
			sys_exit(97);
		for (;;) {
			(*counter)++;
			sys_sched_yield();
		}
	}
	while (!*counter)
		sys_sched_yield();
	return pid;
}

/* Whether the counter moves within 50 ms. */
static int counting(void)
{
	unsigned long before = *counter;
	pause_ms(50);
	return *counter != before;
}

static void kill_counter(long pid)
{
	sys_kill((int)pid, SIGKILL);
	reap(pid);
}

static long move_to(const char *group, long pid)
{
	char path[96], text[16];
	user_snprintf(path, sizeof path, CG "%s/cgroup.procs", group);
	user_snprintf(text, sizeof text, "%ld", pid);
	return write_file(path, text);
}

UTEST(freeze_takes_numbers_0_and_1_on_groups_below_the_root)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(mkdir(CG "/w") == 0);
	static const struct {
		const char *text;
		long ret;
		const char *after;
	} cases[] = {
		{"1", 0, "1\n"},   {"2", -ERANGE, "1\n"}, {"-1", -ERANGE, "1\n"}, {"x", -EINVAL, "1\n"},
		{"0\n", 0, "0\n"}, {" 1 ", 0, "1\n"},	  {"0", 0, "0\n"},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		UT_EXPECT_EQ(write_file(CG "/w/cgroup.freeze", cases[i].text), cases[i].ret);
		UT_EXPECT_STREQ(read_text(CG "/w/cgroup.freeze"), cases[i].after);
	}
	UT_EXPECT(!exists(CG "/cgroup.freeze"));
	UT_EXPECT(rmdir(CG "/w") == 0);
}

UTEST(a_child_frozen_on_its_own_stays_frozen_when_the_parent_thaws)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(mkdir(CG "/f") == 0);
	UT_ASSERT(mkdir(CG "/f/c") == 0);
	long pid = start_counter("/f/c");
	UT_EXPECT(counting());
	UT_ASSERT(write_file(CG "/f/cgroup.freeze", "1") == 0);
	UT_EXPECT(settles("/f/c", 1));
	UT_EXPECT(settles("/f", 1));
	UT_EXPECT(!counting());
	/* The child's own request, with the parent's in force: nothing
	 * changes, and its "cgroup.freeze" reads its own request. */
	UT_EXPECT_STREQ(read_text(CG "/f/c/cgroup.freeze"), "0\n");
	UT_ASSERT(write_file(CG "/f/c/cgroup.freeze", "1") == 0);
	UT_EXPECT_STREQ(frozen_line("/f/c"), "frozen 1\n");

	UT_ASSERT(write_file(CG "/f/cgroup.freeze", "0") == 0);
	UT_EXPECT(settles("/f", 0));
	UT_EXPECT_STREQ(frozen_line("/f/c"), "frozen 1\n");
	UT_EXPECT(!counting());

	UT_ASSERT(write_file(CG "/f/c/cgroup.freeze", "0") == 0);
	UT_EXPECT(settles("/f/c", 0));
	UT_EXPECT(counting());
	kill_counter(pid);
	UT_EXPECT(rmdir(CG "/f/c") == 0);
	UT_EXPECT(rmdir(CG "/f") == 0);
}

UTEST(an_empty_group_is_frozen_at_once_and_so_are_new_children)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(mkdir(CG "/e") == 0);
	long fd = sys_openat(AT_FDCWD, CG "/e/cgroup.events", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	struct pollfd pfd = {.fd = (int)fd, .events = POLLPRI};
	struct __kernel_timespec zero = {0, 0};
	UT_ASSERT(write_file(CG "/e/cgroup.freeze", "1") == 0);
	UT_EXPECT_STREQ(frozen_line("/e"), "frozen 1\n");
	UT_ASSERT(mkdir(CG "/e/n") == 0);
	UT_EXPECT_STREQ(frozen_line("/e/n"), "frozen 1\n");
	UT_EXPECT_STREQ(frozen_line("/e"), "frozen 1\n");
	/* Past the notification interval, the same request again tells
	 * nobody anything. */
	pause_ms(50);
	UT_ASSERT(sys_pread64((int)fd, buf, sizeof buf - 1, 0) > 0);
	UT_ASSERT(write_file(CG "/e/cgroup.freeze", "1") == 0);
	UT_EXPECT_EQ(syscall5(__NR_ppoll, __SC(&pfd), 1, __SC(&zero), 0, 0), 0);

	/* A task moved into the frozen child parks there; the groups stay
	 * frozen once it has. */
	long pid = start_counter("");
	UT_EXPECT_EQ(move_to("/e/n", pid), 0);
	UT_EXPECT(settles("/e/n", 1));
	UT_EXPECT(settles("/e", 1));
	UT_EXPECT(!counting());
	kill_counter(pid);
	UT_EXPECT(rmdir(CG "/e/n") == 0);
	UT_ASSERT(write_file(CG "/e/cgroup.freeze", "0") == 0);
	UT_EXPECT_STREQ(frozen_line("/e"), "frozen 0\n");
	sys_close((int)fd);
	UT_EXPECT(rmdir(CG "/e") == 0);
}

UTEST(a_frozen_task_moved_out_runs_and_both_groups_stay_counted)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(mkdir(CG "/m") == 0);
	UT_ASSERT(mkdir(CG "/m/a") == 0);
	UT_ASSERT(mkdir(CG "/m/b") == 0);
	long pid = start_counter("/m/a");
	UT_ASSERT(write_file(CG "/m/a/cgroup.freeze", "1") == 0);
	UT_EXPECT(settles("/m/a", 1));
	UT_EXPECT(!counting());
	UT_EXPECT_EQ(move_to("/m/b", pid), 0);
	UT_EXPECT(counting());
	UT_EXPECT_STREQ(frozen_line("/m/b"), "frozen 0\n");
	UT_EXPECT_STREQ(frozen_line("/m/a"), "frozen 1\n");
	/* Back in: it parks again and /m/a counts exactly it. */
	UT_EXPECT_EQ(move_to("/m/a", pid), 0);
	UT_EXPECT(settles("/m/a", 1));
	UT_EXPECT(!counting());
	/* Killed while parked: it leaves the trap and the group, which
	 * stays frozen with no task. */
	kill_counter(pid);
	UT_EXPECT_STREQ(frozen_line("/m/a"), "frozen 1\n");
	UT_ASSERT(write_file(CG "/m/b/cgroup.freeze", "1") == 0);
	UT_EXPECT(settles("/m", 0));
	UT_ASSERT(write_file(CG "/m/cgroup.freeze", "1") == 0);
	UT_EXPECT(settles("/m", 1));
	UT_EXPECT(rmdir(CG "/m/a") == 0);
	UT_EXPECT(rmdir(CG "/m/b") == 0);
	UT_EXPECT(rmdir(CG "/m") == 0);
}

/* A group is frozen only once its descendants are: the parent's own
 * task parks at once, while the child's task waits for a vfork child
 * (a killable sleep the freeze trap does not break) and parks only when
 * that child has gone. */
UTEST(a_parent_whose_own_tasks_park_waits_for_its_children_to_freeze)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(mkdir(CG "/v") == 0);
	UT_ASSERT(mkdir(CG "/v/c") == 0);
	int go[2], hold[2];
	long own = start_sleeper(go, "/v");
	sys_pipe2(hold, 0);
	long waiter = sys_fork();
	if (waiter == 0) {
		sys_close(hold[1]);
		if (write_file(CG "/v/c/cgroup.procs", "0"))
			sys_exit(97);
		long r = sys_clone(CLONE_VFORK | 17, 0, 0, 0, 0);
		if (r == 0) {
			/* Out of the freezing tree, until the pipe closes. */
			char c;
			write_file(CG "/cgroup.procs", "0");
			sys_read(hold[0], &c, 1);
			sys_exit(0);
		}
		sys_exit(r > 0 && reap(r) == 0 ? 0 : 98);
	}
	sys_close(hold[0]);
	pause_ms(50);
	UT_ASSERT(write_file(CG "/v/cgroup.freeze", "1") == 0);
	pause_ms(200);
	UT_EXPECT_STREQ(frozen_line("/v/c"), "frozen 0\n");
	UT_EXPECT_STREQ(frozen_line("/v"), "frozen 0\n");
	sys_close(hold[1]);
	UT_EXPECT(settles("/v/c", 1));
	UT_EXPECT(settles("/v", 1));
	UT_ASSERT(write_file(CG "/v/cgroup.freeze", "0") == 0);
	UT_EXPECT_EQ(reap(waiter), 0);
	stop_sleeper(own, go);
	UT_EXPECT(rmdir(CG "/v/c") == 0);
	UT_EXPECT(rmdir(CG "/v") == 0);
}

/* cgroup namespaces. */

static long clone3(struct clone_args *args, unsigned long size)
{
	return syscall2(__NR_clone3, __SC(args), __SC(size));
}

/* 0 when path reads exactly want. */
static int reads(const char *path, const char *want)
{
	return strcmp(read_text(path), want) != 0;
}

UTEST(a_new_cgroup_namespace_sees_its_cgroup_as_the_root)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(mkdir(CG "/n") == 0);
	UT_ASSERT(mkdir(CG "/n/b") == 0);
	UT_ASSERT(mkdir(CG "/n/b/d") == 0);
	UT_ASSERT(mkdir(CG "/n/c") == 0);
	int go[2];
	long sib = start_sleeper(go, "/n/c");
	long pid = sys_fork();
	if (pid == 0) {
		char path[48];
		user_snprintf(path, sizeof path, "/proc/%ld/cgroup", sib);
		if (write_file(CG "/n/b/cgroup.procs", "0") || sys_unshare(CLONE_NEWCGROUP))
			sys_exit(1);
		if (reads("/proc/self/cgroup", "0::/\n"))
			sys_exit(2);
		if (reads(path, "0::/../c\n"))
			sys_exit(3);
		/* Entering the namespace it already has changes nothing. */
		long fd = sys_openat(AT_FDCWD, "/proc/self/ns/cgroup", O_RDONLY, 0);
		if (fd < 0 || sys_setns((int)fd, CLONE_NEWCGROUP) || reads("/proc/self/cgroup", "0::/\n"))
			sys_exit(4);
		/* A mount made inside starts at the namespace's root. */
		mkdir("/cgn");
		if (sys_mount("none", "/cgn", "cgroup2", 0, 0))
			sys_exit(5);
		int seen = exists("/cgn/d") && !exists("/cgn/b") && !exists("/cgn/n");
		syscall2(__NR_umount, __SC("/cgn"), 0);
		if (!seen)
			sys_exit(6);
		if (write_file(CG "/n/b/d/cgroup.procs", "0") || reads("/proc/self/cgroup", "0::/d\n"))
			sys_exit(7);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	/* Outside, the same sibling keeps its whole path. */
	char path[48];
	user_snprintf(path, sizeof path, "/proc/%ld/cgroup", sib);
	UT_EXPECT_STREQ(read_text(path), "0::/n/c\n");
	stop_sleeper(sib, go);
	UT_EXPECT(rmdir(CG "/n/b/d") == 0);
	UT_EXPECT(rmdir(CG "/n/b") == 0);
	UT_EXPECT(rmdir(CG "/n/c") == 0);
	UT_EXPECT(rmdir(CG "/n") == 0);
}

/* A clone that makes a namespace and starts in another cgroup is rooted
 * where it starts, not where its parent is. */
UTEST(a_namespace_cloned_into_a_cgroup_is_rooted_there)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(mkdir(CG "/k") == 0);
	long fd = sys_openat(AT_FDCWD, CG "/k", O_RDONLY | O_DIRECTORY, 0);
	UT_ASSERT(fd >= 0);
	struct clone_args args = {
		.flags = CLONE_NEWCGROUP | 0x200000000ULL, .exit_signal = SIGCHLD, .cgroup = (__u64)fd};
	long pid = clone3(&args, sizeof args);
	if (pid == 0)
		sys_exit(reads("/proc/self/cgroup", "0::/\n") ? 1 : 0);
	UT_ASSERT(pid > 0);
	UT_EXPECT_EQ(reap(pid), 0);
	sys_close((int)fd);
	UT_EXPECT(rmdir(CG "/k") == 0);
}

/* Under "nsdelegate" a namespace's root cgroup is the boundary of what
 * its tasks may do: from inside, only the delegatable files of the root
 * change, and tasks move only within its subtree, neither out of it nor
 * into it. */
UTEST(nsdelegate_makes_the_namespace_root_a_boundary)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(mkdir(CG "/g") == 0);
	UT_ASSERT(mkdir(CG "/g/b") == 0);
	UT_ASSERT(mkdir(CG "/g/b/x") == 0);
	UT_ASSERT(mkdir(CG "/g/c") == 0);
	UT_ASSERT(sys_mount("none", CG, 0, 0x20, "nsdelegate") == 0);
	/* A task outside the namespace's subtree, which may not be pulled in. */
	int go[2];
	long outside = start_sleeper(go, "/g/c");
	char outside_pid[16];
	user_snprintf(outside_pid, sizeof outside_pid, "%ld", outside);
	long pid = sys_fork();
	if (pid == 0) {
		if (write_file(CG "/g/b/cgroup.procs", "0") || sys_unshare(CLONE_NEWCGROUP))
			sys_exit(1);
		if (write_file(CG "/g/b/cgroup.max.depth", "1") != -EPERM)
			sys_exit(2);
		if (write_file(CG "/g/b/x/cgroup.max.depth", "1"))
			sys_exit(3);
		if (write_file(CG "/g/c/cgroup.procs", "0") != -ENOENT)
			sys_exit(4);
		if (write_file(CG "/g/b/x/cgroup.procs", "0") || write_file(CG "/g/b/cgroup.procs", "0"))
			sys_exit(5);
		if (write_file(CG "/g/b/x/cgroup.procs", outside_pid) != -ENOENT)
			sys_exit(6);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	stop_sleeper(outside, go);
	/* Outside the namespace the same root's files change. */
	UT_EXPECT_EQ(write_file(CG "/g/b/cgroup.max.depth", "2"), 0);
	UT_EXPECT_STREQ(read_text(CG "/g/b/cgroup.max.depth"), "2\n");
	UT_EXPECT_STREQ(read_text(CG "/g/b/x/cgroup.max.depth"), "1\n");
	UT_EXPECT(sys_mount("none", CG, 0, 0x20, "") == 0);
	UT_EXPECT(rmdir(CG "/g/b/x") == 0);
	UT_EXPECT(rmdir(CG "/g/b") == 0);
	UT_EXPECT(rmdir(CG "/g/c") == 0);
	UT_EXPECT(rmdir(CG "/g") == 0);
}

static void cgroup_ns_refused(int who, void *arg)
{
	/* The initial namespace belongs to the initial user namespace,
	 * where neither identity has the right to enter it. */
	UT_EXPECT_EQ(sys_setns((int)(long)arg, CLONE_NEWCGROUP), -EPERM);
	if (who == UTEST_NOBODY) {
		UT_EXPECT_EQ(sys_unshare(CLONE_NEWCGROUP), -EPERM);
	} else {
		/* Root of its own user namespace may make one, and is then
		 * still kept out of the initial one. */
		UT_EXPECT_EQ(sys_unshare(CLONE_NEWCGROUP), 0);
		UT_EXPECT_EQ(sys_setns((int)(long)arg, CLONE_NEWCGROUP), -EPERM);
		UT_EXPECT_STREQ(read_text("/proc/self/cgroup"), "0::/\n");
	}
}

UTEST(cgroup_namespaces_refused_without_rights_or_over_the_count)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(utest_mount_proc());
	long fd = sys_openat(AT_FDCWD, "/proc/self/ns/cgroup", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, cgroup_ns_refused, (void *)fd);
	sys_close((int)fd);

	/* No namespace left in the count: refused, nothing changed. */
	char old[32];
	UT_ASSERT(utest_read_file("/proc/sys/user/max_cgroup_namespaces", old, sizeof old) > 0);
	UT_ASSERT(write_file("/proc/sys/user/max_cgroup_namespaces", "0") == 0);
	long pid = sys_fork();
	if (pid == 0)
		sys_exit(sys_unshare(CLONE_NEWCGROUP) == -ENOSPC ? 0 : 1);
	UT_EXPECT_EQ(reap(pid), 0);
	UT_EXPECT(write_file("/proc/sys/user/max_cgroup_namespaces", old) == 0);
	pid = sys_fork();
	if (pid == 0)
		sys_exit(sys_unshare(CLONE_NEWCGROUP) == 0 ? 0 : 1);
	UT_EXPECT_EQ(reap(pid), 0);
}

/* /proc/cgroups: every controller in order, on the default hierarchy (0)
 * with that hierarchy's cgroup count, which follows a mkdir. */
static const char *proc_cgroups_text(int n)
{
	static char want[512];
	static const char *const names[] = {"cpu",     "cpuacct",    "blkio",	 "devices", "freezer",
					    "net_cls", "perf_event", "net_prio", "pids"};
	int len = user_snprintf(want, sizeof want, "#subsys_name\thierarchy\tnum_cgroups\tenabled\n");
	for (unsigned i = 0; i < sizeof names / sizeof names[0]; i++)
		len += user_snprintf(want + len, sizeof want - len, "%s\t0\t%d\t1\n", names[i], n);
	return want;
}

UTEST(proc_cgroups_names_every_controller_with_its_hierarchy)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(utest_mount_proc());
	/* The count before: the cpu line's third field. */
	const char *cpu = strchr(read_text("/proc/cgroups"), '\n');
	UT_ASSERT(cpu && strncmp(cpu, "\ncpu\t0\t", 7) == 0);
	int n = 0;
	for (const char *p = cpu + 7; *p >= '0' && *p <= '9'; p++)
		n = n * 10 + (*p - '0');
	UT_EXPECT_STREQ(read_text("/proc/cgroups"), proc_cgroups_text(n));
	UT_ASSERT(mkdir(CG "/pc") == 0);
	UT_EXPECT_STREQ(read_text("/proc/cgroups"), proc_cgroups_text(n + 1));
	UT_EXPECT(rmdir(CG "/pc") == 0);
	/* A removed cgroup counts until it is released, after its last
	 * reference. */
	for (int i = 0; i < 100 && strcmp(read_text("/proc/cgroups"), proc_cgroups_text(n)); i++)
		pause_ms(10);
	UT_EXPECT_STREQ(read_text("/proc/cgroups"), proc_cgroups_text(n));
}

/* Delegation. */

static long chown_to_nobody(const char *path)
{
	return syscall5(__NR_fchownat, AT_FDCWD, __SC(path), UTEST_UNPRIVILEGED_ID, UTEST_UNPRIVILEGED_ID, 0);
}

static void moves_inside_the_delegation(int who, void *arg)
{
	(void)who;
	(void)arg;
	/* /dl/a's file, where the task leaves, is root's: the one that
	 * counts is /dl's. */
	UT_EXPECT_EQ(write_file(CG "/dl/b/cgroup.procs", "0"), 0);
	UT_EXPECT_STREQ(read_text("/proc/self/cgroup"), "0::/dl/b\n");
}

static void kept_out_of_the_delegation(int who, void *arg)
{
	(void)who;
	(void)arg;
	/* /dl/own's file is this user's, but the move leaves /x, and the
	 * group holding both is the root. */
	UT_EXPECT_EQ(write_file(CG "/dl/own/cgroup.procs", "0"), -EACCES);
	UT_EXPECT_STREQ(read_text("/proc/self/cgroup"), "0::/x\n");
}

static void wait_empty(const char *procs)
{
	for (int i = 0; i < 100 && strcmp(read_text(procs), ""); i++)
		pause_ms(10);
}

/* A task moves when its mover may write "cgroup.procs" of the nearest
 * group holding both ends as well as the destination's: inside a subtree
 * delegated to a user, out of a group whose file is root's, but not into
 * the subtree from outside, even into a group whose file is the user's. */
UTEST(a_move_needs_the_procs_file_of_the_group_above_both_ends)
{
	UT_ASSERT(mount_cg());
	UT_ASSERT(utest_mount_proc());
	static const char *const groups[] = {CG "/dl", CG "/dl/a", CG "/dl/b", CG "/dl/own", CG "/x"};
	for (unsigned i = 0; i < sizeof groups / sizeof groups[0]; i++)
		UT_ASSERT(mkdir(groups[i]) == 0);
	UT_ASSERT(chown_to_nobody(CG "/dl") == 0);
	UT_ASSERT(chown_to_nobody(CG "/dl/cgroup.procs") == 0);
	UT_ASSERT(chown_to_nobody(CG "/dl/b/cgroup.procs") == 0);
	UT_ASSERT(chown_to_nobody(CG "/dl/own/cgroup.procs") == 0);
	UT_ASSERT(write_file(CG "/dl/a/cgroup.procs", "0") == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, moves_inside_the_delegation, 0);
	UT_ASSERT(write_file(CG "/x/cgroup.procs", "0") == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, kept_out_of_the_delegation, 0);
	UT_ASSERT(write_file(CG "/cgroup.procs", "0") == 0);
	wait_empty(CG "/dl/b/cgroup.procs");
	wait_empty(CG "/x/cgroup.procs");
	for (int i = sizeof groups / sizeof groups[0] - 1; i >= 0; i--)
		UT_EXPECT(rmdir(groups[i]) == 0);
}
