// Bounce buffers: a device that cannot reach every page by DMA gets a
// clone of each bio whose out-of-reach pages are swapped for reachable
// ones from a reserve pool; data is copied in for writes and back for
// reads, and the source bio completes when the clone does.
#include <ovrin/bio.h>
#include <ovrin/blk-integrity.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/highmem.h>
#include <ovrin/init.h>
#include <ovrin/mempool.h>
#include <ovrin/mm.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace_block.h>
#include <ovrin/vmstat.h>
#include <asm/cacheflush.h>

#include "blk.h"

#define POOL_SIZE 64
#define ISA_POOL_SIZE 16
#define BIO_POOL_SIZE 2

namespace {

constinit mempool_t page_pool, isa_page_pool;
constinit struct bio_set bounce_bio_set, bounce_bio_split;
constinit bool bounce_sets_made;
DEFINE_MUTEX(isa_mutex);

// The bio sets, made with whichever pool comes first.
void init_bounce_bioset(void)
{
	if (bounce_sets_made)
		return;
	bounce_sets_made = true;
	BUG_ON(bioset_init(&bounce_bio_set, BIO_POOL_SIZE, 0, BIOSET_NEED_BVECS));
	BUG_ON(bioset_integrity_create(&bounce_bio_set, BIO_POOL_SIZE));
	BUG_ON(bioset_init(&bounce_bio_split, BIO_POOL_SIZE, 0, 0));
}

void *mempool_alloc_pages_isa(gfp_t gfp_mask, void *data)
{
	return mempool_alloc_pages(gfp_mask | GFP_DMA, data);
}

bool bio_is_passthrough(const struct bio *bio)
{
	const unsigned op = bio_op(bio);
	return op >= REQ_OP_SCSI_IN && op <= REQ_OP_DRV_OUT;
}

// Copies a read's data from the clone's bounce pages back into the
// source's pages.
void copy_to_high_bio_irq(struct bio *to, struct bio *from)
{
	struct bio_vec tovec, fromvec;
	struct bvec_iter iter;
	// The clone's position is not the source's: it starts at its first
	// vector.
	struct bvec_iter from_iter = from->bi_iter;
	from_iter.bi_idx = 0;
	from_iter.bi_bvec_done = 0;
	from_iter.bi_size = to->bi_iter.bi_size;
	__bio_for_each_segment(tovec, to, iter, to->bi_iter) {
		fromvec = bvec_iter_bvec(from->bi_io_vec, from_iter);
		if (tovec.bv_page != fromvec.bv_page) {
			const char *vfrom = static_cast<const char *>(page_address(fromvec.bv_page)) + tovec.bv_offset;
			char *vto = static_cast<char *>(kmap_atomic(tovec.bv_page));
			memcpy(vto + tovec.bv_offset, vfrom, tovec.bv_len);
			kunmap_atomic(vto);
			flush_dcache_page(tovec.bv_page);
		}
		bio_advance_iter(from, &from_iter, tovec.bv_len);
	}
}

void bounce_end_io(struct bio *bio, mempool_t *pool)
{
	struct bio *bio_orig = static_cast<struct bio *>(bio->bi_private);
	struct bio_vec *bvec, orig_vec;
	struct bvec_iter orig_iter = bio_orig->bi_iter;
	struct bvec_iter_all iter_all;
	bio_for_each_segment_all(bvec, bio, iter_all) {
		orig_vec = bvec_iter_bvec(bio_orig->bi_io_vec, orig_iter);
		if (bvec->bv_page != orig_vec.bv_page) {
			mod_zone_page_state(page_zone(bvec->bv_page), NR_BOUNCE, -1);
			mempool_free(bvec->bv_page, pool);
		}
		bio_advance_iter(bio_orig, &orig_iter, orig_vec.bv_len);
	}
	bio_orig->bi_status = bio->bi_status;
	bio_endio(bio_orig);
	bio_put(bio);
}

void bounce_end_io_write(struct bio *bio)
{
	bounce_end_io(bio, &page_pool);
}
void bounce_end_io_write_isa(struct bio *bio)
{
	bounce_end_io(bio, &isa_page_pool);
}

void __bounce_end_io_read(struct bio *bio, mempool_t *pool)
{
	struct bio *bio_orig = static_cast<struct bio *>(bio->bi_private);
	if (!bio->bi_status)
		copy_to_high_bio_irq(bio_orig, bio);
	bounce_end_io(bio, pool);
}

void bounce_end_io_read(struct bio *bio)
{
	__bounce_end_io_read(bio, &page_pool);
}
void bounce_end_io_read_isa(struct bio *bio)
{
	__bounce_end_io_read(bio, &isa_page_pool);
}

// A clone with one vector per page segment of the source (its data
// still the source's pages); null when it cannot be made.
struct bio *bounce_clone_bio(struct bio *bio_src, gfp_t gfp_mask, struct bio_set *bs)
{
	struct bvec_iter iter;
	struct bio_vec bv;
	unsigned nr = 0;
	bio_for_each_segment(bv, bio_src, iter)
		nr++;
	struct bio *bio = bio_alloc_bioset(gfp_mask, nr, bs);
	if (!bio)
		return nullptr;
	bio->bi_disk = bio_src->bi_disk;
	bio->bi_opf = bio_src->bi_opf;
	bio->bi_ioprio = bio_src->bi_ioprio;
	bio->bi_write_hint = bio_src->bi_write_hint;
	bio->bi_iter.bi_sector = bio_src->bi_iter.bi_sector;
	bio->bi_iter.bi_size = bio_src->bi_iter.bi_size;
	switch (bio_op(bio)) {
	case REQ_OP_DISCARD:
	case REQ_OP_SECURE_ERASE:
	case REQ_OP_WRITE_ZEROES:
		break;
	case REQ_OP_WRITE_SAME:
		bio->bi_io_vec[bio->bi_vcnt++] = bio_src->bi_io_vec[0];
		break;
	default:
		bio_for_each_segment(bv, bio_src, iter)
			bio->bi_io_vec[bio->bi_vcnt++] = bv;
		break;
	}
	if (bio_integrity(bio_src) && bio_integrity_clone(bio, bio_src, gfp_mask) < 0) {
		bio_put(bio);
		return nullptr;
	}
	bio_clone_blkg_association(bio, bio_src);
	u64 now = ktime_get_ns() & ((1ULL << 51) - 1);
	bio->bi_issue.value = (bio->bi_issue.value & (1ULL << 63)) | ((u64(bio_sectors(bio)) & 0xfff) << 51) | now;
	return bio;
}

void __blk_queue_bounce(struct request_queue *q, struct bio **bio_orig, mempool_t *pool)
{
	const bool passthrough = bio_is_passthrough(*bio_orig);
	struct bio_vec from;
	struct bvec_iter iter;
	unsigned i = 0;
	bool bounce = false;
	unsigned sectors = 0;

	bio_for_each_segment(from, *bio_orig, iter) {
		if (i++ < BIO_MAX_PAGES)
			sectors += from.bv_len >> 9;
		if (page_to_pfn(from.bv_page) > q->limits.bounce_pfn)
			bounce = true;
	}
	if (!bounce)
		return;

	// File-system bios go at most 256 segments at a time: the rest is
	// resubmitted and bounced on its own turn.
	if (!passthrough && sectors < bio_sectors(*bio_orig)) {
		struct bio *front = bio_split(*bio_orig, int(sectors), GFP_NOIO, &bounce_bio_split);
		bio_chain(front, *bio_orig);
		submit_bio_noacct(*bio_orig);
		*bio_orig = front;
	}

	struct bio *bio = bounce_clone_bio(*bio_orig, GFP_NOIO, passthrough ? nullptr : &bounce_bio_set);
	if (unlikely(!bio)) {
		// Pass-through clones come from the general allocator and
		// integrity payloads may be refused: the source ends here,
		// once, and the caller has nothing left to submit.
		(*bio_orig)->bi_status = BLK_STATUS_RESOURCE;
		bio_endio(*bio_orig);
		*bio_orig = nullptr;
		return;
	}

	for (struct bio_vec *to = bio->bi_io_vec; to < bio->bi_io_vec + bio->bi_vcnt; to++) {
		struct page *page = to->bv_page;
		if (page_to_pfn(page) <= q->limits.bounce_pfn)
			continue;
		to->bv_page = static_cast<struct page *>(mempool_alloc(pool, q->bounce_gfp));
		mod_zone_page_state(page_zone(to->bv_page), NR_BOUNCE, 1);
		if (op_is_write(bio_op(*bio_orig))) {
			flush_dcache_page(page);
			char *vfrom = static_cast<char *>(kmap_atomic(page));
			memcpy(static_cast<char *>(page_address(to->bv_page)) + to->bv_offset, vfrom + to->bv_offset,
			       to->bv_len);
			kunmap_atomic(vfrom);
		}
	}

	trace_block_bio_bounce(q, *bio_orig);
	bio_set_flag(bio, BIO_BOUNCED);
	const bool write = op_is_write(bio_op(*bio_orig));
	if (pool == &page_pool)
		bio->bi_end_io = write ? bounce_end_io_write : bounce_end_io_read;
	else
		bio->bi_end_io = write ? bounce_end_io_write_isa : bounce_end_io_read_isa;
	bio->bi_private = *bio_orig;
	*bio_orig = bio;
}

} // namespace

extern "C" {

int init_emergency_isa_pool(void)
{
	ovrin::mutex_guard guard(isa_mutex);
	if (isa_page_pool.elements)
		return 0;
	int ret = mempool_init(&isa_page_pool, ISA_POOL_SIZE, mempool_alloc_pages_isa, mempool_free_pages, nullptr);
	BUG_ON(ret);
	pr_info("bounce: isa pool size: %d pages\n", ISA_POOL_SIZE);
	init_bounce_bioset();
	return 0;
}

int init_emergency_pool(void)
{
	// Every page is within reach of a device that reaches low memory.
	if (max_pfn <= max_low_pfn)
		return 0;
	int ret = mempool_init_page_pool(&page_pool, POOL_SIZE, 0);
	BUG_ON(ret);
	pr_info("bounce: pool size: %d pages\n", POOL_SIZE);
	init_bounce_bioset();
	return 0;
}
device_initcall(init_emergency_pool);

void blk_queue_bounce(struct request_queue *q, struct bio **bio_orig)
{
	if (!bio_has_data(*bio_orig))
		return;
	mempool_t *pool;
	if (!(q->bounce_gfp & GFP_DMA)) {
		if (q->limits.bounce_pfn >= blk_max_pfn)
			return;
		pool = &page_pool;
	} else {
		BUG_ON(!isa_page_pool.elements);
		pool = &isa_page_pool;
	}
	__blk_queue_bounce(q, bio_orig, pool);
}

} // extern "C"
