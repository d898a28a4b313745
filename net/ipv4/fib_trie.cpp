// The routing tables' tries: a compressed binary trie per table keyed by
// the destination in host order, whose leaves hold the route aliases of
// every prefix length that ends at their key.  Lookups walk it under RCU
// without locks; changes run under the routing-netlink lock and publish
// each child pointer with one store.  An internal node indexes its
// children by `bits` key bits above `pos`; `slen` is the longest suffix
// (32 - prefix length) of any route below, which lets a lookup skip
// subtrees that hold no shorter prefix when it backtracks.  The nodes
// and their resizing live in fib_trie_node.cpp.
#include "fib_internal.h"
#include "fib_trie_internal.h"

#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/net_namespace.h>
#include <ovrin/net.h>
#include <ovrin/netdevice.h>
#include <ovrin/nexthop.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/slab.h>
#include <ovrin/trace_fib.h>
#include <ovrin/string.h>
#include <ovrin/byteorder.h>
#include <ovrin/skbuff.h>
#include <ovrin/route.h>
#include <ovrin/rculist.h>
#include <ovrin/vmalloc.h>

constinit struct kmem_cache *fn_alias_kmem;
constinit struct kmem_cache *trie_leaf_kmem;

namespace {

// The leaf with exactly key, or null; *tp the last node passed.
struct key_vector *fib_find_node(struct trie *t, struct key_vector **tp, t_key key)
{
	struct key_vector *pn, *n = t->root();
	u32 index = 0;
	do {
		pn = n;
		n = get_child(n, index);
		if (!n)
			break;
		index = get_cindex(key, n);
		if (!index_fits(index, n)) {
			n = nullptr;
			break;
		}
	} while (is_tnode(n));
	*tp = pn;
	return n;
}

// The first alias of slen and tb_id whose TOS is not above tos and whose
// priority is at least prio (or whose TOS is below tos).
struct fib_alias *fib_find_alias(struct hlist_head *fah, u8 slen, u8 tos, u32 prio, u32 tb_id)
{
	struct fib_alias *fa;
	if (!fah)
		return nullptr;
	hlist_for_each_entry(fa, fah, fa_list) {
		if (fa->fa_slen < slen)
			continue;
		if (fa->fa_slen != slen)
			break;
		if (fa->tb_id > tb_id)
			continue;
		if (fa->tb_id != tb_id)
			break;
		if (fa->fa_tos > tos)
			continue;
		if (fa->fa_info->fib_priority >= prio || fa->fa_tos < tos)
			return fa;
	}
	return nullptr;
}

int fib_insert_node(struct trie *t, struct key_vector *tp, struct fib_alias *newfa, t_key key)
{
	struct key_vector *l = leaf_new(key, newfa);
	if (!l)
		return -ENOMEM;
	struct key_vector *n = is_trie(tp) ? tp->tnode[0] : tp->tnode[get_index(key, tp)];
	if (n) {
		// Split: a one-bit node at the highest bit where the keys differ.
		struct key_vector *tn = tnode_new(key, 31 - __builtin_clz(key ^ n->key), 1);
		if (!tn) {
			kmem_cache_free(trie_leaf_kmem, l);
			return -ENOMEM;
		}
		tn->parent = tp;
		put_child(tn, get_index(key, tn) ^ 1, n);
		put_child_root(tp, key, tn);
		n->parent = tn;
		tp = tn;
	}
	node_push_suffix(tp, newfa->fa_slen);
	l->parent = tp;
	put_child_root(tp, key, l);
	trie_rebalance(t, tp);
	return 0;
}

int fib_insert_alias(struct trie *t, struct key_vector *tp, struct key_vector *l, struct fib_alias *newfa,
		     struct fib_alias *fa, t_key key)
{
	if (!l)
		return fib_insert_node(t, tp, newfa, key);
	if (fa) {
		hlist_add_before(&newfa->fa_list, &fa->fa_list);
	} else {
		struct fib_alias *last;
		hlist_for_each_entry(last, &l->leaf, fa_list) {
			if (newfa->fa_slen < last->fa_slen)
				break;
			if (newfa->fa_slen == last->fa_slen && newfa->tb_id > last->tb_id)
				break;
			fa = last;
		}
		if (fa)
			hlist_add_behind(&newfa->fa_list, &fa->fa_list);
		else
			hlist_add_head(&newfa->fa_list, &l->leaf);
	}
	if (l->slen < newfa->fa_slen) {
		l->slen = newfa->fa_slen;
		node_push_suffix(tp, newfa->fa_slen);
	}
	return 0;
}

bool fib_valid_key_len(u32 key, u8 plen, struct netlink_ext_ack *extack)
{
	if (plen > 32) {
		NL_SET_ERR_MSG(extack, "Invalid prefix length");
		return false;
	}
	if (plen < 32 && (key << plen)) {
		NL_SET_ERR_MSG(extack, "Invalid prefix for given prefix length");
		return false;
	}
	return true;
}

struct fib_alias *last_alias(struct key_vector *l)
{
	struct fib_alias *fa, *last = nullptr;
	hlist_for_each_entry(fa, &l->leaf, fa_list)
		last = fa;
	return last;
}

void fib_remove_alias(struct trie *t, struct key_vector *tp, struct key_vector *l, struct fib_alias *old)
{
	bool was_last = !old->fa_list.next;
	fib_hlist_del_rcu(&old->fa_list);
	if (hlist_empty(&l->leaf)) {
		if (tp->slen == l->slen)
			node_pull_suffix(tp, tp->pos);
		put_child_root(tp, l->key, nullptr);
		node_free(l);
		trie_rebalance(t, tp);
		return;
	}
	if (!was_last)
		return;
	l->slen = last_alias(l)->fa_slen;
	node_pull_suffix(tp, l->slen);
}

int fib_alias_notify(struct net *net, enum fib_event_type event, u32 dst, const struct fib_alias *fa,
		     struct netlink_ext_ack *extack)
{
	struct fib_entry_notifier_info info = {};
	info.info.extack = extack;
	info.dst = dst;
	info.dst_len = 32 - fa->fa_slen;
	info.fi = fa->fa_info;
	info.tos = fa->fa_tos;
	info.type = fa->fa_type;
	info.tb_id = fa->tb_id;
	return call_fib4_notifiers(net, event, &info.info);
}

// Whether fa is the alias a lookup of its prefix in its table would
// use: the first of its suffix length and table in the leaf.
bool fib_alias_first(const struct key_vector *l, const struct fib_alias *fa)
{
	struct fib_alias *f;
	hlist_for_each_entry(f, &l->leaf, fa_list)
		if (f->fa_slen == fa->fa_slen && f->tb_id == fa->tb_id)
			return f == fa;
	return false;
}

// Before fa leaves the leaf: listeners learn of the alias that takes its
// place, or that the prefix is gone.
void fib_notify_alias_delete(struct net *net, const struct key_vector *l, struct fib_alias *fa,
			     struct netlink_ext_ack *extack)
{
	if (!fib_alias_first(l, fa))
		return;
	struct fib_alias *next = hlist_entry_safe(fa->fa_list.next, struct fib_alias, fa_list);
	if (next && next->fa_slen == fa->fa_slen && next->tb_id == fa->tb_id)
		fib_alias_notify(net, FIB_EVENT_ENTRY_REPLACE, l->key, next, extack);
	else
		fib_alias_notify(net, FIB_EVENT_ENTRY_DEL, l->key, fa, extack);
}

bool fib_route_accessed(const struct fib_alias *fa)
{
	return fa->fa_state & FA_S_ACCESSED;
}

// Whether the path may carry the lookup's flow.
inline bool fib_lookup_good_nhc(const struct fib_nh_common *nhc, int fib_flags, const struct flowi4 *flp)
{
	u8 flags = nhc->nhc_flags;
	if (flags & RTNH_F_DEAD)
		return false;
	if ((flags & RTNH_F_LINKDOWN) && !(fib_flags & FIB_LOOKUP_IGNORE_LINKSTATE) && nhc->nhc_dev) {
		struct in_device *in_dev = __in_dev_get_rcu(nhc->nhc_dev);
		if (in_dev && IN_DEV_IGNORE_ROUTES_WITH_LINKDOWN(in_dev))
			return false;
	}
	if (flp->flowi4_oif && flp->flowi4_oif != nhc->nhc_oif)
		return false;
	return true;
}

// Visits every leaf below n, deepest and highest keys first (so that a
// visit may remove the leaf); internal nodes are visited after their
// children.
template <typename LeafFn, typename NodeFn>
void walk_reverse(struct key_vector *n, LeafFn &&leaf_fn, NodeFn &&node_fn)
{
	if (!n)
		return;
	if (is_leaf(n)) {
		leaf_fn(n);
		return;
	}
	for (u32 i = 1U << n->bits; i-- > 0;)
		walk_reverse(n->tnode[i], leaf_fn, node_fn);
	node_fn(n);
}

// Visits every leaf in ascending key order until fn answers false.
template <typename Fn>
bool walk_leaves(struct key_vector *n, Fn &&fn)
{
	if (!n)
		return true;
	if (is_leaf(n))
		return fn(n);
	for (u32 i = 0; i < (1U << n->bits); i++)
		if (!walk_leaves(READ_ONCE(n->tnode[i]), fn))
			return false;
	return true;
}

// One leaf's part of a route dump: cb->args[4] aliases of it were done
// and cb->args[5] messages of the next (its route, then its exceptions).
int fib_dump_leaf(struct key_vector *l, struct fib_table *tb, struct sk_buff *skb, struct netlink_callback *cb,
		  struct fib_dump_filter *filter)
{
	unsigned int flags = NLM_F_MULTI;
	if (filter->filter_set || !filter->dump_routes || !filter->dump_exceptions)
		flags |= NLM_F_DUMP_FILTERED;
	const long s_i = cb->args[4];
	int s_fa = int(cb->args[5]);
	long i = 0;
	struct fib_alias *fa;
	hlist_for_each_entry_rcu(fa, &l->leaf, fa_list) {
		if (i < s_i || tb->tb_id != fa->tb_id)
			goto next;
		if (filter->filter_set) {
			if (filter->rt_type && fa->fa_type != filter->rt_type)
				goto next;
			if (filter->protocol && fa->fa_info->fib_protocol != filter->protocol)
				goto next;
			if (filter->dev && !fib_info_nh_uses_dev(fa->fa_info, filter->dev))
				goto next;
		}
		{
			int i_fa = 0, err = 0;
			if (filter->dump_routes) {
				if (!s_fa) {
					struct fib_rt_info fri = {};
					fri.fi = fa->fa_info;
					fri.tb_id = tb->tb_id;
					fri.dst = htonl(l->key);
					fri.dst_len = 32 - fa->fa_slen;
					fri.tos = fa->fa_tos;
					fri.type = fa->fa_type;
					fri.offload = fa->offload;
					fri.trap = fa->trap;
					err = fib_dump_info(skb, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq,
							    RTM_NEWROUTE, &fri, flags);
				}
				// Counted only once written: a route that did not fit
				// opens the next part.
				if (err >= 0)
					i_fa++;
			}
			if (err >= 0 && filter->dump_exceptions)
				err = fib_dump_info_fnhe(skb, cb, tb->tb_id, fa->fa_info, &i_fa, s_fa, flags);
			if (err < 0) {
				cb->args[4] = i;
				cb->args[5] = i_fa;
				return err;
			}
			s_fa = 0;
		}
next:
		i++;
	}
	cb->args[4] = i;
	return int(skb->len);
}

// After a reverse walk finished a node's children: fix its suffix and
// resize it.
void flush_node_done(struct trie *t, struct key_vector *n)
{
	if (n->slen > n->pos)
		update_suffix(n);
	resize(t, n);
}

// Removes leaf l after its aliases were pruned, or fixes its suffix.
void flush_leaf_done(struct key_vector *l, struct fib_alias *last_kept)
{
	l->slen = last_kept ? last_kept->fa_slen : 0;
	if (hlist_empty(&l->leaf)) {
		struct key_vector *tp = l->parent;
		put_child_root(tp, l->key, nullptr);
		node_free(l);
	}
}

} // namespace

extern "C" struct key_vector *leaf_walk_rcu(struct key_vector **pos, t_key key)
{
	struct key_vector *pn, *n = *pos;
	u32 idx;
	// Down towards key, as far as the nodes on its path go.
	do {
		pn = n;
		idx = key > pn->key ? get_index(key, pn) : 0;
		// Every key below pn is smaller: go on after it.
		if (!index_fits(idx, pn))
			break;
		n = get_child(pn, idx++);
		if (!n)
			break;
		if (is_leaf(n)) {
			if (n->key >= key) {
				*pos = pn;
				return n;
			}
			break;
		}
	} while (true);
	// Onward: the next occupied slot, climbing out of exhausted nodes.
	while (!is_trie(pn)) {
		if (idx >> pn->bits) {
			t_key pkey = pn->key;
			pn = READ_ONCE(pn->parent);
			idx = get_index(pkey, pn) + 1;
			continue;
		}
		n = get_child(pn, idx++);
		if (!n)
			continue;
		if (is_leaf(n)) {
			*pos = pn;
			return n;
		}
		pn = n;
		idx = 0;
	}
	*pos = pn;
	return nullptr;
}

extern "C" void fib_trie_shape(struct fib_table *tb, struct fib_trie_shape *shape)
{
	struct trie *t = table_trie(tb);
	memset(shape, 0, sizeof *shape);
	shape->resize_node_skipped = t->resize_node_skipped;
	auto visit = [&](auto &self, struct key_vector *n, unsigned int depth) -> void {
		if (is_leaf(n)) {
			shape->leaves++;
			if (depth > shape->max_depth)
				shape->max_depth = depth;
			return;
		}
		shape->tnodes++;
		shape->nodesizes[n->bits]++;
		for (u32 i = 0; i < child_length(n); i++) {
			struct key_vector *c = get_child(n, i);
			if (c)
				self(self, c, depth + 1);
			else
				shape->null_pointers++;
		}
	};
	rcu_read_lock();
	struct key_vector *top = get_child(t->root(), 0);
	if (top)
		visit(visit, top, 1);
	rcu_read_unlock();
}

extern "C" void fib_trie_init(void)
{
	fn_alias_kmem = kmem_cache_create("ip_fib_alias", sizeof(struct fib_alias), 0, SLAB_PANIC, nullptr);
	trie_leaf_kmem = kmem_cache_create("ip_fib_trie", sizeof(struct key_vector), 0, SLAB_PANIC, nullptr);
}

extern "C" struct fib_table *fib_trie_table(u32 id, struct fib_table *alias)
{
	size_t sz = sizeof(struct fib_table);
	if (!alias)
		sz += sizeof(struct trie);
	auto *tb = static_cast<struct fib_table *>(kzalloc(sz, GFP_KERNEL));
	if (!tb)
		return nullptr;
	tb->tb_id = id;
	tb->tb_num_default = 0;
	tb->tb_data = alias ? alias->__data : tb->__data;
	if (!alias) {
		struct trie *t = table_trie(tb);
		t->root()->pos = 32;
		t->root()->slen = 32;
	}
	return tb;
}

extern "C" void fib_free_table(struct fib_table *tb)
{
	kfree_rcu(tb, rcu);
}

extern "C" int fib_table_lookup(struct fib_table *tb, const struct flowi4 *flp, struct fib_result *res, int fib_flags)
{
	struct trie *t = table_trie(tb);
	const t_key key = ntohl(flp->daddr);
	struct key_vector *n, *pn = t->root();
	struct key_vector **cptr;
	struct fib_alias *fa;
	u32 cindex = 0;
	u32 index;

	t->gets++;
	n = get_child(pn, 0);
	if (!n) {
		trace_event_unpatched(fib_table_lookup, tb->tb_id, flp, nullptr, -EAGAIN);
		return -EAGAIN;
	}

	// Down to the longest candidate, remembering the last node where a
	// shorter prefix may end.
	for (;;) {
		index = get_cindex(key, n);
		if (!index_fits(index, n))
			break;
		if (is_leaf(n))
			goto found;
		if (n->slen > n->pos) {
			pn = n;
			cindex = index;
		}
		n = get_child(n, index);
		if (!n) {
			t->null_node_hit++;
			goto backtrace;
		}
	}

	// Prefix-match mode: only nodes whose key agrees with ours above its
	// lowest set bit and which hold a prefix shorter than their span.
	for (;;) {
		cptr = n->tnode;
		if (((key ^ n->key) & (n->key | -n->key)) || n->slen == n->pos)
			goto backtrace;
		if (is_leaf(n))
			break;
		while ((n = READ_ONCE(*cptr)) == nullptr) {
backtrace:
			t->backtrack++;
			while (!cindex) {
				t_key pkey = pn->key;
				if (is_trie(pn)) {
					trace_event_unpatched(fib_table_lookup, tb->tb_id, flp, nullptr, -EAGAIN);
					return -EAGAIN;
				}
				pn = pn->parent;
				cindex = get_index(pkey, pn);
			}
			cindex &= cindex - 1;
			cptr = &pn->tnode[cindex];
		}
	}

found:
	index = key ^ n->key;
	hlist_for_each_entry(fa, &n->leaf, fa_list) {
		struct fib_info *fi = fa->fa_info;
		if (fa->fa_slen < 32 && (index >> fa->fa_slen))
			continue;
		if (fa->fa_tos && fa->fa_tos != flp->flowi4_tos)
			continue;
		if (READ_ONCE(fi->fib_dead))
			continue;
		if (fi->fib_scope < flp->flowi4_scope)
			continue;
		fa->fa_state |= FA_S_ACCESSED;
		int err = fib_props[fa->fa_type].error;
		if (err < 0) {
			trace_event_unpatched(fib_table_lookup, tb->tb_id, flp, nullptr, err);
			return err;
		}
		if (fi->fib_flags & RTNH_F_DEAD)
			continue;
		if (fi->nh && nexthop_is_blackhole(fi->nh)) {
			err = fib_props[RTN_BLACKHOLE].error;
			trace_event_unpatched(fib_table_lookup, tb->tb_id, flp, nullptr, err);
			return err;
		}
		int nhsel;
		const int npaths = fi->nh ? fib_info_num_path(fi) : fi->fib_nhs;
		for (nhsel = 0; nhsel < npaths; nhsel++) {
			struct fib_nh_common *nhc = fi->nh ? fib_info_nhc(fi, nhsel) : &fi->fib_nh[nhsel].nh_common;
			if (!fib_lookup_good_nhc(nhc, fib_flags, flp))
				continue;
			if (!(fib_flags & FIB_LOOKUP_NOREF))
				refcount_inc(&fi->fib_clntref);
			res->prefix = htonl(n->key);
			res->prefixlen = u8(32 - fa->fa_slen);
			res->nh_sel = u8(nhsel);
			res->nhc = nhc;
			res->type = fa->fa_type;
			res->scope = fi->fib_scope;
			res->fi = fi;
			res->table = tb;
			res->fa_head = &n->leaf;
			t->semantic_match_passed++;
			trace_event_unpatched(fib_table_lookup, tb->tb_id, flp, nhc, 0);
			return 0;
		}
	}
	t->semantic_match_miss++;
	goto backtrace;
}

extern "C" int fib_table_insert(struct net *net, struct fib_table *tb, struct fib_config *cfg,
				struct netlink_ext_ack *extack)
{
	struct trie *t = table_trie(tb);
	struct fib_alias *fa, *new_fa;
	struct key_vector *l, *tp;
	u16 nlflags = NLM_F_EXCL;
	struct fib_info *fi;
	u8 plen = cfg->fc_dst_len;
	u8 slen = u8(32 - plen);
	u8 tos = cfg->fc_tos;
	int err;

	u32 key = ntohl(cfg->fc_dst);
	if (!fib_valid_key_len(key, plen, extack))
		return -EINVAL;

	fi = fib_create_info(cfg, extack);
	if (IS_ERR(fi))
		return int(PTR_ERR(fi));

	l = fib_find_node(t, &tp, key);
	fa = l ? fib_find_alias(&l->leaf, slen, tos, fi->fib_priority, tb->tb_id) : nullptr;

	if (fa && fa->fa_tos == tos && fa->fa_info->fib_priority == fi->fib_priority) {
		struct fib_alias *fa_first, *fa_match = nullptr;
		err = -EEXIST;
		if (cfg->fc_nlflags & NLM_F_EXCL)
			goto out;
		nlflags &= ~NLM_F_EXCL;
		fa_first = fa;
		hlist_for_each_entry_from(fa, fa_list) {
			if (fa->fa_slen != slen || fa->tb_id != tb->tb_id || fa->fa_tos != tos)
				break;
			if (fa->fa_info->fib_priority != fi->fib_priority)
				break;
			if (fa->fa_type == cfg->fc_type && fa->fa_info == fi) {
				fa_match = fa;
				break;
			}
		}

		if (cfg->fc_nlflags & NLM_F_REPLACE) {
			nlflags |= NLM_F_REPLACE;
			fa = fa_first;
			if (fa_match) {
				if (fa == fa_match)
					err = 0;
				goto out;
			}
			err = -ENOBUFS;
			new_fa = static_cast<struct fib_alias *>(kmem_cache_alloc(fn_alias_kmem, GFP_KERNEL));
			if (!new_fa)
				goto out;
			memset(new_fa, 0, sizeof *new_fa);
			struct fib_info *fi_drop = fa->fa_info;
			new_fa->fa_tos = fa->fa_tos;
			new_fa->fa_info = fi;
			new_fa->fa_type = cfg->fc_type;
			u8 state = fa->fa_state;
			new_fa->fa_state = state & ~FA_S_ACCESSED;
			new_fa->fa_slen = fa->fa_slen;
			new_fa->tb_id = tb->tb_id;
			new_fa->fa_default = -1;
			if (fib_alias_first(l, fa)) {
				err = fib_alias_notify(net, FIB_EVENT_ENTRY_REPLACE, key, new_fa, extack);
				if (err) {
					kmem_cache_free(fn_alias_kmem, new_fa);
					goto out;
				}
			}
			// In the old alias's place.
			hlist_add_before(&new_fa->fa_list, &fa->fa_list);
			fib_hlist_del_rcu(&fa->fa_list);
			rtmsg_fib(RTM_NEWROUTE, htonl(key), new_fa, plen, tb->tb_id, &cfg->fc_nlinfo, nlflags);
			alias_free_mem_rcu(fa);
			fib_release_info(fi_drop);
			if (state & FA_S_ACCESSED)
				rt_cache_flush(cfg->fc_nlinfo.nl_net);
			return 0;
		}
		if (fa_match)
			goto out;
		if (cfg->fc_nlflags & NLM_F_APPEND)
			nlflags |= NLM_F_APPEND;
		else
			fa = fa_first;
	}
	err = -ENOENT;
	if (!(cfg->fc_nlflags & NLM_F_CREATE))
		goto out;

	nlflags |= NLM_F_CREATE;
	err = -ENOBUFS;
	new_fa = static_cast<struct fib_alias *>(kmem_cache_alloc(fn_alias_kmem, GFP_KERNEL));
	if (!new_fa)
		goto out;
	memset(new_fa, 0, sizeof *new_fa);
	new_fa->fa_info = fi;
	new_fa->fa_tos = tos;
	new_fa->fa_type = cfg->fc_type;
	new_fa->fa_slen = slen;
	new_fa->tb_id = tb->tb_id;
	new_fa->fa_default = -1;

	err = fib_insert_alias(t, tp, l, new_fa, fa, key);
	if (err) {
		kmem_cache_free(fn_alias_kmem, new_fa);
		goto out;
	}
	l = fib_find_node(t, &tp, key);
	if (fib_alias_first(l, new_fa)) {
		err = fib_alias_notify(net, FIB_EVENT_ENTRY_REPLACE, key, new_fa, extack);
		if (err) {
			fib_remove_alias(t, tp, l, new_fa);
			alias_free_mem_rcu(new_fa);
			goto out;
		}
	}
	if (!plen)
		tb->tb_num_default++;
	rt_cache_flush(cfg->fc_nlinfo.nl_net);
	rtmsg_fib(RTM_NEWROUTE, htonl(key), new_fa, plen, new_fa->tb_id, &cfg->fc_nlinfo, nlflags);
	return 0;

out:
	fib_release_info(fi);
	return err;
}

extern "C" int fib_table_delete(struct net *net, struct fib_table *tb, struct fib_config *cfg,
				struct netlink_ext_ack *extack)
{
	struct trie *t = table_trie(tb);
	struct fib_alias *fa, *fa_to_delete = nullptr;
	struct key_vector *l, *tp;
	u8 plen = cfg->fc_dst_len;
	u8 slen = u8(32 - plen);
	u8 tos = cfg->fc_tos;

	u32 key = ntohl(cfg->fc_dst);
	if (!fib_valid_key_len(key, plen, extack))
		return -EINVAL;

	l = fib_find_node(t, &tp, key);
	if (!l)
		return -ESRCH;
	fa = fib_find_alias(&l->leaf, slen, tos, 0, tb->tb_id);
	if (!fa)
		return -ESRCH;

	hlist_for_each_entry_from(fa, fa_list) {
		struct fib_info *fi = fa->fa_info;
		if (fa->fa_slen != slen || fa->tb_id != tb->tb_id || fa->fa_tos != tos)
			break;
		if ((!cfg->fc_type || fa->fa_type == cfg->fc_type) &&
		    (cfg->fc_scope == RT_SCOPE_NOWHERE || fa->fa_info->fib_scope == cfg->fc_scope) &&
		    (!cfg->fc_prefsrc || fi->fib_prefsrc == cfg->fc_prefsrc) &&
		    (!cfg->fc_protocol || fi->fib_protocol == cfg->fc_protocol) &&
		    fib_nh_match(net, cfg, fi, extack) == 0 && fib_metrics_match(cfg, fi)) {
			fa_to_delete = fa;
			break;
		}
	}
	if (!fa_to_delete)
		return -ESRCH;

	fib_notify_alias_delete(net, l, fa_to_delete, extack);
	rtmsg_fib(RTM_DELROUTE, htonl(key), fa_to_delete, plen, tb->tb_id, &cfg->fc_nlinfo, 0);
	if (!plen)
		tb->tb_num_default--;
	fib_remove_alias(t, tp, l, fa_to_delete);
	if (fib_route_accessed(fa_to_delete))
		rt_cache_flush(cfg->fc_nlinfo.nl_net);
	fib_release_info(fa_to_delete->fa_info);
	alias_free_mem_rcu(fa_to_delete);
	return 0;
}

extern "C" int fib_table_flush(struct net *net, struct fib_table *tb, bool flush_all)
{
	ASSERT_RTNL();
	struct trie *t = table_trie(tb);
	int found = 0;
	walk_reverse(
		t->root()->tnode[0],
		[&](struct key_vector *l) {
			struct fib_alias *fa;
			struct hlist_node *next;
			struct fib_alias *last_kept = nullptr;
			for (struct hlist_node *pos = l->leaf.first; pos; pos = next) {
				next = pos->next;
				fa = hlist_entry(pos, struct fib_alias, fa_list);
				struct fib_info *fi = fa->fa_info;
				if (!fi || tb->tb_id != fa->tb_id ||
				    (!(fi->fib_flags & RTNH_F_DEAD) && !fib_props[fa->fa_type].error) ||
				    (!flush_all && fib_props[fa->fa_type].error && !(fi->fib_flags & RTNH_F_DEAD))) {
					last_kept = fa;
					continue;
				}
				fib_notify_alias_delete(net, l, fa, nullptr);
				if (fi->pfsrc_removed)
					rtmsg_fib(RTM_DELROUTE, htonl(l->key), fa, 32 - fa->fa_slen, fa->tb_id, nullptr,
						  0);
				if (!fa->fa_slen && fa->tb_id == tb->tb_id)
					tb->tb_num_default--;
				fib_hlist_del_rcu(&fa->fa_list);
				fib_release_info(fa->fa_info);
				alias_free_mem_rcu(fa);
				found++;
			}
			flush_leaf_done(l, last_kept);
		},
		[&](struct key_vector *n) { flush_node_done(t, n); });
	return found;
}

extern "C" void fib_table_flush_external(struct fib_table *tb)
{
	struct trie *t = table_trie(tb);
	walk_reverse(
		t->root()->tnode[0],
		[&](struct key_vector *l) {
			struct hlist_node *next;
			struct fib_alias *last_kept = nullptr;
			for (struct hlist_node *pos = l->leaf.first; pos; pos = next) {
				next = pos->next;
				struct fib_alias *fa = hlist_entry(pos, struct fib_alias, fa_list);
				if (fa->tb_id == tb->tb_id) {
					last_kept = fa;
					continue;
				}
				fib_hlist_del_rcu(&fa->fa_list);
				alias_free_mem_rcu(fa);
			}
			flush_leaf_done(l, last_kept);
		},
		[&](struct key_vector *n) { flush_node_done(t, n); });
}

extern "C" struct fib_table *fib_trie_unmerge(struct fib_table *oldtb)
{
	if (oldtb->tb_data == oldtb->__data)
		return oldtb;
	struct fib_table *local_tb = fib_trie_table(RT_TABLE_LOCAL, nullptr);
	if (!local_tb)
		return nullptr;
	struct trie *lt = table_trie(local_tb);
	bool ok = walk_leaves(table_trie(oldtb)->root()->tnode[0], [&](struct key_vector *l) {
		struct fib_alias *fa;
		hlist_for_each_entry(fa, &l->leaf, fa_list) {
			if (fa->tb_id != local_tb->tb_id)
				continue;
			auto *new_fa = static_cast<struct fib_alias *>(kmem_cache_alloc(fn_alias_kmem, GFP_KERNEL));
			if (!new_fa)
				return false;
			*new_fa = *fa;
			new_fa->fa_list = {};
			struct key_vector *tp;
			struct key_vector *ll = fib_find_node(lt, &tp, l->key);
			if (fib_insert_alias(lt, tp, ll, new_fa, nullptr, l->key)) {
				kmem_cache_free(fn_alias_kmem, new_fa);
				return false;
			}
		}
		return true;
	});
	if (!ok) {
		// The copies share the records: drop only the new trie.
		walk_reverse(
			lt->root()->tnode[0],
			[&](struct key_vector *l) {
				struct hlist_node *next;
				for (struct hlist_node *pos = l->leaf.first; pos; pos = next) {
					next = pos->next;
					kmem_cache_free(fn_alias_kmem, hlist_entry(pos, struct fib_alias, fa_list));
				}
				kmem_cache_free(trie_leaf_kmem, l);
			},
			[](struct key_vector *n) { kvfree(n); });
		kfree(local_tb);
		return nullptr;
	}
	return local_tb;
}

extern "C" int fib_table_dump(struct fib_table *tb, struct sk_buff *skb, struct netlink_callback *cb,
			      struct fib_dump_filter *filter)
{
	struct key_vector *pos = table_trie(tb)->root();
	long count = cb->args[2];
	t_key key = t_key(cb->args[3]);
	// The last part ended at 255.255.255.255: nothing follows.
	if (count && !key)
		return int(skb->len);
	struct key_vector *l;
	while ((l = leaf_walk_rcu(&pos, key)) != nullptr) {
		int err = fib_dump_leaf(l, tb, skb, cb, filter);
		if (err < 0) {
			cb->args[3] = key;
			cb->args[2] = count;
			return err;
		}
		count++;
		key = l->key + 1;
		cb->args[4] = 0;
		cb->args[5] = 0;
		if (!key)
			break;
	}
	cb->args[3] = key;
	cb->args[2] = count;
	return int(skb->len);
}

extern "C" __cold void fib_info_notify_update(struct net *net, struct nl_info *info)
{
	ASSERT_RTNL();
	for (unsigned int h = 0; h < FIB_TABLE_HASHSZ; h++) {
		struct fib_table *tb;
		hlist_for_each_entry(tb, &net->ipv4.fib_table_hash[h], tb_hlist) {
			walk_leaves(table_trie(tb)->root()->tnode[0], [&](struct key_vector *l) {
				struct fib_alias *fa;
				hlist_for_each_entry(fa, &l->leaf, fa_list) {
					if (fa->tb_id != tb->tb_id || !fa->fa_info || !fa->fa_info->nh_updated)
						continue;
					rtmsg_fib(RTM_NEWROUTE, htonl(l->key), fa, 32 - fa->fa_slen, fa->tb_id, info,
						  NLM_F_REPLACE);
					fib_alias_notify(net, FIB_EVENT_ENTRY_REPLACE, l->key, fa, nullptr);
				}
				return true;
			});
		}
	}
}

extern "C" __cold void fib_alias_hw_flags_set(struct net *net, const struct fib_rt_info *fri)
{
	rcu_read_lock();
	struct fib_table *tb = fib_get_table(net, fri->tb_id);
	struct key_vector *tp;
	struct key_vector *l = tb ? fib_find_node(table_trie(tb), &tp, ntohl(fri->dst)) : nullptr;
	struct fib_alias *fa;
	if (l) {
		const u8 slen = u8(32 - fri->dst_len);
		hlist_for_each_entry_rcu(fa, &l->leaf, fa_list) {
			if (fa->fa_slen == slen && fa->tb_id == fri->tb_id && fa->fa_tos == fri->tos &&
			    fa->fa_info == fri->fi && fa->fa_type == fri->type) {
				fa->offload = fri->offload;
				fa->trap = fri->trap;
				break;
			}
		}
	}
	rcu_read_unlock();
}

extern "C" __cold int fib_notify(struct net *net, struct notifier_block *nb, struct netlink_ext_ack *extack)
{
	int err = 0;
	rcu_read_lock();
	for (unsigned int h = 0; h < FIB_TABLE_HASHSZ && !err; h++) {
		struct fib_table *tb;
		hlist_for_each_entry_rcu(tb, &net->ipv4.fib_table_hash[h], tb_hlist) {
			walk_leaves(READ_ONCE(table_trie(tb)->root()->tnode[0]), [&](struct key_vector *l) {
				struct fib_alias *fa;
				int last_slen = -1;
				hlist_for_each_entry_rcu(fa, &l->leaf, fa_list) {
					if (!fa->fa_info || fa->tb_id != tb->tb_id)
						continue;
					// A lookup takes the first alias of a prefix length.
					if (fa->fa_slen == last_slen)
						continue;
					last_slen = fa->fa_slen;
					struct fib_entry_notifier_info info = {};
					info.info.extack = extack;
					info.dst = l->key;
					info.dst_len = 32 - fa->fa_slen;
					info.fi = fa->fa_info;
					info.tos = fa->fa_tos;
					info.type = fa->fa_type;
					info.tb_id = tb->tb_id;
					err = call_fib4_notifier(nb, FIB_EVENT_ENTRY_REPLACE, &info.info);
					if (err)
						return false;
				}
				return true;
			});
			if (err)
				break;
		}
	}
	rcu_read_unlock();
	return err;
}
