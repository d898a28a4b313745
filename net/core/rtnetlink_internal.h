// What routing netlink's dispatcher (rtnetlink.cpp) and its link
// messages share: the handlers it registers, and between the link
// messages' files (rtnetlink_link*.cpp) the parsing, the checks and what
// a link message says of a device.
#pragma once

#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>

struct ifinfomsg;
struct net_device;

__BEGIN_DECLS
int rtnl_getlink(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int rtnl_dump_ifinfo(struct sk_buff *skb, struct netlink_callback *cb);
int rtnl_newlink(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int rtnl_setlink(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int rtnl_dellink(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
// Alternative names (rtnetlink_linkprop.cpp).
int rtnl_newlinkprop(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int rtnl_dellinkprop(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
// Namespace ids (rtnetlink_nsid.cpp).
int rtnl_net_newid(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int rtnl_net_getid(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int rtnl_net_dumpid(struct sk_buff *skb, struct netlink_callback *cb);
__END_DECLS

// What a link message says (rtnetlink_link_info.cpp).  The operational
// state a device reports.
u8 rtnl_operstate(const struct net_device *dev);
// The most a link message about the device may take.
size_t if_nlmsg_size(const struct net_device *dev);
// A link message about the device; netnsid: the id by which the asker
// named the device's namespace, told back in IFLA_IF_NETNSID (none when
// negative); ext_mask: IFLA_EXT_MASK's RTEXT_FILTER_* bits.
int fill_ifinfo(struct sk_buff *skb, struct net_device *dev, int type, u32 pid, u32 seq, unsigned int change,
		unsigned int flags, int netnsid = -1, u32 ext_mask = 0);
const struct rtnl_af_ops *af_ops_get(int family);
// Every family a request's IFLA_AF_SPEC names must exist and accept what
// it is given, before anything changes.
int validate_af_spec(const struct net_device *dev, const struct nlattr *af_spec, struct netlink_ext_ack *extack);

// What link requests change (rtnetlink_link_set.cpp).  A link message's
// attributes by the link policy (validate: NL_VALIDATE_*).
int link_parse(const struct nlmsghdr *nlh, struct nlattr **tb, unsigned int validate, struct netlink_ext_ack *extack);
// -EOPNOTSUPP, with the reason, for an attribute that does not act on a
// device being made (creating) or on one there is.
int link_refuse_unsupported(struct nlattr **tb, bool creating, struct netlink_ext_ack *extack);
// The namespace a link request is about, referenced: the sender's own,
// or the one its IFLA_TARGET_NETNSID names when the sender administers it
// there (netnsid then that id, else -1).
struct net *link_target_net(struct sock *sender, struct net *net, struct nlattr **tb, int *netnsid,
			    struct netlink_ext_ack *extack);
// The device a link request names in net: by index when it gives one,
// else by IFLA_IFNAME, else by IFLA_ALT_IFNAME; nullptr when it names
// none or there is none.
struct net_device *link_request_dev(struct net *net, const struct ifinfomsg *ifm, struct nlattr **tb);
// The flags a request asks for: ifi_flags where ifi_change says, the
// device's own elsewhere (all of ifi_flags when ifi_change is 0).
unsigned int combine_flags(const struct net_device *dev, const struct ifinfomsg *ifm);
// The checks of a request that makes a device in net, and what of it
// rtnl_create_link sets (group, link mode, operational state,
// segmentation limits).
int link_check_new(struct net *net, struct nlattr **tb, struct netlink_ext_ack *extack);
void link_apply_new(struct net_device *dev, struct nlattr **tb);
// Changes what a request asks of a device there is: everything is checked
// first, the device moves first when the request gives it a namespace
// (not undone), and what was changed after goes back when a later change
// fails.
int do_setlink(const struct sk_buff *skb, struct net_device *dev, const struct ifinfomsg *ifm, struct nlattr **tb,
	       const char *ifname, struct netlink_ext_ack *extack);
