/* Control groups as a program sees them through a cgroup2 mount: the
 * hierarchy limits on mkdir, moving processes through "cgroup.procs" and
 * its refusals, rmdir of a busy group, "cgroup.events" waking a poller,
 * clone3 straight into a group, CPU time that stays with the parent
 * after its child group goes, and BPF arrays of cgroups, which hold a
 * cgroup named by its directory until the slot is deleted. */
#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/stat.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>
#include <user/thread.h>

#define CG "/cg"
#define CLONE_INTO_CGROUP 0x200000000ULL

static char buf[4096];

static long clone3(struct clone_args *args, unsigned long size)
{
	return syscall2(__NR_clone3, __SC(args), __SC(size));
}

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

static long move_pid(const char *group, long pid)
{
	char path[96], text[24];
	user_snprintf(path, sizeof path, CG "%s/cgroup.procs", group);
	user_snprintf(text, sizeof text, "%ld", pid);
	return write_file(path, text);
}

static int reap(long pid)
{
	int status = -1;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? 128 + (status & 0x7f) : (status >> 8) & 0xff;
}

/* A child that waits until its pipe closes; go[1] is the parent's. */
static long start_sleeper(int go[2])
{
	sys_pipe2(go, 0);
	long pid = sys_fork();
	if (pid == 0) {
		char c;
		sys_close(go[1]);
		sys_read(go[0], &c, 1);
		sys_exit(0);
	}
	sys_close(go[0]);
	return pid;
}

static void stop_sleeper(long pid, int go[2])
{
	sys_close(go[1]);
	reap(pid);
}

static int mounted;

static int mount_cgroup2(void)
{
	if (!mounted) {
		mkdir(CG);
		mounted = sys_mount("none", CG, "cgroup2", 0, 0) == 0;
	}
	return mounted;
}

UTEST(proc_cgroup_shows_the_hierarchy_once_mounted)
{
	UT_ASSERT(utest_mount_proc());
	UT_EXPECT_STREQ(read_text("/proc/self/cgroup"), "");
	UT_ASSERT(mount_cgroup2());
	UT_EXPECT_STREQ(read_text("/proc/self/cgroup"), "0::/\n");
	/* Nothing is enabled: an empty mask reads as an empty file. */
	UT_EXPECT_STREQ(read_text(CG "/cgroup.subtree_control"), "");
	UT_EXPECT_EQ(write_file(CG "/cgroup.subtree_control", "+nosuch"), -EINVAL);
	UT_EXPECT_EQ(write_file(CG "/cgroup.subtree_control", "cpu"), -EINVAL);
	/* The root has no events, type or freeze file. */
	UT_EXPECT_EQ(utest_read_file(CG "/cgroup.events", buf, sizeof buf), -ENOENT);
	UT_EXPECT_EQ(utest_read_file(CG "/cgroup.type", buf, sizeof buf), -ENOENT);
	struct stat64 st;
	UT_ASSERT(sys_fstatat64(AT_FDCWD, CG "/cgroup.procs", &st, 0) == 0);
	UT_EXPECT_EQ(st.st_mode & 07777, 0644);
	UT_ASSERT(sys_fstatat64(AT_FDCWD, CG "/cgroup.stat", &st, 0) == 0);
	UT_EXPECT_EQ(st.st_mode & 07777, 0444);
}

UTEST(mkdir_honours_depth_and_descendant_limits)
{
	UT_ASSERT(mount_cgroup2());
	UT_ASSERT(mkdir(CG "/lim") == 0);
	UT_EXPECT_STREQ(read_text(CG "/lim/cgroup.max.depth"), "max\n");
	UT_EXPECT_EQ(write_file(CG "/lim/cgroup.max.depth", "0"), 0);
	UT_EXPECT_EQ(mkdir(CG "/lim/a"), -EAGAIN);
	UT_EXPECT_EQ(write_file(CG "/lim/cgroup.max.depth", "1"), 0);
	UT_EXPECT_EQ(mkdir(CG "/lim/a"), 0);
	UT_EXPECT_EQ(mkdir(CG "/lim/a/b"), -EAGAIN);
	UT_EXPECT_EQ(write_file(CG "/lim/cgroup.max.depth", "  max\n"), 0);
	UT_EXPECT_STREQ(read_text(CG "/lim/cgroup.max.depth"), "max\n");

	UT_EXPECT_EQ(write_file(CG "/lim/cgroup.max.descendants", "2"), 0);
	UT_EXPECT_STREQ(read_text(CG "/lim/cgroup.max.descendants"), "2\n");
	UT_EXPECT_EQ(mkdir(CG "/lim/a/b"), 0);
	UT_EXPECT_EQ(mkdir(CG "/lim/c"), -EAGAIN);
	UT_EXPECT_STREQ(read_text(CG "/lim/cgroup.stat"), "nr_descendants 2\nnr_dying_descendants 0\n");
	/* A removed group no longer counts against the limit. */
	UT_EXPECT_EQ(rmdir(CG "/lim/a/b"), 0);
	UT_EXPECT_EQ(mkdir(CG "/lim/c"), 0);

	static const struct {
		const char *text;
		long err;
	} bad[] = {{"-1", -ERANGE}, {"abc", -EINVAL}, {"1x", -EINVAL}};
	for (unsigned i = 0; i < sizeof bad / sizeof bad[0]; i++)
		UT_EXPECT_EQ(write_file(CG "/lim/cgroup.max.depth", bad[i].text), bad[i].err);
	UT_EXPECT_EQ(mkdir(CG "/lim/new\nline"), -EINVAL);

	UT_EXPECT_EQ(rmdir(CG "/lim/c"), 0);
	UT_EXPECT_EQ(rmdir(CG "/lim/a"), 0);
	UT_EXPECT_EQ(rmdir(CG "/lim"), 0);
}

UTEST(procs_writes_move_processes_or_say_why_not)
{
	UT_ASSERT(mount_cgroup2());
	UT_ASSERT(mkdir(CG "/p") == 0);
	UT_ASSERT(mkdir(CG "/q") == 0);
	int go[2];
	long pid = start_sleeper(go);
	UT_EXPECT_EQ(move_pid("/p", pid), 0);
	char line[32];
	user_snprintf(line, sizeof line, "%ld\n", pid);
	UT_EXPECT_STREQ(read_text(CG "/p/cgroup.procs"), line);
	char path[48];
	user_snprintf(path, sizeof path, "/proc/%ld/cgroup", pid);
	UT_EXPECT_STREQ(read_text(path), "0::/p\n");

	UT_EXPECT_EQ(move_pid("/q", 99999), -ESRCH);
	/* The kernel threads' parent stays in the root: moved, every thread
	 * it made after would be born under the group's limits. */
	UT_ASSERT(!strcmp(read_text("/proc/2/comm"), "kthreadd\n"));
	UT_EXPECT_EQ(move_pid("/q", 2), -EINVAL);
	UT_EXPECT_STREQ(read_text("/proc/2/cgroup"), "0::/\n");
	UT_EXPECT_EQ(write_file(CG "/q/cgroup.procs", "-5"), -EINVAL);
	UT_EXPECT_EQ(write_file(CG "/q/cgroup.procs", "abc"), -EINVAL);
	/* A failed move leaves the process where it was. */
	UT_EXPECT_STREQ(read_text(path), "0::/p\n");
	/* A thread leaves its process's domain only with the process. */
	user_snprintf(line, sizeof line, "%ld", pid);
	UT_EXPECT_EQ(write_file(CG "/q/cgroup.threads", line), -EOPNOTSUPP);

	/* uid 1000 may not write the common ancestor's (the root's) file. */
	long child = sys_fork();
	if (child == 0) {
		if (sys_setresuid(1000, 1000, 1000))
			sys_exit(90);
		long r = move_pid("/q", pid);
		sys_exit(r == -EACCES ? 0 : 91);
	}
	UT_EXPECT_EQ(reap(child), 0);

	/* rmdir: busy while it holds a task or a live child. */
	UT_EXPECT_EQ(rmdir(CG "/p"), -EBUSY);
	UT_EXPECT_EQ(move_pid("/q", pid), 0);
	UT_EXPECT_STREQ(read_text(CG "/p/cgroup.procs"), "");
	UT_ASSERT(mkdir(CG "/p/kid") == 0);
	UT_EXPECT_EQ(rmdir(CG "/p"), -EBUSY);
	UT_EXPECT_EQ(rmdir(CG "/p/kid"), 0);
	UT_EXPECT_EQ(rmdir(CG "/p"), 0);
	stop_sleeper(pid, go);
	UT_EXPECT_EQ(rmdir(CG "/q"), 0);
}

UTEST(events_tell_a_poller_when_the_last_task_leaves)
{
	UT_ASSERT(mount_cgroup2());
	UT_ASSERT(mkdir(CG "/ev") == 0);
	UT_ASSERT(mkdir(CG "/ev/in") == 0);
	int go[2];
	long pid = start_sleeper(go);
	UT_EXPECT_EQ(move_pid("/ev/in", pid), 0);
	/* Populated through its child. */
	long fd = sys_openat(AT_FDCWD, CG "/ev/cgroup.events", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	long n = sys_pread64((int)fd, buf, sizeof buf - 1, 0);
	buf[n > 0 ? n : 0] = 0;
	UT_EXPECT_STREQ(buf, "populated 1\nfrozen 0\n");
	struct pollfd pfd = {.fd = (int)fd, .events = POLLPRI};
	struct __kernel_timespec zero = {0, 0}, wait = {1, 0};
	UT_EXPECT_EQ(syscall5(__NR_ppoll, __SC(&pfd), 1, __SC(&zero), 0, 0), 0);
	stop_sleeper(pid, go);
	UT_EXPECT_EQ(syscall5(__NR_ppoll, __SC(&pfd), 1, __SC(&wait), 0, 0), 1);
	UT_EXPECT(pfd.revents & POLLPRI);
	n = sys_pread64((int)fd, buf, sizeof buf - 1, 0);
	buf[n > 0 ? n : 0] = 0;
	UT_EXPECT_STREQ(buf, "populated 0\nfrozen 0\n");
	sys_close((int)fd);
	/* The group's pressure file reads (its format is the pressure test's). */
	UT_EXPECT(utest_read_file(CG "/ev/cpu.pressure", buf, sizeof buf) > 0 && !strncmp(buf, "some avg10=", 11));
	UT_EXPECT_EQ(rmdir(CG "/ev/in"), 0);
	UT_EXPECT_EQ(rmdir(CG "/ev"), 0);
}

static int wait_for_close(void *arg)
{
	char c;
	sys_read(*(int *)arg, &c, 1);
	return 0;
}

static long move_tid(const char *group, long tid)
{
	char path[96], text[24];
	user_snprintf(path, sizeof path, CG "%s/cgroup.threads", group);
	user_snprintf(text, sizeof text, "%ld", tid);
	return write_file(path, text);
}

static char thread_stack[4096] __attribute__((aligned(8)));

/* One process of ours, two threads: the helper thread and this one. */
UTEST(threaded_subtrees_spread_one_process_over_its_domain)
{
	UT_ASSERT(mount_cgroup2());
	UT_ASSERT(mkdir(CG "/t") == 0);
	UT_ASSERT(mkdir(CG "/t/a") == 0);
	UT_ASSERT(mkdir(CG "/o") == 0);
	int pipefd[2];
	UT_ASSERT(sys_pipe2(pipefd, 0) == 0);
	struct user_thread th = {0};
	long tid = user_thread_start(&th, wait_for_close, &pipefd[0], thread_stack, sizeof thread_stack, 0);
	UT_ASSERT(tid > 0);
	long self = sys_getpid();
	char one[24], both[48], both2[48];
	user_snprintf(one, sizeof one, "%ld\n", self);
	user_snprintf(both, sizeof both, "%ld\n%ld\n", self, tid);
	user_snprintf(both2, sizeof both2, "%ld\n%ld\n", tid, self);

	UT_EXPECT_STREQ(read_text(CG "/t/a/cgroup.type"), "domain\n");
	UT_EXPECT_EQ(write_file(CG "/t/a/cgroup.type", "domain"), -EINVAL);
	/* Only an empty cgroup turns threaded. */
	UT_EXPECT_EQ(move_pid("/t/a", 0), 0);
	UT_EXPECT_EQ(write_file(CG "/t/a/cgroup.type", "threaded"), -EOPNOTSUPP);
	UT_EXPECT_EQ(move_pid("/t", 0), 0);
	UT_EXPECT_EQ(write_file(CG "/t/a/cgroup.type", " threaded\n"), 0);
	UT_EXPECT_EQ(write_file(CG "/t/a/cgroup.type", "threaded"), 0);
	UT_EXPECT_STREQ(read_text(CG "/t/a/cgroup.type"), "threaded\n");
	UT_EXPECT_STREQ(read_text(CG "/t/cgroup.type"), "domain threaded\n");

	/* Threads move within the domain, never out of it. */
	UT_EXPECT_EQ(move_tid("/t/a", tid), 0);
	UT_EXPECT_EQ(move_tid("/o", tid), -EOPNOTSUPP);
	char tline[24];
	user_snprintf(tline, sizeof tline, "%ld\n", tid);
	UT_EXPECT_STREQ(read_text(CG "/t/a/cgroup.threads"), tline);
	UT_EXPECT_STREQ(read_text(CG "/t/cgroup.threads"), one);
	long fd = sys_openat(AT_FDCWD, CG "/t/a/cgroup.procs", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_read((int)fd, buf, sizeof buf), -EOPNOTSUPP);
	sys_close((int)fd);
	/* The process belongs to the domain even with every thread inside
	 * the threaded child. */
	UT_EXPECT_EQ(move_tid("/t/a", self), 0);
	UT_EXPECT_STREQ(read_text(CG "/t/cgroup.threads"), "");
	UT_EXPECT_STREQ(read_text(CG "/t/cgroup.procs"), one);
	UT_EXPECT_STREQ(read_text("/proc/self/cgroup"), "0::/t/a\n");

	/* Below a thread root or a threaded cgroup a new group is no domain
	 * until made threaded; nothing may move in. */
	UT_ASSERT(mkdir(CG "/t/a/x") == 0);
	UT_ASSERT(mkdir(CG "/t/d") == 0);
	UT_EXPECT_STREQ(read_text(CG "/t/a/x/cgroup.type"), "domain invalid\n");
	UT_EXPECT_STREQ(read_text(CG "/t/d/cgroup.type"), "domain invalid\n");
	UT_EXPECT_EQ(move_pid("/t/a/x", 0), -EOPNOTSUPP);
	UT_EXPECT_EQ(move_pid("/t/d", 0), -EOPNOTSUPP);
	UT_EXPECT_EQ(move_tid("/t/a/x", tid), -EOPNOTSUPP);
	UT_EXPECT_EQ(write_file(CG "/t/a/x/cgroup.type", "threaded"), 0);
	UT_EXPECT_EQ(move_tid("/t/a/x", tid), 0);
	UT_EXPECT_STREQ(read_text(CG "/t/a/x/cgroup.threads"), tline);

	/* A whole process may move into a threaded cgroup. */
	UT_EXPECT_EQ(move_pid("/t/a", 0), 0);
	read_text(CG "/t/a/cgroup.threads");
	UT_EXPECT(strcmp(buf, both) == 0 || strcmp(buf, both2) == 0);
	UT_EXPECT_STREQ(read_text(CG "/t/a/x/cgroup.threads"), "");

	UT_EXPECT_EQ(move_pid("", 0), 0);
	UT_EXPECT_EQ(rmdir(CG "/t/a/x"), 0);
	UT_EXPECT_EQ(rmdir(CG "/t/a"), 0);
	/* With its threaded child gone the root of the subtree is a domain
	 * again, and so is the group beside it. */
	UT_EXPECT_STREQ(read_text(CG "/t/cgroup.type"), "domain\n");
	UT_EXPECT_STREQ(read_text(CG "/t/d/cgroup.type"), "domain\n");
	UT_EXPECT_EQ(rmdir(CG "/t/d"), 0);
	UT_EXPECT_EQ(rmdir(CG "/t"), 0);
	UT_EXPECT_EQ(rmdir(CG "/o"), 0);
	sys_close(pipefd[1]);
	UT_EXPECT_EQ(user_thread_join(&th), 0);
	sys_close(pipefd[0]);
}

/* A second change within 3 ticks of a notification is told at the end
 * of that interval, not at once. */
UTEST(events_notifications_are_spaced_by_three_ticks)
{
	UT_ASSERT(mount_cgroup2());
	UT_ASSERT(mkdir(CG "/rl") == 0);
	long fd = sys_openat(AT_FDCWD, CG "/rl/cgroup.events", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(sys_pread64((int)fd, buf, sizeof buf - 1, 0) > 0);
	struct pollfd pfd = {.fd = (int)fd, .events = POLLPRI};
	struct __kernel_timespec zero = {0, 0}, wait = {1, 0};
	int go[2];
	long pid = start_sleeper(go);
	/* Sleep past any interval an earlier test left open. */
	struct __kernel_timespec tick = {0, 20000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &tick, 0);
	UT_EXPECT_EQ(move_pid("/rl", pid), 0);
	UT_EXPECT_EQ(syscall5(__NR_ppoll, __SC(&pfd), 1, __SC(&zero), 0, 0), 1);
	UT_ASSERT(sys_pread64((int)fd, buf, sizeof buf - 1, 0) > 0);
	UT_EXPECT_EQ(move_pid("", pid), 0);
	UT_EXPECT_EQ(syscall5(__NR_ppoll, __SC(&pfd), 1, __SC(&zero), 0, 0), 0);
	UT_EXPECT_EQ(syscall5(__NR_ppoll, __SC(&pfd), 1, __SC(&wait), 0, 0), 1);
	long n = sys_pread64((int)fd, buf, sizeof buf - 1, 0);
	buf[n > 0 ? n : 0] = 0;
	UT_EXPECT_STREQ(buf, "populated 0\nfrozen 0\n");
	sys_close((int)fd);
	stop_sleeper(pid, go);
	UT_EXPECT_EQ(rmdir(CG "/rl"), 0);
}

/* The child reports whether /proc/self/cgroup names want. */
static long clone_into(long cgfd, const char *want)
{
	struct clone_args args = {.flags = CLONE_INTO_CGROUP, .exit_signal = SIGCHLD, .cgroup = (__u64)cgfd};
	long pid = clone3(&args, sizeof args);
	if (pid == 0) {
		long n = utest_read_file("/proc/self/cgroup", buf, sizeof buf);
		sys_exit(n > 0 && strcmp(buf, want) == 0 ? 0 : 1);
	}
	return pid < 0 ? pid : reap(pid);
}

UTEST(clone3_starts_a_child_in_the_named_cgroup)
{
	UT_ASSERT(mount_cgroup2());
	UT_ASSERT(mkdir(CG "/cl") == 0);
	long fd = sys_openat(AT_FDCWD, CG "/cl", O_RDONLY | O_DIRECTORY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(clone_into(fd, "0::/cl\n"), 0);
	/* The caller stays where it was. */
	UT_EXPECT_STREQ(read_text("/proc/self/cgroup"), "0::/\n");

	long notcg = sys_openat(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY, 0);
	UT_EXPECT_EQ(clone_into(notcg, ""), -EBADF);
	sys_close((int)notcg);
	long file = sys_openat(AT_FDCWD, CG "/cl/cgroup.procs", O_RDONLY, 0);
	UT_EXPECT_EQ(clone_into(file, ""), -EBADF);
	sys_close((int)file);
	UT_EXPECT_EQ(clone_into(1000, ""), -EBADF);

	UT_EXPECT_EQ(rmdir(CG "/cl"), 0);
	UT_EXPECT_EQ(clone_into(fd, ""), -ENOENT);
	sys_close((int)fd);
}

static long usage_usec(const char *path)
{
	const char *text = read_text(path);
	if (strncmp(text, "usage_usec ", 11))
		return -1;
	long v = 0;
	for (const char *p = text + 11; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (*p - '0');
	return v;
}

UTEST(a_parent_keeps_the_cpu_time_of_a_removed_child)
{
	UT_ASSERT(mount_cgroup2());
	UT_ASSERT(mkdir(CG "/cpu") == 0);
	UT_ASSERT(mkdir(CG "/cpu/w") == 0);
	UT_EXPECT_EQ(usage_usec(CG "/cpu/cpu.stat"), 0);
	long fd = sys_openat(AT_FDCWD, CG "/cpu/w", O_RDONLY | O_DIRECTORY, 0);
	UT_ASSERT(fd >= 0);
	struct clone_args args = {.flags = CLONE_INTO_CGROUP, .exit_signal = SIGCHLD, .cgroup = (__u64)fd};
	long pid = clone3(&args, sizeof args);
	if (pid == 0) {
		for (volatile long i = 0; i < 2000000; i++)
			;
		sys_exit(0);
	}
	UT_ASSERT(pid > 0);
	UT_EXPECT_EQ(reap(pid), 0);
	sys_close((int)fd);
	long child = usage_usec(CG "/cpu/w/cpu.stat");
	long parent = usage_usec(CG "/cpu/cpu.stat");
	UT_EXPECT(child > 0);
	UT_EXPECT_EQ(parent, child);
	/* Read twice without activity: the same figures. */
	UT_EXPECT_EQ(usage_usec(CG "/cpu/cpu.stat"), parent);
	UT_EXPECT_EQ(rmdir(CG "/cpu/w"), 0);
	UT_EXPECT_EQ(usage_usec(CG "/cpu/cpu.stat"), parent);
	UT_EXPECT_EQ(rmdir(CG "/cpu"), 0);
}

UTEST(sysfs_lists_the_delegatable_files_and_features)
{
	mkdir("/sys");
	sys_mount("sysfs", "/sys", "sysfs", 0, 0);
	UT_EXPECT_STREQ(read_text("/sys/kernel/cgroup/delegate"),
			"cgroup.procs\ncgroup.threads\ncgroup.subtree_control\n");
	UT_EXPECT_STREQ(read_text("/sys/kernel/cgroup/features"),
			"nsdelegate\nmemory_localevents\nmemory_recursiveprot\n");
}

static long bpf_cmd(int cmd, union bpf_attr *attr)
{
	return syscall3(__NR_bpf, cmd, __SC(attr), __SC(sizeof(*attr)));
}

/* An update (fd given) or a delete of slot key of a cgroup array. */
static long cgroup_slot(long map, __u32 key, long fd)
{
	__u32 value = (__u32)fd;
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = (__u32)map;
	attr.key = (unsigned long)&key;
	if (fd < 0)
		return bpf_cmd(BPF_MAP_DELETE_ELEM, &attr);
	attr.value = (unsigned long)&value;
	return bpf_cmd(BPF_MAP_UPDATE_ELEM, &attr);
}

static long open_dir(const char *path)
{
	return sys_openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY, 0);
}

UTEST(a_bpf_cgroup_array_holds_directories_of_this_hierarchy)
{
	UT_ASSERT(mount_cgroup2());
	UT_EXPECT_EQ(mkdir(CG "/kept"), 0);
	UT_EXPECT_EQ(mkdir(CG "/gone"), 0);
	long kept = open_dir(CG "/kept"), gone = open_dir(CG "/gone"), root = open_dir(CG), other = open_dir("/");
	long file = sys_openat(AT_FDCWD, CG "/cgroup.procs", O_RDONLY, 0);
	UT_ASSERT(kept >= 0 && gone >= 0 && root >= 0 && other >= 0 && file >= 0);
	UT_EXPECT_EQ(rmdir(CG "/gone"), 0);
	union bpf_attr attr;
	memset(&attr, 0, sizeof(attr));
	attr.map_type = BPF_MAP_TYPE_CGROUP_ARRAY;
	attr.key_size = 4;
	attr.value_size = 4;
	attr.max_entries = 2;
	long map = bpf_cmd(BPF_MAP_CREATE, &attr);
	UT_ASSERT(map >= 0);
	const struct {
		const char *what;
		__u32 key;
		long fd;
		long err;
	} rows[] = {
		{"a cgroup's directory", 0, kept, 0},	  {"the root's", 1, root, 0},
		{"a removed cgroup's", 1, gone, -ENOENT}, {"a directory of another file system", 1, other, -EBADF},
		{"a file of a cgroup", 1, file, -EBADF},  {"no descriptor", 1, 1000, -EBADF},
		{"past the end", 2, kept, -E2BIG},
	};
	for (unsigned i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
		long r = cgroup_slot(map, rows[i].key, rows[i].fd);
		if (r != rows[i].err)
			utest_fail(__FILE__, __LINE__, rows[i].what, "%ld, not %ld", r, rows[i].err);
	}
	/* No ID to read back. */
	__u32 key = 0, value = 0;
	memset(&attr, 0, sizeof(attr));
	attr.map_fd = (__u32)map;
	attr.key = (unsigned long)&key;
	attr.value = (unsigned long)&value;
	UT_EXPECT_EQ(bpf_cmd(BPF_MAP_LOOKUP_ELEM, &attr), -524);
	/* The slot holds the cgroup, not the descriptor: the cgroup can be
	 * removed while it is stored, and the slot stays until deleted. */
	sys_close((int)kept);
	UT_EXPECT_EQ(rmdir(CG "/kept"), 0);
	UT_EXPECT_EQ(cgroup_slot(map, 0, -1), 0);
	UT_EXPECT_EQ(cgroup_slot(map, 0, -1), -ENOENT);
	/* The root stays stored until the map goes. */
	sys_close((int)map);
	sys_close((int)file);
	sys_close((int)other);
	sys_close((int)root);
	sys_close((int)gone);
}
