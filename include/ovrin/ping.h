// Ping sockets (ICMP echo without the right to raw sockets) as the inet
// family registers them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct proto;
struct sk_buff;

__BEGIN_DECLS
extern struct proto ping_prot;
void ping_init(void);
int ping_proc_init(void);
void ping_proc_exit(void);
// An echo reply for a ping socket: whether one took it.
bool ping_rcv(struct sk_buff *skb);
// An ICMP error quoting an echo request a ping socket sent (offset: the
// quoted header's length).
void ping_err(struct sk_buff *skb, int offset, u32 info);
__END_DECLS
