// Range commands on a block device: discard (or secure erase),
// write-same and zeroing of a sector range, cut into as many bios as the
// device's limits ask and chained, so that the caller waits for the last
// one only; zeroing falls back from the device's write-zeroes command to
// writing the zero page.
#include <ovrin/bio.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/mm.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>

#include "blk.h"

namespace {

// The most a bio's 32-bit size can carry in whole units of `unit` bytes,
// in sectors.
constexpr sector_t max_bio_sectors(unsigned unit)
{
	return sector_t((0x100000000ULL - unit) >> 9);
}

struct bio *blk_next_bio(struct bio *bio, unsigned int nr_pages, gfp_t gfp)
{
	struct bio *next = bio_alloc(gfp, nr_pages);
	if (bio) {
		bio_chain(bio, next);
		submit_bio(bio);
	}
	return next;
}

// The sector mask of the device's logical block.
sector_t lbs_mask(struct block_device *bdev)
{
	return (bdev_logical_block_size(bdev) >> 9) - 1;
}

int __blkdev_issue_write_zeroes(struct block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp,
				struct bio **biop, unsigned flags)
{
	struct request_queue *q = bdev_get_queue(bdev);
	if (!q)
		return -ENXIO;
	if (bdev_read_only(bdev))
		return -EPERM;
	unsigned int max = q->limits.max_write_zeroes_sectors;
	if (!max)
		return -EOPNOTSUPP;
	struct bio *bio = *biop;
	while (nr_sects) {
		bio = blk_next_bio(bio, 0, gfp);
		bio->bi_iter.bi_sector = sector;
		bio_set_dev(bio, bdev);
		bio->bi_opf = REQ_OP_WRITE_ZEROES;
		if (flags & BLKLIB_ZERO_NOUNMAP)
			bio->bi_opf |= REQ_NOUNMAP;
		sector_t n = nr_sects > max ? max : nr_sects;
		bio->bi_iter.bi_size = unsigned(n << 9);
		nr_sects -= n;
		sector += n;
		cond_resched();
	}
	*biop = bio;
	return 0;
}

int __blkdev_issue_zero_pages(struct block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp,
			      struct bio **biop)
{
	struct request_queue *q = bdev_get_queue(bdev);
	if (!q)
		return -ENXIO;
	if (bdev_read_only(bdev))
		return -EPERM;
	struct bio *bio = *biop;
	while (nr_sects) {
		sector_t pages = (nr_sects + (PAGE_SIZE >> 9) - 1) / (PAGE_SIZE >> 9);
		bio = blk_next_bio(bio, unsigned(pages > BIO_MAX_PAGES ? BIO_MAX_PAGES : pages), gfp);
		bio->bi_iter.bi_sector = sector;
		bio_set_dev(bio, bdev);
		bio->bi_opf = REQ_OP_WRITE;
		while (nr_sects) {
			sector_t bytes = nr_sects << 9;
			unsigned sz = unsigned(bytes > PAGE_SIZE ? PAGE_SIZE : bytes);
			unsigned added = unsigned(bio_add_page(bio, empty_zero_page, sz, 0));
			nr_sects -= added >> 9;
			sector += added >> 9;
			if (added < sz)
				break;
		}
		cond_resched();
	}
	*biop = bio;
	return 0;
}

} // namespace

extern "C" {

int __blkdev_issue_discard(struct block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp, int flags,
			   struct bio **biop)
{
	struct request_queue *q = bdev_get_queue(bdev);
	if (!q)
		return -ENXIO;
	if (bdev_read_only(bdev))
		return -EPERM;
	unsigned int op;
	if (flags & BLKLIB_DISCARD_SECURE) {
		if (!blk_queue_flag(q, QUEUE_FLAG_SECERASE))
			return -EOPNOTSUPP;
		op = REQ_OP_SECURE_ERASE;
	} else {
		if (!blk_queue_flag(q, QUEUE_FLAG_DISCARD))
			return -EOPNOTSUPP;
		op = REQ_OP_DISCARD;
	}
	const unsigned int granularity = q->limits.discard_granularity;
	if (!granularity) {
		WARN_ON_ONCE(1);
		char b[BDEVNAME_SIZE];
		if (printk_ratelimit())
			pr_err("%s: Error: discard_granularity is 0.\n", bdevname(bdev, b));
		return -EOPNOTSUPP;
	}
	if (((sector | nr_sects) & lbs_mask(bdev)) || !nr_sects)
		return -EINVAL;
	const sector_t offset = bdev->bd_partno ? bdev->bd_part->start_sect : 0;
	const sector_t g = granularity >> 9;
	const sector_t most = max_bio_sectors(granularity);
	struct bio *bio = *biop;
	while (nr_sects) {
		sector_t mapped = sector + offset;
		sector_t aligned = ((mapped - 1) | (g - 1)) + 1;
		sector_t n;
		if (aligned == mapped)
			n = nr_sects < most ? nr_sects : most;
		else
			n = nr_sects < aligned - mapped ? nr_sects : aligned - mapped;
		WARN_ON_ONCE((n << 9) > 0xFFFFFFFFULL);
		bio = blk_next_bio(bio, 0, gfp);
		bio->bi_iter.bi_sector = sector;
		bio_set_dev(bio, bdev);
		bio->bi_opf = op;
		bio->bi_iter.bi_size = unsigned(n << 9);
		sector += n;
		nr_sects -= n;
		cond_resched();
	}
	*biop = bio;
	return 0;
}
EXPORT_SYMBOL(__blkdev_issue_discard);

int blkdev_issue_discard(struct block_device *bdev, u64 sector, u64 nr_sects, gfp_t gfp, unsigned long flags)
{
	struct bio *bio = nullptr;
	struct blk_plug plug;
	blk_start_plug(&plug);
	int ret = __blkdev_issue_discard(bdev, sector, nr_sects, gfp, int(flags), &bio);
	if (!ret && bio) {
		ret = submit_bio_wait(bio);
		// A device that cannot discard after all has nothing to drop.
		if (ret == -EOPNOTSUPP)
			ret = 0;
		bio_put(bio);
	}
	blk_finish_plug(&plug);
	return ret;
}
EXPORT_SYMBOL(blkdev_issue_discard);

int blkdev_issue_write_same(struct block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp, struct page *page)
{
	struct request_queue *q = bdev_get_queue(bdev);
	if (!q)
		return -ENXIO;
	if (bdev_read_only(bdev))
		return -EPERM;
	if ((sector | nr_sects) & lbs_mask(bdev))
		return -EINVAL;
	if (!q->limits.max_write_same_sectors)
		return -EOPNOTSUPP;
	unsigned int lbs = bdev_logical_block_size(bdev);
	if (!lbs)
		lbs = 512;
	const sector_t most = max_bio_sectors(lbs);
	struct bio *bio = nullptr;
	struct blk_plug plug;
	int ret = 0;
	blk_start_plug(&plug);
	while (nr_sects) {
		bio = blk_next_bio(bio, 1, gfp);
		bio->bi_iter.bi_sector = sector;
		bio_set_dev(bio, bdev);
		bio->bi_vcnt = 1;
		bio->bi_io_vec->bv_page = page;
		bio->bi_io_vec->bv_offset = 0;
		bio->bi_io_vec->bv_len = lbs;
		bio->bi_opf = REQ_OP_WRITE_SAME;
		sector_t n = nr_sects > most ? most : nr_sects;
		bio->bi_iter.bi_size = unsigned(n << 9);
		nr_sects -= n;
		sector += n;
		cond_resched();
	}
	if (bio) {
		ret = submit_bio_wait(bio);
		bio_put(bio);
	}
	blk_finish_plug(&plug);
	return ret;
}
EXPORT_SYMBOL(blkdev_issue_write_same);

int __blkdev_issue_zeroout(struct block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp, struct bio **biop,
			   unsigned flags)
{
	if ((sector | nr_sects) & lbs_mask(bdev))
		return -EINVAL;
	int ret = __blkdev_issue_write_zeroes(bdev, sector, nr_sects, gfp, biop, flags);
	if (ret != -EOPNOTSUPP || (flags & BLKLIB_ZERO_NOFALLBACK))
		return ret;
	return __blkdev_issue_zero_pages(bdev, sector, nr_sects, gfp, biop);
}
EXPORT_SYMBOL(__blkdev_issue_zeroout);

int blkdev_issue_zeroout(struct block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp, unsigned flags)
{
	if ((sector | nr_sects) & lbs_mask(bdev))
		return -EINVAL;
	bool try_write_zeroes = bdev_get_queue(bdev) && bdev_get_queue(bdev)->limits.max_write_zeroes_sectors;
	int ret;
	for (;;) {
		struct bio *bio = nullptr;
		struct blk_plug plug;
		blk_start_plug(&plug);
		if (try_write_zeroes)
			ret = __blkdev_issue_write_zeroes(bdev, sector, nr_sects, gfp, &bio, flags);
		else if (!(flags & BLKLIB_ZERO_NOFALLBACK))
			ret = __blkdev_issue_zero_pages(bdev, sector, nr_sects, gfp, &bio);
		else
			ret = -EOPNOTSUPP;
		if (ret == 0 && bio) {
			ret = submit_bio_wait(bio);
			bio_put(bio);
		}
		blk_finish_plug(&plug);
		if (!ret || !try_write_zeroes)
			return ret;
		// The device turned its own zeroing down: pages instead, unless
		// forbidden.
		if (!(flags & BLKLIB_ZERO_NOFALLBACK)) {
			try_write_zeroes = false;
			continue;
		}
		if (!bdev_get_queue(bdev)->limits.max_write_zeroes_sectors)
			return -EOPNOTSUPP;
		return ret;
	}
}
EXPORT_SYMBOL(blkdev_issue_zeroout);

} // extern "C"
