// IPv4's services to packet filters: a route for a flow, and routing a
// locally generated packet again after a hook changed its addresses, TOS
// or mark (queue re-injection, targets that rewrite or duplicate).
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/flow.h>
#include <ovrin/inet_sock.h>
#include <ovrin/ip.h>
#include <ovrin/ip_fib.h>
#include <ovrin/math.h>
#include <ovrin/netdevice.h>
#include <ovrin/netfilter_ipv4.h>
#include <ovrin/route.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/xfrm.h>

extern "C" int ip_route_me_harder(struct net *net, struct sock *sk, struct sk_buff *skb, unsigned int addr_type)
{
	const struct iphdr *iph = ip_hdr(skb);
	sk = sk_to_full_sk(sk);
	if (sk && !sk_fullsock(sk))
		sk = nullptr;
	u8 flags = sk ? inet_sk_flowi_flags(sk) : 0;
	struct net_device *dev = skb_dst(skb) ? skb_dst(skb)->dev : nullptr;
	if (addr_type == RTN_UNSPEC)
		addr_type = inet_addr_type_dev_table(net, dev, iph->saddr);

	struct flowi4 fl4 = {};
	// A source this host or a unicast address stands for stays; any other
	// (a broadcast, none) is left to the route to choose.
	if (addr_type == RTN_LOCAL || addr_type == RTN_UNICAST) {
		fl4.saddr = iph->saddr;
		flags |= FLOWF_ANY_SOURCE;
	}
	fl4.daddr = iph->daddr;
	fl4.flowi4_tos = iph->tos & 0x1e;
	fl4.flowi4_oif = sk && sk->sk_bound_dev_if ? sk->sk_bound_dev_if : (dev ? l3mdev_master_ifindex_rcu(dev) : 0);
	fl4.flowi4_mark = skb->mark;
	fl4.flowi4_flags = flags;
	struct rtable *rt = ip_route_output_flow(net, &fl4, nullptr);
	if (IS_ERR(rt))
		return int(PTR_ERR(rt));

	skb_dst_drop(skb);
	skb_dst_set(skb, &rt->dst);
	if (skb_dst(skb)->error)
		return skb_dst(skb)->error;

	if (!(IPCB(skb)->flags & IPCB_XFRM_TRANSFORMED)) {
		struct flowi fl = {};
		if (__xfrm_decode_session(skb, &fl, AF_INET, 0) == 0) {
			struct dst_entry *dst = skb_dst(skb);
			skb_dst_set(skb, nullptr);
			dst = xfrm_lookup(net, dst, &fl, sk, 0);
			if (IS_ERR(dst))
				return int(PTR_ERR(dst));
			skb_dst_set(skb, dst);
		}
	}

	// Room for the new device's link-layer header.
	const unsigned int hh_len = skb_dst(skb)->dev->hard_header_len;
	if (skb_headroom(skb) < hh_len &&
	    pskb_expand_head(skb, int(round_up(hh_len - skb_headroom(skb), 16U)), 0, GFP_ATOMIC))
		return -ENOMEM;
	return 0;
}

extern "C" int nf_ip_route(struct net *net, struct dst_entry **dst, struct flowi *fl, bool strict)
{
	struct rtable *rt = ip_route_output_flow(net, &fl->u.ip4, nullptr);
	if (IS_ERR(rt))
		return int(PTR_ERR(rt));
	*dst = &rt->dst;
	return 0;
}
