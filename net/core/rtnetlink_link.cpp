// Routing netlink's link messages (RTM_GETLINK, RTM_NEWLINK, RTM_SETLINK,
// RTM_DELLINK): devices created through the registered link kinds, each
// address family's part of a device in IFLA_AF_SPEC, and the link
// group's notification of device changes.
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

constinit LIST_HEAD(af_ops);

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

constexpr policy_table<IFLA_MAX + 1> make_ifla_policy()
{
	policy_table<IFLA_MAX + 1> t = {};
	t.p[IFLA_ADDRESS] = pol(NLA_BINARY, MAX_ADDR_LEN);
	t.p[IFLA_BROADCAST] = pol(NLA_BINARY, MAX_ADDR_LEN);
	t.p[IFLA_IFNAME] = pol(NLA_STRING, IFNAMSIZ - 1);
	t.p[IFLA_MTU] = pol(NLA_U32);
	t.p[IFLA_LINK] = pol(NLA_U32);
	t.p[IFLA_MASTER] = pol(NLA_U32);
	t.p[IFLA_TXQLEN] = pol(NLA_U32);
	t.p[IFLA_WEIGHT] = pol(NLA_U32);
	t.p[IFLA_OPERSTATE] = pol(NLA_U8);
	t.p[IFLA_LINKMODE] = pol(NLA_U8);
	t.p[IFLA_LINKINFO] = pol(NLA_NESTED);
	t.p[IFLA_NET_NS_PID] = pol(NLA_U32);
	t.p[IFLA_IFALIAS] = pol(NLA_STRING, 255);
	t.p[IFLA_AF_SPEC] = pol(NLA_NESTED);
	t.p[IFLA_GROUP] = pol(NLA_U32);
	t.p[IFLA_NET_NS_FD] = pol(NLA_U32);
	t.p[IFLA_EXT_MASK] = pol(NLA_U32);
	t.p[IFLA_PROMISCUITY] = pol(NLA_U32);
	t.p[IFLA_NUM_TX_QUEUES] = pol(NLA_U32);
	t.p[IFLA_NUM_RX_QUEUES] = pol(NLA_U32);
	t.p[IFLA_CARRIER] = pol(NLA_U8);
	t.p[IFLA_GSO_MAX_SEGS] = pol(NLA_U32);
	t.p[IFLA_GSO_MAX_SIZE] = pol(NLA_U32);
	t.p[IFLA_IF_NETNSID] = pol(NLA_S32);
	t.p[IFLA_MIN_MTU] = pol(NLA_U32);
	t.p[IFLA_MAX_MTU] = pol(NLA_U32);
	return t;
}

constexpr policy_table<IFLA_INFO_MAX + 1> make_ifla_info_policy()
{
	policy_table<IFLA_INFO_MAX + 1> t = {};
	t.p[IFLA_INFO_KIND] = pol(NLA_STRING);
	t.p[IFLA_INFO_DATA] = pol(NLA_NESTED);
	t.p[IFLA_INFO_SLAVE_KIND] = pol(NLA_STRING);
	t.p[IFLA_INFO_SLAVE_DATA] = pol(NLA_NESTED);
	return t;
}

constexpr policy_table<IFLA_MAX + 1> ifla_policy_table = make_ifla_policy();

constexpr policy_table<IFLA_INFO_MAX + 1> ifla_info_policy_table = make_ifla_info_policy();

constexpr const struct nla_policy *ifla_policy = ifla_policy_table.p;

constexpr const struct nla_policy *ifla_info_policy = ifla_info_policy_table.p;

u8 operstate(const struct net_device *dev)
{
	return netif_running(dev) ? READ_ONCE(dev->operstate) : u8(IF_OPER_DOWN);
}

size_t if_nlmsg_size(const struct net_device *dev)
{
	size_t size = NLMSG_ALIGN(sizeof(struct ifinfomsg)) + 2 * size_t(nla_total_size(IFNAMSIZ)) +
		      2 * size_t(nla_total_size(MAX_ADDR_LEN)) + 10 * size_t(nla_total_size(4)) +
		      3 * size_t(nla_total_size(1)) + size_t(nla_total_size_64bit(sizeof(struct rtnl_link_stats64)));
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
	return size;
}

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

const struct rtnl_af_ops *af_ops_get(int family)
{
	const struct rtnl_af_ops *ops;
	list_for_each_entry(ops, &af_ops, list) {
		if (ops->family == family)
			return ops;
	}
	return nullptr;
}

// Every family a request's IFLA_AF_SPEC names must exist and accept what
// it is given, before anything changes.
int validate_af_spec(const struct net_device *dev, const struct nlattr *af_spec, struct netlink_ext_ack *extack)
{
	const struct nlattr *af;
	int rem;
	nla_for_each_nested(af, af_spec, rem)
	{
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

// netnsid: the id by which the asker named the device's namespace, told
// back in IFLA_IF_NETNSID (none when negative).
int fill_ifinfo(struct sk_buff *skb, struct net_device *dev, int type, u32 pid, u32 seq, unsigned int change,
		unsigned int flags, int netnsid = -1)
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
	struct rtnl_link_stats64 stats;
	dev_get_stats(dev, &stats);
	if (nla_put_string(skb, IFLA_IFNAME, dev->name) || nla_put_u32(skb, IFLA_TXQLEN, dev->tx_queue_len) ||
	    nla_put_u8(skb, IFLA_OPERSTATE, operstate(dev)) || nla_put_u8(skb, IFLA_LINKMODE, 0) ||
	    nla_put_u32(skb, IFLA_MTU, dev->mtu) || nla_put_u32(skb, IFLA_MIN_MTU, dev->min_mtu) ||
	    nla_put_u32(skb, IFLA_MAX_MTU, dev->max_mtu) || nla_put_u32(skb, IFLA_GROUP, u32(dev->group)) ||
	    nla_put_u32(skb, IFLA_PROMISCUITY, dev->promiscuity) ||
	    nla_put_u32(skb, IFLA_NUM_TX_QUEUES, dev->num_tx_queues) ||
	    nla_put_u32(skb, IFLA_NUM_RX_QUEUES, dev->num_rx_queues) ||
	    nla_put_u8(skb, IFLA_CARRIER, netif_carrier_ok(dev) ? 1 : 0))
		goto cancel;
	// The root queueing discipline by its kind ("noqueue", "pfifo_fast";
	// "noop" before the device first opens), as `ip link` shows it.
	if (const struct Qdisc *q = READ_ONCE(dev->qdisc); q && nla_put_string(skb, IFLA_QDISC, q->ops->id))
		goto cancel;
	if (dev->addr_len && (nla_put(skb, IFLA_ADDRESS, dev->addr_len, dev->dev_addr) ||
			      nla_put(skb, IFLA_BROADCAST, dev->addr_len, dev->broadcast)))
		goto cancel;
	if (nla_put_64bit(skb, IFLA_STATS64, sizeof stats, &stats, IFLA_PAD))
		goto cancel;
	if (netnsid >= 0 && nla_put_s32(skb, IFLA_IF_NETNSID, netnsid))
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

// The namespace a link request is about, referenced: the sender's own,
// or the one its IFLA_IF_NETNSID names when the sender administers it
// there (netnsid then that id, else -1).
struct net *link_target_net(struct sock *sender, struct net *net, struct nlattr **tb, int *netnsid,
			    struct netlink_ext_ack *extack)
{
	*netnsid = -1;
	if (!tb[IFLA_IF_NETNSID])
		return get_net(net);
	int id = nla_get_s32(tb[IFLA_IF_NETNSID]);
	struct net *tgt = sender ? rtnl_get_net_ns_capable(sender, id) : static_cast<struct net *>(ERR_PTR(-EINVAL));
	if (IS_ERR(tgt)) {
		NL_SET_ERR_MSG(extack, "Invalid target network namespace id");
		return tgt;
	}
	*netnsid = id;
	return tgt;
}

// The device a link request names in net: by index when it gives one,
// else by IFLA_IFNAME; nullptr when it names none or there is none.
struct net_device *link_request_dev(struct net *net, const struct ifinfomsg *ifm, struct nlattr **tb)
{
	if (ifm->ifi_index > 0)
		return __dev_get_by_index(net, ifm->ifi_index);
	if (!tb[IFLA_IFNAME])
		return nullptr;
	char name[IFNAMSIZ];
	nla_strlcpy(name, tb[IFLA_IFNAME], IFNAMSIZ);
	return __dev_get_by_name(net, name);
}

// The flags a request asks for: ifi_flags where ifi_change says, the
// device's own elsewhere (all of ifi_flags when ifi_change is 0).
unsigned int combine_flags(const struct net_device *dev, const struct ifinfomsg *ifm)
{
	unsigned int flags = ifm->ifi_flags;
	if (ifm->ifi_change)
		flags = (flags & ifm->ifi_change) | (dev_get_flags(dev) & ~ifm->ifi_change);
	return flags;
}

// Changes the name, address, MTU, queue length and flags a request asks
// for: everything is checked first, and what was changed goes back when
// a later change fails.
int do_setlink(struct net_device *dev, const struct ifinfomsg *ifm, struct nlattr **tb, const char *ifname,
	       struct netlink_ext_ack *extack)
{
	struct net *net = dev_net(dev);
	bool rename = ifm->ifi_index > 0 && ifname[0] && strncmp(ifname, dev->name, IFNAMSIZ);
	if (rename) {
		if (!dev_valid_name(ifname) || strchr(ifname, '%')) {
			NL_SET_ERR_MSG(extack, "Invalid interface name");
			return -EINVAL;
		}
		if (__dev_get_by_name(net, ifname))
			return -EEXIST;
		if (dev->flags & IFF_UP)
			return -EBUSY;
	}
	if (tb[IFLA_MTU]) {
		u32 mtu = nla_get_u32(tb[IFLA_MTU]);
		if (mtu < dev->min_mtu) {
			NL_SET_ERR_MSG(extack, "mtu less than device minimum");
			return -EINVAL;
		}
		if (dev->max_mtu > 0 && mtu > dev->max_mtu) {
			NL_SET_ERR_MSG(extack, "mtu greater than device maximum");
			return -EINVAL;
		}
	}
	if (tb[IFLA_ADDRESS]) {
		if (nla_len(tb[IFLA_ADDRESS]) < dev->addr_len) {
			NL_SET_ERR_MSG(extack, "Address shorter than the device's");
			return -EINVAL;
		}
		if (dev->type == ARPHRD_ETHER && !is_valid_ether_addr(static_cast<const u8 *>(nla_data(tb[IFLA_ADDRESS]))))
			return -EADDRNOTAVAIL;
		if (!dev->netdev_ops || !dev->netdev_ops->ndo_set_mac_address)
			return -EOPNOTSUPP;
	}
	if (tb[IFLA_BROADCAST] && nla_len(tb[IFLA_BROADCAST]) < dev->addr_len) {
		NL_SET_ERR_MSG(extack, "Broadcast address shorter than the device's");
		return -EINVAL;
	}
	if (tb[IFLA_AF_SPEC]) {
		int err = validate_af_spec(dev, tb[IFLA_AF_SPEC], extack);
		if (err)
			return err;
	}

	char oldname[IFNAMSIZ];
	memcpy(oldname, dev->name, IFNAMSIZ);
	unsigned char oldaddr[MAX_ADDR_LEN];
	memcpy(oldaddr, dev->dev_addr, MAX_ADDR_LEN);
	unsigned int oldmtu = dev->mtu;
	bool renamed = false, readdressed = false, remtu = false;
	int err = 0;
	if (rename) {
		err = dev_change_name(dev, ifname);
		if (err)
			return err;
		renamed = true;
	}
	if (tb[IFLA_ADDRESS]) {
		struct __kernel_sockaddr_storage ss = {};
		auto *sa = reinterpret_cast<struct sockaddr *>(&ss);
		sa->sa_family = dev->type;
		memcpy(sa->sa_data, nla_data(tb[IFLA_ADDRESS]), dev->addr_len);
		err = dev_set_mac_address(dev, sa, extack);
		if (err)
			goto undo;
		readdressed = true;
	}
	if (tb[IFLA_MTU] && nla_get_u32(tb[IFLA_MTU]) != dev->mtu) {
		err = dev_set_mtu(dev, int(nla_get_u32(tb[IFLA_MTU])));
		if (err)
			goto undo;
		remtu = true;
	}
	if (ifm->ifi_flags || ifm->ifi_change) {
		err = dev_change_flags(dev, combine_flags(dev, ifm), extack);
		if (err)
			goto undo;
	}
	if (tb[IFLA_TXQLEN] && nla_get_u32(tb[IFLA_TXQLEN]) != dev->tx_queue_len) {
		// The qdiscs' queues follow the new length, or it stays.
		unsigned int old_len = dev->tx_queue_len;
		dev->tx_queue_len = nla_get_u32(tb[IFLA_TXQLEN]);
		err = dev_qdisc_change_tx_queue_len(dev);
		if (err) {
			dev->tx_queue_len = old_len;
			dev_qdisc_change_tx_queue_len(dev);
			goto undo;
		}
	}
	if (tb[IFLA_AF_SPEC]) {
		const struct nlattr *af;
		int rem;
		nla_for_each_nested(af, tb[IFLA_AF_SPEC], rem)
		{
			err = af_ops_get(nla_type(af))->set_link_af(dev, af);
			if (err < 0)
				goto undo;
		}
	}
	// Nothing below fails.
	if (tb[IFLA_BROADCAST])
		memcpy(dev->broadcast, nla_data(tb[IFLA_BROADCAST]), dev->addr_len);
	return 0;
undo:
	if (remtu)
		dev_set_mtu(dev, int(oldmtu));
	if (readdressed) {
		struct __kernel_sockaddr_storage ss = {};
		auto *sa = reinterpret_cast<struct sockaddr *>(&ss);
		sa->sa_family = dev->type;
		memcpy(sa->sa_data, oldaddr, dev->addr_len);
		dev_set_mac_address(dev, sa, nullptr);
	}
	if (renamed)
		dev_change_name(dev, oldname);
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
		err = __nlmsg_parse(nlh, sizeof(struct ifinfomsg), tb, IFLA_MAX, ifla_policy,
				    NL_VALIDATE_DEPRECATED_STRICT, extack);
		if (err)
			return err;
		for (int i = 0; i <= IFLA_MAX; i++) {
			if (tb[i] && i != IFLA_IFNAME && i != IFLA_EXT_MASK && i != IFLA_IF_NETNSID) {
				NL_SET_ERR_MSG(extack, "Unsupported attribute in get link request");
				return -EINVAL;
			}
		}
	} else {
		err = nlmsg_parse_deprecated(nlh, sizeof(struct ifinfomsg), tb, IFLA_MAX, ifla_policy, extack);
		if (err)
			return err;
	}
	auto *ifm = static_cast<struct ifinfomsg *>(nlmsg_data(nlh));
	if (ifm->ifi_index <= 0 && !tb[IFLA_IFNAME]) {
		NL_SET_ERR_MSG(extack, "Need an interface index or name");
		return -EINVAL;
	}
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
		err = nskb ? fill_ifinfo(nskb, dev, RTM_NEWLINK, NETLINK_CB(skb).portid, nlh->nlmsg_seq, 0, 0, netnsid)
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
	if (req->nlmsg_len >= unsigned(nlmsg_msg_size(sizeof(struct ifinfomsg)))) {
		int err = nlmsg_parse_deprecated(req, sizeof(struct ifinfomsg), tb, IFLA_MAX, ifla_policy,
						 cb->extack);
		if (err < 0)
			return cb->strict_check ? err : 0;
	}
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
		if (idx < s_idx) {
			idx++;
			continue;
		}
		auto *nlh = reinterpret_cast<struct nlmsghdr *>(skb_tail_pointer(skb));
		err = fill_ifinfo(skb, dev, RTM_NEWLINK, NETLINK_CB(cb->skb).portid, req->nlmsg_seq, 0, NLM_F_MULTI,
				  netnsid);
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
	int err = nlmsg_parse_deprecated(nlh, sizeof(struct ifinfomsg), tb, IFLA_MAX, ifla_policy, extack);
	if (err)
		return err;
	auto *ifm = static_cast<struct ifinfomsg *>(nlmsg_data(nlh));
	char ifname[IFNAMSIZ] = "";
	if (tb[IFLA_IFNAME])
		nla_strlcpy(ifname, tb[IFLA_IFNAME], IFNAMSIZ);
	struct net_device *dev = link_request_dev(net, ifm, tb);
	if (tb[IFLA_LINKINFO]) {
		err = nla_parse_nested_deprecated(linkinfo, IFLA_INFO_MAX, tb[IFLA_LINKINFO], ifla_info_policy, extack);
		if (err)
			return err;
	}
	char kind[32] = "";
	if (linkinfo[IFLA_INFO_KIND])
		nla_strlcpy(kind, linkinfo[IFLA_INFO_KIND], sizeof kind);
	const struct rtnl_link_ops *ops = kind[0] ? link_ops_get(kind) : nullptr;
	if (kind[0] && !ops && !dev) {
		// The kind may be a module's.
		rtnl_unlock();
		request_module("rtnl-link-%s", kind);
		rtnl_lock();
		ops = link_ops_get(kind);
		dev = link_request_dev(net, ifm, tb);
	}

	struct nlattr **data = nullptr;
	if (ops && ops->maxtype && linkinfo[IFLA_INFO_DATA]) {
		data = static_cast<struct nlattr **>(kcalloc(ops->maxtype + 1, sizeof(struct nlattr *), GFP_KERNEL));
		if (!data)
			return -ENOMEM;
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
		err = do_setlink(dev, ifm, tb, ifname, extack);
		goto out;
	}

	if (!(nlh->nlmsg_flags & NLM_F_CREATE)) {
		err = -ENODEV;
		goto out;
	}
	err = -EOPNOTSUPP;
	if (!ops || !ops->setup) {
		if (kind[0])
			NL_SET_ERR_MSG(extack, "Unknown device type");
		goto out;
	}
	{
		unsigned char assign = NET_NAME_USER;
		if (!ifname[0]) {
			snprintf(ifname, IFNAMSIZ, "%s%%d", ops->kind);
			assign = NET_NAME_ENUM;
		}
		dev = rtnl_create_link(net, ifname, assign, ops, tb, extack);
		if (IS_ERR(dev)) {
			err = int(PTR_ERR(dev));
			goto out;
		}
		err = ops->newlink ? ops->newlink(net, dev, tb, data, extack) : register_netdevice(dev);
		if (err < 0) {
			if (dev->reg_state == NETREG_UNINITIALIZED)
				free_netdev(dev);
			goto out;
		}
		if (ifm->ifi_flags || ifm->ifi_change) {
			err = dev_change_flags(dev, combine_flags(dev, ifm), extack);
			if (err < 0) {
				LIST_HEAD(list_kill);
				ops->dellink(dev, &list_kill);
				unregister_netdevice_many(&list_kill);
			}
		}
	}
out:
	kfree(data);
	return err;
}

// Changes a device found by index, else by name.
int rtnl_setlink(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[IFLA_MAX + 1];
	int err = nlmsg_parse_deprecated(nlh, sizeof(struct ifinfomsg), tb, IFLA_MAX, ifla_policy, extack);
	if (err)
		return err;
	auto *ifm = static_cast<struct ifinfomsg *>(nlmsg_data(nlh));
	char ifname[IFNAMSIZ] = "";
	if (tb[IFLA_IFNAME])
		nla_strlcpy(ifname, tb[IFLA_IFNAME], IFNAMSIZ);
	if (ifm->ifi_index <= 0 && !ifname[0]) {
		NL_SET_ERR_MSG(extack, "Need an interface index or name");
		return -EINVAL;
	}
	int netnsid;
	struct net *tgt = link_target_net(NETLINK_CB(skb).sk, net, tb, &netnsid, extack);
	if (IS_ERR(tgt))
		return int(PTR_ERR(tgt));
	struct net_device *dev = link_request_dev(tgt, ifm, tb);
	err = dev ? do_setlink(dev, ifm, tb, ifname, extack) : -ENODEV;
	put_net(tgt);
	return err;
}

int rtnl_dellink(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nlattr *tb[IFLA_MAX + 1];
	int err = nlmsg_parse_deprecated(nlh, sizeof(struct ifinfomsg), tb, IFLA_MAX, ifla_policy, extack);
	if (err)
		return err;
	auto *ifm = static_cast<struct ifinfomsg *>(nlmsg_data(nlh));
	if (ifm->ifi_index <= 0 && !tb[IFLA_IFNAME]) {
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
	struct net_device *dev = alloc_netdev_mqs(int(ops->priv_size), ifname, name_assign_type, ops->setup, txqs, rxqs);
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
	if (tb[IFLA_ADDRESS]) {
		if (nla_len(tb[IFLA_ADDRESS]) < dev->addr_len) {
			free_netdev(dev);
			return static_cast<struct net_device *>(ERR_PTR(-EINVAL));
		}
		memcpy(dev->dev_addr, nla_data(tb[IFLA_ADDRESS]), dev->addr_len);
		dev->addr_assign_type = NET_ADDR_SET;
	}
	if (tb[IFLA_BROADCAST] && nla_len(tb[IFLA_BROADCAST]) >= dev->addr_len)
		memcpy(dev->broadcast, nla_data(tb[IFLA_BROADCAST]), dev->addr_len);
	if (tb[IFLA_TXQLEN])
		dev->tx_queue_len = nla_get_u32(tb[IFLA_TXQLEN]);
	return dev;
}

EXPORT_SYMBOL_GPL(rtnl_create_link);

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
