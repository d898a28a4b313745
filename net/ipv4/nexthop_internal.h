// What the nexthop objects (nexthop.cpp) and their routing-netlink side
// (nexthop_netlink.cpp) share: a new-nexthop request as parsed, the
// object's two views, and the calls each side makes on the other.
#pragma once

#include <ovrin/netlink.h>
#include <ovrin/nexthop.h>
#include <ovrin/rtnetlink.h>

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

static inline struct nh_info *nh_info_of(const struct nexthop *nh)
{
	return READ_ONCE(nh->nh_info);
}

static inline struct nh_group *nh_grp_of(const struct nexthop *nh)
{
	return READ_ONCE(nh->nh_grp);
}

__BEGIN_DECLS
// nexthop.cpp: the objects' table.
void remove_nexthop(struct net *net, struct nexthop *nh, struct nl_info *nlinfo);
struct nexthop *nexthop_add(struct net *net, struct nh_config *cfg, struct netlink_ext_ack *extack);
// nexthop_netlink.cpp: the notifications and the handlers.
void nexthop_notify(int event, struct nexthop *nh, const struct nl_info *info);
int rtm_new_nexthop(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int rtm_del_nexthop(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int rtm_get_nexthop(struct sk_buff *in_skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int rtm_dump_nexthop(struct sk_buff *skb, struct netlink_callback *cb);
__END_DECLS
