// The "vlan" link kind: "ip link add link d0 name d0.10 type vlan id 10
// [protocol 802.1ad] [reorder_hdr on|off] [loose_binding on|off]
// [ingress-qos-map ...] [egress-qos-map ...]", what "ip -d link show"
// prints of one, and "ip link set ... type vlan" changing its flags and
// priority maps (its id and protocol stay).
#include "vlan.h"

#include <ovrin/errno.h>
#include <ovrin/etherdevice.h>
#include <ovrin/net_namespace.h>
#include <uapi/ovrin/if_link.h>

namespace {

constexpr ovrin::policy_table<IFLA_VLAN_MAX + 1> make_vlan_policy()
{
	ovrin::policy_table<IFLA_VLAN_MAX + 1> t = {};
	t.p[IFLA_VLAN_ID] = ovrin::pol(NLA_U16);
	t.p[IFLA_VLAN_FLAGS] = ovrin::pol(NLA_BINARY, sizeof(struct ifla_vlan_flags));
	t.p[IFLA_VLAN_EGRESS_QOS] = ovrin::pol(NLA_NESTED);
	t.p[IFLA_VLAN_INGRESS_QOS] = ovrin::pol(NLA_NESTED);
	t.p[IFLA_VLAN_PROTOCOL] = ovrin::pol(NLA_U16);
	return t;
}

constexpr ovrin::policy_table<IFLA_VLAN_MAX + 1> vlan_policy = make_vlan_policy();

// Every mapping of a QoS nest, checked: true when each is whole and in
// range (ingress: from 0-7; egress: to 0-7).
bool qos_valid(const struct nlattr *nest, bool ingress)
{
	const struct nlattr *a;
	int rem;
	nla_for_each_nested(a, nest, rem) {
		if (nla_type(a) != IFLA_VLAN_QOS_MAPPING || nla_len(a) < int(sizeof(struct ifla_vlan_qos_mapping)))
			return false;
		const auto *m = static_cast<const struct ifla_vlan_qos_mapping *>(nla_data(a));
		if ((ingress ? m->from : m->to) > 7)
			return false;
	}
	return true;
}

int vlan_validate(struct nlattr *tb[], struct nlattr *data[], struct netlink_ext_ack *extack)
{
	if (tb[IFLA_ADDRESS]) {
		if (nla_len(tb[IFLA_ADDRESS]) != ETH_ALEN) {
			NL_SET_ERR_MSG(extack, "Invalid link address");
			return -EINVAL;
		}
		if (!is_valid_ether_addr(static_cast<const u8 *>(nla_data(tb[IFLA_ADDRESS])))) {
			NL_SET_ERR_MSG(extack, "Invalid link address");
			return -EADDRNOTAVAIL;
		}
	}
	if (!data) {
		NL_SET_ERR_MSG(extack, "VLAN properties not specified");
		return -EINVAL;
	}
	if (data[IFLA_VLAN_PROTOCOL]) {
		__be16 p = __be16(nla_get_u16(data[IFLA_VLAN_PROTOCOL]));
		if (p != htons(ETH_P_8021Q) && p != htons(ETH_P_8021AD)) {
			NL_SET_ERR_MSG(extack, "Invalid VLAN protocol");
			return -EPROTONOSUPPORT;
		}
	}
	if (data[IFLA_VLAN_ID] && nla_get_u16(data[IFLA_VLAN_ID]) >= VLAN_VID_MASK) {
		NL_SET_ERR_MSG(extack, "Invalid VLAN id");
		return -ERANGE;
	}
	if (data[IFLA_VLAN_FLAGS]) {
		if (nla_len(data[IFLA_VLAN_FLAGS]) != int(sizeof(struct ifla_vlan_flags))) {
			NL_SET_ERR_MSG(extack, "Invalid VLAN flags");
			return -EINVAL;
		}
		const auto *f = static_cast<const struct ifla_vlan_flags *>(nla_data(data[IFLA_VLAN_FLAGS]));
		if ((f->flags & f->mask) & ~u32(VLAN_FLAG_REORDER_HDR | VLAN_FLAG_GVRP | VLAN_FLAG_LOOSE_BINDING |
						VLAN_FLAG_MVRP | VLAN_FLAG_BRIDGE_BINDING)) {
			NL_SET_ERR_MSG(extack, "Invalid VLAN flags");
			return -EINVAL;
		}
	}
	if ((data[IFLA_VLAN_INGRESS_QOS] && !qos_valid(data[IFLA_VLAN_INGRESS_QOS], true)) ||
	    (data[IFLA_VLAN_EGRESS_QOS] && !qos_valid(data[IFLA_VLAN_EGRESS_QOS], false))) {
		NL_SET_ERR_MSG(extack, "Invalid VLAN priority mapping");
		return -EINVAL;
	}
	return 0;
}

// The flags and maps a request sets (validated already).
int vlan_changelink(struct net_device *dev, struct nlattr *[], struct nlattr *data[], struct netlink_ext_ack *)
{
	if (!data)
		return 0;
	struct vlan_dev_priv *vlan = vlan_dev_priv(dev);
	if (data[IFLA_VLAN_FLAGS]) {
		const auto *f = static_cast<const struct ifla_vlan_flags *>(nla_data(data[IFLA_VLAN_FLAGS]));
		int err = vlan_dev_change_flags(dev, f->flags, f->mask);
		if (err)
			return err;
	}
	const struct nlattr *a;
	int rem;
	if (data[IFLA_VLAN_INGRESS_QOS]) {
		nla_for_each_nested(a, data[IFLA_VLAN_INGRESS_QOS], rem) {
			const auto *m = static_cast<const struct ifla_vlan_qos_mapping *>(nla_data(a));
			vlan->ingress_priority_map[m->from] = m->to;
		}
	}
	if (data[IFLA_VLAN_EGRESS_QOS]) {
		nla_for_each_nested(a, data[IFLA_VLAN_EGRESS_QOS], rem) {
			const auto *m = static_cast<const struct ifla_vlan_qos_mapping *>(nla_data(a));
			vlan_dev_set_egress_priority(dev, m->from, m->to);
		}
	}
	return 0;
}

int vlan_newlink(struct net *src_net, struct net_device *dev, struct nlattr *tb[], struct nlattr *data[],
		 struct netlink_ext_ack *extack)
{
	if (!data[IFLA_VLAN_ID]) {
		NL_SET_ERR_MSG(extack, "VLAN id not specified");
		return -EINVAL;
	}
	if (!tb[IFLA_LINK]) {
		NL_SET_ERR_MSG(extack, "link not specified");
		return -EINVAL;
	}
	struct net_device *real = __dev_get_by_index(src_net, int(nla_get_u32(tb[IFLA_LINK])));
	if (!real) {
		NL_SET_ERR_MSG(extack, "link does not exist");
		return -ENODEV;
	}
	__be16 proto = data[IFLA_VLAN_PROTOCOL] ? __be16(nla_get_u16(data[IFLA_VLAN_PROTOCOL])) : htons(ETH_P_8021Q);
	u16 id = nla_get_u16(data[IFLA_VLAN_ID]);
	int err = vlan_check_real_dev(real, proto, id, extack);
	if (err)
		return err;
	if (tb[IFLA_MTU] && nla_get_u32(tb[IFLA_MTU]) > real->mtu) {
		NL_SET_ERR_MSG(extack, "The MTU is larger than the lower device's");
		return -EINVAL;
	}
	struct vlan_dev_priv *vlan = vlan_dev_priv(dev);
	vlan->real_dev = real;
	vlan->vlan_proto = proto;
	vlan->vlan_id = id;
	err = vlan_changelink(dev, tb, data, extack);
	if (!err)
		err = register_vlan_dev(dev);
	if (err)
		vlan->real_dev = nullptr;
	return err;
}

void vlan_dellink(struct net_device *dev, struct list_head *head)
{
	unregister_vlan_dev(dev, head);
}

size_t vlan_get_size(const struct net_device *)
{
	return size_t(nla_total_size(2) * 2 + nla_total_size(sizeof(struct ifla_vlan_flags)) + nla_total_size(0) * 2 +
		      nla_total_size(int(sizeof(struct ifla_vlan_qos_mapping))) * (8 + 16));
}

int vlan_fill_info(struct sk_buff *skb, const struct net_device *dev)
{
	const struct vlan_dev_priv *vlan = vlan_dev_priv(dev);
	struct ifla_vlan_flags f = {vlan->flags, ~0u};
	if (nla_put_be16(skb, IFLA_VLAN_PROTOCOL, vlan->vlan_proto) || nla_put_u16(skb, IFLA_VLAN_ID, vlan->vlan_id) ||
	    nla_put(skb, IFLA_VLAN_FLAGS, sizeof f, &f))
		return -EMSGSIZE;
	// The maps: only the entries that map to something.
	struct nlattr *nest = nla_nest_start_noflag(skb, IFLA_VLAN_INGRESS_QOS);
	if (!nest)
		return -EMSGSIZE;
	for (u32 i = 0; i < 8; i++) {
		struct ifla_vlan_qos_mapping m = {i, vlan->ingress_priority_map[i]};
		if (m.to && nla_put(skb, IFLA_VLAN_QOS_MAPPING, sizeof m, &m))
			return -EMSGSIZE;
	}
	nla_nest_end(skb, nest);
	nest = nla_nest_start_noflag(skb, IFLA_VLAN_EGRESS_QOS);
	if (!nest)
		return -EMSGSIZE;
	for (u32 i = 0; i < 16; i++) {
		struct ifla_vlan_qos_mapping m = {i, u32(vlan->egress_priority_map[i] >> VLAN_PRIO_SHIFT)};
		if (m.to && nla_put(skb, IFLA_VLAN_QOS_MAPPING, sizeof m, &m))
			return -EMSGSIZE;
	}
	nla_nest_end(skb, nest);
	return 0;
}

struct net *vlan_get_link_net(const struct net_device *dev)
{
	const struct net_device *real = vlan_dev_priv(dev)->real_dev;
	return real ? dev_net(real) : dev_net(dev);
}

} // namespace

constinit struct rtnl_link_ops vlan_link_ops = {
	.kind = "vlan",
	.priv_size = sizeof(struct vlan_dev_priv),
	.setup = vlan_setup,
	.maxtype = IFLA_VLAN_MAX,
	.policy = vlan_policy.p,
	.validate = vlan_validate,
	.newlink = vlan_newlink,
	.changelink = vlan_changelink,
	.dellink = vlan_dellink,
	.get_size = vlan_get_size,
	.fill_info = vlan_fill_info,
	.get_link_net = vlan_get_link_net,
};
