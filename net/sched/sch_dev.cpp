// A device's qdiscs over its life: the noop qdisc while it is down or
// being reconfigured, default qdiscs attached at the first activation and
// kept over down/up cycles, deactivation that waits out running qdiscs,
// release at unregistration; carrier changes; the transmit watchdog that
// calls the driver about a queue stopped for too long.
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/sched.h>
#include <ovrin/trace_qdisc.h>

namespace {

// What a device without a watchdog time-out of its own waits: 5 s.
constexpr int DEFAULT_WATCHDOG_TIMEO = 5 * HZ;

bool is_multiqueue(const struct net_device *dev)
{
	return dev->num_tx_queues > 1;
}

template <typename F>
void for_each_queue(struct net_device *dev, bool with_ingress, F f)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++)
		f(netdev_get_tx_queue(dev, i));
	if (with_ingress && dev->ingress_queue)
		f(dev->ingress_queue);
}

void attach_one_default_qdisc(struct net_device *dev, struct netdev_queue *txq)
{
	const struct Qdisc_ops *ops = qdisc_default_ops();
	if (dev->priv_flags & IFF_NO_QUEUE)
		ops = &noqueue_qdisc_ops;
	else if (dev->type == ARPHRD_CAN)
		ops = &pfifo_fast_ops;
	struct Qdisc *qdisc = qdisc_create_dflt(txq, ops, TC_H_ROOT, nullptr);
	if (!qdisc)
		return;
	if (!is_multiqueue(dev))
		qdisc->flags |= QF_ONETXQUEUE | QF_NOPARENT;
	txq->qdisc_sleeping = qdisc;
}

void shutdown_scheduler_queue(struct netdev_queue *txq)
{
	struct Qdisc *qdisc = txq->qdisc_sleeping;
	if (!qdisc)
		return;
	txq->qdisc = txq->qdisc_sleeping = &noop_qdisc;
	qdisc_put(qdisc);
}

// Each queue its own default qdisc; the root is queue 0's.
void attach_per_queue_defaults(struct net_device *dev)
{
	for_each_queue(dev, false, [dev](struct netdev_queue *txq) { attach_one_default_qdisc(dev, txq); });
	struct Qdisc *root = netdev_get_tx_queue(dev, 0)->qdisc_sleeping;
	dev->qdisc = root;
	if (!(root->flags & QF_BUILTIN))
		refcount_inc(&root->refcnt);
}

void attach_default_qdiscs(struct net_device *dev)
{
	if (!is_multiqueue(dev) || (dev->priv_flags & IFF_NO_QUEUE)) {
		attach_per_queue_defaults(dev);
	} else {
		// A multiqueue device gets an mq root that gives each
		// queue its own child.
		struct Qdisc *qdisc = qdisc_create_dflt(netdev_get_tx_queue(dev, 0), &mq_qdisc_ops, TC_H_ROOT, nullptr);
		if (qdisc) {
			dev->qdisc = qdisc;
			qdisc->ops->attach(qdisc);
		}
	}
	if (dev->qdisc == &noop_qdisc) {
		pr_warn("%s: default qdisc (%s) fail, fallback to %s\n", dev->name, qdisc_default_ops()->id,
			noqueue_qdisc_ops.id);
		for_each_queue(dev, false, shutdown_scheduler_queue);
		dev->priv_flags |= IFF_NO_QUEUE;
		attach_per_queue_defaults(dev);
		dev->priv_flags &= ~IFF_NO_QUEUE;
	}
	if (dev->qdisc != &noop_qdisc)
		qdisc_hash_add(dev->qdisc, false);
}

void transition_one_qdisc(struct netdev_queue *txq, bool *need_watchdog)
{
	struct Qdisc *qdisc = txq->qdisc_sleeping;
	if (!(qdisc->flags & QF_BUILTIN))
		clear_bit(__QDISC_STATE_DEACTIVATED, &qdisc->state);
	WRITE_ONCE(txq->qdisc, qdisc);
	if (need_watchdog) {
		txq->trans_start = 0;
		*need_watchdog = true;
	}
}

void dev_deactivate_queue(struct netdev_queue *txq)
{
	struct Qdisc *qdisc = txq->qdisc;
	if (!qdisc)
		return;
	if (!(qdisc->flags & QF_BUILTIN))
		set_bit(__QDISC_STATE_DEACTIVATED, &qdisc->state);
	WRITE_ONCE(txq->qdisc, &noop_qdisc);
}

void dev_reset_queue(struct netdev_queue *txq)
{
	struct Qdisc *qdisc = txq->qdisc_sleeping;
	if (!qdisc)
		return;
	local_bh_disable();
	qdisc_reset(qdisc);
	if (qdisc->flags & QF_NOLOCK)
		clear_bit(__QDISC_STATE_MISSED, &qdisc->state);
	local_bh_enable();
}

bool some_qdisc_is_busy(struct net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		const struct Qdisc *q = netdev_get_tx_queue(dev, i)->qdisc_sleeping;
		if (test_bit(__QDISC_STATE_SCHED, &q->state))
			return true;
		if (!(q->flags & QF_NOLOCK) && (READ_ONCE(q->running) & 1))
			return true;
	}
	return false;
}

void dev_watchdog_down(struct net_device *dev)
{
	local_bh_disable();
	netif_tx_lock(dev);
	if (del_timer(&dev->watchdog_timer))
		dev_put(dev);
	netif_tx_unlock(dev);
	local_bh_enable();
}

bool qdisc_tx_is_noop(struct net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		if (READ_ONCE(netdev_get_tx_queue(dev, i)->qdisc) != &noop_qdisc)
			return false;
	}
	return true;
}

// Arms the timer; a timer that was not pending takes a reference.
void watchdog_arm(struct net_device *dev)
{
	if (!mod_timer(&dev->watchdog_timer, round_jiffies(jiffies + unsigned(dev->watchdog_timeo))))
		dev_hold(dev);
}

void dev_watchdog(struct timer_list *t)
{
	struct net_device *dev = from_timer(dev, t, watchdog_timer);
	netif_tx_lock(dev);
	if (!qdisc_tx_is_noop(dev) && netif_device_present(dev) && netif_running(dev) && netif_carrier_ok(dev)) {
		unsigned int i;
		for (i = 0; i < dev->num_tx_queues; i++) {
			struct netdev_queue *txq = netdev_get_tx_queue(dev, i);
			if (netif_xmit_stopped(txq) &&
			    time_after(jiffies, txq->trans_start + unsigned(dev->watchdog_timeo))) {
				txq->trans_timeout++;
				break;
			}
		}
		if (i < dev->num_tx_queues) {
			trace_event_unpatched(net_dev_xmit_timeout, dev, int(i));
			WARN_ONCE(1, KERN_INFO "NETDEV WATCHDOG: %s (%s): transmit queue %u timed out\n", dev->name,
				  netdev_drivername(dev), i);
			dev->netdev_ops->ndo_tx_timeout(dev, i);
		}
		watchdog_arm(dev);
	}
	netif_tx_unlock(dev);
	// The reference the expired timer held.
	dev_put(dev);
}

// Marks the end of the grace period of a half's last readers.
void mini_qdisc_rcu_func(struct callback_head *)
{
}

} // namespace

extern "C" {

void netif_tx_lock(struct net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		struct netdev_queue *txq = netdev_get_tx_queue(dev, i);
		spin_lock(&txq->_xmit_lock);
		set_bit(__QUEUE_STATE_FROZEN, &txq->state);
		spin_unlock(&txq->_xmit_lock);
	}
}

void netif_tx_unlock(struct net_device *dev)
{
	for (unsigned int i = 0; i < dev->num_tx_queues; i++) {
		struct netdev_queue *txq = netdev_get_tx_queue(dev, i);
		clear_bit(__QUEUE_STATE_FROZEN, &txq->state);
		netif_schedule_queue(txq);
	}
}

void dev_init_scheduler(struct net_device *dev)
{
	dev->qdisc = &noop_qdisc;
	for_each_queue(dev, true, [](struct netdev_queue *txq) { txq->qdisc = txq->qdisc_sleeping = &noop_qdisc; });
	timer_setup(&dev->watchdog_timer, dev_watchdog, 0);
}

void dev_activate(struct net_device *dev)
{
	if (dev->qdisc == &noop_qdisc)
		attach_default_qdiscs(dev);
	if (!netif_carrier_ok(dev))
		return;
	bool need_watchdog = false;
	for (unsigned int i = 0; i < dev->num_tx_queues; i++)
		transition_one_qdisc(netdev_get_tx_queue(dev, i), &need_watchdog);
	if (dev->ingress_queue)
		transition_one_qdisc(dev->ingress_queue, nullptr);
	if (need_watchdog) {
		struct netdev_queue *txq = netdev_get_tx_queue(dev, 0);
		if (txq->trans_start != jiffies)
			txq->trans_start = jiffies;
		__netdev_watchdog_up(dev);
	}
}
EXPORT_SYMBOL(dev_activate);

void dev_deactivate_many(struct list_head *head)
{
	struct net_device *dev;
	list_for_each_entry(dev, head, close_list) {
		for_each_queue(dev, true, dev_deactivate_queue);
		dev_watchdog_down(dev);
	}
	// No transmit path still sees an old qdisc after this.
	synchronize_net();
	list_for_each_entry(dev, head, close_list)
		for_each_queue(dev, true, dev_reset_queue);
	list_for_each_entry(dev, head, close_list) {
		while (some_qdisc_is_busy(dev)) {
			// A scheduled qdisc waits for NET_TX: let it run here.
			local_bh_disable();
			local_bh_enable();
			if (some_qdisc_is_busy(dev))
				schedule_timeout_uninterruptible(1);
		}
	}
}

void dev_deactivate(struct net_device *dev)
{
	LIST_HEAD(single);
	list_add(&dev->close_list, &single);
	dev_deactivate_many(&single);
	list_del_init(&dev->close_list);
}
EXPORT_SYMBOL(dev_deactivate);

void dev_shutdown(struct net_device *dev)
{
	for_each_queue(dev, true, shutdown_scheduler_queue);
	qdisc_put(dev->qdisc);
	dev->qdisc = &noop_qdisc;
	WARN_ON(timer_pending(&dev->watchdog_timer));
}

struct Qdisc *dev_graft_qdisc(struct netdev_queue *dev_queue, struct Qdisc *qdisc)
{
	local_bh_disable();
	struct Qdisc *old = dev_queue->qdisc_sleeping;
	dev_queue->qdisc_sleeping = qdisc ? qdisc : &noop_qdisc;
	WRITE_ONCE(dev_queue->qdisc, &noop_qdisc);
	local_bh_enable();
	return old;
}
EXPORT_SYMBOL(dev_graft_qdisc);

void dev_qdisc_change_real_num_tx(struct net_device *dev, unsigned int new_real_tx)
{
	const struct Qdisc_ops *ops = dev->qdisc->ops;
	if (ops->change_real_num_tx)
		ops->change_real_num_tx(dev->qdisc, new_real_tx);
}

int dev_qdisc_change_tx_queue_len(struct net_device *dev)
{
	bool up = dev->flags & IFF_UP;
	int ret = 0;
	if (up)
		dev_deactivate(dev);
	for (unsigned int i = 0; i < dev->num_tx_queues && !ret; i++) {
		struct Qdisc *qdisc = netdev_get_tx_queue(dev, i)->qdisc_sleeping;
		if (qdisc->ops->change_tx_queue_len)
			ret = qdisc->ops->change_tx_queue_len(qdisc, dev->tx_queue_len);
	}
	if (up)
		dev_activate(dev);
	return ret;
}

void __netdev_watchdog_up(struct net_device *dev)
{
	if (!dev->netdev_ops || !dev->netdev_ops->ndo_tx_timeout)
		return;
	if (dev->watchdog_timeo <= 0)
		dev->watchdog_timeo = DEFAULT_WATCHDOG_TIMEO;
	watchdog_arm(dev);
}

unsigned long dev_trans_start(struct net_device *dev)
{
	unsigned long res = netdev_get_tx_queue(dev, 0)->trans_start;
	for (unsigned int i = 1; i < dev->num_tx_queues; i++) {
		unsigned long val = netdev_get_tx_queue(dev, i)->trans_start;
		if (val && time_after(val, res))
			res = val;
	}
	return res;
}
EXPORT_SYMBOL(dev_trans_start);

void mini_qdisc_pair_init(struct mini_Qdisc_pair *miniqp, struct Qdisc *qdisc, struct mini_Qdisc **p_miniq)
{
	miniqp->miniq1.cpu_bstats = miniqp->miniq2.cpu_bstats = qdisc->cpu_bstats;
	miniqp->miniq1.cpu_qstats = miniqp->miniq2.cpu_qstats = qdisc->cpu_qstats;
	miniqp->p_miniq = p_miniq;
}
EXPORT_SYMBOL(mini_qdisc_pair_init);

void mini_qdisc_pair_block_init(struct mini_Qdisc_pair *miniqp, struct tcf_block *block)
{
	miniqp->miniq1.block = miniqp->miniq2.block = block;
}
EXPORT_SYMBOL(mini_qdisc_pair_block_init);

void mini_qdisc_pair_swap(struct mini_Qdisc_pair *miniqp, struct tcf_proto *tp_head)
{
	struct mini_Qdisc *old = READ_ONCE(*miniqp->p_miniq);
	if (!tp_head) {
		WRITE_ONCE(*miniqp->p_miniq, nullptr);
		// The callback queued on the last half may still be pending.
		rcu_barrier();
		return;
	}
	struct mini_Qdisc *miniq = (!old || old == &miniqp->miniq2) ? &miniqp->miniq1 : &miniqp->miniq2;
	// The half taken was last unpublished a swap ago: its readers are
	// gone once that swap's callback has run.
	rcu_barrier();
	miniq->filter_list = tp_head;
	WRITE_ONCE(*miniqp->p_miniq, miniq);
	if (old)
		call_rcu(&old->rcu, mini_qdisc_rcu_func);
}
EXPORT_SYMBOL(mini_qdisc_pair_swap);

void netif_carrier_on(struct net_device *dev)
{
	if (!test_and_clear_bit(__LINK_STATE_NOCARRIER, &dev->state))
		return;
	if (dev->reg_state == NETREG_UNINITIALIZED)
		return;
	dev->carrier_up_count++;
	linkwatch_fire_event(dev);
	if (netif_running(dev))
		__netdev_watchdog_up(dev);
}
EXPORT_SYMBOL(netif_carrier_on);

void netif_carrier_off(struct net_device *dev)
{
	if (test_and_set_bit(__LINK_STATE_NOCARRIER, &dev->state))
		return;
	if (dev->reg_state == NETREG_UNINITIALIZED)
		return;
	dev->carrier_down_count++;
	linkwatch_fire_event(dev);
}
EXPORT_SYMBOL(netif_carrier_off);

} // extern "C"
