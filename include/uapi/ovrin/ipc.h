/* System V IPC as user space sees it: the get flags, the control commands
 * shared by the three kinds of object, and the two forms of the permission
 * record the status commands fill. */
#pragma once

#define IPC_KEY_PRIVATE 0

/* Get flags (the low nine bits carry the permissions). */
#define IPC_FLAG_CREATE 0x200
#define IPC_FLAG_EXCLUSIVE 0x400
/* Operation flag: fail instead of sleeping. */
#define IPC_FLAG_NOWAIT 0x800

/* Control commands every kind has. */
#define IPC_CMD_REMOVE 0
#define IPC_CMD_SET 1
#define IPC_CMD_STAT 2
#define IPC_CMD_INFO 3

/* Record versions; the command bit 0x100 selects the 64-bit forms. */
#define IPC_VERSION_OLD 0
#define IPC_VERSION_64 0x100

#ifndef __ASSEMBLY__
#include "types.h"

typedef int __kernel_key_t;

struct ipc64_perm {
	__kernel_key_t key;
	__kernel_uid_t uid;
	__kernel_gid_t gid;
	__kernel_uid_t cuid;
	__kernel_gid_t cgid;
	unsigned short mode;
	unsigned short __pad1;
	unsigned short seq;
	unsigned short __pad2;
	__kernel_ulong_t __unused1;
	__kernel_ulong_t __unused2;
};

__uapi_check(sizeof(struct ipc64_perm) == 36, "ipc64_perm is 36 bytes");
__uapi_check(__uapi_offset(struct ipc64_perm, mode) == 20 && __uapi_offset(struct ipc64_perm, seq) == 24,
	     "ipc64_perm layout");

/* The old form: 16-bit ids. */
struct ipc_perm {
	__kernel_key_t key;
	unsigned short uid;
	unsigned short gid;
	unsigned short cuid;
	unsigned short cgid;
	unsigned short mode;
	unsigned short seq;
};

__uapi_check(sizeof(struct ipc_perm) == 16, "ipc_perm is 16 bytes");
__uapi_check(__uapi_offset(struct ipc_perm, mode) == 12 && __uapi_offset(struct ipc_perm, seq) == 14,
	     "ipc_perm layout");
#endif
