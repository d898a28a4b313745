/* Internet protocol numbers (the IP header's protocol field), the IPv4
 * socket address and the path-MTU discovery modes. */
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
	IPPROTO_MAX = 263,
};

struct in_addr {
	__u32 s_addr; /* network order */
};

/* The IPv4 socket address: family, port and address in network order,
 * eight bytes of zero padding. */
struct sockaddr_in {
	unsigned short sin_family;
	__u16 sin_port; /* network order */
	struct in_addr sin_addr;
	unsigned char __pad[8];
};
__uapi_check(sizeof(struct sockaddr_in) == 16, "sockaddr_in");

#define INADDR_ANY ((unsigned int)0x00000000)
#define INADDR_BROADCAST ((unsigned int)0xffffffff)
#define INADDR_NONE ((unsigned int)0xffffffff)
#define INADDR_LOOPBACK 0x7f000001

/* Path-MTU discovery modes (the socket's pmtudisc). */
#define IP_PMTUDISC_DONT 0
#define IP_PMTUDISC_WANT 1
#define IP_PMTUDISC_DO 2
#define IP_PMTUDISC_PROBE 3
#define IP_PMTUDISC_INTERFACE 4
#define IP_PMTUDISC_OMIT 5

/* The socket-option and control-message level of IPv4. */
#define SOL_IP 0
