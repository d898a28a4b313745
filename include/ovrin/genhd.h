// The disk layer: the registry of block majors and disks, partitions and
// their look-ups by number, name, partition UUID or volume name.
#pragma once

#include <ovrin/blkdev.h>
#include <ovrin/compiler.h>
#include <ovrin/kdev_t.h>
#include <ovrin/kobj_map.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

struct class_;
struct kernel_param;
struct seq_file;
struct seq_operations;

// Extended device numbers: partitions beyond a driver's minor range.
#define BLOCK_EXT_MAJOR 259
#define DISK_MAX_PARTS 256
#define BDEVNAME_SIZE 32
// A device number as the boot-time list prints it, with its NUL.
#define BDEVT_SIZE 10

// Partition iteration flags.
#define PART_ITER_REVERSE 1U
#define PART_ITER_INCL_EMPTY 2U
#define PART_ITER_INCL_PART0 4U
#define PART_ITER_INCL_EMPTY_PART0 8U

struct disk_part_iter {
	struct gendisk *disk;
	struct hd_struct *part; // referenced until the next step
	int idx;
	unsigned int flags;
};

#define part_to_dev(part) (&((part)->__dev))
#define disk_to_dev(disk) (&((disk)->part0.__dev))
#define dev_to_part(device) container_of((device), struct hd_struct, __dev)
#define dev_to_disk(device) container_of((device), struct gendisk, part0.__dev)

inline dev_t part_devt(struct hd_struct *part)
{
	return part_to_dev(part)->devt;
}

inline dev_t disk_devt(struct gendisk *disk)
{
	return disk_to_dev(disk)->devt;
}

// Partitions are scanned for: a range of minors or extended numbers, and
// not turned off.
inline bool disk_part_scan_enabled(const struct gendisk *disk)
{
	return ((disk->flags & DISK_FL_EXT_DEVT) || disk->minors > 1) && !(disk->flags & DISK_FL_NO_PART_SCAN);
}

// The event state of a disk whose driver reports events.
struct disk_events {
	struct list_head node; // on the list disk_events
	struct gendisk *disk;
	spinlock_t lock; // block, pending, clearing and queueing dwork
	struct mutex block_mutex;
	int block;	       // 0: checks run
	unsigned int pending;  // seen and not consumed yet
	unsigned int clearing; // to clear at the next check
	long poll_msecs;       // -1: the default, 0: no polling
	struct delayed_work dwork;
};

__BEGIN_DECLS
// The class of disks and partitions (unregistered in an image without the
// driver model) and the device types of both.
extern struct class_ block_class;
extern const struct device_type disk_type;
extern const struct device_type part_type;

// Block majors by name: 0 asks for a free one (returned), else 0 or an
// errno; unregistering needs the same name.
int register_blkdev(unsigned int major, const char *name);
void unregister_blkdev(unsigned int major, const char *name);
// The /proc/devices lines of one block major.
void blkdev_show(struct seq_file *seqf, off_t offset);
int blk_register_region(dev_t devt, unsigned long range, struct module *module, kobj_probe_t *probe,
			int (*lock)(dev_t, void *), void *data);
void blk_unregister_region(dev_t devt, unsigned long range);

// Disks: allocated unseen (null on failure), made live, deleted, released
// with their last reference.
struct gendisk *__alloc_disk_node(int minors, int node_id);
#define alloc_disk(minors) __alloc_disk_node((minors), -1)
void put_disk(struct gendisk *disk);
void device_add_disk_no_queue_reg(struct device *parent, struct gendisk *disk);

// Device numbers of a disk or partition (extended ones from major 259).
int blk_alloc_devt(struct hd_struct *part, dev_t *devt);
void blk_free_devt(dev_t devt);
void blk_invalidate_devt(dev_t devt);
int disk_expand_part_tbl(struct gendisk *disk, int partno);

void disk_part_iter_init(struct disk_part_iter *piter, struct gendisk *disk, unsigned int flags);
struct hd_struct *disk_part_iter_next(struct disk_part_iter *piter);
void disk_part_iter_exit(struct disk_part_iter *piter);
bool disk_has_partitions(struct gendisk *disk);
struct block_device *bdget_part(struct hd_struct *part);
struct gendisk *part_to_disk(struct hd_struct *part);
// A partition's live reference (always given for the whole disk).
bool hd_struct_try_get(struct hd_struct *part);
void hd_struct_put(struct hd_struct *part);
void hd_struct_free(struct percpu_ref *ref);

void set_device_ro(struct block_device *bdev, int flag);
void set_disk_ro(struct gendisk *disk, int flag);
bool set_capacity_and_notify(struct gendisk *disk, sector_t size);

// Partition objects: made by a scan or one by one, deleted.
struct partition_meta_info;
struct hd_struct *add_partition(struct gendisk *disk, int partno, sector_t start, sector_t len, int flags,
				struct partition_meta_info *info);
void delete_partition(struct hd_struct *part);
int bdev_add_partition(struct block_device *bdev, int partno, sector_t start, sector_t length);
int bdev_del_partition(struct block_device *bdev, int partno);
int bdev_resize_partition(struct block_device *bdev, int partno, sector_t start, sector_t length);
bool disk_unlock_native_capacity(struct gendisk *disk);

// Disk events: state made and started with the disk, stopped and freed
// with it.
void disk_alloc_events(struct gendisk *disk);
extern struct list_head disk_events;
extern struct mutex disk_events_mutex;
extern unsigned long disk_events_dfl_poll_msecs;
void disk_events_workfn(struct work_struct *work);
int disk_events_set_dfl_poll_msecs(const char *val, const struct kernel_param *kp);
void disk_add_events(struct gendisk *disk);
void disk_del_events(struct gendisk *disk);
void disk_release_events(struct gendisk *disk);

// The device number of partition partno of the disk named name (0: the
// whole disk), or 0 when there is none.
dev_t blk_lookup_devt(const char *name, int partno);
// The partition whose UUID starts with uuid (case ignored) shifted by
// offset partitions on its disk, or 0.
dev_t devt_from_partuuid_offset(const char *uuid, int offset);
// The partition whose volume name is label, or 0.
dev_t devt_from_partlabel(const char *label);
// The records of /proc/partitions and /proc/diskstats.
extern const struct seq_operations partitions_op;
extern const struct seq_operations diskstats_op;
// Logs every partition of every disk.
void printk_all_partitions(void);
char *bdevt_str(dev_t devt, char *buf);
// The disk and partition sysfs files' tables (start-up, once).
void genhd_views_init(void);
__END_DECLS
