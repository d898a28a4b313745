// Splitting bios to a queue's limits (physical-block ends, chunk
// boundaries, aligned discard pieces) and merging bios into queued
// requests (only the 8 newest of a software queue; never across
// priorities, hints or write-zeroes).
#include "mq_fixture.h"

#include <ovrin/err.h>

using namespace mqtest;

namespace {

// Splits bio over and over as submission would, the rest of each split
// held on a list of this task; the sizes of the pieces in sectors.
unsigned split_all(struct bio *bio, unsigned *sizes, unsigned max)
{
	struct bio_list lists[2] = {};
	current->bio_list = lists;
	unsigned n = 0;
	struct bio *parts[16];
	while (bio && n < max) {
		unsigned segs;
		__blk_queue_split(&bio, &segs);
		sizes[n] = bio_sectors(bio);
		parts[n++] = bio;
		bio = bio_list_pop(&lists[0]);
	}
	current->bio_list = nullptr;
	// The pieces end in order; the chain ends the original last.
	for (unsigned i = 0; i < n; i++)
		bio_endio(parts[i]);
	return n;
}

} // namespace

OVTEST(blk_merge, splits_follow_the_limits)
{
	struct page *pages = alloc_pages(GFP_KERNEL, 8);
	ASSERT_TRUE(pages != nullptr);
	struct row {
		const char *what;
		unsigned op;
		sector_t sector;
		unsigned sectors;
		unsigned max_sectors, physical, chunk;
		unsigned pieces[3];
	};
	static constexpr row rows[] = {
		// The front part ends on a physical block: 3 + 253 = 256.
		{"physical", REQ_OP_READ, 3, 2048, 256, 4096, 0, {253, 256, 256}},
		{"chunk", REQ_OP_READ, 120, 64, 0, 0, 128, {8, 56, 0}},
		{"one page", REQ_OP_WRITE, 5, 8, 8, 0, 0, {8, 0, 0}},
		// The largest discard a bio holds: 8-aligned pieces of at most
		// 8388600 sectors, the next piece starting aligned.
		{"discard", REQ_OP_DISCARD, 0, 8388607, 0, 0, 0, {8388600, 7, 0}},
		{"unaligned discard", REQ_OP_DISCARD, 3, 8388607, 0, 0, 0, {8388597, 10, 0}},
	};
	for (const row &r : rows) {
		struct memdisk *md = disk({.name = "mgs",
					   .capacity = 4096,
					   .discard = true,
					   .max_sectors = r.max_sectors,
					   .chunk_sectors = r.chunk});
		ASSERT_TRUE(!IS_ERR(md));
		struct request_queue *q = md->disk->queue;
		if (r.physical)
			blk_queue_physical_block_size(q, r.physical);
		// The rest of a split goes through the end-of-device check.
		set_capacity(md->disk, 1ULL << 24);
		q->limits.discard_granularity = 4096;
		struct ending e = {};
		struct bio *bio = bio_alloc(GFP_KERNEL, 256);
		bio->bi_disk = md->disk;
		bio->bi_opf = r.op;
		bio->bi_iter.bi_sector = r.sector;
		bio->bi_private = &e;
		bio->bi_end_io = record_ending;
		if (r.op == REQ_OP_DISCARD) {
			bio->bi_iter.bi_size = r.sectors << 9;
		} else {
			// Pages one apart: never one physical segment.
			for (unsigned done = 0; done < r.sectors * 512; done += PAGE_SIZE) {
				unsigned len = r.sectors * 512 - done;
				bio_add_page(bio, pages + 2 * ((done / PAGE_SIZE) % 128),
					     len < PAGE_SIZE ? len : PAGE_SIZE, 0);
			}
		}
		unsigned sizes[16] = {};
		unsigned n = split_all(bio, sizes, 16);
		for (unsigned i = 0; i < 3 && r.pieces[i]; i++) {
			if (sizes[i] != r.pieces[i])
				ovtest_fail(t, __FILE__, __LINE__, r.what, "a piece differs");
			EXPECT_EQ(sizes[i], r.pieces[i]);
		}
		unsigned total = 0;
		for (unsigned i = 0; i < n; i++)
			total += sizes[i];
		EXPECT_EQ(total, r.sectors);
		EXPECT_EQ(e.calls, 1);
		EXPECT_EQ(e.status, BLK_STATUS_OK);
		bio_put(bio);
		memdisk_destroy(md);
	}
	__free_pages(pages, 8);
}

// A software queue of 20 requests: a bio that would back-merge into one
// of the 12 oldest becomes a request of its own; into one of the newest
// it merges.  Differing priorities or hints, and write-zeroes, never
// merge.
OVTEST(blk_merge, software_queue_merges)
{
	one_page pg;
	struct memdisk *md = disk({.name = "mgq", .capacity = 1024, .write_zeroes = true});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	struct list_head *sw = &q->queue_ctx[0].rq_lists[hctx0(md)->type];
	struct ending e[32] = {};
	struct bio *bios[32];
	unsigned nr = 0;
	blk_mq_quiesce_queue_nowait(q);
	for (unsigned i = 0; i < 20; i++) {
		bios[nr] = sector_bio(md, REQ_OP_WRITE, sector_t(32 * i), 8, pg.page, &e[nr]);
		submit_bio(bios[nr++]);
	}
	ASSERT_EQ(list_count(sw), 20u);
	struct row {
		const char *what;
		unsigned op;
		sector_t sector;
		unsigned short ioprio, hint;
		bool merges;
	};
	static constexpr row rows[] = {
		{"behind the 13th oldest", REQ_OP_WRITE, 32 * 12 + 8, 0, 0, true},
		{"before the newest", REQ_OP_WRITE, 32 * 19 - 8, 0, 0, true},
		{"behind the oldest", REQ_OP_WRITE, 8, 0, 0, false},
		{"behind the 12th oldest", REQ_OP_WRITE, 32 * 11 + 8, 0, 0, false},
		{"other priority", REQ_OP_WRITE, 32 * 18 + 8, 1 << 13, 0, false},
		{"other hint", REQ_OP_WRITE, 32 * 17 + 8, 0, 2, false},
		{"write-zeroes", REQ_OP_WRITE_ZEROES, 32 * 16 + 8, 0, 0, false},
		{"write-zeroes behind it", REQ_OP_WRITE_ZEROES, 32 * 16 + 16, 0, 0, false},
	};
	for (const row &r : rows) {
		unsigned long merged = q->queue_ctx[0].rq_merged;
		unsigned before = list_count(sw);
		bios[nr] = sector_bio(md, r.op, r.sector, 8, pg.page, &e[nr]);
		if (r.op == REQ_OP_WRITE_ZEROES) {
			bio_reset(bios[nr]);
			bios[nr]->bi_disk = md->disk;
			bios[nr]->bi_opf = r.op;
			bios[nr]->bi_iter.bi_sector = r.sector;
			bios[nr]->bi_iter.bi_size = 4096;
			bios[nr]->bi_private = &e[nr];
			bios[nr]->bi_end_io = record_ending;
		}
		bios[nr]->bi_ioprio = r.ioprio;
		bios[nr]->bi_write_hint = r.hint;
		submit_bio(bios[nr++]);
		const bool merged_now = q->queue_ctx[0].rq_merged != merged;
		if (merged_now != r.merges)
			ovtest_fail(t, __FILE__, __LINE__, r.what, "merged otherwise");
		EXPECT_EQ(list_count(sw), before + (r.merges ? 0 : 1));
	}
	// A front merge moves the request's start to the bio's.
	struct request *newest = nullptr, *rq;
	list_for_each_entry(rq, sw, queuelist) {
		if (rq->bio == bios[21] || rq->biotail == bios[21])
			newest = rq;
	}
	ASSERT_TRUE(newest != nullptr);
	EXPECT_EQ(blk_rq_pos(newest), sector_t(32 * 19 - 8));
	EXPECT_EQ(blk_rq_bytes(newest), 8192u);
	blk_mq_unquiesce_queue(q);
	settle();
	for (unsigned i = 0; i < nr; i++) {
		EXPECT_EQ(e[i].calls, 1);
		EXPECT_EQ(e[i].status, BLK_STATUS_OK);
		bio_put(bios[i]);
	}
	EXPECT_TRUE(drained(q));
	memdisk_destroy(md);
}
