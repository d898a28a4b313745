// Resolution of a policy template to a state: the best valid state for a
// flow, or a larval one that an acquire asks the key managers to fill.
#include <ovrin/audit.h>
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/interrupt.h>
#include <ovrin/jhash.h>
#include <ovrin/ktime.h>
#include <ovrin/mm.h>
#include <ovrin/module.h>
#include <ovrin/net_namespace.h>
#include <ovrin/prandom.h>
#include <ovrin/rculist.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/socket.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/workqueue.h>
#include <ovrin/xfrm.h>

#include <uapi/ovrin/in.h>

#include "xfrm_internal.h"
#include "xfrm_state_hash.h"

namespace {

constinit const xfrm_address_t saddr_wildcard = {};

bool addr_any(const xfrm_address_t *a, unsigned short family)
{
	if (family == AF_INET)
		return !a->a4;
	return !memcmp(a, &saddr_wildcard, sizeof(*a));
}

// The destination equal and the sources equal or either unset.
bool state_addr_check(const struct xfrm_state *x, const xfrm_address_t *daddr, const xfrm_address_t *saddr,
		      unsigned short family)
{
	if (family != AF_INET && family != AF_INET6)
		return false;
	if (!addr_equal(&x->id.daddr, daddr, family))
		return false;
	return addr_equal(&x->props.saddr, saddr, family) || addr_any(saddr, family) ||
	       addr_any(&x->props.saddr, family);
}

bool state_addr_check_dest(const struct xfrm_state *x, const xfrm_address_t *daddr, unsigned short family)
{
	if (family != AF_INET && family != AF_INET6)
		return false;
	return addr_equal(&x->id.daddr, daddr, family);
}

struct look_result {
	struct xfrm_state *best;
	bool acquire_in_progress;
	int error;
};

bool sel_fits(struct xfrm_state *x, const struct flowi *fl, unsigned short family, struct xfrm_policy *pol)
{
	if (x->sel.family && (x->sel.family != family || !xfrm_selector_match(&x->sel, fl, family)))
		return false;
	return security_xfrm_state_pol_flow_match(x, pol, fl);
}

void look_at(struct xfrm_policy *pol, struct xfrm_state *x, const struct flowi *fl, unsigned short family,
	     struct look_result *r)
{
	switch (x->km.state) {
	case XFRM_STATE_VALID:
		if (!sel_fits(x, fl, family, pol))
			return;
		if (!r->best || r->best->km.dying > x->km.dying ||
		    (r->best->km.dying == x->km.dying && r->best->curlft.add_time < x->curlft.add_time))
			r->best = x;
		return;
	case XFRM_STATE_ACQ:
		r->acquire_in_progress = true;
		return;
	case XFRM_STATE_ERROR:
	case XFRM_STATE_EXPIRED:
		if (sel_fits(x, fl, family, pol))
			r->error = -ESRCH;
		return;
	default:
		return;
	}
}

// A temporary state's selector from the flow and identity from the
// template.
void init_tempsel(struct xfrm_state *x, const struct flowi *fl, const struct xfrm_tmpl *tmpl,
		  const xfrm_address_t *daddr, const xfrm_address_t *saddr, unsigned short family)
{
	if (family == AF_INET) {
		x->sel.daddr.a4 = fl->u.ip4.daddr;
		x->sel.saddr.a4 = fl->u.ip4.saddr;
		x->sel.dport = xfrm_flowi_dport(fl, &fl->u.ip4.uli);
		x->sel.sport = xfrm_flowi_sport(fl, &fl->u.ip4.uli);
		x->sel.prefixlen_d = 32;
		x->sel.prefixlen_s = 32;
	} else if (family == AF_INET6) {
		memcpy(x->sel.daddr.a6, fl->u.ip6.daddr, sizeof x->sel.daddr.a6);
		memcpy(x->sel.saddr.a6, fl->u.ip6.saddr, sizeof x->sel.saddr.a6);
		x->sel.dport = xfrm_flowi_dport(fl, &fl->u.ip6.uli);
		x->sel.sport = xfrm_flowi_sport(fl, &fl->u.ip6.uli);
		x->sel.prefixlen_d = 128;
		x->sel.prefixlen_s = 128;
	}
	if (family == AF_INET || family == AF_INET6) {
		x->sel.dport_mask = 0xffff;
		x->sel.sport_mask = 0xffff;
		x->sel.family = family;
		x->sel.proto = fl->flowi_proto;
		x->sel.ifindex = fl->flowi_oif;
	}
	unsigned short ef = tmpl->encap_family;
	x->id = tmpl->id;
	if (ef == AF_INET || ef == AF_INET6) {
		if (addr_any(&x->id.daddr, ef))
			x->id.daddr = *daddr;
		x->props.saddr = tmpl->saddr;
		if (addr_any(&x->props.saddr, ef))
			x->props.saddr = *saddr;
	}
	x->props.mode = tmpl->mode;
	x->props.reqid = tmpl->reqid;
	x->props.family = ef;
}

} // namespace

extern "C" struct xfrm_state *xfrm_state_find(const xfrm_address_t *daddr, const xfrm_address_t *saddr,
					      const struct flowi *fl, struct xfrm_tmpl *tmpl, struct xfrm_policy *pol,
					      int *err, unsigned short family, u32 if_id)
{
	struct net *net = xp_net(pol);
	u32 k = pol->mark.v & pol->mark.m;
	unsigned short ef = tmpl->encap_family;
	struct look_result r = {.best = nullptr, .acquire_in_progress = false, .error = 0};
	struct xfrm_state *x = nullptr;

	rcu_read_lock();
	unsigned int sequence = read_seqcount_begin(&net->xfrm.xfrm_state_hash_generation);
	auto candidate = [&](struct xfrm_state *s) {
		return s->props.family == ef && s->props.reqid == tmpl->reqid && mark_match(k, &s->mark) &&
		       s->if_id == if_id && !(s->props.flags & XFRM_STATE_WILDRECV) && s->props.mode == tmpl->mode &&
		       s->id.proto == tmpl->id.proto && (!tmpl->id.spi || tmpl->id.spi == s->id.spi);
	};
	unsigned int h = dst_hash(daddr, saddr, tmpl->reqid, ef, net->xfrm.state_hmask);
	struct xfrm_state *s;
	hlist_for_each_entry_rcu(s, net->xfrm.state_bydst + h, bydst)
		if (candidate(s) && state_addr_check(s, daddr, saddr, ef))
			look_at(pol, s, fl, family, &r);
	if (!r.best && !r.acquire_in_progress) {
		unsigned int hw = dst_hash(daddr, &saddr_wildcard, tmpl->reqid, ef, net->xfrm.state_hmask);
		hlist_for_each_entry_rcu(s, net->xfrm.state_bydst + hw, bydst)
			if (candidate(s) && state_addr_check_dest(s, daddr, ef))
				look_at(pol, s, fl, family, &r);
	}

	x = r.best;
	if (x) {
		if (!xfrm_state_hold_rcu(x)) {
			r.error = -EAGAIN;
			x = nullptr;
		}
		goto out;
	}
	if (!r.error && !r.acquire_in_progress) {
		if (tmpl->id.spi) {
			struct xfrm_state *x0 = lookup_byspi_locked(net, k, daddr, tmpl->id.spi, tmpl->id.proto, ef);
			if (x0) {
				xfrm_state_put(x0);
				r.error = -EEXIST;
				goto out;
			}
		}
		struct km_event c = {};
		c.net = net;
		if (!km_is_alive(&c)) {
			r.error = -ESRCH;
			goto out;
		}
		x = xfrm_state_alloc(net);
		if (!x) {
			r.error = -ENOMEM;
			goto out;
		}
		init_tempsel(x, fl, tmpl, daddr, saddr, family);
		x->mark = pol->mark;
		x->if_id = if_id;
		int e = security_xfrm_state_alloc_acquire(x, pol->security, fl->flowi_secid);
		if (e) {
			x->km.state = XFRM_STATE_DEAD;
			xfrm_state_put(x);
			x = nullptr;
			r.error = e;
			goto out;
		}
		if (km_query(x, tmpl, pol) == 0) {
			{
				ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
				x->km.state = XFRM_STATE_ACQ;
				list_add(&x->km.all, &net->xfrm.state_all);
				hlist_add_head_rcu(&x->bydst, net->xfrm.state_bydst + h);
				unsigned int hs = src_hash(daddr, saddr, ef, net->xfrm.state_hmask);
				hlist_add_head_rcu(&x->bysrc, net->xfrm.state_bysrc + hs);
				if (x->id.spi) {
					unsigned int hp = spi_hash(&x->id.daddr, x->id.spi, x->id.proto, ef,
								   net->xfrm.state_hmask);
					hlist_add_head_rcu(&x->byspi, net->xfrm.state_byspi + hp);
				}
				x->lft.hard_add_expires_seconds = net->xfrm.sysctl_acq_expires;
				hrtimer_start(&x->mtimer, ktime_set(net->xfrm.sysctl_acq_expires, 0),
					      HRTIMER_MODE_REL_SOFT);
				net->xfrm.state_num++;
				if (should_grow(net, x))
					schedule_work(&net->xfrm.state_hash_work);
			}
			if (!xfrm_state_hold_rcu(x)) {
				r.error = -EAGAIN;
				x = nullptr;
			}
		} else {
			x->km.state = XFRM_STATE_DEAD;
			xfrm_state_put(x);
			x = nullptr;
			r.error = -ESRCH;
		}
	}
out:
	*err = x ? 0 : r.acquire_in_progress ? -EAGAIN : r.error;
	if (read_seqcount_retry(&net->xfrm.xfrm_state_hash_generation, sequence)) {
		*err = -EAGAIN;
		if (x) {
			xfrm_state_put(x);
			x = nullptr;
		}
	}
	rcu_read_unlock();
	return x;
}

extern "C" struct xfrm_state *xfrm_stateonly_find(struct net *net, u32 mark, u32 if_id, xfrm_address_t *daddr,
						  xfrm_address_t *saddr, unsigned short family, u8 mode, u8 proto,
						  u32 reqid)
{
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
	unsigned int h = dst_hash(daddr, saddr, reqid, family, net->xfrm.state_hmask);
	struct xfrm_state *x;
	hlist_for_each_entry(x, net->xfrm.state_bydst + h, bydst) {
		if (x->props.family == family && x->props.reqid == reqid && x->if_id == if_id &&
		    mark_match(mark, &x->mark) && !(x->props.flags & XFRM_STATE_WILDRECV) &&
		    state_addr_check(x, daddr, saddr, family) && x->props.mode == mode && x->id.proto == proto &&
		    x->km.state == XFRM_STATE_VALID) {
			xfrm_state_hold(x);
			return x;
		}
	}
	return nullptr;
}
