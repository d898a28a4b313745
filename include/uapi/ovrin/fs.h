/* Attribute flags of files: the flags word of the attribute-flags calls
 * and the extended record (fsxattr, 28 bytes). */
#pragma once

#define FSFLAG_IMMUTABLE 0x00000010
#define FSFLAG_APPEND 0x00000020

#define XFLAG_IMMUTABLE 0x00000008
#define XFLAG_APPEND 0x00000010
#define XFLAG_PROJINHERIT 0x00000200
#define XFLAG_EXTSIZE 0x00000800
#define XFLAG_EXTSZINHERIT 0x00001000
#define XFLAG_DAX 0x00008000
#define XFLAG_COWEXTSIZE 0x00010000

#ifndef __ASSEMBLY__
#include "types.h"

struct fsxattr {
	__u32 fsx_xflags;
	__u32 fsx_extsize;
	__u32 fsx_nextents;
	__u32 fsx_projid;
	__u32 fsx_cowextsize;
	unsigned char fsx_pad[8];
};

__uapi_check(sizeof(struct fsxattr) == 28, "fsxattr is 28 bytes");

/* FICLONERANGE: share src_length bytes of src_fd at src_offset into the
 * file the request is made on, at dest_offset (length 0: to the end). */
struct file_clone_range {
	__s64 src_fd;
	__u64 src_offset;
	__u64 src_length;
	__u64 dest_offset;
};

/* FIDEDUPERANGE: one destination, and the request with dest_count of them
 * (at most 127: the whole request fits in 4096 bytes). */
#define FILE_DEDUPE_RANGE_SAME 0
#define FILE_DEDUPE_RANGE_DIFFERS 1

struct file_dedupe_range_info {
	__s64 dest_fd;
	__u64 dest_offset;
	__u64 bytes_deduped;
	__s32 status;
	__u32 reserved;
};

struct file_dedupe_range {
	__u64 src_offset;
	__u64 src_length;
	__u16 dest_count;
	__u16 reserved1;
	__u32 reserved2;
	struct file_dedupe_range_info info[];
};

/* FS_IOC_FIEMAP: the request header, followed by fm_extent_count extents. */
#define FIEMAP_MAX_OFFSET (~0ULL)
#define FIEMAP_FLAG_SYNC 0x00000001
#define FIEMAP_FLAG_XATTR 0x00000002
#define FIEMAP_FLAGS_COMPAT (FIEMAP_FLAG_SYNC | FIEMAP_FLAG_XATTR)
#define FIEMAP_EXTENT_LAST 0x00000001
#define FIEMAP_EXTENT_UNKNOWN 0x00000002
#define FIEMAP_EXTENT_DELALLOC 0x00000004
#define FIEMAP_EXTENT_ENCODED 0x00000008
#define FIEMAP_EXTENT_DATA_ENCRYPTED 0x00000080
#define FIEMAP_EXTENT_NOT_ALIGNED 0x00000100
#define FIEMAP_EXTENT_DATA_INLINE 0x00000200
#define FIEMAP_EXTENT_DATA_TAIL 0x00000400
#define FIEMAP_EXTENT_UNWRITTEN 0x00000800
#define FIEMAP_EXTENT_MERGED 0x00001000
#define FIEMAP_EXTENT_SHARED 0x00002000

struct fiemap_extent {
	__u64 fe_logical;
	__u64 fe_physical;
	__u64 fe_length;
	__u64 fe_reserved64[2];
	__u32 fe_flags;
	__u32 fe_reserved[3];
};

struct fiemap {
	__u64 fm_start;
	__u64 fm_length;
	__u32 fm_flags;
	__u32 fm_mapped_extents;
	__u32 fm_extent_count;
	__u32 fm_reserved;
	struct fiemap_extent fm_extents[];
};

/* The space requests: l_start relative to l_whence, l_len bytes. */
struct space_resv {
	__s16 l_type;
	__s16 l_whence;
	__s64 l_start;
	__s64 l_len;
	__s32 l_sysid;
	__u32 l_pid;
	__s32 l_pad[4];
};

__uapi_check(sizeof(struct file_clone_range) == 32, "file_clone_range is 32 bytes");
__uapi_check(sizeof(struct file_dedupe_range_info) == 32 && sizeof(struct file_dedupe_range) == 24 &&
		     __uapi_offset(struct file_dedupe_range, dest_count) == 16,
	     "dedupe records");
__uapi_check(sizeof(struct fiemap_extent) == 56 && sizeof(struct fiemap) == 32 &&
		     __uapi_offset(struct fiemap_extent, fe_flags) == 40,
	     "fiemap records");
__uapi_check(sizeof(struct space_resv) == 48 && __uapi_offset(struct space_resv, l_start) == 8, "space_resv");
#endif
