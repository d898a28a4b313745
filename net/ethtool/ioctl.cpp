// SIOCETHTOOL: the dispatcher (device, command word, the administrator's
// right for every command that changes or reveals secrets, the driver's
// begin and complete around the handler, a change of the active features
// announced afterwards).  The handlers live with their group: ioctl_link,
// ioctl_features, ioctl_rxfh and ioctl_diag.
#include "ioctl.h"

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

// The commands anyone may run: bit n for command n.
constexpr u32 bit(u32 n)
{
	return 1u << (n % 32);
}

constexpr u32 unprivileged_cmds[3] = {
	bit(0x01) | bit(0x03) | bit(0x07) | bit(0x0a) | bit(0x0e) | bit(0x10) | bit(0x12) | bit(0x14) | bit(0x16) |
		bit(0x18) | bit(0x1b) | bit(0x1d) | bit(0x1e),
	bit(0x20) | bit(0x21) | bit(0x23) | bit(0x25) | bit(0x27) | bit(0x29) | bit(0x2b) | bit(0x2d) | bit(0x2e) |
		bit(0x2f) | bit(0x30) | bit(0x37) | bit(0x38) | bit(0x3a) | bit(0x3c),
	bit(0x41) | bit(0x44) | bit(0x46) | bit(0x48) | bit(0x4a) | bit(0x4c) | bit(0x4e) | bit(0x50),
};

bool unprivileged(u32 cmd)
{
	return cmd < 96 && (unprivileged_cmds[cmd / 32] & bit(cmd));
}

int run(const struct ethtool_ioctl_req &r)
{
	struct net_device *dev = r.dev;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	switch (r.cmd) {
	case ETHTOOL_CMD_GET_SETTINGS:
		return ethtool_ioctl_get_settings(r);
	case ETHTOOL_CMD_SET_SETTINGS:
		return ethtool_ioctl_set_settings(r);
	case ETHTOOL_CMD_GET_DRVINFO:
		return ethtool_ioctl_get_drvinfo(r);
	case ETHTOOL_CMD_GET_REGS:
		return ethtool_ioctl_get_regs(r);
	case ETHTOOL_CMD_GET_WOL:
		return ethtool_ioctl_get_wol(r);
	case ETHTOOL_CMD_SET_WOL:
		return ethtool_ioctl_set_wol(r);
	case ETHTOOL_CMD_GET_MSGLEVEL:
		return ethtool_get_value(dev, r.uaddr, r.cmd, ops->get_msglevel);
	case ETHTOOL_CMD_SET_MSGLEVEL:
		return ethtool_ioctl_set_msglevel(r);
	case ETHTOOL_CMD_RESTART_AUTONEG:
		return ops->nway_reset ? ops->nway_reset(dev) : -EOPNOTSUPP;
	case ETHTOOL_CMD_GET_LINK:
		return ethtool_ioctl_get_link(r);
	case ETHTOOL_CMD_GET_EEPROM:
		return ethtool_ioctl_get_eeprom(r);
	case ETHTOOL_CMD_SET_EEPROM:
		return ethtool_ioctl_set_eeprom(r);
	case ETHTOOL_CMD_GET_COALESCE:
		return ethtool_ioctl_get_coalesce(r);
	case ETHTOOL_CMD_SET_COALESCE:
		return ethtool_ioctl_set_coalesce(r);
	case ETHTOOL_CMD_GET_RINGS:
		return ethtool_ioctl_get_rings(r);
	case ETHTOOL_CMD_SET_RINGS:
		return ethtool_ioctl_set_rings(r);
	case ETHTOOL_CMD_GET_PAUSE:
		return ethtool_ioctl_get_pause(r);
	case ETHTOOL_CMD_SET_PAUSE:
		return ethtool_ioctl_set_pause(r);
	case ETHTOOL_CMD_GET_RX_CSUM:
	case ETHTOOL_CMD_GET_TX_CSUM:
	case ETHTOOL_CMD_GET_SG:
	case ETHTOOL_CMD_GET_TSO:
	case ETHTOOL_CMD_GET_GSO:
	case ETHTOOL_CMD_GET_GRO:
		return ethtool_ioctl_get_one_feature(r);
	case ETHTOOL_CMD_SET_RX_CSUM:
	case ETHTOOL_CMD_SET_TX_CSUM:
	case ETHTOOL_CMD_SET_SG:
	case ETHTOOL_CMD_SET_TSO:
	case ETHTOOL_CMD_SET_GSO:
	case ETHTOOL_CMD_SET_GRO:
		return ethtool_ioctl_set_one_feature(r);
	case ETHTOOL_CMD_SELF_TEST:
		return ethtool_ioctl_self_test(r);
	case ETHTOOL_CMD_GET_STRINGS:
		return ethtool_ioctl_get_strings(r);
	case ETHTOOL_CMD_IDENTIFY:
		return ethtool_ioctl_identify(r);
	case ETHTOOL_CMD_GET_STATS:
		return ethtool_ioctl_get_stats(r);
	case ETHTOOL_CMD_GET_PERM_ADDR:
		return ethtool_ioctl_get_perm_addr(r);
	case ETHTOOL_CMD_GET_FLAGS:
		return ethtool_get_value(dev, r.uaddr, r.cmd, ethtool_ioctl_get_flags);
	case ETHTOOL_CMD_SET_FLAGS:
		return ethtool_ioctl_set_flags(r);
	case ETHTOOL_CMD_GET_PRIV_FLAGS:
		return ethtool_get_value(dev, r.uaddr, r.cmd, ops->get_priv_flags);
	case ETHTOOL_CMD_SET_PRIV_FLAGS:
		return ethtool_ioctl_set_priv_flags(r);
	case ETHTOOL_CMD_GET_RX_FLOW_HASH:
	case ETHTOOL_CMD_GET_RX_RINGS:
	case ETHTOOL_CMD_GET_RX_RULE_COUNT:
	case ETHTOOL_CMD_GET_RX_RULE:
	case ETHTOOL_CMD_GET_RX_RULE_ALL:
		return ethtool_ioctl_get_rxnfc(r);
	case ETHTOOL_CMD_SET_RX_FLOW_HASH:
	case ETHTOOL_CMD_DEL_RX_RULE:
	case ETHTOOL_CMD_INS_RX_RULE:
		return ethtool_ioctl_set_rxnfc(r);
	case ETHTOOL_CMD_FLASH_DEVICE:
		return ethtool_ioctl_flash_device(r);
	case ETHTOOL_CMD_RESET:
		return ethtool_ioctl_reset(r);
	case ETHTOOL_CMD_GET_SSET_INFO:
		return ethtool_ioctl_get_sset_info(r);
	case ETHTOOL_CMD_GET_RXFH_INDIR:
		return ethtool_ioctl_get_rxfh_indir(r);
	case ETHTOOL_CMD_SET_RXFH_INDIR:
		return ethtool_ioctl_set_rxfh_indir(r);
	case ETHTOOL_CMD_GET_FEATURES:
		return ethtool_ioctl_get_features(r);
	case ETHTOOL_CMD_SET_FEATURES:
		return ethtool_ioctl_set_features(r);
	case ETHTOOL_CMD_GET_CHANNELS:
		return ethtool_ioctl_get_channels(r);
	case ETHTOOL_CMD_SET_CHANNELS:
		return ethtool_ioctl_set_channels(r);
	case ETHTOOL_CMD_SET_DUMP:
	case ETHTOOL_CMD_GET_DUMP_FLAG:
	case ETHTOOL_CMD_GET_DUMP_DATA:
		return ethtool_ioctl_dump(r);
	case ETHTOOL_CMD_GET_TS_INFO:
		return ethtool_ioctl_get_ts_info(r);
	case ETHTOOL_CMD_GET_MODULE_INFO:
		return ethtool_ioctl_get_module_info(r);
	case ETHTOOL_CMD_GET_MODULE_EEPROM:
		return ethtool_ioctl_get_module_eeprom(r);
	case ETHTOOL_CMD_GET_EEE:
		return ethtool_ioctl_get_eee(r);
	case ETHTOOL_CMD_SET_EEE:
		return ethtool_ioctl_set_eee(r);
	case ETHTOOL_CMD_GET_RSS:
		return ethtool_ioctl_get_rxfh(r);
	case ETHTOOL_CMD_SET_RSS:
		return ethtool_ioctl_set_rxfh(r);
	case ETHTOOL_CMD_GET_TUNABLE:
	case ETHTOOL_CMD_SET_TUNABLE:
		return ethtool_ioctl_tunable(r, false, r.cmd == ETHTOOL_CMD_SET_TUNABLE);
	case ETHTOOL_CMD_GET_PHY_TUNABLE:
	case ETHTOOL_CMD_SET_PHY_TUNABLE:
		return ethtool_ioctl_tunable(r, true, r.cmd == ETHTOOL_CMD_SET_PHY_TUNABLE);
	case ETHTOOL_CMD_GET_PHY_STATS:
		return ethtool_ioctl_get_phy_stats(r);
	case ETHTOOL_CMD_PER_QUEUE:
		return ethtool_ioctl_per_queue(r);
	case ETHTOOL_CMD_GET_LINK_KSETTINGS:
		return ethtool_ioctl_get_link_ksettings(r);
	case ETHTOOL_CMD_SET_LINK_KSETTINGS:
		return ethtool_ioctl_set_link_ksettings(r);
	case ETHTOOL_CMD_GET_FEC:
		return ethtool_ioctl_get_fec(r);
	case ETHTOOL_CMD_SET_FEC:
		return ethtool_ioctl_set_fec(r);
	}
	return -EOPNOTSUPP;
}

} // namespace

extern "C" int dev_ethtool(struct net *net, struct ifreq *ifr, user_ptr<void> useraddr)
{
	struct net_device *dev = __dev_get_by_name(net, ifr->ifr_name);
	if (!dev || !netif_device_present(dev))
		return -ENODEV;
	struct ethtool_ioctl_req r = {.dev = dev, .uaddr = useraddr, .cmd = 0, .sub_cmd = 0, .features = 0};
	if (copy_from_user(&r.cmd, useraddr, sizeof r.cmd))
		return -EFAULT;
	r.sub_cmd = r.cmd;
	if (r.cmd == ETHTOOL_CMD_PER_QUEUE && copy_from_user(&r.sub_cmd, at(useraddr, 4), sizeof r.sub_cmd))
		return -EFAULT;
	if (!unprivileged(r.sub_cmd) && !ns_capable(net->user_ns, CAP_NET_ADMIN))
		return -EPERM;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	if (ops->begin) {
		int rc = ops->begin(dev);
		if (rc < 0)
			return rc;
	}
	r.features = dev->features;
	int rc = run(r);
	if (ops->complete)
		ops->complete(dev);
	if (r.features != dev->features)
		netdev_features_change(dev);
	return rc;
}
