// What link requests change: the link policy, the namespaces a request
// names (the device's, by IFLA_TARGET_NETNSID, and where it goes, by
// IFLA_NET_NS_PID or IFLA_NET_NS_FD), the device it names (by index, name
// or alternative name), and every attribute of the policy, which either
// acts or is refused with -EOPNOTSUPP and its reason: none is taken and
// dropped.
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/export.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sch_generic.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <ovrin/user_namespace.h>

#include "rtnetlink_internal.h"

namespace {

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
	t.p[IFLA_IFALIAS] = pol(NLA_STRING, IFALIASZ - 1);
	t.p[IFLA_AF_SPEC] = pol(NLA_NESTED);
	t.p[IFLA_GROUP] = pol(NLA_U32);
	t.p[IFLA_NET_NS_FD] = pol(NLA_U32);
	t.p[IFLA_EXT_MASK] = pol(NLA_U32);
	t.p[IFLA_PROMISCUITY] = pol(NLA_U32);
	t.p[IFLA_NUM_TX_QUEUES] = pol(NLA_U32);
	t.p[IFLA_NUM_RX_QUEUES] = pol(NLA_U32);
	t.p[IFLA_CARRIER] = pol(NLA_U8);
	t.p[IFLA_LINK_NETNSID] = pol(NLA_S32);
	t.p[IFLA_PROTO_DOWN] = pol(NLA_U8);
	t.p[IFLA_GSO_MAX_SEGS] = pol(NLA_U32);
	t.p[IFLA_GSO_MAX_SIZE] = pol(NLA_U32);
	t.p[IFLA_XDP] = pol(NLA_NESTED);
	t.p[IFLA_IF_NETNSID] = pol(NLA_S32);
	t.p[IFLA_NEW_IFINDEX] = pol(NLA_S32);
	t.p[IFLA_MIN_MTU] = pol(NLA_U32);
	t.p[IFLA_MAX_MTU] = pol(NLA_U32);
	t.p[IFLA_PROP_LIST] = pol(NLA_NESTED);
	t.p[IFLA_ALT_IFNAME] = pol(NLA_STRING, ALTIFNAMSIZ - 1);
	return t;
}

// The most a device may segment (bytes, segments).
constexpr u32 GSO_MAX_SIZE = 65536;
constexpr u32 GSO_MAX_SEGS = 65535;

// When an attribute is refused: on a device being made, on one there is.
constexpr u8 ON_NEW = 1, ON_SET = 2;

struct refusal {
	u16 type;
	u8 when;
	const char *why;
};

// The policy's attributes that do not act here.  Those the policy does
// not name (the counters and the other read-only ones) are refused too.
constexpr refusal refused[] = {
	{IFLA_WEIGHT, ON_NEW | ON_SET, "Devices have no weight of their own"},
	{IFLA_EXT_MASK, ON_NEW | ON_SET, "IFLA_EXT_MASK only filters what a get answers"},
	{IFLA_PROMISCUITY, ON_NEW | ON_SET, "The promiscuity count is read-only: set IFF_PROMISC"},
	{IFLA_NUM_TX_QUEUES, ON_SET, "A device's queues are counted when it is made"},
	{IFLA_NUM_RX_QUEUES, ON_SET, "A device's queues are counted when it is made"},
	{IFLA_MIN_MTU, ON_NEW | ON_SET, "The MTU range is the device's own"},
	{IFLA_MAX_MTU, ON_NEW | ON_SET, "The MTU range is the device's own"},
	{IFLA_LINK_NETNSID, ON_NEW | ON_SET, "No link kind here takes its lower device from another namespace"},
	{IFLA_PROTO_DOWN, ON_NEW | ON_SET, "No device here can be held down by a protocol"},
	{IFLA_XDP, ON_NEW | ON_SET, "XDP programs are not attached to devices here"},
	{IFLA_PROP_LIST, ON_NEW | ON_SET, "Alternative names come and go by RTM_NEWLINKPROP and RTM_DELLINKPROP"},
	{IFLA_ALT_IFNAME, ON_NEW, "A device is made with its name; alternative names come by RTM_NEWLINKPROP"},
};

constexpr policy_table<IFLA_MAX + 1> ifla_policy_table = make_ifla_policy();

constexpr const struct nla_policy *ifla_policy = ifla_policy_table.p;

// Whether the policy has an entry for the attribute (what it does not
// name it reads without checking).
bool in_policy(int type)
{
	return ifla_policy[type].type != NLA_UNSPEC;
}

// The namespace of a process or of a namespace file the attributes name,
// referenced; null when they name neither.
struct net *ns_by_pid_or_fd(struct nlattr **tb)
{
	if (tb[IFLA_NET_NS_PID])
		return get_net_ns_by_pid(pid_t(nla_get_u32(tb[IFLA_NET_NS_PID])));
	if (tb[IFLA_NET_NS_FD])
		return get_net_ns_by_fd(int(nla_get_u32(tb[IFLA_NET_NS_FD])));
	return nullptr;
}

// Checks what do_setlink's operational-state attributes ask for.
int check_operstate(struct nlattr **tb, struct netlink_ext_ack *extack)
{
	if (tb[IFLA_LINKMODE] && nla_get_u8(tb[IFLA_LINKMODE]) > IF_LINK_MODE_TESTING) {
		NL_SET_ERR_MSG_ATTR(extack, tb[IFLA_LINKMODE], "Unknown link mode");
		return -EINVAL;
	}
	if (tb[IFLA_OPERSTATE]) {
		u8 s = nla_get_u8(tb[IFLA_OPERSTATE]);
		if (s != IF_OPER_UP && s != IF_OPER_DORMANT && s != IF_OPER_TESTING) {
			NL_SET_ERR_MSG_ATTR(extack, tb[IFLA_OPERSTATE], "Only up, dormant or testing may be asked for");
			return -EINVAL;
		}
	}
	if ((tb[IFLA_GSO_MAX_SIZE] && nla_get_u32(tb[IFLA_GSO_MAX_SIZE]) > GSO_MAX_SIZE) ||
	    (tb[IFLA_GSO_MAX_SEGS] && nla_get_u32(tb[IFLA_GSO_MAX_SEGS]) > GSO_MAX_SEGS)) {
		NL_SET_ERR_MSG(extack, "Segmentation limit out of range");
		return -EINVAL;
	}
	return 0;
}

// IFLA_MASTER: no device here takes others under it, so only "no
// master" (0, or the device's own master) holds.
int check_master(struct net *net, const struct net_device *dev, struct nlattr **tb, struct netlink_ext_ack *extack)
{
	if (!tb[IFLA_MASTER])
		return 0;
	int index = int(nla_get_u32(tb[IFLA_MASTER]));
	if (!index || (dev && dev->master && dev->master->ifindex == index))
		return 0;
	if (!__dev_get_by_index(net, index)) {
		NL_SET_ERR_MSG(extack, "Unknown master device");
		return -EINVAL;
	}
	NL_SET_ERR_MSG(extack, "The master device cannot take other devices under it");
	return -EOPNOTSUPP;
}

// Link mode, operational state and segmentation limits, which cannot
// fail once checked: whether the running state changed.
bool apply_state(struct net_device *dev, struct nlattr **tb)
{
	unsigned long before = dev->state;
	if (tb[IFLA_LINKMODE])
		dev->link_mode = nla_get_u8(tb[IFLA_LINKMODE]);
	if (tb[IFLA_OPERSTATE]) {
		u8 s = nla_get_u8(tb[IFLA_OPERSTATE]);
		if (s == IF_OPER_DORMANT)
			set_bit(__LINK_STATE_DORMANT, &dev->state);
		else if (s == IF_OPER_TESTING)
			set_bit(__LINK_STATE_TESTING, &dev->state);
		else {
			clear_bit(__LINK_STATE_DORMANT, &dev->state);
			clear_bit(__LINK_STATE_TESTING, &dev->state);
		}
		rfc2863_policy(dev);
	}
	if (tb[IFLA_GSO_MAX_SIZE])
		dev->gso_max_size = nla_get_u32(tb[IFLA_GSO_MAX_SIZE]);
	if (tb[IFLA_GSO_MAX_SEGS])
		dev->gso_max_segs = u16(nla_get_u32(tb[IFLA_GSO_MAX_SEGS]));
	return before != dev->state;
}

} // namespace

int link_refuse_unsupported(struct nlattr **tb, bool creating, struct netlink_ext_ack *extack)
{
	for (int i = 1; i <= IFLA_MAX; i++) {
		if (!tb[i])
			continue;
		if (!in_policy(i)) {
			NL_SET_ERR_MSG_ATTR(extack, tb[i], "This link attribute is read-only or unknown here");
			return -EOPNOTSUPP;
		}
		for (const refusal &r : refused) {
			if (r.type == i && (r.when & (creating ? ON_NEW : ON_SET))) {
				NL_SET_ERR_MSG_ATTR(extack, tb[i], r.why);
				return -EOPNOTSUPP;
			}
		}
	}
	return 0;
}

int link_parse(const struct nlmsghdr *nlh, struct nlattr **tb, unsigned int validate, struct netlink_ext_ack *extack)
{
	return __nlmsg_parse(nlh, sizeof(struct ifinfomsg), tb, IFLA_MAX, ifla_policy, validate, extack);
}

int rtnl_nla_parse_ifla(struct nlattr **tb, const struct nlattr *head, int len, struct netlink_ext_ack *extack)
{
	return __nla_parse(tb, IFLA_MAX, head, len, ifla_policy, NL_VALIDATE_LIBERAL, extack);
}
EXPORT_SYMBOL(rtnl_nla_parse_ifla);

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

struct net *rtnl_link_get_net_capable(const struct sk_buff *skb, struct net *src_net, struct nlattr *tb[],
				      struct netlink_ext_ack *extack)
{
	struct net *net = ns_by_pid_or_fd(tb);
	if (!net && tb[IFLA_IF_NETNSID]) {
		net = get_net_ns_by_id(src_net, nla_get_s32(tb[IFLA_IF_NETNSID]));
		if (!net)
			net = static_cast<struct net *>(ERR_PTR(-EINVAL));
	}
	if (!net)
		return get_net(src_net);
	if (IS_ERR(net)) {
		NL_SET_ERR_MSG(extack, "No such network namespace");
		return net;
	}
	bool capable =
		skb ? netlink_ns_capable(skb, net->user_ns, CAP_NET_ADMIN) : ns_capable(net->user_ns, CAP_NET_ADMIN);
	if (!capable) {
		put_net(net);
		NL_SET_ERR_MSG(extack, "No network administration over the target namespace");
		return static_cast<struct net *>(ERR_PTR(-EPERM));
	}
	return net;
}
EXPORT_SYMBOL(rtnl_link_get_net_capable);

struct net_device *link_request_dev(struct net *net, const struct ifinfomsg *ifm, struct nlattr **tb)
{
	if (ifm->ifi_index > 0)
		return __dev_get_by_index(net, ifm->ifi_index);
	if (tb[IFLA_IFNAME]) {
		char name[IFNAMSIZ];
		nla_strlcpy(name, tb[IFLA_IFNAME], IFNAMSIZ);
		return __dev_get_by_name(net, name);
	}
	if (tb[IFLA_ALT_IFNAME]) {
		char name[ALTIFNAMSIZ];
		nla_strlcpy(name, tb[IFLA_ALT_IFNAME], ALTIFNAMSIZ);
		return netdev_get_by_altname(net, name);
	}
	return nullptr;
}

unsigned int combine_flags(const struct net_device *dev, const struct ifinfomsg *ifm)
{
	unsigned int flags = ifm->ifi_flags;
	if (ifm->ifi_change)
		flags = (flags & ifm->ifi_change) | (dev_get_flags(dev) & ~ifm->ifi_change);
	return flags;
}

int link_check_new(struct net *net, struct nlattr **tb, struct netlink_ext_ack *extack)
{
	int err = link_refuse_unsupported(tb, true, extack);
	if (!err)
		err = check_operstate(tb, extack);
	return err ? err : check_master(net, nullptr, tb, extack);
}

void link_apply_new(struct net_device *dev, struct nlattr **tb)
{
	apply_state(dev, tb);
	if (tb[IFLA_GROUP])
		dev->group = int(nla_get_u32(tb[IFLA_GROUP]));
}

int rtnl_configure_link(struct net_device *dev, const struct ifinfomsg *ifm, struct nlattr *tb[],
			struct netlink_ext_ack *extack)
{
	int err = 0;
	if (tb[IFLA_AF_SPEC]) {
		err = validate_af_spec(dev, tb[IFLA_AF_SPEC], extack);
		const struct nlattr *af;
		int rem;
		nla_for_each_nested(af, tb[IFLA_AF_SPEC], rem) {
			if (!err)
				err = af_ops_get(nla_type(af))->set_link_af(dev, af);
		}
	}
	if (!err && tb[IFLA_IFALIAS])
		err = dev_set_alias(dev, static_cast<const char *>(nla_data(tb[IFLA_IFALIAS])),
				    strnlen(static_cast<const char *>(nla_data(tb[IFLA_IFALIAS])),
					    size_t(nla_len(tb[IFLA_IFALIAS]))));
	if (!err && tb[IFLA_CARRIER])
		err = dev_change_carrier(dev, nla_get_u8(tb[IFLA_CARRIER]));
	if (!err && ifm && (ifm->ifi_flags || ifm->ifi_change))
		err = dev_change_flags(dev, combine_flags(dev, ifm), extack);
	return err;
}
EXPORT_SYMBOL(rtnl_configure_link);

int do_setlink(const struct sk_buff *skb, struct net_device *dev, const struct ifinfomsg *ifm, struct nlattr **tb,
	       const char *ifname, struct netlink_ext_ack *extack)
{
	int err = link_refuse_unsupported(tb, false, extack);
	if (err)
		return err;
	struct net *net = dev_net(dev);
	struct net *dest = nullptr;
	if (tb[IFLA_NET_NS_PID] || tb[IFLA_NET_NS_FD]) {
		dest = rtnl_link_get_net_capable(skb, net, tb, extack);
		if (IS_ERR(dest))
			return int(PTR_ERR(dest));
		if (net_eq(dest, net)) {
			put_net(dest);
			dest = nullptr;
		}
	}
	// From here every way out drops dest.
	bool rename = ifm->ifi_index > 0 && ifname[0] && strncmp(ifname, dev->name, IFNAMSIZ);
	err = -EINVAL;
	if (tb[IFLA_NEW_IFINDEX] && !dest) {
		NL_SET_ERR_MSG(extack, "A new index is given only with a new namespace");
		goto out;
	}
	if (tb[IFLA_LINK] && int(nla_get_u32(tb[IFLA_LINK])) != dev_get_iflink(dev)) {
		NL_SET_ERR_MSG(extack, "The lower device cannot change");
		err = -EOPNOTSUPP;
		goto out;
	}
	if (rename && !dest) {
		if (!dev_valid_name(ifname) || strchr(ifname, '%')) {
			NL_SET_ERR_MSG(extack, "Invalid interface name");
			goto out;
		}
		err = -EEXIST;
		if (__dev_get_by_name(net, ifname))
			goto out;
		err = -EBUSY;
		if (dev->flags & IFF_UP)
			goto out;
	}
	err = -EINVAL;
	if (tb[IFLA_MTU]) {
		u32 mtu = nla_get_u32(tb[IFLA_MTU]);
		if (mtu < dev->min_mtu) {
			NL_SET_ERR_MSG(extack, "mtu less than device minimum");
			goto out;
		}
		if (dev->max_mtu > 0 && mtu > dev->max_mtu) {
			NL_SET_ERR_MSG(extack, "mtu greater than device maximum");
			goto out;
		}
	}
	if (tb[IFLA_ADDRESS]) {
		if (nla_len(tb[IFLA_ADDRESS]) < dev->addr_len) {
			NL_SET_ERR_MSG(extack, "Address shorter than the device's");
			goto out;
		}
		err = -EADDRNOTAVAIL;
		if (dev->type == ARPHRD_ETHER &&
		    !is_valid_ether_addr(static_cast<const u8 *>(nla_data(tb[IFLA_ADDRESS]))))
			goto out;
		err = -EOPNOTSUPP;
		if (!dev->netdev_ops || !dev->netdev_ops->ndo_set_mac_address)
			goto out;
	}
	err = -EINVAL;
	if (tb[IFLA_BROADCAST] && nla_len(tb[IFLA_BROADCAST]) < dev->addr_len) {
		NL_SET_ERR_MSG(extack, "Broadcast address shorter than the device's");
		goto out;
	}
	err = -EOPNOTSUPP;
	if (tb[IFLA_CARRIER] && (!dev->netdev_ops || !dev->netdev_ops->ndo_change_carrier)) {
		NL_SET_ERR_MSG(extack, "The device's carrier follows its link");
		goto out;
	}
	err = check_operstate(tb, extack);
	if (!err)
		err = check_master(net, dev, tb, extack);
	if (!err && tb[IFLA_AF_SPEC])
		err = validate_af_spec(dev, tb[IFLA_AF_SPEC], extack);
	if (err)
		goto out;

	{
		// The move first: what follows applies in the new namespace,
		// where the device has the name asked for.
		if (dest) {
			int index = tb[IFLA_NEW_IFINDEX] ? nla_get_s32(tb[IFLA_NEW_IFINDEX]) : 0;
			err = __dev_change_net_namespace(dev, dest, ifname[0] ? ifname : nullptr, index, extack);
			if (err)
				goto out;
			rename = false;
		}
		char oldname[IFNAMSIZ];
		memcpy(oldname, dev->name, IFNAMSIZ);
		unsigned char oldaddr[MAX_ADDR_LEN];
		memcpy(oldaddr, dev->dev_addr, MAX_ADDR_LEN);
		unsigned int oldmtu = dev->mtu;
		int oldgroup = dev->group;
		bool renamed = false, readdressed = false, remtu = false;
		struct nlattr *later[IFLA_MAX + 1] = {};
		if (rename) {
			err = dev_change_name(dev, ifname);
			if (err)
				goto out;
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
		// Families, alias, carrier and flags.
		later[IFLA_AF_SPEC] = tb[IFLA_AF_SPEC];
		later[IFLA_IFALIAS] = tb[IFLA_IFALIAS];
		later[IFLA_CARRIER] = tb[IFLA_CARRIER];
		err = rtnl_configure_link(dev, ifm, later, extack);
		if (err)
			goto undo;
		// Nothing below fails.
		if (tb[IFLA_BROADCAST])
			memcpy(dev->broadcast, nla_data(tb[IFLA_BROADCAST]), dev->addr_len);
		if (tb[IFLA_GROUP])
			dev->group = int(nla_get_u32(tb[IFLA_GROUP]));
		if (apply_state(dev, tb))
			netdev_state_change(dev);
		if (tb[IFLA_IFALIAS] || tb[IFLA_LINKMODE] || dev->group != oldgroup || tb[IFLA_GSO_MAX_SIZE] ||
		    tb[IFLA_GSO_MAX_SEGS] || tb[IFLA_BROADCAST])
			rtmsg_ifinfo(RTM_NEWLINK, dev, 0, GFP_KERNEL);
		goto out;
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
	}
out:
	if (dest)
		put_net(dest);
	return err;
}
