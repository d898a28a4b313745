/* /proc/swaps as a program watches it: a poll reports readable, and once
 * after each swapon or swapoff made since the file was opened (or last
 * reported) also an error and priority event; a poller asleep is woken by
 * the change.  Everywhere: the quiet answer of a fresh open.  On the test
 * image that carries memdisk0: the disk made a swap area and switched on
 * and off, and the calls refused to those without the right. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/poll.h>
#include <ovrin/time.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/swaps.d"
#define NODE DIR "/dev/memdisk0"
#define PAGE 4096
#define DISK_PAGES 512 /* memdisk0: 2 MiB */
#define QUIET (POLLIN | POLLRDNORM)
#define CHANGED (POLLIN | POLLRDNORM | POLLERR | POLLPRI)

static int have_disk(void)
{
	static int mounted;
	if (!mounted) {
		sys_mkdirat(AT_FDCWD, DIR, 0755);
		sys_mkdirat(AT_FDCWD, DIR "/dev", 0755);
		mounted = sys_mount("devtmpfs", DIR "/dev", "devtmpfs", 0, 0) == 0 ? 1 : -1;
	}
	long fd = sys_openat(AT_FDCWD, NODE, O_RDONLY, 0);
	if (fd < 0)
		return 0;
	sys_close((int)fd);
	return 1;
}

static long open_swaps(void)
{
	if (!utest_mount_proc())
		return -ENOENT;
	return sys_openat(AT_FDCWD, "/proc/swaps", O_RDONLY, 0);
}

/* The events of those asked for that a poll with the given timeout (ms)
 * reports, or its error. */
static long events_for(long fd, short events, int timeout)
{
	struct pollfd p = {(int)fd, events, 0};
	long r = syscall3(__NR_poll, (long)&p, 1, timeout);
	return r < 0 ? r : r == 0 ? 0 : p.revents;
}

/* Everything a poll reports at once. */
static long events_of(long fd, int timeout)
{
	return events_for(fd, (short)0xffff, timeout);
}

static long swapon(const char *path)
{
	return syscall2(__NR_swapon, (long)path, 0);
}

static long swapoff(const char *path)
{
	return syscall1(__NR_swapoff, (long)path);
}

/* A version 1 header over the whole disk, in its first page. */
static int make_swap_area(void)
{
	static char page[PAGE];
	memset(page, 0, sizeof page);
	unsigned int *info = (unsigned int *)(page + 1024);
	info[0] = 1;		  /* version */
	info[1] = DISK_PAGES - 1; /* last_page */
	memcpy(page + PAGE - 10, "SWAPSPACE2", 10);
	long fd = sys_openat(AT_FDCWD, NODE, O_RDWR, 0);
	if (fd < 0)
		return 0;
	long n = sys_pwrite64((int)fd, page, sizeof page, 0);
	sys_close((int)fd);
	return n == PAGE;
}

UTEST(a_fresh_open_polls_readable_only)
{
	long fd = open_swaps();
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(events_of(fd, 0), QUIET);
	sys_close((int)fd);
}

/* Each opener is told of a change once, whenever it polls after it. */
UTEST(swapon_and_swapoff_are_reported_once_to_each_opener)
{
	if (!have_disk())
		return;
	UT_ASSERT(make_swap_area());
	long before = open_swaps();
	UT_ASSERT(before >= 0);
	UT_ASSERT(swapon(NODE) == 0);
	long after = open_swaps();
	UT_ASSERT(after >= 0);
	UT_EXPECT_EQ(events_of(before, 0), CHANGED);
	UT_EXPECT_EQ(events_of(before, 0), QUIET);
	UT_EXPECT_EQ(events_of(after, 0), QUIET);
	static char text[512];
	UT_EXPECT(utest_read_file("/proc/swaps", text, sizeof text) > 0);
	UT_EXPECT(!strncmp(text + strlen("Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n"), NODE, strlen(NODE)));
	UT_EXPECT_EQ(swapoff(NODE), 0);
	UT_EXPECT_EQ(events_of(before, 0), CHANGED);
	UT_EXPECT_EQ(events_of(after, 0), CHANGED);
	UT_EXPECT_EQ(events_of(after, 0), QUIET);
	sys_close((int)before);
	sys_close((int)after);
}

/* A poller that waits for the change alone sleeps (the file is always
 * readable) until another process switches the area on. */
UTEST(a_sleeping_poller_wakes_on_swapon)
{
	if (!have_disk())
		return;
	UT_ASSERT(make_swap_area());
	long fd = open_swaps();
	UT_ASSERT(fd >= 0);
	long pid = sys_fork();
	if (pid == 0) {
		struct __kernel_timespec pause = {0, 20000000};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, 0);
		sys_exit(swapon(NODE) == 0 ? 0 : 1);
	}
	UT_ASSERT(pid > 0);
	UT_EXPECT_EQ(events_for(fd, POLLPRI, 5000), POLLPRI | POLLERR);
	int status = -1;
	sys_wait4((int)pid, &status, 0, 0);
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT_EQ(swapoff(NODE), 0);
	sys_close((int)fd);
}

static void refused(int who __attribute__((unused)), void *arg __attribute__((unused)))
{
	long fd = open_swaps();
	UT_EXPECT_EQ(swapon(NODE), -EPERM);
	UT_EXPECT_EQ(swapoff(NODE), -EPERM);
	/* Nothing changed for the poller. */
	UT_EXPECT_EQ(events_of(fd, 0), QUIET);
	sys_close((int)fd);
}

UTEST(only_the_administrator_switches_swap)
{
	if (!have_disk())
		return;
	UT_ASSERT(make_swap_area());
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
}

UTEST(memdisk0_checked)
{
	if (have_disk())
		user_printf("swaps: memdisk0 checked\n");
	syscall2(__NR_umount, __SC(DIR "/dev"), 0);
}
