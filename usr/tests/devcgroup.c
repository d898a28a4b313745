/* The device control group as a process meets it: a group of a legacy
 * "devices" hierarchy that denies the null device refuses its tasks the
 * open and the creation of such a node, while the root allows everything;
 * only the system administrator may change a group. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/stat.h>
#include <user/format.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DEV "/devcg"

static char buf[512];

static long write_fd(long fd, const char *text)
{
	return sys_write((int)fd, text, strlen(text));
}

static long write_file(const char *path, const char *text)
{
	long fd = sys_openat(AT_FDCWD, path, O_WRONLY, 0);
	if (fd < 0)
		return fd;
	long n = write_fd(fd, text);
	sys_close((int)fd);
	return n;
}

static const char *read_text(const char *path)
{
	long n = utest_read_file(path, buf, sizeof buf);
	if (n < 0)
		user_snprintf(buf, sizeof buf, "error %ld", n);
	return buf;
}

static int reap(long pid)
{
	int status = -1;
	if (sys_wait4((int)pid, &status, 0, 0) != pid)
		return -1;
	return (status & 0x7f) ? 128 + (status & 0x7f) : (status >> 8) & 0xff;
}

static long mknod(const char *path, int mode, unsigned int dev)
{
	return syscall4(__NR_mknodat, AT_FDCWD, __SC(path), mode, dev);
}

/* The hierarchy and a node of the null device (1:3) beside it. */
static int setup(void)
{
	sys_mkdirat(AT_FDCWD, DEV, 0755);
	long r = sys_mount("none", DEV, "cgroup", 0, "devices");
	if (r && r != -EBUSY)
		return (int)r;
	mknod("/devcg-null", S_IFCHR | 0666, (1 << 8) | 3);
	return 0;
}

static void teardown(void)
{
	sys_unlinkat(AT_FDCWD, DEV "/deny/inner", AT_REMOVEDIR);
	sys_unlinkat(AT_FDCWD, DEV "/deny", AT_REMOVEDIR);
	syscall2(__NR_umount, __SC(DEV), 0);
	sys_unlinkat(AT_FDCWD, "/devcg-null", 0);
	sys_unlinkat(AT_FDCWD, "/devcg-null2", 0);
}

/* In a child moved into group: open the node for reading, then make
 * another one.  Bit 0: the open refused (-EPERM), bit 1: the creation
 * refused (-EPERM); 4 and 8 for other errors. */
static int in_group(const char *group)
{
	char tasks[64];
	user_snprintf(tasks, sizeof tasks, "%s/tasks", group);
	long pid = sys_fork();
	if (pid == 0) {
		char me[16];
		user_snprintf(me, sizeof me, "%ld", sys_getpid());
		if (write_file(tasks, me) < 0)
			sys_exit(99);
		long fd = sys_openat(AT_FDCWD, "/devcg-null", O_RDONLY, 0);
		int verdict = fd == -EPERM ? 1 : fd < 0 ? 4 : 0;
		if (fd >= 0)
			sys_close((int)fd);
		long m = mknod("/devcg-null2", S_IFCHR | 0666, (1 << 8) | 3);
		sys_unlinkat(AT_FDCWD, "/devcg-null2", 0);
		verdict |= m == -EPERM ? 2 : m < 0 ? 8 : 0;
		sys_exit(verdict);
	}
	return reap(pid);
}

UTEST(a_denying_group_refuses_the_device_to_its_tasks)
{
	UT_ASSERT(setup() == 0);
	UT_EXPECT(!strcmp(read_text(DEV "/devices.list"), "a *:* rwm\n"));
	UT_ASSERT(sys_mkdirat(AT_FDCWD, DEV "/deny", 0755) == 0);
	UT_EXPECT(write_file(DEV "/deny/devices.deny", "c 1:3 rwm\n") == 10);
	/* Still allowing as a whole: the listing shows the default. */
	UT_EXPECT(!strcmp(read_text(DEV "/deny/devices.list"), "a *:* rwm\n"));
	UT_ASSERT(sys_mkdirat(AT_FDCWD, DEV "/deny/inner", 0755) == 0);
	/* Both the open and the creation are refused, below too. */
	UT_EXPECT_EQ(in_group(DEV "/deny"), 3);
	UT_EXPECT_EQ(in_group(DEV "/deny/inner"), 3);
	UT_EXPECT_EQ(in_group(DEV), 0);
	/* Malformed lines and widening beyond the parent. */
	UT_EXPECT_EQ(write_file(DEV "/deny/devices.deny", "c 1:3 rx"), -EINVAL);
	UT_EXPECT_EQ(write_file(DEV "/deny/devices.deny", "c 1:3"), -EINVAL);
	UT_EXPECT_EQ(write_file(DEV "/deny/inner/devices.allow", "c 1:3 r"), -EPERM);
	UT_EXPECT_EQ(write_file(DEV "/deny/devices.allow", "a"), -EINVAL);
	/* Lifted in the group, the device opens there again. */
	UT_EXPECT(write_file(DEV "/deny/devices.allow", "c 1:3 rwm") == 9);
	UT_EXPECT_EQ(in_group(DEV "/deny"), 0);
	UT_EXPECT_EQ(in_group(DEV "/deny/inner"), 3);
	teardown();
}

static long deny_fd = -1, allow_fd = -1;

static void refused(int who, void *arg)
{
	(void)who;
	(void)arg;
	UT_EXPECT_EQ(write_fd(deny_fd, "c 1:5 r"), -EPERM);
	UT_EXPECT_EQ(write_fd(allow_fd, "a"), -EPERM);
}

/* Files opened by the administrator are still refused to others. */
UTEST(only_the_administrator_changes_a_group)
{
	UT_ASSERT(setup() == 0);
	UT_ASSERT(sys_mkdirat(AT_FDCWD, DEV "/deny", 0755) == 0);
	deny_fd = sys_openat(AT_FDCWD, DEV "/deny/devices.deny", O_WRONLY, 0);
	allow_fd = sys_openat(AT_FDCWD, DEV "/deny/devices.allow", O_WRONLY, 0);
	UT_ASSERT(deny_fd >= 0 && allow_fd >= 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, refused, 0);
	UT_EXPECT(!strcmp(read_text(DEV "/deny/devices.list"), "a *:* rwm\n"));
	UT_EXPECT_EQ(in_group(DEV "/deny"), 0);
	sys_close((int)deny_fd);
	sys_close((int)allow_fd);
	teardown();
}
