// Direct I/O through a get_block mapping.  The caller's pages are pinned
// 64 at a time, the file system maps as much of the request as it can in
// one answer, and pieces that are contiguous both in the file and on the
// disk are merged before they reach a bio.  When the request is aligned
// only to the device's block, not the file system's, the uncovered parts
// of newly allocated file-system blocks are written with zeroes, so no
// stale device contents become file data.
#include <asm/cacheflush.h>
#include <ovrin/bio.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/direct_io.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fs_services.h>
#include <ovrin/highmem.h>
#include <ovrin/init.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/truncate.h>
#include <ovrin/uio.h>
#include <ovrin/workqueue.h>

namespace {

constexpr unsigned DIO_PAGES = 64;
constexpr unsigned DIO_REAP_EVERY = 64;
constexpr unsigned DIO_COMPLETE_ASYNC = 0x01;
constexpr unsigned DIO_COMPLETE_INVALIDATE = 0x02;

struct dio_submit {
	struct bio *bio;
	unsigned blkbits;
	unsigned blkfactor;
	unsigned start_zero_done;
	int pages_in_io;
	u64 block_in_file;
	unsigned blocks_available;
	unsigned reap_counter;
	u64 final_block_in_request;
	int boundary;
	get_block_t *get_block;
	dio_submit_t *submit_io;
	loff_t logical_offset_in_bio;
	u64 final_block_in_bio;
	u64 next_block_for_io;
	struct page *cur_page;
	unsigned cur_page_offset;
	unsigned cur_page_len;
	u64 cur_page_block;
	loff_t cur_page_fs_offset;
	struct iov_iter *iter;
	unsigned head;
	unsigned tail;
	size_t from, to;
};

struct dio {
	int flags;
	int op;
	int op_flags;
	blk_qc_t bio_cookie;
	struct gendisk *bio_disk;
	struct inode *inode;
	loff_t i_size;
	dio_iodone_t *end_io;
	void *private_;
	spinlock_t bio_lock;
	int page_errors;
	int is_async;
	bool defer_completion;
	bool should_dirty;
	int io_error;
	unsigned long refcount;
	struct bio *bio_list;
	struct task_struct *waiter;
	struct kiocb *iocb;
	ssize_t result;
	// Everything above is cleared at allocation; the page array is not.
	union {
		struct page *pages[DIO_PAGES];
		struct work_struct complete_work;
	};
};

constinit struct kmem_cache *dio_cache;

struct page *zero_page()
{
	return empty_zero_page;
}

void zero_page_range(struct page *page, size_t from, size_t len)
{
	char *kaddr = static_cast<char *>(kmap_atomic(page));
	memset(kaddr + from, 0, len);
	kunmap_atomic(kaddr);
	flush_dcache_page(page);
}

// The written range honours a data-sync request.
ssize_t write_sync(struct kiocb *iocb, ssize_t count)
{
	if (iocb->ki_flags & IOCB_DSYNC) {
		int ret = vfs_fsync_range(iocb->ki_filp, iocb->ki_pos - count, iocb->ki_pos - 1,
					  (iocb->ki_flags & IOCB_SYNC) ? 0 : 1);
		if (ret)
			return ret;
	}
	return count;
}

ssize_t dio_complete(struct dio *dio, ssize_t ret, unsigned flags)
{
	loff_t offset = dio->iocb->ki_pos;
	ssize_t transferred = 0;
	if (ret == -EIOCBQUEUED)
		ret = 0;
	if (dio->result) {
		transferred = dio->result;
		// A read never reports bytes past the size it started with.
		if (dio->op == REQ_OP_READ && offset + transferred > dio->i_size)
			transferred = ssize_t(dio->i_size - offset);
		if (unlikely(ret == -EFAULT) && transferred)
			ret = 0;
	}
	if (ret == 0)
		ret = dio->page_errors;
	if (ret == 0)
		ret = dio->io_error;
	if (ret == 0)
		ret = transferred;
	if (dio->end_io) {
		int err = dio->end_io(dio->iocb, offset, ret, dio->private_);
		if (err)
			ret = err;
	}
	// Buffered readers may have brought the old blocks back in while the
	// write was in flight.
	if ((flags & DIO_COMPLETE_INVALIDATE) && ret > 0 && dio->op == REQ_OP_WRITE && dio->inode->i_mapping->nrpages) {
		int err = invalidate_inode_pages2_range(dio->inode->i_mapping,
							static_cast<unsigned long>(offset >> PAGE_SHIFT),
							static_cast<unsigned long>((offset + ret - 1) >> PAGE_SHIFT));
		if (err)
			dio_warn_stale_pagecache(dio->iocb->ki_filp);
	}
	inode_dio_end(dio->inode);
	if (flags & DIO_COMPLETE_ASYNC) {
		dio->iocb->ki_pos += transferred;
		if (ret > 0 && dio->op == REQ_OP_WRITE)
			ret = write_sync(dio->iocb, ret);
		dio->iocb->ki_complete(dio->iocb, long(ret), 0);
	}
	kmem_cache_free(dio_cache, dio);
	return ret;
}

void dio_aio_complete_work(struct work_struct *work)
{
	struct dio *dio = container_of(work, struct dio, complete_work);
	dio_complete(dio, 0, DIO_COMPLETE_ASYNC | DIO_COMPLETE_INVALIDATE);
}

blk_status_t dio_bio_complete(struct dio *dio, struct bio *bio)
{
	blk_status_t err = bio->bi_status;
	const bool should_dirty = dio->op == REQ_OP_READ && dio->should_dirty;
	if (err) {
		if (err == BLK_STATUS_AGAIN && (bio->bi_opf & REQ_NOWAIT))
			dio->io_error = -EAGAIN;
		else
			dio->io_error = -EIO;
	}
	if (dio->is_async && should_dirty) {
		bio_check_pages_dirty(bio);
	} else {
		bio_release_pages(bio, should_dirty);
		bio_put(bio);
	}
	return err;
}

void dio_bio_end_aio(struct bio *bio)
{
	struct dio *dio = static_cast<struct dio *>(bio->bi_private);
	dio_bio_complete(dio, bio);
	unsigned long remaining;
	{
		unsigned long irqflags;
		spin_lock_irqsave(&dio->bio_lock, irqflags);
		remaining = --dio->refcount;
		if (remaining == 1 && dio->waiter)
			wake_up_process(dio->waiter);
		spin_unlock_irqrestore(&dio->bio_lock, irqflags);
	}
	if (remaining)
		return;
	bool defer = false;
	if (dio->result)
		defer = dio->defer_completion || (dio->op == REQ_OP_WRITE && dio->inode->i_mapping->nrpages);
	if (defer) {
		INIT_WORK(&dio->complete_work, dio_aio_complete_work);
		queue_work(dio->inode->i_sb->s_dio_done_wq, &dio->complete_work);
	} else {
		dio_complete(dio, 0, DIO_COMPLETE_ASYNC);
	}
}

// A synchronous request's bios are completed by the submitter, which
// takes them from the list.
void dio_bio_end_io(struct bio *bio)
{
	struct dio *dio = static_cast<struct dio *>(bio->bi_private);
	unsigned long irqflags;
	spin_lock_irqsave(&dio->bio_lock, irqflags);
	bio->bi_private = dio->bio_list;
	dio->bio_list = bio;
	if (--dio->refcount == 1 && dio->waiter)
		wake_up_process(dio->waiter);
	spin_unlock_irqrestore(&dio->bio_lock, irqflags);
}

void dio_bio_submit(struct dio *dio, struct dio_submit *sdio)
{
	struct bio *bio = sdio->bio;
	bio->bi_private = dio;
	{
		unsigned long irqflags;
		spin_lock_irqsave(&dio->bio_lock, irqflags);
		dio->refcount++;
		spin_unlock_irqrestore(&dio->bio_lock, irqflags);
	}
	if (dio->is_async && dio->op == REQ_OP_READ && dio->should_dirty)
		bio_set_pages_dirty(bio);
	dio->bio_disk = bio->bi_disk;
	if (sdio->submit_io) {
		sdio->submit_io(bio, dio->inode, sdio->logical_offset_in_bio);
		dio->bio_cookie = BLK_QC_T_NONE;
	} else {
		dio->bio_cookie = submit_bio(bio);
	}
	sdio->bio = nullptr;
	sdio->boundary = 0;
	sdio->logical_offset_in_bio = 0;
}

// One completed bio, or null once every bio is in.
struct bio *dio_await_one(struct dio *dio)
{
	struct bio *bio = nullptr;
	unsigned long irqflags;
	spin_lock_irqsave(&dio->bio_lock, irqflags);
	while (dio->refcount > 1 && dio->bio_list == nullptr) {
		__set_current_state(TASK_UNINTERRUPTIBLE);
		dio->waiter = current;
		spin_unlock_irqrestore(&dio->bio_lock, irqflags);
		if (!(dio->iocb->ki_flags & IOCB_HIPRI) || !dio->bio_disk ||
		    !blk_poll(dio->bio_disk->queue, dio->bio_cookie, true))
			blk_io_schedule();
		__set_current_state(TASK_RUNNING);
		spin_lock_irqsave(&dio->bio_lock, irqflags);
		dio->waiter = nullptr;
	}
	if (dio->bio_list) {
		bio = dio->bio_list;
		dio->bio_list = static_cast<struct bio *>(bio->bi_private);
	}
	spin_unlock_irqrestore(&dio->bio_lock, irqflags);
	return bio;
}

void dio_await_completion(struct dio *dio)
{
	while (struct bio *bio = dio_await_one(dio))
		dio_bio_complete(dio, bio);
}

// Bounds the pinned memory of a long synchronous request.
int dio_bio_reap(struct dio *dio, struct dio_submit *sdio)
{
	int ret = 0;
	if (sdio->reap_counter++ < DIO_REAP_EVERY)
		return 0;
	while (dio->bio_list) {
		unsigned long irqflags;
		spin_lock_irqsave(&dio->bio_lock, irqflags);
		struct bio *bio = dio->bio_list;
		dio->bio_list = static_cast<struct bio *>(bio->bi_private);
		spin_unlock_irqrestore(&dio->bio_lock, irqflags);
		int err = blk_status_to_errno(dio_bio_complete(dio, bio));
		if (ret == 0)
			ret = err;
	}
	sdio->reap_counter = 0;
	return ret;
}

int dio_new_bio(struct dio *dio, struct dio_submit *sdio, u64 start_sector_block, struct buffer_head *map_bh)
{
	int ret = dio_bio_reap(dio, sdio);
	if (ret)
		return ret;
	int nr_pages = sdio->pages_in_io < BIO_MAX_PAGES ? sdio->pages_in_io : BIO_MAX_PAGES;
	BUG_ON(nr_pages <= 0);
	struct bio *bio = bio_alloc_bioset(GFP_KERNEL, unsigned(nr_pages), &fs_bio_set);
	struct block_device *bdev = map_bh->b_bdev;
	bio->bi_disk = bdev->bd_disk;
	bio->bi_partno = bdev->bd_partno;
	bio->bi_iter.bi_sector = sector_t(start_sector_block << (sdio->blkbits - 9));
	bio->bi_opf = unsigned(dio->op) | unsigned(dio->op_flags);
	bio->bi_end_io = dio->is_async ? dio_bio_end_aio : dio_bio_end_io;
	bio->bi_write_hint = dio->iocb->ki_hint;
	sdio->bio = bio;
	sdio->logical_offset_in_bio = sdio->cur_page_fs_offset;
	sdio->boundary = 0;
	return 0;
}

// 0 when the deferred piece went into the open bio, 1 when it did not fit.
int dio_bio_add_page(struct dio_submit *sdio)
{
	if (unsigned(bio_add_page(sdio->bio, sdio->cur_page, sdio->cur_page_len, sdio->cur_page_offset)) !=
	    sdio->cur_page_len)
		return 1;
	if (sdio->cur_page_len + sdio->cur_page_offset == PAGE_SIZE)
		sdio->pages_in_io--;
	get_page(sdio->cur_page);
	sdio->final_block_in_bio = sdio->cur_page_block + (sdio->cur_page_len >> sdio->blkbits);
	return 0;
}

int dio_send_cur_page(struct dio *dio, struct dio_submit *sdio, struct buffer_head *map_bh)
{
	if (sdio->bio) {
		loff_t bio_next_offset = sdio->logical_offset_in_bio + loff_t(sdio->bio->bi_iter.bi_size);
		// A bio covers one stretch of the file on one stretch of the disk.
		if (sdio->final_block_in_bio != sdio->cur_page_block || sdio->cur_page_fs_offset != bio_next_offset)
			dio_bio_submit(dio, sdio);
	}
	int ret = 0;
	if (!sdio->bio) {
		ret = dio_new_bio(dio, sdio, sdio->cur_page_block, map_bh);
		if (ret)
			return ret;
	}
	if (dio_bio_add_page(sdio) != 0) {
		dio_bio_submit(dio, sdio);
		ret = dio_new_bio(dio, sdio, sdio->cur_page_block, map_bh);
		if (ret == 0)
			BUG_ON(dio_bio_add_page(sdio) != 0);
	}
	return ret;
}

int submit_page_section(struct dio *dio, struct dio_submit *sdio, struct page *page, unsigned offset, unsigned len,
			u64 blocknr, struct buffer_head *map_bh)
{
	int ret = 0;
	if (dio->op == REQ_OP_WRITE)
		current->ioac.write_bytes += len;
	if (sdio->cur_page == page && sdio->cur_page_offset + sdio->cur_page_len == offset &&
	    sdio->cur_page_block + (sdio->cur_page_len >> sdio->blkbits) == blocknr) {
		sdio->cur_page_len += len;
	} else {
		if (sdio->cur_page) {
			ret = dio_send_cur_page(dio, sdio, map_bh);
			put_page(sdio->cur_page);
			sdio->cur_page = nullptr;
			if (ret)
				return ret;
		}
		get_page(page);
		sdio->cur_page = page;
		sdio->cur_page_offset = offset;
		sdio->cur_page_len = len;
		sdio->cur_page_block = blocknr;
		sdio->cur_page_fs_offset = loff_t(sdio->block_in_file << sdio->blkbits);
	}
	// The mapping ends at a metadata block the file system reads next:
	// send what there is now.
	if (sdio->boundary) {
		ret = dio_send_cur_page(dio, sdio, map_bh);
		if (sdio->bio)
			dio_bio_submit(dio, sdio);
		put_page(sdio->cur_page);
		sdio->cur_page = nullptr;
	}
	return ret;
}

void dio_zero_block(struct dio *dio, struct dio_submit *sdio, bool end, struct buffer_head *map_bh)
{
	sdio->start_zero_done = 1;
	if (!sdio->blkfactor || !buffer_new(map_bh))
		return;
	const unsigned per_fs_block = 1U << sdio->blkfactor;
	unsigned blocks = unsigned(sdio->block_in_file & (per_fs_block - 1));
	if (!blocks)
		return;
	if (end)
		blocks = per_fs_block - blocks;
	if (submit_page_section(dio, sdio, zero_page(), 0, blocks << sdio->blkbits, sdio->next_block_for_io, map_bh))
		return;
	sdio->next_block_for_io += blocks;
}

int dio_set_defer_completion(struct dio *dio)
{
	struct super_block *sb = dio->inode->i_sb;
	if (dio->defer_completion)
		return 0;
	dio->defer_completion = true;
	if (!sb->s_dio_done_wq)
		return sb_init_dio_done_wq(sb);
	return 0;
}

int get_more_blocks(struct dio *dio, struct dio_submit *sdio, struct buffer_head *map_bh)
{
	int ret = dio->page_errors;
	if (ret)
		return ret;
	BUG_ON(sdio->block_in_file >= sdio->final_block_in_request);
	const u64 fs_startblk = sdio->block_in_file >> sdio->blkfactor;
	const u64 fs_endblk = (sdio->final_block_in_request - 1) >> sdio->blkfactor;
	const u64 fs_count = fs_endblk - fs_startblk + 1;
	map_bh->b_state = 0;
	map_bh->b_size = size_t(fs_count << dio->inode->i_blkbits);
	int create = dio->op == REQ_OP_WRITE;
	if (dio->flags & DIO_SKIP_HOLES) {
		loff_t i_size = i_size_read(dio->inode);
		if (i_size && fs_startblk <= u64((i_size - 1) >> dio->inode->i_blkbits))
			create = 0;
	}
	ret = sdio->get_block(dio->inode, fs_startblk, map_bh, create);
	dio->private_ = map_bh->b_private;
	if (ret == 0 && buffer_defer_completion(map_bh))
		ret = dio_set_defer_completion(dio);
	return ret;
}

// Pins the next window of the caller's pages.  A write whose pages cannot
// be pinned still writes the blocks already allocated for it, with zeroes.
int dio_refill_pages(struct dio *dio, struct dio_submit *sdio)
{
	size_t from = 0;
	ssize_t ret = iov_iter_get_pages(sdio->iter, dio->pages, ~size_t(0) >> 1, DIO_PAGES, &from);
	if (ret < 0 && sdio->blocks_available && dio->op == REQ_OP_WRITE) {
		if (dio->page_errors == 0)
			dio->page_errors = int(ret);
		get_page(zero_page());
		dio->pages[0] = zero_page();
		sdio->head = 0;
		sdio->tail = 1;
		sdio->from = 0;
		sdio->to = PAGE_SIZE;
		return 0;
	}
	if (ret <= 0)
		return ret < 0 ? int(ret) : -EFAULT;
	iov_iter_advance(sdio->iter, size_t(ret));
	ret += ssize_t(from);
	sdio->head = 0;
	sdio->tail = unsigned((size_t(ret) + PAGE_SIZE - 1) / PAGE_SIZE);
	sdio->from = from;
	sdio->to = ((size_t(ret) - 1) & (PAGE_SIZE - 1)) + 1;
	return 0;
}

struct page *dio_get_page(struct dio *dio, struct dio_submit *sdio, int *err)
{
	if (sdio->head == sdio->tail) {
		*err = dio_refill_pages(dio, sdio);
		if (*err)
			return nullptr;
	}
	return dio->pages[sdio->head];
}

void dio_cleanup(struct dio *dio, struct dio_submit *sdio)
{
	while (sdio->head < sdio->tail)
		put_page(dio->pages[sdio->head++]);
}

int do_direct_IO(struct dio *dio, struct dio_submit *sdio, struct buffer_head *map_bh)
{
	const unsigned blkbits = sdio->blkbits;
	const unsigned i_blkbits = blkbits + sdio->blkfactor;
	int ret = 0;
	while (sdio->block_in_file < sdio->final_block_in_request) {
		struct page *page = dio_get_page(dio, sdio, &ret);
		if (!page)
			break;
		size_t from = sdio->head ? 0 : sdio->from;
		size_t to = (sdio->head == sdio->tail - 1) ? sdio->to : PAGE_SIZE;
		sdio->head++;
		while (from < to) {
			if (sdio->blocks_available == 0) {
				ret = get_more_blocks(dio, sdio, map_bh);
				if (ret) {
					put_page(page);
					return ret;
				}
				if (buffer_mapped(map_bh)) {
					sdio->blocks_available = unsigned(map_bh->b_size >> blkbits);
					sdio->next_block_for_io = map_bh->b_blocknr << sdio->blkfactor;
					if (buffer_new(map_bh))
						clean_bdev_aliases(map_bh->b_bdev, map_bh->b_blocknr,
								   map_bh->b_size >> i_blkbits);
					if (sdio->blkfactor) {
						// A new block is zeroed from its start instead.
						unsigned rem =
							unsigned(sdio->block_in_file & ((1U << sdio->blkfactor) - 1));
						if (!buffer_new(map_bh))
							sdio->next_block_for_io += rem;
						sdio->blocks_available -= rem;
					}
				}
			}
			if (!buffer_mapped(map_bh)) {
				if (dio->op == REQ_OP_WRITE) {
					put_page(page);
					return -ENOTBLK;
				}
				const loff_t aligned =
					(i_size_read(dio->inode) + (1LL << blkbits) - 1) & ~((1LL << blkbits) - 1);
				if (sdio->block_in_file >= u64(aligned >> blkbits)) {
					put_page(page);
					return ret;
				}
				zero_page_range(page, from, 1U << blkbits);
				sdio->block_in_file++;
				from += 1U << blkbits;
				dio->result += 1 << blkbits;
			} else {
				if (unlikely(sdio->blkfactor && !sdio->start_zero_done))
					dio_zero_block(dio, sdio, false, map_bh);
				u64 chunk = sdio->blocks_available;
				u64 u = (to - from) >> blkbits;
				if (chunk > u)
					chunk = u;
				u = sdio->final_block_in_request - sdio->block_in_file;
				if (chunk > u)
					chunk = u;
				const unsigned bytes = unsigned(chunk << blkbits);
				BUG_ON(bytes == 0);
				if (chunk == sdio->blocks_available)
					sdio->boundary = buffer_boundary(map_bh);
				ret = submit_page_section(dio, sdio, page, unsigned(from), bytes,
							  sdio->next_block_for_io, map_bh);
				if (ret) {
					put_page(page);
					return ret;
				}
				sdio->next_block_for_io += chunk;
				sdio->block_in_file += chunk;
				from += bytes;
				dio->result += bytes;
				sdio->blocks_available -= unsigned(chunk);
			}
			BUG_ON(sdio->block_in_file > sdio->final_block_in_request);
			if (sdio->block_in_file == sdio->final_block_in_request)
				break;
		}
		put_page(page);
	}
	return ret;
}

bool drop_refcount(struct dio *dio)
{
	unsigned long irqflags;
	spin_lock_irqsave(&dio->bio_lock, irqflags);
	unsigned long left = --dio->refcount;
	spin_unlock_irqrestore(&dio->bio_lock, irqflags);
	return left == 0;
}

ssize_t do_blockdev_direct_IO(struct kiocb *iocb, struct inode *inode, struct block_device *bdev, struct iov_iter *iter,
			      get_block_t get_block, dio_iodone_t end_io, dio_submit_t submit_io, int flags)
{
	unsigned i_blkbits = inode->i_blkbits;
	unsigned blkbits = i_blkbits;
	const loff_t offset = iocb->ki_pos;
	const size_t count = iov_iter_count(iter);
	const loff_t end = offset + loff_t(count);
	const bool reading = iov_iter_rw(iter) == READ;
	struct dio_submit sdio = {};
	struct buffer_head map_bh = {};

	if (reading && !count)
		return 0;
	struct dio *dio = static_cast<struct dio *>(kmem_cache_alloc(dio_cache, GFP_KERNEL));
	if (!dio)
		return -ENOMEM;
	memset(dio, 0, offsetof(struct dio, pages));
	dio->flags = flags;
	if (dio->flags & DIO_LOCKING && reading)
		inode_lock(inode);

	ssize_t retval = -EINVAL;
	dio->i_size = i_size_read(inode);
	if (reading && offset >= dio->i_size) {
		retval = 0;
		goto fail_dio;
	}
	{
		unsigned long align = static_cast<unsigned long>(offset) | iov_iter_alignment(iter);
		unsigned long mask = (1UL << blkbits) - 1;
		if (align & mask) {
			if (bdev)
				blkbits = unsigned(block_size_bits(bdev_logical_block_size(bdev)));
			mask = (1UL << blkbits) - 1;
			if (align & mask)
				goto fail_dio;
		}
	}
	if (dio->flags & DIO_LOCKING && reading) {
		retval = filemap_write_and_wait_range(inode->i_mapping, offset, end - 1);
		if (retval)
			goto fail_dio;
	}
	// A write that grows the file completes before the caller sets the
	// new size.
	dio->is_async = iocb->ki_complete && !(!reading && end > i_size_read(inode));
	dio->inode = inode;
	if (!reading) {
		dio->op = REQ_OP_WRITE;
		dio->op_flags = int(REQ_SYNC | REQ_IDLE);
		if (iocb->ki_flags & IOCB_NOWAIT)
			dio->op_flags |= int(REQ_NOWAIT);
	} else {
		dio->op = REQ_OP_READ;
	}
	if (iocb->ki_flags & IOCB_HIPRI)
		dio->op_flags |= int(REQ_HIPRI);
	if (dio->is_async && !reading) {
		retval = 0;
		if (iocb->ki_flags & IOCB_DSYNC)
			retval = dio_set_defer_completion(dio);
		else if (!inode->i_sb->s_dio_done_wq)
			retval = sb_init_dio_done_wq(inode->i_sb);
		if (retval)
			goto fail_dio_nolock;
	}
	inode_dio_begin(inode);
	retval = 0;
	sdio.blkbits = blkbits;
	sdio.blkfactor = i_blkbits - blkbits;
	sdio.block_in_file = u64(offset) >> blkbits;
	sdio.get_block = get_block;
	dio->end_io = end_io;
	sdio.submit_io = submit_io;
	sdio.final_block_in_bio = ~0ULL;
	sdio.next_block_for_io = ~0ULL;
	dio->iocb = iocb;
	spin_lock_init(&dio->bio_lock);
	dio->refcount = 1;
	dio->should_dirty = reading && iter_is_iovec(iter);
	sdio.iter = iter;
	sdio.final_block_in_request = u64(end) >> blkbits;
	sdio.pages_in_io = iov_iter_npages(iter, 0x7fffffff);
	if (unlikely(sdio.blkfactor))
		sdio.pages_in_io += 2;
	{
		struct blk_plug plug;
		blk_start_plug(&plug);
		retval = do_direct_IO(dio, &sdio, &map_bh);
		if (retval)
			dio_cleanup(dio, &sdio);
		// A write met a hole: the caller writes the rest buffered.
		if (retval == -ENOTBLK)
			retval = 0;
		dio_zero_block(dio, &sdio, true, &map_bh);
		if (sdio.cur_page) {
			ssize_t ret2 = dio_send_cur_page(dio, &sdio, &map_bh);
			if (retval == 0)
				retval = ret2;
			put_page(sdio.cur_page);
			sdio.cur_page = nullptr;
		}
		if (sdio.bio)
			dio_bio_submit(dio, &sdio);
		blk_finish_plug(&plug);
	}
	dio_cleanup(dio, &sdio);
	if (reading && (dio->flags & DIO_LOCKING))
		inode_unlock(dio->inode);

	BUG_ON(retval == -EIOCBQUEUED);
	if (dio->is_async && retval == 0 && dio->result && (reading || size_t(dio->result) == count))
		retval = -EIOCBQUEUED;
	else
		dio_await_completion(dio);
	if (drop_refcount(dio))
		retval = dio_complete(dio, retval, DIO_COMPLETE_INVALIDATE);
	else
		BUG_ON(retval != -EIOCBQUEUED);
	return retval;

fail_dio:
	if (dio->flags & DIO_LOCKING && reading)
		inode_unlock(inode);
fail_dio_nolock:
	kmem_cache_free(dio_cache, dio);
	return retval;
}

} // namespace

extern "C" {

int sb_init_dio_done_wq(struct super_block *sb)
{
	struct workqueue_struct *wq = alloc_workqueue("dio/%s", WQ_MEM_RECLAIM, 0, sb->s_id);
	if (!wq)
		return -ENOMEM;
	// Two requests may race to make the queue; the loser drops its own.
	if (cmpxchg(&sb->s_dio_done_wq, nullptr, wq))
		destroy_workqueue(wq);
	return 0;
}

ssize_t __blockdev_direct_IO(struct kiocb *iocb, struct inode *inode, struct block_device *bdev, struct iov_iter *iter,
			     get_block_t *get_block, dio_iodone_t *end_io, dio_submit_t *submit_io, int flags)
{
	if (bdev && bdev->bd_disk) {
		__builtin_prefetch(bdev->bd_disk->part_tbl);
		__builtin_prefetch(bdev->bd_disk->queue);
		__builtin_prefetch(reinterpret_cast<char *>(bdev->bd_disk->queue) + 32);
	}
	return do_blockdev_direct_IO(iocb, inode, bdev, iter, get_block, end_io, submit_io, flags);
}
EXPORT_SYMBOL(__blockdev_direct_IO);

__cold int dio_init(void)
{
	if (!dio_cache)
		dio_cache = kmem_cache_create("dio", sizeof(struct dio), 0, SLAB_PANIC, nullptr);
	return 0;
}

} // extern "C"

device_initcall(dio_init);
