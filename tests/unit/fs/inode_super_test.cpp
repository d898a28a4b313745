// The inode cache and superblocks on the test file system: racing new
// inodes, what the last reference does, inode numbers, sharing of
// superblocks, busy inodes at unmount, the
// shrinker, and counts back at their start after unmount.
#include "ovtest.h"
#include "tfs.h"
#include "../kernel/actors.h"
#include "../kernel/deferred.h"
#include "../kernel/tp_install.h"
#include "../image/image.h"
#include "../../../fs/mount_internal.h"

#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/pagemap.h>
#include <ovrin/errseq.h>
#include <ovrin/fs_services.h>
#include <ovrin/rwsem.h>
#include <ovrin/slab.h>
#include <ovrin/trace_writeback_inode.h>
#include <ovrin/writeback.h>

namespace {

struct race_state {
	struct super_block *sb;
	struct inode *first, *second;
} race;

void put_mount(struct vfsmount *mnt)
{
	mntput(mnt);
	flush_work(&delayed_mntput_work);
}

} // namespace

OVTEST(inode, a_waiter_for_a_failed_new_inode_gets_a_fresh_one)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	actors::scene s;
	race = {mnt->mnt_sb, nullptr, nullptr};
	s.run(s.A, [] { race.first = iget_locked(race.sb, 100); });
	ASSERT_TRUE(race.first);
	EXPECT_EQ(race.first->i_state, static_cast<unsigned long>(I_NEW));
	s.run(s.B, [] { race.second = iget_locked(race.sb, 100); });
	EXPECT_TRUE(s.B.busy());
	s.run(s.A, [] { iget_failed(race.first); });
	EXPECT_FALSE(s.B.busy());
	ASSERT_TRUE(race.second);
	EXPECT_EQ(race.second->i_state, static_cast<unsigned long>(I_NEW));
	EXPECT_EQ(race.second->i_ino, 100UL);
	// A second waiter for the fresh one gets it once it is set up.
	s.run(s.A, [] { race.first = iget_locked(race.sb, 100); });
	EXPECT_TRUE(s.A.busy());
	race.second->i_mode = S_IFREG;
	unlock_new_inode(race.second);
	actors::settle();
	EXPECT_EQ(race.first, race.second);
	EXPECT_EQ(atomic_read(&race.second->i_count), 2);
	iput(race.first);
	iput(race.second);
	put_mount(mnt);
}

OVTEST(inode, last_put_caches_a_linked_inode_and_evicts_an_unlinked_one)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	struct super_block *sb = mnt->mnt_sb;
	tfs::seen = {};
	struct inode *inode = tfs::get_inode(sb, tfs::find(3));
	EXPECT_EQ(inode->i_state, 0UL);
	long unused = sb->s_nr_inodes_unused;
	iput(inode);
	EXPECT_EQ(tfs::seen.evictions, 0);
	EXPECT_EQ(atomic_read(&inode->i_count), 0);
	EXPECT_FALSE(list_empty(&inode->i_lru));
	EXPECT_EQ(sb->s_nr_inodes_unused, unused + 1);
	// Found again from the cache, with a second chance on the LRU.
	EXPECT_EQ(ilookup(sb, 3), inode);
	iput(inode);
	EXPECT_TRUE(inode->i_state & I_REFERENCED);

	inode = ilookup(sb, 3);
	clear_nlink(inode);
	iput(inode);
	EXPECT_EQ(tfs::seen.evictions, 1);
	EXPECT_EQ(tfs::seen.evicted_ino, 3UL);
	EXPECT_EQ(tfs::seen.state_at_evict & (I_FREEING | I_CLEAR), static_cast<unsigned long>(I_FREEING));
	EXPECT_EQ(tfs::seen.state_after_clear, static_cast<unsigned long>(I_FREEING | I_CLEAR));
	EXPECT_EQ(ilookup(sb, 3), nullptr);
	EXPECT_EQ(sb->s_nr_inodes_unused, unused);
	put_mount(mnt);
}

// Times kept lazily are handed over as metadata to write when the last
// reference goes, and the hand-over fires its event.
OVTEST(inode, last_put_writes_lazily_kept_times)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	struct super_block *sb = mnt->mnt_sb;
	struct inode *inode = tfs::get_inode(sb, tfs::find(3));
	__mark_inode_dirty(inode, I_DIRTY_TIME);
	EXPECT_EQ(inode->i_state & I_DIRTY_ALL, static_cast<unsigned long>(I_DIRTY_TIME));
	static struct inode *handed_over;
	static unsigned long state_then;
	handed_over = nullptr;
	{
		tp_install on(__tracepoint_writeback_lazytime_iput,
			      reinterpret_cast<void *>(+[](void *, struct inode *i) {
				      handed_over = i;
				      state_then = i->i_state;
			      }));
		iput(inode);
	}
	EXPECT_EQ(handed_over, inode);
	EXPECT_EQ(state_then & I_DIRTY_ALL, static_cast<unsigned long>(I_DIRTY_TIME));
	EXPECT_EQ(atomic_read(&inode->i_count), 0);
	EXPECT_EQ(inode->i_state & I_DIRTY_ALL, static_cast<unsigned long>(I_DIRTY_SYNC));
	put_mount(mnt);
}

// An inode that was never visible goes back to the cache at once, with
// no grace period: the next allocation is handed the same object.
OVTEST(inode, one_never_visible_is_freed_at_once)
{
	void *p = kmem_cache_alloc(inode_cachep, GFP_KERNEL);
	ASSERT_TRUE(p != nullptr);
	free_inode_nonrcu(static_cast<struct inode *>(p));
	void *q = kmem_cache_alloc(inode_cachep, GFP_KERNEL);
	// The simulator's memory checks hold freed objects back from reuse.
	if (!unit_sim_checks_memory())
		EXPECT_EQ(q, p);
	kmem_cache_free(inode_cachep, q);
}

OVTEST(inode, numbers_and_creating_inserts)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	struct super_block *sb = mnt->mnt_sb;
	unsigned int a = get_next_ino(), b = get_next_ino();
	EXPECT_NE(a, 0U);
	EXPECT_EQ(b, a + 1);
	EXPECT_GT(iunique(sb, 1000), 1000UL);

	struct inode *creating = new_inode(sb);
	creating->i_ino = 500;
	EXPECT_EQ(insert_inode_locked(creating), 0);
	EXPECT_EQ(creating->i_state & (I_NEW | I_IN_CREATION), static_cast<unsigned long>(I_NEW | I_IN_CREATION));
	struct inode *other = new_inode(sb);
	other->i_ino = 500;
	EXPECT_EQ(insert_inode_locked(other), -EBUSY);
	EXPECT_EQ(ilookup(sb, 500), nullptr); // still being created
	iput(other);
	creating->i_mode = S_IFREG;
	unlock_new_inode(creating);
	EXPECT_EQ(ilookup(sb, 500), creating);
	iput(creating);
	clear_nlink(creating);
	iput(creating);
	put_mount(mnt);
}

// An inode's memory comes back from its cache for another inode: nothing
// the last one's file system or users left in its mapping may reach the
// new one (a stale writeback error would reach its first opener's fsync;
// stale operations would map blocks or write pages through the old file
// system's code; a stale private pointer is taken for the new one's
// buffer mapping).
OVTEST(inode, a_reused_inode_starts_without_what_the_last_one_left)
{
	static constexpr struct address_space_operations last_aops = {};
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	struct super_block *sb = mnt->mnt_sb;
	struct inode *old = new_inode(sb);
	ASSERT_TRUE(old);
	mapping_set_error(old->i_mapping, -EIO);
	EXPECT_NE(old->i_mapping->wb_err, 0U);
	old->i_mapping->a_ops = &last_aops;
	old->i_mapping->private_data = old;
	old->i_mapping->writeback_index = 7;
	iput(old);
	rcu_test::grace_period();
	bool reused = false;
	struct inode *fresh[4];
	for (auto &inode : fresh) {
		inode = new_inode(sb);
		ASSERT_TRUE(inode);
		reused |= inode == old;
		// What a first opener's fsync would report.
		errseq_t since = errseq_sample(&inode->i_mapping->wb_err);
		EXPECT_EQ(errseq_check(&inode->i_mapping->wb_err, since), 0);
		EXPECT_TRUE(inode->i_mapping->a_ops == nullptr);
		EXPECT_TRUE(inode->i_mapping->private_data == nullptr);
		EXPECT_EQ(inode->i_mapping->writeback_index, 0UL);
	}
	// The simulator's memory checks hold a freed object back from reuse
	// for a while: then the fresh ones are all others.
	if (!unit_sim_checks_memory())
		EXPECT_TRUE(reused);
	for (auto *inode : fresh)
		iput(inode);
	put_mount(mnt);
}

OVTEST(super, shared_keyed_and_independent_superblocks)
{
	tfs::registered reg;
	struct {
		const char *first, *second;
		bool same;
	} cases[] = {
		{"shared", "shared", true},
		{"key=1", "key=1", true},
		{"key=1", "key=2", false},
		{nullptr, nullptr, false},
	};
	for (auto &c : cases) {
		t->context = c.first;
		struct vfsmount *m1 = tfs::mount(c.first);
		struct vfsmount *m2 = tfs::mount(c.second);
		ASSERT_TRUE(!(IS_ERR(m1)));
		ASSERT_TRUE(!(IS_ERR(m2)));
		EXPECT_EQ(m1->mnt_sb == m2->mnt_sb, c.same);
		EXPECT_EQ(m1->mnt_root == m2->mnt_root, c.same);
		EXPECT_EQ(atomic_read(&m1->mnt_sb->s_active), c.same ? 2 : 1);
		EXPECT_TRUE(m1->mnt_sb->s_flags & SBF_BORN);
		EXPECT_STREQ(m1->mnt_sb->s_id, "tfs");
		EXPECT_EQ(m1->mnt_sb->s_dev >> 20, 0U); // anonymous
		put_mount(m1);
		put_mount(m2);
	}
	t->context = nullptr;
}

OVTEST(super, busy_inodes_at_unmount_are_reported_once)
{
	tfs::registered reg;
	struct vfsmount *mnt = tfs::mount();
	struct super_block *sb = mnt->mnt_sb;
	struct inode *leaked = tfs::get_inode(sb, tfs::find(6));
	sb->s_count++; // keep the memory to clean up after
	ovtest_capture_start();
	put_mount(mnt);
	EXPECT_LOGGED("VFS: Busy inodes after unmount of tfs. Self-destruct in 5 seconds.  Have a nice day...\n");
	const char *first = strstr(ovtest_captured(), "Busy inodes");
	EXPECT_TRUE(first && !strstr(first + 1, "Busy inodes"));
	EXPECT_FALSE(sb->s_flags & SBF_ACTIVE);
	iput(leaked); // an inactive superblock keeps nothing
	EXPECT_TRUE(list_empty(&sb->s_inodes));
	down_read(&sb->s_umount);
	drop_super(sb);
}

OVTEST(super, pressure_frees_unused_dentries_and_inodes_and_unmount_returns_all)
{
	long dentries = nr_dentry, inodes = nr_inodes;
	{
		tfs::registered reg;
		struct vfsmount *mnt = tfs::mount();
		struct super_block *sb = mnt->mnt_sb;
		const char *paths[][2] = {{"dir", "file"},   {"dir", "sub"},	{"dir", tfs::long_name},
					  {"link", nullptr}, {"null", nullptr}, {"missing", nullptr}};
		for (auto &p : paths) {
			struct dentry *d = tfs::walk(mnt->mnt_root, p[0]);
			ASSERT_TRUE(!(IS_ERR(d)));
			if (p[1]) {
				struct dentry *c = tfs::walk(d, p[1]);
				dput(c);
			}
			dput(d);
		}
		// "missing" stays as a negative name; "dir" is held by its children.
		EXPECT_EQ(sb->s_nr_dentry_unused, 6L);
		EXPECT_EQ(sb->s_nr_inodes_unused, 0L); // their dentries hold them
		struct shrink_control sc = {};
		sc.gfp_mask = GFP_KERNEL;
		EXPECT_GT(sb->s_shrink.count_objects(&sb->s_shrink, &sc), 0UL);
		for (int pass = 0; pass < 4; pass++) {
			sc.nr_to_scan = 1024;
			sb->s_shrink.scan_objects(&sb->s_shrink, &sc);
		}
		EXPECT_EQ(sb->s_nr_dentry_unused, 0L);
		EXPECT_EQ(sb->s_nr_inodes_unused, 0L);
		EXPECT_EQ(sb->s_shrink.count_objects(&sb->s_shrink, &sc), SHRINK_EMPTY);
		// Without file-system calls allowed nothing is scanned.
		sc.gfp_mask = GFP_NOFS;
		EXPECT_EQ(sb->s_shrink.scan_objects(&sb->s_shrink, &sc), SHRINK_STOP);

		struct dentry *d = tfs::walk(mnt->mnt_root, "dir");
		dput(d);
		put_mount(mnt);
	}
	EXPECT_EQ(nr_dentry, dentries);
	EXPECT_EQ(nr_inodes, inodes);
}
