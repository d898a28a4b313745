// Bundle elements: their allocation, the validation that runs on every
// use, and the generic route operations every family's elements share.
#include <ovrin/errno.h>
#include <ovrin/netdevice.h>
#include <ovrin/net_namespace.h>
#include <ovrin/slab.h>
#include <ovrin/socket.h>
#include <ovrin/string.h>
#include <ovrin/xfrm.h>

constinit struct kmem_cache *xfrm_dst_cache = nullptr;

extern "C" struct xfrm_dst *xfrm_alloc_dst(struct net *net, int family)
{
	if (!xfrm_policy_get_afinfo(u16(family)))
		return static_cast<struct xfrm_dst *>(ERR_PTR(-EINVAL));
	struct dst_ops *ops = family == AF_INET	   ? net->xfrm.xfrm4_dst_ops
			      : family == AF_INET6 ? net->xfrm.xfrm6_dst_ops
						   : nullptr;
	if (!ops)
		return static_cast<struct xfrm_dst *>(ERR_PTR(-EINVAL));
	auto *xdst = static_cast<struct xfrm_dst *>(dst_alloc(ops, nullptr, 1, 0, 0));
	if (!xdst)
		return static_cast<struct xfrm_dst *>(ERR_PTR(-ENOBUFS));
	memset(reinterpret_cast<char *>(xdst) + sizeof(struct dst_entry), 0,
	       sizeof(struct xfrm_dst) - sizeof(struct dst_entry));
	return xdst;
}

namespace {

// Whether every element still applies a live state of the same
// generation over routes that still hold; MTU changes found on the way
// are carried up to the head.
bool bundle_ok(struct xfrm_dst *first)
{
	struct xfrm_dst *bundle[XFRM_MAX_DEPTH];
	struct dst_entry *dst = &first->u.dst;
	if (!dst_check(xfrm_dst_path(dst), first->path_cookie) || (dst->dev && !netif_running(dst->dev)))
		return false;
	if (dst->flags & DSTFLAG_XFRM_QUEUE)
		return true;
	int start_from = 0, nr = 0;
	do {
		auto *xdst = reinterpret_cast<struct xfrm_dst *>(dst);
		if (dst->xfrm->km.state != XFRM_STATE_VALID || xdst->xfrm_genid != dst->xfrm->genid)
			return false;
		if (xdst->num_pols > 0 && xdst->policy_genid != u32(atomic_read(&xdst->pols[0]->genid)))
			return false;
		if (nr == XFRM_MAX_DEPTH)
			return false;
		bundle[nr++] = xdst;
		u32 mtu = dst_mtu(xfrm_dst_child(dst));
		if (xdst->child_mtu_cached != mtu) {
			start_from = nr;
			xdst->child_mtu_cached = mtu;
		}
		if (!dst_check(xdst->route, xdst->route_cookie))
			return false;
		mtu = dst_mtu(xdst->route);
		if (xdst->route_mtu_cached != mtu) {
			start_from = nr;
			xdst->route_mtu_cached = mtu;
		}
		dst = xfrm_dst_child(dst);
	} while (dst->xfrm);
	if (!start_from)
		return true;
	struct xfrm_dst *xdst = bundle[start_from - 1];
	u32 mtu = xdst->child_mtu_cached;
	for (;;) {
		mtu = xfrm_state_mtu(xdst->u.dst.xfrm, int(mtu));
		if (mtu > xdst->route_mtu_cached)
			mtu = xdst->route_mtu_cached;
		dst_metric_set(&xdst->u.dst, RTAX_MTU, mtu);
		if (--start_from == 0)
			break;
		xdst = bundle[start_from - 1];
		xdst->child_mtu_cached = mtu;
	}
	return true;
}

// The address the packet leaves for after the element's transforms.
const void *next_hop(const struct dst_entry *dst, const void *daddr)
{
	for (; dst && dst->xfrm; dst = xfrm_dst_child(dst)) {
		const struct xfrm_state *x = dst->xfrm;
		if (x->props.mode == XFRM_MODE_TRANSPORT)
			continue;
		if (x->type && (x->type->flags & 0x08))
			daddr = x->coaddr;
		else if (!(x->type && (x->type->flags & 0x04)))
			daddr = &x->id.daddr;
	}
	return daddr;
}

} // namespace

extern "C" struct dst_entry *xfrm_dst_check(struct dst_entry *dst, u32 cookie)
{
	if (dst->obsolete < 0 && bundle_ok(reinterpret_cast<struct xfrm_dst *>(dst)))
		return dst;
	return nullptr;
}

extern "C" unsigned int xfrm_default_advmss(const struct dst_entry *dst)
{
	return dst_metric_advmss(xfrm_dst_path(dst));
}

extern "C" unsigned int xfrm_mtu(const struct dst_entry *dst)
{
	unsigned int mtu = dst_metric_raw(dst, RTAX_MTU);
	return mtu ? mtu : dst_mtu(xfrm_dst_path(dst));
}

extern "C" struct dst_entry *xfrm_negative_advice(struct dst_entry *dst)
{
	if (dst && dst->obsolete) {
		dst_release(dst);
		return nullptr;
	}
	return dst;
}

extern "C" void xfrm_link_failure(struct sk_buff *skb)
{
}

extern "C" struct neighbour *xfrm_neigh_lookup(const struct dst_entry *dst, struct sk_buff *skb, const void *daddr)
{
	const struct dst_entry *path = xfrm_dst_path(dst);
	if (!skb)
		daddr = next_hop(dst, daddr);
	return path->ops->neigh_lookup(path, skb, daddr);
}

extern "C" void xfrm_confirm_neigh(const struct dst_entry *dst, const void *daddr)
{
	const struct dst_entry *path = xfrm_dst_path(dst);
	daddr = next_hop(dst, daddr);
	if (path->ops->confirm_neigh)
		path->ops->confirm_neigh(path, daddr);
}

extern "C" void xfrm_dst_ifdown(struct dst_entry *dst, struct net_device *dev)
{
	while ((dst = xfrm_dst_child(dst)) && dst->xfrm && dst->dev == dev) {
		struct net_device *lo = dev_net(dev)->loopback_dev;
		dst->dev = lo;
		dev_hold(lo);
		dev_put(dev);
	}
}

// What an element holds: its policies (head only), its route, its child
// and its state.
extern "C" void xfrm_dst_destroy(struct xfrm_dst *xdst)
{
	xfrm_pols_put(xdst->pols, xdst->num_pols);
	dst_release(xdst->route);
	if (xdst->child)
		dst_release(xdst->child);
	if (xdst->u.dst.xfrm)
		xfrm_state_put(xdst->u.dst.xfrm);
}
