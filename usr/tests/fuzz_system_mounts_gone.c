/* A fault of the system-call fuzzer's own (seed 309, phase root, then
 * every later phase): root's calls took the tmpfs on /tmp away (an
 * unmount through a symlink of the worker's own that names /tmp is a
 * legal act of root's), and with it /tmp/fz: every later worker's set-up
 * failed to make its scratch tree (-ENOENT, "fuzz: no-start").  A
 * worker's set-up now mounts again each file system of the environment
 * that is gone, takes off what was mounted over one or over the scratch
 * and shared directories (seed 1 of the bounded run, where a read-only
 * mount over /tmp/fz through ".." left the later phases -EROFS), and
 * makes the scratch and shared directories again on a new /tmp. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mount.h>
#include <ovrin/sched.h>
#include <ovrin/stat.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "../fuzz/ops_internal.h"
#include "../fuzz/runtime.h"

#define WORKER 1
#define LINK FZ_SCRATCH "/w1/fs-link"

static int waited(long pid)
{
	if (pid < 0)
		return -1;
	int status = 0;
	long w;
	do
		w = sys_wait4((int)pid, &status, 0, 0);
	while (w == -EINTR);
	return w == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* A worker of the given phase, numbered worker, set up in a child, as
 * the monitor starts one: the child's pid. */
static long spawn_worker(unsigned int phase, unsigned int worker)
{
	long pid = sys_fork();
	if (pid == 0) {
		const char *what = "";
		long r = fz_worker_setup(phase, worker, 0, &what);
		if (r) {
			user_printf("fuzz_system_mounts_gone: worker %u cannot start: %s: %ld\n", worker, what, r);
			sys_exit_group(1);
		}
		sys_exit_group(0);
	}
	return pid;
}

static long start_worker(unsigned int phase)
{
	return waited(spawn_worker(phase, WORKER));
}

/* What root's calls leave: the mount at path unmounted through a symlink
 * in the worker's tree, as a worker's umount of its own name does. */
static long unmounted(const char *path)
{
	sys_unlinkat(AT_FDCWD, LINK, 0);
	long r = syscall3(__NR_symlinkat, __SC(path), AT_FDCWD, __SC(LINK));
	if (!r)
		r = syscall2(__NR_umount, __SC(LINK), MNT_DETACH);
	sys_unlinkat(AT_FDCWD, LINK, 0);
	return r;
}

/* ... or another file system mounted over it, read-only, through the
 * same link. */
static long covered(const char *path)
{
	sys_unlinkat(AT_FDCWD, LINK, 0);
	long r = syscall3(__NR_symlinkat, __SC(path), AT_FDCWD, __SC(LINK));
	if (!r)
		r = sys_mount("none", LINK, "tmpfs", MS_RDONLY, "size=1M");
	sys_unlinkat(AT_FDCWD, LINK, 0);
	return r;
}

static long covered_twice(const char *path)
{
	return covered(path) ?: covered(path);
}

/* ... or a proc of a new process namespace's mounted over it, by that
 * namespace's first process: /proc/self then names no process of the
 * workers'. */
static long covered_by_another_proc(const char *path)
{
	sys_unlinkat(AT_FDCWD, LINK, 0);
	long r = syscall3(__NR_symlinkat, __SC(path), AT_FDCWD, __SC(LINK));
	/* The namespace is a child's: this process's later children stay
	 * in its own. */
	if (!r) {
		long pid = sys_fork();
		if (pid == 0) {
			if (sys_unshare(CLONE_NEWPID))
				sys_exit_group(1);
			long first = sys_fork();
			if (first == 0)
				sys_exit_group(sys_mount("proc", LINK, "proc", 0, 0) ? 1 : 0);
			sys_exit_group(waited(first));
		}
		r = waited(pid) ? -EIO : 0;
	}
	sys_unlinkat(AT_FDCWD, LINK, 0);
	return r;
}

static long exists(const char *path)
{
	struct stat64 st;
	return sys_fstatat64(AT_FDCWD, path, &st, 0);
}

static __u64 dev_of(const char *path)
{
	struct stat64 st;
	return sys_fstatat64(AT_FDCWD, path, &st, 0) ? 0 : st.st_dev;
}

static long open_dir(const char *path)
{
	return sys_openat(AT_FDCWD, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
}

/* The process's own directory, through /proc/self, as the user
 * namespace's maps are written. */
static long proc_self(void)
{
	return exists("/proc/self/setgroups");
}

/* The shared tree, and the mode the unprivileged phases need of it. */
static long shared_tree(void)
{
	struct stat64 st;
	long r = sys_fstatat64(AT_FDCWD, FZ_SHARED_DIR, &st, 0);
	if (r)
		return r;
	if ((st.st_mode & 07777) != 01777)
		return -EPERM;
	return exists(FZ_SHARED_DIR "/a") ?: exists(FZ_SHARED_DIR "/d");
}

/* A BPF file system (its magic number first in what statfs gives) where
 * a directory may be made. */
static long of_kind(const char *path, __u32 magic)
{
	__u32 st[21] __attribute__((aligned(8))); /* statfs64: 84 bytes */
	long r = syscall3(__NR_statfs64, __SC(path), sizeof st, __SC(st));
	return r ? r : st[0] == magic ? 0 : -ENOENT;
}

static long bpf_there(void)
{
	long r = of_kind("/sys/fs/bpf", 0xcafe4a11u);
	if (!r)
		r = sys_mkdirat(AT_FDCWD, "/sys/fs/bpf/fz-gone", 0700);
	if (!r)
		r = sys_unlinkat(AT_FDCWD, "/sys/fs/bpf/fz-gone", AT_REMOVEDIR);
	return r;
}

/* A devpts where the pseudo-terminals' multiplexer is (its magic number
 * first in what statfs gives). */
static long pts_there(void)
{
	return of_kind("/dev/pts", 0x1cd1u) ?: exists("/dev/pts/ptmx");
}

/* Whether a process of the user-namespace phase's ids may make its
 * namespace: a file system mounted over / leaves every process's root
 * below it, and the kernel refuses a namespace to a process it takes for
 * chrooted (seed 417: every worker of the phase, -EPERM). */
static long userns_possible(void)
{
	long pid = sys_fork();
	if (pid == 0) {
		if (sys_setresgid(FZ_NOBODY_ID, FZ_NOBODY_ID, FZ_NOBODY_ID) ||
		    sys_setresuid(FZ_NOBODY_ID, FZ_NOBODY_ID, FZ_NOBODY_ID))
			sys_exit_group(2);
		sys_exit_group(sys_unshare(CLONE_NEWUSER) ? 1 : 0);
	}
	return waited(pid) ? -EPERM : 0;
}

static const struct {
	const char *what, *path;
	long (*leave)(const char *path);
	long (*usable)(void);
} left[] = {
	{"/tmp unmounted", "/tmp", unmounted, shared_tree},
	{"a tmpfs over /tmp", "/tmp", covered, shared_tree},
	{"a tmpfs over /tmp/fz", FZ_SCRATCH, covered, shared_tree},
	{"a tmpfs over the shared directory", FZ_SHARED_DIR, covered, shared_tree},
	{"the BPF file system unmounted", "/sys/fs/bpf", unmounted, bpf_there},
	{"a tmpfs over the BPF file system", "/sys/fs/bpf", covered, bpf_there},
	{"/proc unmounted", "/proc", unmounted, proc_self},
	{"a tmpfs over /proc", "/proc", covered, proc_self},
	{"another namespace's proc over /proc", "/proc", covered_by_another_proc, proc_self},
	{"a tmpfs over /", "/", covered, userns_possible},
	{"two over /", "/", covered_twice, userns_possible},
};

UTEST(a_workers_set_up_mounts_again_what_roots_calls_took_away)
{
	/* The environment changes the system for good: only as process 1 of
	 * its own boot. */
	if (sys_getpid() != 1) {
		user_printf("fuzz: skipped a reduced program's case: not process 1 of its own boot\n");
		return;
	}
	fz_env_prepare();
	for (unsigned int c = 0; c < sizeof left / sizeof left[0]; c++) {
		/* A worker's tree to put the link in. */
		UT_EXPECT_EQ(start_worker(FZ_PHASE_ROOT), 0);
		UT_ASSERT(left[c].usable() == 0);
		/* The workers running hold files of the file systems there, which
		 * keep them (and their devices' numbers) while they are open. */
		long was = open_dir(left[c].path);
		long r = left[c].leave(left[c].path);
		if (r)
			utest_fail(__FILE__, __LINE__, "leave", "%s: %ld", left[c].what, r);
		UT_ASSERT(left[c].usable() != 0);

		UT_EXPECT_EQ(start_worker(FZ_PHASE_ROOT), 0);
		/* What that worker put back is the environment's now: a later
		 * worker's set-up leaves it as it is (taking it off again would
		 * pull it from under the workers running). */
		__u64 restored = dev_of(left[c].path);
		long is = open_dir(left[c].path);
		UT_EXPECT_EQ(start_worker(FZ_PHASE_NOBODY), 0);
		UT_EXPECT_EQ(start_worker(FZ_PHASE_USERNS), 0);
		r = left[c].usable();
		if (r)
			utest_fail(__FILE__, __LINE__, "usable", "%s: %ld", left[c].what, r);
		if (dev_of(left[c].path) != restored)
			utest_fail(__FILE__, __LINE__, "kept", "%s: mounted again by a later worker", left[c].what);
		sys_close((int)is);
		sys_close((int)was);
	}
}

/* ... or unmounted and a tmpfs mounted in its place, a worker's two
 * calls through the same link, before any set-up: nothing held the file
 * system taken away, and the tmpfs may be given the number of the device
 * that went with it. */
static long replaced(const char *path)
{
	sys_unlinkat(AT_FDCWD, LINK, 0);
	long r = syscall3(__NR_symlinkat, __SC(path), AT_FDCWD, __SC(LINK));
	if (!r)
		r = syscall2(__NR_umount, __SC(LINK), MNT_DETACH);
	if (!r)
		r = sys_mount("none", LINK, "tmpfs", 0, "size=1M");
	sys_unlinkat(AT_FDCWD, LINK, 0);
	return r;
}

/* A file system of another kind where the environment mounted one is a
 * stranger, whatever its device's number: seeing only the number, a
 * set-up kept a tmpfs given the number of the BPF file system (or the
 * devpts) just unmounted, and every later worker went without it. */
UTEST(a_workers_set_up_takes_off_another_kind_of_file_system_with_the_number_of_the_one_gone)
{
	if (sys_getpid() != 1) {
		user_printf("fuzz: skipped a reduced program's case: not process 1 of its own boot\n");
		return;
	}
	fz_env_prepare();
	static const struct {
		const char *path;
		long (*usable)(void);
	} gone[] = {
		{"/sys/fs/bpf", bpf_there},
		{"/dev/pts", pts_there},
		{"/proc", proc_self},
	};
	for (unsigned int c = 0; c < sizeof gone / sizeof gone[0]; c++) {
		UT_EXPECT_EQ(start_worker(FZ_PHASE_ROOT), 0);
		UT_ASSERT(gone[c].usable() == 0);
		__u64 was = dev_of(gone[c].path);
		long r = replaced(gone[c].path);
		if (r)
			utest_fail(__FILE__, __LINE__, "replaced", "%s: %ld", gone[c].path, r);
		user_printf("fuzz_system_mounts_gone: %s: device %llx, the tmpfs's %llx\n", gone[c].path,
			    (unsigned long long)was, (unsigned long long)dev_of(gone[c].path));
		UT_EXPECT_EQ(start_worker(FZ_PHASE_ROOT), 0);
		r = gone[c].usable();
		if (r)
			utest_fail(__FILE__, __LINE__, "usable", "%s: %ld", gone[c].path, r);
	}
}

/* Workers of the user-namespace phase set up at once, as the monitor
 * starts a phase or a generation whose workers were all killed: the
 * number of those that could not start. */
static int start_together(unsigned int n)
{
	long pids[8];
	for (unsigned int w = 0; w < n; w++)
		pids[w] = spawn_worker(FZ_PHASE_USERNS, WORKER + w);
	int failed = 0;
	for (unsigned int w = 0; w < n; w++)
		failed += waited(pids[w]) != 0;
	return failed;
}

/* Seeds 377 and 428 (the last phase, just after all its workers were
 * killed at once): root's calls had unmounted /proc, and each worker's
 * set-up found the proc mounted again by an earlier worker to be another
 * than the one it knew of: it took that off and mounted its own, while a
 * worker started with it was writing its namespace's maps through
 * /proc/self (-ENOENT).  What one worker puts back is known to every
 * later one, and the set-ups put it back one at a time. */
UTEST(workers_set_up_together_after_roots_calls_took_proc_away_all_start)
{
	if (sys_getpid() != 1) {
		user_printf("fuzz: skipped a reduced program's case: not process 1 of its own boot\n");
		return;
	}
	fz_env_prepare();
	UT_EXPECT_EQ(start_worker(FZ_PHASE_ROOT), 0);
	/* Files the workers hold keep each proc that was there. */
	long was = open_dir("/proc");
	UT_ASSERT(unmounted("/proc") == 0);
	UT_EXPECT_EQ(start_worker(FZ_PHASE_ROOT), 0);
	long is = open_dir("/proc");
	__u64 restored = dev_of("/proc");
	/* A worker already started reads its /proc all the while. */
	int stop[2];
	UT_ASSERT(sys_pipe2(stop, O_NONBLOCK) == 0);
	long reader = sys_fork();
	if (reader == 0) {
		sys_close(stop[1]);
		char c;
		long missing = 0;
		while (sys_read(stop[0], &c, 1) == -EAGAIN)
			missing += proc_self() != 0;
		sys_exit_group(missing ? 1 : 0);
	}
	sys_close(stop[0]);
	/* The reader sees a gap only when the scheduler stops a set-up
	 * between its unmount and its mount; that the workers' /proc went at
	 * all shows every time. */
	for (int round = 0; round < 6; round++) {
		UT_EXPECT_EQ(start_together(4), 0);
		if (dev_of("/proc") != restored)
			utest_fail(__FILE__, __LINE__, "kept", "round %d: /proc taken off and mounted again", round);
	}
	sys_close(stop[1]);
	UT_EXPECT_EQ(waited(reader), 0);
	UT_EXPECT_EQ(proc_self(), 0L);
	sys_close((int)is);
	sys_close((int)was);
}

static long read_setting(const char *file, char *buf, unsigned int size)
{
	long n = utest_read_file(file, buf, size);
	return n < 0 ? n : 0;
}

/* The system's settings the environment made at its start, as root's
 * calls may leave them: one refuses the last phase's workers their user
 * namespace (-EPERM), the others change what the workers may reach; a
 * worker's set-up writes each back. */
UTEST(a_workers_set_up_puts_back_the_settings_roots_calls_changed)
{
	if (sys_getpid() != 1) {
		user_printf("fuzz: skipped a reduced program's case: not process 1 of its own boot\n");
		return;
	}
	fz_env_prepare();
	static const struct {
		const char *file, *left;
	} changed[] = {
		{"/proc/sys/kernel/unprivileged_userns_clone", "0\n"},
		{"/proc/sys/kernel/perf_event_paranoid", "3\n"},
		{"/proc/sys/kernel/hung_task_timeout_secs", "0\n"},
	};
	for (unsigned int c = 0; c < sizeof changed / sizeof changed[0]; c++) {
		static char before[32], after[32];
		UT_ASSERT(read_setting(changed[c].file, before, sizeof before) == 0);
		long fd = sys_openat(AT_FDCWD, changed[c].file, O_WRONLY, 0);
		UT_ASSERT(fd >= 0);
		UT_EXPECT_EQ(sys_write((int)fd, changed[c].left, strlen(changed[c].left)),
			     (long)strlen(changed[c].left));
		sys_close((int)fd);
		UT_EXPECT_EQ(start_worker(FZ_PHASE_USERNS), 0);
		UT_ASSERT(read_setting(changed[c].file, after, sizeof after) == 0);
		if (strcmp(before, after))
			utest_fail(__FILE__, __LINE__, "setting", "%s: \"%s\" left, \"%s\" before", changed[c].file,
				   after, before);
	}
}

static int holds(const char *text, const char *part)
{
	__kernel_size_t n = strlen(part);
	for (; *text; text++)
		if (!strncmp(text, part, n))
			return 1;
	return 0;
}

/* A worker that cannot write its user namespace's maps says what it saw
 * of /proc, on the console: by then a worker has closed every descriptor
 * but the console's, which is not 1.  Here /proc is covered in a mount
 * namespace of the worker's own. */
UTEST(a_worker_that_cannot_write_its_maps_says_what_it_saw_on_the_console)
{
	/* Under a runner of many programs the environment was not prepared:
	 * user namespaces for the unprivileged, for this case alone. */
	static const char clone[] = "/proc/sys/kernel/unprivileged_userns_clone";
	char was[8];
	UT_ASSERT(read_setting(clone, was, sizeof was) == 0);
	long fd = sys_openat(AT_FDCWD, clone, O_WRONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_write((int)fd, "1\n", 2), 2L);
	sys_close((int)fd);
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long pid = sys_fork();
	if (pid == 0) {
		sys_close(p[0]);
		fz_console_fd = p[1];
		sys_close(1);
		if (sys_unshare(CLONE_NEWNS) || sys_mount(0, "/", 0, MS_REC | MS_PRIVATE, 0) ||
		    sys_mount("none", "/proc", "tmpfs", 0, "size=64k"))
			sys_exit_group(2);
		const char *what = "";
		long r = fz_identity(FZ_PHASE_USERNS, &what);
		sys_exit_group(r == -ENOENT && !strcmp(what, "the namespace's maps") ? 0 : 1);
	}
	UT_ASSERT(pid > 0);
	sys_close(p[1]);
	static char seen[512];
	long n = 0, got;
	while (n < (long)sizeof seen - 1 && (got = sys_read(p[0], seen + n, sizeof seen - 1 - n)) > 0)
		n += got;
	seen[n] = 0;
	sys_close(p[0]);
	UT_EXPECT_EQ(waited(pid), 0);
	fd = sys_openat(AT_FDCWD, clone, O_WRONLY, 0);
	if (fd >= 0) {
		sys_write((int)fd, was, strlen(was));
		sys_close((int)fd);
	}
	user_printf("fuzz_system_mounts_gone: the worker said: %s", seen);
	UT_EXPECT(holds(seen, "fuzz: maps not written (-2): pid "));
}
