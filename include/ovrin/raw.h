// Raw IPv4 sockets as the receive path reaches them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct sk_buff;
struct sock;

struct proto;

__BEGIN_DECLS
extern struct proto raw_prot;
void raw_init(void);
int raw_proc_init(void);
void raw_proc_exit(void);
// Gives clones of skb to the raw sockets bound to protocol: whether any
// matched (skb itself stays the caller's).
int raw_local_deliver(struct sk_buff *skb, int protocol);
// Queues skb (now the socket's) on a raw socket.
int raw_rcv(struct sock *sk, struct sk_buff *skb);
// An ICMP error (data at the quoted header) for the raw sockets of the
// quoted protocol.
void raw_icmp_error(struct sk_buff *skb, int protocol, u32 info);
__END_DECLS
