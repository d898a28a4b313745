// What both ethtool interfaces share: the fixed string tables, link-mode
// speeds, string-set counts, the guarded link and link-settings reads,
// the highest ring of the RSS indirection table, timestamping
// capabilities, the PHY layer's operations and the registration check.
#include "common.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/mm.h>
#include <ovrin/netdevice.h>
#include <ovrin/phy.h>
#include <ovrin/printk.h>
#include <ovrin/rtnetlink.h>
#include <ovrin/string.h>

extern "C" {

const char netdev_features_strings[NETDEV_FEATURE_STRINGS][ETH_GSTRING_LEN] = {
	"tx-scatter-gather",
	"tx-checksum-ipv4",
	"",
	"tx-checksum-ip-generic",
	"tx-checksum-ipv6",
	"highdma",
	"tx-scatter-gather-fraglist",
	"tx-vlan-hw-insert",
	"rx-vlan-hw-parse",
	"rx-vlan-filter",
	"vlan-challenged",
	"tx-generic-segmentation",
	"tx-lockless",
	"netns-local",
	"rx-gro",
	"rx-lro",
	"tx-tcp-segmentation",
	"tx-gso-robust",
	"tx-tcp-ecn-segmentation",
	"tx-tcp-mangleid-segmentation",
	"tx-tcp6-segmentation",
	"tx-fcoe-segmentation",
	"tx-gre-segmentation",
	"tx-gre-csum-segmentation",
	"tx-ipxip4-segmentation",
	"tx-ipxip6-segmentation",
	"tx-udp_tnl-segmentation",
	"tx-udp_tnl-csum-segmentation",
	"tx-gso-partial",
	"tx-tunnel-remcsum-segmentation",
	"tx-sctp-segmentation",
	"tx-esp-segmentation",
	"",
	"tx-udp-segmentation",
	"tx-gso-list",
	"tx-checksum-fcoe-crc",
	"tx-checksum-sctp",
	"fcoe-mtu",
	"rx-ntuple-filter",
	"rx-hashing",
	"rx-checksum",
	"tx-nocache-copy",
	"loopback",
	"rx-fcs",
	"rx-all",
	"tx-vlan-stag-hw-insert",
	"rx-vlan-stag-hw-parse",
	"rx-vlan-stag-filter",
	"l2-fwd-offload",
	"hw-tc-offload",
	"esp-hw-offload",
	"esp-tx-csum-hw-offload",
	"rx-udp_tunnel-port-offload",
	"tls-hw-tx-offload",
	"tls-hw-rx-offload",
	"rx-gro-hw",
	"tls-hw-record",
	"rx-gro-list",
	"macsec-hw-offload",
	"rx-udp-gro-forwarding",
};

const char rss_hash_func_strings[ETH_RSS_HASH_FUNCS_COUNT][ETH_GSTRING_LEN] = {
	"toeplitz",
	"xor",
	"crc32",
};

const char tunable_strings[__ETHTOOL_TUNABLE_COUNT][ETH_GSTRING_LEN] = {
	"Unspec",
	"rx-copybreak",
	"tx-copybreak",
	"pfc-prevention-tout",
};

const char phy_tunable_strings[__ETHTOOL_PHY_TUNABLE_COUNT][ETH_GSTRING_LEN] = {
	"Unspec",
	"phy-downshift",
	"phy-fast-link-down",
	"phy-energy-detect-power-down",
};

const char link_mode_names[__ETHTOOL_LINK_MODE_MASK_NBITS][ETH_GSTRING_LEN] = {
	"10baseT/Half",
	"10baseT/Full",
	"100baseT/Half",
	"100baseT/Full",
	"1000baseT/Half",
	"1000baseT/Full",
	"Autoneg",
	"TP",
	"AUI",
	"MII",
	"FIBRE",
	"BNC",
	"10000baseT/Full",
	"Pause",
	"Asym_Pause",
	"2500baseX/Full",
	"Backplane",
	"1000baseKX/Full",
	"10000baseKX4/Full",
	"10000baseKR/Full",
	"10000baseR_FEC",
	"20000baseMLD2/Full",
	"20000baseKR2/Full",
	"40000baseKR4/Full",
	"40000baseCR4/Full",
	"40000baseSR4/Full",
	"40000baseLR4/Full",
	"56000baseKR4/Full",
	"56000baseCR4/Full",
	"56000baseSR4/Full",
	"56000baseLR4/Full",
	"25000baseCR/Full",
	"25000baseKR/Full",
	"25000baseSR/Full",
	"50000baseCR2/Full",
	"50000baseKR2/Full",
	"100000baseKR4/Full",
	"100000baseSR4/Full",
	"100000baseCR4/Full",
	"100000baseLR4_ER4/Full",
	"50000baseSR2/Full",
	"1000baseX/Full",
	"10000baseCR/Full",
	"10000baseSR/Full",
	"10000baseLR/Full",
	"10000baseLRM/Full",
	"10000baseER/Full",
	"2500baseT/Full",
	"5000baseT/Full",
	"None",
	"RS",
	"BASER",
	"50000baseKR/Full",
	"50000baseSR/Full",
	"50000baseCR/Full",
	"50000baseLR_ER_FR/Full",
	"50000baseDR/Full",
	"100000baseKR2/Full",
	"100000baseSR2/Full",
	"100000baseCR2/Full",
	"100000baseLR2_ER2_FR2/Full",
	"100000baseDR2/Full",
	"200000baseKR4/Full",
	"200000baseSR4/Full",
	"200000baseLR4_ER4_FR4/Full",
	"200000baseDR4/Full",
	"200000baseCR4/Full",
	"100baseT1/Full",
	"1000baseT1/Full",
	"400000baseKR8/Full",
	"400000baseSR8/Full",
	"400000baseLR8_ER8_FR8/Full",
	"400000baseDR8/Full",
	"400000baseCR8/Full",
	"LLRS",
	"100000baseKR/Full",
	"100000baseSR/Full",
	"100000baseLR_ER_FR/Full",
	"100000baseCR/Full",
	"100000baseDR/Full",
	"200000baseKR2/Full",
	"200000baseSR2/Full",
	"200000baseLR2_ER2_FR2/Full",
	"200000baseDR2/Full",
	"200000baseCR2/Full",
	"400000baseKR4/Full",
	"400000baseSR4/Full",
	"400000baseLR4_ER4_FR4/Full",
	"400000baseDR4/Full",
	"400000baseCR4/Full",
	"100baseFX/Half",
	"100baseFX/Full",
};

const char netif_msg_class_names[NETIF_MSG_CLASS_COUNT][ETH_GSTRING_LEN] = {
	"drv",	     "probe", "link",	 "timer",     "ifdown",	 "ifup", "rx_err", "tx_err",
	"tx_queued", "intr",  "tx_done", "rx_status", "pktdata", "hw",	 "wol",
};

const char wol_mode_names[WOL_MODE_COUNT][ETH_GSTRING_LEN] = {
	"phy", "ucast", "mcast", "bcast", "arp", "magic", "magicsecure", "filter",
};

const char sof_timestamping_names[SOF_TIMESTAMPING_COUNT][ETH_GSTRING_LEN] = {
	"hardware-transmit",	 "software-transmit",  "hardware-receive", "software-receive", "software-system-clock",
	"hardware-legacy-clock", "hardware-raw-clock", "option-id",	   "sched-transmit",   "ack-transmit",
	"option-cmsg",		 "option-tsonly",      "option-stats",	   "option-pktinfo",   "option-tx-swhw",
};

const char ts_tx_type_names[HWTSTAMP_TX_COUNT][ETH_GSTRING_LEN] = {
	"off",
	"on",
	"onestep-sync",
	"onestep-p2p",
};

const char ts_rx_filter_names[HWTSTAMP_FILTER_COUNT][ETH_GSTRING_LEN] = {
	"none",		  "all",	   "some",
	"ptpv1-l4-event", "ptpv1-l4-sync", "ptpv1-l4-delay-req",
	"ptpv2-l4-event", "ptpv2-l4-sync", "ptpv2-l4-delay-req",
	"ptpv2-l2-event", "ptpv2-l2-sync", "ptpv2-l2-delay-req",
	"ptpv2-event",	  "ptpv2-sync",	   "ptpv2-delay-req",
	"ntp-all",
};

const char udp_tunnel_type_names[ETHTOOL_UDP_TUNNEL_TYPE_COUNT][ETH_GSTRING_LEN] = {
	"vxlan",
	"geneve",
	"vxlan-gpe",
};

struct link_mode_info ethtool_link_mode_info(unsigned int bit)
{
	const char *name = link_mode_names[bit];
	if (name[0] < '0' || name[0] > '9')
		return {SPEED_UNKNOWN, DUPLEX_UNKNOWN};
	int speed = 0;
	while (*name >= '0' && *name <= '9')
		speed = speed * 10 + (*name++ - '0');
	bool half = bit == ETHTOOL_LINK_MODE_10baseT_Half_BIT || bit == ETHTOOL_LINK_MODE_100baseT_Half_BIT ||
		    bit == ETHTOOL_LINK_MODE_1000baseT_Half_BIT || bit == ETHTOOL_LINK_MODE_100baseFX_Half_BIT;
	return {speed, u8(half ? DUPLEX_HALF : DUPLEX_FULL)};
}

constinit const struct ethtool_ops default_ethtool_ops = {};

constinit const struct ethtool_phy_ops *ethtool_phy_ops;

void ethtool_set_ethtool_phy_ops(const struct ethtool_phy_ops *ops)
{
	rtnl_lock();
	ethtool_phy_ops = ops;
	rtnl_unlock();
}
EXPORT_SYMBOL(ethtool_set_ethtool_phy_ops);

int ethtool_check_ops(const struct ethtool_ops *ops)
{
	if (WARN_ON(ops->set_coalesce && !ops->supported_coalesce_params))
		return -EINVAL;
	return 0;
}

int __ethtool_get_sset_count(struct net_device *dev, int sset)
{
	const struct ethtool_ops *ops = dev->ethtool_ops;
	switch (sset) {
	case ETH_SS_FEATURES:
		return NETDEV_FEATURE_STRINGS;
	case ETH_SS_RSS_HASH_FUNCS:
		return ETH_RSS_HASH_FUNCS_COUNT;
	case ETH_SS_TUNABLES:
		return __ETHTOOL_TUNABLE_COUNT;
	case ETH_SS_PHY_TUNABLES:
		return __ETHTOOL_PHY_TUNABLE_COUNT;
	case ETH_SS_LINK_MODES:
		return __ETHTOOL_LINK_MODE_MASK_NBITS;
	case ETH_SS_PHY_STATS:
		if (ethtool_phy_stats_from_phy(dev) && ethtool_phy_ops->get_sset_count)
			return ethtool_phy_ops->get_sset_count(dev->phydev);
		break;
	}
	if (ops->get_sset_count && ops->get_strings)
		return ops->get_sset_count(dev, sset);
	return -EOPNOTSUPP;
}

int __ethtool_get_link(struct net_device *dev)
{
	if (!dev->ethtool_ops->get_link)
		return -EOPNOTSUPP;
	return netif_running(dev) && dev->ethtool_ops->get_link(dev);
}

int __ethtool_get_link_ksettings(struct net_device *dev, struct ethtool_link_ksettings *ks)
{
	ASSERT_RTNL();
	if (!dev->ethtool_ops->get_link_ksettings)
		return -EOPNOTSUPP;
	if (!netif_device_present(dev))
		return -ENODEV;
	memset(ks, 0, sizeof *ks);
	return dev->ethtool_ops->get_link_ksettings(dev, ks);
}
EXPORT_SYMBOL(__ethtool_get_link_ksettings);

int ethtool_get_max_rxfh_channel(struct net_device *dev, u32 *max)
{
	const struct ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxfh_indir_size || !ops->get_rxfh)
		return -EOPNOTSUPP;
	u32 size = ops->get_rxfh_indir_size(dev);
	if (!size)
		return -EOPNOTSUPP;
	if (size > 0x3fffffff)
		return -ENOMEM;
	u32 *indir = static_cast<u32 *>(kvzalloc(size * sizeof(u32), GFP_USER));
	if (!indir)
		return -ENOMEM;
	int ret = ops->get_rxfh(dev, indir, nullptr, nullptr);
	if (!ret) {
		u32 highest = 0;
		for (u32 i = 0; i < size; i++)
			if (indir[i] > highest)
				highest = indir[i];
		*max = highest;
	}
	kvfree(indir);
	return ret;
}

int __ethtool_get_ts_info(struct net_device *dev, struct ethtool_ts_info *info)
{
	memset(info, 0, sizeof *info);
	info->cmd = ETHTOOL_CMD_GET_TS_INFO;
	// A time-stamping unit on the PHY's interface stamps instead of the MAC.
	struct phy_device *phydev = dev->phydev;
	if (phydev && phydev->mii_ts && phydev->mii_ts->ts_info)
		return phydev->mii_ts->ts_info(phydev->mii_ts, info);
	if (dev->ethtool_ops->get_ts_info)
		return dev->ethtool_ops->get_ts_info(dev, info);
	info->so_timestamping = SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE;
	info->phc_index = -1;
	return 0;
}

bool convert_legacy_settings_to_link_ksettings(struct ethtool_link_ksettings *ks, const struct ethtool_cmd *legacy)
{
	memset(ks, 0, sizeof *ks);
	ethtool_convert_legacy_u32_to_link_mode(ks->link_modes.supported, legacy->supported);
	ethtool_convert_legacy_u32_to_link_mode(ks->link_modes.advertising, legacy->advertising);
	ethtool_convert_legacy_u32_to_link_mode(ks->link_modes.lp_advertising, legacy->lp_advertising);
	ks->base.speed = u32(legacy->speed_hi) << 16 | legacy->speed;
	ks->base.duplex = legacy->duplex;
	ks->base.port = legacy->port;
	ks->base.phy_address = legacy->phy_address;
	ks->base.autoneg = legacy->autoneg;
	ks->base.mdio_support = legacy->mdio_support;
	ks->base.eth_tp_mdix = legacy->eth_tp_mdix;
	ks->base.eth_tp_mdix_ctrl = legacy->eth_tp_mdix_ctrl;
	return !legacy->maxtxpkt && !legacy->maxrxpkt;
}

} // extern "C"
