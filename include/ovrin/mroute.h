// IPv4 multicast routing as start-up reaches it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/sockptr.h>
#include <ovrin/types.h>

struct net;
struct rtmsg;
struct sk_buff;
struct sock;

// The socket options of multicast routing (level SOL_IP).
#define MRT_BASE 200
#define MRT_MAX (MRT_BASE + 12)

__BEGIN_DECLS
int ip_mr_init(void);
int ip_mroute_setsockopt(struct sock *sk, int optname, sockptr_t optval, unsigned int optlen);
int ip_mroute_getsockopt(struct sock *sk, int optname, user_ptr<char> optval, user_ptr<int> optlen);
// Fills a route query's answer for the multicast route (saddr, daddr):
// positive when filled, 0 when the route is unresolved and the query was
// queued, negative on failure.
int ipmr_get_route(struct net *net, struct sk_buff *skb, __be32 saddr, __be32 daddr, struct rtmsg *rtm, u32 portid);
__END_DECLS
