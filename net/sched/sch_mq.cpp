// mq: the root of a multiqueue device, giving each transmit queue its own
// child qdisc; class n is queue n - 1.  Its counters are the sum of the
// children's, gathered when it is dumped.
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/gen_stats.h>
#include <ovrin/sch_generic.h>
#include <ovrin/slab.h>
#include <uapi/ovrin/rtnetlink.h>

namespace {

// The children until attach hands them to the queues.
struct mq_sched {
	struct Qdisc **qdiscs;
};

struct mq_sched *priv_of(struct Qdisc *sch)
{
	return static_cast<struct mq_sched *>(qdisc_priv(sch));
}

int mq_offload(struct Qdisc *sch, enum tc_mq_command cmd)
{
	struct net_device *dev = qdisc_dev(sch);
	if (!(dev->features & NETIF_F_HW_TC) || !dev->netdev_ops->ndo_setup_tc)
		return -EOPNOTSUPP;
	struct tc_mq_qopt_offload opt = {};
	opt.command = cmd;
	opt.handle = sch->handle;
	return dev->netdev_ops->ndo_setup_tc(dev, TC_SETUP_QDISC_MQ, &opt);
}

void mq_destroy(struct Qdisc *sch)
{
	struct net_device *dev = qdisc_dev(sch);
	struct mq_sched *priv = priv_of(sch);
	mq_offload(sch, TC_MQ_DESTROY);
	if (!priv->qdiscs)
		return;
	for (unsigned int ntx = 0; ntx < dev->num_tx_queues && priv->qdiscs[ntx]; ntx++)
		qdisc_put(priv->qdiscs[ntx]);
	kfree(priv->qdiscs);
	priv->qdiscs = nullptr;
}

int mq_init(struct Qdisc *sch, struct nlattr *, struct netlink_ext_ack *extack)
{
	struct net_device *dev = qdisc_dev(sch);
	struct mq_sched *priv = priv_of(sch);
	if (sch->parent != TC_H_ROOT)
		return -EOPNOTSUPP;
	if (dev->num_tx_queues <= 1)
		return -EOPNOTSUPP;
	priv->qdiscs = static_cast<struct Qdisc **>(kcalloc(dev->num_tx_queues, sizeof(struct Qdisc *), GFP_KERNEL));
	if (!priv->qdiscs)
		return -ENOMEM;
	for (unsigned int ntx = 0; ntx < dev->num_tx_queues; ntx++) {
		const struct Qdisc_ops *ops = ntx < dev->real_num_tx_queues ? qdisc_default_ops() : &pfifo_fast_ops;
		struct Qdisc *qdisc = qdisc_create_dflt(netdev_get_tx_queue(dev, ntx), ops,
							TC_H_MAKE(TC_H_MAJ(sch->handle), TC_H_MIN(ntx + 1)), extack);
		if (!qdisc)
			return -ENOMEM;
		priv->qdiscs[ntx] = qdisc;
		qdisc->flags |= QF_ONETXQUEUE | QF_NOPARENT;
	}
	sch->flags |= QF_MQROOT;
	mq_offload(sch, TC_MQ_CREATE);
	return 0;
}

void mq_attach(struct Qdisc *sch)
{
	struct net_device *dev = qdisc_dev(sch);
	struct mq_sched *priv = priv_of(sch);
	for (unsigned int ntx = 0; ntx < dev->num_tx_queues; ntx++) {
		struct Qdisc *qdisc = priv->qdiscs[ntx];
		struct Qdisc *old = dev_graft_qdisc(qdisc->dev_queue, qdisc);
		if (old)
			qdisc_put(old);
		if (ntx < dev->real_num_tx_queues)
			qdisc_hash_add(qdisc, false);
	}
	kfree(priv->qdiscs);
	priv->qdiscs = nullptr;
}

void mq_change_real_num_tx(struct Qdisc *sch, unsigned int new_real_tx)
{
	struct net_device *dev = qdisc_dev(sch);
	for (unsigned int i = new_real_tx; i < dev->real_num_tx_queues; i++) {
		struct Qdisc *qdisc = netdev_get_tx_queue(dev, i)->qdisc_sleeping;
		// Only the defaults made for the queues are handled here.
		if (qdisc != &noop_qdisc && !qdisc->handle)
			qdisc_hash_del(qdisc);
	}
	for (unsigned int i = dev->real_num_tx_queues; i < new_real_tx; i++) {
		struct Qdisc *qdisc = netdev_get_tx_queue(dev, i)->qdisc_sleeping;
		if (qdisc != &noop_qdisc && !qdisc->handle)
			qdisc_hash_add(qdisc, false);
	}
}

int mq_dump(struct Qdisc *sch, struct sk_buff *)
{
	struct net_device *dev = qdisc_dev(sch);
	sch->q.qlen = 0;
	memset(&sch->bstats, 0, sizeof sch->bstats);
	memset(&sch->qstats, 0, sizeof sch->qstats);
	for (unsigned int ntx = 0; ntx < dev->num_tx_queues; ntx++) {
		struct Qdisc *qdisc = netdev_get_tx_queue(dev, ntx)->qdisc_sleeping;
		ovrin::spin_lock_bh_guard lock(qdisc->q.lock);
		struct gnet_stats_basic_packed b;
		__gnet_stats_copy_basic(nullptr, &b, qdisc->cpu_bstats, &qdisc->bstats);
		sch->bstats.bytes += b.bytes;
		sch->bstats.packets += b.packets;
		// The child's queue length: its own record's plus its
		// per-CPU or list count.
		struct gnet_stats_queue qs = qdisc_qstats_sum(qdisc);
		sch->q.qlen += qs.qlen;
		sch->qstats.backlog += qs.backlog;
		sch->qstats.drops += qs.drops;
		sch->qstats.requeues += qs.requeues;
		sch->qstats.overlimits += qs.overlimits;
	}
	struct tc_mq_qopt_offload opt = {};
	opt.command = TC_MQ_STATS;
	opt.handle = sch->handle;
	opt.stats.bstats = &sch->bstats;
	opt.stats.qstats = &sch->qstats;
	return qdisc_offload_dump_helper(sch, TC_SETUP_QDISC_MQ, &opt);
}

struct netdev_queue *mq_queue_get(struct Qdisc *sch, unsigned long cl)
{
	struct net_device *dev = qdisc_dev(sch);
	unsigned long ntx = cl - 1;
	if (ntx >= dev->num_tx_queues)
		return nullptr;
	return netdev_get_tx_queue(dev, unsigned(ntx));
}

struct netdev_queue *mq_select_queue(struct Qdisc *sch, struct tcmsg *tcm)
{
	return mq_queue_get(sch, TC_H_MIN(tcm->tcm_parent));
}

int mq_graft(struct Qdisc *sch, unsigned long cl, struct Qdisc *new_, struct Qdisc **old,
	     struct netlink_ext_ack *extack)
{
	struct netdev_queue *dev_queue = mq_queue_get(sch, cl);
	struct net_device *dev = qdisc_dev(sch);
	if (dev->flags & IFF_UP)
		dev_deactivate(dev);
	*old = dev_graft_qdisc(dev_queue, new_);
	if (new_)
		new_->flags |= QF_ONETXQUEUE | QF_NOPARENT;
	if (dev->flags & IFF_UP)
		dev_activate(dev);
	struct tc_mq_qopt_offload graft = {};
	graft.command = TC_MQ_GRAFT;
	graft.handle = sch->handle;
	graft.graft_params.queue = cl - 1;
	graft.graft_params.child_handle = new_ ? new_->handle : 0;
	qdisc_offload_graft_helper(dev, sch, new_, *old, TC_SETUP_QDISC_MQ, &graft, extack);
	return 0;
}

struct Qdisc *mq_leaf(struct Qdisc *sch, unsigned long cl)
{
	return mq_queue_get(sch, cl)->qdisc_sleeping;
}

unsigned long mq_find(struct Qdisc *sch, u32 classid)
{
	unsigned int ntx = TC_H_MIN(classid);
	if (!mq_queue_get(sch, ntx))
		return 0;
	return ntx;
}

int mq_dump_class(struct Qdisc *sch, unsigned long cl, struct sk_buff *, struct tcmsg *tcm)
{
	struct netdev_queue *dev_queue = mq_queue_get(sch, cl);
	tcm->tcm_parent = TC_H_ROOT;
	tcm->tcm_handle |= TC_H_MIN(cl);
	tcm->tcm_info = dev_queue->qdisc_sleeping->handle;
	return 0;
}

int mq_dump_class_stats(struct Qdisc *sch, unsigned long cl, struct gnet_dump *d)
{
	struct Qdisc *q = mq_queue_get(sch, cl)->qdisc_sleeping;
	struct gnet_stats_queue qs = qdisc_qstats_sum(q);
	if (gnet_stats_copy_basic(&q->running, d, q->cpu_bstats, &q->bstats) < 0 ||
	    gnet_stats_copy_queue(d, q->cpu_qstats, &q->qstats, qs.qlen) < 0)
		return -1;
	return 0;
}

void mq_walk(struct Qdisc *sch, struct qdisc_walker *arg)
{
	struct net_device *dev = qdisc_dev(sch);
	if (arg->stop)
		return;
	arg->count = arg->skip;
	for (unsigned int ntx = unsigned(arg->skip); ntx < dev->num_tx_queues; ntx++) {
		if (arg->fn(sch, ntx + 1, arg) < 0) {
			arg->stop = 1;
			break;
		}
		arg->count++;
	}
}

constexpr struct Qdisc_class_ops mq_class_ops = {
	.flags = 0,
	.select_queue = mq_select_queue,
	.graft = mq_graft,
	.leaf = mq_leaf,
	.qlen_notify = nullptr,
	.find = mq_find,
	.change = nullptr,
	.delete_ = nullptr,
	.walk = mq_walk,
	.tcf_block = nullptr,
	.bind_tcf = nullptr,
	.unbind_tcf = nullptr,
	.dump = mq_dump_class,
	.dump_stats = mq_dump_class_stats,
};

} // namespace

extern "C" {

constinit const struct Qdisc_ops mq_qdisc_ops = {
	.cl_ops = &mq_class_ops,
	.id = "mq",
	.priv_size = sizeof(struct mq_sched),
	.init = mq_init,
	.destroy = mq_destroy,
	.attach = mq_attach,
	.change_real_num_tx = mq_change_real_num_tx,
	.dump = mq_dump,
	.owner = nullptr,
};

} // extern "C"
