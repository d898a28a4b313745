// IPv4 output: header completion, the MTU and DF decisions, software
// segmentation of aggregates that do not fit, multicast and broadcast
// loopback, and the hand-over to the next hop's neighbour; the netfilter
// hooks of local output and after routing.
#include <ovrin/ip.h>
#include <ovrin/arp.h>
#include <ovrin/errno.h>
#include <ovrin/icmp.h>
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

namespace {

// The route's MTU for a packet that uses the path MTU: a forwarded one
// ignores the learned path MTU unless told otherwise.
unsigned int ip_dst_mtu_maybe_forward(const struct dst_entry *dst, bool forwarding)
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
	// Every socket uses the path MTU until the sockets' MTU modes exist.
	return ip_dst_mtu_maybe_forward(skb_dst(skb), IPCB(skb)->flags & IPCB_FORWARDED);
}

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
		__be32 nexthop = rt->rt_gw_family == AF_INET ? rt->rt_gw4 : ip_hdr(skb)->daddr;
		struct neighbour *neigh = ip_neigh_gw4(dev, nexthop);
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
