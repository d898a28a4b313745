/* The CPU's frequency policy and idle states in sysfs, as a program sees
 * them: root writes what parses and nothing else; the files refuse an
 * ordinary user and the root of a new user namespace; root without the
 * administration capability may not switch an idle state off. */
#include <ovrin/capability.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/time.h>
#include <ovrin/wait.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define SYS "/cpu_sysfs.sys"
#define CPU SYS "/devices/system/cpu"
#define POLICY CPU "/cpu0/cpufreq"
#define STATE1 CPU "/cpu0/cpuidle/state1"
#define CAP_SYS_ADMIN 21

static long write_text(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long r = sys_write((int)fd, text, strlen(text));
	sys_close((int)fd);
	return r;
}

static long read_text(const char *path, char *buf, unsigned long len)
{
	long fd = sys_openat(AT_FDCWD, path, O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long r = sys_read((int)fd, buf, len - 1);
	sys_close((int)fd);
	buf[r > 0 ? r : 0] = 0;
	return r;
}

static int mounted(void)
{
	sys_mkdirat(AT_FDCWD, SYS, 0755);
	return sys_mount("sysfs", SYS, "sysfs", 0, 0) == 0;
}

static void unmount(void)
{
	syscall2(__NR_umount, __SC(SYS), 0);
}

/* Boards with the Kirkwood idle driver have the frequency driver too and
 * must show both sets of files; the others have neither. */
static int has_files(void)
{
	char buf[32];
	if (read_text(CPU "/cpuidle/current_driver", buf, sizeof buf) <= 0 || !strcmp(buf, "none\n"))
		return 0;
	UT_EXPECT(read_text(POLICY "/scaling_governor", buf, sizeof buf) > 0);
	UT_EXPECT(read_text(STATE1 "/disable", buf, sizeof buf) > 0);
	return 1;
}

UTEST(root_writes_what_parses)
{
	UT_ASSERT(mounted());
	if (has_files()) {
		char buf[64];
		UT_EXPECT_EQ(write_text(POLICY "/scaling_governor", "performance\n"), 12);
		UT_EXPECT_EQ(write_text(POLICY "/scaling_governor", "nonesuch"), -EINVAL);
		UT_EXPECT_EQ(write_text(POLICY "/scaling_max_freq", "fast"), -EINVAL);
		UT_EXPECT_EQ(write_text(POLICY "/scaling_setspeed", "1000"), -EINVAL);
		UT_EXPECT_EQ(read_text(POLICY "/scaling_setspeed", buf, sizeof buf), 14);
		UT_EXPECT_STREQ(buf, "<unsupported>\n");
		UT_EXPECT_EQ(write_text(STATE1 "/disable", "01"), 2);
		UT_EXPECT_EQ(read_text(STATE1 "/disable", buf, sizeof buf), 2);
		UT_EXPECT_STREQ(buf, "1\n");
		UT_EXPECT_EQ(write_text(STATE1 "/disable", "-1"), -EINVAL);
		UT_EXPECT_EQ(write_text(STATE1 "/disable", "0"), 1);
		UT_EXPECT_EQ(write_text(CPU "/cpuidle/current_governor", "Menu"), -EINVAL);
	}
	unmount();
}

static void writes_refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	static const char *const files[] = {
		POLICY "/scaling_governor", POLICY "/scaling_max_freq",	     POLICY "/scaling_min_freq",
		STATE1 "/disable",	    CPU "/cpuidle/current_governor", POLICY "/stats/reset",
	};
	for (unsigned i = 0; i < sizeof files / sizeof files[0]; i++)
		UT_EXPECT_EQ(sys_openat(AT_FDCWD, files[i], O_WRONLY, 0), -EACCES);
	/* The hardware's own reading is the owner's alone. */
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, POLICY "/cpuinfo_cur_freq", O_RDONLY, 0), -EACCES);
	char buf[32];
	UT_EXPECT(read_text(POLICY "/scaling_cur_freq", buf, sizeof buf) > 0);
	UT_EXPECT(read_text(POLICY "/stats/total_trans", buf, sizeof buf) > 0);
}

UTEST(unprivileged_writers_refused)
{
	UT_ASSERT(mounted());
	if (has_files())
		utest_unprivileged(UTEST_UNPRIVILEGED, writes_refused, 0);
	unmount();
}

/* The file lets root write, but the switch asks for the capability. */
UTEST(disable_needs_the_admin_capability)
{
	UT_ASSERT(mounted());
	if (!has_files()) {
		unmount();
		return;
	}
	long pid = sys_fork();
	if (pid == 0) {
		struct __user_cap_header_struct hdr = {_OVRIN_CAPABILITY_VERSION_3, 0};
		struct __user_cap_data_struct data[2];
		if (sys_capget(&hdr, data))
			sys_exit_group(10);
		data[0].effective &= ~(1u << CAP_SYS_ADMIN);
		if (sys_capset(&hdr, data))
			sys_exit_group(11);
		if (write_text(STATE1 "/disable", "1") != -EPERM)
			sys_exit_group(12);
		sys_exit_group(0);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT(WIFEXITED(status));
	UT_EXPECT_EQ(WEXITSTATUS(status), 0);
	char buf[8];
	UT_EXPECT_EQ(read_text(STATE1 "/disable", buf, sizeof buf), 2);
	UT_EXPECT_STREQ(buf, "0\n");
	unmount();
}

static int contains(const char *text, const char *part)
{
	unsigned long n = strlen(part);
	for (; *text; text++)
		if (!strncmp(text, part, n))
			return 1;
	return 0;
}

static long total_trans(void)
{
	char buf[32];
	if (read_text(POLICY "/stats/total_trans", buf, sizeof buf) <= 0)
		return -1;
	long n = 0;
	for (const char *p = buf; *p >= '0' && *p <= '9'; p++)
		n = n * 10 + (*p - '0');
	return n;
}

/* A new limit reaches the governor through the policy's update work. */
static int runs_at(const char *freq)
{
	char buf[32];
	for (int i = 0; i < 100; i++) {
		if (read_text(POLICY "/scaling_cur_freq", buf, sizeof buf) > 0 && !strcmp(buf, freq))
			return 1;
		struct __kernel_timespec ts = {0, 10 * 1000 * 1000};
		sys_clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, 0);
	}
	return 0;
}

/* The statistics count each change of frequency the limits make the
 * governor take, and a reset shows at once as no transitions. */
UTEST(statistics_count_transitions_until_a_reset)
{
	UT_ASSERT(mounted());
	if (!has_files()) {
		unmount();
		return;
	}
	char buf[512];
	UT_EXPECT_EQ(read_text(POLICY "/scaling_available_frequencies", buf, sizeof buf), 16);
	UT_EXPECT_STREQ(buf, "1200000 400000 \n");
	long before = total_trans();
	UT_EXPECT(before >= 0);
	UT_EXPECT_EQ(write_text(POLICY "/scaling_max_freq", "400000"), 6);
	UT_EXPECT(runs_at("400000\n"));
	UT_EXPECT_EQ(total_trans(), before + 1);
	UT_EXPECT_EQ(write_text(POLICY "/scaling_max_freq", "1200000"), 7);
	UT_EXPECT(runs_at("1200000\n"));
	UT_EXPECT_EQ(total_trans(), before + 2);
	/* One line per frequency, in the table's order. */
	UT_EXPECT(read_text(POLICY "/stats/time_in_state", buf, sizeof buf) > 0);
	UT_EXPECT(!strncmp(buf, "1200000 ", 8));
	const char *second = strchr(buf, '\n');
	UT_EXPECT(second && !strncmp(second + 1, "400000 ", 7));
	UT_EXPECT(read_text(POLICY "/stats/trans_table", buf, sizeof buf) > 0);
	UT_EXPECT(!strncmp(buf, "   From  :    To\n         :   1200000    400000 \n", 48));
	UT_EXPECT(contains(buf, "\n  1200000:         0 "));
	UT_EXPECT_EQ(write_text(POLICY "/stats/reset", "1"), 1);
	UT_EXPECT_EQ(total_trans(), 0);
	UT_EXPECT(read_text(POLICY "/stats/trans_table", buf, sizeof buf) > 0);
	UT_EXPECT(contains(buf, "\n   400000:         0         0 \n"));
	unmount();
}
