/* The records of statfs (64 bytes), statfs64 (84: its size argument is 84,
 * or 88, which the call takes for 84) and ustat, and the mount flags
 * f_flags reports. */
#pragma once

#define STATFS_RDONLY 0x0001
#define STATFS_NOSUID 0x0002
#define STATFS_NODEV 0x0004
#define STATFS_NOEXEC 0x0008
#define STATFS_SYNCHRONOUS 0x0010
#define STATFS_VALID 0x0020
#define STATFS_MANDLOCK 0x0040
#define STATFS_NOATIME 0x0400
#define STATFS_NODIRATIME 0x0800
#define STATFS_RELATIME 0x1000
#define STATFS_NOSYMFOLLOW 0x2000

#ifndef __ASSEMBLY__
#include "types.h"

typedef struct {
	int val[2];
} __kernel_fsid_t;

struct statfs {
	__u32 f_type;
	__u32 f_bsize;
	__u32 f_blocks;
	__u32 f_bfree;
	__u32 f_bavail;
	__u32 f_files;
	__u32 f_ffree;
	__kernel_fsid_t f_fsid;
	__u32 f_namelen;
	__u32 f_frsize;
	__u32 f_flags;
	__u32 f_spare[4];
};

/* 64-bit counts on 4-byte boundaries: nothing is padded. */
struct statfs64 {
	__u32 f_type;
	__u32 f_bsize;
	__u64 f_blocks;
	__u64 f_bfree;
	__u64 f_bavail;
	__u64 f_files;
	__u64 f_ffree;
	__kernel_fsid_t f_fsid;
	__u32 f_namelen;
	__u32 f_frsize;
	__u32 f_flags;
	__u32 f_spare[4];
} __attribute__((packed, aligned(4)));

struct ustat {
	__s32 f_tfree;
	__u32 f_tinode;
	char f_fname[6];
	char f_fpack[6];
};

__uapi_check(sizeof(struct statfs) == 64, "statfs is 64 bytes");
__uapi_check(sizeof(struct statfs64) == 84, "statfs64 is 84 bytes");
__uapi_check(__uapi_offset(struct statfs64, f_blocks) == 8 && __uapi_offset(struct statfs64, f_fsid) == 48 &&
		     __uapi_offset(struct statfs64, f_spare) == 68,
	     "statfs64 layout");
__uapi_check(sizeof(struct ustat) == 20, "ustat is 20 bytes");
#endif
