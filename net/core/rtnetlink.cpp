// Routing netlink (protocol 0): one kernel socket per namespace whose
// input dispatches each request to the handler registered for its
// family and type, under the routing-netlink lock unless the handler
// asked otherwise; every message that is not a get needs network
// administration in the namespace's user namespace.  The link messages
// it serves itself live in rtnetlink_link.cpp.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/export.h>
#include <ovrin/kmod.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/user_namespace.h>

#include "rtnetlink_internal.h"

namespace {

// Families with handlers of their own (0..128: PF_* and the multicast
// routing family 128).
constexpr int RTNL_FAMILY_MAX = 129;

struct rtnl_entry {
	rtnl_doit_func doit;
	rtnl_dumpit_func dumpit;
	struct module *owner;
	unsigned int flags;
};

// Per family, RTM_NR_MSGTYPES entries once the first is registered;
// changed under the lock.
constinit struct rtnl_entry *rtnl_msg_handlers[RTNL_FAMILY_MAX + 1] = {};
constinit bool rtnl_ready = false;

const struct rtnl_entry *handler(int family, int type)
{
	if (family < 0 || family > RTNL_FAMILY_MAX || !rtnl_msg_handlers[family])
		return nullptr;
	return &rtnl_msg_handlers[family][type];
}

int rtnetlink_rcv_msg(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	int type = nlh->nlmsg_type;
	if (type > RTM_MAX)
		return -EOPNOTSUPP;
	type -= RTM_BASE;
	// Too short to name a family: ignored.
	if (nlh->nlmsg_len < unsigned(NLMSG_LENGTH(sizeof(struct rtgenmsg))))
		return 0;
	int family = static_cast<struct rtgenmsg *>(nlmsg_data(nlh))->rtgen_family;
	int kind = type & 3;
	if (kind != 2 && !netlink_net_capable(skb, CAP_NET_ADMIN))
		return -EPERM;
	if (kind == 2 && (nlh->nlmsg_flags & NLM_F_DUMP)) {
		const struct rtnl_entry *e;
		rtnl_dumpit_func dumpit = nullptr;
		struct module *owner = nullptr;
		{
			ovrin::rtnl_guard lock;
			e = handler(family, type);
			if (!e || !e->dumpit)
				e = handler(PF_UNSPEC, type);
			if (e && e->dumpit) {
				dumpit = e->dumpit;
				owner = e->owner;
			}
		}
		if (!dumpit)
			return -EOPNOTSUPP;
		struct netlink_dump_control c = {};
		c.dump = dumpit;
		c.module = owner;
		return netlink_dump_start(net->rtnl, skb, nlh, &c);
	}
	rtnl_lock();
	const struct rtnl_entry *e = handler(family, type);
	if (!e || !e->doit)
		e = handler(PF_UNSPEC, type);
	if (!e || !e->doit) {
		rtnl_unlock();
		return -EOPNOTSUPP;
	}
	rtnl_doit_func doit = e->doit;
	if (e->flags & RTNL_FLAG_DOIT_UNLOCKED) {
		rtnl_unlock();
		return doit(skb, nlh, extack);
	}
	int err = doit(skb, nlh, extack);
	rtnl_unlock();
	return err;
}

// A dump for no family in particular: each family's dump of the type in
// turn (cb->family is the one to resume at).
int rtnl_dump_all(struct sk_buff *skb, struct netlink_callback *cb)
{
	int type = cb->nlh->nlmsg_type - RTM_BASE;
	int s_idx = cb->family ? cb->family : 1;
	int idx, ret = 0;
	for (idx = s_idx; idx <= RTNL_FAMILY_MAX; idx++) {
		const struct rtnl_entry *e = handler(idx, type);
		if (!e || !e->dumpit)
			continue;
		if (idx > s_idx) {
			memset(&cb->args[0], 0, sizeof(cb->args));
			cb->prev_seq = 0;
			cb->seq = 0;
		}
		ret = e->dumpit(skb, cb);
		if (ret)
			break;
	}
	cb->family = u16(idx);
	return skb->len ? int(skb->len) : ret;
}

void rtnetlink_rcv(struct sk_buff *skb)
{
	netlink_rcv_skb(skb, rtnetlink_rcv_msg);
}

// Only administrators hear of multicast routing.
int rtnetlink_bind(struct net *net, int group)
{
	if (group == RTNLGRP_IPV4_MROUTE && !ns_capable(net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	return 0;
}

int rtnetlink_event(struct notifier_block *, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	switch (event) {
	case NETDEV_REGISTER:
	case NETDEV_UP:
	case NETDEV_DOWN:
	case NETDEV_CHANGE:
	case NETDEV_CHANGEMTU:
	case NETDEV_CHANGEADDR:
	case NETDEV_CHANGENAME:
	case NETDEV_FEAT_CHANGE:
		rtmsg_ifinfo(RTM_NEWLINK, dev, 0, GFP_KERNEL);
		break;
	case NETDEV_UNREGISTER:
		rtmsg_ifinfo(RTM_DELLINK, dev, 0, GFP_KERNEL);
		break;
	default:
		break;
	}
	return NOTIFY_DONE;
}

constinit struct notifier_block rtnetlink_dev_notifier = {
	.notifier_call = rtnetlink_event,
};

int rtnetlink_net_init(struct net *net)
{
	struct netlink_kernel_cfg cfg = {};
	cfg.groups = RTNLGRP_MAX;
	cfg.flags = NL_CFG_F_NONROOT_RECV;
	cfg.input = rtnetlink_rcv;
	cfg.cb_mutex = &rtnl_mutex;
	cfg.bind = rtnetlink_bind;
	struct sock *sk = netlink_kernel_create(net, NETLINK_ROUTE, &cfg);
	if (!sk)
		return -ENOMEM;
	net->rtnl = sk;
	return 0;
}

void rtnetlink_net_exit(struct net *net)
{
	netlink_kernel_release(net->rtnl);
	net->rtnl = nullptr;
}

constinit struct pernet_operations rtnetlink_net_ops = {
	.init = rtnetlink_net_init,
	.exit = rtnetlink_net_exit,
};

} // namespace

extern "C" {

int rtnl_register_module(struct module *owner, int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit,
			 unsigned int flags)
{
	if (protocol < 0 || protocol > RTNL_FAMILY_MAX || msgtype < RTM_BASE || msgtype > RTM_MAX)
		return -EINVAL;
	ovrin::rtnl_guard lock;
	struct rtnl_entry *tab = rtnl_msg_handlers[protocol];
	if (!tab) {
		tab = static_cast<struct rtnl_entry *>(kcalloc(RTM_NR_MSGTYPES, sizeof *tab, GFP_KERNEL));
		if (!tab)
			return -ENOMEM;
		rtnl_msg_handlers[protocol] = tab;
	}
	struct rtnl_entry &e = tab[msgtype - RTM_BASE];
	if (doit)
		e.doit = doit;
	if (dumpit)
		e.dumpit = dumpit;
	e.owner = owner;
	e.flags |= flags;
	return 0;
}

void rtnl_register(int protocol, int msgtype, rtnl_doit_func doit, rtnl_dumpit_func dumpit, unsigned int flags)
{
	int err = rtnl_register_module(nullptr, protocol, msgtype, doit, dumpit, flags);
	if (err)
		pr_err("Unable to register rtnetlink message handler, protocol = %d, message type = %d\n", protocol,
		       msgtype);
}

int rtnl_unregister(int protocol, int msgtype)
{
	if (protocol < 0 || protocol > RTNL_FAMILY_MAX || msgtype < RTM_BASE || msgtype > RTM_MAX)
		return -EINVAL;
	ovrin::rtnl_guard lock;
	struct rtnl_entry *tab = rtnl_msg_handlers[protocol];
	if (!tab || (!tab[msgtype - RTM_BASE].doit && !tab[msgtype - RTM_BASE].dumpit))
		return -ENOENT;
	tab[msgtype - RTM_BASE] = {};
	return 0;
}

void rtnl_unregister_all(int protocol)
{
	if (protocol < 0 || protocol > RTNL_FAMILY_MAX)
		return;
	struct rtnl_entry *tab;
	{
		ovrin::rtnl_guard lock;
		tab = rtnl_msg_handlers[protocol];
		rtnl_msg_handlers[protocol] = nullptr;
	}
	kfree(tab);
}

int rtnl_unicast(struct sk_buff *skb, struct net *net, u32 pid)
{
	return nlmsg_unicast(net->rtnl, skb, pid);
}

int rtnetlink_send(struct sk_buff *skb, struct net *net, u32 pid, unsigned int group, int echo)
{
	struct sock *rtnl = net->rtnl;
	int err = 0;
	NETLINK_CB(skb).dst_group = group;
	if (echo)
		refcount_inc(&skb->users);
	netlink_broadcast(rtnl, skb, pid, group, GFP_KERNEL);
	if (echo)
		err = netlink_unicast(rtnl, skb, pid, MSG_DONTWAIT);
	return err;
}

void rtnl_notify(struct sk_buff *skb, struct net *net, u32 pid, u32 group, struct nlmsghdr *nlh, gfp_t flags)
{
	struct sock *rtnl = net->rtnl;
	bool report = nlh && (nlh->nlmsg_flags & NLM_F_ECHO);
	if (group) {
		if (report)
			refcount_inc(&skb->users);
		NETLINK_CB(skb).dst_group = group;
		netlink_broadcast(rtnl, skb, report ? pid : 0, group, flags);
	}
	if (report)
		nlmsg_unicast(rtnl, skb, pid);
	else if (!group)
		kfree_skb(skb);
}

void rtnl_set_sk_err(struct net *net, u32 group, int error)
{
	netlink_set_err(net->rtnl, 0, group, error);
}

int rtnetlink_put_metrics(struct sk_buff *skb, u32 *metrics)
{
	struct nlattr *mx = nla_nest_start_noflag(skb, RTA_METRICS);
	if (!mx)
		return -ENOBUFS;
	bool any = false;
	for (int i = 0; i < RTAX_MAX; i++) {
		if (!metrics[i])
			continue;
		if (nla_put_u32(skb, i + 1, metrics[i])) {
			nla_nest_cancel(skb, mx);
			return -EMSGSIZE;
		}
		any = true;
	}
	if (!any) {
		nla_nest_cancel(skb, mx);
		return 0;
	}
	return nla_nest_end(skb, mx);
}

int rtnl_put_cacheinfo(struct sk_buff *skb, struct dst_entry *dst, u32 id, long expires, u32 error)
{
	struct rta_cacheinfo ci = {};
	ci.rta_error = error;
	ci.rta_id = id;
	if (dst) {
		ci.rta_lastuse = u32(jiffies_to_clock_t(jiffies - dst->lastuse));
		ci.rta_used = u32(dst->__use);
		ci.rta_clntref = u32(atomic_read(&dst->__refcnt));
	}
	if (expires) {
		unsigned long ticks =
			expires > 0 ? static_cast<unsigned long>(expires) : static_cast<unsigned long>(-expires);
		s32 clock = s32(jiffies_to_clock_t(ticks));
		ci.rta_expires = expires > 0 ? clock : -clock;
	}
	return nla_put(skb, RTA_CACHEINFO, sizeof ci, &ci);
}

struct net *rtnl_get_net_ns_capable(struct sock *sk, int netnsid)
{
	struct net *net = get_net_ns_by_id(sock_net(sk), netnsid);
	if (!net)
		return static_cast<struct net *>(ERR_PTR(-EINVAL));
	bool capable_there = sk->sk_socket && sk->sk_socket->file &&
			     file_ns_capable(sk->sk_socket->file, net->user_ns, CAP_NET_ADMIN) &&
			     ns_capable(net->user_ns, CAP_NET_ADMIN);
	if (!capable_there) {
		put_net(net);
		return static_cast<struct net *>(ERR_PTR(-EACCES));
	}
	return net;
}

int rtnetlink_init(void)
{
	if (rtnl_ready)
		return 0;
	int err = netlink_proto_init();
	if (err)
		return err;
	err = register_pernet_subsys(&rtnetlink_net_ops);
	if (err)
		return err;
	register_netdevice_notifier(&rtnetlink_dev_notifier);
	rtnl_register(PF_UNSPEC, RTM_GETLINK, rtnl_getlink, rtnl_dump_ifinfo, 0);
	rtnl_register(PF_UNSPEC, RTM_NEWLINK, rtnl_newlink, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_DELLINK, rtnl_dellink, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_SETLINK, rtnl_setlink, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_NEWLINKPROP, rtnl_newlinkprop, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_DELLINKPROP, rtnl_dellinkprop, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_NEWNSID, rtnl_net_newid, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_GETNSID, rtnl_net_getid, rtnl_net_dumpid, 0);
	rtnl_register(PF_UNSPEC, RTM_GETADDR, nullptr, rtnl_dump_all, 0);
	rtnl_register(PF_UNSPEC, RTM_GETNETCONF, nullptr, rtnl_dump_all, 0);
	rtnl_register(PF_UNSPEC, RTM_GETROUTE, nullptr, rtnl_dump_all, 0);
	rtnl_ready = true;
	return 0;
}

} // extern "C"

namespace {

int __init rtnetlink_initcall(void)
{
	return rtnetlink_init();
}
subsys_initcall(rtnetlink_initcall);

} // namespace
