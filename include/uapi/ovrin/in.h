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

/* An IPv4 socket address (16 bytes): family, port and address in network
 * order, then zeroes. */
struct in_addr {
	__u32 s_addr;
};

struct sockaddr_in {
	unsigned short sin_family;
	__u16 sin_port;
	struct in_addr sin_addr;
	unsigned char sin_zero[8];
};
__uapi_check(sizeof(struct sockaddr_in) == 16, "sockaddr_in");
