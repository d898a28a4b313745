// The filter requests of routing netlink: creating, changing, deleting,
// reading and listing filter objects and their elements.  They run
// without the routing-netlink lock when the qdisc and the classifier kind
// allow it; dumps always hold it.  The chain requests are in
// cls_chain_netlink.cpp.
#include "cls_netlink_internal.h"

#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/module.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/capability.h>
#include <uapi/ovrin/rtnetlink.h>

using namespace tc_requests;

namespace tc_requests {

int parse_request(struct nlmsghdr *n, struct nlattr **tca, struct netlink_ext_ack *extack)
{
	if (n->nlmsg_len < NLMSG_HDRLEN + sizeof(struct tcmsg)) {
		NL_SET_ERR_MSG(extack, "Invalid header length");
		return -EINVAL;
	}
	return nlmsg_parse_deprecated(n, sizeof(struct tcmsg), tca, TCA_MAX, rtm_tca_policy, extack);
}

int find_qdisc(struct net *net, const struct tcmsg *t, struct target *tg, bool rtnl_held,
	       struct netlink_ext_ack *extack)
{
	if (u32(t->tcm_ifindex) == TCM_IFINDEX_MAGIC_BLOCK)
		return 0;
	rcu_read_lock();
	struct net_device *dev = dev_get_by_index_rcu(net, t->tcm_ifindex);
	if (!dev) {
		rcu_read_unlock();
		return -ENODEV;
	}
	struct Qdisc *q;
	if (!tg->parent) {
		q = READ_ONCE(dev->qdisc);
		tg->parent = q->handle;
	} else {
		q = qdisc_lookup_rcu(dev, TC_H_MAJ(tg->parent));
	}
	// A qdisc on its way out is as good as none.
	if (q && !(q->flags & QF_BUILTIN) && !refcount_inc_not_zero(&q->refcnt))
		q = nullptr;
	rcu_read_unlock();
	if (!q) {
		NL_SET_ERR_MSG(extack, "Parent Qdisc doesn't exists");
		return -EINVAL;
	}
	tg->q = q;
	int err = 0;
	if (!q->ops->cl_ops) {
		NL_SET_ERR_MSG(extack, "Qdisc not classful");
		err = -EINVAL;
	} else if (!q->ops->cl_ops->tcf_block) {
		NL_SET_ERR_MSG(extack, "Class doesn't support blocks");
		err = -EOPNOTSUPP;
	}
	if (err)
		tg->release(rtnl_held);
	return err;
}

int find_class_and_block(struct net *net, const struct tcmsg *t, struct target *tg, struct netlink_ext_ack *extack)
{
	if (!tg->q) {
		tg->block = tcf_block_refcnt_get(net, t->tcm_block_index);
		if (!tg->block) {
			NL_SET_ERR_MSG(extack, "Block of given index was not found");
			return -EINVAL;
		}
		return 0;
	}
	const struct Qdisc_class_ops *cops = tg->q->ops->cl_ops;
	if (TC_H_MIN(tg->parent)) {
		tg->cl = cops->find(tg->q, tg->parent);
		if (!tg->cl) {
			NL_SET_ERR_MSG(extack, "Specified class doesn't exist");
			return -ENOENT;
		}
	}
	struct tcf_block *block = cops->tcf_block(tg->q, tg->cl, extack);
	if (!block)
		return -EINVAL;
	if (tcf_block_shared(block)) {
		NL_SET_ERR_MSG(extack,
			       "This filter block is shared. Please use the block index to manipulate the filters");
		return -EOPNOTSUPP;
	}
	refcount_inc(&block->refcnt);
	tg->block = block;
	return 0;
}

int chain_index_of(struct nlattr **tca, u32 *index, struct netlink_ext_ack *extack)
{
	*index = tca[TCA_CHAIN] ? nla_get_u32(tca[TCA_CHAIN]) : 0;
	if (*index > TCF_CHAIN_INDEX_MAX) {
		NL_SET_ERR_MSG(extack, "Specified chain index exceeds upper limit");
		return -EINVAL;
	}
	return 0;
}

} // namespace tc_requests

namespace {

constexpr u32 DUMP_FLAG_TERSE = 0x1;

struct policy_table {
	struct nla_policy p[TCA_MAX + 1];
};

constexpr policy_table make_dump_policy()
{
	policy_table t = {};
	t.p[TCA_DUMP_FLAGS] = NLA_POLICY_BITFIELD32(DUMP_FLAG_TERSE);
	return t;
}

constexpr policy_table tfilter_dump_policy = make_dump_policy();

bool qdisc_unlocked(const struct Qdisc *q)
{
	return !q || (q->ops->cl_ops->flags & QDISC_CLASS_OPS_DOIT_UNLOCKED);
}

void take_rtnl(bool *rtnl_held)
{
	if (!*rtnl_held) {
		rtnl_lock();
		*rtnl_held = true;
	}
}

void tfilter_put(struct tcf_proto *tp, void *fh)
{
	if (tp->ops->put && fh)
		tp->ops->put(tp, fh);
}

bool kind_differs(const struct nlattr *kind, const struct tcf_proto *tp)
{
	return kind && nla_strcmp(kind, tp->ops->kind);
}

int tcf_fill_node(struct net *net, struct sk_buff *skb, struct tcf_proto *tp, struct tcf_block *block, struct Qdisc *q,
		  u32 parent, void *fh, u32 portid, u32 seq, u16 flags, int event, bool terse, bool rtnl_held)
{
	unsigned char *b = skb_tail_pointer(skb);
	struct nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(struct tcmsg), flags);
	if (!nlh)
		return -1;
	auto *tcm = static_cast<struct tcmsg *>(nlmsg_data(nlh));
	memset(tcm, 0, sizeof(*tcm));
	if (q) {
		tcm->tcm_ifindex = qdisc_dev(q)->ifindex;
		tcm->tcm_parent = parent;
	} else {
		tcm->tcm_ifindex = int(TCM_IFINDEX_MAGIC_BLOCK);
		tcm->tcm_block_index = block->index;
	}
	tcm->tcm_info = TC_H_MAKE(tp->prio, u32(tp->protocol));
	if (nla_put_string(skb, TCA_KIND, tp->ops->kind) || nla_put_u32(skb, TCA_CHAIN, tp->chain->index))
		goto fail;
	if (fh) {
		if (terse) {
			if (!tp->ops->terse_dump || tp->ops->terse_dump(net, tp, fh, skb, tcm, rtnl_held) < 0)
				goto fail;
		} else if (tp->ops->dump && tp->ops->dump(net, tp, fh, skb, tcm, rtnl_held) < 0) {
			goto fail;
		}
	}
	nlh->nlmsg_len = u32(skb_tail_pointer(skb) - b);
	return int(skb->len);
fail:
	nlmsg_trim(skb, b);
	return -1;
}

int tfilter_notify(struct net *net, struct sk_buff *oskb, struct nlmsghdr *n, struct tcf_proto *tp,
		   struct tcf_block *block, struct Qdisc *q, u32 parent, void *fh, int event, bool unicast,
		   bool rtnl_held)
{
	u32 portid = portid_of(oskb);
	struct sk_buff *skb = nlmsg_new(NOTIFY_SIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	if (tcf_fill_node(net, skb, tp, block, q, parent, fh, portid, n->nlmsg_seq, n->nlmsg_flags, event, false,
			  rtnl_held) <= 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	int err = unicast ? rtnl_unicast(skb, net, portid)
			  : rtnetlink_send(skb, net, portid, RTNLGRP_TC, n->nlmsg_flags & NLM_F_ECHO);
	return err > 0 ? 0 : err;
}

// The delete notice is made before the element goes: afterwards there
// is nothing left to describe.
int tfilter_del_notify(struct net *net, struct sk_buff *oskb, struct nlmsghdr *n, struct tcf_proto *tp,
		       struct tcf_block *block, struct Qdisc *q, u32 parent, void *fh, bool *last, bool rtnl_held,
		       struct netlink_ext_ack *extack)
{
	u32 portid = portid_of(oskb);
	struct sk_buff *skb = nlmsg_new(NOTIFY_SIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	if (tcf_fill_node(net, skb, tp, block, q, parent, fh, portid, n->nlmsg_seq, n->nlmsg_flags, RTM_DELTFILTER,
			  false, rtnl_held) <= 0) {
		NL_SET_ERR_MSG(extack, "Failed to build del event notification");
		kfree_skb(skb);
		return -EINVAL;
	}
	int err = tp->ops->delete_(tp, fh, last, rtnl_held, extack);
	if (err) {
		kfree_skb(skb);
		return err;
	}
	err = rtnetlink_send(skb, net, portid, RTNLGRP_TC, n->nlmsg_flags & NLM_F_ECHO);
	if (err < 0) {
		NL_SET_ERR_MSG(extack, "Failed to send filter delete notification");
		return err;
	}
	return 0;
}

} // namespace

void tc_requests::tfilter_notify_chain(struct net *net, struct sk_buff *oskb, struct nlmsghdr *n,
				       struct tcf_chain *chain, const struct target &tg, int event)
{
	for (struct tcf_proto *tp = tcf_get_next_proto(chain, nullptr, true); tp;
	     tp = tcf_get_next_proto(chain, tp, true))
		tfilter_notify(net, oskb, n, tp, tg.block, tg.q, tg.parent, nullptr, event, false, true);
}

namespace {

// ---------------------------------------------------------------------
// Filter requests.

// The filter kind's name from the request (too long: -EINVAL), the lock
// taken when the request asks for it (lock) or its qdisc or kind cannot
// go without it, then the class and block the request names.
int find_block(struct net *net, struct tcmsg *t, struct nlattr **tca, struct target *tg, char *name, bool lock,
	       bool *rtnl_held, struct netlink_ext_ack *extack)
{
	if (tcf_proto_check_kind(tca[TCA_KIND], name)) {
		NL_SET_ERR_MSG(extack, "Specified TC filter name too long");
		return -EINVAL;
	}
	if (lock || !qdisc_unlocked(tg->q) || !tcf_proto_is_unlocked(name))
		take_rtnl(rtnl_held);
	return find_class_and_block(net, t, tg, extack);
}

int new_tfilter(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack, bool *rtnl_held)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tca[TCA_MAX + 1];
	char name[IFNAMSIZ];
	int err = parse_request(n, tca, extack);
	if (err < 0)
		return err;
	auto *t = static_cast<struct tcmsg *>(nlmsg_data(n));
	u32 protocol = TC_H_MIN(t->tcm_info);
	u32 prio = TC_H_MAJ(t->tcm_info);
	bool prio_allocate = false;
	if (prio == 0) {
		if (!(n->nlmsg_flags & NLM_F_CREATE)) {
			NL_SET_ERR_MSG(extack, "Invalid filter command with priority of zero");
			return -ENOENT;
		}
		prio = TC_H_MAKE(0x80000000U, 0U);
		prio_allocate = true;
	}
	struct target tg;
	tg.parent = t->tcm_parent;
	err = find_qdisc(net, t, &tg, *rtnl_held, extack);
	if (err)
		return err;
	struct tcf_chain *chain = nullptr;
	struct tcf_proto *tp = nullptr;
	bool tp_created = false;
	void *fh = nullptr;
	u32 chain_index;
	err = find_block(net, t, tca, &tg, name, *rtnl_held, rtnl_held, extack);
	if (err)
		goto out;
	tg.block->classid = tg.parent;
	err = chain_index_of(tca, &chain_index, extack);
	if (err)
		goto out;
	chain = tcf_chain_get(tg.block, chain_index, true);
	if (!chain) {
		NL_SET_ERR_MSG(extack, "Cannot create specified filter chain");
		err = -ENOMEM;
		goto out;
	}
	{
		struct tcf_chain_info chain_info;
		mutex_lock(&chain->filter_chain_lock);
		tp = tcf_chain_tp_find(chain, &chain_info, protocol, prio, prio_allocate);
		if (IS_ERR(tp)) {
			mutex_unlock(&chain->filter_chain_lock);
			NL_SET_ERR_MSG(extack, "Filter with specified priority/protocol not found");
			err = int(PTR_ERR(tp));
			tp = nullptr;
			goto out;
		}
		if (!tp) {
			if (chain->flushing)
				err = -EAGAIN;
			else if (!tca[TCA_KIND] || !protocol) {
				NL_SET_ERR_MSG(extack, "Filter kind and protocol must be specified");
				err = -EINVAL;
			} else if (!(n->nlmsg_flags & NLM_F_CREATE)) {
				NL_SET_ERR_MSG(extack,
					       "Need both RTM_NEWTFILTER and NLM_F_CREATE to create a new filter");
				err = -ENOENT;
			}
			if (prio_allocate && !err)
				prio = tcf_auto_prio(READ_ONCE(*chain_info.pprev));
			mutex_unlock(&chain->filter_chain_lock);
			if (err)
				goto out;
			struct tcf_proto *tp_new = tcf_proto_create(name, protocol, prio, chain, *rtnl_held, extack);
			if (IS_ERR(tp_new)) {
				err = int(PTR_ERR(tp_new));
				goto out;
			}
			// The new object holds the chain reference from here on.
			tp_created = true;
			tp = tcf_chain_tp_insert_unique(chain, tp_new, protocol, prio, *rtnl_held);
			if (IS_ERR(tp)) {
				err = int(PTR_ERR(tp));
				tp = nullptr;
				goto out;
			}
		} else {
			mutex_unlock(&chain->filter_chain_lock);
		}
	}
	if (kind_differs(tca[TCA_KIND], tp)) {
		NL_SET_ERR_MSG(extack, "Specified filter kind does not match existing one");
		err = -EINVAL;
		goto out;
	}
	fh = tp->ops->get(tp, t->tcm_handle);
	if (!fh) {
		if (!(n->nlmsg_flags & NLM_F_CREATE)) {
			NL_SET_ERR_MSG(extack, "Need both RTM_NEWTFILTER and NLM_F_CREATE to create a new filter");
			err = -ENOENT;
			goto out;
		}
	} else if (n->nlmsg_flags & NLM_F_EXCL) {
		tfilter_put(tp, fh);
		NL_SET_ERR_MSG(extack, "Filter already exists");
		err = -EEXIST;
		goto out;
	}
	if (chain->tmplt_ops && chain->tmplt_ops != tp->ops) {
		tfilter_put(tp, fh);
		NL_SET_ERR_MSG(extack, "Chain template is set to a different filter kind");
		err = -EINVAL;
		goto out;
	}
	err = tp->ops->change(net, skb, tp, tg.cl, t->tcm_handle, tca, &fh, !(n->nlmsg_flags & NLM_F_CREATE),
			      *rtnl_held, extack);
	if (!err) {
		tfilter_notify(net, skb, n, tp, tg.block, tg.q, tg.parent, fh, RTM_NEWTFILTER, false, *rtnl_held);
		tfilter_put(tp, fh);
		// Packets must now go through the qdisc's classification.
		if (tg.q)
			tg.q->flags &= ~QF_CAN_BYPASS;
	}
out:
	if (err && tp_created && tp)
		tcf_chain_tp_delete_empty(chain, tp, *rtnl_held, nullptr);
	if (tp)
		tcf_proto_put(tp, *rtnl_held, nullptr);
	if (chain && !tp_created)
		tcf_chain_put(chain);
	tg.release(*rtnl_held);
	return err;
}

int del_tfilter(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack, bool *rtnl_held)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tca[TCA_MAX + 1];
	char name[IFNAMSIZ];
	int err = parse_request(n, tca, extack);
	if (err < 0)
		return err;
	auto *t = static_cast<struct tcmsg *>(nlmsg_data(n));
	u32 protocol = TC_H_MIN(t->tcm_info);
	u32 prio = TC_H_MAJ(t->tcm_info);
	if (prio == 0 && (protocol || t->tcm_handle || tca[TCA_KIND])) {
		NL_SET_ERR_MSG(extack, "Cannot flush filters with protocol, handle or kind set");
		return -ENOENT;
	}
	struct target tg;
	tg.parent = t->tcm_parent;
	err = find_qdisc(net, t, &tg, false, extack);
	if (err)
		return err;
	struct tcf_chain *chain = nullptr;
	struct tcf_proto *tp = nullptr;
	struct tcf_chain_info chain_info;
	u32 chain_index;
	// Flushing a chain always takes the lock.
	err = find_block(net, t, tca, &tg, name, !prio, rtnl_held, extack);
	if (err)
		goto out;
	err = chain_index_of(tca, &chain_index, extack);
	if (err)
		goto out;
	chain = tcf_chain_get(tg.block, chain_index, false);
	if (!chain) {
		// Nothing to flush is no error.
		if (prio) {
			NL_SET_ERR_MSG(extack, "Cannot find specified filter chain");
			err = -ENOENT;
		}
		goto out;
	}
	if (!prio) {
		tfilter_notify_chain(net, skb, n, chain, tg, RTM_DELTFILTER);
		tcf_chain_flush(chain, *rtnl_held);
		goto out;
	}
	mutex_lock(&chain->filter_chain_lock);
	tp = tcf_chain_tp_find(chain, &chain_info, protocol, prio, false);
	if (IS_ERR_OR_NULL(tp)) {
		mutex_unlock(&chain->filter_chain_lock);
		NL_SET_ERR_MSG(extack, "Filter with specified priority/protocol not found");
		err = tp ? int(PTR_ERR(tp)) : -ENOENT;
		tp = nullptr;
		goto out;
	}
	if (kind_differs(tca[TCA_KIND], tp)) {
		mutex_unlock(&chain->filter_chain_lock);
		NL_SET_ERR_MSG(extack, "Specified filter kind does not match existing one");
		err = -EINVAL;
		goto out;
	}
	if (!t->tcm_handle) {
		// The whole object: out of the chain, then announced.
		tcf_chain_tp_unlink(chain, &chain_info, tp);
		mutex_unlock(&chain->filter_chain_lock);
		tcf_proto_put(tp, *rtnl_held, nullptr);
		tfilter_notify(net, skb, n, tp, tg.block, tg.q, tg.parent, nullptr, RTM_DELTFILTER, false, *rtnl_held);
		goto out;
	}
	mutex_unlock(&chain->filter_chain_lock);
	{
		void *fh = tp->ops->get(tp, t->tcm_handle);
		if (!fh) {
			NL_SET_ERR_MSG(extack, "Specified filter handle not found");
			err = -ENOENT;
			goto out;
		}
		bool last = false;
		err = tfilter_del_notify(net, skb, n, tp, tg.block, tg.q, tg.parent, fh, &last, *rtnl_held, extack);
		if (!err && last)
			tcf_chain_tp_delete_empty(chain, tp, *rtnl_held, extack);
	}
out:
	if (tp)
		tcf_proto_put(tp, *rtnl_held, nullptr);
	if (chain)
		tcf_chain_put(chain);
	tg.release(*rtnl_held);
	return err;
}

int get_tfilter(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack, bool *rtnl_held)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tca[TCA_MAX + 1];
	char name[IFNAMSIZ];
	int err = parse_request(n, tca, extack);
	if (err < 0)
		return err;
	auto *t = static_cast<struct tcmsg *>(nlmsg_data(n));
	u32 protocol = TC_H_MIN(t->tcm_info);
	u32 prio = TC_H_MAJ(t->tcm_info);
	if (prio == 0) {
		NL_SET_ERR_MSG(extack, "Invalid filter command with priority of zero");
		return -ENOENT;
	}
	struct target tg;
	tg.parent = t->tcm_parent;
	err = find_qdisc(net, t, &tg, false, extack);
	if (err)
		return err;
	struct tcf_chain *chain = nullptr;
	struct tcf_proto *tp = nullptr;
	u32 chain_index;
	err = find_block(net, t, tca, &tg, name, false, rtnl_held, extack);
	if (err)
		goto out;
	err = chain_index_of(tca, &chain_index, extack);
	if (err)
		goto out;
	chain = tcf_chain_get(tg.block, chain_index, false);
	if (!chain) {
		NL_SET_ERR_MSG(extack, "Cannot find specified filter chain");
		err = -EINVAL;
		goto out;
	}
	{
		struct tcf_chain_info chain_info;
		mutex_lock(&chain->filter_chain_lock);
		tp = tcf_chain_tp_find(chain, &chain_info, protocol, prio, false);
		mutex_unlock(&chain->filter_chain_lock);
	}
	if (IS_ERR_OR_NULL(tp)) {
		NL_SET_ERR_MSG(extack, "Filter with specified priority/protocol not found");
		err = tp ? int(PTR_ERR(tp)) : -ENOENT;
		tp = nullptr;
		goto out;
	}
	if (kind_differs(tca[TCA_KIND], tp)) {
		NL_SET_ERR_MSG(extack, "Specified filter kind does not match existing one");
		err = -EINVAL;
		goto out;
	}
	{
		void *fh = tp->ops->get(tp, t->tcm_handle);
		if (!fh) {
			NL_SET_ERR_MSG(extack, "Specified filter handle not found");
			err = -ENOENT;
			goto out;
		}
		err = tfilter_notify(net, skb, n, tp, tg.block, tg.q, tg.parent, fh, RTM_NEWTFILTER, true, *rtnl_held);
		if (err < 0)
			NL_SET_ERR_MSG(extack, "Failed to send filter notify message");
		tfilter_put(tp, fh);
	}
out:
	if (tp)
		tcf_proto_put(tp, *rtnl_held, nullptr);
	if (chain)
		tcf_chain_put(chain);
	tg.release(*rtnl_held);
	return err;
}

// ---------------------------------------------------------------------
// Dumps.

} // namespace

struct tcf_block *tc_requests::dump_block(struct net *net, const struct tcmsg *tcm, struct Qdisc **q, u32 *parent)
{
	*q = nullptr;
	*parent = 0;
	if (u32(tcm->tcm_ifindex) == TCM_IFINDEX_MAGIC_BLOCK)
		return tcf_block_refcnt_get(net, tcm->tcm_block_index);
	struct net_device *dev = __dev_get_by_index(net, tcm->tcm_ifindex);
	if (!dev)
		return nullptr;
	struct Qdisc *qd = tcm->tcm_parent ? qdisc_lookup(dev, TC_H_MAJ(tcm->tcm_parent)) : dev->qdisc;
	if (!qd || !qd->ops->cl_ops || !qd->ops->cl_ops->tcf_block)
		return nullptr;
	const struct Qdisc_class_ops *cops = qd->ops->cl_ops;
	unsigned long cl = 0;
	if (TC_H_MIN(tcm->tcm_parent)) {
		cl = cops->find(qd, tcm->tcm_parent);
		if (!cl)
			return nullptr;
	}
	struct tcf_block *block = cops->tcf_block(qd, cl, nullptr);
	if (!block)
		return nullptr;
	*parent = block->classid;
	// A shared block reached through one of its qdiscs is dumped as the
	// block.
	if (!tcf_block_shared(block))
		*q = qd;
	return block;
}

namespace {

struct dump_args {
	struct tcf_walker w;
	struct sk_buff *skb;
	struct netlink_callback *cb;
	struct tcf_block *block;
	struct Qdisc *q;
	u32 parent;
	bool terse;
};

int dump_node(struct tcf_proto *tp, void *n, struct tcf_walker *arg)
{
	auto *a = container_of(arg, struct dump_args, w);
	return tcf_fill_node(sock_net(a->skb->sk), a->skb, tp, a->block, a->q, a->parent, n, portid_of(a->cb->skb),
			     a->cb->nlh->nlmsg_seq, NLM_F_MULTI, RTM_NEWTFILTER, a->terse, true);
}

// False when the reply filled up inside the chain.
bool dump_chain(struct tcf_chain *chain, struct Qdisc *q, u32 parent, struct sk_buff *skb, struct netlink_callback *cb,
		long index_start, long *p_index, bool terse)
{
	struct net *net = sock_net(skb->sk);
	auto *tcm = static_cast<const struct tcmsg *>(nlmsg_data(cb->nlh));
	for (struct tcf_proto *tp = tcf_get_next_proto(chain, nullptr, true); tp;
	     tp = tcf_get_next_proto(chain, tp, true), (*p_index)++) {
		if (*p_index < index_start)
			continue;
		if (TC_H_MAJ(tcm->tcm_info) && TC_H_MAJ(tcm->tcm_info) != tp->prio)
			continue;
		if (TC_H_MIN(tcm->tcm_info) && TC_H_MIN(tcm->tcm_info) != tp->protocol)
			continue;
		if (*p_index > index_start)
			memset(&cb->args[1], 0, sizeof(cb->args) - sizeof(cb->args[0]));
		if (cb->args[1] == 0) {
			if (tcf_fill_node(net, skb, tp, chain->block, q, parent, nullptr, portid_of(cb->skb),
					  cb->nlh->nlmsg_seq, NLM_F_MULTI, RTM_NEWTFILTER, false, true) <= 0)
				goto full;
			cb->args[1] = 1;
		}
		if (!tp->ops->walk)
			continue;
		{
			struct dump_args arg = {};
			arg.w.fn = dump_node;
			arg.w.skip = int(cb->args[1] - 1);
			arg.w.cookie = cb->args[2];
			arg.skb = skb;
			arg.cb = cb;
			arg.block = chain->block;
			arg.q = q;
			arg.parent = parent;
			arg.terse = terse;
			tp->ops->walk(tp, &arg.w, true);
			cb->args[2] = long(arg.w.cookie);
			cb->args[1] = arg.w.count + 1;
			if (arg.w.stop)
				goto full;
		}
		continue;
full:
		tcf_proto_put(tp, true, nullptr);
		return false;
	}
	return true;
}

int dump_tfilter(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tca[TCA_MAX + 1];
	auto *tcm = static_cast<const struct tcmsg *>(nlmsg_data(cb->nlh));
	if (nlmsg_len(cb->nlh) < int(sizeof(*tcm)))
		return int(skb->len);
	int err = nlmsg_parse_deprecated(cb->nlh, sizeof(*tcm), tca, TCA_MAX, tfilter_dump_policy.p, cb->extack);
	if (err)
		return err;
	bool terse = tca[TCA_DUMP_FLAGS] && (nla_get_bitfield32(tca[TCA_DUMP_FLAGS]).value & DUMP_FLAG_TERSE);
	struct Qdisc *q;
	u32 parent;
	struct tcf_block *block = dump_block(net, tcm, &q, &parent);
	if (!block)
		return int(skb->len);
	long index_start = cb->args[0], index = 0;
	for (struct tcf_chain *chain = tcf_get_next_chain(block, nullptr); chain;
	     chain = tcf_get_next_chain(block, chain)) {
		if (tca[TCA_CHAIN] && nla_get_u32(tca[TCA_CHAIN]) != chain->index)
			continue;
		if (!dump_chain(chain, q, parent, skb, cb, index_start, &index, terse)) {
			tcf_chain_put(chain);
			err = -EMSGSIZE;
			break;
		}
	}
	if (u32(tcm->tcm_ifindex) == TCM_IFINDEX_MAGIC_BLOCK)
		tcf_block_refcnt_put(block, true);
	cb->args[0] = index;
	// Only a reply with nothing in it reports the lack of room.
	if (skb->len == 0 && err)
		return err;
	return int(skb->len);
}

} // namespace

int tc_new_tfilter(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	if (!netlink_ns_capable(skb, net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	bool rtnl_held = false;
	int err = new_tfilter(skb, n, extack, &rtnl_held);
	// A chain was being flushed, or a kind was loaded: again, under the
	// lock.
	while (err == -EAGAIN) {
		take_rtnl(&rtnl_held);
		err = new_tfilter(skb, n, extack, &rtnl_held);
	}
	if (rtnl_held)
		rtnl_unlock();
	return err;
}

int tc_del_tfilter(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	if (!netlink_ns_capable(skb, net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	bool rtnl_held = false;
	int err = del_tfilter(skb, n, extack, &rtnl_held);
	if (rtnl_held)
		rtnl_unlock();
	return err;
}

int tc_get_tfilter(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack)
{
	bool rtnl_held = false;
	int err = get_tfilter(skb, n, extack, &rtnl_held);
	if (rtnl_held)
		rtnl_unlock();
	return err;
}

int tc_dump_tfilter(struct sk_buff *skb, struct netlink_callback *cb)
{
	return dump_tfilter(skb, cb);
}
