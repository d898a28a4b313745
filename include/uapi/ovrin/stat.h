/* File types and permission bits, and the three records of the stat
 * family: stat (64 bytes), stat64 (104) and statx (256). */
#pragma once

#define S_IFMT 00170000
#define S_IFSOCK 0140000
#define S_IFLNK 0120000
#define S_IFREG 0100000
#define S_IFBLK 0060000
#define S_IFDIR 0040000
#define S_IFCHR 0020000
#define S_IFIFO 0010000
#define S_ISUID 0004000
#define S_ISGID 0002000
#define S_ISVTX 0001000
#define S_ISLNK(m) (((m) & S_IFMT) == S_IFLNK)
#define S_ISREG(m) (((m) & S_IFMT) == S_IFREG)
#define S_ISDIR(m) (((m) & S_IFMT) == S_IFDIR)
#define S_ISCHR(m) (((m) & S_IFMT) == S_IFCHR)
#define S_ISBLK(m) (((m) & S_IFMT) == S_IFBLK)
#define S_ISFIFO(m) (((m) & S_IFMT) == S_IFIFO)
#define S_ISSOCK(m) (((m) & S_IFMT) == S_IFSOCK)

#define S_IRWXU 00700
#define S_IRUSR 00400
#define S_IWUSR 00200
#define S_IXUSR 00100
#define S_IRWXG 00070
#define S_IRGRP 00040
#define S_IWGRP 00020
#define S_IXGRP 00010
#define S_IRWXO 00007
#define S_IROTH 00004
#define S_IWOTH 00002
#define S_IXOTH 00001

/* statx: what to ask for and what came back. */
#define SXM_TYPE 0x001
#define SXM_MODE 0x002
#define SXM_NLINK 0x004
#define SXM_UID 0x008
#define SXM_GID 0x010
#define SXM_ATIME 0x020
#define SXM_MTIME 0x040
#define SXM_CTIME 0x080
#define SXM_INO 0x100
#define SXM_SIZE 0x200
#define SXM_BLOCKS 0x400
#define SXM_BASIC_STATS 0x7ff
#define SXM_BTIME 0x800
#define SXM_MNT_ID 0x1000
#define SXM_RESERVED 0x80000000U
#define SXA_AUTOMOUNT 0x1000
#define SXA_MOUNT_ROOT 0x2000
#define SXA_DAX 0x200000

/* A device number as the stat records carry it: minor bits 0-7, major
 * bits 8-19, then minor bits 8-19. */
#define ovrin_makedev(major, minor) \
	(((minor) & 0xffu) | (((major) & 0xfffu) << 8) | (((minor) & ~0xffu) << 12))
#define ovrin_major(dev) (((dev) >> 8) & 0xfffu)
#define ovrin_minor(dev) (((dev) & 0xffu) | (((dev) >> 12) & 0xfff00u))

/* The nanoseconds of a time given to utimensat: set this time to now, or
 * leave it as it is. */
#define UTIME_NOW ((1l << 30) - 1l)
#define UTIME_OMIT ((1l << 30) - 2l)

#ifndef __ASSEMBLY__
#include "types.h"

struct stat {
	unsigned long st_dev;
	unsigned long st_ino;
	unsigned short st_mode;
	unsigned short st_nlink;
	unsigned short st_uid;
	unsigned short st_gid;
	unsigned long st_rdev;
	unsigned long st_size;
	unsigned long st_blksize;
	unsigned long st_blocks;
	unsigned long st_atime;
	unsigned long st_atime_nsec;
	unsigned long st_mtime;
	unsigned long st_mtime_nsec;
	unsigned long st_ctime;
	unsigned long st_ctime_nsec;
	unsigned long __unused4;
	unsigned long __unused5;
};

struct stat64 {
	__u64 st_dev;
	unsigned char __pad0[4];
	unsigned long __st_ino;
	unsigned int st_mode;
	unsigned int st_nlink;
	unsigned long st_uid;
	unsigned long st_gid;
	__u64 st_rdev;
	unsigned char __pad3[4];
	__s64 st_size;
	unsigned long st_blksize;
	__u64 st_blocks;
	unsigned long st_atime;
	unsigned long st_atime_nsec;
	unsigned long st_mtime;
	unsigned long st_mtime_nsec;
	unsigned long st_ctime;
	unsigned long st_ctime_nsec;
	__u64 st_ino;
};

struct statx_timestamp {
	__s64 tv_sec;
	__u32 tv_nsec;
	__s32 __reserved;
};

struct statx {
	__u32 stx_mask;
	__u32 stx_blksize;
	__u64 stx_attributes;
	__u32 stx_nlink;
	__u32 stx_uid;
	__u32 stx_gid;
	__u16 stx_mode;
	__u16 __spare0;
	__u64 stx_ino;
	__u64 stx_size;
	__u64 stx_blocks;
	__u64 stx_attributes_mask;
	struct statx_timestamp stx_atime;
	struct statx_timestamp stx_btime;
	struct statx_timestamp stx_ctime;
	struct statx_timestamp stx_mtime;
	__u32 stx_rdev_major;
	__u32 stx_rdev_minor;
	__u32 stx_dev_major;
	__u32 stx_dev_minor;
	__u64 stx_mnt_id;
	__u64 __spare2[13];
};

__uapi_check(sizeof(struct stat) == 64, "stat is 64 bytes");
__uapi_check(__uapi_offset(struct stat, st_rdev) == 16 && __uapi_offset(struct stat, st_atime) == 32, "stat");
__uapi_check(sizeof(struct stat64) == 104, "stat64 is 104 bytes");
__uapi_check(__uapi_offset(struct stat64, __st_ino) == 12 && __uapi_offset(struct stat64, st_rdev) == 32 &&
		     __uapi_offset(struct stat64, st_size) == 48 && __uapi_offset(struct stat64, st_blocks) == 64 &&
		     __uapi_offset(struct stat64, st_atime) == 72 && __uapi_offset(struct stat64, st_ino) == 96,
	     "stat64");
__uapi_check(sizeof(struct statx) == 256, "statx is 256 bytes");
__uapi_check(__uapi_offset(struct statx, stx_mode) == 28 && __uapi_offset(struct statx, stx_atime) == 64 &&
		     __uapi_offset(struct statx, stx_mtime) == 112 && __uapi_offset(struct statx, stx_mnt_id) == 144,
	     "statx");
#endif
