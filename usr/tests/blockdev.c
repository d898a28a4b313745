/* A block device's node as programs see it.  Everywhere: a node for a
 * device number no disk has cannot be opened (-ENXIO).  On the test image
 * that carries memdisk0 (2 MiB, devtmpfs names it): reads and writes at and
 * across the end, O_DIRECT alignment and a request of 257 pages, the
 * fallocate modes, fsync, an exclusive open, and the node refused to those
 * who may not open it while the limits hold for them as for anyone.  The
 * obsolete bdflush call answers the administrator only. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/mman.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/blockdev.d"
#define NODE DIR "/dev/memdisk0"
#define DISK_SIZE (2L << 20)
#define PAGE 4096L
#define S_IFBLK 0060000
#define KEEP_SIZE 0x01
#define PUNCH_HOLE 0x02
#define ZERO_RANGE 0x10
#define NR_bdflush 134

static int have_disk(void)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, DIR, 0755);
		sys_mkdirat(AT_FDCWD, DIR "/dev", 0755);
		mounted = sys_mount("devtmpfs", DIR "/dev", "devtmpfs", 0, 0) == 0 ? 1 : -1;
	}
	long fd = sys_openat(AT_FDCWD, NODE, O_RDONLY, 0);
	if (fd < 0)
		return 0;
	sys_close((int)fd);
	return 1;
}

static long fallocate(int fd, int mode, long long offset, long long len)
{
	/* The 64-bit arguments start at an even register. */
	return syscall6(__NR_fallocate, fd, mode, (long)offset, (long)(offset >> 32), (long)len, (long)(len >> 32));
}

static char *pages(long n)
{
	char *p = (char *)sys_mmap2(0, (unsigned long)(n * PAGE), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
				    -1, 0);
	return sys_failed((long)p) ? 0 : p;
}

UTEST(a_device_number_without_a_disk)
{
	sys_mkdirat(AT_FDCWD, DIR, 0755);
	/* 240:200: the test disks' major, a minor none of them has. */
	long dev = (200 & 0xff) | (240 << 8);
	UT_ASSERT(syscall4(__NR_mknodat, AT_FDCWD, (long)DIR "/none", S_IFBLK | 0600, dev) == 0);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, DIR "/none", O_RDONLY, 0), -ENXIO);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, DIR "/none", O_RDWR | O_EXCL, 0), -ENXIO);
	sys_unlinkat(AT_FDCWD, DIR "/none", 0);
}

UTEST(reads_and_writes_at_the_end)
{
	if (!have_disk())
		return;
	int fd = (int)sys_openat(AT_FDCWD, NODE, O_RDWR, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_lseek(fd, 0, SEEK_END), DISK_SIZE);
	static char buf[8192];
	memset(buf, 0x5c, sizeof buf);
	static const struct {
		const char *what;
		int write;
		long long pos;
		unsigned long len;
		long result;
	} rows[] = {
		{"read at the end", 0, DISK_SIZE, 512, 0},
		{"read across the end", 0, DISK_SIZE - 512, 4096, 512},
		{"write at the end", 1, DISK_SIZE, 512, -ENOSPC},
		{"write across the end", 1, DISK_SIZE - 1024, 4096, 1024},
		{"write inside", 1, 4096 + 100, 5000, 5000},
	};
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		long got = rows[i].write ? sys_pwrite64(fd, buf, rows[i].len, rows[i].pos)
					 : sys_pread64(fd, buf, rows[i].len, rows[i].pos);
		if (got != rows[i].result)
			utest_fail(__FILE__, __LINE__, rows[i].what, "%ld != %ld", got, rows[i].result);
	}
	UT_EXPECT_EQ(syscall1(__NR_fsync, fd), 0);
	char back[8] = {0};
	UT_EXPECT_EQ(sys_pread64(fd, back, 8, DISK_SIZE - 8), 8);
	UT_EXPECT_EQ(back[7], 0x5c);
	sys_close(fd);
}

UTEST(direct_io)
{
	if (!have_disk())
		return;
	int fd = (int)sys_openat(AT_FDCWD, NODE, O_RDWR | O_DIRECT, 0);
	UT_ASSERT(fd >= 0);
	char *p = pages(257);
	UT_ASSERT(p != 0);
	/* The buffer is aligned, the position is not. */
	UT_EXPECT_EQ(sys_pread64(fd, p, PAGE, 100), -EINVAL);
	UT_EXPECT_EQ(sys_pwrite64(fd, p + 1, 512, 0), -EINVAL);
	for (long i = 0; i < 257 * PAGE; i++)
		p[i] = (char)(i / 512 + i);
	UT_EXPECT_EQ(sys_pwrite64(fd, p, 257 * PAGE, 64 * PAGE), 257 * PAGE);
	char *q = pages(257);
	UT_ASSERT(q != 0);
	UT_EXPECT_EQ(sys_pread64(fd, q, 257 * PAGE, 64 * PAGE), 257 * PAGE);
	UT_EXPECT(memcmp(p, q, 257 * PAGE) == 0);
	/* A buffered reader sees what the direct writer wrote. */
	int plain = (int)sys_openat(AT_FDCWD, NODE, O_RDONLY, 0);
	UT_ASSERT(plain >= 0);
	char c = 0;
	UT_EXPECT_EQ(sys_pread64(plain, &c, 1, 64 * PAGE + 256 * PAGE + 7), 1);
	UT_EXPECT_EQ(c, p[256 * PAGE + 7]);
	sys_close(plain);
	sys_munmap(p, 257 * PAGE);
	sys_munmap(q, 257 * PAGE);
	sys_close(fd);
}

UTEST(fallocate_modes)
{
	if (!have_disk())
		return;
	int fd = (int)sys_openat(AT_FDCWD, NODE, O_RDWR, 0);
	UT_ASSERT(fd >= 0);
	static const struct {
		const char *what;
		int mode;
		long long start, len;
		long result;
	} rows[] = {
		{"keep size alone", KEEP_SIZE, 0, PAGE, -EOPNOTSUPP},
		{"punch hole alone", PUNCH_HOLE, 0, PAGE, -EOPNOTSUPP},
		{"zero range", ZERO_RANGE, PAGE, PAGE, 0},
		{"punch hole, keep size", PUNCH_HOLE | KEEP_SIZE, 2 * PAGE, PAGE, 0},
		{"across the end", ZERO_RANGE, DISK_SIZE - 512, PAGE, -EINVAL},
		{"across the end, keep size", ZERO_RANGE | KEEP_SIZE, DISK_SIZE - 512, PAGE, 0},
		{"misaligned", ZERO_RANGE, 100, 512, -EINVAL},
	};
	static char buf[3 * PAGE];
	memset(buf, 0x11, sizeof buf);
	UT_ASSERT(sys_pwrite64(fd, buf, sizeof buf, 0) == (long)sizeof buf);
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		long got = fallocate(fd, rows[i].mode, rows[i].start, rows[i].len);
		if (got != rows[i].result)
			utest_fail(__FILE__, __LINE__, rows[i].what, "%ld != %ld", got, rows[i].result);
	}
	UT_EXPECT_EQ(sys_pread64(fd, buf, sizeof buf, 0), (long)sizeof buf);
	UT_EXPECT(buf[0] == 0x11 && buf[PAGE - 1] == 0x11);
	UT_EXPECT(buf[PAGE] == 0 && buf[3 * PAGE - 1] == 0);
	sys_close(fd);
}

UTEST(an_exclusive_open)
{
	if (!have_disk())
		return;
	int fd = (int)sys_openat(AT_FDCWD, NODE, O_RDONLY | O_EXCL, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, NODE, O_RDONLY | O_EXCL, 0), -EBUSY);
	int plain = (int)sys_openat(AT_FDCWD, NODE, O_RDONLY, 0);
	UT_EXPECT(plain >= 0);
	sys_close(fd);
	fd = (int)sys_openat(AT_FDCWD, NODE, O_RDONLY | O_EXCL, 0);
	UT_EXPECT(fd >= 0);
	sys_close(fd);
	sys_close(plain);
}

static int inherited = -1;

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, NODE, O_RDONLY, 0), -EACCES);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, NODE, O_RDONLY | O_EXCL, 0), -EACCES);
	/* A file the administrator opened keeps its limits for anyone. */
	char c = 1;
	UT_EXPECT_EQ(sys_pwrite64(inherited, &c, 1, DISK_SIZE), -ENOSPC);
	UT_EXPECT_EQ(sys_pwrite64(inherited, &c, 1, 0), 1);
}

UTEST(only_the_administrator_opens_the_node)
{
	if (!have_disk())
		return;
	inherited = (int)sys_openat(AT_FDCWD, NODE, O_RDWR, 0);
	UT_ASSERT(inherited >= 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	sys_close(inherited);
	user_printf("blockdev: memdisk0 checked\n");
}

static void bdflush_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(syscall2(NR_bdflush, 0, 0), -EPERM);
	/* Refused before it could end the caller. */
	UT_EXPECT_EQ(syscall2(NR_bdflush, 1, 0), -EPERM);
}

UTEST(bdflush_for_the_administrator_only)
{
	UT_EXPECT_EQ(syscall2(NR_bdflush, 2, 0), 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, bdflush_refused, 0);
}
