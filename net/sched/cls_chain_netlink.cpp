// The chain requests of routing netlink: creating (with a template of a
// classifier kind), deleting with the filters in them, reading and
// listing a block's filter chains, and their notices.  Chain requests and
// dumps always hold the routing-netlink lock.
#include "cls_netlink_internal.h"

#include <ovrin/errno.h>
#include <ovrin/module.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/pkt_cls.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <uapi/ovrin/capability.h>
#include <uapi/ovrin/rtnetlink.h>

using namespace tc_requests;

namespace {

bool held_by_acts_only(const struct tcf_chain *chain)
{
	return chain->refcnt == chain->action_refcnt;
}

struct tcf_chain *chain_lookup(struct tcf_block *block, u32 index)
{
	struct tcf_chain *chain;
	list_for_each_entry(chain, &block->chain_list, list)
		if (chain->index == index)
			return chain;
	return nullptr;
}

int chain_tmplt_add(struct tcf_chain *chain, struct net *net, struct nlattr **tca, struct netlink_ext_ack *extack)
{
	char name[IFNAMSIZ];
	if (!tca[TCA_KIND])
		return 0;
	if (tcf_proto_check_kind(tca[TCA_KIND], name)) {
		NL_SET_ERR_MSG(extack, "Specified TC chain template name too long");
		return -EINVAL;
	}
	const struct tcf_proto_ops *ops = tcf_proto_lookup_ops(name, true, extack);
	if (IS_ERR(ops))
		return int(PTR_ERR(ops));
	if (!ops->tmplt_create || !ops->tmplt_destroy || !ops->tmplt_dump) {
		NL_SET_ERR_MSG(extack, "Chain templates are not supported with specified classifier");
		module_put(ops->owner);
		return -EOPNOTSUPP;
	}
	void *priv = ops->tmplt_create(net, chain, tca, extack);
	if (IS_ERR(priv)) {
		module_put(ops->owner);
		return int(PTR_ERR(priv));
	}
	chain->tmplt_ops = ops;
	chain->tmplt_priv = priv;
	return 0;
}

int ctl_chain(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tca[TCA_MAX + 1];
	ASSERT_RTNL();
	int err = parse_request(n, tca, extack);
	if (err < 0)
		return err;
	auto *t = static_cast<struct tcmsg *>(nlmsg_data(n));
	struct target tg;
	tg.parent = t->tcm_parent;
	err = find_qdisc(net, t, &tg, true, extack);
	if (err)
		return err;
	err = find_class_and_block(net, t, &tg, extack);
	u32 chain_index;
	if (!err)
		err = chain_index_of(tca, &chain_index, extack);
	if (err) {
		tg.release(true);
		return err;
	}
	struct tcf_block *block = tg.block;
	struct tcf_chain *chain;
	{
		ovrin::mutex_guard lock(block->lock);
		chain = chain_lookup(block, chain_index);
		if (n->nlmsg_type == RTM_NEWCHAIN) {
			if (chain && !held_by_acts_only(chain)) {
				NL_SET_ERR_MSG(extack, "Filter chain already exists");
				err = -EEXIST;
			} else if (chain) {
				chain->refcnt++;
			} else if (!(n->nlmsg_flags & NLM_F_CREATE)) {
				NL_SET_ERR_MSG(extack, "Need both RTM_NEWCHAIN and NLM_F_CREATE to create a new chain");
				err = -ENOENT;
			} else if (!(chain = tcf_chain_create(block, chain_index))) {
				NL_SET_ERR_MSG(extack, "Failed to create filter chain");
				err = -ENOMEM;
			}
			if (!err) {
				// One more for the explicit creation.
				chain->refcnt++;
				chain->explicitly_created = true;
			}
		} else if (!chain || held_by_acts_only(chain)) {
			NL_SET_ERR_MSG(extack, "Cannot find specified filter chain");
			err = -EINVAL;
		} else {
			chain->refcnt++;
		}
	}
	if (err) {
		tg.release(true);
		return err;
	}
	switch (n->nlmsg_type) {
	case RTM_NEWCHAIN:
		err = chain_tmplt_add(chain, net, tca, extack);
		if (err) {
			__tcf_chain_put(chain, false, true);
			break;
		}
		tc_chain_notify(chain, nullptr, 0, NLM_F_CREATE | NLM_F_EXCL, RTM_NEWCHAIN, false);
		break;
	case RTM_DELCHAIN:
		tfilter_notify_chain(net, skb, n, chain, tg, RTM_DELTFILTER);
		tcf_chain_flush(chain, true);
		__tcf_chain_put(chain, false, true);
		break;
	case RTM_GETCHAIN:
		err = tc_chain_notify(chain, skb, n->nlmsg_seq, u16(n->nlmsg_flags), n->nlmsg_type, true);
		if (err < 0)
			NL_SET_ERR_MSG(extack, "Failed to send chain notify message");
		break;
	default:
		NL_SET_ERR_MSG(extack, "Unsupported message type");
		err = -EOPNOTSUPP;
	}
	tcf_chain_put(chain);
	tg.release(true);
	return err;
}

int dump_chain_list(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tca[TCA_MAX + 1];
	auto *tcm = static_cast<const struct tcmsg *>(nlmsg_data(cb->nlh));
	if (nlmsg_len(cb->nlh) < int(sizeof(*tcm)))
		return int(skb->len);
	int err = nlmsg_parse_deprecated(cb->nlh, sizeof(*tcm), tca, TCA_MAX, rtm_tca_policy, cb->extack);
	if (err)
		return err;
	struct Qdisc *q;
	u32 parent;
	struct tcf_block *block = dump_block(net, tcm, &q, &parent);
	if (!block)
		return int(skb->len);
	long index_start = cb->args[0], index = 0;
	{
		ovrin::mutex_guard lock(block->lock);
		struct tcf_chain *chain;
		list_for_each_entry(chain, &block->chain_list, list) {
			if (tca[TCA_CHAIN] && nla_get_u32(tca[TCA_CHAIN]) != chain->index)
				continue;
			if (index < index_start) {
				index++;
				continue;
			}
			if (held_by_acts_only(chain))
				continue;
			err = tc_chain_fill_node(chain->tmplt_ops, chain->tmplt_priv, chain->index, net, skb, block,
						 portid_of(cb->skb), cb->nlh->nlmsg_seq, NLM_F_MULTI, RTM_NEWCHAIN);
			if (err <= 0)
				break;
			err = 0;
			index++;
		}
	}
	if (u32(tcm->tcm_ifindex) == TCM_IFINDEX_MAGIC_BLOCK)
		tcf_block_refcnt_put(block, true);
	cb->args[0] = index;
	if (skb->len == 0 && err)
		return err;
	return int(skb->len);
}

} // namespace

int tc_ctl_chain(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	if (n->nlmsg_type != RTM_GETCHAIN && !netlink_ns_capable(skb, net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	int err;
	// Again when a template's kind was loaded meanwhile.
	do
		err = ctl_chain(skb, n, extack);
	while (err == -EAGAIN);
	return err;
}

int tc_dump_chain(struct sk_buff *skb, struct netlink_callback *cb)
{
	return dump_chain_list(skb, cb);
}

int tc_chain_notify(struct tcf_chain *chain, struct sk_buff *oskb, u32 seq, u16 flags, int event, bool unicast)
{
	struct tcf_block *block = chain->block;
	struct net *net = block->net;
	u32 portid = portid_of(oskb);
	struct sk_buff *skb = nlmsg_new(NOTIFY_SIZE, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	if (tc_chain_fill_node(chain->tmplt_ops, chain->tmplt_priv, chain->index, net, skb, block, portid, seq, flags,
			       event) <= 0) {
		kfree_skb(skb);
		return -EINVAL;
	}
	int err = unicast ? rtnl_unicast(skb, net, portid)
			  : rtnetlink_send(skb, net, portid, RTNLGRP_TC, flags & NLM_F_ECHO);
	return err > 0 ? 0 : err;
}
