// The flusher of each writeback: the requests queued for it (sync, file
// systems short of space), the write-everything request, the periodic
// pass over expired inodes and the background pass over the dirty
// threshold, each written superblock by superblock in bounded slices;
// and the calls that issue those requests and wait for them.
#include "writeback_internal.h"

#include <ovrin/export.h>
#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/limits.h>
#include <ovrin/list.h>
#include <ovrin/lock_held.h>
#include <ovrin/mutex.h>
#include <ovrin/pagemap.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/trace_writeback.h>
#include <ovrin/vmstat.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>
#include <ovrin/writeback.h>

namespace {

// A pass gives its loop a look (new requests, the background threshold)
// this often once it wrote something.
constexpr unsigned long SLICE = HZ / 10;
// Non-integrity chunks are whole multiples of this many pages (4 MiB).
constexpr long MIN_WRITEBACK_PAGES = 1024;
// The share of the dirty limit one chunk may take.
constexpr unsigned long DIRTY_SCOPE = 8;
constexpr long ALL_PAGES = 0x7fffffff;

struct inode *wb_inode(struct list_head *head)
{
	return list_entry(head, struct inode, i_io_list);
}

bool slice_over(unsigned long start)
{
	return time_after(jiffies, start + SLICE);
}

// The list lock is held, and dropped while sleeping on the inode's
// I_SYNC.
void sleep_on_inode_locked(struct bdi_writeback *wb, struct inode *inode)
{
	spin_lock(&inode->i_lock);
	spin_unlock(&wb->list_lock);
	inode_sleep_on_writeback(inode);
	spin_lock(&wb->list_lock);
}

long run_request(struct bdi_writeback *wb, long nr_pages, enum wb_reason reason, bool kupdate, bool background)
{
	struct wb_writeback_work work = {};
	work.nr_pages = nr_pages;
	work.sync_mode = WB_SYNC_NONE;
	work.range_cyclic = 1;
	work.for_kupdate = kupdate;
	work.for_background = background;
	work.reason = reason;
	return wb_writeback(wb, &work);
}

long wb_check_start_all(struct bdi_writeback *wb)
{
	if (!test_bit(WB_start_all, &wb->state))
		return 0;
	long nr_pages = get_nr_dirty_pages();
	long wrote = 0;
	if (nr_pages)
		wrote = run_request(wb, nr_pages, wb->start_all_reason, false, false);
	clear_bit(WB_start_all, &wb->state);
	return wrote;
}

long wb_check_old_data_flush(struct bdi_writeback *wb)
{
	if (!dirty_writeback_interval)
		return 0;
	unsigned long expired = wb->last_old_flush + msecs_to_jiffies(dirty_writeback_interval * 10);
	if (time_before(jiffies, expired))
		return 0;
	wb->last_old_flush = jiffies;
	long nr_pages = get_nr_dirty_pages();
	if (!nr_pages)
		return 0;
	return run_request(wb, nr_pages, WB_REASON_PERIODIC, true, false);
}

long wb_check_background_flush(struct bdi_writeback *wb)
{
	if (!wb_over_bg_thresh(wb))
		return 0;
	return run_request(wb, ALL_PAGES, WB_REASON_BACKGROUND, false, true);
}

struct wb_writeback_work *next_request(struct bdi_writeback *wb)
{
	struct wb_writeback_work *work = nullptr;
	ovrin::spin_lock_bh_guard lock(wb->work_lock);
	if (!list_empty(&wb->work_list)) {
		work = list_first_entry(&wb->work_list, struct wb_writeback_work, list);
		list_del_init(&work->list);
	}
	return work;
}

// The emergency worker of a starved workqueue does a bounded pass and
// lets go.
long writeback_inodes_wb(struct bdi_writeback *wb, long nr_pages, enum wb_reason reason)
{
	struct wb_writeback_work work = {};
	work.nr_pages = nr_pages;
	work.sync_mode = WB_SYNC_NONE;
	work.range_cyclic = 1;
	work.reason = reason;
	struct blk_plug plug;
	blk_start_plug(&plug);
	{
		ovrin::spin_lock_guard lock(wb->list_lock);
		if (list_empty(&wb->b_io))
			queue_io(wb, &work, jiffies);
		__writeback_inodes_wb(wb, &work);
	}
	blk_finish_plug(&plug);
	return nr_pages - work.nr_pages;
}

void wb_start_writeback(struct bdi_writeback *wb, enum wb_reason reason)
{
	if (!test_bit(WB_has_dirty_io, &wb->state))
		return;
	// One write-everything request pending or running is enough.
	if (test_bit(WB_start_all, &wb->state) || test_and_set_bit(WB_start_all, &wb->state))
		return;
	wb->start_all_reason = reason;
	wb_wakeup(wb);
}

void flush_own_plug()
{
	struct blk_plug *plug = current->plug;
	if (plug && (!list_empty(&plug->mq_list) || !list_empty(&plug->cb_list)))
		blk_flush_plug_list(plug, true);
}

void __writeback_inodes_sb_nr(struct super_block *sb, unsigned long nr, enum wb_reason reason, bool skip_if_busy)
{
	struct backing_dev_info *bdi = sb->s_bdi;
	struct wb_completion done = {ATOMIC_INIT(1), &bdi->wb_waitq};
	struct wb_writeback_work work = {};
	work.sb = sb;
	work.sync_mode = WB_SYNC_NONE;
	work.tagged_writepages = 1;
	work.nr_pages = long(nr);
	work.reason = reason;
	work.done = &done;
	INIT_LIST_HEAD(&work.list);
	if (!atomic_long_read(&bdi->tot_write_bandwidth) || bdi == &noop_backing_dev_info)
		return;
	WARN_ON(!rwsem_is_locked(&sb->s_umount));
	if (!skip_if_busy || !test_bit(WB_writeback_running, &bdi->wb.state)) {
		work.auto_free = 0;
		wb_queue_work(&bdi->wb, &work);
	}
	wb_wait_for_completion(&done);
}

// Waits for the pages under writeback of the superblock's inodes that
// had them when the wait began.
void wait_sb_inodes(struct super_block *sb)
{
	LIST_HEAD(sync_list);
	WARN_ON(!rwsem_is_locked(&sb->s_umount));
	ovrin::mutex_guard sync(sb->s_sync_lock);
	rcu_read_lock();
	spin_lock_irq(&sb->s_inode_wblist_lock);
	list_splice_init(&sb->s_inodes_wb, &sync_list);
	while (!list_empty(&sync_list)) {
		struct inode *inode = list_first_entry(&sync_list, struct inode, i_wb_list);
		struct address_space *mapping = inode->i_mapping;
		// Back on the superblock's list: writeback of it may end (and
		// take it off) while this waits.
		list_move_tail(&inode->i_wb_list, &sb->s_inodes_wb);
		if (!mapping_tagged(mapping, PAGECACHE_TAG_WRITEBACK))
			continue;
		spin_unlock_irq(&sb->s_inode_wblist_lock);
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_FREEING | I_WILL_FREE | I_NEW)) {
			spin_unlock(&inode->i_lock);
			spin_lock_irq(&sb->s_inode_wblist_lock);
			continue;
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		rcu_read_unlock();
		filemap_fdatawait_keep_errors(mapping);
		cond_resched();
		iput(inode);
		rcu_read_lock();
		spin_lock_irq(&sb->s_inode_wblist_lock);
	}
	spin_unlock_irq(&sb->s_inode_wblist_lock);
	rcu_read_unlock();
}

} // namespace

extern "C" {

void wb_queue_work(struct bdi_writeback *wb, struct wb_writeback_work *work)
{
	trace_writeback_queue(wb, work);
	if (work->done)
		atomic_inc(&work->done->cnt);
	bool queued = false;
	{
		ovrin::spin_lock_bh_guard lock(wb->work_lock);
		if (test_bit(WB_registered, &wb->state)) {
			list_add_tail(&work->list, &wb->work_list);
			mod_delayed_work(bdi_wq, &wb->dwork, 0);
			queued = true;
		}
	}
	if (!queued)
		finish_writeback_work(wb, work);
}

void finish_writeback_work(struct bdi_writeback *, struct wb_writeback_work *work)
{
	struct wb_completion *done = work->done;
	if (work->auto_free)
		kfree(work);
	if (done && atomic_dec_and_test(&done->cnt))
		wake_up_all(done->waitq);
}

void wb_wait_for_completion(struct wb_completion *done)
{
	atomic_dec(&done->cnt);
	wait_event(*done->waitq, !atomic_read(&done->cnt));
}

long writeback_chunk_size(struct bdi_writeback *wb, struct wb_writeback_work *work)
{
	// Integrity writes take each inode in one go.
	if (work->sync_mode == WB_SYNC_ALL || work->tagged_writepages)
		return ALL_PAGES;
	unsigned long share = wb->avg_write_bandwidth / 2;
	if (global_wb_domain.dirty_limit / DIRTY_SCOPE < share)
		share = global_wb_domain.dirty_limit / DIRTY_SCOPE;
	long pages = long(share);
	if (work->nr_pages < pages)
		pages = work->nr_pages;
	return (pages + MIN_WRITEBACK_PAGES) / MIN_WRITEBACK_PAGES * MIN_WRITEBACK_PAGES;
}

long writeback_sb_inodes(struct super_block *sb, struct bdi_writeback *wb, struct wb_writeback_work *work)
{
	lock_held(&wb->list_lock);
	struct writeback_control wbc = {};
	wbc.sync_mode = work->sync_mode;
	wbc.tagged_writepages = work->tagged_writepages;
	wbc.for_kupdate = work->for_kupdate;
	wbc.for_background = work->for_background;
	wbc.for_sync = work->for_sync;
	wbc.range_cyclic = work->range_cyclic;
	wbc.range_start = 0;
	wbc.range_end = LLONG_MAX;
	unsigned long start_time = jiffies;
	long total = 0;

	while (!list_empty(&wb->b_io)) {
		struct inode *inode = wb_inode(wb->b_io.prev);
		if (inode->i_sb != sb) {
			if (work->sb) {
				// Only this superblock's inodes: the others wait for
				// their own pass.
				redirty_tail(inode, wb);
				continue;
			}
			// The caller pins the next superblock.
			break;
		}
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_NEW | I_FREEING | I_WILL_FREE)) {
			redirty_tail_locked(inode, wb);
			spin_unlock(&inode->i_lock);
			continue;
		}
		if ((inode->i_state & I_SYNC) && wbc.sync_mode != WB_SYNC_ALL) {
			// Someone else writes it; retried after the other inodes.
			spin_unlock(&inode->i_lock);
			requeue_io(inode, wb);
			trace_writeback_sb_inodes_requeue(inode);
			continue;
		}
		spin_unlock(&wb->list_lock);
		if (inode->i_state & I_SYNC) {
			// An integrity pass must see this inode's pages: wait for
			// the other writer, then look at b_io's tail again.
			inode_sleep_on_writeback(inode);
			spin_lock(&wb->list_lock);
			continue;
		}
		inode->i_state |= I_SYNC;
		spin_unlock(&inode->i_lock);

		long write_chunk = writeback_chunk_size(wb, work);
		wbc.nr_to_write = write_chunk;
		wbc.pages_skipped = 0;
		__writeback_single_inode(inode, &wbc);

		work->nr_pages -= write_chunk - wbc.nr_to_write;
		long wrote = write_chunk - wbc.nr_to_write - wbc.pages_skipped;
		if (wrote > 0)
			total += wrote;
		if (need_resched()) {
			if (current->plug)
				blk_flush_plug_list(current->plug, false);
			cond_resched();
		}

		spin_lock(&wb->list_lock);
		spin_lock(&inode->i_lock);
		// A cleaned inode is progress too.
		if (!(inode->i_state & I_DIRTY_OR_TIME))
			total++;
		requeue_inode(inode, wb, &wbc);
		inode_sync_complete(inode);
		spin_unlock(&inode->i_lock);

		if (total && (slice_over(start_time) || work->nr_pages <= 0))
			break;
	}
	return total;
}

long __writeback_inodes_wb(struct bdi_writeback *wb, struct wb_writeback_work *work)
{
	lock_held(&wb->list_lock);
	unsigned long start_time = jiffies;
	long wrote = 0;
	while (!list_empty(&wb->b_io)) {
		struct inode *inode = wb_inode(wb->b_io.prev);
		struct super_block *sb = inode->i_sb;
		if (!trylock_super(sb)) {
			// Being unmounted or the like: back to b_dirty, not
			// b_more_io, so the pass does not spin on it.
			redirty_tail(inode, wb);
			continue;
		}
		wrote += writeback_sb_inodes(sb, wb, work);
		up_read(&sb->s_umount);
		if (wrote && (slice_over(start_time) || work->nr_pages <= 0))
			break;
	}
	return wrote;
}

long wb_writeback(struct bdi_writeback *wb, struct wb_writeback_work *work)
{
	unsigned long wb_start = jiffies;
	long nr_pages = work->nr_pages;
	// A request other than the periodic and background ones picks only
	// inodes dirtied before it started, so that new dirtying cannot keep
	// it going for ever.
	unsigned long dirtied_before = jiffies;
	struct blk_plug plug;
	blk_start_plug(&plug);
	spin_lock(&wb->list_lock);
	for (;;) {
		if (work->nr_pages <= 0)
			break;
		// Periodic and background passes give way to a queued request
		// and are started again after it.
		if ((work->for_background || work->for_kupdate) && !list_empty(&wb->work_list))
			break;
		if (work->for_background && !wb_over_bg_thresh(wb))
			break;
		if (work->for_kupdate)
			dirtied_before = jiffies - msecs_to_jiffies(dirty_expire_interval * 10);
		else if (work->for_background)
			dirtied_before = jiffies;

		trace_writeback_start(wb, work);
		if (list_empty(&wb->b_io))
			queue_io(wb, work, dirtied_before);
		long progress = work->sb ? writeback_sb_inodes(work->sb, wb, work) : __writeback_inodes_wb(wb, work);
		trace_writeback_written(wb, work);
		// The estimate takes the list lock itself.
		spin_unlock(&wb->list_lock);
		wb_update_bandwidth(wb, wb_start);
		spin_lock(&wb->list_lock);
		if (progress)
			continue;
		if (list_empty(&wb->b_more_io))
			break;
		// Nothing written, but busy inodes remain: wait for one of them
		// rather than spin.
		trace_writeback_wait(wb, work);
		sleep_on_inode_locked(wb, wb_inode(wb->b_more_io.prev));
	}
	spin_unlock(&wb->list_lock);
	blk_finish_plug(&plug);
	return nr_pages - work->nr_pages;
}

long wb_do_writeback(struct bdi_writeback *wb)
{
	long wrote = 0;
	set_bit(WB_writeback_running, &wb->state);
	while (struct wb_writeback_work *work = next_request(wb)) {
		trace_writeback_exec(wb, work);
		wrote += wb_writeback(wb, work);
		finish_writeback_work(wb, work);
	}
	wrote += wb_check_start_all(wb);
	wrote += wb_check_old_data_flush(wb);
	wrote += wb_check_background_flush(wb);
	clear_bit(WB_writeback_running, &wb->state);
	return wrote;
}

void wb_workfn(struct work_struct *w)
{
	struct bdi_writeback *wb = container_of(to_delayed_work(w), struct bdi_writeback, dwork);
	set_worker_desc("flush-%s", bdi_dev_name(wb->bdi));
	current->flags |= PF_SWAPWRITE;
	if (current_is_workqueue_rescuer() && test_bit(WB_registered, &wb->state)) {
		trace_writeback_pages_written(writeback_inodes_wb(wb, MIN_WRITEBACK_PAGES, WB_REASON_FORKER_THREAD));
	} else {
		// Also when unregistered: a writeback going away finishes the
		// requests queued before.
		do {
			trace_writeback_pages_written(wb_do_writeback(wb));
		} while (!list_empty(&wb->work_list));
	}
	if (!list_empty(&wb->work_list))
		wb_wakeup(wb);
	else if (test_bit(WB_has_dirty_io, &wb->state) && dirty_writeback_interval)
		wb_wakeup_delayed(wb);
	current->flags &= ~PF_SWAPWRITE;
}

long get_nr_dirty_pages(void)
{
	return long(global_node_page_state(NR_FILE_DIRTY)) + get_nr_dirty_inodes();
}

void writeback_inodes_sb_nr(struct super_block *sb, unsigned long nr, enum wb_reason reason)
{
	__writeback_inodes_sb_nr(sb, nr, reason, false);
}

void writeback_inodes_sb(struct super_block *sb, enum wb_reason reason)
{
	writeback_inodes_sb_nr(sb, static_cast<unsigned long>(get_nr_dirty_pages()), reason);
}

void try_to_writeback_inodes_sb(struct super_block *sb, enum wb_reason reason)
{
	if (!down_read_trylock(&sb->s_umount))
		return;
	__writeback_inodes_sb_nr(sb, static_cast<unsigned long>(get_nr_dirty_pages()), reason, true);
	up_read(&sb->s_umount);
}

void sync_inodes_sb(struct super_block *sb)
{
	struct backing_dev_info *bdi = sb->s_bdi;
	// A device without dirty I/O still has inodes under writeback and
	// timestamp-only inodes to see to; only the no-op device has none.
	if (bdi == &noop_backing_dev_info)
		return;
	struct wb_completion done = {ATOMIC_INIT(1), &bdi->wb_waitq};
	struct wb_writeback_work work = {};
	work.sb = sb;
	work.sync_mode = WB_SYNC_ALL;
	work.nr_pages = ALL_PAGES;
	work.for_sync = 1;
	work.reason = WB_REASON_SYNC;
	work.done = &done;
	INIT_LIST_HEAD(&work.list);
	WARN_ON(!rwsem_is_locked(&sb->s_umount));
	wb_queue_work(&bdi->wb, &work);
	wb_wait_for_completion(&done);
	wait_sb_inodes(sb);
}

void wb_start_background_writeback(struct bdi_writeback *wb)
{
	// The flusher checks the background threshold itself.
	trace_writeback_wake_background(wb);
	wb_wakeup(wb);
}

void wakeup_flusher_threads_bdi(struct backing_dev_info *bdi, enum wb_reason reason)
{
	if (!atomic_long_read(&bdi->tot_write_bandwidth))
		return;
	wb_start_writeback(&bdi->wb, reason);
}

void wakeup_flusher_threads(enum wb_reason reason)
{
	// What this task holds back is written before the flushers look.
	flush_own_plug();
	struct backing_dev_info *bdi;
	rcu_read_lock();
	list_for_each_entry_rcu(bdi, &bdi_list, bdi_list) {
		if (atomic_long_read(&bdi->tot_write_bandwidth))
			wb_start_writeback(&bdi->wb, reason);
	}
	rcu_read_unlock();
}

} // extern "C"

EXPORT_SYMBOL(sync_inodes_sb);
EXPORT_SYMBOL(try_to_writeback_inodes_sb);
EXPORT_SYMBOL(writeback_inodes_sb);
EXPORT_SYMBOL(writeback_inodes_sb_nr);
