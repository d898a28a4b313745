// Direct I/O over extent mappings: the range is walked mapping by
// mapping, bios are built straight from the caller's pages, and partial
// blocks of new or unwritten extents are written with zeroes so that no
// stale device contents become file data.  A request completes in its
// submitter, in the last bio's completion (asynchronous reads), or on the
// superblock's completion queue (asynchronous writes).
#include "iomap_internal.h"

#include <ovrin/bug.h>
#include <ovrin/direct_io.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fs_services.h>
#include <ovrin/blk-mq.h>
#include <ovrin/pagemap.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/trace_iomap.h>
#include <ovrin/truncate.h>
#include <ovrin/uio.h>
#include <ovrin/workqueue.h>

struct iomap_dio {
	struct kiocb *iocb;
	const struct iomap_dio_ops *dops;
	loff_t i_size;
	loff_t size;
	atomic_t ref;
	unsigned flags;
	int error;
	bool wait_for_completion;
	union {
		struct {
			struct iov_iter *iter;
			struct task_struct *waiter;
			struct request_queue *last_queue;
			blk_qc_t cookie;
		} submit;
		struct {
			struct work_struct work;
		} aio;
	};
};

namespace {

// The answer of a request that went out and completes through the kiocb.
struct iomap_dio *queued()
{
	return static_cast<struct iomap_dio *>(ERR_PTR(-EIOCBQUEUED));
}

void iomap_dio_set_error(struct iomap_dio *dio, int err)
{
	unsigned long flags;
	local_irq_save(flags);
	if (!dio->error)
		dio->error = err;
	local_irq_restore(flags);
}

void iomap_dio_complete_work(struct work_struct *work)
{
	struct iomap_dio *dio = container_of(work, struct iomap_dio, aio.work);
	struct kiocb *iocb = dio->iocb;
	iocb->ki_complete(iocb, long(iomap_dio_complete(dio)), 0);
}

void iomap_dio_bio_end_io(struct bio *bio)
{
	struct iomap_dio *dio = static_cast<struct iomap_dio *>(bio->bi_private);
	const bool should_dirty = dio->flags & IOMAP_DIO_FLAG_DIRTY;
	if (bio->bi_status)
		iomap_dio_set_error(dio, blk_status_to_errno(bio->bi_status));
	if (atomic_dec_and_test(&dio->ref)) {
		if (dio->wait_for_completion) {
			struct task_struct *waiter = dio->submit.waiter;
			WRITE_ONCE(dio->submit.waiter, nullptr);
			blk_wake_io_task(waiter);
		} else if (dio->flags & IOMAP_DIO_FLAG_WRITE) {
			struct inode *inode = file_inode(dio->iocb->ki_filp);
			INIT_WORK(&dio->aio.work, iomap_dio_complete_work);
			queue_work(inode->i_sb->s_dio_done_wq, &dio->aio.work);
		} else {
			iomap_dio_complete_work(&dio->aio.work);
		}
	}
	if (should_dirty) {
		bio_check_pages_dirty(bio);
	} else {
		bio_release_pages(bio, false);
		bio_put(bio);
	}
}

void iomap_dio_submit_bio(struct iomap_dio *dio, struct iomap *iomap, struct bio *bio, loff_t pos)
{
	atomic_inc(&dio->ref);
	if (dio->iocb->ki_flags & IOCB_HIPRI) {
		bio->bi_opf |= REQ_HIPRI;
		if (dio->iocb->ki_complete)
			bio->bi_opf |= REQ_NOWAIT;
	}
	dio->submit.last_queue = bio->bi_disk ? bio->bi_disk->queue : nullptr;
	if (dio->dops && dio->dops->submit_io)
		dio->submit.cookie = dio->dops->submit_io(file_inode(dio->iocb->ki_filp), iomap, bio, pos);
	else
		dio->submit.cookie = submit_bio(bio);
}

void iomap_dio_zero(struct iomap_dio *dio, struct iomap *iomap, loff_t pos, unsigned len)
{
	struct page *page = empty_zero_page;
	struct bio *bio = bio_alloc(GFP_KERNEL, 1);
	iomap_bio_set_dev(bio, iomap->bdev);
	bio->bi_iter.bi_sector = iomap_sector(iomap, pos);
	bio->bi_private = dio;
	bio->bi_end_io = iomap_dio_bio_end_io;
	get_page(page);
	__bio_add_page(bio, page, len, 0);
	bio->bi_opf = REQ_OP_WRITE | REQ_SYNC | REQ_IDLE;
	iomap_dio_submit_bio(dio, iomap, bio, pos);
}

unsigned dio_device_block(const struct iomap *iomap)
{
	if (iomap->bdev && iomap->bdev->bd_disk && iomap->bdev->bd_disk->queue) {
		unsigned lbs = iomap->bdev->bd_disk->queue->limits.logical_block_size;
		if (lbs)
			return lbs;
	}
	return 512;
}

loff_t iomap_dio_bio_actor(struct inode *inode, loff_t pos, loff_t length, struct iomap_dio *dio, struct iomap *iomap)
{
	const unsigned blkbits = inode->i_blkbits;
	const unsigned fs_block_size = 1U << blkbits;
	const unsigned align = dio_device_block(iomap) - 1;
	struct iov_iter *iter = dio->submit.iter;
	if ((u64(pos) | u64(length) | iov_iter_alignment(iter)) & align)
		return -EINVAL;

	bool need_zeroout = false;
	bool use_fua = false;
	if (iomap->type == IOMAP_TYPE_UNWRITTEN) {
		dio->flags |= IOMAP_DIO_FLAG_UNWRITTEN;
		need_zeroout = true;
	}
	if (iomap->flags & IOMAP_FLAG_SHARED)
		dio->flags |= IOMAP_DIO_FLAG_COW;
	if (iomap->flags & IOMAP_FLAG_NEW) {
		need_zeroout = true;
	} else if (iomap->type == IOMAP_TYPE_MAPPED) {
		// Data-sync writes over blocks whose metadata is already on disk
		// need no cache flush if the data itself goes out forced.
		struct request_queue *q = iomap->bdev && iomap->bdev->bd_disk ? iomap->bdev->bd_disk->queue : nullptr;
		if (!(iomap->flags & (IOMAP_FLAG_SHARED | IOMAP_FLAG_DIRTY)) &&
		    (dio->flags & IOMAP_DIO_FLAG_WRITE_FUA) && q && blk_queue_flag(q, QUEUE_FLAG_FUA))
			use_fua = true;
	}

	const size_t orig_count = iov_iter_count(iter);
	iov_iter_truncate(iter, u64(length));
	int nr_pages = iov_iter_npages(iter, BIO_MAX_PAGES);
	if (nr_pages <= 0) {
		iov_iter_reexpand(iter, orig_count);
		return nr_pages;
	}

	if (need_zeroout) {
		unsigned pad = unsigned(pos) & (fs_block_size - 1);
		if (pad)
			iomap_dio_zero(dio, iomap, pos - pad, pad);
	}

	loff_t copied = 0;
	int ret = 0;
	do {
		if (dio->error) {
			iov_iter_revert(iter, size_t(copied));
			copied = 0;
			ret = 0;
			goto out;
		}
		struct bio *bio = bio_alloc_bioset(GFP_KERNEL, unsigned(nr_pages), &fs_bio_set);
		iomap_bio_set_dev(bio, iomap->bdev);
		bio->bi_iter.bi_sector = iomap_sector(iomap, pos);
		bio->bi_write_hint = dio->iocb->ki_hint;
		bio->bi_ioprio = dio->iocb->ki_ioprio;
		bio->bi_private = dio;
		bio->bi_end_io = iomap_dio_bio_end_io;

		ret = bio_iov_iter_get_pages(bio, iter);
		if (unlikely(ret)) {
			// Whatever went out before: the tail of its block is still
			// zeroed below.
			bio_put(bio);
			goto zero_tail;
		}
		const size_t n = bio->bi_iter.bi_size;
		if (dio->flags & IOMAP_DIO_FLAG_WRITE) {
			bio->bi_opf = REQ_OP_WRITE | REQ_SYNC | REQ_IDLE;
			if (use_fua)
				bio->bi_opf |= REQ_FUA;
			else
				dio->flags &= ~IOMAP_DIO_FLAG_WRITE_FUA;
			current->ioac.write_bytes += n;
		} else {
			bio->bi_opf = REQ_OP_READ;
			if (dio->flags & IOMAP_DIO_FLAG_DIRTY)
				bio_set_pages_dirty(bio);
		}
		dio->size += loff_t(n);
		copied += loff_t(n);
		nr_pages = iov_iter_npages(iter, BIO_MAX_PAGES);
		iomap_dio_submit_bio(dio, iomap, bio, pos);
		pos += loff_t(n);
	} while (nr_pages);

zero_tail:
	// A write past the end of the file leaves no stale bytes after its
	// data in the last block.
	if (need_zeroout || ((dio->flags & IOMAP_DIO_FLAG_WRITE) && pos >= i_size_read(inode))) {
		unsigned pad = unsigned(pos) & (fs_block_size - 1);
		if (pad)
			iomap_dio_zero(dio, iomap, pos, fs_block_size - pad);
	}
out:
	iov_iter_reexpand(iter, orig_count - size_t(copied));
	if (copied)
		return copied;
	return ret;
}

loff_t iomap_dio_hole_actor(loff_t length, struct iomap_dio *dio)
{
	loff_t n = loff_t(iov_iter_zero(size_t(length), dio->submit.iter));
	dio->size += n;
	return n;
}

loff_t iomap_dio_inline_actor(struct inode *inode, loff_t pos, loff_t length, struct iomap_dio *dio,
			      struct iomap *iomap)
{
	struct iov_iter *iter = dio->submit.iter;
	BUG_ON(pos + length >
	       loff_t(PAGE_SIZE) - loff_t(reinterpret_cast<unsigned long>(iomap->inline_data) & ~PAGE_MASK));
	char *data = static_cast<char *>(iomap->inline_data);
	size_t copied;
	if (dio->flags & IOMAP_DIO_FLAG_WRITE) {
		loff_t size = inode->i_size;
		if (pos > size)
			memset(data + size, 0, size_t(pos - size));
		copied = copy_from_iter(data + pos, size_t(length), iter);
		if (copied) {
			if (pos + loff_t(copied) > size)
				i_size_write(inode, pos + loff_t(copied));
			__mark_inode_dirty(inode, I_DIRTY_SYNC | I_DIRTY_DATASYNC);
		}
	} else {
		copied = copy_to_iter(data + pos, size_t(length), iter);
	}
	dio->size += loff_t(copied);
	return loff_t(copied);
}

loff_t iomap_dio_actor(struct inode *inode, loff_t pos, loff_t length, void *data, struct iomap *iomap,
		       struct iomap *srcmap)
{
	struct iomap_dio *dio = static_cast<struct iomap_dio *>(data);
	switch (iomap->type) {
	case IOMAP_TYPE_HOLE:
		if (WARN_ON_ONCE(dio->flags & IOMAP_DIO_FLAG_WRITE))
			return -EIO;
		return iomap_dio_hole_actor(length, dio);
	case IOMAP_TYPE_UNWRITTEN:
		if (!(dio->flags & IOMAP_DIO_FLAG_WRITE))
			return iomap_dio_hole_actor(length, dio);
		return iomap_dio_bio_actor(inode, pos, length, dio, iomap);
	case IOMAP_TYPE_MAPPED:
		return iomap_dio_bio_actor(inode, pos, length, dio, iomap);
	case IOMAP_TYPE_INLINE:
		return iomap_dio_inline_actor(inode, pos, length, dio, iomap);
	case IOMAP_TYPE_DELALLOC:
		// Buffered writes hold this range and have not reached the
		// device yet: its blocks hold nothing the request may move.
		pr_warn_ratelimited("Direct I/O collision with buffered writes! File: %pD4 Comm: %.20s\n",
				    dio->iocb->ki_filp, current->comm);
		return -EIO;
	default:
		WARN_ON_ONCE(1);
		return -EIO;
	}
}

} // namespace

extern "C" {

ssize_t iomap_dio_complete(struct iomap_dio *dio)
{
	const struct iomap_dio_ops *dops = dio->dops;
	struct kiocb *iocb = dio->iocb;
	struct inode *inode = file_inode(iocb->ki_filp);
	loff_t offset = iocb->ki_pos;
	ssize_t ret = dio->error;
	if (dops && dops->end_io)
		ret = dops->end_io(iocb, ssize_t(dio->size), int(ret), dio->flags);
	if (likely(!ret)) {
		ret = ssize_t(dio->size);
		if (offset + ret > dio->i_size && !(dio->flags & IOMAP_DIO_FLAG_WRITE))
			ret = ssize_t(dio->i_size - offset);
	}
	// Buffered readers may have brought the old blocks back in while the
	// write was in flight.
	if (!dio->error && dio->size && (dio->flags & IOMAP_DIO_FLAG_WRITE) && inode->i_mapping->nrpages) {
		int err = invalidate_inode_pages2_range(
			inode->i_mapping, static_cast<unsigned long>(offset >> PAGE_SHIFT),
			static_cast<unsigned long>((offset + dio->size - 1) >> PAGE_SHIFT));
		if (err)
			dio_warn_stale_pagecache(iocb->ki_filp);
	}
	inode_dio_end(inode);
	if (ret > 0) {
		iocb->ki_pos += ret;
		if ((dio->flags & IOMAP_DIO_FLAG_NEED_SYNC) && (iocb->ki_flags & IOCB_DSYNC)) {
			int err = vfs_fsync_range(iocb->ki_filp, iocb->ki_pos - ret, iocb->ki_pos - 1,
						  (iocb->ki_flags & IOCB_SYNC) ? 0 : 1);
			if (err)
				ret = err;
		}
	}
	kfree(dio);
	return ret;
}
EXPORT_SYMBOL_GPL(iomap_dio_complete);

int iomap_dio_iopoll(struct kiocb *kiocb, bool spin)
{
	struct request_queue *q = static_cast<struct request_queue *>(READ_ONCE(kiocb->private_));
	if (!q)
		return 0;
	return blk_poll(q, READ_ONCE(kiocb->ki_cookie), spin);
}
EXPORT_SYMBOL_GPL(iomap_dio_iopoll);

struct iomap_dio *__iomap_dio_rw(struct kiocb *iocb, struct iov_iter *iter, const struct iomap_ops *ops,
				 const struct iomap_dio_ops *dops, bool wait_for_completion)
{
	struct address_space *mapping = iocb->ki_filp->f_mapping;
	struct inode *inode = file_inode(iocb->ki_filp);
	size_t count = iov_iter_count(iter);
	loff_t pos = iocb->ki_pos;
	const loff_t end = pos + loff_t(count) - 1;
	unsigned iomap_flags = IOMAP_OP_DIRECT;
	loff_t ret = 0;

	if (!count)
		return nullptr;
	if (WARN_ON(!iocb->ki_complete && !wait_for_completion))
		return static_cast<struct iomap_dio *>(ERR_PTR(-EIO));

	struct iomap_dio *dio = static_cast<struct iomap_dio *>(kmalloc(sizeof(*dio), GFP_KERNEL));
	if (!dio)
		return static_cast<struct iomap_dio *>(ERR_PTR(-ENOMEM));
	dio->iocb = iocb;
	atomic_set(&dio->ref, 1);
	dio->size = 0;
	dio->i_size = i_size_read(inode);
	dio->dops = dops;
	dio->error = 0;
	dio->flags = 0;
	dio->wait_for_completion = false;
	dio->submit.iter = iter;
	dio->submit.waiter = current;
	dio->submit.cookie = BLK_QC_T_NONE;
	dio->submit.last_queue = nullptr;

	if (iov_iter_rw(iter) == READ) {
		if (pos >= dio->i_size)
			goto out_free_dio;
		if (iter_is_iovec(iter))
			dio->flags |= IOMAP_DIO_FLAG_DIRTY;
	} else {
		iomap_flags |= IOMAP_OP_WRITE;
		dio->flags |= IOMAP_DIO_FLAG_WRITE;
		if (iocb->ki_flags & IOCB_DSYNC)
			dio->flags |= IOMAP_DIO_FLAG_NEED_SYNC;
		// Optimistic: the first bio that cannot go out forced clears it.
		if ((iocb->ki_flags & (IOCB_DSYNC | IOCB_SYNC)) == IOCB_DSYNC)
			dio->flags |= IOMAP_DIO_FLAG_WRITE_FUA;
	}

	if (iocb->ki_flags & IOCB_NOWAIT) {
		if (filemap_range_has_page(mapping, pos, end)) {
			ret = -EAGAIN;
			goto out_free_dio;
		}
		iomap_flags |= IOMAP_OP_NOWAIT;
	}

	ret = filemap_write_and_wait_range(mapping, pos, end);
	if (ret)
		goto out_free_dio;

	if (iov_iter_rw(iter) == WRITE) {
		// Cached pages of the range would hide what goes to the device.
		if (invalidate_inode_pages2_range(mapping, static_cast<unsigned long>(pos >> PAGE_SHIFT),
						  static_cast<unsigned long>(end >> PAGE_SHIFT))) {
			trace_iomap_dio_invalidate_fail(inode, static_cast<unsigned long>(pos), unsigned(count));
			ret = -ENOTBLK;
			goto out_free_dio;
		}
		if (!wait_for_completion && !inode->i_sb->s_dio_done_wq) {
			ret = sb_init_dio_done_wq(inode->i_sb);
			if (ret < 0)
				goto out_free_dio;
		}
	}

	inode_dio_begin(inode);
	{
		struct blk_plug plug;
		blk_start_plug(&plug);
		do {
			ret = iomap_apply(inode, pos, loff_t(count), iomap_flags, ops, dio, iomap_dio_actor);
			if (ret <= 0) {
				// The file system asks for the rest to go buffered.
				if (ret == -ENOTBLK) {
					wait_for_completion = true;
					ret = 0;
				}
				break;
			}
			pos += ret;
			if (iov_iter_rw(iter) == READ && pos >= dio->i_size) {
				// The caller sees the data up to the size and no more.
				iov_iter_revert(iter, size_t(pos - dio->i_size));
				break;
			}
		} while ((count = iov_iter_count(iter)) > 0);
		blk_finish_plug(&plug);
	}
	if (ret < 0)
		iomap_dio_set_error(dio, int(ret));

	// Everything went out forced: no flush at completion.
	if (dio->flags & IOMAP_DIO_FLAG_WRITE_FUA)
		dio->flags &= ~IOMAP_DIO_FLAG_NEED_SYNC;

	WRITE_ONCE(iocb->ki_cookie, dio->submit.cookie);
	WRITE_ONCE(iocb->private_, dio->submit.last_queue);

	// From here a completion may free the request: only a waiting
	// submitter touches it again.
	dio->wait_for_completion = wait_for_completion;
	if (!atomic_dec_and_test(&dio->ref)) {
		if (!wait_for_completion)
			return queued();
		for (;;) {
			set_current_state(TASK_UNINTERRUPTIBLE);
			if (!READ_ONCE(dio->submit.waiter))
				break;
			if (!(iocb->ki_flags & IOCB_HIPRI) || !dio->submit.last_queue ||
			    !blk_poll(dio->submit.last_queue, dio->submit.cookie, true))
				blk_io_schedule();
		}
		__set_current_state(TASK_RUNNING);
	}
	return dio;

out_free_dio:
	kfree(dio);
	if (ret)
		return static_cast<struct iomap_dio *>(ERR_PTR(int(ret)));
	return nullptr;
}
EXPORT_SYMBOL_GPL(__iomap_dio_rw);

ssize_t iomap_dio_rw(struct kiocb *iocb, struct iov_iter *iter, const struct iomap_ops *ops,
		     const struct iomap_dio_ops *dops, bool wait_for_completion)
{
	struct iomap_dio *dio = __iomap_dio_rw(iocb, iter, ops, dops, wait_for_completion);
	if (!dio)
		return 0;
	if (IS_ERR(dio))
		return PTR_ERR(dio);
	return iomap_dio_complete(dio);
}
EXPORT_SYMBOL_GPL(iomap_dio_rw);

} // extern "C"
