// Nexthop objects: single next hops and multipath groups made on their
// own over routing netlink, kept by id per namespace, named by routes.
// Replacing an object changes every route using it at once; removing a
// member shrinks its groups through their spare arrays, so no removal
// ever needs memory.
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

namespace {

constexpr int NH_DEV_HASHBITS = 8;
constexpr int NH_DEV_HASHSIZE = 1 << NH_DEV_HASHBITS;
constexpr u32 NLM_F_REPLACE_ = 0x100;
constexpr u32 NLM_F_CREATE_ = 0x400;

unsigned int nexthop_net_id;
struct pernet_operations nexthop_net_ops;
struct notifier_block nh_netdev_notifier;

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

// A new-nexthop request as parsed.
struct nh_config {
	u32 nh_id;
	u8 nh_family;
	u8 nh_protocol;
	u8 nh_blackhole;
	u8 nh_fdb;
	u32 nh_flags;
	int nh_ifindex;
	struct net_device *dev;
	__be32 gw4;
	bool has_gw;
	struct nlattr *nh_grp;
	u16 nh_grp_type;
	struct nlattr *nh_encap;
	u16 nh_encap_type;
	u32 nlflags;
	struct nl_info nlinfo;
};

unsigned int nh_dev_hashfn(unsigned int val)
{
	unsigned int mask = NH_DEV_HASHSIZE - 1;
	return (val ^ (val >> NH_DEV_HASHBITS) ^ (val >> (NH_DEV_HASHBITS * 2))) & mask;
}

struct nh_info *nh_info_of(const struct nexthop *nh)
{
	return READ_ONCE(nh->nh_info);
}

struct nh_group *nh_grp_of(const struct nexthop *nh)
{
	return READ_ONCE(nh->nh_grp);
}

void nexthop_free_rcu(struct rcu_head *head)
{
	struct nexthop *nh = container_of(head, struct nexthop, rcu);
	if (nh->is_group) {
		struct nh_group *nhg = nh->nh_grp;
		for (int i = 0; i < nhg->num_nh; i++)
			nexthop_put(nhg->nh_entries[i].nh);
		kfree(nhg->spare);
		kfree(nhg);
	} else {
		struct nh_info *nhi = nh->nh_info;
		if (nhi->family == AF_INET)
			fib_nh_release(nh->net, &nhi->fib_nh);
		kfree(nhi);
	}
	kfree(nh);
}

struct nexthop *nexthop_alloc(void)
{
	auto *nh = static_cast<struct nexthop *>(kzalloc(sizeof(struct nexthop), GFP_KERNEL));
	if (nh) {
		INIT_LIST_HEAD(&nh->fi_list);
		INIT_LIST_HEAD(&nh->f6i_list);
		INIT_LIST_HEAD(&nh->grp_list);
		INIT_LIST_HEAD(&nh->fdb_list);
	}
	return nh;
}

struct nh_group *nexthop_grp_alloc(u16 num_nh)
{
	size_t sz = sizeof(struct nh_group) + sizeof(struct nh_grp_entry) * num_nh;
	auto *nhg = static_cast<struct nh_group *>(kzalloc(sz, GFP_KERNEL));
	if (nhg)
		nhg->num_nh = num_nh;
	return nhg;
}

// Hash thresholds: each member's share of the 31-bit hash space in turn.
void nh_group_rebalance(struct nh_group *nhg)
{
	int total = 0;
	for (int i = 0; i < nhg->num_nh; i++)
		total += nhg->nh_entries[i].weight;
	int w = 0;
	for (int i = 0; i < nhg->num_nh; i++) {
		struct nh_grp_entry *nhge = &nhg->nh_entries[i];
		w += nhge->weight;
		int upper_bound = int(((u64(w) << 31) + u64(total) / 2) / u64(total)) - 1;
		atomic_set(&nhge->upper_bound, upper_bound);
	}
}

// Whether the member's gateway neighbour may carry traffic: absent or in
// a valid state.
bool nexthop_is_good_nh(const struct nexthop *nh)
{
	struct nh_info *nhi = nh_info_of(nh);
	if (nhi->family != AF_INET)
		return false;
	struct net_device *dev = nhi->fib_nhc.nhc_dev;
	if (!dev)
		return true;
	__be32 key = nhi->fib_nhc.nhc_gw_family == AF_INET ? nhi->fib_nhc.nhc_gw.ipv4 : 0;
	if (dev->flags & (IFF_LOOPBACK | IFF_POINTOPOINT))
		key = 0;
	struct neighbour *n = __ipv4_neigh_lookup_noref(dev, key);
	return !n || (READ_ONCE(n->nud_state) & NUD_VALID);
}

void nexthop_notify(int event, struct nexthop *nh, const struct nl_info *info);
int nh_fill_node(struct sk_buff *skb, struct nexthop *nh, int event, u32 portid, u32 seq, unsigned int nlflags);

size_t nh_nlmsg_size(struct nexthop *nh)
{
	size_t sz = NLMSG_ALIGN(sizeof(struct nhmsg)) + size_t(nla_total_size(4));
	if (nh->is_group) {
		struct nh_group *nhg = nh_grp_of(nh);
		sz += size_t(nla_total_size(int(sizeof(struct nexthop_grp) * nhg->num_nh))) +
		      size_t(nla_total_size(2));
	} else {
		struct nh_info *nhi = nh_info_of(nh);
		sz += size_t(nla_total_size(4)) + size_t(nla_total_size(0));
		sz += size_t(nla_total_size(16));
		if (nhi->fib_nhc.nhc_lwtstate)
			sz += size_t(lwtunnel_get_encap_size(nhi->fib_nhc.nhc_lwtstate)) +
			      size_t(nla_total_size(2));
	}
	return sz;
}

void remove_nexthop(struct net *net, struct nexthop *nh, struct nl_info *nlinfo);

// Publishes the group's spare without the member nhge, or removes the
// whole group when nhge was its last.
void remove_nh_grp_entry(struct net *net, struct nh_grp_entry *nhge, struct nl_info *nlinfo)
{
	struct nexthop *nhp = nhge->nh_parent;
	struct nh_group *nhg = nh_grp_of(nhp);
	if (nhg->num_nh == 1) {
		remove_nexthop(net, nhp, nlinfo);
		return;
	}
	struct nh_group *newg = nhg->spare;
	newg->has_v4 = false;
	newg->mpath = nhg->mpath;
	newg->fdb_nh = nhg->fdb_nh;
	newg->num_nh = u16(nhg->num_nh - 1);
	int j = 0;
	for (int i = 0; i < nhg->num_nh; i++) {
		struct nh_grp_entry *e = &nhg->nh_entries[i];
		if (e == nhge)
			continue;
		if (nh_info_of(e->nh)->family == AF_INET)
			newg->has_v4 = true;
		struct nh_grp_entry *ne = &newg->nh_entries[j++];
		list_del(&e->nh_list);
		ne->nh = e->nh;
		ne->weight = e->weight;
		ne->nh_parent = nhp;
		list_add(&ne->nh_list, &ne->nh->grp_list);
	}
	nh_group_rebalance(newg);
	barrier();
	WRITE_ONCE(nhp->nh_grp, newg);
	list_del(&nhge->nh_list);
	nexthop_put(nhge->nh);
	if (nlinfo)
		nexthop_notify(RTM_NEWNEXTHOP, nhp, nlinfo);
}

void remove_nexthop_from_groups(struct net *net, struct nexthop *nh, struct nl_info *nlinfo)
{
	struct nh_grp_entry *nhge, *tmp;
	bool any = !list_empty(&nh->grp_list);
	list_for_each_entry_safe(nhge, tmp, &nh->grp_list, nh_list)
		remove_nh_grp_entry(net, nhge, nlinfo);
	if (any && !net_nexthop(net)->dying)
		synchronize_net();
}

void remove_nexthop_group(struct nexthop *nh)
{
	struct nh_group *nhg = nh->nh_grp;
	for (int i = 0; i < nhg->num_nh; i++) {
		struct nh_grp_entry *nhge = &nhg->nh_entries[i];
		if (!list_empty(&nhge->nh_list))
			list_del_init(&nhge->nh_list);
	}
}

// Routes using the object die with it.
void __remove_nexthop_fib(struct net *net, struct nexthop *nh)
{
	struct fib_info *fi;
	bool do_flush = false;
	list_for_each_entry(fi, &nh->fi_list, nh_list) {
		fi->fib_flags |= RTNH_F_DEAD;
		do_flush = true;
	}
	if (do_flush)
		fib_flush(net);
}

void __remove_nexthop(struct net *net, struct nexthop *nh, struct nl_info *nlinfo)
{
	__remove_nexthop_fib(net, nh);
	if (nh->is_group) {
		remove_nexthop_group(nh);
	} else {
		struct nh_info *nhi = nh->nh_info;
		if (nhi->fib_nhc.nhc_dev && !hlist_unhashed(&nhi->dev_hash))
			hlist_del_init(&nhi->dev_hash);
		remove_nexthop_from_groups(net, nh, nlinfo);
	}
}

void nh_base_seq_inc(struct net *net)
{
	struct netns_nexthop *nn = net_nexthop(net);
	while (++nn->seq == 0)
		;
}

void remove_nexthop(struct net *net, struct nexthop *nh, struct nl_info *nlinfo)
{
	blocking_notifier_call_chain(&net_nexthop(net)->notifier_chain, NEXTHOP_EVENT_DEL, nh);
	rb_erase(&nh->rb_node, &net_nexthop(net)->rb_root);
	RB_CLEAR_NODE(&nh->rb_node);
	if (nlinfo)
		nexthop_notify(RTM_DELNEXTHOP, nh, nlinfo);
	__remove_nexthop(net, nh, nlinfo);
	nh_base_seq_inc(net);
	nexthop_put(nh);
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

// Creation.

int nh_create_ipv4(struct net *net, struct nexthop *nh, struct nh_info *nhi, struct nh_config *cfg,
		   struct netlink_ext_ack *extack)
{
	struct fib_nh *fib_nh = &nhi->fib_nh;
	struct fib_config fib_cfg = {};
	fib_cfg.fc_oif = cfg->nh_ifindex;
	fib_cfg.fc_gw4 = cfg->gw4;
	fib_cfg.fc_gw_family = cfg->has_gw && cfg->gw4 ? u8(AF_INET) : u8(0);
	fib_cfg.fc_flags = cfg->nh_flags;
	fib_cfg.fc_nlinfo = cfg->nlinfo;
	fib_cfg.fc_encap = cfg->nh_encap;
	fib_cfg.fc_encap_type = cfg->nh_encap_type;
	int err = fib_nh_init(net, fib_nh, &fib_cfg, 1, extack);
	if (err)
		return err;
	if (nhi->fdb_nh)
		return 0;
	u32 tb_id = l3mdev_fib_table_by_index(net, cfg->nh_ifindex);
	err = fib_check_nh(net, fib_nh, tb_id ? tb_id : u32(RT_TABLE_MAIN), 0, extack);
	if (!err) {
		nh->nh_flags = fib_nh->fib_nh_flags;
		fib_info_update_nhc_saddr(net, &fib_nh->nh_common, fib_nh->fib_nh_scope);
	} else {
		fib_nh_release(net, fib_nh);
	}
	return err;
}

void nexthop_devhash_add(struct net *net, struct nh_info *nhi)
{
	struct net_device *dev = nhi->fib_nhc.nhc_dev;
	if (!dev)
		return;
	struct hlist_head *head = &net_nexthop(net)->devhash[nh_dev_hashfn(unsigned(dev->ifindex))];
	hlist_add_head(&nhi->dev_hash, head);
}

struct nexthop *nexthop_create(struct net *net, struct nh_config *cfg, struct netlink_ext_ack *extack)
{
	struct nexthop *nh = nexthop_alloc();
	if (!nh)
		return static_cast<struct nexthop *>(ERR_PTR(-ENOMEM));
	auto *nhi = static_cast<struct nh_info *>(kzalloc(sizeof(struct nh_info), GFP_KERNEL));
	if (!nhi) {
		kfree(nh);
		return static_cast<struct nexthop *>(ERR_PTR(-ENOMEM));
	}
	nh->nh_flags = u8(cfg->nh_flags);
	nh->net = net;
	nhi->nh_parent = nh;
	nhi->family = cfg->nh_family;
	nhi->fib_nhc.nhc_scope = RT_SCOPE_LINK;
	if (cfg->nh_fdb)
		nhi->fdb_nh = true;
	if (cfg->nh_blackhole) {
		nhi->reject_nh = true;
		cfg->nh_ifindex = net->loopback_dev->ifindex;
	}
	int err;
	switch (cfg->nh_family) {
	case AF_INET:
		err = nh_create_ipv4(net, nh, nhi, cfg, extack);
		break;
	default:
		// No IPv6 in this system.
		err = -EAFNOSUPPORT;
		break;
	}
	if (err) {
		kfree(nhi);
		kfree(nh);
		return static_cast<struct nexthop *>(ERR_PTR(err));
	}
	if (!nhi->fdb_nh)
		nexthop_devhash_add(net, nhi);
	nh->nh_info = nhi;
	return nh;
}

struct nexthop *nexthop_create_group(struct net *net, struct nh_config *cfg)
{
	struct nlattr *grps_attr = cfg->nh_grp;
	const auto *entry = static_cast<const struct nexthop_grp *>(nla_data(grps_attr));
	u16 num_nh = u16(unsigned(nla_len(grps_attr)) / sizeof(*entry));
	struct nexthop *nh = nexthop_alloc();
	if (!nh)
		return static_cast<struct nexthop *>(ERR_PTR(-ENOMEM));
	nh->is_group = true;
	struct nh_group *nhg = nexthop_grp_alloc(num_nh);
	if (!nhg) {
		kfree(nh);
		return static_cast<struct nexthop *>(ERR_PTR(-ENOMEM));
	}
	nhg->spare = nexthop_grp_alloc(num_nh);
	if (!nhg->spare) {
		kfree(nhg);
		kfree(nh);
		return static_cast<struct nexthop *>(ERR_PTR(-ENOMEM));
	}
	nhg->spare->spare = nhg;
	for (int i = 0; i < nhg->num_nh; i++) {
		struct nexthop *nhe = nexthop_find_by_id(net, entry[i].id);
		if (!nhe || !nexthop_get(nhe)) {
			for (int j = 0; j < i; j++) {
				list_del(&nhg->nh_entries[j].nh_list);
				nexthop_put(nhg->nh_entries[j].nh);
			}
			kfree(nhg->spare);
			kfree(nhg);
			kfree(nh);
			return static_cast<struct nexthop *>(ERR_PTR(-ENOENT));
		}
		if (nh_info_of(nhe)->family == AF_INET)
			nhg->has_v4 = true;
		nhg->nh_entries[i].nh = nhe;
		nhg->nh_entries[i].weight = u8(entry[i].weight + 1);
		list_add(&nhg->nh_entries[i].nh_list, &nhe->grp_list);
		nhg->nh_entries[i].nh_parent = nh;
	}
	if (cfg->nh_grp_type == NEXTHOP_GRP_TYPE_MPATH) {
		nhg->mpath = true;
		nh_group_rebalance(nhg);
	}
	if (cfg->nh_fdb)
		nhg->fdb_nh = true;
	nh->nh_grp = nhg;
	return nh;
}

// Replacement.

int fib_check_nh_list(struct nexthop *old, struct nexthop *nh, struct netlink_ext_ack *extack)
{
	struct fib_info *fi;
	list_for_each_entry(fi, &old->fi_list, nh_list) {
		int err = fib_check_nexthop(nh, fi->fib_scope, extack);
		if (err)
			return err;
	}
	return 0;
}

int replace_nexthop_grp(struct nexthop *old, struct nexthop *nh, struct netlink_ext_ack *extack)
{
	if (!nh->is_group) {
		NL_SET_ERR_MSG(extack, "Can not replace a nexthop group with a nexthop.");
		return -EINVAL;
	}
	struct nh_group *oldg = old->nh_grp;
	struct nh_group *newg = nh->nh_grp;
	WRITE_ONCE(old->nh_grp, newg);
	WRITE_ONCE(nh->nh_grp, oldg);
	for (int i = 0; i < newg->num_nh; i++)
		newg->nh_entries[i].nh_parent = old;
	for (int i = 0; i < oldg->num_nh; i++)
		oldg->nh_entries[i].nh_parent = nh;
	return 0;
}

int replace_nexthop_single(struct nexthop *old, struct nexthop *nh, struct netlink_ext_ack *extack)
{
	if (nh->is_group) {
		NL_SET_ERR_MSG(extack, "Can not replace a nexthop with a nexthop group.");
		return -EINVAL;
	}
	struct nh_info *oldi = old->nh_info;
	struct nh_info *newi = nh->nh_info;
	newi->nh_parent = old;
	oldi->nh_parent = nh;
	old->protocol = nh->protocol;
	old->nh_flags = nh->nh_flags;
	WRITE_ONCE(old->nh_info, newi);
	WRITE_ONCE(nh->nh_info, oldi);
	// A group's IPv4 mark follows its members.
	struct nh_grp_entry *nhge;
	list_for_each_entry(nhge, &old->grp_list, nh_list) {
		struct nh_group *nhg = nh_grp_of(nhge->nh_parent);
		nhg->has_v4 = false;
		for (int i = 0; i < nhg->num_nh; i++)
			if (nh_info_of(nhg->nh_entries[i].nh)->family == AF_INET)
				nhg->has_v4 = true;
	}
	return 0;
}

int replace_nexthop(struct net *net, struct nexthop *old, struct nexthop *newnh, struct netlink_ext_ack *extack)
{
	int err = fib_check_nh_list(old, newnh, extack);
	if (err)
		return err;
	struct nh_grp_entry *nhge;
	if (!newnh->is_group && nh_info_of(newnh)->reject_nh) {
		list_for_each_entry(nhge, &old->grp_list, nh_list) {
			if (nh_grp_of(nhge->nh_parent)->num_nh > 1) {
				NL_SET_ERR_MSG(extack,
					       "Blackhole nexthop can not be a member of a group with more than one path");
				return -EINVAL;
			}
		}
	}
	list_for_each_entry(nhge, &old->grp_list, nh_list) {
		err = fib_check_nh_list(nhge->nh_parent, newnh, extack);
		if (err)
			return err;
	}
	err = old->is_group ? replace_nexthop_grp(old, newnh, extack) : replace_nexthop_single(old, newnh, extack);
	if (err)
		return err;
	bool flush = !list_empty(&old->fi_list);
	list_for_each_entry(nhge, &old->grp_list, nh_list)
		if (!list_empty(&nhge->nh_parent->fi_list))
			flush = true;
	if (flush)
		rt_cache_flush(net);
	synchronize_net();
	__remove_nexthop(net, newnh, nullptr);
	nexthop_put(newnh);
	return 0;
}

// Routes over the object, directly or through a group, are announced
// with their new paths.
void nexthop_routes_update(struct net *net, struct nexthop *nh, struct nl_info *info)
{
	auto mark = [nh](bool on) {
		struct fib_info *fi;
		list_for_each_entry(fi, &nh->fi_list, nh_list)
			fi->nh_updated = on;
		struct nh_grp_entry *nhge;
		list_for_each_entry(nhge, &nh->grp_list, nh_list)
			list_for_each_entry(fi, &nhge->nh_parent->fi_list, nh_list)
				fi->nh_updated = on;
	};
	mark(true);
	fib_info_notify_update(net, info);
	mark(false);
}

// Linking into the tree.

int insert_nexthop(struct net *net, struct nexthop *new_nh, struct nh_config *cfg,
		   struct netlink_ext_ack *extack)
{
	struct rb_node **pp = &net_nexthop(net)->rb_root.rb_node, *parent = nullptr;
	bool replace = cfg->nlflags & NLM_F_REPLACE_;
	bool create = cfg->nlflags & NLM_F_CREATE_;
	u32 new_id = new_nh->id;
	int rc = -EEXIST;
	bool replaced = false;
	while (*pp) {
		parent = *pp;
		struct nexthop *nh = rb_entry(parent, struct nexthop, rb_node);
		if (new_id < nh->id) {
			pp = &(*pp)->rb_left;
		} else if (new_id > nh->id) {
			pp = &(*pp)->rb_right;
		} else {
			if (replace) {
				rc = replace_nexthop(net, nh, new_nh, extack);
				if (!rc) {
					new_nh = nh;
					replaced = true;
				}
			}
			goto out;
		}
	}
	if (replace && !create) {
		NL_SET_ERR_MSG(extack, "Replace specified without create and no entry exists");
		rc = -ENOENT;
		goto out;
	}
	rb_link_node(&new_nh->rb_node, parent, pp);
	rb_insert_color(&new_nh->rb_node, &net_nexthop(net)->rb_root);
	rc = 0;
out:
	if (!rc) {
		nh_base_seq_inc(net);
		nexthop_notify(RTM_NEWNEXTHOP, new_nh, &cfg->nlinfo);
		if (replaced && net->ipv4.sysctl_nexthop_compat_mode)
			nexthop_routes_update(net, new_nh, &cfg->nlinfo);
	}
	return rc;
}

// The first id after the last one given that names nothing: 0 when
// every id is taken.
u32 nh_find_unused_id(struct net *net)
{
	struct netns_nexthop *nn = net_nexthop(net);
	u32 id_start = nn->last_id_allocated;
	for (;;) {
		nn->last_id_allocated++;
		if (nn->last_id_allocated == 0)
			nn->last_id_allocated = 1;
		if (nn->last_id_allocated == id_start)
			return 0;
		if (!nexthop_find_by_id(net, nn->last_id_allocated))
			return nn->last_id_allocated;
		if (id_start == 0 && nn->last_id_allocated == 0xFFFFFFFFu)
			return 0;
	}
}

struct nexthop *nexthop_add(struct net *net, struct nh_config *cfg, struct netlink_ext_ack *extack)
{
	if (cfg->nlflags & NLM_F_REPLACE_ && !cfg->nh_id) {
		NL_SET_ERR_MSG(extack, "Replace requires nexthop id");
		return static_cast<struct nexthop *>(ERR_PTR(-EINVAL));
	}
	if (!cfg->nh_id) {
		cfg->nh_id = nh_find_unused_id(net);
		if (!cfg->nh_id) {
			NL_SET_ERR_MSG(extack, "No unused id");
			return static_cast<struct nexthop *>(ERR_PTR(-EINVAL));
		}
	}
	struct nexthop *nh = cfg->nh_grp ? nexthop_create_group(net, cfg) : nexthop_create(net, cfg, extack);
	if (IS_ERR(nh))
		return nh;
	refcount_set(&nh->refcnt, 1);
	nh->id = cfg->nh_id;
	nh->protocol = cfg->nh_protocol;
	nh->net = net;
	int err = insert_nexthop(net, nh, cfg, extack);
	if (err) {
		__remove_nexthop(net, nh, nullptr);
		nexthop_put(nh);
		return static_cast<struct nexthop *>(ERR_PTR(err));
	}
	return nh;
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

// Device events.

void nexthop_flush_dev(struct net_device *dev, unsigned long event)
{
	struct net *net = dev_net(dev);
	struct hlist_head *head = &net_nexthop(net)->devhash[nh_dev_hashfn(unsigned(dev->ifindex))];
	struct nh_info *nhi;
	struct hlist_node *n;
	hlist_for_each_entry_safe(nhi, n, head, dev_hash) {
		if (nhi->fib_nhc.nhc_dev != dev)
			continue;
		if (nhi->reject_nh && (event == NETDEV_DOWN || event == NETDEV_CHANGE))
			continue;
		remove_nexthop(net, nhi->nh_parent, nullptr);
	}
}

void nexthop_sync_mtu(struct net_device *dev, u32 orig_mtu)
{
	struct net *net = dev_net(dev);
	struct hlist_head *head = &net_nexthop(net)->devhash[nh_dev_hashfn(unsigned(dev->ifindex))];
	struct nh_info *nhi;
	hlist_for_each_entry(nhi, head, dev_hash) {
		if (nhi->fib_nhc.nhc_dev == dev && nhi->family == AF_INET)
			fib_nhc_update_mtu(&nhi->fib_nhc, dev->mtu, orig_mtu);
	}
}

int nh_netdev_event(struct notifier_block *, unsigned long event, void *ptr)
{
	struct net_device *dev = netdev_notifier_info_to_dev(ptr);
	// A new namespace's first devices come before its objects' tables.
	struct netns_nexthop *nn = net_nexthop(dev_net(dev));
	if (!nn || !nn->devhash)
		return NOTIFY_DONE;
	switch (event) {
	case NETDEV_DOWN:
	case NETDEV_UNREGISTER:
		nexthop_flush_dev(dev, event);
		break;
	case NETDEV_CHANGE:
		if (!(dev_get_flags(dev) & (IFF_RUNNING | IFF_LOWER_UP)))
			nexthop_flush_dev(dev, event);
		break;
	case NETDEV_CHANGEMTU: {
		auto *info_ext = static_cast<struct netdev_notifier_info_ext *>(ptr);
		nexthop_sync_mtu(dev, info_ext->ext.mtu);
		rt_cache_flush(dev_net(dev));
		break;
	}
	}
	return NOTIFY_DONE;
}

// Namespaces.

void flush_all_nexthops(struct net *net)
{
	struct rb_root *root = &net_nexthop(net)->rb_root;
	struct rb_node *node;
	while ((node = rb_first(root))) {
		struct nexthop *nh = rb_entry(node, struct nexthop, rb_node);
		remove_nexthop(net, nh, nullptr);
		cond_resched();
	}
}

int nexthop_net_init(struct net *net)
{
	struct netns_nexthop *nn = net_nexthop(net);
	nn->devhash = static_cast<struct hlist_head *>(kzalloc(sizeof(struct hlist_head) * NH_DEV_HASHSIZE, GFP_KERNEL));
	if (!nn->devhash)
		return -ENOMEM;
	BLOCKING_INIT_NOTIFIER_HEAD(&nn->notifier_chain);
	return 0;
}

void nexthop_net_exit(struct net *net)
{
	rtnl_lock();
	net_nexthop(net)->dying = true;
	flush_all_nexthops(net);
	rtnl_unlock();
	kfree(net_nexthop(net)->devhash);
	net_nexthop(net)->devhash = nullptr;
}

} // namespace

extern "C" struct netns_nexthop *net_nexthop(struct net *net)
{
	return static_cast<struct netns_nexthop *>(net_generic(net, nexthop_net_id));
}

extern "C" struct nexthop *nexthop_find_by_id(struct net *net, u32 id)
{
	struct rb_node *node = READ_ONCE(net_nexthop(net)->rb_root.rb_node);
	while (node) {
		struct nexthop *nh = rb_entry(node, struct nexthop, rb_node);
		if (id < nh->id)
			node = READ_ONCE(node->rb_left);
		else if (id > nh->id)
			node = READ_ONCE(node->rb_right);
		else
			return nh;
	}
	return nullptr;
}

extern "C" bool nexthop_get(struct nexthop *nh)
{
	return refcount_inc_not_zero(&nh->refcnt);
}

extern "C" void nexthop_put(struct nexthop *nh)
{
	if (refcount_dec_and_test(&nh->refcnt))
		call_rcu(&nh->rcu, nexthop_free_rcu);
}

extern "C" u32 nexthop_id(const struct nexthop *nh)
{
	return nh->id;
}

extern "C" int nexthop_num_path(const struct nexthop *nh)
{
	if (nh->is_group) {
		struct nh_group *nhg = nh_grp_of(nh);
		if (nhg->mpath)
			return nhg->num_nh;
	}
	return 1;
}

extern "C" struct fib_nh_common *nexthop_fib_nhc(struct nexthop *nh, int nhsel)
{
	if (nh->is_group) {
		struct nh_group *nhg = nh_grp_of(nh);
		if (nhsel >= nhg->num_nh)
			return nullptr;
		nh = nhg->nh_entries[nhsel].nh;
	}
	struct nh_info *nhi = nh_info_of(nh);
	return &nhi->fib_nhc;
}

extern "C" struct nexthop *nexthop_select_path(struct nexthop *nh, int hash)
{
	if (!nh->is_group)
		return nh;
	struct nh_group *nhg = nh_grp_of(nh);
	struct nexthop *rc = nullptr;
	for (int i = 0; i < nhg->num_nh; i++) {
		struct nh_grp_entry *nhge = &nhg->nh_entries[i];
		if (hash > atomic_read(&nhge->upper_bound))
			continue;
		struct nh_info *nhi = nh_info_of(nhge->nh);
		if (nhi->fdb_nh)
			return nhge->nh;
		if (nexthop_is_good_nh(nhge->nh))
			return nhge->nh;
		if (!rc)
			rc = nhge->nh;
	}
	return rc;
}

extern "C" bool nexthop_is_blackhole(const struct nexthop *nh)
{
	if (nh->is_group) {
		struct nh_group *nhg = nh_grp_of(nh);
		if (nhg->num_nh > 1)
			return false;
		nh = nhg->nh_entries[0].nh;
	}
	return nh_info_of(nh)->reject_nh;
}

extern "C" struct list_head *nexthop_fi_list(struct nexthop *nh)
{
	return &nh->fi_list;
}

extern "C" int fib_check_nexthop(struct nexthop *nh, u8 scope, struct netlink_ext_ack *extack)
{
	if (nh->is_group) {
		struct nh_group *nhg = nh_grp_of(nh);
		if (nhg->fdb_nh) {
			NL_SET_ERR_MSG(extack, "Route cannot point to a fdb nexthop");
			return -EINVAL;
		}
		if (scope == RT_SCOPE_HOST) {
			NL_SET_ERR_MSG(extack, "Route with host scope can not have multiple nexthops");
			return -EINVAL;
		}
		nh = nhg->nh_entries[0].nh;
	}
	struct nh_info *nhi = nh_info_of(nh);
	if (nhi->fdb_nh) {
		NL_SET_ERR_MSG(extack, "Route cannot point to a fdb nexthop");
		return -EINVAL;
	}
	if (scope == RT_SCOPE_HOST && nhi->fib_nhc.nhc_gw_family) {
		NL_SET_ERR_MSG(extack, "Route with host scope can not have a gateway");
		return -EINVAL;
	}
	if ((nh->nh_flags & RTNH_F_ONLINK) && scope >= RT_SCOPE_LINK) {
		NL_SET_ERR_MSG(extack, "Scope mismatch with nexthop");
		return -EINVAL;
	}
	return 0;
}

extern "C" int register_nexthop_notifier(struct net *net, struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&net_nexthop(net)->notifier_chain, nb);
}

extern "C" int unregister_nexthop_notifier(struct net *net, struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&net_nexthop(net)->notifier_chain, nb);
}

extern "C" int nexthop_init(void)
{
	nexthop_net_ops.init = nexthop_net_init;
	nexthop_net_ops.exit = nexthop_net_exit;
	nexthop_net_ops.id = &nexthop_net_id;
	nexthop_net_ops.size = sizeof(struct netns_nexthop);
	register_pernet_subsys(&nexthop_net_ops);
	nh_netdev_notifier.notifier_call = nh_netdev_event;
	register_netdevice_notifier(&nh_netdev_notifier);

	rtnl_register(PF_UNSPEC, RTM_NEWNEXTHOP, rtm_new_nexthop, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_DELNEXTHOP, rtm_del_nexthop, nullptr, 0);
	rtnl_register(PF_UNSPEC, RTM_GETNEXTHOP, rtm_get_nexthop, rtm_dump_nexthop, 0);
	rtnl_register(PF_INET, RTM_NEWNEXTHOP, rtm_new_nexthop, nullptr, 0);
	rtnl_register(PF_INET, RTM_GETNEXTHOP, nullptr, rtm_dump_nexthop, 0);
	return 0;
}

namespace {

int __init nexthop_initcall(void)
{
	return nexthop_init();
}
subsys_initcall(nexthop_initcall);

} // namespace
