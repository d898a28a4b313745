// Multi-page bio I/O for block-mapped files: pages whose blocks lie
// together on the device go into one large bio without buffer heads; any
// other layout (buffers already attached, a hole before data, blocks out
// of order, data the file system already supplied) falls back to the
// buffer-head path one page at a time.
#include <ovrin/bio.h>
#include <ovrin/blkdev.h>
#include <ovrin/buffer_head.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/highmem.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/writeback.h>
#include <asm/cacheflush.h>

namespace {

constexpr unsigned MPAGE_MAX_PAGES = 256; // pages one bio takes at most

void mpage_end_io(struct bio *bio)
{
	bool write = op_is_write(bio_op(bio));
	int err = blk_status_to_errno(bio->bi_status);
	struct bio_vec *bv;
	struct bvec_iter_all iter_all;
	// Page by page: pages that lie together in memory share a vector.
	bio_for_each_segment_all(bv, bio, iter_all)
		page_endio(bv->bv_page, write, err);
	bio_put(bio);
}

struct bio *mpage_bio_submit(unsigned op, unsigned op_flags, struct bio *bio)
{
	bio->bi_end_io = mpage_end_io;
	bio->bi_opf = op | op_flags;
	guard_bio_eod(bio);
	submit_bio(bio);
	return nullptr;
}

struct bio *mpage_alloc(struct block_device *bdev, sector_t first_sector, unsigned nr_vecs, gfp_t gfp)
{
	// Only the ordinary kernel bits: the bio set's own pool is the
	// fallback, not the caller's special flags.
	gfp &= GFP_KERNEL;
	struct bio *bio = bio_alloc(gfp, nr_vecs);
	if (!bio && (current->flags & PF_MEMALLOC)) {
		while (!bio && (nr_vecs /= 2))
			bio = bio_alloc(gfp, nr_vecs);
	}
	if (bio) {
		bio->bi_disk = bdev->bd_disk;
		bio->bi_partno = bdev->bd_partno;
		bio->bi_iter.bi_sector = first_sector;
	}
	return bio;
}

struct mpage_readpage_args {
	struct bio *bio;
	struct page *page;
	unsigned nr_pages;
	bool is_readahead;
	sector_t last_block_in_bio;
	struct buffer_head map_bh;
	unsigned long first_logical_block;
	get_block_t *get_block;
};

// The file system's answer already holds the data: the page's buffer for
// that block takes the answer's state.
void map_buffer_to_page(struct page *page, struct buffer_head *bh, unsigned page_block)
{
	struct inode *inode = page->mapping->host;
	if (!page_has_buffers(page)) {
		// A page of one block needs no buffer to say it is up to date.
		if (inode->i_blkbits == PAGE_SHIFT && buffer_uptodate(bh)) {
			SetPageUptodate(page);
			return;
		}
		create_empty_buffers(page, 1UL << inode->i_blkbits, 0);
	}
	struct buffer_head *page_bh = page_buffers(page);
	while (page_block--)
		page_bh = page_bh->b_this_page;
	page_bh->b_state = bh->b_state;
	page_bh->b_bdev = bh->b_bdev;
	page_bh->b_blocknr = bh->b_blocknr;
}

struct bio *do_mpage_readpage(struct mpage_readpage_args *args)
{
	struct page *page = args->page;
	struct inode *inode = page->mapping->host;
	const unsigned blkbits = inode->i_blkbits;
	const unsigned blocks_per_page = PAGE_SIZE >> blkbits;
	const unsigned blocksize = 1U << blkbits;
	struct buffer_head *map_bh = &args->map_bh;
	sector_t blocks[MAX_BUF_PER_PAGE];
	unsigned page_block;
	unsigned first_hole = blocks_per_page;
	struct block_device *bdev = nullptr;
	bool fully_mapped = true;
	unsigned op_flags;
	gfp_t gfp;

	if (args->is_readahead) {
		op_flags = REQ_RAHEAD;
		gfp = mapping_gfp_mask(page->mapping) | __GFP_NORETRY | __GFP_NOWARN;
	} else {
		op_flags = 0;
		gfp = mapping_gfp_mask(page->mapping) & GFP_KERNEL;
	}

	if (page_has_buffers(page))
		goto confused;

	{
		u64 block_in_file = u64(page->index) << (PAGE_SHIFT - blkbits);
		u64 last_block = block_in_file + u64(args->nr_pages) * blocks_per_page;
		u64 last_block_in_file = u64(i_size_read(inode) + blocksize - 1) >> blkbits;
		if (last_block > last_block_in_file)
			last_block = last_block_in_file;
		page_block = 0;

		// The answer for the previous page may reach into this one.
		unsigned nblocks = unsigned(map_bh->b_size >> blkbits);
		if (buffer_mapped(map_bh) && block_in_file > args->first_logical_block &&
		    block_in_file < args->first_logical_block + nblocks) {
			unsigned map_offset = unsigned(block_in_file - args->first_logical_block);
			unsigned last = nblocks - map_offset;
			for (unsigned relative_block = 0;; relative_block++) {
				if (relative_block == last) {
					clear_buffer_mapped(map_bh);
					break;
				}
				if (page_block == blocks_per_page)
					break;
				blocks[page_block] = sector_t(map_bh->b_blocknr + map_offset + relative_block);
				page_block++;
				block_in_file++;
			}
			bdev = map_bh->b_bdev;
		}

		map_bh->b_page = page;
		while (page_block < blocks_per_page) {
			map_bh->b_state = 0;
			map_bh->b_size = 0;
			if (block_in_file < last_block) {
				map_bh->b_size = size_t(last_block - block_in_file) << blkbits;
				if (args->get_block(inode, block_in_file, map_bh, 0))
					goto confused;
				args->first_logical_block = (unsigned long)block_in_file;
			}
			if (!buffer_mapped(map_bh)) {
				fully_mapped = false;
				if (first_hole == blocks_per_page)
					first_hole = page_block;
				page_block++;
				block_in_file++;
				continue;
			}
			// The file system has the data already (inline, say).
			if (buffer_uptodate(map_bh)) {
				map_buffer_to_page(page, map_bh, page_block);
				goto confused;
			}
			if (first_hole != blocks_per_page)
				goto confused; // data after a hole
			if (page_block && blocks[page_block - 1] != sector_t(map_bh->b_blocknr) - 1)
				goto confused; // not in order on the device
			nblocks = unsigned(map_bh->b_size >> blkbits);
			for (unsigned relative_block = 0;; relative_block++) {
				if (relative_block == nblocks) {
					clear_buffer_mapped(map_bh);
					break;
				}
				if (page_block == blocks_per_page)
					break;
				blocks[page_block] = sector_t(map_bh->b_blocknr + relative_block);
				page_block++;
				block_in_file++;
			}
			bdev = map_bh->b_bdev;
		}
	}

	if (first_hole != blocks_per_page) {
		u8 *p = static_cast<u8 *>(kmap_atomic(page));
		memset(p + (first_hole << blkbits), 0, PAGE_SIZE - (first_hole << blkbits));
		kunmap_atomic(p);
		flush_dcache_page(page);
		if (first_hole == 0) {
			SetPageUptodate(page);
			unlock_page(page);
			goto out;
		}
	} else if (fully_mapped) {
		SetPageMappedToDisk(page);
	}

	// This page does not continue the open bio.
	if (args->bio && args->last_block_in_bio != blocks[0] - 1)
		args->bio = mpage_bio_submit(REQ_OP_READ, op_flags, args->bio);

alloc_new:
	if (!args->bio) {
		if (first_hole == blocks_per_page) {
			if (!bdev_read_page(bdev, blocks[0] << (blkbits - 9), page))
				goto out;
		}
		args->bio =
			mpage_alloc(bdev, blocks[0] << (blkbits - 9), ovrin::min(args->nr_pages, MPAGE_MAX_PAGES), gfp);
		if (!args->bio)
			goto confused;
	}
	{
		unsigned length = first_hole << blkbits;
		if (bio_add_page(args->bio, page, length, 0) < int(length)) {
			args->bio = mpage_bio_submit(REQ_OP_READ, op_flags, args->bio);
			goto alloc_new;
		}
	}
	{
		unsigned relative_block = unsigned(args->first_logical_block + (map_bh->b_size >> blkbits) -
						   ((u64(page->index) << (PAGE_SHIFT - blkbits)) + blocks_per_page));
		bool boundary = buffer_boundary(map_bh) && relative_block == 0;
		if (boundary || first_hole != blocks_per_page)
			args->bio = mpage_bio_submit(REQ_OP_READ, op_flags, args->bio);
		else
			args->last_block_in_bio = blocks[blocks_per_page - 1];
	}
out:
	return args->bio;

confused:
	if (args->bio)
		args->bio = mpage_bio_submit(REQ_OP_READ, op_flags, args->bio);
	if (!PageUptodate(page))
		block_read_full_page(page, args->get_block);
	else
		unlock_page(page);
	goto out;
}

struct mpage_data {
	struct bio *bio;
	sector_t last_block_in_bio;
	get_block_t *get_block;
	unsigned use_writepage;
};

// The buffers up to the first unmapped one were written with the page.
void clean_buffers(struct page *page, unsigned first_unmapped)
{
	unsigned buffer_counter = 0;
	if (!page_has_buffers(page))
		return;
	struct buffer_head *head = page_buffers(page);
	struct buffer_head *bh = head;
	do {
		if (buffer_counter++ == first_unmapped)
			break;
		clear_buffer_dirty(bh);
		bh = bh->b_this_page;
	} while (bh != head);
	// Buffers left on a clean, up-to-date page only cost memory.
	if (buffer_heads_over_limit && PageUptodate(page))
		try_to_free_buffers(page);
}

int __mpage_writepage(struct page *page, struct writeback_control *wbc, void *data)
{
	auto *mpd = static_cast<struct mpage_data *>(data);
	struct bio *bio = mpd->bio;
	struct address_space *mapping = page->mapping;
	struct inode *inode = mapping->host;
	const unsigned blkbits = inode->i_blkbits;
	const unsigned blocks_per_page = PAGE_SIZE >> blkbits;
	sector_t blocks[MAX_BUF_PER_PAGE];
	unsigned page_block;
	unsigned first_unmapped = blocks_per_page;
	struct block_device *bdev = nullptr;
	bool boundary = false;
	sector_t boundary_block = 0;
	struct block_device *boundary_bdev = nullptr;
	unsigned long end_index;
	loff_t i_size = i_size_read(inode);
	int ret = 0;
	unsigned op_flags = 0;
	if (wbc->punt_to_cgroup)
		op_flags |= REQ_CGROUP_PUNT;
	if (wbc->sync_mode == WB_SYNC_ALL)
		op_flags |= REQ_SYNC;
	else if (wbc->for_kupdate || wbc->for_background)
		op_flags |= REQ_BACKGROUND;

	if (page_has_buffers(page)) {
		struct buffer_head *head = page_buffers(page);
		struct buffer_head *bh = head;
		page_block = 0;
		do {
			BUG_ON(buffer_locked(bh));
			if (!buffer_mapped(bh)) {
				// Unmapped dirty buffers are the file system's
				// delayed allocations: not ours to place.
				if (buffer_dirty(bh))
					goto confused;
				if (first_unmapped == blocks_per_page)
					first_unmapped = page_block;
				continue;
			}
			if (first_unmapped != blocks_per_page)
				goto confused; // mapped after a hole
			if (!buffer_dirty(bh) || !buffer_uptodate(bh))
				goto confused;
			if (page_block && bh->b_blocknr != blocks[page_block - 1] + 1)
				goto confused;
			blocks[page_block++] = sector_t(bh->b_blocknr);
			boundary = buffer_boundary(bh);
			if (boundary) {
				boundary_block = sector_t(bh->b_blocknr);
				boundary_bdev = bh->b_bdev;
			}
			bdev = bh->b_bdev;
		} while ((bh = bh->b_this_page) != head);
		if (first_unmapped)
			goto page_is_mapped;
		// Nothing mapped at all: the page was dirtied by hand.
		goto confused;
	}

	{
		// No buffers: the page must be up to date to be written whole.
		BUG_ON(!PageUptodate(page));
		u64 block_in_file = u64(page->index) << (PAGE_SHIFT - blkbits);
		u64 last_block = u64(i_size - 1) >> blkbits;
		struct buffer_head map_bh = {};
		map_bh.b_page = page;
		for (page_block = 0; page_block < blocks_per_page;) {
			map_bh.b_state = 0;
			map_bh.b_size = 1UL << blkbits;
			if (mpd->get_block(inode, block_in_file, &map_bh, 1))
				goto confused;
			if (buffer_new(&map_bh))
				clean_bdev_aliases(map_bh.b_bdev, map_bh.b_blocknr, 1);
			if (buffer_boundary(&map_bh)) {
				boundary_block = sector_t(map_bh.b_blocknr);
				boundary_bdev = map_bh.b_bdev;
			}
			if (page_block && map_bh.b_blocknr != blocks[page_block - 1] + 1)
				goto confused;
			blocks[page_block++] = sector_t(map_bh.b_blocknr);
			boundary = buffer_boundary(&map_bh);
			bdev = map_bh.b_bdev;
			if (block_in_file == last_block)
				break;
			block_in_file++;
		}
		BUG_ON(page_block == 0);
		first_unmapped = page_block;
	}

page_is_mapped:
	end_index = (unsigned long)(i_size >> PAGE_SHIFT);
	if (page->index >= end_index) {
		unsigned offset = unsigned(i_size & (PAGE_SIZE - 1));
		if (page->index > end_index || !offset)
			goto confused;
		// A mapping of the file may have written past its end.
		u8 *p = static_cast<u8 *>(kmap_atomic(page));
		memset(p + offset, 0, PAGE_SIZE - offset);
		kunmap_atomic(p);
		flush_dcache_page(page);
	}

	if (bio && mpd->last_block_in_bio != blocks[0] - 1)
		bio = mpage_bio_submit(REQ_OP_WRITE, op_flags, bio);

alloc_new:
	if (!bio) {
		if (first_unmapped == blocks_per_page) {
			if (!bdev_write_page(bdev, blocks[0] << (blkbits - 9), page, wbc))
				goto out;
		}
		bio = mpage_alloc(bdev, blocks[0] << (blkbits - 9), MPAGE_MAX_PAGES, GFP_NOFS | __GFP_HIGH);
		if (!bio)
			goto confused;
		bio->bi_write_hint = inode->i_write_hint;
	}
	{
		unsigned length = first_unmapped << blkbits;
		if (bio_add_page(bio, page, length, 0) < int(length)) {
			bio = mpage_bio_submit(REQ_OP_WRITE, op_flags, bio);
			goto alloc_new;
		}
	}
	clean_buffers(page, first_unmapped);
	BUG_ON(PageWriteback(page));
	set_page_writeback(page);
	unlock_page(page);
	if (boundary || first_unmapped != blocks_per_page) {
		bio = mpage_bio_submit(REQ_OP_WRITE, op_flags, bio);
		if (boundary_block)
			write_boundary_block(boundary_bdev, boundary_block, 1U << blkbits);
	} else {
		mpd->last_block_in_bio = blocks[blocks_per_page - 1];
	}
	goto out;

confused:
	if (bio)
		bio = mpage_bio_submit(REQ_OP_WRITE, op_flags, bio);
	if (mpd->use_writepage) {
		ret = mapping->a_ops->writepage(page, wbc);
		// Kept for the next fsync: the page walk goes on.
		mapping_set_error(mapping, ret);
	} else {
		ret = -EAGAIN;
	}
out:
	mpd->bio = bio;
	return ret;
}

} // namespace

extern "C" {

void mpage_readahead(struct readahead_control *rac, get_block_t *get_block)
{
	struct mpage_readpage_args args = {};
	args.get_block = get_block;
	args.is_readahead = true;
	struct page *page;
	while ((page = readahead_page(rac))) {
		args.page = page;
		args.nr_pages = rac->_nr_pages;
		args.bio = do_mpage_readpage(&args);
		put_page(page);
	}
	if (args.bio)
		mpage_bio_submit(REQ_OP_READ, REQ_RAHEAD, args.bio);
}

int mpage_readpage(struct page *page, get_block_t *get_block)
{
	struct mpage_readpage_args args = {};
	args.page = page;
	args.nr_pages = 1;
	args.get_block = get_block;
	args.bio = do_mpage_readpage(&args);
	if (args.bio)
		mpage_bio_submit(REQ_OP_READ, 0, args.bio);
	return 0;
}

int mpage_writepages(struct address_space *mapping, struct writeback_control *wbc, get_block_t *get_block)
{
	struct blk_plug plug;
	int ret;
	blk_start_plug(&plug);
	if (!get_block) {
		ret = generic_writepages(mapping, wbc);
	} else {
		struct mpage_data mpd = {};
		mpd.get_block = get_block;
		mpd.use_writepage = 1;
		ret = write_cache_pages(mapping, wbc, __mpage_writepage, &mpd);
		if (mpd.bio)
			mpage_bio_submit(REQ_OP_WRITE, wbc->sync_mode == WB_SYNC_ALL ? REQ_SYNC : 0, mpd.bio);
	}
	blk_finish_plug(&plug);
	return ret;
}

int mpage_writepage(struct page *page, get_block_t *get_block, struct writeback_control *wbc)
{
	struct mpage_data mpd = {};
	mpd.get_block = get_block;
	int ret = __mpage_writepage(page, wbc, &mpd);
	if (mpd.bio)
		mpage_bio_submit(REQ_OP_WRITE, wbc->sync_mode == WB_SYNC_ALL ? REQ_SYNC : 0, mpd.bio);
	return ret;
}

} // extern "C"
