// Kernel-side copies of mount trees: the private copy of everything
// mounted under a path and the walk over it, an internal clone, a
// subtree's dentry reached through a namespace of its own, whether only
// the namespace holds a mount, and the once-only warning for a file
// system whose times end within thirty years.
#include "../image/image.h"
#include "ovtest.h"
#include "mounted_tfs.h"

#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/sprintf.h>
#include <ovrin/syscalls.h>
#include <ovrin/timekeeping.h>

namespace {

user_ptr<char> u(const char *s)
{
	return ovtest_user(const_cast<char *>(s));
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

// What a walk over a collected tree saw, in order.
struct walk {
	struct vfsmount *mnts[8];
	int n;
	int stop_at; // answer 1 at this call (0: never)
};

int note(struct vfsmount *mnt, void *arg)
{
	auto *w = static_cast<struct walk *>(arg);
	if (w->n < 8)
		w->mnts[w->n] = mnt;
	w->n++;
	return w->n == w->stop_at ? 1 : 0;
}

} // namespace

// The copy holds the path's mount from the path's dentry and every mount
// below it (one below another too), none from beside it; the walk meets
// the root first and can be stopped; the copy is private, in no
// namespace, and goes whole.  A path outside the caller's namespace is
// refused.
OVTEST(mount_collect, a_collected_tree_is_a_private_copy_of_what_lies_below)
{
	tfs::mounted m;
	struct vfsmount *a = tfs::mount(), *b = tfs::mount(), *c = tfs::mount(), *x = tfs::mount();
	struct path at_dir = m.at(m.dir), at_sub = m.at(m.sub);
	struct path at_a = {a, a->mnt_root};
	ASSERT_EQ(graft_mount(mntget(c), &at_sub), 0);
	ASSERT_EQ(graft_mount(mntget(a), &at_dir), 0);
	ASSERT_EQ(graft_mount(mntget(b), &at_a), 0);
	ASSERT_EQ(sys_mount(user_ptr<char>(), u("/dir"), user_ptr<char>(), MS_SHARED, user_ptr<void>()), 0);
	int a_mounts = sb_mounts(a->mnt_sb);

	const struct {
		const char *row;
		struct path from;
		struct super_block *sbs[4];
		int n;
	} cases[] = {
		{"from dir", at_dir, {m.mnt->mnt_sb, c->mnt_sb, a->mnt_sb, b->mnt_sb}, 4},
		{"from sub", at_sub, {m.mnt->mnt_sb, c->mnt_sb}, 2},
		{"from a", at_a, {a->mnt_sb, b->mnt_sb}, 2},
	};
	for (const auto &cs : cases) {
		t->context = cs.row;
		struct vfsmount *tree = collect_mounts(&cs.from);
		ASSERT_TRUE(!IS_ERR(tree));
		EXPECT_TRUE(tree->mnt_root == cs.from.dentry);
		struct walk w = {};
		EXPECT_EQ(iterate_mounts(note, &w, tree), 0);
		ASSERT_EQ(w.n, cs.n);
		for (int i = 0; i < cs.n; i++) {
			// Each mount of the copy sees the superblock of the one it
			// copies, and is none of the originals.
			EXPECT_TRUE(w.mnts[i]->mnt_sb == cs.sbs[i]);
			EXPECT_TRUE(w.mnts[i] != a && w.mnts[i] != b && w.mnts[i] != c);
			EXPECT_TRUE(real_mount(w.mnts[i])->mnt_ns == nullptr);
			EXPECT_FALSE(IS_MNT_SHARED(real_mount(w.mnts[i])));
		}
		struct walk stopped = {};
		stopped.stop_at = 2;
		EXPECT_EQ(iterate_mounts(note, &stopped, tree), 1);
		EXPECT_EQ(stopped.n, 2);
		drop_collected_mounts(tree);
		settle_puts();
		EXPECT_EQ(sb_mounts(a->mnt_sb), a_mounts);
	}
	struct path outside = {x, x->mnt_root};
	EXPECT_EQ(PTR_ERR(collect_mounts(&outside)), -EINVAL);
	mntput(x);
	mntput(a);
	mntput(b);
	mntput(c);
	settle_puts();
}

// An internal clone is private whatever the original was, in no
// namespace, and marked internal; a mount only its namespace holds may be
// unmounted, one someone else holds may not.
OVTEST(mount_collect, internal_clones_and_unused_mounts)
{
	tfs::mounted m;
	struct vfsmount *a = tfs::mount();
	struct path at_sub = m.at(m.sub);
	ASSERT_EQ(graft_mount(mntget(a), &at_sub), 0);
	ASSERT_EQ(sys_mount(user_ptr<char>(), u("/dir/sub"), user_ptr<char>(), MS_SHARED, user_ptr<void>()), 0);
	ASSERT_TRUE(IS_MNT_SHARED(real_mount(a)));
	struct dentry *dir = tfs::walk(a->mnt_root, "dir");
	struct path inside = {a, dir};
	struct vfsmount *clone = mnt_clone_internal(&inside);
	ASSERT_TRUE(!IS_ERR(clone));
	EXPECT_TRUE(clone->mnt_sb == a->mnt_sb);
	EXPECT_TRUE(clone->mnt_root == dir);
	EXPECT_TRUE(clone->mnt_flags & MOUNT_INTERNAL);
	EXPECT_FALSE(IS_MNT_SHARED(real_mount(clone)));
	EXPECT_EQ(real_mount(clone)->mnt_group_id, 0);
	EXPECT_TRUE(real_mount(clone)->mnt_ns == nullptr);
	mntput(clone);
	dput(dir);
	settle_puts();

	// The caller's reference and the tree's are what an unused mount has;
	// one more is a user.
	EXPECT_TRUE(may_umount(a));
	struct vfsmount *held = mntget(a);
	EXPECT_FALSE(may_umount(a));
	mntput(held);
	EXPECT_TRUE(may_umount(a));
	mntput(a);
}

// The dentry under a mount's root, symbolic links followed; the mount
// itself is consumed whatever the outcome and its superblock comes back
// active and write-locked.
OVTEST(mount_collect, mount_subtree_reaches_into_a_fresh_mount)
{
	tfs::registered reg;
	const struct {
		const char *name;
		int error;
		const char *found;
	} cases[] = {
		{"dir/sub", 0, "sub"},
		{"link", 0, "file"},
		{"dir/missing", -ENOENT, nullptr},
	};
	for (const auto &c : cases) {
		t->context = c.name;
		struct vfsmount *mnt = tfs::mount();
		ASSERT_TRUE(!IS_ERR(mnt));
		struct super_block *sb = mnt->mnt_sb;
		// Kept for the look afterwards.
		atomic_inc(&sb->s_active);
		struct dentry *d = mount_subtree(mnt, c.name);
		settle_puts();
		EXPECT_EQ(sb_mounts(sb), 0);
		if (c.error) {
			EXPECT_EQ(PTR_ERR(d), c.error);
			deactivate_super(sb);
			continue;
		}
		ASSERT_TRUE(!IS_ERR(d));
		EXPECT_TRUE(d->d_sb == sb);
		EXPECT_STREQ(reinterpret_cast<const char *>(d->d_name.name), c.found);
		EXPECT_EQ(atomic_read(&sb->s_active), 2);
		EXPECT_FALSE(down_read_trylock(&sb->s_umount));
		up_write(&sb->s_umount);
		dput(d);
		deactivate_super(sb);
		deactivate_super(sb);
	}
}

// The warning names the type, whether the mount is new or already in a
// namespace, where it is and the last day it can store; it comes once per
// superblock, never for a read-only mount, and the bind remount gives it.
OVTEST(mount_collect, the_timestamp_range_warning_comes_once)
{
	tfs::mounted m;
	struct vfsmount *fresh = tfs::mount(), *ro = tfs::mount();
	struct path at_sub = m.at(m.sub);
	time64_t limit = ktime_get_real_seconds() + 1000;
	char day[48], want[160];
	snprintf(day, sizeof day, "%ptTd (0x%llx)", &limit, static_cast<unsigned long long>(limit));

	fresh->mnt_sb->s_time_max = limit;
	ovtest_capture_start();
	mnt_warn_timestamp_expiry(&at_sub, fresh);
	mnt_warn_timestamp_expiry(&at_sub, fresh);
	ovtest_capture_stop();
	snprintf(want, sizeof want, "tfs filesystem being mounted at /dir/sub supports timestamps until %s\n", day);
	EXPECT_TRUE(ovtest_captured_contains(want));
	EXPECT_TRUE(fresh->mnt_sb->s_iflags & SBI_TS_EXPIRY_WARNED);

	ro->mnt_sb->s_time_max = limit;
	ro->mnt_flags |= MOUNT_READONLY;
	ovtest_capture_start();
	mnt_warn_timestamp_expiry(&at_sub, ro);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("tfs filesystem being"));

	// In the namespace, through the bind remount.
	m.mnt->mnt_sb->s_time_max = limit;
	ovtest_capture_start();
	EXPECT_EQ(sys_mount(user_ptr<char>(), u("/"), user_ptr<char>(), MS_REMOUNT | MS_BIND, user_ptr<void>()), 0);
	ovtest_capture_stop();
	snprintf(want, sizeof want, "tfs filesystem being remounted at / supports timestamps until %s\n", day);
	EXPECT_TRUE(ovtest_captured_contains(want));
	// Enough room for the last second of all is never warned about.
	struct vfsmount *wide = tfs::mount();
	ovtest_capture_start();
	mnt_warn_timestamp_expiry(&at_sub, wide);
	ovtest_capture_stop();
	EXPECT_FALSE(ovtest_captured_contains("tfs filesystem being"));
	EXPECT_FALSE(wide->mnt_sb->s_iflags & SBI_TS_EXPIRY_WARNED);
	mntput(wide);
	mntput(fresh);
	mntput(ro);
	m.mnt->mnt_sb->s_time_max = TIME64_MAX;
	settle_puts();
}
