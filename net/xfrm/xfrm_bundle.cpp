// Bundles: the chain of transform routes an IPsec flow uses, built from
// resolved states, and the route that holds packets while states are
// acquired.
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/net_namespace.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/socket.h>
#include <ovrin/string.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/in.h>

#include "xfrm_internal.h"

namespace {

constexpr unsigned int XFRM_MAX_QUEUE_LEN = 100;
constexpr unsigned long XFRM_QUEUE_TMO_MIN = HZ / 10;

// The output of the inner mode's family, or a discard.
auto inner_output(const struct xfrm_mode *mode)
{
	const struct xfrm_state_afinfo *afinfo = xfrm_state_afinfo_get_rcu(mode->family);
	return afinfo && afinfo->output ? afinfo->output : dst_discard_out;
}

void copy_metrics(struct dst_entry *to, const struct dst_entry *from)
{
	dst_init_metrics(to, DST_METRICS_PTR(from), true);
}

} // namespace

extern "C" struct dst_entry *xfrm_bundle_create(struct xfrm_policy *policy, struct xfrm_state **xfrm,
						struct xfrm_dst **bundle, int nx, const struct flowi *fl,
						struct dst_entry *dst)
{
	struct net *net = xp_net(policy);
	u16 family = policy->selector.family;
	xfrm_address_t saddr = {}, daddr = {};
	int tos = 0;
	if (family == AF_INET) {
		saddr.a4 = fl->u.ip4.saddr;
		daddr.a4 = fl->u.ip4.daddr;
		tos = fl->u.ip4.flowi4_tos & 0x1c;
	} else if (family == AF_INET6) {
		memcpy(saddr.a6, fl->u.ip6.saddr, sizeof saddr.a6);
		memcpy(daddr.a6, fl->u.ip6.daddr, sizeof daddr.a6);
	}
	struct xfrm_dst *xdst0 = nullptr, *prev = nullptr;
	int header_len = 0, trailer_len = 0, err = 0, i = 0;
	u16 cur_family = family;
	dst_hold(dst);
	rcu_read_lock();
	for (; i < nx; i++) {
		struct xfrm_state *x = xfrm[i];
		struct xfrm_dst *xdst = xfrm_alloc_dst(net, family);
		if (IS_ERR(xdst)) {
			err = int(PTR_ERR(xdst));
			dst_release(dst);
			goto put_states;
		}
		bundle[i] = xdst;
		if (!prev)
			xdst0 = xdst;
		else
			prev->child = &xdst->u.dst;
		const struct xfrm_mode *inner = &x->inner_mode;
		if (x->sel.family == AF_UNSPEC)
			inner = (cur_family == x->props.family && (cur_family == AF_INET || cur_family == AF_INET6))
					? &x->inner_mode
					: &x->inner_mode_iaf;
		xdst->route = dst;
		copy_metrics(&xdst->u.dst, dst);
		if (x->props.mode != XFRM_MODE_TRANSPORT) {
			cur_family = x->props.family;
			u32 mark = 0;
			if (x->props.smark.v || x->props.smark.m)
				mark = (fl->flowi_mark & ~x->props.smark.m) | (x->props.smark.v & x->props.smark.m);
			struct xfrm_dst_lookup_params params = {};
			params.net = xs_net(x);
			params.tos = tos;
			params.oif = fl->flowi_oif ? fl->flowi_oif : fl->u.__fl_common.flowic_l3mdev;
			params.saddr = &x->props.saddr;
			params.daddr = &x->id.daddr;
			params.mark = mark;
			params.ipproto = x->id.proto;
			if (x->encap && x->encap->encap_type == 2) {
				params.ipproto = IPPROTO_UDP;
				params.uli.ports.sport = x->encap->encap_sport;
				params.uli.ports.dport = x->encap->encap_dport;
			} else if (x->encap && x->encap->encap_type == 7) {
				params.ipproto = IPPROTO_TCP;
				params.uli.ports.sport = x->encap->encap_sport;
				params.uli.ports.dport = x->encap->encap_dport;
			}
			dst = __xfrm_dst_lookup(cur_family, &params);
			if (IS_ERR(dst)) {
				err = int(PTR_ERR(dst));
				goto put_states;
			}
			saddr = x->props.saddr;
			daddr = x->id.daddr;
		} else {
			dst_hold(dst);
		}
		xdst->u.dst.xfrm = x;
		xdst->xfrm_genid = x->genid;
		xdst->u.dst.obsolete = -1;
		xdst->u.dst.lastuse = jiffies;
		xdst->u.dst.output = inner_output(inner);
		header_len += x->props.header_len;
		trailer_len += x->props.trailer_len;
		prev = xdst;
	}
	prev->child = dst;
	xdst0->path = dst;
	if (!dst->dev) {
		err = -ENODEV;
		goto free_dst;
	}
	for (i = nx - 1; i >= 0; i--) {
		struct xfrm_dst *xdst = bundle[i];
		xdst->child_mtu_cached = dst_mtu(xdst->child);
		u32 m = xfrm_state_mtu(xdst->u.dst.xfrm, int(xdst->child_mtu_cached));
		xdst->route_mtu_cached = dst_mtu(xdst->route);
		dst_metric_set(&xdst->u.dst, RTAX_MTU, m < xdst->route_mtu_cached ? m : xdst->route_mtu_cached);
	}
	for (i = 0; i < nx; i++) {
		struct xfrm_dst *xdst = bundle[i];
		err = xfrm_fill_dst(xdst, dst->dev, fl);
		if (err)
			goto free_dst;
		xdst->u.dst.header_len = u16(header_len);
		xdst->u.dst.trailer_len = u16(trailer_len);
		header_len -= xdst->u.dst.xfrm->props.header_len;
		trailer_len -= xdst->u.dst.xfrm->props.trailer_len;
	}
	rcu_read_unlock();
	return &xdst0->u.dst;

put_states:
	for (; i < nx; i++)
		xfrm_state_put(xfrm[i]);
free_dst:
	rcu_read_unlock();
	if (xdst0)
		dst_release_immediate(&xdst0->u.dst);
	return static_cast<struct dst_entry *>(ERR_PTR(err));
}

// A bare element standing for a bundle that has no states (yet); with
// queueing allowed, larval drop off and transforms needed, a route that
// holds packets until they arrive.
struct xfrm_dst *xfrm_create_dummy_bundle(struct net *net, struct dst_entry *dst_orig, int flags,
					  const struct flowi *fl, int num_xfrms, u16 family)
{
	struct xfrm_dst *xdst = xfrm_alloc_dst(net, family);
	if (IS_ERR(xdst))
		return xdst;
	if (!(flags & XFRM_LOOKUP_QUEUE) || net->xfrm.sysctl_larval_drop || num_xfrms <= 0)
		return xdst;
	struct dst_entry *dst1 = &xdst->u.dst;
	dst_hold(dst_orig);
	xdst->route = dst_orig;
	copy_metrics(dst1, dst_orig);
	dst1->obsolete = -1;
	dst1->flags |= DSTFLAG_XFRM_QUEUE;
	dst1->lastuse = jiffies;
	dst1->output = xdst_queue_output;
	dst_hold(dst_orig);
	xdst->child = dst_orig;
	xdst->path = dst_orig;
	int err = -ENODEV;
	if (dst_orig->dev) {
		err = xfrm_fill_dst(xdst, dst_orig->dev, fl);
		if (!err)
			return xdst;
	}
	dst_release(dst1);
	return static_cast<struct xfrm_dst *>(ERR_PTR(err));
}

extern "C" int xdst_queue_output(struct net *net, struct sock *sk, struct sk_buff *skb)
{
	auto *xdst = reinterpret_cast<struct xfrm_dst *>(skb_dst(skb));
	struct xfrm_policy *pol = xdst->pols[0];
	struct xfrm_policy_queue *pq = &pol->polq;
	if (pq->hold_queue.qlen > XFRM_MAX_QUEUE_LEN) {
		kfree_skb(skb);
		return -EAGAIN;
	}
	skb_dst_force(skb);
	ovrin::spin_lock_bh_guard lock(pq->hold_queue.lock);
	if (!pq->timeout)
		pq->timeout = XFRM_QUEUE_TMO_MIN;
	unsigned long sched_next = jiffies + pq->timeout;
	if (del_timer(&pq->hold_timer)) {
		if (time_before(pq->hold_timer.expires, sched_next))
			sched_next = pq->hold_timer.expires;
		xfrm_pol_put(pol);
	}
	__skb_queue_tail(&pq->hold_queue, skb);
	if (!mod_timer(&pq->hold_timer, sched_next))
		xfrm_pol_hold(pol);
	return 0;
}
