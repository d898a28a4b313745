/* The user benchmarks of device files: a pseudo terminal's round trip and
 * bandwidth, and a GPIO line driven through a line request. */
#include <ovrin/fcntl.h>
#include <ovrin/gpio.h>
#include <ovrin/ioctl.h>
#include <ovrin/termios.h>
#include <user/string.h>
#include "ubench.h"

/* Pseudo terminals: a devtmpfs with a devpts instance beside its ptmx,
 * mounted once; a new pair, unlocked, its master raw as every master
 * starts.  The slave opens in the child and is made raw there. */
#define PTY_DIR "/ubench_dev"

static int pty_master(char *slave, long size)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, PTY_DIR, 0755);
		check("mount devtmpfs", sys_mount("devtmpfs", PTY_DIR, "devtmpfs", 0, 0));
		sys_mkdirat(AT_FDCWD, PTY_DIR "/pts", 0755);
		check("mount devpts", sys_mount("devpts", PTY_DIR "/pts", "devpts", 0, 0));
		mounted = 1;
	}
	int m = (int)check("open ptmx", sys_openat(AT_FDCWD, PTY_DIR "/ptmx", O_RDWR | O_NOCTTY, 0));
	unsigned n;
	int zero = 0;
	check("TIOCGPTN", sys_ioctl(m, TIOCGPTN, (unsigned long)&n));
	check("TIOCSPTLCK", sys_ioctl(m, TIOCSPTLCK, (unsigned long)&zero));
	user_snprintf(slave, (__SIZE_TYPE__)size, PTY_DIR "/pts/%u", n);
	return m;
}

static int raw_slave(const char *path)
{
	int s = (int)check("open slave", sys_openat(AT_FDCWD, path, O_RDWR | O_NOCTTY, 0));
	struct termios t;
	check("TCGETS", sys_ioctl(s, TCGETS, (unsigned long)&t));
	t.c_iflag = 0;
	t.c_oflag = 0;
	t.c_lflag = 0;
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	check("TCSETS", sys_ioctl(s, TCSETS, (unsigned long)&t));
	return s;
}

/* One byte written to the master, read from the raw slave by the child,
 * written back there and read from the master. */
void bench_pty_rtt(long n)
{
	char slave[48], c = 'x';
	int m = pty_master(slave, sizeof slave);
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_close(m);
		int s = raw_slave(slave);
		check("write", sys_write(s, &c, 1));
		/* The master's close ends the reads: a read asleep when it
		 * comes sees the other side closed (-EIO), one begun after
		 * the hang-up reads the end of file (0). */
		long r;
		while ((r = sys_read(s, &c, 1)) == 1)
			check("write", sys_write(s, &c, 1));
		if (r != 0 && r != -EIO)
			fail("read", r);
		sys_exit(0);
	}
	check("read", sys_read(m, &c, 1));
	for (int i = 0; i < WARMUP; i++) {
		check("write", sys_write(m, &c, 1));
		check("read", sys_read(m, &c, 1));
	}
	struct rusage before, after;
	usage(&before);
	phase("pty_rtt", n, "round-trips");
	start();
	for (long i = 0; i < n; i++) {
		sys_write(m, &c, 1);
		sys_read(m, &c, 1);
	}
	stop();
	usage(&after);
	count("pty_rtt", "switches-of-parent",
	      (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
	sys_close(m);
	reap(pid);
}

/* PTY_BYTES in CHUNK-sized writes to the master, read by the child from
 * the raw slave; the child says on a pipe when it has them all. */
void bench_pty_bw(long n)
{
	char slave[48], c = 0;
	int done[2];
	int m = pty_master(slave, sizeof slave);
	check("pipe", sys_pipe2(done, 0));
	long pid = check("fork", sys_fork());
	if (pid == 0) {
		sys_close(m);
		sys_close(done[0]);
		int s = raw_slave(slave);
		check("write", sys_write(done[1], &c, 1));
		for (int i = 0; i < WARMUP; i++)
			if (read_all(s, chunk, CHUNK) != CHUNK)
				sys_exit(2);
		check("write", sys_write(done[1], &c, 1));
		for (long got = 0; got < n;) {
			long r = check("read", sys_read(s, chunk, CHUNK));
			if (r == 0)
				sys_exit(3);
			got += r;
		}
		check("write", sys_write(done[1], &c, 1));
		sys_exit(0);
	}
	sys_close(done[1]);
	memset(chunk, 't', sizeof chunk);
	/* The slave must be raw before anything is sent. */
	check("read", sys_read(done[0], &c, 1));
	for (int i = 0; i < WARMUP; i++)
		write_all(m, chunk, CHUNK);
	check("read", sys_read(done[0], &c, 1));
	struct rusage before, after;
	usage(&before);
	phase("pty_bw", n, "bytes");
	start();
	for (long sent = 0; sent < n; sent += CHUNK)
		sys_write(m, chunk, (__kernel_size_t)(n - sent < CHUNK ? n - sent : CHUNK));
	sys_read(done[0], &c, 1);
	stop();
	usage(&after);
	count("pty_bw", "switches-of-writer",
	      (after.ru_nvcsw + after.ru_nivcsw) - (before.ru_nvcsw + before.ru_nivcsw));
	sys_close(m);
	sys_close(done[0]);
	reap(pid);
}

/* A line of the first GPIO bank driven through a line request: one
 * set-values ioctl per iteration, the level alternating. */
#define GPIO_DIR "/ubench_gpio"

void bench_gpio_set_values(long n)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, GPIO_DIR, 0755);
		check("mount devtmpfs", sys_mount("devtmpfs", GPIO_DIR, "devtmpfs", 0, 0));
		mounted = 1;
	}
	int chip = (int)check("open gpiochip0", sys_openat(AT_FDCWD, GPIO_DIR "/gpiochip0", O_RDWR | O_CLOEXEC, 0));
	static struct gpio_v2_line_request req;
	memset(&req, 0, sizeof req);
	req.offsets[0] = 5;
	req.num_lines = 1;
	req.config.flags = GPIO_V2_LINE_FLAG_OUTPUT;
	check("line request", sys_ioctl(chip, GPIO_V2_GET_LINE_IOCTL, (unsigned long)&req));
	static struct gpio_v2_line_values lv[2] = {{0, 1}, {1, 1}};
	for (int i = 0; i < WARMUP; i++)
		check("set values", sys_ioctl(req.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, (unsigned long)&lv[i & 1]));
	phase("gpio_set_values", n, "ioctls");
	start();
	for (long i = 0; i < n; i++)
		sys_ioctl(req.fd, GPIO_V2_LINE_SET_VALUES_IOCTL, (unsigned long)&lv[i & 1]);
	stop();
	sys_close(req.fd);
	sys_close(chip);
}
