/* A fault of the system-call fuzzer's own (seed 262, phase root, then
 * the phase nobody): a generation's calls mounted proc, sysfs, debugfs
 * and tracefs in its scratch tree, and the mounts outlived it.  The next
 * generation's set-up removed the tree by walking it, into each mount,
 * and took the mounts off by a name relative to the directory it was
 * walking while the call resolved it from the working directory: none
 * came off.  Every later generation of that worker walked those file
 * systems eight levels down, unlinking entry by entry, past the
 * monitor's time for a call, and was killed as stuck before its first
 * call; the next phase's workers, set up in the same trees, were killed
 * the same way.  The walk also deleted the files of a directory bound
 * into the tree from outside.  A worker's set-up now detaches what is
 * mounted at or below its tree before it removes it, and the removal
 * stays on the tree's own file system. */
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

#define WORKER 2
#define TREE FZ_SCRATCH "/w2"
#define OUTSIDE "/tmp/fz-outside"

/* A worker's set-up in a child that starts where a forked worker does. */
static long set_up_as_worker(void)
{
	long pid = sys_fork();
	if (pid == 0) {
		sys_chdir("/");
		const char *what = "";
		sys_exit_group(fz_worker_setup(FZ_PHASE_ROOT, WORKER, 0, &what) ? 1 : 0);
	}
	if (pid < 0)
		return pid;
	int status = 0;
	long w;
	do
		w = sys_wait4((int)pid, &status, 0, 0);
	while (w == -EINTR);
	return w == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* The mounts of /proc/self/mountinfo whose mount point (its fifth
 * field) is TREE or below it. */
static int mounts_in_tree(void)
{
	long fd = sys_openat(AT_FDCWD, "/proc/self/mountinfo", O_RDONLY, 0);
	if (fd < 0)
		return -1;
	static char text[16384];
	long len = 0, n;
	while (len < (long)sizeof text - 1 && (n = sys_read((int)fd, text + len, sizeof text - 1 - (__u32)len)) > 0)
		len += n;
	sys_close((int)fd);
	text[len] = 0;
	int count = 0;
	for (char *line = text; *line;) {
		char *end = strchr(line, '\n');
		if (end)
			*end = 0;
		const char *field = line;
		for (int i = 0; i < 4 && field; i++) {
			field = strchr(field, ' ');
			if (field)
				field++;
		}
		const __kernel_size_t tree = sizeof TREE - 1;
		if (field && !strncmp(field, TREE, tree) && (field[tree] == ' ' || field[tree] == '/'))
			count++;
		if (!end)
			break;
		line = end + 1;
	}
	return count;
}

static long size_of(const char *path)
{
	struct stat64 st;
	long r = sys_fstatat64(AT_FDCWD, path, &st, 0x100 /* AT_SYMLINK_NOFOLLOW */);
	if (r)
		return r;
	return S_ISREG(st.st_mode) ? (long)st.st_size : -EISDIR;
}

/* What a generation's calls leave in its tree. */
static const struct {
	const char *source, *target, *type;
	unsigned long flags;
} left[] = {
	{"proc", TREE "/d0", "proc", 0},   /* what the walk went into */
	{OUTSIDE, TREE "/m1", 0, MS_BIND}, /* files not the worker's */
	{"tmpfs", TREE "/m0", "tmpfs", 0}, /* two on one point ... */
	{"tmpfs", TREE "/m0", "tmpfs", 0},
	{"tmpfs", TREE "/d1", "tmpfs", 0}, /* ... and one in another */
	{"tmpfs", TREE "/d1/below", "tmpfs", 0},
	{TREE "/f3", TREE "/f1", 0, MS_BIND}, /* onto a file */
	{"tmpfs", TREE, "tmpfs", 0},	      /* onto the tree, hiding the rest */
};
#define LEFT (sizeof left / sizeof left[0])

UTEST(a_workers_set_up_takes_off_what_the_last_generation_mounted_in_its_tree)
{
	/* The environment changes the system for good: only as process 1 of
	 * its own boot. */
	if (sys_getpid() != 1) {
		user_printf("fuzz: skipped a reduced program's case: not process 1 of its own boot\n");
		return;
	}
	fz_env_prepare();
	UT_ASSERT(sys_mkdirat(AT_FDCWD, OUTSIDE, 0755) == 0);
	long fd = sys_openat(AT_FDCWD, OUTSIDE "/kept", O_CREAT | O_WRONLY, 0644);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_write((int)fd, "kept", 4), 4);
	sys_close((int)fd);

	/* The mounts alone, where the walk reaches them; then with the last,
	 * which leaves the others out of reach until it is off. */
	for (unsigned int mounts = LEFT - 1; mounts <= LEFT; mounts++) {
		UT_ASSERT(set_up_as_worker() == 0);
		for (unsigned int i = 0; i < mounts; i++) {
			if (!strcmp(left[i].target, TREE "/d1/below"))
				sys_mkdirat(AT_FDCWD, left[i].target, 0755);
			UT_EXPECT_EQ(sys_mount(left[i].source, left[i].target, left[i].type, left[i].flags, 0), 0);
		}
		UT_EXPECT_EQ(mounts_in_tree(), (int)mounts);

		UT_ASSERT(set_up_as_worker() == 0);
		UT_EXPECT_EQ(mounts_in_tree(), 0);
		UT_EXPECT_EQ(size_of(OUTSIDE "/kept"), 4);
		/* The tree is the fresh one, on the file system it is made on. */
		UT_EXPECT_EQ(size_of(TREE "/f1"), 4096);
		UT_EXPECT_EQ(size_of(TREE "/d0/f0"), 10);
		UT_EXPECT_EQ(size_of(TREE "/d0/d1/f0"), 10);
	}
}

/* Whether path is a mount of its own, on another device than "/". */
static int mounted_apart(const char *path)
{
	struct stat64 at, root;
	return !sys_fstatat64(AT_FDCWD, path, &at, 0) && !sys_fstatat64(AT_FDCWD, "/", &root, 0) &&
	       at.st_dev != root.st_dev;
}

/* A copy of the whole tree, "/" shared: its mounts are peers of the
 * system's, and taking them off must not take the system's along. */
UTEST(taking_off_a_copy_of_a_shared_root_leaves_the_systems_mounts)
{
	if (sys_getpid() != 1) {
		user_printf("fuzz: skipped a reduced program's case: not process 1 of its own boot\n");
		return;
	}
	fz_env_prepare();
	static const char *const system[] = {"/proc", "/sys", "/dev", "/tmp", "/sys/fs/cgroup"};
	const unsigned int n = sizeof system / sizeof system[0];
	for (unsigned int i = 0; i < n; i++)
		UT_ASSERT(mounted_apart(system[i]));
	UT_ASSERT(set_up_as_worker() == 0);
	UT_ASSERT(sys_mount(0, "/", 0, MS_REC | MS_SHARED, 0) == 0);
	UT_EXPECT_EQ(sys_mount("/", TREE "/m0", 0, MS_BIND | MS_REC, 0), 0);
	UT_EXPECT(mounts_in_tree() > 0);

	UT_EXPECT_EQ(set_up_as_worker(), 0);
	UT_EXPECT_EQ(mounts_in_tree(), 0);
	for (unsigned int i = 0; i < n; i++) {
		UT_EXPECT(mounted_apart(system[i]));
		if (!mounted_apart(system[i]))
			user_printf("fuzz_scratch_mounts: %s went with the copy\n", system[i]);
	}
	sys_mount(0, "/", 0, MS_REC | MS_PRIVATE, 0);
}
