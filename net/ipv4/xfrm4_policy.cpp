// IPsec's IPv4 policy operations: route queries for bundles, the IPv4
// fields of bundle elements, their route operations, "xfrm4_gc_thresh"
// and the family's start-up.
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/ip.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/route.h>
#include <ovrin/slab.h>
#include <ovrin/socket.h>
#include <ovrin/sysctl.h>
#include <ovrin/xfrm.h>

namespace {

// Filled at start-up (zero until then, so out of initialised data);
// registration completes the template before any namespace copies it.
constinit struct dst_ops xfrm4_dst_ops_template = {};
constinit struct xfrm_policy_afinfo xfrm4_policy_afinfo = {};
constinit struct pernet_operations xfrm4_net_ops = {};

constexpr struct ctl_table xfrm4_policy_table[] = {
	{.procname = "xfrm4_gc_thresh", .maxlen = sizeof(int), .mode = 0644, .proc_handler = proc_dointvec},
	{},
};

struct rtable *route_query(struct flowi4 *fl4, const struct xfrm_dst_lookup_params *params)
{
	*fl4 = {};
	fl4->daddr = params->daddr->a4;
	fl4->flowi4_tos = u8(params->tos);
	if (params->oif) {
		rcu_read_lock();
		struct net_device *dev = dev_get_by_index_rcu(params->net, params->oif);
		fl4->flowi4_l3mdev = dev ? l3mdev_master_ifindex_rcu(dev) : 0;
		rcu_read_unlock();
	}
	fl4->flowi4_mark = params->mark;
	if (params->saddr)
		fl4->saddr = params->saddr->a4;
	fl4->flowi4_proto = params->ipproto;
	fl4->uli = params->uli;
	// The plain route: a bundle's own query must not meet the policies again.
	return ip_route_output_key_hash(params->net, fl4, nullptr);
}

} // namespace

extern "C" struct dst_entry *xfrm4_dst_lookup(const struct xfrm_dst_lookup_params *params)
{
	struct flowi4 fl4;
	struct rtable *rt = route_query(&fl4, params);
	if (IS_ERR(rt))
		return reinterpret_cast<struct dst_entry *>(rt);
	return &rt->dst;
}

extern "C" int xfrm4_get_saddr(xfrm_address_t *saddr, const struct xfrm_dst_lookup_params *params)
{
	struct flowi4 fl4;
	struct rtable *rt = route_query(&fl4, params);
	if (IS_ERR(rt))
		return -EHOSTUNREACH;
	saddr->a4 = fl4.saddr;
	ip_rt_put(rt);
	return 0;
}

extern "C" int xfrm4_fill_dst(struct xfrm_dst *xdst, struct net_device *dev, const struct flowi *fl)
{
	auto *rt = reinterpret_cast<struct rtable *>(xdst->route);
	xdst->u.rt.rt_iif = fl->u.ip4.flowi4_iif;
	xdst->u.dst.dev = dev;
	dev_hold(dev);
	xdst->u.rt.rt_is_input = rt->rt_is_input;
	xdst->u.rt.rt_flags = rt->rt_flags & (RTFLAG_BROADCAST | RTFLAG_MULTICAST | RTFLAG_LOCAL);
	xdst->u.rt.rt_type = rt->rt_type;
	xdst->u.rt.rt_uses_gateway = rt->rt_uses_gateway;
	xdst->u.rt.rt_gw_family = rt->rt_gw_family;
	if (rt->rt_gw_family == AF_INET)
		xdst->u.rt.rt_gw4 = rt->rt_gw4;
	else if (rt->rt_gw_family == AF_INET6)
		memcpy(xdst->u.rt.rt_gw6, rt->rt_gw6, sizeof(rt->rt_gw6));
	xdst->u.rt.rt_pmtu = rt->rt_pmtu;
	xdst->u.rt.rt_mtu_locked = rt->rt_mtu_locked;
	rt_add_uncached_list(&xdst->u.rt);
	return 0;
}

extern "C" void xfrm4_dst_destroy(struct dst_entry *dst)
{
	auto *xdst = reinterpret_cast<struct xfrm_dst *>(dst);
	if (!(dst->_metrics & DST_METRICS_READ_ONLY) && DST_METRICS_PTR(dst) != dst_default_metrics.metrics)
		__dst_destroy_metrics_generic(dst, dst->_metrics);
	if (xdst->u.rt.rt_uncached_list)
		rt_del_uncached_list(&xdst->u.rt);
	xfrm_dst_destroy(xdst);
}

extern "C" void xfrm4_dst_ifdown(struct dst_entry *dst, struct net_device *dev, int unregister)
{
	if (unregister)
		xfrm_dst_ifdown(dst, dev);
}

extern "C" void xfrm4_update_pmtu(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb, u32 mtu,
				  bool confirm_neigh)
{
	struct dst_entry *path = reinterpret_cast<struct xfrm_dst *>(dst)->route;
	path->ops->update_pmtu(path, sk, skb, mtu, confirm_neigh);
}

extern "C" void xfrm4_redirect(struct dst_entry *dst, struct sock *sk, struct sk_buff *skb)
{
	struct dst_entry *path = reinterpret_cast<struct xfrm_dst *>(dst)->route;
	path->ops->redirect(path, sk, skb);
}

extern "C" int xfrm4_net_init(struct net *net)
{
	auto *ops = static_cast<struct dst_ops *>(kmemdup(&xfrm4_dst_ops_template, sizeof(struct dst_ops), GFP_KERNEL));
	if (!ops)
		return -ENOMEM;
	atomic_set(&ops->entries, 0);
	auto *table =
		static_cast<struct ctl_table *>(kmemdup(xfrm4_policy_table, sizeof xfrm4_policy_table, GFP_KERNEL));
	if (!table) {
		kfree(ops);
		return -ENOMEM;
	}
	table[0].data = &ops->gc_thresh;
	net->xfrm.xfrm4_hdr = register_net_sysctl(net, "net/ipv4", table);
	if (!net->xfrm.xfrm4_hdr) {
		kfree(table);
		kfree(ops);
		return -ENOMEM;
	}
	net->xfrm.xfrm4_dst_ops = ops;
	return 0;
}

extern "C" void xfrm4_net_exit(struct net *net)
{
	if (net->xfrm.xfrm4_hdr) {
		struct ctl_table *table = net->xfrm.xfrm4_hdr->ctl_table_arg;
		unregister_net_sysctl_table(net->xfrm.xfrm4_hdr);
		kfree(table);
		net->xfrm.xfrm4_hdr = nullptr;
	}
	kfree(net->xfrm.xfrm4_dst_ops);
	net->xfrm.xfrm4_dst_ops = nullptr;
}

extern "C" void __init xfrm4_init(void)
{
	struct dst_ops *t = &xfrm4_dst_ops_template;
	t->family = AF_INET;
	t->gc_thresh = 32768;
	t->cow_metrics = dst_cow_metrics_generic;
	t->destroy = xfrm4_dst_destroy;
	t->ifdown = xfrm4_dst_ifdown;
	t->update_pmtu = xfrm4_update_pmtu;
	t->redirect = xfrm4_redirect;
	t->local_out = __ip_local_out;
	xfrm4_policy_afinfo.dst_ops = t;
	xfrm4_policy_afinfo.dst_lookup = xfrm4_dst_lookup;
	xfrm4_policy_afinfo.get_saddr = xfrm4_get_saddr;
	xfrm4_policy_afinfo.fill_dst = xfrm4_fill_dst;
	xfrm4_policy_afinfo.blackhole_route = ipv4_blackhole_route;
	xfrm_policy_register_afinfo(&xfrm4_policy_afinfo, AF_INET);
	xfrm4_net_ops.init = xfrm4_net_init;
	xfrm4_net_ops.exit = xfrm4_net_exit;
	register_pernet_subsys(&xfrm4_net_ops);
	xfrm4_state_init();
	xfrm4_protocol_init();
}
