/* The ioctls of block devices: their numbers, the partition-control
 * record, the geometry record and the persistent-reservation records. */
#pragma once

#include "ioctl.h"
#include "types.h"

#define BDEV_IOC_GET_GEOMETRY 0x0301
#define BDEV_IOC_SET_READ_ONLY 0x125d
#define BDEV_IOC_GET_READ_ONLY 0x125e
#define BDEV_IOC_RESCAN_PARTITIONS 0x125f
#define BDEV_IOC_GET_SIZE_SECTORS 0x1260
#define BDEV_IOC_FLUSH_BUFFERS 0x1261
#define BDEV_IOC_SET_READAHEAD 0x1262
#define BDEV_IOC_GET_READAHEAD 0x1263
#define BDEV_IOC_SET_FS_READAHEAD 0x1264
#define BDEV_IOC_GET_FS_READAHEAD 0x1265
#define BDEV_IOC_GET_MAX_SECTORS 0x1267
#define BDEV_IOC_GET_LOGICAL_BLOCK_SIZE 0x1268
#define BDEV_IOC_PARTITION_CONTROL 0x1269
#define BDEV_IOC_GET_BLOCK_SIZE 0x80041270
#define BDEV_IOC_SET_BLOCK_SIZE 0x40041271
#define BDEV_IOC_GET_SIZE_BYTES 0x80041272
#define BDEV_IOC_TRACE_SETUP 0xc0481273
#define BDEV_IOC_TRACE_START 0x1274
#define BDEV_IOC_TRACE_STOP 0x1275
#define BDEV_IOC_TRACE_TEARDOWN 0x1276
#define BDEV_IOC_DISCARD 0x1277
#define BDEV_IOC_GET_IO_MIN 0x1278
#define BDEV_IOC_GET_IO_OPT 0x1279
#define BDEV_IOC_GET_ALIGNMENT_OFFSET 0x127a
#define BDEV_IOC_GET_PHYSICAL_BLOCK_SIZE 0x127b
#define BDEV_IOC_GET_DISCARD_ZEROES 0x127c
#define BDEV_IOC_SECURE_DISCARD 0x127d
#define BDEV_IOC_GET_ROTATIONAL 0x127e
#define BDEV_IOC_ZERO_OUT 0x127f
#define BDEV_IOC_REPORT_ZONES 0xc0101282
#define BDEV_IOC_RESET_ZONES 0x40101283
#define BDEV_IOC_GET_ZONE_SIZE 0x80041284
#define BDEV_IOC_GET_ZONE_COUNT 0x80041285
#define BDEV_IOC_OPEN_ZONES 0x40101286
#define BDEV_IOC_CLOSE_ZONES 0x40101287
#define BDEV_IOC_FINISH_ZONES 0x40101288
#define BDEV_IOC_PR_REGISTER 0x401870c8
#define BDEV_IOC_PR_RESERVE 0x401070c9
#define BDEV_IOC_PR_RELEASE 0x401070ca
#define BDEV_IOC_PR_PREEMPT 0x401870cb
#define BDEV_IOC_PR_PREEMPT_ABORT 0x401870cc
#define BDEV_IOC_PR_CLEAR 0x401070cd

/* Partition control operations. */
#define PARTITION_OP_ADD 1
#define PARTITION_OP_DELETE 2
#define PARTITION_OP_RESIZE 3

#define PR_FL_IGNORE_KEY 1

#ifndef __ASSEMBLY__

struct hd_geometry {
	__u8 heads;
	__u8 sectors;
	__u16 cylinders;
	__u32 start;
};

struct blkpg_ioctl_arg {
	__s32 op;
	__s32 flags;
	__s32 datalen;
	__u32 data; /* a pointer to a struct blkpg_partition */
};

struct blkpg_partition {
	__s64 start;  /* bytes */
	__s64 length; /* bytes */
	__s32 pno;
	char devname[64];
	char volname[64];
	__u32 __pad;
};

struct pr_registration {
	__u64 old_key;
	__u64 new_key;
	__u32 flags;
	__u32 __pad;
};

struct pr_reservation {
	__u64 key;
	__u32 type;
	__u32 flags;
};

struct pr_preempt {
	__u64 old_key;
	__u64 new_key;
	__u32 type;
	__u32 flags;
};

struct pr_clear {
	__u64 key;
	__u32 flags;
	__u32 __pad;
};

#endif
