/* System V shared memory as user space sees it: get and attach flags,
 * commands and the status and limit records. */
#pragma once

#include "ipc.h"

/* Get flags. */
#define SHM_FLAG_HUGETLB 04000
#define SHM_FLAG_NORESERVE 010000

/* Attach flags. */
#define SHM_FLAG_RDONLY 010000
#define SHM_FLAG_ROUND 020000
#define SHM_FLAG_REMAP 040000
#define SHM_FLAG_EXEC 0100000

/* Attach addresses are multiples of this (or rounded down to one). */
#define SHM_ATTACH_ALIGN 0x4000

/* Mode bits the segment itself sets. */
#define SHM_MODE_DEST 01000
#define SHM_MODE_LOCKED 02000

/* Control commands of this kind. */
#define SHM_CMD_LOCK 11
#define SHM_CMD_UNLOCK 12
#define SHM_CMD_STAT_INDEX 13
#define SHM_CMD_INFO 14
#define SHM_CMD_STAT_INDEX_ANY 15

#ifndef __ASSEMBLY__
#include "types.h"

struct shmid64_ds {
	struct ipc64_perm shm_perm;
	__kernel_size_t shm_segsz;
	__kernel_ulong_t shm_atime;
	__kernel_ulong_t shm_atime_high;
	__kernel_ulong_t shm_dtime;
	__kernel_ulong_t shm_dtime_high;
	__kernel_ulong_t shm_ctime;
	__kernel_ulong_t shm_ctime_high;
	__kernel_pid_t shm_cpid;
	__kernel_pid_t shm_lpid;
	__kernel_ulong_t shm_nattch;
	__kernel_ulong_t __unused4;
	__kernel_ulong_t __unused5;
};

__uapi_check(sizeof(struct shmid64_ds) == 84, "shmid64_ds is 84 bytes");
__uapi_check(__uapi_offset(struct shmid64_ds, shm_cpid) == 64 && __uapi_offset(struct shmid64_ds, shm_nattch) == 72,
	     "shmid64_ds layout");

/* The old form. */
struct shmid_ds {
	struct ipc_perm shm_perm;
	int shm_segsz;
	__kernel_long_t shm_atime;
	__kernel_long_t shm_dtime;
	__kernel_long_t shm_ctime;
	unsigned short shm_cpid;
	unsigned short shm_lpid;
	unsigned short shm_nattch;
	unsigned short shm_unused;
	__u32 shm_unused2;
	__u32 shm_unused3;
};

__uapi_check(sizeof(struct shmid_ds) == 48, "shmid_ds is 48 bytes");
__uapi_check(__uapi_offset(struct shmid_ds, shm_nattch) == 36, "shmid_ds layout");

struct shminfo64 {
	__kernel_ulong_t shmmax;
	__kernel_ulong_t shmmin;
	__kernel_ulong_t shmmni;
	__kernel_ulong_t shmseg;
	__kernel_ulong_t shmall;
	__kernel_ulong_t __unused1;
	__kernel_ulong_t __unused2;
	__kernel_ulong_t __unused3;
	__kernel_ulong_t __unused4;
};

__uapi_check(sizeof(struct shminfo64) == 36, "shminfo64 is 36 bytes");

/* The old form. */
struct shminfo {
	int shmmax;
	int shmmin;
	int shmmni;
	int shmseg;
	int shmall;
};

struct shm_info {
	int used_ids;
	__kernel_ulong_t shm_tot;
	__kernel_ulong_t shm_rss;
	__kernel_ulong_t shm_swp;
	__kernel_ulong_t swap_attempts;
	__kernel_ulong_t swap_successes;
};

__uapi_check(sizeof(struct shm_info) == 24, "shm_info is 24 bytes");
#endif
