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

// What SIOCETHTOOL's ETHTOOL_GDRVINFO reports of a driver.
struct ethtool_drvinfo {
	u32 cmd;
	char driver[32];
	char version[32];
	char fw_version[32];
	char bus_info[32];
	char erom_version[32];
	char reserved2[12];
	u32 n_priv_flags;
	u32 n_stats;
	u32 testinfo_len;
	u32 eedump_len;
	u32 regdump_len;
};
static_assert(sizeof(struct ethtool_drvinfo) == 196);

struct ethtool_ops {
	void (*get_drvinfo)(struct net_device *dev, struct ethtool_drvinfo *info);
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
