// Dropping dentry references: the last put keeps a hashed dentry unused
// on its superblock's LRU (with a second chance once it is used again)
// or kills it; reclaim and unmount free the unused ones.
#include "dcache_internal.h"

#include <ovrin/bug.h>
#include <ovrin/fs.h>
#include <ovrin/irqflags.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>

namespace {

void d_lru_add(struct dentry *dentry)
{
	dentry->d_flags |= DENTRY_LRU_LIST;
	list_add_tail(&dentry->d_lru, &dentry->d_sb->s_dentry_lru);
	dentry->d_sb->s_nr_dentry_unused++;
	ovrin::irq_save_guard irq;
	nr_dentry_unused++;
	if (d_is_negative(dentry))
		nr_dentry_negative++;
}

// Whether the last put keeps the dentry cached.
bool retain_dentry(struct dentry *dentry)
{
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
	else
		dentry->d_flags |= DENTRY_REFERENCED;
	return true;
}

// Kills the unused, childless dentries below parent (the caller holds
// parent); returns how many went.
long shrink_children(struct dentry *parent)
{
	long freed = 0;
restart:
	struct dentry *child;
	list_for_each_entry(child, &parent->d_subdirs, d_child) {
		if (child->d_flags & DENTRY_CURSOR)
			continue;
		if (!list_empty(&child->d_subdirs)) {
			dget(child);
			freed += shrink_children(child);
			child->d_lockref.count--;
		}
		if (child->d_lockref.count == 0 && list_empty(&child->d_subdirs)) {
			struct dentry *p = __dentry_kill(child);
			// The caller's reference keeps the parent alive.
			if (p)
				p->d_lockref.count--;
			freed++;
			goto restart;
		}
	}
	return freed;
}

// Reports every dentry below top that is still used once the unused ones
// went: a leaf with references, or top with more than the caller's.
void umount_check(struct dentry *top, struct dentry *dentry)
{
	if (!list_empty(&dentry->d_subdirs)) {
		struct dentry *child;
		list_for_each_entry(child, &dentry->d_subdirs, d_child)
			if (!(child->d_flags & DENTRY_CURSOR))
				umount_check(top, child);
		return;
	}
	if (dentry == top && dentry->d_lockref.count == 1)
		return;
	struct super_block *sb = dentry->d_sb;
	printk(KERN_ERR "BUG: Dentry %p{i=%lx,n=%s}  still in use (%d) [unmount of %s %s]\n", dentry,
	       dentry->d_inode ? dentry->d_inode->i_ino : 0UL, dentry->d_name.name, dentry->d_lockref.count,
	       sb->s_type->name, sb->s_id);
	WARN_ON(1);
}

// Tears down the tree at top, whose reference the caller hands over.
void umount_teardown(struct dentry *top)
{
	shrink_children(top);
	umount_check(top, top);
	__d_drop(top);
	dput(top);
}

} // namespace

extern "C" void d_lru_del(struct dentry *dentry)
{
	dentry->d_flags &= ~DENTRY_LRU_LIST;
	list_del_init(&dentry->d_lru);
	dentry->d_sb->s_nr_dentry_unused--;
	ovrin::irq_save_guard irq;
	nr_dentry_unused--;
	if (d_is_negative(dentry))
		nr_dentry_negative--;
}

extern "C" struct dentry *__dentry_kill(struct dentry *dentry)
{
	struct dentry *parent = IS_ROOT(dentry) ? nullptr : dentry->d_parent;
	dentry->d_lockref.count = LOCKREF_DEAD_COUNT;
	if (dentry->d_flags & DENTRY_OP_PRUNE)
		dentry->d_op->d_prune(dentry);
	if (dentry->d_flags & DENTRY_LRU_LIST)
		d_lru_del(dentry);
	__d_drop(dentry);
	if (dentry->d_inode)
		dentry_unlink_inode(dentry);
	list_del_init(&dentry->d_child);
	if (dentry->d_flags & DENTRY_CURSOR)
		parent = dentry->d_parent;
	dentry->d_flags |= DENTRY_KILLED;
	if (dentry->d_op && dentry->d_op->d_release)
		dentry->d_op->d_release(dentry);
	dentry_free(dentry);
	return parent;
}

extern "C" void dput(struct dentry *dentry)
{
	while (dentry) {
		if (dentry->d_lockref.count > 1) {
			dentry->d_lockref.count--;
			return;
		}
		WARN_ON(dentry->d_lockref.count <= 0);
		if (retain_dentry(dentry)) {
			dentry->d_lockref.count--;
			return;
		}
		// Children hold references, so a last one means none is left;
		// the reference it held on its parent is put next.
		dentry = __dentry_kill(dentry);
	}
}

extern "C" long prune_dcache_sb(struct super_block *sb, unsigned long nr_to_scan)
{
	long freed = 0;
	while (nr_to_scan-- && !list_empty(&sb->s_dentry_lru)) {
		struct dentry *dentry = list_first_entry(&sb->s_dentry_lru, struct dentry, d_lru);
		if (dentry->d_lockref.count) {
			// Used again since: it leaves the LRU lazily.
			d_lru_del(dentry);
			continue;
		}
		if (dentry->d_flags & DENTRY_REFERENCED) {
			dentry->d_flags &= ~DENTRY_REFERENCED;
			list_move_tail(&dentry->d_lru, &sb->s_dentry_lru);
			continue;
		}
		if (!list_empty(&dentry->d_subdirs)) {
			list_move_tail(&dentry->d_lru, &sb->s_dentry_lru);
			continue;
		}
		struct dentry *parent = __dentry_kill(dentry);
		freed++;
		if (parent) {
			// Drop the child's reference the ordinary way: the parent may
			// now join the LRU or go too.
			dput(parent);
		}
		cond_resched();
	}
	return freed;
}

extern "C" void shrink_dcache_sb(struct super_block *sb)
{
	while (!list_empty(&sb->s_dentry_lru))
		prune_dcache_sb(sb, ~0UL);
}

extern "C" void shrink_dcache_parent(struct dentry *parent)
{
	shrink_children(parent);
}

extern "C" void shrink_dcache_for_umount(struct super_block *sb)
{
	struct dentry *root = sb->s_root;
	sb->s_root = nullptr;
	umount_teardown(root);
	while (!hlist_empty(&sb->s_roots))
		umount_teardown(dget(hlist_entry(sb->s_roots.first, struct dentry, d_hash)));
}
