// Buffer I/O: one buffer as a one-page bio, the completions of
// synchronous and page-wide reads and writes with their error reports,
// batch and synchronous submission; dirtying buffers and their pages; the
// metadata buffers associated with an inode that its fsync writes.
#include <ovrin/export.h>
#include <ovrin/bio.h>
#include <ovrin/blkdev.h>
#include <ovrin/buffer_head.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/pagemap.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/trace_block.h>
#include <ovrin/writeback.h>
#include <ovrin/xarray.h>

#include "buffer_internal.h"

namespace {

// At most 10 buffer I/O error reports per 5 seconds; kept in the bss.
struct ratelimit_state buffer_io_error_rs;
BSS_INIT_FIELD(buffer_io_error_rs_interval, buffer_io_error_rs.interval, DEFAULT_RATELIMIT_INTERVAL);
BSS_INIT_FIELD(buffer_io_error_rs_burst, buffer_io_error_rs.burst, DEFAULT_RATELIMIT_BURST);

__attribute__((cold)) void buffer_io_error(struct buffer_head *bh, const char *msg)
{
	if (!test_bit(BH_Quiet, &bh->b_state) && __ratelimit(&buffer_io_error_rs))
		printk(KERN_ERR "Buffer I/O error on dev %pg, logical block %llu%s\n", bh->b_bdev,
		       (unsigned long long)bh->b_blocknr, msg);
}

void end_bio_bh_io_sync(struct bio *bio)
{
	auto *bh = static_cast<struct buffer_head *>(bio->bi_private);
	if (unlikely(bio_flagged(bio, BIO_QUIET)))
		set_bit(BH_Quiet, &bh->b_state);
	bh->b_end_io(bh, !bio->bi_status);
	bio_put(bio);
}

void __end_buffer_read_notouch(struct buffer_head *bh, int uptodate)
{
	if (uptodate)
		set_buffer_uptodate(bh);
	else
		clear_buffer_uptodate(bh);
	unlock_buffer(bh);
}

void end_buffer_async_read(struct buffer_head *bh, int uptodate)
{
	BUG_ON(!buffer_async_read(bh));
	struct page *page = bh->b_page;
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		clear_buffer_uptodate(bh);
		buffer_io_error(bh, ", async page read");
		SetPageError(page);
	}
	// The last buffer of the page to complete decides the page's state.
	struct buffer_head *first = page_buffers(page);
	bool page_uptodate = true;
	{
		ovrin::spin_lock_irqsave_guard lock(first->b_uptodate_lock);
		clear_buffer_async_read(bh);
		unlock_buffer(bh);
		struct buffer_head *tmp = bh;
		do {
			if (!buffer_uptodate(tmp))
				page_uptodate = false;
			if (buffer_async_read(tmp)) {
				BUG_ON(!buffer_locked(tmp));
				return;
			}
			tmp = tmp->b_this_page;
		} while (tmp != bh);
	}
	if (page_uptodate && !PageError(page))
		SetPageUptodate(page);
	unlock_page(page);
}

// Takes every association of the inode's list off it; with stop_at_dirty,
// stops at the first dirty buffer and says so (false).
bool drop_inode_assocs(struct inode *inode, bool stop_at_dirty)
{
	struct address_space *mapping = &inode->i_data;
	struct address_space *buffer_mapping = static_cast<struct address_space *>(mapping->private_data);
	if (!buffer_mapping)
		return true;
	ovrin::spin_lock_guard lock(buffer_mapping->private_lock);
	while (!list_empty(&mapping->private_list)) {
		struct buffer_head *bh = list_first_entry(&mapping->private_list, struct buffer_head, b_assoc_buffers);
		if (stop_at_dirty && buffer_dirty(bh))
			return false;
		buffer_remove_assoc_queue(bh);
	}
	return true;
}

// Writes the buffers on list, then waits for them; a buffer dirtied again
// meanwhile goes back on its inode's list.  The writes go out under plug,
// finished before the first wait.
int fsync_buffers_list(spinlock_t *lock, struct list_head *list, struct blk_plug *plug)
{
	struct list_head tmp;
	int err = 0, err2;
	INIT_LIST_HEAD(&tmp);
	spin_lock(lock);
	while (!list_empty(list)) {
		struct buffer_head *bh = list_first_entry(list, struct buffer_head, b_assoc_buffers);
		struct address_space *mapping = bh->b_assoc_map;
		buffer_remove_assoc_queue(bh);
		// Clear b_assoc_map before the dirty test, as a racing
		// mark_buffer_dirty_inode looks at it after dirtying.
		barrier();
		if (buffer_dirty(bh) || buffer_locked(bh)) {
			list_add(&bh->b_assoc_buffers, &tmp);
			bh->b_assoc_map = mapping;
			if (buffer_dirty(bh)) {
				get_bh(bh);
				spin_unlock(lock);
				write_dirty_buffer(bh, REQ_SYNC);
				brelse(bh);
				spin_lock(lock);
			}
		}
	}
	spin_unlock(lock);
	blk_finish_plug(plug);
	spin_lock(lock);
	while (!list_empty(&tmp)) {
		struct buffer_head *bh = list_last_entry(&tmp, struct buffer_head, b_assoc_buffers);
		get_bh(bh);
		struct address_space *mapping = bh->b_assoc_map;
		buffer_remove_assoc_queue(bh);
		barrier();
		if (buffer_dirty(bh)) {
			list_add(&bh->b_assoc_buffers, &mapping->private_list);
			bh->b_assoc_map = mapping;
		}
		spin_unlock(lock);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh))
			err = -EIO;
		brelse(bh);
		spin_lock(lock);
	}
	spin_unlock(lock);
	// Buffers still locked on the list were written by someone else:
	// wait for them too.
	err2 = 0;
	spin_lock(lock);
repeat:
	for (struct list_head *p = list->prev; p != list; p = p->prev) {
		struct buffer_head *bh = list_entry(p, struct buffer_head, b_assoc_buffers);
		if (buffer_locked(bh)) {
			get_bh(bh);
			spin_unlock(lock);
			wait_on_buffer(bh);
			if (!buffer_uptodate(bh))
				err2 = -EIO;
			brelse(bh);
			spin_lock(lock);
			goto repeat;
		}
	}
	spin_unlock(lock);
	return err ? err : err2;
}

} // namespace

void buffer_remove_assoc_queue(struct buffer_head *bh)
{
	list_del_init(&bh->b_assoc_buffers);
	WARN_ON(!bh->b_assoc_map);
	bh->b_assoc_map = nullptr;
}

extern "C" {

int submit_bh_wbc(int op, int op_flags, struct buffer_head *bh, enum rw_hint write_hint, struct writeback_control *)
{
	BUG_ON(!buffer_locked(bh));
	BUG_ON(!buffer_mapped(bh));
	BUG_ON(!bh->b_end_io);
	BUG_ON(buffer_delay(bh));
	BUG_ON(buffer_unwritten(bh));
	// A write error is forgotten only when the buffer is written again.
	if (test_set_buffer_req(bh) && op == REQ_OP_WRITE)
		clear_buffer_write_io_error(bh);
	struct bio *bio = bio_alloc_bioset(GFP_NOIO, 1, &fs_bio_set);
	bio->bi_iter.bi_sector = bh->b_blocknr * (bh->b_size >> 9);
	bio->bi_disk = bh->b_bdev->bd_disk;
	bio->bi_partno = bh->b_bdev->bd_partno;
	bio->bi_write_hint = (unsigned short)write_hint;
	bio_add_page(bio, bh->b_page, unsigned(bh->b_size), unsigned(bh_offset(bh)));
	BUG_ON(bio->bi_iter.bi_size != bh->b_size);
	bio->bi_end_io = end_bio_bh_io_sync;
	bio->bi_private = bh;
	if (buffer_meta(bh))
		op_flags |= REQ_META;
	if (buffer_prio(bh))
		op_flags |= REQ_PRIO;
	bio_set_op_attrs(bio, unsigned(op), unsigned(op_flags));
	guard_bio_eod(bio);
	submit_bio(bio);
	return 0;
}

int submit_bh(int op, int op_flags, struct buffer_head *bh)
{
	return submit_bh_wbc(op, op_flags, bh, WRITE_LIFE_NOT_SET, nullptr);
}

void ll_rw_block(int op, int op_flags, int nr, struct buffer_head *bhs[])
{
	for (int i = 0; i < nr; i++) {
		struct buffer_head *bh = bhs[i];
		if (!trylock_buffer(bh))
			continue;
		if (op == REQ_OP_WRITE) {
			if (test_clear_buffer_dirty(bh)) {
				bh->b_end_io = end_buffer_write_sync;
				get_bh(bh);
				submit_bh(op, op_flags, bh);
				continue;
			}
		} else if (!buffer_uptodate(bh)) {
			bh->b_end_io = end_buffer_read_sync;
			get_bh(bh);
			submit_bh(op, op_flags, bh);
			continue;
		}
		unlock_buffer(bh);
	}
}

int bh_submit_read(struct buffer_head *bh)
{
	BUG_ON(!buffer_locked(bh));
	if (buffer_uptodate(bh)) {
		unlock_buffer(bh);
		return 0;
	}
	get_bh(bh);
	bh->b_end_io = end_buffer_read_sync;
	submit_bh(REQ_OP_READ, 0, bh);
	wait_on_buffer(bh);
	return buffer_uptodate(bh) ? 0 : -EIO;
}

void write_dirty_buffer(struct buffer_head *bh, int op_flags)
{
	lock_buffer(bh);
	if (!test_clear_buffer_dirty(bh)) {
		unlock_buffer(bh);
		return;
	}
	bh->b_end_io = end_buffer_write_sync;
	get_bh(bh);
	submit_bh(REQ_OP_WRITE, op_flags, bh);
}

int __sync_dirty_buffer(struct buffer_head *bh, int op_flags)
{
	WARN_ON(atomic_read(&bh->b_count) < 1);
	lock_buffer(bh);
	if (!test_clear_buffer_dirty(bh)) {
		unlock_buffer(bh);
		return 0;
	}
	// The device went away under the buffer.
	if (!buffer_mapped(bh)) {
		unlock_buffer(bh);
		return -EIO;
	}
	get_bh(bh);
	bh->b_end_io = end_buffer_write_sync;
	submit_bh(REQ_OP_WRITE, op_flags, bh);
	wait_on_buffer(bh);
	return buffer_uptodate(bh) ? 0 : -EIO;
}

int sync_dirty_buffer(struct buffer_head *bh)
{
	return __sync_dirty_buffer(bh, REQ_SYNC);
}

void end_buffer_read_sync(struct buffer_head *bh, int uptodate)
{
	__end_buffer_read_notouch(bh, uptodate);
	put_bh(bh);
}

void end_buffer_read_nobh(struct buffer_head *bh, int uptodate)
{
	__end_buffer_read_notouch(bh, uptodate);
}

void end_buffer_write_sync(struct buffer_head *bh, int uptodate)
{
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		buffer_io_error(bh, ", lost sync page write");
		mark_buffer_write_io_error(bh);
		clear_buffer_uptodate(bh);
	}
	unlock_buffer(bh);
	put_bh(bh);
}

void end_buffer_async_read_io(struct buffer_head *bh, int uptodate)
{
	end_buffer_async_read(bh, uptodate);
}

void mark_buffer_async_read(struct buffer_head *bh)
{
	bh->b_end_io = end_buffer_async_read_io;
	set_buffer_async_read(bh);
}

void end_buffer_async_write(struct buffer_head *bh, int uptodate)
{
	BUG_ON(!buffer_async_write(bh));
	struct page *page = bh->b_page;
	if (uptodate) {
		set_buffer_uptodate(bh);
	} else {
		buffer_io_error(bh, ", lost async page write");
		mark_buffer_write_io_error(bh);
		clear_buffer_uptodate(bh);
		SetPageError(page);
	}
	struct buffer_head *first = page_buffers(page);
	{
		ovrin::spin_lock_irqsave_guard lock(first->b_uptodate_lock);
		clear_buffer_async_write(bh);
		unlock_buffer(bh);
		for (struct buffer_head *tmp = bh->b_this_page; tmp != bh; tmp = tmp->b_this_page)
			if (buffer_async_write(tmp)) {
				BUG_ON(!buffer_locked(tmp));
				return;
			}
	}
	end_page_writeback(page);
}

void mark_buffer_async_write_endio(struct buffer_head *bh, bh_end_io_t *handler)
{
	bh->b_end_io = handler;
	set_buffer_async_write(bh);
}

void mark_buffer_async_write(struct buffer_head *bh)
{
	mark_buffer_async_write_endio(bh, end_buffer_async_write);
}

void mark_buffer_write_io_error(struct buffer_head *bh)
{
	set_buffer_write_io_error(bh);
	if (bh->b_page && bh->b_page->mapping)
		mapping_set_error(bh->b_page->mapping, -EIO);
	if (bh->b_assoc_map)
		mapping_set_error(bh->b_assoc_map, -EIO);
	struct super_block *sb = bh->b_bdev ? bh->b_bdev->bd_super : nullptr;
	if (sb)
		errseq_set(&sb->s_wb_err, -EIO);
}

void __set_page_dirty(struct page *page, struct address_space *mapping, int warn)
{
	ovrin::spin_lock_irqsave_guard lock(mapping->i_pages.xa_lock);
	if (!page->mapping) // truncated meanwhile
		return;
	WARN_ON_ONCE(warn && !PageUptodate(page));
	account_page_dirtied(page, mapping);
	__xa_set_mark(&mapping->i_pages, page_index(page), PAGECACHE_TAG_DIRTY);
}

int __set_page_dirty_buffers(struct page *page)
{
	struct address_space *mapping = page_mapping(page);
	if (unlikely(!mapping))
		return !TestSetPageDirty(page);
	bool newly_dirty;
	{
		ovrin::spin_lock_guard lock(mapping->private_lock);
		if (page_has_buffers(page)) {
			struct buffer_head *head = page_buffers(page);
			struct buffer_head *bh = head;
			do {
				set_buffer_dirty(bh);
				bh = bh->b_this_page;
			} while (bh != head);
		}
		newly_dirty = !TestSetPageDirty(page);
	}
	if (newly_dirty) {
		__set_page_dirty(page, mapping, 1);
		if (mapping->host)
			__mark_inode_dirty(mapping->host, I_DIRTY_PAGES);
	}
	return newly_dirty;
}

void mark_buffer_dirty(struct buffer_head *bh)
{
	WARN_ON_ONCE(!buffer_uptodate(bh));
	trace_block_dirty_buffer(bh);
	// Cheap test first: a buffer already dirty needs nothing.
	if (buffer_dirty(bh)) {
		barrier();
		if (buffer_dirty(bh))
			return;
	}
	if (!test_set_buffer_dirty(bh)) {
		struct page *page = bh->b_page;
		if (!TestSetPageDirty(page)) {
			struct address_space *mapping = page_mapping(page);
			if (mapping) {
				__set_page_dirty(page, mapping, 0);
				if (mapping->host)
					__mark_inode_dirty(mapping->host, I_DIRTY_PAGES);
			}
		}
	}
}

void buffer_check_dirty_writeback(struct page *page, bool *dirty, bool *writeback)
{
	*dirty = false;
	*writeback = false;
	BUG_ON(!PageLocked(page));
	if (!page_has_buffers(page))
		return;
	if (PageWriteback(page))
		*writeback = true;
	struct buffer_head *head = page_buffers(page);
	struct buffer_head *bh = head;
	do {
		if (buffer_locked(bh))
			*writeback = true;
		if (buffer_dirty(bh))
			*dirty = true;
		bh = bh->b_this_page;
	} while (bh != head);
}

void mark_buffer_dirty_inode(struct buffer_head *bh, struct inode *inode)
{
	struct address_space *mapping = inode->i_mapping;
	struct address_space *buffer_mapping = bh->b_page->mapping;
	mark_buffer_dirty(bh);
	if (!mapping->private_data)
		mapping->private_data = buffer_mapping;
	else
		BUG_ON(mapping->private_data != buffer_mapping);
	if (!bh->b_assoc_map) {
		ovrin::spin_lock_guard lock(buffer_mapping->private_lock);
		list_move_tail(&bh->b_assoc_buffers, &mapping->private_list);
		bh->b_assoc_map = mapping;
	}
}

int sync_mapping_buffers(struct address_space *mapping)
{
	auto *buffer_mapping = static_cast<struct address_space *>(mapping->private_data);
	if (!buffer_mapping || list_empty(&mapping->private_list))
		return 0;
	struct blk_plug plug;
	blk_start_plug(&plug);
	return fsync_buffers_list(&buffer_mapping->private_lock, &mapping->private_list, &plug);
}

int inode_has_buffers(struct inode *inode)
{
	return !list_empty(&inode->i_data.private_list);
}

void invalidate_inode_buffers(struct inode *inode)
{
	if (inode_has_buffers(inode))
		drop_inode_assocs(inode, false);
}

int remove_inode_buffers(struct inode *inode)
{
	if (!inode_has_buffers(inode))
		return 1;
	return drop_inode_assocs(inode, true);
}

void write_boundary_block(struct block_device *bdev, u64 bblock, unsigned blocksize)
{
	struct buffer_head *bh = __find_get_block(bdev, bblock + 1, blocksize);
	if (bh) {
		if (buffer_dirty(bh))
			ll_rw_block(REQ_OP_WRITE, 0, 1, &bh);
		put_bh(bh);
	}
}

// A device frozen several times is thawed until it is no longer frozen.
__attribute__((cold)) void emergency_thaw_bdev(struct super_block *sb)
{
	while (sb->s_bdev && !thaw_bdev(sb->s_bdev, sb))
		printk(KERN_WARNING "Emergency Thaw on %pg\n", sb->s_bdev);
}

__attribute__((cold)) long sys_bdflush(int func, long data)
{
	static int msg_count;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (msg_count < 5) {
		msg_count++;
		printk(KERN_INFO "warning: process `%s' used the obsolete bdflush system call\n", current->comm);
		printk(KERN_INFO "Fix your initscripts?\n");
	}
	if (func == 1)
		do_exit(0);
	return 0;
}

} // extern "C"

EXPORT_SYMBOL(__set_page_dirty);
EXPORT_SYMBOL(__set_page_dirty_buffers);
EXPORT_SYMBOL(__sync_dirty_buffer);
EXPORT_SYMBOL(bh_submit_read);
EXPORT_SYMBOL(buffer_check_dirty_writeback);
EXPORT_SYMBOL(end_buffer_async_write);
EXPORT_SYMBOL(end_buffer_read_sync);
EXPORT_SYMBOL(end_buffer_write_sync);
EXPORT_SYMBOL(invalidate_inode_buffers);
EXPORT_SYMBOL(ll_rw_block);
EXPORT_SYMBOL(mark_buffer_async_write);
EXPORT_SYMBOL(mark_buffer_dirty);
EXPORT_SYMBOL(mark_buffer_dirty_inode);
EXPORT_SYMBOL(mark_buffer_write_io_error);
EXPORT_SYMBOL(submit_bh);
EXPORT_SYMBOL(sync_dirty_buffer);
EXPORT_SYMBOL(sync_mapping_buffers);
EXPORT_SYMBOL(write_dirty_buffer);
