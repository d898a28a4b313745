/* System V semaphores as user space sees them: the operation record, its
 * flags, the control commands and the status and limit records. */
#pragma once

#include "ipc.h"

/* Operation flag: record the inverse, applied when the task exits. */
#define SEM_FLAG_UNDO 0x1000

#define SEM_VALUE_MAX 32767

/* Control commands of this kind. */
#define SEM_CMD_GET_PID 11
#define SEM_CMD_GET_VALUE 12
#define SEM_CMD_GET_ALL 13
#define GETNCNT 14
#define GETZCNT 15
#define SEM_CMD_SET_VALUE 16
#define SEM_CMD_SET_ALL 17
#define SEM_CMD_STAT_INDEX 18
#define SEM_CMD_INFO 19
#define SEM_CMD_STAT_INDEX_ANY 20

#ifndef __ASSEMBLY__
#include "types.h"

struct sembuf {
	unsigned short sem_num;
	short sem_op;
	short sem_flg;
};

__uapi_check(sizeof(struct sembuf) == 6, "sembuf is 6 bytes");

struct semid64_ds {
	struct ipc64_perm sem_perm;
	__kernel_ulong_t sem_otime;
	__kernel_ulong_t sem_otime_high;
	__kernel_ulong_t sem_ctime;
	__kernel_ulong_t sem_ctime_high;
	__kernel_ulong_t sem_nsems;
	__kernel_ulong_t __unused3;
	__kernel_ulong_t __unused4;
};

__uapi_check(sizeof(struct semid64_ds) == 64, "semid64_ds is 64 bytes");
__uapi_check(__uapi_offset(struct semid64_ds, sem_nsems) == 52, "semid64_ds layout");

/* The old form. */
struct semid_ds {
	struct ipc_perm sem_perm;
	__kernel_long_t sem_otime;
	__kernel_long_t sem_ctime;
	__u32 sem_base;
	__u32 sem_pending;
	__u32 sem_pending_last;
	__u32 undo;
	unsigned short sem_nsems;
	unsigned short __pad;
};

__uapi_check(sizeof(struct semid_ds) == 44, "semid_ds is 44 bytes");
__uapi_check(__uapi_offset(struct semid_ds, sem_nsems) == 40, "semid_ds layout");

struct seminfo {
	int semmap;
	int semmni;
	int semmns;
	int semmnu;
	int semmsl;
	int semopm;
	int semume;
	int semusz;
	int semvmx;
	int semaem;
};

__uapi_check(sizeof(struct seminfo) == 40, "seminfo is 40 bytes");
#endif
