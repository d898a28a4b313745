// Output policy resolution: completing a sub policy with its main one and
// resolving the templates of the policies to states.
#include <ovrin/errno.h>
#include <ovrin/netdevice.h>
#include <ovrin/sock_helpers.h>
#include <ovrin/timekeeping.h>
#include <uapi/ovrin/if.h>
#include <ovrin/socket.h>
#include <ovrin/string.h>
#include <ovrin/xfrm.h>

#include "xfrm_internal.h"

namespace {

bool addr_unset(const xfrm_address_t *a, unsigned short family)
{
	static constexpr u32 zero[4] = {};
	if (family == AF_INET)
		return !a->a4;
	return !memcmp(a->all, zero, sizeof zero);
}

// The source the family would use towards remote.
int get_saddr(struct net *net, int oif, xfrm_address_t *local, const xfrm_address_t *remote, unsigned short family)
{
	rcu_read_lock();
	const struct xfrm_policy_afinfo *afinfo = xfrm_policy_get_afinfo(family);
	int err = -EINVAL;
	if (afinfo) {
		struct xfrm_dst_lookup_params params = {};
		params.net = net;
		params.oif = oif;
		params.daddr = remote;
		err = afinfo->get_saddr(local, &params);
	}
	rcu_read_unlock();
	return err;
}

} // namespace

extern "C" int xfrm_expand_policies(const struct flowi *fl, u16 family, struct xfrm_policy **pols, int *num_pols,
				    int *num_xfrms)
{
	if (*num_pols == 0 || !pols[0]) {
		*num_pols = 0;
		*num_xfrms = 0;
		return 0;
	}
	if (IS_ERR(pols[0])) {
		*num_pols = 0;
		return int(PTR_ERR(pols[0]));
	}
	*num_xfrms = pols[0]->xfrm_nr;
	if (pols[0]->action == XFRM_POLICY_ALLOW && pols[0]->type != XFRM_POLICY_TYPE_MAIN) {
		pols[1] = xfrm_policy_lookup_bytype(xp_net(pols[0]), XFRM_POLICY_TYPE_MAIN, fl, family, XFRM_POLICY_OUT,
						    pols[0]->if_id);
		if (pols[1]) {
			if (IS_ERR(pols[1])) {
				int err = int(PTR_ERR(pols[1]));
				xfrm_pols_put(pols, *num_pols);
				*num_pols = 0;
				return err;
			}
			(*num_pols)++;
			*num_xfrms += pols[1]->xfrm_nr;
		}
	}
	for (int i = 0; i < *num_pols; i++) {
		if (pols[i]->action != XFRM_POLICY_ALLOW) {
			*num_xfrms = -1;
			break;
		}
	}
	return 0;
}

extern "C" int xfrm_tmpl_resolve_one(struct xfrm_policy *policy, const struct flowi *fl, struct xfrm_state **xfrm,
				     unsigned short family)
{
	struct net *net = xp_net(policy);
	xfrm_address_t flow_daddr = {}, flow_saddr = {}, tmp;
	if (family == AF_INET) {
		flow_daddr.a4 = fl->u.ip4.daddr;
		flow_saddr.a4 = fl->u.ip4.saddr;
	} else if (family == AF_INET6) {
		memcpy(flow_daddr.a6, fl->u.ip6.daddr, sizeof flow_daddr.a6);
		memcpy(flow_saddr.a6, fl->u.ip6.saddr, sizeof flow_saddr.a6);
	}
	const xfrm_address_t *remote = &flow_daddr, *local = &flow_saddr;
	int nx = 0, error = 0;
	for (int i = 0; i < policy->xfrm_nr; i++) {
		struct xfrm_tmpl *tmpl = &policy->xfrm_vec[i];
		if (tmpl->mode == XFRM_MODE_TUNNEL || tmpl->mode == XFRM_MODE_BEET) {
			remote = &tmpl->id.daddr;
			local = &tmpl->saddr;
			if (addr_unset(local, tmpl->encap_family)) {
				error = get_saddr(net, fl->flowi_oif, &tmp, remote, tmpl->encap_family);
				if (error)
					goto fail;
				local = &tmp;
			}
		}
		struct xfrm_state *x = xfrm_state_find(remote, local, fl, tmpl, policy, &error, family, policy->if_id);
		if (x && x->km.state == XFRM_STATE_VALID) {
			xfrm[nx++] = x;
			continue;
		}
		if (x) {
			error = x->km.state == XFRM_STATE_ERROR ? -EINVAL : -EAGAIN;
			xfrm_state_put(x);
		} else if (error == -ESRCH) {
			error = -EAGAIN;
		}
		if (!tmpl->optional)
			goto fail;
	}
	return nx;
fail:
	while (nx > 0)
		xfrm_state_put(xfrm[--nx]);
	return error;
}

extern "C" int xfrm_tmpl_resolve(struct xfrm_policy **pols, int npols, const struct flowi *fl, struct xfrm_state **xfrm,
				 unsigned short family)
{
	struct xfrm_state *tp[XFRM_MAX_DEPTH];
	struct xfrm_state **tpp = npols > 1 ? tp : xfrm;
	int cnx = 0, error;
	for (int i = 0; i < npols; i++) {
		// Six states is the deepest legal nesting: only more fail.
		if (cnx + pols[i]->xfrm_nr > XFRM_MAX_DEPTH) {
			error = -ENOBUFS;
			goto fail;
		}
		int ret = xfrm_tmpl_resolve_one(pols[i], fl, &tpp[cnx], family);
		if (ret < 0) {
			error = ret;
			goto fail;
		}
		cnx += ret;
	}
	if (npols > 1)
		xfrm_state_sort(xfrm, tpp, cnx, family);
	return cnx;
fail:
	while (cnx > 0)
		xfrm_state_put(tpp[--cnx]);
	return error;
}

extern "C" struct dst_entry *xfrm_resolve_and_create_bundle(struct xfrm_policy **pols, int num_pols,
							    const struct flowi *fl, u16 family,
							    struct dst_entry *dst_orig)
{
	struct net *net = xp_net(pols[0]);
	struct xfrm_state *xfrm[XFRM_MAX_DEPTH];
	struct xfrm_dst *bundle[XFRM_MAX_DEPTH];
	int nx = xfrm_tmpl_resolve(pols, num_pols, fl, xfrm, family);
	if (nx <= 0) {
		if (nx == 0)
			return nullptr;
		if (nx != -EAGAIN)
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMOUTPOLERROR);
		return static_cast<struct dst_entry *>(ERR_PTR(nx));
	}
	struct dst_entry *dst = xfrm_bundle_create(pols[0], xfrm, bundle, nx, fl, dst_orig);
	if (IS_ERR(dst)) {
		XFRM_INC_STATS(net, OVRIN_MIB_XFRMOUTBUNDLEGENERROR);
		return dst;
	}
	auto *xdst = reinterpret_cast<struct xfrm_dst *>(dst);
	xdst->num_xfrms = nx;
	xdst->num_pols = num_pols;
	memcpy(xdst->pols, pols, sizeof(struct xfrm_policy *) * size_t(num_pols));
	xdst->policy_genid = u32(atomic_read(&pols[0]->genid));
	return dst;
}

extern "C" struct dst_entry *xfrm_lookup_with_ifid(struct net *net, struct dst_entry *dst_orig, const struct flowi *fl,
						   const struct sock *sk, int flags, u32 if_id)
{
	struct xfrm_policy *pols[XFRM_POLICY_TYPE_MAX] = {};
	struct dst_entry *dst = nullptr, *route = nullptr;
	u16 family = dst_orig->ops->family;
	int num_pols = 0, num_xfrms = 0, drop_pols = 0, err = 0;
	bool have_bundle = false;

	if (sk)
		sk = sk_to_full_sk(const_cast<struct sock *>(sk));
	if (sk) {
		pols[0] = xfrm_sk_policy_lookup(sk, XFRM_POLICY_OUT, fl, family, if_id);
		if (pols[0]) {
			num_pols = 1;
			err = xfrm_expand_policies(fl, family, pols, &num_pols, &num_xfrms);
			if (err < 0)
				goto dropdst;
		}
		if (num_pols) {
			if (num_xfrms <= 0) {
				drop_pols = num_pols;
				goto no_transform;
			}
			dst = xfrm_resolve_and_create_bundle(pols, num_pols, fl, family, dst_orig);
			if (IS_ERR(dst)) {
				xfrm_pols_put(pols, num_pols);
				err = int(PTR_ERR(dst));
				dst = nullptr;
				if (err == -EREMOTE)
					goto nopol;
				goto dropdst;
			}
			if (!dst) {
				num_xfrms = 0;
				drop_pols = num_pols;
				goto no_transform;
			}
			route = reinterpret_cast<struct xfrm_dst *>(dst)->route;
			have_bundle = true;
		}
	}

	if (!have_bundle) {
		if (!if_id && ((dst_orig->flags & DSTFLAG_NOXFRM) || !net->xfrm.policy_count[XFRM_POLICY_OUT]))
			goto nopol;
		pols[0] = xfrm_policy_lookup(net, fl, family, XFRM_POLICY_OUT, if_id);
		num_pols = 1;
		err = xfrm_expand_policies(fl, family, pols, &num_pols, &num_xfrms);
		if (err) {
			XFRM_INC_STATS(net, OVRIN_MIB_XFRMOUTPOLERROR);
			goto dropdst;
		}
		if (!num_pols)
			goto nopol;
		if (num_xfrms > 0) {
			dst = xfrm_resolve_and_create_bundle(pols, num_pols, fl, family, dst_orig);
			if (IS_ERR(dst)) {
				err = int(PTR_ERR(dst));
				dst = nullptr;
				if (err == -EREMOTE) {
					xfrm_pols_put(pols, num_pols);
					goto nopol;
				}
				if (err != -EAGAIN) {
					xfrm_pols_put(pols, num_pols);
					goto error;
				}
			} else if (!dst) {
				num_xfrms = 0;
			}
		}
		if (!dst) {
			struct xfrm_dst *xdst = xfrm_create_dummy_bundle(net, dst_orig, flags, fl, num_xfrms, family);
			if (IS_ERR(xdst)) {
				xfrm_pols_put(pols, num_pols);
				err = int(PTR_ERR(xdst));
				goto dropdst;
			}
			xdst->num_pols = num_pols;
			xdst->num_xfrms = num_xfrms;
			memcpy(xdst->pols, pols, sizeof(struct xfrm_policy *) * size_t(num_pols));
			dst = &xdst->u.dst;
		}
		route = reinterpret_cast<struct xfrm_dst *>(dst)->route;
	}

	if (!route && num_xfrms > 0) {
		// The states are not there yet.
		XFRM_INC_STATS(net, OVRIN_MIB_XFRMOUTNOSTATES);
		err = net->xfrm.sysctl_larval_drop ? -EREMOTE : -EAGAIN;
		goto error;
	}

no_transform:
	if (!num_pols)
		goto nopol;
	if ((flags & XFRM_LOOKUP_ICMP) && !(pols[0]->flags & XFRM_POLICY_ICMP)) {
		err = -ENOENT;
		goto error;
	}
	for (int i = 0; i < num_pols; i++)
		pols[i]->curlft.use_time = u64(ktime_get_real_seconds());
	if (num_xfrms < 0) {
		XFRM_INC_STATS(net, OVRIN_MIB_XFRMOUTPOLBLOCK);
		err = -EPERM;
		goto error;
	}
	if (num_xfrms > 0) {
		dst_release(dst_orig);
	} else {
		if (dst)
			dst_release(dst);
		dst = dst_orig;
	}
ok:
	xfrm_pols_put(pols, drop_pols);
	if (dst && dst->xfrm && dst->xfrm->props.mode == XFRM_MODE_TUNNEL)
		dst->flags |= DSTFLAG_XFRM_TUNNEL;
	return dst;

nopol:
	if ((!dst_orig->dev || !(dst_orig->dev->flags & IFF_LOOPBACK)) &&
	    net->xfrm.policy_default[XFRM_POLICY_OUT] == XFRM_USERPOLICY_BLOCK) {
		err = -EPERM;
		goto error;
	}
	if (!(flags & XFRM_LOOKUP_ICMP)) {
		dst = dst_orig;
		goto ok;
	}
	err = -ENOENT;
error:
	if (dst)
		dst_release(dst);
dropdst:
	if (!(flags & XFRM_LOOKUP_KEEP_DST_REF))
		dst_release(dst_orig);
	xfrm_pols_put(pols, drop_pols);
	return static_cast<struct dst_entry *>(ERR_PTR(err));
}

extern "C" struct dst_entry *xfrm_lookup(struct net *net, struct dst_entry *dst_orig, const struct flowi *fl,
					 const struct sock *sk, int flags)
{
	return xfrm_lookup_with_ifid(net, dst_orig, fl, sk, flags, 0);
}

extern "C" struct dst_entry *xfrm_lookup_route(struct net *net, struct dst_entry *dst_orig, const struct flowi *fl,
					       const struct sock *sk, int flags)
{
	struct dst_entry *dst =
		xfrm_lookup(net, dst_orig, fl, sk, flags | XFRM_LOOKUP_QUEUE | XFRM_LOOKUP_KEEP_DST_REF);
	if (PTR_ERR(dst) == -EREMOTE) {
		// The states are being acquired: a route that discards.
		const struct xfrm_policy_afinfo *afinfo = xfrm_policy_get_afinfo(dst_orig->ops->family);
		if (!afinfo) {
			dst_release(dst_orig);
			return static_cast<struct dst_entry *>(ERR_PTR(-EINVAL));
		}
		return afinfo->blackhole_route(net, dst_orig);
	}
	if (IS_ERR(dst))
		dst_release(dst_orig);
	return dst;
}
