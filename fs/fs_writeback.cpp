// Dirty-inode tracking: which inodes hold data or metadata that still has
// to reach storage, since when, and in which order the flusher is to write
// them (the four lists of each device's writeback); writing one inode; the
// superblock's list of inodes with pages under writeback; and the periodic
// expiry of lazily dirtied timestamps.
#include "writeback_internal.h"

#include <ovrin/export.h>
#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/limits.h>
#include <ovrin/list.h>
#include <ovrin/pagemap.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/spinlock.h>
#include <ovrin/sysctl.h>
#include <ovrin/trace_writeback_inode.h>
#include <ovrin/wait_bit.h>
#include <ovrin/workqueue.h>
#include <ovrin/writeback.h>
#include <ovrin/lock_held.h>

extern "C" {
constinit unsigned int dirtytime_expire_interval = 12 * 60 * 60;
}

namespace {

constinit struct delayed_work dirtytime_work = {};

struct inode *wb_inode(struct list_head *head)
{
	return list_entry(head, struct inode, i_io_list);
}

bool is_blockdev_inode(struct inode *inode)
{
	return S_ISBLK(inode->i_mode);
}

unsigned long dirtytime_expire_jiffies()
{
	return (unsigned long)dirtytime_expire_interval * HZ;
}

// Entered and left with the inode's lock.
void __inode_wait_for_writeback(struct inode *inode)
{
	while (inode->i_state & I_SYNC) {
		spin_unlock(&inode->i_lock);
		wait_on_bit(&inode->i_state, __I_SYNC, TASK_UNINTERRUPTIBLE);
		spin_lock(&inode->i_lock);
	}
}

} // namespace

extern "C" {

// I_SYNC is clear: wake whoever waits for it, and let an unused inode be
// reclaimed.
void inode_sync_complete(struct inode *inode)
{
	inode->i_state &= ~I_SYNC;
	inode_add_lru(inode);
	barrier();
	wake_up_bit(&inode->i_state, __I_SYNC);
}

struct backing_dev_info *inode_to_bdi(struct inode *inode)
{
	// A block device's inode answers its disk's (while it is open).
	if (!inode || !inode->i_sb)
		return &noop_backing_dev_info;
	if (inode->i_sb == blockdev_superblock)
		return I_BDEV(inode)->bd_bdi;
	if (!inode->i_sb->s_bdi)
		return &noop_backing_dev_info;
	return inode->i_sb->s_bdi;
}

bool wb_io_lists_populated(struct bdi_writeback *wb)
{
	if (wb->state & (1UL << WB_has_dirty_io))
		return false;
	wb->state |= 1UL << WB_has_dirty_io;
	WARN_ON_ONCE(!wb->avg_write_bandwidth);
	atomic_long_add(long(wb->avg_write_bandwidth), &wb->bdi->tot_write_bandwidth);
	return true;
}

void wb_io_lists_depopulated(struct bdi_writeback *wb)
{
	if ((wb->state & (1UL << WB_has_dirty_io)) && list_empty(&wb->b_dirty) && list_empty(&wb->b_io) &&
	    list_empty(&wb->b_more_io)) {
		wb->state &= ~(1UL << WB_has_dirty_io);
		atomic_long_sub(long(wb->avg_write_bandwidth), &wb->bdi->tot_write_bandwidth);
		WARN_ON_ONCE(atomic_long_read(&wb->bdi->tot_write_bandwidth) < 0);
	}
}

bool inode_io_list_move_locked(struct inode *inode, struct bdi_writeback *wb, struct list_head *head)
{
	lock_held(&wb->list_lock);
	list_move(&inode->i_io_list, head);
	if (head != &wb->b_dirty_time)
		return wb_io_lists_populated(wb);
	wb_io_lists_depopulated(wb);
	return false;
}

void inode_io_list_del_locked(struct inode *inode, struct bdi_writeback *wb)
{
	lock_held(&wb->list_lock);
	lock_held(&inode->i_lock);
	inode->i_state &= ~I_QUEUED_FOR_IO;
	list_del_init(&inode->i_io_list);
	wb_io_lists_depopulated(wb);
}

void inode_io_list_del(struct inode *inode)
{
	struct bdi_writeback *wb = inode_to_wb(inode);
	ovrin::spin_lock_guard list_lock(wb->list_lock);
	ovrin::spin_lock_guard lock(inode->i_lock);
	inode_io_list_del_locked(inode, wb);
}

void redirty_tail_locked(struct inode *inode, struct bdi_writeback *wb)
{
	lock_held(&wb->list_lock);
	// b_dirty stays ordered: an inode older than the newest one there
	// counts as dirtied now.
	if (!list_empty(&wb->b_dirty)) {
		struct inode *newest = wb_inode(wb->b_dirty.next);
		if (time_before(inode->dirtied_when, newest->dirtied_when))
			inode->dirtied_when = jiffies;
	}
	inode_io_list_move_locked(inode, wb, &wb->b_dirty);
	inode->i_state &= ~I_QUEUED_FOR_IO;
}

void redirty_tail(struct inode *inode, struct bdi_writeback *wb)
{
	ovrin::spin_lock_guard lock(inode->i_lock);
	redirty_tail_locked(inode, wb);
}

void requeue_io(struct inode *inode, struct bdi_writeback *wb)
{
	inode_io_list_move_locked(inode, wb, &wb->b_more_io);
}

void __mark_inode_dirty(struct inode *inode, int flags)
{
	struct super_block *sb = inode->i_sb;
	trace_writeback_mark_inode_dirty(inode, flags);
	if (flags & (I_DIRTY_METADATA | I_DIRTY_TIME)) {
		// Dirty pages alone never concern the file system.
		trace_writeback_dirty_inode_start(inode, flags);
		if (sb && sb->s_op && sb->s_op->dirty_inode)
			sb->s_op->dirty_inode(inode, flags);
		trace_writeback_dirty_inode(inode, flags);
	}
	// Metadata dirtiness covers the times.
	if (flags & I_DIRTY_METADATA)
		flags &= ~I_DIRTY_TIME;
	bool dirtytime = flags & I_DIRTY_TIME;

	// Pairs with the barrier of __writeback_single_inode: either this
	// sees the bits cleared there, or that sees the new dirty tag.
	barrier();
	unsigned long uflags = unsigned(flags);
	if ((READ_ONCE(inode->i_state) & uflags) == uflags)
		return;
	if (dirtytime && (READ_ONCE(inode->i_state) & I_DIRTY_METADATA))
		return;

	spin_lock(&inode->i_lock);
	if ((inode->i_state & uflags) == uflags || (dirtytime && (inode->i_state & I_DIRTY_METADATA))) {
		spin_unlock(&inode->i_lock);
		return;
	}
	bool was_dirty = inode->i_state & I_DIRTY_MASK;
	if (flags & I_DIRTY_METADATA)
		inode->i_state &= ~I_DIRTY_TIME;
	inode->i_state |= uflags;

	// The flusher places a queued inode by its state when it is done with
	// it; an unhashed one (but a block device's) or one being freed is
	// never queued; an already dirty one keeps its place, so that b_dirty
	// stays in dirtying order.
	if ((inode->i_state & I_QUEUED_FOR_IO) || (!is_blockdev_inode(inode) && hlist_unhashed(&inode->i_hash)) ||
	    (inode->i_state & I_FREEING) || was_dirty) {
		spin_unlock(&inode->i_lock);
		return;
	}

	struct backing_dev_info *bdi = inode_to_bdi(inode);
	struct bdi_writeback *wb = &bdi->wb;
	spin_lock(&wb->list_lock);
	bool can_writeback = bdi->capabilities & BDI_CAP_WRITEBACK;
	WARN(can_writeback && !(wb->state & (1UL << WB_registered)), "bdi-%s not registered\n", bdi_dev_name(bdi));

	inode->dirtied_when = jiffies;
	if (dirtytime)
		inode->dirtied_time_when = jiffies;
	struct list_head *dirty_list = (inode->i_state & I_DIRTY_MASK) ? &wb->b_dirty : &wb->b_dirty_time;
	bool wakeup = inode_io_list_move_locked(inode, wb, dirty_list);
	trace_writeback_dirty_inode_enqueue(inode);
	spin_unlock(&wb->list_lock);
	spin_unlock(&inode->i_lock);

	// The first dirty inode arms the flusher for the periodic interval.
	if (wakeup && can_writeback)
		wb_wakeup_delayed(wb);
}

int move_expired_inodes(struct list_head *delaying, struct list_head *dispatch, unsigned long dirtied_before)
{
	LIST_HEAD(tmp);
	struct super_block *sb = nullptr;
	bool do_sb_sort = false;
	int moved = 0;
	unsigned long now = jiffies;
	while (!list_empty(delaying)) {
		struct inode *inode = wb_inode(delaying->prev);
		// A time stamp ahead of now (wrapped) counts as expired, so
		// that it never blocks the list.
		if (time_after(inode->dirtied_when, dirtied_before) && !time_after(inode->dirtied_when, now))
			break;
		list_move(&inode->i_io_list, &tmp);
		moved++;
		inode->i_state |= I_QUEUED_FOR_IO;
		if (is_blockdev_inode(inode))
			continue;
		if (sb && sb != inode->i_sb)
			do_sb_sort = true;
		sb = inode->i_sb;
	}
	if (!do_sb_sort) {
		list_splice(&tmp, dispatch);
		return moved;
	}
	// Several superblocks: gather each one's inodes next to each other,
	// each group in its previous order.
	while (!list_empty(&tmp)) {
		sb = wb_inode(tmp.prev)->i_sb;
		struct list_head *pos, *n;
		for (pos = tmp.prev, n = pos->prev; pos != &tmp; pos = n, n = pos->prev) {
			struct inode *inode = wb_inode(pos);
			if (inode->i_sb == sb)
				list_move(&inode->i_io_list, dispatch);
		}
	}
	return moved;
}

void queue_io(struct bdi_writeback *wb, struct wb_writeback_work *work, unsigned long dirtied_before)
{
	// Passes take from the tail of b_io and queue only when it is empty:
	// the retried inodes go before the newly expired ones.
	list_splice_init(&wb->b_more_io, &wb->b_io);
	int moved = move_expired_inodes(&wb->b_dirty, &wb->b_io, dirtied_before);
	unsigned long time_limit = work->for_sync ? dirtied_before : jiffies - dirtytime_expire_jiffies();
	moved += move_expired_inodes(&wb->b_dirty_time, &wb->b_io, time_limit);
	if (moved)
		wb_io_lists_populated(wb);
	trace_writeback_queue_io(wb, work, dirtied_before, moved);
}

int __writeback_single_inode(struct inode *inode, struct writeback_control *wbc)
{
	struct address_space *mapping = inode->i_mapping;
	WARN_ON(!(inode->i_state & I_SYNC));
	const unsigned long nr_to_write = (unsigned long)wbc->nr_to_write;
	trace_writeback_single_inode_start(inode, wbc, nr_to_write);
	int ret = do_writepages(mapping, wbc);
	// A data-integrity write outside sync(2) waits for the pages itself
	// (sync waits for all of them later).
	if (wbc->sync_mode == WB_SYNC_ALL && !wbc->for_sync) {
		int err = filemap_fdatawait_range(mapping, 0, LLONG_MAX);
		if (!ret)
			ret = err;
	}
	// Expired (or synced) times become metadata to write.
	if ((inode->i_state & I_DIRTY_TIME) &&
	    (wbc->sync_mode == WB_SYNC_ALL || wbc->for_sync ||
	     time_after(jiffies, inode->dirtied_time_when + dirtytime_expire_jiffies()))) {
		trace_writeback_lazytime(inode);
		__mark_inode_dirty(inode, I_DIRTY_SYNC);
	}

	unsigned long dirty;
	{
		ovrin::spin_lock_guard lock(inode->i_lock);
		dirty = inode->i_state & I_DIRTY_MASK;
		inode->i_state &= ~I_DIRTY_MASK;
		// Pairs with the unlocked test of __mark_inode_dirty.
		barrier();
		if (mapping_tagged(mapping, PAGECACHE_TAG_DIRTY))
			inode->i_state |= I_DIRTY_PAGES;
	}
	if (dirty & I_DIRTY_METADATA) {
		const struct super_operations *op = inode->i_sb ? inode->i_sb->s_op : nullptr;
		if (op && op->write_inode && !is_bad_inode(inode)) {
			trace_writeback_write_inode_start(inode, wbc);
			int err = op->write_inode(inode, wbc);
			trace_writeback_write_inode(inode, wbc);
			if (!ret)
				ret = err;
		}
	}
	trace_writeback_single_inode(inode, wbc, nr_to_write);
	return ret;
}

int writeback_single_inode(struct inode *inode, struct writeback_control *wbc)
{
	spin_lock(&inode->i_lock);
	if (!atomic_read(&inode->i_count))
		WARN_ON(!(inode->i_state & (I_WILL_FREE | I_FREEING)));
	else
		WARN_ON(inode->i_state & I_WILL_FREE);
	if (inode->i_state & I_SYNC) {
		if (wbc->sync_mode != WB_SYNC_ALL) {
			spin_unlock(&inode->i_lock);
			return 0;
		}
		__inode_wait_for_writeback(inode);
	}
	WARN_ON(inode->i_state & I_SYNC);
	// Nothing to write, and nothing under writeback to wait for: leave
	// the lists alone, so that a concurrent pass does not lose the inode.
	if (!(inode->i_state & I_DIRTY_OR_TIME) &&
	    (wbc->sync_mode != WB_SYNC_ALL || !mapping_tagged(inode->i_mapping, PAGECACHE_TAG_WRITEBACK))) {
		spin_unlock(&inode->i_lock);
		return 0;
	}
	inode->i_state |= I_SYNC;
	spin_unlock(&inode->i_lock);

	int ret = __writeback_single_inode(inode, wbc);

	struct bdi_writeback *wb = inode_to_wb(inode);
	spin_lock(&wb->list_lock);
	spin_lock(&inode->i_lock);
	if (!(inode->i_state & I_DIRTY_OR_TIME))
		inode_io_list_del_locked(inode, wb);
	spin_unlock(&wb->list_lock);
	inode_sync_complete(inode);
	spin_unlock(&inode->i_lock);
	return ret;
}

int write_inode_now(struct inode *inode, int sync)
{
	struct writeback_control wbc = {};
	wbc.nr_to_write = mapping_can_writeback(inode->i_mapping) ? 0x7fffffffL : 0;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX;
	wbc.sync_mode = sync ? WB_SYNC_ALL : WB_SYNC_NONE;
	return writeback_single_inode(inode, &wbc);
}

int sync_inode(struct inode *inode, struct writeback_control *wbc)
{
	return writeback_single_inode(inode, wbc);
}

int sync_inode_metadata(struct inode *inode, int wait)
{
	struct writeback_control wbc = {};
	wbc.sync_mode = wait ? WB_SYNC_ALL : WB_SYNC_NONE;
	wbc.nr_to_write = 0;
	return sync_inode(inode, &wbc);
}

void requeue_inode(struct inode *inode, struct bdi_writeback *wb, struct writeback_control *wbc)
{
	if (inode->i_state & I_FREEING)
		return;
	// A sync writes an inode once: it is not picked again by the same
	// sync.
	if ((inode->i_state & I_DIRTY_MASK) && (wbc->sync_mode == WB_SYNC_ALL || wbc->tagged_writepages))
		inode->dirtied_when = jiffies;
	if (wbc->pages_skipped) {
		redirty_tail_locked(inode, wb);
		return;
	}
	if (mapping_tagged(inode->i_mapping, PAGECACHE_TAG_DIRTY)) {
		if (wbc->nr_to_write <= 0)
			requeue_io(inode, wb);
		else
			redirty_tail_locked(inode, wb);
	} else if (inode->i_state & I_DIRTY_MASK) {
		redirty_tail_locked(inode, wb);
	} else if (inode->i_state & I_DIRTY_TIME) {
		inode->dirtied_when = jiffies;
		inode_io_list_move_locked(inode, wb, &wb->b_dirty_time);
		inode->i_state &= ~I_QUEUED_FOR_IO;
	} else {
		inode_io_list_del_locked(inode, wb);
	}
}

void inode_sleep_on_writeback(struct inode *inode)
{
	bool sleep = inode->i_state & I_SYNC;
	spin_unlock(&inode->i_lock);
	if (sleep)
		wait_on_bit(&inode->i_state, __I_SYNC, TASK_UNINTERRUPTIBLE);
}

void inode_wait_for_writeback(struct inode *inode)
{
	ovrin::spin_lock_guard lock(inode->i_lock);
	__inode_wait_for_writeback(inode);
}

void sb_mark_inode_writeback(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	if (!list_empty(&inode->i_wb_list))
		return;
	ovrin::irq_save_guard irq;
	ovrin::spin_lock_guard lock(sb->s_inode_wblist_lock);
	if (list_empty(&inode->i_wb_list)) {
		list_add_tail(&inode->i_wb_list, &sb->s_inodes_wb);
		trace_sb_mark_inode_writeback(inode);
	}
}

void sb_clear_inode_writeback(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	if (list_empty(&inode->i_wb_list))
		return;
	ovrin::irq_save_guard irq;
	ovrin::spin_lock_guard lock(sb->s_inode_wblist_lock);
	if (!list_empty(&inode->i_wb_list)) {
		list_del_init(&inode->i_wb_list);
		trace_sb_clear_inode_writeback(inode);
	}
}

void wakeup_dirtytime_writeback(struct work_struct *)
{
	struct backing_dev_info *bdi;
	rcu_read_lock();
	list_for_each_entry(bdi, &bdi_list, bdi_list) {
		// One writeback per device in this system.
		if (!list_empty(&bdi->wb.b_dirty_time))
			wb_wakeup(&bdi->wb);
	}
	rcu_read_unlock();
	schedule_delayed_work(&dirtytime_work, dirtytime_expire_jiffies());
}

__cold int dirtytime_interval_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	// The expiry runs at once and re-arms with the new interval.
	if (ret == 0 && write)
		mod_delayed_work(system_wq, &dirtytime_work, 0);
	return ret;
}

} // extern "C"

namespace {

int start_dirtytime_writeback()
{
	INIT_DELAYED_WORK(&dirtytime_work, wakeup_dirtytime_writeback);
	schedule_delayed_work(&dirtytime_work, dirtytime_expire_jiffies());
	return 0;
}

} // namespace

device_initcall(start_dirtytime_writeback);

EXPORT_SYMBOL(__mark_inode_dirty);
EXPORT_SYMBOL(inode_io_list_del);
EXPORT_SYMBOL(sync_inode);
EXPORT_SYMBOL(sync_inode_metadata);
EXPORT_SYMBOL(write_inode_now);
