/* Legacy "cgroup" hierarchies: the mount options and their messages,
 * hierarchies found again or refused, "tasks" against "cgroup.procs",
 * moves across owners, renames, the legacy freezer, the release agent,
 * and the lines of /proc/N/cgroup and /proc/cgroups.  Run with
 * "cgroup_no_v1=net_prio" the option's refusal shows too.  Called with one
 * absolute path the program is the release agent and records it. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/mount.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/stat.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/thread.h>
#include <ovrin/statfs.h>

#define FSCONFIG_SET_FLAG 0
#define FSCONFIG_SET_STRING 1
#define FSCONFIG_CMD_CREATE 6

#define V1 "/v1"
#define AGENT_LOG "/agent.log"

static char buf[4096];
static const char *self_path = "/bin/cgroup_v1";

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

static int reap(long pid)
{
	int status = -1;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? 128 + (status & 0x7f) : (status >> 8) & 0xff;
}

static void pause_ms(long ms)
{
	struct __kernel_timespec t = {0, ms * 1000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &t, 0);
}

static int contains(const char *hay, const char *needle)
{
	for (unsigned long n = strlen(needle); *hay; hay++)
		if (!strncmp(hay, needle, n))
			return 1;
	return 0;
}

/* The legacy hierarchies' lines of /proc/self/cgroup: the default
 * hierarchy's line, there once any program mounted it, is left out. */
static const char *v1_lines(void)
{
	char *text = (char *)read_text("/proc/self/cgroup");
	for (char *p = text; *p; p++)
		if ((p == text || p[-1] == '\n') && !strncmp(p, "0::", 3)) {
			*p = 0;
			break;
		}
	return text;
}

static long umount2(const char *path)
{
	return syscall2(__NR_umount, __SC(path), 0);
}

static long renameat(const char *from, const char *to)
{
	return syscall4(__NR_renameat, AT_FDCWD, __SC(from), AT_FDCWD, __SC(to));
}

static long chown(const char *path, int uid)
{
	return syscall5(__NR_fchownat, AT_FDCWD, __SC(path), uid, uid, 0);
}

static long chmod(const char *path, int mode)
{
	return syscall3(__NR_fchmodat, AT_FDCWD, __SC(path), mode);
}

static long fsopen(const char *type)
{
	return syscall2(__NR_fsopen, __SC(type), 0);
}

static long fsconfig(long fd, unsigned int cmd, const char *key, const char *value)
{
	return syscall5(__NR_fsconfig, fd, cmd, __SC(key), __SC(value), 0);
}

/* A context's last message, without its "e " level. */
static const char *fc_message(long fd)
{
	static char msg[256];
	msg[0] = 0;
	long n;
	while ((n = sys_read((int)fd, msg, sizeof msg - 1)) > 0) {
		msg[n] = 0;
		if (msg[n - 1] == '\n')
			msg[n - 1] = 0;
	}
	return msg[0] && msg[1] == ' ' ? msg + 2 : msg;
}

/* Options as "key" or "key=value" separated by commas, applied to a new
 * "cgroup" context and created: 0 or the error, the message in *msg. */
static long try_options(const char *options, const char **msg)
{
	long fd = fsopen("cgroup");
	if (fd < 0)
		return fd;
	char copy[128];
	user_snprintf(copy, sizeof copy, "%s", options);
	long ret = 0;
	for (char *p = copy; *p && !ret;) {
		char *end = strchr(p, ',');
		if (end)
			*end = 0;
		char *eq = strchr(p, '=');
		if (eq) {
			*eq = 0;
			ret = fsconfig(fd, FSCONFIG_SET_STRING, p, eq + 1);
		} else {
			ret = fsconfig(fd, FSCONFIG_SET_FLAG, p, 0);
		}
		p = end ? end + 1 : p + strlen(p);
	}
	if (!ret)
		ret = fsconfig(fd, FSCONFIG_CMD_CREATE, 0, 0);
	*msg = fc_message(fd);
	sys_close((int)fd);
	return ret;
}

UTEST(mount_options_refused_with_their_messages)
{
	static const struct {
		const char *options;
		long ret;
		const char *msg;
	} cases[] = {
		{"none", -EINVAL, "cgroup: Need name or subsystem set"},
		{"name=x,name=y", -EINVAL, "cgroup: name respecified"},
		{"all,cpu", -EINVAL, "cgroup: subsys name conflicts with all"},
		{"noprefix,cpu", -EINVAL, "cgroup: noprefix used incorrectly"},
		{"none,cpu", -EINVAL, "cgroup: none used incorrectly"},
		{"name=a/b", -EINVAL, "cgroup: Invalid name"},
		{"name=", -EINVAL, "cgroup: Empty name"},
		{"name=a123456789b123456789c123456789d123456789e123456789f123456789g123", -EINVAL,
		 "cgroup: Name too long"},
		{"nosuch", -EINVAL, "cgroup: Unknown subsys name 'nosuch'"},
		{"release_agent=bin/agent,cpu", -EINVAL, "cgroup: release_agent must be an absolute path"},
		{"release_agent=/a,release_agent=/b", -EINVAL, "cgroup: release_agent respecified"},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		const char *msg;
		UT_EXPECT_EQ(try_options(cases[i].options, &msg), cases[i].ret);
		UT_EXPECT_STREQ(msg, cases[i].msg);
	}
	/* Booted with "cgroup_no_v1=net_prio" (alone; under /init it is not). */
	static char cmdline[512];
	UT_ASSERT(utest_mount_proc());
	if (utest_read_file("/proc/cmdline", cmdline, sizeof cmdline) > 0 &&
	    contains(cmdline, "cgroup_no_v1=net_prio")) {
		const char *msg;
		UT_EXPECT_EQ(try_options("net_prio", &msg), -EINVAL);
		UT_EXPECT_STREQ(msg, "cgroup: Disabled controller 'net_prio'");
	}
	/* Nothing was left behind by a refused mount. */
	UT_ASSERT(utest_mount_proc());
	UT_EXPECT_STREQ(v1_lines(), "");
}

static void mount_refused(int who, void *arg)
{
	(void)arg;
	const char *msg;
	if (who == UTEST_NOBODY) {
		UT_EXPECT_EQ(try_options("cpuacct", &msg), -EPERM);
	} else {
		/* Root of its own user namespace may not name the agent the
		 * whole system runs, and may not make a hierarchy. */
		UT_EXPECT_EQ(sys_unshare(CLONE_NEWCGROUP | CLONE_NEWNS), 0);
		UT_EXPECT_EQ(try_options("release_agent=/bin/sh,cpuacct", &msg), -EINVAL);
		UT_EXPECT_STREQ(msg, "cgroup: Setting release_agent not allowed");
		UT_EXPECT_EQ(try_options("none,name=mine", &msg), -EPERM);
	}
}

UTEST(mounting_needs_the_right)
{
	utest_unprivileged(UTEST_UNPRIVILEGED, mount_refused, 0);
}

static long mount_v1(const char *dir, const char *options)
{
	sys_mkdirat(AT_FDCWD, dir, 0755);
	return sys_mount("cgroup", dir, "cgroup", 0, options);
}

/* Hierarchies: a named empty one, found again by its name, refused with
 * other controllers; a controller in one hierarchy only; the hierarchy
 * column of /proc/cgroups and the lines of /proc/self/cgroup. */
UTEST(hierarchies_found_again_or_refused)
{
	UT_ASSERT(utest_mount_proc());
	UT_ASSERT(mount_v1("/named", "none,name=x") == 0);
	UT_EXPECT_STREQ(v1_lines(), "1:name=x:/\n");
	UT_EXPECT_EQ(mount_v1("/named2", "cpu,name=x"), -EBUSY);
	UT_ASSERT(mount_v1("/named2", "name=x") == 0);
	UT_EXPECT(sys_mkdirat(AT_FDCWD, "/named/d", 0755) == 0);
	struct stat64 st;
	UT_EXPECT(sys_fstatat64(AT_FDCWD, "/named2/d", &st, 0) == 0);
	UT_EXPECT(sys_unlinkat(AT_FDCWD, "/named/d", AT_REMOVEDIR) == 0);

	UT_ASSERT(mount_v1(V1, "cpuacct,freezer") == 0);
	UT_EXPECT_EQ(mount_v1("/v1b", "cpuacct"), -EBUSY);
	UT_EXPECT_STREQ(v1_lines(), "2:cpuacct,freezer:/\n1:name=x:/\n");
	const char *text = read_text("/proc/cgroups");
	UT_EXPECT(contains(text, "\ncpuacct\t2\t1\t1\n"));
	UT_EXPECT(contains(text, "\nfreezer\t2\t1\t1\n"));
	UT_EXPECT(contains(text, "\ncpu\t0\t"));
	/* The same controllers again: the same hierarchy. */
	UT_ASSERT(mount_v1("/v1c", "freezer,cpuacct") == 0);
	UT_EXPECT(sys_fstatat64(AT_FDCWD, "/v1c/cpuacct.usage", &st, 0) == 0);
	UT_EXPECT(umount2("/v1c") == 0);
	/* The named hierarchy goes with its last mount. */
	UT_EXPECT(umount2("/named2") == 0);
	UT_EXPECT(umount2("/named") == 0);
	/* Once its removed child is released. */
	for (int i = 0; i < 100 && strcmp(v1_lines(), "2:cpuacct,freezer:/\n"); i++)
		pause_ms(10);
	UT_EXPECT_STREQ(v1_lines(), "2:cpuacct,freezer:/\n");
	struct statfs64 sf;
	UT_EXPECT(syscall3(__NR_statfs64, __SC(V1), sizeof sf, __SC(&sf)) == 0);
	UT_EXPECT_EQ(sf.f_type, 0x27e0eb);
}

/* A child with three threads: "tasks" lists each, "cgroup.procs" the
 * process once, both sorted. */
static int thread_body(void *arg)
{
	int *go = arg;
	char c;
	sys_read(go[0], &c, 1);
	return 0;
}

UTEST(tasks_lists_threads_and_procs_lists_processes)
{
	UT_ASSERT(sys_mkdirat(AT_FDCWD, V1 "/t", 0755) == 0);
	int ready[2], go[2];
	sys_pipe2(ready, 0);
	sys_pipe2(go, 0);
	long pid = sys_fork();
	if (pid == 0) {
		sys_close(go[1]);
		static char stacks[2][8192] __attribute__((aligned(8)));
		static struct user_thread t[2];
		for (int i = 0; i < 2; i++)
			user_thread_start(&t[i], thread_body, go, stacks[i], sizeof stacks[i], 0);
		char c = 0;
		sys_write(ready[1], &c, 1);
		sys_read(go[0], &c, 1);
		sys_exit_group(0);
	}
	char c;
	sys_read(ready[0], &c, 1);
	char text[16];
	user_snprintf(text, sizeof text, "%ld", pid);
	UT_EXPECT_EQ(write_file(V1 "/t/cgroup.procs", text), 0);
	char want[16];
	user_snprintf(want, sizeof want, "%ld\n", pid);
	UT_EXPECT_STREQ(read_text(V1 "/t/cgroup.procs"), want);
	const char *tasks = read_text(V1 "/t/tasks");
	int lines = 0;
	long last = 0;
	int sorted = 1;
	for (const char *p = tasks; *p;) {
		long v = 0;
		while (*p >= '0' && *p <= '9')
			v = v * 10 + (*p++ - '0');
		sorted &= v > last;
		last = v;
		lines++;
		if (*p == '\n')
			p++;
	}
	UT_EXPECT_EQ(lines, 3);
	UT_EXPECT(sorted);
	UT_EXPECT(strncmp(tasks, want, strlen(want)) == 0);
	sys_close(go[1]);
	UT_EXPECT_EQ(reap(pid), 0);
	UT_EXPECT_STREQ(read_text(V1 "/t/tasks"), "");
	UT_EXPECT(sys_unlinkat(AT_FDCWD, V1 "/t", AT_REMOVEDIR) == 0);
}

/* One list per cgroup, file and pid namespace, shared by its readers: an
 * open file builds it at its first read and finds it again at the next
 * (a task that came meanwhile shows once a new open rebuilt it), and a
 * list unread for a second is freed, so the next read builds it anew. */
static long pread_text(int fd, char *out, long size)
{
	long n = sys_pread64(fd, out, (unsigned long)size - 1, 0);
	out[n > 0 ? n : 0] = 0;
	return n;
}

UTEST(pid_lists_are_shared_and_freed_a_second_after_their_last_read)
{
	static char first[64];
	UT_ASSERT(sys_mkdirat(AT_FDCWD, V1 "/pl", 0755) == 0);
	long fd = sys_openat(AT_FDCWD, V1 "/pl/cgroup.procs", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(pread_text((int)fd, first, sizeof first), 0);
	int go[2];
	sys_pipe2(go, 0);
	long pid = sys_fork();
	if (pid == 0) {
		char c;
		sys_close(go[1]);
		sys_read(go[0], &c, 1);
		sys_exit(0);
	}
	char text[16], want[16];
	user_snprintf(text, sizeof text, "%ld", pid);
	user_snprintf(want, sizeof want, "%ld\n", pid);
	UT_EXPECT_EQ(write_file(V1 "/pl/cgroup.procs", text), 0);
	/* The same file reads its list again: built before the move. */
	UT_EXPECT_EQ(pread_text((int)fd, first, sizeof first), 0);
	/* A new open rebuilds the shared list, which the first file reads. */
	UT_EXPECT_STREQ(read_text(V1 "/pl/cgroup.procs"), want);
	pread_text((int)fd, first, sizeof first);
	UT_EXPECT_STREQ(first, want);
	sys_close(go[1]);
	UT_EXPECT_EQ(reap(pid), 0);
	/* Unread for over a second, the list is gone and built anew. */
	pread_text((int)fd, first, sizeof first);
	UT_EXPECT_STREQ(first, want);
	struct __kernel_timespec later = {1, 100000000};
	UT_EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &later, 0), 0);
	UT_EXPECT_EQ(pread_text((int)fd, first, sizeof first), 0);
	sys_close((int)fd);
	UT_EXPECT(sys_unlinkat(AT_FDCWD, V1 "/pl", AT_REMOVEDIR) == 0);
}

/* A cgroup removed under an open "tasks" whose list waits to be freed:
 * the file reads no more, and the cgroup and its list go while it is
 * still open (the simulator's memory checks watch the late freeing). */
UTEST(a_removed_cgroup_frees_its_lists_under_an_open_file)
{
	static char text[64];
	UT_ASSERT(sys_mkdirat(AT_FDCWD, V1 "/gone", 0755) == 0);
	long tasks = sys_openat(AT_FDCWD, V1 "/gone/tasks", O_RDONLY, 0);
	long procs = sys_openat(AT_FDCWD, V1 "/gone/cgroup.procs", O_RDONLY, 0);
	UT_ASSERT(tasks >= 0 && procs >= 0);
	UT_EXPECT_EQ(pread_text((int)tasks, text, sizeof text), 0);
	UT_EXPECT_EQ(pread_text((int)procs, text, sizeof text), 0);
	UT_EXPECT(sys_unlinkat(AT_FDCWD, V1 "/gone", AT_REMOVEDIR) == 0);
	UT_EXPECT_EQ(sys_pread64((int)tasks, text, sizeof text, 0), -ENODEV);
	struct __kernel_timespec later = {1, 200000000};
	UT_EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &later, 0), 0);
	UT_EXPECT_EQ(sys_pread64((int)procs, text, sizeof text, 0), -ENODEV);
	/* A cgroup of the same name is a new one, with lists of its own. */
	UT_ASSERT(sys_mkdirat(AT_FDCWD, V1 "/gone", 0755) == 0);
	UT_EXPECT_STREQ(read_text(V1 "/gone/tasks"), "");
	UT_EXPECT_EQ(sys_pread64((int)tasks, text, sizeof text, 0), -ENODEV);
	sys_close((int)tasks);
	sys_close((int)procs);
	UT_EXPECT(sys_unlinkat(AT_FDCWD, V1 "/gone", AT_REMOVEDIR) == 0);
}

/* In a pid namespace of its own, a task of the file's opener's: it reads
 * the cgroup through the opener's file with its own numbering, and the
 * list it leaves keeps its namespace until the list is freed. */
static int read_from_a_child_pid_namespace(int fd)
{
	static char text[64];
	if (sys_unshare(CLONE_NEWPID))
		return 1;
	long child = sys_fork();
	if (child == 0) {
		/* The outsider has no number here. */
		if (pread_text(fd, text, sizeof text) != 0)
			sys_exit_group(2);
		if (write_file(V1 "/pns/tasks", "1") != 0)
			sys_exit_group(3);
		if (strcmp(read_text(V1 "/pns/tasks"), "1\n") != 0)
			sys_exit_group(4);
		pread_text(fd, text, sizeof text);
		sys_exit_group(strcmp(text, "1\n") == 0 ? 0 : 5);
	}
	return reap(child);
}

UTEST(one_file_read_from_two_pid_namespaces)
{
	static char text[64];
	char want[16], pidtext[16];
	UT_ASSERT(sys_mkdirat(AT_FDCWD, V1 "/pns", 0755) == 0);
	int go[2];
	sys_pipe2(go, 0);
	long sleeper = sys_fork();
	if (sleeper == 0) {
		char c;
		sys_close(go[1]);
		sys_read(go[0], &c, 1);
		sys_exit(0);
	}
	user_snprintf(pidtext, sizeof pidtext, "%ld", sleeper);
	user_snprintf(want, sizeof want, "%ld\n", sleeper);
	UT_EXPECT_EQ(write_file(V1 "/pns/tasks", pidtext), 0);
	long fd = sys_openat(AT_FDCWD, V1 "/pns/tasks", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	pread_text((int)fd, text, sizeof text);
	UT_EXPECT_STREQ(text, want);
	long pid = sys_fork();
	if (pid == 0)
		sys_exit_group(read_from_a_child_pid_namespace((int)fd));
	UT_EXPECT_EQ(reap(pid), 0);
	/* The opener's own list is still its namespace's. */
	pread_text((int)fd, text, sizeof text);
	UT_EXPECT_STREQ(text, want);
	sys_close(go[1]);
	UT_EXPECT_EQ(reap(sleeper), 0);
	/* The lists, and the namespace one of them holds, go a second on. */
	struct __kernel_timespec later = {1, 200000000};
	UT_EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &later, 0), 0);
	UT_EXPECT_EQ(pread_text((int)fd, text, sizeof text), 0);
	sys_close((int)fd);
	UT_EXPECT(sys_unlinkat(AT_FDCWD, V1 "/pns", AT_REMOVEDIR) == 0);
}

static void move_across_owners(int who, void *arg)
{
	(void)who;
	(void)arg;
	/* The files are this identity's, the moved process is root's. */
	char text[16];
	user_snprintf(text, sizeof text, "%d", 1);
	UT_EXPECT_EQ(write_file(V1 "/own/tasks", text), -EACCES);
	UT_EXPECT_EQ(write_file(V1 "/own/cgroup.procs", text), -EACCES);
	UT_EXPECT_EQ(write_file(V1 "/release_agent", "/bin/true"), -EPERM);
	/* Its own move is allowed. */
	UT_EXPECT_EQ(write_file(V1 "/own/tasks", "0"), 0);
}

UTEST(moving_another_users_task_is_refused)
{
	UT_ASSERT(sys_mkdirat(AT_FDCWD, V1 "/own", 0777) == 0);
	UT_ASSERT(chown(V1 "/own/tasks", 65534) == 0);
	UT_ASSERT(chown(V1 "/own/cgroup.procs", 65534) == 0);
	UT_ASSERT(chmod(V1 "/own/tasks", 0666) == 0);
	UT_ASSERT(chmod(V1 "/release_agent", 0666) == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, move_across_owners, 0);
	UT_EXPECT_STREQ(read_text(V1 "/release_agent"), "\n");
	for (int i = 0; i < 100 && strcmp(read_text(V1 "/own/tasks"), ""); i++)
		pause_ms(10);
	UT_EXPECT(sys_unlinkat(AT_FDCWD, V1 "/own", AT_REMOVEDIR) == 0);
}

UTEST(renames_stay_in_their_directory)
{
	UT_ASSERT(sys_mkdirat(AT_FDCWD, V1 "/r", 0755) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, V1 "/s", 0755) == 0);
	UT_EXPECT_EQ(renameat(V1 "/r", V1 "/s/r"), -EIO);
	UT_EXPECT_EQ(renameat(V1 "/r", V1 "/r2"), 0);
	UT_EXPECT_EQ(renameat(V1 "/r2/tasks", V1 "/r2/t"), -ENOTDIR);
	UT_EXPECT(sys_unlinkat(AT_FDCWD, V1 "/r2", AT_REMOVEDIR) == 0);
	UT_EXPECT(sys_unlinkat(AT_FDCWD, V1 "/s", AT_REMOVEDIR) == 0);
}

/* A counting child: it runs while the counter moves. */
static volatile unsigned long *counter;

static int counting(void)
{
	unsigned long before = *counter;
	pause_ms(50);
	return *counter != before;
}

UTEST(freezer_state_stops_and_resumes_a_subtree)
{
	UT_ASSERT(sys_mkdirat(AT_FDCWD, V1 "/f", 0755) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, V1 "/f/g", 0755) == 0);
	UT_EXPECT_STREQ(read_text(V1 "/f/freezer.state"), "THAWED\n");
	counter =
		(volatile unsigned long *)sys_mmap2(0, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	long pid = sys_fork();
	if (pid == 0) {
		if (write_file(V1 "/f/g/tasks", "0"))
			sys_exit(9);
		for (;;)
			(*counter)++;
	}
	while (!*counter)
		pause_ms(5);
	static const struct {
		const char *text;
		long ret;
	} refused[] = {{"frozen", -EINVAL}, {"FREEZING", -EINVAL}, {"THAWED FROZEN", -EINVAL}};
	for (unsigned i = 0; i < sizeof refused / sizeof refused[0]; i++)
		UT_EXPECT_EQ(write_file(V1 "/f/freezer.state", refused[i].text), refused[i].ret);
	UT_EXPECT_STREQ(read_text(V1 "/f/freezer.state"), "THAWED\n");

	UT_EXPECT_EQ(write_file(V1 "/f/freezer.state", "FROZEN"), 0);
	for (int i = 0; i < 100 && strcmp(read_text(V1 "/f/freezer.state"), "FROZEN\n"); i++)
		pause_ms(10);
	UT_EXPECT_STREQ(read_text(V1 "/f/freezer.state"), "FROZEN\n");
	UT_EXPECT_STREQ(read_text(V1 "/f/g/freezer.state"), "FROZEN\n");
	UT_EXPECT_STREQ(read_text(V1 "/f/g/freezer.parent_freezing"), "1\n");
	UT_EXPECT_STREQ(read_text(V1 "/f/g/freezer.self_freezing"), "0\n");
	UT_EXPECT(!counting());
	UT_EXPECT_EQ(write_file(V1 "/f/freezer.state", "THAWED"), 0);
	UT_EXPECT_STREQ(read_text(V1 "/f/g/freezer.state"), "THAWED\n");
	UT_EXPECT(counting());
	/* cpuacct, in the same hierarchy, counted the busy child's time
	 * where it runs; a child's count is reset by 0 and only by 0, the
	 * root's never. */
	UT_EXPECT(strcmp(read_text(V1 "/f/g/cpuacct.usage"), "0\n") != 0);
	UT_EXPECT(strcmp(read_text(V1 "/f/cpuacct.usage"), "0\n") != 0);
	sys_kill((int)pid, SIGKILL);
	UT_EXPECT_EQ(reap(pid), 128 + SIGKILL);
	UT_EXPECT_EQ(write_file(V1 "/f/g/cpuacct.usage", "5"), -EINVAL);
	UT_EXPECT_EQ(write_file(V1 "/f/g/cpuacct.usage", "0"), 0);
	UT_EXPECT_STREQ(read_text(V1 "/f/g/cpuacct.usage"), "0\n");
	UT_EXPECT_EQ(write_file(V1 "/cpuacct.usage", "0"), 0);
	UT_EXPECT(strcmp(read_text(V1 "/cpuacct.usage"), "0\n") != 0);
	for (int i = 0; i < 100 && strcmp(read_text(V1 "/f/g/tasks"), ""); i++)
		pause_ms(10);
	UT_EXPECT(sys_unlinkat(AT_FDCWD, V1 "/f/g", AT_REMOVEDIR) == 0);
	UT_EXPECT(sys_unlinkat(AT_FDCWD, V1 "/f", AT_REMOVEDIR) == 0);
}

static int agent_calls(void)
{
	long n = utest_read_file(AGENT_LOG, buf, sizeof buf);
	int lines = 0;
	for (long i = 0; i < n; i++)
		lines += buf[i] == '\n';
	return lines;
}

/* The last task leaving /a/b (notify_on_release inherited from /a) starts
 * the agent once with that path. */
UTEST(release_agent_runs_once_with_the_path)
{
	sys_unlinkat(AT_FDCWD, AGENT_LOG, 0);
	UT_EXPECT_EQ(write_file(V1 "/release_agent", "relative"), -EINVAL);
	UT_ASSERT(write_file(V1 "/release_agent", self_path) == 0);
	char want[64];
	user_snprintf(want, sizeof want, "%s\n", self_path);
	UT_EXPECT_STREQ(read_text(V1 "/release_agent"), want);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, V1 "/a", 0755) == 0);
	UT_ASSERT(write_file(V1 "/a/notify_on_release", "1") == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, V1 "/a/b", 0755) == 0);
	UT_EXPECT_STREQ(read_text(V1 "/a/b/notify_on_release"), "1\n");
	long pid = sys_fork();
	if (pid == 0) {
		if (write_file(V1 "/a/b/cgroup.procs", "0"))
			sys_exit(9);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	for (int i = 0; i < 200 && agent_calls() < 1; i++)
		pause_ms(10);
	pause_ms(100);
	UT_EXPECT_STREQ(read_text(AGENT_LOG), "/a/b\n");
	/* Removing /a/b leaves /a empty: its turn. */
	UT_EXPECT(sys_unlinkat(AT_FDCWD, V1 "/a/b", AT_REMOVEDIR) == 0);
	for (int i = 0; i < 200 && agent_calls() < 2; i++)
		pause_ms(10);
	UT_EXPECT_STREQ(read_text(AGENT_LOG), "/a/b\n/a\n");
	UT_EXPECT(sys_unlinkat(AT_FDCWD, V1 "/a", AT_REMOVEDIR) == 0);
}

/* The mount's options read back in the mount table. */
UTEST(mount_table_shows_the_options)
{
	UT_EXPECT(contains(read_text("/proc/self/mounts"),
			   "cgroup " V1 " cgroup rw,relatime,cpuacct,freezer,release_agent=/bin/cgroup_v1 0 0\n"));
	/* A blank write clears the agent. */
	UT_EXPECT(write_file(V1 "/release_agent", "\n") == 0);
	UT_EXPECT_STREQ(read_text(V1 "/release_agent"), "\n");
	const char *text = read_text("/proc/self/mounts");
	UT_EXPECT(contains(text, "cgroup " V1 " cgroup rw,relatime,cpuacct,freezer 0 0\n"));
	UT_EXPECT(umount2(V1) == 0);
	/* No child: the hierarchy goes (once the removed ones are released)
	 * and its controllers return. */
	for (int i = 0; i < 100 && strcmp(v1_lines(), ""); i++)
		pause_ms(10);
	text = read_text("/proc/cgroups");
	UT_EXPECT(contains(text, "\ncpuacct\t0\t"));
	UT_EXPECT_STREQ(v1_lines(), "");
}

static int agent(const char *path)
{
	long fd = sys_openat(AT_FDCWD, AGENT_LOG, O_WRONLY | O_CREAT | O_APPEND, 0644);
	if (fd < 0)
		return 1;
	sys_write((int)fd, path, strlen(path));
	sys_write((int)fd, "\n", 1);
	sys_close((int)fd);
	return 0;
}

int main(int argc, char **argv, char **envp)
{
	(void)envp;
	if (argc == 2 && argv[1][0] == '/')
		return agent(argv[1]);
	self_path = argc > 0 ? argv[0] : self_path;
	return utest_run(self_path);
}
