// IPv4 output: header completion (and the whole header for connection
// sockets and a listener's replies), the MTU, DF and id decisions,
// software segmentation of aggregates that do not fit, multicast and
// broadcast loopback, and the hand-over to the next hop's neighbour; the
// netfilter hooks of local output and after routing.
#include <ovrin/ip.h>
#include <ovrin/arp.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/icmp.h>
#include <ovrin/inet_sock.h>
#include <ovrin/math.h>
#include <ovrin/random.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/neighbour.h>
#include <ovrin/netfilter.h>
#include <ovrin/net.h>
#include <ovrin/netdev_path.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/route.h>
#include <ovrin/sock.h>
#include <ovrin/sock_helpers.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/socket.h>

#include "ip_output_internal.h"

// The route's MTU for a packet that uses the path MTU: a forwarded one
// ignores the learned path MTU unless told otherwise.
extern "C" unsigned int ip_dst_mtu_maybe_forward(const struct dst_entry *dst, bool forwarding)
{
	struct net *net = dev_net(dst->dev);
	const struct rtable *rt = reinterpret_cast<const struct rtable *>(dst);
	if (READ_ONCE(net->ipv4.sysctl_ip_fwd_use_pmtu) || rt->rt_mtu_locked || dst_metric_locked(dst, RTAX_MTU) ||
	    !forwarding)
		return dst_mtu(dst);
	unsigned int mtu = dst_metric_raw(dst, RTAX_MTU);
	if (!mtu) {
		mtu = READ_ONCE(dst->dev->mtu);
		if (mtu > IP_MAX_MTU)
			mtu = IP_MAX_MTU;
	}
	return mtu - lwtunnel_headroom(dst->lwtstate, mtu);
}

namespace {

// The DF gate in front of fragmentation.
int ip_fragment(struct net *net, struct sock *sk, struct sk_buff *skb, unsigned int mtu,
		int (*output)(struct net *, struct sock *, struct sk_buff *))
{
	struct iphdr *iph = ip_hdr(skb);
	if (!(iph->frag_off & htons(IP_DF)) ||
	    (skb->ignore_df && (!IPCB(skb)->frag_max_size || IPCB(skb)->frag_max_size <= mtu)))
		return ip_do_fragment(net, sk, skb, output);
	IP_INC_STATS(net, IPSTATS_MIB_FRAGFAILS);
	__icmp_send(skb, ICMP_DEST_UNREACH, ICMP_FRAG_NEEDED, htonl(mtu), &IPCB(skb)->opt);
	kfree_skb(skb);
	return -EMSGSIZE;
}

int ip_finish_output_gso(struct net *net, struct sock *sk, struct sk_buff *skb, unsigned int mtu)
{
	if (skb_gso_validate_network_len(skb, mtu))
		return ip_finish_output2(net, sk, skb);
	netdev_features_t features = netif_skb_features(skb);
	struct sk_buff *segs = skb_gso_segment(skb, features & ~NETIF_F_GSO_MASK);
	if (IS_ERR_OR_NULL(segs)) {
		kfree_skb(skb);
		return -ENOMEM;
	}
	consume_skb(skb);
	int ret = 0;
	while (segs) {
		struct sk_buff *nskb = segs->next;
		segs->next = nullptr;
		int err = ip_fragment(net, sk, segs, mtu, ip_finish_output2);
		if (err && !ret)
			ret = err;
		segs = nskb;
	}
	return ret;
}

int ip_mc_finish_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	struct rtable *new_rt = rt_dst_clone(net->loopback_dev, skb_rtable(skb));
	if (new_rt) {
		new_rt->rt_iif = 0;
		skb_dst_drop(skb);
		skb_dst_set(skb, &new_rt->dst);
	}
	return dev_loopback_xmit(net, sk, skb);
}

// Whether the socket lets its own multicast come back to it.
bool sk_mc_loop(const struct sock *sk)
{
	return true;
}

} // namespace

extern "C" void ip_send_check(struct iphdr *iph)
{
	iph->check = 0;
	iph->check = ip_fast_csum(iph, iph->ihl);
}

extern "C" unsigned int ip_skb_dst_mtu(struct sock *sk, const struct sk_buff *skb)
{
	if (!sk || !sk_fullsock(sk) || READ_ONCE(inet_sk(sk)->pmtudisc) < IP_PMTUDISC_PROBE)
		return ip_dst_mtu_maybe_forward(skb_dst(skb), IPCB(skb)->flags & IPCB_FORWARDED);
	// The probing and interface modes ignore the learned path MTU.
	const struct dst_entry *dst = skb_dst(skb);
	unsigned int mtu = ovrin::min(READ_ONCE(dst->dev->mtu), IP_MAX_MTU);
	return mtu - lwtunnel_headroom(dst->lwtstate, mtu);
}

extern "C" bool ip_dont_fragment(const struct sock *sk, const struct dst_entry *dst)
{
	u8 mode = READ_ONCE(inet_sk(sk)->pmtudisc);
	return mode == IP_PMTUDISC_DO || (mode == IP_PMTUDISC_WANT && !dst_metric_locked(dst, RTAX_MTU));
}

extern "C" void ip_select_ident_segs(struct net *net, struct sk_buff *skb, struct sock *sk, int segs)
{
	struct iphdr *iph = ip_hdr(skb);
	// A connected socket numbers its own packets.
	if (sk && inet_sk(sk)->inet_daddr) {
		struct inet_sock *inet = inet_sk(sk);
		iph->id = htons(inet->inet_id);
		inet->inet_id = u16(inet->inet_id + segs);
		return;
	}
	// Nothing may fragment it: the id means nothing.
	if ((iph->frag_off & htons(IP_DF)) && !skb->ignore_df) {
		iph->id = 0;
		return;
	}
	__ip_select_ident(net, iph, segs);
}

extern "C" int __ip_queue_xmit(struct sock *sk, struct sk_buff *skb, struct flowi *fl, u8 tos)
{
	struct inet_sock *inet = inet_sk(sk);
	struct net *net = sock_net(sk);
	struct flowi4 *fl4 = &fl->u.ip4;
	int res;

	rcu_read_lock();
	struct ip_options_rcu *inet_opt = READ_ONCE(inet->inet_opt);
	struct rtable *rt = skb_rtable(skb);
	if (!rt) {
		rt = reinterpret_cast<struct rtable *>(__sk_dst_check(sk, 0));
		if (!rt) {
			// A source route goes to its first hop first.
			__be32 daddr = inet->inet_daddr;
			if (inet_opt && inet_opt->opt.srr)
				daddr = inet_opt->opt.faddr;
			*fl4 = {};
			fl4->flowi4_oif = sk->sk_bound_dev_if;
			fl4->flowi4_mark = sk->sk_mark;
			fl4->flowi4_tos =
				u8((tos & IPTOS_RT_MASK_ROUTE) | (sock_flag(sk, SOCK_LOCALROUTE) ? RTO_ONLINK : 0));
			fl4->flowi4_scope = RT_SCOPE_UNIVERSE;
			fl4->flowi4_proto = u8(sk->sk_protocol);
			fl4->flowi4_flags = inet_sk_flowi_flags(sk);
			fl4->flowi4_uid = sk->sk_uid.val;
			fl4->daddr = daddr;
			fl4->saddr = inet->inet_saddr;
			fl4->fl4_dport = inet->inet_dport;
			fl4->fl4_sport = inet->inet_sport;
			rt = ip_route_output_flow(net, fl4, sk);
			if (IS_ERR(rt))
				goto no_route;
			sk_setup_caps(sk, &rt->dst);
		}
		skb_dst_set_noref(skb, &rt->dst);
	}

	if (inet_opt && inet_opt->opt.is_strictroute && rt->rt_uses_gateway)
		goto no_route;

	{
		unsigned int optlen = inet_opt ? inet_opt->opt.optlen : 0;
		skb_push(skb, sizeof(struct iphdr) + optlen);
		skb_reset_network_header(skb);
		struct iphdr *iph = ip_hdr(skb);
		iph->version = 4;
		iph->ihl = 5;
		iph->tos = tos;
		iph->frag_off = ip_dont_fragment(sk, &rt->dst) && !skb->ignore_df ? htons(IP_DF) : 0;
		iph->ttl = u8(ip_select_ttl(inet, &rt->dst));
		iph->protocol = u8(sk->sk_protocol);
		iph->saddr = fl4->saddr;
		iph->daddr = fl4->daddr;
		if (optlen) {
			iph->ihl = u8(iph->ihl + optlen / 4);
			ip_options_build(skb, &inet_opt->opt, inet->inet_daddr, rt, 0);
		}
		int segs = skb_shinfo(skb)->gso_segs;
		ip_select_ident_segs(net, skb, sk, segs ? segs : 1);
		skb->priority = sk->sk_priority;
		skb->mark = sk->sk_mark;
		res = ip_local_out(net, sk, skb);
	}
	rcu_read_unlock();
	return res;

no_route:
	rcu_read_unlock();
	IP_INC_STATS(net, IPSTATS_MIB_OUTNOROUTES);
	kfree_skb(skb);
	return -EHOSTUNREACH;
}
EXPORT_SYMBOL(__ip_queue_xmit);

extern "C" int ip_queue_xmit(struct sock *sk, struct sk_buff *skb, struct flowi *fl)
{
	return __ip_queue_xmit(sk, skb, fl, inet_sk(sk)->tos);
}
EXPORT_SYMBOL(ip_queue_xmit);

extern "C" int ip_build_and_send_pkt(struct sk_buff *skb, const struct sock *sk, __be32 saddr, __be32 daddr,
				     struct ip_options_rcu *opt, u8 tos)
{
	const struct inet_sock *inet = inet_sk(sk);
	struct rtable *rt = skb_rtable(skb);
	struct net *net = sock_net(sk);
	unsigned int optlen = opt ? opt->opt.optlen : 0;

	skb_push(skb, sizeof(struct iphdr) + optlen);
	skb_reset_network_header(skb);
	struct iphdr *iph = ip_hdr(skb);
	iph->version = 4;
	iph->ihl = 5;
	iph->tos = tos;
	iph->ttl = u8(ip_select_ttl(inet, &rt->dst));
	iph->daddr = opt && opt->opt.srr ? opt->opt.faddr : daddr;
	iph->saddr = saddr;
	iph->protocol = u8(sk->sk_protocol);
	// A reply that small, or one the path may not fragment, needs no id.
	if (skb->len <= IPV4_MIN_MTU || ip_dont_fragment(sk, &rt->dst)) {
		iph->frag_off = htons(IP_DF);
		iph->id = 0;
	} else {
		iph->frag_off = 0;
		if (sk->sk_protocol == IPPROTO_TCP)
			iph->id = __be16(get_random_u32());
		else
			__ip_select_ident(net, iph, 1);
	}
	if (optlen) {
		iph->ihl = u8(iph->ihl + optlen / 4);
		ip_options_build(skb, &opt->opt, daddr, rt, 0);
	}
	skb->priority = sk->sk_priority;
	if (!skb->mark)
		skb->mark = sk->sk_mark;
	return ip_local_out(net, skb->sk, skb);
}
EXPORT_SYMBOL(ip_build_and_send_pkt);

extern "C" int __ip_local_out(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	struct iphdr *iph = ip_hdr(skb);
	iph->tot_len = htons(u16(skb->len));
	ip_send_check(iph);
	skb->protocol = htons(ETH_P_IP);
	return nf_hook(NFPROTO_IPV4, NF_INET_LOCAL_OUT, net, sk, skb, nullptr, skb_dst(skb)->dev, dst_output);
}

extern "C" int ip_local_out(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	int err = __ip_local_out(net, sk, skb);
	if (err == 1)
		err = dst_output(net, sk, skb);
	return err;
}

extern "C" int ip_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	struct net_device *dev = skb_dst(skb)->dev;
	IP_UPD_PO_STATS(net, IPSTATS_MIB_OUT, skb->len);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);
	return NF_HOOK_COND(NFPROTO_IPV4, NF_INET_POST_ROUTING, net, sk, skb, nullptr, dev, ip_finish_output,
			    !(IPCB(skb)->flags & IPCB_REROUTED));
}

extern "C" int ip_finish_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	unsigned int mtu = ip_skb_dst_mtu(sk, skb);
	if (skb_is_gso(skb))
		return ip_finish_output_gso(net, sk, skb, mtu);
	if (skb->len > mtu || IPCB(skb)->frag_max_size)
		return ip_fragment(net, sk, skb, mtu, ip_finish_output2);
	return ip_finish_output2(net, sk, skb);
}

extern "C" int ip_finish_output2(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	struct dst_entry *dst = skb_dst(skb);
	struct rtable *rt = reinterpret_cast<struct rtable *>(dst);
	struct net_device *dev = dst->dev;
	unsigned int hh_len = (dev->hard_header_len & ~(HH_DATA_MOD - 1)) + HH_DATA_MOD;

	if (rt->rt_type == RTN_MULTICAST)
		IP_UPD_PO_STATS(net, IPSTATS_MIB_OUTMCAST, skb->len);
	else if (rt->rt_type == RTN_BROADCAST)
		IP_UPD_PO_STATS(net, IPSTATS_MIB_OUTBCAST, skb->len);

	if (skb_headroom(skb) < hh_len && dev->header_ops) {
		struct sk_buff *skb2 = skb_realloc_headroom(skb, hh_len);
		if (!skb2) {
			kfree_skb(skb);
			return -ENOMEM;
		}
		if (skb->sk)
			skb_set_owner_w(skb2, skb->sk);
		consume_skb(skb);
		skb = skb2;
	}

	if (lwtunnel_xmit_redirect(dst->lwtstate)) {
		int res = lwtunnel_xmit(skb);
		if (res != LWTUNNEL_XMIT_CONTINUE)
			return res;
	}

	int res;
	{
		ovrin::irq_save_guard bh;
		struct neighbour *neigh;
		if (rt->rt_gw_family == AF_INET6)
			neigh = ip_neigh_gw6(dev, rt->rt_gw6);
		else
			neigh = ip_neigh_gw4(dev, rt->rt_gw_family == AF_INET ? rt->rt_gw4 : ip_hdr(skb)->daddr);
		if (IS_ERR_OR_NULL(neigh)) {
			if (net_ratelimit())
				pr_debug("%s: No header cache and no neighbour!\n", __func__);
			kfree_skb(skb);
			return -EINVAL;
		}
		if (skb->dst_pending_confirm) {
			WRITE_ONCE(neigh->confirmed, jiffies);
			if (skb->sk)
				skb->sk->sk_dst_pending_confirm = 0;
		}
		res = neigh_output(neigh, skb, false);
	}
	return res;
}

extern "C" int ip_mc_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	struct rtable *rt = skb_rtable(skb);
	struct net_device *dev = rt->dst.dev;
	IP_UPD_PO_STATS(net, IPSTATS_MIB_OUT, skb->len);
	skb->dev = dev;
	skb->protocol = htons(ETH_P_IP);

	if (rt->rt_flags & RTFLAG_MULTICAST) {
		if (sk_mc_loop(sk) && ((rt->rt_flags & RTFLAG_LOCAL) || !(IPCB(skb)->flags & IPCB_FORWARDED))) {
			struct sk_buff *newskb = skb_clone(skb, GFP_ATOMIC);
			if (newskb)
				NF_HOOK(NFPROTO_IPV4, NF_INET_POST_ROUTING, net, sk, newskb, nullptr, newskb->dev,
					ip_mc_finish_output);
		}
		if (ip_hdr(skb)->ttl == 0) {
			kfree_skb(skb);
			return 0;
		}
	}
	if (rt->rt_flags & RTFLAG_BROADCAST) {
		struct sk_buff *newskb = skb_clone(skb, GFP_ATOMIC);
		if (newskb)
			NF_HOOK(NFPROTO_IPV4, NF_INET_POST_ROUTING, net, sk, newskb, nullptr, newskb->dev,
				ip_mc_finish_output);
	}
	return NF_HOOK_COND(NFPROTO_IPV4, NF_INET_POST_ROUTING, net, sk, skb, nullptr, skb->dev, ip_finish_output,
			    !(IPCB(skb)->flags & IPCB_REROUTED));
}
