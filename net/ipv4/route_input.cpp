// Input route resolution: the route a received packet gets (local
// delivery, broadcast, multicast, forwarding, or an unreachable entry
// whose input sends the ICMP error), with the martian checks, and the
// reuse of the entry cached in the FIB next hop.
#include "route_internal.h"

#include <ovrin/errno.h>
#include <ovrin/flow_dissector.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/mroute.h>
#include <ovrin/hexdump.h>
#include <ovrin/igmp.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/jhash.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/net.h>
#include <uapi/ovrin/if_ether.h>
#include <uapi/ovrin/socket.h>

namespace {

struct rt_cache_stat *rt_stat()
{
	return this_cpu_ptr(&rt_cache_stat);
}

__cold int ip_handle_martian_source(struct net_device *dev, struct in_device *in_dev, struct sk_buff *skb, __be32 daddr,
				    __be32 saddr)
{
	rt_stat()->in_martian_src++;
	if (IN_DEV_LOG_MARTIANS(in_dev) && net_ratelimit()) {
		pr_warn("IPv4: martian source %pI4 from %pI4, on dev %s\n", &daddr, &saddr, dev->name);
		if (dev->hard_header_len && skb_mac_header_was_set(skb))
			print_hex_dump(KERN_WARNING, "ll header: ", DUMP_PREFIX_OFFSET, 16, 1, skb_mac_header(skb),
				       dev->hard_header_len, false);
	}
	return 0;
}

int martian_destination(struct net_device *dev, struct in_device *in_dev, __be32 daddr, __be32 saddr)
{
	rt_stat()->in_martian_dst++;
	if (IN_DEV_LOG_MARTIANS(in_dev) && net_ratelimit())
		pr_warn("IPv4: martian destination %pI4 from %pI4, dev %s\n", &daddr, &saddr, dev->name);
	return -EINVAL;
}

void ip_multipath_l3_keys(const struct sk_buff *skb, __be32 *src, __be32 *dst)
{
	const struct iphdr *outer = ip_hdr(skb);
	*src = outer->saddr;
	*dst = outer->daddr;
	if (outer->protocol != IPPROTO_ICMP || (outer->frag_off & htons(IP_OFFSET)))
		return;
	u8 icmp[8];
	unsigned int off = outer->ihl * 4u;
	if (skb_copy_bits(skb, int(skb_network_offset(skb) + off), icmp, sizeof icmp))
		return;
	if (icmp[0] != 3 && icmp[0] != 4 && icmp[0] != 5 && icmp[0] != 11 && icmp[0] != 12)
		return;
	struct iphdr inner;
	if (skb_copy_bits(skb, int(skb_network_offset(skb) + off + sizeof icmp), &inner, sizeof inner))
		return;
	*src = inner.saddr;
	*dst = inner.daddr;
}

u32 hash_addrs(__be32 a, __be32 b, u32 c = 0, u32 d = 0)
{
	u32 words[4] = {a, b, c, d};
	return jhash2(words, 4, 0);
}

int mkroute_input(struct sk_buff *skb, struct fib_result *res, struct in_device *in_dev, __be32 daddr, __be32 saddr,
		  u8 tos)
{
	struct fib_nh_common *nhc = FIB_RES_NHC(*res);
	struct net_device *dev = nhc->nhc_dev;
	struct in_device *out_dev = __in_dev_get_rcu(dev);
	if (!out_dev) {
		if (net_ratelimit())
			pr_crit("IPv4: Bug in ip_route_input_slow(). Please report.\n");
		return -EINVAL;
	}
	u32 itag = 0;
	int err = fib_validate_source(skb, saddr, daddr, tos, FIB_RES_OIF(*res), in_dev->dev, in_dev, &itag);
	if (err < 0) {
		ip_handle_martian_source(in_dev->dev, in_dev, skb, daddr, saddr);
		return err;
	}
	bool do_cache = res->fi && !itag;
	if (out_dev == in_dev && err && IN_DEV_TX_REDIRECTS(out_dev) && skb->protocol == htons(ETH_P_IP)) {
		__be32 gw = nhc->nhc_gw_family == AF_INET ? nhc->nhc_gw.ipv4 : 0;
		if (IN_DEV_SHARED_MEDIA(out_dev) || inet_addr_onlink(out_dev, saddr, gw))
			IPCB(skb)->flags |= IPCB_DOREDIRECT;
	}
	if (skb->protocol != htons(ETH_P_IP) && out_dev == in_dev && !IN_DEV_CONF_GET(in_dev, PROXY_ARP_PVLAN))
		return -EINVAL;
	bool nopolicy = IN_DEV_ORCONF(in_dev, NOPOLICY);
	if (nopolicy)
		IPCB(skb)->flags |= IPCB_NOPOLICY;
	struct fib_nh_exception *fnhe = find_exception(nhc, daddr);
	if (do_cache) {
		struct rtable *rth = fnhe ? READ_ONCE(fnhe->fnhe_rth_input) : READ_ONCE(nhc->nhc_rth_input);
		if (rt_cache_valid(rth)) {
			skb_dst_set_noref(skb, &rth->dst);
			return 0;
		}
	}
	struct rtable *rth = rt_dst_alloc(out_dev->dev, 0, res->type, nopolicy, IN_DEV_ORCONF(out_dev, NOXFRM));
	if (!rth)
		return -ENOBUFS;
	rth->rt_is_input = 1;
	rt_stat()->in_slow_tot++;
	rth->dst.input = ip_forward;
	rt_set_nexthop(rth, daddr, res, fnhe, res->fi, res->type, itag, do_cache);
	rt_lwtunnel_set_redirect(&rth->dst);
	skb_dst_set(skb, &rth->dst);
	return 0;
}

int ip_route_input_mc(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev, bool our)
{
	struct in_device *in_dev = __in_dev_get_rcu(dev);
	u32 itag = 0;
	int err = ip_mc_validate_source(skb, daddr, saddr, tos, dev, in_dev, &itag);
	if (err)
		return err;
	unsigned int flags = RTFLAG_MULTICAST;
	if (our)
		flags |= RTFLAG_LOCAL;
	bool nopolicy = IN_DEV_ORCONF(in_dev, NOPOLICY);
	if (nopolicy)
		IPCB(skb)->flags |= IPCB_NOPOLICY;
	struct rtable *rth = rt_dst_alloc(dev_net(dev)->loopback_dev, flags, RTN_MULTICAST, nopolicy, false);
	if (!rth)
		return -ENOBUFS;
	rth->dst.tclassid = itag;
	rth->dst.output = ip_rt_bug;
	rth->rt_is_input = 1;
	if (!ipv4_is_local_multicast(daddr) && IN_DEV_MFORWARD(in_dev))
		rth->dst.input = ip_mr_input;
	rt_stat()->in_slow_mc++;
	skb_dst_drop(skb);
	skb_dst_set(skb, &rth->dst);
	return 0;
}

// Local delivery, broadcast and no route end here.
int local_input(struct sk_buff *skb, struct fib_result *res, struct net_device *dev, struct in_device *in_dev,
		unsigned int flags, u32 itag, bool do_cache, int err)
{
	struct net *net = dev_net(dev);
	bool nopolicy = IN_DEV_ORCONF(in_dev, NOPOLICY);
	if (nopolicy)
		IPCB(skb)->flags |= IPCB_NOPOLICY;
	do_cache = do_cache && res->fi && !itag;
	struct fib_nh_common *nhc = res->fi ? FIB_RES_NHC(*res) : nullptr;
	if (do_cache) {
		struct rtable *rth = READ_ONCE(nhc->nhc_rth_input);
		if (rt_cache_valid(rth)) {
			skb_dst_set_noref(skb, &rth->dst);
			return 0;
		}
	}
	struct rtable *rth = rt_dst_alloc(net->loopback_dev, flags | RTFLAG_LOCAL, res->type, nopolicy, false);
	if (!rth)
		return -ENOBUFS;
	rth->dst.output = ip_rt_bug;
	rth->dst.tclassid = itag;
	rth->rt_is_input = 1;
	rt_stat()->in_slow_tot++;
	if (res->type == RTN_UNREACHABLE) {
		rth->dst.input = ip_error;
		rth->dst.error = short(-err);
		rth->rt_flags &= ~RTFLAG_LOCAL;
	}
	if (do_cache) {
		rth->dst.lwtstate = lwtstate_get(nhc->nhc_lwtstate);
		if (lwtunnel_input_redirect(rth->dst.lwtstate)) {
			WARN_ON(rth->dst.input == lwtunnel_input);
			rth->dst.lwtstate->orig_input = rth->dst.input;
			rth->dst.input = lwtunnel_input;
		}
		if (!rt_cache_route(nhc, rth))
			rt_add_uncached_list(rth);
	}
	skb_dst_set(skb, &rth->dst);
	return 0;
}

int ip_route_input_slow(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev,
			struct fib_result *res)
{
	struct in_device *in_dev = __in_dev_get_rcu(dev);
	struct net *net = dev_net(dev);
	unsigned int flags = 0;
	u32 itag = 0;
	int err = -EINVAL;
	bool do_cache = true;
	if (!in_dev)
		return -EINVAL;
	skb_dst_drop(skb);

	if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr))
		goto martian_source;
	res->fi = nullptr;
	res->table = nullptr;
	if (ipv4_is_lbcast(daddr) || (saddr == 0 && daddr == 0))
		goto brd_input;
	if (ipv4_is_zeronet(saddr))
		goto martian_source;
	if (ipv4_is_zeronet(daddr))
		return martian_destination(dev, in_dev, daddr, saddr);
	if (ipv4_is_loopback(daddr)) {
		if (!IN_DEV_NET_ROUTE_LOCALNET(in_dev, net))
			return martian_destination(dev, in_dev, daddr, saddr);
	} else if (ipv4_is_loopback(saddr)) {
		if (!IN_DEV_NET_ROUTE_LOCALNET(in_dev, net))
			goto martian_source;
	}
	{
		struct flowi4 fl4 = {};
		fl4.flowi4_iif = dev->ifindex;
		fl4.flowi4_mark = skb->mark;
		fl4.flowi4_tos = tos;
		fl4.flowi4_scope = RT_SCOPE_UNIVERSE;
		fl4.daddr = daddr;
		fl4.saddr = saddr;
		err = fib_lookup(net, &fl4, res, 0);
	}
	if (err) {
		if (!IN_DEV_FORWARD(in_dev))
			err = -EHOSTUNREACH;
		goto no_route;
	}
	if (res->type == RTN_BROADCAST) {
		if (IN_DEV_BFORWARD(in_dev))
			return mkroute_input(skb, res, in_dev, daddr, saddr, tos);
		if (IPV4_DEVCONF_ALL(net, BC_FORWARDING))
			do_cache = false;
		goto brd_input;
	}
	if (res->type == RTN_LOCAL) {
		err = fib_validate_source(skb, saddr, daddr, tos, 0, dev, in_dev, &itag);
		if (err < 0)
			goto martian_source;
		return local_input(skb, res, dev, in_dev, flags, itag, do_cache, 0);
	}
	if (!IN_DEV_FORWARD(in_dev)) {
		err = -EHOSTUNREACH;
		goto no_route;
	}
	if (res->type != RTN_UNICAST)
		return martian_destination(dev, in_dev, daddr, saddr);
	if (res->fi && fib_info_num_path(res->fi) > 1) {
		fib_select_multipath(res, fib_multipath_hash(net, nullptr, skb, nullptr));
		IPCB(skb)->flags |= IPCB_MULTIPATH;
	}
	return mkroute_input(skb, res, in_dev, daddr, saddr, tos);

brd_input:
	if (skb->protocol != htons(ETH_P_IP))
		return -EINVAL;
	if (!ipv4_is_zeronet(saddr)) {
		err = fib_validate_source(skb, saddr, 0, tos, 0, dev, in_dev, &itag);
		if (err < 0)
			goto martian_source;
	}
	flags |= RTFLAG_BROADCAST;
	res->type = RTN_BROADCAST;
	rt_stat()->in_brd++;
	return local_input(skb, res, dev, in_dev, flags, itag, do_cache, 0);

no_route:
	rt_stat()->in_no_route++;
	res->type = RTN_UNREACHABLE;
	res->fi = nullptr;
	res->table = nullptr;
	return local_input(skb, res, dev, in_dev, flags, itag, do_cache, err);

martian_source:
	ip_handle_martian_source(dev, in_dev, skb, daddr, saddr);
	return err;
}

} // namespace

extern "C" int ip_mc_validate_source(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev,
				     struct in_device *in_dev, u32 *itag)
{
	if (!in_dev)
		return -EINVAL;
	if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr) || skb->protocol != htons(ETH_P_IP))
		return -EINVAL;
	if (ipv4_is_loopback(saddr) && !IN_DEV_ROUTE_LOCALNET(in_dev))
		return -EINVAL;
	if (ipv4_is_zeronet(saddr)) {
		if (!ipv4_is_local_multicast(daddr) && ip_hdr(skb)->protocol != IPPROTO_IGMP)
			return -EINVAL;
		return 0;
	}
	int err = fib_validate_source(skb, saddr, 0, tos, 0, dev, in_dev, itag);
	return err < 0 ? err : 0;
}

extern "C" int ip_route_input_rcu(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev,
				  struct fib_result *res)
{
	if (ipv4_is_multicast(daddr)) {
		struct in_device *in_dev = __in_dev_get_rcu(dev);
		if (!in_dev)
			return -EINVAL;
		bool our = ip_check_mc_rcu(in_dev, daddr, saddr, ip_hdr(skb)->protocol);
		if (our || (!ipv4_is_local_multicast(daddr) && IN_DEV_MFORWARD(in_dev)))
			return ip_route_input_mc(skb, daddr, saddr, tos, dev, our);
		return -EINVAL;
	}
	return ip_route_input_slow(skb, daddr, saddr, tos, dev, res);
}

extern "C" int ip_route_input_noref(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev)
{
	struct fib_result res = {};
	rcu_read_lock();
	int err = ip_route_input_rcu(skb, daddr, saddr, tos & IPTOS_RT_MASK, dev, &res);
	rcu_read_unlock();
	return err;
}

extern "C" int ip_route_use_hint(struct sk_buff *skb, __be32 daddr, __be32 saddr, u8 tos, struct net_device *dev,
				 const struct sk_buff *hint)
{
	struct in_device *in_dev = __in_dev_get_rcu(dev);
	struct rtable *rt = skb_rtable(hint);
	struct net *net = dev_net(dev);
	if (!in_dev)
		return -EINVAL;
	if (ipv4_is_multicast(saddr) || ipv4_is_lbcast(saddr) || ipv4_is_zeronet(saddr) ||
	    (ipv4_is_loopback(saddr) && !IN_DEV_NET_ROUTE_LOCALNET(in_dev, net))) {
		ip_handle_martian_source(dev, in_dev, skb, daddr, saddr);
		return -EINVAL;
	}
	if (rt->rt_type == RTN_LOCAL) {
		u32 tag = 0;
		int err = fib_validate_source(skb, saddr, daddr, tos & IPTOS_RT_MASK, 0, dev, in_dev, &tag);
		if (err < 0) {
			ip_handle_martian_source(dev, in_dev, skb, daddr, saddr);
			return err;
		}
	}
	skb_dst_copy(skb, hint);
	return 0;
}

extern "C" int fib_multipath_hash(const struct net *net, const struct flowi4 *fl4, const struct sk_buff *skb,
				  struct flow_keys *flkeys)
{
	u32 mhash;
	int policy = READ_ONCE(net->ipv4.sysctl_fib_multipath_hash_policy);
	if (policy == 1 && skb && skb->l4_hash)
		return int(skb->hash >> 1);
	if (skb) {
		__be32 src, dst;
		ip_multipath_l3_keys(skb, &src, &dst);
		if (policy == 1) {
			struct flow_keys keys;
			if (skb_flow_dissect_flow_keys(skb, &keys, 0))
				mhash = hash_addrs(src, dst, keys.ports.ports, keys.basic.ip_proto);
			else
				mhash = hash_addrs(src, dst);
		} else {
			mhash = hash_addrs(src, dst);
		}
	} else if (fl4) {
		if (policy == 1)
			mhash = hash_addrs(fl4->saddr, fl4->daddr, u32(fl4->fl4_sport) << 16 | fl4->fl4_dport,
					   fl4->flowi4_proto);
		else
			mhash = hash_addrs(fl4->saddr, fl4->daddr);
	} else {
		mhash = 0;
	}
	if (fl4 && fl4->flowi4_multipath_hash) {
		u32 words[2] = {mhash, fl4->flowi4_multipath_hash};
		mhash = jhash2(words, 2, 0);
	}
	return int(mhash >> 1);
}

extern "C" void ip_rt_get_source(u8 *addr, struct sk_buff *skb, struct rtable *rt)
{
	__be32 src;
	if (rt_is_output_route(rt)) {
		src = ip_hdr(skb)->saddr;
	} else {
		struct fib_result res;
		struct iphdr *iph = ip_hdr(skb);
		struct flowi4 fl4 = {};
		fl4.daddr = iph->daddr;
		fl4.saddr = iph->saddr;
		fl4.flowi4_tos = iph->tos & IPTOS_RT_MASK;
		fl4.flowi4_oif = rt->dst.dev->ifindex;
		fl4.flowi4_iif = skb->dev->ifindex;
		fl4.flowi4_mark = skb->mark;
		struct net *net = dev_net(rt->dst.dev);
		rcu_read_lock();
		if (fib_lookup(net, &fl4, &res, 0) == 0)
			src = fib_result_prefsrc(net, &res);
		else
			src = inet_select_addr(rt->dst.dev, rt_nexthop(rt, iph->daddr), RT_SCOPE_UNIVERSE);
		rcu_read_unlock();
	}
	memcpy(addr, &src, 4);
}
