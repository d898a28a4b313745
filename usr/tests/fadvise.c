/* Advice and readahead calls as a program makes them: every valid advice
 * on a file of the initial ramfs is accepted, advice 6 is not, a FIFO
 * takes none, and readahead wants a readable regular file. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/stat.h>
#include <ovrin/unistd.h>
#include <user/syscall.h>
#include <user/test.h>

static long fadvise(int fd, long long offset, long long len, int advice)
{
	/* fd, advice, then the 64-bit pairs in r2:r3 and r4:r5. */
	return syscall6(__NR_arm_fadvise64_64, fd, advice, (long)offset, (long)(offset >> 32), (long)len,
			(long)(len >> 32));
}

static long readahead(int fd, long long offset, unsigned long count)
{
	/* fd, a pad for the pair's alignment, offset in r2:r3, count. */
	return syscall5(__NR_readahead, fd, 0, (long)offset, (long)(offset >> 32), (long)count);
}

static int make_file(const char *path, int flags)
{
	long fd = sys_openat(AT_FDCWD, path, O_CREAT | flags, 0644);
	return (int)fd;
}

UTEST(advice_values_and_descriptors)
{
	int fd = make_file("/fadvise.data", O_RDWR);
	UT_ASSERT(fd >= 0);
	static char page[4096 * 2];
	UT_ASSERT(sys_write(fd, page, sizeof page) == sizeof page);
	for (int advice = 0; advice <= 5; advice++)
		UT_EXPECT_EQ(fadvise(fd, 0, 4096, advice), 0);
	UT_EXPECT_EQ(fadvise(fd, 0, 4096, 6), -EINVAL);
	UT_EXPECT_EQ(fadvise(fd, 0, -1, 4), -EINVAL);
	UT_EXPECT_EQ(fadvise(999, 0, 0, 0), -EBADF);
	sys_close(fd);

	UT_ASSERT(syscall4(__NR_mknodat, AT_FDCWD, (long)"/fadvise.fifo", S_IFIFO | 0600, 0) == 0);
	int fifo = (int)sys_openat(AT_FDCWD, "/fadvise.fifo", O_RDWR, 0);
	UT_ASSERT(fifo >= 0);
	UT_EXPECT_EQ(fadvise(fifo, 0, 0, 0), -ESPIPE);
	sys_close(fifo);
}

UTEST(readahead_wants_a_readable_regular_file)
{
	int fd = make_file("/readahead.data", O_RDWR);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(readahead(fd, 0, 8192), 0);
	sys_close(fd);
	int wfd = (int)sys_openat(AT_FDCWD, "/readahead.data", O_WRONLY, 0);
	UT_ASSERT(wfd >= 0);
	UT_EXPECT_EQ(readahead(wfd, 0, 4096), -EBADF);
	sys_close(wfd);

	int pipefd[2];
	UT_ASSERT(sys_pipe2(pipefd, 0) == 0);
	UT_EXPECT_EQ(readahead(pipefd[0], 0, 4096), -EINVAL);
	sys_close(pipefd[0]);
	sys_close(pipefd[1]);
	int dir = (int)sys_openat(AT_FDCWD, "/", O_RDONLY | O_DIRECTORY, 0);
	UT_ASSERT(dir >= 0);
	UT_EXPECT_EQ(readahead(dir, 0, 4096), -EINVAL);
	sys_close(dir);
	UT_EXPECT_EQ(readahead(999, 0, 4096), -EBADF);
}
