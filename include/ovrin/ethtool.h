// Device settings and statistics operations (ethtool), as the device
// core uses them: the driver's table, checked at registration, the empty
// table of devices without one, and the SIOCETHTOOL entry.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>

struct net;
struct net_device;
struct ifreq;
struct ethtool_ts_info;

struct ethtool_ops {
	u32 (*get_link)(struct net_device *dev);
	int (*get_ts_info)(struct net_device *dev, struct ethtool_ts_info *info);
};

__BEGIN_DECLS
// Every operation absent.
extern const struct ethtool_ops default_ethtool_ops;
// Whether a driver's table is consistent: 0 or a negative errno.
int ethtool_check_ops(const struct ethtool_ops *ops);
// One SIOCETHTOOL request on the named device (routing-netlink lock held).
int dev_ethtool(struct net *net, struct ifreq *ifr, user_ptr<void> useraddr);
u32 ethtool_op_get_link(struct net_device *dev);
int ethtool_op_get_ts_info(struct net_device *dev, struct ethtool_ts_info *info);
__END_DECLS
