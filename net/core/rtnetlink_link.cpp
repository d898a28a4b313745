// Routing netlink's link messages (RTM_GETLINK, RTM_NEWLINK, RTM_SETLINK,
// RTM_DELLINK): the requests, devices made through the registered link
// kinds (in the namespace the request names), and changes of a device or
// of a group of them.  What a message says of a device is in
// rtnetlink_link_info.cpp, what a request changes in
// rtnetlink_link_set.cpp.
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

constinit LIST_HEAD(link_ops);

const struct rtnl_link_ops *link_ops_get(const char *kind)
{
	const struct rtnl_link_ops *ops;
	list_for_each_entry(ops, &link_ops, list) {
		if (!strcmp(ops->kind, kind))
			return ops;
	}
	return nullptr;
}

using ovrin::pol;
using ovrin::policy_table;

constexpr policy_table<IFLA_INFO_MAX + 1> make_ifla_info_policy()
{
	policy_table<IFLA_INFO_MAX + 1> t = {};
	t.p[IFLA_INFO_KIND] = pol(NLA_STRING);
	t.p[IFLA_INFO_DATA] = pol(NLA_NESTED);
	t.p[IFLA_INFO_SLAVE_KIND] = pol(NLA_STRING);
	t.p[IFLA_INFO_SLAVE_DATA] = pol(NLA_NESTED);
	return t;
}

constexpr policy_table<IFLA_INFO_MAX + 1> ifla_info_policy_table = make_ifla_info_policy();

constexpr const struct nla_policy *ifla_info_policy = ifla_info_policy_table.p;

// The kind a request's IFLA_LINKINFO names into kind (empty when none).
int link_kind(struct nlattr **tb, struct nlattr **linkinfo, char (&kind)[32], struct netlink_ext_ack *extack)
{
	kind[0] = '\0';
	if (!tb[IFLA_LINKINFO])
		return 0;
	int err = nla_parse_nested_deprecated(linkinfo, IFLA_INFO_MAX, tb[IFLA_LINKINFO], ifla_info_policy, extack);
	if (!err && linkinfo[IFLA_INFO_KIND])
		nla_strlcpy(kind, linkinfo[IFLA_INFO_KIND], sizeof kind);
	return err;
}

// "ip link set group N ...": the request (no device named) for every
// device of the group.
int group_changelink(const struct sk_buff *skb, struct net *net, int group, const struct ifinfomsg *ifm,
		     struct nlattr **tb, struct netlink_ext_ack *extack)
{
	struct net_device *dev, *aux;
	list_for_each_entry_safe(dev, aux, &net->dev_base_head, dev_list) {
		if (dev->group != group)
			continue;
		int err = do_setlink(skb, dev, ifm, tb, "", extack);
		if (err < 0)
			return err;
	}
	return 0;
}

// Makes a device of the kind in the namespace the request names.
int newlink_create(struct sk_buff *skb, struct net *net, struct net *tgt, const struct ifinfomsg *ifm,
		   struct nlattr **tb, struct nlattr **data, const struct rtnl_link_ops *ops, char *ifname,
		   struct netlink_ext_ack *extack)
{
	struct net *dest = tb[IFLA_NET_NS_PID] || tb[IFLA_NET_NS_FD] ? rtnl_link_get_net_capable(skb, net, tb, extack)
								     : get_net(tgt);
	if (IS_ERR(dest))
		return int(PTR_ERR(dest));
	int err = -EINVAL;
	if (tb[IFLA_NEW_IFINDEX] && nla_get_s32(tb[IFLA_NEW_IFINDEX]) <= 0) {
		NL_SET_ERR_MSG(extack, "Invalid interface index");
		goto out;
	}
	{
		unsigned char assign = NET_NAME_USER;
		if (!ifname[0]) {
			snprintf(ifname, IFNAMSIZ, "%s%%d", ops->kind);
			assign = NET_NAME_ENUM;
		}
		struct net_device *dev = rtnl_create_link(dest, ifname, assign, ops, tb, extack);
		if (IS_ERR(dev)) {
			err = int(PTR_ERR(dev));
			goto out;
		}
		if (tb[IFLA_NEW_IFINDEX])
			dev->ifindex = nla_get_s32(tb[IFLA_NEW_IFINDEX]);
		err = ops->newlink ? ops->newlink(net, dev, tb, data, extack) : register_netdevice(dev);
		if (err < 0) {
			if (dev->reg_state == NETREG_UNINITIALIZED)
				free_netdev(dev);
			goto out;
		}
		err = rtnl_configure_link(dev, ifm, tb, extack);
		if (err < 0) {
			LIST_HEAD(list_kill);
			ops->dellink(dev, &list_kill);
			unregister_netdevice_many(&list_kill);
		}
	}
out:
	put_net(dest);
	return err;
}

} // namespace

int rtnl_getlink(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[IFLA_MAX + 1];
	int err;
	if (netlink_strict_get_check(skb)) {
		if (nlh->nlmsg_len < unsigned(nlmsg_msg_size(sizeof(struct ifinfomsg)))) {
			NL_SET_ERR_MSG(extack, "Invalid header for get link");
			return -EINVAL;
		}
		auto *ifm = static_cast<struct ifinfomsg *>(nlmsg_data(nlh));
		if (ifm->__ifi_pad || ifm->ifi_type || ifm->ifi_flags || ifm->ifi_change) {
			NL_SET_ERR_MSG(extack, "Invalid values in header for get link request");
			return -EINVAL;
		}
		err = link_parse(nlh, tb, NL_VALIDATE_DEPRECATED_STRICT, extack);
		if (err)
			return err;
		for (int i = 0; i <= IFLA_MAX; i++) {
			if (tb[i] && i != IFLA_IFNAME && i != IFLA_ALT_IFNAME && i != IFLA_EXT_MASK &&
			    i != IFLA_IF_NETNSID) {
				NL_SET_ERR_MSG(extack, "Unsupported attribute in get link request");
				return -EINVAL;
			}
		}
	} else {
		err = link_parse(nlh, tb, NL_VALIDATE_LIBERAL, extack);
		if (err)
			return err;
	}
	auto *ifm = static_cast<struct ifinfomsg *>(nlmsg_data(nlh));
	if (ifm->ifi_index <= 0 && !tb[IFLA_IFNAME] && !tb[IFLA_ALT_IFNAME]) {
		NL_SET_ERR_MSG(extack, "Need an interface index or name");
		return -EINVAL;
	}
	u32 ext_mask = tb[IFLA_EXT_MASK] ? nla_get_u32(tb[IFLA_EXT_MASK]) : 0;
	int netnsid;
	struct net *tgt = link_target_net(NETLINK_CB(skb).sk, net, tb, &netnsid, extack);
	if (IS_ERR(tgt))
		return int(PTR_ERR(tgt));
	struct net_device *dev = link_request_dev(tgt, ifm, tb);
	struct sk_buff *nskb = nullptr;
	if (!dev) {
		err = -ENODEV;
	} else {
		nskb = nlmsg_new(unsigned(if_nlmsg_size(dev)), GFP_KERNEL);
		err = nskb ? fill_ifinfo(nskb, dev, RTM_NEWLINK, NETLINK_CB(skb).portid, nlh->nlmsg_seq, 0, 0, netnsid,
					 ext_mask)
			   : -ENOBUFS;
		WARN_ON(err == -EMSGSIZE);
	}
	put_net(tgt);
	if (err < 0) {
		kfree_skb(nskb);
		return err;
	}
	return rtnl_unicast(nskb, net, NETLINK_CB(skb).portid);
}

// The devices of a namespace, or those of one kind (IFLA_LINKINFO) or
// under one master (IFLA_MASTER) when the request says.
int rtnl_dump_ifinfo(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	const struct nlmsghdr *req = cb->nlh;
	if (cb->strict_check && req->nlmsg_len < unsigned(nlmsg_msg_size(sizeof(struct ifinfomsg)))) {
		NL_SET_ERR_MSG(cb->extack, "Invalid header for link dump");
		return -EINVAL;
	}
	// A request with a full header may name another namespace by its id.
	struct nlattr *tb[IFLA_MAX + 1] = {};
	struct nlattr *linkinfo[IFLA_INFO_MAX + 1] = {};
	char kind[32] = "";
	if (req->nlmsg_len >= unsigned(nlmsg_msg_size(sizeof(struct ifinfomsg)))) {
		int err = link_parse(req, tb, NL_VALIDATE_LIBERAL, cb->extack);
		if (!err)
			err = link_kind(tb, linkinfo, kind, cb->extack);
		if (err < 0)
			return cb->strict_check ? err : 0;
	}
	const struct rtnl_link_ops *kind_ops = kind[0] ? link_ops_get(kind) : nullptr;
	int master = tb[IFLA_MASTER] ? int(nla_get_u32(tb[IFLA_MASTER])) : 0;
	u32 ext_mask = tb[IFLA_EXT_MASK] ? nla_get_u32(tb[IFLA_EXT_MASK]) : 0;
	int netnsid;
	struct net *tgt = link_target_net(NETLINK_CB(cb->skb).sk, net, tb, &netnsid, cb->extack);
	if (IS_ERR(tgt))
		return int(PTR_ERR(tgt));
	long s_idx = cb->args[0];
	long idx = 0;
	int err = 0;
	cb->seq = tgt->dev_base_seq;
	struct net_device *dev;
	list_for_each_entry(dev, &tgt->dev_base_head, dev_list) {
		if ((kind[0] && dev->rtnl_link_ops != kind_ops) ||
		    (master && (!dev->master || dev->master->ifindex != master)))
			continue;
		if (idx < s_idx) {
			idx++;
			continue;
		}
		auto *nlh = reinterpret_cast<struct nlmsghdr *>(skb_tail_pointer(skb));
		err = fill_ifinfo(skb, dev, RTM_NEWLINK, NETLINK_CB(cb->skb).portid, req->nlmsg_seq, 0, NLM_F_MULTI,
				  netnsid, ext_mask);
		if (err < 0) {
			if (skb->len)
				err = 0;
			break;
		}
		nl_dump_check_consistent(cb, nlh);
		idx++;
	}
	put_net(tgt);
	cb->args[0] = idx;
	return err ? err : int(skb->len);
}

int rtnl_newlink(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[IFLA_MAX + 1];
	struct nlattr *linkinfo[IFLA_INFO_MAX + 1] = {};
	int err = link_parse(nlh, tb, NL_VALIDATE_LIBERAL, extack);
	if (err)
		return err;
	auto *ifm = static_cast<struct ifinfomsg *>(nlmsg_data(nlh));
	char ifname[IFNAMSIZ] = "";
	if (tb[IFLA_IFNAME])
		nla_strlcpy(ifname, tb[IFLA_IFNAME], IFNAMSIZ);
	char kind[32];
	err = link_kind(tb, linkinfo, kind, extack);
	if (err)
		return err;
	int netnsid;
	struct net *tgt = link_target_net(NETLINK_CB(skb).sk, net, tb, &netnsid, extack);
	if (IS_ERR(tgt))
		return int(PTR_ERR(tgt));
	struct net_device *dev = link_request_dev(tgt, ifm, tb);
	const struct rtnl_link_ops *ops = kind[0] ? link_ops_get(kind) : nullptr;
	if (kind[0] && !ops && !dev) {
		// The kind may be a module's.
		rtnl_unlock();
		request_module("rtnl-link-%s", kind);
		rtnl_lock();
		ops = link_ops_get(kind);
		dev = link_request_dev(tgt, ifm, tb);
	}

	struct nlattr **data = nullptr;
	if (ops && ops->maxtype && linkinfo[IFLA_INFO_DATA]) {
		data = static_cast<struct nlattr **>(kcalloc(ops->maxtype + 1, sizeof(struct nlattr *), GFP_KERNEL));
		err = -ENOMEM;
		if (!data)
			goto out;
		err = nla_parse_nested_deprecated(data, int(ops->maxtype), linkinfo[IFLA_INFO_DATA], ops->policy,
						  extack);
		if (err)
			goto out;
	}
	if (ops && ops->validate) {
		err = ops->validate(tb, data, extack);
		if (err)
			goto out;
	}

	if (dev) {
		err = -EEXIST;
		if (nlh->nlmsg_flags & NLM_F_EXCL)
			goto out;
		err = -EOPNOTSUPP;
		if (nlh->nlmsg_flags & NLM_F_REPLACE)
			goto out;
		if (kind[0] && ops != dev->rtnl_link_ops) {
			NL_SET_ERR_MSG(extack, "The device is of another kind");
			goto out;
		}
		if (linkinfo[IFLA_INFO_DATA]) {
			if (!ops || !ops->changelink)
				goto out;
			err = ops->changelink(dev, tb, data, extack);
			if (err)
				goto out;
		}
		struct nlattr *linkinfo_attr = tb[IFLA_LINKINFO];
		tb[IFLA_LINKINFO] = nullptr;
		err = do_setlink(skb, dev, ifm, tb, ifname, extack);
		tb[IFLA_LINKINFO] = linkinfo_attr;
		goto out;
	}

	if (!(nlh->nlmsg_flags & NLM_F_CREATE)) {
		err = -ENODEV;
		if (ifm->ifi_index == 0 && !tb[IFLA_IFNAME] && !tb[IFLA_ALT_IFNAME] && tb[IFLA_GROUP])
			err = group_changelink(skb, tgt, int(nla_get_u32(tb[IFLA_GROUP])), ifm, tb, extack);
		goto out;
	}
	err = -EOPNOTSUPP;
	if (!ops || !ops->setup) {
		if (kind[0])
			NL_SET_ERR_MSG(extack, "Unknown device type");
		goto out;
	}
	err = newlink_create(skb, net, tgt, ifm, tb, data, ops, ifname, extack);
out:
	put_net(tgt);
	kfree(data);
	return err;
}

// Changes a device found by index, else by name.
int rtnl_setlink(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[IFLA_MAX + 1];
	int err = link_parse(nlh, tb, NL_VALIDATE_LIBERAL, extack);
	if (err)
		return err;
	auto *ifm = static_cast<struct ifinfomsg *>(nlmsg_data(nlh));
	char ifname[IFNAMSIZ] = "";
	if (tb[IFLA_IFNAME])
		nla_strlcpy(ifname, tb[IFLA_IFNAME], IFNAMSIZ);
	if (ifm->ifi_index <= 0 && !ifname[0] && !tb[IFLA_ALT_IFNAME]) {
		NL_SET_ERR_MSG(extack, "Need an interface index or name");
		return -EINVAL;
	}
	if (tb[IFLA_LINKINFO]) {
		NL_SET_ERR_MSG(extack, "A device's kind is changed by RTM_NEWLINK");
		return -EOPNOTSUPP;
	}
	int netnsid;
	struct net *tgt = link_target_net(NETLINK_CB(skb).sk, net, tb, &netnsid, extack);
	if (IS_ERR(tgt))
		return int(PTR_ERR(tgt));
	struct net_device *dev = link_request_dev(tgt, ifm, tb);
	err = dev ? do_setlink(skb, dev, ifm, tb, ifname, extack) : -ENODEV;
	put_net(tgt);
	return err;
}

int rtnl_dellink(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[IFLA_MAX + 1];
	int err = link_parse(nlh, tb, NL_VALIDATE_LIBERAL, extack);
	if (err)
		return err;
	auto *ifm = static_cast<struct ifinfomsg *>(nlmsg_data(nlh));
	if (ifm->ifi_index <= 0 && !tb[IFLA_IFNAME] && !tb[IFLA_ALT_IFNAME]) {
		NL_SET_ERR_MSG(extack, "Need an interface index or name");
		return -EINVAL;
	}
	int netnsid;
	struct net *tgt = link_target_net(NETLINK_CB(skb).sk, net, tb, &netnsid, extack);
	if (IS_ERR(tgt))
		return int(PTR_ERR(tgt));
	struct net_device *dev = link_request_dev(tgt, ifm, tb);
	const struct rtnl_link_ops *ops = dev ? dev->rtnl_link_ops : nullptr;
	if (!dev) {
		err = -ENODEV;
	} else if (!ops || !ops->dellink) {
		err = -EOPNOTSUPP;
	} else {
		LIST_HEAD(list_kill);
		ops->dellink(dev, &list_kill);
		unregister_netdevice_many(&list_kill);
	}
	put_net(tgt);
	return err;
}

int __rtnl_link_register(struct rtnl_link_ops *ops)
{
	ASSERT_RTNL();
	if (link_ops_get(ops->kind))
		return -EEXIST;
	if (!ops->dellink)
		ops->dellink = unregister_netdevice_queue;
	list_add_tail(&ops->list, &link_ops);
	return 0;
}

EXPORT_SYMBOL_GPL(__rtnl_link_register);

int rtnl_link_register(struct rtnl_link_ops *ops)
{
	ovrin::rtnl_guard lock;
	return __rtnl_link_register(ops);
}

EXPORT_SYMBOL_GPL(rtnl_link_register);

void __rtnl_link_unregister(struct rtnl_link_ops *ops)
{
	ASSERT_RTNL();
	struct net *net;
	for_each_net(net) {
		LIST_HEAD(list_kill);
		struct net_device *dev;
		list_for_each_entry(dev, &net->dev_base_head, dev_list) {
			if (dev->rtnl_link_ops == ops)
				ops->dellink(dev, &list_kill);
		}
		unregister_netdevice_many(&list_kill);
	}
	list_del(&ops->list);
}

EXPORT_SYMBOL_GPL(__rtnl_link_unregister);

void rtnl_link_unregister(struct rtnl_link_ops *ops)
{
	// No namespace comes or goes meanwhile.
	down_write(&pernet_ops_rwsem);
	rtnl_lock();
	__rtnl_link_unregister(ops);
	rtnl_unlock();
	up_write(&pernet_ops_rwsem);
}

EXPORT_SYMBOL_GPL(rtnl_link_unregister);

struct net_device *rtnl_create_link(struct net *net, const char *ifname, unsigned char name_assign_type,
				    const struct rtnl_link_ops *ops, struct nlattr **tb, struct netlink_ext_ack *extack)
{
	int err = link_check_new(net, tb, extack);
	if (err)
		return static_cast<struct net_device *>(ERR_PTR(err));
	if (!strchr(ifname, '%') && __dev_get_by_name(net, ifname))
		return static_cast<struct net_device *>(ERR_PTR(-EEXIST));
	if (!dev_valid_name(ifname)) {
		NL_SET_ERR_MSG(extack, "Invalid interface name");
		return static_cast<struct net_device *>(ERR_PTR(-EINVAL));
	}
	unsigned int txqs = ops->get_num_tx_queues ? ops->get_num_tx_queues() : 1;
	unsigned int rxqs = ops->get_num_rx_queues ? ops->get_num_rx_queues() : 1;
	if (tb[IFLA_NUM_TX_QUEUES])
		txqs = nla_get_u32(tb[IFLA_NUM_TX_QUEUES]);
	if (tb[IFLA_NUM_RX_QUEUES])
		rxqs = nla_get_u32(tb[IFLA_NUM_RX_QUEUES]);
	if (txqs < 1 || txqs > 4096 || rxqs < 1 || rxqs > 4096) {
		NL_SET_ERR_MSG(extack, "Invalid number of queues");
		return static_cast<struct net_device *>(ERR_PTR(-EINVAL));
	}
	struct net_device *dev =
		alloc_netdev_mqs(int(ops->priv_size), ifname, name_assign_type, ops->setup, txqs, rxqs);
	if (!dev)
		return static_cast<struct net_device *>(ERR_PTR(-ENOMEM));
	dev_net_set(dev, net);
	dev->rtnl_link_ops = ops;
	if (tb[IFLA_MTU]) {
		u32 mtu = nla_get_u32(tb[IFLA_MTU]);
		if (mtu < dev->min_mtu || (dev->max_mtu && mtu > dev->max_mtu)) {
			NL_SET_ERR_MSG(extack, "MTU outside the device's range");
			free_netdev(dev);
			return static_cast<struct net_device *>(ERR_PTR(-EINVAL));
		}
		dev->mtu = mtu;
	}
	if ((tb[IFLA_ADDRESS] && nla_len(tb[IFLA_ADDRESS]) < dev->addr_len) ||
	    (tb[IFLA_BROADCAST] && nla_len(tb[IFLA_BROADCAST]) < dev->addr_len)) {
		NL_SET_ERR_MSG(extack, "Address shorter than the device's");
		free_netdev(dev);
		return static_cast<struct net_device *>(ERR_PTR(-EINVAL));
	}
	if (tb[IFLA_ADDRESS]) {
		memcpy(dev->dev_addr, nla_data(tb[IFLA_ADDRESS]), dev->addr_len);
		dev->addr_assign_type = NET_ADDR_SET;
	}
	if (tb[IFLA_BROADCAST])
		memcpy(dev->broadcast, nla_data(tb[IFLA_BROADCAST]), dev->addr_len);
	if (tb[IFLA_TXQLEN])
		dev->tx_queue_len = nla_get_u32(tb[IFLA_TXQLEN]);
	link_apply_new(dev, tb);
	return dev;
}

EXPORT_SYMBOL_GPL(rtnl_create_link);
