// Redirection by networking programs: the helpers only record a target
// in this CPU's redirect record and answer a verdict; the hook that ran
// the program then calls the matching routine here, which reads and
// clears the record and moves the packet (to a device's transmit or
// receive path, to a resolved next hop, to a peer device, or for XDP into
// a device or CPU map whose queues the driver flushes after its poll).
// A copy sent at once (bpf_clone_redirect) is the one exception.
#include <ovrin/arp.h>
#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/filter.h>
#include <ovrin/ip.h>
#include <ovrin/ipv6.h>
#include <ovrin/neighbour.h>
#include <ovrin/net.h>
#include <ovrin/netdev_path.h>
#include <ovrin/netdevice.h>
#include <ovrin/printk.h>
#include <ovrin/route.h>
#include <ovrin/skbuff.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/trace_xdp.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/bpf.h>
#include <uapi/ovrin/bpf_ctx.h>
#include <uapi/ovrin/if_arp.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/rtnetlink.h>
#include <asm/cmpxchg.h>

// The one record of this CPU (bottom halves off while programs run).
constinit struct bpf_redirect_info bpf_redirect_info;

namespace {

constexpr int TC_ACT_SHOT = 2, TC_ACT_REDIRECT = 7;

// Device types that carry no link-layer header on transmit.
bool dev_is_mac_header_xmit(const struct net_device *dev)
{
	switch (dev->type) {
	case 512:
	case 519:
	case 768:
	case 769:
	case 776:
	case 778:
	case 779:
	case 0xfffe:
	case 0xffff:
		return false;
	default:
		return true;
	}
}

bool xmit_recursion_limited()
{
	if (softnet_data.xmit.recursion <= XMIT_RECURSION_LIMIT)
		return false;
	if (net_ratelimit())
		pr_crit("bpf: recursion limit reached on datapath, buggy bpf program?\n");
	return true;
}

int bpf_tx_skb(struct net_device *dev, struct sk_buff *skb)
{
	if (xmit_recursion_limited()) {
		kfree_skb(skb);
		return -ENETDOWN;
	}
	skb->dev = dev;
	skb->tstamp = 0;
	softnet_data.xmit.recursion++;
	int ret = dev_queue_xmit(skb);
	softnet_data.xmit.recursion--;
	return ret;
}

// Puts the link-layer header back in front of the data (at tc ingress
// it was pulled, and goes back into a full checksum); false when the
// packet has none before its network header.
bool push_mac_header(struct sk_buff *skb)
{
	if (!skb_mac_header_was_set(skb) || skb->mac_header >= skb->network_header)
		return false;
	if (skb_mac_header(skb) < skb->data) {
		unsigned int mlen = unsigned(skb->data - skb_mac_header(skb));
		__skb_push(skb, mlen);
		if (skb->tc_at_ingress)
			skb_postpush_rcsum(skb, skb->data, mlen);
	}
	return true;
}

int redirect_with_mac(struct sk_buff *skb, struct net_device *dev, u32 flags)
{
	if (!push_mac_header(skb) || !skb->len) {
		kfree_skb(skb);
		return -ERANGE;
	}
	if (flags & BPF_F_INGRESS)
		return dev_forward_skb(dev, skb);
	return bpf_tx_skb(dev, skb);
}

int redirect_no_mac(struct sk_buff *skb, struct net_device *dev, u32 flags)
{
	unsigned int mlen = skb_network_offset(skb);
	if (mlen >= skb->len) {
		kfree_skb(skb);
		return -ERANGE;
	}
	if (mlen) {
		__skb_pull(skb, mlen);
		if (!skb->tc_at_ingress)
			skb_postpull_rcsum(skb, skb->data - mlen, mlen);
	}
	skb->mac_header = skb->network_header;
	skb->mac_len = 0;
	if (!(flags & BPF_F_INGRESS))
		return bpf_tx_skb(dev, skb);
	if (skb_orphan_frags(skb, GFP_ATOMIC) || !is_skb_forwardable(dev, skb)) {
		atomic_long_inc(&dev->rx_dropped);
		kfree_skb(skb);
		return -ERANGE;
	}
	skb_scrub_packet(skb, !net_eq(dev_net(dev), dev_net(skb->dev)));
	skb->priority = 0;
	skb->dev = dev;
	return netif_rx(skb);
}

int plain_redirect(struct sk_buff *skb, struct net_device *dev, u32 flags)
{
	return dev_is_mac_header_xmit(dev) ? redirect_with_mac(skb, dev, flags) : redirect_no_mac(skb, dev, flags);
}

// Sends through the neighbour of the next hop (the record's, the route's
// gateway or the destination itself).
int neigh_xmit(struct sk_buff *skb, struct net_device *dev, const struct bpf_nh_params *nh, bool v6)
{
	if (xmit_recursion_limited()) {
		kfree_skb(skb);
		return -ENETDOWN;
	}
	skb->dev = dev;
	skb->tstamp = 0;
	unsigned int hh_len = (dev->hard_header_len & ~15u) + 16;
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
	local_bh_disable();
	rcu_read_lock();
	struct neighbour *neigh;
	if (nh) {
		if (nh->nh_family == AF_INET6)
			neigh = ip_neigh_gw6(dev, &nh->ipv6_nh);
		else if (nh->nh_family == AF_INET && !v6)
			neigh = ip_neigh_gw4(dev, nh->ipv4_nh);
		else
			neigh = static_cast<struct neighbour *>(ERR_PTR(-EINVAL));
	} else if (v6) {
		neigh = ip_neigh_gw6(dev, &ipv6_hdr(skb)->daddr);
	} else {
		struct rtable *rt = skb_rtable(skb);
		if (rt->rt_gw_family == AF_INET6) {
			neigh = ip_neigh_gw6(dev, rt->rt_gw6);
		} else {
			neigh = ip_neigh_gw4(dev, rt->rt_gw_family == AF_INET ? rt->rt_gw4 : ip_hdr(skb)->daddr);
		}
	}
	int ret;
	if (IS_ERR_OR_NULL(neigh)) {
		kfree_skb(skb);
		ret = -ENETDOWN;
	} else {
		sock_confirm_neigh(skb, neigh);
		softnet_data.xmit.recursion++;
		// The neighbour's own output builds the link-layer header (from
		// its cache once connected).
		ret = neigh->output(neigh, skb);
		softnet_data.xmit.recursion--;
	}
	rcu_read_unlock();
	local_bh_enable();
	return ret;
}

int neigh_drop(struct net_device *dev, struct sk_buff *skb)
{
	dev->stats.tx_errors++;
	kfree_skb(skb);
	return NET_XMIT_DROP;
}

int neigh_redirect(struct sk_buff *skb, struct net_device *dev, const struct bpf_nh_params *nh)
{
	if (!push_mac_header(skb) || skb->len < ETH_HLEN || (eth_hdr(skb)->h_dest[0] & 1)) {
		kfree_skb(skb);
		return -ENOTSUPP;
	}
	__skb_pull(skb, ETH_HLEN);
	skb->mac_header = SKB_HEADER_UNSET;
	skb_reset_network_header(skb);
	int err;
	if (skb->protocol == htons(ETH_P_IP)) {
		if (!nh) {
			const struct iphdr *ip4h = ip_hdr(skb);
			struct flowi4 fl4 = {};
			fl4.flowi4_flags = FLOWF_ANY_SOURCE;
			fl4.flowi4_mark = skb->mark;
			fl4.flowi4_tos = ip4h->tos & IPTOS_RT_MASK_ROUTE;
			fl4.flowi4_oif = dev->ifindex;
			fl4.flowi4_proto = ip4h->protocol;
			fl4.daddr = ip4h->daddr;
			fl4.saddr = ip4h->saddr;
			struct rtable *rt = ip_route_output_flow(dev_net(dev), &fl4, nullptr);
			if (IS_ERR(rt))
				return neigh_drop(dev, skb);
			if (rt->rt_type != RTN_UNICAST && rt->rt_type != RTN_LOCAL) {
				ip_rt_put(rt);
				return neigh_drop(dev, skb);
			}
			skb_dst_drop(skb);
			skb_dst_set(skb, &rt->dst);
		}
		err = neigh_xmit(skb, dev, nh, false);
	} else if (skb->protocol == htons(ETH_P_IPV6)) {
		if (!nh) {
			const struct ipv6hdr *ip6h = ipv6_hdr(skb);
			struct flowi6 fl6 = {};
			fl6.__fl_common.flowic_flags = FLOWF_ANY_SOURCE;
			fl6.__fl_common.flowic_mark = skb->mark;
			fl6.__fl_common.flowic_oif = dev->ifindex;
			fl6.__fl_common.flowic_proto = ip6h->nexthdr;
			memcpy(&fl6.flowlabel, ip6h, 4);
			fl6.flowlabel &= htonl(0x0fffffff);
			memcpy(fl6.daddr, &ip6h->daddr, 16);
			memcpy(fl6.saddr, &ip6h->saddr, 16);
			struct dst_entry *dst = ipv6_stub->ipv6_dst_lookup_flow(dev_net(dev), nullptr, &fl6, nullptr);
			if (IS_ERR(dst))
				return neigh_drop(dev, skb);
			skb_dst_drop(skb);
			skb_dst_set(skb, dst);
		} else if (nh->nh_family != AF_INET6) {
			return neigh_drop(dev, skb);
		}
		err = neigh_xmit(skb, dev, nh, true);
	} else {
		kfree_skb(skb);
		return -ENOTSUPP;
	}
	if (err != 0 && err != NET_XMIT_CN)
		dev->stats.tx_errors++;
	return err == NET_XMIT_CN ? 0 : (err ? NET_XMIT_DROP : 0);
}

u64 record_tc(u32 ifindex, u32 flags)
{
	bpf_redirect_info.flags = flags;
	bpf_redirect_info.tgt_index = ifindex;
	return TC_ACT_REDIRECT;
}

template <typename T>
T *arg(u64 r)
{
	return reinterpret_cast<T *>(unsigned(r));
}

// The xdp_redirect or xdp_redirect_err event.
void trace_redirect(const struct net_device *dev, const struct bpf_prog *prog, const void *fwd, int err,
		    const struct bpf_map *map, u32 index)
{
	if (err)
		trace_event_unpatched(xdp_redirect_err, dev, prog, fwd, err, map, index);
	else
		trace_event_unpatched(xdp_redirect, dev, prog, fwd, 0, map, index);
}

void clear_xdp_target()
{
	bpf_redirect_info.tgt_index = 0;
	bpf_redirect_info.tgt_value = nullptr;
	WRITE_ONCE(bpf_redirect_info.map, nullptr);
}

} // namespace

extern "C" {

int skb_do_redirect(struct sk_buff *skb)
{
	struct bpf_redirect_info *ri = &bpf_redirect_info;
	struct net *net = dev_net(skb->dev);
	u32 flags = ri->flags;
	struct net_device *dev = dev_get_by_index_rcu(net, int(ri->tgt_index));
	ri->tgt_index = 0;
	ri->flags = 0;
	if (!dev)
		goto drop;
	if (flags & BPF_F_PEER) {
		const struct net_device_ops *ops = dev->netdev_ops;
		if (!ops->ndo_get_peer_dev || !skb->tc_at_ingress)
			goto drop;
		dev = ops->ndo_get_peer_dev(dev);
		if (!dev || !is_skb_forwardable(dev, skb) || net_eq(net, dev_net(dev)))
			goto drop;
		skb->dev = dev;
		return -EAGAIN;
	}
	if (flags & BPF_F_NEIGH)
		return neigh_redirect(skb, dev, (flags & BPF_F_NEXTHOP) ? &ri->nh : nullptr);
	return plain_redirect(skb, dev, flags);
drop:
	kfree_skb(skb);
	return -EINVAL;
}

u64 bpf_redirect(u64 ifindex, u64 flags, u64, u64, u64)
{
	if (flags & ~u64(BPF_F_INGRESS))
		return TC_ACT_SHOT;
	return record_tc(u32(ifindex), u32(flags));
}

u64 bpf_redirect_peer(u64 ifindex, u64 flags, u64, u64, u64)
{
	if (flags)
		return TC_ACT_SHOT;
	return record_tc(u32(ifindex), BPF_F_PEER);
}

u64 bpf_redirect_neigh(u64 ifindex, u64 params, u64 plen, u64 flags, u64)
{
	if (flags || (plen && int(plen) < int(sizeof(struct bpf_nh_params))))
		return TC_ACT_SHOT;
	if (plen)
		memcpy(&bpf_redirect_info.nh, arg<const void>(params), sizeof(struct bpf_nh_params));
	return record_tc(u32(ifindex), BPF_F_NEIGH | (plen ? BPF_F_NEXTHOP : 0));
}

u64 bpf_clone_redirect(u64 skb_arg, u64 ifindex, u64 flags, u64, u64)
{
	struct sk_buff *skb = arg<struct sk_buff>(skb_arg);
	if (flags & ~u64(BPF_F_INGRESS))
		return u64(-EINVAL);
	struct net_device *dev = dev_get_by_index_rcu(dev_net(skb->dev), int(ifindex));
	if (!dev)
		return u64(-EINVAL);
	struct sk_buff *clone = skb_clone(skb, GFP_ATOMIC);
	if (!clone)
		return u64(-ENOMEM);
	// The clone shares the linear data: the program's own copy is made
	// private again before it writes.
	int ret = skb_ensure_writable(skb, int(skb_headlen(skb)));
	bpf_compute_data_pointers(skb);
	if (ret) {
		kfree_skb(clone);
		return u64(-ENOMEM);
	}
	return u64(s64(plain_redirect(clone, dev, u32(flags))));
}

u64 bpf_xdp_redirect(u64 ifindex, u64 flags, u64, u64, u64)
{
	if (flags)
		return XDP_ABORTED;
	clear_xdp_target();
	bpf_redirect_info.flags = 0;
	bpf_redirect_info.tgt_index = u32(ifindex);
	return XDP_REDIRECT;
}

u64 bpf_xdp_redirect_map(u64 map_arg, u64 key, u64 flags, u64, u64)
{
	struct bpf_map *map = arg<struct bpf_map>(map_arg);
	if (flags > XDP_TX)
		return XDP_ABORTED;
	void *value = nullptr;
	switch (map->map_type) {
	case BPF_MAP_TYPE_DEVMAP:
		value = __dev_map_lookup_elem(map, u32(key));
		break;
	case BPF_MAP_TYPE_DEVMAP_HASH:
		value = __dev_map_hash_lookup_elem(map, u32(key));
		break;
	case BPF_MAP_TYPE_CPUMAP:
		value = __cpu_map_lookup_elem(map, u32(key));
		break;
	default:
		break;
	}
	if (!value) {
		WRITE_ONCE(bpf_redirect_info.map, nullptr);
		return flags;
	}
	bpf_redirect_info.tgt_value = value;
	bpf_redirect_info.flags = u32(flags);
	bpf_redirect_info.tgt_index = u32(key);
	WRITE_ONCE(bpf_redirect_info.map, map);
	return XDP_REDIRECT;
}

int xdp_do_redirect(struct net_device *dev, struct xdp_buff *xdp, struct bpf_prog *prog)
{
	struct bpf_redirect_info *ri = &bpf_redirect_info;
	struct bpf_map *map = READ_ONCE(ri->map);
	u32 index = ri->tgt_index;
	void *fwd = ri->tgt_value;
	int err;
	clear_xdp_target();
	if (!map) {
		struct net_device *to = dev_get_by_index_rcu(dev_net(dev), int(index));
		fwd = to;
		err = to ? dev_xdp_enqueue(to, xdp, dev) : -EINVAL;
	} else {
		switch (map->map_type) {
		case BPF_MAP_TYPE_DEVMAP:
		case BPF_MAP_TYPE_DEVMAP_HASH:
			err = dev_map_enqueue(static_cast<struct bpf_dtab_netdev *>(fwd), xdp, dev);
			break;
		case BPF_MAP_TYPE_CPUMAP:
			err = cpu_map_enqueue(static_cast<struct bpf_cpu_map_entry *>(fwd), xdp, dev);
			break;
		case BPF_MAP_TYPE_XSKMAP:
			err = -EOPNOTSUPP;
			break;
		default:
			err = -EBADRQC;
			break;
		}
	}
	trace_redirect(dev, prog, fwd, err, map, index);
	return err;
}

int xdp_do_generic_redirect(struct net_device *dev, struct sk_buff *skb, struct xdp_buff *, struct bpf_prog *prog)
{
	struct bpf_redirect_info *ri = &bpf_redirect_info;
	struct bpf_map *map = READ_ONCE(ri->map);
	u32 index = ri->tgt_index;
	void *fwd = ri->tgt_value;
	int err;
	if (map) {
		clear_xdp_target();
		switch (map->map_type) {
		case BPF_MAP_TYPE_DEVMAP:
		case BPF_MAP_TYPE_DEVMAP_HASH:
			err = dev_map_generic_redirect(static_cast<struct bpf_dtab_netdev *>(fwd), skb, prog);
			break;
		case BPF_MAP_TYPE_XSKMAP:
			err = -ENOTSUPP;
			break;
		default:
			err = -EBADRQC;
			break;
		}
	} else {
		ri->tgt_index = 0;
		struct net_device *to = dev_get_by_index_rcu(dev_net(dev), int(index));
		fwd = to;
		if (!to)
			err = -EINVAL;
		else if (!(to->flags & IFF_UP))
			err = -ENETDOWN;
		else if (skb->len > to->mtu + to->hard_header_len + 4)
			err = -EMSGSIZE;
		else
			err = 0;
		if (!err) {
			skb->dev = to;
			trace_redirect(dev, prog, fwd, 0, map, index);
			generic_xdp_tx(skb, prog);
			return 0;
		}
	}
	trace_redirect(dev, prog, fwd, err, map, index);
	return err;
}

void xdp_do_flush(void)
{
	__dev_flush();
	__cpu_map_flush();
}

void bpf_clear_redirect_map(struct bpf_map *map)
{
	cmpxchg(&bpf_redirect_info.map, map, static_cast<struct bpf_map *>(nullptr));
}

constinit const struct bpf_func_proto bpf_redirect_proto = {
	.func = bpf_redirect,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_ANYTHING, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_redirect_peer_proto = {
	.func = bpf_redirect_peer,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_ANYTHING, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_redirect_neigh_proto = {
	.func = bpf_redirect_neigh,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_ANYTHING, ARG_PTR_TO_MEM_OR_NULL, ARG_CONST_SIZE_OR_ZERO, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_clone_redirect_proto = {
	.func = bpf_clone_redirect,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_PTR_TO_CTX, ARG_ANYTHING, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_xdp_redirect_proto = {
	.func = bpf_xdp_redirect,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_ANYTHING, ARG_ANYTHING},
};

constinit const struct bpf_func_proto bpf_xdp_redirect_map_proto = {
	.func = bpf_xdp_redirect_map,
	.ret_type = RET_INTEGER,
	.arg_type = {ARG_CONST_MAP_PTR, ARG_ANYTHING, ARG_ANYTHING},
};

} // extern "C"
