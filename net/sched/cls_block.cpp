// Filter blocks: made for a qdisc's class or shared between qdiscs by
// number in the namespace, the qdiscs that own them with the callbacks
// that follow the head of chain 0, their references and their end, which
// flushes their chains; and the start-up of filters, which registers the
// filter and chain requests.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/idr.h>
#include <ovrin/init.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/slab.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/rtnetlink.h>

#include "cls_api_internal.h"

using namespace tc_filters;

namespace {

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

} // namespace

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
