// Nexthop objects over routing netlink: the encoding of an object and
// its notifications, the parsing and checks of a new-nexthop request, and
// the new, delete, get and dump handlers.
#include <ovrin/byteorder.h>
#include <ovrin/errno.h>
#include <ovrin/inetdevice.h>
#include <ovrin/init.h>
#include <ovrin/ip_fib.h>
#include <ovrin/lwtunnel.h>
#include <ovrin/neighbour.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/nexthop.h>
#include <ovrin/printk.h>
#include <ovrin/route.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sched.h>
#include <ovrin/skbuff.h>
#include <ovrin/slab.h>
#include <ovrin/sock.h>
#include <ovrin/string.h>
#include <uapi/ovrin/nexthop.h>
#include <uapi/ovrin/socket.h>

#include "arp_internal.h"
#include "nexthop_internal.h"

namespace {

const struct nla_policy rtm_nh_policy[NHA_MAX + 1] = {
	[NHA_UNSPEC] = {},
	[NHA_ID] = {.type = NLA_U32},
	[NHA_GROUP] = {.type = NLA_BINARY},
	[NHA_GROUP_TYPE] = {.type = NLA_U16},
	[NHA_BLACKHOLE] = {.type = NLA_FLAG},
	[NHA_OIF] = {.type = NLA_U32},
	[NHA_GATEWAY] = {.type = NLA_BINARY},
	[NHA_ENCAP_TYPE] = {.type = NLA_U16},
	[NHA_ENCAP] = {.type = NLA_NESTED},
	[NHA_GROUPS] = {.type = NLA_FLAG},
	[NHA_MASTER] = {.type = NLA_U32},
	[NHA_FDB] = {.type = NLA_FLAG},
};

size_t nh_nlmsg_size(struct nexthop *nh)
{
	size_t sz = NLMSG_ALIGN(sizeof(struct nhmsg)) + size_t(nla_total_size(4));
	if (nh->is_group) {
		struct nh_group *nhg = nh_grp_of(nh);
		sz += size_t(nla_total_size(int(sizeof(struct nexthop_grp) * nhg->num_nh))) + size_t(nla_total_size(2));
	} else {
		struct nh_info *nhi = nh_info_of(nh);
		sz += size_t(nla_total_size(4)) + size_t(nla_total_size(0));
		sz += size_t(nla_total_size(16));
		if (nhi->fib_nhc.nhc_lwtstate)
			sz += size_t(lwtunnel_get_encap_size(nhi->fib_nhc.nhc_lwtstate)) + size_t(nla_total_size(2));
	}
	return sz;
}

// Encoding.

int nh_fill_node(struct sk_buff *skb, struct nexthop *nh, int event, u32 portid, u32 seq, unsigned int nlflags)
{
	struct nlmsghdr *nlh = nlmsg_put(skb, portid, seq, event, sizeof(struct nhmsg), int(nlflags));
	if (!nlh)
		return -EMSGSIZE;
	auto *nhm = static_cast<struct nhmsg *>(nlmsg_data(nlh));
	nhm->nh_family = AF_UNSPEC;
	nhm->nh_flags = nh->nh_flags;
	nhm->nh_protocol = nh->protocol;
	nhm->nh_scope = 0;
	nhm->resvd = 0;
	if (nla_put_u32(skb, NHA_ID, nh->id))
		goto nla_put_failure;
	if (nh->is_group) {
		struct nh_group *nhg = nh_grp_of(nh);
		if (nhg->fdb_nh && nla_put_flag(skb, NHA_FDB))
			goto nla_put_failure;
		if (nla_put_u16(skb, NHA_GROUP_TYPE, NEXTHOP_GRP_TYPE_MPATH))
			goto nla_put_failure;
		struct nlattr *nla = nla_reserve(skb, NHA_GROUP, int(sizeof(struct nexthop_grp) * nhg->num_nh));
		if (!nla)
			goto nla_put_failure;
		auto *p = static_cast<struct nexthop_grp *>(nla_data(nla));
		for (int i = 0; i < nhg->num_nh; i++) {
			p[i] = {};
			p[i].id = nhg->nh_entries[i].nh->id;
			p[i].weight = u8(nhg->nh_entries[i].weight - 1);
		}
		goto out;
	}
	{
		struct nh_info *nhi = nh_info_of(nh);
		nhm->nh_family = nhi->family;
		if (nhi->reject_nh) {
			if (nla_put_flag(skb, NHA_BLACKHOLE))
				goto nla_put_failure;
			goto out;
		}
		if (nhi->fdb_nh) {
			if (nla_put_flag(skb, NHA_FDB))
				goto nla_put_failure;
		} else {
			const struct net_device *dev = nhi->fib_nhc.nhc_dev;
			if (dev && nla_put_u32(skb, NHA_OIF, u32(dev->ifindex)))
				goto nla_put_failure;
		}
		nhm->nh_scope = nhi->fib_nhc.nhc_scope;
		if (nhi->family == AF_INET && nhi->fib_nhc.nhc_gw_family == AF_INET &&
		    nla_put_be32(skb, NHA_GATEWAY, nhi->fib_nhc.nhc_gw.ipv4))
			goto nla_put_failure;
		if (nhi->fib_nhc.nhc_lwtstate &&
		    lwtunnel_fill_encap(skb, nhi->fib_nhc.nhc_lwtstate, NHA_ENCAP, NHA_ENCAP_TYPE) < 0)
			goto nla_put_failure;
	}
out:
	nlmsg_end(skb, nlh);
	return 0;
nla_put_failure:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

// Parsing and checks of a new-nexthop request.

int nh_check_attr_group(struct net *net, struct nlattr *tb[], struct netlink_ext_ack *extack)
{
	unsigned int len = unsigned(nla_len(tb[NHA_GROUP]));
	if (len == 0 || len % sizeof(struct nexthop_grp)) {
		NL_SET_ERR_MSG(extack, "Invalid length for nexthop group attribute");
		return -EINVAL;
	}
	len /= sizeof(struct nexthop_grp);
	const auto *nhg = static_cast<const struct nexthop_grp *>(nla_data(tb[NHA_GROUP]));
	for (unsigned int i = 0; i < len; i++) {
		if (nhg[i].resvd1 || nhg[i].resvd2) {
			NL_SET_ERR_MSG(extack, "Reserved fields in nexthop_grp must be 0");
			return -EINVAL;
		}
		if (nhg[i].weight > 254) {
			NL_SET_ERR_MSG(extack, "Invalid value for weight");
			return -EINVAL;
		}
		for (unsigned int j = i + 1; j < len; j++) {
			if (nhg[i].id == nhg[j].id) {
				NL_SET_ERR_MSG(extack, "Nexthop id can not be used twice in a group");
				return -EINVAL;
			}
		}
	}
	bool is_fdb = tb[NHA_FDB] != nullptr;
	u8 nh_family = AF_UNSPEC;
	for (unsigned int i = 0; i < len; i++) {
		struct nexthop *nh = nexthop_find_by_id(net, nhg[i].id);
		if (!nh) {
			NL_SET_ERR_MSG(extack, "Invalid nexthop id");
			return -EINVAL;
		}
		if (nh->is_group) {
			NL_SET_ERR_MSG(extack, "Multipath group can not be a nexthop within a group");
			return -EINVAL;
		}
		struct nh_info *nhi = nh_info_of(nh);
		if (nhi->reject_nh && len > 1) {
			NL_SET_ERR_MSG(extack, "Blackhole nexthop can not be used in a group with more than 1 path");
			return -EINVAL;
		}
		if (is_fdb) {
			if (!nhi->fdb_nh) {
				NL_SET_ERR_MSG(extack, "FDB nexthop group can only have fdb nexthops");
				return -EINVAL;
			}
			if (nh_family == AF_UNSPEC) {
				nh_family = nhi->family;
			} else if (nh_family != nhi->family) {
				NL_SET_ERR_MSG(extack, "FDB nexthop group cannot have mixed family nexthops");
				return -EINVAL;
			}
		} else if (nhi->fdb_nh) {
			NL_SET_ERR_MSG(extack, "Non FDB nexthop group cannot have fdb nexthops");
			return -EINVAL;
		}
	}
	for (int i = NHA_GROUP_TYPE + 1; i < __NHA_MAX; i++) {
		if (!tb[i] || i == NHA_FDB)
			continue;
		NL_SET_ERR_MSG(extack, "No other attributes can be set in nexthop groups");
		return -EINVAL;
	}
	return 0;
}

int rtm_to_nh_config(struct net *net, struct sk_buff *skb, struct nlmsghdr *nlh, struct nh_config *cfg,
		     struct netlink_ext_ack *extack)
{
	struct nlattr *tb[NHA_MAX + 1];
	if (nlh->nlmsg_len < unsigned(nlmsg_msg_size(sizeof(struct nhmsg)))) {
		NL_SET_ERR_MSG(extack, "Invalid header length");
		return -EINVAL;
	}
	int err = nlmsg_parse(nlh, sizeof(struct nhmsg), tb, NHA_MAX, rtm_nh_policy, extack);
	if (err < 0)
		return err;
	const auto *nhm = static_cast<const struct nhmsg *>(nlmsg_data(nlh));
	if (nhm->nh_scope || nhm->resvd) {
		NL_SET_ERR_MSG(extack, "Invalid values in ancillary header");
		return -EINVAL;
	}
	if (nhm->nh_flags & ~u32(RTNH_F_ONLINK)) {
		NL_SET_ERR_MSG(extack, "Invalid nexthop flags in ancillary header");
		return -EINVAL;
	}
	switch (nhm->nh_family) {
	case AF_INET:
	case AF_INET6:
		break;
	case AF_UNSPEC:
		if (tb[NHA_GROUP])
			break;
		[[fallthrough]];
	default:
		NL_SET_ERR_MSG(extack, "Invalid address family");
		return -EINVAL;
	}
	if (tb[NHA_GROUPS] || tb[NHA_MASTER]) {
		NL_SET_ERR_MSG(extack, "Invalid attributes in request");
		return -EINVAL;
	}
	*cfg = {};
	cfg->nlflags = nlh->nlmsg_flags;
	cfg->nlinfo.portid = NETLINK_CB(skb).portid;
	cfg->nlinfo.nlh = nlh;
	cfg->nlinfo.nl_net = net;
	cfg->nh_family = nhm->nh_family;
	cfg->nh_protocol = nhm->nh_protocol;
	cfg->nh_flags = nhm->nh_flags;
	if (tb[NHA_ID])
		cfg->nh_id = nla_get_u32(tb[NHA_ID]);
	if (tb[NHA_FDB]) {
		if (tb[NHA_OIF] || tb[NHA_BLACKHOLE] || tb[NHA_ENCAP] || tb[NHA_ENCAP_TYPE]) {
			NL_SET_ERR_MSG(extack, "Fdb attribute can not be used with encap, oif or blackhole");
			return -EINVAL;
		}
		if (nhm->nh_flags) {
			NL_SET_ERR_MSG(extack, "Unsupported nexthop flags in ancillary header");
			return -EINVAL;
		}
		cfg->nh_fdb = 1;
	}
	if (tb[NHA_GROUP]) {
		if (nhm->nh_family != AF_UNSPEC) {
			NL_SET_ERR_MSG(extack, "Invalid family for group");
			return -EINVAL;
		}
		cfg->nh_grp = tb[NHA_GROUP];
		cfg->nh_grp_type = NEXTHOP_GRP_TYPE_MPATH;
		if (tb[NHA_GROUP_TYPE])
			cfg->nh_grp_type = nla_get_u16(tb[NHA_GROUP_TYPE]);
		if (cfg->nh_grp_type > NEXTHOP_GRP_TYPE_MAX) {
			NL_SET_ERR_MSG(extack, "Invalid group type");
			return -EINVAL;
		}
		return nh_check_attr_group(net, tb, extack);
	}
	if (tb[NHA_BLACKHOLE]) {
		if (tb[NHA_GATEWAY] || tb[NHA_OIF] || tb[NHA_ENCAP] || tb[NHA_ENCAP_TYPE] || tb[NHA_FDB]) {
			NL_SET_ERR_MSG(extack, "Blackhole attribute can not be used with gateway, oif, encap or fdb");
			return -EINVAL;
		}
		cfg->nh_blackhole = 1;
		return 0;
	}
	if (!cfg->nh_fdb && !tb[NHA_OIF]) {
		NL_SET_ERR_MSG(extack, "Device attribute required for non-blackhole and non-fdb nexthops");
		return -EINVAL;
	}
	if (!cfg->nh_fdb && tb[NHA_OIF]) {
		cfg->nh_ifindex = int(nla_get_u32(tb[NHA_OIF]));
		if (cfg->nh_ifindex)
			cfg->dev = __dev_get_by_index(net, cfg->nh_ifindex);
		if (!cfg->dev) {
			NL_SET_ERR_MSG(extack, "Invalid device index");
			return -EINVAL;
		}
		if (!(cfg->dev->flags & IFF_UP)) {
			NL_SET_ERR_MSG(extack, "Nexthop device is not up");
			return -ENETDOWN;
		}
		if (!netif_carrier_ok(cfg->dev)) {
			NL_SET_ERR_MSG(extack, "Carrier for nexthop device is down");
			return -ENETDOWN;
		}
	}
	if (tb[NHA_GATEWAY]) {
		struct nlattr *gwa = tb[NHA_GATEWAY];
		switch (cfg->nh_family) {
		case AF_INET:
			if (nla_len(gwa) != 4) {
				NL_SET_ERR_MSG(extack, "Invalid gateway");
				return -EINVAL;
			}
			cfg->gw4 = __be32(nla_get_u32(gwa));
			cfg->has_gw = true;
			break;
		case AF_INET6:
			if (nla_len(gwa) != 16) {
				NL_SET_ERR_MSG(extack, "Invalid gateway");
				return -EINVAL;
			}
			cfg->has_gw = true;
			break;
		default:
			NL_SET_ERR_MSG(extack, "Unknown address family for gateway");
			return -EINVAL;
		}
	} else if (cfg->nh_flags & RTNH_F_ONLINK) {
		NL_SET_ERR_MSG(extack, "ONLINK flag can not be set for nexthop without a gateway");
		return -EINVAL;
	}
	if (tb[NHA_ENCAP]) {
		cfg->nh_encap = tb[NHA_ENCAP];
		if (!tb[NHA_ENCAP_TYPE]) {
			NL_SET_ERR_MSG(extack, "LWT encapsulation type is missing");
			return -EINVAL;
		}
		cfg->nh_encap_type = nla_get_u16(tb[NHA_ENCAP_TYPE]);
		err = lwtunnel_valid_encap_type(cfg->nh_encap_type, extack);
		if (err < 0)
			return err;
	} else if (tb[NHA_ENCAP_TYPE]) {
		NL_SET_ERR_MSG(extack, "LWT encapsulation attribute is missing");
		return -EINVAL;
	}
	return 0;
}

int nh_valid_get_del_req(struct nlmsghdr *nlh, u32 *id, struct netlink_ext_ack *extack)
{
	struct nlattr *tb[NHA_MAX + 1];
	if (nlh->nlmsg_len < unsigned(nlmsg_msg_size(sizeof(struct nhmsg)))) {
		NL_SET_ERR_MSG(extack, "Invalid header length");
		return -EINVAL;
	}
	int err = nlmsg_parse(nlh, sizeof(struct nhmsg), tb, NHA_MAX, rtm_nh_policy, extack);
	if (err < 0)
		return err;
	for (int i = 0; i < __NHA_MAX; i++) {
		if (!tb[i] || i == NHA_ID)
			continue;
		NL_SET_ERR_MSG_ATTR(extack, tb[i], "Unexpected attribute in request");
		return -EINVAL;
	}
	const auto *nhm = static_cast<const struct nhmsg *>(nlmsg_data(nlh));
	if (nhm->nh_protocol || nhm->resvd || nhm->nh_scope || nhm->nh_flags) {
		NL_SET_ERR_MSG(extack, "Invalid values in header");
		return -EINVAL;
	}
	if (!tb[NHA_ID]) {
		NL_SET_ERR_MSG(extack, "Nexthop id is missing");
		return -EINVAL;
	}
	*id = nla_get_u32(tb[NHA_ID]);
	if (!*id) {
		NL_SET_ERR_MSG(extack, "Invalid nexthop id");
		return -EINVAL;
	}
	return 0;
}

struct nh_dump_filter {
	int dev_idx;
	int master_idx;
	bool group_filter;
	bool fdb_filter;
};

bool nh_dump_filtered(struct nexthop *nh, const struct nh_dump_filter *f, u8 family)
{
	if (f->group_filter && !nh->is_group)
		return true;
	if (!f->dev_idx && !f->master_idx && !family)
		return false;
	if (nh->is_group)
		return true;
	struct nh_info *nhi = nh_info_of(nh);
	if (family && nhi->family != family)
		return true;
	const struct net_device *dev = nhi->fib_nhc.nhc_dev;
	if (f->dev_idx && (!dev || dev->ifindex != f->dev_idx))
		return true;
	if (f->master_idx) {
		if (!dev)
			return true;
		struct net_device *master = netdev_master_upper_dev_get(const_cast<struct net_device *>(dev));
		if (!master || master->ifindex != f->master_idx)
			return true;
	}
	return false;
}

int nh_valid_dump_req(const struct nlmsghdr *nlh, struct nh_dump_filter *filter, struct netlink_callback *cb)
{
	struct netlink_ext_ack *extack = cb->extack;
	struct nlattr *tb[NHA_MAX + 1];
	int err = nlmsg_parse(nlh, sizeof(struct nhmsg), tb, NHA_MAX, rtm_nh_policy, extack);
	if (err < 0)
		return err;
	for (int i = 0; i <= NHA_MAX; i++) {
		if (!tb[i])
			continue;
		switch (i) {
		case NHA_OIF: {
			u32 idx = nla_get_u32(tb[i]);
			if (idx > 0x7FFFFFFFu) {
				NL_SET_ERR_MSG(extack, "Invalid device index");
				return -EINVAL;
			}
			filter->dev_idx = int(idx);
			break;
		}
		case NHA_MASTER: {
			u32 idx = nla_get_u32(tb[i]);
			if (idx > 0x7FFFFFFFu) {
				NL_SET_ERR_MSG(extack, "Invalid master device index");
				return -EINVAL;
			}
			filter->master_idx = int(idx);
			break;
		}
		case NHA_GROUPS:
			filter->group_filter = true;
			break;
		case NHA_FDB:
			filter->fdb_filter = true;
			break;
		default:
			NL_SET_ERR_MSG(extack, "Unsupported attribute in dump request");
			return -EINVAL;
		}
	}
	const auto *nhm = static_cast<const struct nhmsg *>(nlmsg_data(nlh));
	if (nhm->nh_protocol || nhm->resvd || nhm->nh_scope || nhm->nh_flags) {
		NL_SET_ERR_MSG(extack, "Invalid values in header for nexthop dump request");
		return -EINVAL;
	}
	return 0;
}

} // namespace

void nexthop_notify(int event, struct nexthop *nh, const struct nl_info *info)
{
	u32 seq = info->nlh ? info->nlh->nlmsg_seq : 0;
	int err = -ENOBUFS;
	struct sk_buff *skb = nlmsg_new(nh_nlmsg_size(nh), GFP_KERNEL);
	if (!skb)
		goto errout;
	err = nh_fill_node(skb, nh, event, info->portid, seq, 0);
	if (err < 0) {
		WARN_ON_ONCE(err == -EMSGSIZE);
		kfree_skb(skb);
		goto errout;
	}
	rtnl_notify(skb, info->nl_net, info->portid, RTNLGRP_NEXTHOP, info->nlh, GFP_KERNEL);
	return;
errout:
	rtnl_set_sk_err(info->nl_net, RTNLGRP_NEXTHOP, err);
}

// Routing-netlink handlers.

int rtm_new_nexthop(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	struct nh_config cfg;
	int err = rtm_to_nh_config(net, skb, nlh, &cfg, extack);
	if (!err) {
		struct nexthop *nh = nexthop_add(net, &cfg, extack);
		if (IS_ERR(nh))
			err = int(PTR_ERR(nh));
	}
	return err;
}

int rtm_del_nexthop(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(skb->sk);
	u32 id;
	int err = nh_valid_get_del_req(nlh, &id, extack);
	if (err)
		return err;
	struct nexthop *nh = nexthop_find_by_id(net, id);
	if (!nh)
		return -ENOENT;
	struct nl_info nlinfo = {};
	nlinfo.nlh = nlh;
	nlinfo.nl_net = net;
	nlinfo.portid = NETLINK_CB(skb).portid;
	remove_nexthop(net, nh, &nlinfo);
	return 0;
}

int rtm_get_nexthop(struct sk_buff *in_skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack)
{
	struct net *net = sock_net(in_skb->sk);
	u32 id;
	int err = nh_valid_get_del_req(nlh, &id, extack);
	if (err)
		return err;
	struct sk_buff *skb = nlmsg_new(3840 - NLMSG_HDRLEN, GFP_KERNEL);
	if (!skb)
		return -ENOBUFS;
	struct nexthop *nh = nexthop_find_by_id(net, id);
	if (!nh) {
		kfree_skb(skb);
		return -ENOENT;
	}
	err = nh_fill_node(skb, nh, RTM_NEWNEXTHOP, NETLINK_CB(in_skb).portid, nlh->nlmsg_seq, 0);
	if (err < 0) {
		WARN_ON_ONCE(err == -EMSGSIZE);
		kfree_skb(skb);
		return err;
	}
	return rtnl_unicast(skb, net, NETLINK_CB(in_skb).portid);
}

int rtm_dump_nexthop(struct sk_buff *skb, struct netlink_callback *cb)
{
	struct net *net = sock_net(skb->sk);
	struct nh_dump_filter filter = {};
	if (cb->nlh->nlmsg_len < unsigned(nlmsg_msg_size(sizeof(struct nhmsg)))) {
		NL_SET_ERR_MSG(cb->extack, "Invalid header length");
		return -EINVAL;
	}
	int err = nh_valid_dump_req(cb->nlh, &filter, cb);
	if (err < 0)
		return err;
	const auto *nhm = static_cast<const struct nhmsg *>(nlmsg_data(cb->nlh));
	struct netns_nexthop *nn = net_nexthop(net);
	long s_idx = cb->args[0];
	long idx = 0;
	for (struct rb_node *node = rb_first(&nn->rb_root); node; node = rb_next(node), idx++) {
		if (idx < s_idx)
			continue;
		struct nexthop *nh = rb_entry(node, struct nexthop, rb_node);
		if (nh_dump_filtered(nh, &filter, nhm->nh_family))
			continue;
		err = nh_fill_node(skb, nh, RTM_NEWNEXTHOP, NETLINK_CB(cb->skb).portid, cb->nlh->nlmsg_seq,
				   NLM_F_MULTI);
		if (err < 0) {
			if (likely(skb->len))
				err = int(skb->len);
			goto out;
		}
	}
	err = int(skb->len);
out:
	cb->args[0] = idx;
	cb->seq = nn->seq;
	nl_dump_check_consistent(cb, nlmsg_hdr(skb));
	return err;
}
