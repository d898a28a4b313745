// Extended-match trees (see <ovrin/tc_ematch.h>): the registry of match
// kinds, building a tree from netlink attributes, evaluating it on a
// packet with a stack of its own, its dump and its destruction.
#include <ovrin/tc_ematch.h>

#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/netlink.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>

namespace {

// Lookups and changes of the registry alike are short; one lock serves.
constinit struct list_head ematch_ops;
constinit spinlock_t ematch_mod_lock;
BSS_INIT_LIST_HEAD(ematch_ops, &ematch_ops);

// The kind of that number with a reference on its module; null when
// there is none or its module is going away.
const struct tcf_ematch_ops *tcf_em_lookup(u16 kind)
{
	ovrin::spin_lock_guard lock(ematch_mod_lock);
	struct tcf_ematch_ops *e;
	list_for_each_entry(e, &ematch_ops, link) {
		if (e->kind == kind)
			return try_module_get(e->owner) ? e : nullptr;
	}
	return nullptr;
}

constexpr struct nla_policy em_policy[TCA_EMATCH_TREE_MAX + 1] = {
	[TCA_EMATCH_TREE_UNSPEC] = {},
	[TCA_EMATCH_TREE_HDR] = {.type = NLA_UNSPEC, .len = sizeof(struct tcf_ematch_tree_hdr)},
	[TCA_EMATCH_TREE_LIST] = {.type = NLA_NESTED},
};

u32 get_u32_unaligned(const void *p)
{
	u32 v;
	memcpy(&v, p, sizeof v);
	return v;
}

// One entry at position idx of a tree of nmatches: its kind (with a
// module reference that destruction drops, whatever fails later) and
// its data.
int tcf_em_validate(struct tcf_proto *tp, const struct tcf_ematch_hdr *em_hdr, void *data, int data_len,
		    struct tcf_ematch *em, u32 idx, u32 nmatches)
{
	if (!TCF_EM_REL_VALID(em_hdr->flags))
		return -EINVAL;
	if (em_hdr->kind == TCF_EM_CONTAINER) {
		// Only forward: no loop, and the stack bounds the depth.
		if (data_len < int(sizeof(u32)))
			return -EINVAL;
		u32 ref = get_u32_unaligned(data);
		if (ref <= idx || ref >= nmatches)
			return -EINVAL;
		em->data = ref;
	} else {
		em->ops = tcf_em_lookup(em_hdr->kind);
		if (!em->ops) {
			rtnl_unlock();
			request_module("ematch-kind-%u", em_hdr->kind);
			rtnl_lock();
			// The lock was let go meanwhile: the caller asks again.
			em->ops = tcf_em_lookup(em_hdr->kind);
			if (em->ops) {
				module_put(em->ops->owner);
				em->ops = nullptr;
				return -EAGAIN;
			}
			return -ENOENT;
		}
		if (em->ops->datalen && data_len < em->ops->datalen)
			return -EINVAL;
		if (em->ops->change) {
			if (em_hdr->flags & TCF_EM_SIMPLE)
				return -EINVAL;
			int err = em->ops->change(tp->chain->block->net, data, data_len, em);
			if (err < 0)
				return err;
		} else if (data_len > 0) {
			if (em_hdr->flags & TCF_EM_SIMPLE) {
				if (em->ops->datalen || data_len < int(sizeof(u32)))
					return -EINVAL;
				em->data = get_u32_unaligned(data);
			} else {
				void *v = kmemdup(data, size_t(data_len), GFP_KERNEL);
				if (!v)
					return -ENOBUFS;
				em->data = reinterpret_cast<unsigned long>(v);
			}
			em->datalen = unsigned(data_len);
		}
	}
	em->matchid = em_hdr->matchid;
	em->flags = em_hdr->flags;
	em->net = tp->chain->block->net;
	return 0;
}

} // namespace

int tcf_em_register(struct tcf_ematch_ops *ops)
{
	if (!ops->match)
		return -EINVAL;
	ovrin::spin_lock_guard lock(ematch_mod_lock);
	struct tcf_ematch_ops *e;
	list_for_each_entry(e, &ematch_ops, link) {
		if (e->kind == ops->kind)
			return -EEXIST;
	}
	list_add_tail(&ops->link, &ematch_ops);
	return 0;
}
EXPORT_SYMBOL(tcf_em_register);

void tcf_em_unregister(struct tcf_ematch_ops *ops)
{
	ovrin::spin_lock_guard lock(ematch_mod_lock);
	list_del_init(&ops->link);
}
EXPORT_SYMBOL(tcf_em_unregister);

int tcf_em_tree_validate(struct tcf_proto *tp, struct nlattr *nla, struct tcf_ematch_tree *tree)
{
	*tree = {};
	if (!nla)
		return 0;
	struct nlattr *tb[TCA_EMATCH_TREE_MAX + 1];
	int err = nla_parse_nested_deprecated(tb, TCA_EMATCH_TREE_MAX, nla, em_policy, nullptr);
	if (err < 0)
		return err;
	if (!tb[TCA_EMATCH_TREE_HDR] || !tb[TCA_EMATCH_TREE_LIST])
		return -EINVAL;
	memcpy(&tree->hdr, nla_data(tb[TCA_EMATCH_TREE_HDR]), sizeof tree->hdr);
	const u32 nmatches = tree->hdr.nmatches;
	tree->matches = static_cast<struct tcf_ematch *>(kcalloc(nmatches, sizeof(struct tcf_ematch), GFP_KERNEL));
	if (!tree->matches) {
		tree->hdr.nmatches = 0;
		return -EINVAL;
	}
	// Entries are numbered 1..n in order, and there are exactly
	// nmatches of them.
	const struct nlattr *rt_match = static_cast<const struct nlattr *>(nla_data(tb[TCA_EMATCH_TREE_LIST]));
	int list_len = nla_len(tb[TCA_EMATCH_TREE_LIST]);
	u32 idx = 0;
	err = 0;
	while (nla_ok(rt_match, list_len)) {
		if (rt_match->nla_type != idx + 1 || idx >= nmatches ||
		    nla_len(rt_match) < int(sizeof(struct tcf_ematch_hdr))) {
			err = -EINVAL;
			break;
		}
		const auto *em_hdr = static_cast<const struct tcf_ematch_hdr *>(nla_data(rt_match));
		err = tcf_em_validate(tp, em_hdr, const_cast<struct tcf_ematch_hdr *>(em_hdr) + 1,
				      nla_len(rt_match) - int(sizeof(struct tcf_ematch_hdr)), &tree->matches[idx], idx,
				      nmatches);
		if (err < 0)
			break;
		idx++;
		rt_match = nla_next(rt_match, &list_len);
	}
	if (!err && idx != nmatches)
		err = -EINVAL;
	if (err < 0)
		tcf_em_tree_destroy(tree);
	return err;
}
EXPORT_SYMBOL(tcf_em_tree_validate);

void tcf_em_tree_destroy(struct tcf_ematch_tree *tree)
{
	if (!tree->matches)
		return;
	for (u32 i = 0; i < tree->hdr.nmatches; i++) {
		struct tcf_ematch *em = &tree->matches[i];
		if (!em->ops)
			continue;
		if (em->ops->destroy)
			em->ops->destroy(em);
		else if (!tcf_em_is_simple(em))
			kfree(reinterpret_cast<void *>(em->data));
		module_put(em->ops->owner);
	}
	tree->hdr.nmatches = 0;
	kfree(tree->matches);
	tree->matches = nullptr;
}
EXPORT_SYMBOL(tcf_em_tree_destroy);

int tcf_em_tree_dump(struct sk_buff *skb, struct tcf_ematch_tree *tree, int tlv)
{
	struct nlattr *top = nla_nest_start_noflag(skb, tlv);
	if (!top || nla_put(skb, TCA_EMATCH_TREE_HDR, sizeof tree->hdr, &tree->hdr))
		return -1;
	struct nlattr *list = nla_nest_start_noflag(skb, TCA_EMATCH_TREE_LIST);
	if (!list)
		return -1;
	for (u32 i = 0; i < tree->hdr.nmatches; i++) {
		struct tcf_ematch *em = &tree->matches[i];
		auto *start = reinterpret_cast<struct nlattr *>(skb_tail_pointer(skb));
		const struct tcf_ematch_hdr em_hdr = {
			.matchid = em->matchid,
			.kind = u16(em->ops ? em->ops->kind : TCF_EM_CONTAINER),
			.flags = em->flags,
			.pad = 0,
		};
		if (nla_put(skb, int(i + 1), sizeof em_hdr, &em_hdr))
			return -1;
		if (em->ops && em->ops->dump) {
			if (em->ops->dump(skb, em) < 0)
				return -1;
		} else if (tcf_em_is_container(em) || tcf_em_is_simple(em)) {
			u32 u = u32(em->data);
			if (nla_put_nohdr(skb, sizeof u, &u))
				return -1;
		} else if (em->datalen > 0) {
			if (nla_put_nohdr(skb, int(em->datalen), reinterpret_cast<void *>(em->data)))
				return -1;
		}
		start->nla_len = u16(skb_tail_pointer(skb) - reinterpret_cast<u8 *>(start));
	}
	nla_nest_end(skb, list);
	nla_nest_end(skb, top);
	return 0;
}
EXPORT_SYMBOL(tcf_em_tree_dump);

int __tcf_em_tree_match(struct sk_buff *skb, struct tcf_ematch_tree *tree, struct tcf_pkt_info *info)
{
	u16 stack[NET_EMATCH_STACK];
	int stackp = 0;
	u32 match_idx = 0;
	const u32 n = tree->hdr.nmatches;
	int res = 0;
	for (;;) {
		while (match_idx < n) {
			struct tcf_ematch *cur = &tree->matches[match_idx];
			if (tcf_em_is_container(cur)) {
				if (unlikely(stackp >= NET_EMATCH_STACK)) {
					if (tcf_warn_ratelimit())
						pr_warn("tc ematch: local stack overflow, increase NET_EMATCH_STACK\n");
					return -1;
				}
				stack[stackp++] = u16(match_idx);
				match_idx = u32(cur->data);
				continue;
			}
			res = cur->ops->match(skb, cur, info);
			if (tcf_em_is_inverted(cur))
				res = !res;
			if (tcf_em_early_end(cur, res))
				break;
			match_idx++;
		}
		// Back out of the containers whose sequence this result ends.
		for (;;) {
			if (!stackp)
				return res;
			struct tcf_ematch *cur = &tree->matches[stack[--stackp]];
			if (tcf_em_is_inverted(cur))
				res = !res;
			if (!tcf_em_early_end(cur, res)) {
				match_idx = stack[stackp] + 1U;
				break;
			}
		}
	}
}
EXPORT_SYMBOL(__tcf_em_tree_match);
