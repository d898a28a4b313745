// The security policy database of a namespace: policy objects, the
// tables that find them by index and by selector, insertion with its
// replacement rules, removal, flush and walks, the lifetime timer, table
// growth and the audit records of added and removed policies.
#include <ovrin/audit.h>
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/interrupt.h>
#include <ovrin/jhash.h>
#include <ovrin/mm.h>
#include <ovrin/mutex.h>
#include <ovrin/net_namespace.h>
#include <ovrin/rculist.h>
#include <ovrin/route.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/skbuff_queue.h>
#include <ovrin/slab.h>
#include <ovrin/socket.h>
#include <ovrin/timekeeping.h>
#include <ovrin/workqueue.h>
#include <ovrin/xfrm.h>

#include "xfrm_internal.h"

unsigned int xfrm_policy_hashmax = 1048576;

namespace {

DEFINE_MUTEX(hash_resize_mutex);

// How often a policy past its soft limit is reported again.
constexpr time64_t XFRM_KM_TIMEOUT = 30;
// The hold timer's first wait after packets moved to a replacement.
constexpr unsigned long XFRM_QUEUE_TMO_MIN = HZ / 10;

inline unsigned int idx_hash(u32 index, unsigned int hmask)
{
	return (index ^ (index >> 8)) & hmask;
}

inline u32 prefix_mask4(u8 bits)
{
	if (bits == 0)
		return 0;
	if (bits >= 32)
		return ~0u;
	return ~0u << (32 - bits);
}

// The same mask in network order.
inline __be32 net_prefix_mask4(u8 bits)
{
	if (bits >= 32)
		return ~0u;
	return htonl(prefix_mask4(bits));
}

u32 pref_hash6(const __be32 *a, unsigned int n)
{
	unsigned int pdw = n >> 5, pbi = n & 31;
	u32 initval = 0;
	if (pbi)
		initval = a[pdw] & htonl(~0u << (32 - pbi));
	return jhash2(reinterpret_cast<const u32 *>(a), pdw, initval);
}

// The hash of a pair of addresses taken to the given prefixes.
unsigned int addr_hash(const xfrm_address_t *daddr, const xfrm_address_t *saddr, u16 family, unsigned int hmask,
		       u8 dbits, u8 sbits)
{
	u32 h = 0;
	if (family == AF_INET)
		// Hashed in network order: whole addresses need no byte swap.
		h = jhash_2words(daddr->a4 & net_prefix_mask4(dbits), saddr->a4 & net_prefix_mask4(sbits), 0);
	else if (family == AF_INET6)
		h = pref_hash6(daddr->a6, dbits) ^ pref_hash6(saddr->a6, sbits);
	h ^= h >> 16;
	return h & hmask;
}

void policy_bits(const struct xfrm_policy_hash *htab, u16 family, u8 *dbits, u8 *sbits)
{
	if (family == AF_INET6) {
		*dbits = htab->dbits6;
		*sbits = htab->sbits6;
	} else {
		*dbits = htab->dbits4;
		*sbits = htab->sbits4;
	}
}

bool mark_equal(const struct xfrm_mark *a, const struct xfrm_mark *b)
{
	u32 av = a ? a->v : 0, am = a ? a->m : 0;
	return av == b->v && am == b->m;
}

} // namespace

bool xfrm_sec_ctx_match(const struct xfrm_sec_ctx *a, const struct xfrm_sec_ctx *b)
{
	if (!a || !b)
		return !a && !b;
	return a->ctx_sid == b->ctx_sid && a->ctx_doi == b->ctx_doi && a->ctx_alg == b->ctx_alg;
}

bool xfrm_selector_equal(const struct xfrm_selector *a, const struct xfrm_selector *b)
{
	return !memcmp(&a->daddr, &b->daddr, sizeof a->daddr) && !memcmp(&a->saddr, &b->saddr, sizeof a->saddr) &&
	       a->dport == b->dport && a->dport_mask == b->dport_mask && a->sport == b->sport &&
	       a->sport_mask == b->sport_mask && a->family == b->family && a->prefixlen_d == b->prefixlen_d &&
	       a->prefixlen_s == b->prefixlen_s && a->proto == b->proto && a->ifindex == b->ifindex &&
	       uid_eq(a->user, b->user);
}

// The exact bucket of a selector for dir, or null for an inexact one.
struct hlist_head *xfrm_policy_hash_bysel(struct net *net, const struct xfrm_selector *sel, u16 family, int dir)
{
	const struct xfrm_policy_hash *htab = &net->xfrm.policy_bydst[dir];
	u8 dbits, sbits;
	policy_bits(htab, family, &dbits, &sbits);
	if ((family == AF_INET || family == AF_INET6) && (sel->prefixlen_d < dbits || sel->prefixlen_s < sbits))
		return nullptr;
	return htab->table + addr_hash(&sel->daddr, &sel->saddr, family, htab->hmask, dbits, sbits);
}

// The bucket exact policies for these flow addresses are in.
struct hlist_head *xfrm_policy_hash_direct(struct net *net, const xfrm_address_t *daddr, const xfrm_address_t *saddr,
					   u16 family, int dir)
{
	const struct xfrm_policy_hash *htab = &net->xfrm.policy_bydst[dir];
	u8 dbits, sbits;
	policy_bits(htab, family, &dbits, &sbits);
	return htab->table + addr_hash(daddr, saddr, family, htab->hmask, dbits, sbits);
}

extern "C" struct hlist_head *xfrm_hash_alloc(unsigned int sz)
{
	if (sz <= PAGE_SIZE)
		return static_cast<struct hlist_head *>(kzalloc(sz, GFP_KERNEL));
	return reinterpret_cast<struct hlist_head *>(
		__get_free_pages(GFP_KERNEL | __GFP_NOWARN | __GFP_ZERO, get_order(sz)));
}

extern "C" void xfrm_hash_free(struct hlist_head *n, unsigned int sz)
{
	if (sz <= PAGE_SIZE)
		kfree(n);
	else
		free_pages(reinterpret_cast<unsigned long>(n), get_order(sz));
}

extern "C" struct xfrm_policy *xfrm_policy_alloc(struct net *net, gfp_t gfp)
{
	auto *policy = static_cast<struct xfrm_policy *>(kzalloc(sizeof(struct xfrm_policy), gfp));
	if (!policy)
		return nullptr;
	policy->xp_net = net;
	INIT_LIST_HEAD(&policy->walk.all);
	INIT_HLIST_NODE(&policy->bydst_inexact_list);
	INIT_HLIST_NODE(&policy->bydst);
	INIT_HLIST_NODE(&policy->byidx);
	refcount_set(&policy->refcnt, 1);
	skb_queue_head_init(&policy->polq.hold_queue);
	timer_setup(&policy->timer, xfrm_policy_timer, 0);
	timer_setup(&policy->polq.hold_timer, xfrm_policy_queue_process, 0);
	return policy;
}

namespace {

void policy_free_rcu(struct rcu_head *head)
{
	struct xfrm_policy *policy = container_of(head, struct xfrm_policy, rcu);
	security_xfrm_policy_free(policy->security);
	kfree(policy);
}

} // namespace

extern "C" void xfrm_policy_destroy(struct xfrm_policy *policy)
{
	BUG_ON(!policy->walk.dead);
	BUG_ON(timer_pending(&policy->timer) || timer_pending(&policy->polq.hold_timer));
	call_rcu(&policy->rcu, policy_free_rcu);
}

namespace {

time64_t now_seconds()
{
	return ktime_get_real_seconds();
}

unsigned long make_jiffies(time64_t secs)
{
	if (secs >= 8589934)
		return 0x7ffffffe;
	return static_cast<unsigned long>(static_cast<u32>(secs)) * HZ;
}

} // namespace

extern "C" void xfrm_policy_timer(struct timer_list *t)
{
	struct xfrm_policy *xp = from_timer(xp, t, timer);
	time64_t now = now_seconds();
	time64_t next = S64_MAX;
	bool warn = false;
	int dir = xp->index & 7;

	if (xp->walk.dead)
		goto out;

	if (xp->lft.hard_add_expires_seconds) {
		time64_t tmo = xp->lft.hard_add_expires_seconds + xp->curlft.add_time - now;
		if (tmo <= 0)
			goto expired;
		if (tmo < next)
			next = tmo;
	}
	if (xp->lft.hard_use_expires_seconds) {
		time64_t tmo = xp->lft.hard_use_expires_seconds +
			       (xp->curlft.use_time ? xp->curlft.use_time : xp->curlft.add_time) - now;
		if (tmo <= 0)
			goto expired;
		if (tmo < next)
			next = tmo;
	}
	if (xp->lft.soft_add_expires_seconds) {
		time64_t tmo = xp->lft.soft_add_expires_seconds + xp->curlft.add_time - now;
		if (tmo <= 0) {
			warn = true;
			tmo = XFRM_KM_TIMEOUT;
		}
		if (tmo < next)
			next = tmo;
	}
	if (xp->lft.soft_use_expires_seconds) {
		time64_t tmo = xp->lft.soft_use_expires_seconds +
			       (xp->curlft.use_time ? xp->curlft.use_time : xp->curlft.add_time) - now;
		if (tmo <= 0) {
			warn = true;
			tmo = XFRM_KM_TIMEOUT;
		}
		if (tmo < next)
			next = tmo;
	}

	if (warn)
		km_policy_expired(xp, dir, 0, 0);
	if (next != S64_MAX && !mod_timer(&xp->timer, jiffies + make_jiffies(next)))
		xfrm_pol_hold(xp);
out:
	xfrm_pol_put(xp);
	return;

expired:
	if (!xfrm_policy_delete(xp, dir))
		km_policy_expired(xp, dir, 1, 0);
	xfrm_pol_put(xp);
}

void xfrm_policy_link(struct xfrm_policy *pol, int dir)
{
	struct net *net = xp_net(pol);
	list_add(&pol->walk.all, &net->xfrm.policy_all);
	net->xfrm.policy_count[dir]++;
	if (dir < XFRM_POLICY_MAX && pol->type == XFRM_POLICY_TYPE_SUB)
		WRITE_ONCE(net->xfrm.policy_sub_count[dir], net->xfrm.policy_sub_count[dir] + 1);
	xfrm_pol_hold(pol);
}

// Takes pol out of every list and table (under the policy lock): pol, or
// null when it was no longer linked.
struct xfrm_policy *__xfrm_policy_unlink(struct xfrm_policy *pol, int dir)
{
	struct net *net = xp_net(pol);
	if (list_empty(&pol->walk.all))
		return nullptr;
	if (!hlist_unhashed(&pol->bydst) || !hlist_unhashed(&pol->bydst_inexact_list)) {
		hlist_del_init_rcu(&pol->bydst);
		hlist_del_init(&pol->bydst_inexact_list);
		hlist_del_init(&pol->byidx);
	}
	list_del_init(&pol->walk.all);
	net->xfrm.policy_count[dir]--;
	if (dir < XFRM_POLICY_MAX && pol->type == XFRM_POLICY_TYPE_SUB)
		WRITE_ONCE(net->xfrm.policy_sub_count[dir], net->xfrm.policy_sub_count[dir] - 1);
	return pol;
}

void xfrm_policy_kill(struct xfrm_policy *policy)
{
	WRITE_ONCE(policy->walk.dead, 1);
	atomic_inc(&policy->genid);
	if (del_timer(&policy->polq.hold_timer))
		xfrm_pol_put(policy);
	skb_queue_purge(&policy->polq.hold_queue);
	if (del_timer(&policy->timer))
		xfrm_pol_put(policy);
	xfrm_pol_put(policy);
}

// Packets held by a replaced policy wait on its successor.
void xfrm_policy_requeue(struct xfrm_policy *old, struct xfrm_policy *nw)
{
	struct xfrm_policy_queue *pq = &old->polq;
	if (skb_queue_empty(&pq->hold_queue))
		return;
	struct sk_buff_head list;
	__skb_queue_head_init(&list);
	{
		ovrin::spin_lock_bh_guard lock(pq->hold_queue.lock);
		skb_queue_splice_init(&pq->hold_queue, &list);
		if (del_timer(&pq->hold_timer))
			xfrm_pol_put(old);
	}
	pq = &nw->polq;
	ovrin::spin_lock_bh_guard lock(pq->hold_queue.lock);
	skb_queue_splice(&list, &pq->hold_queue);
	pq->timeout = XFRM_QUEUE_TMO_MIN;
	if (!mod_timer(&pq->hold_timer, jiffies))
		xfrm_pol_hold(nw);
}

u32 xfrm_gen_index(struct net *net, int dir, u32 index)
{
	for (;;) {
		u32 idx;
		if (!index) {
			idx = net->xfrm.idx_generator | dir;
			net->xfrm.idx_generator += 8;
		} else {
			idx = index;
			index = 0;
		}
		if (idx == 0)
			idx = 8;
		struct hlist_head *list = net->xfrm.policy_byidx + idx_hash(idx, net->xfrm.policy_idx_hmask);
		bool found = false;
		struct xfrm_policy *p;
		hlist_for_each_entry(p, list, byidx) {
			if (p->index == idx) {
				found = true;
				break;
			}
		}
		if (!found)
			return idx;
	}
}

namespace {

bool bydst_should_resize(struct net *net, int dir)
{
	unsigned int cnt = net->xfrm.policy_count[dir];
	unsigned int hmask = net->xfrm.policy_bydst[dir].hmask;
	return cnt > hmask && hmask + 1 < xfrm_policy_hashmax;
}

bool policy_equal(const struct xfrm_policy *a, const struct xfrm_policy *b)
{
	return a->type == b->type && a->if_id == b->if_id && xfrm_selector_equal(&a->selector, &b->selector) &&
	       a->mark.v == b->mark.v && a->mark.m == b->mark.m && xfrm_sec_ctx_match(a->security, b->security);
}

} // namespace

// Links policy into chain by the database's order: after every policy of
// lower or equal priority, so the newer of equal priorities comes later.
// Returns the equal policy it replaces, null, or -EEXIST for excl.  Off is
// the offset of the chain's node in a policy.
template <size_t Off>
static struct xfrm_policy *insert_list(struct hlist_head *chain, struct xfrm_policy *policy, bool excl)
{
	auto node = [](struct xfrm_policy *p) {
		return reinterpret_cast<struct hlist_node *>(reinterpret_cast<char *>(p) + Off);
	};
	struct xfrm_policy *newpos = nullptr, *delpol = nullptr;
	for (struct hlist_node *n = chain->first; n; n = n->next) {
		auto *pol = reinterpret_cast<struct xfrm_policy *>(reinterpret_cast<char *>(n) - Off);
		if (policy_equal(pol, policy) && !WARN_ON(delpol)) {
			if (excl)
				return static_cast<struct xfrm_policy *>(ERR_PTR(-EEXIST));
			delpol = pol;
			if (policy->priority > pol->priority)
				continue;
		} else if (policy->priority >= pol->priority) {
			newpos = pol;
			continue;
		}
		if (delpol)
			break;
	}
	if (newpos)
		hlist_add_behind_rcu(node(policy), node(newpos));
	else
		hlist_add_head_rcu(node(policy), chain);
	return delpol;
}

struct xfrm_policy *xfrm_policy_insert_list(struct hlist_head *chain, struct xfrm_policy *policy, bool excl)
{
	return insert_list<offsetof(struct xfrm_policy, bydst)>(chain, policy, excl);
}

extern "C" int xfrm_policy_insert(int dir, struct xfrm_policy *policy, int excl)
{
	struct net *net = xp_net(policy);
	struct xfrm_policy *delpol;
	{
		ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_policy_lock);
		struct hlist_head *chain = xfrm_policy_hash_bysel(net, &policy->selector, policy->family, dir);
		if (chain)
			delpol = xfrm_policy_insert_list(chain, policy, excl);
		else
			delpol = xfrm_policy_inexact_insert(policy, u8(dir), excl);
		if (IS_ERR(delpol))
			return PTR_ERR(delpol);

		xfrm_policy_link(policy, dir);
		// Cached routes may now need a bundle, or no longer.
		if (policy->family == AF_INET)
			rt_genid_bump_ipv4(net);

		if (delpol) {
			xfrm_policy_requeue(delpol, policy);
			__xfrm_policy_unlink(delpol, dir);
			policy->index = delpol->index;
		} else {
			policy->index = xfrm_gen_index(net, dir, policy->index);
		}
		hlist_add_head(&policy->byidx,
			       net->xfrm.policy_byidx + idx_hash(policy->index, net->xfrm.policy_idx_hmask));
		policy->curlft.add_time = now_seconds();
		policy->curlft.use_time = 0;
		if (!mod_timer(&policy->timer, jiffies + HZ))
			xfrm_pol_hold(policy);
	}
	if (delpol)
		xfrm_policy_kill(delpol);
	else if (bydst_should_resize(net, dir))
		schedule_work(&net->xfrm.policy_hash_work);
	return 0;
}

extern "C" int xfrm_policy_delete(struct xfrm_policy *pol, int dir)
{
	struct net *net = xp_net(pol);
	struct xfrm_policy *ret;
	{
		ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_policy_lock);
		ret = __xfrm_policy_unlink(pol, dir);
	}
	if (!ret)
		return -ENOENT;
	xfrm_policy_kill(ret);
	return 0;
}

// The held policy a lookup found, unlinked when asked to delete and the
// security module lets it go (its refusal goes to *err, the policy stays).
static struct xfrm_policy *take_found(struct xfrm_policy *pol, int dir, int delete_it, int *err)
{
	xfrm_pol_hold(pol);
	if (delete_it) {
		*err = security_xfrm_policy_delete(pol->security);
		if (*err)
			return pol;
		__xfrm_policy_unlink(pol, dir);
	}
	return pol;
}

extern "C" struct xfrm_policy *xfrm_policy_byid(struct net *net, const struct xfrm_mark *mark, u32 if_id, u8 type,
						int dir, u32 id, int delete_it, int *err)
{
	*err = -ENOENT;
	if (static_cast<int>(id & 7) != dir)
		return nullptr;
	*err = 0;
	struct xfrm_policy *ret = nullptr;
	{
		ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_policy_lock);
		struct hlist_head *chain = net->xfrm.policy_byidx + idx_hash(id, net->xfrm.policy_idx_hmask);
		struct xfrm_policy *pol;
		hlist_for_each_entry(pol, chain, byidx) {
			if (pol->type == type && pol->index == id && pol->if_id == if_id &&
			    mark_equal(mark, &pol->mark)) {
				ret = take_found(pol, dir, delete_it, err);
				break;
			}
		}
	}
	if (ret && delete_it && !*err)
		xfrm_policy_kill(ret);
	return ret;
}

extern "C" struct xfrm_policy *xfrm_policy_bysel_ctx(struct net *net, const struct xfrm_mark *mark, u32 if_id, u8 type,
						     int dir, struct xfrm_selector *sel, struct xfrm_sec_ctx *ctx,
						     int delete_it, int *err)
{
	*err = 0;
	struct xfrm_policy *ret = nullptr;
	auto matches = [&](const struct xfrm_policy *pol) {
		return pol->type == type && pol->if_id == if_id && mark_equal(mark, &pol->mark) &&
		       xfrm_selector_equal(sel, &pol->selector) && xfrm_sec_ctx_match(ctx, pol->security);
	};
	{
		ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_policy_lock);
		struct hlist_head *chain = xfrm_policy_hash_bysel(net, sel, sel->family, dir);
		struct xfrm_policy *pol;
		if (chain) {
			hlist_for_each_entry(pol, chain, bydst) {
				if (matches(pol)) {
					ret = take_found(pol, dir, delete_it, err);
					break;
				}
			}
		} else {
			struct xfrm_pol_inexact_bin *bin =
				xfrm_policy_inexact_lookup_rcu(net, type, sel->family, u8(dir), if_id);
			struct xfrm_pol_inexact_candidates cand;
			if (!xfrm_policy_find_inexact_candidates(&cand, bin, &sel->saddr, &sel->daddr))
				return nullptr;
			struct xfrm_policy *best = nullptr;
			for (struct hlist_head *list : cand.res) {
				if (!list)
					continue;
				hlist_for_each_entry(pol, list, bydst) {
					if (matches(pol)) {
						if (!best || pol->pos < best->pos)
							best = pol;
						break;
					}
				}
			}
			if (best)
				ret = take_found(best, dir, delete_it, err);
			if (delete_it)
				__xfrm_policy_inexact_prune_bin(bin, false);
		}
	}
	if (ret && delete_it && !*err)
		xfrm_policy_kill(ret);
	return ret;
}

extern "C" int xfrm_policy_flush(struct net *net, u8 type, bool task_valid)
{
	int cnt = 0;
	spin_lock_bh(&net->xfrm.xfrm_policy_lock);
	struct xfrm_policy *pol;
	list_for_each_entry(pol, &net->xfrm.policy_all, walk.all) {
		if (pol->walk.dead || (pol->index & 7) >= XFRM_POLICY_MAX || pol->type != type)
			continue;
		int err = security_xfrm_policy_delete(pol->security);
		if (err) {
			xfrm_audit_policy_delete(pol, 0, task_valid);
			spin_unlock_bh(&net->xfrm.xfrm_policy_lock);
			return err;
		}
	}
again:
	list_for_each_entry(pol, &net->xfrm.policy_all, walk.all) {
		if (pol->walk.dead)
			continue;
		int dir = pol->index & 7;
		if (dir >= XFRM_POLICY_MAX || pol->type != type)
			continue;
		__xfrm_policy_unlink(pol, dir);
		spin_unlock_bh(&net->xfrm.xfrm_policy_lock);
		cnt++;
		xfrm_audit_policy_delete(pol, 1, task_valid);
		xfrm_policy_kill(pol);
		spin_lock_bh(&net->xfrm.xfrm_policy_lock);
		goto again;
	}
	if (cnt)
		__xfrm_policy_inexact_flush(net);
	spin_unlock_bh(&net->xfrm.xfrm_policy_lock);
	return cnt ? 0 : -ESRCH;
}

extern "C" void xfrm_policy_walk_init(struct xfrm_policy_walk *walk, u8 type)
{
	INIT_LIST_HEAD(&walk->walk.all);
	walk->walk.dead = 1;
	walk->type = type;
	walk->seq = 0;
}

extern "C" int xfrm_policy_walk(struct net *net, struct xfrm_policy_walk *walk,
				int (*func)(struct xfrm_policy *, int, int, void *), void *data)
{
	if (walk->type >= XFRM_POLICY_TYPE_MAX && walk->type != XFRM_POLICY_TYPE_ANY)
		return -EINVAL;
	if (list_empty(&walk->walk.all) && walk->seq != 0)
		return 0;

	int error = 0;
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_policy_lock);
	struct xfrm_policy_walk_entry *x;
	if (list_empty(&walk->walk.all))
		x = list_first_entry(&net->xfrm.policy_all, struct xfrm_policy_walk_entry, all);
	else
		x = list_first_entry(&walk->walk.all, struct xfrm_policy_walk_entry, all);
	list_for_each_entry_from(x, &net->xfrm.policy_all, all) {
		if (x->dead)
			continue;
		struct xfrm_policy *pol = container_of(x, struct xfrm_policy, walk);
		if (walk->type != XFRM_POLICY_TYPE_ANY && walk->type != pol->type)
			continue;
		error = func(pol, pol->index & 7, walk->seq, data);
		if (error) {
			list_move_tail(&walk->walk.all, &x->all);
			return error;
		}
		walk->seq++;
	}
	if (walk->seq == 0)
		return -ENOENT;
	list_del_init(&walk->walk.all);
	return 0;
}

extern "C" void xfrm_policy_walk_done(struct xfrm_policy_walk *walk, struct net *net)
{
	if (list_empty(&walk->walk.all))
		return;
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_policy_lock);
	list_del(&walk->walk.all);
}

extern "C" void xfrm_spd_getinfo(struct net *net, struct xfrmk_spdinfo *si)
{
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_policy_lock);
	si->incnt = net->xfrm.policy_count[XFRM_POLICY_IN];
	si->outcnt = net->xfrm.policy_count[XFRM_POLICY_OUT];
	si->fwdcnt = net->xfrm.policy_count[XFRM_POLICY_FWD];
	si->inscnt = net->xfrm.policy_count[XFRM_POLICY_IN + XFRM_POLICY_MAX];
	si->outscnt = net->xfrm.policy_count[XFRM_POLICY_OUT + XFRM_POLICY_MAX];
	si->fwdscnt = net->xfrm.policy_count[XFRM_POLICY_FWD + XFRM_POLICY_MAX];
	si->spdhcnt = net->xfrm.policy_idx_hmask;
	si->spdhmcnt = xfrm_policy_hashmax;
}

struct mutex &xfrm_hash_resize_mutex()
{
	return hash_resize_mutex;
}

// Growth of the tables.

namespace {

// Moves one old bucket into the new table in runs, keeping the order of
// policies that meet again in one new bucket.
void dst_hash_transfer(struct net *net, struct hlist_head *list, struct hlist_head *ndsttable, unsigned int nhashmask,
		       int dir)
{
	u8 dbits, sbits;
	policy_bits(&net->xfrm.policy_bydst[dir], AF_INET, &dbits, &sbits);
	while (!hlist_empty(list)) {
		struct hlist_node *entry0 = nullptr;
		unsigned int h0 = 0;
		struct xfrm_policy *pol;
		struct hlist_node *tmp;
		hlist_for_each_entry_safe(pol, tmp, list, bydst) {
			u8 db = dbits, sb = sbits;
			policy_bits(&net->xfrm.policy_bydst[dir], pol->family, &db, &sb);
			unsigned int h =
				addr_hash(&pol->selector.daddr, &pol->selector.saddr, pol->family, nhashmask, db, sb);
			if (!entry0) {
				hlist_del_init_rcu(&pol->bydst);
				hlist_add_head_rcu(&pol->bydst, ndsttable + h);
				h0 = h;
			} else {
				if (h != h0)
					continue;
				hlist_del_init_rcu(&pol->bydst);
				hlist_add_behind_rcu(&pol->bydst, entry0);
			}
			entry0 = &pol->bydst;
		}
	}
}

void bydst_resize(struct net *net, int dir)
{
	struct xfrm_policy_hash *htab = &net->xfrm.policy_bydst[dir];
	unsigned int hmask = htab->hmask;
	unsigned int nhashmask = ((hmask + 1) << 1) - 1;
	struct hlist_head *ndst = xfrm_hash_alloc((nhashmask + 1) * sizeof(struct hlist_head));
	if (!ndst)
		return;
	struct hlist_head *odst;
	{
		ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_policy_lock);
		write_seqcount_begin(&net->xfrm.xfrm_policy_hash_generation);
		odst = htab->table;
		for (int i = static_cast<int>(hmask); i >= 0; i--)
			dst_hash_transfer(net, odst + i, ndst, nhashmask, dir);
		htab->table = ndst;
		htab->hmask = nhashmask;
		write_seqcount_end(&net->xfrm.xfrm_policy_hash_generation);
	}
	synchronize_rcu();
	xfrm_hash_free(odst, (hmask + 1) * sizeof(struct hlist_head));
}

void byidx_resize(struct net *net)
{
	unsigned int hmask = net->xfrm.policy_idx_hmask;
	unsigned int nhashmask = ((hmask + 1) << 1) - 1;
	struct hlist_head *nidx = xfrm_hash_alloc((nhashmask + 1) * sizeof(struct hlist_head));
	if (!nidx)
		return;
	struct hlist_head *oidx;
	{
		ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_policy_lock);
		oidx = net->xfrm.policy_byidx;
		for (int i = static_cast<int>(hmask); i >= 0; i--) {
			struct xfrm_policy *pol;
			struct hlist_node *tmp;
			hlist_for_each_entry_safe(pol, tmp, oidx + i, byidx)
				hlist_add_head(&pol->byidx, nidx + idx_hash(pol->index, nhashmask));
		}
		net->xfrm.policy_byidx = nidx;
		net->xfrm.policy_idx_hmask = nhashmask;
	}
	xfrm_hash_free(oidx, (hmask + 1) * sizeof(struct hlist_head));
}

void hash_resize(struct work_struct *work)
{
	struct net *net = container_of(work, struct net, xfrm.policy_hash_work);
	ovrin::mutex_guard guard(hash_resize_mutex);
	unsigned int total = 0;
	for (int dir = 0; dir < XFRM_POLICY_MAX; dir++) {
		total += net->xfrm.policy_count[dir];
		if (bydst_should_resize(net, dir))
			bydst_resize(net, dir);
	}
	if (total > net->xfrm.policy_idx_hmask && net->xfrm.policy_idx_hmask + 1 < xfrm_policy_hashmax)
		byidx_resize(net);
}

} // namespace

// Audit records.

namespace {

struct audit_buffer *audit_start(const char *op)
{
	if (audit_enabled == AUDIT_OFF)
		return nullptr;
	struct audit_buffer *ab = audit_log_start(nullptr, GFP_ATOMIC, AUDIT_REC_IPSEC);
	if (!ab)
		return nullptr;
	audit_log_format(ab, "op=%s", op);
	return ab;
}

void audit_policyinfo(struct xfrm_policy *xp, struct audit_buffer *ab)
{
	const struct xfrm_sec_ctx *ctx = xp->security;
	const struct xfrm_selector *sel = &xp->selector;
	if (ctx)
		audit_log_format(ab, " sec_alg=%u sec_doi=%u sec_obj=%s", ctx->ctx_alg, ctx->ctx_doi, ctx->ctx_str);
	if (sel->family == AF_INET) {
		audit_log_format(ab, " src=%pI4", &sel->saddr.a4);
		if (sel->prefixlen_s != 32)
			audit_log_format(ab, " src_prefixlen=%d", sel->prefixlen_s);
		audit_log_format(ab, " dst=%pI4", &sel->daddr.a4);
		if (sel->prefixlen_d != 32)
			audit_log_format(ab, " dst_prefixlen=%d", sel->prefixlen_d);
	} else if (sel->family == AF_INET6) {
		audit_log_format(ab, " src=%pI6", sel->saddr.a6);
		if (sel->prefixlen_s != 128)
			audit_log_format(ab, " src_prefixlen=%d", sel->prefixlen_s);
		audit_log_format(ab, " dst=%pI6", sel->daddr.a6);
		if (sel->prefixlen_d != 128)
			audit_log_format(ab, " dst_prefixlen=%d", sel->prefixlen_d);
	}
}

void audit_policy(const char *op, struct xfrm_policy *xp, int result, bool task_valid)
{
	struct audit_buffer *ab = audit_start(op);
	if (!ab)
		return;
	xfrm_audit_helper_usrinfo(task_valid, ab);
	audit_log_format(ab, " res=%u", result);
	audit_policyinfo(xp, ab);
	audit_log_end(ab);
}

} // namespace

// The acting task's identity in an IPsec record: its login uid, session
// and label, or unset (4294967295) when no task acts.
void xfrm_audit_helper_usrinfo(bool task_valid, struct audit_buffer *ab)
{
	unsigned int auid = task_valid ? audit_get_loginuid(current) : 4294967295u;
	unsigned int ses = task_valid ? audit_get_sessionid(current) : 4294967295u;
	audit_log_format(ab, " auid=%u ses=%u", auid, ses);
	audit_log_task_context(ab);
}

extern "C" void xfrm_audit_policy_add(struct xfrm_policy *xp, int result, bool task_valid)
{
	audit_policy("SPD-add", xp, result, task_valid);
}

extern "C" void xfrm_audit_policy_delete(struct xfrm_policy *xp, int result, bool task_valid)
{
	audit_policy("SPD-delete", xp, result, task_valid);
}

// The policy side of a namespace.

extern "C" int xfrm_policy_init(struct net *net)
{
	static constinit bool table_made = false;
	if (!table_made) {
		xfrm_dst_cache = kmem_cache_create("xfrm_dst_cache", sizeof(struct xfrm_dst), 0,
						   SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
		BUG_ON(xfrm_policy_inexact_table_init());
		table_made = true;
	}
	constexpr unsigned int hmask = 8 - 1;
	constexpr unsigned int sz = (hmask + 1) * sizeof(struct hlist_head);
	net->xfrm.policy_byidx = xfrm_hash_alloc(sz);
	if (!net->xfrm.policy_byidx)
		return -ENOMEM;
	net->xfrm.policy_idx_hmask = hmask;
	for (int dir = 0; dir < XFRM_POLICY_MAX; dir++) {
		net->xfrm.policy_count[dir] = 0;
		net->xfrm.policy_count[XFRM_POLICY_MAX + dir] = 0;
		net->xfrm.policy_sub_count[dir] = 0;
		INIT_HLIST_HEAD(&net->xfrm.policy_inexact[dir]);
		struct xfrm_policy_hash *htab = &net->xfrm.policy_bydst[dir];
		htab->table = xfrm_hash_alloc(sz);
		if (!htab->table) {
			while (--dir >= 0)
				xfrm_hash_free(net->xfrm.policy_bydst[dir].table, sz);
			xfrm_hash_free(net->xfrm.policy_byidx, sz);
			return -ENOMEM;
		}
		htab->hmask = hmask;
		htab->dbits4 = 32;
		htab->sbits4 = 32;
		htab->dbits6 = 128;
		htab->sbits6 = 128;
	}
	net->xfrm.policy_hthresh.lbits4 = 32;
	net->xfrm.policy_hthresh.rbits4 = 32;
	net->xfrm.policy_hthresh.lbits6 = 128;
	net->xfrm.policy_hthresh.rbits6 = 128;
	INIT_LIST_HEAD(&net->xfrm.policy_all);
	INIT_LIST_HEAD(&net->xfrm.inexact_bins);
	INIT_WORK(&net->xfrm.policy_hash_work, hash_resize);
	INIT_WORK(&net->xfrm.policy_hthresh.work, xfrm_hash_rebuild);
	return 0;
}

extern "C" void xfrm_policy_fini(struct net *net)
{
	flush_work(&net->xfrm.policy_hash_work);
	flush_work(&net->xfrm.policy_hthresh.work);
	xfrm_policy_flush(net, XFRM_POLICY_TYPE_SUB, false);
	xfrm_policy_flush(net, XFRM_POLICY_TYPE_MAIN, false);
	WARN_ON(!list_empty(&net->xfrm.policy_all));
	for (int dir = 0; dir < XFRM_POLICY_MAX; dir++) {
		struct xfrm_policy_hash *htab = &net->xfrm.policy_bydst[dir];
		WARN_ON(!hlist_empty(&net->xfrm.policy_inexact[dir]));
		WARN_ON(!hlist_empty(htab->table));
		xfrm_hash_free(htab->table, (htab->hmask + 1) * sizeof(struct hlist_head));
	}
	WARN_ON(!hlist_empty(net->xfrm.policy_byidx));
	xfrm_hash_free(net->xfrm.policy_byidx, (net->xfrm.policy_idx_hmask + 1) * sizeof(struct hlist_head));
	ovrin::spin_lock_bh_guard lock(net->xfrm.xfrm_policy_lock);
	struct xfrm_pol_inexact_bin *bin, *t;
	list_for_each_entry_safe(bin, t, &net->xfrm.inexact_bins, inexact_bins)
		__xfrm_policy_inexact_prune_bin(bin, true);
}
