// Start-up path operations on kernel names: mknod's accepted types and its
// device argument, chroot's order of checks (the security modules' last,
// the capability in the caller's user namespace), chdir, the access
// probe, and a mount and unmount by name.
#include "ovtest.h"
#include "wfs.h"
#include "ramfs_fixture.h"
#include "../image/image.h"
#include "../init/fs_fake.h"
#include "../security/hook_fixture.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <uapi/ovrin/fcntl.h>
#include <ovrin/init_syscalls.h>
#include <ovrin/kdev_t.h>
#include <ovrin/start_kernel.h>

namespace {

struct inode *inode_at(const char *name)
{
	struct path p;
	if (kern_path(name, 0, &p))
		return nullptr;
	struct inode *inode = p.dentry->d_inode;
	path_put(&p);
	return inode;
}

} // namespace

OVTEST(init_ops, mknod_takes_devices_fifos_and_sockets_only)
{
	wfs::scratch s;
	static const struct {
		const char *name;
		umode_t mode;
		unsigned int dev;
		int expect;
		dev_t rdev;
	} cases[] = {
		{"file", S_IFREG | 0644, 0, -EINVAL, 0},
		{"untyped", 0644, 0, -EINVAL, 0},
		{"dir", S_IFDIR | 0755, 0, -EINVAL, 0},
		{"fifo", S_IFIFO | 0600, 0x0801, 0, 0}, // the device is ignored
		{"sock", S_IFSOCK | 0600, 0x0801, 0, 0},
		{"chr", S_IFCHR | 0600, 0x0801, 0, MKDEV(8, 1)},
		{"blk", S_IFBLK | 0600, 0x12345678, 0, MKDEV(0x456, 0x12378)},
	};
	for (const auto &c : cases) {
		if (__real_init_mknod(c.name, c.mode, c.dev) != c.expect) {
			ovtest_fail(t, __FILE__, __LINE__, c.name, "wrong result");
			continue;
		}
		struct inode *inode = inode_at(c.name);
		if (c.expect ? inode != nullptr : !inode || inode->i_rdev != c.rdev)
			ovtest_fail(t, __FILE__, __LINE__, c.name, "wrong node");
	}
}

OVTEST(init_ops, chroot_checks_access_before_the_capability)
{
	wfs::scratch s;
	ASSERT_EQ(__real_init_mkdir("d", 0755), 0);
	ASSERT_EQ(__real_init_mkdir("closed", 0700), 0);
	ASSERT_EQ(__real_init_mknod("fifo", S_IFIFO | 0600, 0), 0);
	inode_at("closed")->i_uid = {2000};
	struct dentry *before = init_fs.root.dentry;

	EXPECT_EQ(init_chroot("fifo"), -ENOTDIR);
	EXPECT_EQ(init_chroot("missing"), -ENOENT);
	stub_caps_denied = 1ull << CAP_SYS_CHROOT;
	EXPECT_EQ(init_chroot("d"), -EPERM);
	stub_caps_denied = 0;
	EXPECT_EQ(init_fs.root.dentry, before);
	{
		// Without search permission the access check answers first.
		struct cred *c = prepare_creds();
		c->fsuid = {1000};
		c->cap_effective = {0};
		const struct cred *old = override_creds(c);
		stub_caps_denied = 1ull << CAP_SYS_CHROOT;
		EXPECT_EQ(init_chroot("closed"), -EACCES);
		EXPECT_EQ(init_chdir("closed"), -EACCES);
		stub_caps_denied = 0;
		revert_creds(old);
		put_cred(c);
	}
	EXPECT_EQ(init_chroot("d"), 0);
	EXPECT_STREQ(reinterpret_cast<const char *>(init_fs.root.dentry->d_name.name), "d");
}

namespace {

// The security modules' say on a chroot: the last path asked about, and
// the answer.
constinit struct dentry *chroot_asked;
constinit int chroot_answer;

int chroot_hook(const struct path *path)
{
	chroot_asked = path->dentry;
	return chroot_answer;
}

} // namespace

// The security modules answer after the capability, and the capability
// is the one the caller holds in its own user namespace.
OVTEST(init_ops, chroot_asks_the_security_modules_in_the_callers_namespace)
{
	wfs::scratch s;
	ASSERT_EQ(__real_init_mkdir("d", 0755), 0);
	struct dentry *before = init_fs.root.dentry;
	qfxtest::hook h(QFX_HOOK_INIT(path_chroot, chroot_hook));
	chroot_asked = nullptr;
	chroot_answer = -EACCES;
	EXPECT_EQ(init_chroot("d"), -EACCES);
	ASSERT_TRUE(chroot_asked != nullptr);
	EXPECT_STREQ(reinterpret_cast<const char *>(chroot_asked->d_name.name), "d");
	EXPECT_EQ(init_fs.root.dentry, before);
	// Refused the capability, the modules are not asked.
	chroot_asked = nullptr;
	stub_caps_denied = 1ull << CAP_SYS_CHROOT;
	EXPECT_EQ(init_chroot("d"), -EPERM);
	stub_caps_denied = 0;
	EXPECT_TRUE(chroot_asked == nullptr);
	// Root of a user namespace of its own (user 1000 outside) holds the
	// capability there.
	chroot_answer = 0;
	struct cred *c = prepare_creds();
	ASSERT_TRUE(c != nullptr);
	c->uid = c->euid = c->suid = c->fsuid = make_kuid(&init_user_ns, 1000);
	c->gid = c->egid = c->sgid = c->fsgid = make_kgid(&init_user_ns, 1000);
	c->cap_effective = kernel_cap_t{0};
	ASSERT_EQ(create_user_ns(c), 0);
	const struct cred *old = override_creds(c);
	EXPECT_EQ(init_chroot("d"), 0);
	revert_creds(old);
	put_cred(c);
	EXPECT_STREQ(reinterpret_cast<const char *>(init_fs.root.dentry->d_name.name), "d");
}

OVTEST(init_ops, chdir_access_and_mount_by_name)
{
	wfs::scratch s;
	ASSERT_EQ(__real_init_mkdir("d", 0755), 0);
	ASSERT_EQ(__real_init_mknod("fifo", S_IFIFO | 0600, 0), 0);
	EXPECT_EQ(init_chdir("fifo"), -ENOTDIR);
	EXPECT_EQ(init_chdir("d"), 0);
	EXPECT_STREQ(reinterpret_cast<const char *>(init_fs.pwd.dentry->d_name.name), "d");
	EXPECT_EQ(init_eaccess("/fifo"), 0);
	EXPECT_EQ(init_eaccess("/nothing"), -ENOENT);

	EXPECT_EQ(init_mount("none", "/d", "wfs", 0, nullptr), 0);
	struct path p;
	ASSERT_EQ(kern_path("/d", WALK_FOLLOW, &p), 0);
	EXPECT_NE(p.mnt, s.mnt); // the new mount's root
	path_put(&p);
	EXPECT_EQ(init_chdir("/"), 0);
	EXPECT_EQ(init_umount("/d", 0), 0);
	ASSERT_EQ(kern_path("/d", WALK_FOLLOW, &p), 0);
	EXPECT_EQ(p.mnt, s.mnt);
	path_put(&p);
}

// init_dup takes its own reference and fills the lowest free slots.
OVTEST(init_ops, dup_installs_at_the_lowest_free_descriptors)
{
	wfs::scratch s;
	ASSERT_EQ(__real_init_mkdir("d", 0755), 0);
	struct file *file = __real_filp_open("/d", O_RDONLY, 0);
	ASSERT_TRUE(!IS_ERR(file));
	long count = atomic_long_read(&file->f_count);
	int fd = get_unused_fd_flags(0);
	ASSERT_TRUE(fd >= 0);
	put_unused_fd(unsigned(fd)); // the lowest free descriptor
	EXPECT_EQ(init_dup(file), 0);
	EXPECT_EQ(init_dup(file), 0);
	EXPECT_EQ(atomic_long_read(&file->f_count), count + 2);
	struct file *got = fget(unsigned(fd));
	EXPECT_EQ(got, file);
	fput(got);
	got = fget(unsigned(fd + 1));
	EXPECT_EQ(got, file);
	fput(got);
	EXPECT_EQ(close_fd(unsigned(fd)), 0);
	EXPECT_EQ(close_fd(unsigned(fd + 1)), 0);
	fput(file);
}

// The attribute operations by kernel name, on a ramfs made the working
// directory: chown follows a final link unless told not to, -1 leaves an
// id alone, and stat and utimes see the same node.
OVTEST(init_ops, owner_mode_status_and_times_by_name)
{
	ramfs_test::mounted m;
	ASSERT_TRUE(m.mnt);
	struct path saved, top = m.path(m.root());
	get_fs_pwd(&init_fs, &saved);
	set_fs_pwd(&init_fs, &top);
	ASSERT_EQ(__real_init_mknod("fifo", S_IFIFO | 0600, 0), 0);
	ASSERT_EQ(__real_init_symlink("fifo", "link"), 0);
	struct inode *fifo = inode_at("fifo"), *link = inode_at("link");
	ASSERT_TRUE(fifo && link);

	EXPECT_EQ(__real_init_chown("link", 5, 6, 0), 0);
	EXPECT_EQ(fifo->i_uid.val, 5u);
	EXPECT_EQ(fifo->i_gid.val, 6u);
	EXPECT_EQ(__real_init_chown("link", 7, ~0U, AT_SYMLINK_NOFOLLOW), 0);
	EXPECT_EQ(link->i_uid.val, 7u);
	EXPECT_EQ(link->i_gid.val, 0u);
	EXPECT_EQ(fifo->i_uid.val, 5u);
	EXPECT_EQ(__real_init_chown("missing", 1, 1, 0), -ENOENT);

	EXPECT_EQ(__real_init_chmod("link", 04751), 0);
	EXPECT_EQ(fifo->i_mode, umode_t(S_IFIFO | 04751));
	EXPECT_EQ(__real_init_chmod("missing", 0600), -ENOENT);

	struct kstat st = {};
	EXPECT_EQ(__real_init_stat("link", &st, 0), 0);
	EXPECT_EQ(st.mode, umode_t(S_IFIFO | 04751));
	EXPECT_EQ(__real_init_stat("link", &st, AT_SYMLINK_NOFOLLOW), 0);
	EXPECT_EQ(st.mode, umode_t(S_IFLNK | 0777));
	EXPECT_EQ(__real_init_stat("missing", &st, 0), -ENOENT);

	// utimes names the link itself, never its target.
	struct timespec64 times[2] = {{100, 0}, {200, 0}};
	EXPECT_EQ(__real_init_utimes("link", times), 0);
	EXPECT_EQ(link->i_mtime.tv_sec, 200);
	EXPECT_EQ(link->i_atime.tv_sec, 100);
	EXPECT_NE(fifo->i_mtime.tv_sec, 200);
	EXPECT_EQ(__real_init_utimes("missing", times), -ENOENT);

	EXPECT_EQ(__real_init_unlink("link"), 0);
	EXPECT_EQ(__real_init_unlink("fifo"), 0);
	set_fs_pwd(&init_fs, &saved);
	path_put(&saved);
}
