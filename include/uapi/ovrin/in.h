/* Internet protocol numbers (the IP header's protocol field). */
#pragma once

#include "types.h"

enum {
	IPPROTO_IP = 0,
	IPPROTO_ICMP = 1,
	IPPROTO_IGMP = 2,
	IPPROTO_IPIP = 4,
	IPPROTO_TCP = 6,
	IPPROTO_UDP = 17,
	IPPROTO_IPV6 = 41,
	IPPROTO_GRE = 47,
	IPPROTO_ESP = 50,
	IPPROTO_AH = 51,
	IPPROTO_ICMPV6 = 58,
	IPPROTO_SCTP = 132,
	IPPROTO_UDPLITE = 136,
	IPPROTO_MPLS = 137,
	IPPROTO_RAW = 255,
};

/* An IPv4 address, network byte order. */
struct in_addr {
	__u32 s_addr;
};

/* A socket address of family 2 (AF_INET): port and address in network
 * byte order, padded to the 16 bytes of struct sockaddr. */
struct sockaddr_in {
	unsigned short sin_family;
	__u16 sin_port;
	struct in_addr sin_addr;
	unsigned char __pad[8];
};

/* The socket-option and control-message level of IPv4. */
#define SOL_IP 0

#define INADDR_ANY ((__u32)0x00000000)
#define INADDR_BROADCAST ((__u32)0xffffffff)
#define INADDR_LOOPBACK 0x7f000001
