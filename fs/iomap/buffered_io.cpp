// Page-cache I/O from extent mappings: reading pages and readahead windows
// with the largest bios the mappings allow, buffered writes, unsharing,
// zeroing, write faults, and the page-cache callbacks.  A page of several
// blocks carries a record of which blocks are valid and how many bytes of
// it are still being read or written, so that it can be filled block by
// block and completed by several bios.
#include <asm/cacheflush.h>
#include <ovrin/buffer_head.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/highmem.h>
#include <ovrin/iomap.h>
#include <ovrin/math.h>
#include <ovrin/migrate.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/trace_iomap.h>
#include <ovrin/truncate.h>
#include <ovrin/uio.h>
#include <ovrin/writeback.h>

#include "iomap_internal.h"

namespace {

void zero_segment(struct page *page, unsigned start, unsigned end)
{
	if (start >= end)
		return;
	void *kaddr = kmap_atomic(page);
	memset(static_cast<char *>(kaddr) + start, 0, end - start);
	kunmap_atomic(kaddr);
	flush_dcache_page(page);
}

bool all_set(const struct iomap_page *iop, unsigned nr)
{
	for (unsigned i = 0; i < nr; i++)
		if (!test_bit(int(i), iop->uptodate))
			return false;
	return true;
}

} // namespace

extern "C" {

struct iomap_page *iomap_page_create(struct inode *inode, struct page *page)
{
	unsigned nr = blocks_per_page_of(inode);
	if (PagePrivate(page) || PagePrivate2(page))
		return to_iomap_page(page);
	if (nr <= 1)
		return nullptr;

	size_t words = BITS_TO_LONGS(nr);
	auto *iop = static_cast<struct iomap_page *>(
		kzalloc(sizeof(struct iomap_page) + words * sizeof(unsigned long), GFP_NOFS | __GFP_NOFAIL));
	spin_lock_init(&iop->uptodate_lock);
	if (PageUptodate(page))
		memset(iop->uptodate, 0xff, words * sizeof(unsigned long));
	get_page(page);
	set_page_private(page, reinterpret_cast<unsigned long>(iop));
	SetPagePrivate(page);
	return iop;
}

void iomap_page_release(struct page *page)
{
	struct iomap_page *iop = to_iomap_page(page);
	if (!iop)
		return;
	set_page_private(page, 0);
	ClearPagePrivate(page);
	put_page(page);
	WARN_ON_ONCE(atomic_read(&iop->read_bytes_pending) || atomic_read(&iop->write_bytes_pending) ||
		     (page->mapping && all_set(iop, blocks_per_page_of(page->mapping->host)) != PageUptodate(page)));
	kfree(iop);
}

void iomap_set_range_uptodate(struct page *page, unsigned off, unsigned len)
{
	if (PageError(page))
		return;
	struct iomap_page *iop = to_iomap_page(page);
	if (!iop) {
		SetPageUptodate(page);
		return;
	}
	struct inode *inode = page->mapping->host;
	unsigned first = off >> inode->i_blkbits;
	unsigned last = (off + len - 1) >> inode->i_blkbits;
	ovrin::spin_lock_irqsave_guard lock(iop->uptodate_lock);
	for (unsigned i = first; i <= last; i++)
		set_bit(int(i), iop->uptodate);
	if (all_set(iop, blocks_per_page_of(inode)))
		SetPageUptodate(page);
}

} // extern "C"

namespace {

// Cuts [*pos, *pos + length) down to one page's run of blocks that are not
// valid yet: leading valid blocks are skipped, the run ends before the next
// valid block, and blocks wholly past the end of the file are left for an
// iteration of their own (they are zeroed, not read).
void iomap_adjust_read_range(struct inode *inode, struct iomap_page *iop, loff_t *pos, loff_t length, unsigned *offp,
			     unsigned *lenp)
{
	loff_t orig_pos = *pos;
	loff_t isize = i_size_read(inode);
	unsigned block_bits = inode->i_blkbits;
	unsigned block_size = 1U << block_bits;
	unsigned poff = unsigned(*pos & (PAGE_SIZE - 1));
	unsigned plen = unsigned(ovrin::min<loff_t>(loff_t(PAGE_SIZE - poff), length));
	unsigned first = poff >> block_bits;
	unsigned last = (poff + plen - 1) >> block_bits;

	if (iop) {
		unsigned i;
		for (i = first; i <= last; i++) {
			if (!test_bit(int(i), iop->uptodate))
				break;
			*pos += block_size;
			poff += block_size;
			plen -= block_size;
			first++;
		}
		for (; i <= last; i++) {
			if (test_bit(int(i), iop->uptodate)) {
				plen -= (last - i + 1) * block_size;
				last = i - 1;
				break;
			}
		}
	}

	if (orig_pos <= isize && orig_pos + length > isize) {
		unsigned end = unsigned((isize - 1) & (PAGE_SIZE - 1)) >> block_bits;
		if (first <= end && last > end)
			plen -= (last - end) * block_size;
	}

	*offp = poff;
	*lenp = plen;
}

struct iomap_readpage_ctx {
	struct page *cur_page;
	bool cur_page_in_bio;
	struct bio *bio;
	struct readahead_control *rac;
};

void iomap_read_end_io(struct bio *bio)
{
	int error = blk_status_to_errno(bio->bi_status);
	struct bio_vec *bvec;
	struct bvec_iter_all iter_all;
	bio_for_each_segment_all(bvec, bio, iter_all) {
		struct page *page = bvec->bv_page;
		struct iomap_page *iop = to_iomap_page(page);
		if (unlikely(error)) {
			ClearPageUptodate(page);
			SetPageError(page);
		} else {
			iomap_set_range_uptodate(page, bvec->bv_offset, bvec->bv_len);
		}
		if (!iop || atomic_sub_and_test(int(bvec->bv_len), &iop->read_bytes_pending))
			unlock_page(page);
	}
	bio_put(bio);
}

void iomap_read_inline_data(struct inode *inode, struct page *page, struct iomap *iomap)
{
	size_t size = size_t(i_size_read(inode));
	if (PageUptodate(page))
		return;
	BUG_ON(page->index);
	BUG_ON(size > PAGE_SIZE - offset_in_page(iomap->inline_data));
	void *addr = kmap_atomic(page);
	memcpy(addr, iomap->inline_data, size);
	memset(static_cast<char *>(addr) + size, 0, PAGE_SIZE - size);
	kunmap_atomic(addr);
	flush_dcache_page(page);
	SetPageUptodate(page);
}

loff_t iomap_readpage_actor(struct inode *inode, loff_t pos, loff_t length, void *data, struct iomap *iomap,
			    struct iomap *srcmap)
{
	auto *ctx = static_cast<struct iomap_readpage_ctx *>(data);
	struct page *page = ctx->cur_page;
	struct iomap_page *iop = iomap_page_create(inode, page);
	loff_t orig_pos = pos;
	unsigned poff, plen;

	if (iomap->type == IOMAP_TYPE_INLINE) {
		WARN_ON_ONCE(pos);
		iomap_read_inline_data(inode, page, iomap);
		return PAGE_SIZE;
	}

	iomap_adjust_read_range(inode, iop, &pos, length, &poff, &plen);
	if (plen == 0)
		goto done;

	if (iomap->type != IOMAP_TYPE_MAPPED || (iomap->flags & IOMAP_FLAG_NEW) || pos >= i_size_read(inode)) {
		zero_segment(page, poff, poff + plen);
		iomap_set_range_uptodate(page, poff, plen);
		goto done;
	}

	ctx->cur_page_in_bio = true;
	if (iop)
		atomic_add(int(plen), &iop->read_bytes_pending);

	{
		sector_t sector = iomap_sector(iomap, pos);
		bool same_page = false;
		bool contiguous = ctx->bio && bio_end_sector(ctx->bio) == sector;
		if (contiguous && __bio_try_merge_page(ctx->bio, page, plen, poff, &same_page))
			goto done;
		if (!contiguous || bio_full(ctx->bio, plen) || ctx->bio->bi_iter.bi_size > 0xffffffffU - plen) {
			gfp_t gfp = mapping_gfp_constraint(page->mapping, GFP_KERNEL);
			gfp_t orig_gfp = gfp;
			unsigned nr_vecs =
				unsigned(ovrin::min<loff_t>(BIO_MAX_PAGES, (length + PAGE_SIZE - 1) >> PAGE_SHIFT));
			if (ctx->bio)
				submit_bio(ctx->bio);
			if (ctx->rac) // the window is a guess: give up rather than dig for memory
				gfp |= __GFP_NORETRY | __GFP_NOWARN;
			ctx->bio = bio_alloc(gfp, nr_vecs);
			if (!ctx->bio)
				ctx->bio = bio_alloc(orig_gfp, 1);
			ctx->bio->bi_opf = REQ_OP_READ;
			if (ctx->rac)
				ctx->bio->bi_opf |= REQ_RAHEAD;
			ctx->bio->bi_iter.bi_sector = sector;
			iomap_bio_set_dev(ctx->bio, iomap->bdev);
			ctx->bio->bi_end_io = iomap_read_end_io;
		}
		bio_add_page(ctx->bio, page, plen, poff);
	}
done:
	// Leading valid blocks count as done; trailing ones are left for the
	// next iteration.
	return pos - orig_pos + plen;
}

loff_t iomap_readahead_actor(struct inode *inode, loff_t pos, loff_t length, void *data, struct iomap *iomap,
			     struct iomap *srcmap)
{
	auto *ctx = static_cast<struct iomap_readpage_ctx *>(data);
	loff_t done, ret;

	for (done = 0; done < length; done += ret) {
		if (ctx->cur_page && offset_in_page(pos + done) == 0) {
			if (!ctx->cur_page_in_bio)
				unlock_page(ctx->cur_page);
			put_page(ctx->cur_page);
			ctx->cur_page = nullptr;
		}
		if (!ctx->cur_page) {
			ctx->cur_page = readahead_page(ctx->rac);
			if (!ctx->cur_page)
				break;
			ctx->cur_page_in_bio = false;
		}
		ret = iomap_readpage_actor(inode, pos + done, length - done, ctx, iomap, srcmap);
	}
	return done;
}

} // namespace

extern "C" int iomap_readpage(struct page *page, const struct iomap_ops *ops)
{
	struct iomap_readpage_ctx ctx = {.cur_page = page, .cur_page_in_bio = false, .bio = nullptr, .rac = nullptr};
	struct inode *inode = page->mapping->host;

	trace_iomap_readpage(inode, 1);

	for (unsigned poff = 0; poff < PAGE_SIZE;) {
		loff_t ret = iomap_apply(inode, page_offset(page) + poff, PAGE_SIZE - poff, 0, ops, &ctx,
					 iomap_readpage_actor);
		if (ret <= 0) {
			WARN_ON_ONCE(ret == 0);
			SetPageError(page);
			break;
		}
		poff += unsigned(ret);
	}

	if (ctx.bio) {
		submit_bio(ctx.bio);
		WARN_ON_ONCE(!ctx.cur_page_in_bio);
	} else {
		WARN_ON_ONCE(ctx.cur_page_in_bio);
		unlock_page(page);
	}
	return 0;
}

extern "C" void iomap_readahead(struct readahead_control *rac, const struct iomap_ops *ops)
{
	struct inode *inode = rac->mapping->host;
	loff_t pos = loff_t(rac->_index) << PAGE_SHIFT;
	loff_t length = loff_t(rac->_nr_pages) << PAGE_SHIFT;
	struct iomap_readpage_ctx ctx = {.cur_page = nullptr, .cur_page_in_bio = false, .bio = nullptr, .rac = rac};

	trace_iomap_readahead(inode, int(rac->_nr_pages));

	while (length > 0) {
		loff_t ret = iomap_apply(inode, pos, length, 0, ops, &ctx, iomap_readahead_actor);
		if (ret <= 0) {
			WARN_ON_ONCE(ret == 0);
			break;
		}
		pos += ret;
		length -= ret;
	}
	if (ctx.bio)
		submit_bio(ctx.bio);
	if (ctx.cur_page) {
		if (!ctx.cur_page_in_bio)
			unlock_page(ctx.cur_page);
		put_page(ctx.cur_page);
	}
}

extern "C" int iomap_is_partially_uptodate(struct page *page, unsigned long from, unsigned long count)
{
	struct iomap_page *iop = to_iomap_page(page);
	if (!iop)
		return 0;
	struct inode *inode = page->mapping->host;
	unsigned len = unsigned(ovrin::min<unsigned long>(PAGE_SIZE - from, count));
	unsigned first = unsigned(from) >> inode->i_blkbits;
	unsigned last = (unsigned(from) + len - 1) >> inode->i_blkbits;
	for (unsigned i = first; i <= last; i++)
		if (!test_bit(int(i), iop->uptodate))
			return 0;
	return 1;
}

// Writes.

namespace {

int iomap_read_page_sync(loff_t block_start, struct page *page, unsigned poff, unsigned plen, struct iomap *iomap)
{
	struct bio_vec bvec;
	struct bio bio;
	bio_init(&bio, &bvec, 1);
	bio.bi_opf = REQ_OP_READ;
	bio.bi_iter.bi_sector = iomap_sector(iomap, block_start);
	iomap_bio_set_dev(&bio, iomap->bdev);
	__bio_add_page(&bio, page, plen, poff);
	return submit_bio_wait(&bio);
}

bool iomap_needs_zeroing(struct inode *inode, const struct iomap *srcmap, loff_t pos)
{
	return srcmap->type != IOMAP_TYPE_MAPPED || (srcmap->flags & IOMAP_FLAG_NEW) || pos >= i_size_read(inode);
}

int __iomap_write_begin(struct inode *inode, loff_t pos, unsigned len, int flags, struct page *page,
			struct iomap *srcmap)
{
	struct iomap_page *iop = iomap_page_create(inode, page);
	loff_t block_size = loff_t(1) << inode->i_blkbits;
	loff_t block_start = pos & ~(block_size - 1);
	loff_t block_end = (pos + len + block_size - 1) & ~(block_size - 1);
	unsigned from = offset_in_page(pos), to = from + len;
	unsigned poff, plen;

	if (PageUptodate(page))
		return 0;
	ClearPageError(page);

	do {
		iomap_adjust_read_range(inode, iop, &block_start, block_end - block_start, &poff, &plen);
		if (plen == 0)
			break;
		// Blocks the write covers whole need no reading.
		if (!(flags & IOMAP_WRITE_F_UNSHARE) && (from <= poff || from >= poff + plen) &&
		    (to <= poff || to >= poff + plen)) {
			block_start += plen;
			continue;
		}
		if (iomap_needs_zeroing(inode, srcmap, block_start)) {
			if (WARN_ON_ONCE(flags & IOMAP_WRITE_F_UNSHARE))
				return -EIO;
			zero_segment(page, poff, from > poff ? from : poff);
			zero_segment(page, to < poff + plen ? to : poff + plen, poff + plen);
		} else {
			int status = iomap_read_page_sync(block_start, page, poff, plen, srcmap);
			if (status)
				return status;
		}
		iomap_set_range_uptodate(page, poff, plen);
		block_start += plen;
	} while (block_start < block_end);
	return 0;
}

void iomap_write_failed(struct inode *inode, loff_t pos, unsigned len)
{
	loff_t i_size = i_size_read(inode);
	// Pages the write instantiated past the end of the file go again.
	if (pos + len > i_size)
		truncate_pagecache_range(inode, ovrin::max(pos, i_size), pos + len - 1);
}

int iomap_write_begin(struct inode *inode, loff_t pos, unsigned len, int flags, struct page **pagep,
		      struct iomap *iomap, struct iomap *srcmap)
{
	const struct iomap_page_ops *page_ops = iomap->page_ops;
	struct page *page;
	int status = 0;

	BUG_ON(pos + len > iomap->offset + loff_t(iomap->length));
	if (srcmap != iomap)
		BUG_ON(pos + len > srcmap->offset + loff_t(srcmap->length));

	if (fatal_signal_pending(current))
		return -EINTR;

	if (page_ops && page_ops->page_prepare) {
		status = page_ops->page_prepare(inode, pos, len, iomap);
		if (status)
			return status;
	}

	page = grab_cache_page_write_begin(inode->i_mapping, static_cast<unsigned long>(pos >> PAGE_SHIFT),
					   AOP_FLAG_NOFS);
	if (!page) {
		status = -ENOMEM;
		goto out_no_page;
	}

	if (srcmap->type == IOMAP_TYPE_INLINE)
		iomap_read_inline_data(inode, page, srcmap);
	else if (iomap->flags & IOMAP_FLAG_BH)
		status = __block_write_begin_int(page, pos, len, nullptr, srcmap);
	else
		status = __iomap_write_begin(inode, pos, len, flags, page, srcmap);

	if (unlikely(status))
		goto out_unlock;

	*pagep = page;
	return 0;

out_unlock:
	unlock_page(page);
	put_page(page);
	iomap_write_failed(inode, pos, len);
out_no_page:
	if (page_ops && page_ops->page_done)
		page_ops->page_done(inode, pos, 0, nullptr, iomap);
	return status;
}

size_t iomap_write_end_inline(struct inode *inode, struct page *page, struct iomap *iomap, loff_t pos, size_t copied)
{
	WARN_ON_ONCE(!PageUptodate(page));
	BUG_ON(pos + copied > PAGE_SIZE - offset_in_page(iomap->inline_data));
	flush_dcache_page(page);
	void *addr = kmap_atomic(page);
	memcpy(static_cast<char *>(iomap->inline_data) + pos, static_cast<char *>(addr) + pos, copied);
	kunmap_atomic(addr);
	__mark_inode_dirty(inode, I_DIRTY_MASK);
	return copied;
}

size_t __iomap_write_end(struct page *page, loff_t pos, size_t len, size_t copied)
{
	flush_dcache_page(page);
	// A short copy into a page with invalid blocks cannot be kept: the
	// caller redoes it.
	if (unlikely(copied < len && !PageUptodate(page)))
		return 0;
	iomap_set_range_uptodate(page, offset_in_page(pos), unsigned(len));
	iomap_set_page_dirty(page);
	return copied;
}

size_t iomap_write_end(struct inode *inode, loff_t pos, size_t len, size_t copied, struct page *page,
		       struct iomap *iomap, struct iomap *srcmap)
{
	const struct iomap_page_ops *page_ops = iomap->page_ops;
	loff_t old_size = inode->i_size;
	size_t ret;

	if (srcmap->type == IOMAP_TYPE_INLINE)
		ret = iomap_write_end_inline(inode, page, srcmap, pos, copied);
	else if (srcmap->flags & IOMAP_FLAG_BH)
		ret = size_t(block_write_end(nullptr, inode->i_mapping, pos, unsigned(len), unsigned(copied), page,
					     nullptr));
	else
		ret = __iomap_write_end(page, pos, len, copied);

	if (pos + loff_t(ret) > old_size) {
		i_size_write(inode, pos + loff_t(ret));
		iomap->flags |= IOMAP_FLAG_SIZE_CHANGED;
	}
	unlock_page(page);

	if (old_size < pos)
		pagecache_isize_extended(inode, old_size, pos);
	if (page_ops && page_ops->page_done)
		page_ops->page_done(inode, pos, unsigned(ret), page, iomap);
	put_page(page);

	if (ret < len)
		iomap_write_failed(inode, pos, unsigned(len));
	return ret;
}

loff_t iomap_write_actor(struct inode *inode, loff_t pos, loff_t length, void *data, struct iomap *iomap,
			 struct iomap *srcmap)
{
	auto *i = static_cast<struct iov_iter *>(data);
	long status = 0;
	ssize_t written = 0;

	do {
		struct page *page;
		unsigned long offset = offset_in_page(pos);
		unsigned long bytes = ovrin::min<unsigned long>(PAGE_SIZE - offset, iov_iter_count(i));
		size_t copied;
again:
		if (loff_t(bytes) > length)
			bytes = static_cast<unsigned long>(length);

		// Fault the source in first: the copy below runs with the page
		// locked and may not fault.
		if (unlikely(iov_iter_fault_in_readable(i, bytes))) {
			status = -EFAULT;
			break;
		}

		status = iomap_write_begin(inode, pos, unsigned(bytes), 0, &page, iomap, srcmap);
		if (unlikely(status))
			break;

		if (mapping_writably_mapped(inode->i_mapping))
			flush_dcache_page(page);

		copied = iov_iter_copy_from_user_atomic(page, i, offset, bytes);
		copied = iomap_write_end(inode, pos, bytes, copied, page, iomap, srcmap);

		cond_resched();

		iov_iter_advance(i, copied);
		if (unlikely(copied == 0)) {
			// Nothing went in (a fault in the middle of a segment):
			// retry with what the current segment holds, so that a
			// faulting second segment cannot stall the first.
			bytes = ovrin::min<unsigned long>(PAGE_SIZE - offset, iov_iter_single_seg_count(i));
			goto again;
		}
		pos += loff_t(copied);
		written += ssize_t(copied);
		length -= loff_t(copied);

		balance_dirty_pages_ratelimited(inode->i_mapping);
	} while (iov_iter_count(i) && length);

	return written ? written : status;
}

loff_t iomap_unshare_actor(struct inode *inode, loff_t pos, loff_t length, void *data, struct iomap *iomap,
			   struct iomap *srcmap)
{
	long status = 0;
	loff_t written = 0;

	// Only blocks that are shared and hold data need a private copy.
	if (!(iomap->flags & IOMAP_FLAG_SHARED))
		return length;
	if (srcmap->type == IOMAP_TYPE_HOLE || srcmap->type == IOMAP_TYPE_UNWRITTEN)
		return length;

	do {
		unsigned long offset = offset_in_page(pos);
		unsigned long bytes =
			static_cast<unsigned long>(ovrin::min<loff_t>(loff_t(PAGE_SIZE - offset), length));
		struct page *page;

		status = iomap_write_begin(inode, pos, unsigned(bytes), IOMAP_WRITE_F_UNSHARE, &page, iomap, srcmap);
		if (unlikely(status))
			return status;
		status = long(iomap_write_end(inode, pos, bytes, bytes, page, iomap, srcmap));
		if (WARN_ON_ONCE(status == 0))
			return -EIO;
		cond_resched();
		pos += loff_t(status);
		written += status;
		length -= status;
		balance_dirty_pages_ratelimited(inode->i_mapping);
	} while (length);

	return written;
}

loff_t iomap_zero_range_actor(struct inode *inode, loff_t pos, loff_t length, void *data, struct iomap *iomap,
			      struct iomap *srcmap)
{
	auto *did_zero = static_cast<bool *>(data);
	loff_t written = 0;

	// Holes and unwritten blocks read as zeroes already.
	if (srcmap->type == IOMAP_TYPE_HOLE || srcmap->type == IOMAP_TYPE_UNWRITTEN)
		return length;

	do {
		unsigned offset = offset_in_page(pos);
		unsigned bytes = unsigned(ovrin::min<loff_t>(loff_t(PAGE_SIZE - offset), length));
		struct page *page;
		int status = iomap_write_begin(inode, pos, bytes, 0, &page, iomap, srcmap);
		if (status)
			return status;
		zero_segment(page, offset, offset + bytes);
		mark_page_accessed(page);
		size_t ret = iomap_write_end(inode, pos, bytes, bytes, page, iomap, srcmap);
		if (ret == 0)
			return -EIO; // lost the page under us: nothing zeroed
		pos += loff_t(ret);
		length -= loff_t(ret);
		written += loff_t(ret);
		if (did_zero)
			*did_zero = true;
	} while (length > 0);

	return written;
}

loff_t iomap_page_mkwrite_actor(struct inode *inode, loff_t pos, loff_t length, void *data, struct iomap *iomap,
				struct iomap *srcmap)
{
	auto *page = static_cast<struct page *>(data);
	if (iomap->flags & IOMAP_FLAG_BH) {
		int ret = __block_write_begin_int(page, pos, unsigned(length), nullptr, iomap);
		if (ret)
			return ret;
		block_commit_write(page, offset_in_page(pos), offset_in_page(pos) + unsigned(length));
	} else {
		WARN_ON_ONCE(!PageUptodate(page));
		iomap_page_create(inode, page);
		iomap_set_page_dirty(page);
	}
	return length;
}

} // namespace

extern "C" ssize_t iomap_file_buffered_write(struct kiocb *iocb, struct iov_iter *iter, const struct iomap_ops *ops)
{
	struct inode *inode = iocb->ki_filp->f_mapping->host;
	loff_t pos = iocb->ki_pos, ret = 0, written = 0;

	while (iov_iter_count(iter)) {
		ret = iomap_apply(inode, pos, loff_t(iov_iter_count(iter)), IOMAP_OP_WRITE, ops, iter,
				  iomap_write_actor);
		if (ret <= 0)
			break;
		pos += ret;
		written += ret;
	}
	return written ? written : ret;
}

extern "C" int iomap_file_unshare(struct inode *inode, loff_t pos, loff_t len, const struct iomap_ops *ops)
{
	while (len) {
		loff_t ret = iomap_apply(inode, pos, len, IOMAP_OP_WRITE, ops, nullptr, iomap_unshare_actor);
		if (ret <= 0)
			return int(ret);
		pos += ret;
		len -= ret;
	}
	return 0;
}

extern "C" int iomap_zero_range(struct inode *inode, loff_t pos, loff_t len, bool *did_zero,
				const struct iomap_ops *ops)
{
	while (len > 0) {
		loff_t ret = iomap_apply(inode, pos, len, IOMAP_OP_ZERO, ops, did_zero, iomap_zero_range_actor);
		if (ret <= 0)
			return int(ret);
		pos += ret;
		len -= ret;
	}
	return 0;
}

extern "C" int iomap_truncate_page(struct inode *inode, loff_t pos, bool *did_zero, const struct iomap_ops *ops)
{
	unsigned blocksize = 1U << inode->i_blkbits;
	unsigned off = unsigned(pos) & (blocksize - 1);
	if (!off)
		return 0;
	return iomap_zero_range(inode, pos, blocksize - off, did_zero, ops);
}

extern "C" vm_fault_t iomap_page_mkwrite(struct vm_fault *vmf, const struct iomap_ops *ops)
{
	struct page *page = vmf->page;
	struct inode *inode = file_inode(vmf->vma->vm_file);
	loff_t size, offset, length;
	loff_t ret;

	lock_page(page);
	size = i_size_read(inode);
	offset = page_offset(page);
	// Truncated meanwhile, or past the end of the file.
	if (page->mapping != inode->i_mapping || offset >= size) {
		ret = -EFAULT;
		goto out_unlock;
	}
	length = ((size >> PAGE_SHIFT) == loff_t(page->index)) ? (size & (PAGE_SIZE - 1)) : loff_t(PAGE_SIZE);

	while (length > 0) {
		ret = iomap_apply(inode, offset, length, IOMAP_OP_WRITE | IOMAP_OP_FAULT, ops, page,
				  iomap_page_mkwrite_actor);
		if (unlikely(ret <= 0))
			goto out_unlock;
		offset += ret;
		length -= ret;
	}

	wait_for_stable_page(page);
	return VM_FAULT_LOCKED;
out_unlock:
	unlock_page(page);
	if (ret == -EFAULT || ret == -EAGAIN)
		return VM_FAULT_NOPAGE;
	if (ret == -ENOMEM)
		return VM_FAULT_OOM;
	return VM_FAULT_SIGBUS;
}

extern "C" int iomap_set_page_dirty(struct page *page)
{
	return __set_page_dirty_nobuffers(page);
}

extern "C" int iomap_releasepage(struct page *page, gfp_t gfp_mask)
{
	trace_iomap_releasepage(page->mapping->host, static_cast<unsigned long>(page_offset(page)), PAGE_SIZE);
	// Dirty or under writeback, the record is still needed.
	if (PageDirty(page) || PageWriteback(page))
		return 0;
	iomap_page_release(page);
	return 1;
}

extern "C" void iomap_invalidatepage(struct page *page, unsigned int offset, unsigned int len)
{
	trace_iomap_invalidatepage(page->mapping->host, offset, len);
	// Only a page wholly invalidated loses its record.
	if (offset == 0 && len == PAGE_SIZE) {
		WARN_ON_ONCE(PageWriteback(page));
		__cancel_dirty_page(page);
		iomap_page_release(page);
	}
}

extern "C" int iomap_migrate_page(struct address_space *mapping, struct page *newpage, struct page *page,
				  enum migrate_mode mode)
{
	int ret = migrate_page_move_mapping(mapping, newpage, page, 0);
	if (ret)
		return ret;
	if (PagePrivate(page)) {
		// The record and its page reference move together.
		set_page_private(newpage, page_private(page));
		set_page_private(page, 0);
		ClearPagePrivate(page);
		SetPagePrivate(newpage);
		get_page(newpage);
		put_page(page);
	}
	if (mode != MIGRATE_SYNC_NO_COPY)
		migrate_page_copy(newpage, page);
	else
		migrate_page_states(newpage, page);
	return 0;
}
