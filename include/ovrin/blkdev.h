// Block devices and the disks they belong to.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct gendisk;

#define DISK_NAME_LEN 32

struct gendisk {
	int major;
	int first_minor;
	int minors;
	char disk_name[DISK_NAME_LEN];
};

struct block_device {
	u32 bd_dev;
	struct gendisk *bd_disk;
	u8 bd_partno; // 0: the whole disk
};

// Requests a task holds back to submit them together.
struct blk_plug {
	struct list_head mq_list;
	struct list_head cb_list;
};

// Congestion directions (asynchronous: writes, synchronous: reads).
#define BLK_RW_ASYNC 0
#define BLK_RW_SYNC 1

__BEGIN_DECLS
// Holds the current task's requests back until the plug is finished (or
// the task sleeps), so that neighbours merge.
void blk_start_plug(struct blk_plug *plug);
void blk_finish_plug(struct blk_plug *plug);
// Submits what the plug holds; from_schedule when the task is about to
// sleep.
void blk_flush_plug_list(struct blk_plug *plug, bool from_schedule);
// Flushes the device's volatile write cache; 0 or an errno.
int blkdev_issue_flush(struct block_device *bdev);
__END_DECLS

#define blk_needs_flush_plug(tsk)                                                           \
	((tsk)->plug && (!list_empty(&(tsk)->plug->mq_list) || !list_empty(&(tsk)->plug->cb_list)))

__BEGIN_DECLS
// What the swap code reads of a device: a non-rotational queue, pages that
// must stay stable during writeback, synchronous page I/O, discard, and the
// memory node its disk was allocated on (-1: none).
bool bdev_nonrot(struct block_device *bdev);
bool bdev_stable_writes(struct block_device *bdev);
bool bdev_synchronous(struct block_device *bdev);
bool bdev_discard_supported(struct block_device *bdev);
int bdev_node_id(struct block_device *bdev);
int blkdev_issue_discard(struct block_device *bdev, u64 sector, u64 nr_sects, gfp_t gfp, unsigned long flags);
void bdev_swap_slot_free_notify(struct block_device *bdev, unsigned long offset);
// Opens the device of a device number exclusively for holder; the device
// or an error pointer.
struct block_device *blkdev_get_by_dev(dev_t dev, unsigned mode, void *holder);
void blkdev_put(struct block_device *bdev, unsigned mode);
unsigned block_size(struct block_device *bdev);
int set_blocksize(struct block_device *bdev, int size);
__END_DECLS
