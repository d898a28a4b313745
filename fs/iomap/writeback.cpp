// Writeback of dirty pages of an extent-mapped file: each page's valid
// blocks are mapped by the file system and gathered, across pages, into
// I/O completion units of blocks contiguous in the file and on the device
// and of one kind, each a chain of bios whose completion ends the
// writeback of every page under it.
#include <asm/cacheflush.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/errseq.h>
#include <ovrin/fs.h>
#include <ovrin/highmem.h>
#include <ovrin/init.h>
#include <ovrin/iomap.h>
#include <ovrin/list_sort.h>
#include <ovrin/mm.h>
#include <ovrin/pagemap.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/trace_iomap.h>
#include <ovrin/writeback.h>

#include "iomap_internal.h"

namespace {

struct bio_set iomap_ioend_bioset;

// At most 10 writeback error reports per 5 seconds; kept in the bss.
struct ratelimit_state ioend_error_rs;
BSS_INIT_FIELD(ioend_error_rs_interval, ioend_error_rs.interval, DEFAULT_RATELIMIT_INTERVAL);
BSS_INIT_FIELD(ioend_error_rs_burst, ioend_error_rs.burst, DEFAULT_RATELIMIT_BURST);

void iomap_record_error(struct address_space *mapping, int error)
{
	__filemap_set_wb_err(mapping, error);
	if (mapping->host)
		errseq_set(&mapping->host->i_sb->s_wb_err, error);
	set_bit(error == -ENOSPC ? AS_ENOSPC : AS_EIO, &mapping->flags);
}

void iomap_finish_page_writeback(struct inode *inode, struct page *page, int error, unsigned len)
{
	struct iomap_page *iop = to_iomap_page(page);
	if (error) {
		SetPageError(page);
		iomap_record_error(inode->i_mapping, error);
	}
	WARN_ON_ONCE(blocks_per_page_of(inode) > 1 && !iop);
	WARN_ON_ONCE(iop && atomic_read(&iop->write_bytes_pending) <= 0);
	if (!iop || atomic_sub_and_test(int(len), &iop->write_bytes_pending))
		end_page_writeback(page);
}

void iomap_finish_ioend(struct iomap_ioend *ioend, int error)
{
	struct inode *inode = ioend->io_inode;
	struct bio *bio = &ioend->io_inline_bio;
	struct bio *last = ioend->io_bio, *next;
	u64 start = bio->bi_iter.bi_sector;
	loff_t offset = ioend->io_offset;
	bool quiet = bio_flagged(bio, BIO_QUIET);

	for (bio = &ioend->io_inline_bio; bio; bio = next) {
		struct bio_vec *bv;
		struct bvec_iter_all iter_all;
		// The last bio's private data is the unit, not a chained bio.
		next = bio == last ? nullptr : static_cast<struct bio *>(bio->bi_private);
		bio_for_each_segment_all(bv, bio, iter_all)
			iomap_finish_page_writeback(inode, bv->bv_page, error, bv->bv_len);
		bio_put(bio); // the unit goes with its inline bio
	}

	if (unlikely(error && !quiet) && __ratelimit(&ioend_error_rs))
		printk(KERN_ERR "%s: writeback error on inode %lu, offset %lld, sector %llu\n", inode->i_sb->s_id,
		       inode->i_ino, offset, start);
}

void iomap_writepage_end_bio(struct bio *bio)
{
	auto *ioend = static_cast<struct iomap_ioend *>(bio->bi_private);
	iomap_finish_ioend(ioend, blk_status_to_errno(bio->bi_status));
}

int iomap_submit_ioend(struct iomap_writepage_ctx *wpc, struct iomap_ioend *ioend, int error)
{
	ioend->io_bio->bi_private = ioend;
	ioend->io_bio->bi_end_io = iomap_writepage_end_bio;
	if (wpc->ops->prepare_ioend)
		error = wpc->ops->prepare_ioend(ioend, error);
	if (error) {
		// The unit holds the only reference: completing it now ends the
		// writeback of its pages with the error, without any I/O.
		ioend->io_bio->bi_status = errno_to_blk_status(error);
		bio_endio(ioend->io_bio);
		return error;
	}
	submit_bio(ioend->io_bio);
	return 0;
}

unsigned wbc_write_flags(const struct writeback_control *wbc)
{
	unsigned flags = 0;
	if (wbc->punt_to_cgroup)
		flags = REQ_CGROUP_PUNT;
	if (wbc->sync_mode == WB_SYNC_ALL)
		flags |= REQ_SYNC;
	else if (wbc->for_kupdate || wbc->for_background)
		flags |= REQ_BACKGROUND;
	return flags;
}

struct iomap_ioend *iomap_alloc_ioend(struct inode *inode, struct iomap_writepage_ctx *wpc, loff_t offset,
				      sector_t sector, struct writeback_control *wbc)
{
	struct bio *bio = bio_alloc_bioset(GFP_NOFS, BIO_MAX_PAGES, &iomap_ioend_bioset);
	iomap_bio_set_dev(bio, wpc->iomap.bdev);
	bio->bi_iter.bi_sector = sector;
	bio->bi_opf = REQ_OP_WRITE | wbc_write_flags(wbc);
	bio->bi_write_hint = inode->i_write_hint;

	struct iomap_ioend *ioend = container_of(bio, struct iomap_ioend, io_inline_bio);
	INIT_LIST_HEAD(&ioend->io_list);
	ioend->io_type = wpc->iomap.type;
	ioend->io_flags = wpc->iomap.flags;
	ioend->io_inode = inode;
	ioend->io_size = 0;
	ioend->io_offset = offset;
	ioend->io_private = nullptr;
	ioend->io_bio = bio;
	return ioend;
}

// A full bio goes out early, chained to the one that takes its place, so
// that the device can start while the unit grows.
struct bio *iomap_chain_bio(struct bio *prev)
{
	struct bio *bio = bio_alloc(GFP_NOFS, BIO_MAX_PAGES);
	bio->bi_disk = prev->bi_disk;
	bio->bi_partno = prev->bi_partno;
	bio->bi_opf = prev->bi_opf;
	bio->bi_write_hint = prev->bi_write_hint;
	bio->bi_iter.bi_sector = bio_end_sector(prev);
	bio_chain(prev, bio);
	bio_get(prev); // the completion walks it
	submit_bio(prev);
	return bio;
}

bool iomap_can_add_to_ioend(struct iomap_writepage_ctx *wpc, loff_t offset, sector_t sector)
{
	struct iomap_ioend *ioend = wpc->ioend;
	if ((wpc->iomap.flags & IOMAP_FLAG_SHARED) != (ioend->io_flags & IOMAP_FLAG_SHARED))
		return false;
	if (wpc->iomap.type != ioend->io_type)
		return false;
	if (offset != ioend->io_offset + loff_t(ioend->io_size))
		return false;
	return sector == bio_end_sector(ioend->io_bio);
}

void iomap_add_to_ioend(struct inode *inode, loff_t offset, struct page *page, struct iomap_page *iop,
			struct iomap_writepage_ctx *wpc, struct writeback_control *wbc, struct list_head *iolist)
{
	sector_t sector = iomap_sector(&wpc->iomap, offset);
	unsigned len = 1U << inode->i_blkbits;
	unsigned poff = offset & (PAGE_SIZE - 1);
	bool merged, same_page = false;

	if (!wpc->ioend || !iomap_can_add_to_ioend(wpc, offset, sector)) {
		if (wpc->ioend)
			list_add(&wpc->ioend->io_list, iolist);
		wpc->ioend = iomap_alloc_ioend(inode, wpc, offset, sector, wbc);
	}

	merged = __bio_try_merge_page(wpc->ioend->io_bio, page, len, poff, &same_page);
	if (iop)
		atomic_add(int(len), &iop->write_bytes_pending);

	if (!merged) {
		if (bio_full(wpc->ioend->io_bio, len))
			wpc->ioend->io_bio = iomap_chain_bio(wpc->ioend->io_bio);
		bio_add_page(wpc->ioend->io_bio, page, len, poff);
	}
	wpc->ioend->io_size += len;
}

int iomap_writepage_map(struct iomap_writepage_ctx *wpc, struct writeback_control *wbc, struct inode *inode,
			struct page *page, u64 end_offset)
{
	struct iomap_page *iop = to_iomap_page(page);
	unsigned len = 1U << inode->i_blkbits;
	unsigned nblocks = blocks_per_page_of(inode);
	u64 file_offset = u64(page_offset(page));
	int error = 0, count = 0;
	LIST_HEAD(submit_list);

	WARN_ON_ONCE(nblocks > 1 && !iop);
	WARN_ON_ONCE(iop && atomic_read(&iop->write_bytes_pending) != 0);

	for (unsigned i = 0; i < nblocks && file_offset < end_offset; i++, file_offset += len) {
		if (iop && !test_bit(int(i), iop->uptodate))
			continue;
		error = wpc->ops->map_blocks(wpc, inode, loff_t(file_offset));
		if (error)
			break;
		if (WARN_ON_ONCE(wpc->iomap.type == IOMAP_TYPE_INLINE))
			continue;
		if (wpc->iomap.type == IOMAP_TYPE_HOLE)
			continue;
		iomap_add_to_ioend(inode, loff_t(file_offset), page, iop, wpc, wbc, &submit_list);
		count++;
	}

	WARN_ON_ONCE(!wpc->ioend && !list_empty(&submit_list));
	WARN_ON_ONCE(!PageLocked(page));
	WARN_ON_ONCE(PageWriteback(page));
	WARN_ON_ONCE(PageDirty(page));

	if (unlikely(error)) {
		// Blocks already queued complete normally and carry the error
		// through their units; a page with none loses its valid state.
		if (wpc->ops->discard_page)
			wpc->ops->discard_page(page, loff_t(file_offset));
		if (!count) {
			ClearPageUptodate(page);
			unlock_page(page);
			goto done;
		}
	}

	__test_set_page_writeback(page, false);
	unlock_page(page);

	{
		struct iomap_ioend *ioend, *next;
		list_for_each_entry_safe(ioend, next, &submit_list, io_list) {
			list_del_init(&ioend->io_list);
			int error2 = iomap_submit_ioend(wpc, ioend, error);
			if (error2 && !error)
				error = error2;
		}
	}

	// A truncate racing with writeback left nothing of the page to write.
	if (!count)
		end_page_writeback(page);
done:
	if (error)
		iomap_record_error(page->mapping, error);
	return error;
}

int iomap_do_writepage(struct page *page, struct writeback_control *wbc, void *data)
{
	auto *wpc = static_cast<struct iomap_writepage_ctx *>(data);
	struct inode *inode = page->mapping->host;
	unsigned long end_index;
	u64 end_offset;
	loff_t offset;

	trace_iomap_writepage(inode, static_cast<unsigned long>(page_offset(page)), PAGE_SIZE);

	// Direct reclaim would recurse into the file system: leave the page
	// to the flusher.
	if (WARN_ON_ONCE((current->flags & (PF_MEMALLOC | PF_KSWAPD)) == PF_MEMALLOC))
		goto redirty;

	offset = i_size_read(inode);
	end_index = static_cast<unsigned long>(offset >> PAGE_SHIFT);
	if (page->index < end_index) {
		end_offset = u64(page_offset(page)) + PAGE_SIZE;
	} else {
		unsigned offset_into_page = unsigned(offset) & (PAGE_SIZE - 1);
		// Wholly past the end: a truncate is under way.
		if (page->index > end_index || !offset_into_page)
			goto redirty;
		// The page straddling the end: bytes past it were never
		// written and must not reach the device.
		void *kaddr = kmap_atomic(page);
		memset(static_cast<char *>(kaddr) + offset_into_page, 0, PAGE_SIZE - offset_into_page);
		kunmap_atomic(kaddr);
		flush_dcache_page(page);
		end_offset = u64(offset);
	}

	return iomap_writepage_map(wpc, wbc, inode, page, end_offset);

redirty:
	redirty_page_for_writepage(wbc, page);
	unlock_page(page);
	return 0;
}

bool iomap_ioend_can_merge(struct iomap_ioend *ioend, struct iomap_ioend *next)
{
	if (ioend->io_bio->bi_status != next->io_bio->bi_status)
		return false;
	if ((ioend->io_flags & IOMAP_FLAG_SHARED) ^ (next->io_flags & IOMAP_FLAG_SHARED))
		return false;
	if ((ioend->io_type == IOMAP_TYPE_UNWRITTEN) ^ (next->io_type == IOMAP_TYPE_UNWRITTEN))
		return false;
	return ioend->io_offset + loff_t(ioend->io_size) == next->io_offset;
}

int iomap_ioend_compare(void *, const struct list_head *a, const struct list_head *b)
{
	const struct iomap_ioend *ia = container_of(a, struct iomap_ioend, io_list);
	const struct iomap_ioend *ib = container_of(b, struct iomap_ioend, io_list);
	if (ia->io_offset < ib->io_offset)
		return -1;
	return ia->io_offset > ib->io_offset ? 1 : 0;
}

} // namespace

extern "C" int __init iomap_init(void)
{
	if (iomap_ioend_bioset.bio_slab) // the test images set it up themselves, maybe twice
		return 0;
	return bioset_init(&iomap_ioend_bioset, 4 * (PAGE_SIZE / 512), offsetof(struct iomap_ioend, io_inline_bio),
			   BIOSET_NEED_BVECS);
}
fs_initcall(iomap_init);

extern "C" void iomap_finish_ioends(struct iomap_ioend *ioend, int error)
{
	LIST_HEAD(tmp);
	list_replace_init(&ioend->io_list, &tmp);
	iomap_finish_ioend(ioend, error);
	while (!list_empty(&tmp)) {
		ioend = list_first_entry(&tmp, struct iomap_ioend, io_list);
		list_del_init(&ioend->io_list);
		iomap_finish_ioend(ioend, error);
	}
}

extern "C" void iomap_ioend_try_merge(struct iomap_ioend *ioend, struct list_head *more_ioends,
				      void (*merge_private)(struct iomap_ioend *ioend, struct iomap_ioend *next))
{
	INIT_LIST_HEAD(&ioend->io_list);
	while (!list_empty(more_ioends)) {
		struct iomap_ioend *next = list_first_entry(more_ioends, struct iomap_ioend, io_list);
		if (!iomap_ioend_can_merge(ioend, next))
			break;
		list_move_tail(&next->io_list, &ioend->io_list);
		ioend->io_size += next->io_size;
		if (next->io_private && merge_private)
			merge_private(ioend, next);
	}
}

extern "C" void iomap_sort_ioends(struct list_head *ioend_list)
{
	list_sort(nullptr, ioend_list, iomap_ioend_compare);
}

extern "C" int iomap_writepage(struct page *page, struct writeback_control *wbc, struct iomap_writepage_ctx *wpc,
			       const struct iomap_writeback_ops *ops)
{
	wpc->ops = ops;
	int ret = iomap_do_writepage(page, wbc, wpc);
	if (!wpc->ioend)
		return ret;
	return iomap_submit_ioend(wpc, wpc->ioend, ret);
}

extern "C" int iomap_writepages(struct address_space *mapping, struct writeback_control *wbc,
				struct iomap_writepage_ctx *wpc, const struct iomap_writeback_ops *ops)
{
	wpc->ops = ops;
	int ret = write_cache_pages(mapping, wbc, iomap_do_writepage, wpc);
	if (!wpc->ioend)
		return ret;
	return iomap_submit_ioend(wpc, wpc->ioend, ret);
}
