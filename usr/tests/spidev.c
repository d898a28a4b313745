/* /dev/spidev0.0 as a program sees it, on the test loopback controller
 * (tests/modules/spi_loopback, loaded from /opt/tests and unloaded at the
 * end): what is sent comes back.  Half-duplex reads and writes, messages
 * of several records through the bounce buffers with their limits, the
 * settings, the node refused to those who may not open it, and a device
 * removed under an open file. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/spidev.h>
#include <ovrin/time.h>
#include <ovrin/unistd.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "trace_fixture.h"

#define MODULE_FILE "/opt/tests/spi_loopback.ko"
#define DIR "/spidev.d"
#define NODE DIR "/spidev0.0"
#define UNMAPPED 0x1000u
#define BUFSIZ 4096

static int loaded;

static void load(void)
{
	if (loaded)
		return;
	sys_mkdirat(AT_FDCWD, DIR, 0755);
	sys_mount("devtmpfs", DIR, "devtmpfs", 0, 0);
	sys_mkdirat(AT_FDCWD, "/sys", 0555);
	sys_mount("sysfs", "/sys", "sysfs", 0, 0);
	long fd = sys_openat(AT_FDCWD, MODULE_FILE, O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	long r = syscall3(__NR_finit_module, fd, (long)"", 0);
	sys_close((int)fd);
	UT_ASSERT(r == 0 || r == -EEXIST);
	loaded = 1;
}

static int open_node(void)
{
	load();
	return (int)sys_openat(AT_FDCWD, NODE, O_RDWR, 0);
}

/* A loopback parameter (the last transfer's clock or word size). */
static long loopback_param(const char *name)
{
	char path[96], text[32];
	user_snprintf(path, sizeof path, "/sys/module/spi_loopback/parameters/%s", name);
	if (utest_read_file(path, text, sizeof text) <= 0)
		return -1;
	long v = 0;
	for (const char *p = text; *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (*p - '0');
	return v;
}

static struct spi_ioc_transfer record(const void *tx, void *rx, unsigned len)
{
	struct spi_ioc_transfer t;
	memset(&t, 0, sizeof t);
	t.tx_buf = (unsigned long)tx;
	t.rx_buf = (unsigned long)rx;
	t.len = len;
	return t;
}

static long message(int fd, struct spi_ioc_transfer *t, unsigned n)
{
	return sys_ioctl(fd, SPI_IOC_MESSAGE(n), (unsigned long)t);
}

UTEST(reads_writes_and_messages)
{
	int fd = open_node();
	UT_ASSERT(fd >= 0);
	static char big[BUFSIZ + 1];
	UT_EXPECT_EQ(sys_write(fd, "abcd", 4), 4);
	memset(big, 0x5a, sizeof big);
	UT_EXPECT_EQ(sys_read(fd, big, BUFSIZ), BUFSIZ);
	UT_EXPECT_EQ(big[0], 0);
	UT_EXPECT_EQ(big[BUFSIZ - 1], 0);
	UT_EXPECT_EQ(sys_read(fd, big, BUFSIZ + 1), -EMSGSIZE);
	UT_EXPECT_EQ(sys_write(fd, big, BUFSIZ + 1), -EMSGSIZE);
	UT_EXPECT_EQ(sys_write(fd, (void *)UNMAPPED, 4), -EFAULT);
	UT_EXPECT_EQ(sys_read(fd, (void *)UNMAPPED, 4), -EFAULT);

	/* Two records of 33 bytes: each comes back whole into its own
	 * buffer, though the second sits 64 bytes into the bounce buffer. */
	char tx1[33], tx2[33], rx1[33], rx2[33];
	for (int i = 0; i < 33; i++) {
		tx1[i] = (char)(i + 1);
		tx2[i] = (char)(0x80 + i);
	}
	memset(rx1, 0, sizeof rx1);
	memset(rx2, 0, sizeof rx2);
	struct spi_ioc_transfer t[2] = {record(tx1, rx1, 33), record(tx2, rx2, 33)};
	UT_EXPECT_EQ(message(fd, t, 2), 66);
	UT_EXPECT_EQ(memcmp(rx1, tx1, 33), 0);
	UT_EXPECT_EQ(memcmp(rx2, tx2, 33), 0);

	/* A transmit-only record leaves the caller's bytes alone. */
	struct spi_ioc_transfer w = record(tx1, 0, 5);
	UT_EXPECT_EQ(message(fd, &w, 1), 5);

	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_MESSAGE(0), (unsigned long)t), 0);
	UT_EXPECT_EQ(sys_ioctl(fd, _IOW(SPI_IOC_MAGIC, 0, char[48]), (unsigned long)t), -EINVAL);
	UT_EXPECT_EQ(sys_ioctl(fd, _IOR(SPI_IOC_MAGIC, 0, char[32]), (unsigned long)t), -ENOTTY);
	UT_EXPECT_EQ(sys_ioctl(fd, _IOW(SPI_IOC_MAGIC, 9, __u32), (unsigned long)t), -ENOTTY);
	UT_EXPECT_EQ(sys_ioctl(fd, _IOW('j', 0, char[32]), (unsigned long)t), -ENOTTY);
	UT_EXPECT_EQ(message(fd, (struct spi_ioc_transfer *)UNMAPPED, 1), -EFAULT);
	t[1].tx_buf = UNMAPPED;
	UT_EXPECT_EQ(message(fd, t, 2), -EFAULT);
	t[1] = record(tx2, (void *)UNMAPPED, 33);
	UT_EXPECT_EQ(message(fd, t, 2), -EFAULT);
	sys_close(fd);
}

UTEST(bounce_buffer_shares)
{
	int fd = open_node();
	UT_ASSERT(fd >= 0);
	/* 33 bytes take a share of 64: 64 records fill the 4096-byte buffer
	 * exactly, 65 overflow it, though their 2145 bytes would fit. */
	static struct spi_ioc_transfer t[65];
	static char tx[33], rx[65][33];
	for (int i = 0; i < 65; i++)
		t[i] = record(tx, rx[i], 33);
	UT_EXPECT_EQ(message(fd, t, 64), 64 * 33);
	UT_EXPECT_EQ(message(fd, t, 65), -EMSGSIZE);
	/* Transmit shares count apart from receive shares. */
	for (int i = 0; i < 65; i++)
		t[i] = record(i < 33 ? tx : 0, i < 33 ? 0 : rx[i], 33);
	UT_EXPECT_EQ(message(fd, t, 65), 65 * 33);
	/* One record of the whole buffer, and one byte past it. */
	static char whole[BUFSIZ + 1];
	t[0] = record(whole, whole, BUFSIZ);
	UT_EXPECT_EQ(message(fd, t, 1), BUFSIZ);
	t[0].len = BUFSIZ + 1;
	UT_EXPECT_EQ(message(fd, t, 1), -EMSGSIZE);
	/* Lengths whose total passes 2^31 - 1 without touching a buffer. */
	t[0] = record(0, 0, 0x7fffffff);
	t[1] = record(0, 0, 1);
	UT_EXPECT_EQ(message(fd, t, 2), -EMSGSIZE);
	sys_close(fd);
}

UTEST(settings)
{
	int fd = open_node();
	UT_ASSERT(fd >= 0);
	__u8 m8 = 0xff;
	__u32 m32 = 0xffffffff, hz = 0;
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_RD_MODE32, (unsigned long)&m32), 0);
	UT_EXPECT_EQ(m32, 0);
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, (unsigned long)&hz), 0);
	UT_EXPECT_EQ(hz, 1000000);

	/* The chip-select-per-word bit is not the user's to set. */
	m32 = SPI_CS_WORD;
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_WR_MODE32, (unsigned long)&m32), -EINVAL);
	m8 = SPI_MODE_3;
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_WR_MODE, (unsigned long)&m8), 0);
	m8 = 0;
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_RD_MODE, (unsigned long)&m8), 0);
	UT_EXPECT_EQ(m8, SPI_MODE_3);
	/* Dual lines the controller lacks are dropped, the rest kept. */
	m32 = SPI_MODE_1 | SPI_TX_DUAL;
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_WR_MODE32, (unsigned long)&m32), 0);
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_RD_MODE32, (unsigned long)&m32), 0);
	UT_EXPECT_EQ(m32, SPI_MODE_1);

	m8 = 1;
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_WR_LSB_FIRST, (unsigned long)&m8), 0);
	m8 = 0;
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_RD_LSB_FIRST, (unsigned long)&m8), 0);
	UT_EXPECT_EQ(m8, 1);
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_RD_MODE32, (unsigned long)&m32), 0);
	UT_EXPECT_EQ(m32, SPI_MODE_1 | SPI_LSB_FIRST);

	/* Word sizes: 16 taken, 9 refused and the old size kept. */
	__u8 bits = 16;
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, (unsigned long)&bits), 0);
	bits = 9;
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, (unsigned long)&bits), -EINVAL);
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, (unsigned long)&bits), 0);
	UT_EXPECT_EQ(bits, 16);
	char tx[4] = {1, 2, 3, 4}, rx[4];
	UT_EXPECT_EQ(sys_write(fd, tx, 3), -EINVAL);
	struct spi_ioc_transfer t = record(tx, rx, 4);
	UT_EXPECT_EQ(message(fd, &t, 1), 4);
	UT_EXPECT_EQ(loopback_param("last_bits"), 16);
	bits = 0;
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, (unsigned long)&bits), 0);
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_RD_BITS_PER_WORD, (unsigned long)&bits), 0);
	UT_EXPECT_EQ(bits, 8);

	/* The open device's clock: a record without one runs at it. */
	hz = 500000;
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, (unsigned long)&hz), 0);
	hz = 0;
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, (unsigned long)&hz), 0);
	UT_EXPECT_EQ(hz, 500000);
	UT_EXPECT_EQ(message(fd, &t, 1), 4);
	UT_EXPECT_EQ(loopback_param("last_hz"), 500000);
	t.speed_hz = 2000000;
	UT_EXPECT_EQ(message(fd, &t, 1), 4);
	UT_EXPECT_EQ(loopback_param("last_hz"), 2000000);
	/* The core's checks: below the controller's slowest clock, and two
	 * lines the mode does not allow. */
	t.speed_hz = 500;
	UT_EXPECT_EQ(message(fd, &t, 1), -EINVAL);
	t.speed_hz = 0;
	t.tx_nbits = 2;
	UT_EXPECT_EQ(message(fd, &t, 1), -EINVAL);

	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_RD_MODE32, UNMAPPED), -EFAULT);
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, UNMAPPED), -EFAULT);

	/* A second file shares the clock; the last close restores the
	 * device's own, which the first file never changed. */
	int fd2 = (int)sys_openat(AT_FDCWD, NODE, O_RDWR, 0);
	UT_ASSERT(fd2 >= 0);
	hz = 0;
	UT_EXPECT_EQ(sys_ioctl(fd2, SPI_IOC_RD_MAX_SPEED_HZ, (unsigned long)&hz), 0);
	UT_EXPECT_EQ(hz, 500000);
	sys_close(fd2);
	sys_close(fd);
	fd = open_node();
	UT_ASSERT(fd >= 0);
	hz = 0;
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_RD_MAX_SPEED_HZ, (unsigned long)&hz), 0);
	UT_EXPECT_EQ(hz, 1000000);
	m32 = 0;
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_WR_MODE32, (unsigned long)&m32), 0);
	UT_EXPECT_EQ(sys_lseek(fd, 0, 0), -ESPIPE);
	sys_close(fd);
}

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, NODE, O_RDWR, 0), -EACCES);
	long fd = sys_openat(AT_FDCWD, MODULE_FILE, O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(syscall3(__NR_finit_module, fd, (long)"", 0), -EPERM);
	sys_close((int)fd);
	UT_EXPECT_EQ(syscall2(__NR_delete_module, (long)"spi_loopback", O_NONBLOCK), -EPERM);
}

/* The rest of the next line after `at` that starts with `head` and a
 * pointer (the message's or transfer's, hashed): what follows the pointer,
 * up to the line's end; null when there is none. */
static const char *after_pointer(const char **at, const char *head, char *out, unsigned size)
{
	const char *line = trace_find(*at, head);
	if (!line) {
		user_printf("spidev: not in the trace: %s\n", head);
		return 0;
	}
	const char *end = strchr(line, '\n');
	if (!end)
		return 0;
	const char *p = line + strlen(head) + 1;
	while (p < end && *p != ' ')
		p++;
	if ((unsigned)(end - p) >= size)
		return 0;
	memcpy(out, p, (unsigned)(end - p));
	out[end - p] = 0;
	*at = end;
	return out;
}

/* A message's way through the queue: submitted, the controller busy, the
 * message started, each transfer before and after with its bytes each way
 * (at most 64 of them), the message done with its length, the controller
 * idle again. */
UTEST(messages_and_transfers_are_traced)
{
	int fd = open_node();
	UT_ASSERT(fd >= 0);
	char tx[70], rx[70];
	for (int i = 0; i < 70; i++)
		tx[i] = (char)(i + 1);
	struct spi_ioc_transfer t[2] = {record(tx, rx, 4), record(tx, 0, 70)};
	/* The pump takes the controller idle in its own thread, a moment
	 * after the queue runs dry: that moment is waited out before and
	 * after the message. */
	static const struct __kernel_timespec idle = {0, 50000000};
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &idle, 0);
	UT_ASSERT(trace_events("spi", 1) == 0);
	UT_EXPECT_EQ(message(fd, t, 2), 74);
	sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &idle, 0);
	UT_ASSERT(trace_events("spi", 0) == 0);
	sys_close(fd);

	static char text[16384];
	UT_ASSERT(trace_text(text, sizeof text) > 0);
	char hex64[64 * 3];
	for (int i = 0; i < 64; i++)
		user_snprintf(hex64 + 3 * i, 4, "%02x%s", i + 1, i < 63 ? "-" : "");
	char want[300], got[300];
	const char *at = text;
	UT_EXPECT(after_pointer(&at, " spi_message_submit: spi0.0", got, sizeof got) && !strcmp(got, ""));
	UT_EXPECT(trace_find(at, " spi_controller_busy: spi0\n") != 0);
	UT_EXPECT(after_pointer(&at, " spi_message_start: spi0.0", got, sizeof got) && !strcmp(got, ""));
	const char *seen = after_pointer(&at, " spi_transfer_start: spi0.0", got, sizeof got);
	UT_EXPECT(seen && !strncmp(got, " len=4 tx=[01-02-03-04] rx=[", 28));
	seen = after_pointer(&at, " spi_transfer_stop: spi0.0", got, sizeof got);
	UT_EXPECT(seen && !strcmp(got, " len=4 tx=[01-02-03-04] rx=[01-02-03-04]"));
	user_snprintf(want, sizeof want, " len=70 tx=[%s] rx=[]", hex64);
	seen = after_pointer(&at, " spi_transfer_start: spi0.0", got, sizeof got);
	UT_EXPECT(seen && !strcmp(got, want));
	seen = after_pointer(&at, " spi_transfer_stop: spi0.0", got, sizeof got);
	UT_EXPECT(seen && !strcmp(got, want));
	seen = after_pointer(&at, " spi_message_done: spi0.0", got, sizeof got);
	UT_EXPECT(seen && !strcmp(got, " len=74/74"));
	UT_EXPECT(trace_find(at, " spi_controller_idle: spi0\n") != 0);
}

UTEST(only_the_administrator_opens_the_node)
{
	int fd = open_node();
	UT_ASSERT(fd >= 0);
	sys_close(fd);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
}

/* Last: the device goes away under an open file. */
UTEST(removed_under_an_open_file)
{
	int fd = open_node();
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(syscall2(__NR_delete_module, (long)"spi_loopback", O_NONBLOCK), 0);
	loaded = 0;
	char b[4] = {0};
	__u8 m8;
	struct spi_ioc_transfer t = record(b, b, 4);
	UT_EXPECT_EQ(sys_read(fd, b, 4), -ESHUTDOWN);
	UT_EXPECT_EQ(sys_write(fd, b, 4), -ESHUTDOWN);
	UT_EXPECT_EQ(sys_ioctl(fd, SPI_IOC_RD_MODE, (unsigned long)&m8), -ESHUTDOWN);
	UT_EXPECT_EQ(message(fd, &t, 1), -ESHUTDOWN);
	UT_EXPECT_EQ(sys_ioctl(fd, _IOW('j', 0, char[32]), (unsigned long)&t), -ENOTTY);
	sys_close(fd);
	/* The node left with the device; one made by hand finds nothing. */
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, NODE, O_RDWR, 0), -ENOENT);
	UT_EXPECT_EQ(syscall4(__NR_mknodat, AT_FDCWD, (long)"/spidev.node", 020600, (153 << 8) | 0), 0);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, "/spidev.node", O_RDWR, 0), -ENXIO);
	sys_unlinkat(AT_FDCWD, "/spidev.node", 0);
}
