// The test disk itself, which later block tests build on: a preloaded
// store read back, write-same and write-zeroes on the store, the log's
// record of each operation, and completions deferred to the workqueue.
#include "block_fixture.h"
#include "../kernel/actors.h"

using namespace blocktest;

OVTEST(memdisk, store_operations_and_log)
{
	static u8 preload[1024];
	for (unsigned i = 0; i < sizeof preload; i++)
		preload[i] = u8(i ^ 0x5a);
	struct memdisk *md = disk({.name = "memdisk13",
				   .capacity = 32,
				   .write_zeroes = true,
				   .write_same_sectors = 8,
				   .preload = preload,
				   .preload_len = sizeof preload});
	ASSERT_TRUE(!IS_ERR(md));
	struct page *page = alloc_page(GFP_KERNEL);
	memset(page_address(page), 0, PAGE_SIZE);
	struct ended e = {};
	struct bio *bio = make_bio(md, REQ_OP_READ | REQ_META, 0, &page, 1, &e);
	submit_bio(bio);
	bio_put(bio);
	EXPECT_EQ(e.status, BLK_STATUS_OK);
	EXPECT_EQ(memcmp(page_address(page), preload, sizeof preload), 0);
	ASSERT_EQ(md->nr_ops, 1u);
	EXPECT_EQ(md->log[0].op, u8(REQ_OP_READ));
	EXPECT_TRUE(md->log[0].flags & REQ_META);
	EXPECT_EQ(md->log[0].sector, 0ull);
	EXPECT_EQ(md->log[0].bytes, 4096u);
	EXPECT_EQ(md->log[0].queue, md->disk->queue->id);

	// Write-same: one block repeated over the range.
	fill(page, 7);
	bio = make_bio(md, REQ_OP_WRITE_SAME, 8, &page, 1, &e);
	bio->bi_io_vec[0].bv_len = 512;
	bio->bi_iter.bi_size = 8 * 512;
	submit_bio(bio);
	bio_put(bio);
	EXPECT_EQ(e.status, BLK_STATUS_OK);
	for (unsigned s = 8; s < 16; s++)
		EXPECT_EQ(memcmp(memdisk_sector(md, s), page_address(page), 512), 0);
	// Write-zeroes clears it again, exactly its range.
	bio = make_sized_bio(md, REQ_OP_WRITE_ZEROES, 8, 4 * 512, &e);
	submit_bio(bio);
	bio_put(bio);
	EXPECT_EQ(e.status, BLK_STATUS_OK);
	static const u8 zero[512] = {};
	EXPECT_EQ(memcmp(memdisk_sector(md, 11), zero, 512), 0);
	EXPECT_EQ(memcmp(memdisk_sector(md, 12), page_address(page), 512), 0);
	EXPECT_EQ(md->nr_ops, 3u);
	__free_page(page);
	memdisk_destroy(md);
}

// Deferred completions end only when the test (or the work item) lets
// them.
OVTEST(memdisk, deferred_completion)
{
	struct memdisk *md = disk({.name = "memdisk14", .capacity = 32, .completion = MEMDISK_COMPLETE_DEFERRED});
	ASSERT_TRUE(!IS_ERR(md));
	struct ended e[2] = {};
	struct bio *bios[2];
	for (int i = 0; i < 2; i++) {
		bios[i] = make_bio(md, REQ_OP_READ, sector_t(i), nullptr, 0, &e[i]);
		submit_bio(bios[i]);
	}
	EXPECT_EQ(e[0].calls + e[1].calls, 0);
	memdisk_complete_later(md);
	actors::settle();
	EXPECT_EQ(e[0].calls, 1);
	EXPECT_EQ(e[1].calls, 1);
	EXPECT_EQ(memdisk_complete_deferred(md), 0u);
	for (struct bio *bio : bios)
		bio_put(bio);
	memdisk_destroy(md);
}
