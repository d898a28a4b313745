// ICMP as the rest of the IPv4 layer calls it: sending an error about a
// received packet.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct sk_buff;
struct ip_options;

// Message types and the destination-unreachable codes the layer sends.
#define ICMP_ECHOREPLY 0
#define ICMP_DEST_UNREACH 3
#define ICMP_ECHO 8
#define ICMP_TIME_EXCEEDED 11
#define ICMP_NET_UNREACH 0
#define ICMP_HOST_UNREACH 1
#define ICMP_PROT_UNREACH 2
#define ICMP_FRAG_NEEDED 4

__BEGIN_DECLS
// Sends an error quoting skb (never fails visibly); opt is the packet's
// parsed options.
void __icmp_send(struct sk_buff *skb, int type, int code, __be32 info, const struct ip_options *opt);
// The receive side and start-up (the per-namespace control sockets).
int icmp_rcv(struct sk_buff *skb);
int icmp_err(struct sk_buff *skb, u32 info);
int icmp_init(void);
__END_DECLS
