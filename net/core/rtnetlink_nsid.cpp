// Namespace-id messages: RTM_NEWNSID gives a namespace (named by a
// process in it or a descriptor of its file) an id in the sender's,
// RTM_GETNSID answers the id one has, alone or all of them in a dump,
// in the sender's namespace or in another it names by id (then with the
// sender's own id of each), and the namespace-id group hears of every id
// that comes or goes (RTM_NEWNSID, RTM_DELNSID).  Ids go only with the
// namespace they name: RTM_DELNSID is never a request.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sock.h>

#include "rtnetlink_internal.h"

namespace {

using ovrin::pol;
using ovrin::policy_table;

constexpr policy_table<NETNSA_MAX + 1> make_nsid_policy()
{
	policy_table<NETNSA_MAX + 1> t = {};
	t.p[NETNSA_NSID] = pol(NLA_S32);
	t.p[NETNSA_PID] = pol(NLA_U32);
	t.p[NETNSA_FD] = pol(NLA_U32);
	t.p[NETNSA_TARGET_NSID] = pol(NLA_S32);
	return t;
}

constexpr policy_table<NETNSA_MAX + 1> nsid_policy_table = make_nsid_policy();

constexpr const struct nla_policy *nsid_policy = nsid_policy_table.p;

constexpr int HDRLEN = sizeof(struct rtgenmsg);

int fill_nsid(struct sk_buff *skb, u32 portid, u32 seq, unsigned int flags, int cmd, int nsid, bool add_ref,
	      int ref_nsid)
{
	struct nlmsghdr *nlh = nlmsg_put(skb, portid, seq, cmd, HDRLEN, int(flags));
	if (!nlh)
		return -EMSGSIZE;
	static_cast<struct rtgenmsg *>(nlmsg_data(nlh))->rtgen_family = AF_UNSPEC;
	if (nla_put_s32(skb, NETNSA_NSID, nsid) || (add_ref && nla_put_s32(skb, NETNSA_CURRENT_NSID, ref_nsid))) {
		nlmsg_cancel(skb, nlh);
		return -EMSGSIZE;
	}
	nlmsg_end(skb, nlh);
	return 0;
}

constexpr size_t NSID_MSG_SIZE = NLMSG_ALIGN(HDRLEN) + 2 * NLA_ALIGN(NLA_HDRLEN + sizeof(s32));

// The peer a request names, referenced (an error pointer when it names
// none or a bad one).
struct net *request_peer(struct net *net, struct nlattr **tb, bool by_id, struct netlink_ext_ack *extack)
{
	struct net *peer = static_cast<struct net *>(ERR_PTR(-EINVAL));
	const struct nlattr *attr = tb[NETNSA_PID] ? tb[NETNSA_PID] : tb[NETNSA_FD];
	if (tb[NETNSA_PID])
		peer = get_net_ns_by_pid(pid_t(nla_get_u32(tb[NETNSA_PID])));
	else if (tb[NETNSA_FD])
		peer = get_net_ns_by_fd(int(nla_get_u32(tb[NETNSA_FD])));
	else if (by_id && tb[NETNSA_NSID]) {
		attr = tb[NETNSA_NSID];
		peer = get_net_ns_by_id(net, nla_get_s32(tb[NETNSA_NSID]));
		if (!peer)
			peer = static_cast<struct net *>(ERR_PTR(-ENOENT));
	} else {
		NL_SET_ERR_MSG(extack, "Peer netns reference is missing");
		return peer;
	}
	if (IS_ERR(peer))
		NL_SET_ERR_MSG_ATTR(extack, attr, "Peer netns reference is invalid");
	return peer;
}

// The namespace NETNSA_TARGET_NSID names, when the sender administers it
// (null without the attribute).
struct net *request_target(struct sk_buff *skb, struct nlattr **tb, struct netlink_ext_ack *extack)
{
	if (!tb[NETNSA_TARGET_NSID])
		return nullptr;
	struct net *target = rtnl_get_net_ns_capable(NETLINK_CB(skb).sk, nla_get_s32(tb[NETNSA_TARGET_NSID]));
	if (IS_ERR(target))
		NL_SET_ERR_MSG_ATTR(extack, tb[NETNSA_TARGET_NSID], "Target netns reference is invalid");
	return target;
}

struct dump_state {
	struct sk_buff *skb;
	struct netlink_callback *cb;
	struct net *net;
	// The namespace whose ids are dumped, its lock held.
	struct net *of;
	bool add_ref;
	int idx;
	int err;
};

int dump_one(int id, void *peer, void *data)
{
	auto *d = static_cast<struct dump_state *>(data);
	if (d->idx < d->cb->args[0]) {
		d->idx++;
		return 0;
	}
	// The sender's id of the peer (its namespace's lock, unless that is
	// the one held).
	int ref = !d->add_ref ? 0 : d->of == d->net ? id : peernet2id(d->net, static_cast<struct net *>(peer));
	d->err = fill_nsid(d->skb, NETLINK_CB(d->cb->skb).portid, d->cb->nlh->nlmsg_seq, NLM_F_MULTI, RTM_NEWNSID, id,
			   d->add_ref, ref);
	if (d->err)
		return d->err;
	d->idx++;
	return 0;
}

} // namespace

void rtnl_net_notifyid(struct net *net, int cmd, int id)
{
	if (!net->rtnl || !netlink_has_listeners(net->rtnl, RTNLGRP_NSID))
		return;
	struct sk_buff *skb = nlmsg_new(NSID_MSG_SIZE, GFP_KERNEL);
	if (!skb || fill_nsid(skb, 0, 0, 0, cmd, id, false, 0)) {
		kfree_skb(skb);
		rtnl_set_sk_err(net, RTNLGRP_NSID, ENOBUFS);
		return;
	}
	rtnl_notify(skb, net, 0, RTNLGRP_NSID, nullptr, GFP_KERNEL);
}

int rtnl_net_newid(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[NETNSA_MAX + 1];
	int err = nlmsg_parse_deprecated(nlh, HDRLEN, tb, NETNSA_MAX, nsid_policy, extack);
	if (err < 0)
		return err;
	if (!tb[NETNSA_NSID]) {
		NL_SET_ERR_MSG(extack, "nsid is missing");
		return -EINVAL;
	}
	int nsid = nla_get_s32(tb[NETNSA_NSID]);
	if (nsid < NETNSA_NSID_NOT_ASSIGNED) {
		NL_SET_ERR_MSG_ATTR(extack, tb[NETNSA_NSID], "Invalid nsid");
		return -EINVAL;
	}
	struct net *peer = request_peer(net, tb, false, extack);
	if (IS_ERR(peer))
		return int(PTR_ERR(peer));
	if (peernet2id(net, peer) >= 0) {
		NL_SET_ERR_MSG(extack, "Peer netns already has a nsid assigned");
		err = -EEXIST;
	} else {
		err = peernet2id_assign(net, peer, nsid);
		if (err == -EEXIST)
			NL_SET_ERR_MSG_ATTR(extack, tb[NETNSA_NSID], "The specified nsid is already used");
	}
	put_net(peer);
	return err < 0 ? err : 0;
}

int rtnl_net_getid(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[NETNSA_MAX + 1];
	int err = nlmsg_parse_deprecated(nlh, HDRLEN, tb, NETNSA_MAX, nsid_policy, extack);
	if (err < 0)
		return err;
	struct net *peer = request_peer(net, tb, true, extack);
	if (IS_ERR(peer))
		return int(PTR_ERR(peer));
	struct net *target = request_target(skb, tb, extack);
	if (IS_ERR(target)) {
		put_net(peer);
		return int(PTR_ERR(target));
	}
	int id = peernet2id(target ? target : net, peer);
	int ref = target ? peernet2id(net, peer) : 0;
	if (target)
		put_net(target);
	put_net(peer);
	struct sk_buff *msg = nlmsg_new(NSID_MSG_SIZE, GFP_KERNEL);
	if (!msg)
		return -ENOMEM;
	err = fill_nsid(msg, NETLINK_CB(skb).portid, nlh->nlmsg_seq, 0, RTM_NEWNSID, id, target, ref);
	if (err) {
		kfree_skb(msg);
		return err;
	}
	return rtnl_unicast(msg, net, NETLINK_CB(skb).portid);
}

int rtnl_net_dumpid(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[NETNSA_MAX + 1] = {};
	if (cb->nlh->nlmsg_len >= unsigned(nlmsg_msg_size(HDRLEN))) {
		int err = nlmsg_parse_deprecated(cb->nlh, HDRLEN, tb, NETNSA_MAX, nsid_policy, cb->extack);
		if (err < 0)
			return err;
	}
	struct net *target = request_target(cb->skb, tb, cb->extack);
	if (IS_ERR(target))
		return int(PTR_ERR(target));
	struct net *of = target ? target : net;
	struct dump_state d = {
		.skb = skb, .cb = cb, .net = net, .of = of, .add_ref = target != nullptr, .idx = 0, .err = 0};
	{
		ovrin::spin_lock_guard lock(of->nsid_lock);
		idr_for_each(&of->netns_ids, dump_one, &d);
	}
	if (target)
		put_net(target);
	cb->args[0] = d.idx;
	// A message that did not fit comes in the next part.
	return d.err && !skb->len ? d.err : int(skb->len);
}
