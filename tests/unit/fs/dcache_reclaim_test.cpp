// Reclaiming unused dentries through private shrink lists: what a busy
// name keeps alive, the LRU order with its second chance, shrinking a
// subtree that is partly in use, pruning an inode's aliases, a shrink
// list's dentry taken again meanwhile, and fs.dentry-state.
#include "ovtest.h"
#include "tfs.h"
#include "../kernel/deferred.h"
#include "../../../fs/dcache_internal.h"

#include <ovrin/dcache.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/sprintf.h>
#include <ovrin/sysctl.h>

namespace {

// A fresh tfs mount; each case leaves every reference it took dropped, so
// the unmount must report nothing still in use.
struct fixture {
	struct vfsmount *mnt;
	struct super_block *sb;
	struct dentry *look(struct dentry *parent, const char *name)
	{
		struct dentry *d = tfs::walk(parent, name);
		return IS_ERR(d) ? nullptr : d;
	}
};

// A held file keeps its directory, which no unused list ever sees; once
// let go, the directory follows its child through the same shrink list.
void busy_child_keeps_its_parent(struct ovtest *t, fixture &fx)
{
	struct dentry *dir = fx.look(fx.mnt->mnt_root, "dir");
	struct dentry *file = fx.look(dir, "file");
	struct dentry *sub = fx.look(dir, "sub");
	ASSERT_TRUE(dir && file && sub);
	dput(sub);
	dput(dir);
	long before = nr_dentry;
	shrink_dcache_sb(fx.sb);
	EXPECT_EQ(nr_dentry, before - 1); // only "sub"
	EXPECT_EQ(d_count(dir), 1u);
	EXPECT_EQ(d_count(file), 1u);
	EXPECT_EQ(file->d_parent, dir);
	dput(file);
	EXPECT_EQ(fx.sb->s_nr_dentry_unused, 1L);
	shrink_dcache_sb(fx.sb);
	EXPECT_EQ(nr_dentry, before - 3);
	EXPECT_EQ(fx.sb->s_nr_dentry_unused, 0L);
	EXPECT_TRUE(list_empty(&fx.mnt->mnt_root->d_subdirs));
}

// The oldest unused name goes first unless it was used again: the
// negative one put after a name that got its second chance is freed, the
// other only loses its mark.
void negative_pruned_first(struct ovtest *t, fixture &fx)
{
	struct dentry *link = fx.look(fx.mnt->mnt_root, "link");
	struct dentry *none = fx.look(fx.mnt->mnt_root, "missing");
	ASSERT_TRUE(link && none);
	ASSERT_TRUE(d_is_negative(none));
	dput(link);
	dput(none);
	dget(link);
	dput(link);
	ASSERT_TRUE(link->d_flags & DENTRY_REFERENCED);
	long negative = nr_dentry_negative, before = nr_dentry;
	EXPECT_EQ(prune_dcache_sb(fx.sb, 2), 1);
	EXPECT_EQ(nr_dentry, before - 1);
	EXPECT_EQ(nr_dentry_negative, negative - 1);
	EXPECT_FALSE(link->d_flags & DENTRY_REFERENCED);
	EXPECT_EQ(link->d_flags & (DENTRY_LRU_LIST | DENTRY_SHRINK_LIST), DENTRY_LRU_LIST);
	EXPECT_EQ(prune_dcache_sb(fx.sb, 2), 1);
	EXPECT_EQ(nr_dentry, before - 2);
}

// Below a directory the unused names go, the held one and its ancestors
// stay; with only busy children left a second call frees nothing and
// returns.
void shrink_parent_under_a_busy_subtree(struct ovtest *t, fixture &fx)
{
	struct dentry *dir = fx.look(fx.mnt->mnt_root, "dir");
	struct dentry *file = fx.look(dir, "file");
	struct dentry *sub = fx.look(dir, "sub");
	struct dentry *longer = fx.look(dir, tfs::long_name);
	struct dentry *none = fx.look(sub, "nothing");
	ASSERT_TRUE(dir && file && sub && longer && none);
	dput(none);
	dput(sub);
	dput(longer);
	dput(dir);
	long before = nr_dentry;
	shrink_dcache_parent(fx.mnt->mnt_root);
	EXPECT_EQ(nr_dentry, before - 3);
	EXPECT_EQ(d_count(dir), 1u);
	EXPECT_EQ(d_count(file), 1u);
	shrink_dcache_parent(fx.mnt->mnt_root);
	EXPECT_EQ(nr_dentry, before - 3);
	dput(file);
	shrink_dcache_parent(fx.mnt->mnt_root);
	EXPECT_EQ(nr_dentry, before - 5);
}

// Of two names of one inode only the unused one is pruned; once the other
// is let go it goes too, and its directory is put the ordinary way.
void prune_two_aliases(struct ovtest *t, fixture &fx)
{
	struct dentry *dir = fx.look(fx.mnt->mnt_root, "dir");
	struct dentry *file = fx.look(dir, "file");
	ASSERT_TRUE(dir && file);
	// Pruning callers hold the inode: its last alias may go.
	struct inode *inode = igrab(file->d_inode);
	struct dentry *again = d_alloc_name(dir, "again");
	ASSERT_TRUE(again);
	d_add(again, igrab(inode));
	dput(again);
	ASSERT_EQ(d_count(again), 0u);
	long before = nr_dentry;
	d_prune_aliases(inode);
	EXPECT_EQ(nr_dentry, before - 1);
	EXPECT_EQ(hlist_entry(inode->i_dentry.first, struct dentry, d_u.d_alias), file);
	EXPECT_EQ(inode->i_dentry.first->next, nullptr);
	dput(file);
	d_prune_aliases(inode);
	EXPECT_EQ(nr_dentry, before - 2);
	EXPECT_TRUE(hlist_empty(&inode->i_dentry));
	iput(inode);
	// The directory, its last child gone, is cached unused.
	EXPECT_EQ(d_count(dir), 1u);
	dput(dir);
	EXPECT_TRUE(dir->d_flags & DENTRY_LRU_LIST);
}

// A dentry that would die goes on the caller's list instead; taken again
// before the list is processed, it is only let go from the list.
void shrink_list_entry_taken_again(struct ovtest *t, fixture &fx)
{
	struct dentry *dir = fx.look(fx.mnt->mnt_root, "dir");
	ASSERT_TRUE(dir);
	struct dentry *file = fx.look(dir, "file");
	ASSERT_TRUE(file);
	d_drop(file);
	LIST_HEAD(dispose);
	long before = nr_dentry;
	dput_to_list(file, &dispose);
	EXPECT_EQ(nr_dentry, before);
	EXPECT_EQ(file->d_flags & (DENTRY_LRU_LIST | DENTRY_SHRINK_LIST), DENTRY_LRU_LIST | DENTRY_SHRINK_LIST);
	dget(file);
	shrink_dentry_list(&dispose);
	EXPECT_EQ(nr_dentry, before);
	EXPECT_EQ(d_count(file), 1u);
	EXPECT_EQ(file->d_flags & (DENTRY_LRU_LIST | DENTRY_SHRINK_LIST), 0u);
	dput(file);
	EXPECT_EQ(nr_dentry, before - 1);
	// On the list again, and killed by somebody else meanwhile: the
	// list's owner frees it.
	struct dentry *sub = fx.look(dir, "sub");
	ASSERT_TRUE(sub);
	d_drop(sub);
	dput_to_list(sub, &dispose);
	dput(dir); // sub's reference still holds it
	struct dentry *parent = __dentry_kill(sub);
	EXPECT_EQ(parent, dir);
	EXPECT_TRUE(sub->d_flags & DENTRY_MAY_FREE);
	shrink_dentry_list(&dispose);
	EXPECT_TRUE(list_empty(&dispose));
	dput(parent);
	// "file" and "sub" both went; "sub" was made after the count.
	EXPECT_EQ(nr_dentry, before - 1);
	EXPECT_TRUE(list_empty(&dir->d_subdirs));
}

} // namespace

OVTEST(dcache, reclaim_through_shrink_lists)
{
	static const struct {
		const char *name;
		void (*run)(struct ovtest *t, fixture &fx);
	} cases[] = {
		{"a busy child keeps its parent", busy_child_keeps_its_parent},
		{"a negative dentry is pruned first", negative_pruned_first},
		{"shrink_dcache_parent under a busy subtree", shrink_parent_under_a_busy_subtree},
		{"d_prune_aliases of an inode with two aliases", prune_two_aliases},
		{"a shrink list's dentry taken again or killed", shrink_list_entry_taken_again},
	};
	tfs::registered reg;
	for (const auto &c : cases) {
		t->context = c.name;
		// Dentries let go before (the last row's unmount, files earlier
		// cases closed) are freed a grace period or a work item later:
		// they go now, not inside a row's counts.
		flush_delayed_fput();
		rcu_test::grace_period();
		rcu_test::run_workers();
		rcu_test::grace_period();
		fixture fx = {tfs::mount(), nullptr};
		ASSERT_TRUE(!IS_ERR(fx.mnt));
		fx.sb = fx.mnt->mnt_sb;
		c.run(t, fx);
		ovtest_capture_start();
		kern_unmount(fx.mnt);
		ovtest_capture_stop();
		EXPECT_FALSE(strstr(ovtest_captured(), "still in use"));
	}
	t->context = nullptr;
}

// fs.dentry-state: six numbers, the counts as they stand, 45 third.
OVTEST(dcache, dentry_state_reads_six_numbers)
{
	struct ctl_table table = {};
	table.procname = "dentry-state";
	table.data = &dentry_stat;
	table.maxlen = 6 * sizeof(long);
	table.mode = 0444;
	char buf[128] = {};
	size_t len = sizeof(buf) - 1;
	loff_t pos = 0;
	ASSERT_EQ(proc_nr_dentry(&table, 0, buf, &len, &pos), 0);
	long v[6] = {};
	int n = 0;
	for (const char *p = buf; *p && n < 6; n++) {
		v[n] = simple_strtol(p, const_cast<char **>(&p), 10);
		while (*p == '\t' || *p == '\n' || *p == ' ')
			p++;
	}
	EXPECT_EQ(n, 6);
	EXPECT_EQ(v[0], nr_dentry);
	EXPECT_EQ(v[2], 45L);
	EXPECT_EQ(v[3], 0L);
	EXPECT_EQ(v[5], 0L);
}
