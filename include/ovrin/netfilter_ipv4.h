// IPv4's services for netfilter: a route for a flow, and re-routing a
// packet whose addresses or marks a hook changed.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct net;
struct sock;
struct sk_buff;
struct dst_entry;
struct flowi;

__BEGIN_DECLS
int nf_ip_route(struct net *net, struct dst_entry **dst, struct flowi *fl, bool strict);
int ip_route_me_harder(struct net *net, struct sock *sk, struct sk_buff *skb, unsigned int addr_type);
__END_DECLS
