/* The simulated Kirkwood board's GPIO banks through /dev/gpiochipN: chip
 * facts, a line driven (the boot check finds it in the simulator's GPIO
 * log) and read back, two edges the simulator drives onto line 12 read
 * as events, lines already held refused, malformed requests refused
 * without claiming anything, and the nodes refused to those who may not
 * open them. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/gpio.h>
#include <ovrin/poll.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/gpio_cdev.d"

static int open_chip(const char *name)
{
	static int mounted;
	char path[64];
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, DIR, 0755);
		mounted = sys_mount("devtmpfs", DIR, "devtmpfs", 0, 0) == 0;
	}
	strcpy(path, DIR "/");
	strcpy(path + sizeof DIR, name);
	return (int)sys_openat(AT_FDCWD, path, O_RDWR | O_CLOEXEC, 0);
}

static void request_lines(struct gpio_v2_line_request *req, const __u32 *lines, unsigned n, __u64 flags)
{
	memset(req, 0, sizeof *req);
	for (unsigned i = 0; i < n; i++)
		req->offsets[i] = lines[i];
	req->num_lines = n;
	req->config.flags = flags;
	strcpy(req->consumer, "gpio_cdev");
}

/* The boot check drives edges onto lines 12 and 13 and says so on the
 * command line; in the run of every program (boot.user.init) nothing
 * drives them, and the cases that wait for them have nothing to see. */
static int edges_driven(void)
{
	static char buf[512];
	utest_mount_proc();
	long fd = sys_openat(AT_FDCWD, "/proc/cmdline", O_RDONLY, 0);
	if (fd < 0)
		return 0;
	long n = sys_read((int)fd, buf, sizeof buf - 1);
	sys_close((int)fd);
	buf[n > 0 ? n : 0] = 0;
	for (const char *p = buf; *p; p++)
		if (!strncmp(p, "gpio_cdev_edges", 15))
			return 1;
	return 0;
}

/* The cases know the Kirkwood board's two banks; the Orion5x board of the
 * run of every program on it has one other. */
static int kirkwood_banks(void)
{
	int fd = open_chip("gpiochip1");
	if (fd < 0)
		return 0;
	sys_close(fd);
	return 1;
}

UTEST(edges_driven_onto_a_pin_are_read_as_events)
{
	if (!edges_driven())
		return;
	int fd = open_chip("gpiochip0");
	UT_ASSERT(fd >= 0);
	static struct gpio_v2_line_request req;
	static const __u32 line12[] = {12};
	request_lines(&req, line12, 1,
		      GPIO_V2_LINE_FLAG_INPUT | GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING);
	UT_ASSERT(sys_ioctl(fd, GPIO_V2_GET_LINE_IOCTL, (unsigned long)&req) == 0);
	/* The simulator raises the pin at 1 s and lowers it at 1.1 s. */
	struct gpio_v2_line_event ev[2];
	long n = sys_read(req.fd, &ev[0], sizeof ev[0]);
	UT_EXPECT_EQ(n, (long)sizeof ev[0]);
	n = sys_read(req.fd, &ev[1], sizeof ev[1]);
	UT_EXPECT_EQ(n, (long)sizeof ev[1]);
	UT_EXPECT_EQ(ev[0].id, GPIO_V2_LINE_EVENT_RISING_EDGE);
	UT_EXPECT_EQ(ev[1].id, GPIO_V2_LINE_EVENT_FALLING_EDGE);
	UT_EXPECT_EQ(ev[0].offset, 12);
	UT_EXPECT_EQ(ev[0].seqno, 1);
	UT_EXPECT_EQ(ev[1].line_seqno, 2);
	UT_EXPECT(ev[1].timestamp_ns - ev[0].timestamp_ns >= 90000000ull);
	UT_EXPECT(ev[1].timestamp_ns - ev[0].timestamp_ns <= 110000000ull);
	/* Too small a buffer for one record. */
	UT_EXPECT_EQ(sys_read(req.fd, &ev[0], 47), -EINVAL);
	sys_close(req.fd);
	sys_close(fd);
}

UTEST(both_banks_and_their_facts)
{
	if (!kirkwood_banks())
		return;
	static const struct {
		const char *node;
		unsigned lines;
	} banks[] = {{"gpiochip0", 32}, {"gpiochip1", 18}};
	for (unsigned i = 0; i < 2; i++) {
		int fd = open_chip(banks[i].node);
		UT_ASSERT(fd >= 0);
		struct gpiochip_info ci;
		UT_EXPECT_EQ(sys_ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, (unsigned long)&ci), 0);
		UT_EXPECT_STREQ(ci.name, banks[i].node);
		UT_EXPECT_EQ(ci.lines, banks[i].lines);
		sys_close(fd);
	}
	/* The power-off line is the kernel's. */
	int fd = open_chip("gpiochip1");
	UT_ASSERT(fd >= 0);
	static struct gpio_v2_line_info li;
	memset(&li, 0, sizeof li);
	li.offset = 17;
	UT_EXPECT_EQ(sys_ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, (unsigned long)&li), 0);
	UT_EXPECT(li.flags & GPIO_V2_LINE_FLAG_USED);
	li.offset = 18;
	UT_EXPECT_EQ(sys_ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, (unsigned long)&li), -EINVAL);
	sys_close(fd);
}

UTEST(a_line_driven_and_read_back)
{
	if (!kirkwood_banks())
		return;
	int fd = open_chip("gpiochip0");
	UT_ASSERT(fd >= 0);
	static struct gpio_v2_line_request req;
	static const __u32 line5[] = {5};
	request_lines(&req, line5, 1, GPIO_V2_LINE_FLAG_OUTPUT);
	UT_ASSERT(sys_ioctl(fd, GPIO_V2_GET_LINE_IOCTL, (unsigned long)&req) == 0);
	UT_EXPECT(syscall3(__NR_fcntl64, req.fd, F_GETFD, 0) & FD_CLOEXEC);
	struct gpio_v2_line_values lv = {1, 1};
	UT_EXPECT_EQ(sys_ioctl(req.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, (unsigned long)&lv), 0);
	lv.bits = 0;
	UT_EXPECT_EQ(sys_ioctl(req.fd, GPIO_V2_LINE_GET_VALUES_IOCTL, (unsigned long)&lv), 0);
	UT_EXPECT_EQ(lv.bits, 1);
	lv.bits = 0;
	UT_EXPECT_EQ(sys_ioctl(req.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, (unsigned long)&lv), 0);
	UT_EXPECT_EQ(sys_ioctl(req.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, 0x1000ul), -EFAULT);

	static struct gpio_v2_line_info li;
	memset(&li, 0, sizeof li);
	li.offset = 5;
	UT_EXPECT_EQ(sys_ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, (unsigned long)&li), 0);
	UT_EXPECT_STREQ(li.consumer, "gpio_cdev");
	UT_EXPECT_EQ(li.flags, GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT);
	sys_close(req.fd);
	sys_close(fd);
}

UTEST(lines_in_use_and_malformed_requests)
{
	if (!kirkwood_banks())
		return;
	int fd = open_chip("gpiochip1");
	UT_ASSERT(fd >= 0);
	static struct gpio_v2_line_request req, again;
	static const __u32 held[] = {3, 17};
	request_lines(&req, held, 2, GPIO_V2_LINE_FLAG_INPUT);
	UT_EXPECT_EQ(sys_ioctl(fd, GPIO_V2_GET_LINE_IOCTL, (unsigned long)&req), -EBUSY);
	/* Line 3 was given back: a request of it alone succeeds, and a second one is refused. */
	request_lines(&req, held, 1, GPIO_V2_LINE_FLAG_INPUT);
	UT_ASSERT(sys_ioctl(fd, GPIO_V2_GET_LINE_IOCTL, (unsigned long)&req) == 0);
	request_lines(&again, held, 1, GPIO_V2_LINE_FLAG_INPUT);
	UT_EXPECT_EQ(sys_ioctl(fd, GPIO_V2_GET_LINE_IOCTL, (unsigned long)&again), -EBUSY);
	struct gpiohandle_request hr;
	memset(&hr, 0, sizeof hr);
	hr.lines = 1;
	hr.lineoffsets[0] = 3;
	hr.flags = GPIOHANDLE_REQUEST_INPUT;
	UT_EXPECT_EQ(sys_ioctl(fd, GPIO_GET_LINEHANDLE_IOCTL, (unsigned long)&hr), -EBUSY);
	/* Writing to an input. */
	struct gpio_v2_line_values lv = {1, 1};
	UT_EXPECT_EQ(sys_ioctl(req.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, (unsigned long)&lv), -EPERM);
	sys_close(req.fd);

	/* Malformed: 65 lines, an edge on an output, an unknown call. */
	request_lines(&again, held, 1, GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_EDGE_RISING);
	UT_EXPECT_EQ(sys_ioctl(fd, GPIO_V2_GET_LINE_IOCTL, (unsigned long)&again), -EINVAL);
	request_lines(&again, held, 1, GPIO_V2_LINE_FLAG_INPUT);
	again.num_lines = 65;
	UT_EXPECT_EQ(sys_ioctl(fd, GPIO_V2_GET_LINE_IOCTL, (unsigned long)&again), -EINVAL);
	UT_EXPECT_EQ(sys_ioctl(fd, GPIO_V2_GET_LINE_IOCTL, 0x1000ul), -EFAULT);
	UT_EXPECT_EQ(sys_ioctl(fd, 0xB4FF, 0), -EINVAL);
	/* None of it kept line 3. */
	request_lines(&req, held, 1, GPIO_V2_LINE_FLAG_INPUT);
	UT_ASSERT(sys_ioctl(fd, GPIO_V2_GET_LINE_IOCTL, (unsigned long)&req) == 0);
	sys_close(req.fd);
	sys_close(fd);
}

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, DIR "/gpiochip0", O_RDONLY, 0), -EACCES);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, DIR "/gpiochip0", O_RDWR, 0), -EACCES);
}

UTEST(only_the_administrator_opens_the_chips)
{
	int fd = open_chip("gpiochip0");
	UT_ASSERT(fd >= 0);
	sys_close(fd);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
}

/* The "gpio" class: a line exported and given back by number, its files
 * between; the class files are the administrator's. */
#define SYS "/gpio_cdev.sys"

static long write_text(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return r;
}

static void export_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, SYS "/class/gpio/export", O_WRONLY, 0), -EACCES);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, SYS "/class/gpio/unexport", O_WRONLY, 0), -EACCES);
}

UTEST(lines_exported_through_the_class)
{
	if (!kirkwood_banks())
		return;
	sys_mkdirat(AT_FDCWD, SYS, 0755);
	UT_ASSERT(sys_mount("sysfs", SYS, "sysfs", 0, 0) == 0);
	UT_EXPECT_EQ(write_text(SYS "/class/gpio/export", "44\n"), 3);
	UT_EXPECT_EQ(write_text(SYS "/class/gpio/export", "44"), -EBUSY);
	UT_EXPECT_EQ(write_text(SYS "/class/gpio/export", "4x"), -EINVAL);
	UT_EXPECT_EQ(write_text(SYS "/class/gpio/export", "49"), -EBUSY); /* the power-off line */
	UT_EXPECT_EQ(write_text(SYS "/class/gpio/gpio44/value", "1"), -EPERM);
	UT_EXPECT_EQ(write_text(SYS "/class/gpio/gpio44/direction", "low"), 3);
	UT_EXPECT_EQ(write_text(SYS "/class/gpio/gpio44/value", "1"), 1);
	/* The line shows as used through the character device as well. */
	int fd = open_chip("gpiochip1");
	UT_ASSERT(fd >= 0);
	static struct gpio_v2_line_info li;
	memset(&li, 0, sizeof li);
	li.offset = 12;
	UT_EXPECT_EQ(sys_ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, (unsigned long)&li), 0);
	UT_EXPECT_STREQ(li.consumer, "sysfs");
	UT_EXPECT_EQ(li.flags, GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT);
	sys_close(fd);
	utest_unprivileged(UTEST_UNPRIVILEGED, export_refused, 0);
	UT_EXPECT_EQ(write_text(SYS "/class/gpio/unexport", "44"), 2);
	UT_EXPECT_EQ(write_text(SYS "/class/gpio/unexport", "44"), -EINVAL);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, SYS "/class/gpio/gpio44", O_RDONLY, 0), -ENOENT);
	syscall2(__NR_umount, __SC(SYS), 0);
}

/* Edges on an exported line wake a poller of its "value": the simulator
 * raises line 13 at 1.5 s and lowers it at 1.6 s. */
static short poll_value(int fd)
{
	struct pollfd p = {.fd = fd, .events = POLLPRI | POLLERR};
	long n = syscall3(__NR_poll, __SC(&p), 1, 3000);
	return n == 1 ? p.revents : (short)-1;
}

UTEST(edges_wake_a_poller_of_the_value)
{
	if (!edges_driven())
		return;
	sys_mkdirat(AT_FDCWD, SYS, 0755);
	UT_ASSERT(sys_mount("sysfs", SYS, "sysfs", 0, 0) == 0);
	UT_ASSERT(write_text(SYS "/class/gpio/export", "13") == 2);
	UT_EXPECT_EQ(write_text(SYS "/class/gpio/gpio13/edge", "both"), 4);
	int fd = (int)sys_openat(AT_FDCWD, SYS "/class/gpio/gpio13/value", O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	char v[4] = {0};
	UT_EXPECT_EQ(sys_read(fd, v, sizeof v), 2);
	UT_EXPECT_EQ(poll_value(fd), POLLPRI | POLLERR);
	UT_EXPECT_EQ(sys_lseek(fd, 0, 0), 0);
	UT_EXPECT_EQ(sys_read(fd, v, sizeof v), 2);
	UT_EXPECT_EQ(v[0], '1');
	UT_EXPECT_EQ(poll_value(fd), POLLPRI | POLLERR);
	UT_EXPECT_EQ(sys_lseek(fd, 0, 0), 0);
	UT_EXPECT_EQ(sys_read(fd, v, sizeof v), 2);
	UT_EXPECT_EQ(v[0], '0');
	sys_close(fd);
	UT_EXPECT_EQ(write_text(SYS "/class/gpio/unexport", "13"), 2);
	syscall2(__NR_umount, __SC(SYS), 0);
}
