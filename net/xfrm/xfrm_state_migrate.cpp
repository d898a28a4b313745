// Migration of states to new addresses: the state a migration names and
// its clone with the new end points.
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

extern "C" struct xfrm_state *xfrm_migrate_state_find(struct xfrm_migrate *m, struct net *net, u32 if_id)
{
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_state_lock);
	auto fits = [&](const struct xfrm_state *x) {
		return x->props.mode == m->mode && x->id.proto == m->proto && (!if_id || x->if_id == if_id) &&
		       addr_equal(&x->id.daddr, &m->old_daddr, m->old_family) &&
		       addr_equal(&x->props.saddr, &m->old_saddr, m->old_family);
	};
	struct xfrm_state *x;
	if (m->reqid) {
		unsigned int h = dst_hash(&m->old_daddr, &m->old_saddr, m->reqid, m->old_family, net->xfrm.state_hmask);
		hlist_for_each_entry(x, net->xfrm.state_bydst + h, bydst) {
			if (x->props.reqid == m->reqid && fits(x)) {
				xfrm_state_hold(x);
				return x;
			}
		}
	} else {
		unsigned int h = src_hash(&m->old_daddr, &m->old_saddr, m->old_family, net->xfrm.state_hmask);
		hlist_for_each_entry(x, net->xfrm.state_bysrc + h, bysrc) {
			if (fits(x)) {
				xfrm_state_hold(x);
				return x;
			}
		}
	}
	return nullptr;
}

namespace {

template <class T>
bool dup_into(T **to, const T *from, size_t size)
{
	if (!from)
		return true;
	*to = static_cast<T *>(kmemdup(from, size, GFP_KERNEL));
	return *to != nullptr;
}

size_t esn_size(const struct xfrm_replay_state_esn *e)
{
	return sizeof(*e) + e->bmp_len * sizeof(u32);
}

struct xfrm_state *state_clone(struct xfrm_state *orig, struct xfrm_encap_tmpl *encap)
{
	struct net *net = xs_net(orig);
	struct xfrm_state *x = xfrm_state_alloc(net);
	if (!x)
		return nullptr;
	memcpy(&x->id, &orig->id, sizeof(x->id));
	memcpy(&x->sel, &orig->sel, sizeof(x->sel));
	memcpy(&x->lft, &orig->lft, sizeof(x->lft));
	x->props.mode = orig->props.mode;
	x->props.replay_window = orig->props.replay_window;
	x->props.reqid = orig->props.reqid;
	x->props.family = orig->props.family;
	x->props.saddr = orig->props.saddr;
	bool ok = true;
	if (orig->aalg)
		ok = dup_into(&x->aalg, orig->aalg, sizeof(*orig->aalg) + (orig->aalg->alg_key_len + 7) / 8);
	x->props.aalgo = orig->props.aalgo;
	if (ok && orig->aead) {
		ok = dup_into(&x->aead, orig->aead, sizeof(*orig->aead) + (orig->aead->alg_key_len + 7) / 8);
		x->geniv = orig->geniv;
	}
	if (ok && orig->ealg)
		ok = dup_into(&x->ealg, orig->ealg, sizeof(*orig->ealg) + (orig->ealg->alg_key_len + 7) / 8);
	x->props.ealgo = orig->props.ealgo;
	if (ok && orig->calg)
		ok = dup_into(&x->calg, orig->calg, sizeof(*orig->calg) + (orig->calg->alg_key_len + 7) / 8);
	x->props.calgo = orig->props.calgo;
	if (ok && (encap || orig->encap))
		ok = dup_into(&x->encap, encap ? encap : orig->encap, sizeof(struct xfrm_encap_tmpl));
	if (ok && orig->security) {
		struct {
			struct xfrm_user_sec_ctx uctx;
			char text[256];
		} buf = {};
		size_t len = orig->security->ctx_len < sizeof buf.text ? orig->security->ctx_len : sizeof buf.text;
		buf.uctx.len = u16(sizeof(buf.uctx) + len);
		buf.uctx.exttype = 8;
		buf.uctx.ctx_doi = orig->security->ctx_doi;
		buf.uctx.ctx_alg = orig->security->ctx_alg;
		buf.uctx.ctx_len = u16(len);
		memcpy(buf.text, orig->security->ctx_str, len);
		ok = security_xfrm_state_alloc(x, &buf.uctx) == 0;
	}
	if (ok && orig->coaddr)
		ok = dup_into(&x->coaddr, orig->coaddr, sizeof(*orig->coaddr));
	if (ok && orig->replay_esn)
		ok = dup_into(&x->replay_esn, orig->replay_esn, esn_size(orig->replay_esn));
	if (ok && orig->preplay_esn)
		ok = dup_into(&x->preplay_esn, orig->preplay_esn, esn_size(orig->preplay_esn));
	if (!ok) {
		x->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(x);
		return nullptr;
	}
	x->mark = orig->mark;
	x->props.smark = orig->props.smark;
	x->props.flags = orig->props.flags;
	x->props.extra_flags = orig->props.extra_flags;
	x->if_id = orig->if_id;
	x->tfcpad = orig->tfcpad;
	x->replay_maxdiff = orig->replay_maxdiff;
	x->replay_maxage = orig->replay_maxage;
	memcpy(&x->curlft, &orig->curlft, sizeof(x->curlft));
	x->km.state = orig->km.state;
	x->km.seq = orig->km.seq;
	x->replay = orig->replay;
	x->preplay = orig->preplay;
	x->mapping_maxage = orig->mapping_maxage;
	x->lastused = orig->lastused;
	x->new_mapping = 0;
	x->new_mapping_sport = 0;
	return x;
}

} // namespace

extern "C" struct xfrm_state *xfrm_state_migrate(struct xfrm_state *x, struct xfrm_migrate *m,
						 struct xfrm_encap_tmpl *encap)
{
	struct xfrm_state *xc = state_clone(x, encap);
	if (!xc)
		return nullptr;
	xc->props.family = m->new_family;
	if (xfrm_init_state(xc) < 0) {
		xc->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(xc);
		return nullptr;
	}
	xc->id.daddr = m->new_daddr;
	xc->props.saddr = m->new_saddr;
	if (addr_equal(&x->id.daddr, &m->new_daddr, m->new_family)) {
		xfrm_state_insert(xc);
	} else if (xfrm_state_add(xc) < 0) {
		xc->km.state = XFRM_STATE_DEAD;
		xfrm_state_put(xc);
		return nullptr;
	}
	return xc;
}
