/* The RTC character device, its sysfs files and /proc/driver/rtc on the
 * board with the test RTC (started at 2026-01-01 00:00:00 UTC): the clock
 * set the system time at boot; one opener at a time; the event word's
 * read rules and an alarm's event; set and read time with bad records
 * refused; the rights of setting the time and fast periodic events;
 * max_user_freq and wakealarm; the alarm clocks, which need the RTC to
 * wake the system and the wake-alarm right to arm.  Where there is no
 * /dev/rtc0 the alarm clocks are refused and every other case returns at
 * once. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/rtc.h>
#include <ovrin/signal.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/rtc.d"
#define DEV DIR "/dev/rtc0"
#define SYS DIR "/sys/class/rtc/rtc0/"
#define START 1767225600LL
/* An address nothing is mapped at. */
#define BAD_PTR 16UL

static int mounted;
static int inherited = -1;

static int ready(void)
{
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, DIR, 0755);
		sys_mkdirat(AT_FDCWD, DIR "/dev", 0755);
		sys_mkdirat(AT_FDCWD, DIR "/sys", 0755);
		mounted = sys_mount("devtmpfs", DIR "/dev", "devtmpfs", 0, 0) == 0 &&
					  sys_mount("sysfs", DIR "/sys", "sysfs", 0, 0) == 0
				  ? 1
				  : -1;
	}
	if (mounted < 0)
		return 0;
	long fd = sys_openat(AT_FDCWD, DEV, O_RDONLY, 0);
	if (fd == -ENOENT)
		return 0;
	if (fd >= 0)
		sys_close((int)fd);
	return 1;
}

static int open_rtc(int flags)
{
	long fd = sys_openat(AT_FDCWD, DEV, flags, 0);
	return fd < 0 ? (int)fd : (int)fd;
}

static long ioc(int fd, unsigned cmd, const void *arg)
{
	return sys_ioctl(fd, cmd, (unsigned long)arg);
}

static long write_file(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return n;
}

static long long now_secs(int fd)
{
	struct rtc_time tm;
	if (ioc(fd, RTC_CMD_READ_TIME, &tm) != 0)
		return -1;
	/* Days from 1970 to the date, for the dates these cases see. */
	static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
	long long y = tm.tm_year + 1900;
	long long days = (y - 1970) * 365 + (y - 1969) / 4 - (y - 1901) / 100 + (y - 1601) / 400 + before[tm.tm_mon] +
			 tm.tm_mday - 1;
	if (tm.tm_mon > 1 && ((y % 4 == 0 && y % 100) || y % 400 == 0))
		days++;
	return days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
}

UTEST(the_clock_set_the_system_time_at_boot)
{
	if (!ready())
		return;
	struct __kernel_timespec ts;
	UT_ASSERT(sys_clock_gettime(CLOCK_REALTIME, &ts) == 0);
	UT_EXPECT(ts.tv_sec >= START && ts.tv_sec < START + 30);
	char buf[64];
	UT_EXPECT(utest_read_file(SYS "hctosys", buf, sizeof(buf)) == 2);
	UT_EXPECT_STREQ(buf, "1\n");
	UT_EXPECT(utest_mount_proc());
	UT_EXPECT(utest_read_file("/proc/driver/rtc", buf, sizeof(buf)) > 0);
	UT_EXPECT(strncmp(buf, "rtc_time\t: 00:00:", 17) == 0);
}

UTEST(one_opener_and_the_event_word)
{
	if (!ready())
		return;
	int fd = open_rtc(O_RDONLY | O_NONBLOCK);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(open_rtc(O_RDONLY), -EBUSY);
	unsigned int word[2] = {0, 0};
	UT_EXPECT_EQ(sys_read(fd, word, 2), -EINVAL);
	UT_EXPECT_EQ(sys_read(fd, word, 8), -EAGAIN);

	/* An alarm two seconds ahead, armed: its event is read as one alarm. */
	long long now = now_secs(fd);
	UT_ASSERT(now >= START);
	struct rtc_wkalrm alarm;
	memset(&alarm, 0, sizeof(alarm));
	UT_EXPECT_EQ(ioc(fd, RTC_CMD_READ_TIME, &alarm.time), 0);
	alarm.time.tm_sec += 2;
	if (alarm.time.tm_sec >= 60)
		alarm.time.tm_sec -= 2; /* never near a minute's end this early */
	alarm.enabled = 1;
	UT_EXPECT_EQ(ioc(fd, RTC_CMD_SET_WAKE_ALARM, &alarm), 0);
	struct rtc_wkalrm back;
	UT_EXPECT_EQ(ioc(fd, RTC_CMD_READ_WAKE_ALARM, &back), 0);
	UT_EXPECT_EQ(back.enabled, 1);
	UT_EXPECT_EQ(back.time.tm_sec, alarm.time.tm_sec);
	sys_close(fd);

	fd = open_rtc(O_RDONLY);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(sys_read(fd, word, 8), 4);
	UT_EXPECT_EQ(word[0], 0x1a0);
	UT_EXPECT_EQ(ioc(fd, RTC_CMD_READ_WAKE_ALARM, &back), 0);
	UT_EXPECT_EQ(back.enabled, 0);
	sys_close(fd);
}

UTEST(time_set_and_bad_records)
{
	if (!ready())
		return;
	int fd = open_rtc(O_RDONLY);
	UT_ASSERT(fd >= 0);
	struct rtc_time tm;
	UT_ASSERT(ioc(fd, RTC_CMD_READ_TIME, &tm) == 0);
	struct rtc_time set = tm;
	set.tm_year = 128; /* 2028-02-29 */
	set.tm_mon = 1;
	set.tm_mday = 29;
	UT_EXPECT_EQ(ioc(fd, RTC_CMD_SET_TIME, &set), 0);
	struct rtc_time got;
	UT_EXPECT_EQ(ioc(fd, RTC_CMD_READ_TIME, &got), 0);
	UT_EXPECT_EQ(got.tm_year, 128);
	UT_EXPECT_EQ(got.tm_mon, 1);
	UT_EXPECT_EQ(got.tm_mday, 29);

	/* Times that are no times are refused before the clock, which keeps
	 * what it had. */
	static const struct {
		int field, value;
	} bad[] = {{0, 60}, {4, -1}, {3, 30}, {2, 24}, {5, 69}};
	for (unsigned i = 0; i < sizeof(bad) / sizeof(bad[0]); i++) {
		struct rtc_time b = set;
		((int *)&b)[bad[i].field] = bad[i].value;
		if (bad[i].field == 3)
			b.tm_mon = 1; /* February 30th */
		UT_EXPECT_EQ(ioc(fd, RTC_CMD_SET_TIME, &b), -EINVAL);
	}
	UT_EXPECT_EQ(ioc(fd, RTC_CMD_READ_TIME, &got), 0);
	UT_EXPECT_EQ(got.tm_year, 128);
	UT_EXPECT_EQ(sys_ioctl(fd, RTC_CMD_SET_TIME, BAD_PTR), -EFAULT);
	UT_EXPECT_EQ(sys_ioctl(fd, RTC_CMD_READ_TIME, BAD_PTR), -EFAULT);
	UT_EXPECT_EQ(sys_ioctl(fd, _IO('p', 0x7f), 0), -ENOTTY);

	UT_EXPECT_EQ(ioc(fd, RTC_CMD_SET_TIME, &tm), 0); /* back to where it was */
	sys_close(fd);
}

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct rtc_time tm;
	UT_EXPECT_EQ(ioc(inherited, RTC_CMD_READ_TIME, &tm), 0);
	UT_EXPECT_EQ(ioc(inherited, RTC_CMD_SET_TIME, &tm), -EACCES);
	UT_EXPECT_EQ(sys_ioctl(inherited, RTC_CMD_SET_PERIODIC_FREQ, 128), -EACCES);
	UT_EXPECT_EQ(sys_ioctl(inherited, RTC_CMD_SET_PERIODIC_FREQ, 64), 0);
	UT_EXPECT_EQ(write_file(SYS "max_user_freq", "32"), -EACCES);
}

/* The rate max_user_freq names is the fastest allowed: one above it is
 * refused too. */
static void one_above_the_limit(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(sys_ioctl(inherited, RTC_CMD_SET_PERIODIC_FREQ, 64), -EACCES);
}

UTEST(rights_of_time_and_fast_events)
{
	if (!ready())
		return;
	inherited = open_rtc(O_RDONLY);
	UT_ASSERT(inherited >= 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	UT_ASSERT(write_file(SYS "max_user_freq", "63") == 2);
	utest_unprivileged(UTEST_UNPRIVILEGED, one_above_the_limit, 0);
	UT_ASSERT(write_file(SYS "max_user_freq", "64") == 2);
	/* The administrator may go faster than max_user_freq. */
	UT_EXPECT_EQ(sys_ioctl(inherited, RTC_CMD_SET_PERIODIC_FREQ, 128), 0);
	unsigned int freq = 0;
	UT_EXPECT_EQ(ioc(inherited, RTC_CMD_READ_PERIODIC_FREQ, &freq), 0);
	UT_EXPECT_EQ(freq, 128);
	UT_EXPECT_EQ(sys_ioctl(inherited, RTC_CMD_SET_PERIODIC_FREQ, 8193), -EINVAL);
	sys_close(inherited);
	inherited = -1;
}

/* Switching periodic events on is checked against the rate already set:
 * a rate the administrator raised above max_user_freq is not started by
 * someone without the right, one within it is. */
static void start_periodic(int who, void *arg)
{
	(void)who;
	long want = (long)arg;
	UT_EXPECT_EQ(sys_ioctl(inherited, RTC_CMD_PERIODIC_IRQ_ON, 0), want);
	if (want == 0)
		UT_EXPECT_EQ(sys_ioctl(inherited, RTC_CMD_PERIODIC_IRQ_OFF, 0), 0);
}

UTEST(starting_fast_periodic_events_needs_the_right)
{
	if (!ready())
		return;
	inherited = open_rtc(O_RDONLY);
	UT_ASSERT(inherited >= 0);
	UT_ASSERT(sys_ioctl(inherited, RTC_CMD_SET_PERIODIC_FREQ, 128) == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, start_periodic, (void *)(long)-EACCES);
	UT_ASSERT(sys_ioctl(inherited, RTC_CMD_SET_PERIODIC_FREQ, 64) == 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, start_periodic, (void *)0L);
	sys_close(inherited);
	inherited = -1;
}

UTEST(max_user_freq_and_wakealarm)
{
	if (!ready())
		return;
	char buf[32];
	static const struct {
		const char *in;
		long result;
		const char *reads;
	} freqs[] = {
		{"0x800", 5, "2048\n"},
		{"4096", -EINVAL, "2048\n"},
		{"0", -EINVAL, "2048\n"},
		{"64", 2, "64\n"},
	};
	for (unsigned i = 0; i < sizeof(freqs) / sizeof(freqs[0]); i++) {
		UT_EXPECT_EQ(write_file(SYS "max_user_freq", freqs[i].in), freqs[i].result);
		UT_EXPECT(utest_read_file(SYS "max_user_freq", buf, sizeof(buf)) > 0);
		UT_EXPECT_STREQ(buf, freqs[i].reads);
	}

	int fd = open_rtc(O_RDONLY);
	UT_ASSERT(fd >= 0);
	long long now = now_secs(fd);
	sys_close(fd);
	UT_EXPECT_EQ(write_file(SYS "wakealarm", "+60"), 3);
	UT_EXPECT(utest_read_file(SYS "wakealarm", buf, sizeof(buf)) > 0);
	long long at = 0;
	for (const char *p = buf; *p >= '0' && *p <= '9'; p++)
		at = at * 10 + (*p - '0');
	UT_EXPECT(at >= now + 60 && at <= now + 62);
	UT_EXPECT_EQ(write_file(SYS "wakealarm", "+60"), -EBUSY);
	UT_EXPECT_EQ(write_file(SYS "wakealarm", "+=60"), 4);
	long long moved = 0;
	UT_EXPECT(utest_read_file(SYS "wakealarm", buf, sizeof(buf)) > 0);
	for (const char *p = buf; *p >= '0' && *p <= '9'; p++)
		moved = moved * 10 + (*p - '0');
	UT_EXPECT_EQ(moved, at + 60);
	UT_EXPECT_EQ(write_file(SYS "wakealarm", "0"), 1);
	UT_EXPECT_EQ(utest_read_file(SYS "wakealarm", buf, sizeof(buf)), 0);
	UT_EXPECT_EQ(write_file(SYS "wakealarm", "+=60"), -EINVAL);
}

static long timer_create(int clock, struct sigevent *ev, int *id)
{
	return syscall3(__NR_timer_create, clock, __SC(ev), __SC(id));
}

static void no_wake_alarm_right(int who, void *arg)
{
	(void)who;
	(void)arg;
	struct sigevent none = {.sigev_notify = SIGEV_NONE};
	int id;
	UT_EXPECT_EQ(timer_create(CLOCK_BOOTTIME_ALARM, &none, &id), -EPERM);
	UT_EXPECT_EQ(timer_create(CLOCK_REALTIME_ALARM, &none, &id), -EPERM);
	struct __kernel_timespec req = {0, 1000000};
	UT_EXPECT_EQ(sys_clock_nanosleep(CLOCK_BOOTTIME_ALARM, 0, &req, 0), -EPERM);
	UT_EXPECT_EQ(syscall2(__NR_timerfd_create, CLOCK_BOOTTIME_ALARM, 0), -EPERM);
	UT_EXPECT_EQ(syscall2(__NR_timerfd_create, CLOCK_REALTIME_ALARM, 0), -EPERM);
}

UTEST(alarm_clocks_need_the_rtc)
{
	static const int clocks[] = {CLOCK_REALTIME_ALARM, CLOCK_BOOTTIME_ALARM};
	struct sigevent none = {.sigev_notify = SIGEV_NONE};
	struct __kernel_timespec ts, req = {0, 1000000};
	int id;
	if (!ready()) {
		for (unsigned i = 0; i < 2; i++) {
			UT_EXPECT_EQ(syscall2(__NR_clock_getres, clocks[i], __SC(&ts)), -EINVAL);
			UT_EXPECT_EQ(sys_clock_gettime(clocks[i], &ts), -EINVAL);
			UT_EXPECT_EQ(timer_create(clocks[i], &none, &id), -EOPNOTSUPP);
			UT_EXPECT_EQ(sys_clock_nanosleep(clocks[i], 0, &req, 0), -EOPNOTSUPP);
		}
		return;
	}
	for (unsigned i = 0; i < 2; i++) {
		UT_EXPECT_EQ(syscall2(__NR_clock_getres, clocks[i], __SC(&ts)), 0);
		UT_EXPECT(ts.tv_sec == 0 && ts.tv_nsec > 0);
		UT_EXPECT_EQ(sys_clock_gettime(clocks[i], &ts), 0);
		UT_EXPECT_EQ(sys_clock_nanosleep(clocks[i], 0, &req, 0), 0);
	}
	/* The alarm clocks read as the clocks they follow. */
	struct __kernel_timespec real, alarm;
	UT_EXPECT_EQ(sys_clock_gettime(CLOCK_REALTIME_ALARM, &alarm), 0);
	UT_EXPECT_EQ(sys_clock_gettime(CLOCK_REALTIME, &real), 0);
	UT_EXPECT(real.tv_sec - alarm.tv_sec >= 0 && real.tv_sec - alarm.tv_sec <= 1);
	UT_EXPECT(alarm.tv_sec >= START);

	/* A timer on the clock expires like any other. */
	UT_ASSERT(timer_create(CLOCK_BOOTTIME_ALARM, &none, &id) == 0);
	struct __kernel_itimerspec ten_ms = {{0, 0}, {0, 10000000}}, cur;
	UT_EXPECT_EQ(syscall4(__NR_timer_settime, id, 0, __SC(&ten_ms), 0), 0);
	UT_EXPECT_EQ(syscall2(__NR_timer_gettime, id, __SC(&cur)), 0);
	UT_EXPECT(cur.it_value.tv_nsec > 0);
	struct __kernel_timespec twenty_ms = {0, 20000000};
	UT_EXPECT_EQ(sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &twenty_ms, 0), 0);
	UT_EXPECT_EQ(syscall2(__NR_timer_gettime, id, __SC(&cur)), 0);
	UT_EXPECT(cur.it_value.tv_sec == 0 && cur.it_value.tv_nsec == 0);
	UT_EXPECT_EQ(syscall1(__NR_timer_delete, id), 0);

	utest_unprivileged(UTEST_UNPRIVILEGED, no_wake_alarm_right, 0);
}
