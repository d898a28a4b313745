// The simple first-in-first-out kinds: pfifo (a limit in packets), bfifo
// (in bytes) and pfifo_head_drop (when full, the oldest packet makes room
// for the new one); and their helpers for kinds that keep a fifo child.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <uapi/ovrin/rtnetlink.h>

namespace {

void queue_tail(struct Qdisc *sch, struct sk_buff *skb)
{
	skb->next = nullptr;
	if (sch->q.tail)
		sch->q.tail->next = skb;
	else
		sch->q.head = skb;
	sch->q.tail = skb;
	sch->q.qlen++;
	sch->qstats.backlog += qdisc_pkt_len(skb);
}

struct sk_buff *unlink_head(struct Qdisc *sch)
{
	struct sk_buff *skb = sch->q.head;
	if (!skb)
		return nullptr;
	sch->q.head = skb->next;
	if (!sch->q.head)
		sch->q.tail = nullptr;
	skb->next = nullptr;
	sch->q.qlen--;
	sch->qstats.backlog -= qdisc_pkt_len(skb);
	return skb;
}

int drop(struct sk_buff *skb, struct Qdisc *sch, struct sk_buff **to_free)
{
	sch->qstats.drops++;
	skb->next = *to_free;
	*to_free = skb;
	return NET_XMIT_DROP;
}

int bfifo_enqueue(struct sk_buff *skb, struct Qdisc *sch, struct sk_buff **to_free)
{
	if (sch->qstats.backlog + qdisc_pkt_len(skb) <= sch->limit) {
		queue_tail(sch, skb);
		return NET_XMIT_SUCCESS;
	}
	return drop(skb, sch, to_free);
}

int pfifo_enqueue(struct sk_buff *skb, struct Qdisc *sch, struct sk_buff **to_free)
{
	if (sch->q.qlen < sch->limit) {
		queue_tail(sch, skb);
		return NET_XMIT_SUCCESS;
	}
	return drop(skb, sch, to_free);
}

int pfifo_tail_enqueue(struct sk_buff *skb, struct Qdisc *sch, struct sk_buff **to_free)
{
	if (sch->limit == 0)
		return drop(skb, sch, to_free);
	if (sch->q.qlen < sch->limit) {
		queue_tail(sch, skb);
		return NET_XMIT_SUCCESS;
	}
	u32 prev_backlog = sch->qstats.backlog;
	if (struct sk_buff *old = unlink_head(sch)) {
		old->next = *to_free;
		*to_free = old;
	}
	sch->qstats.drops++;
	queue_tail(sch, skb);
	qdisc_tree_reduce_backlog(sch, 0, int(prev_backlog - sch->qstats.backlog));
	return NET_XMIT_CN;
}

struct sk_buff *fifo_dequeue(struct Qdisc *sch)
{
	struct sk_buff *skb = unlink_head(sch);
	if (skb)
		bstats_update(&sch->bstats, skb);
	return skb;
}

struct sk_buff *fifo_peek(struct Qdisc *sch)
{
	return sch->q.head;
}

void fifo_reset(struct Qdisc *sch)
{
	ASSERT_RTNL();
	struct sk_buff *skb = sch->q.head;
	sch->q.head = sch->q.tail = nullptr;
	sch->q.qlen = 0;
	kfree_skb_list(skb);
}

void fifo_offload_init(struct Qdisc *sch)
{
	struct net_device *dev = qdisc_dev(sch);
	if (!(dev->features & NETIF_F_HW_TC) || !dev->netdev_ops->ndo_setup_tc)
		return;
	struct tc_fifo_qopt_offload qopt = {};
	qopt.command = TC_FIFO_REPLACE;
	qopt.handle = sch->handle;
	qopt.parent = sch->parent;
	dev->netdev_ops->ndo_setup_tc(dev, TC_SETUP_QDISC_FIFO, &qopt);
}

void fifo_offload_destroy(struct Qdisc *sch)
{
	struct net_device *dev = qdisc_dev(sch);
	if (!(dev->features & NETIF_F_HW_TC) || !dev->netdev_ops->ndo_setup_tc)
		return;
	struct tc_fifo_qopt_offload qopt = {};
	qopt.command = TC_FIFO_DESTROY;
	qopt.handle = sch->handle;
	qopt.parent = sch->parent;
	dev->netdev_ops->ndo_setup_tc(dev, TC_SETUP_QDISC_FIFO, &qopt);
}

int fifo_offload_dump(struct Qdisc *sch)
{
	struct tc_fifo_qopt_offload qopt = {};
	qopt.command = TC_FIFO_STATS;
	qopt.handle = sch->handle;
	qopt.parent = sch->parent;
	qopt.stats.bstats = &sch->bstats;
	qopt.stats.qstats = &sch->qstats;
	return qdisc_offload_dump_helper(sch, TC_SETUP_QDISC_FIFO, &qopt);
}

int fifo_init_common(struct Qdisc *sch, struct nlattr *opt)
{
	bool is_bfifo = sch->ops == &bfifo_qdisc_ops;
	struct net_device *dev = qdisc_dev(sch);
	u32 frame = dev->mtu + dev->hard_header_len;
	if (!opt) {
		u32 limit = dev->tx_queue_len;
		if (is_bfifo)
			limit *= frame;
		sch->limit = limit;
	} else {
		if (nla_len(opt) < int(sizeof(struct tc_fifo_qopt)))
			return -EINVAL;
		sch->limit = static_cast<const struct tc_fifo_qopt *>(nla_data(opt))->limit;
	}
	bool bypass = is_bfifo ? sch->limit >= frame : sch->limit >= 1;
	if (bypass)
		sch->flags |= QF_CAN_BYPASS;
	else
		sch->flags &= ~QF_CAN_BYPASS;
	return 0;
}

int fifo_init(struct Qdisc *sch, struct nlattr *opt, struct netlink_ext_ack *)
{
	int err = fifo_init_common(sch, opt);
	if (err)
		return err;
	fifo_offload_init(sch);
	return 0;
}

int fifo_hd_init(struct Qdisc *sch, struct nlattr *opt, struct netlink_ext_ack *)
{
	return fifo_init_common(sch, opt);
}

void fifo_destroy(struct Qdisc *sch)
{
	fifo_offload_destroy(sch);
}

int fifo_hd_dump(struct Qdisc *sch, struct sk_buff *skb)
{
	struct tc_fifo_qopt opt = {sch->limit};
	if (nla_put(skb, TCA_OPTIONS, sizeof opt, &opt))
		return -1;
	return int(skb->len);
}

int fifo_dump(struct Qdisc *sch, struct sk_buff *skb)
{
	int err = fifo_offload_dump(sch);
	if (err)
		return err;
	return fifo_hd_dump(sch, skb);
}

} // namespace

extern "C" {

constinit const struct Qdisc_ops pfifo_qdisc_ops = {
	.id = "pfifo",
	.priv_size = 0,
	.enqueue = pfifo_enqueue,
	.dequeue = fifo_dequeue,
	.peek = fifo_peek,
	.init = fifo_init,
	.reset = fifo_reset,
	.destroy = fifo_destroy,
	.change = fifo_init,
	.dump = fifo_dump,
	.owner = nullptr,
};

constinit const struct Qdisc_ops bfifo_qdisc_ops = {
	.id = "bfifo",
	.priv_size = 0,
	.enqueue = bfifo_enqueue,
	.dequeue = fifo_dequeue,
	.peek = fifo_peek,
	.init = fifo_init,
	.reset = fifo_reset,
	.destroy = fifo_destroy,
	.change = fifo_init,
	.dump = fifo_dump,
	.owner = nullptr,
};

constinit const struct Qdisc_ops pfifo_head_drop_qdisc_ops = {
	.id = "pfifo_head_drop",
	.priv_size = 0,
	.enqueue = pfifo_tail_enqueue,
	.dequeue = fifo_dequeue,
	.peek = fifo_peek,
	.init = fifo_hd_init,
	.reset = fifo_reset,
	.change = fifo_hd_init,
	.dump = fifo_hd_dump,
	.owner = nullptr,
};

int fifo_set_limit(struct Qdisc *q, unsigned int limit)
{
	// The three fifo kinds are "?fifo*".
	if (strncmp(q->ops->id + 1, "fifo", 4) != 0 || !q->ops->change)
		return 0;
	auto *nla = static_cast<struct nlattr *>(
		kmalloc(size_t(nla_attr_size(int(sizeof(struct tc_fifo_qopt)))), GFP_KERNEL));
	if (!nla)
		return -ENOMEM;
	nla->nla_type = RTM_NEWQDISC;
	nla->nla_len = u16(nla_attr_size(int(sizeof(struct tc_fifo_qopt))));
	static_cast<struct tc_fifo_qopt *>(nla_data(nla))->limit = limit;
	int ret = q->ops->change(q, nla, nullptr);
	kfree(nla);
	return ret;
}
EXPORT_SYMBOL(fifo_set_limit);

struct Qdisc *fifo_create_dflt(struct Qdisc *sch, const struct Qdisc_ops *ops, unsigned int limit,
			       struct netlink_ext_ack *extack)
{
	struct Qdisc *q = qdisc_create_dflt(sch->dev_queue, ops, TC_H_MAKE(sch->handle, 1), extack);
	if (!q)
		return static_cast<struct Qdisc *>(ERR_PTR(-ENOMEM));
	int err = fifo_set_limit(q, limit);
	if (err < 0) {
		qdisc_put(q);
		return static_cast<struct Qdisc *>(ERR_PTR(err));
	}
	return q;
}
EXPORT_SYMBOL(fifo_create_dflt);

} // extern "C"
