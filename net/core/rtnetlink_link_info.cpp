// What a link message says of a device: its own attributes (names,
// addresses, state, counters, the lower device and the namespace it sits
// in), its kind's (IFLA_LINKINFO) and each address family's
// (IFLA_AF_SPEC, from the families registered here).
#include <ovrin/errno.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/string.h>

#include "rtnetlink_internal.h"

namespace {

constinit LIST_HEAD(af_ops);

int fill_linkinfo(struct sk_buff *skb, const struct net_device *dev)
{
	const struct rtnl_link_ops *ops = dev->rtnl_link_ops;
	struct nlattr *linkinfo = nla_nest_start_noflag(skb, IFLA_LINKINFO);
	if (!linkinfo || nla_put_string(skb, IFLA_INFO_KIND, ops->kind) < 0)
		goto cancel;
	if (ops->fill_info) {
		struct nlattr *data = nla_nest_start_noflag(skb, IFLA_INFO_DATA);
		if (!data || ops->fill_info(skb, dev) < 0)
			goto cancel;
		nla_nest_end(skb, data);
	}
	nla_nest_end(skb, linkinfo);
	return 0;
cancel:
	nla_nest_cancel(skb, linkinfo);
	return -EMSGSIZE;
}

// Each family's part of the device, nested under its family number; a
// family with nothing to say (-ENODATA) leaves no nest.
int fill_af_spec(struct sk_buff *skb, const struct net_device *dev)
{
	if (list_empty(&af_ops))
		return 0;
	struct nlattr *af_spec = nla_nest_start_noflag(skb, IFLA_AF_SPEC);
	if (!af_spec)
		return -EMSGSIZE;
	const struct rtnl_af_ops *ops;
	list_for_each_entry(ops, &af_ops, list) {
		if (!ops->fill_link_af)
			continue;
		struct nlattr *af = nla_nest_start_noflag(skb, ops->family);
		if (!af)
			goto cancel;
		int err = ops->fill_link_af(skb, dev, 0);
		if (err == -ENODATA) {
			nla_nest_cancel(skb, af);
			continue;
		}
		if (err < 0)
			goto cancel;
		nla_nest_end(skb, af);
	}
	nla_nest_end(skb, af_spec);
	return 0;
cancel:
	nla_nest_cancel(skb, af_spec);
	return -EMSGSIZE;
}

// The alternative names, in the order they were given.
int fill_prop_list(struct sk_buff *skb, const struct net_device *dev)
{
	if (list_empty(&dev->altnames))
		return 0;
	struct nlattr *list = nla_nest_start(skb, IFLA_PROP_LIST);
	if (!list)
		return -EMSGSIZE;
	const struct netdev_altname *alt;
	list_for_each_entry(alt, &dev->altnames, list) {
		if (nla_put_string(skb, IFLA_ALT_IFNAME, alt->name)) {
			nla_nest_cancel(skb, list);
			return -EMSGSIZE;
		}
	}
	nla_nest_end(skb, list);
	return 0;
}

// The lower device (a veth's peer), and the namespace it lives in when
// that is another: by the id this namespace gives it.
int fill_link(struct sk_buff *skb, struct net_device *dev)
{
	int iflink = dev_get_iflink(dev);
	if (iflink != dev->ifindex && nla_put_u32(skb, IFLA_LINK, u32(iflink)))
		return -EMSGSIZE;
	const struct rtnl_link_ops *ops = dev->rtnl_link_ops;
	struct net *link_net = ops && ops->get_link_net ? ops->get_link_net(dev) : nullptr;
	if (!link_net || net_eq(link_net, dev_net(dev)))
		return 0;
	int id = peernet2id_alloc(dev_net(dev), link_net, GFP_KERNEL);
	return nla_put_s32(skb, IFLA_LINK_NETNSID, id) ? -EMSGSIZE : 0;
}

int fill_alias(struct sk_buff *skb, const struct net_device *dev)
{
	char alias[IFALIASZ];
	if (dev_get_alias(dev, alias, sizeof alias) <= 0)
		return 0;
	return nla_put_string(skb, IFLA_IFALIAS, alias) ? -EMSGSIZE : 0;
}

} // namespace

u8 rtnl_operstate(const struct net_device *dev)
{
	return netif_running(dev) ? READ_ONCE(dev->operstate) : u8(IF_OPER_DOWN);
}

size_t if_nlmsg_size(const struct net_device *dev)
{
	size_t size = NLMSG_ALIGN(sizeof(struct ifinfomsg)) + 2 * size_t(nla_total_size(IFNAMSIZ)) +
		      2 * size_t(nla_total_size(MAX_ADDR_LEN)) + 14 * size_t(nla_total_size(4)) +
		      3 * size_t(nla_total_size(1)) + size_t(nla_total_size_64bit(sizeof(struct rtnl_link_stats64))) +
		      size_t(nla_total_size(IFALIASZ));
	if (!list_empty(&af_ops)) {
		size += size_t(nla_total_size(0));
		const struct rtnl_af_ops *ops;
		list_for_each_entry(ops, &af_ops, list) {
			if (ops->get_link_af_size)
				size += size_t(nla_total_size(int(ops->get_link_af_size(dev, 0))));
		}
	}
	if (dev->rtnl_link_ops) {
		size += size_t(nla_total_size(0)) + size_t(nla_total_size(int(strlen(dev->rtnl_link_ops->kind)) + 1));
		if (dev->rtnl_link_ops->get_size)
			size += size_t(nla_total_size(0)) + dev->rtnl_link_ops->get_size(dev);
	}
	size += size_t(nla_total_size(0));
	const struct netdev_altname *alt;
	list_for_each_entry(alt, &dev->altnames, list)
		size += size_t(nla_total_size(int(strlen(alt->name)) + 1));
	return size;
}

int fill_ifinfo(struct sk_buff *skb, struct net_device *dev, int type, u32 pid, u32 seq, unsigned int change,
		unsigned int flags, int netnsid, u32 ext_mask)
{
	struct nlmsghdr *nlh = nlmsg_put(skb, pid, seq, type, sizeof(struct ifinfomsg), int(flags));
	if (!nlh)
		return -EMSGSIZE;
	auto *ifm = static_cast<struct ifinfomsg *>(nlmsg_data(nlh));
	ifm->ifi_family = AF_UNSPEC;
	ifm->__ifi_pad = 0;
	ifm->ifi_type = dev->type;
	ifm->ifi_index = dev->ifindex;
	ifm->ifi_flags = dev_get_flags(dev);
	ifm->ifi_change = change;
	if (nla_put_string(skb, IFLA_IFNAME, dev->name) || nla_put_u32(skb, IFLA_TXQLEN, dev->tx_queue_len) ||
	    nla_put_u8(skb, IFLA_OPERSTATE, rtnl_operstate(dev)) || nla_put_u8(skb, IFLA_LINKMODE, dev->link_mode) ||
	    nla_put_u32(skb, IFLA_MTU, dev->mtu) || nla_put_u32(skb, IFLA_MIN_MTU, dev->min_mtu) ||
	    nla_put_u32(skb, IFLA_MAX_MTU, dev->max_mtu) || nla_put_u32(skb, IFLA_GROUP, u32(dev->group)) ||
	    nla_put_u32(skb, IFLA_PROMISCUITY, dev->promiscuity) ||
	    nla_put_u32(skb, IFLA_NUM_TX_QUEUES, dev->num_tx_queues) ||
	    nla_put_u32(skb, IFLA_NUM_RX_QUEUES, dev->num_rx_queues) ||
	    nla_put_u32(skb, IFLA_GSO_MAX_SEGS, dev->gso_max_segs) ||
	    nla_put_u32(skb, IFLA_GSO_MAX_SIZE, dev->gso_max_size) ||
	    nla_put_u8(skb, IFLA_CARRIER, netif_carrier_ok(dev) ? 1 : 0))
		goto cancel;
	// The root queueing discipline by its kind ("noqueue", "pfifo_fast";
	// "noop" before the device first opens), as `ip link` shows it.
	if (const struct Qdisc *q = READ_ONCE(dev->qdisc); q && nla_put_string(skb, IFLA_QDISC, q->ops->id))
		goto cancel;
	if (dev->addr_len && (nla_put(skb, IFLA_ADDRESS, dev->addr_len, dev->dev_addr) ||
			      nla_put(skb, IFLA_BROADCAST, dev->addr_len, dev->broadcast)))
		goto cancel;
	if (!(ext_mask & RTEXT_FILTER_SKIP_STATS)) {
		struct rtnl_link_stats64 stats;
		dev_get_stats(dev, &stats);
		if (nla_put_64bit(skb, IFLA_STATS64, sizeof stats, &stats, IFLA_PAD))
			goto cancel;
	}
	if (netnsid >= 0 && nla_put_s32(skb, IFLA_IF_NETNSID, netnsid))
		goto cancel;
	if (fill_link(skb, dev) || fill_alias(skb, dev) || fill_prop_list(skb, dev))
		goto cancel;
	if (dev->rtnl_link_ops && fill_linkinfo(skb, dev))
		goto cancel;
	if (fill_af_spec(skb, dev))
		goto cancel;
	nlmsg_end(skb, nlh);
	return 0;
cancel:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

const struct rtnl_af_ops *af_ops_get(int family)
{
	const struct rtnl_af_ops *ops;
	list_for_each_entry(ops, &af_ops, list) {
		if (ops->family == family)
			return ops;
	}
	return nullptr;
}

int validate_af_spec(const struct net_device *dev, const struct nlattr *af_spec, struct netlink_ext_ack *extack)
{
	const struct nlattr *af;
	int rem;
	nla_for_each_nested(af, af_spec, rem) {
		const struct rtnl_af_ops *ops = af_ops_get(nla_type(af));
		if (!ops) {
			NL_SET_ERR_MSG(extack, "Unknown address family in IFLA_AF_SPEC");
			return -EAFNOSUPPORT;
		}
		if (!ops->set_link_af)
			return -EOPNOTSUPP;
		if (ops->validate_link_af) {
			int err = ops->validate_link_af(dev, af);
			if (err < 0)
				return err;
		}
	}
	return 0;
}

void rtnl_af_register(struct rtnl_af_ops *ops)
{
	ovrin::rtnl_guard lock;
	list_add_tail(&ops->list, &af_ops);
}

void rtnl_af_unregister(struct rtnl_af_ops *ops)
{
	ovrin::rtnl_guard lock;
	list_del(&ops->list);
}

void rtmsg_ifinfo(int type, struct net_device *dev, unsigned int change, gfp_t flags)
{
	struct net *net = dev_net(dev);
	if (!net->rtnl || !netlink_has_listeners(net->rtnl, RTNLGRP_LINK))
		return;
	struct sk_buff *skb = nlmsg_new(unsigned(if_nlmsg_size(dev)), flags);
	if (!skb) {
		rtnl_set_sk_err(net, RTNLGRP_LINK, ENOBUFS);
		return;
	}
	if (fill_ifinfo(skb, dev, type, 0, 0, change, 0) < 0) {
		kfree_skb(skb);
		rtnl_set_sk_err(net, RTNLGRP_LINK, EMSGSIZE);
		return;
	}
	rtnl_notify(skb, net, 0, RTNLGRP_LINK, nullptr, flags);
}
