// Stand-in for the buffer-backed page operations (buffer heads are not
// built yet): the write steps the extent-mapping library takes for a
// mapping that asks for buffer heads, and the page-cache operations of
// block-mapped files.  A page's I/O here is one bio through the mapping
// of its first block, which is exact only where the blocks of a page lie
// together on the device (a block device's own cache).  Weak, so that
// the real ones replace them without an edit.
#include <asm/cacheflush.h>
#include <ovrin/bio.h>
#include <ovrin/blkdev.h>
#include <ovrin/buffer_head.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/gfp.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/string.h>
#include <ovrin/writeback.h>

namespace {

// The bytes of the page that lie inside the file, whole blocks.
unsigned page_valid_bytes(struct inode *inode, struct page *page)
{
	loff_t size = i_size_read(inode);
	loff_t start = loff_t(page->index) << PAGE_SHIFT;
	if (start >= size)
		return 0;
	loff_t left = size - start;
	if (left >= loff_t(PAGE_SIZE))
		return PAGE_SIZE;
	unsigned blocksize = 1U << inode->i_blkbits;
	return (unsigned(left) + blocksize - 1) & ~(blocksize - 1);
}

void zero_tail(struct page *page, unsigned from)
{
	if (from >= PAGE_SIZE)
		return;
	u8 *p = static_cast<u8 *>(kmap_atomic(page));
	memset(p + from, 0, PAGE_SIZE - from);
	kunmap_atomic(p);
	flush_dcache_page(page);
}

// The bio for the page's first `bytes`, or null for a hole (*err 0) or
// a mapping error.
struct bio *page_bio(struct page *page, get_block_t *get_block, unsigned bytes, int create, int *err)
{
	struct inode *inode = page->mapping->host;
	struct buffer_head bh = {};
	bh.b_size = bytes;
	*err = get_block(inode, u64(page->index) << (PAGE_SHIFT - inode->i_blkbits), &bh, create);
	if (*err || !buffer_mapped(&bh))
		return nullptr;
	struct bio *bio = bio_alloc(GFP_NOIO, 1);
	bio->bi_disk = bh.b_bdev->bd_disk;
	bio->bi_partno = bh.b_bdev->bd_partno;
	bio->bi_iter.bi_sector = sector_t(bh.b_blocknr << (inode->i_blkbits - 9));
	bio_add_page(bio, page, bytes, 0);
	return bio;
}

void read_end_io(struct bio *bio)
{
	page_endio(bio->bi_io_vec[0].bv_page, false, blk_status_to_errno(bio->bi_status));
	bio_put(bio);
}

void write_end_io(struct bio *bio)
{
	page_endio(bio->bi_io_vec[0].bv_page, true, blk_status_to_errno(bio->bi_status));
	bio_put(bio);
}

} // namespace

extern "C" {

__attribute__((weak)) int __block_write_begin_int(struct page *, loff_t, unsigned, get_block_t *, struct iomap *)
{
	return -EOPNOTSUPP;
}

// A page that was not up to date must have been copied whole.
__attribute__((weak)) int block_write_end(struct file *, struct address_space *, loff_t, unsigned len,
					  unsigned copied, struct page *page, void *)
{
	if (!PageUptodate(page)) {
		if (copied < len)
			return 0;
		SetPageUptodate(page);
	}
	if (copied)
		set_page_dirty(page);
	return int(copied);
}

__attribute__((weak)) int block_commit_write(struct page *, unsigned, unsigned)
{
	return 0;
}

// No page has buffers to clean.
__attribute__((weak)) void clean_page_buffers(struct page *) {}

__attribute__((weak)) int block_read_full_page(struct page *page, get_block_t *get_block)
{
	unsigned bytes = page_valid_bytes(page->mapping->host, page);
	int err = 0;
	struct bio *bio = bytes ? page_bio(page, get_block, bytes, 0, &err) : nullptr;
	if (!bio) {
		if (!err) {
			zero_tail(page, 0);
			SetPageUptodate(page);
		} else {
			SetPageError(page);
		}
		unlock_page(page);
		return err;
	}
	zero_tail(page, bytes);
	bio->bi_opf = REQ_OP_READ;
	bio->bi_end_io = read_end_io;
	submit_bio(bio);
	return 0;
}

__attribute__((weak)) int block_write_full_page(struct page *page, get_block_t *get_block, struct writeback_control *)
{
	unsigned bytes = page_valid_bytes(page->mapping->host, page);
	int err = 0;
	struct bio *bio = bytes ? page_bio(page, get_block, bytes, 1, &err) : nullptr;
	if (!bio) {
		// Wholly past the end, or nowhere to write it.
		unlock_page(page);
		return err;
	}
	set_page_writeback(page);
	unlock_page(page);
	bio->bi_opf = REQ_OP_WRITE;
	bio->bi_end_io = write_end_io;
	submit_bio(bio);
	return 0;
}

__attribute__((weak)) int block_write_begin(struct address_space *mapping, loff_t pos, unsigned len, unsigned flags,
					    struct page **pagep, get_block_t *get_block)
{
	struct page *page = grab_cache_page_write_begin(mapping, (unsigned long)(pos >> PAGE_SHIFT), flags);
	if (!page)
		return -ENOMEM;
	if (!PageUptodate(page) && len != PAGE_SIZE) {
		// The write leaves part of the page as it is on the device.
		unsigned bytes = page_valid_bytes(mapping->host, page);
		int err = 0;
		struct bio *bio = bytes ? page_bio(page, get_block, bytes, 0, &err) : nullptr;
		if (bio) {
			bio->bi_opf = REQ_OP_READ;
			err = submit_bio_wait(bio);
			bio_put(bio);
		}
		if (err) {
			unlock_page(page);
			put_page(page);
			return err;
		}
		zero_tail(page, bio ? bytes : 0);
		SetPageUptodate(page);
	}
	*pagep = page;
	return 0;
}

__attribute__((weak)) void mpage_readahead(struct readahead_control *rac, get_block_t *get_block)
{
	struct page *page;
	while ((page = readahead_page(rac))) {
		block_read_full_page(page, get_block);
		put_page(page);
	}
}

} // extern "C"
