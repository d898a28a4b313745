// The qdisc requests of routing netlink: creating (a kind by name loaded
// as module "sch_NAME" on demand), changing, replacing, grafting,
// deleting, querying and dumping qdiscs, with notifications to the
// traffic-control group.  The registry of kinds and the default kind of
// new transmit queues are in sch_kinds.cpp, a device's tree of qdiscs and
// its hash in sch_tree.cpp.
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
#include <ovrin/trace_qdisc.h>
#include <uapi/ovrin/rtnetlink.h>

#include "sch_api_internal.h"

namespace {

// The last automatic handle given (0: none yet).
constinit u32 autohandle;
constexpr u32 AUTOHANDLE_FIRST = 0x80000000U;

// The deepest a qdisc may sit below another.
constexpr int MAX_NESTING = 7;

// The largest kind name a module request is made for.
constexpr int KIND_NAME_MAX = 15;

// The queue length a device without one is given for a queueing kind.
constexpr unsigned int DEFAULT_TX_QUEUE_LEN = 1000;

bool netif_is_multiqueue(const struct net_device *dev)
{
	return dev->num_tx_queues > 1;
}

// Notifications are built in one buffer of this size.
constexpr unsigned int NOTIFY_SIZE = 3840;

using ovrin::pol;
using ovrin::policy_table;

constexpr policy_table<TCA_MAX + 1> make_tca_policy()
{
	policy_table<TCA_MAX + 1> t = {};
	t.p[TCA_KIND] = pol(NLA_STRING);
	t.p[TCA_RATE] = pol(NLA_BINARY, sizeof(struct tc_estimator));
	t.p[TCA_STAB] = pol(NLA_NESTED);
	t.p[TCA_DUMP_INVISIBLE] = pol(NLA_FLAG);
	t.p[TCA_CHAIN] = pol(NLA_U32);
	t.p[TCA_INGRESS_BLOCK] = pol(NLA_U32);
	t.p[TCA_EGRESS_BLOCK] = pol(NLA_U32);
	return t;
}

constexpr policy_table<TCA_MAX + 1> tca_policy = make_tca_policy();

bool is_hidden(const struct Qdisc *q, bool dump_invisible)
{
	if (q->flags & QF_BUILTIN)
		return true;
	return (q->flags & QF_INVISIBLE) && !dump_invisible;
}

// The next free automatic handle, or 0.
u32 qdisc_alloc_handle(struct net_device *dev)
{
	for (int i = 0; i < 0x8000; i++) {
		if (!autohandle)
			autohandle = AUTOHANDLE_FIRST;
		autohandle += 0x10000U;
		if (autohandle == TC_H_MAKE(TC_H_ROOT, 0))
			autohandle = AUTOHANDLE_FIRST;
		if (!qdisc_lookup(dev, autohandle))
			return autohandle;
	}
	return 0;
}

int check_loop(struct Qdisc *q, struct Qdisc *p, int depth);

struct loop_walker {
	struct qdisc_walker w;
	struct Qdisc *p;
	int depth;
};

int check_loop_fn(struct Qdisc *q, unsigned long cl, struct qdisc_walker *w)
{
	auto *arg = container_of(w, struct loop_walker, w);
	struct Qdisc *leaf = q->ops->cl_ops->leaf(q, cl);
	if (!leaf)
		return 0;
	if (leaf == arg->p || arg->depth > MAX_NESTING)
		return -ELOOP;
	if (check_loop(leaf, arg->p, arg->depth + 1) < 0)
		return -ELOOP;
	return 0;
}

int check_loop(struct Qdisc *q, struct Qdisc *p, int depth)
{
	const struct Qdisc_class_ops *cops = q->ops->cl_ops;
	if (!cops)
		return 0;
	struct loop_walker arg = {};
	arg.w.fn = check_loop_fn;
	arg.p = p;
	arg.depth = depth;
	cops->walk(q, &arg.w);
	return arg.w.stop ? -ELOOP : 0;
}

unsigned int root_running_of(const struct Qdisc *q)
{
	return q->dev_queue->qdisc_sleeping->running;
}

int fill_qdisc(struct sk_buff *skb, struct Qdisc *q, u32 clid, u32 portid, u32 seq, u16 flags, int event)
{
	unsigned char *b = skb_tail_pointer(skb);
	struct nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(struct tcmsg), flags);
	if (!nlh)
		goto out_nlmsg_trim;
	{
		auto *tcm = static_cast<struct tcmsg *>(nlmsg_data(nlh));
		tcm->tcm_family = AF_UNSPEC;
		tcm->tcm__pad1 = 0;
		tcm->tcm__pad2 = 0;
		tcm->tcm_ifindex = qdisc_dev(q)->ifindex;
		tcm->tcm_parent = clid;
		tcm->tcm_handle = q->handle;
		tcm->tcm_info = refcount_read(&q->refcnt);
		if (nla_put_string(skb, TCA_KIND, q->ops->id))
			goto out_nlmsg_trim;
		if (q->ops->ingress_block_get) {
			u32 block_index = q->ops->ingress_block_get(q);
			if (block_index && nla_put_u32(skb, TCA_INGRESS_BLOCK, block_index))
				goto out_nlmsg_trim;
		}
		if (q->ops->egress_block_get) {
			u32 block_index = q->ops->egress_block_get(q);
			if (block_index && nla_put_u32(skb, TCA_EGRESS_BLOCK, block_index))
				goto out_nlmsg_trim;
		}
		if (q->ops->dump && q->ops->dump(q, skb) < 0)
			goto out_nlmsg_trim;
		if (nla_put_u8(skb, TCA_HW_OFFLOAD, !!(q->flags & QF_OFFLOADED)))
			goto out_nlmsg_trim;
		if (q->stab) {
			struct nlattr *nest = nla_nest_start_noflag(skb, TCA_STAB);
			if (!nest || nla_put(skb, TCA_STAB_BASE, sizeof q->stab->szopts, &q->stab->szopts))
				goto out_nlmsg_trim;
			nla_nest_end(skb, nest);
		}
		struct gnet_dump d;
		if (gnet_stats_start_copy_compat(skb, TCA_STATS2, TCA_STATS, TCA_XSTATS, nullptr, &d, TCA_PAD) < 0)
			goto out_nlmsg_trim;
		if (q->ops->dump_stats && q->ops->dump_stats(q, &d) < 0)
			goto out_nlmsg_trim;
		unsigned int running = root_running_of(q);
		struct gnet_stats_queue qs = qdisc_qstats_sum(q);
		if (gnet_stats_copy_basic(&running, &d, q->cpu_bstats, &q->bstats) < 0 ||
		    gnet_stats_copy_rate_est(&d, &q->rate_est) < 0 ||
		    gnet_stats_copy_queue(&d, q->cpu_qstats, &q->qstats, qs.qlen) < 0)
			goto out_nlmsg_trim;
		if (gnet_stats_finish_copy(&d) < 0)
			goto out_nlmsg_trim;
		nlh->nlmsg_len = u32(skb_tail_pointer(skb) - b);
		return int(skb->len);
	}
out_nlmsg_trim:
	nlmsg_trim(skb, b);
	return -1;
}

int qdisc_notify(struct net *net, struct sk_buff *oskb, struct nlmsghdr *n, u32 clid, struct Qdisc *old,
		 struct Qdisc *new_)
{
	u32 portid = oskb ? NETLINK_CB(oskb).portid : 0;
	struct sk_buff *skb = alloc_skb(NOTIFY_SIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	if (old && !is_hidden(old, false) && fill_qdisc(skb, old, clid, portid, n->nlmsg_seq, 0, RTM_DELQDISC) < 0)
		goto err_out;
	if (new_ && !is_hidden(new_, false) &&
	    fill_qdisc(skb, new_, clid, portid, n->nlmsg_seq, old ? NLM_F_REPLACE : 0, RTM_NEWQDISC) < 0)
		goto err_out;
	if (skb->len)
		return rtnetlink_send(skb, net, portid, RTNLGRP_TC, n->nlmsg_flags & NLM_F_ECHO);
err_out:
	kfree_skb(skb);
	return -EINVAL;
}

void notify_and_destroy(struct net *net, struct sk_buff *skb, struct nlmsghdr *n, u32 clid, struct Qdisc *old,
			struct Qdisc *new_)
{
	if (new_ || old)
		qdisc_notify(net, skb, n, clid, old, new_);
	if (old)
		qdisc_put(old);
}

void qdisc_clear_nolock(struct Qdisc *sch)
{
	sch->flags &= ~QF_NOLOCK;
	if (!(sch->flags & QF_CPUSTATS))
		return;
	free_percpu(sch->cpu_bstats);
	free_percpu(sch->cpu_qstats);
	sch->cpu_bstats = nullptr;
	sch->cpu_qstats = nullptr;
	sch->flags &= ~QF_CPUSTATS;
}

// Puts new in place of old: at the device's root (or ingress) without a
// parent, else in the parent's class; old is notified and released.
int qdisc_graft(struct net_device *dev, struct Qdisc *parent, struct sk_buff *skb, struct nlmsghdr *n, u32 classid,
		struct Qdisc *new_, struct Qdisc *old, struct netlink_ext_ack *extack)
{
	struct Qdisc *q = old;
	struct net *net = dev_net(dev);
	if (!parent) {
		unsigned int num_q = dev->num_tx_queues;
		bool ingress = (q && (q->flags & QF_INGRESS)) || (new_ && (new_->flags & QF_INGRESS));
		if (ingress) {
			num_q = 1;
			if (!dev_ingress_queue(dev)) {
				NL_SET_ERR_MSG(extack, "Device does not have an ingress queue");
				return -ENOENT;
			}
		}
		if (dev->flags & IFF_UP)
			dev_deactivate(dev);
		struct tc_root_qopt_offload root_offload = {};
		root_offload.command = TC_ROOT_GRAFT;
		root_offload.handle = new_ ? new_->handle : 0;
		root_offload.ingress = ingress;
		qdisc_offload_graft_helper(dev, nullptr, new_, old, TC_SETUP_ROOT_QDISC, &root_offload, extack);
		if (new_ && new_->ops->attach && !ingress)
			goto skip;
		for (unsigned int i = 0; i < num_q; i++) {
			struct netdev_queue *dev_queue = ingress ? dev_ingress_queue(dev) : netdev_get_tx_queue(dev, i);
			struct Qdisc *prev = dev_graft_qdisc(dev_queue, new_);
			if (new_ && i > 0)
				qdisc_refcount_inc(new_);
			if (ingress)
				old = prev;
			else
				qdisc_put(prev);
		}
skip:
		if (!ingress) {
			old = dev->qdisc;
			if (new_ && !new_->ops->attach)
				qdisc_refcount_inc(new_);
			dev->qdisc = new_ ? new_ : &noop_qdisc;
			notify_and_destroy(net, skb, n, classid, old, new_);
			if (new_ && new_->ops->attach)
				new_->ops->attach(new_);
		} else {
			notify_and_destroy(net, skb, n, classid, old, new_);
		}
		if (dev->flags & IFF_UP)
			dev_activate(dev);
		return 0;
	}
	const struct Qdisc_class_ops *cops = parent->ops->cl_ops;
	if (!cops || !cops->graft)
		return -EOPNOTSUPP;
	unsigned long cl = cops->find(parent, classid);
	if (!cl) {
		NL_SET_ERR_MSG(extack, "Specified class not found");
		return -ENOENT;
	}
	if (new_ && new_->ops == &noqueue_qdisc_ops) {
		NL_SET_ERR_MSG(extack, "Cannot assign noqueue to a class");
		return -EINVAL;
	}
	if (new_ && new_->stab && !(parent->flags & QF_MQROOT)) {
		NL_SET_ERR_MSG(extack, "STAB not supported on a non root");
		return -EINVAL;
	}
	// Only now, when nothing refuses it any more, does new change to
	// suit its parent.
	if (new_ && (new_->flags & QF_NOLOCK) && !(parent->flags & QF_NOLOCK))
		qdisc_clear_nolock(new_);
	int err = cops->graft(parent, cl, new_, &old, extack);
	if (err)
		return err;
	notify_and_destroy(net, skb, n, classid, old, new_);
	return 0;
}

int qdisc_block_indexes_set(struct Qdisc *sch, struct nlattr **tca, struct netlink_ext_ack *extack)
{
	if (tca[TCA_INGRESS_BLOCK]) {
		u32 block_index = nla_get_u32(tca[TCA_INGRESS_BLOCK]);
		if (!block_index) {
			NL_SET_ERR_MSG(extack, "Ingress block index cannot be 0");
			return -EINVAL;
		}
		if (!sch->ops->ingress_block_set) {
			NL_SET_ERR_MSG(extack, "Ingress block sharing is not supported");
			return -EOPNOTSUPP;
		}
		sch->ops->ingress_block_set(sch, block_index);
	}
	if (tca[TCA_EGRESS_BLOCK]) {
		u32 block_index = nla_get_u32(tca[TCA_EGRESS_BLOCK]);
		if (!block_index) {
			NL_SET_ERR_MSG(extack, "Egress block index cannot be 0");
			return -EINVAL;
		}
		if (!sch->ops->egress_block_set) {
			NL_SET_ERR_MSG(extack, "Egress block sharing is not supported");
			return -EOPNOTSUPP;
		}
		sch->ops->egress_block_set(sch, block_index);
	}
	return 0;
}

// A new qdisc of the request's kind on the queue, or null with *errp.
struct Qdisc *qdisc_create(struct net_device *dev, struct netdev_queue *dev_queue, struct Qdisc *p, u32 parent,
			   u32 handle, struct nlattr **tca, int *errp, struct netlink_ext_ack *extack)
{
	struct nlattr *kind = tca[TCA_KIND];
	const struct Qdisc_ops *ops = qdisc_lookup_ops(kind);
	struct Qdisc *sch;
	struct qdisc_size_table *stab;
	int err;
	if (!ops && kind) {
		char name[IFNAMSIZ];
		if (nla_strlcpy(name, kind, IFNAMSIZ) <= KIND_NAME_MAX) {
			// The lock is dropped while the module loads: whatever
			// the request found may have changed, so it starts over.
			rtnl_unlock();
			request_module("sch_%s", name);
			rtnl_lock();
			ops = qdisc_lookup_ops(kind);
			if (ops) {
				module_put(ops->owner);
				err = -EAGAIN;
				goto err_out;
			}
		}
	}
	err = -ENOENT;
	if (!ops) {
		NL_SET_ERR_MSG(extack, "Specified qdisc kind is unknown");
		goto err_out;
	}
	sch = qdisc_alloc(dev_queue, ops, extack);
	if (IS_ERR(sch)) {
		err = int(PTR_ERR(sch));
		goto err_out2;
	}
	sch->parent = parent;
	if (handle == TC_H_INGRESS) {
		if (!(sch->flags & QF_INGRESS)) {
			NL_SET_ERR_MSG(extack, "Specified parent ID is reserved for ingress and clsact Qdiscs");
			err = -EINVAL;
			goto err_out3;
		}
		handle = TC_H_MAKE(TC_H_INGRESS, 0);
	} else {
		if (handle == 0) {
			handle = qdisc_alloc_handle(dev);
			if (handle == 0) {
				NL_SET_ERR_MSG(extack, "Maximum number of qdisc handles was exceeded");
				err = -ENOSPC;
				goto err_out3;
			}
		}
		if (!netif_is_multiqueue(dev))
			sch->flags |= QF_ONETXQUEUE;
	}
	sch->handle = handle;
	if ((dev->priv_flags & IFF_NO_QUEUE) && dev->tx_queue_len == 0) {
		dev->tx_queue_len = DEFAULT_TX_QUEUE_LEN;
		pr_info("%s: Caught tx_queue_len zero misconfig\n", dev->name);
	}
	err = qdisc_block_indexes_set(sch, tca, extack);
	if (err)
		goto err_out3;
	if (ops->init) {
		err = ops->init(sch, tca[TCA_OPTIONS], extack);
		if (err != 0)
			goto err_out5;
	}
	if (tca[TCA_STAB]) {
		stab = qdisc_get_stab(tca[TCA_STAB], extack);
		if (IS_ERR(stab)) {
			err = int(PTR_ERR(stab));
			goto err_out4;
		}
		sch->stab = stab;
	}
	if (tca[TCA_RATE]) {
		err = -EOPNOTSUPP;
		if (sch->flags & QF_MQROOT) {
			NL_SET_ERR_MSG(extack, "Cannot attach rate estimator to a multi-queue root qdisc");
			goto err_out4;
		}
		// A root (or a child of mq, itself a queue's root) counts
		// its own runs; the others run under their root's.
		const unsigned int *running = &sch->running;
		if (sch->parent != TC_H_ROOT && !(sch->flags & QF_INGRESS) && (!p || !(p->flags & QF_MQROOT)))
			running = &sch->dev_queue->qdisc_sleeping->running;
		err = gen_new_estimator(&sch->bstats, sch->cpu_bstats, &sch->rate_est, nullptr, running, tca[TCA_RATE]);
		if (err) {
			NL_SET_ERR_MSG(extack, "Failed to generate new estimator");
			goto err_out4;
		}
	}
	qdisc_hash_add(sch, false);
	trace_event_unpatched(qdisc_create, ops, dev, parent);
	return sch;

err_out5:
	// The kind may have set up some of its state before failing.
	if (ops->destroy)
		ops->destroy(sch);
err_out3:
	dev_put(dev);
	qdisc_free(sch);
err_out2:
	module_put(ops->owner);
err_out:
	*errp = err;
	return nullptr;

err_out4:
	// Everything is set up but the table and the estimator, released
	// through the normal path from here.
	qdisc_put_stab(sch->stab);
	sch->stab = nullptr;
	if (ops->destroy)
		ops->destroy(sch);
	goto err_out3;
}

int qdisc_change(struct Qdisc *sch, struct nlattr **tca, struct netlink_ext_ack *extack)
{
	if (tca[TCA_OPTIONS]) {
		if (!sch->ops->change) {
			NL_SET_ERR_MSG(extack, "Change operation not supported by specified qdisc");
			return -EINVAL;
		}
		if (tca[TCA_INGRESS_BLOCK] || tca[TCA_EGRESS_BLOCK]) {
			NL_SET_ERR_MSG(extack, "Change of blocks is not supported");
			return -EOPNOTSUPP;
		}
		int err = sch->ops->change(sch, tca[TCA_OPTIONS], extack);
		if (err)
			return err;
	}
	struct qdisc_size_table *stab = nullptr;
	if (tca[TCA_STAB]) {
		stab = qdisc_get_stab(tca[TCA_STAB], extack);
		if (IS_ERR(stab))
			return int(PTR_ERR(stab));
	}
	struct qdisc_size_table *ostab = sch->stab;
	WRITE_ONCE(sch->stab, stab);
	qdisc_put_stab(ostab);
	if (tca[TCA_RATE] && !(sch->flags & QF_MQROOT)) {
		// A malformed estimator leaves the old one: the change stands.
		gen_replace_estimator(&sch->bstats, sch->cpu_bstats, &sch->rate_est, nullptr,
				      &sch->dev_queue->qdisc_sleeping->running, tca[TCA_RATE]);
	}
	return 0;
}

bool kind_differs(const struct nlattr *kind, const struct Qdisc *q)
{
	return kind && nla_strcmp(kind, q->ops->id);
}

int parse_request(struct nlmsghdr *n, struct nlattr **tca, struct netlink_ext_ack *extack)
{
	if (n->nlmsg_len < NLMSG_HDRLEN + sizeof(struct tcmsg)) {
		NL_SET_ERR_MSG(extack, "Invalid header length");
		return -EINVAL;
	}
	return nlmsg_parse_deprecated(n, sizeof(struct tcmsg), tca, TCA_MAX, tca_policy.p, extack);
}

int modify_qdisc(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	if (!netlink_ns_capable(skb, net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	for (;;) {
		struct nlattr *tca[TCA_MAX + 1];
		int err = parse_request(n, tca, extack);
		if (err < 0)
			return err;
		auto *tcm = static_cast<struct tcmsg *>(nlmsg_data(n));
		u32 clid = tcm->tcm_parent;
		struct Qdisc *q = nullptr;
		struct Qdisc *p = nullptr;
		struct net_device *dev = __dev_get_by_index(net, tcm->tcm_ifindex);
		if (!dev)
			return -ENODEV;
		if (clid) {
			if (clid != TC_H_ROOT) {
				if (clid != TC_H_INGRESS) {
					p = qdisc_lookup(dev, TC_H_MAJ(clid));
					if (!p) {
						NL_SET_ERR_MSG(extack, "Failed to find specified qdisc");
						return -ENOENT;
					}
					q = qdisc_leaf(p, clid);
				} else if (dev_ingress_queue_create(dev)) {
					q = dev_ingress_queue(dev)->qdisc_sleeping;
				}
			} else {
				q = dev->qdisc;
			}
			// A default qdisc cannot be addressed.
			if (q && q->handle == 0)
				q = nullptr;
			if (!q || !tcm->tcm_handle || q->handle != tcm->tcm_handle) {
				if (tcm->tcm_handle) {
					if (q && !(n->nlmsg_flags & NLM_F_REPLACE)) {
						NL_SET_ERR_MSG(extack, "NLM_F_REPLACE needed to override");
						return -EEXIST;
					}
					if (TC_H_MIN(tcm->tcm_handle)) {
						NL_SET_ERR_MSG(extack, "Invalid minor handle");
						return -EINVAL;
					}
					q = qdisc_lookup(dev, tcm->tcm_handle);
					if (!q)
						goto create_n_graft;
					if (q->parent != tcm->tcm_parent) {
						NL_SET_ERR_MSG(extack,
							       "Cannot move an existing qdisc to a different parent");
						return -EINVAL;
					}
					if (n->nlmsg_flags & NLM_F_EXCL) {
						NL_SET_ERR_MSG(extack, "Exclusivity flag on, cannot override");
						return -EEXIST;
					}
					if (kind_differs(tca[TCA_KIND], q)) {
						NL_SET_ERR_MSG(extack, "Invalid qdisc name");
						return -EINVAL;
					}
					if (q->flags & QF_INGRESS) {
						NL_SET_ERR_MSG(extack, "Cannot regraft ingress or clsact Qdiscs");
						return -EINVAL;
					}
					if (q == p || (p && check_loop(q, p, 0))) {
						NL_SET_ERR_MSG(extack, "Qdisc parent/child loop detected");
						return -ELOOP;
					}
					if (clid == TC_H_INGRESS) {
						NL_SET_ERR_MSG(extack, "Ingress cannot graft directly");
						return -EINVAL;
					}
					qdisc_refcount_inc(q);
					goto graft;
				}
				if (!q)
					goto create_n_graft;
				// Another kind in the same place: created in its
				// stead when the request says to create and
				// replace (or create exclusively), or says
				// nothing at all; anything else changes it.
				u16 f = n->nlmsg_flags;
				if (kind_differs(tca[TCA_KIND], q) && tca[TCA_KIND]) {
					if ((f & NLM_F_CREATE) && (f & (NLM_F_REPLACE | NLM_F_EXCL)))
						goto create_n_graft;
					if (!(f & (NLM_F_CREATE | NLM_F_REPLACE | NLM_F_EXCL)))
						goto create_n_graft2;
				}
			}
		} else {
			if (!tcm->tcm_handle) {
				NL_SET_ERR_MSG(extack, "Handle cannot be zero");
				return -EINVAL;
			}
			q = qdisc_lookup(dev, tcm->tcm_handle);
		}

		// Change.
		if (!q) {
			NL_SET_ERR_MSG(extack, "Specified qdisc not found");
			return -ENOENT;
		}
		if (n->nlmsg_flags & NLM_F_EXCL) {
			NL_SET_ERR_MSG(extack, "Exclusivity flag on, cannot modify");
			return -EEXIST;
		}
		if (kind_differs(tca[TCA_KIND], q)) {
			NL_SET_ERR_MSG(extack, "Invalid qdisc name");
			return -EINVAL;
		}
		err = qdisc_change(q, tca, extack);
		if (err == 0)
			qdisc_notify(net, skb, n, clid, nullptr, q);
		return err;

create_n_graft:
		if (!(n->nlmsg_flags & NLM_F_CREATE)) {
			NL_SET_ERR_MSG(extack, "Qdisc not found. To create specify NLM_F_CREATE flag");
			return -ENOENT;
		}
create_n_graft2:
		if (clid == TC_H_INGRESS) {
			if (dev_ingress_queue(dev)) {
				q = qdisc_create(dev, dev_ingress_queue(dev), p, tcm->tcm_parent, tcm->tcm_parent, tca,
						 &err, extack);
			} else {
				NL_SET_ERR_MSG(extack, "Cannot find ingress queue for specified device");
				err = -ENOENT;
			}
		} else {
			struct netdev_queue *dev_queue;
			if (p && p->ops->cl_ops && p->ops->cl_ops->select_queue)
				dev_queue = p->ops->cl_ops->select_queue(p, tcm);
			else if (p)
				dev_queue = p->dev_queue;
			else
				dev_queue = netdev_get_tx_queue(dev, 0);
			q = qdisc_create(dev, dev_queue, p, tcm->tcm_parent, tcm->tcm_handle, tca, &err, extack);
		}
		if (!q) {
			if (err == -EAGAIN)
				continue;
			return err;
		}
graft:
		err = qdisc_graft(dev, p, skb, n, clid, q, nullptr, extack);
		if (err) {
			if (q)
				qdisc_put(q);
			return err;
		}
		return 0;
	}
}

int get_qdisc(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	if (n->nlmsg_type != RTM_GETQDISC && !netlink_ns_capable(skb, net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	struct nlattr *tca[TCA_MAX + 1];
	int err = parse_request(n, tca, extack);
	if (err < 0)
		return err;
	auto *tcm = static_cast<struct tcmsg *>(nlmsg_data(n));
	struct net_device *dev = __dev_get_by_index(net, tcm->tcm_ifindex);
	if (!dev)
		return -ENODEV;
	u32 clid = tcm->tcm_parent;
	struct Qdisc *q = nullptr;
	struct Qdisc *p = nullptr;
	if (clid) {
		if (clid != TC_H_ROOT) {
			if (TC_H_MAJ(clid) != TC_H_MAJ(TC_H_INGRESS)) {
				p = qdisc_lookup(dev, TC_H_MAJ(clid));
				if (!p) {
					NL_SET_ERR_MSG(extack, "Failed to find qdisc with specified classid");
					return -ENOENT;
				}
				q = qdisc_leaf(p, clid);
			} else if (dev_ingress_queue(dev)) {
				q = dev_ingress_queue(dev)->qdisc_sleeping;
			}
		} else {
			q = dev->qdisc;
		}
		if (!q) {
			NL_SET_ERR_MSG(extack, "Cannot find specified qdisc on specified device");
			return -ENOENT;
		}
		if (tcm->tcm_handle && q->handle != tcm->tcm_handle) {
			NL_SET_ERR_MSG(extack, "Invalid handle");
			return -EINVAL;
		}
	} else {
		q = qdisc_lookup(dev, tcm->tcm_handle);
		if (!q) {
			NL_SET_ERR_MSG(extack, "Failed to find qdisc with specified handle");
			return -ENOENT;
		}
	}
	if (kind_differs(tca[TCA_KIND], q)) {
		NL_SET_ERR_MSG(extack, "Invalid qdisc name");
		return -EINVAL;
	}
	if (n->nlmsg_type == RTM_DELQDISC) {
		if (!clid) {
			NL_SET_ERR_MSG(extack, "Classid cannot be zero");
			return -EINVAL;
		}
		if (q->handle == 0) {
			NL_SET_ERR_MSG(extack, "Cannot delete qdisc with handle of zero");
			return -ENOENT;
		}
		return qdisc_graft(dev, p, skb, n, clid, nullptr, q, extack);
	}
	qdisc_notify(net, skb, n, clid, nullptr, q);
	return 0;
}

// Dumps root, then (with recurse) the device's hash; *q_idx_p counts
// the qdiscs passed, those below s_q_idx skipped.
int dump_qdisc_root(struct Qdisc *root, struct sk_buff *skb, struct netlink_callback *cb, int *q_idx_p, int s_q_idx,
		    bool recur, bool dump_invisible)
{
	int q_idx = *q_idx_p;
	int ret = 0;
	if (!root)
		return 0;
	struct Qdisc *q = root;
	if (q_idx < s_q_idx) {
		q_idx++;
	} else {
		if (!is_hidden(q, dump_invisible) && fill_qdisc(skb, q, q->parent, NETLINK_CB(cb->skb).portid,
								cb->nlh->nlmsg_seq, NLM_F_MULTI, RTM_NEWQDISC) <= 0)
			goto done;
		q_idx++;
	}
	// A qdisc without a device (the noop one) has no hash to walk.
	if (!qdisc_dev(root) || !recur)
		goto out;
	for (unsigned int b = 0; b < QDISC_HASH_SIZE; b++) {
		hlist_for_each_entry(q, &qdisc_dev(root)->qdisc_hash[b], hash) {
			if (q_idx < s_q_idx) {
				q_idx++;
				continue;
			}
			if (!is_hidden(q, dump_invisible) &&
			    fill_qdisc(skb, q, q->parent, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq, NLM_F_MULTI,
				       RTM_NEWQDISC) <= 0)
				goto done;
			q_idx++;
		}
	}
out:
	*q_idx_p = q_idx;
	return ret;
done:
	ret = -1;
	goto out;
}

int dump_qdiscs(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	const struct nlmsghdr *nlh = cb->nlh;
	struct nlattr *tca[TCA_MAX + 1];
	ASSERT_RTNL();
	int err = nlmsg_parse_deprecated(nlh, sizeof(struct tcmsg), tca, TCA_MAX, tca_policy.p, cb->extack);
	if (err < 0)
		return err;
	bool dump_invisible = tca[TCA_DUMP_INVISIBLE];
	int s_idx = int(cb->args[0]);
	int s_q_idx = int(cb->args[1]);
	int idx = 0;
	int q_idx = 0;
	struct net_device *dev;
	list_for_each_entry(dev, &net->dev_base_head, dev_list) {
		if (idx < s_idx)
			goto cont;
		if (idx > s_idx)
			s_q_idx = 0;
		q_idx = 0;
		if (dump_qdisc_root(dev->qdisc, skb, cb, &q_idx, s_q_idx, true, dump_invisible) < 0)
			goto done;
		if (dev_ingress_queue(dev) && dump_qdisc_root(dev_ingress_queue(dev)->qdisc_sleeping, skb, cb, &q_idx,
							      s_q_idx, false, dump_invisible) < 0)
			goto done;
cont:
		idx++;
	}
done:
	cb->args[0] = idx;
	cb->args[1] = q_idx;
	return int(skb->len);
}

} // namespace

extern "C" {

constinit const struct nla_policy *const rtm_tca_policy = tca_policy.p;

int tc_modify_qdisc(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack)
{
	return modify_qdisc(skb, n, extack);
}

int tc_get_qdisc(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack)
{
	return get_qdisc(skb, n, extack);
}

int tc_dump_qdisc(struct sk_buff *skb, struct netlink_callback *cb)
{
	return dump_qdiscs(skb, cb);
}
} // extern "C"

namespace {

// The namespace's /proc/net/psched; filled at start-up (the record is
// written by the namespace core).
constinit struct pernet_operations psched_net_ops;

} // namespace

int pktsched_init(void)
{
	psched_net_ops.init = psched_net_init;
	psched_net_ops.exit = psched_net_exit;
	int err = register_pernet_subsys(&psched_net_ops);
	if (err) {
		pr_err("pktsched_init: cannot initialize per netns operations\n");
		return err;
	}
	register_qdisc(&pfifo_fast_ops);
	register_qdisc(&pfifo_qdisc_ops);
	register_qdisc(&bfifo_qdisc_ops);
	register_qdisc(&pfifo_head_drop_qdisc_ops);
	register_qdisc(&mq_qdisc_ops);
	register_qdisc(&noqueue_qdisc_ops);
	rtnl_register(PF_UNSPEC, RTM_NEWQDISC, tc_modify_qdisc, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_DELQDISC, tc_get_qdisc, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_GETQDISC, tc_get_qdisc, tc_dump_qdisc, 0);
	rtnl_register(PF_UNSPEC, RTM_NEWTCLASS, tc_ctl_tclass, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_DELTCLASS, tc_ctl_tclass, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_GETTCLASS, tc_ctl_tclass, tc_dump_tclass, 0);
	return 0;
}

namespace {

int __init pktsched_initcall(void)
{
	return pktsched_init();
}
subsys_initcall(pktsched_initcall);

} // namespace
