/* The reboot call's refusals and the commands that leave the system up:
 * magic numbers, privilege, unknown commands (the call after one still
 * works), the Ctrl-Alt-Del switch and its settings under /proc/sys, a
 * bad command string, and kexec without a loaded image. */
#include <ovrin/capability.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/reboot.h>
#include <ovrin/wait.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define CAP_SYS_BOOT 22

static long reboot(unsigned long magic1, unsigned long magic2, unsigned long cmd, const void *arg)
{
	return syscall4(__NR_reboot, (long)magic1, (long)magic2, (long)cmd, (long)arg);
}

UTEST(magic_numbers)
{
	static const struct {
		unsigned long magic1, magic2;
		long ret;
	} cases[] = {
		{REBOOT_MAGIC1, REBOOT_MAGIC2, 0},
		{REBOOT_MAGIC1, REBOOT_MAGIC2A, 0},
		{REBOOT_MAGIC1, REBOOT_MAGIC2B, 0},
		{REBOOT_MAGIC1, REBOOT_MAGIC2C, 0},
		{REBOOT_MAGIC1, 0x20112001, -EINVAL},
		{0xfee1deae, REBOOT_MAGIC2, -EINVAL},
		{0, 0, -EINVAL},
	};
	for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++)
		UT_EXPECT_EQ(reboot(cases[i].magic1, cases[i].magic2, REBOOT_CMD_CAD_ON, 0), cases[i].ret);
}

UTEST(commands_that_return)
{
	UT_EXPECT_EQ(reboot(REBOOT_MAGIC1, REBOOT_MAGIC2C, REBOOT_CMD_CAD_OFF, 0), 0);
	/* An unknown command, then one that works: nothing was left held. */
	UT_EXPECT_EQ(reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, 0x12345678, 0), -EINVAL);
	UT_EXPECT_EQ(reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_SW_SUSPEND, 0), -EINVAL);
	UT_EXPECT_EQ(reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_CAD_ON, 0), 0);
	UT_EXPECT_EQ(reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART2, (const void *)8), -EFAULT);
	UT_EXPECT_EQ(reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_KEXEC, 0), -EINVAL);
}

/* Without the capability, even a bad magic number is -EPERM. */
UTEST(needs_the_boot_capability)
{
	long pid = sys_fork();
	if (pid == 0) {
		struct __user_cap_header_struct hdr = {_OVRIN_CAPABILITY_VERSION_3, 0};
		struct __user_cap_data_struct data[2];
		if (sys_capget(&hdr, data))
			sys_exit_group(10);
		data[0].effective &= ~(1u << CAP_SYS_BOOT);
		if (sys_capset(&hdr, data))
			sys_exit_group(11);
		if (reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_CAD_ON, 0) != -EPERM)
			sys_exit_group(12);
		if (reboot(0, 0, REBOOT_CMD_CAD_ON, 0) != -EPERM)
			sys_exit_group(13);
		sys_exit_group(0);
	}
	int status = -1;
	UT_EXPECT_EQ(sys_wait4((int)pid, &status, 0, 0), pid);
	UT_EXPECT(WIFEXITED(status));
	UT_EXPECT_EQ(WEXITSTATUS(status), 0);
}

static long knob_write(const char *path, const char *s)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (sys_failed(fd))
		return fd;
	long r = sys_write((int)fd, s, strlen(s));
	sys_close((int)fd);
	return r;
}

static void cad_pid_is_closed(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, "/proc/sys/kernel/cad_pid", O_RDONLY, 0), -EACCES);
	UT_EXPECT_EQ(sys_openat(AT_FDCWD, "/proc/sys/kernel/ctrl-alt-del", O_WRONLY, 0), -EACCES);
}

/* The switch reboot sets shows under /proc/sys, and the process it
 * signals (process 1 from the start) is the administrator's alone. */
UTEST(ctrl_alt_del_settings)
{
	char buf[32];
	UT_ASSERT(utest_mount_proc());
	UT_EXPECT_EQ(reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_CAD_OFF, 0), 0);
	UT_EXPECT_EQ(utest_read_file("/proc/sys/kernel/ctrl-alt-del", buf, sizeof buf), 2);
	UT_EXPECT_STREQ(buf, "0\n");
	UT_EXPECT_EQ(reboot(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_CAD_ON, 0), 0);
	UT_EXPECT_EQ(utest_read_file("/proc/sys/kernel/ctrl-alt-del", buf, sizeof buf), 2);
	UT_EXPECT_STREQ(buf, "1\n");

	UT_EXPECT_EQ(utest_read_file("/proc/sys/kernel/cad_pid", buf, sizeof buf), 2);
	UT_EXPECT_STREQ(buf, "1\n");
	UT_EXPECT_EQ(knob_write("/proc/sys/kernel/cad_pid", "4000000\n"), -ESRCH);
	UT_EXPECT_EQ(knob_write("/proc/sys/kernel/cad_pid", "1\n"), 2);
	UT_EXPECT_EQ(utest_read_file("/proc/sys/kernel/cad_pid", buf, sizeof buf), 2);
	UT_EXPECT_STREQ(buf, "1\n");
	utest_unprivileged(UTEST_UNPRIVILEGED, cad_pid_is_closed, 0);
}
