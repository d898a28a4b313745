// The chains of filter blocks and the filter objects in them.
// Classification reads a chain's list without locks, so every link is
// published with a store after the object is complete, and blocks, chains
// and filter objects are freed only after a grace period.  The blocks
// themselves (their owners and the qdiscs' head-change callbacks, shared
// blocks by number) live in cls_block.cpp, block offload in
// cls_offload.cpp, the registry of classifier kinds in cls_kinds.cpp.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/jhash.h>
#include <ovrin/module.h>
#include <ovrin/lock_held.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/printk.h>
#include <ovrin/radix-tree.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/rtnetlink.h>

#include "cls_api_internal.h"

constinit struct workqueue_struct *tc_filters::tc_filter_wq;

using namespace tc_filters;

namespace {

// ---------------------------------------------------------------------
// The destroying set: filter objects on their way out, by chain index,
// priority and protocol, so that a new one of the same place waits.

unsigned int destroy_bucket(u32 chain_index, u32 prio, u32 protocol)
{
	return (jhash_3words(chain_index, prio, protocol, 0) * 0x61C88647U) >> (32 - TCF_BLOCK_DESTROY_BITS);
}

void destroy_ht_add(struct tcf_block *block, struct tcf_proto *tp)
{
	ovrin::mutex_guard lock(block->proto_destroy_lock);
	hlist_add_head(&tp->destroy_ht_node,
		       &block->proto_destroy_ht[destroy_bucket(tp->chain->index, tp->prio, tp->protocol)]);
}

void destroy_ht_del(struct tcf_block *block, struct tcf_proto *tp)
{
	ovrin::mutex_guard lock(block->proto_destroy_lock);
	if (!hlist_unhashed(&tp->destroy_ht_node))
		hlist_del_init(&tp->destroy_ht_node);
}

bool destroy_ht_has(struct tcf_block *block, u32 chain_index, u32 prio, u32 protocol)
{
	struct tcf_proto *tp;
	hlist_for_each_entry(tp, &block->proto_destroy_ht[destroy_bucket(chain_index, prio, protocol)],
			     destroy_ht_node) {
		if (tp->chain->index == chain_index && tp->prio == prio && tp->protocol == protocol)
			return true;
	}
	return false;
}

// ---------------------------------------------------------------------
// Chain notifications.

void chain_notify_simple(struct tcf_chain *chain, int event, u16 flags)
{
	struct tcf_block *block = chain->block;
	struct sk_buff *skb = nlmsg_new(NLMSG_GOODSIZE - NLMSG_HDRLEN - 16, GFP_KERNEL);
	if (!skb)
		return;
	if (tc_chain_fill_node(chain->tmplt_ops, chain->tmplt_priv, chain->index, block->net, skb, block, 0, 0, flags,
			       event) <= 0) {
		kfree_skb(skb);
		return;
	}
	rtnetlink_send(skb, block->net, 0, RTNLGRP_TC, 0);
}

void chain_free_rcu(struct callback_head *head)
{
	kfree(container_of(head, struct tcf_chain, rcu));
}

// ---------------------------------------------------------------------
// Chain iteration for the block itself: the chains with references
// other than actions'.

struct tcf_chain *next_chain_locked(struct tcf_block *block, struct tcf_chain *chain)
{
	lock_held(&block->lock);
	if (chain)
		chain = list_is_last(&chain->list, &block->chain_list) ? nullptr : list_next_entry(chain, list);
	else
		chain = list_first_entry_or_null(&block->chain_list, struct tcf_chain, list);
	while (chain && chain->refcnt == chain->action_refcnt)
		chain = list_is_last(&chain->list, &block->chain_list) ? nullptr : list_next_entry(chain, list);
	if (chain)
		chain->refcnt++;
	return chain;
}

} // namespace

struct tcf_chain *__tcf_get_next_chain(struct tcf_block *block, struct tcf_chain *chain)
{
	ovrin::mutex_guard lock(block->lock);
	return next_chain_locked(block, chain);
}

namespace {

// ---------------------------------------------------------------------
// Filter objects.

void proto_free_rcu(struct callback_head *head)
{
	kfree(container_of(head, struct tcf_proto, rcu));
}

} // namespace

struct tcf_proto *next_proto_locked(struct tcf_chain *chain, struct tcf_proto *tp)
{
	lock_held(&chain->filter_chain_lock);
	u32 prio = 0;
	if (!tp) {
		tp = READ_ONCE(chain->filter_chain);
	} else if (tp->deleting) {
		// The list may have changed while the lock was not held: go
		// on from the first live object after the previous priority.
		prio = tp->prio + 1;
		tp = READ_ONCE(chain->filter_chain);
		for (; tp; tp = READ_ONCE(tp->next))
			if (!tp->deleting && tp->prio >= prio)
				break;
	} else {
		tp = READ_ONCE(tp->next);
	}
	if (tp)
		tcf_proto_get(tp);
	return tp;
}

namespace {

// Takes tp out of the chain (under its lock); the chain's reference
// passes to the caller.
void chain_tp_remove(struct tcf_chain *chain, struct tcf_chain_info *chain_info, struct tcf_proto *tp)
{
	struct tcf_proto *next = READ_ONCE(chain_info->next);
	if (chain_info->pprev == &chain->filter_chain)
		tcf_chain0_head_change(chain, next);
	publish(*chain_info->pprev, next);
}

} // namespace

// ---------------------------------------------------------------------
// Filter objects.

struct tcf_proto *tcf_proto_create(const char *kind, u32 protocol, u32 prio, struct tcf_chain *chain, bool rtnl_held,
				   struct netlink_ext_ack *extack)
{
	auto *tp = static_cast<struct tcf_proto *>(kzalloc(sizeof(struct tcf_proto), GFP_KERNEL));
	if (!tp)
		return static_cast<struct tcf_proto *>(ERR_PTR(-ENOBUFS));
	const struct tcf_proto_ops *ops = tcf_proto_lookup_ops(kind, rtnl_held, extack);
	if (IS_ERR(ops)) {
		kfree(tp);
		return static_cast<struct tcf_proto *>(ERR_PTR(PTR_ERR(ops)));
	}
	tp->ops = ops;
	tp->classify = ops->classify;
	tp->protocol = __be16(protocol);
	tp->prio = prio;
	tp->chain = chain;
	spin_lock_init(&tp->lock);
	INIT_HLIST_NODE(&tp->destroy_ht_node);
	refcount_set(&tp->refcnt, 1);
	int err = ops->init(tp);
	if (err) {
		module_put(ops->owner);
		kfree(tp);
		return static_cast<struct tcf_proto *>(ERR_PTR(err));
	}
	return tp;
}

void tcf_proto_get(struct tcf_proto *tp)
{
	refcount_inc(&tp->refcnt);
}

void tcf_proto_destroy(struct tcf_proto *tp, bool rtnl_held, bool sig_destroy, struct netlink_ext_ack *extack)
{
	tp->ops->destroy(tp, rtnl_held, extack);
	if (sig_destroy)
		destroy_ht_del(tp->chain->block, tp);
	tcf_chain_put(tp->chain);
	module_put(tp->ops->owner);
	call_rcu(&tp->rcu, proto_free_rcu);
}

void tcf_proto_put(struct tcf_proto *tp, bool rtnl_held, struct netlink_ext_ack *extack)
{
	if (refcount_dec_and_test(&tp->refcnt))
		tcf_proto_destroy(tp, rtnl_held, true, extack);
}

// ---------------------------------------------------------------------
// Chains.

void tcf_chain0_head_change(struct tcf_chain *chain, struct tcf_proto *tp_head)
{
	if (chain->index)
		return;
	struct tcf_block *block = chain->block;
	ovrin::mutex_guard lock(block->lock);
	struct tcf_filter_chain_list_item *item;
	list_for_each_entry(item, &block->chain0.filter_chain_list, list)
		item->chain_head_change(tp_head, item->chain_head_change_priv);
}

struct tcf_chain *tcf_chain_create(struct tcf_block *block, u32 chain_index)
{
	lock_held(&block->lock);
	auto *chain = static_cast<struct tcf_chain *>(kzalloc(sizeof(struct tcf_chain), GFP_KERNEL));
	if (!chain)
		return nullptr;
	list_add_tail(&chain->list, &block->chain_list);
	mutex_init(&chain->filter_chain_lock);
	chain->block = block;
	chain->index = chain_index;
	chain->refcnt = 1;
	if (!chain->index)
		block->chain0.chain = chain;
	return chain;
}

struct tcf_chain *__tcf_chain_get(struct tcf_block *block, u32 chain_index, bool create, bool by_act)
{
	struct tcf_chain *chain = nullptr;
	bool is_first_reference;
	{
		ovrin::mutex_guard lock(block->lock);
		struct tcf_chain *c;
		list_for_each_entry(c, &block->chain_list, list) {
			if (c->index == chain_index) {
				chain = c;
				break;
			}
		}
		if (chain) {
			chain->refcnt++;
		} else {
			if (!create)
				return nullptr;
			chain = tcf_chain_create(block, chain_index);
			if (!chain)
				return nullptr;
		}
		if (by_act)
			chain->action_refcnt++;
		is_first_reference = chain->refcnt - chain->action_refcnt == 1;
	}
	// A chain becomes visible with its first reference that is not an
	// action's.
	if (!by_act && is_first_reference)
		chain_notify_simple(chain, RTM_NEWCHAIN, NLM_F_CREATE | NLM_F_EXCL);
	return chain;
}

struct tcf_chain *tcf_chain_get(struct tcf_block *block, u32 chain_index, bool create)
{
	return __tcf_chain_get(block, chain_index, create, false);
}

struct tcf_chain *tcf_chain_get_by_act(struct tcf_block *block, u32 chain_index)
{
	return __tcf_chain_get(block, chain_index, true, true);
}
EXPORT_SYMBOL(tcf_chain_get_by_act);

void __tcf_chain_put(struct tcf_chain *chain, bool by_act, bool explicitly_created)
{
	struct tcf_block *block = chain->block;
	bool free_block = false;
	mutex_lock(&block->lock);
	if (explicitly_created) {
		if (!chain->explicitly_created) {
			mutex_unlock(&block->lock);
			return;
		}
		chain->explicitly_created = false;
	}
	if (by_act)
		chain->action_refcnt--;
	unsigned int refcnt = --chain->refcnt;
	const struct tcf_proto_ops *tmplt_ops = chain->tmplt_ops;
	void *tmplt_priv = chain->tmplt_priv;
	// The last reference that is not an action's (or the explicit
	// creation's): the chain is gone for user space.
	if (!by_act && chain->refcnt - chain->action_refcnt == unsigned(chain->explicitly_created)) {
		if (chain->refcnt == chain->action_refcnt)
			chain_notify_simple(chain, RTM_DELCHAIN, 0);
		chain->flushing = false;
	}
	if (refcnt == 0) {
		list_del(&chain->list);
		if (!chain->index)
			block->chain0.chain = nullptr;
		free_block = list_empty(&block->chain_list) && refcount_read(&block->refcnt) == 0;
	}
	mutex_unlock(&block->lock);
	if (refcnt == 0) {
		if (tmplt_ops) {
			tmplt_ops->tmplt_destroy(tmplt_priv);
			module_put(tmplt_ops->owner);
		}
		call_rcu(&chain->rcu, chain_free_rcu);
		if (free_block)
			block_destroy(block);
	}
}

void tcf_chain_put(struct tcf_chain *chain)
{
	__tcf_chain_put(chain, false, false);
}

void tcf_chain_put_by_act(struct tcf_chain *chain)
{
	__tcf_chain_put(chain, true, false);
}
EXPORT_SYMBOL(tcf_chain_put_by_act);

struct tcf_chain *tcf_get_next_chain(struct tcf_block *block, struct tcf_chain *chain)
{
	struct tcf_chain *next = __tcf_get_next_chain(block, chain);
	if (chain)
		tcf_chain_put(chain);
	return next;
}
EXPORT_SYMBOL(tcf_get_next_chain);

struct tcf_proto *tcf_get_next_proto(struct tcf_chain *chain, struct tcf_proto *tp, bool rtnl_held)
{
	ASSERT_RTNL();
	struct tcf_proto *next;
	{
		ovrin::mutex_guard lock(chain->filter_chain_lock);
		next = next_proto_locked(chain, tp);
	}
	if (tp)
		tcf_proto_put(tp, rtnl_held, nullptr);
	return next;
}
EXPORT_SYMBOL(tcf_get_next_proto);

void tcf_chain_flush(struct tcf_chain *chain, bool rtnl_held)
{
	struct tcf_proto *tp;
	{
		ovrin::mutex_guard lock(chain->filter_chain_lock);
		tp = READ_ONCE(chain->filter_chain);
		for (struct tcf_proto *t = tp; t; t = READ_ONCE(t->next))
			destroy_ht_add(chain->block, t);
		publish(chain->filter_chain, static_cast<struct tcf_proto *>(nullptr));
		tcf_chain0_head_change(chain, nullptr);
		chain->flushing = true;
	}
	while (tp) {
		struct tcf_proto *next = READ_ONCE(tp->next);
		tcf_proto_put(tp, rtnl_held, nullptr);
		tp = next;
	}
}

struct tcf_proto *tcf_chain_tp_find(struct tcf_chain *chain, struct tcf_chain_info *chain_info, u32 protocol, u32 prio,
				    bool prio_allocate)
{
	lock_held(&chain->filter_chain_lock);
	struct tcf_proto **pprev;
	struct tcf_proto *tp;
	for (pprev = &chain->filter_chain; (tp = READ_ONCE(*pprev)) != nullptr; pprev = &tp->next) {
		if (tp->prio >= prio) {
			if (tp->prio == prio) {
				if (prio_allocate || (tp->protocol != protocol && protocol))
					return static_cast<struct tcf_proto *>(ERR_PTR(-EINVAL));
			} else {
				tp = nullptr;
			}
			break;
		}
	}
	chain_info->pprev = pprev;
	if (tp) {
		chain_info->next = READ_ONCE(tp->next);
		tcf_proto_get(tp);
	} else {
		chain_info->next = nullptr;
	}
	return tp;
}

u32 tcf_auto_prio(struct tcf_proto *tp)
{
	u32 first = TC_H_MAKE(0xC0000000U, 0U);
	if (tp)
		first = tp->prio - 1;
	return TC_H_MAJ(first);
}

struct tcf_proto *tcf_chain_tp_insert_unique(struct tcf_chain *chain, struct tcf_proto *tp_new, u32 protocol, u32 prio,
					     bool rtnl_held)
{
	struct tcf_chain_info chain_info;
	struct tcf_proto *tp;
	mutex_lock(&chain->filter_chain_lock);
	if (destroy_ht_has(chain->block, chain->index, prio, protocol)) {
		mutex_unlock(&chain->filter_chain_lock);
		tcf_proto_destroy(tp_new, rtnl_held, false, nullptr);
		return static_cast<struct tcf_proto *>(ERR_PTR(-EAGAIN));
	}
	tp = tcf_chain_tp_find(chain, &chain_info, protocol, prio, false);
	if (!tp) {
		if (chain->flushing) {
			tp = static_cast<struct tcf_proto *>(ERR_PTR(-EAGAIN));
		} else {
			// The object is whole before a reader can reach it.
			WRITE_ONCE(tp_new->next, READ_ONCE(*chain_info.pprev));
			if (chain_info.pprev == &chain->filter_chain)
				tcf_chain0_head_change(chain, tp_new);
			tcf_proto_get(tp_new);
			publish(*chain_info.pprev, tp_new);
		}
	}
	mutex_unlock(&chain->filter_chain_lock);
	if (tp) {
		tcf_proto_destroy(tp_new, rtnl_held, false, nullptr);
		tp_new = tp;
	}
	return tp_new;
}

void tcf_chain_tp_delete_empty(struct tcf_chain *chain, struct tcf_proto *tp, bool rtnl_held,
			       struct netlink_ext_ack *extack)
{
	struct tcf_chain_info chain_info;
	struct tcf_proto *tp_iter;
	struct tcf_proto **pprev;
	mutex_lock(&chain->filter_chain_lock);
	for (pprev = &chain->filter_chain; (tp_iter = READ_ONCE(*pprev)) != nullptr; pprev = &tp_iter->next)
		if (tp_iter == tp)
			break;
	if (!tp_iter) {
		mutex_unlock(&chain->filter_chain_lock);
		return;
	}
	WARN_ON(tp->deleting);
	bool deletable;
	if (tp->ops->delete_empty) {
		deletable = tp->ops->delete_empty(tp);
	} else {
		tp->deleting = true;
		deletable = true;
	}
	if (!deletable) {
		mutex_unlock(&chain->filter_chain_lock);
		return;
	}
	destroy_ht_add(chain->block, tp);
	chain_info.pprev = pprev;
	chain_info.next = READ_ONCE(tp->next);
	chain_tp_remove(chain, &chain_info, tp);
	mutex_unlock(&chain->filter_chain_lock);
	tcf_proto_put(tp, rtnl_held, extack);
}

void tcf_chain_tp_unlink(struct tcf_chain *chain, struct tcf_chain_info *chain_info, struct tcf_proto *tp)
{
	lock_held(&chain->filter_chain_lock);
	tp->deleting = true;
	destroy_ht_add(chain->block, tp);
	chain_tp_remove(chain, chain_info, tp);
}

int tc_chain_fill_node(const struct tcf_proto_ops *tmplt_ops, void *tmplt_priv, u32 chain_index, struct net *net,
		       struct sk_buff *skb, struct tcf_block *block, u32 portid, u32 seq, u16 flags, int event)
{
	unsigned char *b = skb_tail_pointer(skb);
	struct nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(struct tcmsg), flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *tcm = static_cast<struct tcmsg *>(nlmsg_data(nlh));
	memset(tcm, 0, sizeof(*tcm));
	if (block->q) {
		tcm->tcm_ifindex = qdisc_dev(block->q)->ifindex;
		tcm->tcm_parent = block->q->handle;
	} else {
		tcm->tcm_ifindex = int(TCM_IFINDEX_MAGIC_BLOCK);
		tcm->tcm_block_index = block->index;
	}
	if (nla_put_u32(skb, TCA_CHAIN, chain_index))
		goto fail;
	if (tmplt_ops) {
		if (nla_put_string(skb, TCA_KIND, tmplt_ops->kind))
			goto fail;
		if (tmplt_ops->tmplt_dump(skb, net, tmplt_priv) < 0)
			goto fail;
	}
	nlh->nlmsg_len = u32(skb_tail_pointer(skb) - b);
	return int(skb->len);
fail:
	nlmsg_trim(skb, b);
	return -EMSGSIZE;
}
