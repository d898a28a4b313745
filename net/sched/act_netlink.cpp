// Actions over routing netlink: adding, showing, deleting and flushing
// them on their own (RTM_NEWACTION, RTM_DELACTION, RTM_GETACTION), the
// dump of a kind's table, and the layout of an action in a reply, which
// filter dumps share (see <ovrin/act_api.h>).
#include <ovrin/act_api.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/module.h>
#include <ovrin/netlink.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/skbuff.h>
#include <ovrin/sock.h>
#include <uapi/ovrin/rtnetlink.h>

namespace {

// Room for a reply that is not sized by its actions.
constexpr size_t REPLY_MIN = 3840;
// Creating a list starts over after a kind was loaded, so often at most.
constexpr int ADD_ATTEMPTS = 10;

const struct nla_policy tcaa_policy[TCA_ROOT_MAX + 1] = {
	[TCA_ROOT_UNSPEC] = {},
	[TCA_ROOT_TAB] = {},
	[TCA_ROOT_FLAGS] = NLA_POLICY_BITFIELD32(TCA_FLAG_LARGE_DUMP_ON),
	[TCA_ROOT_COUNT] = {},
	[TCA_ROOT_TIME_DELTA] = {.type = NLA_U32},
};

// Kind, statistics and cookie: 0 or -1 (nothing of it left behind).
int dump_terse(struct sk_buff *skb, struct tc_action *a)
{
	unsigned char *b = skb_tail_pointer(skb);
	if (nla_put_string(skb, TCA_ACT_KIND, a->ops->kind) || tcf_action_copy_stats(skb, a, 0))
		goto fail;
	{
		rcu_read_lock();
		const struct tc_cookie *cookie = READ_ONCE(a->act_cookie);
		bool bad = cookie && nla_put(skb, TCA_ACT_COOKIE, int(cookie->len), cookie->data);
		rcu_read_unlock();
		if (bad)
			goto fail;
	}
	return 0;
fail:
	nlmsg_trim(skb, b);
	return -1;
}

// A whole message: header, zeroed tcamsg, the list under TCA_ROOT_TAB.
// The buffer's length, or -1 with nothing of it left.
int tca_get_fill(struct sk_buff *skb, struct tc_action *actions[], u32 portid, u32 seq, u16 flags, int event, int ref)
{
	unsigned char *b = skb_tail_pointer(skb);
	struct nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(struct tcamsg), flags);
	if (!nlh)
		goto fail;
	{
		auto *t = static_cast<struct tcamsg *>(nlmsg_data(nlh));
		*t = {};
		struct nlattr *nest = nla_nest_start_noflag(skb, TCA_ACT_TAB);
		if (!nest || tcf_action_dump(skb, actions, 0, ref, false) < 0)
			goto fail;
		nla_nest_end(skb, nest);
		nlh->nlmsg_len = u32(skb_tail_pointer(skb) - b);
		return int(skb->len);
	}
fail:
	nlmsg_trim(skb, b);
	return -1;
}

int echo_of(const struct nlmsghdr *n)
{
	return n->nlmsg_flags & NLM_F_ECHO;
}

int tcf_add_notify(struct net *net, struct nlmsghdr *n, struct tc_action *actions[], u32 portid, size_t attr_size,
		   struct netlink_ext_ack *extack)
{
	struct sk_buff *skb = alloc_skb(ovrin::max(attr_size, REPLY_MIN), GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	if (tca_get_fill(skb, actions, portid, n->nlmsg_seq, n->nlmsg_flags, RTM_NEWACTION, 0) <= 0) {
		NL_SET_ERR_MSG(extack, "Failed to fill netlink attributes while adding TC action");
		kfree_skb(skb);
		return -EINVAL;
	}
	int err = rtnetlink_send(skb, net, portid, RTNLGRP_TC, echo_of(n));
	return err > 0 ? 0 : err;
}

int tcf_action_add(struct net *net, struct nlattr *nla, struct nlmsghdr *n, u32 portid, int ovr,
		   struct netlink_ext_ack *extack)
{
	struct tc_action *actions[TCA_ACT_MAX_PRIO] = {};
	int init_res[TCA_ACT_MAX_PRIO] = {};
	size_t attr_size = 0;
	int ret = 0;
	for (int attempt = 0; attempt < ADD_ATTEMPTS; attempt++) {
		ret = tcf_action_init(net, nullptr, nla, nullptr, nullptr, ovr, 0, actions, init_res, &attr_size, true,
				      extack);
		if (ret != -EAGAIN)
			break;
	}
	if (ret < 0)
		return ret;
	ret = tcf_add_notify(net, n, actions, portid, attr_size, extack);
	// Actions that already were give back the lookup's reference; new
	// ones keep theirs, which now belongs to the table.
	for (int i = 0; i < TCA_ACT_MAX_PRIO; i++)
		if (init_res[i] == ACT_CREATED)
			actions[i] = nullptr;
	tcf_action_put_many(actions);
	return ret;
}

int tcf_get_notify(struct net *net, u32 portid, struct nlmsghdr *n, struct tc_action *actions[],
		   struct netlink_ext_ack *extack)
{
	struct sk_buff *skb = alloc_skb(REPLY_MIN, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	if (tca_get_fill(skb, actions, portid, n->nlmsg_seq, 0, RTM_GETACTION, 1) <= 0) {
		NL_SET_ERR_MSG(extack, "Failed to fill netlink attributes while adding TC action");
		kfree_skb(skb);
		return -EINVAL;
	}
	return rtnl_unicast(skb, net, portid);
}

// Deletes the actions of the list in order; the first refusal stops.
int tcf_action_delete(struct tc_action *actions[])
{
	for (int i = 0; i < TCA_ACT_MAX_PRIO && actions[i]; i++) {
		struct tc_action *a = actions[i];
		const struct tc_action_ops *ops = a->ops;
		struct tcf_idrinfo *idrinfo = a->idrinfo;
		u32 index = a->tcfa_index;
		actions[i] = nullptr;
		if (__tcf_idr_release(a, false, false) == ACT_DELETED) {
			// Someone else deleted it meanwhile.
			module_put(ops->owner);
			continue;
		}
		int ret = tcf_idr_delete_index(idrinfo, index);
		if (ret < 0)
			return ret;
	}
	return 0;
}

int tcf_del_notify(struct net *net, struct nlmsghdr *n, struct tc_action *actions[], u32 portid, size_t attr_size,
		   struct netlink_ext_ack *extack)
{
	struct sk_buff *skb = alloc_skb(ovrin::max(attr_size, REPLY_MIN), GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	if (tca_get_fill(skb, actions, portid, n->nlmsg_seq, 0, RTM_DELACTION, 2) <= 0) {
		NL_SET_ERR_MSG(extack, "Failed to fill netlink TC action attributes");
		kfree_skb(skb);
		return -EINVAL;
	}
	int ret = tcf_action_delete(actions);
	if (ret < 0) {
		NL_SET_ERR_MSG(extack, "Failed to delete TC action");
		kfree_skb(skb);
		return ret;
	}
	ret = rtnetlink_send(skb, net, portid, RTNLGRP_TC, echo_of(n));
	return ret < 0 ? ret : 0;
}

int tca_action_flush(struct net *net, struct nlattr *nla, struct nlmsghdr *n, u32 portid,
		     struct netlink_ext_ack *extack)
{
	struct sk_buff *skb = alloc_skb(REPLY_MIN, GFP_KERNEL);
	if (!skb)
		return -ENOMEM;
	struct nlattr *tb[TCA_ACT_MAX + 1];
	int err = nla_parse_nested_deprecated(tb, TCA_ACT_MAX, nla, tcf_action_policy, extack);
	if (err < 0) {
		kfree_skb(skb);
		return err;
	}
	const struct tc_action_ops *ops = tc_lookup_action(tb[TCA_ACT_KIND]);
	if (!ops) {
		NL_SET_ERR_MSG(extack, "Cannot flush unknown TC action");
		kfree_skb(skb);
		return -EINVAL;
	}
	struct netlink_callback dcb = {};
	struct nlmsghdr *nlh = nlmsg_put(skb, portid, n->nlmsg_seq, RTM_DELACTION, sizeof(struct tcamsg), 0);
	struct nlattr *nest = nullptr;
	if (!nlh) {
		NL_SET_ERR_MSG(extack, "Failed to create TC action flush notification");
		err = -EINVAL;
		goto out;
	}
	*static_cast<struct tcamsg *>(nlmsg_data(nlh)) = {};
	nest = nla_nest_start_noflag(skb, TCA_ACT_TAB);
	if (!nest) {
		NL_SET_ERR_MSG(extack, "Failed to add new netlink message");
		err = -EINVAL;
		goto out;
	}
	err = ops->walk(net, skb, &dcb, RTM_DELACTION, ops, extack);
	if (err <= 0) {
		nla_nest_cancel(skb, nest);
		goto out;
	}
	nla_nest_end(skb, nest);
	nlh->nlmsg_len = u32(skb_tail_pointer(skb) - reinterpret_cast<unsigned char *>(nlh));
	nlh->nlmsg_flags |= NLM_F_ROOT;
	module_put(ops->owner);
	err = rtnetlink_send(skb, net, portid, RTNLGRP_TC, echo_of(n));
	if (err < 0) {
		NL_SET_ERR_MSG(extack, "Failed to send TC action flush notification");
		return err;
	}
	return 0;
out:
	module_put(ops->owner);
	kfree_skb(skb);
	return err;
}

// Finds the action entry i names: the action with a reference, or an
// error pointer.
struct tc_action *action_get_1(struct net *net, struct nlattr *nla, struct netlink_ext_ack *extack)
{
	struct nlattr *tb[TCA_ACT_MAX + 1];
	int err = nla_parse_nested_deprecated(tb, TCA_ACT_MAX, nla, tcf_action_policy, extack);
	if (err < 0)
		return static_cast<struct tc_action *>(ERR_PTR(err));
	if (!tb[TCA_ACT_INDEX] || nla_len(tb[TCA_ACT_INDEX]) < int(sizeof(u32))) {
		NL_SET_ERR_MSG(extack, "Invalid TC action index value");
		return static_cast<struct tc_action *>(ERR_PTR(-EINVAL));
	}
	u32 index = nla_get_u32(tb[TCA_ACT_INDEX]);
	const struct tc_action_ops *ops = tc_lookup_action(tb[TCA_ACT_KIND]);
	if (!ops) {
		NL_SET_ERR_MSG(extack, "Specified TC action kind not found");
		return static_cast<struct tc_action *>(ERR_PTR(-EINVAL));
	}
	struct tc_action *a = nullptr;
	err = ops->lookup(net, &a, index) ? 0 : -ENOENT;
	if (err)
		NL_SET_ERR_MSG(extack, "TC action with specified index not found");
	// The action holds its own reference on the kind.
	module_put(ops->owner);
	return err ? static_cast<struct tc_action *>(ERR_PTR(err)) : a;
}

int tca_action_gd(struct net *net, struct nlattr *nla, struct nlmsghdr *n, u32 portid, int event,
		  struct netlink_ext_ack *extack)
{
	struct nlattr *tb[TCA_ACT_MAX_PRIO + 1];
	struct tc_action *actions[TCA_ACT_MAX_PRIO] = {};
	int ret = nla_parse_nested_deprecated(tb, TCA_ACT_MAX_PRIO, nla, nullptr, extack);
	if (ret < 0)
		return ret;
	if (event == RTM_DELACTION && (n->nlmsg_flags & NLM_F_ROOT)) {
		if (!tb[1]) {
			NL_SET_ERR_MSG(extack, "Invalid netlink attributes while flushing TC action");
			return -EINVAL;
		}
		return tca_action_flush(net, tb[1], n, portid, extack);
	}
	size_t attr_size = 0;
	for (int i = 0; i < TCA_ACT_MAX_PRIO && tb[i + 1]; i++) {
		struct tc_action *act = action_get_1(net, tb[i + 1], extack);
		if (IS_ERR(act)) {
			tcf_action_put_many(actions);
			return int(PTR_ERR(act));
		}
		attr_size += tcf_action_fill_size(act);
		actions[i] = act;
	}
	attr_size += 24;
	if (event == RTM_GETACTION) {
		ret = tcf_get_notify(net, portid, n, actions, extack);
	} else {
		ret = tcf_del_notify(net, n, actions, portid, attr_size, extack);
		if (ret == 0)
			return 0;
	}
	tcf_action_put_many(actions);
	return ret;
}

} // namespace

// ---------------------------------------------------------------------
// An action in replies.

int tcf_action_dump_old(struct sk_buff *skb, struct tc_action *a, int bind, int ref)
{
	return a->ops->dump(skb, a, bind, ref);
}

int tcf_action_dump_1(struct sk_buff *skb, struct tc_action *a, int bind, int ref)
{
	unsigned char *b = skb_tail_pointer(skb);
	if (dump_terse(skb, a))
		goto fail;
	if (a->hw_stats != TCA_ACT_HW_STATS_ANY &&
	    nla_put_bitfield32(skb, TCA_ACT_HW_STATS, a->hw_stats, TCA_ACT_HW_STATS_ANY))
		goto fail;
	if (a->used_hw_stats_valid &&
	    nla_put_bitfield32(skb, TCA_ACT_USED_HW_STATS, a->used_hw_stats, TCA_ACT_HW_STATS_ANY))
		goto fail;
	if (a->tcfa_flags && nla_put_bitfield32(skb, TCA_ACT_FLAGS, a->tcfa_flags, a->tcfa_flags))
		goto fail;
	{
		struct nlattr *nest = nla_nest_start_noflag(skb, TCA_ACT_OPTIONS);
		if (!nest)
			goto fail;
		int err = tcf_action_dump_old(skb, a, bind, ref);
		if (err > 0) {
			nla_nest_end(skb, nest);
			return err;
		}
	}
fail:
	nlmsg_trim(skb, b);
	return -1;
}

int tcf_action_dump(struct sk_buff *skb, struct tc_action *actions[], int bind, int ref, bool terse)
{
	for (int i = 0; i < TCA_ACT_MAX_PRIO && actions[i]; i++) {
		struct nlattr *nest = nla_nest_start_noflag(skb, i + 1);
		if (!nest)
			return -EINVAL;
		int err = terse ? dump_terse(skb, actions[i]) : tcf_action_dump_1(skb, actions[i], bind, ref);
		if (err < 0) {
			nla_nest_cancel(skb, nest);
			return err;
		}
		nla_nest_end(skb, nest);
	}
	return 0;
}

// ---------------------------------------------------------------------
// Tables.

int tcf_idr_delete_index(struct tcf_idrinfo *idrinfo, u32 index)
{
	struct tc_action *p;
	{
		ovrin::mutex_guard lock(idrinfo->lock);
		p = static_cast<struct tc_action *>(idr_find(&idrinfo->action_idr, index));
		if (IS_ERR_OR_NULL(p))
			return -ENOENT;
		if (atomic_read(&p->tcfa_bindcnt) > 0)
			return -EPERM;
		if (!refcount_dec_and_test(&p->tcfa_refcnt))
			return 0;
		WARN_ON(p != idr_remove(&idrinfo->action_idr, p->tcfa_index));
	}
	const struct tc_action_ops *ops = p->ops;
	tcf_action_cleanup(p);
	module_put(ops->owner);
	return 0;
}

namespace {

int flush_table(struct tcf_idrinfo *idrinfo, struct sk_buff *skb, const struct tc_action_ops *ops,
		struct netlink_ext_ack *extack)
{
	struct nlattr *nest = nla_nest_start_noflag(skb, 0);
	if (!nest)
		return -EINVAL;
	if (nla_put_string(skb, TCA_KIND, ops->kind)) {
		nla_nest_cancel(skb, nest);
		return -EINVAL;
	}
	int n = 0;
	bool refused = false;
	{
		ovrin::mutex_guard lock(idrinfo->lock);
		void *entry;
		unsigned long id = 1, tmp;
		idr_for_each_entry_ul(&idrinfo->action_idr, entry, tmp, id) {
			if (IS_ERR(entry))
				continue;
			auto *p = static_cast<struct tc_action *>(entry);
			if (atomic_read(&p->tcfa_bindcnt) > 0) {
				refused = true;
				break;
			}
			if (refcount_dec_and_test(&p->tcfa_refcnt)) {
				idr_remove(&idrinfo->action_idr, p->tcfa_index);
				tcf_action_cleanup(p);
				module_put(ops->owner);
			}
			n++;
		}
	}
	if (refused) {
		if (!n) {
			nla_nest_cancel(skb, nest);
			return -EPERM;
		}
		NL_SET_ERR_MSG(extack, "Unable to flush all TC actions");
	}
	if (nla_put_u32(skb, TCA_FCNT, u32(n))) {
		nla_nest_cancel(skb, nest);
		return -EINVAL;
	}
	nla_nest_end(skb, nest);
	return n;
}

int dump_table(struct tcf_idrinfo *idrinfo, struct sk_buff *skb, struct netlink_callback *cb)
{
	unsigned long start = cb->args[0];
	u32 flags = u32(cb->args[2]);
	unsigned long limit = cb->args[3];
	int n = 0;
	long pos = -1;
	long last = -1;
	ovrin::mutex_guard lock(idrinfo->lock);
	void *entry;
	unsigned long id = 1, tmp;
	idr_for_each_entry_ul(&idrinfo->action_idr, entry, tmp, id) {
		pos++;
		if (pos < long(start) || IS_ERR(entry))
			continue;
		auto *p = static_cast<struct tc_action *>(entry);
		if (limit && time_after(limit, static_cast<unsigned long>(p->tcfa_tm.lastuse)))
			continue;
		struct nlattr *nest = nla_nest_start_noflag(skb, n);
		if (!nest)
			break;
		if (tcf_action_dump_1(skb, p, 0, 0) < 0) {
			nla_nest_cancel(skb, nest);
			break;
		}
		nla_nest_end(skb, nest);
		n++;
		last = pos;
		if (n >= TCA_ACT_MAX_PRIO && !(flags & TCA_FLAG_LARGE_DUMP_ON))
			break;
	}
	if (last >= 0)
		cb->args[0] = last + 1;
	if (flags & TCA_FLAG_LARGE_DUMP_ON)
		cb->args[1] = n;
	return n;
}

} // namespace

int tcf_generic_walker(struct tc_action_net *tn, struct sk_buff *skb, struct netlink_callback *cb, int type,
		       const struct tc_action_ops *ops, struct netlink_ext_ack *extack)
{
	if (type == RTM_DELACTION)
		return flush_table(tn->idrinfo, skb, ops, extack);
	if (type == RTM_GETACTION)
		return dump_table(tn->idrinfo, skb, cb);
	WARN(1, "tcf_generic_walker: unknown command %d\n", type);
	NL_SET_ERR_MSG(extack, "tcf_generic_walker: unknown command");
	return -EINVAL;
}
EXPORT_SYMBOL(tcf_generic_walker);

// ---------------------------------------------------------------------
// Requests and dumps.

int tc_ctl_action(struct sk_buff *skb, struct nlmsghdr *n, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	u32 portid = NETLINK_CB(skb).portid;
	if (n->nlmsg_type != RTM_GETACTION && !netlink_capable(skb, CAP_NET_ADMIN))
		return -EPERM;
	struct nlattr *tca[TCA_ROOT_MAX + 1];
	int ret = nlmsg_parse_deprecated(n, sizeof(struct tcamsg), tca, TCA_ROOT_MAX, nullptr, extack);
	if (ret < 0)
		return ret;
	if (!tca[TCA_ACT_TAB]) {
		NL_SET_ERR_MSG(extack, "Netlink action attributes missing");
		return -EINVAL;
	}
	switch (n->nlmsg_type) {
	case RTM_NEWACTION:
		return tcf_action_add(net, tca[TCA_ACT_TAB], n, portid, (n->nlmsg_flags & NLM_F_REPLACE) ? 1 : 0,
				      extack);
	case RTM_DELACTION:
	case RTM_GETACTION:
		return tca_action_gd(net, tca[TCA_ACT_TAB], n, portid, n->nlmsg_type, extack);
	default:
		return -EINVAL;
	}
}

int tc_dump_action(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	const struct nlmsghdr *req = cb->nlh;
	struct nlattr *tb[TCA_ROOT_MAX + 1];
	int ret = nlmsg_parse_deprecated(req, sizeof(struct tcamsg), tb, TCA_ROOT_MAX, tcaa_policy, cb->extack);
	if (ret < 0)
		return ret;
	const struct tc_action_ops *ops = nullptr;
	if (tb[TCA_ACT_TAB]) {
		struct nlattr *list[TCA_ACT_MAX_PRIO + 1];
		struct nlattr *one[TCA_ACT_MAX + 1];
		if (nla_parse_nested_deprecated(list, TCA_ACT_MAX_PRIO, tb[TCA_ACT_TAB], nullptr, nullptr) >= 0 &&
		    list[1] &&
		    nla_parse_nested_deprecated(one, TCA_ACT_MAX, list[1], tcf_action_policy, nullptr) >= 0 &&
		    one[TCA_ACT_KIND])
			ops = tc_lookup_action(one[TCA_ACT_KIND]);
		else
			pr_info("tc_dump_action: action bad kind\n");
	} else {
		pr_info("tc_dump_action: action bad kind\n");
	}
	if (!ops)
		return 0;
	cb->args[2] = tb[TCA_ROOT_FLAGS] ? long(nla_get_bitfield32(tb[TCA_ROOT_FLAGS]).value) : 0;
	u32 delta = tb[TCA_ROOT_TIME_DELTA] ? nla_get_u32(tb[TCA_ROOT_TIME_DELTA]) : 0;
	cb->args[3] = delta ? long(jiffies - msecs_to_jiffies(delta)) : 0;

	unsigned char *b = skb_tail_pointer(skb);
	struct nlmsghdr *nlh =
		nlmsg_put(skb, NETLINK_CB(cb->skb).portid, req->nlmsg_seq, req->nlmsg_type, sizeof(struct tcamsg), 0);
	struct nlattr *count;
	struct nlattr *nest;
	if (!nlh)
		goto trim;
	*static_cast<struct tcamsg *>(nlmsg_data(nlh)) = {};
	count = nla_reserve(skb, TCA_ROOT_COUNT, sizeof(u32));
	if (!count)
		goto trim;
	nest = nla_nest_start_noflag(skb, TCA_ACT_TAB);
	if (!nest)
		goto trim;
	ret = ops->walk(net, skb, cb, RTM_GETACTION, ops, nullptr);
	if (ret < 0)
		goto trim;
	if (ret > 0) {
		nla_nest_end(skb, nest);
		*static_cast<u32 *>(nla_data(count)) = u32(cb->args[1]);
		cb->args[1] = 0;
	} else {
		nlmsg_trim(skb, b);
	}
	nlh->nlmsg_len = u32(skb_tail_pointer(skb) - b);
	if (NETLINK_CB(cb->skb).portid && ret)
		nlh->nlmsg_flags |= NLM_F_MULTI;
	module_put(ops->owner);
	return int(skb->len);
trim:
	module_put(ops->owner);
	nlmsg_trim(skb, b);
	return int(skb->len);
}

int tc_action_init(void)
{
	rtnl_register(PF_UNSPEC, RTM_NEWACTION, tc_ctl_action, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_DELACTION, tc_ctl_action, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_GETACTION, tc_ctl_action, tc_dump_action, 0);
	return 0;
}

namespace {

int __init tc_action_initcall(void)
{
	return tc_action_init();
}
subsys_initcall(tc_action_initcall);

} // namespace
