/* Memory advice, locking and residency: what each advice does to the
 * pages and areas of a range, the errors of bad ranges and advice, the
 * locked-memory limit, lock-on-fault, and mincore's view of a range. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <ovrin/resource.h>
#include <ovrin/signal.h>
#include <ovrin/unistd.h>
#include <ovrin/wait.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define PAGE 4096
#define RW (PROT_READ | PROT_WRITE)
#define ANON (MAP_PRIVATE | MAP_ANONYMOUS)

static long madvise(void *p, unsigned long len, int advice)
{
	return syscall3(__NR_madvise, (long)p, (long)len, advice);
}

static long mlock(void *p, unsigned long len)
{
	return syscall2(__NR_mlock, (long)p, (long)len);
}

static long mlock2(void *p, unsigned long len, int flags)
{
	return syscall3(__NR_mlock2, (long)p, (long)len, flags);
}

static long munlock(void *p, unsigned long len)
{
	return syscall2(__NR_munlock, (long)p, (long)len);
}

static long mincore(void *p, unsigned long len, unsigned char *vec)
{
	return syscall3(__NR_mincore, (long)p, (long)len, (long)vec);
}

static char *map(unsigned long len, int prot, int flags, int fd)
{
	long r = sys_mmap2(0, len, prot, flags, fd, 0);
	return sys_failed(r) ? 0 : (char *)r;
}

static int all_byte(const char *p, unsigned long len, char c)
{
	for (unsigned long i = 0; i < len; i++)
		if (p[i] != c)
			return 0;
	return 1;
}

/* The residency of n pages from p as a string of '0' and '1'. */
static const char *resident(char *p, unsigned long n)
{
	static unsigned char vec[16];
	static char out[17];
	if (mincore(p, n * PAGE, vec))
		return "error";
	for (unsigned long i = 0; i < n; i++)
		out[i] = (char)('0' + (vec[i] & 1));
	out[n] = 0;
	return out;
}

UTEST(bad_advice_and_ranges)
{
	char *m = map(3 * PAGE, RW, ANON, -1);
	UT_ASSERT(m);
	static const int refused[] = {5, 6, 7, 12, 13, 14, 15, 22, 100, -1};
	for (unsigned int i = 0; i < sizeof refused / sizeof refused[0]; i++)
		if (madvise(m, PAGE, refused[i]) != -EINVAL)
			utest_fail(__FILE__, __LINE__, "refused advice", "advice %d accepted", refused[i]);
	UT_EXPECT_EQ(madvise(m + 1, PAGE, MADV_NORMAL), -EINVAL);
	UT_EXPECT_EQ(madvise(m, 0, MADV_DONTNEED), 0);
	UT_EXPECT_EQ(madvise(m, (unsigned long)-PAGE, MADV_NORMAL), -EINVAL);

	/* A hole: the pages after it are still advised, then -ENOMEM. */
	memset(m, 'a', 3 * PAGE);
	UT_ASSERT(sys_munmap(m + PAGE, PAGE) == 0);
	UT_EXPECT_EQ(madvise(m, 3 * PAGE, MADV_DONTNEED), -ENOMEM);
	UT_EXPECT(all_byte(m, PAGE, 0) && all_byte(m + 2 * PAGE, PAGE, 0));
	sys_munmap(m, 3 * PAGE);
}

UTEST(page_advice)
{
	char *m = map(2 * PAGE, RW, ANON, -1);
	UT_ASSERT(m);
	memset(m, 'd', 2 * PAGE);
	UT_EXPECT_EQ(madvise(m, PAGE, MADV_DONTNEED), 0);
	UT_EXPECT_STREQ(resident(m, 2), "01");
	UT_EXPECT(all_byte(m, PAGE, 0) && all_byte(m + PAGE, PAGE, 'd'));

	/* Lazily freed and written again before reclaim: the data stays. */
	UT_EXPECT_EQ(madvise(m, 2 * PAGE, MADV_FREE), 0);
	m[PAGE] = 'e';
	UT_EXPECT(m[PAGE] == 'e' && all_byte(m + PAGE + 1, PAGE - 1, 'd'));
	UT_EXPECT_EQ(madvise(m, 2 * PAGE, MADV_COLD), 0);
	UT_EXPECT_EQ(madvise(m, 2 * PAGE, MADV_PAGEOUT), 0);
	UT_EXPECT_EQ(madvise(m, 2 * PAGE, MADV_WILLNEED), 0);
	UT_EXPECT(m[PAGE] == 'e');

	/* A locked area keeps its pages. */
	UT_ASSERT(mlock(m, 2 * PAGE) == 0);
	UT_EXPECT_EQ(madvise(m, PAGE, MADV_DONTNEED), -EINVAL);
	UT_EXPECT_EQ(madvise(m, PAGE, MADV_COLD), -EINVAL);
	UT_EXPECT_EQ(munlock(m, 2 * PAGE), 0);
	UT_EXPECT_EQ(madvise(m, PAGE, MADV_DONTNEED), 0);
	sys_munmap(m, 2 * PAGE);

	/* Lazy freeing and punching need the right kind of map. */
	int fd = (int)syscall2(__NR_memfd_create, (long)"advice", 0);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(syscall2(__NR_ftruncate, fd, 2 * PAGE) == 0);
	char *f = map(2 * PAGE, RW, MAP_SHARED, fd);
	UT_ASSERT(f);
	memset(f, 's', 2 * PAGE);
	UT_EXPECT_EQ(madvise(f, PAGE, MADV_FREE), -EINVAL);
	UT_EXPECT_EQ(madvise(f, PAGE, MADV_WIPEONFORK), -EINVAL);
	UT_EXPECT_EQ(madvise(f + PAGE, PAGE, MADV_REMOVE), 0);
	UT_EXPECT(all_byte(f, PAGE, 's') && all_byte(f + PAGE, PAGE, 0));
	static char back[PAGE];
	UT_EXPECT_EQ(sys_pread64(fd, back, PAGE, PAGE), PAGE);
	UT_EXPECT(all_byte(back, PAGE, 0));
	char *p = map(PAGE, RW, MAP_PRIVATE, fd);
	UT_ASSERT(p);
	UT_EXPECT_EQ(madvise(p, PAGE, MADV_REMOVE), -EACCES);
	sys_munmap(p, PAGE);
	sys_munmap(f, 2 * PAGE);
	sys_close(fd);
}

/* A wiped area reads zeroes in the child; the parent keeps its data. */
UTEST(wipe_on_fork)
{
	char *m = map(PAGE, RW, ANON, -1);
	UT_ASSERT(m);
	m[0] = 'w';
	UT_EXPECT_EQ(madvise(m, PAGE, MADV_WIPEONFORK), 0);
	long child = sys_fork();
	if (child == 0)
		sys_exit(m[0] == 0 ? 0 : 1);
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	UT_EXPECT_EQ(m[0], 'w');
	UT_EXPECT_EQ(madvise(m, PAGE, MADV_KEEPONFORK), 0);
	sys_munmap(m, PAGE);
}

/* Flag advice on part of an area splits it; at the area limit the split
 * is refused. */
UTEST(a_split_at_the_area_limit_is_refused)
{
	char *m = map(3 * PAGE, RW, ANON, -1);
	UT_ASSERT(m);
	sys_mkdirat(AT_FDCWD, "/proc", 0555);
	sys_mount("proc", "/proc", "proc", 0, 0);
	long fd = sys_openat(AT_FDCWD, "/proc/sys/vm/max_map_count", O_RDWR, 0);
	UT_ASSERT(fd >= 0);
	static char old[32];
	long n = sys_read((int)fd, old, sizeof old - 1);
	UT_ASSERT(n > 0);
	/* Count the areas there are now, through the maps file. */
	long maps = sys_openat(AT_FDCWD, "/proc/self/maps", O_RDONLY, 0);
	UT_ASSERT(maps >= 0);
	static char buf[8192];
	long len = sys_read((int)maps, buf, sizeof buf);
	sys_close((int)maps);
	int areas = 0;
	for (long i = 0; i < len; i++)
		areas += buf[i] == '\n';
	static char limit[16];
	int k = 0;
	for (int v = areas; v; v /= 10)
		k++;
	for (int v = areas, j = k - 1; j >= 0; v /= 10, j--)
		limit[j] = (char)('0' + v % 10);
	UT_ASSERT(sys_pwrite64((int)fd, limit, (unsigned long)k, 0) == k);
	UT_EXPECT_EQ(madvise(m + PAGE, PAGE, MADV_DONTFORK), -ENOMEM);
	UT_EXPECT_EQ(madvise(m, 3 * PAGE, MADV_DONTFORK), 0);
	UT_ASSERT(sys_pwrite64((int)fd, old, (unsigned long)n, 0) == n);
	UT_EXPECT_EQ(madvise(m + PAGE, PAGE, MADV_DOFORK), 0);
	sys_close((int)fd);
	sys_munmap(m, 3 * PAGE);
}

UTEST(lock_flags_holes_and_on_fault)
{
	UT_EXPECT_EQ(mlock2(0, PAGE, 2), -EINVAL);
	UT_EXPECT_EQ(syscall1(__NR_mlockall, 0), -EINVAL);
	UT_EXPECT_EQ(syscall1(__NR_mlockall, 4), -EINVAL);
	UT_EXPECT_EQ(syscall1(__NR_mlockall, 8), -EINVAL);

	char *m = map(3 * PAGE, RW, ANON, -1);
	UT_ASSERT(m);
	UT_EXPECT_STREQ(resident(m, 3), "000");
	UT_EXPECT_EQ(mlock2(m, 3 * PAGE, MLOCK_ONFAULT), 0);
	UT_EXPECT_STREQ(resident(m, 3), "000");
	m[PAGE] = 1;
	UT_EXPECT_STREQ(resident(m, 3), "010");
	UT_EXPECT_EQ(mlock(m, 3 * PAGE), 0);
	UT_EXPECT_STREQ(resident(m, 3), "111");
	UT_EXPECT_EQ(munlock(m, 3 * PAGE), 0);

	/* A hole: the part before it is locked, then -ENOMEM. */
	UT_ASSERT(sys_munmap(m + PAGE, PAGE) == 0);
	UT_EXPECT_EQ(mlock(m, 3 * PAGE), -ENOMEM);
	UT_EXPECT_EQ(madvise(m, PAGE, MADV_DONTNEED), -EINVAL);
	UT_EXPECT_EQ(madvise(m + 2 * PAGE, PAGE, MADV_DONTNEED), 0);
	UT_EXPECT_EQ(munlock(m, PAGE), 0);
	sys_munmap(m, 3 * PAGE);
}

/* Without the lock capability the locked-memory limit holds, counting
 * what is already locked only once. */
UTEST(the_locked_memory_limit)
{
	long child = sys_fork();
	if (child == 0) {
		struct rlimit lim = {2 * PAGE, 2 * PAGE};
		char *m = map(3 * PAGE, RW, ANON, -1);
		if (!m || sys_setrlimit(RLIMIT_MEMLOCK, &lim) || sys_setresuid(1000, 1000, 1000))
			sys_exit(10);
		if (mlock(m, 2 * PAGE))
			sys_exit(11);
		if (mlock(m, 3 * PAGE) != -ENOMEM)
			sys_exit(12);
		/* Already locked pages count once. */
		if (mlock(m + PAGE, PAGE))
			sys_exit(13);
		if (munlock(m, PAGE) || mlock(m + PAGE, 2 * PAGE))
			sys_exit(14);
		lim.rlim_cur = lim.rlim_max = 0;
		if (sys_setrlimit(RLIMIT_MEMLOCK, &lim) || mlock(m, PAGE) != -EPERM)
			sys_exit(15);
		sys_exit(0);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)child, &status, 0, 0), child);
	UT_EXPECT_EQ(status, 0);
}

UTEST(residency)
{
	static unsigned char vec[4];
	char *m = map(2 * PAGE, RW, ANON, -1);
	UT_ASSERT(m);
	m[0] = 1;
	memset(vec, 7, sizeof vec);
	UT_EXPECT_EQ(mincore(m, 1, vec), 0);
	UT_EXPECT(vec[0] == 1 && vec[1] == 7);
	UT_EXPECT_EQ(mincore(m + 1, PAGE, vec), -EINVAL);
	UT_EXPECT_EQ(mincore(m, 2 * PAGE, (unsigned char *)0xc0000000), -EFAULT);
	sys_munmap(m + PAGE, PAGE);
	UT_EXPECT_EQ(mincore(m, 2 * PAGE, vec), -ENOMEM);
	/* A file map shows the page cache: written pages are there. */
	int fd = (int)syscall2(__NR_memfd_create, (long)"resident", 0);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(syscall2(__NR_ftruncate, fd, 2 * PAGE) == 0);
	UT_ASSERT(sys_pwrite64(fd, "x", 1, PAGE) == 1);
	char *f = map(2 * PAGE, PROT_READ, MAP_SHARED, fd);
	UT_ASSERT(f);
	UT_EXPECT_STREQ(resident(f, 2), "01");
	sys_munmap(f, 2 * PAGE);
	sys_close(fd);
	sys_munmap(m, PAGE);
}
