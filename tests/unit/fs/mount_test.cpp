// Mounts: stacking on one directory, submounts below a directory and their
// detaching when it is invalidated, write access against a read-only
// switch, the initial namespace and root, a private copy of the root and
// working directory, pins, and sysfs mounted for real.
#include "ovtest.h"
#include "tfs.h"
#include "../kernel/actors.h"
#include "../../../fs/mount_internal.h"

#include <ovrin/errno.h>
#include <ovrin/fs_struct.h>
#include <ovrin/kobject.h>
#include <ovrin/sched.h>
#include <ovrin/sysfs.h>

namespace {

void put_mount(struct vfsmount *mnt)
{
	mntput(mnt);
	flush_work(&delayed_mntput_work);
}

} // namespace

OVTEST(mount, the_start_up_root_is_the_namespace_and_the_task_root)
{
	ASSERT_TRUE(init_mnt_ns);
	struct mount *root = init_mnt_ns->root;
	EXPECT_STREQ(root->mnt.mnt_sb->s_type->name, "rootfs");
	EXPECT_TRUE(root->mnt.mnt_flags & MOUNT_LOCKED);
	EXPECT_EQ(init_fs.root.mnt, &root->mnt);
	EXPECT_EQ(init_fs.root.dentry, root->mnt.mnt_root);
	EXPECT_EQ(init_fs.pwd.dentry, root->mnt.mnt_root);
	EXPECT_EQ(current_umask(), 0022);
}

OVTEST(mount, stacked_mounts_resolve_to_the_newest)
{
	tfs::registered reg;
	struct vfsmount *base = tfs::mount();
	struct vfsmount *m1 = tfs::mount(), *m2 = tfs::mount();
	// The base joins the namespace on the start-up root's directory.
	struct path root = init_fs.root;
	ASSERT_EQ(graft_mount(mntget(base), &root), 0);
	struct dentry *dir = tfs::walk(base->mnt_root, "dir");
	struct path where = {base, dir};
	ASSERT_EQ(graft_mount(mntget(m1), &where), 0);
	ASSERT_EQ(graft_mount(mntget(m2), &where), 0);
	EXPECT_TRUE(d_mountpoint(dir));

	struct vfsmount *found = lookup_mnt(&where);
	EXPECT_EQ(found, m1); // m1 covers dir; m2 went on top of m1
	mntput(found);
	struct path on_m1 = {m1, m1->mnt_root};
	found = lookup_mnt(&on_m1);
	EXPECT_EQ(found, m2);
	mntput(found);

	EXPECT_EQ(detach_mount(m1), -EBUSY); // m2 sits on it
	EXPECT_EQ(detach_mount(m2), 0);
	EXPECT_EQ(detach_mount(m1), 0);
	EXPECT_FALSE(d_mountpoint(dir));
	struct path base_root = {base, base->mnt_root};
	EXPECT_EQ(lookup_mnt(&base_root), nullptr);
	dput(dir);
	EXPECT_EQ(detach_mount(base), 0);
	put_mount(m1);
	put_mount(m2);
	put_mount(base);
	EXPECT_EQ(lookup_mnt(&root), nullptr);
}

// A mount two levels below a directory: the walk finds it from every
// ancestor on the same mount, not from inside the mounted tree, and
// invalidating the directory takes it off, leaving nothing mounted there.
OVTEST(mount, submounts_found_below_and_detached_by_invalidation)
{
	tfs::registered reg;
	struct vfsmount *base = tfs::mount();
	struct vfsmount *m1 = tfs::mount();
	struct path root = init_fs.root;
	ASSERT_EQ(graft_mount(mntget(base), &root), 0);
	struct dentry *dir = tfs::walk(base->mnt_root, "dir");
	struct dentry *sub = tfs::walk(dir, "sub");
	struct path at_sub = {base, sub};
	ASSERT_EQ(graft_mount(mntget(m1), &at_sub), 0);

	struct path base_root = {base, base->mnt_root}, at_dir = {base, dir}, in_m1 = {m1, m1->mnt_root};
	EXPECT_EQ(path_has_submounts(&base_root), 1);
	EXPECT_EQ(path_has_submounts(&at_dir), 1);
	EXPECT_EQ(path_has_submounts(&in_m1), 0);

	d_invalidate(dir);
	EXPECT_TRUE(d_unhashed(dir));
	EXPECT_FALSE(d_mountpoint(sub));
	EXPECT_EQ(lookup_mnt(&at_sub), nullptr);
	EXPECT_EQ(path_has_submounts(&base_root), 0);

	dput(sub);
	dput(dir);
	EXPECT_EQ(detach_mount(base), 0);
	put_mount(m1);
	put_mount(base);
}

OVTEST(mount, a_read_only_switch_waits_for_no_writer)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	ASSERT_EQ(mnt_want_write(mnt), 0);
	EXPECT_EQ(mnt_make_readonly(mnt), -EBUSY);
	EXPECT_FALSE(__mnt_is_readonly(mnt));
	EXPECT_EQ(sb_prepare_remount_readonly(mnt->mnt_sb), -EBUSY);
	EXPECT_EQ(mnt->mnt_sb->s_readonly_remount, 0);
	EXPECT_FALSE(mnt->mnt_flags & MOUNT_WRITE_HOLD);
	mnt_drop_write(mnt);

	EXPECT_EQ(sb_prepare_remount_readonly(mnt->mnt_sb), 0);
	EXPECT_EQ(mnt_want_write(mnt), -EROFS); // a remount is under way
	mnt->mnt_sb->s_readonly_remount = 0;
	EXPECT_EQ(mnt_make_readonly(mnt), 0);
	EXPECT_EQ(mnt_want_write(mnt), -EROFS);
	mnt_make_writable(mnt);
	EXPECT_EQ(mnt_want_write(mnt), 0);
	mnt_drop_write(mnt);
	put_mount(mnt);
}

OVTEST(mount, unshare_gives_a_private_root_and_working_directory)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	struct task_struct *me = current;
	struct fs_struct *shared = copy_fs_struct(&init_fs);
	ASSERT_TRUE(shared);
	shared->users = 2; // as if a second task shared it
	struct fs_struct *boot_fs = me->fs;
	me->fs = shared;
	ASSERT_EQ(unshare_fs_struct(), 0);
	struct fs_struct *mine = me->fs;
	EXPECT_NE(mine, shared);
	EXPECT_EQ(shared->users, 1);
	EXPECT_EQ(mine->pwd.dentry, shared->pwd.dentry);
	// A change of my own leaves the other task's record alone.
	struct path p = {mnt, mnt->mnt_root};
	unsigned int seq = mine->seq.sequence;
	set_fs_pwd(mine, &p);
	EXPECT_EQ(mine->seq.sequence, seq + 2);
	EXPECT_EQ(mine->pwd.mnt, mnt);
	EXPECT_EQ(shared->pwd.mnt, init_fs.pwd.mnt);
	EXPECT_EQ(mnt_get_count(mnt), 2);
	exit_fs(me);
	EXPECT_EQ(me->fs, nullptr);
	EXPECT_EQ(mnt_get_count(mnt), 1);
	free_fs_struct(shared);
	me->fs = boot_fs;
	put_mount(mnt);
}

namespace {
struct pin_state {
	struct fs_pin pin;
	int kills;
	bool released;
} pins;

void slow_kill(struct fs_pin *p)
{
	pins.kills++;
	// The owner lets go later, from the test body.
	(void)p;
}
} // namespace

OVTEST(mount, two_killers_of_one_pin_run_its_kill_once)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	actors::scene s;
	pins = {};
	init_fs_pin(&pins.pin, slow_kill);
	pin_insert(&pins.pin, mnt);
	s.run(s.A, [] { pin_kill(&pins.pin); });
	EXPECT_EQ(pins.kills, 1);
	s.run(s.B, [] {
		pin_kill(&pins.pin);
		pins.released = true;
	});
	EXPECT_TRUE(s.B.busy()); // waiting for the owner's removal
	EXPECT_EQ(pins.kills, 1);
	pin_remove(&pins.pin);
	actors::settle();
	EXPECT_TRUE(pins.released);
	EXPECT_EQ(pins.pin.done, 1);
	put_mount(mnt);
}

OVTEST(mount, sysfs_is_mounted_and_walked)
{
	struct file_system_type *type = get_fs_type("sysfs");
	ASSERT_TRUE(type);
	struct kobject *kobj = kobject_create_and_add("tfs_walk", nullptr);
	ASSERT_TRUE(kobj);
	struct vfsmount *mnt = vfs_kern_mount(type, 0, "sysfs", nullptr);
	ASSERT_TRUE(!(IS_ERR(mnt)));
	EXPECT_EQ(mnt->mnt_sb->s_magic, 0x62656572UL);
	EXPECT_TRUE(mnt->mnt_sb->s_iflags & SBI_USERNS_VISIBLE);
	struct dentry *d = lookup_positive_unlocked("tfs_walk", mnt->mnt_root, 8);
	ASSERT_TRUE(!(IS_ERR(d)));
	EXPECT_TRUE(d_is_dir(d));
	struct dentry *missing = lookup_positive_unlocked("nothing-here", mnt->mnt_root, 12);
	EXPECT_EQ(PTR_ERR(missing), -ENOENT);
	// A second mount shares the superblock.
	struct vfsmount *again = vfs_kern_mount(type, 0, "sysfs", nullptr);
	EXPECT_EQ(again->mnt_sb, mnt->mnt_sb);
	put_mount(again);
	dput(d);
	put_mount(mnt);
	kobject_put(kobj);
	put_filesystem(type);
}
