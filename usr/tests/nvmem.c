/* The "nvmem" files of the memory-backed providers on the board with the
 * test NVMEM devices (256 bytes holding 0, 1, 2, ..., in 4-byte words):
 * their type and modes; reads clipped to whole words and ending at the
 * device's end, writes past it refused and writes read back; the cells'
 * bytes where the tree puts them; a root-only device and writes refused
 * to an unprivileged reader.  Where there is no provider every case
 * returns at once. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/stat.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/nvmem.d"
#define DEV0 DIR "/bus/nvmem/devices/test-nvmem0/"
#define DEV1 DIR "/bus/nvmem/devices/test-nvmem1/"

static int ready(void)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, DIR, 0755);
		mounted = sys_mount("sysfs", DIR, "sysfs", 0, 0) == 0 ? 1 : -1;
	}
	if (mounted < 0)
		return 0;
	long fd = sys_openat(AT_FDCWD, DEV0 "nvmem", O_RDONLY, 0);
	if (fd < 0)
		return 0;
	sys_close((int)fd);
	return 1;
}

static unsigned int mode_of(const char *path)
{
	struct stat64 st;
	if (sys_fstatat64(AT_FDCWD, path, &st, 0))
		return ~0u;
	return st.st_mode & 07777;
}

UTEST(type_and_modes)
{
	if (!ready())
		return;
	char buf[32];
	UT_EXPECT_EQ(utest_read_file(DEV0 "type", buf, sizeof(buf)), 8);
	UT_EXPECT_STREQ(buf, "Unknown\n");
	UT_EXPECT_EQ(mode_of(DEV0 "nvmem"), 0644);
	UT_EXPECT_EQ(mode_of(DEV1 "nvmem"), 0600);
}

UTEST(reads_clip_to_words_and_end_at_the_end)
{
	if (!ready())
		return;
	long fd = sys_openat(AT_FDCWD, DEV0 "nvmem", O_RDWR, 0);
	UT_ASSERT(fd >= 0);
	unsigned char buf[16];
	static const struct {
		long pos, count, want;
	} reads[] = {
		{250, 10, 4},				     /* six bytes left, one whole word */
		{252, 4, 4},  {256, 10, 0},		     /* end of file */
		{300, 4, 0},  {2, 4, 4},    {0, 3, -EINVAL}, /* less than a word */
	};
	for (unsigned i = 0; i < sizeof(reads) / sizeof(reads[0]); i++) {
		memset(buf, 0xee, sizeof(buf));
		long n = sys_pread64((int)fd, buf, (unsigned long)reads[i].count, reads[i].pos);
		UT_EXPECT_EQ(n, reads[i].want);
		for (long b = 0; b < n; b++)
			UT_EXPECT_EQ(buf[b], (unsigned char)(reads[i].pos + b));
	}
	UT_EXPECT_EQ(buf[4], 0xee);

	/* The cells' bytes, where the tree puts them. */
	UT_EXPECT_EQ(sys_pread64((int)fd, buf, 4, 0x10), 4);
	UT_EXPECT_EQ(buf[0], 0x10);
	UT_EXPECT_EQ(buf[3], 0x13);

	/* Writes: past the end -EFBIG, a word written reads back. */
	static const unsigned char word[4] = {0xde, 0xad, 0xbe, 0xef};
	UT_EXPECT_EQ(sys_pwrite64((int)fd, word, 4, 256), -EFBIG);
	UT_EXPECT_EQ(sys_pwrite64((int)fd, word, 3, 0x40), -EINVAL);
	UT_EXPECT_EQ(sys_pwrite64((int)fd, word, 4, 0x40), 4);
	UT_EXPECT_EQ(sys_pread64((int)fd, buf, 4, 0x40), 4);
	UT_EXPECT(memcmp(buf, word, 4) == 0);
	UT_EXPECT_EQ(sys_pread64((int)fd, buf, 4, 0x44), 4);
	UT_EXPECT_EQ(buf[0], 0x44);
	sys_close((int)fd);
}

static void unprivileged(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, DEV1 "nvmem", O_RDONLY, 0), -EACCES);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, DEV0 "nvmem", O_WRONLY, 0), -EACCES);
	long fd = sys_openat(AT_FDCWD, DEV0 "nvmem", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	unsigned char buf[4];
	UT_EXPECT_EQ(sys_pread64((int)fd, buf, 4, 8), 4);
	UT_EXPECT_EQ(buf[0], 8);
	sys_close((int)fd);
}

UTEST(root_only_and_writes_refused_to_others)
{
	if (!ready())
		return;
	long fd = sys_openat(AT_FDCWD, DEV1 "nvmem", O_RDONLY, 0);
	UT_EXPECT(fd >= 0);
	if (fd >= 0)
		sys_close((int)fd);
	utest_unprivileged(UTEST_UNPRIVILEGED, unprivileged, 0);
}
