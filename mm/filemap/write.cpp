// Writing files through the page cache: the buffered write loop over the
// file system's write_begin and write_end, the write entry with its
// direct-I/O part and the cache coherence steps around it, and the
// write-back-and-wait operations over a byte range that fsync and direct
// I/O use.
#include "internal.h"

#include <asm/cacheflush.h>
#include <ovrin/backing-dev.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/jiffies.h>
#include <ovrin/pagevec.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/swap.h>
#include <ovrin/truncate.h>
#include <ovrin/uio.h>
#include <ovrin/writeback.h>

extern "C" struct page *grab_cache_page_write_begin(struct address_space *mapping, unsigned long index, unsigned flags)
{
	int fgp_flags = GETPAGE_LOCK | GETPAGE_WRITE | GETPAGE_CREAT;
	if (flags & AOP_FLAG_NOFS)
		fgp_flags |= GETPAGE_NOFS;
	struct page *page = pagecache_get_page(mapping, index, fgp_flags, mapping_gfp_mask(mapping));
	if (page)
		wait_for_stable_page(page);
	return page;
}

extern "C" int pagecache_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
				     unsigned flags, struct page **pagep, void **fsdata)
{
	return mapping->a_ops->write_begin(file, mapping, pos, len, flags, pagep, fsdata);
}

extern "C" int pagecache_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
				   unsigned copied, struct page *page, void *fsdata)
{
	return mapping->a_ops->write_end(file, mapping, pos, len, copied, page, fsdata);
}

extern "C" ssize_t generic_perform_write(struct file *file, struct iov_iter *i, loff_t pos)
{
	struct address_space *mapping = file->f_mapping;
	const struct address_space_operations *a_ops = mapping->a_ops;
	long status = 0;
	ssize_t written = 0;

	do {
		struct page *page;
		unsigned long offset = (unsigned long)(pos & (PAGE_SIZE - 1));
		unsigned long bytes = ovrin::min<unsigned long>(PAGE_SIZE - offset, iov_iter_count(i));
		size_t copied;
		void *fsdata;
again:
		// Faulting the source in while the destination page is locked
		// could deadlock on that very page: fault it in first, and
		// copy with faults disabled.
		if (unlikely(iov_iter_fault_in_readable(i, bytes))) {
			status = -EFAULT;
			break;
		}
		if (fatal_signal_pending(current)) {
			status = -EINTR;
			break;
		}
		status = a_ops->write_begin(file, mapping, pos, unsigned(bytes), 0, &page, &fsdata);
		if (unlikely(status < 0))
			break;
		if (mapping_writably_mapped(mapping))
			flush_dcache_page(page);
		copied = iov_iter_copy_from_user_atomic(page, i, offset, bytes);
		flush_dcache_page(page);

		status = a_ops->write_end(file, mapping, pos, unsigned(bytes), unsigned(copied), page, fsdata);
		if (unlikely(status < 0))
			break;
		copied = size_t(status);
		_cond_resched();
		iov_iter_advance(i, copied);
		if (unlikely(copied == 0)) {
			// The source went away between the fault-in and the copy:
			// retry with what one segment holds, which can always be
			// faulted in, so a multi-segment source cannot spin here.
			bytes = ovrin::min<unsigned long>(PAGE_SIZE - offset, iov_iter_single_seg_count(i));
			goto again;
		}
		pos += loff_t(copied);
		written += ssize_t(copied);
		balance_dirty_pages_ratelimited(mapping);
	} while (iov_iter_count(i));

	return written ? written : status;
}

extern "C" __cold void dio_warn_stale_pagecache(struct file *filp)
{
	static DEFINE_RATELIMIT_STATE(stale, 86400 * HZ, 10);
	char pathname[128];
	errseq_set(&filp->f_mapping->wb_err, -EIO);
	if (__ratelimit(&stale)) {
		char *path = file_path(filp, pathname, sizeof(pathname));
		if (IS_ERR(path))
			path = const_cast<char *>("(unknown)");
		pr_crit("Page cache invalidation failure on direct I/O.  Possible data corruption due to collision "
			"with buffered I/O!\n");
		pr_crit("File: %s PID: %d Comm: %.20s\n", path, current->pid, current_comm());
	}
}

extern "C" ssize_t generic_file_direct_write(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	loff_t pos = iocb->ki_pos;
	ssize_t written;
	size_t write_len = iov_iter_count(from);
	unsigned long end = (unsigned long)((pos + loff_t(write_len) - 1) >> PAGE_SHIFT);

	if (iocb->ki_flags & IOCB_NOWAIT) {
		if (filemap_range_has_page(mapping, pos, pos + loff_t(write_len) - 1))
			return -EAGAIN;
	} else {
		written = filemap_write_and_wait_range(mapping, pos, pos + loff_t(write_len) - 1);
		if (written)
			return written;
	}
	// Cached pages of the range would go stale under the direct write.
	written = invalidate_inode_pages2_range(mapping, (unsigned long)(pos >> PAGE_SHIFT), end);
	if (written) {
		// A page that cannot go: buffered writing takes over.
		if (written == -EBUSY)
			return 0;
		return written;
	}
	written = mapping->a_ops->direct_IO(iocb, from);
	// A read fault through a mapping may have brought pages in again.
	if (written > 0 && mapping->nrpages &&
	    invalidate_inode_pages2_range(mapping, (unsigned long)(pos >> PAGE_SHIFT), end))
		dio_warn_stale_pagecache(file);
	if (written > 0) {
		pos += written;
		write_len -= size_t(written);
		if (pos > i_size_read(inode) && !S_ISBLK(inode->i_mode)) {
			i_size_write(inode, pos);
			__mark_inode_dirty(inode, I_DIRTY_ALL);
		}
		iocb->ki_pos = pos;
	}
	iov_iter_revert(from, write_len - iov_iter_count(from));
	return written;
}

extern "C" ssize_t __generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct address_space *mapping = file->f_mapping;
	struct inode *inode = mapping->host;
	ssize_t written = 0;
	ssize_t err;
	ssize_t status;

	// Reclaim may write back to this device while we dirty it.
	current->backing_dev_info = inode_to_bdi(inode);
	err = file_remove_privs(file);
	if (err)
		goto out;
	err = file_update_time(file);
	if (err)
		goto out;

	if (iocb->ki_flags & IOCB_DIRECT) {
		written = generic_file_direct_write(iocb, from);
		if (written < 0 || !iov_iter_count(from))
			goto out;
		loff_t pos = iocb->ki_pos;
		status = generic_perform_write(file, from, pos);
		if (unlikely(status < 0)) {
			err = status;
			goto out;
		}
		// The buffered part must reach the device before the direct
		// write returns, and leave no cached copy behind.
		loff_t endbyte = pos + status - 1;
		err = filemap_write_and_wait_range(mapping, pos, endbyte);
		if (err == 0) {
			iocb->ki_pos = endbyte + 1;
			written += status;
			invalidate_mapping_pages(mapping, (unsigned long)(pos >> PAGE_SHIFT),
						 (unsigned long)(endbyte >> PAGE_SHIFT));
		}
	} else {
		written = generic_perform_write(file, from, iocb->ki_pos);
		if (likely(written > 0))
			iocb->ki_pos += written;
	}
out:
	current->backing_dev_info = nullptr;
	return written ? written : err;
}

extern "C" ssize_t generic_file_write_iter(struct kiocb *iocb, struct iov_iter *from)
{
	struct file *file = iocb->ki_filp;
	struct inode *inode = file->f_mapping->host;
	ssize_t ret;

	inode_lock(inode);
	ret = generic_write_checks(iocb, from);
	if (ret > 0)
		ret = __generic_file_write_iter(iocb, from);
	inode_unlock(inode);

	if (ret > 0 && (iocb->ki_flags & IOCB_DSYNC)) {
		int err = vfs_fsync_range(file, iocb->ki_pos - ret, iocb->ki_pos - 1,
					  (iocb->ki_flags & IOCB_SYNC) ? 0 : 1);
		if (err < 0)
			ret = err;
	}
	return ret;
}

// --- Writing back and waiting on ranges ---------------------------------------

extern "C" int __filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end, int sync_mode)
{
	if (!mapping_can_writeback(mapping) || !mapping_tagged(mapping, PAGECACHE_TAG_DIRTY))
		return 0;
	struct writeback_control wbc = {
		.nr_to_write = LONG_MAX,
		.range_start = start,
		.range_end = end,
		.sync_mode = (enum writeback_sync_modes)sync_mode,
	};
	return do_writepages(mapping, &wbc);
}

extern "C" int filemap_fdatawrite(struct address_space *mapping)
{
	return __filemap_fdatawrite_range(mapping, 0, LLONG_MAX, WB_SYNC_ALL);
}

extern "C" int filemap_fdatawrite_range(struct address_space *mapping, loff_t start, loff_t end)
{
	return __filemap_fdatawrite_range(mapping, start, end, WB_SYNC_ALL);
}

extern "C" int filemap_flush(struct address_space *mapping)
{
	return __filemap_fdatawrite_range(mapping, 0, LLONG_MAX, WB_SYNC_NONE);
}

extern "C" void __filemap_fdatawait_range(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	if (end_byte < start_byte)
		return;
	unsigned long index = (unsigned long)(start_byte >> PAGE_SHIFT);
	unsigned long end = (unsigned long)(end_byte >> PAGE_SHIFT);
	struct pagevec pvec;
	pagevec_init(&pvec);
	while (index <= end) {
		unsigned nr = pagevec_lookup_range_tag(&pvec, mapping, &index, end, PAGECACHE_TAG_WRITEBACK);
		if (!nr)
			break;
		for (unsigned i = 0; i < nr; i++) {
			struct page *page = pvec.pages[i];
			wait_on_page_writeback(page);
			ClearPageError(page);
		}
		pagevec_release(&pvec);
		_cond_resched();
	}
}

extern "C" int filemap_fdatawait_range(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	__filemap_fdatawait_range(mapping, start_byte, end_byte);
	return filemap_check_errors(mapping);
}

extern "C" int filemap_fdatawait_range_keep_errors(struct address_space *mapping, loff_t start_byte, loff_t end_byte)
{
	__filemap_fdatawait_range(mapping, start_byte, end_byte);
	return filemap_check_and_keep_errors(mapping);
}

extern "C" int filemap_fdatawait_keep_errors(struct address_space *mapping)
{
	return filemap_fdatawait_range_keep_errors(mapping, 0, LLONG_MAX);
}

extern "C" int file_fdatawait_range(struct file *file, loff_t start_byte, loff_t end_byte)
{
	__filemap_fdatawait_range(file->f_mapping, start_byte, end_byte);
	return file_check_and_advance_wb_err(file);
}

extern "C" int filemap_write_and_wait_range(struct address_space *mapping, loff_t lstart, loff_t lend)
{
	int err = 0;
	if (mapping->nrpages) {
		err = __filemap_fdatawrite_range(mapping, lstart, lend, WB_SYNC_ALL);
		// After an I/O error there is nothing worth waiting for; the
		// stored bits are cleared so that the error is reported once.
		if (err != -EIO) {
			int err2 = filemap_fdatawait_range(mapping, lstart, lend);
			if (!err)
				err = err2;
		} else {
			filemap_check_errors(mapping);
		}
	} else {
		err = filemap_check_errors(mapping);
	}
	return err;
}

extern "C" int file_write_and_wait_range(struct file *file, loff_t lstart, loff_t lend)
{
	int err = 0;
	struct address_space *mapping = file->f_mapping;
	if (mapping->nrpages) {
		err = __filemap_fdatawrite_range(mapping, lstart, lend, WB_SYNC_ALL);
		if (err != -EIO)
			__filemap_fdatawait_range(mapping, lstart, lend);
	}
	int err2 = file_check_and_advance_wb_err(file);
	if (!err)
		err = err2;
	return err;
}
