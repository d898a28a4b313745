/* /dev/i2c-0 as a program sees it, on the simulated Kirkwood board's TWSI
 * bus (an EEPROM at 0x50 and at ten-bit 0x1a0, nothing at 0x51): the
 * per-file slave address and ten-bit mode, plain reads and writes, combined
 * transfers and SMBus requests with their limits and exact errors, and the
 * node refused to those who may not open it. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/i2c-dev.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "trace_fixture.h"

#define DIR "/i2cdev.d"
#define NODE DIR "/i2c-0"
#define UNMAPPED 0x1000u
#define M_RD 0x0001
#define M_RECV_LEN 0x0400

static int open_bus(void)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, DIR, 0755);
		mounted = sys_mount("devtmpfs", DIR, "devtmpfs", 0, 0) == 0;
	}
	return (int)sys_openat(AT_FDCWD, NODE, O_RDWR, 0);
}

static long smbus(int fd, int read_write, int command, int size, void *data)
{
	struct i2c_smbus_ioctl_data a = {(__u8)read_write, (__u8)command, (__u32)size, (__u32)(unsigned long)data};
	return sys_ioctl(fd, I2C_SMBUS, (unsigned long)&a);
}

UTEST(address_checks_and_plain_io)
{
	int fd = open_bus();
	UT_ASSERT(fd >= 0);
	/* The EEPROM's client has no driver: its address is free to use. */
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_SLAVE, 0x50), 0);
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_SLAVE, 0x80), -EINVAL);
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_SLAVE, 0x1a0), -EINVAL);
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_SLAVE_FORCE, 0x400), -EINVAL);

	char w[2] = {0x20, 0x3c}, r[1] = {0};
	UT_EXPECT_EQ(sys_write(fd, w, 2), 2);
	UT_EXPECT_EQ(sys_write(fd, w, 1), 1);
	UT_EXPECT_EQ(sys_read(fd, r, 1), 1);
	UT_EXPECT_EQ((unsigned char)r[0], 0x3c);
	UT_EXPECT_EQ(sys_read(fd, (void *)UNMAPPED, 1), -EFAULT);

	/* Reads are cut to 8192 bytes. */
	static char big[10000];
	UT_EXPECT_EQ(sys_read(fd, big, sizeof big), 8192);

	UT_EXPECT_EQ(sys_ioctl(fd, I2C_SLAVE, 0x51), 0);
	UT_EXPECT_EQ(sys_write(fd, w, 2), -ENXIO);

	UT_EXPECT_EQ(sys_ioctl(fd, I2C_TENBIT, 1), 0);
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_SLAVE, 0x1a0), 0);
	char tw[2] = {0x05, 0x66};
	UT_EXPECT_EQ(sys_write(fd, tw, 2), 2);
	UT_EXPECT_EQ(sys_write(fd, tw, 1), 1);
	r[0] = 0;
	UT_EXPECT_EQ(sys_read(fd, r, 1), 1);
	UT_EXPECT_EQ((unsigned char)r[0], 0x66);

	__u32 funcs = 0;
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_FUNCS, (unsigned long)&funcs), 0);
	UT_EXPECT_EQ(funcs, 0x0eff000bu);
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_FUNCS, UNMAPPED), -EFAULT);
	UT_EXPECT_EQ(sys_ioctl(fd, 0x0799, 0), -ENOTTY);
	sys_close(fd);
}

UTEST(combined_transfers_and_their_limits)
{
	int fd = open_bus();
	UT_ASSERT(fd >= 0);
	unsigned char w[2] = {0x30, 0x99}, p[1] = {0x30}, r[1] = {0};
	struct i2c_dev_msg m[2] = {
		{0x50, 0, 2, (__u32)(unsigned long)w},
	};
	struct i2c_rdwr_ioctl_data a = {(__u32)(unsigned long)m, 1};
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_RDWR, (unsigned long)&a), 1);

	m[0] = (struct i2c_dev_msg){0x50, 0, 1, (__u32)(unsigned long)p};
	m[1] = (struct i2c_dev_msg){0x50, M_RD, 1, (__u32)(unsigned long)r};
	a.nmsgs = 2;
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_RDWR, (unsigned long)&a), 2);
	UT_EXPECT_EQ(r[0], 0x99);

	/* Limits, and a fault in a buffer, refuse before anything is sent. */
	static struct i2c_dev_msg many[43];
	for (int i = 0; i < 43; i++)
		many[i] = (struct i2c_dev_msg){0x50, 0, 1, (__u32)(unsigned long)p};
	struct i2c_rdwr_ioctl_data b = {(__u32)(unsigned long)many, 43};
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_RDWR, (unsigned long)&b), -EINVAL);
	b.nmsgs = 0;
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_RDWR, (unsigned long)&b), -EINVAL);
	static char big[8193];
	m[0] = (struct i2c_dev_msg){0x50, 0, 8193, (__u32)(unsigned long)big};
	a.nmsgs = 1;
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_RDWR, (unsigned long)&a), -EINVAL);
	m[0] = (struct i2c_dev_msg){0x50, 0, 1, (__u32)(unsigned long)p};
	m[1] = (struct i2c_dev_msg){0x50, 0, 2, UNMAPPED};
	a.nmsgs = 2;
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_RDWR, (unsigned long)&a), -EFAULT);
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_RDWR, UNMAPPED), -EFAULT);

	/* A counted read is refused by this controller: nothing made up. */
	unsigned char counted[34];
	memset(counted, 0, sizeof counted);
	counted[0] = 1;
	m[0] = (struct i2c_dev_msg){0x50, 0, 1, (__u32)(unsigned long)p};
	m[1] = (struct i2c_dev_msg){0x50, M_RD | M_RECV_LEN, 34, (__u32)(unsigned long)counted};
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_RDWR, (unsigned long)&a), -EOPNOTSUPP);
	/* A counted read whose announced count leaves no room: -EINVAL. */
	m[1].len = 20;
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_RDWR, (unsigned long)&a), -EINVAL);
	/* Nor one that announces no byte at all. */
	m[1].len = 34;
	counted[0] = 0;
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_RDWR, (unsigned long)&a), -EINVAL);
	sys_close(fd);
}

UTEST(smbus_requests)
{
	int fd = open_bus();
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_SLAVE, 0x50), 0);
	unsigned char data[34];
	memset(data, 0, sizeof data);
	data[0] = 0x42;
	UT_EXPECT_EQ(smbus(fd, 0, 0x40, 2, data), 0);
	data[0] = 0;
	UT_EXPECT_EQ(smbus(fd, 1, 0x40, 2, data), 0);
	UT_EXPECT_EQ(data[0], 0x42);

	/* The broken I2C-block form reads 32 bytes as an I2C-block read. */
	memset(data, 0xee, sizeof data);
	UT_EXPECT_EQ(smbus(fd, 1, 0x40, 6, data), 0);
	UT_EXPECT_EQ(data[0], 32);
	UT_EXPECT_EQ(data[1], 0x42);

	/* The counted block read cannot be done here, and leaves the
	 * caller's bytes as they were, even where the slave's first byte is
	 * a count the core would take (3). */
	data[0] = 3;
	UT_EXPECT_EQ(smbus(fd, 0, 0x41, 2, data), 0);
	memset(data, 0x11, sizeof data);
	UT_EXPECT_EQ(smbus(fd, 1, 0x41, 5, data), -EOPNOTSUPP);
	for (int i = 0; i < 5; i++)
		UT_EXPECT_EQ(data[i], 0x11);

	UT_EXPECT_EQ(smbus(fd, 0, 0, 0, 0), 0);
	UT_EXPECT_EQ(smbus(fd, 1, 0x40, 2, 0), -EINVAL);
	UT_EXPECT_EQ(smbus(fd, 1, 0x40, 9, data), -EINVAL);
	UT_EXPECT_EQ(smbus(fd, 2, 0x40, 2, data), -EINVAL);
	UT_EXPECT_EQ(smbus(fd, 1, 0x40, 2, (void *)UNMAPPED), -EFAULT);
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_SMBUS, UNMAPPED), -EFAULT);
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_RETRIES, 0x80000000ul), -EINVAL);
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_TIMEOUT, 0x80000000ul), -EINVAL);
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_TIMEOUT, 100), 0);
	sys_close(fd);
}

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, NODE, O_RDWR, 0), -EACCES);
}

UTEST(only_the_administrator_opens_the_bus)
{
	int fd = open_bus();
	UT_ASSERT(fd >= 0);
	sys_close(fd);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
}

/* A line of the trace after `at`, or null. */
static const char *traced(const char *at, const char *line)
{
	const char *found = trace_find(at, line);
	if (!found)
		user_printf("i2cdev: not in the trace: %s\n", line);
	return found;
}

/* Each message of a transfer on its way out and each read one with its
 * bytes on the way back, the transfer's result; an SMBus request, its
 * data and result, with the I2C messages that carry it. */
UTEST(transfers_and_requests_are_traced)
{
	int fd = open_bus();
	UT_ASSERT(fd >= 0);
	UT_ASSERT(trace_events("i2c smbus", 1) == 0);
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_SLAVE, 0x50), 0);
	char w[2] = {0x20, 0x5a}, r[1] = {0};
	UT_EXPECT_EQ(sys_write(fd, w, 2), 2);
	UT_EXPECT_EQ(sys_write(fd, w, 1), 1);
	UT_EXPECT_EQ(sys_read(fd, r, 1), 1);
	unsigned char data[34] = {0};
	UT_EXPECT_EQ(smbus(fd, 1, 0x20, 2, data), 0);
	UT_EXPECT_EQ(data[0], 0x5a);
	UT_EXPECT_EQ(sys_ioctl(fd, I2C_SLAVE, 0x51), 0);
	UT_EXPECT_EQ(sys_write(fd, w, 2), -ENXIO);
	UT_ASSERT(trace_events("i2c smbus", 0) == 0);
	sys_close(fd);

	static char text[16384];
	UT_ASSERT(trace_text(text, sizeof text) > 0);
	static const char *const want[] = {
		" i2c_write: i2c-0 #0 a=050 f=0000 l=2 [20-5a]\n",
		" i2c_result: i2c-0 n=1 ret=1\n",
		" i2c_write: i2c-0 #0 a=050 f=0000 l=1 [20]\n",
		" i2c_read: i2c-0 #0 a=050 f=0001 l=1\n",
		" i2c_reply: i2c-0 #0 a=050 f=0001 l=1 [5a]\n",
		" i2c_result: i2c-0 n=1 ret=1\n",
		" smbus_read: i2c-0 a=050 f=0000 c=20 BYTE_DATA\n",
		" i2c_write: i2c-0 #0 a=050 f=0000 l=1 [20]\n",
		" i2c_read: i2c-0 #1 a=050 f=0001 l=1\n",
		" i2c_reply: i2c-0 #1 a=050 f=0001 l=1 [5a]\n",
		" i2c_result: i2c-0 n=2 ret=2\n",
		" smbus_reply: i2c-0 a=050 f=0000 c=20 BYTE_DATA l=1 [5a]\n",
		" smbus_result: i2c-0 a=050 f=0000 c=20 BYTE_DATA rd res=0\n",
		" i2c_write: i2c-0 #0 a=051 f=0000 l=2 [20-5a]\n",
		" i2c_result: i2c-0 n=1 ret=-6\n",
	};
	const char *at = text;
	for (unsigned i = 0; i < sizeof want / sizeof want[0] && at; i++) {
		at = traced(at, want[i]);
		UT_EXPECT(at != 0);
		if (at)
			at += strlen(want[i]);
	}
}
