// What routing netlink's dispatcher (rtnetlink.cpp) and its link
// messages (rtnetlink_link.cpp) share: the link handlers it registers.
#pragma once

#include <ovrin/netlink.h>
#include <ovrin/rtnetlink.h>

__BEGIN_DECLS
int rtnl_getlink(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int rtnl_dump_ifinfo(struct sk_buff *skb, struct netlink_callback *cb);
int rtnl_newlink(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int rtnl_setlink(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
int rtnl_dellink(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
__END_DECLS
