/* The flushing calls as programs see them: sync always succeeds, fsync
 * and fdatasync need a file that can be flushed, sync_file_range2 checks
 * its flags, range and file kind before doing anything, syncfs flushes
 * the file's file system; vm.drop_caches takes 1 to 4 and cannot be
 * read. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <user/syscall.h>
#include <user/test.h>

static long sync_file_range2(int fd, unsigned int flags, long long offset, long long nbytes)
{
	/* The 64-bit arguments start at an even register. */
	return syscall6(__NR_sync_file_range2, fd, flags, (long)offset, (long)(offset >> 32), (long)nbytes,
			(long)(nbytes >> 32));
}

UTEST(sync_fsync_and_syncfs)
{
	UT_EXPECT_EQ(syscall0(__NR_sync), 0);
	int fd = (int)sys_openat(AT_FDCWD, "/sync.file", O_RDWR | O_CREAT, 0644);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_write(fd, "data", 4), 4);
	UT_EXPECT_EQ(syscall1(__NR_fsync, fd), 0);
	UT_EXPECT_EQ(syscall1(__NR_fdatasync, fd), 0);
	UT_EXPECT_EQ(syscall1(__NR_syncfs, fd), 0);
	int p[2];
	UT_ASSERT(sys_pipe2(p, 0) == 0);
	/* A pipe cannot be flushed. */
	UT_EXPECT_EQ(syscall1(__NR_fsync, p[0]), -EINVAL);
	UT_EXPECT_EQ(syscall1(__NR_fsync, 99), -EBADF);
	UT_EXPECT_EQ(syscall1(__NR_syncfs, 99), -EBADF);

	static const struct {
		const char *what;
		int pipe;
		unsigned int flags;
		long long offset, nbytes;
		long expect;
	} cases[] = {
		{"no flags", 0, 0, 0, 0, 0},
		{"all three flags", 0, 7, 0, 4, 0},
		{"an unknown flag", 0, 8, 0, 0, -EINVAL},
		{"a negative offset", 0, 2, -1, 1, -EINVAL},
		{"a range past the largest offset", 0, 2, 0x7fffffffffffff00LL, 0x200, -EINVAL},
		{"an offset past the page cache", 0, 2, 1LL << 44, 1, 0},
		{"a pipe", 1, 2, 0, 0, -ESPIPE},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long got =
			sync_file_range2(cases[i].pipe ? p[0] : fd, cases[i].flags, cases[i].offset, cases[i].nbytes);
		if (got != cases[i].expect)
			utest_fail(__FILE__, __LINE__, cases[i].what, "%ld != %ld", got, cases[i].expect);
	}
	UT_EXPECT_EQ(sync_file_range2(99, 0, 0, 0), -EBADF);
	sys_close(p[0]);
	sys_close(p[1]);
	sys_close(fd);
	sys_unlinkat(AT_FDCWD, "/sync.file", 0);
}

UTEST(drop_caches_takes_1_to_4)
{
	UT_ASSERT(utest_mount_proc());
	int fd = (int)sys_openat(AT_FDCWD, "/proc/sys/vm/drop_caches", O_WRONLY, 0);
	UT_ASSERT(fd >= 0);
	static const struct {
		const char *value;
		long expect;
	} cases[] = {{"3\n", 2}, {"0\n", -EINVAL}, {"5\n", -EINVAL}, {"4\n", 2}, {"1\n", 2}};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		long got = sys_pwrite64(fd, cases[i].value, 2, 0);
		if (got != cases[i].expect)
			utest_fail(__FILE__, __LINE__, cases[i].value, "%ld != %ld", got, cases[i].expect);
	}
	sys_close(fd);
	/* Write-only, for everybody. */
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, "/proc/sys/vm/drop_caches", O_RDONLY, 0), -EACCES);
}
