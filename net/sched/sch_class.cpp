// Traffic classes: the class requests of routing netlink (create, change,
// delete, query) with their records and dump, and the class hash
// classful kinds keep their classes in.
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/gen_stats.h>
#include <ovrin/interrupt.h>
#include <ovrin/mm.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/rtnetlink.h>

namespace {

constexpr unsigned int NOTIFY_SIZE = 3840;

int fill_tclass(struct sk_buff *skb, struct Qdisc *q, unsigned long cl, u32 portid, u32 seq, u16 flags, int event)
{
	const struct Qdisc_class_ops *cl_ops = q->ops->cl_ops;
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
		tcm->tcm_parent = q->handle;
		tcm->tcm_handle = q->handle;
		tcm->tcm_info = 0;
		if (nla_put_string(skb, TCA_KIND, q->ops->id))
			goto out_nlmsg_trim;
		if (cl_ops->dump && cl_ops->dump(q, cl, skb, tcm) < 0)
			goto out_nlmsg_trim;
		struct gnet_dump d;
		if (gnet_stats_start_copy_compat(skb, TCA_STATS2, TCA_STATS, TCA_XSTATS, nullptr, &d, TCA_PAD) < 0)
			goto out_nlmsg_trim;
		if (cl_ops->dump_stats && cl_ops->dump_stats(q, cl, &d) < 0)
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

int tclass_notify(struct net *net, struct sk_buff *oskb, struct nlmsghdr *n, struct Qdisc *q, unsigned long cl,
		  int event)
{
	u32 portid = oskb ? NETLINK_CB(oskb).portid : 0;
	struct sk_buff *skb = alloc_skb(NOTIFY_SIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	if (fill_tclass(skb, q, cl, portid, n->nlmsg_seq, 0, event) < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	int err = rtnetlink_send(skb, net, portid, RTNLGRP_TC, n->nlmsg_flags & NLM_F_ECHO);
	return err < 0 ? err : 0;
}

int tclass_del_notify(struct net *net, const struct Qdisc_class_ops *cops, struct sk_buff *oskb, struct nlmsghdr *n,
		      struct Qdisc *q, unsigned long cl, struct netlink_ext_ack *extack)
{
	u32 portid = oskb ? NETLINK_CB(oskb).portid : 0;
	if (!cops->delete_)
		return -EOPNOTSUPP;
	struct sk_buff *skb = alloc_skb(NOTIFY_SIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	if (fill_tclass(skb, q, cl, portid, n->nlmsg_seq, 0, RTM_DELTCLASS) < 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	int err = cops->delete_(q, cl, extack);
	if (err) {
		kfree_skb(skb);
		return err;
	}
	err = rtnetlink_send(skb, net, portid, RTNLGRP_TC, n->nlmsg_flags & NLM_F_ECHO);
	return err < 0 ? err : 0;
}

// Points the filters bound to class clid of q at new_cl (0: none): the
// elements of every filter object in the blocks of q's classes.
struct bind_filter_arg {
	struct tcf_walker w;
	struct Qdisc *q;
	unsigned long base;
	unsigned long cl;
	u32 classid;
};

int bind_filter(struct tcf_proto *tp, void *n, struct tcf_walker *arg)
{
	auto *a = container_of(arg, struct bind_filter_arg, w);
	if (tp->ops->bind_class) {
		// A block several qdiscs share has no one class to point at.
		WARN_ON_ONCE(!tcf_block_q(tp->chain->block));
		local_bh_disable();
		tp->ops->bind_class(n, a->classid, a->cl, a->q, a->base);
		local_bh_enable();
	}
	return 0;
}

struct bind_class_arg {
	struct qdisc_walker w;
	unsigned long new_cl;
	u32 portid;
	u32 clid;
};

int bind_class_walker(struct Qdisc *q, unsigned long cl, struct qdisc_walker *w)
{
	auto *a = container_of(w, struct bind_class_arg, w);
	struct tcf_block *block = q->ops->cl_ops->tcf_block(q, cl, nullptr);
	if (!block)
		return 0;
	for (struct tcf_chain *chain = tcf_get_next_chain(block, nullptr); chain;
	     chain = tcf_get_next_chain(block, chain)) {
		for (struct tcf_proto *tp = tcf_get_next_proto(chain, nullptr, true); tp;
		     tp = tcf_get_next_proto(chain, tp, true)) {
			struct bind_filter_arg arg = {};
			arg.w.fn = bind_filter;
			arg.q = q;
			arg.base = cl;
			arg.cl = a->new_cl;
			arg.classid = a->clid;
			if (tp->ops->walk)
				tp->ops->walk(tp, &arg.w, true);
		}
	}
	return 0;
}

void tc_bind_tclass(struct Qdisc *q, u32 portid, u32 clid, unsigned long new_cl)
{
	const struct Qdisc_class_ops *cops = q->ops->cl_ops;
	if (!cops->tcf_block)
		return;
	struct bind_class_arg arg = {};
	arg.w.fn = bind_class_walker;
	arg.new_cl = new_cl;
	arg.portid = portid;
	arg.clid = clid;
	cops->walk(q, &arg.w);
}

struct class_dump_arg {
	struct qdisc_walker w;
	struct sk_buff *skb;
	struct netlink_callback *cb;
};

int class_dump_fn(struct Qdisc *q, unsigned long cl, struct qdisc_walker *arg)
{
	auto *a = container_of(arg, struct class_dump_arg, w);
	return fill_tclass(a->skb, q, cl, NETLINK_CB(a->cb->skb).portid, a->cb->nlh->nlmsg_seq, NLM_F_MULTI,
			   RTM_NEWTCLASS);
}

bool hidden(const struct Qdisc *q)
{
	return (q->flags & QF_BUILTIN) || (q->flags & QF_INVISIBLE);
}

int dump_tclass_qdisc(struct Qdisc *q, struct sk_buff *skb, const struct tcmsg *tcm, struct netlink_callback *cb,
		      int *t_p, int s_t)
{
	if (hidden(q) || *t_p < s_t || !q->ops->cl_ops || (tcm->tcm_parent && TC_H_MAJ(tcm->tcm_parent) != q->handle)) {
		(*t_p)++;
		return 0;
	}
	if (*t_p > s_t)
		memset(&cb->args[1], 0, sizeof(cb->args) - sizeof(cb->args[0]));
	struct class_dump_arg arg = {};
	arg.w.fn = class_dump_fn;
	arg.skb = skb;
	arg.cb = cb;
	arg.w.skip = int(cb->args[1]);
	q->ops->cl_ops->walk(q, &arg.w);
	cb->args[1] = arg.w.count;
	if (arg.w.stop)
		return -1;
	(*t_p)++;
	return 0;
}

int dump_tclass_root(struct Qdisc *root, struct sk_buff *skb, const struct tcmsg *tcm, struct netlink_callback *cb,
		     int *t_p, int s_t, bool recur)
{
	if (!root)
		return 0;
	if (dump_tclass_qdisc(root, skb, tcm, cb, t_p, s_t) < 0)
		return -1;
	struct net_device *dev = qdisc_dev(root);
	if (!dev || !recur)
		return 0;
	if (tcm->tcm_parent) {
		struct Qdisc *q = qdisc_lookup(dev, TC_H_MAJ(tcm->tcm_parent));
		if (q && q != root && dump_tclass_qdisc(q, skb, tcm, cb, t_p, s_t) < 0)
			return -1;
		return 0;
	}
	for (unsigned int b = 0; b < QDISC_HASH_SIZE; b++) {
		struct Qdisc *q;
		hlist_for_each_entry(q, &dev->qdisc_hash[b], hash)
			if (dump_tclass_qdisc(q, skb, tcm, cb, t_p, s_t) < 0)
				return -1;
	}
	return 0;
}

} // namespace

extern "C" {

int tc_ctl_tclass(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	if (n->nlmsg_type != RTM_GETTCLASS && !netlink_ns_capable(skb, net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	struct nlattr *tca[TCA_MAX + 1];
	int err = nlmsg_parse_deprecated(n, sizeof(struct tcmsg), tca, TCA_MAX, rtm_tca_policy, extack);
	if (err < 0)
		return err;
	auto *tcm = static_cast<struct tcmsg *>(nlmsg_data(n));
	struct net_device *dev = __dev_get_by_index(net, tcm->tcm_ifindex);
	if (!dev)
		return -ENODEV;
	u32 portid = tcm->tcm_parent;
	u32 clid = tcm->tcm_handle;
	u32 qid = TC_H_MAJ(clid);
	// The qdisc: named by the parent or the handle, else the root.
	if (portid != TC_H_ROOT) {
		u32 qid1 = TC_H_MAJ(portid);
		if (qid && qid1) {
			if (qid != qid1)
				return -EINVAL;
		} else if (qid1) {
			qid = qid1;
		} else if (qid == 0) {
			qid = dev->qdisc->handle;
		}
		if (portid)
			portid = TC_H_MAKE(qid, portid);
	} else if (qid == 0) {
		qid = dev->qdisc->handle;
	}
	struct Qdisc *q = qdisc_lookup(dev, qid);
	if (!q)
		return -ENOENT;
	const struct Qdisc_class_ops *cops = q->ops->cl_ops;
	if (!cops)
		return -EINVAL;
	if (clid == 0) {
		if (portid == TC_H_ROOT)
			clid = qid;
	} else {
		clid = TC_H_MAKE(qid, clid);
	}
	unsigned long cl = 0;
	if (clid)
		cl = cops->find(q, clid);
	if (cl == 0) {
		if (n->nlmsg_type != RTM_NEWTCLASS || !(n->nlmsg_flags & NLM_F_CREATE))
			return -ENOENT;
	} else {
		switch (n->nlmsg_type) {
		case RTM_NEWTCLASS:
			if (n->nlmsg_flags & NLM_F_EXCL)
				return -EEXIST;
			break;
		case RTM_DELTCLASS:
			err = tclass_del_notify(net, cops, skb, n, q, cl, extack);
			// The filters let go of the class whatever came of it.
			tc_bind_tclass(q, portid, clid, 0);
			return err;
		case RTM_GETTCLASS:
			return tclass_notify(net, skb, n, q, cl, RTM_NEWTCLASS);
		default:
			return -EINVAL;
		}
	}
	if (tca[TCA_INGRESS_BLOCK] || tca[TCA_EGRESS_BLOCK]) {
		NL_SET_ERR_MSG(extack, "Shared blocks are not supported for classes");
		return -EOPNOTSUPP;
	}
	if (clid == TC_H_ROOT) {
		NL_SET_ERR_MSG(extack, "Cannot create traffic class with classid TC_H_ROOT");
		return -EINVAL;
	}
	if (!cops->change)
		return -EOPNOTSUPP;
	unsigned long new_cl = cl;
	err = cops->change(q, clid, portid, tca, &new_cl, extack);
	if (err == 0) {
		tclass_notify(net, skb, n, q, new_cl, RTM_NEWTCLASS);
		if (cl != new_cl)
			tc_bind_tclass(q, portid, clid, new_cl);
	}
	return err;
}

int tc_dump_tclass(struct sk_buff *skb, struct netlink_callback *cb)
{
	const struct nlmsghdr *nlh = cb->nlh;
	if (nlh->nlmsg_len < NLMSG_HDRLEN + sizeof(struct tcmsg))
		return 0;
	const auto *tcm = static_cast<const struct tcmsg *>(nlmsg_data(nlh));
	struct net_device *dev = dev_get_by_index(sock_net(skb->sk), tcm->tcm_ifindex);
	if (!dev)
		return 0;
	int s_t = int(cb->args[0]);
	int t = 0;
	if (dump_tclass_root(dev->qdisc, skb, tcm, cb, &t, s_t, true) >= 0 && dev->ingress_queue)
		dump_tclass_root(dev->ingress_queue->qdisc_sleeping, skb, tcm, cb, &t, s_t, false);
	cb->args[0] = t;
	dev_put(dev);
	return int(skb->len);
}

int qdisc_class_hash_init(struct Qdisc_class_hash *clhash)
{
	unsigned int size = 4;
	clhash->hash = static_cast<struct hlist_head *>(
		kvmalloc_node(size * sizeof(struct hlist_head), GFP_KERNEL | __GFP_ZERO, NUMA_NO_NODE));
	if (!clhash->hash)
		return -ENOMEM;
	clhash->hashsize = size;
	clhash->hashmask = size - 1;
	clhash->hashelems = 0;
	return 0;
}
EXPORT_SYMBOL(qdisc_class_hash_init);

void qdisc_class_hash_grow(struct Qdisc *sch, struct Qdisc_class_hash *clhash)
{
	if (clhash->hashelems * 4 <= clhash->hashsize * 3)
		return;
	unsigned int nsize = clhash->hashsize * 2;
	unsigned int nmask = nsize - 1;
	// Past 32 bits of bytes the table stays as it is.
	if (nsize < clhash->hashsize || nsize > 0xFFFFFFFFU / sizeof(struct hlist_head))
		return;
	auto *nhash = static_cast<struct hlist_head *>(
		kvmalloc_node(nsize * sizeof(struct hlist_head), GFP_KERNEL | __GFP_ZERO, NUMA_NO_NODE));
	if (!nhash)
		return;
	struct hlist_head *ohash = clhash->hash;
	unsigned int osize = clhash->hashsize;
	spinlock_t *lock = qdisc_root_sleeping_lock(sch);
	spin_lock_bh(lock);
	for (unsigned int i = 0; i < osize; i++) {
		struct Qdisc_class_common *cl;
		struct hlist_node *next;
		hlist_for_each_entry_safe(cl, next, &ohash[i], hnode) {
			hlist_add_head(&cl->hnode, &nhash[qdisc_class_hash(cl->classid, nmask)]);
		}
	}
	clhash->hash = nhash;
	clhash->hashsize = nsize;
	clhash->hashmask = nmask;
	spin_unlock_bh(lock);
	kvfree(ohash);
}
EXPORT_SYMBOL(qdisc_class_hash_grow);

void qdisc_class_hash_insert(struct Qdisc_class_hash *clhash, struct Qdisc_class_common *cl)
{
	INIT_HLIST_NODE(&cl->hnode);
	hlist_add_head(&cl->hnode, &clhash->hash[qdisc_class_hash(cl->classid, clhash->hashmask)]);
	clhash->hashelems++;
}
EXPORT_SYMBOL(qdisc_class_hash_insert);

void qdisc_class_hash_remove(struct Qdisc_class_hash *clhash, struct Qdisc_class_common *cl)
{
	hlist_del(&cl->hnode);
	clhash->hashelems--;
}
EXPORT_SYMBOL(qdisc_class_hash_remove);

void qdisc_class_hash_destroy(struct Qdisc_class_hash *clhash)
{
	kvfree(clhash->hash);
}
EXPORT_SYMBOL(qdisc_class_hash_destroy);

} // extern "C"
