// Inexact policies: the bins and prefix trees that hold policies whose
// selectors are too wide for an exact bucket, flow matching, the lookup of
// the best policy for a flow, and the rebuild of every table when the
// prefix thresholds change.
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/jhash.h>
#include <ovrin/mutex.h>
#include <ovrin/net_namespace.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/socket.h>
#include <ovrin/string.h>
#include <ovrin/workqueue.h>
#include <ovrin/xfrm.h>
#include <uapi/ovrin/in.h>

#include "xfrm_internal.h"

namespace {

constinit struct rhashtable xfrm_policy_inexact_table = {};

u32 key_hash(const struct xfrm_pol_inexact_key *k, u32 seed)
{
	return jhash_3words(u32(k->type) << 24 | u32(k->dir) << 16 | k->family, k->if_id, k->net->hash_mix, seed);
}

u32 bin_hashfn(const void *data, u32, u32 seed)
{
	return key_hash(static_cast<const struct xfrm_pol_inexact_key *>(data), seed);
}

u32 bin_obj_hashfn(const void *data, u32, u32 seed)
{
	return key_hash(&static_cast<const struct xfrm_pol_inexact_bin *>(data)->k, seed);
}

int bin_obj_cmpfn(struct rhashtable_compare_arg *arg, const void *ptr)
{
	auto *key = static_cast<const struct xfrm_pol_inexact_key *>(arg->key);
	auto *b = static_cast<const struct xfrm_pol_inexact_bin *>(ptr);
	if (b->k.net != key->net || b->k.dir != key->dir || b->k.type != key->type || b->k.family != key->family ||
	    b->k.if_id != key->if_id)
		return 1;
	return 0;
}

constexpr struct rhashtable_params bin_params = {
	.key_len = sizeof(struct xfrm_pol_inexact_key),
	.key_offset = offsetof(struct xfrm_pol_inexact_bin, k),
	.head_offset = offsetof(struct xfrm_pol_inexact_bin, head),
	.automatic_shrinking = true,
	.hashfn = bin_hashfn,
	.obj_hashfn = bin_obj_hashfn,
	.obj_cmpfn = bin_obj_cmpfn,
};

bool policy_equal(const struct xfrm_policy *a, const struct xfrm_policy *b)
{
	return a->type == b->type && a->if_id == b->if_id && xfrm_selector_equal(&a->selector, &b->selector) &&
	       a->mark.v == b->mark.v && a->mark.m == b->mark.m && xfrm_sec_ctx_match(a->security, b->security);
}

// Whether an address is wide for its family: all zero or a short prefix.
bool addr_wide(const xfrm_address_t *a, u16 family, u8 prefixlen)
{
	static constexpr u32 zero[4] = {};
	if (family == AF_INET)
		return !a->a4 || prefixlen < 16;
	if (family == AF_INET6)
		return !memcmp(a->all, zero, sizeof zero) || prefixlen < 48;
	return false;
}

int cmp_u32(u32 a, u32 b)
{
	return a < b ? -1 : a > b ? 1 : 0;
}

// a against b under the first prefixlen bits.
int addr_delta(const xfrm_address_t *a, const xfrm_address_t *b, u8 prefixlen, u16 family)
{
	if (family == AF_INET) {
		if (!prefixlen)
			return 0;
		u32 mask = prefixlen >= 32 ? ~0u : ~0u << (32 - prefixlen);
		return cmp_u32(ntohl(a->a4) & mask, ntohl(b->a4) & mask);
	}
	if (family == AF_INET6) {
		unsigned int pdw = prefixlen >> 5, pbi = prefixlen & 31;
		if (pdw) {
			int delta = memcmp(a->a6, b->a6, pdw << 2);
			if (delta)
				return delta;
		}
		if (pbi) {
			u32 mask = ~0u << (32 - pbi);
			return cmp_u32(ntohl(a->a6[pdw]) & mask, ntohl(b->a6[pdw]) & mask);
		}
	}
	return 0;
}

struct xfrm_pol_inexact_node *node_of(struct rb_node *rn)
{
	return rb_entry(rn, struct xfrm_pol_inexact_node, node);
}

struct xfrm_pol_inexact_node *tree_search(const struct rb_root *r, const seqcount_t *count, const xfrm_address_t *addr,
					  u16 family)
{
	for (;;) {
		unsigned int seq = read_seqcount_begin(count);
		for (struct rb_node *rn = READ_ONCE(r->rb_node); rn;) {
			struct xfrm_pol_inexact_node *n = node_of(rn);
			int delta = addr_delta(addr, &n->addr, n->prefixlen, family);
			if (delta < 0)
				rn = READ_ONCE(rn->rb_left);
			else if (delta > 0)
				rn = READ_ONCE(rn->rb_right);
			else
				return n;
		}
		if (!read_seqcount_retry(count, seq))
			return nullptr;
	}
}

// Puts the marked policies back into n's list, oldest first, by priority
// and then age.
void list_reinsert(struct net *net, struct xfrm_pol_inexact_node *n, u16 family)
{
	unsigned int matched_s = 0, matched_d = 0;
	struct xfrm_policy *policy;
	list_for_each_entry_reverse(policy, &net->xfrm.policy_all, walk.all) {
		if (policy->walk.dead || !policy->bydst_reinsert)
			continue;
		WARN_ON_ONCE(policy->family != family);
		policy->bydst_reinsert = false;
		struct hlist_node *newpos = nullptr;
		struct xfrm_policy *p;
		hlist_for_each_entry(p, &n->hhead, bydst) {
			if (policy->priority > p->priority || (policy->priority == p->priority && policy->pos > p->pos))
				newpos = &p->bydst;
			else
				break;
		}
		if (newpos)
			hlist_add_behind_rcu(&policy->bydst, newpos);
		else
			hlist_add_head_rcu(&policy->bydst, &n->hhead);
		// Every policy of a node's list lies within its prefix by the
		// same address.
		bool by_s = addr_delta(&policy->selector.saddr, &n->addr, n->prefixlen, family) == 0;
		bool by_d = addr_delta(&policy->selector.daddr, &n->addr, n->prefixlen, family) == 0;
		if (by_s && by_d)
			continue;
		WARN_ON_ONCE(!by_s && !by_d);
		matched_s += by_s;
		matched_d += by_d;
		WARN_ON_ONCE(matched_s && matched_d);
	}
}

// Takes every policy out of a node's list, marked for re-insertion.
void mark_for_reinsert(struct xfrm_pol_inexact_node *n)
{
	struct xfrm_policy *p;
	struct hlist_node *tmp;
	hlist_for_each_entry_safe(p, tmp, &n->hhead, bydst) {
		p->bydst_reinsert = true;
		hlist_del_init_rcu(&p->bydst);
	}
}

// Re-inserts node r (no subtree) into tree t, merging it into a node that
// overlaps it.
void node_reinsert(struct net *net, struct xfrm_pol_inexact_node *r, struct rb_root *t, u16 family)
{
	WARN_ON_ONCE(!RB_EMPTY_ROOT(&r->root));
restart:
	struct rb_node **p = &t->rb_node, *parent = nullptr;
	while (*p) {
		parent = *p;
		struct xfrm_pol_inexact_node *node = node_of(*p);
		u8 prefixlen = node->prefixlen < r->prefixlen ? node->prefixlen : r->prefixlen;
		int delta = addr_delta(&r->addr, &node->addr, prefixlen, family);
		if (delta < 0) {
			p = &parent->rb_left;
		} else if (delta > 0) {
			p = &parent->rb_right;
		} else {
			bool same = node->prefixlen == r->prefixlen;
			mark_for_reinsert(r);
			node->prefixlen = prefixlen;
			list_reinsert(net, node, family);
			if (same) {
				kfree_rcu(r, rcu);
				return;
			}
			rb_erase(&node->node, t);
			kfree_rcu(r, rcu);
			r = node;
			goto restart;
		}
	}
	rb_link_node(&r->node, parent, p);
	rb_insert_color(&r->node, t);
}

// Moves v's subtree and policies into n.
void node_merge(struct net *net, struct xfrm_pol_inexact_node *v, struct xfrm_pol_inexact_node *n, u16 family)
{
	while (struct rb_node *rn = rb_first(&v->root)) {
		struct xfrm_pol_inexact_node *node = node_of(rn);
		rb_erase(rn, &v->root);
		node_reinsert(net, node, &n->root, family);
	}
	mark_for_reinsert(v);
	list_reinsert(net, n, family);
}

struct xfrm_pol_inexact_node *node_alloc(const xfrm_address_t *addr, u8 prefixlen)
{
	auto *n =
		static_cast<struct xfrm_pol_inexact_node *>(kzalloc(sizeof(struct xfrm_pol_inexact_node), GFP_ATOMIC));
	if (n) {
		n->addr = *addr;
		n->prefixlen = prefixlen;
	}
	return n;
}

// The node of addr/prefixlen in tree root, made (absorbing the nodes the
// new prefix covers) when none covers it; null when memory is short.
struct xfrm_pol_inexact_node *node_insert(struct net *net, struct rb_root *root, const xfrm_address_t *addr, u16 family,
					  u8 prefixlen)
{
	struct xfrm_pol_inexact_node *cached = nullptr;
	struct rb_node **p, *parent;
restart:
	p = &root->rb_node;
	parent = nullptr;
	while (*p) {
		parent = *p;
		struct xfrm_pol_inexact_node *node = node_of(*p);
		int delta = addr_delta(addr, &node->addr, node->prefixlen, family);
		if (delta == 0 && prefixlen >= node->prefixlen) {
			WARN_ON_ONCE(cached);
			return node;
		}
		p = delta < 0 ? &parent->rb_left : &parent->rb_right;
		if (prefixlen < node->prefixlen && addr_delta(addr, &node->addr, prefixlen, family) == 0) {
			// node lies inside the new, shorter prefix.
			rb_erase(&node->node, root);
			if (!cached) {
				node->addr = *addr;
				node->prefixlen = prefixlen;
				cached = node;
			} else {
				node_merge(net, node, cached, family);
				kfree_rcu(node, rcu);
			}
			goto restart;
		}
	}
	struct xfrm_pol_inexact_node *node = cached ? cached : node_alloc(addr, prefixlen);
	if (!node)
		return nullptr;
	rb_link_node(&node->node, parent, p);
	rb_insert_color(&node->node, root);
	return node;
}

struct xfrm_pol_inexact_bin *bin_alloc(const struct xfrm_policy *pol, u8 dir)
{
	struct net *net = xp_net(pol);
	struct xfrm_pol_inexact_key k = {
		.net = net, .if_id = pol->if_id, .family = pol->family, .dir = dir, .type = pol->type};
	auto *bin = static_cast<struct xfrm_pol_inexact_bin *>(
		rhashtable_lookup_fast(&xfrm_policy_inexact_table, &k, bin_params));
	if (bin)
		return bin;
	bin = static_cast<struct xfrm_pol_inexact_bin *>(kzalloc(sizeof(*bin), GFP_ATOMIC));
	if (!bin)
		return nullptr;
	bin->k = k;
	INIT_HLIST_HEAD(&bin->hhead);
	bin->root_d = RB_ROOT;
	bin->root_s = RB_ROOT;
	auto *prev = static_cast<struct xfrm_pol_inexact_bin *>(
		rhashtable_lookup_get_insert_fast(&xfrm_policy_inexact_table, &bin->head, bin_params));
	if (!prev) {
		list_add(&bin->inexact_bins, &net->xfrm.inexact_bins);
		return bin;
	}
	kfree(bin);
	return IS_ERR(prev) ? nullptr : prev;
}

// The list of bin b an inexact policy goes into, made as needed.
struct hlist_head *alloc_chain(struct xfrm_pol_inexact_bin *b, struct xfrm_policy *policy)
{
	struct net *net = xp_net(policy);
	const struct xfrm_selector *sel = &policy->selector;
	u16 family = policy->family;
	bool d_wide = addr_wide(&sel->daddr, family, sel->prefixlen_d);
	bool s_wide = addr_wide(&sel->saddr, family, sel->prefixlen_s);
	if (d_wide && s_wide)
		return &b->hhead;
	struct xfrm_pol_inexact_node *n;
	write_seqcount_begin(&b->count);
	if (d_wide) {
		n = node_insert(net, &b->root_s, &sel->saddr, family, sel->prefixlen_s);
	} else {
		n = node_insert(net, &b->root_d, &sel->daddr, family, sel->prefixlen_d);
		if (n && !s_wide)
			n = node_insert(net, &n->root, &sel->saddr, family, sel->prefixlen_s);
	}
	write_seqcount_end(&b->count);
	return n ? &n->hhead : nullptr;
}

void gc_tree(struct rb_root *r, bool net_exit)
{
	struct rb_node *rn = rb_first(r);
	while (rn) {
		struct xfrm_pol_inexact_node *node = node_of(rn);
		gc_tree(&node->root, net_exit);
		rn = rb_next(rn);
		if (!hlist_empty(&node->hhead) || !RB_EMPTY_ROOT(&node->root)) {
			WARN_ON_ONCE(net_exit);
			continue;
		}
		rb_erase(&node->node, r);
		kfree_rcu(node, rcu);
	}
}

// The inexact list of a direction: by priority, the newer of equal ones
// later, numbered in order.
void insert_inexact_list(struct hlist_head *chain, struct xfrm_policy *policy)
{
	struct xfrm_policy *pol, *delpol = nullptr;
	struct hlist_node *newpos = nullptr;
	hlist_for_each_entry(pol, chain, bydst_inexact_list) {
		if (policy_equal(pol, policy) && !WARN_ON(delpol)) {
			delpol = pol;
			if (policy->priority > pol->priority)
				continue;
		} else if (policy->priority >= pol->priority) {
			newpos = &pol->bydst_inexact_list;
			continue;
		}
		if (delpol)
			break;
	}
	if (newpos)
		hlist_add_behind_rcu(&policy->bydst_inexact_list, newpos);
	else
		hlist_add_head_rcu(&policy->bydst_inexact_list, chain);
	u32 i = 0;
	hlist_for_each_entry(pol, chain, bydst_inexact_list)
		pol->pos = i++;
}

} // namespace

extern "C" int xfrm_policy_inexact_table_init(void)
{
	return rhashtable_init(&xfrm_policy_inexact_table, &bin_params);
}

extern "C" struct xfrm_policy *xfrm_policy_inexact_insert(struct xfrm_policy *policy, u8 dir, int excl)
{
	struct net *net = xp_net(policy);
	struct xfrm_pol_inexact_bin *bin = bin_alloc(policy, dir);
	if (!bin)
		return static_cast<struct xfrm_policy *>(ERR_PTR(-ENOMEM));
	struct hlist_head *chain = alloc_chain(bin, policy);
	if (!chain) {
		__xfrm_policy_inexact_prune_bin(bin, false);
		return static_cast<struct xfrm_policy *>(ERR_PTR(-ENOMEM));
	}
	struct xfrm_policy *delpol = xfrm_policy_insert_list(chain, policy, excl);
	if (IS_ERR(delpol)) {
		__xfrm_policy_inexact_prune_bin(bin, false);
		return delpol;
	}
	insert_inexact_list(&net->xfrm.policy_inexact[dir], policy);
	if (delpol)
		__xfrm_policy_inexact_prune_bin(bin, false);
	return delpol;
}

extern "C" struct xfrm_pol_inexact_bin *xfrm_policy_inexact_lookup_rcu(struct net *net, u8 type, u16 family, u8 dir,
								       u32 if_id)
{
	struct xfrm_pol_inexact_key k = {.net = net, .if_id = if_id, .family = family, .dir = dir, .type = type};
	return static_cast<struct xfrm_pol_inexact_bin *>(
		rhashtable_lookup(&xfrm_policy_inexact_table, &k, bin_params));
}

extern "C" bool xfrm_policy_find_inexact_candidates(struct xfrm_pol_inexact_candidates *cand,
						    struct xfrm_pol_inexact_bin *b, const xfrm_address_t *saddr,
						    const xfrm_address_t *daddr)
{
	memset(cand, 0, sizeof(*cand));
	if (!b)
		return false;
	u16 family = b->k.family;
	cand->res[XFRM_POL_CAND_ANY] = &b->hhead;
	struct xfrm_pol_inexact_node *n = tree_search(&b->root_d, &b->count, daddr, family);
	if (n) {
		cand->res[XFRM_POL_CAND_DADDR] = &n->hhead;
		n = tree_search(&n->root, &b->count, saddr, family);
		if (n)
			cand->res[XFRM_POL_CAND_BOTH] = &n->hhead;
	}
	n = tree_search(&b->root_s, &b->count, saddr, family);
	if (n)
		cand->res[XFRM_POL_CAND_SADDR] = &n->hhead;
	return true;
}

extern "C" void __xfrm_policy_inexact_prune_bin(struct xfrm_pol_inexact_bin *b, bool net_exit)
{
	write_seqcount_begin(&b->count);
	gc_tree(&b->root_d, net_exit);
	gc_tree(&b->root_s, net_exit);
	write_seqcount_end(&b->count);
	if (!RB_EMPTY_ROOT(&b->root_d) || !RB_EMPTY_ROOT(&b->root_s) || !hlist_empty(&b->hhead)) {
		WARN_ON_ONCE(net_exit);
		return;
	}
	if (rhashtable_remove_fast(&xfrm_policy_inexact_table, &b->head, bin_params) == 0) {
		list_del(&b->inexact_bins);
		kfree_rcu(b, rcu);
	}
}

extern "C" void __xfrm_policy_inexact_flush(struct net *net)
{
	struct xfrm_pol_inexact_bin *bin, *t;
	list_for_each_entry_safe(bin, t, &net->xfrm.inexact_bins, inexact_bins)
		__xfrm_policy_inexact_prune_bin(bin, false);
}

// Flow matching.

// The ports of a flow as selectors keep them, by protocol.
__be16 xfrm_flowi_sport(const struct flowi *fl, const union flowi_uli *uli)
{
	switch (fl->flowi_proto) {
	case IPPROTO_TCP:
	case IPPROTO_UDP:
	case IPPROTO_UDPLITE:
	case IPPROTO_SCTP:
		return uli->ports.sport;
	case IPPROTO_ICMP:
	case IPPROTO_ICMPV6:
		return htons(uli->icmpt.type);
	case 135:
		return htons(uli->mht.type);
	case IPPROTO_GRE:
		return htons(u16(ntohl(uli->gre_key) >> 16));
	default:
		return 0;
	}
}

__be16 xfrm_flowi_dport(const struct flowi *fl, const union flowi_uli *uli)
{
	switch (fl->flowi_proto) {
	case IPPROTO_TCP:
	case IPPROTO_UDP:
	case IPPROTO_UDPLITE:
	case IPPROTO_SCTP:
		return uli->ports.dport;
	case IPPROTO_ICMP:
	case IPPROTO_ICMPV6:
		return htons(uli->icmpt.code);
	case IPPROTO_GRE:
		return htons(u16(ntohl(uli->gre_key) & 0xffff));
	default:
		return 0;
	}
}

namespace {

bool addr4_match(__be32 a1, __be32 a2, u8 prefixlen)
{
	if (!prefixlen)
		return true;
	// Whole addresses (the usual host selectors) need no mask.
	if (prefixlen >= 32)
		return a1 == a2;
	return !((a1 ^ a2) & htonl(~0u << (32 - prefixlen)));
}

bool addr6_match(const __be32 *a1, const __be32 *a2, u8 prefixlen)
{
	unsigned int pdw = prefixlen >> 5, pbi = prefixlen & 31;
	if (pdw && memcmp(a1, a2, pdw << 2))
		return false;
	if (pbi && ((a1[pdw] ^ a2[pdw]) & htonl(~0u << (32 - pbi))))
		return false;
	return true;
}

__always_inline bool ports_match(const struct xfrm_selector *sel, const struct flowi *fl, const union flowi_uli *uli)
{
	if ((sel->proto && fl->flowi_proto != sel->proto) || (sel->ifindex && fl->flowi_oif != sel->ifindex))
		return false;
	// A port is looked at only when the selector asks for one.
	if (sel->dport_mask && ((xfrm_flowi_dport(fl, uli) ^ sel->dport) & sel->dport_mask))
		return false;
	return !sel->sport_mask || !((xfrm_flowi_sport(fl, uli) ^ sel->sport) & sel->sport_mask);
}

// The destination and source of a flow of family, as IPsec addresses.
bool flow_addrs(const struct flowi *fl, u16 family, xfrm_address_t *daddr, xfrm_address_t *saddr)
{
	if (family == AF_INET) {
		daddr->all[0] = fl->u.ip4.daddr;
		saddr->all[0] = fl->u.ip4.saddr;
		daddr->all[1] = daddr->all[2] = daddr->all[3] = 0;
		saddr->all[1] = saddr->all[2] = saddr->all[3] = 0;
		return true;
	}
	*daddr = {};
	*saddr = {};
	if (family == AF_INET6) {
		memcpy(daddr->a6, fl->u.ip6.daddr, sizeof daddr->a6);
		memcpy(saddr->a6, fl->u.ip6.saddr, sizeof saddr->a6);
		return true;
	}
	return false;
}

} // namespace

extern "C" bool xfrm_selector_match(const struct xfrm_selector *sel, const struct flowi *fl, unsigned short family)
{
	if (family == AF_INET)
		return addr4_match(fl->u.ip4.daddr, sel->daddr.a4, sel->prefixlen_d) &&
		       addr4_match(fl->u.ip4.saddr, sel->saddr.a4, sel->prefixlen_s) &&
		       ports_match(sel, fl, &fl->u.ip4.uli);
	if (family == AF_INET6)
		return addr6_match(fl->u.ip6.daddr, sel->daddr.a6, sel->prefixlen_d) &&
		       addr6_match(fl->u.ip6.saddr, sel->saddr.a6, sel->prefixlen_s) &&
		       ports_match(sel, fl, &fl->u.ip6.uli);
	return false;
}

extern "C" int xfrm_policy_match(const struct xfrm_policy *pol, const struct flowi *fl, u8 type, u16 family, int dir,
				 u32 if_id)
{
	if (pol->family != family || pol->if_id != if_id || (fl->flowi_mark & pol->mark.m) != pol->mark.v ||
	    pol->type != type)
		return -ESRCH;
	if (!xfrm_selector_match(&pol->selector, fl, family))
		return -ESRCH;
	return security_xfrm_policy_lookup(pol->security, fl->flowi_secid, u8(dir));
}

namespace {

// The first match of chain that beats prefer (none: null).
struct xfrm_policy *eval_chain(struct hlist_head *chain, struct xfrm_policy *prefer, const struct flowi *fl, u8 type,
			       u16 family, int dir, u32 if_id)
{
	if (!chain)
		return nullptr;
	u32 priority = prefer ? prefer->priority : ~0u;
	struct xfrm_policy *pol;
	hlist_for_each_entry_rcu(pol, chain, bydst) {
		if (pol->priority > priority)
			break;
		int err = xfrm_policy_match(pol, fl, type, family, dir, if_id);
		if (err == -ESRCH)
			continue;
		if (err)
			return static_cast<struct xfrm_policy *>(ERR_PTR(err));
		if (prefer && pol->priority == priority && prefer->pos < pol->pos)
			return prefer;
		return pol;
	}
	return nullptr;
}

} // namespace

extern "C" struct xfrm_policy *xfrm_policy_lookup_bytype(struct net *net, u8 type, const struct flowi *fl, u16 family,
							 u8 dir, u32 if_id)
{
	xfrm_address_t daddr, saddr;
	if (!flow_addrs(fl, family, &daddr, &saddr))
		return nullptr;
	struct xfrm_policy *ret;
	rcu_read_lock();
	for (;;) {
		unsigned int sequence;
		struct hlist_head *chain;
		do {
			sequence = read_seqcount_begin(&net->xfrm.xfrm_policy_hash_generation);
			chain = xfrm_policy_hash_direct(net, &daddr, &saddr, family, dir);
		} while (read_seqcount_retry(&net->xfrm.xfrm_policy_hash_generation, sequence));

		ret = nullptr;
		struct xfrm_policy *pol;
		hlist_for_each_entry_rcu(pol, chain, bydst) {
			int err = xfrm_policy_match(pol, fl, type, family, dir, if_id);
			if (err == -ESRCH)
				continue;
			if (err)
				ret = static_cast<struct xfrm_policy *>(ERR_PTR(err));
			else
				ret = pol;
			break;
		}
		if (IS_ERR(ret))
			break;
		// Every inexact policy of the direction is on its list: none
		// there, no bin to search.
		struct xfrm_pol_inexact_candidates cand;
		struct xfrm_pol_inexact_bin *bin = nullptr;
		if (!hlist_empty(&net->xfrm.policy_inexact[dir]))
			bin = xfrm_policy_inexact_lookup_rcu(net, type, family, dir, if_id);
		if (bin && xfrm_policy_find_inexact_candidates(&cand, bin, &saddr, &daddr)) {
			struct xfrm_policy *best = ret;
			for (struct hlist_head *list : cand.res) {
				struct xfrm_policy *tmp = eval_chain(list, best, fl, type, family, dir, if_id);
				if (!tmp)
					continue;
				best = tmp;
				if (IS_ERR(tmp))
					break;
			}
			ret = best;
			if (IS_ERR(ret))
				break;
		}
		if (read_seqcount_retry(&net->xfrm.xfrm_policy_hash_generation, sequence))
			continue;
		if (ret && !refcount_inc_not_zero(&ret->refcnt))
			continue;
		break;
	}
	rcu_read_unlock();
	return ret;
}

extern "C" struct xfrm_policy *xfrm_policy_lookup(struct net *net, const struct flowi *fl, u16 family, u8 dir,
						  u32 if_id)
{
	// Sub policies shadow main ones; without any, only the main tables.
	if (dir < XFRM_POLICY_MAX && READ_ONCE(net->xfrm.policy_sub_count[dir])) {
		struct xfrm_policy *pol = xfrm_policy_lookup_bytype(net, XFRM_POLICY_TYPE_SUB, fl, family, dir, if_id);
		if (pol)
			return pol;
	}
	return xfrm_policy_lookup_bytype(net, XFRM_POLICY_TYPE_MAIN, fl, family, dir, if_id);
}

// The threshold rebuild.

namespace {

void thresholds(struct net *net, int dir, u8 *lbits4, u8 *rbits4, u8 *lbits6, u8 *rbits6)
{
	const struct xfrm_policy_hthresh *t = &net->xfrm.policy_hthresh;
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&t->lock);
		*lbits4 = t->lbits4;
		*rbits4 = t->rbits4;
		*lbits6 = t->lbits6;
		*rbits6 = t->rbits6;
	} while (read_seqcount_retry(&t->lock, seq));
}

// (dbits, sbits) of a direction for a family.
void dir_bits(int dir, u16 family, u8 lbits4, u8 rbits4, u8 lbits6, u8 rbits6, u8 *dbits, u8 *sbits)
{
	u8 l = family == AF_INET ? lbits4 : lbits6, r = family == AF_INET ? rbits4 : rbits6;
	if (dir == XFRM_POLICY_OUT) {
		*dbits = r;
		*sbits = l;
	} else {
		*dbits = l;
		*sbits = r;
	}
}

bool inexact_under(const struct xfrm_policy *p, u8 dbits, u8 sbits)
{
	return p->selector.prefixlen_d < dbits || p->selector.prefixlen_s < sbits;
}

} // namespace

extern "C" __cold void xfrm_hash_rebuild(struct work_struct *work)
{
	struct net *net = container_of(work, struct net, xfrm.policy_hthresh.work);
	ovrin::mutex_guard guard(xfrm_hash_resize_mutex());
	u8 lbits4, rbits4, lbits6, rbits6;
	thresholds(net, 0, &lbits4, &rbits4, &lbits6, &rbits6);

	spin_lock_bh(&net->xfrm.xfrm_policy_lock);
	write_seqcount_begin(&net->xfrm.xfrm_policy_hash_generation);

	// Every bin and list a policy will need exists before anything moves.
	struct xfrm_policy *policy;
	bool failed = false;
	list_for_each_entry(policy, &net->xfrm.policy_all, walk.all) {
		if (policy->walk.dead)
			continue;
		int dir = policy->index & 7;
		if (dir >= XFRM_POLICY_MAX)
			continue;
		u8 dbits, sbits;
		dir_bits(dir, policy->family, lbits4, rbits4, lbits6, rbits6, &dbits, &sbits);
		if (!inexact_under(policy, dbits, sbits))
			continue;
		struct xfrm_pol_inexact_bin *bin = bin_alloc(policy, u8(dir));
		if (!bin || !alloc_chain(bin, policy)) {
			failed = true;
			break;
		}
	}
	if (!failed) {
		for (int dir = 0; dir < XFRM_POLICY_MAX; dir++) {
			struct xfrm_policy *pol;
			struct hlist_node *n;
			hlist_for_each_entry_safe(pol, n, &net->xfrm.policy_inexact[dir], bydst_inexact_list) {
				hlist_del_init_rcu(&pol->bydst);
				hlist_del_init(&pol->bydst_inexact_list);
			}
			struct xfrm_policy_hash *htab = &net->xfrm.policy_bydst[dir];
			for (int i = int(htab->hmask); i >= 0; i--)
				hlist_for_each_entry_safe(pol, n, htab->table + i, bydst)
					hlist_del_init_rcu(&pol->bydst);
			u8 dbits, sbits;
			dir_bits(dir, AF_INET, lbits4, rbits4, lbits6, rbits6, &dbits, &sbits);
			htab->dbits4 = dbits;
			htab->sbits4 = sbits;
			dir_bits(dir, AF_INET6, lbits4, rbits4, lbits6, rbits6, &dbits, &sbits);
			htab->dbits6 = dbits;
			htab->sbits6 = sbits;
		}
		list_for_each_entry_reverse(policy, &net->xfrm.policy_all, walk.all) {
			if (policy->walk.dead)
				continue;
			int dir = policy->index & 7;
			if (dir >= XFRM_POLICY_MAX)
				continue;
			struct hlist_head *chain = xfrm_policy_hash_bysel(net, &policy->selector, policy->family, dir);
			if (!chain) {
				void *p = xfrm_policy_inexact_insert(policy, u8(dir), 0);
				if (IS_ERR(p))
					WARN_ONCE(1, "reinsert: %ld\n", PTR_ERR(p));
				continue;
			}
			struct hlist_node *newpos = nullptr;
			struct xfrm_policy *pol;
			hlist_for_each_entry(pol, chain, bydst) {
				if (policy->priority >= pol->priority)
					newpos = &pol->bydst;
				else
					break;
			}
			if (newpos)
				hlist_add_behind_rcu(&policy->bydst, newpos);
			else
				hlist_add_head_rcu(&policy->bydst, chain);
		}
	}
	struct xfrm_pol_inexact_bin *bin, *t;
	list_for_each_entry_safe(bin, t, &net->xfrm.inexact_bins, inexact_bins)
		__xfrm_policy_inexact_prune_bin(bin, false);
	write_seqcount_end(&net->xfrm.xfrm_policy_hash_generation);
	spin_unlock_bh(&net->xfrm.xfrm_policy_lock);
}

extern "C" void xfrm_policy_hash_rebuild(struct net *net)
{
	schedule_work(&net->xfrm.policy_hthresh.work);
}
