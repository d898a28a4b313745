// Stand-in for the disk layer until disks register: no disk is known by
// name, partition UUID or label, and the partition list is empty.  The
// block layer's look-ups of a disk it already holds work on the disk's
// own partition table (slot 0 the whole disk when there is no table),
// and the boot set-up runs the block layer's.
#include <ovrin/blkdev.h>
#include <ovrin/ctype.h>
#include <ovrin/genhd.h>
#include <ovrin/init.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

extern "C" {
dev_t blk_lookup_devt(const char *, int) { return 0; }
dev_t devt_from_partuuid_offset(const char *, int) { return 0; }
dev_t devt_from_partlabel(const char *) { return 0; }
void printk_all_partitions(void) {}

struct hd_struct *__disk_get_part(struct gendisk *disk, int partno)
{
	struct disk_part_tbl *ptbl = disk->part_tbl;
	if (!ptbl)
		return partno == 0 ? &disk->part0 : nullptr;
	if (unlikely(partno < 0 || partno >= ptbl->len))
		return nullptr;
	return ptbl->part[partno];
}

// Partitions hold no references yet: the one found is simply returned.
struct hd_struct *disk_map_sector_rcu(struct gendisk *disk, sector_t sector)
{
	struct disk_part_tbl *ptbl = disk->part_tbl;
	if (ptbl) {
		for (int i = 1; i < ptbl->len; i++) {
			struct hd_struct *part = ptbl->part[i];
			if (part && sector >= part->start_sect && sector - part->start_sect < part->nr_sects)
				return part;
		}
	}
	return &disk->part0;
}

char *disk_name(struct gendisk *hd, int partno, char *buf)
{
	if (!partno) {
		snprintf(buf, DISK_NAME_LEN, "%s", hd->disk_name);
	} else {
		size_t len = strlen(hd->disk_name);
		bool digit = len && isdigit(hd->disk_name[len - 1]);
		snprintf(buf, DISK_NAME_LEN, "%s%s%d", hd->disk_name, digit ? "p" : "", partno);
	}
	return buf;
}

const char *bdevname(struct block_device *bdev, char *buf)
{
	return disk_name(bdev->bd_disk, bdev->bd_partno, buf);
}

int genhd_device_init(void)
{
	return blk_dev_init();
}
subsys_initcall(genhd_device_init);
}
