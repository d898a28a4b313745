// What follows an inode's last reference: a linked, hashed inode of an
// active superblock stays cached on the superblock's LRU (with a second
// chance once used again), anything else is evicted; reclaim and unmount
// evict the unused ones.
#include "dcache_internal.h"

#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/cdev.h>
#include <ovrin/fs.h>
#include <ovrin/fsverity.h>
#include <ovrin/irqflags.h>
#include <ovrin/pagemap.h>
#include <ovrin/sched.h>
#include <ovrin/trace_writeback_inode.h>
#include <ovrin/wait_bit.h>
#include <ovrin/writeback.h>

namespace {

constexpr unsigned long lru_excluded = I_DIRTY_ALL | I_SYNC | I_FREEING | I_WILL_FREE;

void inode_lru_list_add(struct inode *inode)
{
	if (list_empty(&inode->i_lru)) {
		list_add_tail(&inode->i_lru, &inode->i_sb->s_inode_lru);
		inode->i_sb->s_nr_inodes_unused++;
		ovrin::irq_save_guard irq;
		nr_unused++;
	} else {
		inode->i_state |= I_REFERENCED;
	}
}

void inode_lru_unlink(struct inode *inode)
{
	list_del_init(&inode->i_lru);
	inode->i_sb->s_nr_inodes_unused--;
	ovrin::irq_save_guard irq;
	nr_unused--;
}

void inode_lru_list_del(struct inode *inode)
{
	if (!list_empty(&inode->i_lru))
		inode_lru_unlink(inode);
}

void evict(struct inode *inode)
{
	const struct super_operations *op = inode->i_sb->s_op;
	BUG_ON(!(inode->i_state & I_FREEING));
	BUG_ON(!list_empty(&inode->i_lru));
	inode_io_list_del(inode);
	if (!list_empty(&inode->i_sb_list))
		list_del_init(&inode->i_sb_list);
	inode_wait_for_writeback(inode);
	if (op && op->evict_inode) {
		op->evict_inode(inode);
	} else {
		truncate_inode_pages_final(&inode->i_data);
		clear_inode(inode);
	}
	if (S_ISBLK(inode->i_mode) && inode->i_bdev)
		bd_forget(inode);
	if (S_ISCHR(inode->i_mode) && inode->i_cdev)
		cd_forget(inode);
	__remove_inode_hash(inode);
	wake_up_bit(&inode->i_state, 3);
	BUG_ON(inode->i_state != (I_FREEING | I_CLEAR));
	destroy_inode(inode);
}

void dispose_list(struct list_head *head)
{
	while (!list_empty(head)) {
		struct inode *inode = list_first_entry(head, struct inode, i_lru);
		list_del_init(&inode->i_lru);
		evict(inode);
		cond_resched();
	}
}

void iput_final(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	const struct super_operations *op = sb->s_op;
	WARN_ON(inode->i_state & I_NEW);
	int drop;
	if (op && op->drop_inode)
		drop = op->drop_inode(inode);
	else
		drop = !inode->i_nlink || hlist_unhashed(&inode->i_hash);
	if (!drop && !(inode->i_state & I_DROP_UNUSED) && (sb->s_flags & SBF_ACTIVE)) {
		inode_add_lru(inode);
		return;
	}
	// Nothing writes inodes back yet: the will-free window is empty.
	inode->i_state |= I_FREEING;
	inode_lru_list_del(inode);
	evict(inode);
}

} // namespace

extern "C" void iput(struct inode *inode)
{
	if (!inode)
		return;
	BUG_ON(inode->i_state & I_CLEAR);
	bool times_written = false;
	for (;;) {
		{
			ovrin::irq_save_guard irq;
			if (!atomic_dec_and_test(&inode->i_count))
				return;
		}
		// Times kept lazily go to the file system before the inode may
		// leave memory: the last reference is taken back for that.
		if (times_written || !inode->i_nlink || !(inode->i_state & I_DIRTY_TIME))
			break;
		times_written = true;
		atomic_inc(&inode->i_count);
		trace_writeback_lazytime_iput(inode);
		__mark_inode_dirty(inode, I_DIRTY_SYNC);
	}
	iput_final(inode);
}

extern "C" int generic_delete_inode(struct inode *)
{
	return 1;
}

extern "C" void clear_inode(struct inode *inode)
{
	BUG_ON(!(inode->i_state & I_FREEING));
	BUG_ON(inode->i_state & I_CLEAR);
	if (inode->i_verity_info)
		fsverity_cleanup_inode(inode);
	inode->i_state = I_FREEING | I_CLEAR;
}

extern "C" void inode_add_lru(struct inode *inode)
{
	if (!(inode->i_state & lru_excluded) && !atomic_read(&inode->i_count) && (inode->i_sb->s_flags & SBF_ACTIVE))
		inode_lru_list_add(inode);
}

extern "C" long prune_icache_sb(struct super_block *sb, struct shrink_control *sc)
{
	LIST_HEAD(freeable);
	long removed = 0;
	unsigned long nr = sc->nr_to_scan;
	while (nr-- && !list_empty(&sb->s_inode_lru)) {
		struct inode *inode = list_first_entry(&sb->s_inode_lru, struct inode, i_lru);
		if (atomic_read(&inode->i_count) || (inode->i_state & ~I_REFERENCED)) {
			inode_lru_unlink(inode);
			removed++;
			continue;
		}
		if (inode->i_state & I_REFERENCED) {
			inode->i_state &= ~I_REFERENCED;
			list_move_tail(&inode->i_lru, &sb->s_inode_lru);
			continue;
		}
		inode->i_state |= I_FREEING;
		list_move(&inode->i_lru, &freeable);
		sb->s_nr_inodes_unused--;
		{
			ovrin::irq_save_guard irq;
			nr_unused--;
		}
		removed++;
	}
	dispose_list(&freeable);
	return removed;
}

namespace {

// Evicts the unused inodes of sb that keep (an inode) does not hold back;
// true when some were held back as busy.
template <class Busy>
bool evict_unused(struct super_block *sb, Busy busy)
{
	bool any_busy = false;
	LIST_HEAD(dispose);
again:
	struct inode *inode, *next;
	list_for_each_entry_safe(inode, next, &sb->s_inodes, i_sb_list) {
		if (inode->i_state & (I_NEW | I_FREEING | I_WILL_FREE))
			continue;
		if (busy(inode)) {
			any_busy = true;
			continue;
		}
		inode->i_state |= I_FREEING;
		inode_lru_list_del(inode);
		list_add(&inode->i_lru, &dispose);
		if (need_resched()) {
			cond_resched();
			dispose_list(&dispose);
			goto again;
		}
	}
	dispose_list(&dispose);
	return any_busy;
}

} // namespace

extern "C" void evict_inodes(struct super_block *sb)
{
	evict_unused(sb, [](struct inode *inode) { return atomic_read(&inode->i_count) != 0; });
}

extern "C" __cold int invalidate_inodes(struct super_block *sb, bool kill_dirty)
{
	return evict_unused(sb, [&](struct inode *inode) {
		return ((inode->i_state & I_DIRTY_ALL) && !kill_dirty) || atomic_read(&inode->i_count);
	});
}

extern "C" long get_nr_dirty_inodes(void)
{
	long inodes = nr_inodes < 0 ? 0 : nr_inodes;
	long unused = nr_unused < 0 ? 0 : nr_unused;
	long nr = inodes - unused;
	return nr > 0 ? nr : 0;
}
