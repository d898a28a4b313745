/* /proc/sys and its neighbours as a program sees them: the permission
 * rule (the superuser cannot write a read-only setting, an ordinary user
 * reads what others may, nobody executes a setting), attribute changes,
 * polling the host name for a change, a user limit without
 * CAP_SYS_RESOURCE, the scheduler's settings in the tree, a write at a
 * position, non-blocking reads of /proc/kmsg, the alignment rule of
 * /proc/kpageflags, the list of terminal drivers and the lock-up
 * detectors' settings. */
#include <ovrin/capability.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/poll.h>
#include <ovrin/utsname.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

static char text[8192];

static long read_file(const char *path)
{
	return utest_read_file(path, text, sizeof text);
}

static long open_path(const char *path, int flags)
{
	return sys_openat(AT_FDCWD, path, flags, 0);
}

/* Writes text to path in one write: the result of the open or the write. */
static long write_file(const char *path, const char *s)
{
	long fd = open_path(path, O_WRONLY);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, s, strlen(s));
	sys_close((int)fd);
	return r;
}

/* The exit status of a child, or -1. */
static int reap(long pid)
{
	int status = -1;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return status;
}

static long poll_one(int fd, short events)
{
	struct pollfd p = {fd, events, 0};
	long n = syscall3(__NR_poll, (long)&p, 1, 0);
	return n < 0 ? n : p.revents;
}

/* Drops to uid and gid 1000 with the given supplementary groups. */
static int become_user(const unsigned int *groups, int n)
{
	if (syscall2(__NR_setgroups, n, (long)groups))
		return -1;
	if (syscall3(__NR_setresgid, 1000, 1000, 1000))
		return -1;
	if (sys_setresuid(1000, 1000, 1000))
		return -1;
	return 0;
}

UTEST(root_is_held_to_the_entry_mode)
{
	utest_mount_proc();
	/* Read-only for everyone: even the superuser cannot open it to write. */
	UT_EXPECT_EQ(open_path("/proc/sys/kernel/ngroups_max", O_WRONLY), -EACCES);
	UT_EXPECT(read_file("/proc/sys/kernel/ngroups_max") > 0);
	UT_EXPECT_STREQ(text, "65536\n");
	/* No setting is a program. */
	char *argv[] = {(char *)"/proc/sys/kernel/hostname", 0};
	UT_EXPECT_EQ(sys_execve(argv[0], argv, argv + 1), -EACCES);
	/* Mode and owner are the entry's; times may change. */
	UT_EXPECT_EQ(syscall4(__NR_fchmodat, AT_FDCWD, (long)"/proc/sys/kernel/hostname", 0600, 0), -EPERM);
	UT_EXPECT_EQ(syscall5(__NR_fchownat, AT_FDCWD, (long)"/proc/sys/kernel/hostname", 5, 5, 0), -EPERM);
	UT_EXPECT_EQ(syscall4(__NR_utimensat, AT_FDCWD, (long)"/proc/sys/kernel/hostname", 0, 0), 0);
}

UTEST(an_ordinary_user_reads_what_others_may)
{
	utest_mount_proc();
	long pid = sys_fork();
	if (pid == 0) {
		static const unsigned int group0[] = {0};
		int bad = 0;
		/* A member of group 0 gets the group bits: not those of 0600. */
		if (become_user(group0, 1))
			sys_exit_group(100);
		if (open_path("/proc/sys/fs/protected_symlinks", O_RDONLY) != -EACCES)
			bad |= 1;
		if (open_path("/proc/sys/kernel/hostname", O_WRONLY) != -EACCES)
			bad |= 2;
		long fd = open_path("/proc/sys/kernel/pid_max", O_RDONLY);
		if (sys_failed(fd))
			bad |= 4;
		/* Listing shows the 0600 entry all the same. */
		if (!sys_failed(fd))
			sys_close((int)fd);
		sys_exit_group(bad);
	}
	UT_EXPECT_EQ(reap(pid), 0);
}

UTEST(host_name_poll_and_write)
{
	utest_mount_proc();
	long fd = open_path("/proc/sys/kernel/hostname", O_RDWR);
	UT_ASSERT(!sys_failed(fd));
	UT_EXPECT_EQ(poll_one((int)fd, POLLIN | POLLOUT), POLLIN | POLLOUT);
	UT_EXPECT_EQ(syscall2(__NR_sethostname, (long)"polled", 6), 0);
	UT_EXPECT_EQ(poll_one((int)fd, POLLIN | POLLPRI), POLLIN | POLLPRI | POLLERR);
	UT_EXPECT_EQ(poll_one((int)fd, POLLIN | POLLPRI), POLLIN);
	UT_EXPECT_EQ(sys_pwrite64((int)fd, "nas\n", 4, 0), 4);
	struct new_utsname u;
	sys_newuname(&u);
	UT_EXPECT_STREQ(u.nodename, "nas");
	/* Another write continues the name at its position. */
	UT_EXPECT_EQ(sys_pwrite64((int)fd, "-2", 2, 3), 2);
	sys_newuname(&u);
	UT_EXPECT_STREQ(u.nodename, "nas-2");
	char buf[16] = {0};
	UT_EXPECT_EQ(sys_pread64((int)fd, buf, sizeof buf, 0), 6);
	UT_EXPECT_STREQ(buf, "nas-2\n");
	sys_close((int)fd);
	UT_EXPECT_EQ(syscall2(__NR_sethostname, (long)"(none)", 6), 0);
}

UTEST(numbers_read_whole_and_refuse_bad_text)
{
	utest_mount_proc();
	UT_ASSERT(read_file("/proc/sys/kernel/pid_max") > 0);
	UT_EXPECT_STREQ(text, "32768\n");
	long fd = open_path("/proc/sys/kernel/pid_max", O_RDWR);
	UT_ASSERT(!sys_failed(fd));
	char buf[8];
	UT_EXPECT_EQ(sys_pread64((int)fd, buf, sizeof buf, 2), 0);
	UT_EXPECT_EQ(sys_pwrite64((int)fd, "100", 3, 0), -EINVAL);
	UT_EXPECT_EQ(sys_pwrite64((int)fd, "40000", 5, 0), -EINVAL);
	UT_EXPECT_EQ(sys_pwrite64((int)fd, "12abc", 5, 0), -EINVAL);
	/* A buffer the caller cannot read from: nothing is written. */
	UT_EXPECT_EQ(sys_pwrite64((int)fd, (const void *)0xc0000000, 4, 0), -EFAULT);
	/* Strict writes: a number at another position is taken as done. */
	UT_EXPECT_EQ(sys_pwrite64((int)fd, "500", 3, 1), 3);
	sys_close((int)fd);
	UT_ASSERT(read_file("/proc/sys/kernel/pid_max") > 0);
	UT_EXPECT_STREQ(text, "32768\n");
}

UTEST(user_limits_need_cap_sys_resource)
{
	utest_mount_proc();
	UT_ASSERT(read_file("/proc/sys/user/max_user_namespaces") > 0);
	long pid = sys_fork();
	if (pid == 0) {
		struct __user_cap_header_struct hdr = {_OVRIN_CAPABILITY_VERSION_3, 0};
		struct __user_cap_data_struct data[2];
		int bad = 0;
		if (sys_capget(&hdr, data))
			sys_exit_group(100);
		data[0].effective &= ~(1U << 24) /* CAP_SYS_RESOURCE */;
		if (sys_capset(&hdr, data))
			sys_exit_group(101);
		if (open_path("/proc/sys/user/max_user_namespaces", O_WRONLY) != -EACCES)
			bad |= 1;
		if (read_file("/proc/sys/user/max_user_namespaces") <= 0)
			bad |= 2;
		sys_exit_group(bad);
	}
	UT_EXPECT_EQ(reap(pid), 0);
	UT_EXPECT_EQ(write_file("/proc/sys/user/max_mnt_namespaces", "77\n"), 3);
	UT_ASSERT(read_file("/proc/sys/user/max_mnt_namespaces") > 0);
	UT_EXPECT_STREQ(text, "77\n");
}

UTEST(the_scheduler_settings_are_in_the_tree)
{
	utest_mount_proc();
	UT_ASSERT(read_file("/proc/sys/kernel/sched_latency_ns") > 0);
	UT_EXPECT_STREQ(text, "6000000\n");
	UT_ASSERT(read_file("/proc/sys/kernel/sched_min_granularity_ns") > 0);
	UT_EXPECT_STREQ(text, "750000\n");
	UT_ASSERT(read_file("/proc/sys/kernel/sched_wakeup_granularity_ns") > 0);
	UT_EXPECT_STREQ(text, "1000000\n");
	UT_EXPECT_EQ(write_file("/proc/sys/kernel/sched_latency_ns", "50000"), -EINVAL);
	UT_EXPECT_EQ(write_file("/proc/sys/kernel/sched_child_runs_first", "0\n"), 2);
}

/* The lock-up detectors' settings: what they hold at start, the ranges
 * they refuse, the read-only NMI switch, and no writes for others. */
static const struct {
	const char *name, *start, *too_big;
} lockup_settings[] = {
	{"watchdog", "1\n", "2"},
	{"soft_watchdog", "1\n", "2"},
	{"watchdog_thresh", "10\n", "61"},
	{"softlockup_panic", "0\n", "2"},
	{"hung_task_panic", "0\n", "2"},
	{"hung_task_timeout_secs", "120\n", "8589935"},
	{"hung_task_check_interval_secs", "0\n", "8589935"},
	{"hung_task_warnings", "10\n", 0},
	{"hung_task_check_count", "32768\n", 0},
};

static void lockup_settings_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	char path[64];
	for (unsigned i = 0; i < sizeof lockup_settings / sizeof lockup_settings[0]; i++) {
		user_snprintf(path, sizeof path, "/proc/sys/kernel/%s", lockup_settings[i].name);
		UT_EXPECT_EQ(open_path(path, O_WRONLY), -EACCES);
	}
}

UTEST(lockup_detector_settings)
{
	utest_mount_proc();
	char path[64];
	for (unsigned i = 0; i < sizeof lockup_settings / sizeof lockup_settings[0]; i++) {
		user_snprintf(path, sizeof path, "/proc/sys/kernel/%s", lockup_settings[i].name);
		UT_ASSERT(read_file(path) > 0);
		UT_EXPECT_STREQ(text, lockup_settings[i].start);
		if (lockup_settings[i].too_big)
			UT_EXPECT_EQ(write_file(path, lockup_settings[i].too_big), -EINVAL);
	}
	UT_EXPECT_EQ(write_file("/proc/sys/kernel/hung_task_warnings", "-2"), -EINVAL);
	UT_EXPECT_EQ(write_file("/proc/sys/kernel/hung_task_check_count", "-1"), -EINVAL);
	UT_EXPECT_EQ(open_path("/proc/sys/kernel/nmi_watchdog", O_WRONLY), -EACCES);
	UT_ASSERT(read_file("/proc/sys/kernel/nmi_watchdog") > 0);
	UT_EXPECT_STREQ(text, "0\n");
	UT_ASSERT(read_file("/proc/sys/kernel/watchdog_cpumask") > 0);
	UT_EXPECT_STREQ(text, "0\n");
	utest_unprivileged(UTEST_UNPRIVILEGED, lockup_settings_refused, 0);
}

UTEST(kmsg_non_blocking_read_when_drained)
{
	utest_mount_proc();
	long fd = open_path("/proc/kmsg", O_RDONLY | O_NONBLOCK);
	UT_ASSERT(!sys_failed(fd));
	/* Everything logged so far is read once; then nothing is left. */
	long r;
	int reads = 0;
	while ((r = sys_read((int)fd, text, sizeof text)) > 0)
		reads++;
	UT_EXPECT(reads > 0);
	UT_EXPECT_EQ(r, -EAGAIN);
	UT_EXPECT_EQ(poll_one((int)fd, POLLIN), 0);
	sys_close((int)fd);
}

UTEST(kpageflags_words_are_aligned)
{
	utest_mount_proc();
	long fd = open_path("/proc/kpageflags", O_RDONLY);
	UT_ASSERT(!sys_failed(fd));
	unsigned long long words[2];
	UT_EXPECT_EQ(sys_pread64((int)fd, words, 8, 4), -EINVAL);
	UT_EXPECT_EQ(sys_pread64((int)fd, words, 12, 0), -EINVAL);
	UT_EXPECT_EQ(sys_pread64((int)fd, words, 16, 0), 16);
	sys_close((int)fd);
}

/* Every frame of RAM has a page: none reads as "no page"; some are free in
 * the buddy allocator, some hold slab objects, and some are mapped by
 * processes (with a map count of at least one). */
UTEST(kpageflags_and_counts_of_all_frames)
{
	utest_mount_proc();
	long flags = open_path("/proc/kpageflags", O_RDONLY);
	long counts = open_path("/proc/kpagecount", O_RDONLY);
	UT_ASSERT(!sys_failed(flags) && !sys_failed(counts));
	static unsigned long long f[512], c[512];
	long nopage = 0, buddy = 0, slab = 0, mapped = 0, mapped_counted = 0, frames = 0;
	for (long long pos = 0;; pos += sizeof f) {
		long n = sys_pread64((int)flags, f, sizeof f, pos);
		UT_ASSERT(n >= 0);
		if (n == 0)
			break;
		UT_ASSERT(sys_pread64((int)counts, c, sizeof c, pos) == n);
		for (long i = 0; i < n / 8; i++) {
			frames++;
			nopage += (f[i] >> 20) & 1;
			buddy += (f[i] >> 10) & 1;
			slab += (f[i] >> 7) & 1;
			if ((f[i] >> 11) & 1) {
				mapped++;
				mapped_counted += c[i] >= 1;
			}
		}
	}
	sys_close((int)flags);
	sys_close((int)counts);
	UT_EXPECT(frames >= 32768);
	UT_EXPECT_EQ(nopage, 0);
	UT_EXPECT(buddy > 0);
	UT_EXPECT(slab > 0);
	UT_EXPECT(mapped > 0);
	UT_EXPECT_EQ(mapped_counted, mapped);
}

UTEST(terminal_drivers_list)
{
	utest_mount_proc();
	UT_ASSERT(read_file("/proc/tty/drivers") > 0);
	UT_EXPECT_STREQ(text, "/dev/tty             /dev/tty        5       0 system:/dev/tty\n"
			      "/dev/console         /dev/console    5       1 system:console\n"
			      "/dev/ptmx            /dev/ptmx       5       2 system\n"
			      "serial               /dev/ttyS       4 64-67 serial\n"
			      "pty_slave            /dev/pts      136 0-1048575 pty:slave\n"
			      "pty_master           /dev/ptm      128 0-1048575 pty:master\n");
	UT_ASSERT(read_file("/proc/tty/ldiscs") > 0);
	UT_EXPECT_STREQ(text, "n_tty       0\nn_null     27\n");
}

UTEST(random_and_pty_settings)
{
	utest_mount_proc();
	char first[40], second[40];
	UT_ASSERT(read_file("/proc/sys/kernel/random/uuid") == 37);
	memcpy(first, text, 38);
	UT_ASSERT(read_file("/proc/sys/kernel/random/uuid") == 37);
	UT_EXPECT(strcmp(first, text) != 0);
	UT_ASSERT(read_file("/proc/sys/kernel/random/boot_id") == 37);
	memcpy(second, text, 38);
	UT_ASSERT(read_file("/proc/sys/kernel/random/boot_id") == 37);
	UT_EXPECT_STREQ(second, text);
	UT_ASSERT(read_file("/proc/sys/kernel/random/poolsize") > 0);
	UT_EXPECT_STREQ(text, "256\n");
	/* Accepted for old programs; nothing changes. */
	UT_EXPECT_EQ(write_file("/proc/sys/kernel/random/write_wakeup_threshold", "1024\n"), 5);
	UT_ASSERT(read_file("/proc/sys/kernel/random/write_wakeup_threshold") > 0);
	UT_EXPECT_STREQ(text, "256\n");
	UT_ASSERT(read_file("/proc/sys/kernel/pty/max") > 0);
	UT_EXPECT_STREQ(text, "4096\n");
	UT_EXPECT_EQ(open_path("/proc/sys/kernel/pty/nr", O_WRONLY), -EACCES);
}
