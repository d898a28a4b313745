/* Extended attributes as programs see them, on sysfs (which keeps
 * "trusted." and "security." attributes in memory): names and values at
 * and past their limits, the create and replace flags, lengths asked for
 * before reading, listing, removal, the path, link and descriptor forms,
 * and what an unprivileged caller may see and do; and access lists on
 * tmpfs, whose setting may take the set-group-id bit away. */
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/posix_acl_xattr.h>
#include <ovrin/stat.h>
#include <user/format.h>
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
		{"a 255-byte name", 255, 3, 0, 0},	    {"a 256-byte name", 256, 3, 0, -ERANGE},
		{"a 65536-byte value", 0, 65536, 0, 0},	    {"a 65537-byte value", 0, 65537, 0, -E2BIG},
		{"an unknown flag", 0, 3, 4, -EINVAL},	    {"create over an existing one", 0, 3, 1, -EEXIST},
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

/* "trusted." names are the initial namespace's administrator's: anyone
 * else, root of another user namespace too, neither reads, writes nor
 * sees them listed. */
static void trusted_hidden(int who, void *arg)
{
	(void)who;
	(void)arg;
	char buf[64];
	UT_EXPECT_EQ(getxattr(DIR, "trusted.root", buf, sizeof buf), -ENODATA);
	UT_EXPECT_EQ(setxattr(DIR, "trusted.other", "x", 1, 0), -EPERM);
	UT_EXPECT_EQ(removexattr(DIR, "trusted.root"), -EPERM);
	/* Listed without the trusted name, and sized without it. */
	UT_EXPECT_EQ(listxattr(DIR, 0, 0), (long)sizeof "security.s");
	UT_EXPECT_EQ(listxattr(DIR, buf, sizeof buf), (long)sizeof "security.s");
	UT_EXPECT_STREQ(buf, "security.s");
	UT_EXPECT_EQ(getxattr(DIR, "security.s", buf, sizeof buf), 1);
}

UTEST(trusted_names_need_the_administrator)
{
	UT_ASSERT(mounted());
	UT_EXPECT_EQ(setxattr(DIR, "trusted.root", "r", 1, 0), 0);
	UT_EXPECT_EQ(setxattr(DIR, "security.s", "s", 1, 0), 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, trusted_hidden, 0);
	char buf[64];
	UT_EXPECT_EQ(getxattr(DIR, "trusted.root", buf, sizeof buf), 1);
	UT_EXPECT_EQ(removexattr(DIR, "trusted.root"), 0);
	UT_EXPECT_EQ(removexattr(DIR, "security.s"), 0);
}

/* ---- access control lists ---- */

#define ACLDIR "/tmp/xattr_acl"
#define ID UTEST_UNPRIVILEGED_ID

/* The access list that says what mode 0755 says. */
static const struct {
	struct posix_acl_xattr_header h;
	struct posix_acl_xattr_entry e[3];
} acl_0755 = {
	{POSIX_ACL_XATTR_VERSION},
	{{ACL_USER_OBJ, ACL_READ | ACL_WRITE | ACL_EXECUTE, ACL_UNDEFINED_ID},
	 {ACL_GROUP_OBJ, ACL_READ | ACL_EXECUTE, ACL_UNDEFINED_ID},
	 {ACL_OTHER, ACL_READ | ACL_EXECUTE, ACL_UNDEFINED_ID}},
};

/* Files of mode 02775 owned as the row says, one per identity: setting
 * the access list as the caller, the result and the mode after it.  The
 * set-group-id bit goes unless the caller is in the file's group or may
 * keep it (CAP_FSETID over the file's ids). */
static const struct acl_row {
	const char *name;
	unsigned int uid, gid;
	long result;
	int mode; /* for the unprivileged identities */
	int mode_as_root;
} acl_rows[] = {
	{"own file, another group", ID, 0, 0, 0755, 02755},
	{"own file, own group", ID, ID, 0, 02755, 02755},
	{"another's file", 0, 0, -EPERM, 02775, 02755},
};

static void acl_path(char *path, unsigned row, int who)
{
	user_snprintf(path, 48, ACLDIR "/f%u-%d", row, who);
}

static void check_acl_rows(int who, void *arg)
{
	(void)arg;
	for (unsigned i = 0; i < sizeof acl_rows / sizeof acl_rows[0]; i++) {
		const struct acl_row *r = &acl_rows[i];
		char path[48];
		acl_path(path, i, who);
		long got = setxattr(path, "system.posix_acl_access", &acl_0755, sizeof acl_0755, 0);
		struct stat64 st;
		sys_fstatat64(AT_FDCWD, path, &st, 0);
		long want = who ? r->result : 0;
		int mode = who ? r->mode : r->mode_as_root;
		if (got != want || (int)(st.st_mode & 07777) != mode)
			utest_fail(__FILE__, __LINE__, r->name, "set: %ld, mode %o; not %ld, %o", got,
				   st.st_mode & 07777, want, mode);
	}
}

UTEST(setting_an_access_list_keeps_the_set_group_id_bit_only_for_the_group)
{
	sys_mkdirat(AT_FDCWD, "/tmp", 01777);
	sys_mkdirat(AT_FDCWD, ACLDIR, 0755);
	UT_ASSERT(sys_mount("tmpfs", ACLDIR, "tmpfs", 0, "mode=0777") == 0);
	/* 0 is root here, the initial namespace's administrator. */
	for (int who = 0; who <= UTEST_USERNS_ROOT; who++) {
		for (unsigned i = 0; i < sizeof acl_rows / sizeof acl_rows[0]; i++) {
			char path[48];
			acl_path(path, i, who);
			long fd = sys_openat(AT_FDCWD, path, O_CREAT | O_WRONLY, 0);
			UT_ASSERT(fd >= 0);
			sys_close((int)fd);
			UT_EXPECT_EQ(syscall5(__NR_fchownat, AT_FDCWD, __SC(path), acl_rows[i].uid, acl_rows[i].gid, 0),
				     0);
			UT_EXPECT_EQ(syscall3(__NR_chmod, __SC(path), 02775, 0), 0);
		}
	}
	check_acl_rows(0, 0);
	utest_unprivileged(UTEST_UNPRIVILEGED, check_acl_rows, 0);
	UT_EXPECT_EQ(syscall2(__NR_umount, __SC(ACLDIR), 0), 0);
}
