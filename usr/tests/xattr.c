/* Extended attributes as programs see them, on sysfs (which keeps
 * "trusted." and "security." attributes in memory): names and values at
 * and past their limits, the create and replace flags, lengths asked for
 * before reading, listing, removal, the path, link and descriptor forms,
 * and what an unprivileged caller may see and do. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <user/string.h>
#include <user/syscall.h>
#include <user/test.h>

#define DIR "/sys/kernel"
#define LINK "/sys/kernel/slab/file_lock_cache"

static long setxattr(const char *path, const char *name, const void *value, unsigned long size, int flags)
{
	return syscall5(__NR_setxattr, __SC(path), __SC(name), __SC(value), (long)size, flags);
}

static long lsetxattr(const char *path, const char *name, const void *value, unsigned long size, int flags)
{
	return syscall5(__NR_lsetxattr, __SC(path), __SC(name), __SC(value), (long)size, flags);
}

static long fsetxattr(int fd, const char *name, const void *value, unsigned long size, int flags)
{
	return syscall5(__NR_fsetxattr, fd, __SC(name), __SC(value), (long)size, flags);
}

static long getxattr(const char *path, const char *name, void *value, unsigned long size)
{
	return syscall4(__NR_getxattr, __SC(path), __SC(name), __SC(value), (long)size);
}

static long lgetxattr(const char *path, const char *name, void *value, unsigned long size)
{
	return syscall4(__NR_lgetxattr, __SC(path), __SC(name), __SC(value), (long)size);
}

static long fgetxattr(int fd, const char *name, void *value, unsigned long size)
{
	return syscall4(__NR_fgetxattr, fd, __SC(name), __SC(value), (long)size);
}

static long listxattr(const char *path, char *list, unsigned long size)
{
	return syscall3(__NR_listxattr, __SC(path), __SC(list), (long)size);
}

static long removexattr(const char *path, const char *name)
{
	return syscall2(__NR_removexattr, __SC(path), __SC(name));
}

static long fremovexattr(int fd, const char *name)
{
	return syscall2(__NR_fremovexattr, fd, __SC(name));
}

static int mounted(void)
{
	sys_mkdirat(AT_FDCWD, "/sys", 0755);
	long r = sys_mount("sysfs", "/sys", "sysfs", 0, 0);
	return r == 0 || r == -EBUSY;
}

static char big[65537];
static char name[300];

/* "trusted." followed by n - 8 letters: an n-byte name. */
static const char *name_of(unsigned int n)
{
	memcpy(name, "trusted.", 8);
	memset(name + 8, 'n', n - 8);
	name[n] = 0;
	return name;
}

UTEST(sizes_flags_and_names)
{
	UT_ASSERT(mounted());
	static const struct {
		const char *what;
		unsigned int name_len; /* 0: "trusted.a" */
		unsigned long size;
		int flags;
		long expect;
	} cases[] = {
		{"a 255-byte name", 255, 3, 0, 0},
		{"a 256-byte name", 256, 3, 0, -ERANGE},
		{"a 65536-byte value", 0, 65536, 0, 0},
		{"a 65537-byte value", 0, 65537, 0, -E2BIG},
		{"an unknown flag", 0, 3, 4, -EINVAL},
		{"create over an existing one", 0, 3, 1, -EEXIST},
		{"replace of an existing one", 0, 3, 2, 0},
	};
	memset(big, 'v', sizeof big);
	for (unsigned int i = 0; i < sizeof cases / sizeof cases[0]; i++) {
		const char *n = cases[i].name_len ? name_of(cases[i].name_len) : "trusted.a";
		long got = setxattr(DIR, n, big, cases[i].size, cases[i].flags);
		if (got != cases[i].expect)
			utest_fail(__FILE__, __LINE__, cases[i].what, "%ld != %ld", got, cases[i].expect);
	}
	/* The failed sets left the replaced value whole. */
	UT_EXPECT_EQ(getxattr(DIR, "trusted.a", 0, 0), 3);
	UT_EXPECT_EQ(setxattr(DIR, "", "x", 1, 0), -ERANGE);
	UT_EXPECT_EQ(setxattr(DIR, "trusted.", "x", 1, 0), -EINVAL);
	UT_EXPECT_EQ(setxattr(DIR, "other.x", "x", 1, 0), -EOPNOTSUPP);
	UT_EXPECT_EQ(setxattr(DIR, "trusted.missing", "x", 1, 2), -ENODATA);
	UT_EXPECT_EQ(setxattr(DIR, "trusted.b", (void *)16, 4, 0), -EFAULT);
	UT_EXPECT_EQ(getxattr(DIR, "trusted.b", 0, 0), -ENODATA);
	UT_EXPECT_EQ(removexattr(DIR, "trusted.a"), 0);
	UT_EXPECT_EQ(removexattr(DIR, name_of(255)), 0);
	UT_EXPECT_EQ(removexattr(DIR, "trusted.a"), -ENODATA);
}

UTEST(reads_lists_and_removal)
{
	UT_ASSERT(mounted());
	UT_EXPECT_EQ(setxattr(DIR, "trusted.one", "value", 5, 1), 0);
	/* An empty value is stored, not a removal. */
	UT_EXPECT_EQ(setxattr(DIR, "trusted.empty", "", 0, 1), 0);
	UT_EXPECT_EQ(getxattr(DIR, "trusted.empty", 0, 0), 0);
	char buf[64];
	UT_EXPECT_EQ(getxattr(DIR, "trusted.one", 0, 0), 5);
	UT_EXPECT_EQ(getxattr(DIR, "trusted.one", buf, 4), -ERANGE);
	memset(buf, 0, sizeof buf);
	UT_EXPECT_EQ(getxattr(DIR, "trusted.one", buf, sizeof buf), 5);
	UT_EXPECT_STREQ(buf, "value");
	UT_EXPECT_EQ(getxattr(DIR, "trusted.one", (void *)16, sizeof buf), -EFAULT);
	/* Both names, each with its NUL. */
	long n = listxattr(DIR, 0, 0);
	UT_EXPECT_EQ(n, (long)(sizeof "trusted.one" + sizeof "trusted.empty"));
	UT_EXPECT_EQ(listxattr(DIR, buf, (unsigned long)n - 1), -ERANGE);
	UT_EXPECT_EQ(listxattr(DIR, buf, sizeof buf), n);
	UT_EXPECT((!strcmp(buf, "trusted.one") && !strcmp(buf + 12, "trusted.empty")) ||
		  (!strcmp(buf, "trusted.empty") && !strcmp(buf + 14, "trusted.one")));
	/* The descriptor forms. */
	int fd = (int)sys_openat(AT_FDCWD, DIR, O_RDONLY | O_DIRECTORY, 0);
	UT_ASSERT(fd >= 0);
	UT_EXPECT_EQ(fgetxattr(fd, "trusted.one", buf, sizeof buf), 5);
	UT_EXPECT_EQ(fsetxattr(fd, "trusted.one", "v2", 2, 2), 0);
	UT_EXPECT_EQ(getxattr(DIR, "trusted.one", buf, sizeof buf), 2);
	UT_EXPECT_EQ(fremovexattr(fd, "trusted.one"), 0);
	UT_EXPECT_EQ(fgetxattr(fd, "trusted.one", buf, sizeof buf), -ENODATA);
	UT_EXPECT_EQ(fgetxattr(99, "trusted.one", buf, sizeof buf), -EBADF);
	sys_close(fd);
	UT_EXPECT_EQ(removexattr(DIR, "trusted.empty"), 0);
	UT_EXPECT_EQ(listxattr(DIR, 0, 0), 0);
}

UTEST(the_link_forms_act_on_the_link)
{
	UT_ASSERT(mounted());
	char buf[8];
	UT_ASSERT(lgetxattr(LINK, "trusted.l", buf, sizeof buf) == -ENODATA);
	UT_EXPECT_EQ(lsetxattr(LINK, "trusted.l", "L", 1, 0), 0);
	UT_EXPECT_EQ(lgetxattr(LINK, "trusted.l", buf, sizeof buf), 1);
	UT_EXPECT_EQ(getxattr(LINK, "trusted.l", buf, sizeof buf), -ENODATA);
	UT_EXPECT_EQ(setxattr(LINK, "trusted.t", "T", 1, 0), 0);
	UT_EXPECT_EQ(lgetxattr(LINK, "trusted.t", buf, sizeof buf), -ENODATA);
	UT_EXPECT_EQ(getxattr(LINK, "trusted.t", buf, sizeof buf), 1);
	UT_EXPECT_EQ(removexattr(LINK, "trusted.t"), 0);
	UT_EXPECT_EQ(syscall2(__NR_lremovexattr, __SC(LINK), __SC("trusted.l")), 0);
}

UTEST(trusted_names_need_the_administrator)
{
	UT_ASSERT(mounted());
	UT_EXPECT_EQ(setxattr(DIR, "trusted.root", "r", 1, 0), 0);
	UT_EXPECT_EQ(setxattr(DIR, "security.s", "s", 1, 0), 0);
	long pid = sys_fork();
	if (pid == 0) {
		int bad = 0;
		char buf[64];
		if (sys_setresuid(1000, 1000, 1000))
			bad |= 1;
		if (getxattr(DIR, "trusted.root", buf, sizeof buf) != -ENODATA)
			bad |= 2;
		if (setxattr(DIR, "trusted.other", "x", 1, 0) != -EPERM)
			bad |= 4;
		/* Listed without the trusted name. */
		if (listxattr(DIR, buf, sizeof buf) != (long)sizeof "security.s" || strcmp(buf, "security.s"))
			bad |= 8;
		if (getxattr(DIR, "security.s", buf, sizeof buf) != 1)
			bad |= 16;
		sys_exit_group(bad);
	}
	UT_ASSERT(pid > 0);
	int status = -1;
	sys_wait4((int)pid, &status, 0, 0);
	UT_EXPECT_EQ(status, 0);
	UT_EXPECT_EQ(removexattr(DIR, "trusted.root"), 0);
	UT_EXPECT_EQ(removexattr(DIR, "security.s"), 0);
}
