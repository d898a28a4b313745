// Filter block offload: the devices a block is bound to, through the
// callbacks their drivers (or indirect providers) gave, the playback of
// a block's filters to a new callback, and the count of elements in
// hardware.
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

bool offload_in_use(const struct tcf_block *block)
{
	return atomic_read(&block->offloadcnt) != 0;
}

// The next filter object of chain after tp (held), tp let go.
struct tcf_proto *next_proto_put(struct tcf_chain *chain, struct tcf_proto *tp)
{
	struct tcf_proto *next;
	{
		ovrin::mutex_guard lock(chain->filter_chain_lock);
		next = next_proto_locked(chain, tp);
	}
	if (tp)
		tcf_proto_put(tp, true, nullptr);
	return next;
}

int playback_offloads(struct tcf_block *block, flow_setup_cb_t *cb, void *cb_priv, bool add, bool in_use,
		      struct netlink_ext_ack *extack)
{
	for (struct tcf_chain *chain = __tcf_get_next_chain(block, nullptr); chain;
	     chain = tcf_get_next_chain(block, chain)) {
		for (struct tcf_proto *tp = next_proto_put(chain, nullptr); tp; tp = next_proto_put(chain, tp)) {
			int err = 0;
			if (tp->ops->reoffload) {
				err = tp->ops->reoffload(tp, add, cb, cb_priv, extack);
				if (!add)
					err = 0;
			} else if (add && in_use) {
				err = -EOPNOTSUPP;
				NL_SET_ERR_MSG(extack,
					       "Filter HW offload failed - classifier without re-offloading support");
			}
			if (err) {
				tcf_proto_put(tp, true, nullptr);
				tcf_chain_put(chain);
				playback_offloads(block, cb, cb_priv, false, in_use, extack);
				return err;
			}
		}
	}
	return 0;
}

void block_unbind(struct tcf_block *block, struct flow_block_offload *bo)
{
	struct flow_block_cb *block_cb, *next;
	list_for_each_entry_safe(block_cb, next, &bo->cb_list, list) {
		playback_offloads(block, block_cb->cb, block_cb->cb_priv, false, offload_in_use(block), nullptr);
		list_del(&block_cb->list);
		flow_block_cb_free(block_cb);
		if (!bo->unlocked_driver_cb)
			block->lockeddevcnt--;
	}
}

int block_bind(struct tcf_block *block, struct flow_block_offload *bo)
{
	struct flow_block_cb *block_cb, *next;
	int replayed = 0, err = 0;
	list_for_each_entry(block_cb, &bo->cb_list, list) {
		err = playback_offloads(block, block_cb->cb, block_cb->cb_priv, true, offload_in_use(block),
					bo->extack);
		if (err)
			break;
		if (!bo->unlocked_driver_cb)
			block->lockeddevcnt++;
		replayed++;
	}
	if (!err) {
		list_splice(&bo->cb_list, &block->flow_block.cb_list);
		return 0;
	}
	list_for_each_entry_safe(block_cb, next, &bo->cb_list, list) {
		list_del(&block_cb->driver_list);
		if (replayed-- > 0) {
			list_del(&block_cb->list);
			playback_offloads(block, block_cb->cb, block_cb->cb_priv, false, offload_in_use(block),
					  nullptr);
			if (!bo->unlocked_driver_cb)
				block->lockeddevcnt--;
		}
		flow_block_cb_free(block_cb);
	}
	return err;
}

int block_setup(struct tcf_block *block, struct flow_block_offload *bo)
{
	lock_held_for_writing(&block->cb_lock);
	switch (bo->command) {
	case FLOW_BLOCK_BIND:
		return block_bind(block, bo);
	case FLOW_BLOCK_UNBIND:
		block_unbind(block, bo);
		return 0;
	default:
		WARN_ON_ONCE(1);
		return -EOPNOTSUPP;
	}
}

void offload_init(struct flow_block_offload *bo, struct net_device *dev, struct Qdisc *sch,
		  enum flow_block_command command, enum flow_block_binder_type binder_type, struct tcf_block *block,
		  struct netlink_ext_ack *extack)
{
	*bo = {};
	bo->command = command;
	bo->binder_type = binder_type;
	bo->block_shared = tcf_block_shared(block);
	bo->net = dev_net(dev);
	bo->block = &block->flow_block;
	INIT_LIST_HEAD(&bo->cb_list);
	bo->extack = extack;
	bo->sch = sch;
	bo->cb_list_head = &block->flow_block.cb_list;
}

void indr_cleanup(struct flow_block_cb *block_cb)
{
	auto *block = static_cast<struct tcf_block *>(block_cb->indr.data);
	struct netlink_ext_ack extack = {};
	struct flow_block_offload bo;
	offload_init(&bo, block_cb->indr.dev, block_cb->indr.sch, FLOW_BLOCK_UNBIND, block_cb->indr.binder_type, block,
		     &extack);
	rtnl_lock();
	down_write(&block->cb_lock);
	list_del(&block_cb->driver_list);
	list_move(&block_cb->list, &bo.cb_list);
	block_unbind(block, &bo);
	up_write(&block->cb_lock);
	rtnl_unlock();
}

int offload_cmd(struct tcf_block *block, struct net_device *dev, struct Qdisc *q, struct tcf_block_ext_info *ei,
		enum flow_block_command command, struct netlink_ext_ack *extack)
{
	struct flow_block_offload bo;
	offload_init(&bo, dev, q, command, ei->binder_type, block, extack);
	if (dev->netdev_ops->ndo_setup_tc) {
		int err = dev->netdev_ops->ndo_setup_tc(dev, TC_SETUP_BLOCK, &bo);
		if (err < 0) {
			if (err != -EOPNOTSUPP)
				NL_SET_ERR_MSG(extack, "Driver ndo_setup_tc failed");
			return err;
		}
		return block_setup(block, &bo);
	}
	flow_indr_dev_setup_offload(dev, q, TC_SETUP_BLOCK, block, &bo, indr_cleanup);
	block_setup(block, &bo);
	return -EOPNOTSUPP;
}

// Holds cb_lock for reading, and the routing-netlink lock first when a
// bound driver needs it and the caller does not hold it.
class [[nodiscard]] cb_read_guard {
public:
	cb_read_guard(struct tcf_block *block, bool rtnl_held) : block_(block)
	{
		take_rtnl_ = READ_ONCE(block->lockeddevcnt) && !rtnl_held;
		for (;;) {
			if (take_rtnl_)
				rtnl_lock();
			down_read(&block->cb_lock);
			if (rtnl_held || take_rtnl_ || !block->lockeddevcnt)
				return;
			// A driver that needs the lock came meanwhile.
			up_read(&block->cb_lock);
			take_rtnl_ = true;
		}
	}
	~cb_read_guard()
	{
		up_read(&block_->cb_lock);
		if (take_rtnl_)
			rtnl_unlock();
	}
	cb_read_guard(const cb_read_guard &) = delete;

private:
	struct tcf_block *block_;
	bool take_rtnl_;
};

int setup_cb_call(struct tcf_block *block, int type, void *type_data, bool err_stop)
{
	int ok_count = 0;
	struct flow_block_cb *block_cb;
	list_for_each_entry(block_cb, &block->flow_block.cb_list, list) {
		int err = block_cb->cb(type, type_data, block_cb->cb_priv);
		if (!err)
			ok_count++;
		else if (err_stop)
			return err;
	}
	return ok_count;
}

void offload_count_inc(struct tcf_block *block, u32 *flags)
{
	if (*flags & CLS_FLAG_IN_HW)
		return;
	*flags |= CLS_FLAG_IN_HW;
	atomic_inc(&block->offloadcnt);
}

void offload_count_dec(struct tcf_block *block, u32 *flags)
{
	if (!(*flags & CLS_FLAG_IN_HW))
		return;
	*flags &= ~CLS_FLAG_IN_HW;
	atomic_dec(&block->offloadcnt);
}

void offload_count_update(struct tcf_block *block, struct tcf_proto *tp, unsigned int *cnt, u32 *flags, u32 diff,
			  bool add)
{
	ovrin::spin_lock_guard lock(tp->lock);
	if (add) {
		if (!*cnt)
			offload_count_inc(block, flags);
		*cnt += diff;
	} else {
		*cnt -= diff;
		if (!*cnt)
			offload_count_dec(block, flags);
	}
}

void offload_count_reset(struct tcf_block *block, struct tcf_proto *tp, unsigned int *cnt, u32 *flags)
{
	ovrin::spin_lock_guard lock(tp->lock);
	offload_count_dec(block, flags);
	*cnt = 0;
}

} // namespace

int tcf_block_offload_bind(struct tcf_block *block, struct Qdisc *q, struct tcf_block_ext_info *ei,
			   struct netlink_ext_ack *extack)
{
	struct net_device *dev = qdisc_dev(q);
	int err;
	down_write(&block->cb_lock);
	if (dev->netdev_ops->ndo_setup_tc && !(dev->features & NETIF_F_HW_TC) && offload_in_use(block)) {
		NL_SET_ERR_MSG(extack, "Bind to offloaded block failed as dev has offload disabled");
		err = -EOPNOTSUPP;
	} else {
		err = offload_cmd(block, dev, q, ei, FLOW_BLOCK_BIND, extack);
		// A device that does not offload is counted, unless elements are
		// in hardware already.
		if (err == -EOPNOTSUPP && !offload_in_use(block)) {
			block->nooffloaddevcnt++;
			err = 0;
		}
	}
	up_write(&block->cb_lock);
	return err;
}

void tcf_block_offload_unbind(struct tcf_block *block, struct Qdisc *q, struct tcf_block_ext_info *ei)
{
	down_write(&block->cb_lock);
	if (offload_cmd(block, qdisc_dev(q), q, ei, FLOW_BLOCK_UNBIND, nullptr) == -EOPNOTSUPP)
		WARN_ON(block->nooffloaddevcnt-- == 0);
	up_write(&block->cb_lock);
}

int tc_setup_cb_call(struct tcf_block *block, int type, void *type_data, bool err_stop, bool rtnl_held)
{
	cb_read_guard lock(block, rtnl_held);
	return setup_cb_call(block, type, type_data, err_stop);
}
EXPORT_SYMBOL(tc_setup_cb_call);

int tc_setup_cb_add(struct tcf_block *block, struct tcf_proto *tp, int type, void *type_data, bool err_stop, u32 *flags,
		    unsigned int *in_hw_count, bool rtnl_held)
{
	cb_read_guard lock(block, rtnl_held);
	// A device of the block that cannot offload makes the element
	// software-only when the caller asks for all or nothing.
	if (block->nooffloaddevcnt && err_stop)
		return -EOPNOTSUPP;
	int ok_count = setup_cb_call(block, type, type_data, err_stop);
	if (ok_count < 0)
		return ok_count;
	if (tp->ops->hw_add)
		tp->ops->hw_add(tp, type_data);
	if (ok_count > 0)
		offload_count_update(block, tp, in_hw_count, flags, u32(ok_count), true);
	return 0;
}
EXPORT_SYMBOL(tc_setup_cb_add);

int tc_setup_cb_replace(struct tcf_block *block, struct tcf_proto *tp, int type, void *type_data, bool err_stop,
			u32 *old_flags, unsigned int *old_in_hw_count, u32 *new_flags, unsigned int *new_in_hw_count,
			bool rtnl_held)
{
	cb_read_guard lock(block, rtnl_held);
	if (block->nooffloaddevcnt && err_stop)
		return -EOPNOTSUPP;
	offload_count_reset(block, tp, old_in_hw_count, old_flags);
	if (tp->ops->hw_del)
		tp->ops->hw_del(tp, type_data);
	int ok_count = setup_cb_call(block, type, type_data, err_stop);
	if (ok_count < 0)
		return ok_count;
	if (tp->ops->hw_add)
		tp->ops->hw_add(tp, type_data);
	if (ok_count > 0)
		offload_count_update(block, tp, new_in_hw_count, new_flags, u32(ok_count), true);
	return 0;
}
EXPORT_SYMBOL(tc_setup_cb_replace);

int tc_setup_cb_destroy(struct tcf_block *block, struct tcf_proto *tp, int type, void *type_data, bool err_stop,
			u32 *flags, unsigned int *in_hw_count, bool rtnl_held)
{
	cb_read_guard lock(block, rtnl_held);
	int ok_count = setup_cb_call(block, type, type_data, err_stop);
	offload_count_reset(block, tp, in_hw_count, flags);
	if (tp->ops->hw_del)
		tp->ops->hw_del(tp, type_data);
	return ok_count < 0 ? ok_count : 0;
}
EXPORT_SYMBOL(tc_setup_cb_destroy);

int tc_setup_cb_reoffload(struct tcf_block *block, struct tcf_proto *tp, bool add, flow_setup_cb_t *cb, int type,
			  void *type_data, void *cb_priv, u32 *flags, unsigned int *in_hw_count)
{
	int err = cb(type, type_data, cb_priv);
	if (err) {
		if (add && (*flags & CLS_FLAG_SKIP_SW))
			return err;
	} else {
		offload_count_update(block, tp, in_hw_count, flags, 1, add);
	}
	return 0;
}
EXPORT_SYMBOL(tc_setup_cb_reoffload);
