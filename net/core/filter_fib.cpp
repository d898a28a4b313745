// Route lookups for programs that forward packets themselves: given the
// flow and the interface, the forwarding tables answer the egress
// interface, the next hop and both MAC addresses, or why the packet is
// not to be forwarded this way (results 1-8).  IPv6 lookups go through
// the IPv6 service: without IPv6 proper no interface forwards it.
#include <ovrin/arp.h>
#include <ovrin/bpf.h>
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/filter.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip_fib.h>
#include <ovrin/ipv6.h>
#include <ovrin/neighbour.h>
#include <ovrin/netdevice.h>
#include <ovrin/route.h>
#include <ovrin/skbuff.h>
#include <ovrin/string.h>
#include <ovrin/cred.h>
#include <ovrin/net_namespace.h>
#include <ovrin/xdp.h>
#include <uapi/ovrin/bpf_ctx.h>
#include <uapi/ovrin/rtnetlink.h>

namespace {

template <typename T>
T *arg(u64 r)
{
	return reinterpret_cast<T *>(unsigned(r));
}

int set_fwd_params(struct bpf_fib_lookup *params, const struct neighbour *neigh, const struct net_device *dev)
{
	memcpy(params->dmac, neigh->ha, ETH_ALEN);
	memcpy(params->smac, dev->dev_addr, ETH_ALEN);
	params->h_vlan_TCI = 0;
	params->h_vlan_proto = 0;
	return BPF_FIB_LKUP_RET_SUCCESS;
}

int fib4_lookup(struct net *net, struct bpf_fib_lookup *params, u32 flags, bool check_mtu)
{
	struct net_device *dev = dev_get_by_index_rcu(net, int(params->ifindex));
	if (!dev)
		return -ENODEV;
	struct in_device *in_dev = __in_dev_get_rcu(dev);
	if (!in_dev || !IN_DEV_FORWARD(in_dev))
		return BPF_FIB_LKUP_RET_FWD_DISABLED;

	struct flowi4 fl4 = {};
	if (flags & BPF_FIB_LOOKUP_OUTPUT) {
		fl4.flowi4_iif = 1;
		fl4.flowi4_oif = int(params->ifindex);
	} else {
		fl4.flowi4_iif = int(params->ifindex);
	}
	fl4.flowi4_tos = params->tos & IPTOS_RT_MASK_ROUTE;
	fl4.flowi4_scope = RT_SCOPE_UNIVERSE;
	fl4.flowi4_proto = params->l4_protocol;
	fl4.daddr = params->ipv4_dst;
	fl4.saddr = params->ipv4_src;
	fl4.fl4_sport = params->sport;
	fl4.fl4_dport = params->dport;

	struct fib_result res = {};
	int err;
	if (flags & BPF_FIB_LOOKUP_DIRECT) {
		// No device here is an L3 master's slave: the main table.
		struct fib_table *tb = fib_get_table(net, RT_TABLE_MAIN);
		if (!tb)
			return BPF_FIB_LKUP_RET_NOT_FWDED;
		err = fib_table_lookup(tb, &fl4, &res, FIB_LOOKUP_NOREF);
	} else {
		fl4.flowi4_uid = make_kuid(net->user_ns, 0).val;
		err = fib_lookup(net, &fl4, &res, FIB_LOOKUP_NOREF);
	}
	if (err) {
		switch (err) {
		case -EINVAL:
			return BPF_FIB_LKUP_RET_BLACKHOLE;
		case -EHOSTUNREACH:
			return BPF_FIB_LKUP_RET_UNREACHABLE;
		case -EACCES:
			return BPF_FIB_LKUP_RET_PROHIBIT;
		default:
			return BPF_FIB_LKUP_RET_NOT_FWDED;
		}
	}
	if (res.type != RTN_UNICAST)
		return BPF_FIB_LKUP_RET_NOT_FWDED;
	if (fib_info_num_path(res.fi) > 1)
		fib_select_path(net, &res, &fl4, nullptr);
	if (check_mtu && params->tot_len > ip_mtu_from_fib_result(&res, params->ipv4_dst))
		return BPF_FIB_LKUP_RET_FRAG_NEEDED;

	struct fib_nh_common *nhc = res.nhc;
	if (nhc->nhc_lwtstate)
		return BPF_FIB_LKUP_RET_UNSUPP_LWT;
	dev = nhc->nhc_dev;
	params->rt_metric = res.fi->fib_priority;
	params->ifindex = u32(dev->ifindex);
	struct neighbour *neigh;
	if (nhc->nhc_gw_family == AF_INET6) {
		params->family = AF_INET6;
		memcpy(params->ipv6_dst, nhc->nhc_gw.ipv6, 16);
		neigh = ipv6_stub->nd_tbl ? ___neigh_lookup_noref(ipv6_stub->nd_tbl, params->ipv6_dst, dev) : nullptr;
	} else {
		if (nhc->nhc_gw_family == AF_INET)
			params->ipv4_dst = nhc->nhc_gw.ipv4;
		neigh = __ipv4_neigh_lookup_noref(dev, params->ipv4_dst);
	}
	if (!neigh || !(READ_ONCE(neigh->nud_state) & NUD_VALID))
		return BPF_FIB_LKUP_RET_NO_NEIGH;
	return set_fwd_params(params, neigh, dev);
}

// IPv6: never forwarded from or to multicast, link-local or loopback
// addresses; otherwise the interface's IPv6 forwarding decides, which
// only IPv6 proper could turn on.
int fib6_lookup(struct net *net, struct bpf_fib_lookup *params)
{
	constexpr int never = IPV6_ADDR_MULTICAST | IPV6_ADDR_LINKLOCAL | IPV6_ADDR_LOOPBACK;
	if ((__ipv6_addr_type(reinterpret_cast<const struct in6_addr *>(params->ipv6_dst)) & never) ||
	    (__ipv6_addr_type(reinterpret_cast<const struct in6_addr *>(params->ipv6_src)) & never))
		return BPF_FIB_LKUP_RET_NOT_FWDED;
	if (!dev_get_by_index_rcu(net, int(params->ifindex)))
		return -ENODEV;
	return BPF_FIB_LKUP_RET_FWD_DISABLED;
}

int fib_lookup_checked(struct net *net, struct bpf_fib_lookup *params, int plen, u32 flags, bool check_mtu)
{
	if (plen < int(sizeof(*params)))
		return -EINVAL;
	if (flags & ~(BPF_FIB_LOOKUP_DIRECT | BPF_FIB_LOOKUP_OUTPUT))
		return -EINVAL;
	switch (params->family) {
	case AF_INET:
		return fib4_lookup(net, params, flags, check_mtu);
	case AF_INET6:
		return fib6_lookup(net, params);
	default:
		return -EAFNOSUPPORT;
	}
}

} // namespace

extern "C" {

u64 bpf_skb_fib_lookup(u64 skb_arg, u64 params_arg, u64 plen, u64 flags, u64)
{
	struct sk_buff *skb = arg<struct sk_buff>(skb_arg);
	auto *params = arg<struct bpf_fib_lookup>(params_arg);
	struct net *net = dev_net(skb->dev);
	int rc = fib_lookup_checked(net, params, int(plen), u32(flags), params->tot_len != 0);
	if (rc == BPF_FIB_LKUP_RET_SUCCESS && !params->tot_len) {
		struct net_device *dev = dev_get_by_index_rcu(net, int(params->ifindex));
		if (!dev || !is_skb_forwardable(dev, skb))
			rc = BPF_FIB_LKUP_RET_FRAG_NEEDED;
	}
	return u64(s64(rc));
}

u64 bpf_xdp_fib_lookup(u64 xdp_arg, u64 params_arg, u64 plen, u64 flags, u64)
{
	struct xdp_buff *xdp = arg<struct xdp_buff>(xdp_arg);
	return u64(s64(fib_lookup_checked(dev_net(xdp->rxq->dev), arg<struct bpf_fib_lookup>(params_arg), int(plen),
					  u32(flags), true)));
}

#define FIB_PROTO(name)                                                                     \
	constinit const struct bpf_func_proto name##_proto = {                              \
		.func = name,                                                               \
		.ret_type = RET_INTEGER,                                                    \
		.arg_type = {ARG_PTR_TO_CTX, ARG_PTR_TO_MEM, ARG_CONST_SIZE, ARG_ANYTHING}, \
	};
FIB_PROTO(bpf_skb_fib_lookup)
FIB_PROTO(bpf_xdp_fib_lookup)
#undef FIB_PROTO

} // extern "C"
