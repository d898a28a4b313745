// Block devices and the disks they belong to.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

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

__BEGIN_DECLS
// Submits what the plug holds; from_schedule when the task is about to
// sleep.
void blk_flush_plug_list(struct blk_plug *plug, bool from_schedule);
__END_DECLS

#define blk_needs_flush_plug(tsk)                                                           \
	((tsk)->plug && (!list_empty(&(tsk)->plug->mq_list) || !list_empty(&(tsk)->plug->cb_list)))
