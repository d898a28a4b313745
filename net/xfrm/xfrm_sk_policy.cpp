// Sockets' own IPsec policies: one per direction, on the namespace's list
// of policies (directions 3 and 4) but never in its tables, found before
// the namespace's own, copied to a child socket and let go with the
// socket.
#include "xfrm_internal.h"

#include <ovrin/errno.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/xfrm.h>

namespace {

struct xfrm_policy *clone_policy(const struct xfrm_policy *old, int dir)
{
	struct xfrm_policy *p = xfrm_policy_alloc(xp_net(old), GFP_ATOMIC);
	if (!p)
		return nullptr;
	p->selector = old->selector;
	if (old->security) {
		if (security_xfrm_policy_clone(old->security, &p->security)) {
			p->walk.dead = 1;
			xfrm_policy_destroy(p);
			return nullptr;
		}
	}
	p->lft = old->lft;
	p->curlft = old->curlft;
	p->mark = old->mark;
	p->if_id = old->if_id;
	p->action = old->action;
	p->flags = old->flags;
	p->xfrm_nr = old->xfrm_nr;
	p->index = old->index;
	p->type = old->type;
	p->family = old->family;
	memcpy(p->xfrm_vec, old->xfrm_vec, sizeof(p->xfrm_vec[0]) * old->xfrm_nr);
	struct net *net = xp_net(old);
	{
		ovrin::spin_lock_bh_guard g(net->xfrm.xfrm_policy_lock);
		xfrm_policy_link(p, XFRM_POLICY_MAX + dir);
	}
	// The list keeps its reference; the child's slot uses it.
	xfrm_pol_put(p);
	return p;
}

} // namespace

extern "C" struct xfrm_policy *xfrm_sk_policy_lookup(const struct sock *sk, int dir, const struct flowi *fl, u16 family,
						     u32 if_id)
{
	struct xfrm_policy *pol;
	rcu_read_lock();
again:
	pol = READ_ONCE(sk->sk_policy[dir]);
	if (pol) {
		if (pol->family != family || !xfrm_selector_match(&pol->selector, fl, family) ||
		    (sk->sk_mark & pol->mark.m) != pol->mark.v || pol->if_id != if_id) {
			pol = nullptr;
		} else {
			int err = security_xfrm_policy_lookup(pol->security, fl->flowi_secid, u8(dir));
			if (!err) {
				if (!refcount_inc_not_zero(&pol->refcnt))
					goto again;
			} else {
				pol = err == -ESRCH ? nullptr : static_cast<struct xfrm_policy *>(ERR_PTR(err));
			}
		}
	}
	rcu_read_unlock();
	return pol;
}

extern "C" int xfrm_sk_policy_insert(struct sock *sk, int dir, struct xfrm_policy *pol)
{
	if (pol && pol->type != XFRM_POLICY_TYPE_MAIN)
		return -EINVAL;
	struct net *net = sock_net(sk);
	struct xfrm_policy *old;
	{
		ovrin::spin_lock_bh_guard g(net->xfrm.xfrm_policy_lock);
		old = sk->sk_policy[dir];
		if (pol) {
			pol->curlft.add_time = u64(ktime_get_real_seconds());
			pol->index = xfrm_gen_index(net, XFRM_POLICY_MAX + dir, 0);
			xfrm_policy_link(pol, XFRM_POLICY_MAX + dir);
		}
		WRITE_ONCE(sk->sk_policy[dir], pol);
		if (old) {
			if (pol)
				xfrm_policy_requeue(old, pol);
			__xfrm_policy_unlink(old, XFRM_POLICY_MAX + dir);
		}
	}
	if (old)
		xfrm_policy_kill(old);
	return 0;
}

extern "C" int __xfrm_sk_clone_policy(struct sock *sk, const struct sock *osk)
{
	for (int i = 0; i < 2; i++) {
		const struct xfrm_policy *p = osk->sk_policy[i];
		if (!p)
			continue;
		struct xfrm_policy *np = clone_policy(p, i);
		if (!np)
			return -ENOMEM;
		WRITE_ONCE(sk->sk_policy[i], np);
	}
	return 0;
}

extern "C" void xfrm_sk_free_policy(struct sock *sk)
{
	for (int i = 0; i < 2; i++) {
		struct xfrm_policy *pol = sk->sk_policy[i];
		if (pol) {
			xfrm_policy_delete(pol, XFRM_POLICY_MAX + i);
			sk->sk_policy[i] = nullptr;
		}
	}
}
