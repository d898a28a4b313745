// Moving the tunnels of one policy to new endpoints: its tunnel templates
// and the states they use get the new outer addresses in one operation,
// and the key managers are told.
#include "xfrm_internal.h"

#include <ovrin/errno.h>
#include <ovrin/string.h>
#include <ovrin/xfrm.h>

namespace {

// A selector protocol of any upper layer.
constexpr u8 ULPROTO_ANY = 255;

bool addr_any(const xfrm_address_t *a, u16 family)
{
	if (family == AF_INET)
		return a->a4 == 0;
	if (family == AF_INET6)
		return !(a->a6[0] | a->a6[1] | a->a6[2] | a->a6[3]);
	return false;
}

bool addr_equal(const xfrm_address_t *a, const xfrm_address_t *b, u16 family)
{
	if (family == AF_INET6)
		return !memcmp(a->a6, b->a6, sizeof(a->a6));
	return a->a4 == b->a4;
}

int migrate_check(const struct xfrm_migrate *m, int num_migrate)
{
	if (num_migrate < 1 || num_migrate > XFRM_MAX_DEPTH)
		return -EINVAL;
	for (int i = 0; i < num_migrate; i++) {
		if (addr_any(&m[i].new_daddr, m[i].new_family) || addr_any(&m[i].new_saddr, m[i].new_family))
			return -EINVAL;
		for (int j = i + 1; j < num_migrate; j++) {
			if (!memcmp(&m[i].old_daddr, &m[j].old_daddr, sizeof(m[i].old_daddr)) &&
			    !memcmp(&m[i].old_saddr, &m[j].old_saddr, sizeof(m[i].old_saddr)) &&
			    m[i].proto == m[j].proto && m[i].mode == m[j].mode && m[i].reqid == m[j].reqid &&
			    m[i].old_family == m[j].old_family)
				return -EINVAL;
		}
	}
	return 0;
}

// A selector names the policy: by addresses and prefixes when it asks
// for any protocol, else field by field.
bool migrate_selector_match(const struct xfrm_selector *sel_cmp, const struct xfrm_selector *sel_tgt)
{
	if (sel_cmp->proto != ULPROTO_ANY)
		return !memcmp(sel_tgt, sel_cmp, sizeof(*sel_tgt));
	if (sel_cmp->family != sel_tgt->family)
		return false;
	const size_t n = sel_cmp->family == AF_INET6 ? 16 : 4;
	return !memcmp(&sel_tgt->daddr, &sel_cmp->daddr, n) && !memcmp(&sel_tgt->saddr, &sel_cmp->saddr, n) &&
	       sel_tgt->prefixlen_d == sel_cmp->prefixlen_d && sel_tgt->prefixlen_s == sel_cmp->prefixlen_s;
}

struct xfrm_policy *migrate_policy_find(struct net *net, const struct xfrm_selector *sel, u8 dir, u8 type, u32 if_id)
{
	auto fits = [&](const struct xfrm_policy *pol) {
		return (!if_id || pol->if_id == if_id) && migrate_selector_match(sel, &pol->selector) &&
		       pol->type == type;
	};
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_policy_lock);
	struct xfrm_policy *ret = nullptr;
	struct xfrm_policy *pol;
	struct hlist_head *chain = xfrm_policy_hash_direct(net, &sel->daddr, &sel->saddr, sel->family, dir);
	hlist_for_each_entry(pol, chain, bydst) {
		if (fits(pol)) {
			ret = pol;
			break;
		}
	}
	const u32 priority = ret ? ret->priority : ~0u;
	hlist_for_each_entry(pol, &net->xfrm.policy_inexact[dir], bydst_inexact_list) {
		if (ret && pol->priority >= priority)
			break;
		if (fits(pol)) {
			ret = pol;
			break;
		}
	}
	xfrm_pol_hold(ret);
	return ret;
}

// Whether a migration entry names a template: tunnel and BEET templates
// by their endpoints too.
bool migrate_tmpl_match(const struct xfrm_migrate *m, const struct xfrm_tmpl *t)
{
	if (t->mode != m->mode || t->id.proto != m->proto)
		return false;
	if (m->reqid && t->reqid != m->reqid)
		return false;
	switch (t->mode) {
	case XFRM_MODE_TUNNEL:
	case XFRM_MODE_BEET:
		return addr_equal(&t->id.daddr, &m->old_daddr, m->old_family) &&
		       addr_equal(&t->saddr, &m->old_saddr, m->old_family);
	case XFRM_MODE_TRANSPORT:
		return true;
	default:
		return false;
	}
}

// Rewrites the templates the entries name: 0, -ENOENT for a policy gone
// meanwhile, -ENODATA when no entry names any template.
int migrate_policy_update(struct xfrm_policy *pol, const struct xfrm_migrate *m, int num_migrate)
{
	struct net *net = xp_net(pol);
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_policy_lock);
	if (pol->walk.dead)
		return -ENOENT;
	int n = 0;
	for (int i = 0; i < pol->xfrm_nr; i++) {
		struct xfrm_tmpl *t = &pol->xfrm_vec[i];
		for (int j = 0; j < num_migrate; j++) {
			if (!migrate_tmpl_match(&m[j], t))
				continue;
			n++;
			if (t->mode != XFRM_MODE_TUNNEL && t->mode != XFRM_MODE_BEET)
				continue;
			t->id.daddr = m[j].new_daddr;
			t->saddr = m[j].new_saddr;
			t->encap_family = m[j].new_family;
			// Bundles built on the old endpoints are stale now.
			atomic_inc(&pol->genid);
		}
	}
	return n ? 0 : -ENODATA;
}

} // namespace

extern "C" int xfrm_migrate(const struct xfrm_selector *sel, u8 dir, u8 type, struct xfrm_migrate *m, int num_migrate,
			    struct xfrm_kmaddress *k, struct net *net, struct xfrm_encap_tmpl *encap, u32 if_id)
{
	int err = migrate_check(m, num_migrate);
	if (err)
		return err;
	if (dir >= XFRM_POLICY_MAX)
		return -EINVAL;
	struct xfrm_policy *pol = migrate_policy_find(net, sel, dir, type, if_id);
	if (!pol)
		return -ENOENT;
	struct xfrm_state *x_cur[XFRM_MAX_DEPTH];
	struct xfrm_state *x_new[XFRM_MAX_DEPTH];
	int nx_cur = 0, nx_new = 0;
	for (int i = 0; i < num_migrate; i++) {
		struct xfrm_state *x = xfrm_migrate_state_find(&m[i], net, if_id);
		if (!x)
			continue;
		x_cur[nx_cur++] = x;
		struct xfrm_state *xc = xfrm_state_migrate(x, &m[i], encap);
		if (!xc) {
			err = -ENODATA;
			goto restore;
		}
		x_new[nx_new++] = xc;
	}
	err = migrate_policy_update(pol, m, num_migrate);
	if (err)
		goto restore;
	for (int i = 0; i < nx_cur; i++) {
		xfrm_state_delete(x_cur[i]);
		xfrm_state_put(x_cur[i]);
	}
	km_migrate(sel, dir, type, m, num_migrate, k, encap);
	xfrm_pol_put(pol);
	return 0;

restore:
	xfrm_pol_put(pol);
	for (int i = 0; i < nx_cur; i++)
		xfrm_state_put(x_cur[i]);
	for (int i = 0; i < nx_new; i++)
		xfrm_state_delete(x_new[i]);
	return err;
}
