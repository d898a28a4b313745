/* The CPU latency limit through /dev/cpu_dma_latency: every open file is
 * one request, the smallest wins, closing a file drops its request; four
 * bytes are a binary value and other writes hexadecimal text; the file
 * reads as four bytes once. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/pm_qos.d"
#define NO_LIMIT 2000000000

static int open_latency(void)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, DIR, 0755);
		mounted = sys_mount("devtmpfs", DIR, "devtmpfs", 0, 0) == 0;
	}
	return (int)sys_openat(AT_FDCWD, DIR "/cpu_dma_latency", O_RDWR, 0);
}

/* The limit as a new file reads it (its own request is the default,
 * which never wins over another). */
static int limit(void)
{
	int fd = open_latency(), value = -1;
	if (fd < 0)
		return fd;
	if (sys_read(fd, &value, sizeof value) != sizeof value)
		value = -1;
	sys_close(fd);
	return value;
}

static long put(int fd, int value)
{
	return sys_write(fd, &value, sizeof value);
}

UTEST(smallest_request_wins_until_its_file_closes)
{
	UT_EXPECT_EQ(limit(), NO_LIMIT);
	int a = open_latency(), b = open_latency();
	UT_ASSERT(a >= 0 && b >= 0);
	UT_EXPECT_EQ(put(a, 100), 4);
	UT_EXPECT_EQ(put(b, 50), 4);
	UT_EXPECT_EQ(limit(), 50);
	sys_close(b);
	UT_EXPECT_EQ(limit(), 100);
	sys_close(a);
	UT_EXPECT_EQ(limit(), NO_LIMIT);
}

UTEST(text_and_binary_writes)
{
	static const struct {
		const char *text;
		long len;
		int value; /* the limit after it; 0: refused with err */
		long err;
	} rows[] = {
		{"1f\n", 3, 31, 0},
		{"0x40", 4, 0, 0}, /* four bytes: binary, not text */
		{"0x2a\n", 5, 42, 0},
		{"zz\n", 3, 0, -EINVAL},
	};
	int fd = open_latency();
	UT_ASSERT(fd >= 0);
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		int before = limit();
		long ret = sys_write(fd, rows[i].text, rows[i].len);
		if (rows[i].err) {
			UT_EXPECT_EQ(ret, rows[i].err);
			UT_EXPECT_EQ(limit(), before);
		} else if (rows[i].value) {
			UT_EXPECT_EQ(ret, rows[i].len);
			UT_EXPECT_EQ(limit(), rows[i].value);
		} else {
			int binary;
			memcpy(&binary, rows[i].text, 4);
			UT_EXPECT_EQ(ret, 4);
			UT_EXPECT_EQ(limit(), binary);
		}
	}
	static const unsigned char le32[4] = {0x20, 0, 0, 0};
	UT_EXPECT_EQ(sys_write(fd, le32, 4), 4);
	UT_EXPECT_EQ(limit(), 32);
	UT_EXPECT_EQ(sys_write(fd, (void *)0x1000, 4), -EFAULT);
	UT_EXPECT_EQ(limit(), 32);
	sys_close(fd);
	UT_EXPECT_EQ(limit(), NO_LIMIT);
}

UTEST(reads_once_and_seeking_does_not_move)
{
	int fd = open_latency();
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(put(fd, 77), 4);
	int value = 0;
	UT_EXPECT_EQ(sys_read(fd, &value, sizeof value), 4);
	UT_EXPECT_EQ(value, 77);
	UT_EXPECT_EQ(sys_read(fd, &value, sizeof value), 0);
	long long pos = -1;
	UT_EXPECT_EQ(sys_llseek(fd, 0, &pos, SEEK_SET), 0);
	UT_EXPECT_EQ(sys_read(fd, &value, sizeof value), 0);
	char two[2];
	int fresh = open_latency();
	UT_ASSERT(fresh >= 0);
	UT_EXPECT_EQ(sys_read(fresh, two, 2), 2);
	UT_EXPECT_EQ(sys_read(fresh, two, 2), 2);
	UT_EXPECT_EQ(sys_read(fresh, two, 2), 0);
	sys_close(fresh);
	sys_close(fd);
}
