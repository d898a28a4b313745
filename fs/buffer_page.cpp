// Page-cache operations of block-mapped files: a page read, written back,
// prepared for a write and committed block by block through its buffers,
// each buffer mapped by the file system's get_block (or from an extent);
// zero extension, write faults, truncation's partial block and bmap.
#include <asm/cacheflush.h>
#include <ovrin/blkdev.h>
#include <ovrin/buffer_head.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/highmem.h>
#include <ovrin/iomap.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/truncate.h>
#include <ovrin/vm_area.h>
#include <ovrin/writeback.h>

namespace {

void zero_page_range(struct page *page, unsigned from, unsigned to)
{
	if (from >= to)
		return;
	u8 *p = static_cast<u8 *>(kmap_atomic(page));
	memset(p + from, 0, to - from);
	kunmap_atomic(p);
	flush_dcache_page(page);
}

// An extent's answer for the block of bh (file block `block`).
void iomap_to_bh(struct inode *inode, u64 block, struct buffer_head *bh, struct iomap *iomap)
{
	loff_t offset = loff_t(block << inode->i_blkbits);
	bh->b_bdev = iomap->bdev;
	BUG_ON(offset >= iomap->offset + loff_t(iomap->length));
	switch (iomap->type) {
	case IOMAP_TYPE_HOLE:
		if (!buffer_uptodate(bh) || offset >= i_size_read(inode))
			set_buffer_new(bh);
		break;
	case IOMAP_TYPE_DELALLOC:
		if (!buffer_uptodate(bh) || offset >= i_size_read(inode))
			set_buffer_new(bh);
		set_buffer_uptodate(bh);
		set_buffer_mapped(bh);
		set_buffer_delay(bh);
		break;
	case IOMAP_TYPE_UNWRITTEN:
		set_buffer_new(bh);
		set_buffer_unwritten(bh);
		[[fallthrough]];
	case IOMAP_TYPE_MAPPED:
		if ((iomap->flags & IOMAP_FLAG_NEW) || offset >= i_size_read(inode))
			set_buffer_new(bh);
		bh->b_blocknr = u64(iomap->addr + u64(offset - iomap->offset)) >> inode->i_blkbits;
		set_buffer_mapped(bh);
		break;
	default:
		break;
	}
}

// Marks [from, to) of the page's buffers up to date and dirty; the page is
// up to date when every buffer outside the range already was.
void __block_commit_write(struct page *page, unsigned from, unsigned to)
{
	bool partial = false;
	unsigned block_start = 0;
	struct buffer_head *head = page_buffers(page);
	struct buffer_head *bh = head;
	do {
		unsigned block_end = block_start + unsigned(bh->b_size);
		if (block_end <= from || block_start >= to) {
			if (!buffer_uptodate(bh))
				partial = true;
		} else {
			set_buffer_uptodate(bh);
			mark_buffer_dirty(bh);
		}
		clear_buffer_new(bh);
		block_start = block_end;
		bh = bh->b_this_page;
	} while (bh != head);
	if (!partial)
		SetPageUptodate(page);
}

// Zeroes the file from *bytes up to the page of pos (and in pos's page up
// to pos) through the mapping's own write steps.
int cont_expand_zero(struct file *file, struct address_space *mapping, loff_t pos, loff_t *bytes)
{
	struct inode *inode = mapping->host;
	unsigned blocksize = 1U << inode->i_blkbits;
	unsigned long index = (unsigned long)(pos >> PAGE_SHIFT);
	unsigned offset = unsigned(pos & (PAGE_SIZE - 1));
	struct page *page;
	void *fsdata;
	int err;

	unsigned long curidx;
	while (index > (curidx = (unsigned long)(*bytes >> PAGE_SHIFT))) {
		unsigned zerofrom = unsigned(*bytes & (PAGE_SIZE - 1));
		if (zerofrom & (blocksize - 1)) {
			*bytes |= blocksize - 1;
			(*bytes)++;
		}
		unsigned len = unsigned(PAGE_SIZE) - zerofrom;
		err = pagecache_write_begin(file, mapping, loff_t(curidx) << PAGE_SHIFT | zerofrom, len, 0, &page,
					    &fsdata);
		if (err)
			return err;
		zero_page_range(page, zerofrom, zerofrom + len);
		err = pagecache_write_end(file, mapping, loff_t(curidx) << PAGE_SHIFT | zerofrom, len, len, page,
					  fsdata);
		if (err < 0)
			return err;
		BUG_ON(unsigned(err) != len);
		balance_dirty_pages_ratelimited(mapping);
		if (fatal_signal_pending(current))
			return -EINTR;
	}

	// The write's own page: zero from the zeroed size up to the write.
	if (index == curidx) {
		unsigned zerofrom = unsigned(*bytes & (PAGE_SIZE - 1));
		if (offset <= zerofrom)
			return 0;
		if (zerofrom & (blocksize - 1)) {
			*bytes |= blocksize - 1;
			(*bytes)++;
		}
		unsigned len = offset - zerofrom;
		err = pagecache_write_begin(file, mapping, loff_t(curidx) << PAGE_SHIFT | zerofrom, len, 0, &page,
					    &fsdata);
		if (err)
			return err;
		zero_page_range(page, zerofrom, zerofrom + len);
		err = pagecache_write_end(file, mapping, loff_t(curidx) << PAGE_SHIFT | zerofrom, len, len, page,
					  fsdata);
		if (err < 0)
			return err;
		BUG_ON(unsigned(err) != len);
	}
	return 0;
}

// Hands a detached chain to its page for good: a ring, each buffer dirty
// if the page is.
void attach_nobh_buffers(struct page *page, struct buffer_head *head)
{
	BUG_ON(!PageLocked(page));
	spin_lock(&page->mapping->private_lock);
	struct buffer_head *bh = head;
	do {
		if (PageDirty(page))
			set_buffer_dirty(bh);
		if (!bh->b_this_page)
			bh->b_this_page = head;
		bh = bh->b_this_page;
	} while (bh != head);
	attach_page_private(page, head);
	spin_unlock(&page->mapping->private_lock);
}

void free_nobh_chain(struct buffer_head *head)
{
	while (head) {
		struct buffer_head *bh = head;
		head = head->b_this_page;
		free_buffer_head(bh);
	}
}

} // namespace

extern "C" {

int block_read_full_page(struct page *page, get_block_t *get_block)
{
	struct inode *inode = page->mapping->host;
	struct buffer_head *arr[MAX_BUF_PER_PAGE];
	struct buffer_head *head = create_page_buffers(page, inode, 0);
	unsigned blocksize = unsigned(head->b_size);
	unsigned bbits = unsigned(block_size_bits(blocksize));
	u64 iblock = u64(page->index) << (PAGE_SHIFT - bbits);
	u64 lblock = u64(i_size_read(inode) + blocksize - 1) >> bbits;
	struct buffer_head *bh = head;
	int nr = 0, i = 0;
	bool fully_mapped = true;

	do {
		if (buffer_uptodate(bh))
			continue;
		if (!buffer_mapped(bh)) {
			int err = 0;
			fully_mapped = false;
			if (iblock < lblock) {
				WARN_ON(bh->b_size != blocksize);
				err = get_block(inode, iblock, bh, 0);
				if (err)
					SetPageError(page);
			}
			if (!buffer_mapped(bh)) {
				zero_page_range(page, unsigned(i) * blocksize, unsigned(i + 1) * blocksize);
				if (!err)
					set_buffer_uptodate(bh);
				continue;
			}
			// get_block may have read it itself.
			if (buffer_uptodate(bh))
				continue;
		}
		arr[nr++] = bh;
	} while (i++, iblock++, (bh = bh->b_this_page) != head);

	if (fully_mapped)
		SetPageMappedToDisk(page);

	if (!nr) {
		// Every buffer was a hole or already up to date.
		if (!PageError(page))
			SetPageUptodate(page);
		unlock_page(page);
		return 0;
	}

	// Armed first, then submitted: a completion must see every buffer
	// still pending, or it could unlock the page early.
	for (i = 0; i < nr; i++) {
		lock_buffer(arr[i]);
		mark_buffer_async_read(arr[i]);
	}
	for (i = 0; i < nr; i++) {
		bh = arr[i];
		if (buffer_uptodate(bh))
			end_buffer_async_read_io(bh, 1);
		else
			submit_bh(REQ_OP_READ, 0, bh);
	}
	return 0;
}

int __block_write_full_page(struct inode *inode, struct page *page, get_block_t *get_block,
			    struct writeback_control *wbc, bh_end_io_t *handler)
{
	int err = 0;
	int write_flags = 0;
	if (wbc->punt_to_cgroup)
		write_flags |= REQ_CGROUP_PUNT;
	if (wbc->sync_mode == WB_SYNC_ALL)
		write_flags |= REQ_SYNC;
	else if (wbc->for_kupdate || wbc->for_background)
		write_flags |= REQ_BACKGROUND;

	struct buffer_head *head = create_page_buffers(page, inode, (1U << BH_Dirty) | (1U << BH_Uptodate));
	struct buffer_head *bh = head;
	unsigned blocksize = unsigned(bh->b_size);
	unsigned bbits = unsigned(block_size_bits(blocksize));
	u64 block = u64(page->index) << (PAGE_SHIFT - bbits);
	u64 last_block = u64(i_size_read(inode) - 1) >> bbits;
	int nr_underway = 0;

	// Map every dirty buffer inside the file; those past its end were
	// zeroed by the caller and need no writing.
	do {
		if (block > last_block) {
			clear_buffer_dirty(bh);
			set_buffer_uptodate(bh);
		} else if ((!buffer_mapped(bh) || buffer_delay(bh)) && buffer_dirty(bh)) {
			WARN_ON(bh->b_size != blocksize);
			err = get_block(inode, block, bh, 1);
			if (err)
				goto recover;
			clear_buffer_delay(bh);
			if (buffer_new(bh)) {
				clear_buffer_new(bh);
				clean_bdev_aliases(bh->b_bdev, bh->b_blocknr, 1);
			}
		}
		bh = bh->b_this_page;
		block++;
	} while (bh != head);

	do {
		if (!buffer_mapped(bh))
			continue;
		// A background pass does not wait on a buffer someone holds; the
		// page stays dirty for the next pass.
		if (wbc->sync_mode != WB_SYNC_NONE) {
			lock_buffer(bh);
		} else if (!trylock_buffer(bh)) {
			redirty_page_for_writepage(wbc, page);
			continue;
		}
		if (test_clear_buffer_dirty(bh))
			mark_buffer_async_write_endio(bh, handler);
		else
			unlock_buffer(bh);
	} while ((bh = bh->b_this_page) != head);

	BUG_ON(PageWriteback(page));
	set_page_writeback(page);
	do {
		struct buffer_head *next = bh->b_this_page;
		if (buffer_async_write(bh)) {
			submit_bh_wbc(REQ_OP_WRITE, write_flags, bh, static_cast<enum rw_hint>(inode->i_write_hint),
				      wbc);
			nr_underway++;
		}
		bh = next;
	} while (bh != head);
	unlock_page(page);
	if (!nr_underway)
		end_page_writeback(page);
	return 0;

recover:
	// Blocks already allocated are written all the same, so that none of
	// them exposes what was on the disk before.
	bh = head;
	do {
		if (buffer_mapped(bh) && buffer_dirty(bh) && !buffer_delay(bh)) {
			lock_buffer(bh);
			mark_buffer_async_write_endio(bh, handler);
		} else {
			clear_buffer_dirty(bh);
		}
	} while ((bh = bh->b_this_page) != head);
	SetPageError(page);
	BUG_ON(PageWriteback(page));
	mapping_set_error(page->mapping, err);
	set_page_writeback(page);
	do {
		struct buffer_head *next = bh->b_this_page;
		if (buffer_async_write(bh)) {
			clear_buffer_dirty(bh);
			submit_bh_wbc(REQ_OP_WRITE, write_flags, bh, static_cast<enum rw_hint>(inode->i_write_hint),
				      wbc);
			nr_underway++;
		}
		bh = next;
	} while (bh != head);
	unlock_page(page);
	if (!nr_underway)
		end_page_writeback(page);
	return err;
}

// The end-of-file step before a page is written: false (page unlocked,
// nothing to write) when the page lies wholly at or past the end, which
// only a truncate under way leaves behind; otherwise the tail past the end
// is zeroed, so what a mapping of the file wrote there reaches the disk as
// zeros.
static bool clip_page_to_eof(struct inode *inode, struct page *page)
{
	loff_t i_size = i_size_read(inode);
	unsigned long end_index = (unsigned long)(i_size >> PAGE_SHIFT);

	if (page->index < end_index)
		return true;
	unsigned offset = unsigned(i_size & (PAGE_SIZE - 1));
	if (page->index > end_index || !offset) {
		unlock_page(page);
		return false;
	}
	zero_page_range(page, offset, PAGE_SIZE);
	return true;
}

int block_write_full_page(struct page *page, get_block_t *get_block, struct writeback_control *wbc)
{
	struct inode *inode = page->mapping->host;

	if (!clip_page_to_eof(inode, page))
		return 0;
	return __block_write_full_page(inode, page, get_block, wbc, end_buffer_async_write);
}

void page_zero_new_buffers(struct page *page, unsigned from, unsigned to)
{
	BUG_ON(!PageLocked(page));
	if (!page_has_buffers(page))
		return;
	struct buffer_head *head = page_buffers(page);
	struct buffer_head *bh = head;
	unsigned block_start = 0;
	do {
		unsigned block_end = block_start + unsigned(bh->b_size);
		if (buffer_new(bh) && block_end > from && block_start < to) {
			if (!PageUptodate(page)) {
				unsigned start = ovrin::max(from, block_start);
				unsigned end = ovrin::min(to, block_end);
				zero_page_range(page, start, end);
				set_buffer_uptodate(bh);
			}
			clear_buffer_new(bh);
			mark_buffer_dirty(bh);
		}
		block_start = block_end;
		bh = bh->b_this_page;
	} while (bh != head);
}

int __block_write_begin_int(struct page *page, loff_t pos, unsigned len, get_block_t *get_block, struct iomap *iomap)
{
	unsigned from = unsigned(pos & (PAGE_SIZE - 1));
	unsigned to = from + len;
	struct inode *inode = page->mapping->host;
	BUG_ON(!PageLocked(page));
	BUG_ON(from > PAGE_SIZE || to > PAGE_SIZE || from > to);

	struct buffer_head *head = create_page_buffers(page, inode, 0);
	unsigned blocksize = unsigned(head->b_size);
	unsigned bbits = unsigned(block_size_bits(blocksize));
	u64 block = u64(page->index) << (PAGE_SHIFT - bbits);
	struct buffer_head *wait[2], **wait_bh = wait;
	struct buffer_head *bh = head;
	unsigned block_start = 0, block_end;
	int err = 0;

	for (; bh != head || !block_start; block++, block_start = block_end, bh = bh->b_this_page) {
		block_end = block_start + blocksize;
		if (block_end <= from || block_start >= to) {
			if (PageUptodate(page) && !buffer_uptodate(bh))
				set_buffer_uptodate(bh);
			continue;
		}
		if (buffer_new(bh))
			clear_buffer_new(bh);
		if (!buffer_mapped(bh)) {
			WARN_ON(bh->b_size != blocksize);
			if (get_block) {
				err = get_block(inode, block, bh, 1);
				if (err)
					break;
			} else {
				iomap_to_bh(inode, block, bh, iomap);
			}
			if (buffer_new(bh)) {
				clean_bdev_aliases(bh->b_bdev, bh->b_blocknr, 1);
				if (PageUptodate(page)) {
					clear_buffer_new(bh);
					set_buffer_uptodate(bh);
					mark_buffer_dirty(bh);
					continue;
				}
				if (block_end > to)
					zero_page_range(page, to, block_end);
				if (block_start < from)
					zero_page_range(page, block_start, from);
				continue;
			}
		}
		if (PageUptodate(page)) {
			if (!buffer_uptodate(bh))
				set_buffer_uptodate(bh);
			continue;
		}
		if (!buffer_uptodate(bh) && !buffer_delay(bh) && !buffer_unwritten(bh) &&
		    (block_start < from || block_end > to)) {
			ll_rw_block(REQ_OP_READ, 0, 1, &bh);
			*wait_bh++ = bh;
		}
	}
	// Only the first and last blocks can have been read.
	while (wait_bh > wait) {
		wait_on_buffer(*--wait_bh);
		if (!buffer_uptodate(*wait_bh))
			err = -EIO;
	}
	if (unlikely(err))
		page_zero_new_buffers(page, from, to);
	return err;
}

int __block_write_begin(struct page *page, loff_t pos, unsigned len, get_block_t *get_block)
{
	return __block_write_begin_int(page, pos, len, get_block, nullptr);
}

int block_write_begin(struct address_space *mapping, loff_t pos, unsigned len, unsigned flags, struct page **pagep,
		      get_block_t *get_block)
{
	struct page *page = grab_cache_page_write_begin(mapping, (unsigned long)(pos >> PAGE_SHIFT), flags);
	if (!page)
		return -ENOMEM;
	int status = __block_write_begin(page, pos, len, get_block);
	if (unlikely(status)) {
		unlock_page(page);
		put_page(page);
		page = nullptr;
	}
	*pagep = page;
	return status;
}

int block_write_end(struct file *, struct address_space *, loff_t pos, unsigned len, unsigned copied, struct page *page,
		    void *)
{
	unsigned start = unsigned(pos & (PAGE_SIZE - 1));
	if (unlikely(copied < len)) {
		// Part of a buffer written over stale data must not be taken
		// as up to date: copy nothing and let the caller retry.
		if (!PageUptodate(page))
			copied = 0;
		page_zero_new_buffers(page, start + copied, start + len);
	}
	flush_dcache_page(page);
	__block_commit_write(page, start, start + copied);
	return int(copied);
}

int generic_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		      struct page *page, void *fsdata)
{
	struct inode *inode = mapping->host;
	loff_t old_size = inode->i_size;
	bool i_size_changed = false;

	copied = unsigned(block_write_end(file, mapping, pos, len, copied, page, fsdata));
	// No lock protects the size against another extension here but the
	// page lock: only a write into the last page moves it.
	if (pos + copied > inode->i_size) {
		i_size_write(inode, pos + copied);
		i_size_changed = true;
	}
	unlock_page(page);
	put_page(page);
	if (old_size < pos)
		pagecache_isize_extended(inode, old_size, pos);
	// Marking the inode dirty may wait on I/O: not under the page lock.
	if (i_size_changed)
		__mark_inode_dirty(inode, I_DIRTY_MASK);
	return int(copied);
}

int block_commit_write(struct page *page, unsigned from, unsigned to)
{
	__block_commit_write(page, from, to);
	return 0;
}

void clean_page_buffers(struct page *page)
{
	if (!page_has_buffers(page))
		return;
	struct buffer_head *head = page_buffers(page);
	struct buffer_head *bh = head;
	do {
		clear_buffer_dirty(bh);
		bh = bh->b_this_page;
	} while (bh != head);
}

int cont_write_begin(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
		     struct page **pagep, void **fsdata, get_block_t *get_block, loff_t *bytes)
{
	struct inode *inode = mapping->host;
	unsigned blocksize = 1U << inode->i_blkbits;
	int err = cont_expand_zero(file, mapping, pos, bytes);
	if (err)
		return err;
	unsigned zerofrom = unsigned(*bytes & (PAGE_SIZE - 1));
	if (pos + len > *bytes && (zerofrom & (blocksize - 1))) {
		*bytes |= blocksize - 1;
		(*bytes)++;
	}
	(void)fsdata;
	return block_write_begin(mapping, pos, len, flags, pagep, get_block);
}

int generic_cont_expand_simple(struct inode *inode, loff_t size)
{
	struct address_space *mapping = inode->i_mapping;
	struct page *page;
	void *fsdata;
	int err = inode_newsize_ok(inode, size);
	if (err)
		return err;
	err = pagecache_write_begin(nullptr, mapping, size, 0, AOP_FLAG_CONT_EXPAND, &page, &fsdata);
	if (err)
		return err;
	err = pagecache_write_end(nullptr, mapping, size, 0, 0, page, fsdata);
	BUG_ON(err > 0);
	return err < 0 ? err : 0;
}

int block_page_mkwrite(struct vm_area_struct *vma, struct vm_fault *vmf, get_block_t *get_block)
{
	struct page *page = vmf->page;
	struct inode *inode = file_inode(vma->vm_file);
	lock_page(page);
	loff_t size = i_size_read(inode);
	if (page->mapping != inode->i_mapping || page_offset(page) > size) {
		// Truncated meanwhile.
		unlock_page(page);
		return -EFAULT;
	}
	unsigned end =
		((size >> PAGE_SHIFT) == loff_t(page->index)) ? unsigned(size & (PAGE_SIZE - 1)) : unsigned(PAGE_SIZE);
	int ret = __block_write_begin(page, 0, end, get_block);
	if (!ret)
		ret = block_commit_write(page, 0, end);
	if (unlikely(ret < 0)) {
		unlock_page(page);
		return ret;
	}
	set_page_dirty(page);
	wait_for_stable_page(page);
	return 0;
}

// The partial block a truncation to `from` leaves in its page: false on a
// block boundary (nothing to zero); otherwise its offset in the page, the
// bytes from there to the block's end, and the page's first block.
static bool truncated_block(struct inode *inode, loff_t from, unsigned *offset, unsigned *length, u64 *iblock)
{
	unsigned blocksize = 1U << inode->i_blkbits;
	*offset = unsigned(from & (PAGE_SIZE - 1));
	unsigned in_block = *offset & (blocksize - 1);
	if (!in_block)
		return false;
	*length = blocksize - in_block;
	*iblock = u64((unsigned long)(from >> PAGE_SHIFT)) << (PAGE_SHIFT - inode->i_blkbits);
	return true;
}

int block_truncate_page(struct address_space *mapping, loff_t from, get_block_t *get_block)
{
	unsigned long index = (unsigned long)(from >> PAGE_SHIFT);
	struct inode *inode = mapping->host;
	unsigned blocksize = 1U << inode->i_blkbits;
	unsigned offset, length;
	u64 iblock;
	if (!truncated_block(inode, from, &offset, &length, &iblock))
		return 0;

	struct page *page = find_or_create_page(mapping, index, mapping_gfp_mask(mapping));
	if (!page)
		return -ENOMEM;
	int err = 0;
	struct buffer_head *bh = create_page_buffers(page, inode, 0);
	unsigned pos = blocksize;
	while (offset >= pos) {
		bh = bh->b_this_page;
		iblock++;
		pos += blocksize;
	}
	if (!buffer_mapped(bh)) {
		WARN_ON(bh->b_size != blocksize);
		err = get_block(inode, iblock, bh, 0);
		if (err || !buffer_mapped(bh))
			goto unlock; // a hole reads as zeros already
	}
	if (PageUptodate(page))
		set_buffer_uptodate(bh);
	if (!buffer_uptodate(bh) && !buffer_delay(bh) && !buffer_unwritten(bh)) {
		err = -EIO;
		ll_rw_block(REQ_OP_READ, 0, 1, &bh);
		wait_on_buffer(bh);
		if (!buffer_uptodate(bh))
			goto unlock;
	}
	zero_page_range(page, offset, offset + length);
	mark_buffer_dirty(bh);
	err = 0;
unlock:
	unlock_page(page);
	put_page(page);
	return err;
}

int block_is_partially_uptodate(struct page *page, unsigned long from, unsigned long count)
{
	if (!page_has_buffers(page))
		return 0;
	struct buffer_head *head = page_buffers(page);
	unsigned blocksize = unsigned(head->b_size);
	unsigned long to = from + ovrin::min<unsigned long>(PAGE_SIZE - from, count);
	// The whole page: the page's own flag answers that.
	if (from < blocksize && to > PAGE_SIZE - blocksize)
		return 0;
	struct buffer_head *bh = head;
	unsigned long block_start = 0;
	do {
		unsigned long block_end = block_start + blocksize;
		if (block_end > from && block_start < to) {
			if (!buffer_uptodate(bh))
				return 0;
			if (block_end >= to)
				break;
		}
		block_start = block_end;
		bh = bh->b_this_page;
	} while (bh != head);
	return 1;
}

u64 generic_block_bmap(struct address_space *mapping, u64 block, get_block_t *get_block)
{
	struct inode *inode = mapping->host;
	struct buffer_head tmp = {};
	tmp.b_size = 1UL << inode->i_blkbits;
	get_block(inode, block, &tmp, 0);
	return buffer_mapped(&tmp) ? tmp.b_blocknr : 0;
}

// The same steps for file systems that keep no buffers on clean pages:
// the buffers of a write live from write-begin to write-end only, in a
// chain the page never holds, unless the write fails or copies short.
int nobh_write_begin(struct address_space *mapping, loff_t pos, unsigned len, unsigned flags, struct page **pagep,
		     void **fsdata, get_block_t *get_block)
{
	struct inode *inode = mapping->host;
	const unsigned blkbits = inode->i_blkbits;
	const unsigned blocksize = 1U << blkbits;
	unsigned long index = (unsigned long)(pos >> PAGE_SHIFT);
	unsigned from = unsigned(pos & (PAGE_SIZE - 1));
	unsigned to = from + len;
	int ret = 0;

	struct page *page = grab_cache_page_write_begin(mapping, index, flags);
	if (!page)
		return -ENOMEM;
	*pagep = page;
	*fsdata = nullptr;

	if (page_has_buffers(page)) {
		ret = __block_write_begin(page, pos, len, get_block);
		if (unlikely(ret))
			goto out_release;
		return 0;
	}
	// Its blocks are known and its bytes read: nothing to map or read.  A
	// page whose read failed is mapped all the same, and is read again.
	if (PageMappedToDisk(page) && PageUptodate(page))
		return 0;

	{
		struct buffer_head *head = alloc_page_buffers(page, blocksize, false);
		if (!head) {
			ret = -ENOMEM;
			goto out_release;
		}
		u64 block = u64(index) << (PAGE_SHIFT - blkbits);
		bool mapped_to_disk = true;
		struct buffer_head *reads[MAX_BUF_PER_PAGE];
		unsigned nr_reads = 0;
		unsigned block_start = 0;
		for (struct buffer_head *bh = head; bh; bh = bh->b_this_page, block++, block_start += blocksize) {
			unsigned block_end = block_start + blocksize;
			bh->b_state = 0;
			// Blocks after the write are only looked up: a hole there
			// stays one.
			ret = get_block(inode, block, bh, block_start < to);
			if (ret)
				goto failed;
			if (!buffer_mapped(bh))
				mapped_to_disk = false;
			if (buffer_new(bh))
				clean_bdev_aliases(bh->b_bdev, bh->b_blocknr, 1);
			if (PageUptodate(page)) {
				set_buffer_uptodate(bh);
				continue;
			}
			if (buffer_new(bh) || !buffer_mapped(bh)) {
				zero_page_range(page, block_start, ovrin::min(from, block_end));
				zero_page_range(page, ovrin::max(to, block_start), block_end);
				continue;
			}
			if (buffer_uptodate(bh))
				continue; // get_block read it itself
			if (block_start < from || block_end > to) {
				lock_buffer(bh);
				bh->b_end_io = end_buffer_read_nobh;
				submit_bh(REQ_OP_READ, 0, bh);
				reads[nr_reads++] = bh;
			}
		}
		// Only what was read answers for the reads: a block the write
		// covers whole, or a hole, is not up to date until the commit.
		for (unsigned i = 0; i < nr_reads; i++) {
			wait_on_buffer(reads[i]);
			if (!buffer_uptodate(reads[i]))
				ret = -EIO;
		}
		if (ret)
			goto failed;
		if (mapped_to_disk)
			SetPageMappedToDisk(page);
		*fsdata = head;
		return 0;

failed:
		// The page keeps the buffers, so that the blocks just allocated
		// are written and no stale disk contents show through.
		attach_nobh_buffers(page, head);
		page_zero_new_buffers(page, from, to);
	}
out_release:
	unlock_page(page);
	put_page(page);
	*pagep = nullptr;
	return ret;
}

int nobh_write_end(struct file *file, struct address_space *mapping, loff_t pos, unsigned len, unsigned copied,
		   struct page *page, void *fsdata)
{
	struct inode *inode = page->mapping->host;
	struct buffer_head *head = static_cast<struct buffer_head *>(fsdata);
	BUG_ON(fsdata && page_has_buffers(page));
	// A short copy commits block by block: the page takes the chain.
	if (unlikely(copied < len) && head)
		attach_nobh_buffers(page, head);
	if (page_has_buffers(page))
		return generic_write_end(file, mapping, pos, len, copied, page, fsdata);

	SetPageUptodate(page);
	set_page_dirty(page);
	if (pos + copied > inode->i_size) {
		i_size_write(inode, pos + copied);
		__mark_inode_dirty(inode, I_DIRTY_MASK);
	}
	unlock_page(page);
	put_page(page);
	free_nobh_chain(head);
	return int(copied);
}

int nobh_writepage(struct page *page, get_block_t *get_block, struct writeback_control *wbc)
{
	struct inode *inode = page->mapping->host;

	if (!clip_page_to_eof(inode, page))
		return 0;
	int ret = mpage_writepage(page, get_block, wbc);
	// Not one bio's worth (a hole, blocks out of order): block by block.
	if (ret == -EAGAIN)
		ret = __block_write_full_page(inode, page, get_block, wbc, end_buffer_async_write);
	return ret;
}

int nobh_truncate_page(struct address_space *mapping, loff_t from, get_block_t *get_block)
{
	struct inode *inode = mapping->host;
	unsigned long index = (unsigned long)(from >> PAGE_SHIFT);
	unsigned blocksize = 1U << inode->i_blkbits;
	unsigned offset, length;
	u64 iblock;
	if (!truncated_block(inode, from, &offset, &length, &iblock))
		return 0;

	struct page *page = find_or_create_page(mapping, index, mapping_gfp_mask(mapping));
	if (!page)
		return -ENOMEM;
	int err;
	if (page_has_buffers(page))
		goto has_buffers;
	{
		for (unsigned pos = blocksize; offset >= pos; pos += blocksize)
			iblock++;
		struct buffer_head map_bh = {};
		map_bh.b_size = blocksize;
		err = get_block(inode, iblock, &map_bh, 0);
		// A hole reads as zeros already.
		if (err || !buffer_mapped(&map_bh))
			goto unlock;
	}
	if (!PageUptodate(page)) {
		err = mapping->a_ops->readpage(nullptr, page);
		if (err) {
			put_page(page);
			return err;
		}
		lock_page(page);
		if (!PageUptodate(page)) {
			err = -EIO;
			goto unlock;
		}
		if (page_has_buffers(page))
			goto has_buffers;
	}
	zero_page_range(page, offset, offset + length);
	set_page_dirty(page);
	err = 0;
unlock:
	unlock_page(page);
	put_page(page);
	return err;

has_buffers:
	unlock_page(page);
	put_page(page);
	return block_truncate_page(mapping, from, get_block);
}

} // extern "C"
