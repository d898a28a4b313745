/* Namespace files bound onto files, as "ip netns add" and "unshare
 * --net=FILE" do: the bound file is the namespace's (its inode, its kind,
 * setns through it), the mount keeps the namespace after its last task
 * left, a recursive bind and a bind from an open descriptor's link work
 * alike, a directory is no place for one, a mount namespace's file only
 * binds into an older namespace (no reference loop), a copied tree
 * leaves such a mount out, and only an administrator of the mounts binds
 * at all. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mount.h>
#include <ovrin/sched.h>
#include <ovrin/stat.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define NS_GET_NSTYPE 0xb703
#define DIR "/nsfsb"

static long umount2(const char *path, int flags)
{
	return syscall2(__NR_umount, __SC(path), flags);
}

static long bind(const char *from, const char *to, unsigned long flags)
{
	return sys_mount(from, to, "none", MS_BIND | flags, 0);
}

static long make_file(const char *path)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY | O_CREAT, 0644);
	if (fd < 0)
		return fd;
	sys_close((int)fd);
	return 0;
}

/* The inode number of path (0 when it cannot be read). */
static unsigned long long ino_of(const char *path)
{
	struct stat64 st;
	return sys_fstatat64(AT_FDCWD, path, &st, 0) ? 0 : st.st_ino;
}

static int contains(const char *hay, const char *needle)
{
	for (unsigned long n = strlen(needle); *hay; hay++)
		if (!strncmp(hay, needle, n))
			return 1;
	return 0;
}

static int reap(long pid)
{
	int status = -1;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? -1 : (status >> 8) & 0xff;
}

/* The cases' files live on a private ramfs: a bind there propagates
 * nowhere, whatever the root's propagation. */
static void setup(void)
{
	static int done;
	utest_mount_proc();
	if (done)
		return;
	sys_mkdirat(AT_FDCWD, DIR, 0755);
	if (sys_mount("none", DIR, "ramfs", 0, 0) == 0 && sys_mount(0, DIR, 0, MS_PRIVATE, 0) == 0)
		done = 1;
	else
		utest_fail(__FILE__, __LINE__, "setup", "no private ramfs on " DIR);
}

/* A network namespace made by a child that binds it onto a file and
 * leaves: the file is still that namespace, which setns enters; once
 * unmounted the file is a plain file again. */
UTEST(a_bound_network_namespace_outlives_its_tasks)
{
	setup();
	UT_ASSERT(make_file(DIR "/n1") == 0);
	unsigned long long plain = ino_of(DIR "/n1");
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long child = sys_fork();
	if (child == 0) {
		if (sys_unshare(CLONE_NEWNET))
			sys_exit(1);
		unsigned long long ino = ino_of("/proc/self/ns/net");
		sys_write(p[1], &ino, sizeof ino);
		sys_exit(bind("/proc/self/ns/net", DIR "/n1", 0) ? 2 : 0);
	}
	unsigned long long ino = 0;
	sys_read(p[0], &ino, sizeof ino);
	sys_close(p[0]);
	sys_close(p[1]);
	UT_ASSERT(reap(child) == 0);
	UT_EXPECT(ino != 0 && ino != ino_of("/proc/self/ns/net"));
	UT_EXPECT_EQ(ino_of(DIR "/n1"), ino);

	long fd = sys_openat(AT_FDCWD, DIR "/n1", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_ioctl((int)fd, NS_GET_NSTYPE, 0), CLONE_NEWNET);
	child = sys_fork();
	if (child == 0) {
		if (sys_setns((int)fd, CLONE_NEWNET))
			sys_exit(1);
		sys_exit(ino_of("/proc/self/ns/net") == ino ? 0 : 2);
	}
	UT_EXPECT_EQ(reap(child), 0);
	sys_close((int)fd);

	/* The mount table names it as the namespace file system does. */
	static char info[8192];
	char want[48];
	long n = utest_read_file("/proc/self/mountinfo", info, sizeof info);
	user_snprintf(want, sizeof want, " net:[%llu] " DIR "/n1 ", ino);
	UT_EXPECT(n > 0 && contains(info, want));

	UT_EXPECT_EQ(umount2(DIR "/n1", MNT_DETACH), 0);
	UT_EXPECT_EQ(ino_of(DIR "/n1"), plain);
	sys_unlinkat(AT_FDCWD, DIR "/n1", 0);
}

/* Every kind of namespace file binds the same way, by its /proc link, by
 * an open descriptor's link, recursively or not; onto a directory it is
 * refused. */
UTEST(namespace_files_bind_onto_files_only)
{
	static const struct {
		const char *kind;
		unsigned long flags;
		int by_descriptor;
	} cases[] = {
		{"net", 0, 0}, {"uts", 0, 0}, {"ipc", MS_REC, 0}, {"user", 0, 1}, {"cgroup", MS_REC, 1},
	};
	setup();
	UT_ASSERT(make_file(DIR "/f") == 0);
	sys_mkdirat(AT_FDCWD, DIR "/d", 0755);
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		char link[48], from[48];
		user_snprintf(link, sizeof link, "/proc/self/ns/%s", cases[i].kind);
		long fd = -1;
		if (cases[i].by_descriptor) {
			fd = sys_openat(AT_FDCWD, link, O_RDONLY, 0);
			user_snprintf(from, sizeof from, "/proc/self/fd/%ld", fd);
		} else {
			user_snprintf(from, sizeof from, "%s", link);
		}
		long r = bind(from, DIR "/f", cases[i].flags);
		if (r != 0)
			utest_fail(__FILE__, __LINE__, cases[i].kind, "bind: %ld", r);
		if (ino_of(DIR "/f") != ino_of(link))
			utest_fail(__FILE__, __LINE__, cases[i].kind, "the file is not the namespace's");
		if (r == 0)
			UT_EXPECT_EQ(umount2(DIR "/f", 0), 0);
		UT_EXPECT_EQ(bind(from, DIR "/d", cases[i].flags), -ENOTDIR);
		if (fd >= 0)
			sys_close((int)fd);
	}
	sys_unlinkat(AT_FDCWD, DIR "/f", 0);
	sys_unlinkat(AT_FDCWD, DIR "/d", AT_REMOVEDIR);
}

/* A mount namespace's file binds only into a namespace older than the
 * one it names: the caller's own and an older one's are refused, a newer
 * one's bound; a copy of the tree made later leaves that mount out, so
 * that the new namespace does not hold itself through the old one. */
UTEST(a_mount_namespace_file_binds_only_into_an_older_namespace)
{
	setup();
	UT_ASSERT(make_file(DIR "/m") == 0);
	UT_EXPECT_EQ(bind("/proc/self/ns/mnt", DIR "/m", 0), -EINVAL);

	int ready[2], go[2];
	UT_ASSERT(sys_pipe2(ready, 0) == 0 && sys_pipe2(go, 0) == 0);
	long newer = sys_fork();
	if (newer == 0) {
		char r = sys_unshare(CLONE_NEWNS) ? 'n' : 'y';
		sys_write(ready[1], &r, 1);
		sys_read(go[0], &r, 1);
		sys_exit(0);
	}
	char r = 0;
	sys_read(ready[0], &r, 1);
	UT_ASSERT(r == 'y');
	char path[48];
	user_snprintf(path, sizeof path, "/proc/%ld/ns/mnt", newer);
	UT_EXPECT_EQ(bind(path, DIR "/m", 0), 0);
	unsigned long long ino = ino_of(path);
	UT_EXPECT_EQ(ino_of(DIR "/m"), ino);
	sys_write(go[1], "x", 1);
	UT_EXPECT_EQ(reap(newer), 0);

	long child = sys_fork();
	if (child == 0) {
		/* From a namespace newer than the parent's, the parent's file
		 * would make a loop. */
		if (sys_unshare(CLONE_NEWNS))
			sys_exit(1);
		if (ino_of(DIR "/m") == ino)
			sys_exit(2);
		char older[48];
		user_snprintf(older, sizeof older, "/proc/%ld/ns/mnt", sys_getppid());
		if (bind(older, DIR "/m", 0) != -EINVAL)
			sys_exit(3);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(child), 0);
	UT_EXPECT_EQ(ino_of(DIR "/m"), ino);
	UT_EXPECT_EQ(umount2(DIR "/m", 0), 0);
	sys_unlinkat(AT_FDCWD, DIR "/m", 0);
	sys_close(ready[0]);
	sys_close(ready[1]);
	sys_close(go[0]);
	sys_close(go[1]);
}

/* The same bind under a shared mount whose peer is in the namespace the
 * file names: the copy propagation would make there is that namespace
 * holding itself.  The bind is refused, or goes on without that copy;
 * either way the namespace's own tree never shows its own file. */
UTEST(a_mount_namespace_file_never_propagates_into_itself)
{
	setup();
	sys_mkdirat(AT_FDCWD, DIR "/sh", 0755);
	UT_ASSERT(sys_mount("none", DIR "/sh", "ramfs", 0, 0) == 0);
	UT_ASSERT(sys_mount(0, DIR "/sh", 0, MS_SHARED, 0) == 0);
	UT_ASSERT(make_file(DIR "/sh/m") == 0);

	int ready[2], go[2];
	UT_ASSERT(sys_pipe2(ready, 0) == 0 && sys_pipe2(go, 0) == 0);
	long newer = sys_fork();
	if (newer == 0) {
		char r = sys_unshare(CLONE_NEWNS) ? 'n' : 'y';
		sys_write(ready[1], &r, 1);
		sys_read(go[0], &r, 1);
		/* Its /nsfsb/sh is the parent's peer. */
		sys_exit(ino_of(DIR "/sh/m") == ino_of("/proc/self/ns/mnt") ? 2 : 0);
	}
	char r = 0;
	sys_read(ready[0], &r, 1);
	UT_ASSERT(r == 'y');
	char path[48];
	user_snprintf(path, sizeof path, "/proc/%ld/ns/mnt", newer);
	long bound = bind(path, DIR "/sh/m", 0);
	UT_EXPECT(bound == -EINVAL || bound == 0);
	sys_write(go[1], "x", 1);
	UT_EXPECT_EQ(reap(newer), 0);
	if (bound == 0)
		UT_EXPECT_EQ(umount2(DIR "/sh/m", 0), 0);
	UT_EXPECT_EQ(umount2(DIR "/sh", MNT_DETACH), 0);
	sys_unlinkat(AT_FDCWD, DIR "/sh", AT_REMOVEDIR);
	sys_close(ready[0]);
	sys_close(ready[1]);
	sys_close(go[0]);
	sys_close(go[1]);
}

static void refused(int who, void *arg)
{
	(void)arg;
	if (who == UTEST_NOBODY) {
		UT_EXPECT_EQ(bind("/proc/self/ns/net", DIR "/u", 0), -EPERM);
		return;
	}
	/* Root of a new user namespace, in mounts of its own: a network
	 * namespace's file binds, its mount namespace's own does not. */
	UT_ASSERT(sys_unshare(CLONE_NEWNS) == 0);
	UT_EXPECT_EQ(bind("/proc/self/ns/net", DIR "/u", 0), 0);
	UT_EXPECT_EQ(ino_of(DIR "/u"), ino_of("/proc/self/ns/net"));
	UT_EXPECT_EQ(umount2(DIR "/u", 0), 0);
	UT_EXPECT_EQ(bind("/proc/self/ns/mnt", DIR "/u", 0), -EINVAL);
}

UTEST(binding_a_namespace_file_takes_the_right_to_mount)
{
	setup();
	UT_ASSERT(make_file(DIR "/u") == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	UT_EXPECT(ino_of(DIR "/u") != ino_of("/proc/self/ns/net"));
	sys_unlinkat(AT_FDCWD, DIR "/u", 0);
}
