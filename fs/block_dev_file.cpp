// The file of a block special node: reads and writes through the device's
// own page cache, with device block N at byte N * block size, or straight
// between the caller's pages and the device (direct I/O); fsync flushes
// the device's cache, fallocate zeroes or discards ranges.
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/buffer_head.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/gfp.h>
#include <ovrin/init.h>
#include <ovrin/migrate.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/splice.h>
#include <ovrin/truncate.h>
#include <ovrin/uio.h>
#include <ovrin/writeback.h>
#include <uapi/ovrin/falloc.h>
#include <uapi/ovrin/fcntl.h>

namespace {

// The most pages one bio of a direct request takes, and so the most the
// single-bio path handles.
constexpr int DIO_MAX_PAGES = 256;
// Vectors of a small synchronous request live on the stack.
constexpr int DIO_INLINE_VECS = 4;

struct block_device *file_bdev(struct file *file)
{
	return I_BDEV(file->f_mapping->host);
}

int blkdev_get_block(struct inode *inode, u64 iblock, struct buffer_head *bh, int)
{
	bh->b_bdev = I_BDEV(inode);
	bh->b_blocknr = iblock;
	bh->b_state |= 1UL << BH_Mapped;
	return 0;
}

// --- page cache ----------------------------------------------------------

int blkdev_writepage(struct page *page, struct writeback_control *wbc)
{
	return block_write_full_page(page, blkdev_get_block, wbc);
}

int blkdev_readpage(struct file *, struct page *page)
{
	return block_read_full_page(page, blkdev_get_block);
}

void blkdev_readahead(struct readahead_control *rac)
{
	mpage_readahead(rac, blkdev_get_block);
}

int blkdev_write_begin(struct file *, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		       struct page **pagep, void **)
{
	return block_write_begin(mapping, pos, len, flags, pagep, blkdev_get_block);
}

int blkdev_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		     struct page *page, void *fsdata)
{
	int ret = block_write_end(file, mapping, pos, len, copied, page, fsdata);
	unlock_page(page);
	put_page(page);
	return ret;
}

int blkdev_writepages(struct address_space *mapping, struct writeback_control *wbc)
{
	return generic_writepages(mapping, wbc);
}

// No file system that mounts on a device keeps its own hold on the
// device's buffers yet, so a page's buffers go when they can.
int blkdev_releasepage(struct page *page, gfp_t)
{
	return try_to_free_buffers(page);
}

// --- direct I/O ----------------------------------------------------------

unsigned dio_write_flags(struct kiocb *iocb)
{
	unsigned op = REQ_OP_WRITE | REQ_SYNC | REQ_IDLE;
	if (iocb->ki_flags & IOCB_DSYNC)
		op |= REQ_FUA;
	return op;
}

void account_write(size_t bytes)
{
	current->ioac.write_bytes += bytes;
}

void blkdev_bio_end_io_simple(struct bio *bio)
{
	struct task_struct *waiter = static_cast<struct task_struct *>(bio->bi_private);
	WRITE_ONCE(bio->bi_private, nullptr);
	blk_wake_io_task(waiter);
}

// A synchronous waiter sleeps until its completion clears *cookie.
void wait_for_clear(void *const *cookie)
{
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (!READ_ONCE(*cookie))
			break;
		blk_io_schedule();
	}
	__set_current_state(TASK_RUNNING);
}

// One bio, its vectors on the stack up to DIO_INLINE_VECS pages, the
// caller waiting.
ssize_t blkdev_direct_io_simple(struct kiocb *iocb, struct iov_iter *iter, int nr_pages)
{
	struct block_device *bdev = file_bdev(iocb->ki_filp);
	loff_t pos = iocb->ki_pos;
	if ((pos | loff_t(iov_iter_alignment(iter))) & (bdev_logical_block_size(bdev) - 1))
		return -EINVAL;
	struct bio_vec inline_vecs[DIO_INLINE_VECS], *vecs = inline_vecs;
	if (nr_pages > DIO_INLINE_VECS) {
		vecs = static_cast<struct bio_vec *>(kmalloc_array(size_t(nr_pages), sizeof(*vecs), GFP_KERNEL));
		if (!vecs)
			return -ENOMEM;
	}
	struct bio bio;
	bio_init(&bio, vecs, static_cast<unsigned short>(nr_pages));
	bio.bi_disk = bdev->bd_disk;
	bio.bi_partno = bdev->bd_partno;
	bio.bi_iter.bi_sector = sector_t(pos >> 9);
	bio.bi_write_hint = iocb->ki_hint;
	bio.bi_private = current;
	bio.bi_end_io = blkdev_bio_end_io_simple;
	bio.bi_ioprio = iocb->ki_ioprio;

	ssize_t ret = bio_iov_iter_get_pages(&bio, iter);
	if (unlikely(ret))
		goto out;
	ret = ssize_t(bio.bi_iter.bi_size);
	{
		bool should_dirty = false;
		if (iov_iter_rw(iter) == READ) {
			bio.bi_opf = REQ_OP_READ;
			should_dirty = iter_is_iovec(iter);
		} else {
			bio.bi_opf = dio_write_flags(iocb);
			account_write(size_t(ret));
		}
		if (iocb->ki_flags & IOCB_NOWAIT)
			bio.bi_opf |= REQ_NOWAIT;
		submit_bio(&bio);
		wait_for_clear(&bio.bi_private);
		bio_release_pages(&bio, should_dirty);
	}
	if (unlikely(bio.bi_status))
		ret = blk_status_to_errno(bio.bi_status);
out:
	if (vecs != inline_vecs)
		kfree(vecs);
	bio_uninit(&bio);
	return ret;
}

// The state of a request that may take several bios; it sits in front
// of its first bio, in the same allocation from blkdev_dio_pool.
struct blkdev_dio {
	union {
		struct kiocb *iocb;
		struct task_struct *waiter;
	};
	size_t size;
	atomic_t ref;
	bool multi_bio : 1;
	bool should_dirty : 1;
	bool is_sync : 1;
};

constexpr unsigned DIO_FRONT_PAD = (sizeof(struct blkdev_dio) + 7) & ~7U;
constinit struct bio_set blkdev_dio_pool;

struct blkdev_dio *bio_dio(struct bio *bio)
{
	return reinterpret_cast<struct blkdev_dio *>(reinterpret_cast<char *>(bio) - DIO_FRONT_PAD);
}

struct bio *dio_bio(struct blkdev_dio *dio)
{
	return reinterpret_cast<struct bio *>(reinterpret_cast<char *>(dio) + DIO_FRONT_PAD);
}

void blkdev_bio_end_io(struct bio *bio)
{
	struct blkdev_dio *dio = static_cast<struct blkdev_dio *>(bio->bi_private);
	bool should_dirty = dio->should_dirty;
	struct bio *record = dio_bio(dio);
	// The first error wins.
	if (bio->bi_status && !record->bi_status)
		record->bi_status = bio->bi_status;
	if (!dio->multi_bio || atomic_dec_and_test(&dio->ref)) {
		if (!dio->is_sync) {
			struct kiocb *iocb = dio->iocb;
			ssize_t ret;
			if (likely(!record->bi_status)) {
				ret = ssize_t(dio->size);
				iocb->ki_pos += ret;
			} else {
				ret = blk_status_to_errno(record->bi_status);
			}
			iocb->ki_complete(iocb, ret, 0);
			if (dio->multi_bio)
				bio_put(record);
		} else {
			struct task_struct *waiter = dio->waiter;
			WRITE_ONCE(dio->waiter, nullptr);
			blk_wake_io_task(waiter);
		}
	}
	if (should_dirty) {
		bio_check_pages_dirty(bio);
	} else {
		bio_release_pages(bio, false);
		bio_put(bio);
	}
}

ssize_t blkdev_direct_io_multi(struct kiocb *iocb, struct iov_iter *iter, int nr_pages)
{
	struct block_device *bdev = file_bdev(iocb->ki_filp);
	loff_t pos = iocb->ki_pos;
	if ((pos | loff_t(iov_iter_alignment(iter))) & (bdev_logical_block_size(bdev) - 1))
		return -EINVAL;
	const bool is_read = iov_iter_rw(iter) == READ;
	const bool is_sync = iocb->ki_complete == nullptr;
	// Polled only as a single bio: the one cookie tells where it ends.
	bool do_poll = !is_sync && (iocb->ki_flags & IOCB_HIPRI);
	WRITE_ONCE(iocb->ki_cookie, BLK_QC_T_NONE);

	struct bio *bio = bio_alloc_bioset(GFP_KERNEL, unsigned(nr_pages), &blkdev_dio_pool);
	struct blkdev_dio *dio = bio_dio(bio);
	dio->is_sync = is_sync;
	if (is_sync) {
		dio->waiter = current;
		bio_get(bio);
	} else {
		dio->iocb = iocb;
	}
	dio->size = 0;
	dio->multi_bio = false;
	dio->should_dirty = is_read && iter_is_iovec(iter);

	struct blk_plug plug;
	blk_start_plug(&plug);
	int ret = 0;
	for (;;) {
		bio->bi_disk = bdev->bd_disk;
		bio->bi_partno = bdev->bd_partno;
		bio->bi_iter.bi_sector = sector_t(pos >> 9);
		bio->bi_write_hint = iocb->ki_hint;
		bio->bi_private = dio;
		bio->bi_end_io = blkdev_bio_end_io;
		bio->bi_ioprio = iocb->ki_ioprio;

		ret = bio_iov_iter_get_pages(bio, iter);
		if (unlikely(ret)) {
			bio->bi_status = BLK_STATUS_IOERR;
			bio_endio(bio);
			break;
		}
		if (is_read) {
			bio->bi_opf = REQ_OP_READ;
			if (dio->should_dirty)
				bio_set_pages_dirty(bio);
		} else {
			bio->bi_opf = dio_write_flags(iocb);
			account_write(bio->bi_iter.bi_size);
		}
		if (iocb->ki_flags & IOCB_NOWAIT)
			bio->bi_opf |= REQ_NOWAIT;
		dio->size += bio->bi_iter.bi_size;
		pos += bio->bi_iter.bi_size;

		nr_pages = iov_iter_npages(iter, DIO_MAX_PAGES);
		if (!nr_pages) {
			if (do_poll && !dio->multi_bio) {
				bio->bi_opf |= REQ_HIPRI;
				// Written before the caller may look (it only looks
				// after this returns).
				WRITE_ONCE(iocb->ki_cookie, submit_bio(bio));
			} else {
				submit_bio(bio);
			}
			break;
		}
		if (!dio->multi_bio) {
			// The record lives in the first bio: an asynchronous
			// request keeps it until the last bio has ended.
			if (!is_sync)
				bio_get(bio);
			dio->multi_bio = true;
			atomic_set(&dio->ref, 2);
		} else {
			atomic_inc(&dio->ref);
		}
		submit_bio(bio);
		bio = bio_alloc(GFP_KERNEL, unsigned(nr_pages));
	}
	blk_finish_plug(&plug);

	if (!is_sync)
		return -EIOCBQUEUED;
	wait_for_clear(reinterpret_cast<void *const *>(&dio->waiter));
	struct bio *record = dio_bio(dio);
	ssize_t result = ret;
	if (!result)
		result = record->bi_status ? blk_status_to_errno(record->bi_status) : ssize_t(dio->size);
	bio_put(record);
	return result;
}

int blkdev_iopoll(struct kiocb *kiocb, bool spin)
{
	struct block_device *bdev = file_bdev(kiocb->ki_filp);
	return blk_poll(bdev_get_queue(bdev), READ_ONCE(kiocb->ki_cookie), spin);
}

ssize_t blkdev_direct_IO(struct kiocb *iocb, struct iov_iter *iter)
{
	int nr_pages = iov_iter_npages(iter, DIO_MAX_PAGES + 1);
	if (!nr_pages)
		return 0;
	if (iocb->ki_complete == nullptr && nr_pages <= DIO_MAX_PAGES)
		return blkdev_direct_io_simple(iocb, iter, nr_pages);
	return blkdev_direct_io_multi(iocb, iter, nr_pages > DIO_MAX_PAGES ? DIO_MAX_PAGES : nr_pages);
}

// --- file operations -----------------------------------------------------

int blkdev_open(struct inode *inode, struct file *filp)
{
	// Devices are addressed in bytes beyond any size a file's offset
	// limit would allow, and may be asked without blocking.
	filp->f_flags |= O_LARGEFILE;
	filp->f_mode |= FMODE_NOWAIT | FMODE_BUF_RASYNC;
	if (filp->f_flags & O_NDELAY)
		filp->f_mode |= FMODE_NDELAY;
	if (filp->f_flags & O_EXCL)
		filp->f_mode |= FMODE_EXCL;
	if ((filp->f_flags & O_ACCMODE) == 3)
		filp->f_mode |= FMODE_WRITE_IOCTL;
	struct block_device *bdev = bd_acquire(inode);
	if (!bdev)
		return -ENOMEM;
	filp->f_mapping = bdev->bd_inode->i_mapping;
	filp->f_wb_err = errseq_sample(&filp->f_mapping->wb_err);
	return blkdev_get(bdev, filp->f_mode, filp);
}

int blkdev_close(struct inode *, struct file *filp)
{
	blkdev_put(file_bdev(filp), filp->f_mode);
	return 0;
}

loff_t block_llseek(struct file *file, loff_t offset, int whence)
{
	struct inode *bd_inode = file->f_mapping->host;
	inode_lock(bd_inode);
	loff_t retval = fixed_size_llseek(file, offset, whence, i_size_read(bd_inode));
	inode_unlock(bd_inode);
	return retval;
}

ssize_t blkdev_read_iter(struct kiocb *iocb, struct iov_iter *to)
{
	loff_t size = i_size_read(file_bdev(iocb->ki_filp)->bd_inode);
	loff_t pos = iocb->ki_pos;
	if (pos >= size)
		return 0;
	size -= pos;
	size_t shorted = 0;
	if (loff_t(iov_iter_count(to)) > size) {
		shorted = iov_iter_count(to) - size_t(size);
		iov_iter_truncate(to, size_t(size));
	}
	ssize_t ret = generic_file_read_iter(iocb, to);
	iov_iter_reexpand(to, iov_iter_count(to) + shorted);
	return ret;
}

ssize_t blkdev_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct inode *bd_inode = file_bdev(file)->bd_inode;
	loff_t size = i_size_read(bd_inode);
	if (bdev_read_only(I_BDEV(bd_inode)))
		return -EPERM;
	if (bd_inode->i_flags & S_SWAPFILE)
		return -ETXTBSY;
	if (!iov_iter_count(from))
		return 0;
	if (iocb->ki_pos >= size)
		return -ENOSPC;
	if ((iocb->ki_flags & (IOCB_NOWAIT | IOCB_DIRECT)) == IOCB_NOWAIT)
		return -EOPNOTSUPP;
	size -= iocb->ki_pos;
	size_t shorted = 0;
	if (loff_t(iov_iter_count(from)) > size) {
		shorted = iov_iter_count(from) - size_t(size);
		iov_iter_truncate(from, size_t(size));
	}
	struct blk_plug plug;
	blk_start_plug(&plug);
	ssize_t ret = __generic_file_write_iter(iocb, from);
	if (ret > 0 && (iocb->ki_flags & IOCB_DSYNC)) {
		int err = vfs_fsync_range(file, iocb->ki_pos - ret, iocb->ki_pos - 1,
					  (iocb->ki_flags & IOCB_SYNC) ? 0 : 1);
		if (err)
			ret = err;
	}
	iov_iter_reexpand(from, iov_iter_count(from) + shorted);
	blk_finish_plug(&plug);
	return ret;
}

int blkdev_fsync(struct file *filp, loff_t start, loff_t end, int)
{
	int error = file_write_and_wait_range(filp, start, end);
	if (error)
		return error;
	// A device without a volatile cache has nothing more to flush.
	error = blkdev_issue_flush(file_bdev(filp));
	return error == -EOPNOTSUPP ? 0 : error;
}

long block_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	unsigned mode = file->f_mode;
	// The no-delay bit follows the file's flags as they are now.
	if (file->f_flags & O_NDELAY)
		mode |= FMODE_NDELAY;
	else
		mode &= ~FMODE_NDELAY;
	return blkdev_ioctl(file_bdev(file), mode, cmd, arg);
}

long blkdev_fallocate(struct file *file, int mode, loff_t start, loff_t len)
{
	constexpr int SUPPORTED = ALLOC_KEEP_SIZE | ALLOC_PUNCH_HOLE | ALLOC_ZERO_RANGE | ALLOC_NO_HIDE_STALE;
	if (mode & ~SUPPORTED)
		return -EOPNOTSUPP;
	struct block_device *bdev = file_bdev(file);
	loff_t isize = i_size_read(bdev->bd_inode);
	if (start >= isize)
		return -EINVAL;
	// len > 0 was checked before the file's operation is called.
	loff_t end = start + len - 1;
	if (end >= isize) {
		if (!(mode & ALLOC_KEEP_SIZE))
			return -EINVAL;
		len = isize - start;
		end = start + len - 1;
	}
	loff_t mask = loff_t(bdev_logical_block_size(bdev)) - 1;
	if ((start | len) & mask)
		return -EINVAL;

	int error;
	switch (mode) {
	case ALLOC_ZERO_RANGE:
	case ALLOC_ZERO_RANGE | ALLOC_KEEP_SIZE:
		error = truncate_bdev_range(bdev, file->f_mode, start, end);
		if (!error)
			error = blkdev_issue_zeroout(bdev, u64(start) >> 9, u64(len) >> 9, GFP_KERNEL,
						     BLKDEV_ZERO_NOUNMAP);
		break;
	case ALLOC_PUNCH_HOLE | ALLOC_KEEP_SIZE:
		error = truncate_bdev_range(bdev, file->f_mode, start, end);
		if (!error)
			error = blkdev_issue_zeroout(bdev, u64(start) >> 9, u64(len) >> 9, GFP_KERNEL,
						     BLKDEV_ZERO_NOFALLBACK);
		break;
	case ALLOC_PUNCH_HOLE | ALLOC_KEEP_SIZE | ALLOC_NO_HIDE_STALE:
		error = truncate_bdev_range(bdev, file->f_mode, start, end);
		if (!error)
			error = blkdev_issue_discard(bdev, u64(start) >> 9, u64(len) >> 9, GFP_KERNEL, 0);
		break;
	default:
		return -EOPNOTSUPP;
	}
	if (error)
		return error;
	// Pages read in while the range was being zeroed are stale.
	return invalidate_inode_pages2_range(bdev->bd_inode->i_mapping, (unsigned long)(start >> PAGE_SHIFT),
					     (unsigned long)(end >> PAGE_SHIFT));
}

} // namespace

extern "C" {

constinit const struct file_operations def_blk_fops = {
	.llseek = block_llseek,
	.read_iter = blkdev_read_iter,
	.write_iter = blkdev_write_iter,
	.iopoll = blkdev_iopoll,
	.unlocked_ioctl = block_ioctl,
	.mmap = generic_file_mmap,
	.open = blkdev_open,
	.release = blkdev_close,
	.fsync = blkdev_fsync,
	.fallocate = blkdev_fallocate,
	.splice_read = generic_file_splice_read,
	.splice_write = iter_file_splice_write,
};

constinit const struct address_space_operations def_blk_aops = {
	.writepage = blkdev_writepage,
	.readpage = blkdev_readpage,
	.writepages = blkdev_writepages,
	.readahead = blkdev_readahead,
	.write_begin = blkdev_write_begin,
	.write_end = blkdev_write_end,
	.releasepage = blkdev_releasepage,
	.direct_IO = blkdev_direct_IO,
	.migratepage = buffer_migrate_page_norefs,
	.is_dirty_writeback = buffer_check_dirty_writeback,
};

int blkdev_init(void)
{
	// Test images that run no initcalls set the pool up on first use.
	if (blkdev_dio_pool.bio_slab)
		return 0;
	return bioset_init(&blkdev_dio_pool, 4, DIO_FRONT_PAD, BIOSET_NEED_BVECS);
}
device_initcall(blkdev_init);

} // extern "C"
