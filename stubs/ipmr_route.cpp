// Stand-in for multicast routing's part of a route query's answer
// (`ipmr_get_route`, weak): there is no multicast routing table, so
// nothing is reported (-ENODEV), unless a test sets an answer.
#include <ovrin/errno.h>
#include <ovrin/mroute.h>
#include "ipmr_route.h"

extern "C" {
constinit struct stub_ipmr_route stub_ipmr_route = {};

__weak int ipmr_get_route(struct net *net, struct sk_buff *skb, __be32 saddr, __be32 daddr, struct rtmsg *rtm,
			  u32 portid)
{
	stub_ipmr_route.calls++;
	return stub_ipmr_route.active ? stub_ipmr_route.result : -ENODEV;
}
}
