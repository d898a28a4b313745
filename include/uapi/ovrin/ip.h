/* The IPv4 header as it travels (multi-byte fields big-endian), and the
 * bits of its fragment field. */
#pragma once

#include "types.h"

#define IPVERSION 4
#define IP_CE 0x8000	 /* reserved ("congestion") bit of frag_off */
#define IP_DF 0x4000	 /* do not fragment */
#define IP_MF 0x2000	 /* more fragments */
#define IP_OFFSET 0x1FFF /* fragment offset, 8-byte units */

#define IPTOS_ECN_MASK 0x03
#define IPTOS_RT_MASK 0x1C

struct iphdr {
	/* Version in the high nibble, header length in words in the low. */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
	__u8 version : 4, ihl : 4;
#else
	__u8 ihl : 4, version : 4;
#endif
	__u8 tos;
	__u16 tot_len;
	__u16 id;
	__u16 frag_off;
	__u8 ttl;
	__u8 protocol;
	__u16 check;
	__u32 saddr;
	__u32 daddr;
};

__uapi_check(sizeof(struct iphdr) == 20, "IPv4 header");
__uapi_check(__uapi_offset(struct iphdr, daddr) == 16, "IPv4 destination");

/* Header options: the kinds (the 0x80 bit marks an option copied into
 * every fragment), the time-stamp flags and the longest option area. */
#define IPOPT_COPY 0x80
#define IPOPT_COPIED(o) ((o)&IPOPT_COPY)
#define IPOPT_END 0
#define IPOPT_NOOP 1
#define IPOPT_RR 7
#define IPOPT_TIMESTAMP 0x44
#define IPOPT_LSRR 0x83
#define IPOPT_SSRR 0x89
#define IPOPT_RA 0x94
#define IPOPT_CIPSO 0x86
#define IPOPT_OPTVAL 0
#define IPOPT_OLEN 1
#define IPOPT_OFFSET 2
#define IPOPT_MINOFF 4
#define MAX_IPOPTLEN 40
#define IPOPT_TS_TSONLY 0
#define IPOPT_TS_TSANDADDR 1
#define IPOPT_TS_PRESPEC 3
