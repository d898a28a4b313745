/* The CPU's frequency policy and idle states in sysfs, as a program sees
 * them: root writes what parses and nothing else; the files refuse an
 * ordinary user and the root of a new user namespace; root without the
 * administration capability may not switch an idle state off. */
#include <ovrin/capability.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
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
		POLICY "/scaling_governor", POLICY "/scaling_max_freq", POLICY "/scaling_min_freq",
		STATE1 "/disable",	    CPU "/cpuidle/current_governor",
	};
	for (unsigned i = 0; i < sizeof files / sizeof files[0]; i++)
		UT_EXPECT_EQ(sys_openat(AT_FDCWD, files[i], O_WRONLY, 0), -EACCES);
	/* The hardware's own reading is the owner's alone. */
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, POLICY "/cpuinfo_cur_freq", O_RDONLY, 0), -EACCES);
	char buf[32];
	UT_EXPECT(read_text(POLICY "/scaling_cur_freq", buf, sizeof buf) > 0);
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
