/* adjtimex and settimeofday as a program sees them: reading the clock's
 * discipline needs no right, changing it does; bad records and values
 * give their exact errors and change nothing; the administrator steers
 * the clock's frequency.  And a driver's dynamic clock through its
 * descriptor: read, set and adjusted, refused through a read-only file,
 * failing once unregistered while its file still closes. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/poll.h>
#include <ovrin/unistd.h>
#include <ovrin/time.h>
#include <ovrin/timex.h>
#include <user/syscall.h>
#include <user/test.h>

/* Kernel space: no user access reaches it. */
#define FAULT ((void *)0xc0000000)

static long adjtimex(struct old_timex32 *t)
{
	return syscall1(__NR_adjtimex_time32, __SC(t));
}

static long settimeofday(const struct __kernel_old_timeval *tv)
{
	return syscall2(__NR_settimeofday, __SC(tv), 0);
}

static struct old_timex32 ask(unsigned int modes)
{
	struct old_timex32 t = {0};
	t.modes = modes;
	return t;
}

/* A request nobody may write back into: it must change nothing. */
static const struct old_timex32 read_only_request = {.modes = ADJ_FREQUENCY, .freq = 6553600};

UTEST(anyone_reads_the_discipline)
{
	struct old_timex32 t = ask(0);
	struct __kernel_timespec before, after;
	sys_clock_gettime(CLOCK_REALTIME, &before);
	long state = adjtimex(&t);
	sys_clock_gettime(CLOCK_REALTIME, &after);
	UT_EXPECT(state >= TIME_OK && state <= TIME_ERROR);
	UT_EXPECT_EQ(t.tolerance, 32768000);
	UT_EXPECT_EQ(t.precision, 1);
	UT_EXPECT_EQ(t.tick, 10000);
	/* The wall clock's time, in microseconds. */
	UT_EXPECT(t.time.tv_sec >= before.tv_sec && t.time.tv_sec <= after.tv_sec);
	UT_EXPECT(t.time.tv_usec >= 0 && t.time.tv_usec < 1000000);
}

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct old_timex32 freq = ask(ADJ_FREQUENCY), slew = ask(ADJ_OFFSET_SINGLESHOT), left = ask(ADJ_OFFSET_SS_READ),
			   read = ask(0);
	freq.freq = 65536;
	slew.offset = 1000;
	struct __kernel_old_timeval tv = {1000000000, 0};
	UT_EXPECT_EQ(adjtimex(&freq), -EPERM);
	UT_EXPECT_EQ(adjtimex(&slew), -EPERM);
	UT_EXPECT_EQ(settimeofday(&tv), -EPERM);
	UT_EXPECT(adjtimex(&left) >= 0);
	UT_EXPECT_EQ(left.offset, 0);
	UT_EXPECT(adjtimex(&read) >= 0);
	UT_EXPECT_EQ(read.freq, 0);
}

UTEST(only_the_administrator_steers_the_clock)
{
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
}

UTEST(bad_requests_change_nothing)
{
	struct old_timex32 tick_low = ask(ADJ_TICK), tick_high = ask(ADJ_TICK), bare = ask(0x8000);
	tick_low.tick = 8999;
	tick_high.tick = 11001;
	struct __kernel_old_timeval usec_high = {1000000000, 1000000}, usec_neg = {1000000000, -1}, sec_neg = {-1, 0};
	const struct {
		const char *what;
		long got, want;
	} rows[] = {
		{"tick 8,999", adjtimex(&tick_low), -EINVAL},
		{"tick 11,001", adjtimex(&tick_high), -EINVAL},
		{"single shot without the offset bit", adjtimex(&bare), -EINVAL},
		{"record in kernel space", adjtimex(FAULT), -EFAULT},
		{"record that cannot be written back", adjtimex((struct old_timex32 *)&read_only_request), -EFAULT},
		{"settimeofday with 1,000,000 µs", settimeofday(&usec_high), -EINVAL},
		{"settimeofday with negative µs", settimeofday(&usec_neg), -EINVAL},
		{"settimeofday before 1970", settimeofday(&sec_neg), -EINVAL},
		{"settimeofday from kernel space", settimeofday(FAULT), -EFAULT},
	};
	for (unsigned int i = 0; i < sizeof rows / sizeof rows[0]; i++) {
		if (rows[i].got != rows[i].want)
			utest_fail(__FILE__, __LINE__, rows[i].what, "%ld != %ld", rows[i].got, rows[i].want);
	}
	struct old_timex32 now = ask(0);
	adjtimex(&now);
	UT_EXPECT_EQ(now.tick, 10000);
	UT_EXPECT_EQ(now.freq, 0);
}

UTEST(the_administrator_steers_the_frequency)
{
	struct old_timex32 t = ask(ADJ_FREQUENCY);
	t.freq = 6553600; /* 100 ppm */
	UT_EXPECT(adjtimex(&t) >= 0);
	struct old_timex32 now = ask(0);
	adjtimex(&now);
	UT_EXPECT_EQ(now.freq, 6553600);
	/* Beyond 500 ppm it is clamped. */
	t.freq = 39321600;
	adjtimex(&t);
	adjtimex(&now);
	UT_EXPECT_EQ(now.freq, 32768000);
	t.freq = 0;
	UT_EXPECT(adjtimex(&t) >= 0);
	adjtimex(&now);
	UT_EXPECT_EQ(now.freq, 0);
}

/* A dynamic clock: the test driver's clock behind /dev/testclock0
 * (tests/modules/mt_clock, loaded from /opt/tests), reached through an open
 * descriptor as the clock id (~fd << 3) | 3.  The driver's clock stands
 * still at the time last set. */
#define CLOCK_MODULE "/opt/tests/mt_clock.ko"
#define CLOCK_DIR "/timeadj.d"
#define CLOCK_NODE CLOCK_DIR "/testclock0"

static int clock_loaded;

static void load_clock(void)
{
	if (clock_loaded)
		return;
	sys_mkdirat(AT_FDCWD, CLOCK_DIR, 0755);
	sys_mount("devtmpfs", CLOCK_DIR, "devtmpfs", 0, 0);
	sys_mkdirat(AT_FDCWD, "/sys", 0555);
	sys_mount("sysfs", "/sys", "sysfs", 0, 0);
	long fd = sys_openat(AT_FDCWD, CLOCK_MODULE, O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	long r = syscall3(__NR_finit_module, fd, (long)"", 0);
	sys_close((int)fd);
	UT_ASSERT(r == 0 || r == -EEXIST);
	clock_loaded = 1;
}

static int fd_clock(int fd)
{
	return (int)((~(unsigned int)fd << 3) | 3);
}

static long clock_settime(int clock, const struct __kernel_timespec *ts)
{
	return syscall2(__NR_clock_settime, clock, __SC(ts));
}

static long clock_getres(int clock, struct __kernel_timespec *ts)
{
	return syscall2(__NR_clock_getres, clock, __SC(ts));
}

static long clock_adjtime(int clock, struct __kernel_timex *tx)
{
	return syscall2(__NR_clock_adjtime, clock, __SC(tx));
}

UTEST(a_dynamic_clock_is_read_set_and_adjusted_through_its_descriptor)
{
	load_clock();
	int fd = (int)sys_openat(AT_FDCWD, CLOCK_NODE, O_RDWR, 0);
	UT_ASSERT(fd >= 0);
	int clock = fd_clock(fd);
	struct __kernel_timespec set = {1000, 5}, got = {0, 0};
	UT_EXPECT_EQ(clock_settime(clock, &set), 0);
	UT_EXPECT_EQ(sys_clock_gettime(clock, &got), 0);
	UT_EXPECT_EQ(got.tv_sec, 1000);
	UT_EXPECT_EQ(got.tv_nsec, 5);
	UT_EXPECT_EQ(clock_getres(clock, &got), 0);
	UT_EXPECT_EQ(got.tv_sec, 0);
	UT_EXPECT_EQ(got.tv_nsec, 1);

	struct __kernel_timex tx = {0};
	tx.modes = ADJ_FREQUENCY;
	tx.freq = 6553600;
	UT_EXPECT(clock_adjtime(clock, &tx) >= 0);
	struct __kernel_timex now = {0};
	UT_EXPECT(clock_adjtime(clock, &now) >= 0);
	UT_EXPECT_EQ(now.freq, 6553600);
	/* The system clock's own discipline is untouched. */
	struct old_timex32 sys = ask(0);
	adjtimex(&sys);
	UT_EXPECT_EQ(sys.freq, 0);

	/* The file's read goes to the driver, which has none. */
	char text[16];
	UT_EXPECT_EQ(sys_read(fd, text, sizeof text), -EINVAL);
	UT_EXPECT_EQ(sys_close(fd), 0);
	/* A closed descriptor is no clock. */
	UT_EXPECT_EQ(sys_clock_gettime(clock, &got), -EINVAL);
}

static void read_only_clock(int who, void *arg)
{
	int fd = *(int *)arg;
	struct __kernel_timespec set = {2000, 0}, got = {0, 0};
	struct __kernel_timex tx = {0};
	tx.modes = ADJ_FREQUENCY;
	UT_EXPECT_EQ(sys_clock_gettime(fd_clock(fd), &got), 0);
	UT_EXPECT_EQ(clock_settime(fd_clock(fd), &set), -EACCES);
	UT_EXPECT_EQ(clock_adjtime(fd_clock(fd), &tx), -EACCES);
	/* Nor can the node be opened for writing. */
	if (who)
		UT_EXPECT_EQ(sys_openat(AT_FDCWD, CLOCK_NODE, O_RDWR, 0), -EACCES);
}

UTEST(a_dynamic_clock_is_set_only_through_a_descriptor_open_for_writing)
{
	load_clock();
	int fd = (int)sys_openat(AT_FDCWD, CLOCK_NODE, O_RDONLY, 0);
	UT_ASSERT(fd >= 0);
	read_only_clock(0, &fd);
	utest_unprivileged(UTEST_UNPRIVILEGED, read_only_clock, &fd);
	sys_close(fd);

	/* A descriptor of another kind of file, and a bad time to set. */
	int other = (int)sys_openat(AT_FDCWD, CLOCK_MODULE, O_RDONLY, 0);
	struct __kernel_timespec got = {0, 0}, bad = {1, 1000000000};
	UT_EXPECT_EQ(sys_clock_gettime(fd_clock(other), &got), -EINVAL);
	sys_close(other);
	int rw = (int)sys_openat(AT_FDCWD, CLOCK_NODE, O_RDWR, 0);
	UT_EXPECT_EQ(clock_settime(fd_clock(rw), &bad), -EINVAL);
	sys_close(rw);
}

UTEST(an_unregistered_dynamic_clock_fails_but_its_file_closes)
{
	load_clock();
	int fd = (int)sys_openat(AT_FDCWD, CLOCK_NODE, O_RDWR, 0);
	UT_ASSERT(fd >= 0);
	int p = (int)sys_openat(AT_FDCWD, "/sys/module/mt_clock/parameters/unplug", O_WRONLY, 0);
	UT_ASSERT(p >= 0);
	UT_EXPECT_EQ(sys_write(p, "1", 1), 1);
	sys_close(p);

	struct __kernel_timespec ts = {3000, 0};
	struct __kernel_timex tx = {0};
	char c;
	UT_EXPECT_EQ(sys_clock_gettime(fd_clock(fd), &ts), -ENODEV);
	UT_EXPECT_EQ(clock_settime(fd_clock(fd), &ts), -ENODEV);
	UT_EXPECT_EQ(clock_adjtime(fd_clock(fd), &tx), -ENODEV);
	UT_EXPECT_EQ(sys_read(fd, &c, 1), -ENODEV);
	struct pollfd pfd = {fd, POLLIN, 0};
	UT_EXPECT_EQ(syscall3(__NR_poll, __SC(&pfd), 1, 0), 1);
	UT_EXPECT_EQ(pfd.revents, POLLERR);
	/* The node went with the device. */
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, CLOCK_NODE, O_RDWR, 0), -ENOENT);
	UT_EXPECT_EQ(sys_close(fd), 0);
	UT_EXPECT_EQ(syscall2(__NR_delete_module, (long)"mt_clock", O_NONBLOCK), 0);
	clock_loaded = 0;
}
