// Stand-ins for the IPv4 services the packet path calls before they are
// built: ICMP errors (counted, never sent), raw sockets (one bound
// protocol a test may set), header
// options (accepted unparsed, never a source route) and fragmentation
// (what fits goes out whole, the rest is refused).
#include <ovrin/errno.h>
#include <ovrin/icmp.h>
#include <ovrin/ip.h>
#include <ovrin/raw.h>
#include <ovrin/route.h>
#include "ipv4_services.h"

extern "C" {
constinit struct stub_icmp_record stub_icmp = {};
constinit struct stub_raw_record stub_raw = {-1, 0};
}

extern "C" void __icmp_send(struct sk_buff *skb, int type, int code, __be32 info, const struct ip_options *opt)
{
	stub_icmp.sent++;
	stub_icmp.type = type;
	stub_icmp.code = code;
	stub_icmp.info = info;
}

extern "C" int raw_local_deliver(struct sk_buff *skb, int protocol)
{
	if (protocol != stub_raw.protocol)
		return 0;
	stub_raw.delivered++;
	return 1;
}

extern "C" int raw_rcv(struct sock *sk, struct sk_buff *skb)
{
	stub_raw.delivered++;
	kfree_skb(skb);
	return 0;
}

extern "C" int ip_options_compile(struct net *net, struct ip_options *opt, struct sk_buff *skb)
{
	return 0;
}

extern "C" int ip_options_rcv_srr(struct sk_buff *skb, struct net_device *dev)
{
	return 0;
}

extern "C" int ip_do_fragment(struct net *net, struct sock *sk, struct sk_buff *skb,
			      int (*output)(struct net *, struct sock *, struct sk_buff *))
{
	if (skb->len <= ip_skb_dst_mtu(sk, skb))
		return output(net, sk, skb);
	IP_INC_STATS(net, IPSTATS_MIB_FRAGFAILS);
	kfree_skb(skb);
	return -EMSGSIZE;
}
