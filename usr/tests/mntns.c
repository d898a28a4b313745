/* Mount namespaces as a program sees them: a mount made after unshare is
 * the unsharer's alone, setns through a namespace file goes back, a
 * namespace lives as long as its file is open, and the copy made for a
 * new user namespace keeps its mounts as they came, locked, shared ones
 * as its slaves.  Every case that moves
 * into a namespace does it in a child. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mount.h>
#include <ovrin/poll.h>
#include <ovrin/sched.h>
#include <ovrin/stat.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define NS_GET_PARENT 0xb702
#define NS_GET_NSTYPE 0xb703

static long unshare(unsigned long flags)
{
	return syscall1(__NR_unshare, (long)flags);
}

static long setns(int fd, int flags)
{
	return syscall2(__NR_setns, fd, flags);
}

static long umount2(const char *path, int flags)
{
	return syscall2(__NR_umount, __SC(path), flags);
}

static long exists(const char *path)
{
	struct stat64 st;
	return sys_fstatat64(AT_FDCWD, path, &st, 0);
}

static long make_file(const char *path)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY | O_CREAT, 0644);
	if (fd < 0)
		return fd;
	sys_close((int)fd);
	return 0;
}

static void ns_link(long pid, char *out, long size)
{
	char path[48];
	user_snprintf(path, sizeof path, "/proc/%ld/ns/mnt", pid);
	long n = syscall4(__NR_readlinkat, AT_FDCWD, __SC(path), __SC(out), size - 1);
	out[n > 0 ? n : 0] = 0;
}

static char mountinfo[8192];

static int reap(long pid)
{
	int status = -1;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? -1 : (status >> 8) & 0xff;
}

/* A child in a new mount namespace with a ramfs on dir holding a file; it
 * tells the parent it is ready, then waits until told to go on (or exits
 * at once when linger is 0). */
struct holder {
	long pid;
	int go[2];
};

static int start_holder(struct holder *h, const char *dir, int linger)
{
	int ready[2];
	if (sys_pipe2(ready, 0) || sys_pipe2(h->go, 0))
		return -1;
	sys_mkdirat(AT_FDCWD, dir, 0755);
	h->pid = sys_fork();
	if (h->pid == 0) {
		char file[64];
		user_snprintf(file, sizeof file, "%s/f", dir);
		char r = 'n';
		if (unshare(CLONE_NEWNS) == 0 && sys_mount("none", dir, "ramfs", 0, 0) == 0 && make_file(file) == 0)
			r = 'y';
		sys_write(ready[1], &r, 1);
		char c;
		if (linger)
			sys_read(h->go[0], &c, 1);
		sys_exit(0);
	}
	char r = 0;
	sys_read(ready[0], &r, 1);
	sys_close(ready[0]);
	sys_close(ready[1]);
	return h->pid > 0 && r == 'y' ? 0 : -1;
}

static void stop_holder(struct holder *h)
{
	sys_write(h->go[1], "x", 1);
	reap(h->pid);
	sys_close(h->go[0]);
	sys_close(h->go[1]);
}

UTEST(a_mount_after_unshare_is_unseen_outside_and_setns_goes_back)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, "/mntns_a", 0755);
	long child = sys_fork();
	if (child == 0) {
		char before[32], after[32];
		ns_link(sys_getpid(), before, sizeof before);
		long home = sys_openat(AT_FDCWD, "/proc/self/ns/mnt", O_RDONLY, 0);
		if (home < 0 || unshare(CLONE_NEWNS))
			sys_exit(1);
		ns_link(sys_getpid(), after, sizeof after);
		if (strncmp(after, "mnt:[", 5) || !strcmp(before, after))
			sys_exit(2);
		if (sys_mount("none", "/mntns_a", "ramfs", 0, 0) || make_file("/mntns_a/f"))
			sys_exit(3);
		/* The copied tree still holds what the parent mounted. */
		if (exists("/proc/self/ns/mnt"))
			sys_exit(4);
		if (setns((int)home, CLONE_NEWNS))
			sys_exit(5);
		ns_link(sys_getpid(), after, sizeof after);
		if (strcmp(before, after))
			sys_exit(6);
		sys_exit(exists("/mntns_a/f") == -ENOENT ? 0 : 7);
	}
	UT_EXPECT_EQ(reap(child), 0);
	UT_EXPECT_EQ(exists("/mntns_a/f"), -ENOENT);

	/* Seen from outside while the holder lives. */
	struct holder h;
	UT_ASSERT(start_holder(&h, "/mntns_b", 1) == 0);
	UT_EXPECT_EQ(exists("/mntns_b/f"), -ENOENT);
	char mine[32], its[32];
	ns_link(sys_getpid(), mine, sizeof mine);
	ns_link(h.pid, its, sizeof its);
	UT_EXPECT(strcmp(mine, its) != 0);
	stop_holder(&h);
}

UTEST(an_open_namespace_file_keeps_the_namespace_after_its_tasks_left)
{
	UT_ASSERT(utest_mount_proc());
	struct holder h;
	UT_ASSERT(start_holder(&h, "/mntns_c", 1) == 0);
	char path[48];
	user_snprintf(path, sizeof path, "/proc/%ld/ns/mnt", h.pid);
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	stop_holder(&h);
	UT_EXPECT_EQ(sys_ioctl((int)fd, NS_GET_NSTYPE, 0), CLONE_NEWNS);
	UT_EXPECT_EQ(sys_ioctl((int)fd, NS_GET_PARENT, 0), -EINVAL);
	long child = sys_fork();
	if (child == 0) {
		if (setns((int)fd, CLONE_NEWNS))
			sys_exit(1);
		sys_exit(exists("/mntns_c/f") == 0 ? 0 : 2);
	}
	UT_EXPECT_EQ(reap(child), 0);
	sys_close((int)fd);
}

UTEST(setns_into_a_mount_namespace_refusals)
{
	UT_ASSERT(utest_mount_proc());
	struct holder h;
	UT_ASSERT(start_holder(&h, "/mntns_d", 1) == 0);
	char path[48];
	user_snprintf(path, sizeof path, "/proc/%ld/ns/mnt", h.pid);
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	/* The wrong kind asked for. */
	UT_EXPECT_EQ(setns((int)fd, CLONE_NEWUTS), -EINVAL);
	/* A root and working directory shared with another task. */
	long child = sys_clone(CLONE_FS | 17, 0, 0, 0, 0);
	if (child == 0)
		sys_exit(setns((int)fd, CLONE_NEWNS) == -EINVAL && exists("/mntns_d/f") == -ENOENT ? 0 : 1);
	UT_EXPECT_EQ(reap(child), 0);
	/* Without the right to change root and mounts. */
	child = sys_fork();
	if (child == 0) {
		if (syscall3(__NR_setresuid, 1000, 1000, 1000))
			sys_exit(1);
		sys_exit(setns((int)fd, CLONE_NEWNS) == -EPERM ? 0 : 2);
	}
	UT_EXPECT_EQ(reap(child), 0);
	UT_EXPECT_EQ(exists("/mntns_d/f"), -ENOENT);
	sys_close((int)fd);
	stop_holder(&h);
}

UTEST(a_copy_for_a_new_user_namespace_keeps_its_mounts_as_they_came)
{
	sys_mkdirat(AT_FDCWD, "/mntns_e", 0755);
	UT_ASSERT(sys_mount("none", "/mntns_e", "ramfs", MS_NOSUID, 0) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/mntns_e/in", 0755) == 0);
	long child = sys_fork();
	if (child == 0) {
		if (unshare(CLONE_NEWUSER | CLONE_NEWNS))
			sys_exit(1);
		/* Taking a copied mount away would show what it covers. */
		if (umount2("/mntns_e", 0) != -EINVAL || umount2("/mntns_e", MNT_DETACH) != -EINVAL)
			sys_exit(2);
		/* Nor may expiry take it: no -EAGAIN that marks it for the
		 * next try. */
		if (umount2("/mntns_e", MNT_EXPIRE) != -EINVAL || umount2("/mntns_e", MNT_EXPIRE) != -EINVAL)
			sys_exit(6);
		/* Its nosuid is locked on. */
		if (sys_mount(0, "/mntns_e", 0, MS_REMOUNT | MS_BIND, 0) != -EPERM)
			sys_exit(3);
		if (sys_mount(0, "/mntns_e", 0, MS_REMOUNT | MS_BIND | MS_NOSUID, 0))
			sys_exit(4);
		/* A bind of the copy is the caller's own and may go. */
		if (sys_mount("/mntns_e", "/mntns_e/in", 0, MS_BIND, 0) || umount2("/mntns_e/in", 0))
			sys_exit(5);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(child), 0);
	/* The parent's own mount is not locked. */
	UT_EXPECT_EQ(umount2("/mntns_e", 0), 0);
}

/* Two pipes between the copy's owner and a helper left in the initial
 * namespace. */
struct propagation {
	int copied[2], mounted[2];
};

/* The copy of a shared mount made for a less privileged namespace is its
 * slave: the owner's mounts under it stay its own, the initial
 * namespace's still come in, and the copy itself is locked in place. */
static void slave_copy(int who, void *arg)
{
	(void)who;
	struct propagation *p = arg;
	UT_ASSERT(unshare(CLONE_NEWNS) == 0);
	UT_EXPECT_EQ(sys_mount("none", "/mntns_s/in", "ramfs", 0, 0), 0);
	UT_EXPECT_EQ(make_file("/mntns_s/in/mark"), 0);
	char c = 0;
	sys_write(p->copied[1], "c", 1);
	UT_EXPECT(sys_read(p->mounted[0], &c, 1) == 1 && c == 'm');
	UT_EXPECT_EQ(exists("/mntns_s/out/there"), 0);
	UT_EXPECT_EQ(umount2("/mntns_s", 0), -EINVAL);
	UT_EXPECT_EQ(umount2("/mntns_s", MNT_DETACH), -EINVAL);
	/* What it mounted itself may go. */
	UT_EXPECT_EQ(umount2("/mntns_s/in", 0), 0);
}

UTEST(a_shared_mount_copied_for_a_new_user_namespace_becomes_its_slave)
{
	sys_mkdirat(AT_FDCWD, "/mntns_s", 0755);
	UT_ASSERT(sys_mount("none", "/mntns_s", "ramfs", 0, 0) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/mntns_s/in", 0755) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/mntns_s/out", 0755) == 0);
	UT_ASSERT(sys_mount(0, "/mntns_s", 0, MS_SHARED, 0) == 0);
	struct propagation p;
	UT_ASSERT(sys_pipe2(p.copied, 0) == 0 && sys_pipe2(p.mounted, 0) == 0);
	/* The helper, in the initial namespace, looks for the copy's
	 * mount while it stands, then mounts there itself (and does
	 * nothing when the copy's owner ended first).  Its exit: 1 no
	 * copy, 2 its own mount failed, 3 the copy's mount came back. */
	long helper = sys_fork();
	if (helper == 0) {
		char c;
		sys_close(p.copied[1]);
		if (sys_read(p.copied[0], &c, 1) != 1)
			sys_exit(1);
		int came_back = exists("/mntns_s/in/mark") != -ENOENT;
		long r = sys_mount("none", "/mntns_s/out", "ramfs", 0, 0);
		if (!r)
			r = make_file("/mntns_s/out/there");
		sys_write(p.mounted[1], r ? "x" : "m", 1);
		sys_exit(came_back ? 3 : r ? 2 : 0);
	}
	UT_ASSERT(helper > 0);
	utest_unprivileged(UTEST_USERNS_ROOT, slave_copy, &p);
	sys_close(p.copied[1]);
	UT_EXPECT_EQ(reap(helper), 0);
	/* Nothing was left behind by the slave either. */
	UT_EXPECT_EQ(exists("/mntns_s/in/mark"), -ENOENT);
	UT_EXPECT_EQ(exists("/mntns_s/out/there"), 0);
	UT_EXPECT_EQ(umount2("/mntns_s/out", 0), 0);
	UT_EXPECT_EQ(umount2("/mntns_s", 0), 0);
	sys_close(p.copied[0]);
	sys_close(p.mounted[0]);
	sys_close(p.mounted[1]);
}

UTEST(namespace_files_share_one_inode_and_answer_the_queries)
{
	UT_ASSERT(utest_mount_proc());
	long a = sys_openat(AT_FDCWD, "/proc/self/ns/mnt", O_RDONLY, 0);
	long b = sys_openat(AT_FDCWD, "/proc/self/ns/mnt", O_RDONLY, 0);
	UT_ASSERT(a >= 0 && b >= 0);
	struct stat64 sa, sb;
	UT_EXPECT_EQ(sys_fstatat64((int)a, "", &sa, AT_EMPTY_PATH), 0);
	UT_EXPECT_EQ(sys_fstatat64((int)b, "", &sb, AT_EMPTY_PATH), 0);
	UT_EXPECT_EQ(sa.st_ino, sb.st_ino);
	UT_EXPECT_EQ(sa.st_dev, sb.st_dev);
	UT_EXPECT_EQ(sa.st_mode, 0100444);
	char link[32], fdpath[32], name[32];
	ns_link(sys_getpid(), link, sizeof link);
	user_snprintf(fdpath, sizeof fdpath, "/proc/self/fd/%ld", a);
	long n = syscall4(__NR_readlinkat, AT_FDCWD, __SC(fdpath), __SC(name), sizeof name - 1);
	name[n > 0 ? n : 0] = 0;
	UT_EXPECT_STREQ(name, link);
	sys_close((int)a);
	sys_close((int)b);
	/* After the last close a new inode with the same number. */
	a = sys_openat(AT_FDCWD, "/proc/self/ns/mnt", O_RDONLY, 0);
	UT_EXPECT_EQ(sys_fstatat64((int)a, "", &sb, AT_EMPTY_PATH), 0);
	UT_EXPECT_EQ(sb.st_ino, sa.st_ino);

	static const struct {
		unsigned int cmd;
		long want;
	} queries[] = {
		{NS_GET_NSTYPE, CLONE_NEWNS},
		{NS_GET_PARENT, -EINVAL},
		{0xb704, -EINVAL}, /* the owner's uid: user namespaces only */
		{0xb705, -ENOTTY},
	};
	for (unsigned i = 0; i < sizeof queries / sizeof queries[0]; i++)
		UT_EXPECT_EQ(sys_ioctl((int)a, queries[i].cmd, 0), queries[i].want);
	/* The owning user namespace, as a descriptor of its own file. */
	long owner = sys_ioctl((int)a, 0xb701, 0);
	UT_ASSERT(owner >= 0);
	UT_EXPECT_EQ(sys_ioctl((int)owner, NS_GET_NSTYPE, 0), CLONE_NEWUSER);
	UT_EXPECT_EQ(syscall3(__NR_fcntl64, owner, F_GETFD, 0), FD_CLOEXEC);
	unsigned int uid = 77;
	UT_EXPECT_EQ(sys_ioctl((int)owner, 0xb704, (unsigned long)&uid), 0);
	UT_EXPECT_EQ(uid, 0);
	UT_EXPECT_EQ(sys_ioctl((int)owner, 0xb704, 0xc0000000ul), -EFAULT);
	sys_close((int)owner);
	sys_close((int)a);
}

UTEST(proc_mounts_in_a_new_user_namespace_only_where_it_is_fully_seen)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, "/mntns_p", 0755);
	static const struct {
		const char *cover; /* a directory of /proc to mount over first */
		long want;
	} cases[] = {
		{0, 0},
		{"/proc/sys", -EPERM},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		if (cases[i].cover)
			UT_ASSERT(sys_mount("none", cases[i].cover, "ramfs", 0, 0) == 0);
		long child = sys_fork();
		if (child == 0) {
			if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID))
				sys_exit(100);
			long init = sys_fork();
			if (init == 0) {
				long r = sys_mount("proc", "/mntns_p", "proc", 0, 0);
				sys_exit(r == 0 ? 0 : (int)-r);
			}
			sys_exit(reap(init));
		}
		UT_EXPECT_EQ(reap(child), -cases[i].want);
		if (cases[i].cover)
			UT_EXPECT_EQ(umount2(cases[i].cover, 0), 0);
	}
}

static long open_tree(int dfd, const char *path, unsigned int flags)
{
	return syscall3(__NR_open_tree, dfd, __SC(path), flags);
}

static long move_mount(int from_dfd, const char *from, int to_dfd, const char *to, unsigned int flags)
{
	return syscall5(__NR_move_mount, from_dfd, __SC(from), to_dfd, __SC(to), flags);
}

static int mounted_at(const char *dir)
{
	long n = utest_read_file("/proc/self/mountinfo", mountinfo, sizeof mountinfo - 1);
	mountinfo[n > 0 ? n : 0] = 0;
	char key[48];
	user_snprintf(key, sizeof key, " %s ", dir);
	long k = (long)strlen(key);
	for (long i = 0; mountinfo[i]; i++)
		if (!strncmp(mountinfo + i, key, (__kernel_size_t)k))
			return 1;
	return 0;
}

UTEST(a_detached_copy_goes_on_close_unless_attached)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, "/mntns_t", 0755);
	sys_mkdirat(AT_FDCWD, "/mntns_u", 0755);
	sys_mkdirat(AT_FDCWD, "/mntns_v", 0755);
	UT_ASSERT(sys_mount("none", "/mntns_t", "ramfs", 0, 0) == 0);
	UT_ASSERT(make_file("/mntns_t/f") == 0);
	sys_mkdirat(AT_FDCWD, "/mntns_t/sub", 0755);
	static const struct {
		unsigned int flags;
		long err;
	} bad[] = {
		{AT_RECURSIVE, -EINVAL}, /* recursive without a copy */
		{0x2, -EINVAL},		 /* an unknown flag */
	};
	for (unsigned i = 0; i < sizeof bad / sizeof bad[0]; i++)
		UT_EXPECT_EQ(open_tree(AT_FDCWD, "/mntns_t", bad[i].flags), bad[i].err);
	UT_EXPECT_EQ(move_mount(AT_FDCWD, "/mntns_t", AT_FDCWD, "/mntns_u", 0x100), -EINVAL) /* unknown flag */;
	/* Moving a mount into its own subtree. */
	UT_EXPECT_EQ(move_mount(AT_FDCWD, "/mntns_t", AT_FDCWD, "/mntns_t/sub", 0), -ELOOP);

	/* A copy never attached goes with its descriptor (what it held is
	 * no longer reachable; the close must only not disturb the rest). */
	long fd = open_tree(AT_FDCWD, "/mntns_t", OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(syscall3(__NR_fcntl64, fd, F_GETFD, 0), FD_CLOEXEC);
	UT_EXPECT_EQ(sys_fstatat64((int)fd, "f", &(struct stat64){0}, 0), 0);
	sys_close((int)fd);
	UT_EXPECT_EQ(exists("/mntns_t/f"), 0);

	/* One attached stays after the close. */
	fd = open_tree(AT_FDCWD, "/mntns_t", OPEN_TREE_CLONE);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(move_mount((int)fd, "", AT_FDCWD, "/mntns_v", MOVE_MOUNT_F_EMPTY_PATH), 0);
	sys_close((int)fd);
	UT_EXPECT(mounted_at("/mntns_v"));
	UT_EXPECT_EQ(exists("/mntns_v/f"), 0);
	UT_EXPECT_EQ(umount2("/mntns_v", 0), 0);
	UT_EXPECT_EQ(umount2("/mntns_t", 0), 0);
}

/* The poll bits of the mount table file, without waiting. */
static long table_events(int fd)
{
	struct pollfd p = {.fd = fd, .events = POLLPRI};
	long r = syscall3(__NR_poll, __SC(&p), 1, 0);
	return r < 0 ? r : p.revents;
}

UTEST(the_mount_table_polls_once_per_change_of_its_own_namespace)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, "/mntns_w", 0755);
	long fd = sys_openat(AT_FDCWD, "/proc/self/mountinfo", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(table_events((int)fd) & (POLLERR | POLLPRI), 0);
	/* A change in another namespace is not this table's. */
	struct holder h;
	UT_ASSERT(start_holder(&h, "/mntns_w", 1) == 0);
	UT_EXPECT_EQ(table_events((int)fd) & (POLLERR | POLLPRI), 0);
	stop_holder(&h);
	UT_ASSERT(sys_mount("none", "/mntns_w", "ramfs", 0, 0) == 0);
	UT_EXPECT_EQ(table_events((int)fd) & (POLLERR | POLLPRI), POLLERR | POLLPRI);
	UT_EXPECT_EQ(table_events((int)fd) & (POLLERR | POLLPRI), 0);
	UT_EXPECT_EQ(umount2("/mntns_w", 0), 0);
	UT_EXPECT_EQ(table_events((int)fd) & (POLLERR | POLLPRI), POLLERR | POLLPRI);
	sys_close((int)fd);
}

static long put_text(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long len = (long)strlen(text);
	long r = sys_write((int)fd, text, (__kernel_size_t)len);
	sys_close((int)fd);
	return r == len ? 0 : -1;
}

/* A file system mounted from inside a user namespace is that namespace's:
 * its owner may mount it there, ids it cannot name are refused in it even
 * to the initial namespace's root, and its device nodes do not open. */
UTEST(a_mount_made_in_a_user_namespace_belongs_to_it)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, "/mntns_x", 0755);
	int ready[2], go[2];
	UT_ASSERT(sys_pipe2(ready, 0) == 0 && sys_pipe2(go, 0) == 0);
	long child = sys_fork();
	if (child == 0) {
		long r = unshare(CLONE_NEWUSER | CLONE_NEWNS);
		if (!r)
			r = put_text("/proc/self/uid_map", "0 0 1\n");
		if (!r)
			r = put_text("/proc/self/setgroups", "deny");
		if (!r)
			r = put_text("/proc/self/gid_map", "0 0 1\n");
		if (!r)
			r = sys_mount("none", "/mntns_x", "ramfs", 0, 0);
		if (!r)
			r = make_file("/mntns_x/f");
		char c = (char)(r == 0 ? 0 : (char)-r);
		sys_write(ready[1], &c, 1);
		sys_read(go[0], &c, 1);
		sys_exit(0);
	}
	char r = 1;
	sys_read(ready[0], &r, 1);
	UT_EXPECT_EQ(r, 0);
	if (r == 0) {
		char path[64];
		user_snprintf(path, sizeof path, "/proc/%ld/root/mntns_x/f", child);
		/* Uid 5 has no name in the mount's namespace. */
		UT_EXPECT_EQ(syscall5(__NR_fchownat, AT_FDCWD, __SC(path), 5, -1, 0), -EOVERFLOW);
		UT_EXPECT_EQ(syscall5(__NR_fchownat, AT_FDCWD, __SC(path), 0, 0, 0), 0);
		user_snprintf(path, sizeof path, "/proc/%ld/root/mntns_x/null", child);
		UT_EXPECT_EQ(syscall4(__NR_mknodat, AT_FDCWD, __SC(path), S_IFCHR | 0666, (1 << 8) | 3), 0);
		UT_EXPECT_EQ(sys_openat(AT_FDCWD, path, O_RDONLY, 0), -EACCES);
	}
	sys_write(go[1], "x", 1);
	UT_EXPECT_EQ(reap(child), 0);
	sys_close(ready[0]);
	sys_close(ready[1]);
	sys_close(go[0]);
	sys_close(go[1]);
}

/* The mount tables splice into a pipe as they read. */
UTEST(the_mount_tables_splice_into_a_pipe)
{
	UT_ASSERT(utest_mount_proc());
	static const char *const tables[] = {"/proc/self/mounts", "/proc/self/mountinfo", "/proc/self/mountstats"};
	for (unsigned i = 0; i < sizeof tables / sizeof tables[0]; i++) {
		long n = utest_read_file(tables[i], mountinfo, sizeof mountinfo);
		UT_ASSERT(n > 0);
		long fd = sys_openat(AT_FDCWD, tables[i], O_RDONLY, 0);
		int p[2];
		UT_ASSERT(fd >= 0 && sys_pipe2(p, 0) == 0);
		/* Each splice moves what one read would: a table longer than the
		 * file's buffer comes in several. */
		static char piped[8192];
		long got = 0, r;
		while (got < (long)sizeof piped && (r = syscall6(__NR_splice, fd, 0, p[1], 0, 65536, 0)) > 0) {
			long in = sys_read(p[0], piped + got, sizeof piped - (unsigned long)got);
			UT_ASSERT(in == r);
			got += in;
		}
		UT_EXPECT_EQ(got, n);
		UT_EXPECT(!memcmp(piped, mountinfo, (__kernel_size_t)n));
		sys_close(p[0]);
		sys_close(p[1]);
		sys_close((int)fd);
	}
}
