// Partitions stay inside their disk and apart: adding or growing one past
// the disk's end or onto another's sectors is refused, one that only
// touches another is not, and a bio through a partition that the disk
// has shrunk under is checked against the disk too.
#include "mq_fixture.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/genhd.h>

using namespace mqtest;

namespace {

struct block_device *open_whole(struct memdisk *md)
{
	return blkdev_get_by_dev(MKDEV(md->disk->major, md->disk->first_minor), FMODE_READ, nullptr);
}

} // namespace

OVTEST(part_bounds, add_and_resize_stay_inside_the_disk)
{
	struct memdisk_config cfg = {.name = "pb", .capacity = 64};
	cfg.parts[0] = {8, 16, false};
	cfg.nr_parts = 1;
	struct memdisk *md = disk(cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct block_device *bdev = open_whole(md);
	ASSERT_TRUE(!IS_ERR(bdev));
	static const struct {
		bool resize;
		int partno;
		sector_t start, length;
		int result;
	} rows[] = {
		{false, 2, 48, 16, 0},	    // up to the last sector
		{false, 3, 64, 1, -EINVAL}, // starts at the end
		{false, 3, 24, 0x10000000000ULL, -EINVAL},
		{true, 1, 8, 40, 0},
		{true, 2, 48, 17, -EINVAL}, // grown one past the end
		{true, 1, 8, 16, 0},
		{false, 4, 24, 8, 0},	   // right after partition 1
		{false, 5, 0, 8, 0},	   // right before it
		{false, 6, 23, 2, -EBUSY}, // on its last sector
		{false, 6, 40, 9, -EBUSY}, // on partition 2's first
	};
	for (const auto &r : rows) {
		int ret = r.resize ? bdev_resize_partition(bdev, r.partno, r.start, r.length)
				   : bdev_add_partition(bdev, r.partno, r.start, r.length);
		EXPECT_EQ(ret, r.result);
	}
	// The refusals changed nothing.
	struct hd_struct *p1 = disk_get_part(md->disk, 1);
	ASSERT_TRUE(p1 != nullptr);
	EXPECT_EQ(p1->nr_sects, sector_t(16));
	disk_put_part(p1);
	struct hd_struct *p2 = disk_get_part(md->disk, 2);
	ASSERT_TRUE(p2 != nullptr);
	EXPECT_EQ(p2->nr_sects, sector_t(16));
	disk_put_part(p2);
	EXPECT_TRUE(disk_get_part(md->disk, 3) == nullptr);
	EXPECT_TRUE(disk_get_part(md->disk, 6) == nullptr);
	blkdev_put(bdev, FMODE_READ);
	memdisk_destroy(md);
}

// The disk shrank under its partition: I/O past the disk's end fails
// before the driver sees it.
OVTEST(part_bounds, a_bio_through_a_partition_is_checked_against_the_disk)
{
	struct memdisk_config cfg = {.name = "pb", .capacity = 64};
	cfg.parts[0] = {32, 32, false};
	cfg.nr_parts = 1;
	struct memdisk *md = disk(cfg);
	ASSERT_TRUE(!IS_ERR(md));
	set_capacity(md->disk, 40);
	one_page pg;
	static const struct {
		sector_t sector;
		blk_status_t status;
	} rows[] = {
		{0, BLK_STATUS_OK},	// 32..39: inside the disk
		{4, BLK_STATUS_IOERR},	// 36..43: past the disk's end
		{24, BLK_STATUS_IOERR}, // inside the partition only
	};
	for (const auto &r : rows) {
		unsigned before = md->nr_ops;
		struct ending e = {};
		struct bio *bio = sector_bio(md, REQ_OP_READ, r.sector, 8, pg.page, &e);
		bio->bi_partno = 1;
		submit_bio(bio);
		settle();
		EXPECT_EQ(e.calls, 1);
		EXPECT_EQ(e.status, r.status);
		EXPECT_EQ(md->nr_ops - before, r.status == BLK_STATUS_OK ? 1u : 0u);
		bio_put(bio);
	}
	set_capacity(md->disk, 64);
	memdisk_destroy(md);
}

// A partition someone holds open stays: deleting it under them would
// leave their I/O on sectors another partition may take next.
OVTEST(part_bounds, an_open_partition_is_not_deleted)
{
	struct memdisk_config cfg = {.name = "pb", .capacity = 64};
	cfg.parts[0] = {8, 16, false};
	cfg.nr_parts = 1;
	struct memdisk *md = disk(cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct block_device *whole = open_whole(md);
	ASSERT_TRUE(!IS_ERR(whole));
	struct block_device *part =
		blkdev_get_by_dev(MKDEV(md->disk->major, md->disk->first_minor + 1), FMODE_READ, nullptr);
	ASSERT_TRUE(!IS_ERR(part));
	EXPECT_EQ(bdev_del_partition(whole, 1), -EBUSY);
	struct hd_struct *p1 = disk_get_part(md->disk, 1);
	EXPECT_TRUE(p1 != nullptr);
	disk_put_part(p1);
	blkdev_put(part, FMODE_READ);
	EXPECT_EQ(bdev_del_partition(whole, 1), 0);
	EXPECT_TRUE(disk_get_part(md->disk, 1) == nullptr);
	EXPECT_EQ(bdev_del_partition(whole, 1), -ENXIO);
	blkdev_put(whole, FMODE_READ);
	memdisk_destroy(md);
}
