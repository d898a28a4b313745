/* Socket diagnostics of UNIX-domain sockets: the request, what it may
 * ask to be shown, the reply record and its attributes. */
#pragma once

#include "types.h"

/* udiag_states: bits 1 << state (TCP_ESTABLISHED, TCP_LISTEN, ...);
 * udiag_ino with udiag_cookie names one socket (a cookie of all ones
 * names none: the inode alone does). */
struct unix_diag_req {
	__u8 sdiag_family;
	__u8 sdiag_protocol;
	__u16 pad;
	__u32 udiag_states;
	__u32 udiag_ino;
	__u32 udiag_show;
	__u32 udiag_cookie[2];
};
__uapi_check(sizeof(struct unix_diag_req) == 24, "unix_diag_req");
__uapi_check(__uapi_offset(struct unix_diag_req, udiag_show) == 12, "unix_diag_req");

/* udiag_show. */
#define UDIAG_SHOW_NAME 0x00000001
#define UDIAG_SHOW_VFS 0x00000002
#define UDIAG_SHOW_PEER 0x00000004
#define UDIAG_SHOW_ICONS 0x00000008
#define UDIAG_SHOW_RQLEN 0x00000010
#define UDIAG_SHOW_MEMINFO 0x00000020
#define UDIAG_SHOW_UID 0x00000040

struct unix_diag_msg {
	__u8 udiag_family;
	__u8 udiag_type;
	__u8 udiag_state;
	__u8 pad;
	__u32 udiag_ino;
	__u32 udiag_cookie[2];
};
__uapi_check(sizeof(struct unix_diag_msg) == 16, "unix_diag_msg");

/* Reply attributes: the bound name, its file's identity, the peer's
 * inode, the inodes of connections waiting to be accepted, the queue
 * lengths, the socket-memory array, the shutdown bits (sent always),
 * the owner's uid. */
enum {
	UNIX_DIAG_NAME,
	UNIX_DIAG_VFS,
	UNIX_DIAG_PEER,
	UNIX_DIAG_ICONS,
	UNIX_DIAG_RQLEN,
	UNIX_DIAG_MEMINFO,
	UNIX_DIAG_SHUTDOWN,
	UNIX_DIAG_UID,
	__UNIX_DIAG_MAX,
};
#define UNIX_DIAG_MAX (__UNIX_DIAG_MAX - 1)

struct unix_diag_vfs {
	__u32 udiag_vfs_ino;
	__u32 udiag_vfs_dev;
};
__uapi_check(sizeof(struct unix_diag_vfs) == 8, "unix_diag_vfs");

/* A listener: connections waiting and its backlog; others: bytes
 * queued to be read and bytes sent not yet taken. */
struct unix_diag_rqlen {
	__u32 udiag_rqueue;
	__u32 udiag_wqueue;
};
__uapi_check(sizeof(struct unix_diag_rqlen) == 8, "unix_diag_rqlen");
