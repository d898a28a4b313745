/* File systems built step by step through a context descriptor: fsopen,
 * fsconfig and fsmount make a detached mount that move_mount attaches;
 * fspick reconfigures a mounted one; reading the descriptor gives the
 * messages the context logged, one per read. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/mount.h>
#include <ovrin/sched.h>
#include <ovrin/stat.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

static long fsopen(const char *type, unsigned int flags)
{
	return syscall2(__NR_fsopen, __SC(type), flags);
}

static long fsconfig(long fd, unsigned int cmd, const char *key, const void *value, int aux)
{
	return syscall5(__NR_fsconfig, fd, cmd, __SC(key), __SC(value), aux);
}

static long fsmount(long fd, unsigned int flags, unsigned int attrs)
{
	return syscall3(__NR_fsmount, fd, flags, attrs);
}

static long fspick(int dfd, const char *path, unsigned int flags)
{
	return syscall3(__NR_fspick, dfd, __SC(path), flags);
}

static long move_mount(long from_fd, const char *to)
{
	return syscall5(__NR_move_mount, from_fd, __SC(""), AT_FDCWD, __SC(to), MOVE_MOUNT_F_EMPTY_PATH);
}

static long umount2(const char *path, int flags)
{
	return syscall2(__NR_umount, __SC(path), flags);
}

static long cloexec(long fd)
{
	return syscall3(__NR_fcntl64, fd, F_GETFD, 0);
}

static long make_file(int dfd, const char *path)
{
	long fd = sys_openat(dfd, path, O_WRONLY | O_CREAT, 0644);
	if (fd < 0)
		return fd;
	sys_close((int)fd);
	return 0;
}

static int reap(long pid)
{
	int status = -1;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? -1 : (status >> 8) & 0xff;
}

static char table[8192];

static int contains(const char *text, const char *part)
{
	__kernel_size_t n = strlen(part);
	for (; *text; text++)
		if (!strncmp(text, part, n))
			return 1;
	return 0;
}

/* The line of /proc/self/mountinfo for the mount at dir, or null. */
static const char *mount_line(const char *dir)
{
	long n = utest_read_file("/proc/self/mountinfo", table, sizeof table - 1);
	table[n > 0 ? n : 0] = 0;
	char key[48];
	user_snprintf(key, sizeof key, " %s ", dir);
	for (char *line = table; *line;) {
		char *end = strchr(line, '\n');
		if (end)
			*end = 0;
		if (contains(line, key))
			return line;
		if (!end)
			break;
		line = end + 1;
	}
	return 0;
}

/* A ramfs context created and ready to mount. */
static long created_ramfs(void)
{
	long fd = fsopen("ramfs", 0);
	if (fd < 0)
		return fd;
	long r = fsconfig(fd, FSCONFIG_CMD_CREATE, 0, 0, 0);
	if (r) {
		sys_close((int)fd);
		return r;
	}
	return fd;
}

UTEST(a_configured_file_system_is_mounted_where_move_mount_puts_it)
{
	UT_ASSERT(utest_mount_proc());
	sys_mkdirat(AT_FDCWD, "/fsctx_a", 0755);
	long fd = fsopen("ramfs", FSOPEN_CLOEXEC);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(cloexec(fd), FD_CLOEXEC);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_STRING, "mode", "0710", 0), 0);
	/* Not created yet: nothing to mount. */
	UT_EXPECT_EQ(fsmount(fd, 0, 0), -EINVAL);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_CMD_CREATE, 0, 0, 0), 0);
	/* Created: no more parameters, no second create. */
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_STRING, "mode", "0700", 0), -EBUSY);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_CMD_CREATE, 0, 0, 0), -EBUSY);

	long mfd = fsmount(fd, FSMOUNT_CLOEXEC, MOUNT_ATTR_NOSUID | MOUNT_ATTR_NOATIME);
	UT_ASSERT(mfd >= 0);
	UT_EXPECT_EQ(cloexec(mfd), FD_CLOEXEC);
	/* Mounted once only. */
	UT_EXPECT_EQ(fsmount(fd, 0, 0), -EBUSY);
	/* Detached: usable through its descriptor, in no table yet. */
	UT_EXPECT_EQ(make_file((int)mfd, "f"), 0);
	UT_EXPECT(mount_line("/fsctx_a") == 0);
	UT_EXPECT_EQ(move_mount(mfd, "/fsctx_a"), 0);
	sys_close((int)mfd);

	const char *line = mount_line("/fsctx_a");
	UT_ASSERT(line != 0);
	UT_EXPECT(contains(line, " rw,nosuid,noatime "));
	UT_EXPECT(contains(line, " - ramfs "));
	struct stat64 st;
	UT_EXPECT_EQ(sys_fstatat64(AT_FDCWD, "/fsctx_a", &st, 0), 0);
	UT_EXPECT_EQ(st.st_mode & 07777, 0710);
	UT_EXPECT_EQ(sys_fstatat64(AT_FDCWD, "/fsctx_a/f", &st, 0), 0);

	/* After the mount the same descriptor reconfigures the superblock,
	 * again and again. */
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_CMD_CREATE, 0, 0, 0), -EBUSY);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_FLAG, "ro", 0, 0), 0);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_CMD_RECONFIGURE, 0, 0, 0), 0);
	UT_EXPECT_EQ(make_file(AT_FDCWD, "/fsctx_a/g"), -EROFS);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_FLAG, "rw", 0, 0), 0);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_CMD_RECONFIGURE, 0, 0, 0), 0);
	UT_EXPECT_EQ(make_file(AT_FDCWD, "/fsctx_a/g"), 0);
	sys_close((int)fd);
	UT_EXPECT_EQ(umount2("/fsctx_a", 0), 0);
}

UTEST(a_detached_mount_goes_with_its_descriptor)
{
	UT_ASSERT(utest_mount_proc());
	long fd = created_ramfs();
	UT_ASSERT(fd >= 0);
	long mfd = fsmount(fd, 0, 0);
	UT_ASSERT(mfd >= 0);
	UT_EXPECT_EQ(make_file((int)mfd, "f"), 0);
	/* The superblock lives while the context or the mount holds it. */
	sys_close((int)fd);
	UT_EXPECT_EQ(make_file((int)mfd, "g"), 0);
	sys_close((int)mfd);
	UT_EXPECT(mount_line("/") != 0);
}

UTEST(fsconfig_argument_rules)
{
	long fd = fsopen("ramfs", 0);
	UT_ASSERT(fd >= 0);
	long pipefd[2];
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	pipefd[0] = p[0];
	pipefd[1] = p[1];
	void *big = (void *)sys_mmap2(0, 1 << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(!sys_failed((long)big));
	char long_key[258];
	memset(long_key, 'k', sizeof long_key);
	long_key[256] = 0; /* 256 characters */
	char max_key[256];
	memset(max_key, 'k', sizeof max_key);
	max_key[255] = 0; /* 255 characters */

	static const char v[] = "v";
	const struct {
		long fd;
		unsigned int cmd;
		const char *key;
		const void *value;
		int aux;
		long want;
	} cases[] = {
		{-1, FSCONFIG_SET_FLAG, "k", 0, 0, -EINVAL},
		{fd, 8, "k", 0, 0, -EOPNOTSUPP},
		{fd, 0xffffffffu, 0, 0, 0, -EOPNOTSUPP},
		{fd, FSCONFIG_SET_FLAG, 0, 0, 0, -EINVAL},
		{fd, FSCONFIG_SET_FLAG, "k", v, 0, -EINVAL},
		{fd, FSCONFIG_SET_FLAG, "k", 0, 1, -EINVAL},
		{fd, FSCONFIG_SET_FLAG, "k", 0, 0, 0},
		{fd, FSCONFIG_SET_STRING, "k", 0, 0, -EINVAL},
		{fd, FSCONFIG_SET_STRING, "k", v, 1, -EINVAL},
		{fd, FSCONFIG_SET_STRING, "k", v, 0, 0},
		{fd, FSCONFIG_SET_BINARY, "k", big, 0, -EINVAL},
		{fd, FSCONFIG_SET_BINARY, "k", big, (1 << 20) + 1, -EINVAL},
		{fd, FSCONFIG_SET_BINARY, "k", big, 1 << 20, 0},
		{fd, FSCONFIG_SET_BINARY, "k", 0, 4, -EINVAL},
		{fd, FSCONFIG_SET_PATH, "k", "/", AT_FDCWD, 0},
		{fd, FSCONFIG_SET_PATH, "k", "/", -2, -EINVAL},
		{fd, FSCONFIG_SET_PATH, "k", "", AT_FDCWD, -ENOENT},
		{fd, FSCONFIG_SET_PATH_EMPTY, "k", "", AT_FDCWD, 0},
		{fd, FSCONFIG_SET_FD, "k", 0, -1, -EINVAL},
		{fd, FSCONFIG_SET_FD, "k", v, (int)pipefd[0], -EINVAL},
		{fd, FSCONFIG_SET_FD, "k", 0, 999, -EBADF},
		{fd, FSCONFIG_SET_FD, "k", 0, (int)pipefd[0], 0},
		{fd, FSCONFIG_CMD_CREATE, "k", 0, 0, -EINVAL},
		{fd, FSCONFIG_CMD_CREATE, 0, v, 0, -EINVAL},
		{fd, FSCONFIG_CMD_RECONFIGURE, 0, 0, 1, -EINVAL},
		/* Keys of at most 255 characters. */
		{fd, FSCONFIG_SET_FLAG, max_key, 0, 0, 0},
		{fd, FSCONFIG_SET_FLAG, long_key, 0, 0, -EINVAL},
		{fd, FSCONFIG_SET_FLAG, (const char *)8, 0, 0, -EFAULT},
		/* Only context descriptors. */
		{pipefd[0], FSCONFIG_SET_FLAG, "k", 0, 0, -EINVAL},
		{999, FSCONFIG_SET_FLAG, "k", 0, 0, -EBADF},
		/* A context for creation is not reconfigured. */
		{fd, FSCONFIG_CMD_RECONFIGURE, 0, 0, 0, -EBUSY},
		/* The file system's own parse errors. */
		{fd, FSCONFIG_SET_STRING, "mode", "zzz", 0, -EINVAL},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long r = fsconfig(cases[i].fd, cases[i].cmd, cases[i].key, cases[i].value, cases[i].aux);
		if (r != cases[i].want)
			utest_fail(__FILE__, __LINE__, "fsconfig", "case %u: %ld != %ld", i, r, cases[i].want);
	}
	/* None of it spoiled the context. */
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_CMD_CREATE, 0, 0, 0), 0);
	sys_munmap(big, 1 << 20);
	sys_close(p[0]);
	sys_close(p[1]);
	sys_close((int)fd);
}

static char msg[128];

UTEST(the_descriptor_reads_one_logged_message_at_a_time)
{
	/* A type with only a legacy mount function logs what it refuses. */
	long fd = fsopen("debugfs", 0);
	UT_ASSERT(fd >= 0);
	static const char want[] = "e VFS: Legacy: Option 'k0,' contained comma\n";
	UT_EXPECT_EQ(sys_read((int)fd, msg, sizeof msg), -ENODATA);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_FLAG, "k0,", 0, 0), -EINVAL);
	long len = (long)strlen(want);
	UT_EXPECT_EQ(sys_read((int)fd, msg, (__kernel_size_t)len), len);
	msg[len] = 0;
	UT_EXPECT_STREQ(msg, want);
	UT_EXPECT_EQ(sys_read((int)fd, msg, sizeof msg), -ENODATA);

	/* Too small a buffer loses the message. */
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_FLAG, "k0,", 0, 0), -EINVAL);
	UT_EXPECT_EQ(sys_read((int)fd, msg, (__kernel_size_t)len - 1), -EMSGSIZE);
	UT_EXPECT_EQ(sys_read((int)fd, msg, sizeof msg), -ENODATA);

	/* Eight are kept: the ninth pushes out the first. */
	for (int i = 1; i <= 9; i++) {
		char key[8];
		user_snprintf(key, sizeof key, "k%d,", i);
		UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_FLAG, key, 0, 0), -EINVAL);
	}
	for (int i = 2; i <= 9; i++) {
		char expect[64];
		user_snprintf(expect, sizeof expect, "e VFS: Legacy: Option 'k%d,' contained comma\n", i);
		long n = sys_read((int)fd, msg, sizeof msg - 1);
		msg[n > 0 ? n : 0] = 0;
		UT_EXPECT_STREQ(msg, expect);
	}
	UT_EXPECT_EQ(sys_read((int)fd, msg, sizeof msg), -ENODATA);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_FLAG, "k0,", 0, 0), -EINVAL);
	UT_EXPECT_EQ(sys_read((int)fd, (void *)8, sizeof msg), -EFAULT);
	UT_EXPECT_EQ(sys_read((int)fd, msg, sizeof msg), -ENODATA);
	/* No seeking. */
	UT_EXPECT_EQ(sys_lseek((int)fd, 0, 0), -ESPIPE);
	/* The legacy adapter takes flags and strings only. */
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_BINARY, "k", "b", 1), -EOPNOTSUPP);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_PATH, "k", "/", AT_FDCWD), -EOPNOTSUPP);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_FD, "k", 0, (int)fd), -EOPNOTSUPP);
	sys_close((int)fd);
}

UTEST(a_failed_create_leaves_only_the_log)
{
	/* A bad option only the type's mount function sees. */
	long fd = fsopen("devpts", 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_STRING, "gid", "zzz", 0), 0);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_CMD_CREATE, 0, 0, 0), -EINVAL);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_FLAG, "ro", 0, 0), -EBUSY);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_CMD_CREATE, 0, 0, 0), -EBUSY);
	UT_EXPECT_EQ(fsmount(fd, 0, 0), -EINVAL);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_FLAG, "k,", 0, 0), -EBUSY);
	sys_close((int)fd);
}

UTEST(fsmount_errors)
{
	long fd = created_ramfs();
	UT_ASSERT(fd >= 0);
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	const struct {
		long fd;
		unsigned int flags, attrs;
		long want;
	} cases[] = {
		{fd, 0x2, 0, -EINVAL},					       /* unknown flag */
		{fd, 0, 0x100, -EINVAL},				       /* unknown attribute */
		{fd, 0, MOUNT_ATTR_NOATIME | MOUNT_ATTR_STRICTATIME, -EINVAL}, /* no such atime mode */
		{fd, 0, MOUNT_ATTR__ATIME, -EINVAL},
		{999, 0, 0, -EBADF},
		{p[0], 0, 0, -EINVAL}, /* not a context */
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long r = fsmount(cases[i].fd, cases[i].flags, cases[i].attrs);
		if (r != cases[i].want)
			utest_fail(__FILE__, __LINE__, "fsmount", "case %u: %ld != %ld", i, r, cases[i].want);
	}
	/* Strict atime and the other attributes are taken. */
	sys_mkdirat(AT_FDCWD, "/fsctx_m", 0755);
	long mfd = fsmount(fd, 0,
			   MOUNT_ATTR_STRICTATIME | MOUNT_ATTR_RDONLY | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC |
				   MOUNT_ATTR_NODIRATIME);
	UT_ASSERT(mfd >= 0);
	UT_EXPECT_EQ(cloexec(mfd), 0);
	UT_EXPECT_EQ(move_mount(mfd, "/fsctx_m"), 0);
	const char *line = mount_line("/fsctx_m");
	UT_ASSERT(line != 0);
	UT_EXPECT(contains(line, " ro,nodev,noexec,nodiratime "));
	sys_close((int)mfd);
	UT_EXPECT_EQ(umount2("/fsctx_m", 0), 0);
	sys_close(p[0]);
	sys_close(p[1]);
	sys_close((int)fd);
}

UTEST(fspick_reconfigures_the_mount_root_only)
{
	sys_mkdirat(AT_FDCWD, "/fsctx_p", 0755);
	UT_ASSERT(sys_mount("none", "/fsctx_p", "ramfs", 0, 0) == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, "/fsctx_p/d", 0755) == 0);
	UT_EXPECT_EQ(fspick(AT_FDCWD, "/fsctx_p/d", 0), -EINVAL);
	UT_EXPECT_EQ(fspick(AT_FDCWD, "/fsctx_p", 0x10), -EINVAL);
	UT_EXPECT_EQ(fspick(AT_FDCWD, "/fsctx_none", 0), -ENOENT);
	UT_EXPECT_EQ(fspick(AT_FDCWD, "", 0), -ENOENT);
	long dfd = sys_openat(AT_FDCWD, "/fsctx_p", O_RDONLY | O_DIRECTORY, 0);
	UT_ASSERT(dfd >= 0);
	long fd = fspick((int)dfd, "", FSPICK_EMPTY_PATH | FSPICK_CLOEXEC);
	sys_close((int)dfd);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(cloexec(fd), FD_CLOEXEC);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_CMD_CREATE, 0, 0, 0), -EBUSY);
	UT_EXPECT_EQ(fsmount(fd, 0, 0), -EBUSY);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_FLAG, "ro", 0, 0), 0);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_CMD_RECONFIGURE, 0, 0, 0), 0);
	UT_EXPECT_EQ(make_file(AT_FDCWD, "/fsctx_p/f"), -EROFS);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_SET_FLAG, "rw", 0, 0), 0);
	UT_EXPECT_EQ(fsconfig(fd, FSCONFIG_CMD_RECONFIGURE, 0, 0, 0), 0);
	UT_EXPECT_EQ(make_file(AT_FDCWD, "/fsctx_p/f"), 0);
	/* The context holds the superblock, not the mount. */
	UT_EXPECT_EQ(umount2("/fsctx_p", 0), 0);
	sys_close((int)fd);
}

UTEST(context_calls_need_the_mount_capability)
{
	sys_mkdirat(AT_FDCWD, "/fsctx_u", 0755);
	long ctx = created_ramfs();
	UT_ASSERT(ctx >= 0);
	long child = sys_fork();
	if (child == 0) {
		if (sys_setresuid(1000, 1000, 1000))
			sys_exit(100);
		if (fsopen("ramfs", 0) != -EPERM)
			sys_exit(1);
		if (fspick(AT_FDCWD, "/", 0) != -EPERM)
			sys_exit(2);
		if (fsmount(ctx, 0, 0) != -EPERM)
			sys_exit(3);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(child), 0);
	sys_close((int)ctx);

	/* In a user namespace of its own: a type that allows it is created
	 * and mounted there; one that does not is refused at the create and
	 * keeps collecting parameters. */
	child = sys_fork();
	if (child == 0) {
		if (syscall1(__NR_unshare, CLONE_NEWUSER | CLONE_NEWNS))
			sys_exit(100);
		long fd = created_ramfs();
		if (fd < 0)
			sys_exit(1);
		long mfd = fsmount(fd, 0, 0);
		if (mfd < 0 || move_mount(mfd, "/fsctx_u"))
			sys_exit(2);
		fd = fsopen("debugfs", 0);
		if (fd < 0)
			sys_exit(3);
		if (fsconfig(fd, FSCONFIG_CMD_CREATE, 0, 0, 0) != -EPERM)
			sys_exit(4);
		if (fsconfig(fd, FSCONFIG_SET_FLAG, "ro", 0, 0))
			sys_exit(5);
		sys_exit(0);
	}
	UT_EXPECT_EQ(reap(child), 0);
	UT_EXPECT(mount_line("/fsctx_u") == 0);
}
