// Stand-in for the block layer's range commands until they are built:
// a discard is refused, a cache flush has nothing to do, and zeroing is
// done one bio at a time, by the device's own zeroing when it has it,
// else with zero pages unless the caller forbids that.
#include <ovrin/blkdev.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>

extern "C" {

int blkdev_issue_discard(struct block_device *, u64, u64, gfp_t, unsigned long)
{
	return -EOPNOTSUPP;
}

// No device exists, so there is no write cache to flush.
int blkdev_issue_flush(struct block_device *)
{
	return 0;
}

int blkdev_issue_zeroout(struct block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp, unsigned flags)
{
	sector_t mask = (bdev_logical_block_size(bdev) >> 9) - 1;
	if ((sector | nr_sects) & mask)
		return -EINVAL;
	struct request_queue *q = bdev_get_queue(bdev);
	bool device_zeroes = q->limits.max_write_zeroes_sectors != 0;
	if (!device_zeroes && (flags & BLKDEV_ZERO_NOFALLBACK))
		return -EOPNOTSUPP;
	int ret = 0;
	while (nr_sects && !ret) {
		struct bio *bio = bio_alloc(gfp, 1);
		bio->bi_disk = bdev->bd_disk;
		bio->bi_partno = bdev->bd_partno;
		bio->bi_iter.bi_sector = sector;
		sector_t n;
		if (device_zeroes) {
			n = nr_sects < q->limits.max_write_zeroes_sectors ? nr_sects : q->limits.max_write_zeroes_sectors;
			if (n > (1U << 20))
				n = 1U << 20;
			bio->bi_opf = REQ_OP_WRITE_ZEROES | ((flags & BLKDEV_ZERO_NOUNMAP) ? REQ_NOUNMAP : 0);
			bio->bi_iter.bi_size = unsigned(n << 9);
		} else {
			n = nr_sects < (PAGE_SIZE >> 9) ? nr_sects : (PAGE_SIZE >> 9);
			bio->bi_opf = REQ_OP_WRITE;
			bio_add_page(bio, empty_zero_page, unsigned(n << 9), 0);
		}
		ret = submit_bio_wait(bio);
		bio_put(bio);
		sector += n;
		nr_sects -= n;
	}
	return ret;
}

} // extern "C"
