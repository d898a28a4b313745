// Inside the ethtool interfaces: what the ioctl and netlink sides share.
#pragma once

#include <ovrin/ethtool.h>
#include <ovrin/netdevice.h>

// The PHY layer serves the PHY statistics of a device: it has a PHY, the
// driver does not count them itself and the PHY layer is running.
inline bool ethtool_phy_stats_from_phy(const struct net_device *dev)
{
	return dev->phydev && !dev->ethtool_ops->get_ethtool_phy_stats && ethtool_phy_ops;
}

// The features no request may change.
constexpr netdev_features_t ETHTOOL_NEVER_CHANGE = NETIF_F_VLAN_CHALLENGED | NETIF_F_LLTX | NETIF_F_NETNS_LOCAL;
