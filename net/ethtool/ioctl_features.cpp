// SIOCETHTOOL's offload features: the feature words, the one-feature
// commands, the legacy flag word and the driver's private flags.
#include "ioctl.h"

#include "common.h"

#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/device.h>
#include <ovrin/devlink.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/net_namespace.h>
#include <ovrin/netdevice.h>
#include <ovrin/phy.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/capability.h>

namespace {

netdev_features_t feature_mask(u32 cmd)
{
	switch (cmd) {
	case ETHTOOL_CMD_GET_RX_CSUM:
	case ETHTOOL_CMD_SET_RX_CSUM:
		return NETIF_F_RXCSUM;
	case ETHTOOL_CMD_GET_TX_CSUM:
	case ETHTOOL_CMD_SET_TX_CSUM:
		return NETIF_F_IP_CSUM | NETIF_F_HW_CSUM | NETIF_F_IPV6_CSUM | __NETIF_F(FCOE_CRC) | NETIF_F_SCTP_CRC;
	case ETHTOOL_CMD_GET_SG:
	case ETHTOOL_CMD_SET_SG:
		return NETIF_F_SG | NETIF_F_FRAGLIST;
	case ETHTOOL_CMD_GET_TSO:
	case ETHTOOL_CMD_SET_TSO:
		return NETIF_F_TSO | NETIF_F_TSO_ECN | NETIF_F_TSO_MANGLEID | NETIF_F_TSO6;
	case ETHTOOL_CMD_GET_GSO:
	case ETHTOOL_CMD_SET_GSO:
		return NETIF_F_GSO;
	case ETHTOOL_CMD_GET_GRO:
	case ETHTOOL_CMD_SET_GRO:
		return NETIF_F_GRO;
	}
	BUG();
}

constexpr netdev_features_t NO_FEATURE = ~((netdev_features_t(1) << 60) - 1);

// The legacy flag word and the features it stands for.
constexpr struct {
	u32 flag;
	netdev_features_t feature;
} flag_features[] = {
	{ETH_FLAG_TXVLAN, NETIF_F_HW_VLAN_CTAG_TX},
	{ETH_FLAG_RXVLAN, __NETIF_F(HW_VLAN_CTAG_RX)},
	{ETH_FLAG_LRO, NETIF_F_LRO},
	{ETH_FLAG_NTUPLE, __NETIF_F(NTUPLE)},
	{ETH_FLAG_RXHASH, NETIF_F_RXHASH},
};

} // namespace

int ethtool_ioctl_get_features(const struct ethtool_ioctl_req &r)
{
	struct net_device *dev = r.dev;
	struct ethtool_get_features_block blocks[ETHTOOL_DEV_FEATURE_WORDS] = {
		{u32(dev->hw_features), u32(dev->wanted_features), u32(r.features), u32(ETHTOOL_NEVER_CHANGE)},
		{u32(dev->hw_features >> 32), u32(dev->wanted_features >> 32), u32(r.features >> 32), 0},
	};
	u32 size;
	if (copy_in(&size, at(r.uaddr, 4), sizeof size))
		return -EFAULT;
	struct ethtool_gfeatures head = {ETHTOOL_CMD_GET_FEATURES, ETHTOOL_DEV_FEATURE_WORDS};
	if (copy_out(r.uaddr, &head, sizeof head))
		return -EFAULT;
	size = size < ETHTOOL_DEV_FEATURE_WORDS ? size : ETHTOOL_DEV_FEATURE_WORDS;
	return copy_out(at(r.uaddr, sizeof head), blocks, size * sizeof blocks[0]) ? -EFAULT : 0;
}

int ethtool_ioctl_set_features(const struct ethtool_ioctl_req &r)
{
	struct net_device *dev = r.dev;
	struct ethtool_sfeatures head;
	if (copy_in(&head, r.uaddr, sizeof head))
		return -EFAULT;
	if (head.size != ETHTOOL_DEV_FEATURE_WORDS)
		return -EINVAL;
	struct ethtool_set_features_block blocks[ETHTOOL_DEV_FEATURE_WORDS];
	if (copy_in(blocks, at(r.uaddr, sizeof head), sizeof blocks))
		return -EFAULT;
	netdev_features_t valid = blocks[0].valid | netdev_features_t(blocks[1].valid) << 32;
	netdev_features_t wanted = blocks[0].requested | netdev_features_t(blocks[1].requested) << 32;
	if (valid & (ETHTOOL_NEVER_CHANGE | NO_FEATURE))
		return -EINVAL;
	int ret = 0;
	if (valid & ~dev->hw_features) {
		valid &= dev->hw_features;
		ret |= ETHTOOL_F_UNSUPPORTED;
	}
	dev->wanted_features = (dev->wanted_features & ~valid) | (wanted & valid);
	__netdev_update_features(dev);
	if ((dev->wanted_features ^ dev->features) & valid)
		ret |= ETHTOOL_F_WISH;
	return ret;
}

int ethtool_ioctl_get_one_feature(const struct ethtool_ioctl_req &r)
{
	struct ethtool_value v = {r.cmd, (r.features & feature_mask(r.cmd)) ? 1u : 0u};
	return copy_out(r.uaddr, &v, sizeof v) ? -EFAULT : 0;
}

int ethtool_ioctl_set_one_feature(const struct ethtool_ioctl_req &r)
{
	struct ethtool_value v;
	if (copy_in(&v, r.uaddr, sizeof v))
		return -EFAULT;
	netdev_features_t mask = feature_mask(r.cmd) & r.dev->hw_features;
	if (!mask)
		return -EOPNOTSUPP;
	if (v.data)
		r.dev->wanted_features |= mask;
	else
		r.dev->wanted_features &= ~mask;
	__netdev_update_features(r.dev);
	return 0;
}

u32 ethtool_ioctl_get_flags(struct net_device *dev)
{
	u32 flags = 0;
	for (auto &f : flag_features)
		if (dev->features & f.feature)
			flags |= f.flag;
	return flags;
}

int ethtool_ioctl_set_flags(const struct ethtool_ioctl_req &r)
{
	struct ethtool_value v;
	if (copy_in(&v, r.uaddr, sizeof v))
		return -EFAULT;
	struct net_device *dev = r.dev;
	u32 known = 0;
	netdev_features_t mapped = 0, wanted = 0;
	for (auto &f : flag_features) {
		known |= f.flag;
		mapped |= f.feature;
		if (v.data & f.flag)
			wanted |= f.feature;
	}
	if (v.data & ~known)
		return -EINVAL;
	netdev_features_t changed = (wanted ^ dev->features) & mapped;
	if (changed & ~dev->hw_features)
		return (changed & dev->hw_features) ? -EINVAL : -EOPNOTSUPP;
	dev->wanted_features = (dev->wanted_features & ~changed) | (wanted & changed);
	__netdev_update_features(dev);
	return 0;
}

int ethtool_ioctl_set_priv_flags(const struct ethtool_ioctl_req &r)
{
	if (!r.dev->ethtool_ops->set_priv_flags)
		return -EOPNOTSUPP;
	struct ethtool_value v;
	if (copy_in(&v, r.uaddr, sizeof v))
		return -EFAULT;
	int ret = r.dev->ethtool_ops->set_priv_flags(r.dev, v.data);
	return ret ? ret : notify_if(0, r.dev, ETHTOOL_MSG_PRIVFLAGS_NTF);
}
