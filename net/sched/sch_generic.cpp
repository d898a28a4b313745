// Qdisc objects and the transmit run: allocation, creation of a default
// qdisc, references, reset and release; the static noop qdisc and the
// noqueue kind; the run that dequeues (singly or in bulk), hands packets
// to the driver under the transmit queue's lock and requeues them when
// the driver is busy.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/gen_stats.h>
#include <ovrin/module.h>
#include <ovrin/net.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/xfrm.h>
#include <ovrin/trace_qdisc.h>

namespace {

void qdisc_free_rcu(struct callback_head *head)
{
	qdisc_free(container_of(head, struct Qdisc, rcu));
}

// Destruction, once the last reference went.
void qdisc_destroy(struct Qdisc *qdisc)
{
	const struct Qdisc_ops *ops = qdisc->ops;
	qdisc_hash_del(qdisc);
	qdisc_put_stab(qdisc->stab);
	gen_kill_estimator(&qdisc->rate_est);
	qdisc_reset(qdisc);
	if (ops->destroy)
		ops->destroy(qdisc);
	module_put(ops->owner);
	// While the device is still held: the event shows its name.
	trace_event_unpatched(qdisc_destroy, qdisc);
	dev_put(qdisc_dev(qdisc));
	call_rcu(&qdisc->rcu, qdisc_free_rcu);
}

// Whether a requeued packet must go through validation again: only one
// whose every IPsec transform was offloaded.
bool xfrm_offload_all(const struct sk_buff *skb)
{
	const struct sec_path *sp = skb_sec_path(skb);
	return sp && sp->len && sp->len == sp->olen;
}

struct netdev_queue *skb_tx_queue(const struct net_device *dev, const struct sk_buff *skb)
{
	return netdev_get_tx_queue(dev, skb->queue_mapping);
}

// A packet for a stopped queue found while bulk-dequeuing: kept aside,
// still counted in the qdisc.
void qdisc_enqueue_skb_bad_txq(struct Qdisc *q, struct sk_buff *skb)
{
	__skb_queue_tail(&q->skb_bad_txq, skb);
	qdisc_account_in(q, skb);
}

void try_bulk_dequeue_skb(struct Qdisc *q, struct sk_buff *skb, const struct netdev_queue *txq, int *packets)
{
	int budget = int(txq->dql.adj_limit - txq->dql.num_queued) - int(skb->len);
	while (budget > 0) {
		struct sk_buff *nskb = q->dequeue(q);
		if (!nskb)
			break;
		budget -= int(nskb->len);
		skb->next = nskb;
		skb = nskb;
		(*packets)++;
	}
	skb->next = nullptr;
}

void try_bulk_dequeue_skb_slow(struct Qdisc *q, struct sk_buff *skb, int *packets)
{
	u16 mapping = skb->queue_mapping;
	for (int i = 0; i < 8; i++) {
		struct sk_buff *nskb = q->dequeue(q);
		if (!nskb)
			break;
		if (nskb->queue_mapping != mapping) {
			qdisc_enqueue_skb_bad_txq(q, nskb);
			break;
		}
		skb->next = nskb;
		skb = nskb;
		(*packets)++;
	}
	skb->next = nullptr;
}

// What the run sends next: requeued packets first, then those held back
// for a stopped queue, then the kind's own; a list of *packets.
struct sk_buff *dequeue_skb(struct Qdisc *q, bool *validate, int *packets)
{
	struct net_device *dev = qdisc_dev(q);
	struct sk_buff *skb;
	*packets = 1;
	skb = skb_peek(&q->gso_skb);
	if (skb) {
		*validate = xfrm_offload_all(skb);
		struct netdev_queue *txq = skb_tx_queue(dev, skb);
		if (netif_xmit_frozen_or_stopped(txq)) {
			qdisc_maybe_clear_missed(q, txq);
			skb = nullptr;
		} else {
			__skb_unlink(skb, &q->gso_skb);
			skb->next = nullptr;
			qdisc_account_out(q, skb);
		}
		trace_event_unpatched(qdisc_dequeue, q, txq, *packets, skb);
		return skb;
	}
	*validate = true;
	if ((q->flags & QF_ONETXQUEUE) && netif_xmit_frozen_or_stopped(q->dev_queue)) {
		qdisc_maybe_clear_missed(q, q->dev_queue);
		return nullptr;
	}
	struct netdev_queue *txq = q->dev_queue;
	skb = skb_peek(&q->skb_bad_txq);
	if (skb) {
		txq = skb_tx_queue(dev, skb);
		if (netif_xmit_frozen_or_stopped(txq)) {
			qdisc_maybe_clear_missed(q, txq);
			return nullptr;
		}
		__skb_unlink(skb, &q->skb_bad_txq);
		skb->next = nullptr;
		qdisc_account_out(q, skb);
	} else {
		skb = q->dequeue(q);
		if (!skb) {
			trace_event_unpatched(qdisc_dequeue, q, txq, *packets, skb);
			return nullptr;
		}
	}
	if (q->flags & QF_ONETXQUEUE)
		try_bulk_dequeue_skb(q, skb, q->dev_queue, packets);
	else
		try_bulk_dequeue_skb_slow(q, skb, packets);
	trace_event_unpatched(qdisc_dequeue, q, txq, *packets, skb);
	return skb;
}

// One step of the run: false when nothing was sent or the queue or the
// driver holds it up.
bool qdisc_restart(struct Qdisc *q, int *packets)
{
	bool validate;
	struct sk_buff *skb = dequeue_skb(q, &validate, packets);
	if (!skb)
		return false;
	struct net_device *dev = qdisc_dev(q);
	return sch_direct_xmit(skb, q, dev, skb_tx_queue(dev, skb), nullptr, validate);
}

void purge_lists(struct sk_buff_head *list)
{
	while (struct sk_buff *skb = __skb_dequeue(list))
		kfree_skb_list(skb);
}

} // namespace

extern "C" {

constinit struct netdev_queue noop_netdev_queue = {
	.dev = nullptr,
	.qdisc = &noop_qdisc,
	.qdisc_sleeping = &noop_qdisc,
	.xmit_lock_owner = -1,
};

constinit const struct Qdisc_ops noop_qdisc_ops = {
	.id = "noop",
	.priv_size = 0,
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.peek = noop_dequeue,
	.owner = nullptr,
};

// Its two packet lists stay zero: the run finds nothing on them (a peek
// answers null), and it is never reset.
constinit struct Qdisc noop_qdisc = {
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.flags = QF_BUILTIN,
	.ops = &noop_qdisc_ops,
	.dev_queue = &noop_netdev_queue,
	.empty = true,
};

constinit const struct Qdisc_ops noqueue_qdisc_ops = {
	.id = "noqueue",
	.priv_size = 0,
	.enqueue = noop_enqueue,
	.dequeue = noop_dequeue,
	.peek = noop_dequeue,
	.init = noqueue_init,
	.owner = nullptr,
};

int noop_enqueue(struct sk_buff *skb, struct Qdisc *, struct sk_buff **to_free)
{
	skb->next = *to_free;
	*to_free = skb;
	return NET_XMIT_CN;
}

struct sk_buff *noop_dequeue(struct Qdisc *)
{
	return nullptr;
}

int noqueue_init(struct Qdisc *qdisc, struct nlattr *, struct netlink_ext_ack *)
{
	// The device core sees no enqueue and sends directly.
	qdisc->enqueue = nullptr;
	return 0;
}

struct Qdisc *qdisc_alloc(struct netdev_queue *dev_queue, const struct Qdisc_ops *ops, struct netlink_ext_ack *extack)
{
	if (!dev_queue) {
		NL_SET_ERR_MSG(extack, "No device queue given");
		return static_cast<struct Qdisc *>(ERR_PTR(-EINVAL));
	}
	auto *sch = static_cast<struct Qdisc *>(kzalloc(sizeof(struct Qdisc) + unsigned(ops->priv_size), GFP_KERNEL));
	if (!sch)
		return static_cast<struct Qdisc *>(ERR_PTR(-ENOBUFS));
	skb_queue_head_init(&sch->gso_skb);
	skb_queue_head_init(&sch->skb_bad_txq);
	spin_lock_init(&sch->q.lock);
	if (ops->static_flags & QF_CPUSTATS) {
		sch->cpu_bstats = alloc_percpu(struct gnet_stats_basic_cpu);
		sch->cpu_qstats = alloc_percpu(struct gnet_stats_queue);
		if (!sch->cpu_bstats || !sch->cpu_qstats) {
			free_percpu(sch->cpu_bstats);
			free_percpu(sch->cpu_qstats);
			kfree(sch);
			return static_cast<struct Qdisc *>(ERR_PTR(-ENOBUFS));
		}
	}
	sch->ops = ops;
	sch->flags = ops->static_flags;
	// A kind without them (a root that only holds children) has the
	// noop ones.
	sch->enqueue = ops->enqueue ? ops->enqueue : noop_enqueue;
	sch->dequeue = ops->dequeue ? ops->dequeue : noop_dequeue;
	sch->dev_queue = dev_queue;
	sch->empty = true;
	dev_hold(dev_queue->dev);
	refcount_set(&sch->refcnt, 1);
	return sch;
}

struct Qdisc *qdisc_create_dflt(struct netdev_queue *dev_queue, const struct Qdisc_ops *ops, u32 parentid,
				struct netlink_ext_ack *extack)
{
	if (!try_module_get(ops->owner)) {
		NL_SET_ERR_MSG(extack, "Failed to increase module reference counter");
		return nullptr;
	}
	struct Qdisc *sch = qdisc_alloc(dev_queue, ops, extack);
	if (IS_ERR(sch)) {
		module_put(ops->owner);
		return nullptr;
	}
	sch->parent = parentid;
	if (ops->init && ops->init(sch, nullptr, extack)) {
		qdisc_put(sch);
		return nullptr;
	}
	trace_event_unpatched(qdisc_create, ops, dev_queue->dev, parentid);
	return sch;
}
EXPORT_SYMBOL(qdisc_create_dflt);

void qdisc_free(struct Qdisc *qdisc)
{
	if (qdisc_is_percpu_stats(qdisc)) {
		free_percpu(qdisc->cpu_bstats);
		free_percpu(qdisc->cpu_qstats);
	}
	kfree(qdisc);
}

void qdisc_put(struct Qdisc *qdisc)
{
	if (!qdisc || (qdisc->flags & QF_BUILTIN))
		return;
	if (refcount_dec_and_test(&qdisc->refcnt))
		qdisc_destroy(qdisc);
}
EXPORT_SYMBOL(qdisc_put);

void qdisc_put_unlocked(struct Qdisc *qdisc)
{
	if (qdisc->flags & QF_BUILTIN)
		return;
	if (!refcount_dec_and_rtnl_lock(&qdisc->refcnt))
		return;
	qdisc_destroy(qdisc);
	rtnl_unlock();
}
EXPORT_SYMBOL(qdisc_put_unlocked);

void qdisc_reset(struct Qdisc *qdisc)
{
	if (qdisc->flags & QF_BUILTIN)
		return;
	trace_event_unpatched(qdisc_reset, qdisc);
	if (qdisc->ops->reset)
		qdisc->ops->reset(qdisc);
	purge_lists(&qdisc->gso_skb);
	purge_lists(&qdisc->skb_bad_txq);
	qdisc->q.qlen = 0;
	qdisc->qstats.backlog = 0;
}
EXPORT_SYMBOL(qdisc_reset);

void qdisc_maybe_clear_missed(struct Qdisc *q, const struct netdev_queue *txq)
{
	clear_bit(__QDISC_STATE_MISSED, &q->state);
	// A queue that can take packets again may have been woken between
	// the test and the clear: keep the request.
	if (!netif_xmit_frozen_or_stopped(txq))
		set_bit(__QDISC_STATE_MISSED, &q->state);
}

void dev_requeue_skb(struct sk_buff *skb, struct Qdisc *q)
{
	while (skb) {
		struct sk_buff *next = skb->next;
		skb->next = nullptr;
		__skb_queue_tail(&q->gso_skb, skb);
		qdisc_account_in(q, skb);
		qdisc_qstats_requeues_inc(q);
		skb = next;
	}
	__netif_schedule(q);
}

bool sch_direct_xmit(struct sk_buff *skb, struct Qdisc *q, struct net_device *dev, struct netdev_queue *txq,
		     spinlock_t *, bool validate)
{
	int ret = NETDEV_TX_BUSY;
	bool again = false;
	if (validate)
		skb = validate_xmit_skb_list(skb, dev, &again);
	if (again) {
		dev_requeue_skb(skb, q);
		return false;
	}
	if (!skb)
		return true;
	bool lock = !(dev->features & NETIF_F_LLTX);
	if (lock) {
		spin_lock(&txq->_xmit_lock);
		txq->xmit_lock_owner = 0;
	}
	if (!netif_xmit_frozen_or_stopped(txq))
		skb = dev_hard_start_xmit(skb, dev, txq, &ret);
	else
		qdisc_maybe_clear_missed(q, txq);
	if (lock) {
		txq->xmit_lock_owner = -1;
		spin_unlock(&txq->_xmit_lock);
	}
	if (dev_xmit_complete(ret))
		return true;
	if (ret != NETDEV_TX_BUSY && net_ratelimit())
		pr_warn("BUG %s code %d qlen %d\n", dev->name, ret, int(q->q.qlen));
	dev_requeue_skb(skb, q);
	return false;
}

void __qdisc_run(struct Qdisc *q)
{
	int quota = READ_ONCE(dev_tx_weight);
	int packets;
	while (qdisc_restart(q, &packets)) {
		quota -= packets;
		if (quota <= 0) {
			__netif_schedule(q);
			break;
		}
	}
}

void qdisc_run_end(struct Qdisc *q)
{
	q->running++;
	if ((q->flags & QF_NOLOCK) && test_bit(__QDISC_STATE_MISSED, &q->state)) {
		clear_bit(__QDISC_STATE_MISSED, &q->state);
		__netif_schedule(q);
	}
}

} // extern "C"
