/* Cutting short a file that a process has mapped: the pages past the new
 * end leave every map (a load there is SIGBUS, never the old bytes, and a
 * private copy past the end goes too), the last page reads zeroes past
 * the end, and a file cut short and grown again reads zeroes through the
 * map it had before. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/signal.h>
#include <ovrin/wait.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define PAGE 4096
#define RW (PROT_READ | PROT_WRITE)
#define FILE_NAME "/truncate_mmap.data"

static long ftruncate(int fd, long length)
{
	return syscall2(__NR_ftruncate, fd, length);
}

/* A ramfs file of len bytes of fill; its descriptor, or -1. */
static int make_file(unsigned long len, char fill)
{
	static char buf[3 * PAGE];
	memset(buf, fill, len);
	long fd = sys_openat(AT_FDCWD, FILE_NAME, O_RDWR | O_CREAT | O_TRUNC, 0644);
	if (fd < 0 || sys_write((int)fd, buf, len) != (long)len)
		return -1;
	return (int)fd;
}

static void remove_file(int fd)
{
	sys_close(fd);
	sys_unlinkat(AT_FDCWD, FILE_NAME, 0);
}

static int all_byte(const char *p, unsigned long len, char c)
{
	for (unsigned long i = 0; i < len; i++)
		if (p[i] != c)
			return 0;
	return 1;
}

/* The wait status of a child that maps the file's first two pages with
 * the flags given, stores into both pages through the map, cuts the file
 * to size bytes and then loads the byte at offset at of the map. */
static int status_after_cut_and_load(int fd, int flags, long size, unsigned long at)
{
	long child = sys_fork();
	if (child == 0) {
		long r = sys_mmap2(0, 2 * PAGE, RW, flags, fd, 0);
		if (sys_failed(r))
			sys_exit(2);
		char *m = (char *)r;
		m[0] = 'w';
		m[PAGE] = 'w';
		if (ftruncate(fd, size))
			sys_exit(3);
		(void)*(const volatile char *)(m + at);
		sys_exit(0);
	}
	int status = -1;
	if (child < 0 || sys_wait4((int)child, &status, 0, 0) != child)
		return -1;
	return status;
}

UTEST(a_load_past_the_new_end_is_sigbus)
{
	static const struct {
		const char *what;
		int flags;
		long size;
		unsigned long at;
		int sig; /* 0: the load works and the child exits 0 */
	} cases[] = {
		{"shared, cut to nothing, first page", MAP_SHARED, 0, 0, SIGBUS},
		{"shared, cut to nothing, second page", MAP_SHARED, 0, PAGE, SIGBUS},
		{"shared, cut inside the first page, second page", MAP_SHARED, 100, PAGE, SIGBUS},
		{"shared, cut inside the first page, its last byte", MAP_SHARED, 100, PAGE - 1, 0},
		/* Truncation takes private copies past the end too. */
		{"private copy past the end", MAP_PRIVATE, 100, PAGE, SIGBUS},
		{"private copy inside the end", MAP_PRIVATE, 100, 10, 0},
	};
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		int fd = make_file(2 * PAGE, 'f');
		UT_ASSERT(fd >= 0);
		int status = status_after_cut_and_load(fd, cases[i].flags, cases[i].size, cases[i].at);
		int ok = status != -1 && (cases[i].sig ? WIFSIGNALED(status) && WTERMSIG(status) == cases[i].sig
						       : WIFEXITED(status) && WEXITSTATUS(status) == 0);
		if (!ok)
			utest_fail(__FILE__, __LINE__, cases[i].what, "wait status %#x, want signal %d", status,
				   cases[i].sig);
		remove_file(fd);
	}
}

/* The last page keeps its bytes before the end and reads zeroes after it,
 * through the map that was there before the cut; grown again, the file
 * reads zeroes where the cut pages were, through the map and read alike. */
UTEST(cut_short_and_grown_again_reads_zeroes)
{
	int fd = make_file(2 * PAGE, 'f');
	UT_ASSERT(fd >= 0);
	long r = sys_mmap2(0, 2 * PAGE, RW, MAP_SHARED, fd, 0);
	UT_ASSERT(!sys_failed(r));
	char *m = (char *)r;
	memset(m, 'x', 2 * PAGE);
	UT_EXPECT_EQ(ftruncate(fd, 100), 0);
	UT_EXPECT(all_byte(m, 100, 'x'));
	UT_EXPECT(all_byte(m + 100, PAGE - 100, 0));

	UT_EXPECT_EQ(ftruncate(fd, 2 * PAGE), 0);
	UT_EXPECT(all_byte(m + 100, PAGE - 100, 0));
	UT_EXPECT(all_byte(m + PAGE, PAGE, 0));
	static char back[PAGE];
	UT_EXPECT_EQ(sys_pread64(fd, back, PAGE, PAGE), PAGE);
	UT_EXPECT(all_byte(back, PAGE, 0));
	/* The map and the file are one again. */
	m[PAGE + 7] = 'n';
	char got = 0;
	UT_EXPECT_EQ(sys_pread64(fd, &got, 1, PAGE + 7), 1);
	UT_EXPECT_EQ(got, 'n');
	sys_munmap(m, 2 * PAGE);
	remove_file(fd);
}

/* The same with nothing mapped past the new end: only the last page's
 * tail changes, under a map whose stores right before the cut are still
 * in the data cache (the map is writable and its lines were read in, so
 * the stores hit them). */
UTEST(the_tail_under_a_one_page_map_reads_zeroes)
{
	int fd = make_file(PAGE, 'f');
	UT_ASSERT(fd >= 0);
	long r = sys_mmap2(0, PAGE, RW, MAP_SHARED, fd, 0);
	UT_ASSERT(!sys_failed(r));
	char *m = (char *)r;
	m[0] = 'x';
	UT_EXPECT(all_byte(m + 1, PAGE - 1, 'f'));
	memset(m, 'x', PAGE);
	UT_EXPECT_EQ(ftruncate(fd, 100), 0);
	UT_EXPECT(all_byte(m, 100, 'x'));
	UT_EXPECT(all_byte(m + 100, PAGE - 100, 0));
	UT_EXPECT_EQ(ftruncate(fd, PAGE), 0);
	static char back[PAGE];
	UT_EXPECT_EQ(sys_pread64(fd, back, PAGE, 0), PAGE);
	UT_EXPECT(all_byte(back, 100, 'x'));
	UT_EXPECT(all_byte(back + 100, PAGE - 100, 0));
	sys_munmap(m, PAGE);
	remove_file(fd);
}
