// Reading files through the page cache: the buffered read loop with its
// readahead triggers and partial-page checks, the read entry with its
// direct-I/O part, and the read_cache_page family that file systems use to
// read metadata pages.
#include "internal.h"

#include <asm/cacheflush.h>
#include <ovrin/backing-dev.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/swap.h>
#include <ovrin/uio.h>

namespace {

void shrink_readahead_size_eio(struct file_ra_state *ra)
{
	ra->ra_pages /= 4;
}

// Locks a page that is not up to date for a read: queued for a wait-queue
// request (which must not sleep), killable otherwise.
int lock_page_for_read(struct kiocb *iocb, struct page *page)
{
	if (iocb->ki_flags & IOCB_WAITQ)
		return trylock_page(page) ? 0 : __lock_page_async(page, iocb->ki_waitq);
	_cond_resched();
	return lock_page_killable(page);
}

} // namespace

extern "C" ssize_t generic_file_buffered_read(struct kiocb *iocb, struct iov_iter *iter, ssize_t written)
{
	struct file *filp = iocb->ki_filp;
	struct address_space *mapping = filp->f_mapping;
	struct inode *inode = mapping->host;
	struct file_ra_state *ra = &filp->f_ra;
	loff_t *ppos = &iocb->ki_pos;
	loff_t maxbytes = inode->i_sb ? inode->i_sb->s_maxbytes : MAX_LFS_FILESIZE;
	unsigned long index, last_index, prev_index, offset;
	unsigned int prev_offset;
	int error = 0;

	if (unlikely(*ppos >= maxbytes))
		return 0;
	if (!iov_iter_count(iter))
		return 0;
	iov_iter_truncate(iter, u64(maxbytes));

	index = (unsigned long)(*ppos >> PAGE_SHIFT);
	prev_index = (unsigned long)(ra->prev_pos >> PAGE_SHIFT);
	prev_offset = unsigned(ra->prev_pos & (PAGE_SIZE - 1));
	last_index = (unsigned long)((*ppos + loff_t(iov_iter_count(iter)) + PAGE_SIZE - 1) >> PAGE_SHIFT);
	offset = (unsigned long)(*ppos & ~PAGE_MASK);

	// A request that has made progress must not be queued.
	if (written && (iocb->ki_flags & IOCB_WAITQ))
		iocb->ki_flags |= IOCB_NOWAIT;

	for (;;) {
		struct page *page;
		unsigned long end_index;
		loff_t isize;
		unsigned long nr, ret;

		_cond_resched();
find_page:
		if (fatal_signal_pending(current)) {
			error = -EINTR;
			goto out;
		}
		page = find_get_page(mapping, index);
		if (!page) {
			if (iocb->ki_flags & IOCB_NOIO) {
				error = -EAGAIN;
				goto out;
			}
			struct readahead_control ractl = {.file = filp, .mapping = mapping, ._index = index};
			page_cache_sync_ra(&ractl, ra, last_index - index);
			page = find_get_page(mapping, index);
			if (unlikely(!page))
				goto no_cached_page;
		}
		if (PageReadahead(page)) {
			if (iocb->ki_flags & IOCB_NOIO) {
				put_page(page);
				goto out;
			}
			struct readahead_control ractl = {.file = filp, .mapping = mapping, ._index = index};
			page_cache_async_ra(&ractl, ra, page, last_index - index);
		}
		if (!PageUptodate(page)) {
			// A wait-queue request that made progress returns it
			// rather than waiting.
			if (iocb->ki_flags & IOCB_WAITQ) {
				if (written) {
					put_page(page);
					goto out;
				}
				if (PageLocked(page)) {
					error = __wait_on_page_locked_async(page, iocb->ki_waitq, false);
					if (error) {
						put_page(page);
						goto out;
					}
				}
			} else {
				if (iocb->ki_flags & IOCB_NOWAIT) {
					put_page(page);
					error = -EAGAIN;
					goto out;
				}
				error = wait_on_page_locked_killable(page);
				if (unlikely(error)) {
					put_page(page);
					goto out;
				}
			}
			if (PageUptodate(page))
				goto page_ok;
			if (inode->i_blkbits == PAGE_SHIFT || !mapping->a_ops->is_partially_uptodate)
				goto page_not_up_to_date;
			if (unlikely(iov_iter_is_pipe(iter)))
				goto page_not_up_to_date;
			if (!trylock_page(page))
				goto page_not_up_to_date;
			if (!page->mapping)
				goto page_not_up_to_date_locked;
			if (!mapping->a_ops->is_partially_uptodate(page, offset, iov_iter_count(iter)))
				goto page_not_up_to_date_locked;
			unlock_page(page);
		}
page_ok:
		// The size is read after the page is known to be up to date:
		// a racing truncation then shows in it.
		isize = i_size_read(inode);
		end_index = (unsigned long)((isize - 1) >> PAGE_SHIFT);
		if (unlikely(!isize || index > end_index)) {
			put_page(page);
			goto out;
		}
		nr = PAGE_SIZE;
		if (index == end_index) {
			nr = (unsigned long)(((isize - 1) & ~PAGE_MASK) + 1);
			if (nr <= offset) {
				put_page(page);
				goto out;
			}
		}
		nr -= offset;
		// Writable user mappings may have written through another
		// virtual address.
		if (mapping_writably_mapped(mapping))
			flush_dcache_page(page);
		// A page read in several pieces is marked once.
		if (prev_index != index || offset != prev_offset)
			mark_page_accessed(page);
		prev_index = index;

		ret = copy_page_to_iter(page, offset, nr, iter);
		offset += ret;
		index += offset >> PAGE_SHIFT;
		offset &= ~PAGE_MASK;
		prev_offset = unsigned(offset);
		put_page(page);
		written += ret;
		if (!iov_iter_count(iter))
			goto out;
		if (ret < nr) {
			error = -EFAULT;
			goto out;
		}
		continue;

page_not_up_to_date:
		if ((iocb->ki_flags & IOCB_WAITQ) && written) {
			put_page(page);
			goto out;
		}
		error = lock_page_for_read(iocb, page);
		if (unlikely(error))
			goto readpage_error;
page_not_up_to_date_locked:
		if (!page->mapping) {
			unlock_page(page);
			put_page(page);
			continue;
		}
		if (PageUptodate(page)) {
			unlock_page(page);
			goto page_ok;
		}
readpage:
		if (iocb->ki_flags & (IOCB_NOIO | IOCB_NOWAIT)) {
			unlock_page(page);
			put_page(page);
			error = -EAGAIN;
			goto out;
		}
		ClearPageError(page);
		error = mapping->a_ops->readpage(filp, page);
		if (unlikely(error)) {
			if (error == AOP_TRUNCATED_PAGE) {
				put_page(page);
				error = 0;
				goto find_page;
			}
			goto readpage_error;
		}
		if (!PageUptodate(page)) {
			error = lock_page_for_read(iocb, page);
			if (unlikely(error))
				goto readpage_error;
			if (!PageUptodate(page)) {
				if (page->mapping == nullptr) {
					unlock_page(page);
					put_page(page);
					goto find_page;
				}
				unlock_page(page);
				shrink_readahead_size_eio(ra);
				error = -EIO;
				goto readpage_error;
			}
			unlock_page(page);
		}
		goto page_ok;

readpage_error:
		put_page(page);
		goto out;

no_cached_page:
		page = alloc_page(mapping_gfp_mask(mapping));
		if (!page) {
			error = -ENOMEM;
			goto out;
		}
		error = add_to_page_cache_lru(page, mapping, index, mapping_gfp_constraint(mapping, GFP_KERNEL));
		if (error) {
			put_page(page);
			if (error == -EEXIST) {
				error = 0;
				goto find_page;
			}
			goto out;
		}
		goto readpage;
	}

out:
	ra->prev_pos = loff_t(prev_index) << PAGE_SHIFT | prev_offset;
	*ppos = (loff_t(index) << PAGE_SHIFT) + loff_t(offset);
	file_accessed(filp);
	return written ? written : error;
}

extern "C" ssize_t generic_file_read_iter(struct kiocb *iocb, struct iov_iter *iter)
{
	size_t count = iov_iter_count(iter);
	ssize_t retval = 0;
	if (!count)
		return 0;

	if (iocb->ki_flags & IOCB_DIRECT) {
		struct file *file = iocb->ki_filp;
		struct address_space *mapping = file->f_mapping;
		struct inode *inode = mapping->host;
		loff_t size = i_size_read(inode);
		if (iocb->ki_flags & IOCB_NOWAIT) {
			if (filemap_range_has_page(mapping, iocb->ki_pos, iocb->ki_pos + loff_t(count) - 1))
				return -EAGAIN;
		} else {
			retval = filemap_write_and_wait_range(mapping, iocb->ki_pos, iocb->ki_pos + loff_t(count) - 1);
			if (retval < 0)
				return retval;
		}
		file_accessed(file);
		retval = mapping->a_ops->direct_IO(iocb, iter);
		if (retval >= 0) {
			iocb->ki_pos += retval;
			count -= size_t(retval);
		}
		// The iterator says exactly what was consumed.
		iov_iter_revert(iter, count - iov_iter_count(iter));
		if (retval < 0 || !count || iocb->ki_pos >= size)
			return retval;
	}
	return generic_file_buffered_read(iocb, iter, retval);
}

// --- read_cache_page ----------------------------------------------------------

namespace {

struct page *wait_on_page_read(struct page *page)
{
	if (!IS_ERR(page)) {
		wait_on_page_locked(page);
		if (!PageUptodate(page)) {
			put_page(page);
			page = static_cast<struct page *>(ERR_PTR(-EIO));
		}
	}
	return page;
}

struct page *do_read_cache_page(struct address_space *mapping, unsigned long index,
				int (*filler)(void *, struct page *), void *data, gfp_t gfp)
{
	struct page *page;
	int err;
repeat:
	page = find_get_page(mapping, index);
	if (!page) {
		page = alloc_page(gfp);
		if (!page)
			return static_cast<struct page *>(ERR_PTR(-ENOMEM));
		err = add_to_page_cache_lru(page, mapping, index, gfp);
		if (unlikely(err)) {
			put_page(page);
			if (err == -EEXIST)
				goto repeat;
			return static_cast<struct page *>(ERR_PTR(err));
		}
filler:
		if (filler)
			err = filler(data, page);
		else
			err = mapping->a_ops->readpage(static_cast<struct file *>(data), page);
		if (err < 0) {
			put_page(page);
			return static_cast<struct page *>(ERR_PTR(err));
		}
		page = wait_on_page_read(page);
		if (IS_ERR(page))
			return page;
		goto out;
	}
	if (PageUptodate(page))
		goto out;

	wait_on_page_locked(page);
	if (PageUptodate(page))
		goto out;
	lock_page(page);
	if (!page->mapping) {
		unlock_page(page);
		put_page(page);
		goto repeat;
	}
	if (PageUptodate(page)) {
		unlock_page(page);
		goto out;
	}
	// Locked, as the filler and readpage expect.
	ClearPageError(page);
	goto filler;
out:
	mark_page_accessed(page);
	return page;
}

} // namespace

extern "C" struct page *read_cache_page(struct address_space *mapping, unsigned long index,
					int (*filler)(void *, struct page *), void *data)
{
	return do_read_cache_page(mapping, index, filler, data, mapping_gfp_mask(mapping));
}

extern "C" struct page *read_cache_page_gfp(struct address_space *mapping, unsigned long index, gfp_t gfp)
{
	return do_read_cache_page(mapping, index, nullptr, nullptr, gfp);
}
