/* The ioctls of block devices, on the test image that carries memdiskd
 * (4 MiB that discards, partition 1 at 1 MiB), memdiskh (2^41 bytes) and
 * memdisk0 (2 MiB, no discard): sizes and limits, read-ahead, discard and
 * zero-out ranges, the rescan, partition control with its refusals, the
 * driver's share of the commands, and the administrator's rows refused to
 * those without the right.  Where no such disk exists every case returns
 * at once. */
#include <ovrin/blkdev_ioctl.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/blkioctl.d"
#define DISK DIR "/dev/memdiskd"
#define PART DIR "/dev/memdiskd1"
#define HUGE DIR "/dev/memdiskh"
#define PLAIN DIR "/dev/memdisk0"
#define DISK_BYTES (8192LL * 512)
/* An address nothing is mapped at. */
#define BAD_PTR 16UL

static int open_node(const char *path, int flags)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, DIR, 0755);
		sys_mkdirat(AT_FDCWD, DIR "/dev", 0755);
		mounted = sys_mount("devtmpfs", DIR "/dev", "devtmpfs", 0, 0) == 0 ? 1 : -1;
	}
	long fd = sys_openat(AT_FDCWD, path, flags, 0);
	return fd < 0 ? -1 : (int)fd;
}

static long ioc(int fd, unsigned cmd, const void *arg)
{
	return sys_ioctl(fd, cmd, (unsigned long)arg);
}

UTEST(sizes_and_limits)
{
	int fd = open_node(DISK, O_RDONLY);
	if (fd < 0)
		return;
	unsigned long long bytes = 0;
	unsigned sectors = 0;
	int lbs = 0, ro = 7;
	unsigned short max = 0, rot = 7;
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_GET_SIZE_BYTES, &bytes), 0);
	UT_EXPECT_EQ(bytes, (unsigned long long)DISK_BYTES);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_GET_SIZE_SECTORS, &sectors), 0);
	UT_EXPECT_EQ(sectors, 8192u);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_GET_LOGICAL_BLOCK_SIZE, &lbs), 0);
	UT_EXPECT_EQ(lbs, 512);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_GET_MAX_SECTORS, &max), 0);
	UT_EXPECT(max > 0);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_GET_READ_ONLY, &ro), 0);
	UT_EXPECT_EQ(ro, 0);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_GET_ROTATIONAL, &rot), 0);
	UT_EXPECT_EQ(rot, 1);
	/* A store that faults. */
	UT_EXPECT_EQ(sys_ioctl(fd, BDEV_IOC_GET_SIZE_BYTES, BAD_PTR), -EFAULT);
	UT_EXPECT_EQ(sys_ioctl(fd, BDEV_IOC_GET_LOGICAL_BLOCK_SIZE, BAD_PTR), -EFAULT);
	/* The zoned-device rows: none. */
	unsigned zone = 7;
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_GET_ZONE_SIZE, &zone), 0);
	UT_EXPECT_EQ(zone, 0u);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_REPORT_ZONES, &zone), -ENOTTY);
	/* Not a block command, and the driver has no ioctls of its own. */
	UT_EXPECT_EQ(ioc(fd, 0x12ff, 0), -ENOTTY);
	sys_close(fd);

	/* 2^41 bytes: too many sectors for 32 bits, the bytes still fit. */
	fd = open_node(HUGE, O_RDONLY);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_GET_SIZE_SECTORS, &sectors), -EFBIG);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_GET_SIZE_BYTES, &bytes), 0);
	UT_EXPECT_EQ(bytes, 1ULL << 41);
	sys_close(fd);
}

UTEST(read_ahead)
{
	int fd = open_node(DISK, O_RDONLY);
	if (fd < 0)
		return;
	int ra = 0;
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_GET_READAHEAD, 0), -EINVAL);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_GET_FS_READAHEAD, 0), -EINVAL);
	/* 256 sectors: 32 pages, read back in sectors. */
	UT_EXPECT_EQ(sys_ioctl(fd, BDEV_IOC_SET_READAHEAD, 256), 0);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_GET_READAHEAD, &ra), 0);
	UT_EXPECT_EQ(ra, 256);
	/* Less than a page is none. */
	UT_EXPECT_EQ(sys_ioctl(fd, BDEV_IOC_SET_FS_READAHEAD, 7), 0);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_GET_FS_READAHEAD, &ra), 0);
	UT_EXPECT_EQ(ra, 0);
	UT_EXPECT_EQ(sys_ioctl(fd, BDEV_IOC_SET_READAHEAD, 256), 0);
	sys_close(fd);
}

struct range_row {
	const char *what;
	unsigned cmd;
	long long start, len;
	int result;
};

UTEST(discard_and_zero_out_ranges)
{
	int fd = open_node(DISK, O_RDWR);
	if (fd < 0)
		return;
	static const struct range_row rows[] = {
		{"discard", BDEV_IOC_DISCARD, 0, 4096, 0},
		{"discard to the end", BDEV_IOC_DISCARD, DISK_BYTES - 4096, 4096, 0},
		{"discard a sector beyond", BDEV_IOC_DISCARD, DISK_BYTES - 4096, 4608, -EINVAL},
		{"discard wrapping", BDEV_IOC_DISCARD, 512, -512LL, -EINVAL},
		{"discard unaligned start", BDEV_IOC_DISCARD, 100, 512, -EINVAL},
		{"discard unaligned length", BDEV_IOC_DISCARD, 0, 100, -EINVAL},
		{"discard nothing", BDEV_IOC_DISCARD, 0, 0, -EINVAL},
		{"secure discard", BDEV_IOC_SECURE_DISCARD, 0, 4096, -EOPNOTSUPP},
		{"zero-out", BDEV_IOC_ZERO_OUT, 8192, 10240, 0},
		{"zero-out to the end", BDEV_IOC_ZERO_OUT, DISK_BYTES - 512, 512, 0},
		{"zero-out a sector beyond", BDEV_IOC_ZERO_OUT, DISK_BYTES - 512, 1024, -EINVAL},
		{"zero-out nothing", BDEV_IOC_ZERO_OUT, 0, 0, -EINVAL},
		{"zero-out unaligned", BDEV_IOC_ZERO_OUT, 0, 511, -EINVAL},
	};
	char buf[512];
	memset(buf, 0x5a, sizeof buf);
	UT_ASSERT(sys_pwrite64(fd, buf, sizeof buf, 9216) == (long)sizeof buf);
	for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		unsigned long long range[2] = {(unsigned long long)rows[i].start, (unsigned long long)rows[i].len};
		long r = ioc(fd, rows[i].cmd, range);
		if (r != rows[i].result)
			utest_fail(__FILE__, __LINE__, rows[i].what, "%ld, not %d", r, rows[i].result);
	}
	/* The zeroed range reads back zero through the cache. */
	UT_ASSERT(sys_pread64(fd, buf, sizeof buf, 9216) == (long)sizeof buf);
	UT_EXPECT(buf[0] == 0 && buf[511] == 0);
	UT_EXPECT_EQ(sys_ioctl(fd, BDEV_IOC_DISCARD, BAD_PTR), -EFAULT);
	UT_EXPECT_EQ(sys_ioctl(fd, BDEV_IOC_ZERO_OUT, BAD_PTR), -EFAULT);
	sys_close(fd);

	/* Without write mode, before anything else; a device that cannot
	 * discard. */
	unsigned long long range[2] = {0, 4096};
	fd = open_node(DISK, O_RDONLY);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_DISCARD, range), -EBADF);
	UT_EXPECT_EQ(sys_ioctl(fd, BDEV_IOC_DISCARD, BAD_PTR), -EBADF);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_ZERO_OUT, range), -EBADF);
	sys_close(fd);
	fd = open_node(PLAIN, O_RDWR);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_DISCARD, range), -EOPNOTSUPP);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_ZERO_OUT, range), 0);
	sys_close(fd);
}

static int count_partitions(void)
{
	char buf[2048];
	int fd = (int)sys_openat(AT_FDCWD, "/proc/partitions", O_RDONLY, 0);
	if (fd < 0)
		return -1;
	long n = sys_read(fd, buf, sizeof buf - 1);
	sys_close(fd);
	if (n < 0)
		return -1;
	buf[n] = 0;
	int count = 0;
	for (const char *p = buf; *p; p++)
		count += !strncmp(p, "memdiskd", 8);
	return count;
}

static long blkpg(int fd, int op, int pno, long long start, long long length)
{
	struct blkpg_partition p;
	memset(&p, 0, sizeof p);
	p.start = start;
	p.length = length;
	p.pno = pno;
	struct blkpg_ioctl_arg a = {.op = op, .flags = 0, .datalen = sizeof p, .data = (unsigned)(unsigned long)&p};
	return ioc(fd, BDEV_IOC_PARTITION_CONTROL, &a);
}

struct blkpg_row {
	const char *what;
	int op, pno;
	long long start, length;
	int result;
};

UTEST(partition_control)
{
	int fd = open_node(DISK, O_RDONLY);
	if (fd < 0)
		return;
	UT_ASSERT(utest_mount_proc());
	int before = count_partitions();
	static const struct blkpg_row refused[] = {
		{"pno 0", PARTITION_OP_ADD, 0, 1 << 20, 1 << 20, -EINVAL},
		{"negative start", PARTITION_OP_ADD, 2, -512, 1 << 20, -EINVAL},
		{"no length", PARTITION_OP_ADD, 2, 1 << 20, 0, -EINVAL},
		{"unaligned", PARTITION_OP_ADD, 2, 1000, 1 << 20, -EINVAL},
		{"unaligned length", PARTITION_OP_ADD, 2, 3 << 20, 1000, -EINVAL},
		{"unknown op", 9, 2, 3 << 20, 1 << 20, -EINVAL},
		{"overlapping", PARTITION_OP_ADD, 2, 1 << 20, 4096, -EBUSY},
		{"past the disk's end", PARTITION_OP_ADD, 2, 3 << 20, 2 << 20, -EINVAL},
		{"starting at the end", PARTITION_OP_ADD, 2, DISK_BYTES, 512, -EINVAL},
		{"grown past the end", PARTITION_OP_RESIZE, 1, 1 << 20, DISK_BYTES, -EINVAL},
		{"deleting none", PARTITION_OP_DELETE, 5, 0, 0, -ENXIO},
	};
	for (unsigned i = 0; i < sizeof refused / sizeof refused[0]; i++) {
		const struct blkpg_row *r = &refused[i];
		long got = blkpg(fd, r->op, r->pno, r->start, r->length);
		if (got != r->result)
			utest_fail(__FILE__, __LINE__, r->what, "%ld, not %d", got, r->result);
	}
	UT_EXPECT_EQ(count_partitions(), before);
	/* A faulting record, either level. */
	UT_EXPECT_EQ(sys_ioctl(fd, BDEV_IOC_PARTITION_CONTROL, BAD_PTR), -EFAULT);
	struct blkpg_ioctl_arg a = {.op = PARTITION_OP_ADD, .data = (unsigned)BAD_PTR};
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_PARTITION_CONTROL, &a), -EFAULT);

	/* Added up to the disk's last byte, grown, then deleted. */
	UT_EXPECT_EQ(blkpg(fd, PARTITION_OP_ADD, 2, 3 << 20, 1 << 20), 0);
	UT_EXPECT_EQ(count_partitions(), before + 1);
	UT_EXPECT_EQ(blkpg(fd, PARTITION_OP_RESIZE, 1, 1 << 20, 2 << 20), 0);
	UT_EXPECT_EQ(blkpg(fd, PARTITION_OP_DELETE, 2, 0, 0), 0);
	UT_EXPECT_EQ(blkpg(fd, PARTITION_OP_RESIZE, 1, 1 << 20, 512 << 10), 0);
	UT_EXPECT_EQ(count_partitions(), before);

	/* On a partition node: refused. */
	int part = open_node(PART, O_RDONLY);
	UT_ASSERT(part >= 0);
	UT_EXPECT_EQ(blkpg(part, PARTITION_OP_ADD, 2, 3 << 20, 1 << 20), -EINVAL);
	sys_close(part);
	sys_close(fd);
}

UTEST(rescan)
{
	int fd = open_node(DISK, O_RDONLY);
	if (fd < 0)
		return;
	int part = open_node(PART, O_RDONLY);
	UT_ASSERT(part >= 0);
	UT_EXPECT_EQ(ioc(part, BDEV_IOC_RESCAN_PARTITIONS, 0), -EINVAL);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_RESCAN_PARTITIONS, 0), -EBUSY);
	sys_close(part);
	sys_close(fd);
	/* memdisk0 has its minors: a rescan finds no table on it. */
	fd = open_node(PLAIN, O_RDONLY);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(ioc(fd, BDEV_IOC_RESCAN_PARTITIONS, 0), 0);
	sys_close(fd);
}

static int inherited = -1;

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	unsigned long long range[2] = {0, 4096};
	int ro = 0;
	UT_EXPECT_EQ(blkpg(inherited, PARTITION_OP_ADD, 2, 3 << 20, 1 << 20), -EACCES);
	UT_EXPECT_EQ(blkpg(inherited, PARTITION_OP_DELETE, 1, 0, 0), -EACCES);
	UT_EXPECT_EQ(ioc(inherited, BDEV_IOC_RESCAN_PARTITIONS, 0), -EACCES);
	UT_EXPECT_EQ(sys_ioctl(inherited, BDEV_IOC_SET_READAHEAD, 8), -EACCES);
	UT_EXPECT_EQ(ioc(inherited, BDEV_IOC_SET_READ_ONLY, &ro), -EACCES);
	UT_EXPECT_EQ(ioc(inherited, BDEV_IOC_FLUSH_BUFFERS, 0), -EACCES);
	UT_EXPECT_EQ(ioc(inherited, BDEV_IOC_SET_BLOCK_SIZE, &ro), -EACCES);
	UT_EXPECT_EQ(ioc(inherited, BDEV_IOC_PR_REGISTER, range), -EPERM);
	UT_EXPECT_EQ(ioc(inherited, BDEV_IOC_PR_CLEAR, range), -EPERM);
	/* What needs no right still answers. */
	unsigned long long bytes = 0;
	UT_EXPECT_EQ(ioc(inherited, BDEV_IOC_GET_SIZE_BYTES, &bytes), 0);
	UT_EXPECT_EQ(bytes, (unsigned long long)DISK_BYTES);
	UT_EXPECT_EQ(ioc(inherited, BDEV_IOC_DISCARD, range), 0);
}

UTEST(the_administrators_rows)
{
	inherited = open_node(DISK, O_RDWR);
	if (inherited < 0)
		return;
	/* The administrator: reservations the driver lacks, read-only set
	 * and cleared. */
	unsigned long long reg[3] = {0, 0, 0};
	int ro = 1;
	UT_EXPECT_EQ(ioc(inherited, BDEV_IOC_PR_REGISTER, reg), -EOPNOTSUPP);
	UT_EXPECT_EQ(ioc(inherited, BDEV_IOC_SET_READ_ONLY, &ro), 0);
	UT_EXPECT_EQ(ioc(inherited, BDEV_IOC_GET_READ_ONLY, &ro), 0);
	UT_EXPECT_EQ(ro, 1);
	ro = 0;
	UT_EXPECT_EQ(ioc(inherited, BDEV_IOC_SET_READ_ONLY, &ro), 0);
	UT_EXPECT_EQ(sys_ioctl(inherited, BDEV_IOC_SET_READ_ONLY, BAD_PTR), -EFAULT);
	UT_EXPECT_EQ(ioc(inherited, BDEV_IOC_FLUSH_BUFFERS, 0), 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	sys_close(inherited);
	user_printf("blkdev_ioctl: memdiskd checked\n");
}
