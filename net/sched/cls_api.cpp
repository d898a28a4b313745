// Filter blocks, their chains and the filter objects in them, and the
// registry of classifier kinds.  Classification reads a chain's list
// without locks, so every link is published with a store after the
// object is complete, and blocks, chains and filter objects are freed
// only after a grace period.  Block offload lives in cls_offload.cpp.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/jhash.h>
#include <ovrin/kmod.h>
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

namespace {

// The registry of classifier kinds, in registration order.
constinit struct list_head tcf_proto_base;
BSS_INIT_LIST_HEAD(tcf_proto_base, &tcf_proto_base);
constinit DEFINE_SPINLOCK(cls_mod_lock);

constinit struct workqueue_struct *tc_filter_wq;

// A namespace's shared blocks by number.
struct tcf_net {
	struct idr idr;
};

constinit unsigned int tcf_net_id;
constinit struct pernet_operations tcf_net_ops;

struct tcf_net *tn_of(struct net *net)
{
	return static_cast<struct tcf_net *>(net_generic(net, tcf_net_id));
}

template <typename T>
void publish(T *&slot, T *value)
{
	barrier();
	WRITE_ONCE(slot, value);
}

const struct tcf_proto_ops *find_kind(const char *kind)
{
	if (!kind)
		return nullptr;
	ovrin::spin_lock_guard lock(cls_mod_lock);
	struct tcf_proto_ops *t;
	list_for_each_entry(t, &tcf_proto_base, head) {
		if (strcmp(kind, t->kind) == 0)
			return try_module_get(t->owner) ? t : nullptr;
	}
	return nullptr;
}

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

void block_free_rcu(struct callback_head *head)
{
	kfree(container_of(head, struct tcf_block, rcu));
}

void block_destroy(struct tcf_block *block)
{
	call_rcu(&block->rcu, block_free_rcu);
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

void block_flush_all_chains(struct tcf_block *block, bool rtnl_held)
{
	struct tcf_chain *chain;
	for (chain = __tcf_get_next_chain(block, nullptr); chain; chain = tcf_get_next_chain(block, chain)) {
		__tcf_chain_put(chain, false, true);
		tcf_chain_flush(chain, rtnl_held);
	}
}

void block_put(struct tcf_block *block, struct Qdisc *q, struct tcf_block_ext_info *ei, bool rtnl_held)
{
	if (refcount_dec_and_mutex_lock(&block->refcnt, &block->lock)) {
		bool free_block = list_empty(&block->chain_list);
		mutex_unlock(&block->lock);
		if (tcf_block_shared(block))
			idr_remove(&tn_of(block->net)->idr, block->index);
		if (q)
			tcf_block_offload_unbind(block, q, ei);
		if (free_block)
			block_destroy(block);
		else
			block_flush_all_chains(block, rtnl_held);
	} else if (q) {
		tcf_block_offload_unbind(block, q, ei);
	}
}

// ---------------------------------------------------------------------
// Owners and their head-change callbacks.

void chain_head_change_dflt(struct tcf_proto *tp_head, void *priv)
{
	auto **p_filter_chain = static_cast<struct tcf_proto **>(priv);
	publish(*p_filter_chain, tp_head);
}

int chain0_head_change_cb_add(struct tcf_block *block, struct tcf_block_ext_info *ei, struct netlink_ext_ack *extack)
{
	auto *item = static_cast<struct tcf_filter_chain_list_item *>(
		kmalloc(sizeof(struct tcf_filter_chain_list_item), GFP_KERNEL));
	if (!item) {
		NL_SET_ERR_MSG(extack, "Memory allocation for head change callback item failed");
		return -ENOMEM;
	}
	item->chain_head_change = ei->chain_head_change;
	item->chain_head_change_priv = ei->chain_head_change_priv;
	mutex_lock(&block->lock);
	struct tcf_chain *chain0 = block->chain0.chain;
	if (chain0)
		chain0->refcnt++;
	else
		list_add(&item->list, &block->chain0.filter_chain_list);
	mutex_unlock(&block->lock);
	if (chain0) {
		mutex_lock(&chain0->filter_chain_lock);
		struct tcf_proto *tp_head = READ_ONCE(chain0->filter_chain);
		if (tp_head)
			item->chain_head_change(tp_head, item->chain_head_change_priv);
		mutex_lock(&block->lock);
		list_add(&item->list, &block->chain0.filter_chain_list);
		mutex_unlock(&block->lock);
		mutex_unlock(&chain0->filter_chain_lock);
		tcf_chain_put(chain0);
	}
	return 0;
}

void chain0_head_change_cb_del(struct tcf_block *block, struct tcf_block_ext_info *ei)
{
	struct tcf_filter_chain_list_item *item;
	mutex_lock(&block->lock);
	list_for_each_entry(item, &block->chain0.filter_chain_list, list) {
		if ((!ei->chain_head_change && !ei->chain_head_change_priv) ||
		    (item->chain_head_change == ei->chain_head_change &&
		     item->chain_head_change_priv == ei->chain_head_change_priv)) {
			if (block->chain0.chain)
				item->chain_head_change(nullptr, item->chain_head_change_priv);
			list_del(&item->list);
			mutex_unlock(&block->lock);
			kfree(item);
			return;
		}
	}
	mutex_unlock(&block->lock);
	WARN_ON(1);
}

void owner_apply_keep_dst(struct Qdisc *q, enum flow_block_binder_type binder_type)
{
	if (binder_type == FLOW_BLOCK_BINDER_TYPE_CLSACT_INGRESS || binder_type == FLOW_BLOCK_BINDER_TYPE_CLSACT_EGRESS)
		return;
	struct net_device *dev = qdisc_dev(q);
	dev->priv_flags &= ~(IFF_XMIT_DST_RELEASE | IFF_XMIT_DST_RELEASE_PERM);
}

int owner_add(struct tcf_block *block, struct Qdisc *q, enum flow_block_binder_type binder_type)
{
	auto *item =
		static_cast<struct tcf_block_owner_item *>(kmalloc(sizeof(struct tcf_block_owner_item), GFP_KERNEL));
	if (!item)
		return -ENOMEM;
	item->q = q;
	item->binder_type = binder_type;
	list_add(&item->list, &block->owner_list);
	return 0;
}

void owner_del(struct tcf_block *block, struct Qdisc *q, enum flow_block_binder_type binder_type)
{
	struct tcf_block_owner_item *item;
	list_for_each_entry(item, &block->owner_list, list) {
		if (item->q == q && item->binder_type == binder_type) {
			list_del(&item->list);
			kfree(item);
			return;
		}
	}
	WARN_ON(1);
}

struct tcf_block *block_create(struct net *net, struct Qdisc *q, u32 block_index, struct netlink_ext_ack *extack)
{
	auto *block = static_cast<struct tcf_block *>(kzalloc(sizeof(struct tcf_block), GFP_KERNEL));
	if (!block) {
		NL_SET_ERR_MSG(extack, "Memory allocation for block failed");
		return static_cast<struct tcf_block *>(ERR_PTR(-ENOMEM));
	}
	mutex_init(&block->lock);
	mutex_init(&block->proto_destroy_lock);
	init_rwsem(&block->cb_lock);
	flow_block_init(&block->flow_block);
	INIT_LIST_HEAD(&block->chain_list);
	INIT_LIST_HEAD(&block->owner_list);
	INIT_LIST_HEAD(&block->chain0.filter_chain_list);
	refcount_set(&block->refcnt, 1);
	block->net = net;
	block->index = block_index;
	if (!tcf_block_shared(block))
		block->q = q;
	return block;
}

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
// The registry.

int register_tcf_proto_ops(struct tcf_proto_ops *ops)
{
	ovrin::spin_lock_guard lock(cls_mod_lock);
	struct tcf_proto_ops *t;
	list_for_each_entry(t, &tcf_proto_base, head) {
		if (strcmp(ops->kind, t->kind) == 0)
			return -EEXIST;
	}
	list_add_tail(&ops->head, &tcf_proto_base);
	return 0;
}
EXPORT_SYMBOL(register_tcf_proto_ops);

int unregister_tcf_proto_ops(struct tcf_proto_ops *ops)
{
	auto registered = [ops] {
		ovrin::spin_lock_guard lock(cls_mod_lock);
		struct tcf_proto_ops *t;
		list_for_each_entry(t, &tcf_proto_base, head)
			if (t == ops)
				return true;
		return false;
	};
	if (!registered())
		return -ENOENT;
	// Objects of the kind free themselves through RCU callbacks and the
	// filter work queue: let them finish before the kind goes.
	rcu_barrier();
	if (tc_filter_wq)
		flush_workqueue(tc_filter_wq);
	ovrin::spin_lock_guard lock(cls_mod_lock);
	list_del(&ops->head);
	return 0;
}
EXPORT_SYMBOL(unregister_tcf_proto_ops);

bool tcf_queue_work(struct rcu_work *rwork, work_func_t func)
{
	INIT_RCU_WORK(rwork, func);
	return queue_rcu_work(tc_filter_wq, rwork);
}
EXPORT_SYMBOL(tcf_queue_work);

const struct tcf_proto_ops *tcf_proto_lookup_ops(const char *kind, bool rtnl_held, struct netlink_ext_ack *extack)
{
	const struct tcf_proto_ops *ops = find_kind(kind);
	if (ops)
		return ops;
	if (kind) {
		if (rtnl_held)
			rtnl_unlock();
		request_module("cls_%s", kind);
		if (rtnl_held)
			rtnl_lock();
		ops = find_kind(kind);
		// The lock was let go meanwhile: the request starts over.
		if (ops) {
			module_put(ops->owner);
			return static_cast<const struct tcf_proto_ops *>(ERR_PTR(-EAGAIN));
		}
	}
	NL_SET_ERR_MSG(extack, "TC classifier not found");
	return static_cast<const struct tcf_proto_ops *>(ERR_PTR(-ENOENT));
}

bool tcf_proto_is_unlocked(const char *kind)
{
	if (!kind || !*kind)
		return false;
	const struct tcf_proto_ops *ops = tcf_proto_lookup_ops(kind, false, nullptr);
	if (IS_ERR(ops))
		return false;
	bool ret = ops->flags & TCF_PROTO_OPS_DOIT_UNLOCKED;
	module_put(ops->owner);
	return ret;
}

bool tcf_proto_check_kind(struct nlattr *kind, char *name)
{
	if (!kind) {
		memset(name, 0, IFNAMSIZ);
		return false;
	}
	// True: the name is too long.
	return nla_strlcpy(name, kind, IFNAMSIZ) >= IFNAMSIZ;
}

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

// ---------------------------------------------------------------------
// Blocks.

struct tcf_block *tcf_block_refcnt_get(struct net *net, u32 block_index)
{
	struct tcf_block *block = static_cast<struct tcf_block *>(idr_find(&tn_of(net)->idr, block_index));
	if (block && !refcount_inc_not_zero(&block->refcnt))
		block = nullptr;
	return block;
}
EXPORT_SYMBOL(tcf_block_refcnt_get);

void tcf_block_refcnt_put(struct tcf_block *block, bool rtnl_held)
{
	block_put(block, nullptr, nullptr, rtnl_held);
}

int tcf_block_get_ext(struct tcf_block **p_block, struct Qdisc *q, struct tcf_block_ext_info *ei,
		      struct netlink_ext_ack *extack)
{
	struct net *net = dev_net(qdisc_dev(q));
	struct tcf_block *block = nullptr;
	int err;
	if (ei->block_index)
		block = tcf_block_refcnt_get(net, ei->block_index);
	if (!block) {
		block = block_create(net, q, ei->block_index, extack);
		if (IS_ERR(block))
			return int(PTR_ERR(block));
		if (tcf_block_shared(block)) {
			u32 index = block->index;
			idr_preload(GFP_KERNEL);
			err = idr_alloc_u32(&tn_of(net)->idr, block, &index, index, GFP_NOWAIT);
			idr_preload_end();
			if (err) {
				kfree(block);
				return err;
			}
		}
	}
	err = owner_add(block, q, ei->binder_type);
	if (err)
		goto err_owner_add;
	if (block->keep_dst)
		owner_apply_keep_dst(q, ei->binder_type);
	err = chain0_head_change_cb_add(block, ei, extack);
	if (err)
		goto err_head_change;
	err = tcf_block_offload_bind(block, q, ei, extack);
	if (err)
		goto err_offload;
	*p_block = block;
	return 0;
err_offload:
	chain0_head_change_cb_del(block, ei);
err_head_change:
	owner_del(block, q, ei->binder_type);
err_owner_add:
	block_put(block, nullptr, nullptr, true);
	return err;
}
EXPORT_SYMBOL(tcf_block_get_ext);

int tcf_block_get(struct tcf_block **p_block, struct tcf_proto **p_filter_chain, struct Qdisc *q,
		  struct netlink_ext_ack *extack)
{
	struct tcf_block_ext_info ei = {
		.chain_head_change = chain_head_change_dflt,
		.chain_head_change_priv = p_filter_chain,
	};
	WARN_ON(!p_filter_chain);
	return tcf_block_get_ext(p_block, q, &ei, extack);
}
EXPORT_SYMBOL(tcf_block_get);

void tcf_block_put_ext(struct tcf_block *block, struct Qdisc *q, struct tcf_block_ext_info *ei)
{
	if (!block)
		return;
	chain0_head_change_cb_del(block, ei);
	owner_del(block, q, ei->binder_type);
	block_put(block, q, ei, true);
}
EXPORT_SYMBOL(tcf_block_put_ext);

void tcf_block_put(struct tcf_block *block)
{
	struct tcf_block_ext_info ei = {};
	if (!block)
		return;
	tcf_block_put_ext(block, block->q, &ei);
}
EXPORT_SYMBOL(tcf_block_put);

void tcf_block_netif_keep_dst(struct tcf_block *block)
{
	block->keep_dst = true;
	struct tcf_block_owner_item *item;
	list_for_each_entry(item, &block->owner_list, list)
		owner_apply_keep_dst(item->q, item->binder_type);
}
EXPORT_SYMBOL(tcf_block_netif_keep_dst);

// ---------------------------------------------------------------------
// Start-up.

namespace {

int tcf_net_init(struct net *net)
{
	idr_init(&tn_of(net)->idr);
	return 0;
}

void tcf_net_exit(struct net *net)
{
	idr_destroy(&tn_of(net)->idr);
}

} // namespace

int tc_filter_init(void)
{
	tc_filter_wq = alloc_ordered_workqueue("tc_filter_workqueue", 0);
	if (!tc_filter_wq)
		return -ENOMEM;
	tcf_net_ops.init = tcf_net_init;
	tcf_net_ops.exit = tcf_net_exit;
	tcf_net_ops.id = &tcf_net_id;
	tcf_net_ops.size = sizeof(struct tcf_net);
	int err = register_pernet_subsys(&tcf_net_ops);
	if (err) {
		destroy_workqueue(tc_filter_wq);
		tc_filter_wq = nullptr;
		return err;
	}
	rtnl_register(PF_UNSPEC, RTM_NEWTFILTER, tc_new_tfilter, nullptr, RTNL_FLAG_DOIT_UNLOCKED);
	rtnl_register(PF_UNSPEC, RTM_DELTFILTER, tc_del_tfilter, nullptr, RTNL_FLAG_DOIT_UNLOCKED);
	rtnl_register(PF_UNSPEC, RTM_GETTFILTER, tc_get_tfilter, tc_dump_tfilter, RTNL_FLAG_DOIT_UNLOCKED);
	rtnl_register(PF_UNSPEC, RTM_NEWCHAIN, tc_ctl_chain, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_DELCHAIN, tc_ctl_chain, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_GETCHAIN, tc_ctl_chain, tc_dump_chain, 0);
	return 0;
}

namespace {

int __init tc_filter_initcall(void)
{
	return tc_filter_init();
}
subsys_initcall(tc_filter_initcall);

} // namespace
