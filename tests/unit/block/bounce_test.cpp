// Bounce buffers on a memdisk that reaches only low page frames: which
// pages the driver gets instead of the caller's, that data crosses in
// the right direction (and not after a failed read), that every bounce
// page is counted and given back, how long bios are cut, and that a
// clone that cannot be made ends its source once.
#include "mq_fixture.h"
#include "../mm/slab_hooks.h"

#include <ovrin/blk-integrity.h>
#include <ovrin/err.h>
#include <ovrin/vmstat.h>

using namespace mqtest;

namespace {

unsigned long bounce_pages()
{
	return global_zone_page_state(NR_BOUNCE);
}

// What the driver saw: the pages of the first request's first bio, and
// how many bounce pages were out meanwhile.
struct seen_bio {
	int requests;
	struct page *pages[2];
	bool bounced;
	bool payload;
	unsigned long in_flight;
};
seen_bio seen;
unsigned long bounce_before;

blk_status_t look_at_bio(struct memdisk *, struct request *rq, bool)
{
	if (seen.requests++)
		return BLK_STATUS_OK;
	for (unsigned i = 0; i < 2 && i < rq->bio->bi_vcnt; i++)
		seen.pages[i] = rq->bio->bi_io_vec[i].bv_page;
	seen.bounced = bio_flagged(rq->bio, BIO_BOUNCED);
	seen.payload = bio_integrity(rq->bio) != nullptr;
	seen.in_flight = bounce_pages() - bounce_before;
	return BLK_STATUS_OK;
}

bool filled_with(struct page *page, u8 seed)
{
	const u8 *p = static_cast<const u8 *>(page_address(page));
	for (unsigned i = 0; i < PAGE_SIZE; i++)
		if (p[i] != u8(seed + i * 13))
			return false;
	return true;
}

struct bounce_row {
	const char *what;
	unsigned op;
	bool device_fails;
	blk_status_t expected;
	// Contents of the caller's pages after the bio: the seeds, or 0xEE
	// for untouched.
	u8 low_after, high_after;
	// Protection data on the disk: the clone carries the payload, and a
	// read is copied back only after its verification.
	bool integrity;
};

constexpr struct blk_integrity nop_8_per_512 = {nullptr, 0, 8, 9, 0};

alignas(PAGE_SIZE) u8 low_page[PAGE_SIZE];

constexpr bounce_row bounce_rows[] = {
	{"write", REQ_OP_WRITE, false, BLK_STATUS_OK, 1, 2, false},
	{"read", REQ_OP_READ, false, BLK_STATUS_OK, 3, 4, false},
	{"read the device fails", REQ_OP_READ, true, BLK_STATUS_IOERR, 0xEE, 0xEE, false},
	{"write with protection data", REQ_OP_WRITE, false, BLK_STATUS_OK, 1, 2, true},
	{"read with protection data", REQ_OP_READ, false, BLK_STATUS_OK, 3, 4, true},
};

} // namespace

OVTEST(blk_bounce, only_pages_beyond_the_limit_are_swapped)
{
	// The image's own memory lies below any page the allocator hands
	// out: the limit is the frame of a page of it.
	struct page *low = virt_to_page(low_page);
	for (const bounce_row &r : bounce_rows) {
		one_page a;
		struct page *high = a.page;
		ASSERT_TRUE(page_to_pfn(low) < page_to_pfn(high));
		struct memdisk *md = disk({.bounce_pfn = page_to_pfn(low),
					   .integrity = r.integrity ? &nop_8_per_512 : nullptr,
					   .on_queue_rq = look_at_bio,
					   .fail_op = u8(r.device_fails ? REQ_OP_READ : 0),
					   .fail_status = r.device_fails ? BLK_STATUS_IOERR : BLK_STATUS_OK});
		ASSERT_TRUE(!IS_ERR(md));
		seen = {};
		if (r.op == REQ_OP_WRITE) {
			fill(low, 1);
			fill(high, 2);
		} else {
			memset(page_address(low), 0xEE, PAGE_SIZE);
			memset(page_address(high), 0xEE, PAGE_SIZE);
			for (unsigned i = 0; i < PAGE_SIZE; i++) {
				static_cast<u8 *>(memdisk_sector(md, 0))[i] = u8(3 + i * 13);
				static_cast<u8 *>(memdisk_sector(md, 8))[i] = u8(4 + i * 13);
			}
		}
		struct ending e = {};
		struct bio *bio = bio_alloc(GFP_KERNEL, 2);
		bio->bi_disk = md->disk;
		bio->bi_opf = r.op;
		bio->bi_private = &e;
		bio->bi_end_io = record_ending;
		ASSERT_EQ(bio_add_page(bio, low, PAGE_SIZE, 0), int(PAGE_SIZE));
		ASSERT_EQ(bio_add_page(bio, high, PAGE_SIZE, 0), int(PAGE_SIZE));
		bounce_before = bounce_pages();
		ovtest_capture_start();
		submit_bio(bio);
		settle();
		blk_flush_integrity();
		ovtest_capture_stop();

		EXPECT_EQ(e.calls, 1);
		EXPECT_EQ(e.status, r.expected);
		EXPECT_TRUE(seen.bounced);
		EXPECT_EQ(seen.payload, r.integrity);
		EXPECT_TRUE(seen.pages[0] == low);
		EXPECT_TRUE(seen.pages[1] != high);
		EXPECT_EQ(seen.in_flight, 1ul);
		EXPECT_EQ(bounce_pages(), bounce_before);
		if (r.op == REQ_OP_WRITE) {
			EXPECT_EQ(memcmp(memdisk_sector(md, 0), page_address(low), PAGE_SIZE), 0);
			EXPECT_EQ(memcmp(memdisk_sector(md, 8), page_address(high), PAGE_SIZE), 0);
		} else if (r.low_after == 0xEE) {
			EXPECT_EQ(static_cast<u8 *>(page_address(high))[100], 0xEE);
		} else {
			EXPECT_TRUE(filled_with(low, r.low_after));
			if (!filled_with(high, r.high_after))
				ovtest_fail(t, __FILE__, __LINE__, r.what, "read data not copied back");
		}
		memdisk_destroy(md);
	}
}

namespace {

// A bio of n 512-byte vectors, one per sector, each its own page
// segment, over the pages (eight to a page).
struct bio *sector_vectors(struct memdisk *md, unsigned op, unsigned n, struct page **pages, struct ending *e)
{
	struct bio *bio = bio_kmalloc(GFP_KERNEL, n);
	bio->bi_disk = md->disk;
	bio->bi_opf = op;
	for (unsigned i = 0; i < n; i++)
		__bio_add_page(bio, pages[i / 8], 512, (i % 8) * 512);
	bio->bi_private = e;
	bio->bi_end_io = record_ending;
	return bio;
}

constexpr unsigned long lowest_pfn = 1;

} // namespace

OVTEST(blk_bounce, long_bios_split_after_256_segments)
{
	struct memdisk *md =
		disk({.capacity = 512, .bounce_pfn = lowest_pfn, .max_sectors = 1024, .max_segments = 1024});
	ASSERT_TRUE(!IS_ERR(md));
	struct page *pages[38];
	for (unsigned i = 0; i < 38; i++) {
		pages[i] = alloc_page(GFP_KERNEL);
		fill(pages[i], u8(i));
	}
	const unsigned long before = bounce_pages();

	// A file-system write: the first 256 segments go first, the rest on
	// its own turn, and the caller sees one ending.
	struct ending e = {};
	submit_bio(sector_vectors(md, REQ_OP_WRITE, 300, pages, &e));
	settle();
	EXPECT_EQ(e.calls, 1);
	EXPECT_EQ(e.status, BLK_STATUS_OK);
	ASSERT_EQ(md->nr_ops, 2u);
	EXPECT_EQ(md->log[0].sector, 0u);
	EXPECT_EQ(md->log[0].bytes, 256u * 512);
	EXPECT_EQ(md->log[1].sector, 256u);
	EXPECT_EQ(md->log[1].bytes, 44u * 512);
	for (unsigned i = 0; i < 300; i++)
		if (memcmp(memdisk_sector(md, i), static_cast<u8 *>(page_address(pages[i / 8])) + (i % 8) * 512, 512))
			ovtest_fail(t, __FILE__, __LINE__, "sector", "differs from what was written");
	EXPECT_EQ(bounce_pages(), before);

	// A pass-through bio is cloned whole.
	struct ending pe = {};
	struct bio *pt = sector_vectors(md, REQ_OP_DRV_OUT, 300, pages, &pe);
	struct bio *clone = pt;
	blk_queue_bounce(md->disk->queue, &clone);
	ASSERT_TRUE(clone != nullptr && clone != pt);
	EXPECT_EQ(unsigned(clone->bi_vcnt), 300u);
	EXPECT_EQ(clone->bi_iter.bi_size, 300u * 512);
	EXPECT_EQ(bounce_pages() - before, 300ul);
	bio_endio(clone);
	EXPECT_EQ(pe.calls, 1);
	EXPECT_EQ(bounce_pages(), before);
	bio_put(pt);

	for (struct page *p : pages)
		__free_page(p);
	memdisk_destroy(md);
}

namespace {

struct clone_failure_row {
	const char *what;
	bool payload;
	unsigned let_through; // allocations before the one refused
};

constexpr clone_failure_row clone_failure_rows[] = {
	{"pass-through clone refused", false, 0},
	{"integrity payload of the clone refused", true, 1},
};

} // namespace

OVTEST(blk_bounce, refused_clone_ends_the_source_once)
{
	struct memdisk *md = disk({.bounce_pfn = lowest_pfn, .integrity = &nop_8_per_512});
	ASSERT_TRUE(!IS_ERR(md));
	struct page *pages[1] = {alloc_page(GFP_KERNEL)};
	for (const clone_failure_row &r : clone_failure_rows) {
		struct ending e = {};
		struct bio *src = sector_vectors(md, REQ_OP_DRV_OUT, 8, pages, &e);
		u8 tuples[64];
		if (r.payload) {
			ASSERT_TRUE(!IS_ERR(bio_integrity_alloc(src, GFP_KERNEL, 1)));
			bio_integrity_add_page(src, virt_to_page(tuples), sizeof tuples,
					       unsigned(offset_in_page(tuples)));
		}
		const unsigned long before = bounce_pages();
		struct bio *bio = src;
		stub_slab_fail_from(r.let_through, 1);
		blk_queue_bounce(md->disk->queue, &bio);
		stub_slab_fail_next(0);
		if (bio != nullptr || e.calls != 1 || e.status != BLK_STATUS_RESOURCE)
			ovtest_fail(t, __FILE__, __LINE__, r.what, "source not ended once with a resource error");
		EXPECT_EQ(bounce_pages(), before);
		EXPECT_FALSE(bio_integrity(src));
		bio_put(src);
	}
	__free_page(pages[0]);
	memdisk_destroy(md);
}
