// What the DCB netlink files share: the command handlers (each appends
// its attributes to the reply after the dcbmsg; the dispatcher hands them
// only devices with DCB operations), the reply builder, the report
// builders and the notification.
#pragma once

#include <ovrin/dcbnl.h>
#include <ovrin/netlink.h>

struct netlink_ext_ack;

typedef int (*dcbnl_handler)(struct net_device *dev, struct nlmsghdr *nlh, u32 seq, struct nlattr **tb,
			     struct sk_buff *skb);

__BEGIN_DECLS
int dcb_doit(struct sk_buff *skb, struct nlmsghdr *nlh, struct netlink_ext_ack *extack);
struct sk_buff *dcbnl_newmsg(int type, u8 cmd, u32 port, u32 seq, u32 flags, struct nlmsghdr **nlhp);

int dcbnl_ieee_set(struct net_device *dev, struct nlmsghdr *nlh, u32 seq, struct nlattr **tb, struct sk_buff *skb);
int dcbnl_ieee_get(struct net_device *dev, struct nlmsghdr *nlh, u32 seq, struct nlattr **tb, struct sk_buff *skb);
int dcbnl_ieee_del(struct net_device *dev, struct nlmsghdr *nlh, u32 seq, struct nlattr **tb, struct sk_buff *skb);
int dcbnl_cee_get(struct net_device *dev, struct nlmsghdr *nlh, u32 seq, struct nlattr **tb, struct sk_buff *skb);

int dcbnl_ieee_fill(struct sk_buff *skb, struct net_device *dev);
int dcbnl_cee_fill(struct sk_buff *skb, struct net_device *dev);
int dcbnl_cee_pg_fill(struct sk_buff *skb, struct net_device *dev, int dir);
int dcbnl_build_peer_app(struct net_device *dev, struct sk_buff *skb, int app_nested_type, int app_info_type,
			 int app_entry_type);
int dcbnl_notify(struct net_device *dev, int event, int cmd, u32 seq, u32 portid, int dcbx_ver);
__END_DECLS

// One CEE application as a DCB_ATTR_APP nest (id type, id, priority):
// 0, or -EMSGSIZE with nothing of it left in the message.
int dcbnl_put_cee_app(struct sk_buff *skb, const struct dcb_app &app);
