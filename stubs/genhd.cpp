// Stand-in for the disk layer until it is built: a disk added by its
// driver is found by its device number (the driver chose it) and nothing
// else; no disk is known by name, partition UUID or label, and the
// partition list is empty.  Disks and partitions carry no references and
// no events: the driver keeps its disk until it deletes it.  The block
// layer's look-ups of a disk work on the disk's own partition table (slot
// 0 the whole disk when there is no table), which is never rescanned; the
// boot set-up runs the block layer's.
#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/ctype.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/printk.h>
#include <ovrin/genhd.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

namespace {

constexpr int MAX_DISKS = 16;
constinit struct gendisk *disks[MAX_DISKS];

bool disk_has_devt(const struct gendisk *disk, dev_t dev)
{
	unsigned minors = disk->minors > 0 ? unsigned(disk->minors) : 1;
	return MAJOR(dev) == unsigned(disk->major) && MINOR(dev) >= unsigned(disk->first_minor) &&
	       MINOR(dev) - unsigned(disk->first_minor) < minors;
}

dev_t disk_devt(const struct gendisk *disk)
{
	return MKDEV(unsigned(disk->major), unsigned(disk->first_minor));
}

// The whole disk's device, so that devtmpfs gives it a node; partitions
// get none.  Only once the class is registered (images that run no
// initcalls have no devices).
void add_disk_device(struct device *parent, struct gendisk *disk)
{
	if (!block_class.p)
		return;
	struct device *dev = device_create(&block_class, parent, disk_devt(disk), disk, "%s", disk->disk_name);
	if (IS_ERR(dev)) {
		pr_warn("%s: no device node (%ld)\n", disk->disk_name, PTR_ERR(dev));
		return;
	}
	disk->part0.dev_kobj = &dev->kobj;
}

} // namespace

extern "C" {
constinit struct class_ block_class = {};

void device_add_disk(struct device *parent, struct gendisk *disk, const struct attribute_group **)
{
	disk->flags |= DISK_FL_UP;
	if (disk->flags & DISK_FL_HIDDEN)
		return;
	for (auto &slot : disks) {
		if (!slot) {
			slot = disk;
			// The disk's writeback goes through its queue's device.
			if (disk->queue)
				bdi_register(disk->queue->backing_dev_info, "%u:%u", unsigned(disk->major),
					     unsigned(disk->first_minor));
			add_disk_device(parent, disk);
			return;
		}
	}
	WARN(1, "%s: no room in the disk registry\n", disk->disk_name);
}

// Open devices of the disk keep their objects, now stale: the next open
// of its numbers finds no disk.
void del_gendisk(struct gendisk *disk)
{
	for (auto &slot : disks) {
		if (slot == disk) {
			slot = nullptr;
			if (disk->queue)
				bdi_unregister(disk->queue->backing_dev_info);
		}
	}
	struct disk_part_tbl *ptbl = disk->part_tbl;
	int len = ptbl ? ptbl->len : 1;
	for (int partno = 0; partno < len; partno++) {
		if (!__disk_get_part(disk, partno))
			continue;
		bdev_unhash_inode(MKDEV(unsigned(disk->major), unsigned(disk->first_minor + partno)));
	}
	if (disk->part0.dev_kobj) {
		device_destroy(&block_class, disk_devt(disk));
		disk->part0.dev_kobj = nullptr;
	}
	set_capacity(disk, 0);
	disk->flags &= ~DISK_FL_UP;
}

struct gendisk *get_gendisk(dev_t dev, int *partno)
{
	for (struct gendisk *disk : disks) {
		if (disk && disk_has_devt(disk, dev) && (disk->flags & DISK_FL_UP)) {
			*partno = int(MINOR(dev) - unsigned(disk->first_minor));
			return get_disk_and_module(disk);
		}
	}
	return nullptr;
}

struct gendisk *get_disk_and_module(struct gendisk *disk)
{
	return disk && disk->fops ? disk : nullptr;
}

void put_disk_and_module(struct gendisk *) {}

struct hd_struct *disk_get_part(struct gendisk *disk, int partno)
{
	return __disk_get_part(disk, partno);
}

void disk_put_part(struct hd_struct *) {}

struct block_device *bdget_disk(struct gendisk *disk, int partno)
{
	if (!__disk_get_part(disk, partno))
		return nullptr;
	return bdget(MKDEV(unsigned(disk->major), unsigned(disk->first_minor + partno)));
}

int bdev_read_only(struct block_device *bdev)
{
	return bdev && bdev->bd_part && bdev->bd_part->policy;
}

void disk_block_events(struct gendisk *) {}
void disk_unblock_events(struct gendisk *) {}
void disk_flush_events(struct gendisk *, unsigned int) {}

// The partition table is the driver's own, so a rescan keeps it.
int blk_drop_partitions(struct block_device *)
{
	return 0;
}

int blk_add_partitions(struct gendisk *, struct block_device *)
{
	return 0;
}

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
	block_class.name = "block";
	int error = class_register(&block_class);
	if (error)
		return error;
	return blk_dev_init();
}
subsys_initcall(genhd_device_init);
}
