/* Internet protocol numbers (the IP header's protocol field), the IPv4
 * socket address, the path-MTU discovery modes, and the options of
 * level SOL_IP with their records. */
#pragma once

#include "socket.h"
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
	IPPROTO_PIM = 103,
	IPPROTO_COMP = 108,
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

/* Options of level SOL_IP. */
#define IP_TOS 1
#define IP_TTL 2
#define IP_HDRINCL 3
#define IP_OPTIONS 4
#define IP_ROUTER_ALERT 5
#define IP_RECVOPTS 6
#define IP_RETOPTS 7
#define IP_PKTINFO 8
#define IP_PKTOPTIONS 9
#define IP_MTU_DISCOVER 10
#define IP_RECVERR 11
#define IP_RECVTTL 12
#define IP_RECVTOS 13
#define IP_MTU 14
#define IP_FREEBIND 15
#define IP_IPSEC_POLICY 16
#define IP_XFRM_POLICY 17
#define IP_PASSSEC 18
#define IP_TRANSPARENT 19
#define IP_RECVORIGDSTADDR 20
#define IP_MINTTL 21
#define IP_NODEFRAG 22
#define IP_CHECKSUM 23
#define IP_BIND_ADDRESS_NO_PORT 24
#define IP_RECVFRAGSIZE 25
#define IP_RECVERR_RFC4884 26
#define IP_MULTICAST_IF 32
#define IP_MULTICAST_TTL 33
#define IP_MULTICAST_LOOP 34
#define IP_ADD_MEMBERSHIP 35
#define IP_DROP_MEMBERSHIP 36
#define IP_UNBLOCK_SOURCE 37
#define IP_BLOCK_SOURCE 38
#define IP_ADD_SOURCE_MEMBERSHIP 39
#define IP_DROP_SOURCE_MEMBERSHIP 40
#define IP_MSFILTER 41
#define MCAST_JOIN_GROUP 42
#define MCAST_BLOCK_SOURCE 43
#define MCAST_UNBLOCK_SOURCE 44
#define MCAST_LEAVE_GROUP 45
#define MCAST_JOIN_SOURCE_GROUP 46
#define MCAST_LEAVE_SOURCE_GROUP 47
#define MCAST_MSFILTER 48
#define IP_MULTICAST_ALL 49
#define IP_UNICAST_IF 50
#define IP_PROTOCOL 52

/* Control-message types of level SOL_IP that are no option numbers. */
#define IP_ORIGDSTADDR IP_RECVORIGDSTADDR

/* Filter modes of a source filter. */
#define MCAST_EXCLUDE 0
#define MCAST_INCLUDE 1

struct ip_mreq {
	struct in_addr imr_multiaddr;
	struct in_addr imr_interface;
};

struct ip_mreqn {
	struct in_addr imr_multiaddr;
	struct in_addr imr_address;
	int imr_ifindex;
};

struct ip_mreq_source {
	__u32 imr_multiaddr;
	__u32 imr_interface;
	__u32 imr_sourceaddr;
};

/* A source filter; imsf_numsrc sources follow the header. */
struct ip_msfilter {
	__u32 imsf_multiaddr;
	__u32 imsf_interface;
	__u32 imsf_fmode;
	__u32 imsf_numsrc;
	__u32 imsf_slist[1];
};
#define IP_MSFILTER_SIZE(numsrc) (sizeof(struct ip_msfilter) - sizeof(__u32) + (numsrc) * sizeof(__u32))

struct group_req {
	__u32 gr_interface;
	struct __kernel_sockaddr_storage gr_group;
};

struct group_source_req {
	__u32 gsr_interface;
	struct __kernel_sockaddr_storage gsr_group;
	struct __kernel_sockaddr_storage gsr_source;
};

/* The protocol-independent source filter; gf_numsrc addresses follow. */
struct group_filter {
	__u32 gf_interface;
	struct __kernel_sockaddr_storage gf_group;
	__u32 gf_fmode;
	__u32 gf_numsrc;
	struct __kernel_sockaddr_storage gf_slist[1];
};
#define GROUP_FILTER_SIZE(numsrc)                                                 \
	(sizeof(struct group_filter) - sizeof(struct __kernel_sockaddr_storage) + \
	 (numsrc) * sizeof(struct __kernel_sockaddr_storage))

/* Packet information of a received datagram, or the source and interface
 * a send asks for. */
struct in_pktinfo {
	int ipi_ifindex;
	struct in_addr ipi_spec_dst;
	struct in_addr ipi_addr;
};

__uapi_check(sizeof(struct ip_mreqn) == 12 && sizeof(struct ip_mreq_source) == 12, "membership records");
__uapi_check(IP_MSFILTER_SIZE(0) == 16, "ip_msfilter");
__uapi_check(sizeof(struct group_req) == 132 && sizeof(struct group_source_req) == 260, "group records");
__uapi_check(GROUP_FILTER_SIZE(0) == 140, "group_filter");
__uapi_check(sizeof(struct in_pktinfo) == 12, "in_pktinfo");
