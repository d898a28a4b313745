// Dropping dentry references: the last put keeps a hashed dentry unused
// on its superblock's LRU (with a second chance once it is used again)
// or kills it.  Reclaim, subtree shrinking and unmount move the unused
// ones to a private shrink list first and kill them from there, so that
// nothing they walk is freed under them.
#include "dcache_internal.h"

#include <ovrin/bug.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/list_lru.h>
#include <ovrin/printk.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/sysctl.h>

namespace {

constexpr unsigned int lru_flags = DENTRY_LRU_LIST | DENTRY_SHRINK_LIST;

void count_unused(long delta)
{
	ovrin::irq_save_guard irq;
	nr_dentry_unused += delta;
}

void count_negative(long delta)
{
	ovrin::irq_save_guard irq;
	nr_dentry_negative += delta;
}

void d_lru_add(struct dentry *dentry)
{
	WARN_ON_ONCE(dentry->d_flags & lru_flags);
	dentry->d_flags |= DENTRY_LRU_LIST;
	count_unused(1);
	if (d_is_negative(dentry))
		count_negative(1);
	WARN_ON_ONCE(!list_empty(&dentry->d_lru));
	list_add_tail(&dentry->d_lru, &dentry->d_sb->s_dentry_lru);
	dentry->d_sb->s_nr_dentry_unused++;
}

// A shrink list's dentries stay counted as unused until their owner takes
// them off it.
void d_shrink_add(struct dentry *dentry, struct list_head *list)
{
	WARN_ON_ONCE(dentry->d_flags & lru_flags);
	list_add(&dentry->d_lru, list);
	dentry->d_flags |= lru_flags;
	count_unused(1);
}

void d_shrink_del(struct dentry *dentry)
{
	WARN_ON_ONCE((dentry->d_flags & lru_flags) != lru_flags);
	list_del_init(&dentry->d_lru);
	dentry->d_flags &= ~lru_flags;
	count_unused(-1);
}

// From the LRU proper to a shrink list: still unused, no longer counted
// among the LRU's negative dentries.
void d_lru_shrink_move(struct dentry *dentry, struct list_head *list)
{
	WARN_ON_ONCE((dentry->d_flags & lru_flags) != DENTRY_LRU_LIST);
	dentry->d_flags |= DENTRY_SHRINK_LIST;
	if (d_is_negative(dentry))
		count_negative(-1);
	list_move(&dentry->d_lru, list);
	dentry->d_sb->s_nr_dentry_unused--;
}

// Whether the last put keeps the dentry cached.
bool retain_dentry(struct dentry *dentry)
{
	WARN_ON(d_in_lookup(dentry));
	if (d_unhashed(dentry))
		return false;
	if (dentry->d_flags & DENTRY_DISCONNECTED)
		return false;
	if (dentry->d_flags & DENTRY_OP_DELETE) {
		if (dentry->d_op->d_delete(dentry))
			return false;
	}
	if (dentry->d_flags & DENTRY_DONTCACHE)
		return false;
	if (dentry->d_inode && (dentry->d_inode->i_state & I_DROP_UNUSED))
		return false;
	if (!(dentry->d_flags & DENTRY_LRU_LIST))
		d_lru_add(dentry);
	else if (!(dentry->d_flags & DENTRY_REFERENCED))
		dentry->d_flags |= DENTRY_REFERENCED;
	return true;
}

// Drops one reference; a dentry that becomes unused goes on list (or stays
// where it is when it already is on somebody's shrink list).
void __dput_to_list(struct dentry *dentry, struct list_head *list)
{
	if (dentry->d_flags & DENTRY_SHRINK_LIST) {
		dentry->d_lockref.count--;
		return;
	}
	if (dentry->d_flags & DENTRY_LRU_LIST)
		d_lru_del(dentry);
	if (!--dentry->d_lockref.count)
		d_shrink_add(dentry, list);
}

enum lru_status dentry_lru_isolate(struct dentry *dentry, struct list_head *freeable)
{
	if (dentry->d_lockref.count) {
		// Used again since it joined: it leaves the LRU lazily, here.
		d_lru_del(dentry);
		return LRU_REMOVED;
	}
	if (dentry->d_flags & DENTRY_REFERENCED) {
		dentry->d_flags &= ~DENTRY_REFERENCED;
		return LRU_ROTATE;
	}
	d_lru_shrink_move(dentry, freeable);
	return LRU_REMOVED;
}

struct select_data {
	struct dentry *start;
	long found;
	struct dentry *victim;
	struct list_head dispose;
};

// Takes an unused dentry of the subtree for the dispose list; the end test
// stops the walk as soon as there is something to free and the task
// should give the processor up.
enum d_walk_ret collect_one(struct select_data *data, struct dentry *dentry, bool counting)
{
	if (dentry->d_flags & DENTRY_LRU_LIST && !(dentry->d_flags & DENTRY_SHRINK_LIST))
		d_lru_del(dentry);
	if (!dentry->d_lockref.count) {
		d_shrink_add(dentry, &data->dispose);
		if (counting)
			data->found++;
	}
	if (list_empty(&data->dispose))
		return D_WALK_CONTINUE;
	return need_resched() ? D_WALK_QUIT : D_WALK_NORETRY;
}

enum d_walk_ret select_collect(void *arg, struct dentry *dentry)
{
	auto *data = static_cast<struct select_data *>(arg);
	if (dentry == data->start)
		return D_WALK_CONTINUE;
	if (dentry->d_flags & DENTRY_SHRINK_LIST) {
		data->found++;
		if (list_empty(&data->dispose))
			return D_WALK_CONTINUE;
		return need_resched() ? D_WALK_QUIT : D_WALK_NORETRY;
	}
	return collect_one(data, dentry, true);
}

// Also looks for an unused dentry parked on another owner's shrink list:
// that owner may be waiting for something this caller holds.
enum d_walk_ret select_collect2(void *arg, struct dentry *dentry)
{
	auto *data = static_cast<struct select_data *>(arg);
	if (dentry == data->start)
		return D_WALK_CONTINUE;
	if (dentry->d_flags & DENTRY_SHRINK_LIST) {
		if (!dentry->d_lockref.count) {
			data->victim = dentry;
			return D_WALK_QUIT;
		}
		if (list_empty(&data->dispose))
			return D_WALK_CONTINUE;
		return need_resched() ? D_WALK_QUIT : D_WALK_NORETRY;
	}
	return collect_one(data, dentry, false);
}

// After the unused dentries went, whatever is left below top is in use:
// report each leaf still referenced, and top itself beyond the caller's
// reference.
enum d_walk_ret umount_check(void *data, struct dentry *dentry)
{
	if (!list_empty(&dentry->d_subdirs))
		return D_WALK_CONTINUE;
	if (dentry == data && dentry->d_lockref.count == 1)
		return D_WALK_CONTINUE;
	struct super_block *sb = dentry->d_sb;
	printk(KERN_ERR "BUG: Dentry %p{i=%lx,n=%s}  still in use (%d) [unmount of %s %s]\n", dentry,
	       dentry->d_inode ? dentry->d_inode->i_ino : 0UL, dentry->d_name.name, dentry->d_lockref.count,
	       sb->s_type->name, sb->s_id);
	WARN_ON(1);
	return D_WALK_CONTINUE;
}

// Tears down the tree at top, whose reference the caller hands over.
void umount_teardown(struct dentry *top)
{
	shrink_dcache_parent(top);
	d_walk(top, top, umount_check);
	__d_drop(top);
	dput(top);
}

} // namespace

extern "C" void d_lru_del(struct dentry *dentry)
{
	WARN_ON_ONCE((dentry->d_flags & lru_flags) != DENTRY_LRU_LIST);
	dentry->d_flags &= ~DENTRY_LRU_LIST;
	count_unused(-1);
	if (d_is_negative(dentry))
		count_negative(-1);
	WARN_ON_ONCE(list_empty(&dentry->d_lru));
	list_del_init(&dentry->d_lru);
	dentry->d_sb->s_nr_dentry_unused--;
}

extern "C" struct dentry *__dentry_kill(struct dentry *dentry)
{
	struct dentry *parent = IS_ROOT(dentry) ? nullptr : dentry->d_parent;
	dentry->d_lockref.count = LOCKREF_DEAD_COUNT;
	if (dentry->d_flags & DENTRY_OP_PRUNE)
		dentry->d_op->d_prune(dentry);
	if ((dentry->d_flags & lru_flags) == DENTRY_LRU_LIST)
		d_lru_del(dentry);
	__d_drop(dentry);
	if (dentry->d_inode)
		dentry_unlink_inode(dentry);
	list_del_init(&dentry->d_child);
	if (dentry->d_flags & DENTRY_CURSOR)
		parent = dentry->d_parent;
	dentry->d_flags |= DENTRY_KILLED;
	{
		ovrin::irq_save_guard irq;
		nr_dentry--;
	}
	if (dentry->d_op && dentry->d_op->d_release)
		dentry->d_op->d_release(dentry);
	// A shrink list's owner still walks it: the owner frees.
	if (dentry->d_flags & DENTRY_SHRINK_LIST)
		dentry->d_flags |= DENTRY_MAY_FREE;
	else
		dentry_free(dentry);
	return parent;
}

namespace {

// Drops a reference that is not the last, or the last of a dentry that
// stays cached; false when the dentry must die (its count still 1).
bool put_and_keep(struct dentry *dentry)
{
	if (dentry->d_lockref.count > 1) {
		dentry->d_lockref.count--;
		return true;
	}
	if (WARN_ON_ONCE(dentry->d_lockref.count <= 0))
		return true;
	if (retain_dentry(dentry)) {
		dentry->d_lockref.count--;
		return true;
	}
	return false;
}

} // namespace

extern "C" void dput(struct dentry *dentry)
{
	// Children hold references, so a last one means none is left; the
	// reference it held on its parent is put next.
	while (dentry && !put_and_keep(dentry))
		dentry = __dentry_kill(dentry);
}

extern "C" void dput_to_list(struct dentry *dentry, struct list_head *list)
{
	if (!put_and_keep(dentry))
		__dput_to_list(dentry, list);
}

extern "C" void shrink_dentry_list(struct list_head *list)
{
	while (!list_empty(list)) {
		struct dentry *dentry = list_last_entry(list, struct dentry, d_lru);
		d_shrink_del(dentry);
		if (dentry->d_lockref.count) {
			// Taken again (it is simply let go), or killed by somebody
			// else while it was ours to free.
			if (dentry->d_lockref.count < 0 && (dentry->d_flags & DENTRY_MAY_FREE))
				dentry_free(dentry);
			continue;
		}
		// A parent left unused joins this same list, whatever the
		// retention rule would say of it.
		if (!IS_ROOT(dentry))
			__dput_to_list(dentry->d_parent, list);
		__dentry_kill(dentry);
	}
}

extern "C" long prune_dcache_sb(struct super_block *sb, unsigned long nr_to_scan)
{
	LIST_HEAD(dispose);
	long removed = 0;
	// Rotated dentries go behind the ones not yet looked at; each is looked
	// at once per call at most.
	unsigned long left = static_cast<unsigned long>(sb->s_nr_dentry_unused);
	while (nr_to_scan && left && !list_empty(&sb->s_dentry_lru)) {
		nr_to_scan--;
		left--;
		struct dentry *dentry = list_first_entry(&sb->s_dentry_lru, struct dentry, d_lru);
		if (dentry_lru_isolate(dentry, &dispose) == LRU_ROTATE)
			list_move_tail(&dentry->d_lru, &sb->s_dentry_lru);
		else
			removed++;
	}
	shrink_dentry_list(&dispose);
	return removed;
}

extern "C" void shrink_dcache_sb(struct super_block *sb)
{
	do {
		LIST_HEAD(dispose);
		for (unsigned int n = 1024; n && !list_empty(&sb->s_dentry_lru); n--)
			d_lru_shrink_move(list_first_entry(&sb->s_dentry_lru, struct dentry, d_lru), &dispose);
		shrink_dentry_list(&dispose);
	} while (!list_empty(&sb->s_dentry_lru));
}

extern "C" void shrink_dcache_parent(struct dentry *parent)
{
	for (;;) {
		struct select_data data = {.start = parent, .found = 0, .victim = nullptr, .dispose = {}};
		INIT_LIST_HEAD(&data.dispose);
		d_walk(parent, &data, select_collect);
		if (!list_empty(&data.dispose)) {
			shrink_dentry_list(&data.dispose);
			continue;
		}
		cond_resched();
		if (!data.found)
			break;
		d_walk(parent, &data, select_collect2);
		struct dentry *victim = data.victim;
		if (victim && !victim->d_lockref.count) {
			// It is on another owner's list: that owner frees it.
			if (!IS_ROOT(victim))
				__dput_to_list(victim->d_parent, &data.dispose);
			__dentry_kill(victim);
		}
		shrink_dentry_list(&data.dispose);
	}
}

extern "C" void d_prune_aliases(struct inode *inode)
{
restart:
	struct dentry *dentry;
	hlist_for_each_entry(dentry, &inode->i_dentry, d_u.d_alias) {
		if (!dentry->d_lockref.count) {
			dput(__dentry_kill(dentry));
			goto restart;
		}
	}
}

extern "C" void shrink_dcache_for_umount(struct super_block *sb)
{
	WARN(!rwsem_is_locked(&sb->s_umount), "s_umount should've been locked");
	struct dentry *root = sb->s_root;
	sb->s_root = nullptr;
	umount_teardown(root);
	while (!hlist_empty(&sb->s_roots))
		umount_teardown(dget(hlist_entry(sb->s_roots.first, struct dentry, d_hash)));
}

// What fs.dentry-state reads: the dentries, the unused ones, the age limit
// (45), a page wish (0), the negative ones on the LRU, and a spare word.
constinit struct dentry_stat_t dentry_stat = {0, 0, 45, 0, 0, 0};
constinit int sysctl_vfs_cache_pressure = 100;

extern "C" int proc_nr_dentry(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	dentry_stat.nr_dentry = nr_dentry < 0 ? 0 : nr_dentry;
	dentry_stat.nr_unused = nr_dentry_unused < 0 ? 0 : nr_dentry_unused;
	dentry_stat.nr_negative = nr_dentry_negative < 0 ? 0 : nr_dentry_negative;
	return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
}
