// The SIOCETHTOOL handlers' shared parts: the request the dispatcher
// hands each handler, the user-copy shorthands they all use, and the
// handlers of each group, which the dispatcher (ioctl.cpp) calls.
#pragma once

#include "common.h"

#include <ovrin/netdevice.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

// What the dispatcher hands each handler.
struct ethtool_ioctl_req {
	struct net_device *dev;
	user_ptr<void> uaddr;
	u32 cmd;
	u32 sub_cmd;
	// The active features after the driver's begin.
	netdev_features_t features;
};

static inline user_ptr<void> at(user_ptr<void> base, size_t offset)
{
	return base.cast<u8>() + long(offset);
}

static inline bool copy_in(void *dst, user_ptr<const void> src, size_t len)
{
	return copy_from_user(dst, src, len) != 0;
}

static inline bool copy_out(user_ptr<void> dst, const void *src, size_t len)
{
	return copy_to_user(dst, src, len) != 0;
}

// A record zeroed, its cmd set, then filled: the shape of most reads.
template <class T>
static inline T answer(u32 cmd)
{
	T rec;
	memset(&rec, 0, sizeof rec);
	rec.cmd = cmd;
	return rec;
}

static inline int notify_if(int ret, struct net_device *dev, unsigned int type)
{
	if (ret >= 0)
		ethtool_notify(dev, type, nullptr);
	return ret;
}

__BEGIN_DECLS
// ioctl_link.cpp
int ethtool_ioctl_get_settings(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_settings(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_link_ksettings(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_link_ksettings(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_drvinfo(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_wol(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_wol(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_msglevel(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_link(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_coalesce(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_coalesce(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_rings(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_rings(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_pause(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_pause(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_channels(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_channels(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_eee(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_eee(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_fec(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_fec(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_ts_info(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_tunable(const struct ethtool_ioctl_req &r, bool phy, bool set);
int ethtool_ioctl_per_queue(const struct ethtool_ioctl_req &r);
// ioctl_features.cpp
int ethtool_ioctl_get_features(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_features(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_one_feature(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_one_feature(const struct ethtool_ioctl_req &r);
u32 ethtool_ioctl_get_flags(struct net_device *dev);
int ethtool_ioctl_set_flags(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_priv_flags(const struct ethtool_ioctl_req &r);
// ioctl_rxfh.cpp
int ethtool_ioctl_get_rxnfc(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_rxnfc(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_rxfh_indir(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_rxfh_indir(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_rxfh(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_rxfh(const struct ethtool_ioctl_req &r);
// ioctl_diag.cpp
int ethtool_ioctl_get_regs(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_eeprom(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_set_eeprom(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_module_info(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_module_eeprom(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_self_test(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_strings(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_sset_info(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_stats(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_phy_stats(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_identify(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_get_perm_addr(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_flash_device(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_reset(const struct ethtool_ioctl_req &r);
int ethtool_ioctl_dump(const struct ethtool_ioctl_req &r);
__END_DECLS
