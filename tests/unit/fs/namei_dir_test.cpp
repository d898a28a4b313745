// Directory entries through the calls: the rename flag and name table,
// removal in sticky directories, fs.protected_hardlinks, mknod's types and
// device encoding, and the name rules of mkdir, rmdir, unlink and symlink.
#include "../image/image.h"
#include "ovtest.h"
#include "wfs.h"

#include <ovrin/errno.h>
#include <ovrin/kdev_t.h>
#include <ovrin/sprintf.h>
#include <ovrin/syscalls.h>

namespace {

user_ptr<const char> u(const char *s)
{
	return ovtest_user(s);
}

struct inode *inode_at(const char *name)
{
	struct path p;
	if (kern_path(name, 0, &p))
		return nullptr;
	struct inode *inode = p.dentry->d_inode;
	path_put(&p); // the tree keeps it
	return inode;
}

void own(const char *name, unsigned int uid, umode_t mode)
{
	struct inode *inode = inode_at(name);
	BUG_ON(!inode);
	inode->i_uid = {uid};
	inode->i_mode = umode_t((inode->i_mode & S_IFMT) | mode);
}

// Runs body with the file-system ids uid/gid, no capabilities in the
// credentials and CAP_FOWNER taken away too.
template <class F>
void as_user(unsigned int uid, F body)
{
	struct cred *c = prepare_creds();
	BUG_ON(!c);
	c->fsuid = {uid};
	c->fsgid = {uid};
	c->cap_effective = {0};
	const struct cred *old = override_creds(c);
	stub_caps_denied = 1ull << CAP_FOWNER;
	body();
	stub_caps_denied = 0;
	revert_creds(old);
	put_cred(c);
}

} // namespace

OVTEST(namei_dir, the_rename_table)
{
	wfs::scratch s;
	ASSERT_EQ(sys_mknod(u("a"), S_IFREG | 0644, 0), 0);
	ASSERT_EQ(sys_mknod(u("b"), S_IFREG | 0644, 0), 0);
	ASSERT_EQ(sys_mkdir(u("d"), 0755), 0);
	ASSERT_EQ(sys_mkdir(u("d/e"), 0755), 0);
	struct inode *a = inode_at("a");
	static const struct {
		const char *from, *to;
		unsigned int flags;
		int expect;
	} cases[] = {
		{"a", "a", 0, 0},
		{"a", "b", RENAMEF_NOREPLACE, -EEXIST},
		{"a", "c", RENAMEF_EXCHANGE, -ENOENT},
		{"a", "b", RENAMEF_EXCHANGE | RENAMEF_NOREPLACE, -EINVAL},
		{"a", "b", RENAMEF_EXCHANGE | RENAMEF_WHITEOUT, -EINVAL},
		{"a", "b", 0x8, -EINVAL},
		{"nothing", "c", 0, -ENOENT},
		{"d", "d/e/x", 0, -EINVAL},  // below itself
		{"d/e", "d", 0, -ENOTEMPTY}, // over its own ancestor
		{"d/e", "d", RENAMEF_EXCHANGE, -EINVAL},
		{"a", "d", 0, -EISDIR},
		{"d", "a", 0, -ENOTDIR},
		{"a/", "c", 0, -ENOTDIR},
		{"a", "c/", 0, -ENOTDIR},
		{".", "c", 0, -EBUSY},
		{"a", "..", 0, -EBUSY},
		{"a", "..", RENAMEF_NOREPLACE, -EEXIST},
		{"a", "/", 0, -EBUSY},
	};
	for (const auto &c : cases) {
		int got = int(sys_renameat2(DIRFD_CWD, u(c.from), DIRFD_CWD, u(c.to), c.flags));
		if (got != c.expect)
			ovtest_fail(t, __FILE__, __LINE__, c.from, c.to);
	}
	// Nothing moved; then a plain rename and one over an existing name.
	EXPECT_EQ(inode_at("a"), a);
	EXPECT_EQ(sys_rename(u("a"), u("c")), 0);
	EXPECT_EQ(inode_at("a"), nullptr);
	EXPECT_EQ(inode_at("c"), a);
	EXPECT_EQ(sys_rename(u("c"), u("b")), 0);
	EXPECT_EQ(inode_at("b"), a);
	EXPECT_EQ(sys_rename(u("d/e"), u("e2")), 0);
	EXPECT_EQ(inode_at("d")->i_nlink, 2u);
}

OVTEST(namei_dir, sticky_directories_keep_other_users_names)
{
	wfs::scratch s;
	ASSERT_EQ(sys_mkdir(u("t"), 0), 0);
	own("t", 0, 01777);
	ASSERT_EQ(sys_mkdir(u("o"), 0), 0);
	own("o", 1000, 01777); // a sticky directory of the user's own
	static const char *const names[] = {"t/mine", "t/other", "t/other2", "o/other"};
	for (const char *n : names)
		ASSERT_EQ(sys_mknod(u(n), S_IFREG | 0666, 0), 0);
	own("t/mine", 1000, 0644);
	own("t/other", 2000, 0666);
	own("t/other2", 2000, 0666);
	own("o/other", 2000, 0644);
	as_user(1000, [&] {
		EXPECT_EQ(sys_unlink(u("t/other")), -EPERM);
		EXPECT_EQ(sys_rename(u("t/other"), u("t/taken")), -EPERM);
		EXPECT_EQ(sys_unlink(u("t/mine")), 0);
		EXPECT_EQ(sys_unlink(u("o/other")), 0);
	});
	// Without the sticky bit anyone with write access may.
	own("t", 0, 0777);
	as_user(1000, [&] { EXPECT_EQ(sys_unlink(u("t/other")), 0); });
	// CAP_FOWNER overrides the rule.
	own("t", 0, 01777);
	EXPECT_EQ(sys_unlink(u("t/other2")), 0);
}

OVTEST(namei_dir, protected_hardlinks)
{
	wfs::scratch s;
	static const struct {
		const char *name;
		umode_t mode;
		unsigned int owner;
		int expect; // for user 1000 with the protection on
	} cases[] = {
		{"private", 0600, 2000, -EPERM}, // no read and write access
		{"open", 0666, 2000, 0},
		{"setuid", 04777, 2000, -EPERM},
		{"setgid-x", 02070 | 0666, 2000, -EPERM},
		{"setgid", 02666, 2000, 0}, // not group-executable: no privilege
		{"owned", 0600, 1000, 0},
	};
	char target[32];
	for (const auto &c : cases) {
		ASSERT_EQ(sys_mknod(u(c.name), S_IFREG | 0600, 0), 0);
		own(c.name, c.owner, c.mode);
	}
	EXPECT_EQ(sysctl_protected_hardlinks, 1);
	for (const auto &c : cases) {
		snprintf(target, sizeof target, "%s-link", c.name);
		as_user(1000, [&] {
			if (sys_link(u(c.name), u(target)) != c.expect)
				ovtest_fail(t, __FILE__, __LINE__, c.name, "link");
		});
	}
	sysctl_protected_hardlinks = 0;
	as_user(1000, [&] { EXPECT_EQ(sys_link(u("private"), u("private-link")), 0); });
	sysctl_protected_hardlinks = 1;
	EXPECT_EQ(inode_at("private")->i_nlink, 2u);
	EXPECT_EQ(sys_link(u("private"), u("open")), -EEXIST);
	EXPECT_EQ(sys_linkat(DIRFD_CWD, u("private"), DIRFD_CWD, u("x"), 0x1), -EINVAL);
}

OVTEST(namei_dir, mknod_types_and_device_numbers)
{
	wfs::scratch s;
	// The compact encoding: major in bits 8-19, minor in 0-7 and 20-31.
	ASSERT_EQ(sys_mknod(u("c"), S_IFCHR | 0600, 0x12345678), 0);
	EXPECT_EQ(inode_at("c")->i_rdev, MKDEV(0x456, 0x12378));
	ASSERT_EQ(sys_mknodat(DIRFD_CWD, u("b"), S_IFBLK | 0600, 0x0801), 0);
	EXPECT_EQ(inode_at("b")->i_rdev, MKDEV(8, 1));
	ASSERT_EQ(sys_mknod(u("p"), S_IFIFO | 0600, 0x0801), 0);
	EXPECT_EQ(inode_at("p")->i_rdev, 0u); // FIFOs take no device
	ASSERT_EQ(sys_mknod(u("r"), 0644, 0), 0);
	EXPECT_TRUE(S_ISREG(inode_at("r")->i_mode));
	ASSERT_EQ(sys_mknod(u("q"), S_IFIFO | 0666, 0), 0);
	EXPECT_EQ(inode_at("q")->i_mode, umode_t(S_IFIFO | (0666 & ~current_umask())));

	EXPECT_EQ(sys_mknod(u("dir"), S_IFDIR | 0755, 0), -EPERM);
	EXPECT_EQ(sys_mknod(u("bad"), 0170000 | 0644, 0), -EINVAL);
	EXPECT_EQ(sys_mknod(u("c"), S_IFREG | 0644, 0), -EEXIST);
	EXPECT_EQ(sys_mknod(u("slash/"), S_IFREG | 0644, 0), -ENOENT);
	stub_caps_denied = 1ull << CAP_MKNOD;
	EXPECT_EQ(sys_mknod(u("c2"), S_IFCHR | 0600, 0x0101), -EPERM);
	EXPECT_EQ(sys_mknod(u("whiteout"), S_IFCHR | 0600, 0), 0); // device 0
	stub_caps_denied = 0;
}

OVTEST(namei_dir, name_rules_of_mkdir_rmdir_unlink_symlink)
{
	wfs::scratch s;
	EXPECT_EQ(sys_mkdir(u("d/"), 0755), 0); // a trailing slash is fine
	EXPECT_EQ(sys_mkdir(u("d/e"), 0755), 0);
	EXPECT_EQ(sys_mknod(u("f"), S_IFREG | 0644, 0), 0);
	static const struct {
		long (*call)(user_ptr<const char>);
		const char *name;
		int expect;
	} cases[] = {
		{sys_rmdir, "d/.", -EINVAL}, {sys_rmdir, "d/..", -ENOTEMPTY}, {sys_rmdir, "/", -EBUSY},
		{sys_rmdir, "f", -ENOTDIR},  {sys_rmdir, "d", -ENOTEMPTY},    {sys_rmdir, "nothing", -ENOENT},
		{sys_unlink, "d", -EISDIR},  {sys_unlink, "f/", -ENOTDIR},    {sys_unlink, "nothing", -ENOENT},
		{sys_unlink, ".", -EISDIR},
	};
	for (const auto &c : cases)
		if (c.call(u(c.name)) != c.expect)
			ovtest_fail(t, __FILE__, __LINE__, c.name, "wrong result");
	EXPECT_EQ(sys_symlink(u(""), u("l")), -ENOENT);
	EXPECT_EQ(sys_symlink(u("f"), u("l")), 0);
	EXPECT_EQ(sys_mkdir(u("l"), 0755), -EEXIST);
	EXPECT_EQ(sys_unlinkat(DIRFD_CWD, u("d/e"), 0x1), -EINVAL);
	EXPECT_EQ(sys_unlinkat(DIRFD_CWD, u("d/e"), AT_FLAG_REMOVEDIR), 0);
	EXPECT_EQ(sys_rmdir(u("d")), 0);
	EXPECT_EQ(inode_at("d"), nullptr);
	EXPECT_EQ(s.mnt->mnt_root->d_inode->i_nlink, 2u);
}
