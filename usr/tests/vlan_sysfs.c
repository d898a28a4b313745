/* A VLAN device's "iflink" in sysfs read while the device goes: the
 * read takes no lock the deletion holds, so it may come at any point of
 * the unregistration up to the removal of the file, after the device was
 * taken off its lower device.  Every read that finds the file gives the
 * lower device's index or the VLAN's own (a VLAN no longer on it), never
 * anything else, and never ends the reader.
 *
 * The reader runs at a real-time priority and wakes every few tens of
 * microseconds, so that it preempts the deletions at many points of
 * their way. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/if_vlan.h>
#include <ovrin/sched.h>
#include <ovrin/socket.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#include "rtnl_fixture.h"

#define DUMMY_KO "/lib/modules/dummy.ko"
#define VLAN_KO "/lib/modules/8021q.ko"
#define LOWER "vs0"
#define VLAN "vs0.7"
#define IFLINK "/sys/class/net/" VLAN "/iflink"
#define IFINDEX "/sys/class/net/" VLAN "/ifindex"

/* The number a sysfs file holds, or -1. */
static long number_in(const char *path)
{
	char buf[16];
	long n = utest_read_file(path, buf, sizeof buf);
	if (n <= 0)
		return -1;
	long v = 0;
	for (char *p = buf; p < buf + n && *p >= '0' && *p <= '9'; p++)
		v = v * 10 + (*p - '0');
	return v;
}

static long vlan_cmd(int cmd, const char *dev)
{
	long fd = sys_socket(AF_INET, SOCK_DGRAM, 0);
	if (fd < 0)
		return fd;
	struct vlan_ioctl_args args;
	memset(&args, 0, sizeof args);
	args.cmd = cmd;
	memcpy(args.device1, dev, strlen(dev) + 1);
	args.u.VID = 7;
	long r = sys_ioctl((int)fd, SIOCSIFVLAN, (unsigned long)&args);
	sys_close((int)fd);
	return r;
}

/* Reads the VLAN's iflink until stop has something to read: 0 when
 * every read that found the file gave lower or the VLAN's own index as
 * read just before, 1 + the value else; found counts the reads that got
 * a number. */
static int read_until(int stop, long lower, long *found)
{
	struct sched_attr fifo = {sizeof fifo, SCHED_FIFO, 0, 0, 10, 0, 0, 0, 0, 0};
	if (syscall3(__NR_sched_setattr, 0, (long)&fifo, 0))
		return -1;
	struct __kernel_timespec gap = {0, 30000};
	for (;;) {
		char c;
		if (sys_read(stop, &c, 1) >= 0)
			return 0;
		long own = number_in(IFINDEX);
		long v = number_in(IFLINK);
		if (v >= 0) {
			(*found)++;
			if (v != lower && v != own)
				return (int)(1 + v);
		}
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &gap, 0);
	}
}

UTEST(iflink_read_while_the_vlan_goes_gives_an_index_it_had)
{
	UT_ASSERT(kind_loaded(DUMMY_KO));
	UT_ASSERT(kind_loaded(VLAN_KO));
	sys_mkdirat(AT_FDCWD, "/sys", 0555);
	sys_mount("sysfs", "/sys", "sysfs", 0, 0);
	long nl = rtnl_socket();
	UT_ASSERT(nl >= 0);
	UT_ASSERT(link_add((int)nl, LOWER, "dummy") == 0);
	char path[64];
	user_snprintf(path, sizeof path, "/sys/class/net/%s/ifindex", LOWER);
	long lower = number_in(path);
	UT_ASSERT(lower > 0);

	/* The reader's view first, with nothing going. */
	UT_ASSERT(vlan_cmd(ADD_VLAN_CMD, LOWER) == 0);
	UT_EXPECT_EQ(number_in(IFLINK), lower);
	UT_ASSERT(vlan_cmd(DEL_VLAN_CMD, VLAN) == 0);

	int stop[2];
	UT_ASSERT(sys_pipe2(stop, O_NONBLOCK) == 0);
	long reader = sys_fork();
	if (reader == 0) {
		long found = 0;
		int r = read_until(stop[0], lower, &found);
		sys_exit_group(r ? (r < 0 ? 2 : 3) : found ? 0 : 4);
	}
	UT_ASSERT(reader > 0);
	int made = 0;
	for (int i = 0; i < 200; i++) {
		if (vlan_cmd(ADD_VLAN_CMD, LOWER))
			break;
		made++;
		/* Let the reader find it there before it goes. */
		struct __kernel_timespec pause = {0, 50000 + (i % 7) * 10000};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &pause, 0);
		if (vlan_cmd(DEL_VLAN_CMD, VLAN))
			break;
	}
	sys_write(stop[1], "s", 1);
	int status = -1;
	sys_wait4((int)reader, &status, 0, 0);
	UT_EXPECT_EQ(made, 200);
	UT_EXPECT(WIFEXITED(status));
	UT_EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status), 0);
	link_del((int)nl, LOWER);
	sys_close((int)nl);
}
