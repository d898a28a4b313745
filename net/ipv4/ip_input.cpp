// IPv4 receive: header validation and its counters, the input route,
// local delivery to raw sockets and protocol handlers, batched receive
// with route hints, and the router-alert chain; the netfilter hooks
// before routing and before local delivery.
#include <ovrin/ip.h>
#include <ovrin/errno.h>
#include <ovrin/icmp.h>
#include <ovrin/igmp.h>
#include <ovrin/inetdevice.h>
#include <ovrin/inetpeer.h>
#include <ovrin/netfilter.h>
#include <ovrin/printk.h>
#include <ovrin/raw.h>
#include <ovrin/route.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/sock.h>
#include <ovrin/tcp.h>
#include <ovrin/udp.h>
#include <ovrin/xfrm.h>

namespace {

void skb_list_del_init(struct sk_buff *skb)
{
	list_del(&skb->list);
	skb->next = nullptr;
}

// Drops a malformed header: InHdrErrors.
__cold struct sk_buff *hdr_error(struct net *net, struct sk_buff *skb)
{
	__IP_INC_STATS(net, IPSTATS_MIB_INHDRERRORS);
	kfree_skb(skb);
	return nullptr;
}

// Validates the header: the packet trimmed to its datagram with the
// control block cleared, or null when it was dropped (and counted).
struct sk_buff *ip_rcv_core(struct sk_buff *skb, struct net *net)
{
	if (skb->pkt_type == PACKET_OTHERHOST) {
		kfree_skb(skb);
		return nullptr;
	}
	__IP_UPD_PO_STATS(net, IPSTATS_MIB_IN, skb->len);
	if (skb_shared(skb)) {
		struct sk_buff *nskb = skb_clone(skb, GFP_ATOMIC);
		kfree_skb(skb);
		if (!nskb) {
			__IP_INC_STATS(net, IPSTATS_MIB_INDISCARDS);
			return nullptr;
		}
		skb = nskb;
	}
	if (!pskb_may_pull(skb, sizeof(struct iphdr)))
		return hdr_error(net, skb);
	const struct iphdr *iph = ip_hdr(skb);
	if (iph->ihl < 5 || iph->version != 4)
		return hdr_error(net, skb);

	static_assert(IPSTATS_MIB_ECT1PKTS == IPSTATS_MIB_NOECTPKTS + 1 &&
		      IPSTATS_MIB_ECT0PKTS == IPSTATS_MIB_NOECTPKTS + 2 &&
		      IPSTATS_MIB_CEPKTS == IPSTATS_MIB_NOECTPKTS + 3);
	unsigned int segs = skb_shinfo(skb)->gso_segs;
	__IP_ADD_STATS(net, IPSTATS_MIB_NOECTPKTS + (iph->tos & IPTOS_ECN_MASK), segs > 1 ? segs : 1);

	if (!pskb_may_pull(skb, iph->ihl * 4u))
		return hdr_error(net, skb);
	iph = ip_hdr(skb);
	if (ip_fast_csum(iph, iph->ihl)) {
		__IP_INC_STATS(net, IPSTATS_MIB_CSUMERRORS);
		return hdr_error(net, skb);
	}
	unsigned int len = ntohs(iph->tot_len);
	if (skb->len < len) {
		__IP_INC_STATS(net, IPSTATS_MIB_INTRUNCATEDPKTS);
		kfree_skb(skb);
		return nullptr;
	}
	if (len < iph->ihl * 4u)
		return hdr_error(net, skb);
	if (pskb_trim_rcsum(skb, len)) {
		__IP_INC_STATS(net, IPSTATS_MIB_INDISCARDS);
		kfree_skb(skb);
		return nullptr;
	}
	iph = ip_hdr(skb);
	skb->transport_header = u16(skb->network_header + iph->ihl * 4);
	memset(IPCB(skb), 0, sizeof(struct inet_skb_parm));
	IPCB(skb)->iif = skb->skb_iif;
	// A socket a packet program assigned stays; any other owner lets go.
	if (!skb->sk || skb->destructor != sock_pfree)
		skb_orphan(skb);
	return skb;
}

__cold void source_route_martian(const struct iphdr *iph)
{
	if (net_ratelimit())
		pr_info("IPv4: source route option %pI4 -> %pI4\n", &iph->saddr, &iph->daddr);
}

int ip_rcv_options(struct sk_buff *skb, struct net_device *dev)
{
	struct net *net = dev_net(dev);
	if (skb_cow(skb, skb_headroom(skb))) {
		__IP_INC_STATS(net, IPSTATS_MIB_INDISCARDS);
		return -ENOMEM;
	}
	const struct iphdr *iph = ip_hdr(skb);
	struct ip_options *opt = &IPCB(skb)->opt;
	opt->optlen = u8(iph->ihl * 4 - sizeof(struct iphdr));
	if (ip_options_compile(net, opt, skb)) {
		__IP_INC_STATS(net, IPSTATS_MIB_INHDRERRORS);
		return -EINVAL;
	}
	if (unlikely(opt->srr)) {
		struct in_device *in_dev = __in_dev_get_rcu(dev);
		// Source routing is taken only where the namespace and the
		// device both accept it.
		if (in_dev && !IN_DEV_SOURCE_ROUTE(in_dev)) {
			if (IN_DEV_LOG_MARTIANS(in_dev))
				source_route_martian(iph);
			return -EINVAL;
		}
		if (ip_options_rcv_srr(skb, dev))
			return -EINVAL;
	}
	return 0;
}

// Attaches the input route (from the hint or a connected socket when one
// applies) and counts
// multicast and broadcast: NET_RX_SUCCESS, or NET_RX_DROP with the
// packet freed.
int ip_rcv_finish_core(struct net *net, struct sk_buff *skb, struct net_device *dev, const struct sk_buff *hint)
{
	const struct iphdr *iph = ip_hdr(skb);
	int err = 0;
	if (hint && !skb_dst(skb) && ip_hdr(hint)->daddr == iph->daddr && ip_hdr(hint)->tos == iph->tos) {
		err = ip_route_use_hint(skb, iph->daddr, iph->saddr, iph->tos, dev, hint);
		if (err)
			goto drop_error;
	}
	// A packet of a connected socket may take the socket and its cached
	// input route now, saving the route lookup.
	if (READ_ONCE(net->ipv4.sysctl_ip_early_demux) && !skb_dst(skb) && !skb->sk && !ip_is_fragment(iph)) {
		switch (iph->protocol) {
		case IPPROTO_TCP:
			if (READ_ONCE(net->ipv4.sysctl_tcp_early_demux)) {
				tcp_v4_early_demux(skb);
				iph = ip_hdr(skb);
			}
			break;
		case IPPROTO_UDP:
			if (READ_ONCE(net->ipv4.sysctl_udp_early_demux)) {
				err = udp_v4_early_demux(skb);
				if (unlikely(err))
					goto drop_error;
				iph = ip_hdr(skb);
			}
			break;
		}
	}
	if (!skb_dst(skb) || (skb_dst(skb)->flags & DSTFLAG_METADATA)) {
		err = ip_route_input_noref(skb, iph->daddr, iph->saddr, iph->tos, dev);
		if (err)
			goto drop_error;
	} else {
		// The route came from a hint or the socket: the device's
		// policy setting was not applied by a lookup.
		struct in_device *in_dev = __in_dev_get_rcu(dev);
		if (in_dev && IN_DEV_ORCONF(in_dev, NOPOLICY))
			IPCB(skb)->flags |= IPCB_NOPOLICY;
	}
	if (iph->ihl > 5 && ip_rcv_options(skb, dev))
		goto drop;
	{
		struct rtable *rt = skb_rtable(skb);
		if (rt->rt_type == RTN_MULTICAST) {
			__IP_UPD_PO_STATS(net, IPSTATS_MIB_INMCAST, skb->len);
		} else if (rt->rt_type == RTN_BROADCAST) {
			__IP_UPD_PO_STATS(net, IPSTATS_MIB_INBCAST, skb->len);
		} else if (skb->pkt_type == PACKET_BROADCAST || skb->pkt_type == PACKET_MULTICAST) {
			// A unicast packet in a link-layer broadcast or multicast
			// frame, where the device refuses those.
			struct in_device *in_dev = __in_dev_get_rcu(dev);
			if (in_dev && IN_DEV_ORCONF(in_dev, DROP_UNICAST_IN_L2_MULTICAST))
				goto drop;
		}
	}
	return NET_RX_SUCCESS;

drop_error:
	if (err == -EXDEV)
		__NET_INC_STATS(net, OVRIN_MIB_IPRPFILTER);
drop:
	kfree_skb(skb);
	return NET_RX_DROP;
}

int ip_rcv_finish(struct net *net, struct sock *, struct sk_buff *skb)
{
	int ret = ip_rcv_finish_core(net, skb, skb->dev, nullptr);
	if (ret != NET_RX_DROP)
		ret = skb_dst(skb)->input(skb);
	return ret;
}

void ip_sublist_rcv_finish(struct list_head *head)
{
	struct sk_buff *skb, *next;
	list_for_each_entry_safe(skb, next, head, list) {
		skb_list_del_init(skb);
		skb_dst(skb)->input(skb);
	}
}

// Whether a packet's route may serve the next packets of the batch.
bool ip_can_use_hint(const struct sk_buff *skb)
{
	return skb_rtable(skb)->rt_type != RTN_BROADCAST && !(IPCB(skb)->flags & IPCB_MULTIPATH);
}

// A batch of one device's packets: the hooks before routing, then routing.
void ip_list_rcv_finish(struct net *net, struct net_device *dev, struct list_head *head)
{
	struct sk_buff *skb, *next, *hint = nullptr;
	struct dst_entry *curr_dst = nullptr;
	LIST_HEAD(sublist);
	NF_HOOK_LIST(NFPROTO_IPV4, NF_INET_PRE_ROUTING, net, nullptr, head, dev, nullptr, ip_rcv_finish);
	list_for_each_entry_safe(skb, next, head, list) {
		skb_list_del_init(skb);
		if (ip_rcv_finish_core(net, skb, skb->dev, hint) == NET_RX_DROP)
			continue;
		struct dst_entry *dst = skb_dst(skb);
		if (curr_dst != dst) {
			hint = ip_can_use_hint(skb) ? skb : nullptr;
			if (!list_empty(&sublist))
				ip_sublist_rcv_finish(&sublist);
			INIT_LIST_HEAD(&sublist);
			curr_dst = dst;
		}
		list_add_tail(&skb->list, &sublist);
	}
	ip_sublist_rcv_finish(&sublist);
}

int ip_local_deliver_finish(struct net *net, struct sock *, struct sk_buff *skb)
{
	__skb_pull(skb, unsigned(skb->transport_header - skb->network_header));
	rcu_read_lock();
	ip_protocol_deliver_rcu(net, skb, ip_hdr(skb)->protocol);
	rcu_read_unlock();
	return 0;
}

} // namespace

extern "C" int ip_rcv(struct sk_buff *skb, struct net_device *dev, struct packet_type *pt, struct net_device *orig_dev)
{
	struct net *net = dev_net(dev);
	skb = ip_rcv_core(skb, net);
	if (!skb)
		return NET_RX_DROP;
	return NF_HOOK(NFPROTO_IPV4, NF_INET_PRE_ROUTING, net, nullptr, skb, dev, nullptr, ip_rcv_finish);
}

extern "C" void ip_list_rcv(struct list_head *head, struct packet_type *pt, struct net_device *orig_dev)
{
	struct net_device *curr_dev = nullptr;
	struct net *curr_net = nullptr;
	struct sk_buff *skb, *next;
	LIST_HEAD(sublist);
	list_for_each_entry_safe(skb, next, head, list) {
		struct net_device *dev = skb->dev;
		struct net *net = dev_net(dev);
		skb_list_del_init(skb);
		skb = ip_rcv_core(skb, net);
		if (!skb)
			continue;
		if (curr_dev != dev || curr_net != net) {
			if (!list_empty(&sublist))
				ip_list_rcv_finish(curr_net, curr_dev, &sublist);
			INIT_LIST_HEAD(&sublist);
			curr_dev = dev;
			curr_net = net;
		}
		list_add_tail(&skb->list, &sublist);
	}
	if (!list_empty(&sublist))
		ip_list_rcv_finish(curr_net, curr_dev, &sublist);
}

extern "C" int ip_local_deliver(struct sk_buff *skb)
{
	if (ip_is_fragment(ip_hdr(skb))) {
		if (ip_defrag(dev_net(skb->dev), skb, IP_DEFRAG_LOCAL_DELIVER))
			return 0;
	}
	struct net *net = dev_net(skb->dev);
	return NF_HOOK(NFPROTO_IPV4, NF_INET_LOCAL_IN, net, nullptr, skb, skb->dev, nullptr, ip_local_deliver_finish);
}

extern "C" void ip_protocol_deliver_rcu(struct net *net, struct sk_buff *skb, int protocol)
{
	for (;;) {
		int raw = raw_local_deliver(skb, protocol);
		const struct net_protocol *ipprot = READ_ONCE(inet_protos[protocol & 0xFF]);
		if (ipprot) {
			// Protocols without their own check get the inbound
			// policy's here.
			if (!ipprot->no_policy && !xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
				kfree_skb(skb);
				return;
			}
			int ret = ipprot->handler(skb);
			if (ret < 0) {
				protocol = -ret;
				continue;
			}
			__IP_INC_STATS(net, IPSTATS_MIB_INDELIVERS);
		} else if (!raw) {
			if (xfrm4_policy_check(nullptr, XFRM_POLICY_IN, skb)) {
				__IP_INC_STATS(net, IPSTATS_MIB_INUNKNOWNPROTOS);
				__icmp_send(skb, ICMP_DEST_UNREACH, ICMP_PROT_UNREACH, 0, &IPCB(skb)->opt);
			}
			kfree_skb(skb);
		} else {
			__IP_INC_STATS(net, IPSTATS_MIB_INDELIVERS);
			consume_skb(skb);
		}
		return;
	}
}

extern "C" bool ip_call_ra_chain(struct sk_buff *skb)
{
	u8 protocol = ip_hdr(skb)->protocol;
	struct net_device *dev = skb->dev;
	struct net *net = dev_net(dev);
	struct sock *last = nullptr;
	for (struct ip_ra_chain *ra = READ_ONCE(net->ipv4.ra_chain); ra; ra = READ_ONCE(ra->next)) {
		struct sock *sk = ra->sk;
		if (!sk || sk->sk_num != protocol || (sk->sk_bound_dev_if && sk->sk_bound_dev_if != dev->ifindex))
			continue;
		if (ip_is_fragment(ip_hdr(skb)) && ip_defrag(net, skb, IP_DEFRAG_CALL_RA_CHAIN))
			return true;
		if (last) {
			struct sk_buff *skb2 = skb_clone(skb, GFP_ATOMIC);
			if (skb2)
				raw_rcv(last, skb2);
		}
		last = sk;
	}
	if (last) {
		raw_rcv(last, skb);
		return true;
	}
	return false;
}

extern "C" void ip_init(void)
{
	ip_rt_init();
	inet_initpeers();
	igmp_mc_init();
}
