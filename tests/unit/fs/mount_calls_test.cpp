// Mount trees and the mount calls: the namespace's mount limit, expiry on
// the second unused pass, copies that fail halfway, peer and slave copies
// through propagation, the legacy magic, umount's expiry and own-root
// rules, and pivot_root's refusals.
#include "../image/image.h"
#include "ovtest.h"
#include "mounted_tfs.h"

#include <ovrin/errno.h>
#include <ovrin/syscalls.h>

namespace {

// A path name as the calls take it from user space.
user_ptr<char> u(const char *s)
{
	return ovtest_user(const_cast<char *>(s));
}

// The mount on top of path's place, without keeping a reference (the tree
// holds one), or NULL.
struct mount *top_at(struct vfsmount *mnt, struct dentry *dentry)
{
	struct path p = {mnt, dentry};
	struct vfsmount *m = lookup_mnt(&p);
	if (!m)
		return nullptr;
	mntput_no_expire(real_mount(m));
	return real_mount(m);
}

int sb_mounts(struct super_block *sb)
{
	int n = 0;
	struct list_head *p;
	list_for_each(p, &sb->s_mounts)
		n++;
	return n;
}

void settle_puts()
{
	flush_work(&delayed_mntput_work);
}

} // namespace

OVTEST(mount_calls, the_mount_limit_refuses_and_releases_the_reservation)
{
	tfs::mounted m;
	struct mnt_namespace *ns = init_mnt_ns;
	int saved = sysctl_mount_max;
	unsigned int before = ns->mounts;
	sysctl_mount_max = int(before);
	EXPECT_EQ(sys_mount(u("/dir"), u("/dir/sub"), u(""), MS_BIND, user_ptr<void>()), -ENOSPC);
	EXPECT_EQ(ns->pending_mounts, 0u);
	EXPECT_EQ(ns->mounts, before);
	EXPECT_EQ(top_at(m.mnt, m.sub), nullptr);
	sysctl_mount_max = int(before) + 1;
	EXPECT_EQ(sys_mount(u("/dir"), u("/dir/sub"), u(""), MS_BIND, user_ptr<void>()), 0);
	EXPECT_EQ(ns->mounts, before + 1);
	EXPECT_EQ(ns->pending_mounts, 0u);
	sysctl_mount_max = saved;
}

// The legacy magic in the upper half is dropped: 0xC0ED1000 is a bind.
OVTEST(mount_calls, legacy_magic_with_bind_is_a_bind)
{
	tfs::mounted m;
	ASSERT_EQ(sys_mount(u("/dir"), u("/dir/sub"), user_ptr<char>(), 0xC0ED1000ul, user_ptr<void>()), 0);
	struct mount *b = top_at(m.mnt, m.sub);
	ASSERT_TRUE(b != nullptr);
	EXPECT_EQ(b->mnt.mnt_sb, m.mnt->mnt_sb);
	EXPECT_EQ(b->mnt.mnt_root, m.dir);
	// Bits outside the magic still count: MS_NOUSER is refused.
	EXPECT_EQ(sys_mount(u("/dir"), u("/dir"), user_ptr<char>(), 0x80001000ul, user_ptr<void>()), -EINVAL);
	EXPECT_EQ(sys_umount(u("/dir/sub"), 0), 0);
	EXPECT_EQ(top_at(m.mnt, m.sub), nullptr);
}

OVTEST(mount_calls, expiry_takes_a_second_unused_pass)
{
	tfs::mounted m;
	LIST_HEAD(expiring);
	struct vfsmount *e = tfs::mount();
	struct path where = m.at(m.sub);
	ASSERT_EQ(graft_mount(mntget(e), &where), 0);
	mnt_set_expiry(e, &expiring);
	mntput(e); // only the tree holds it now
	mark_mounts_for_expiry(&expiring);
	EXPECT_EQ(top_at(m.mnt, m.sub), real_mount(e));
	// A use in between clears the mark: the next pass only marks again.
	mntput(mntget(e));
	mark_mounts_for_expiry(&expiring);
	EXPECT_EQ(top_at(m.mnt, m.sub), real_mount(e));
	mark_mounts_for_expiry(&expiring);
	EXPECT_EQ(top_at(m.mnt, m.sub), nullptr);
	EXPECT_TRUE(list_empty(&expiring));
	settle_puts();

	// The umount call's own expiry: -EAGAIN, then gone; never with detach.
	ASSERT_EQ(sys_mount(u("/dir"), u("/dir/sub"), user_ptr<char>(), MS_BIND, user_ptr<void>()), 0);
	EXPECT_EQ(sys_umount(u("/dir/sub"), MNT_EXPIRE | MNT_DETACH), -EINVAL);
	EXPECT_EQ(sys_umount(u("/dir/sub"), MNT_EXPIRE), -EAGAIN);
	EXPECT_EQ(sys_umount(u("/dir/sub"), MNT_EXPIRE), 0);
	EXPECT_EQ(top_at(m.mnt, m.sub), nullptr);
	EXPECT_EQ(sys_umount(u("/dir"), 0x10), -EINVAL); // unknown flag
}

// An unbindable, locked mount inside a tree stops a copy with -EPERM, and
// what was copied before it is gone again.
OVTEST(mount_calls, a_failed_copy_leaves_nothing)
{
	tfs::mounted m;
	struct vfsmount *a = tfs::mount(), *b = tfs::mount();
	struct path at_dir = m.at(m.dir);
	ASSERT_EQ(graft_mount(mntget(a), &at_dir), 0);
	struct path at_a = {a, a->mnt_root};
	ASSERT_EQ(graft_mount(mntget(b), &at_a), 0);
	real_mount(b)->mnt.mnt_flags |= MOUNT_UNBINDABLE | MOUNT_LOCKED;
	int base_before = sb_mounts(m.mnt->mnt_sb), a_before = sb_mounts(a->mnt_sb);

	namespace_lock();
	struct mount *copy = copy_tree(real_mount(m.mnt), m.mnt->mnt_root, 0);
	namespace_unlock();
	settle_puts();
	EXPECT_EQ(PTR_ERR(copy), -EPERM);
	EXPECT_EQ(sb_mounts(m.mnt->mnt_sb), base_before);
	EXPECT_EQ(sb_mounts(a->mnt_sb), a_before);

	// Unlocked, the unbindable mount is only left out.
	real_mount(b)->mnt.mnt_flags &= ~MOUNT_LOCKED;
	namespace_lock();
	copy = copy_tree(real_mount(m.mnt), m.mnt->mnt_root, 0);
	ASSERT_TRUE(!IS_ERR(copy));
	EXPECT_EQ(sb_mounts(a->mnt_sb), a_before + 1);
	EXPECT_EQ(sb_mounts(b->mnt_sb), 1);
	lock_mount_hash();
	umount_tree(copy, UMOUNT_SYNC);
	unlock_mount_hash();
	namespace_unlock();
	settle_puts();
	mntput(a);
	mntput(b);
}

// Under a shared mount a new mount is copied to its peers (a peer copy)
// and to its slaves (a slave of the new mount).
OVTEST(mount_calls, peer_and_slave_copies)
{
	tfs::mounted m;
	// A: a tfs of its own on /dir/sub, made shared.
	ASSERT_EQ(sys_mount(u("src"), u("/dir/sub"), u("tfs"), 0, user_ptr<void>()), 0);
	struct mount *A = top_at(m.mnt, m.sub);
	ASSERT_TRUE(A != nullptr);
	ASSERT_EQ(sys_mount(user_ptr<char>(), u("/dir/sub"), user_ptr<char>(), MS_SHARED, user_ptr<void>()), 0);
	EXPECT_TRUE(IS_MNT_SHARED(A));
	EXPECT_NE(A->mnt_group_id, 0);
	// B: A bound on /dir, in A's peer group.
	ASSERT_EQ(sys_mount(u("/dir/sub"), u("/dir"), user_ptr<char>(), MS_BIND, user_ptr<void>()), 0);
	struct mount *B = top_at(m.mnt, m.dir);
	ASSERT_TRUE(B != nullptr && B != A);
	EXPECT_EQ(B->mnt_group_id, A->mnt_group_id);

	// C on B's "dir": its peer A gets a shared copy at its own "dir".
	ASSERT_EQ(sys_mount(u("c"), u("/dir/dir"), u("tfs"), 0, user_ptr<void>()), 0);
	struct dentry *a_dir = tfs::walk(A->mnt.mnt_root, "dir");
	struct mount *C = top_at(&B->mnt, a_dir);
	struct mount *Cp = top_at(&A->mnt, a_dir);
	ASSERT_TRUE(C != nullptr && Cp != nullptr && C != Cp);
	EXPECT_EQ(Cp->mnt.mnt_sb, C->mnt.mnt_sb);
	EXPECT_NE(C->mnt_group_id, 0);
	EXPECT_EQ(Cp->mnt_group_id, C->mnt_group_id);

	// B made a slave of A: a mount on A's "dir/sub"... reaches B as a
	// slave copy, while one on B stays on B.
	ASSERT_EQ(sys_mount(user_ptr<char>(), u("/dir"), user_ptr<char>(), MS_SLAVE, user_ptr<void>()), 0);
	EXPECT_EQ(B->mnt_master, A);
	EXPECT_EQ(B->mnt_group_id, 0);
	struct dentry *a_sub = tfs::walk(a_dir, "sub");
	struct path on_a = {&A->mnt, a_sub};
	ASSERT_EQ(path_mount("e", &on_a, "tfs", 0, nullptr), 0);
	struct mount *E = top_at(&A->mnt, a_sub);
	struct mount *Ep = top_at(&B->mnt, a_sub);
	ASSERT_TRUE(E != nullptr && Ep != nullptr && E != Ep);
	EXPECT_EQ(Ep->mnt_master, E);
	EXPECT_FALSE(IS_MNT_SHARED(Ep));
	dput(a_sub);
	dput(a_dir);
}

OVTEST(mount_calls, umount_of_ones_own_root_remounts_it_read_only)
{
	tfs::mounted m;
	struct path root = m.at(m.mnt->mnt_root);
	set_fs_root(&init_fs, &root);
	EXPECT_FALSE(m.mnt->mnt_sb->s_flags & SBF_READONLY);
	EXPECT_EQ(sys_umount(u("/"), MNT_EXPIRE), -EINVAL);
	EXPECT_EQ(sys_umount(u("/"), 0), 0);
	EXPECT_TRUE(m.mnt->mnt_sb->s_flags & SBF_READONLY);
	EXPECT_EQ(top_at(m.saved_root.mnt, m.saved_root.dentry), real_mount(m.mnt)); // still mounted
}

OVTEST(mount_calls, pivot_root_refusals)
{
	tfs::mounted m;
	struct path root = m.at(m.mnt->mnt_root);
	set_fs_root(&init_fs, &root);
	// new_root is the root's own mount.
	EXPECT_EQ(sys_pivot_root(u("/"), u("/dir")), -EBUSY);
	// Mount roots of their own on /dir and on /dir/sub.
	ASSERT_EQ(sys_mount(u("/dir"), u("/dir"), user_ptr<char>(), MS_BIND, user_ptr<void>()), 0);
	ASSERT_EQ(sys_mount(u("/dir/sub"), u("/dir/sub"), user_ptr<char>(), MS_BIND, user_ptr<void>()), 0);
	// put_old (/dir) is not under new_root (/dir/sub).
	EXPECT_EQ(sys_pivot_root(u("/dir/sub"), u("/dir")), -EINVAL);
	EXPECT_EQ(sys_pivot_root(u("/dir/file"), u("/dir")), -ENOTDIR);
	stub_caps_denied = 1ull << CAP_SYS_ADMIN;
	EXPECT_EQ(sys_pivot_root(u("/dir"), u("/dir/sub")), -EPERM);
	stub_caps_denied = 0;
	EXPECT_EQ(init_fs.root.mnt, m.mnt); // nothing moved
}
