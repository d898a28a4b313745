// The inet family: its start-up, the protocol switch that maps a socket
// type and protocol to a transport, the socket-call tables and the
// operations they share, and the kernel control sockets.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/types.h>

struct msghdr;
struct net;
struct packet_type;
struct page;
struct proto;
struct proto_ops;
struct sock;
struct sockaddr;
struct socket;

// One entry of the protocol switch.
struct inet_protosw {
	struct list_head list;
	unsigned short type;
	unsigned short protocol;
	struct proto *prot;
	const struct proto_ops *ops;
	unsigned char flags;
};

// inet_protosw flags.
#define INET_PROTOSW_REUSE 0x01
#define INET_PROTOSW_PERMANENT 0x02
#define INET_PROTOSW_ICSK 0x04

__BEGIN_DECLS
// The IPv4 handler of the device core.
extern struct packet_type ip_packet_type;
int inet_init(void);

// A kernel socket of family/type/protocol in net that never receives
// (taken out of its transport's tables), usable from softirq context.
int inet_ctl_sock_create(struct sock **sk, unsigned short family, unsigned short type, unsigned char protocol,
			 struct net *net);
__END_DECLS
