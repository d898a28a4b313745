/* Socket diagnostics (netlink protocol 4): the two requests, the header
 * every request starts with, the groups that hear of sockets destroyed,
 * the socket-memory array, and the attributes that ask for and carry a
 * socket's socket-storage values. */
#pragma once

#include "types.h"

/* Message types: a family's sockets (a dump, or one socket), and the
 * destruction of one socket. */
#define SOCK_DIAG_BY_FAMILY 20
#define SOCK_DESTROY 21

/* What every request starts with; the family's own record follows on. */
struct sock_diag_req {
	__u8 sdiag_family;
	__u8 sdiag_protocol;
};
__uapi_check(sizeof(struct sock_diag_req) == 2, "sock_diag_req");

/* The socket-memory attribute: an array of __u32, indexed so. */
enum {
	SK_MEMINFO_RMEM_ALLOC,
	SK_MEMINFO_RCVBUF,
	SK_MEMINFO_WMEM_ALLOC,
	SK_MEMINFO_SNDBUF,
	SK_MEMINFO_FWD_ALLOC,
	SK_MEMINFO_WMEM_QUEUED,
	SK_MEMINFO_OPTMEM,
	SK_MEMINFO_BACKLOG,
	SK_MEMINFO_DROPS,
	SK_MEMINFO_VARS,
};

/* Multicast groups: a message for every socket of the kind destroyed. */
enum sknetlink_groups {
	SKNLGRP_NONE,
	SKNLGRP_INET_TCP_DESTROY,
	SKNLGRP_INET_UDP_DESTROY,
	SKNLGRP_INET6_TCP_DESTROY,
	SKNLGRP_INET6_UDP_DESTROY,
	__SKNLGRP_MAX,
};
#define SKNLGRP_MAX (__SKNLGRP_MAX - 1)

/* A request: one map descriptor (u32) per attribute; none asks for all. */
enum {
	SK_DIAG_BPF_STORAGE_REQ_NONE,
	SK_DIAG_BPF_STORAGE_REQ_MAP_FD,
	__SK_DIAG_BPF_STORAGE_REQ_MAX,
};

/* A reply: the array attribute holds one nest per value. */
enum {
	SK_DIAG_BPF_STORAGE_REP_NONE,
	SK_DIAG_BPF_STORAGE,
	__SK_DIAG_BPF_STORAGE_REP_MAX,
};

/* Inside a value's nest: the map's id and the value (64-bit aligned). */
enum {
	SK_DIAG_BPF_STORAGE_NONE,
	SK_DIAG_BPF_STORAGE_PAD,
	SK_DIAG_BPF_STORAGE_MAP_ID,
	SK_DIAG_BPF_STORAGE_MAP_VALUE,
	__SK_DIAG_BPF_STORAGE_MAX,
};
