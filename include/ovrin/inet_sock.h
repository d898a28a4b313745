// The IPv4 socket every IPv4 transport embeds (TCP, UDP, UDP-Lite, raw,
// ping), the options a socket holds, and the state of a corked datagram.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/flow.h>
#include <ovrin/ip.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sock.h>
#include <ovrin/types.h>

struct ip_mc_socklist;
struct ipv6_pinfo;

// IP options a socket holds (replaced under RCU); the option bytes follow
// opt.
struct ip_options_rcu {
	struct rcu_head rcu;
	struct ip_options opt;
};

// Options built on the stack for a reply: the record and room for the
// largest option area.
struct ip_options_data {
	struct ip_options_rcu opt;
	char data[40];
};

// inet_cork flags: opt holds a copy of the call's options.
#define IPCORK_OPT 1
#define CORK_FLAG_OPT IPCORK_OPT

// One datagram being built on a socket or a private queue.
struct inet_cork {
	unsigned int flags;
	// Final destination to write into the options (a source route
	// routes through its first hop).
	__be32 addr;
	// Private copy of the options, room for 40 bytes, kept for the next
	// datagram of the socket.
	struct ip_options *opt;
	// MTU the datagram is laid out with.
	unsigned int fragsize;
	// Payload bytes appended so far.
	int length;
	// The datagram's route, owned by the cork until the packet is made.
	struct dst_entry *dst;
	u8 tx_flags;
	// 0: choose later.
	u8 ttl;
	// -1: the socket's.
	s16 tos;
	char priority;
	// Non-zero: one large segmentation datagram of this segment size.
	u16 gso_size;
	u64 transmit_time;
	u32 mark;
};

// A socket's cork: the datagram's state and the flow it goes out on (of
// a connected datagram socket, the connected flow).
struct inet_cork_full {
	struct inet_cork base;
	struct flowi fl;
};

// The IPv4 socket.
struct inet_sock {
	struct sock sk;
	struct ipv6_pinfo *pinet6;
	__be32 inet_saddr;
	s16 uc_ttl;
	u16 cmsg_flags;
	__be16 inet_sport;
	u16 inet_id;
	struct ip_options_rcu *inet_opt; // RCU
	int rx_dst_ifindex;
	u8 tos;
	u8 min_ttl;
	u8 mc_ttl;
	u8 pmtudisc;
	u8 recverr : 1, is_icsk : 1, freebind : 1, hdrincl : 1, mc_loop : 1, transparent : 1, mc_all : 1, nodefrag : 1;
	u8 bind_address_no_port : 1, recverr_rfc4884 : 1, defer_connect : 1;
	u8 rcv_tos;
	u8 convert_csum;
	int uc_index;
	int mc_index;
	__be32 mc_addr;
	struct ip_mc_socklist *mc_list; // RCU
	struct inet_cork_full cork;
};

// The IPv4 names of the identity fields in the common part.
#define inet_daddr sk.__sk_common.skc_daddr
#define inet_rcv_saddr sk.__sk_common.skc_rcv_saddr
#define inet_dport sk.__sk_common.skc_dport
#define inet_num sk.__sk_common.skc_num

// The IPv4 view of a socket of the family.
inline struct inet_sock *inet_sk(const struct sock *sk)
{
	return reinterpret_cast<struct inet_sock *>(const_cast<struct sock *>(sk));
}

// cmsg_flags: the control messages recvmsg returns.
#define IP_CMSG_PKTINFO 0x0001
#define IP_CMSG_TTL 0x0002
#define IP_CMSG_TOS 0x0004
#define IP_CMSG_RECVOPTS 0x0008
#define IP_CMSG_RETOPTS 0x0010
#define IP_CMSG_PASSSEC 0x0020
#define IP_CMSG_ORIGDSTADDR 0x0040
#define IP_CMSG_CHECKSUM 0x0080
#define IP_CMSG_RECVFRAGSIZE 0x0100

// The flow flags the socket's settings ask for.
inline u8 inet_sk_flowi_flags(const struct sock *sk)
{
	const struct inet_sock *inet = inet_sk(sk);
	return (inet->transparent || inet->hdrincl) ? FLOWF_ANY_SOURCE : 0;
}
