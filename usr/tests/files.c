/* Directory listings, file control and I/O control as a program sees
 * them: the two record layouts of a real directory, the flags and owners
 * of open files, SIGIO from a pipe another process writes into, the
 * commands every file answers, and O_TRUNC, which needs the right to
 * write. */
#include <ovrin/dirent.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/ioctl.h>
#include <ovrin/signal.h>
#include <ovrin/stat.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

static long fcntl(int fd, unsigned int cmd, unsigned long arg)
{
	return syscall3(__NR_fcntl64, fd, cmd, arg);
}

static long getdents(int fd, void *buf, unsigned int n)
{
	return syscall3(__NR_getdents, fd, __SC(buf), n);
}

static const char *const names[] = {"a", "bb", "ccc"};

/* A directory holding the three names; its descriptor. */
static int make_dir(void)
{
	sys_mkdirat(AT_FDCWD, "/files.d", 0755);
	int dir = (int)sys_openat(AT_FDCWD, "/files.d", O_RDONLY | O_DIRECTORY, 0);
	for (unsigned int i = 0; i < 3; i++) {
		long fd = sys_openat(dir, names[i], O_CREAT | O_WRONLY, 0644);
		if (fd >= 0)
			sys_close((int)fd);
	}
	return dir;
}

static void remove_dir(int dir)
{
	for (unsigned int i = 0; i < 3; i++)
		sys_unlinkat(dir, names[i], 0);
	sys_close(dir);
	sys_unlinkat(AT_FDCWD, "/files.d", AT_REMOVEDIR);
}

UTEST(a_listing_names_every_entry_once)
{
	int dir = make_dir();
	UT_ASSERT(dir >= 0);
	static unsigned long long buf64[16];
	unsigned char *b = (unsigned char *)buf64;
	/* 15 bytes hold no record at all. */
	UT_EXPECT_EQ(sys_getdents64(dir, (struct dirent64 *)buf64, 15), -EINVAL);
	/* Two records per call: ".", "..", then the three names. */
	int seen = 0, records = 0;
	long got;
	while ((got = sys_getdents64(dir, (struct dirent64 *)buf64, 48)) > 0) {
		for (long off = 0; off < got;) {
			struct dirent64 *d = (struct dirent64 *)(b + off);
			UT_EXPECT_EQ(d->d_reclen % 8, 0);
			for (unsigned int i = 0; i < 3; i++)
				if (!strcmp(d->d_name, names[i])) {
					seen |= 1 << i;
					UT_EXPECT_EQ(d->d_type, DT_REG);
				}
			records++;
			off += d->d_reclen;
		}
	}
	UT_EXPECT_EQ(got, 0);
	UT_EXPECT_EQ(seen, 7);
	UT_EXPECT_EQ(records, 5);

	/* From the start again, in the 32-bit records: "." is 16 bytes with
	 * its type in the last byte. */
	__s64 pos;
	UT_EXPECT_EQ(sys_llseek(dir, 0, &pos, SEEK_SET), 0);
	UT_ASSERT(getdents(dir, buf64, 16) == 16);
	UT_EXPECT_EQ(b[8], 16);
	UT_EXPECT_EQ(b[10], '.');
	UT_EXPECT_EQ(b[11], 0);
	UT_EXPECT_EQ(b[15], DT_DIR);
	/* A regular file has no entries to list. */
	long file = sys_openat(dir, "a", O_RDONLY, 0);
	UT_EXPECT_EQ(sys_getdents64((int)file, (struct dirent64 *)buf64, sizeof buf64), -ENOTDIR);
	sys_close((int)file);
	remove_dir(dir);
}

UTEST(flags_and_owners)
{
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	long dup = fcntl(p[0], F_DUPFD_CLOEXEC, 30);
	UT_EXPECT(dup >= 30);
	UT_EXPECT_EQ(fcntl((int)dup, F_GETFD, 0), FD_CLOEXEC);
	/* Only append, non-blocking, direct and no-access-time come from the
	 * argument; the access mode stays. */
	UT_EXPECT_EQ(fcntl(p[1], F_SETFL, O_RDONLY | O_NONBLOCK | O_CREAT), 0);
	UT_EXPECT_EQ(fcntl(p[1], F_GETFL, 0) & (O_ACCMODE | O_NONBLOCK | O_CREAT), O_WRONLY | O_NONBLOCK);
	UT_EXPECT_EQ(fcntl(p[0], F_SETOWN, 0x7ff0), -ESRCH);
	UT_EXPECT_EQ(fcntl(p[0], F_SETOWN, (unsigned long)sys_getpid()), 0);
	UT_EXPECT_EQ(fcntl(p[0], F_GETOWN, 0), sys_getpid());
	UT_EXPECT_EQ(fcntl(p[0], F_SETSIG, 65), -EINVAL);
	UT_EXPECT_EQ(fcntl(p[0], 999, 0), -EINVAL);
	/* A path-only descriptor: flags yes, an owner no. */
	long path = sys_openat(AT_FDCWD, "/", O_PATH, 0);
	UT_EXPECT(fcntl((int)path, F_GETFL, 0) >= 0);
	UT_EXPECT_EQ(fcntl((int)path, F_SETOWN, (unsigned long)sys_getpid()), -EBADF);
	UT_EXPECT_EQ(sys_ioctl((int)path, FIOCLEX, 0), -EBADF);
	sys_close((int)path);
	sys_close((int)dup);
	sys_close(p[0]);
	sys_close(p[1]);
}

UTEST(a_pipe_written_by_another_process_signals_its_owner)
{
	unsigned long sigio[2] = {1UL << (SIGIO - 1), 0}, pending[2] = {0, 0};
	UT_ASSERT(sys_rt_sigprocmask(SIG_BLOCK, sigio, 0) == 0);
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	UT_EXPECT_EQ(fcntl(p[0], F_SETOWN, (unsigned long)sys_getpid()), 0);
	UT_EXPECT_EQ(fcntl(p[0], F_SETFL, FASYNC), 0);
	long child = sys_fork();
	if (child == 0) {
		sys_write(p[1], "x", 1);
		syscall1(__NR_exit, 0);
	}
	UT_ASSERT(child > 0);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT_EQ(syscall2(__NR_rt_sigpending, __SC(pending), 8), 0);
	UT_EXPECT(pending[0] & sigio[0]);
	/* The readable bytes, and the signal dropped before it is unblocked. */
	int n = -1;
	UT_EXPECT_EQ(sys_ioctl(p[0], FIONREAD, (unsigned long)&n), 0);
	UT_EXPECT_EQ(n, 1);
	struct sigaction ign = {SIG_IGN, 0, 0, {{0, 0}}};
	UT_EXPECT_EQ(sys_rt_sigaction(SIGIO, &ign, 0), 0);
	UT_EXPECT_EQ(sys_rt_sigprocmask(SIG_UNBLOCK, sigio, 0), 0);
	sys_close(p[0]);
	sys_close(p[1]);
}

UTEST(commands_every_file_answers)
{
	long fd = sys_openat(AT_FDCWD, "/bin/files", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	struct stat64 st;
	UT_ASSERT(sys_fstat64((int)fd, &st) == 0);
	__s64 pos;
	sys_llseek((int)fd, 100, &pos, SEEK_SET);
	int n = -1;
	UT_EXPECT_EQ(sys_ioctl((int)fd, FIONREAD, (unsigned long)&n), 0);
	UT_EXPECT_EQ(n, (int)st.st_size - 100);
	UT_EXPECT_EQ(sys_ioctl((int)fd, FIOCLEX, 0), 0);
	UT_EXPECT_EQ(fcntl((int)fd, F_GETFD, 0), FD_CLOEXEC);
	/* No layer serves a terminal command on a file. */
	UT_EXPECT_EQ(sys_ioctl((int)fd, TCGETS, 0), -ENOTTY);
	UT_EXPECT_EQ(sys_ioctl(-1, FIOCLEX, 0), -EBADF);
	sys_close((int)fd);
}

/* Truncation on open needs the right to write: a user who may only read
 * a file gets -EACCES for O_TRUNC whatever the access asked, and the
 * file keeps its bytes. */
UTEST(o_trunc_without_the_right_to_write_is_refused)
{
	static const char path[] = "/tmp/files.trunc";
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_write((int)fd, "kept", 4), 4);
	sys_close((int)fd);
	static const int flags[] = {O_RDONLY | O_TRUNC, O_WRONLY | O_TRUNC, O_RDWR | O_TRUNC};
	long pid = sys_fork();
	if (pid == 0) {
		if (sys_setresuid(1000, 1000, 1000))
			sys_exit_group(1);
		for (unsigned i = 0; i < sizeof flags / sizeof flags[0]; i++)
			if (sys_openat(AT_FDCWD, path, flags[i], 0) != -EACCES)
				sys_exit_group(10 + (int)i);
		sys_exit_group(0);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT_EQ(status, 0);
	struct stat64 st;
	UT_EXPECT_EQ(sys_fstatat64(AT_FDCWD, path, &st, 0), 0);
	UT_EXPECT_EQ(st.st_size, 4);
	sys_unlinkat(AT_FDCWD, path, 0);
}
