// A device's tree of qdiscs: finding one by handle (under the routing
// lock or RCU) and a class's leaf, keeping the device's hash of them, and
// what the kinds call on the tree: the offload graft and dump helpers,
// passing a backlog drop up to the parents, and the root's lock.
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/gen_stats.h>
#include <ovrin/init.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/pkt_sched.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/sock.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/rtnetlink.h>

#include "sch_api_internal.h"

extern "C" {

struct Qdisc *qdisc_lookup(struct net_device *dev, u32 handle)
{
	if (!handle)
		return nullptr;
	struct Qdisc *q = match_from_root(dev->qdisc, handle);
	if (q)
		return q;
	if (dev_ingress_queue(dev))
		q = match_from_root(dev_ingress_queue(dev)->qdisc_sleeping, handle);
	return q;
}
EXPORT_SYMBOL(qdisc_lookup);

struct Qdisc *qdisc_lookup_rcu(struct net_device *dev, u32 handle)
{
	return qdisc_lookup(dev, handle);
}
EXPORT_SYMBOL(qdisc_lookup_rcu);

struct Qdisc *qdisc_leaf(struct Qdisc *p, u32 classid)
{
	const struct Qdisc_class_ops *cops = p->ops->cl_ops;
	if (!cops)
		return nullptr;
	unsigned long cl = cops->find(p, classid);
	if (!cl)
		return nullptr;
	return cops->leaf(p, cl);
}
EXPORT_SYMBOL(qdisc_leaf);

void qdisc_hash_add(struct Qdisc *q, bool invisible)
{
	if (q->parent == TC_H_ROOT || (q->flags & QF_INGRESS))
		return;
	ASSERT_RTNL();
	hlist_add_head_rcu(&q->hash, &qdisc_dev(q)->qdisc_hash[hash_bucket(q->handle)]);
	if (invisible)
		q->flags |= QF_INVISIBLE;
}
EXPORT_SYMBOL(qdisc_hash_add);

void qdisc_hash_del(struct Qdisc *q)
{
	if (q->parent == TC_H_ROOT || (q->flags & QF_INGRESS))
		return;
	if (!hlist_unhashed(&q->hash))
		hlist_del_init_rcu(&q->hash);
}
EXPORT_SYMBOL(qdisc_hash_del);

void qdisc_refcount_inc(struct Qdisc *q)
{
	if (q->flags & QF_BUILTIN)
		return;
	refcount_inc(&q->refcnt);
}
EXPORT_SYMBOL(qdisc_refcount_inc);

void qdisc_offload_graft_helper(struct net_device *dev, struct Qdisc *sch, struct Qdisc *new_, struct Qdisc *old,
				int type, void *type_data, struct netlink_ext_ack *extack)
{
	if (!(dev->features & NETIF_F_HW_TC) || !dev->netdev_ops->ndo_setup_tc)
		return;
	int err = dev->netdev_ops->ndo_setup_tc(dev, type, type_data);
	// Only a failure that leaves an offloaded tree half-changed matters.
	if (!err || !new_ || new_ == &noop_qdisc)
		return;
	bool any_offloaded = (sch && (sch->flags & QF_OFFLOADED)) || (new_->flags & QF_OFFLOADED) ||
			     (old && (old->flags & QF_OFFLOADED));
	if (any_offloaded)
		NL_SET_ERR_MSG(extack, "Offloading graft operation failed.");
}
EXPORT_SYMBOL(qdisc_offload_graft_helper);

int qdisc_offload_dump_helper(struct Qdisc *sch, int type, void *type_data)
{
	struct net_device *dev = qdisc_dev(sch);
	sch->flags &= ~QF_OFFLOADED;
	if (!(dev->features & NETIF_F_HW_TC) || !dev->netdev_ops->ndo_setup_tc)
		return 0;
	int err = dev->netdev_ops->ndo_setup_tc(dev, type, type_data);
	if (err == -EOPNOTSUPP)
		return 0;
	if (!err)
		sch->flags |= QF_OFFLOADED;
	return err;
}
EXPORT_SYMBOL(qdisc_offload_dump_helper);

void qdisc_warn_nonwc(const char *txt, struct Qdisc *qdisc)
{
	if (qdisc->flags & QF_WARN_NONWC)
		return;
	pr_warn("%s: %s qdisc %X: is non-work-conserving?\n", txt, qdisc->ops->id, qdisc->handle >> 16);
	qdisc->flags |= QF_WARN_NONWC;
}
EXPORT_SYMBOL(qdisc_warn_nonwc);

void qdisc_tree_reduce_backlog(struct Qdisc *sch, int n, int len)
{
	if (n == 0 && len == 0)
		return;
	bool offloaded = sch->flags & QF_OFFLOADED;
	u32 drops = n > 0 ? u32(n) : 0;
	rcu_read_lock();
	for (;;) {
		u32 parentid = sch->parent;
		if (!parentid || parentid == TC_H_ROOT || (sch->flags & QF_NOPARENT))
			break;
		// A parent hears that its child emptied, but a change of bytes
		// alone in a queue that is not offloaded should not happen.
		bool notify = !sch->q.qlen && !WARN_ON_ONCE(!n && !offloaded);
		struct net_device *dev = qdisc_dev(sch);
		sch = qdisc_lookup_rcu(dev, TC_H_MAJ(parentid));
		if (!sch) {
			WARN_ON_ONCE(1);
			break;
		}
		const struct Qdisc_class_ops *cops = sch->ops->cl_ops;
		if (notify && cops && cops->qlen_notify)
			cops->qlen_notify(sch, cops->find(sch, parentid));
		sch->q.qlen -= u32(n);
		sch->qstats.backlog -= u32(len);
		sch->qstats.drops += drops;
	}
	rcu_read_unlock();
}
EXPORT_SYMBOL(qdisc_tree_reduce_backlog);

spinlock_t *qdisc_root_sleeping_lock(const struct Qdisc *qdisc)
{
	ASSERT_RTNL();
	return &qdisc->dev_queue->qdisc_sleeping->q.lock;
}

const unsigned int *qdisc_root_sleeping_running(const struct Qdisc *qdisc)
{
	ASSERT_RTNL();
	return &qdisc->dev_queue->qdisc_sleeping->running;
}

} // extern "C"
