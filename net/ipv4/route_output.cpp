// Output route resolution: completes a flow (source address, output
// device, destination for an unspecified one) and returns the route with
// one reference, reusing this processor's entry cached in the next hop.
#include "route_internal.h"

#include <ovrin/dst_cache.h>
#include <ovrin/dst_metadata.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/igmp.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/printk.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/if.h>
#include <uapi/ovrin/socket.h>

namespace {

struct rt_cache_stat *rt_stat()
{
	return this_cpu_ptr(&rt_cache_stat);
}

constexpr __be32 LOOPBACK_ADDR = __builtin_bswap32(0x7f000001);

struct rtable *err_rt(int err)
{
	return static_cast<struct rtable *>(ERR_PTR(err));
}

struct rtable *__mkroute_output(const struct fib_result *res, const struct flowi4 *fl4, int orig_oif,
				struct net_device *dev_out, unsigned int flags)
{
	struct fib_info *fi = res->fi;
	u16 type = res->type;
	struct in_device *in_dev = __in_dev_get_rcu(dev_out);
	if (!in_dev)
		return err_rt(-EINVAL);
	if (ipv4_is_loopback(fl4->saddr) && !(dev_out->flags & IFF_LOOPBACK) && !netif_is_l3_master(dev_out) &&
	    !IN_DEV_ROUTE_LOCALNET(in_dev))
		return err_rt(-EINVAL);
	if (ipv4_is_lbcast(fl4->daddr))
		type = RTN_BROADCAST;
	else if (ipv4_is_multicast(fl4->daddr))
		type = RTN_MULTICAST;
	else if (ipv4_is_zeronet(fl4->daddr))
		return err_rt(-EINVAL);
	if (dev_out->flags & IFF_LOOPBACK)
		flags |= RTFLAG_LOCAL;

	bool do_cache = true;
	if (type == RTN_BROADCAST) {
		flags |= RTFLAG_BROADCAST | RTFLAG_LOCAL;
		fi = nullptr;
	} else if (type == RTN_MULTICAST) {
		flags |= RTFLAG_MULTICAST | RTFLAG_LOCAL;
		if (!ip_check_mc_rcu(in_dev, fl4->daddr, fl4->saddr, fl4->flowi4_proto))
			flags &= ~RTFLAG_LOCAL;
		else
			do_cache = false;
		if (fi && res->prefixlen < 4)
			fi = nullptr;
	} else if (type == RTN_LOCAL && orig_oif && orig_oif != dev_out->ifindex) {
		do_cache = false;
	}

	struct fib_nh_common *nhc = nullptr;
	struct fib_nh_exception *fnhe = nullptr;
	struct rtable **prth = nullptr;
	if (fi) {
		nhc = FIB_RES_NHC(*res);
		fnhe = find_exception(nhc, fl4->daddr);
		if (do_cache) {
			if (fnhe)
				prth = &fnhe->fnhe_rth_output;
			else if ((fl4->flowi4_flags & FLOWF_KNOWN_NEXTHOP) &&
				 !(nhc->nhc_gw_family && nhc->nhc_scope == RT_SCOPE_LINK))
				do_cache = false;
			else
				prth = this_cpu_ptr(nhc->nhc_pcpu_rth_output);
			if (prth) {
				struct rtable *rth = READ_ONCE(*prth);
				if (rt_cache_valid(rth) && dst_hold_safe(&rth->dst))
					return rth;
			}
		}
	} else {
		do_cache = false;
	}

	struct rtable *rth =
		rt_dst_alloc(dev_out, flags, type, IN_DEV_ORCONF(in_dev, NOPOLICY), IN_DEV_ORCONF(in_dev, NOXFRM));
	if (!rth)
		return err_rt(-ENOBUFS);
	rth->rt_iif = orig_oif;
	rt_stat()->out_slow_tot++;
	if (flags & (RTFLAG_BROADCAST | RTFLAG_MULTICAST)) {
		if ((flags & RTFLAG_LOCAL) && !(dev_out->flags & IFF_LOOPBACK)) {
			rth->dst.output = ip_mc_output;
			rt_stat()->out_slow_mc++;
		}
		if (type == RTN_MULTICAST && IN_DEV_MFORWARD(in_dev) && !ipv4_is_local_multicast(fl4->daddr))
			rth->dst.output = ip_mc_output;
	}
	rt_set_nexthop(rth, fl4->daddr, res, fnhe, fi, type, 0, do_cache);
	rt_lwtunnel_set_redirect(&rth->dst);
	return rth;
}

} // namespace

extern "C" struct rtable *ip_route_output_key_hash(struct net *net, struct flowi4 *fl4, const struct sk_buff *skb)
{
	struct fib_result res = {};
	res.type = RTN_UNSPEC;
	fl4->flowi4_iif = 1;
	u8 tos = fl4->flowi4_tos;
	fl4->flowi4_tos = tos & IPTOS_RT_MASK;
	fl4->flowi4_scope = (tos & RTO_ONLINK) ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
	rcu_read_lock();
	struct rtable *rth = ip_route_output_key_hash_rcu(net, fl4, &res, skb);
	rcu_read_unlock();
	return rth;
}

extern "C" struct rtable *ip_route_output_key_hash_rcu(struct net *net, struct flowi4 *fl4, struct fib_result *res,
						       const struct sk_buff *skb)
{
	struct net_device *dev_out = nullptr;
	int orig_oif = fl4->flowi4_oif;
	unsigned int flags = 0;
	int err;

	if (fl4->saddr) {
		if (ipv4_is_multicast(fl4->saddr) || ipv4_is_lbcast(fl4->saddr))
			return err_rt(-EINVAL);
		if (!fl4->flowi4_oif && (ipv4_is_multicast(fl4->daddr) || ipv4_is_lbcast(fl4->daddr))) {
			dev_out = __ip_dev_find(net, fl4->saddr, false);
			if (!dev_out)
				return err_rt(-ENETUNREACH);
			fl4->flowi4_oif = dev_out->ifindex;
			goto make_route;
		}
		if (!(fl4->flowi4_flags & FLOWF_ANY_SOURCE) && !__ip_dev_find(net, fl4->saddr, false))
			return err_rt(-ENETUNREACH);
	}

	if (fl4->flowi4_oif) {
		dev_out = dev_get_by_index_rcu(net, fl4->flowi4_oif);
		if (!dev_out)
			return err_rt(-ENODEV);
		if (!(dev_out->flags & IFF_UP) || !__in_dev_get_rcu(dev_out))
			return err_rt(-ENETUNREACH);
		if (ipv4_is_local_multicast(fl4->daddr) || ipv4_is_lbcast(fl4->daddr) ||
		    fl4->flowi4_proto == IPPROTO_IGMP) {
			if (!fl4->saddr)
				fl4->saddr = inet_select_addr(dev_out, 0, RT_SCOPE_LINK);
			goto make_route;
		}
		if (!fl4->saddr) {
			if (ipv4_is_multicast(fl4->daddr))
				fl4->saddr = inet_select_addr(dev_out, 0, fl4->flowi4_scope);
			else if (!fl4->daddr)
				fl4->saddr = inet_select_addr(dev_out, 0, RT_SCOPE_HOST);
		}
	}

	if (!fl4->daddr) {
		fl4->daddr = fl4->saddr;
		if (!fl4->daddr)
			fl4->daddr = fl4->saddr = LOOPBACK_ADDR;
		dev_out = net->loopback_dev;
		fl4->flowi4_oif = dev_out->ifindex;
		res->type = RTN_LOCAL;
		flags |= RTFLAG_LOCAL;
		goto make_route;
	}

	err = fib_lookup(net, fl4, res, 0);
	if (err) {
		res->fi = nullptr;
		res->table = nullptr;
		if (fl4->flowi4_oif && (ipv4_is_multicast(fl4->daddr) || !fl4->flowi4_l3mdev)) {
			if (!fl4->saddr)
				fl4->saddr = inet_select_addr(dev_out, 0, RT_SCOPE_LINK);
			res->type = RTN_UNICAST;
			goto make_route;
		}
		return err_rt(err);
	}

	if (res->type == RTN_LOCAL) {
		if (!fl4->saddr) {
			if (res->fi->fib_prefsrc)
				fl4->saddr = res->fi->fib_prefsrc;
			else
				fl4->saddr = fl4->daddr;
		}
		struct net_device *nh_dev = FIB_RES_DEV(*res);
		dev_out = netif_is_l3_master(nh_dev) ? nh_dev : net->loopback_dev;
		orig_oif = FIB_RES_OIF(*res);
		fl4->flowi4_oif = dev_out->ifindex;
		flags |= RTFLAG_LOCAL;
		goto make_route;
	}

	fib_select_path(net, res, fl4, skb);
	dev_out = FIB_RES_DEV(*res);

make_route:
	return __mkroute_output(res, fl4, orig_oif, dev_out, flags);
}

extern "C" struct rtable *ip_route_output_flow(struct net *net, struct flowi4 *flp4, const struct sock *sk)
{
	struct rtable *rt = ip_route_output_key_hash(net, flp4, nullptr);
	if (IS_ERR(rt))
		return rt;
	if (flp4->flowi4_proto) {
		// A flow of a known protocol may be protected: its route
		// becomes the bundle its output policy asks for.
		flp4->flowi4_oif = rt->dst.dev->ifindex;
		if (xfrm_route_nopolicy(net, sk))
			return rt;
		struct dst_entry *dst = xfrm_lookup_route(net, &rt->dst, reinterpret_cast<struct flowi *>(flp4), sk, 0);
		return reinterpret_cast<struct rtable *>(dst);
	}
	return rt;
}

extern "C" struct rtable *ip_route_output_tunnel(struct sk_buff *skb, struct net_device *dev, struct net *net,
						 __be32 *saddr, const struct ip_tunnel_info *info, u8 protocol,
						 bool use_cache)
{
	// The cache is the tunnel's, written through a key it hands out read-only.
	auto *dst_cache = const_cast<struct dst_cache *>(&info->dst_cache);
	if (use_cache) {
		auto *rt = reinterpret_cast<struct rtable *>(dst_cache_get_ip4(dst_cache, saddr));
		if (rt)
			return rt;
	}
	struct flowi4 fl4 = {};
	fl4.flowi4_mark = skb->mark;
	fl4.flowi4_proto = protocol;
	fl4.daddr = info->key.u.ipv4.dst;
	fl4.saddr = info->key.u.ipv4.src;
	fl4.flowi4_tos = info->key.tos & 0x1E; // the TOS bits routing knows
	struct rtable *rt = ip_route_output_key(net, &fl4);
	if (IS_ERR(rt)) {
		pr_debug("%s: no route to %pI4\n", dev->name, &fl4.daddr);
		return static_cast<struct rtable *>(ERR_PTR(-ENETUNREACH));
	}
	if (rt->dst.dev == dev) {
		pr_debug("%s: circular route to %pI4\n", dev->name, &fl4.daddr);
		ip_rt_put(rt);
		return static_cast<struct rtable *>(ERR_PTR(-ELOOP));
	}
	if (use_cache)
		dst_cache_set_ip4(dst_cache, &rt->dst, fl4.saddr);
	*saddr = fl4.saddr;
	return rt;
}
