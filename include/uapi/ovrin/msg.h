/* System V message queues as user space sees them: flags, commands and
 * the status and limit records. */
#pragma once

#include "ipc.h"

/* Receive flags. */
#define MSG_FLAG_NOERROR 0x1000
#define MSG_FLAG_EXCEPT 0x2000
#define MSG_FLAG_COPY 0x4000

/* Control commands of this kind. */
#define MSG_CMD_STAT_INDEX 11
#define MSG_CMD_INFO 12
#define MSG_CMD_STAT_INDEX_ANY 13

#ifndef __ASSEMBLY__
#include "types.h"

/* The buffer of msgsnd and msgrcv: the type, then the text. */
struct msgbuf {
	__kernel_long_t mtype;
	char mtext[1];
};

struct msqid64_ds {
	struct ipc64_perm msg_perm;
	__kernel_ulong_t msg_stime;
	__kernel_ulong_t msg_stime_high;
	__kernel_ulong_t msg_rtime;
	__kernel_ulong_t msg_rtime_high;
	__kernel_ulong_t msg_ctime;
	__kernel_ulong_t msg_ctime_high;
	__kernel_ulong_t msg_cbytes;
	__kernel_ulong_t msg_qnum;
	__kernel_ulong_t msg_qbytes;
	__kernel_pid_t msg_lspid;
	__kernel_pid_t msg_lrpid;
	__kernel_ulong_t __unused4;
	__kernel_ulong_t __unused5;
};

__uapi_check(sizeof(struct msqid64_ds) == 88, "msqid64_ds is 88 bytes");
__uapi_check(__uapi_offset(struct msqid64_ds, msg_cbytes) == 60 && __uapi_offset(struct msqid64_ds, msg_lspid) == 72,
	     "msqid64_ds layout");

/* The old form. */
struct msqid_ds {
	struct ipc_perm msg_perm;
	__u32 msg_first;
	__u32 msg_last;
	__kernel_long_t msg_stime;
	__kernel_long_t msg_rtime;
	__kernel_long_t msg_ctime;
	__kernel_ulong_t msg_lcbytes;
	__kernel_ulong_t msg_lqbytes;
	unsigned short msg_cbytes;
	unsigned short msg_qnum;
	unsigned short msg_qbytes;
	unsigned short msg_lspid;
	unsigned short msg_lrpid;
	unsigned short __pad;
};

__uapi_check(sizeof(struct msqid_ds) == 56, "msqid_ds is 56 bytes");
__uapi_check(__uapi_offset(struct msqid_ds, msg_lcbytes) == 36 && __uapi_offset(struct msqid_ds, msg_qbytes) == 48 &&
		     __uapi_offset(struct msqid_ds, msg_lrpid) == 52,
	     "msqid_ds layout");

struct msginfo {
	int msgpool;
	int msgmap;
	int msgmax;
	int msgmnb;
	int msgmni;
	int msgssz;
	int msgtql;
	unsigned short msgseg;
};

__uapi_check(sizeof(struct msginfo) == 32, "msginfo is 32 bytes");
#endif
