// Range commands on memdisk: discards cut on the device's granularity,
// zeroing by the device's own command or with the zero page (and the
// fall-back when the device turns its command down), write-same, and the
// refusals made before anything is built.
#include "in_thread.h"
#include "mq_fixture.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/genhd.h>

using namespace mqtest;

namespace {

struct block_device *open_bdev(struct memdisk *md, int partno = 0)
{
	return blkdev_get_by_dev(MKDEV(md->disk->major, md->disk->first_minor + partno), FMODE_READ | FMODE_WRITE,
				 nullptr);
}

// What a bio-based disk was handed: each bio's vectors.
struct seen_bio {
	unsigned vcnt;
	unsigned len[4];
};
struct seen_bio seen[8];
unsigned nr_seen;

void see_bio(struct memdisk *, struct bio *bio)
{
	if (nr_seen < 8) {
		seen[nr_seen].vcnt = bio->bi_vcnt;
		for (unsigned i = 0; i < bio->bi_vcnt && i < 4; i++)
			seen[nr_seen].len[i] = bio->bi_io_vec[i].bv_len;
	}
	nr_seen++;
}

struct block_device *the_bdev;
unsigned the_flags;
struct page *the_page;

} // namespace

// A gibibyte starting 8 sectors past a 1 MiB boundary: a bio up to the
// boundary, then the rest in one (a bio could carry far more).
OVTEST(blk_lib, discard_is_cut_on_the_granularity)
{
	const sector_t start = 2048 + 8, count = 2097152;
	struct memdisk *md = disk({.name = "rg",
				   .capacity = start + count + 2048,
				   .store_sectors = 64,
				   .logical_block_size = 4096,
				   .discard = true,
				   .bio_based = true});
	ASSERT_TRUE(!IS_ERR(md));
	md->disk->queue->limits.discard_granularity = 1U << 20;
	struct block_device *bdev = open_bdev(md);
	ASSERT_TRUE(!IS_ERR(bdev));
	EXPECT_EQ(blkdev_issue_discard(bdev, start, count, GFP_KERNEL, 0), 0);
	ASSERT_EQ(md->nr_ops, 2u);
	EXPECT_EQ(md->log[0].op, u8(REQ_OP_DISCARD));
	EXPECT_EQ(md->log[0].sector, start);
	EXPECT_EQ(md->log[0].bytes, 2040u * 512);
	EXPECT_EQ(md->log[1].sector, sector_t(4096));
	EXPECT_EQ(md->log[1].bytes, 2095112u * 512);

	// Refused before anything is built: no sectors, sectors not whole
	// logical blocks, a device that cannot discard securely.
	md->nr_ops = 0;
	EXPECT_EQ(blkdev_issue_discard(bdev, start, 0, GFP_KERNEL, 0), -EINVAL);
	EXPECT_EQ(blkdev_issue_discard(bdev, start + 1, 8, GFP_KERNEL, 0), -EINVAL);
	EXPECT_EQ(blkdev_issue_discard(bdev, start, 8, GFP_KERNEL, BLKLIB_DISCARD_SECURE), -EOPNOTSUPP);
	md->disk->queue->limits.discard_granularity = 0;
	EXPECT_EQ(blkdev_issue_discard(bdev, start, 8, GFP_KERNEL, 0), -EOPNOTSUPP);
	EXPECT_EQ(md->nr_ops, 0u);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	memdisk_destroy(md);
}

// The granularity is the device's: a partition's offset moves the cuts.
OVTEST(blk_lib, discard_on_a_partition_aligns_on_the_disk)
{
	struct memdisk_config cfg = {.name = "rgp", .capacity = 8192, .discard = true, .bio_based = true};
	cfg.parts[0] = {100, 4000, false};
	cfg.nr_parts = 1;
	struct memdisk *md = disk(cfg);
	ASSERT_TRUE(!IS_ERR(md));
	md->disk->queue->limits.discard_granularity = 64 * 512;
	struct block_device *bdev = open_bdev(md, 1);
	ASSERT_TRUE(!IS_ERR(bdev));
	EXPECT_EQ(blkdev_issue_discard(bdev, 0, 100, GFP_KERNEL, 0), 0);
	ASSERT_EQ(md->nr_ops, 2u);
	// 100 + 28 = 128: the first piece ends on the disk's boundary.
	EXPECT_EQ(md->log[0].sector, sector_t(100));
	EXPECT_EQ(md->log[0].bytes, 28u * 512);
	EXPECT_EQ(md->log[1].sector, sector_t(128));
	EXPECT_EQ(md->log[1].bytes, 72u * 512);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	memdisk_destroy(md);
}

// A device that answers "not supported" to a discard has nothing to
// drop: success.
OVTEST(blk_lib, discard_the_device_does_not_support_is_success)
{
	struct memdisk *md = disk({.name = "rgn",
				   .capacity = 256,
				   .discard = true,
				   .fail_op = REQ_OP_DISCARD,
				   .fail_status = BLK_STATUS_NOTSUPP});
	ASSERT_TRUE(!IS_ERR(md));
	the_bdev = open_bdev(md);
	EXPECT_EQ(in_thread([] { return blkdev_issue_discard(the_bdev, 0, 64, GFP_KERNEL, 0); }), 0);
	EXPECT_EQ(md->nr_ops, 1u);
	blkdev_put(the_bdev, FMODE_READ | FMODE_WRITE);
	memdisk_destroy(md);

	md = disk({.name = "rgn", .capacity = 256});
	struct block_device *bdev = open_bdev(md);
	EXPECT_EQ(blkdev_issue_discard(bdev, 0, 64, GFP_KERNEL, 0), -EOPNOTSUPP);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	memdisk_destroy(md);
}

// Without the device's zeroing, 20 sectors are one write of the zero
// page in three pieces; the store ends up zero.
OVTEST(blk_lib, zero_out_with_zero_pages)
{
	nr_seen = 0;
	struct memdisk *md = disk({.name = "rgz", .capacity = 256, .on_submit = see_bio, .bio_based = true});
	ASSERT_TRUE(!IS_ERR(md));
	memset(memdisk_sector(md, 0), 0xa5, 64 * 512);
	struct block_device *bdev = open_bdev(md);
	EXPECT_EQ(blkdev_issue_zeroout(bdev, 8, 20, GFP_KERNEL, 0), 0);
	ASSERT_EQ(nr_seen, 1u);
	EXPECT_EQ(seen[0].vcnt, 3u);
	EXPECT_EQ(seen[0].len[0], 4096u);
	EXPECT_EQ(seen[0].len[1], 4096u);
	EXPECT_EQ(seen[0].len[2], 2048u);
	const u8 *p = static_cast<const u8 *>(memdisk_sector(md, 0));
	unsigned zeroes = 0;
	for (unsigned i = 0; i < 64 * 512; i++)
		zeroes += !p[i];
	EXPECT_EQ(zeroes, 20u * 512);
	EXPECT_EQ(p[8 * 512 - 1], 0xa5);
	EXPECT_EQ(p[28 * 512], 0xa5);
	// Forbidden to fall back, a device without zeroing refuses.
	EXPECT_EQ(blkdev_issue_zeroout(bdev, 8, 20, GFP_KERNEL, BLKLIB_ZERO_NOFALLBACK), -EOPNOTSUPP);
	EXPECT_EQ(nr_seen, 1u);
	blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
	memdisk_destroy(md);
}

// The device offers write-zeroes but turns it down (after zeroing, as
// memdisk does): the range is written again with zero pages, unless that
// is forbidden.
OVTEST(blk_lib, zero_out_falls_back_when_the_device_refuses)
{
	static const struct {
		unsigned flags;
		blk_status_t refusal;
		int result;
		bool rewritten; // with the zero page
	} cases[] = {
		{0, BLK_STATUS_IOERR, 0, true},
		{0, BLK_STATUS_NOTSUPP, 0, true},
		{BLKLIB_ZERO_NOFALLBACK, BLK_STATUS_IOERR, -EIO, false},
		{BLKLIB_ZERO_NOFALLBACK, BLK_STATUS_NOTSUPP, -EOPNOTSUPP, false},
	};
	for (const auto &c : cases) {
		struct memdisk *md = disk({.name = "rgw",
					   .capacity = 256,
					   .write_zeroes = true,
					   .fail_op = REQ_OP_WRITE_ZEROES,
					   .fail_status = c.refusal});
		ASSERT_TRUE(!IS_ERR(md));
		memset(memdisk_sector(md, 0), 0xa5, 64 * 512);
		the_bdev = open_bdev(md);
		the_flags = c.flags;
		EXPECT_EQ(in_thread([] { return blkdev_issue_zeroout(the_bdev, 0, 16, GFP_KERNEL, the_flags); }),
			  c.result);
		bool rewritten = false;
		for (unsigned i = 0; i < md->nr_ops; i++)
			rewritten = rewritten || md->log[i].op == REQ_OP_WRITE;
		EXPECT_EQ(rewritten, c.rewritten);
		EXPECT_EQ(*static_cast<const u8 *>(memdisk_sector(md, 15)), 0);
		blkdev_put(the_bdev, FMODE_READ | FMODE_WRITE);
		memdisk_destroy(md);
	}
}

// Write-same repeats one logical block; no sectors builds nothing.
OVTEST(blk_lib, write_same)
{
	one_page pg;
	fill(pg.page, 7);
	struct memdisk *md = disk({.name = "rgs", .capacity = 256, .write_same_sectors = 64});
	ASSERT_TRUE(!IS_ERR(md));
	the_bdev = open_bdev(md);
	the_page = pg.page;
	EXPECT_EQ(in_thread([] { return blkdev_issue_write_same(the_bdev, 8, 0, GFP_KERNEL, the_page); }), 0);
	EXPECT_EQ(md->nr_ops, 0u);
	EXPECT_EQ(in_thread([] { return blkdev_issue_write_same(the_bdev, 8, 4, GFP_KERNEL, the_page); }), 0);
	for (int s = 8; s < 12; s++)
		EXPECT_EQ(memcmp(memdisk_sector(md, sector_t(s)), page_address(pg.page), 512), 0);
	blkdev_put(the_bdev, FMODE_READ | FMODE_WRITE);
	memdisk_destroy(md);
}
