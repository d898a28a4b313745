// Output policy resolution: completing a sub policy with its main one and
// resolving the templates of the policies to states.
#include <ovrin/errno.h>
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

extern "C" int xfrm_tmpl_resolve(struct xfrm_policy **pols, int npols, const struct flowi *fl,
				 struct xfrm_state **xfrm, unsigned short family)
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
