/* A fault of the system-call fuzzer's own (seed 315, phase root, then
 * the phase userns): a root worker's reconfiguration through the new
 * mount API (fspick of /proc, "ro", "hidepid" and "subset=pid") left the
 * system's proc read-only and showing processes alone, and no worker of
 * the userns phase could write its namespace's id maps (-EROFS), so that
 * phase made no call.  A worker's set-up now gives the file systems the
 * environment mounted back the settings it mounted them with.
 *
 * And (seed 342, phase root, then every phase): after a root worker's
 * generation no worker could make its scratch tree (-EROFS): a mount's
 * own read-only flag (a bind remount's), which no setting of its file
 * system's gives back, or a read-only mount over the scratch root, left
 * the tree read-only while /tmp's file system was writable.  The set-up
 * now gives those mounts back their own flags too, and takes off what is
 * mounted over the scratch root. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mount.h>
#include <ovrin/stat.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "../fuzz/runtime.h"

#define WORKER 1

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

/* What root's reconfiguration leaves: the mount at path picked, the
 * settings given, then applied. */
static long reconfigured(const char *path, const char *key, const char *value)
{
	long fd = syscall3(__NR_fspick, AT_FDCWD, __SC(path), FSPICK_CLOEXEC);
	if (fd < 0)
		return fd;
	long r =
		syscall5(__NR_fsconfig, fd, value ? FSCONFIG_SET_STRING : FSCONFIG_SET_FLAG, __SC(key), __SC(value), 0);
	if (!r)
		r = syscall5(__NR_fsconfig, fd, FSCONFIG_CMD_RECONFIGURE, 0, 0, 0);
	sys_close((int)fd);
	return r;
}

/* What the later phases need of each file system. */
static long proc_writable(void)
{
	long fd = sys_openat(AT_FDCWD, "/proc/self/comm", O_WRONLY | O_CLOEXEC, 0);
	if (fd >= 0)
		sys_close((int)fd);
	return fd < 0 ? fd : 0;
}

static long proc_whole(void)
{
	struct stat64 st;
	return sys_fstatat64(AT_FDCWD, "/proc/sys/kernel", &st, 0);
}

static long tmp_writable(void)
{
	long r = sys_mkdirat(AT_FDCWD, "/tmp/fz-mounts", 0700);
	if (!r)
		r = sys_unlinkat(AT_FDCWD, "/tmp/fz-mounts", AT_REMOVEDIR);
	return r;
}

static long bpf_writable(void)
{
	long r = sys_mkdirat(AT_FDCWD, "/sys/fs/bpf/fz-mounts", 0700);
	if (!r)
		r = sys_unlinkat(AT_FDCWD, "/sys/fs/bpf/fz-mounts", AT_REMOVEDIR);
	return r;
}

static long scratch_writable(void)
{
	long r = sys_mkdirat(AT_FDCWD, FZ_SCRATCH "/fz-mounts", 0700);
	if (!r)
		r = sys_unlinkat(AT_FDCWD, FZ_SCRATCH "/fz-mounts", AT_REMOVEDIR);
	return r;
}

/* A mount's own flags made read-only (a bind remount), which leaves its
 * file system's settings as they were. */
static long readonly_mount(const char *path)
{
	return sys_mount(0, path, 0, MS_REMOUNT | MS_BIND | MS_RDONLY, 0);
}

/* The scratch root bound over itself, that mount read-only. */
static long readonly_over(const char *path)
{
	long r = sys_mount(path, path, 0, MS_BIND, 0);
	return r ? r : readonly_mount(path);
}

static const struct {
	const char *path, *key, *value;
	long (*leave)(const char *path); /* instead of a setting */
	long (*usable)(void);
} left[] = {
	{"/proc", "ro", 0, 0, proc_writable},
	{"/proc", "subset", "pid", 0, proc_whole},
	{"/tmp", "ro", 0, 0, tmp_writable},
	{"/sys/fs/bpf", "ro", 0, 0, bpf_writable},
	{"/proc", "a read-only mount", 0, readonly_mount, proc_writable},
	{"/tmp", "a read-only mount", 0, readonly_mount, tmp_writable},
	{"/sys/fs/bpf", "a read-only mount", 0, readonly_mount, bpf_writable},
	{FZ_SCRATCH, "a read-only mount over it", 0, readonly_over, scratch_writable},
};

/* A worker of the given phase set up, as the monitor starts one. */
static long start_worker(unsigned int phase)
{
	long pid = sys_fork();
	if (pid == 0) {
		const char *what = "";
		long r = fz_worker_setup(phase, WORKER, 0, &what);
		if (r) {
			user_printf("fuzz_system_mounts: the worker cannot start: %s: %ld\n", what, r);
			sys_exit_group(1);
		}
		sys_exit_group(0);
	}
	return waited(pid);
}

UTEST(a_workers_set_up_gives_the_system_file_systems_back_their_settings)
{
	/* The environment changes the system for good: only as process 1 of
	 * its own boot. */
	if (sys_getpid() != 1) {
		user_printf("fuzz: skipped a reduced program's case: not process 1 of its own boot\n");
		return;
	}
	fz_env_prepare();
	for (unsigned int c = 0; c < sizeof left / sizeof left[0]; c++) {
		UT_ASSERT(left[c].usable() == 0);
		UT_ASSERT((left[c].leave ? left[c].leave(left[c].path)
					 : reconfigured(left[c].path, left[c].key, left[c].value)) == 0);
		UT_ASSERT(left[c].usable() != 0);

		/* The userns phase's set-up writes its namespace's id maps in
		 * /proc; the root phase's is where the settings go back. */
		UT_EXPECT_EQ(start_worker(FZ_PHASE_ROOT), 0);
		UT_EXPECT_EQ(start_worker(FZ_PHASE_USERNS), 0);
		long r = left[c].usable();
		if (r)
			utest_fail(__FILE__, __LINE__, left[c].key, "%s after %s: %ld", left[c].path, left[c].key, r);
	}
}
