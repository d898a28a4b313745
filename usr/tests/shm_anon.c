/* Shared anonymous memory and memory files: a page of a shared anonymous
 * map is one page for the parent and its child; a memory file's data
 * reads back as written, with zeroes around it, reserved ranges count
 * their blocks but read as holes, and a load past a memory file's end
 * is SIGBUS. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/signal.h>
#include <ovrin/stat.h>
#include <ovrin/unistd.h>
#include <ovrin/wait.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define PAGE 4096
#define RW (PROT_READ | PROT_WRITE)
#define SEEK_DATA 3
#define SEEK_HOLE 4

static int memfd(const char *name, unsigned int flags)
{
	return (int)syscall2(__NR_memfd_create, (long)name, flags);
}

static long ftruncate(int fd, long length)
{
	return syscall2(__NR_ftruncate, fd, length);
}

static long fallocate(int fd, int mode, long offset, long len)
{
	return syscall6(__NR_fallocate, fd, mode, offset, 0, len, 0);
}

static int all_byte(const char *p, unsigned long len, char c)
{
	for (unsigned long i = 0; i < len; i++)
		if (p[i] != c)
			return 0;
	return 1;
}

static long blocks(int fd)
{
	struct stat64 st;
	if (sys_fstat64(fd, &st))
		return -1;
	return (long)st.st_blocks;
}

static long size(int fd)
{
	struct stat64 st;
	if (sys_fstat64(fd, &st))
		return -1;
	return (long)st.st_size;
}

/* The child's stores reach the parent and the parent's the child, in
 * both pages of the map, one of which the parent never touched before
 * the fork. */
UTEST(a_shared_anonymous_page_is_one_page_for_parent_and_child)
{
	long r = sys_mmap2(0, 2 * PAGE, RW, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	UT_ASSERT(!sys_failed(r));
	volatile char *m = (volatile char *)r;
	m[0] = 'p';
	long child = sys_fork();
	if (child == 0) {
		if (m[0] != 'p')
			sys_exit(2);
		m[1] = 'c';
		m[PAGE + 5] = 'c';
		while (m[2] != 'q')
			sys_sched_yield();
		sys_exit(m[PAGE + 6] == 'q' ? 0 : 3);
	}
	UT_ASSERT(child > 0);
	while (m[1] != 'c')
		sys_sched_yield();
	UT_EXPECT_EQ(m[PAGE + 5], 'c');
	m[PAGE + 6] = 'q';
	m[2] = 'q';
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	/* A fresh shared anonymous map starts zeroed. */
	UT_EXPECT(all_byte((const char *)m + PAGE + 7, PAGE - 7, 0));
	sys_munmap((void *)m, 2 * PAGE);
}

UTEST(a_load_past_a_cut_memory_file_is_sigbus)
{
	int fd = memfd("cut", 0);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(ftruncate(fd, 2 * PAGE) == 0);
	long r = sys_mmap2(0, 2 * PAGE, RW, MAP_SHARED, fd, 0);
	UT_ASSERT(!sys_failed(r));
	char *m = (char *)r;
	m[PAGE] = 'x';
	long child = sys_fork();
	if (child == 0) {
		if (ftruncate(fd, 100))
			sys_exit(3);
		(void)*(const volatile char *)(m + PAGE);
		sys_exit(0);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT(WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS);
	sys_munmap(m, 2 * PAGE);
	sys_close(fd);
}

/* A write into a new page leaves the rest of the page zero; a size cut
 * zeroes the tail of the last page; a punch inside two pages zeroes its
 * range and frees neither. */
UTEST(writes_cuts_and_punches_leave_zeroes)
{
	static char buf[2 * PAGE];
	int fd = memfd("data", 0);
	UT_ASSERT(fd >= 0);
	memset(buf, 'a', 100);
	UT_EXPECT_EQ(sys_pwrite64(fd, buf, 100, 10), 100);
	UT_EXPECT_EQ(size(fd), 110);
	UT_EXPECT_EQ(ftruncate(fd, PAGE), 0);
	UT_EXPECT_EQ(sys_pread64(fd, buf, PAGE, 0), PAGE);
	UT_EXPECT(all_byte(buf, 10, 0) && all_byte(buf + 10, 100, 'a') && all_byte(buf + 110, PAGE - 110, 0));

	memset(buf, 'b', sizeof buf);
	UT_EXPECT_EQ(sys_pwrite64(fd, buf, 2 * PAGE, 0), 2 * PAGE);
	UT_EXPECT_EQ(sys_pwrite64(fd, buf, PAGE, 2 * PAGE), PAGE);
	UT_EXPECT_EQ(ftruncate(fd, 5000), 0);
	UT_EXPECT_EQ(blocks(fd), 16);
	UT_EXPECT_EQ(ftruncate(fd, 3 * PAGE), 0);
	UT_EXPECT_EQ(sys_pread64(fd, buf, 2 * PAGE, 0), 2 * PAGE);
	UT_EXPECT(all_byte(buf, 5000, 'b') && all_byte(buf + 5000, 2 * PAGE - 5000, 0));

	memset(buf, 'c', sizeof buf);
	UT_EXPECT_EQ(sys_pwrite64(fd, buf, 2 * PAGE, 0), 2 * PAGE);
	UT_EXPECT_EQ(fallocate(fd, 3, 2048, PAGE), 0);
	UT_EXPECT_EQ(blocks(fd), 16);
	UT_EXPECT_EQ(sys_pread64(fd, buf, 2 * PAGE, 0), 2 * PAGE);
	UT_EXPECT(all_byte(buf, 2048, 'c') && all_byte(buf + 2048, PAGE, 0) && all_byte(buf + 2048 + PAGE, 2048, 'c'));
	sys_close(fd);
}

/* Reserved pages count their blocks, read as zeroes and are holes. */
UTEST(reserved_pages_are_holes_with_blocks)
{
	static char buf[PAGE];
	int fd = memfd("falloc", 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(fallocate(fd, 0, 0, 3 * PAGE), 0);
	UT_EXPECT_EQ(size(fd), 3 * PAGE);
	UT_EXPECT_EQ(blocks(fd), 24);
	UT_EXPECT_EQ(sys_lseek(fd, 0, SEEK_DATA), -ENXIO);
	UT_EXPECT_EQ(sys_lseek(fd, 0, SEEK_HOLE), 0);
	memset(buf, 'x', sizeof buf);
	UT_EXPECT_EQ(sys_pread64(fd, buf, PAGE, PAGE), PAGE);
	UT_EXPECT(all_byte(buf, PAGE, 0));
	/* Written, the middle page is data and the others stay holes. */
	UT_EXPECT_EQ(sys_pwrite64(fd, "d", 1, PAGE + 1), 1);
	UT_EXPECT_EQ(sys_lseek(fd, 0, SEEK_DATA), PAGE);
	UT_EXPECT_EQ(sys_lseek(fd, PAGE, SEEK_HOLE), 2 * PAGE);
	UT_EXPECT_EQ(sys_lseek(fd, 3 * PAGE, SEEK_DATA), -ENXIO);
	/* Keep-size reserves without growing; other modes are refused. */
	UT_EXPECT_EQ(fallocate(fd, 1, 3 * PAGE, PAGE), 0);
	UT_EXPECT_EQ(size(fd), 3 * PAGE);
	UT_EXPECT_EQ(blocks(fd), 32);
	UT_EXPECT_EQ(fallocate(fd, 0x10, 0, PAGE), -EOPNOTSUPP);
	UT_EXPECT_EQ(fallocate(fd, 2, 0, PAGE), -EOPNOTSUPP);
	sys_close(fd);
}
