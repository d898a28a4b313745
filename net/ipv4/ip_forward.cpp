// Forwarding: the input of a route that sends a received packet on.  It
// checks the packet may go (to this host, not merged, TTL, source route,
// size against the path with DF), lowers the TTL, asks for a redirect
// where input routing saw one fit, and hands the packet to the output
// route through the FORWARD hook.  Fragmentation is the output path's.
#include <ovrin/errno.h>
#include <ovrin/icmp.h>
#include <ovrin/ip.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netfilter.h>
#include <ovrin/printk.h>
#include <ovrin/net.h>
#include <ovrin/route.h>
#include <ovrin/skbuff.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/ip.h>

extern "C" {
// Packet priority by TOS bits ((tos & 0x1e) / 2).
constinit const u8 ip_tos2prio[16] = {0, 0, 0, 0, 2, 2, 2, 2, 6, 6, 6, 6, 4, 4, 4, 4};
}

namespace {

// A packet merged by large-receive offload cannot be sent on as it is.
bool merged_by_lro(const struct sk_buff *skb)
{
	const struct skb_shared_info *shinfo = skb_shinfo(skb);
	if (skb->data_len && shinfo->gso_size != 0 && shinfo->gso_type == 0) {
		if (net_ratelimit())
			pr_warn("%s: received packets cannot be forwarded while LRO is enabled\n", skb->dev->name);
		return true;
	}
	return false;
}

bool ip_exceeds_mtu(const struct sk_buff *skb, unsigned int mtu)
{
	if (skb->len <= mtu)
		return false;
	if (!(ip_hdr(skb)->frag_off & htons(IP_DF)))
		return false;
	// The sender said how large its fragments were: that counts.
	if (IPCB(skb)->frag_max_size && IPCB(skb)->frag_max_size > mtu)
		return true;
	if (skb->ignore_df)
		return false;
	if (skb_is_gso(skb) && skb_gso_validate_network_len(skb, mtu))
		return false;
	return true;
}

// The TTL goes down by one; the checksum follows without a full sum.
} // namespace

extern "C" int ip_forward_finish(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	__IP_INC_STATS(net, IPSTATS_MIB_OUTFORWDATAGRAMS);
	__IP_ADD_STATS(net, IPSTATS_MIB_OUTOCTETS, skb->len);
	if (unlikely(IPCB(skb)->opt.optlen))
		ip_forward_options(skb);
	skb->tstamp = 0;
	return dst_output(net, sk, skb);
}

extern "C" int ip_forward(struct sk_buff *skb)
{
	if (skb->pkt_type != PACKET_HOST || skb->sk || merged_by_lro(skb))
		goto drop;
	if (!xfrm4_policy_check(nullptr, XFRM_POLICY_FWD, skb))
		goto drop;
	if (IPCB(skb)->opt.router_alert && ip_call_ra_chain(skb))
		return NET_RX_SUCCESS;
	// The header changes: a device's sum of the whole packet would not
	// hold any more.
	if (skb->ip_summed == CHECKSUM_COMPLETE)
		skb->ip_summed = CHECKSUM_NONE;
	{
		if (ip_hdr(skb)->ttl <= 1)
			goto too_many_hops;
		if (!xfrm4_route_forward(skb))
			goto drop;
		struct rtable *rt = skb_rtable(skb);
		struct ip_options *opt = &IPCB(skb)->opt;
		if (opt->is_strictroute && rt->rt_uses_gateway)
			goto sr_failed;
		IPCB(skb)->flags |= IPCB_FORWARDED;
		const unsigned int mtu = ip_dst_mtu_maybe_forward(&rt->dst, true);
		struct net *net = dev_net(rt->dst.dev);
		if (ip_exceeds_mtu(skb, mtu)) {
			IP_INC_STATS(net, IPSTATS_MIB_FRAGFAILS);
			icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(mtu));
			goto drop;
		}
		// Room for the output device's link header (in steps of 16).
		const unsigned int reserve = (rt->dst.dev->hard_header_len & ~15U) + 16 + rt->dst.header_len;
		if (skb_cow(skb, reserve))
			goto drop;
		struct iphdr *iph = ip_hdr(skb);
		ip_decrease_ttl(iph);
		if ((IPCB(skb)->flags & IPCB_DOREDIRECT) && !opt->srr)
			ip_rt_send_redirect(skb);
		if (READ_ONCE(net->ipv4.sysctl_ip_fwd_update_priority))
			skb->priority = ip_tos2prio[(iph->tos & 0x1e) >> 1];
		return NF_HOOK(NFPROTO_IPV4, NF_INET_FORWARD, net, nullptr, skb, skb->dev, rt->dst.dev,
			       ip_forward_finish);
	}

sr_failed:
	icmp_send(skb, ICMP_DEST_UNREACH, ICMP_SR_FAILED, 0);
	goto drop;

too_many_hops:
	__IP_INC_STATS(dev_net(skb_dst(skb)->dev), IPSTATS_MIB_INHDRERRORS);
	icmp_send(skb, ICMP_TIME_EXCEEDED, ICMP_EXC_TTL, 0);
drop:
	kfree_skb(skb);
	return NET_RX_DROP;
}
