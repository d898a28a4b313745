/* A verity file as programs see it, on the test image's "verfs" file
 * system (its one file "data": 129 blocks of a pattern, root's, mode
 * 0644).  Enabling needs write permission on the file (nobody and the
 * root of a new user namespace, who are 65534, have none), refuses a
 * writer elsewhere and a second time; the measurement needs room for the
 * digest; the file then opens for reading only, reads back whole, and a
 * block gone bad on the disk fails its read (-EIO) while its neighbours
 * still read.  Where no "verfs" exists (the delivered image) the cases
 * have nothing to check. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/fsverity.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/verity.d"
#define FILE DIR "/data"
#define BLOCKS 129
#define BLOCK 4096
/* The test file system's own ioctl: the argument's stored block goes bad. */
#define VERFS_IOC_CORRUPT _IO('v', 0x43)

static char buf[BLOCK];

static int mounted(void)
{
	static int state;
	if (!state) {
		sys_mkdirat(AT_FDCWD, DIR, 0755);
		state = sys_mount("verfs", DIR, "verfs", 0, 0) == 0 ? 1 : -1;
	}
	return state == 1;
}

static struct fsverity_enable_arg sha256_arg(void)
{
	struct fsverity_enable_arg arg;
	memset(&arg, 0, sizeof(arg));
	arg.version = 1;
	arg.hash_algorithm = FS_VERITY_HASH_ALG_SHA256;
	arg.block_size = BLOCK;
	return arg;
}

static long enable(int fd)
{
	struct fsverity_enable_arg arg = sha256_arg();
	return sys_ioctl(fd, FS_IOC_ENABLE_VERITY, (unsigned long)&arg);
}

static void switch_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, "/proc/sys/fs/verity/require_signatures", O_WRONLY, 0), -EACCES);
}

/* The switch that refuses unsigned files: off, and the administrator's. */
UTEST(require_signatures_switch)
{
	char text[8];
	UT_ASSERT(utest_mount_proc());
	UT_EXPECT_EQ(utest_read_file("/proc/sys/fs/verity/require_signatures", text, sizeof(text)), 2);
	UT_EXPECT_STREQ(text, "0\n");
	utest_unprivileged(UTEST_UNPRIVILEGED, switch_refused, 0);
}

static void enable_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	long fd = sys_openat(AT_FDCWD, FILE, O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(enable((int)fd), -EACCES);
	UT_EXPECT_EQ(sys_ioctl((int)fd, VERFS_IOC_CORRUPT, 3), -EPERM);
	sys_close((int)fd);
}

UTEST(enable_and_read)
{
	if (!mounted())
		return;
	/* Not yet verity: no measurement; others may not turn it on. */
	long fd = sys_openat(AT_FDCWD, FILE, O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	struct {
		struct fsverity_digest d;
		unsigned char digest[64];
	} m;
	m.d.digest_size = 64;
	UT_EXPECT_EQ(sys_ioctl((int)fd, FS_IOC_MEASURE_VERITY, (unsigned long)&m), -ENODATA);
	utest_unprivileged(UTEST_UNPRIVILEGED, enable_refused, 0);

	struct fsverity_enable_arg arg = sha256_arg();
	arg.block_size = 1024;
	UT_EXPECT_EQ(sys_ioctl((int)fd, FS_IOC_ENABLE_VERITY, (unsigned long)&arg), -EINVAL);
	arg = sha256_arg();
	arg.salt_size = 33;
	UT_EXPECT_EQ(sys_ioctl((int)fd, FS_IOC_ENABLE_VERITY, (unsigned long)&arg), -EMSGSIZE);

	UT_EXPECT_EQ(enable((int)fd), 0);
	UT_EXPECT_EQ(enable((int)fd), -EEXIST);

	m.d.digest_size = 16;
	UT_EXPECT_EQ(sys_ioctl((int)fd, FS_IOC_MEASURE_VERITY, (unsigned long)&m), -EOVERFLOW);
	m.d.digest_size = 64;
	UT_EXPECT_EQ(sys_ioctl((int)fd, FS_IOC_MEASURE_VERITY, (unsigned long)&m), 0);
	UT_EXPECT_EQ(m.d.digest_algorithm, FS_VERITY_HASH_ALG_SHA256);
	UT_EXPECT_EQ(m.d.digest_size, 32);

	/* Read-only from now on. */
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, FILE, O_RDWR, 0), -EPERM);

	long total = 0, n;
	while ((n = sys_read((int)fd, buf, sizeof(buf))) > 0)
		total += n;
	UT_EXPECT_EQ(n, 0);
	UT_EXPECT_EQ(total, (long)BLOCKS * BLOCK);
	sys_close((int)fd);
}

UTEST(corrupted_block_fails_its_read)
{
	if (!mounted())
		return;
	long fd = sys_openat(AT_FDCWD, FILE, O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_ASSERT(sys_ioctl((int)fd, VERFS_IOC_CORRUPT, 5) == 0);
	UT_EXPECT_EQ(sys_pread64((int)fd, buf, BLOCK, 5L * BLOCK), -EIO);
	UT_EXPECT_EQ(sys_pread64((int)fd, buf, BLOCK, 4L * BLOCK), BLOCK);
	UT_EXPECT_EQ(sys_pread64((int)fd, buf, BLOCK, 6L * BLOCK), BLOCK);
	UT_EXPECT_EQ(sys_pread64((int)fd, buf, BLOCK, 128L * BLOCK), BLOCK);
	sys_close((int)fd);
	user_printf("verity: verfs checked\n");
}
