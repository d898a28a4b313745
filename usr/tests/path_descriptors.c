/* Descriptors opened for the path only (O_PATH), each call against one:
 * those that name the file without doing I/O on it (the statistics of it
 * and of its file system, a working directory, a start for the *at
 * calls, a link read through an empty name, a reopening through
 * /proc/self/fd, the descriptor calls) take it; those that read, write,
 * map, control, lock, sync or change the open file refuse it as a
 * descriptor that is not open.  Run unprivileged, as the owner of the
 * files, so that only the descriptor's kind decides. */
#include <ovrin/epoll.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/ioctl.h>
#include <ovrin/mman.h>
#include <ovrin/poll.h>
#include <ovrin/stat.h>
#include <ovrin/statfs.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define TREE "/opath"
#define OWNER UTEST_UNPRIVILEGED_ID

/* What a row expects besides an exact result: a new descriptor. */
#define NEW_FD (-100000)

/* The descriptors the rows work on: a file, its directory, a link to it
 * (each path-only), and a pipe and an epoll instance to pair them with. */
static int pfile, pdir, plink, pipe_fd[2], epfd;
static char buf[256];
static struct stat64 st;
static struct statx stx;
static struct statfs sfs;
static struct statfs64 sfs64;

static long r_fstatfs(void)
{
	return syscall2(__NR_fstatfs, pfile, __SC(&sfs));
}
static long r_fstatfs64(void)
{
	return syscall3(__NR_fstatfs64, pdir, sizeof sfs64, __SC(&sfs64));
}
static long r_fstat64(void)
{
	return syscall2(__NR_fstat64, pfile, __SC(&st));
}
static long r_fstat(void)
{
	return syscall2(__NR_newfstat, pdir, __SC(buf));
}
static long r_statx(void)
{
	return syscall5(__NR_statx, pfile, __SC(""), AT_EMPTY_PATH, SXM_TYPE | SXM_MODE, __SC(&stx));
}
static long r_fstatat(void)
{
	return syscall4(__NR_fstatat64, plink, __SC(""), __SC(&st), AT_EMPTY_PATH);
}
static long r_fchdir(void)
{
	long r = syscall1(__NR_fchdir, pdir);
	syscall1(__NR_chdir, __SC("/"));
	return r;
}
static long r_fchdir_file(void)
{
	return syscall1(__NR_fchdir, pfile);
}
static long r_openat(void)
{
	return syscall4(__NR_openat, pdir, __SC("f"), O_RDONLY, 0);
}
static long r_mkdirat(void)
{
	long r = syscall3(__NR_mkdirat, pdir, __SC("sub"), 0700);
	return r ? r : syscall3(__NR_unlinkat, pdir, __SC("sub"), AT_REMOVEDIR);
}
static long r_faccessat(void)
{
	return syscall3(__NR_faccessat, pdir, __SC("f"), 4);
}
static long r_fchownat(void)
{
	return syscall5(__NR_fchownat, pfile, __SC(""), -1, -1, AT_EMPTY_PATH);
}
static long r_fchmodat(void)
{
	return syscall3(__NR_fchmodat, pdir, __SC("f"), 0640);
}
static long r_utimensat(void)
{
	return syscall4(__NR_utimensat, pfile, __SC(""), 0, AT_EMPTY_PATH);
}
static long r_readlinkat(void)
{
	return syscall4(__NR_readlinkat, plink, __SC(""), __SC(buf), sizeof buf);
}
static long r_readlinkat_file(void)
{
	return syscall4(__NR_readlinkat, pfile, __SC(""), __SC(buf), sizeof buf);
}
/* A name given to the file behind a descriptor wants a capability. */
static long r_linkat(void)
{
	return syscall5(__NR_linkat, pfile, __SC(""), pdir, __SC("hard"), AT_EMPTY_PATH);
}
static long r_reopen(void)
{
	char name[32];
	user_snprintf(name, sizeof name, "/proc/self/fd/%d", pfile);
	long fd = syscall4(__NR_openat, AT_FDCWD, __SC(name), O_RDONLY, 0);
	/* Opened for reading now: the data is there. */
	if (fd >= 0 && sys_read((int)fd, buf, 4) != 4)
		return -EIO;
	return fd;
}
static long r_dup(void)
{
	return sys_dup(pfile);
}
static long r_dup3(void)
{
	return syscall3(__NR_dup3, pfile, 200, O_CLOEXEC);
}
static long r_getfd(void)
{
	return syscall3(__NR_fcntl64, pfile, F_GETFD, 0);
}
static long r_setfd(void)
{
	return syscall3(__NR_fcntl64, pfile, F_SETFD, FD_CLOEXEC);
}
static long r_getfl(void)
{
	return syscall3(__NR_fcntl64, pfile, F_GETFL, 0) & O_PATH;
}
static long r_dupfd(void)
{
	return syscall3(__NR_fcntl64, pdir, F_DUPFD_CLOEXEC, 50);
}
static long r_close(void)
{
	long fd = sys_dup(plink);
	return fd < 0 ? fd : sys_close((int)fd);
}
static long r_poll(void)
{
	struct pollfd p = {.fd = pfile, .events = POLLIN};
	long n = syscall3(__NR_poll, __SC(&p), 1, 0);
	return n == 1 ? p.revents : -1000 - n;
}

static long r_read(void)
{
	return sys_read(pfile, buf, 4);
}
static long r_write(void)
{
	return sys_write(pfile, "x", 1);
}
static long r_pread(void)
{
	return syscall6(__NR_pread64, pfile, __SC(buf), 4, 0, 0, 0);
}
static long r_pwrite(void)
{
	return syscall6(__NR_pwrite64, pfile, __SC("x"), 1, 0, 0, 0);
}
static long r_lseek(void)
{
	return sys_lseek(pfile, 0, 0);
}
static long r_getdents(void)
{
	return syscall3(__NR_getdents64, pdir, __SC(buf), sizeof buf);
}
static long r_ioctl(void)
{
	return sys_ioctl(pfile, FIONREAD, (unsigned long)buf);
}
static long r_fioclex(void)
{
	return sys_ioctl(pfile, FIOCLEX, 0);
}
static long r_mmap(void)
{
	return sys_mmap2(0, 4096, PROT_READ, MAP_PRIVATE, pfile, 0);
}
static long r_fchmod(void)
{
	return syscall2(__NR_fchmod, pfile, 0600);
}
static long r_fchown(void)
{
	return syscall3(__NR_fchown, pfile, OWNER, OWNER);
}
static long r_fgetxattr(void)
{
	return syscall4(__NR_fgetxattr, pfile, __SC("user.x"), __SC(buf), sizeof buf);
}
static long r_fsetxattr(void)
{
	return syscall5(__NR_fsetxattr, pfile, __SC("user.x"), __SC("1"), 1, 0);
}
static long r_flistxattr(void)
{
	return syscall3(__NR_flistxattr, pfile, __SC(buf), sizeof buf);
}
static long r_fremovexattr(void)
{
	return syscall2(__NR_fremovexattr, pfile, __SC("user.x"));
}
static long r_fsync(void)
{
	return syscall1(__NR_fsync, pfile);
}
static long r_fdatasync(void)
{
	return syscall1(__NR_fdatasync, pfile);
}
static long r_syncfs(void)
{
	return syscall1(__NR_syncfs, pfile);
}
static long r_ftruncate(void)
{
	return syscall4(__NR_ftruncate64, pfile, 0, 0, 0);
}
static long r_fallocate(void)
{
	return syscall6(__NR_fallocate, pfile, 0, 0, 0, 4096, 0);
}
static long r_flock(void)
{
	return syscall2(__NR_flock, pfile, 1);
}
static long r_unlock(void)
{
	return syscall2(__NR_flock, pfile, 8);
}
static long r_setfl(void)
{
	return syscall3(__NR_fcntl64, pfile, F_SETFL, O_NONBLOCK);
}
static long r_setown(void)
{
	return syscall3(__NR_fcntl64, pfile, F_SETOWN, sys_getpid());
}
static long r_getlk(void)
{
	struct flock64 l = {.l_type = F_RDLCK};
	return syscall3(__NR_fcntl64, pfile, F_GETLK64, __SC(&l));
}
static long r_fadvise(void)
{
	return syscall6(__NR_arm_fadvise64_64, pfile, 0, 0, 0, 0, 0);
}
static long r_sendfile_in(void)
{
	return syscall4(__NR_sendfile64, pipe_fd[1], pfile, 0, 4);
}
static long r_splice_in(void)
{
	return syscall6(__NR_splice, pfile, 0, pipe_fd[1], 0, 4, 0);
}
static long r_copy_range(void)
{
	return syscall6(__NR_copy_file_range, pfile, 0, pfile, 0, 4, 0);
}
static long r_epoll_add(void)
{
	struct epoll_event e = {.events = EPOLLIN};
	return syscall4(__NR_epoll_ctl, epfd, EPOLL_CTL_ADD, pfile, __SC(&e));
}

static const struct path_row {
	const char *call;
	long (*run)(void);
	long expect;
} rows[] = {
	{"fstatfs", r_fstatfs, 0},
	{"fstatfs64 of a directory", r_fstatfs64, 0},
	{"fstat64", r_fstat64, 0},
	{"fstat of a directory", r_fstat, 0},
	{"statx with an empty path", r_statx, 0},
	{"fstatat64 of a link with an empty path", r_fstatat, 0},
	{"fchdir", r_fchdir, 0},
	{"fchdir to a file", r_fchdir_file, -ENOTDIR},
	{"openat from the directory", r_openat, NEW_FD},
	{"mkdirat and unlinkat in the directory", r_mkdirat, 0},
	{"faccessat from the directory", r_faccessat, 0},
	{"fchownat with an empty path", r_fchownat, 0},
	{"fchmodat from the directory", r_fchmodat, 0},
	{"utimensat with an empty path", r_utimensat, 0},
	{"readlinkat of a link with an empty path", r_readlinkat, 1},
	{"readlinkat of a file with an empty path", r_readlinkat_file, -ENOENT},
	{"linkat with an empty path, unprivileged", r_linkat, -ENOENT},
	{"openat of /proc/self/fd/N", r_reopen, NEW_FD},
	{"dup", r_dup, NEW_FD},
	{"dup3", r_dup3, 200},
	{"fcntl F_GETFD", r_getfd, 0},
	{"fcntl F_SETFD", r_setfd, 0},
	{"fcntl F_GETFL", r_getfl, O_PATH},
	{"fcntl F_DUPFD_CLOEXEC", r_dupfd, NEW_FD},
	{"close", r_close, 0},
	{"poll", r_poll, POLLNVAL},

	{"read", r_read, -EBADF},
	{"write", r_write, -EBADF},
	{"pread64", r_pread, -EBADF},
	{"pwrite64", r_pwrite, -EBADF},
	{"lseek", r_lseek, -EBADF},
	{"getdents64", r_getdents, -EBADF},
	{"ioctl FIONREAD", r_ioctl, -EBADF},
	{"ioctl FIOCLEX", r_fioclex, -EBADF},
	{"mmap2", r_mmap, -EBADF},
	{"fchmod", r_fchmod, -EBADF},
	{"fchown", r_fchown, -EBADF},
	{"fgetxattr", r_fgetxattr, -EBADF},
	{"fsetxattr", r_fsetxattr, -EBADF},
	{"flistxattr", r_flistxattr, -EBADF},
	{"fremovexattr", r_fremovexattr, -EBADF},
	{"fsync", r_fsync, -EBADF},
	{"fdatasync", r_fdatasync, -EBADF},
	{"syncfs", r_syncfs, -EBADF},
	{"ftruncate64", r_ftruncate, -EBADF},
	{"fallocate", r_fallocate, -EBADF},
	{"flock", r_flock, -EBADF},
	{"flock to unlock", r_unlock, -EBADF},
	{"fcntl F_SETFL", r_setfl, -EBADF},
	{"fcntl F_SETOWN", r_setown, -EBADF},
	{"fcntl F_GETLK64", r_getlk, -EBADF},
	{"fadvise64_64", r_fadvise, -EBADF},
	{"sendfile64 from it", r_sendfile_in, -EBADF},
	{"splice from it", r_splice_in, -EBADF},
	{"copy_file_range", r_copy_range, -EBADF},
	{"epoll_ctl of it", r_epoll_add, -EBADF},
};

static void each_call(int who, void *arg)
{
	(void)who;
	(void)arg;
	pfile = (int)syscall4(__NR_openat, AT_FDCWD, __SC(TREE "/f"), O_PATH, 0);
	pdir = (int)syscall4(__NR_openat, AT_FDCWD, __SC(TREE), O_PATH | O_DIRECTORY, 0);
	plink = (int)syscall4(__NR_openat, AT_FDCWD, __SC(TREE "/l"), O_PATH | O_NOFOLLOW, 0);
	epfd = (int)syscall1(__NR_epoll_create1, 0);
	UT_ASSERT(pfile >= 0 && pdir >= 0 && plink >= 0 && epfd >= 0);
	UT_ASSERT(sys_pipe2(pipe_fd, 0) == 0);
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		const struct path_row *row = &rows[i];
		long r = row->run();
		if (row->expect == NEW_FD ? r < 0 : r != row->expect)
			utest_fail(__FILE__, __LINE__, row->call, "%ld, not %ld", r, row->expect);
		if (row->expect == NEW_FD && r >= 0)
			sys_close((int)r);
	}
	/* The descriptor calls left the file as it was: path-only. */
	UT_EXPECT_EQ(syscall3(__NR_fcntl64, 200, F_GETFL, 0) & O_PATH, O_PATH);
}

UTEST(each_call_on_a_path_only_descriptor)
{
	UT_ASSERT(utest_mount_proc());
	syscall1(__NR_unlink, __SC(TREE "/l"));
	syscall1(__NR_unlink, __SC(TREE "/f"));
	syscall1(__NR_rmdir, __SC(TREE));
	UT_ASSERT(syscall2(__NR_mkdir, __SC(TREE), 0755) == 0);
	long fd = syscall4(__NR_openat, AT_FDCWD, __SC(TREE "/f"), O_WRONLY | O_CREAT, 0644);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(sys_write((int)fd, "data", 4) == 4);
	sys_close((int)fd);
	UT_ASSERT(syscall2(__NR_symlink, __SC("f"), __SC(TREE "/l")) == 0);
	const char *const owned[] = {TREE, TREE "/f"};
	for (unsigned int i = 0; i < 2; i++)
		UT_ASSERT(syscall3(__NR_chown, __SC(owned[i]), OWNER, OWNER) == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, each_call, 0);
}
