/* Socket diagnostics of the inet families (IPv4 and IPv6 sockets of TCP,
 * UDP, UDP-Lite and raw): the socket identity, the requests (the old one
 * of types 18 and 19, and the one of SOCK_DIAG_BY_FAMILY and
 * SOCK_DESTROY), the filter's byte code, the reply record and its
 * attributes.  Ports and addresses are in network order. */
#pragma once

#include "types.h"

/* The old request types: TCP and DCCP sockets by the old request. */
#define TCPDIAG_GETSOCK 18
#define DCCPDIAG_GETSOCK 19
#define INET_DIAG_GETSOCK_MAX 24

/* A cookie of all ones names no socket: the rest of the identity does. */
#define INET_DIAG_NOCOOKIE (~0U)

struct inet_diag_sockid {
	__u16 idiag_sport;
	__u16 idiag_dport;
	__u32 idiag_src[4];
	__u32 idiag_dst[4];
	__u32 idiag_if;
	__u32 idiag_cookie[2];
};
__uapi_check(sizeof(struct inet_diag_sockid) == 48, "inet_diag_sockid");
__uapi_check(__uapi_offset(struct inet_diag_sockid, idiag_src) == 4, "inet_diag_sockid");
__uapi_check(__uapi_offset(struct inet_diag_sockid, idiag_dst) == 20, "inet_diag_sockid");
__uapi_check(__uapi_offset(struct inet_diag_sockid, idiag_if) == 36, "inet_diag_sockid");
__uapi_check(__uapi_offset(struct inet_diag_sockid, idiag_cookie) == 40, "inet_diag_sockid");

/* The old request (types 18 and 19): idiag_ext asks for attributes as
 * the new one does; idiag_src_len, idiag_dst_len and idiag_dbs are not
 * read. */
struct inet_diag_req {
	__u8 idiag_family;
	__u8 idiag_src_len;
	__u8 idiag_dst_len;
	__u8 idiag_ext;
	struct inet_diag_sockid id;
	__u32 idiag_states;
	__u32 idiag_dbs;
};
__uapi_check(sizeof(struct inet_diag_req) == 60, "inet_diag_req");
__uapi_check(__uapi_offset(struct inet_diag_req, idiag_states) == 52, "inet_diag_req");

/* The request of SOCK_DIAG_BY_FAMILY: the states wanted are bits
 * 1 << state; idiag_ext bit n - 1 asks for reply attribute n (up to 8). */
struct inet_diag_req_v2 {
	__u8 sdiag_family;
	__u8 sdiag_protocol;
	__u8 idiag_ext;
	__u8 pad;
	__u32 idiag_states;
	struct inet_diag_sockid id;
};
__uapi_check(sizeof(struct inet_diag_req_v2) == 56, "inet_diag_req_v2");
__uapi_check(__uapi_offset(struct inet_diag_req_v2, idiag_states) == 4, "inet_diag_req_v2");
__uapi_check(__uapi_offset(struct inet_diag_req_v2, id) == 8, "inet_diag_req_v2");

/* The raw sockets' handler takes the protocol of the raw sockets wanted
 * from INET_DIAG_REQ_PROTOCOL (sdiag_protocol names the handler). */
enum {
	INET_DIAG_REQ_NONE,
	INET_DIAG_REQ_BYTECODE,
	INET_DIAG_REQ_SK_BPF_STORAGES,
	INET_DIAG_REQ_PROTOCOL,
	__INET_DIAG_REQ_MAX,
};
#define INET_DIAG_REQ_MAX (__INET_DIAG_REQ_MAX - 1)

/* The filter (INET_DIAG_REQ_BYTECODE): a run of operations, each
 * followed by its operands.  An operation that holds goes on yes bytes
 * further, one that fails no bytes further; a socket is reported when
 * the run ends exactly at the end of the code (a jump 4 bytes past it
 * rejects).  The port operations' port is the no field of a second
 * operation record; the conditions on addresses take a hostcond with
 * the address after it; a device an ifindex (__u32); a mark a
 * markcond; a control group its id (__u64). */
struct inet_diag_bc_op {
	unsigned char code;
	unsigned char yes;
	unsigned short no;
};
__uapi_check(sizeof(struct inet_diag_bc_op) == 4, "inet_diag_bc_op");

enum {
	INET_DIAG_BC_NOP,
	INET_DIAG_BC_JMP,
	INET_DIAG_BC_S_GE,
	INET_DIAG_BC_S_LE,
	INET_DIAG_BC_D_GE,
	INET_DIAG_BC_D_LE,
	INET_DIAG_BC_AUTO,
	INET_DIAG_BC_S_COND,
	INET_DIAG_BC_D_COND,
	INET_DIAG_BC_DEV_COND,
	INET_DIAG_BC_MARK_COND,
	INET_DIAG_BC_S_EQ,
	INET_DIAG_BC_D_EQ,
	INET_DIAG_BC_CGROUP_COND,
};

/* An address condition: family AF_UNSPEC matches every address, port -1
 * every port; prefix_len bits of the address that follows are compared. */
struct inet_diag_hostcond {
	__u8 family;
	__u8 prefix_len;
	int port;
	__u32 addr[];
};
__uapi_check(sizeof(struct inet_diag_hostcond) == 8, "inet_diag_hostcond");

struct inet_diag_markcond {
	__u32 mark;
	__u32 mask;
};
__uapi_check(sizeof(struct inet_diag_markcond) == 8, "inet_diag_markcond");

/* The reply: one record per socket, attributes after it. */
struct inet_diag_msg {
	__u8 idiag_family;
	__u8 idiag_state;
	__u8 idiag_timer;
	__u8 idiag_retrans;
	struct inet_diag_sockid id;
	__u32 idiag_expires;
	__u32 idiag_rqueue;
	__u32 idiag_wqueue;
	__u32 idiag_uid;
	__u32 idiag_inode;
};
__uapi_check(sizeof(struct inet_diag_msg) == 72, "inet_diag_msg");
__uapi_check(__uapi_offset(struct inet_diag_msg, idiag_expires) == 52, "inet_diag_msg");
__uapi_check(__uapi_offset(struct inet_diag_msg, idiag_inode) == 68, "inet_diag_msg");

/* idiag_timer: what the time in idiag_expires (ms) is of. */
#define INET_DIAG_TIMER_NONE 0
#define INET_DIAG_TIMER_RETRANS 1
#define INET_DIAG_TIMER_KEEPALIVE 2
#define INET_DIAG_TIMER_TIMEWAIT 3
#define INET_DIAG_TIMER_PROBE0 4
#define INET_DIAG_TIMER_SYNACK 5

/* Reply attributes. */
enum {
	INET_DIAG_NONE,
	INET_DIAG_MEMINFO,
	INET_DIAG_INFO,
	INET_DIAG_VEGASINFO,
	INET_DIAG_CONG,
	INET_DIAG_TOS,
	INET_DIAG_TCLASS,
	INET_DIAG_SKMEMINFO,
	INET_DIAG_SHUTDOWN,
	INET_DIAG_DCTCPINFO,
	INET_DIAG_PROTOCOL,
	INET_DIAG_SKV6ONLY,
	INET_DIAG_LOCALS,
	INET_DIAG_PEERS,
	INET_DIAG_PAD,
	INET_DIAG_MARK,
	INET_DIAG_BBRINFO,
	INET_DIAG_CLASS_ID,
	INET_DIAG_MD5SIG,
	INET_DIAG_ULP_INFO,
	INET_DIAG_SK_BPF_STORAGES,
	INET_DIAG_CGROUP_ID,
	INET_DIAG_SOCKOPT,
	__INET_DIAG_MAX,
};
#define INET_DIAG_MAX (__INET_DIAG_MAX - 1)

/* Inside INET_DIAG_ULP_INFO: the protocol's name, then its own nest. */
enum {
	INET_ULP_INFO_UNSPEC,
	INET_ULP_INFO_NAME,
	INET_ULP_INFO_TLS,
	INET_ULP_INFO_MPTCP,
	__INET_ULP_INFO_MAX,
};
#define INET_ULP_INFO_MAX (__INET_ULP_INFO_MAX - 1)

/* INET_DIAG_MEMINFO. */
struct inet_diag_meminfo {
	__u32 idiag_rmem;
	__u32 idiag_wmem;
	__u32 idiag_fmem;
	__u32 idiag_tmem;
};
__uapi_check(sizeof(struct inet_diag_meminfo) == 16, "inet_diag_meminfo");

/* INET_DIAG_SOCKOPT: the socket's IP-level switches. */
struct inet_diag_sockopt {
	__u8 recverr : 1, is_icsk : 1, freebind : 1, hdrincl : 1, mc_loop : 1, transparent : 1, mc_all : 1,
		nodefrag : 1;
	__u8 bind_address_no_port : 1, recverr_rfc4884 : 1, defer_connect : 1, unused : 5;
};
__uapi_check(sizeof(struct inet_diag_sockopt) == 2, "inet_diag_sockopt");

/* INET_DIAG_MD5SIG: an array of these, one per key of the socket. */
struct tcp_diag_md5sig {
	__u8 tcpm_family;
	__u8 tcpm_prefixlen;
	__u16 tcpm_keylen;
	__u32 tcpm_addr[4];
	__u8 tcpm_key[80];
};
__uapi_check(sizeof(struct tcp_diag_md5sig) == 100, "tcp_diag_md5sig");
