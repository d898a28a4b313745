// IPv4 route entries: allocation and copies, the destination operations
// the generic cache drives them through (validity by generation, MTU,
// advertised MSS, neighbours), the per-processor lists of entries no
// cache slot holds, and flushing by generation number.
#include <ovrin/route.h>
#include "route_internal.h"
#include <ovrin/arp.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/icmp.h>
#include <ovrin/inetdevice.h>
#include <ovrin/ip.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/neighbour.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <uapi/ovrin/socket.h>

extern "C" {
constinit struct uncached_list rt_uncached_list = {};
constinit struct rt_cache_stat rt_cache_stat = {};
}

namespace {

bool pskb_network_may_pull(struct sk_buff *skb, unsigned int len)
{
	return pskb_may_pull(skb, unsigned(skb_network_offset(skb)) + len);
}

struct rtable *to_rt(const struct dst_entry *dst)
{
	return reinterpret_cast<struct rtable *>(const_cast<struct dst_entry *>(dst));
}

struct dst_entry *ipv4_dst_check(struct dst_entry *dst, u32 cookie)
{
	struct rtable *rt = to_rt(dst);
	if (dst->obsolete != OBSOLETE_FORCE_CHECK || rt->rt_genid != rt_genid_ipv4(dev_net(dst->dev)))
		return nullptr;
	return dst;
}

unsigned int ipv4_mtu(const struct dst_entry *dst)
{
	const struct rtable *rt = to_rt(dst);
	unsigned int mtu = rt->rt_pmtu;
	if (!mtu || time_after_eq(jiffies, rt->dst.expires))
		mtu = dst_metric_raw(dst, RTAX_MTU);
	if (!mtu) {
		mtu = READ_ONCE(dst->dev->mtu);
		bool locked = rt->rt_mtu_locked || dst_metric_locked(dst, RTAX_MTU);
		if (locked && rt->rt_uses_gateway && mtu > 576)
			mtu = 576;
	}
	if (mtu > IP_MAX_MTU)
		mtu = IP_MAX_MTU;
	return mtu - lwtunnel_headroom(dst->lwtstate, mtu);
}

unsigned int ipv4_default_advmss(const struct dst_entry *dst)
{
	unsigned int mtu = dst->ops->mtu ? dst->ops->mtu(dst) : ipv4_mtu(dst);
	unsigned int advmss = mtu > 40 ? mtu - 40 : 0;
	const unsigned int floor = unsigned(READ_ONCE(ip_rt_min_advmss));
	if (advmss < floor)
		advmss = floor;
	return advmss < IP_MAX_MTU - 40 ? advmss : IP_MAX_MTU - 40;
}

u32 *ipv4_cow_metrics(struct dst_entry *dst, unsigned long old)
{
	WARN_ON(1);
	return nullptr;
}

void ipv4_dst_destroy(struct dst_entry *dst)
{
	unsigned long p = dst->_metrics;
	if (!(p & DST_METRICS_READ_ONLY) || (p & DST_METRICS_REFCOUNTED)) {
		auto *m = reinterpret_cast<struct dst_metrics *>(__DST_METRICS_PTR(p));
		if (m != &dst_default_metrics && (p & DST_METRICS_REFCOUNTED) && refcount_dec_and_test(&m->refcnt))
			kfree(m);
	}
	rt_del_uncached_list(to_rt(dst));
}

struct dst_entry *ipv4_negative_advice(struct dst_entry *dst)
{
	struct rtable *rt = to_rt(dst);
	if (dst->obsolete > 0 || (rt->rt_flags & RTFLAG_REDIRECTED) || rt->dst.expires) {
		ip_rt_put(rt);
		return nullptr;
	}
	return dst;
}

void ipv4_link_failure(struct sk_buff *skb)
{
	if (pskb_network_may_pull(skb, sizeof(struct iphdr)) && ip_hdr(skb)->version == 4 && ip_hdr(skb)->ihl >= 5) {
		struct inet_skb_parm parm = {};
		const struct iphdr *iph = ip_hdr(skb);
		bool ok = true;
		if (iph->ihl > 5) {
			if (!pskb_network_may_pull(skb, ip_hdr(skb)->ihl * 4u)) {
				ok = false;
			} else {
				struct net_device *dev = skb->dev ? skb->dev : skb_rtable(skb)->dst.dev;
				parm.opt.optlen = u8(ip_hdr(skb)->ihl * 4 - sizeof(struct iphdr));
				ok = ip_options_compile(dev_net(dev), &parm.opt, skb) == 0;
			}
		}
		if (ok)
			__icmp_send(skb, ICMP_DEST_UNREACH, ICMP_HOST_UNREACH, 0, &parm.opt);
	}
	struct rtable *rt = skb_rtable(skb);
	if (rt) {
		unsigned long expires = jiffies;
		if (!expires)
			expires = 1;
		if (!rt->dst.expires || time_before(expires, rt->dst.expires))
			rt->dst.expires = expires;
	}
}

struct neighbour *ipv4_neigh_lookup(const struct dst_entry *dst, struct sk_buff *skb, const void *daddr)
{
	const struct rtable *rt = to_rt(dst);
	struct net_device *dev = dst->dev;
	__be32 key;
	if (rt->rt_gw_family == AF_INET6) {
		ovrin::irq_save_guard bh;
		struct neighbour *n = ip_neigh_gw6(dev, rt->rt_gw6);
		if (!IS_ERR(n) && !refcount_inc_not_zero(&n->refcnt))
			n = nullptr;
		return n;
	}
	if (rt->rt_gw_family == AF_INET)
		key = rt->rt_gw4;
	else if (skb)
		key = ip_hdr(skb)->daddr;
	else if (daddr)
		memcpy(&key, daddr, sizeof key);
	else
		return nullptr;
	ovrin::irq_save_guard bh;
	struct neighbour *n = ip_neigh_gw4(dev, key);
	if (!IS_ERR(n) && !refcount_inc_not_zero(&n->refcnt))
		n = nullptr;
	return n;
}

void ipv4_confirm_neigh(const struct dst_entry *dst, const void *daddr)
{
	const struct rtable *rt = to_rt(dst);
	__be32 key;
	if (rt->rt_gw_family == AF_INET6) {
		struct neigh_table *tbl = neigh_find_table(AF_INET6);
		struct neighbour *n = tbl ? ___neigh_lookup_noref(tbl, rt->rt_gw6, dst->dev) : nullptr;
		if (n && READ_ONCE(n->confirmed) != jiffies)
			WRITE_ONCE(n->confirmed, jiffies);
		return;
	}
	if (rt->rt_gw_family == AF_INET) {
		key = rt->rt_gw4;
	} else {
		if (!daddr || (rt->rt_flags & (RTFLAG_MULTICAST | RTFLAG_BROADCAST | RTFLAG_LOCAL)))
			return;
		memcpy(&key, daddr, sizeof key);
	}
	struct neighbour *n = __ipv4_neigh_lookup_noref(dst->dev, key);
	if (n && READ_ONCE(n->confirmed) != jiffies)
		WRITE_ONCE(n->confirmed, jiffies);
}

int dst_discard_in(struct sk_buff *skb)
{
	kfree_skb(skb);
	return 0;
}

void rt_init_fields(struct rtable *rt, int genid)
{
	rt->rt_genid = genid;
	rt->rt_flags = 0;
	rt->rt_type = 0;
	rt->rt_is_input = 0;
	rt->rt_iif = 0;
	rt->rt_pmtu = 0;
	rt->rt_mtu_locked = 0;
	rt->rt_uses_gateway = 0;
	rt->rt_gw_family = 0;
	rt->rt_gw4 = 0;
	INIT_LIST_HEAD(&rt->rt_uncached);
	rt->rt_uncached_list = nullptr;
}

} // namespace

extern "C" {
constinit struct dst_ops ipv4_dst_ops = {
	.family = AF_INET,
	.gc_thresh = ~0U,
	.check = ipv4_dst_check,
	.default_advmss = ipv4_default_advmss,
	.mtu = ipv4_mtu,
	.cow_metrics = ipv4_cow_metrics,
	.destroy = ipv4_dst_destroy,
	.negative_advice = ipv4_negative_advice,
	.link_failure = ipv4_link_failure,
	.update_pmtu = ip_rt_update_pmtu,
	.redirect = ip_do_redirect,
	.local_out = __ip_local_out,
	.neigh_lookup = ipv4_neigh_lookup,
	.confirm_neigh = ipv4_confirm_neigh,
};

constinit struct dst_ops ipv4_dst_blackhole_ops = {
	.family = AF_INET,
	.check = dst_blackhole_check,
	.default_advmss = ipv4_default_advmss,
	.mtu = dst_blackhole_mtu,
	.cow_metrics = dst_blackhole_cow_metrics,
	.update_pmtu = dst_blackhole_update_pmtu,
	.redirect = dst_blackhole_redirect,
	.neigh_lookup = ipv4_neigh_lookup,
};
}

extern "C" void rt_genid_init(struct net *net)
{
	atomic_set(&net->ipv4.rt_genid, 0);
	atomic_set(&net->fnhe_genid, 0);
	atomic_set(&net->ipv4.dev_addr_genid, int(get_random_u32()));
}

extern "C" void rt_cache_flush(struct net *net)
{
	rt_genid_bump_ipv4(net);
}

extern "C" void rt_add_uncached_list(struct rtable *rt)
{
	struct uncached_list *ul = &rt_uncached_list;
	rt->rt_uncached_list = ul;
	ovrin::spin_lock_irqsave_guard lock(ul->lock);
	list_add_tail(&rt->rt_uncached, &ul->head);
}

extern "C" void rt_del_uncached_list(struct rtable *rt)
{
	struct uncached_list *ul = rt->rt_uncached_list;
	if (!ul || list_empty(&rt->rt_uncached))
		return;
	ovrin::spin_lock_irqsave_guard lock(ul->lock);
	list_del_init(&rt->rt_uncached);
}

extern "C" void rt_flush_dev(struct net_device *dev)
{
	struct uncached_list *ul = &rt_uncached_list;
	struct rtable *rt;
	ovrin::spin_lock_irqsave_guard lock(ul->lock);
	list_for_each_entry(rt, &ul->head, rt_uncached) {
		if (rt->dst.dev != dev)
			continue;
		rt->dst.dev = blackhole_netdev;
		dev_hold(blackhole_netdev);
		dev_put(dev);
	}
}

extern "C" struct rtable *rt_dst_alloc(struct net_device *dev, unsigned int flags, u16 type, bool nopolicy, bool noxfrm)
{
	auto *rt = static_cast<struct rtable *>(
		dst_alloc(&ipv4_dst_ops, dev, 1, OBSOLETE_FORCE_CHECK,
			  (nopolicy ? DSTFLAG_NOPOLICY : 0) | (noxfrm ? DSTFLAG_NOXFRM : 0)));
	if (!rt)
		return nullptr;
	rt_init_fields(rt, rt_genid_ipv4(dev_net(dev)));
	rt->rt_flags = flags;
	rt->rt_type = type;
	rt->dst.output = ip_output;
	if (flags & RTFLAG_LOCAL)
		rt->dst.input = ip_local_deliver;
	return rt;
}

extern "C" struct rtable *rt_dst_clone(struct net_device *dev, struct rtable *rt)
{
	auto *new_rt = static_cast<struct rtable *>(
		dst_alloc(&ipv4_dst_ops, dev, 1, OBSOLETE_FORCE_CHECK, rt->dst.flags & ~DSTFLAG_NOCOUNT));
	if (!new_rt)
		return nullptr;
	rt_init_fields(new_rt, rt_genid_ipv4(dev_net(dev)));
	new_rt->rt_flags = rt->rt_flags;
	new_rt->rt_type = rt->rt_type;
	new_rt->rt_is_input = rt->rt_is_input;
	new_rt->rt_iif = rt->rt_iif;
	new_rt->rt_pmtu = rt->rt_pmtu;
	new_rt->rt_mtu_locked = rt->rt_mtu_locked;
	new_rt->rt_uses_gateway = rt->rt_uses_gateway;
	new_rt->rt_gw_family = rt->rt_gw_family;
	if (rt->rt_gw_family == AF_INET)
		new_rt->rt_gw4 = rt->rt_gw4;
	else if (rt->rt_gw_family == AF_INET6)
		memcpy(new_rt->rt_gw6, rt->rt_gw6, sizeof new_rt->rt_gw6);
	new_rt->dst.input = rt->dst.input;
	new_rt->dst.output = rt->dst.output;
	new_rt->dst.error = rt->dst.error;
	new_rt->dst.lastuse = jiffies;
	new_rt->dst.lwtstate = lwtstate_get(rt->dst.lwtstate);
	return new_rt;
}

extern "C" struct dst_entry *ipv4_blackhole_route(struct net *net, struct dst_entry *dst_orig)
{
	struct rtable *ort = to_rt(dst_orig);
	auto *rt = static_cast<struct rtable *>(dst_alloc(&ipv4_dst_blackhole_ops, nullptr, 1, OBSOLETE_DEAD, 0));
	struct dst_entry *result;
	if (rt) {
		struct dst_entry *new_dst = &rt->dst;
		new_dst->__use = 1;
		new_dst->input = dst_discard_in;
		new_dst->output = dst_discard_out;
		new_dst->dev = net->loopback_dev;
		dev_hold(new_dst->dev);
		rt_init_fields(rt, rt_genid_ipv4(net));
		rt->rt_is_input = ort->rt_is_input;
		rt->rt_iif = ort->rt_iif;
		rt->rt_pmtu = ort->rt_pmtu;
		rt->rt_mtu_locked = ort->rt_mtu_locked;
		rt->rt_flags = ort->rt_flags;
		rt->rt_type = ort->rt_type;
		rt->rt_uses_gateway = ort->rt_uses_gateway;
		rt->rt_gw_family = ort->rt_gw_family;
		if (rt->rt_gw_family == AF_INET)
			rt->rt_gw4 = ort->rt_gw4;
		else if (rt->rt_gw_family == AF_INET6)
			memcpy(rt->rt_gw6, ort->rt_gw6, sizeof rt->rt_gw6);
	}
	dst_release(dst_orig);
	if (rt)
		result = &rt->dst;
	else
		result = static_cast<struct dst_entry *>(ERR_PTR(-ENOMEM));
	return result;
}

extern "C" int ip_rt_bug(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	pr_debug("IPv4: %s: %pI4 -> %pI4, %s\n", __func__, &ip_hdr(skb)->saddr, &ip_hdr(skb)->daddr,
		 skb->dev ? skb->dev->name : "?");
	kfree_skb(skb);
	WARN_ON(1);
	return 0;
}

extern "C" bool rt_cache_valid(const struct rtable *rt)
{
	return rt && rt->dst.obsolete == OBSOLETE_FORCE_CHECK && rt->rt_genid == rt_genid_ipv4(dev_net(rt->dst.dev));
}

extern "C" bool rt_cache_route(struct fib_nh_common *nhc, struct rtable *rt)
{
	struct rtable **p;
	if (rt_is_input_route(rt))
		p = &nhc->nhc_rth_input;
	else
		p = this_cpu_ptr(nhc->nhc_pcpu_rth_output);
	struct rtable *orig = READ_ONCE(*p);
	dst_hold(&rt->dst);
	bool swapped;
	{
		ovrin::irq_save_guard irq;
		swapped = *p == orig;
		if (swapped)
			WRITE_ONCE(*p, rt);
	}
	if (!swapped) {
		dst_release(&rt->dst);
		return false;
	}
	if (orig) {
		rt_add_uncached_list(orig);
		dst_release(&orig->dst);
	}
	return true;
}

extern "C" void rt_set_nexthop(struct rtable *rt, __be32 daddr, const struct fib_result *res,
			       struct fib_nh_exception *fnhe, struct fib_info *fi, u16 type, u32 itag, bool do_cache)
{
	bool cached = false;
	if (fi) {
		struct fib_nh_common *nhc = res->nhc;
		if (nhc->nhc_gw_family && nhc->nhc_scope == RT_SCOPE_LINK) {
			rt->rt_uses_gateway = 1;
			rt->rt_gw_family = nhc->nhc_gw_family;
			if (nhc->nhc_gw_family == AF_INET)
				rt->rt_gw4 = nhc->nhc_gw.ipv4;
			else
				memcpy(rt->rt_gw6, nhc->nhc_gw.ipv6, sizeof rt->rt_gw6);
		}
		if (!fi->fib_metrics || fi->fib_metrics == &dst_default_metrics) {
			dst_init_metrics(&rt->dst, dst_default_metrics.metrics, true);
		} else {
			rt->dst._metrics = reinterpret_cast<unsigned long>(fi->fib_metrics->metrics) |
					   DST_METRICS_READ_ONLY | DST_METRICS_REFCOUNTED;
			refcount_inc(&fi->fib_metrics->refcnt);
		}
		if (nhc->nhc_family == AF_INET)
			rt->dst.tclassid = container_of(nhc, struct fib_nh, nh_common)->nh_tclassid;
		rt->dst.lwtstate = lwtstate_get(nhc->nhc_lwtstate);
		if (fnhe)
			cached = rt_bind_exception(rt, fnhe, daddr, do_cache);
		else if (do_cache)
			cached = rt_cache_route(nhc, rt);
		if (!cached) {
			if (!rt->rt_gw4) {
				rt->rt_gw_family = AF_INET;
				rt->rt_gw4 = daddr;
			}
			rt_add_uncached_list(rt);
		}
	} else {
		rt_add_uncached_list(rt);
	}
	const u32 tags[] = {res->tclassid, itag};
	for (u32 tag : tags) {
		if (!(rt->dst.tclassid & 0xFFFF))
			rt->dst.tclassid |= tag & 0xFFFF;
		if (!(rt->dst.tclassid & 0xFFFF0000))
			rt->dst.tclassid |= tag & 0xFFFF0000;
	}
}

extern "C" void rt_lwtunnel_set_redirect(struct dst_entry *dst)
{
	struct lwtunnel_state *lws = dst->lwtstate;
	if (lwtunnel_output_redirect(lws)) {
		lws->orig_output = dst->output;
		dst->output = lwtunnel_output;
	}
	if (lwtunnel_input_redirect(lws)) {
		lws->orig_input = dst->input;
		dst->input = lwtunnel_input;
	}
}

extern "C" void ip_rt_multicast_event(struct in_device *in_dev)
{
	rt_cache_flush(dev_net(in_dev->dev));
}
