// I/O control: the generic commands every open file answers before its
// own driver is asked, and the extent-map helpers file systems answer the
// extent-map command with.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

// Commands (bits 31-30 direction, 29-16 record size, 15-8 type, 7-0 number).
#define IOCTL_SET_CLOEXEC 0x5451U
#define IOCTL_CLEAR_CLOEXEC 0x5450U
#define IOCTL_NONBLOCK 0x5421U
#define IOCTL_ASYNC 0x5452U
#define IOCTL_READABLE 0x541bU
#define IOCTL_SPACE_USED 0x545eU
#define IOCTL_FREEZE 0xc0045877U
#define IOCTL_THAW 0xc0045878U
#define IOCTL_EXTENT_MAP 0xc020660bU
#define IOCTL_CLONE 0x40049409U
#define IOCTL_CLONE_RANGE 0x4020940dU
#define IOCTL_DEDUPE_RANGE 0xc0189436U
#define IOCTL_BLOCK_SIZE 2U
#define IOCTL_BLOCK_MAP 1U
#define IOCTL_RESERVE_SPACE 0x40305828U
#define IOCTL_UNRESERVE_SPACE 0x40305829U
#define IOCTL_RESERVE_SPACE64 0x4030582aU
#define IOCTL_UNRESERVE_SPACE64 0x4030582bU
#define IOCTL_ZERO_RANGE 0x40305839U

// The largest extent array a request may name: its size fits 32 bits.
#define FIEMAP_MAX_EXTENTS (0xffffffffU / 56U)

struct buffer_head;
struct fiemap_extent;
struct file;
struct inode;

// One extent-map request as the file system sees it.
struct fiemap_extent_info {
	unsigned int fi_flags;
	unsigned int fi_extents_mapped;
	unsigned int fi_extents_max;
	user_ptr<struct fiemap_extent> fi_extents_start;
};

__BEGIN_DECLS
// The file's own operation: -ENOTTY when it has none or does not know the
// command.
long vfs_ioctl(struct file *filp, unsigned int cmd, unsigned long arg);
// Checks a request against what the file system supports, clips *len to
// the largest file and writes back dirty data when asked: 0, -EINVAL,
// -EFBIG, -EBADR (fi_flags then holds the unsupported flags) or a
// write-back error.
int fiemap_prep(struct inode *inode, struct fiemap_extent_info *fieinfo, u64 start, u64 *len, u32 supported_flags);
// Adds one extent: 0 to go on, 1 when the array is full or this was the
// last extent, -EFAULT.
int fiemap_fill_next_extent(struct fiemap_extent_info *fieinfo, u64 logical, u64 phys, u64 len, u32 flags);
// The extent map from a block-mapping callback (a get_block_t of
// <ovrin/buffer_head.h>), under the inode's lock: 0, the preparation's or
// the callback's error, -EFAULT, or -EINTR when killed meanwhile.
int generic_block_fiemap(struct inode *inode, struct fiemap_extent_info *fieinfo, u64 start, u64 len,
			 int (*get_block)(struct inode *inode, u64 iblock, struct buffer_head *bh, int create));
__END_DECLS
