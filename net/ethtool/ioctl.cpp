// SIOCETHTOOL: the dispatcher (device, command word, the administrator's
// right for every command that changes or reveals secrets, the driver's
// begin and complete around the handler, a change of the active features
// announced afterwards) and the handlers of every command.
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

// What the dispatcher hands each handler.
struct request {
	struct net_device *dev;
	user_ptr<void> uaddr;
	u32 cmd;
	u32 sub_cmd;
	// The active features after the driver's begin.
	netdev_features_t features;
};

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

user_ptr<void> at(user_ptr<void> base, size_t offset)
{
	return base.cast<u8>() + long(offset);
}

bool copy_in(void *dst, user_ptr<const void> src, size_t len)
{
	return copy_from_user(dst, src, len) != 0;
}

bool copy_out(user_ptr<void> dst, const void *src, size_t len)
{
	return copy_to_user(dst, src, len) != 0;
}

// A record zeroed, its cmd set, then filled: the shape of most reads.
template <class T> T answer(u32 cmd)
{
	T rec;
	memset(&rec, 0, sizeof rec);
	rec.cmd = cmd;
	return rec;
}

// Sets a driver names without strings, counted once.
void warn_empty(const char *what)
{
	static bool warned;
	if (!warned) {
		warned = true;
		pr_warn("ethtool: %s count is 0\n", what);
	}
}

int notify_if(int ret, struct net_device *dev, unsigned int type)
{
	if (ret >= 0)
		ethtool_notify(dev, type, nullptr);
	return ret;
}

// ---- Link and device parameters ----

int get_settings(const request &r)
{
	ASSERT_RTNL();
	if (!r.dev->ethtool_ops->get_link_ksettings)
		return -EOPNOTSUPP;
	struct ethtool_link_ksettings ks;
	int err = __ethtool_get_link_ksettings(r.dev, &ks);
	if (err < 0)
		return err;
	auto legacy = answer<struct ethtool_cmd>(ETHTOOL_CMD_GET_SETTINGS);
	ethtool_convert_link_mode_to_legacy_u32(&legacy.supported, ks.link_modes.supported);
	ethtool_convert_link_mode_to_legacy_u32(&legacy.advertising, ks.link_modes.advertising);
	ethtool_convert_link_mode_to_legacy_u32(&legacy.lp_advertising, ks.link_modes.lp_advertising);
	legacy.speed = u16(ks.base.speed);
	legacy.speed_hi = u16(ks.base.speed >> 16);
	legacy.duplex = ks.base.duplex;
	legacy.port = ks.base.port;
	legacy.phy_address = ks.base.phy_address;
	legacy.autoneg = ks.base.autoneg;
	legacy.mdio_support = ks.base.mdio_support;
	legacy.eth_tp_mdix = ks.base.eth_tp_mdix;
	legacy.eth_tp_mdix_ctrl = ks.base.eth_tp_mdix_ctrl;
	legacy.transceiver = ks.base.transceiver;
	return copy_out(r.uaddr, &legacy, sizeof legacy) ? -EFAULT : 0;
}

int set_settings(const request &r)
{
	ASSERT_RTNL();
	struct ethtool_cmd legacy;
	if (copy_in(&legacy, r.uaddr, sizeof legacy))
		return -EFAULT;
	if (!r.dev->ethtool_ops->set_link_ksettings)
		return -EOPNOTSUPP;
	struct ethtool_link_ksettings ks;
	if (!convert_legacy_settings_to_link_ksettings(&ks, &legacy))
		return -EINVAL;
	ks.base.link_mode_masks_nwords = ETHTOOL_LINK_MODE_NWORDS;
	int ret = r.dev->ethtool_ops->set_link_ksettings(r.dev, &ks);
	if (ret >= 0) {
		ethtool_notify(r.dev, ETHTOOL_MSG_LINKINFO_NTF, nullptr);
		ethtool_notify(r.dev, ETHTOOL_MSG_LINKMODES_NTF, nullptr);
	}
	return ret;
}

// Bits 92 to 95 are not link modes.
void clear_tail(unsigned long *modes)
{
	modes[ETHTOOL_LINK_MODE_NWORDS - 1] &= (1ul << (__ETHTOOL_LINK_MODE_MASK_NBITS % 32)) - 1;
}

int get_link_ksettings(const request &r)
{
	ASSERT_RTNL();
	if (!r.dev->ethtool_ops->get_link_ksettings)
		return -EOPNOTSUPP;
	struct ethtool_link_settings head;
	if (copy_in(&head, r.uaddr, sizeof head))
		return -EFAULT;
	if (head.link_mode_masks_nwords != ETHTOOL_LINK_MODE_NWORDS) {
		// The handshake: user space learns how many words to send.
		head = answer<struct ethtool_link_settings>(ETHTOOL_CMD_GET_LINK_KSETTINGS);
		head.link_mode_masks_nwords = -ETHTOOL_LINK_MODE_NWORDS;
		return copy_out(r.uaddr, &head, sizeof head) ? -EFAULT : 0;
	}
	struct ethtool_link_ksettings ks;
	memset(&ks, 0, sizeof ks);
	int err = r.dev->ethtool_ops->get_link_ksettings(r.dev, &ks);
	if (err < 0)
		return err;
	ks.base.cmd = ETHTOOL_CMD_GET_LINK_KSETTINGS;
	ks.base.link_mode_masks_nwords = ETHTOOL_LINK_MODE_NWORDS;
	ks.base.master_slave_cfg = 0;
	ks.base.master_slave_state = 0;
	clear_tail(ks.link_modes.supported);
	clear_tail(ks.link_modes.advertising);
	clear_tail(ks.link_modes.lp_advertising);
	return copy_out(r.uaddr, &ks, sizeof ks) ? -EFAULT : 0;
}

int set_link_ksettings(const request &r)
{
	ASSERT_RTNL();
	if (!r.dev->ethtool_ops->set_link_ksettings)
		return -EOPNOTSUPP;
	struct ethtool_link_settings head;
	if (copy_in(&head, r.uaddr, sizeof head))
		return -EFAULT;
	if (head.link_mode_masks_nwords != ETHTOOL_LINK_MODE_NWORDS)
		return -EINVAL;
	struct ethtool_link_ksettings ks;
	if (copy_in(&ks, r.uaddr, sizeof ks))
		return -EFAULT;
	clear_tail(ks.link_modes.supported);
	clear_tail(ks.link_modes.advertising);
	clear_tail(ks.link_modes.lp_advertising);
	// Read again: the head may have changed between the copies.
	if (ks.base.link_mode_masks_nwords != ETHTOOL_LINK_MODE_NWORDS || ks.base.master_slave_cfg ||
	    ks.base.master_slave_state)
		return -EINVAL;
	int ret = r.dev->ethtool_ops->set_link_ksettings(r.dev, &ks);
	if (ret >= 0) {
		ethtool_notify(r.dev, ETHTOOL_MSG_LINKINFO_NTF, nullptr);
		ethtool_notify(r.dev, ETHTOOL_MSG_LINKMODES_NTF, nullptr);
	}
	return ret;
}

int get_drvinfo(const request &r)
{
	struct net_device *dev = r.dev;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	auto info = answer<struct ethtool_drvinfo>(ETHTOOL_CMD_GET_DRVINFO);
	strscpy(info.version, ETHTOOL_KERNEL_RELEASE, sizeof info.version);
	if (ops->get_drvinfo) {
		ops->get_drvinfo(dev, &info);
	} else if (dev->dev.parent && dev->dev.parent->driver) {
		strscpy(info.bus_info, dev_name(dev->dev.parent), sizeof info.bus_info);
		strscpy(info.driver, dev->dev.parent->driver->name, sizeof info.driver);
	} else {
		return -EOPNOTSUPP;
	}
	if (ops->get_sset_count) {
		int n = ops->get_sset_count(dev, ETH_SS_TEST);
		if (n >= 0)
			info.testinfo_len = u32(n);
		n = ops->get_sset_count(dev, ETH_SS_STATS);
		if (n >= 0)
			info.n_stats = u32(n);
		n = ops->get_sset_count(dev, ETH_SS_PRIV_FLAGS);
		if (n >= 0)
			info.n_priv_flags = u32(n);
	}
	if (ops->get_regs_len) {
		int n = ops->get_regs_len(dev);
		if (n > 0)
			info.regdump_len = u32(n);
	}
	if (ops->get_eeprom_len)
		info.eedump_len = u32(ops->get_eeprom_len(dev));
	if (!info.fw_version[0])
		devlink_compat_running_version(dev, info.fw_version, sizeof info.fw_version);
	return copy_out(r.uaddr, &info, sizeof info) ? -EFAULT : 0;
}

int get_wol(const request &r)
{
	if (!r.dev->ethtool_ops->get_wol)
		return -EOPNOTSUPP;
	auto wol = answer<struct ethtool_wolinfo>(ETHTOOL_CMD_GET_WOL);
	r.dev->ethtool_ops->get_wol(r.dev, &wol);
	return copy_out(r.uaddr, &wol, sizeof wol) ? -EFAULT : 0;
}

int set_wol(const request &r)
{
	if (!r.dev->ethtool_ops->set_wol)
		return -EOPNOTSUPP;
	struct ethtool_wolinfo wol;
	if (copy_in(&wol, r.uaddr, sizeof wol))
		return -EFAULT;
	int ret = r.dev->ethtool_ops->set_wol(r.dev, &wol);
	memzero_explicit(wol.sopass, sizeof wol.sopass);
	if (ret)
		return ret;
	r.dev->wol_enabled = wol.wolopts != 0;
	ethtool_notify(r.dev, ETHTOOL_MSG_WOL_NTF, nullptr);
	return 0;
}

int set_msglevel(const request &r)
{
	if (!r.dev->ethtool_ops->set_msglevel)
		return -EOPNOTSUPP;
	struct ethtool_value v;
	if (copy_in(&v, r.uaddr, sizeof v))
		return -EFAULT;
	r.dev->ethtool_ops->set_msglevel(r.dev, v.data);
	ethtool_notify(r.dev, ETHTOOL_MSG_DEBUG_NTF, nullptr);
	return 0;
}

int get_link(const request &r)
{
	int link = __ethtool_get_link(r.dev);
	if (link < 0)
		return link;
	struct ethtool_value v = {ETHTOOL_CMD_GET_LINK, u32(link)};
	return copy_out(r.uaddr, &v, sizeof v) ? -EFAULT : 0;
}

template <class T, class Get>
int read_record(const request &r, bool present, Get get)
{
	if (!present)
		return -EOPNOTSUPP;
	auto rec = answer<T>(r.cmd);
	int ret = get(&rec);
	if (ret)
		return ret;
	return copy_out(r.uaddr, &rec, sizeof rec) ? -EFAULT : 0;
}

} // namespace

extern "C" {

bool ethtool_set_coalesce_supported(struct net_device *dev, const struct ethtool_coalesce *c)
{
	const u32 *fields = &c->rx_coalesce_usecs;
	u32 used = 0;
	for (unsigned int i = 0; i < ETHTOOL_COALESCE_FIELDS; i++)
		if (fields[i])
			used |= 1u << i;
	return !(used & ~dev->ethtool_ops->supported_coalesce_params);
}

int ethtool_get_value(struct net_device *dev, user_ptr<void> useraddr, u32 cmd, u32 (*getter)(struct net_device *))
{
	if (!getter)
		return -EOPNOTSUPP;
	struct ethtool_value v = {cmd, getter(dev)};
	return copy_to_user(useraddr, &v, sizeof v) ? -EFAULT : 0;
}

} // extern "C"

namespace {

int get_coalesce(const request &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	return read_record<struct ethtool_coalesce>(r, ops->get_coalesce,
						    [&](struct ethtool_coalesce *c) { return ops->get_coalesce(r.dev, c); });
}

int set_coalesce(const request &r)
{
	if (!r.dev->ethtool_ops->set_coalesce)
		return -EOPNOTSUPP;
	struct ethtool_coalesce c;
	if (copy_in(&c, r.uaddr, sizeof c))
		return -EFAULT;
	if (!ethtool_set_coalesce_supported(r.dev, &c))
		return -EOPNOTSUPP;
	int ret = r.dev->ethtool_ops->set_coalesce(r.dev, &c);
	return ret ? ret : notify_if(0, r.dev, ETHTOOL_MSG_COALESCE_NTF);
}

int get_rings(const request &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	return read_record<struct ethtool_ringparam>(r, ops->get_ringparam, [&](struct ethtool_ringparam *p) {
		ops->get_ringparam(r.dev, p);
		return 0;
	});
}

int set_rings(const request &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	if (!ops->set_ringparam || !ops->get_ringparam)
		return -EOPNOTSUPP;
	struct ethtool_ringparam want;
	if (copy_in(&want, r.uaddr, sizeof want))
		return -EFAULT;
	auto max = answer<struct ethtool_ringparam>(ETHTOOL_CMD_GET_RINGS);
	ops->get_ringparam(r.dev, &max);
	if (want.rx_pending > max.rx_max_pending || want.rx_mini_pending > max.rx_mini_max_pending ||
	    want.rx_jumbo_pending > max.rx_jumbo_max_pending || want.tx_pending > max.tx_max_pending)
		return -EINVAL;
	int ret = ops->set_ringparam(r.dev, &want);
	return ret ? ret : notify_if(0, r.dev, ETHTOOL_MSG_RINGS_NTF);
}

int get_pause(const request &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	return read_record<struct ethtool_pauseparam>(r, ops->get_pauseparam, [&](struct ethtool_pauseparam *p) {
		ops->get_pauseparam(r.dev, p);
		return 0;
	});
}

int set_pause(const request &r)
{
	if (!r.dev->ethtool_ops->set_pauseparam)
		return -EOPNOTSUPP;
	struct ethtool_pauseparam p;
	if (copy_in(&p, r.uaddr, sizeof p))
		return -EFAULT;
	int ret = r.dev->ethtool_ops->set_pauseparam(r.dev, &p);
	return ret ? ret : notify_if(0, r.dev, ETHTOOL_MSG_PAUSE_NTF);
}

int get_channels(const request &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	return read_record<struct ethtool_channels>(r, ops->get_channels, [&](struct ethtool_channels *c) {
		ops->get_channels(r.dev, c);
		return 0;
	});
}

int set_channels(const request &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	if (!ops->set_channels || !ops->get_channels)
		return -EOPNOTSUPP;
	struct ethtool_channels want;
	if (copy_in(&want, r.uaddr, sizeof want))
		return -EFAULT;
	auto cur = answer<struct ethtool_channels>(ETHTOOL_CMD_GET_CHANNELS);
	ops->get_channels(r.dev, &cur);
	if (want.rx_count == cur.rx_count && want.tx_count == cur.tx_count &&
	    want.combined_count == cur.combined_count && want.other_count == cur.other_count)
		return 0;
	if (want.rx_count > cur.max_rx || want.tx_count > cur.max_tx || want.combined_count > cur.max_combined ||
	    want.other_count > cur.max_other)
		return -EINVAL;
	if (!want.combined_count && (!want.rx_count || !want.tx_count))
		return -EINVAL;
	u32 highest;
	if ((r.dev->priv_flags & IFF_RXFH_CONFIGURED) && !ethtool_get_max_rxfh_channel(r.dev, &highest) &&
	    u64(want.combined_count) + want.rx_count <= highest)
		return -EINVAL;
	int ret = ops->set_channels(r.dev, &want);
	return ret ? ret : notify_if(0, r.dev, ETHTOOL_MSG_CHANNELS_NTF);
}

int get_eee(const request &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	return read_record<struct ethtool_eee>(r, ops->get_eee,
					       [&](struct ethtool_eee *e) { return ops->get_eee(r.dev, e); });
}

int set_eee(const request &r)
{
	if (!r.dev->ethtool_ops->set_eee)
		return -EOPNOTSUPP;
	struct ethtool_eee e;
	if (copy_in(&e, r.uaddr, sizeof e))
		return -EFAULT;
	int ret = r.dev->ethtool_ops->set_eee(r.dev, &e);
	return ret ? ret : notify_if(0, r.dev, ETHTOOL_MSG_EEE_NTF);
}

int get_fec(const request &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	return read_record<struct ethtool_fecparam>(
		r, ops->get_fecparam, [&](struct ethtool_fecparam *f) { return ops->get_fecparam(r.dev, f); });
}

int set_fec(const request &r)
{
	if (!r.dev->ethtool_ops->set_fecparam)
		return -EOPNOTSUPP;
	struct ethtool_fecparam f;
	if (copy_in(&f, r.uaddr, sizeof f))
		return -EFAULT;
	return r.dev->ethtool_ops->set_fecparam(r.dev, &f);
}

int get_ts_info(const request &r)
{
	struct ethtool_ts_info info;
	int err = __ethtool_get_ts_info(r.dev, &info);
	if (err)
		return err;
	return copy_out(r.uaddr, &info, sizeof info) ? -EFAULT : 0;
}

int tunable_valid(const struct ethtool_tunable *t, bool phy)
{
	u32 len, type;
	switch (phy ? t->id + 16 : t->id) {
	case ETHTOOL_RX_COPYBREAK:
	case ETHTOOL_TX_COPYBREAK:
		len = 4, type = ETHTOOL_TUNABLE_U32;
		break;
	case ETHTOOL_PFC_PREVENTION_TOUT:
		len = 2, type = ETHTOOL_TUNABLE_U16;
		break;
	case 16 + ETHTOOL_PHY_DOWNSHIFT:
	case 16 + ETHTOOL_PHY_FAST_LINK_DOWN:
		len = 1, type = ETHTOOL_TUNABLE_U8;
		break;
	case 16 + ETHTOOL_PHY_EDPD:
		len = 2, type = ETHTOOL_TUNABLE_U16;
		break;
	default:
		return -EINVAL;
	}
	return t->len == len && t->type_id == type ? 0 : -EINVAL;
}

// Driver tunables and PHY tunables (the PHY layer offers none of its own:
// the driver's operations serve them).
int tunable(const request &r, bool phy, bool set)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	auto get = phy ? ops->get_phy_tunable : ops->get_tunable;
	auto put = phy ? ops->set_phy_tunable : ops->set_tunable;
	if (set ? !put : !get)
		return -EOPNOTSUPP;
	struct ethtool_tunable t;
	if (copy_in(&t, r.uaddr, sizeof t))
		return -EFAULT;
	int ret = tunable_valid(&t, phy);
	if (ret)
		return ret;
	user_ptr<void> data = at(r.uaddr, sizeof t);
	if (set) {
		void *buf = memdup_user(data, t.len);
		if (IS_ERR(buf))
			return int(PTR_ERR(buf));
		ret = put(r.dev, &t, buf);
		kfree(buf);
		return ret;
	}
	void *buf = kzalloc(t.len, GFP_USER);
	if (!buf)
		return -ENOMEM;
	ret = get(r.dev, &t, buf);
	if (!ret && copy_out(data, buf, t.len))
		ret = -EFAULT;
	kfree(buf);
	return ret;
}

// ---- Features and receive steering ----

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

int get_features(const request &r)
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

int set_features(const request &r)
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

int get_one_feature(const request &r)
{
	struct ethtool_value v = {r.cmd, (r.features & feature_mask(r.cmd)) ? 1u : 0u};
	return copy_out(r.uaddr, &v, sizeof v) ? -EFAULT : 0;
}

int set_one_feature(const request &r)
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

u32 get_flags(struct net_device *dev)
{
	u32 flags = 0;
	for (auto &f : flag_features)
		if (dev->features & f.feature)
			flags |= f.flag;
	return flags;
}

int set_flags(const request &r)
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

int set_priv_flags(const request &r)
{
	if (!r.dev->ethtool_ops->set_priv_flags)
		return -EOPNOTSUPP;
	struct ethtool_value v;
	if (copy_in(&v, r.uaddr, sizeof v))
		return -EFAULT;
	int ret = r.dev->ethtool_ops->set_priv_flags(r.dev, v.data);
	return ret ? ret : notify_if(0, r.dev, ETHTOOL_MSG_PRIVFLAGS_NTF);
}

// The oldest form of the record (flow hashing): its first 16 bytes.
constexpr size_t RXNFC_OLD = 16;

int get_rxnfc(const request &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	if (!ops->get_rxnfc)
		return -EOPNOTSUPP;
	struct ethtool_rxnfc info;
	memset(&info, 0, sizeof info);
	size_t size = r.cmd == ETHTOOL_CMD_GET_RX_FLOW_HASH ? RXNFC_OLD : sizeof info;
	if (copy_in(&info, r.uaddr, size))
		return -EFAULT;
	if (r.cmd == ETHTOOL_CMD_GET_RX_FLOW_HASH && (info.flow_type & FLOW_RSS)) {
		size = sizeof info;
		if (copy_in(&info, r.uaddr, size))
			return -EFAULT;
		if (!(info.flow_type & FLOW_RSS))
			return -EINVAL;
	}
	if (info.cmd != r.cmd)
		return -EINVAL;
	u32 *locs = nullptr;
	if (r.cmd == ETHTOOL_CMD_GET_RX_RULE_ALL && info.rule_cnt) {
		if (info.rule_cnt > ETHTOOL_RX_RULES_MAX)
			return -ENOMEM;
		locs = static_cast<u32 *>(kcalloc(info.rule_cnt, sizeof(u32), GFP_USER));
		if (!locs)
			return -ENOMEM;
	}
	u32 given = info.rule_cnt;
	int ret = ops->get_rxnfc(r.dev, &info, locs);
	if (ret >= 0) {
		ret = 0;
		if (copy_out(r.uaddr, &info, size))
			ret = -EFAULT;
		// A driver may lower the count, never raise it.
		else if (locs && copy_out(at(r.uaddr, __builtin_offsetof(struct ethtool_rxnfc, rule_locs)), locs,
					  size_t(info.rule_cnt < given ? info.rule_cnt : given) * sizeof(u32)))
			ret = -EFAULT;
	}
	kfree(locs);
	return ret;
}

int set_rxnfc(const request &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	if (!ops->set_rxnfc)
		return -EOPNOTSUPP;
	struct ethtool_rxnfc info;
	memset(&info, 0, sizeof info);
	size_t size = r.cmd == ETHTOOL_CMD_SET_RX_FLOW_HASH ? RXNFC_OLD : sizeof info;
	if (copy_in(&info, r.uaddr, size))
		return -EFAULT;
	int ret = ops->set_rxnfc(r.dev, &info);
	if (ret)
		return ret;
	if (r.cmd == ETHTOOL_CMD_INS_RX_RULE && copy_out(r.uaddr, &info, size))
		return -EFAULT;
	return 0;
}

// The receive ring count, for a default table or a check of one.
int rx_rings(struct net_device *dev, u64 *rings)
{
	struct ethtool_rxnfc info;
	memset(&info, 0, sizeof info);
	info.cmd = ETHTOOL_CMD_GET_RX_RINGS;
	int ret = dev->ethtool_ops->get_rxnfc(dev, &info, nullptr);
	if (!ret)
		*rings = info.data;
	return ret;
}

// Entry i is ring i mod rings.  A device reporting no rings gets no
// table (there is no ring to spread over, and i mod 0 is undefined).
int default_indir(u32 *indir, u32 size, u64 rings)
{
	if (!rings)
		return -EINVAL;
	for (u32 i = 0; i < size; i++)
		indir[i] = u32(i % rings);
	return 0;
}

} // namespace

extern "C" int ethtool_copy_validate_indir(u32 *indir, user_ptr<const void> src, u64 rings, u32 size)
{
	if (copy_from_user(indir, src, size_t(size) * sizeof(u32)))
		return -EFAULT;
	for (u32 i = 0; i < size; i++)
		if (indir[i] >= rings)
			return -EINVAL;
	return 0;
}

namespace {

int get_rxfh_indir(const request &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	if (!ops->get_rxfh_indir_size || !ops->get_rxfh)
		return -EOPNOTSUPP;
	u32 dev_size = ops->get_rxfh_indir_size(r.dev);
	if (!dev_size)
		return -EOPNOTSUPP;
	u32 user_size;
	user_ptr<void> size_at = at(r.uaddr, __builtin_offsetof(struct ethtool_rxfh_indir, size));
	if (copy_in(&user_size, size_at, sizeof user_size))
		return -EFAULT;
	if (copy_out(size_at, &dev_size, sizeof dev_size))
		return -EFAULT;
	if (!user_size)
		return 0;
	if (user_size < dev_size)
		return -EINVAL;
	u32 *indir = static_cast<u32 *>(kcalloc(dev_size, sizeof(u32), GFP_USER));
	if (!indir)
		return -ENOMEM;
	int ret = ops->get_rxfh(r.dev, indir, nullptr, nullptr);
	if (!ret && copy_out(at(r.uaddr, sizeof(struct ethtool_rxfh_indir)), indir, dev_size * sizeof(u32)))
		ret = -EFAULT;
	kfree(indir);
	return ret;
}

int set_rxfh_indir(const request &r)
{
	struct net_device *dev = r.dev;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxfh_indir_size || !ops->set_rxfh || !ops->get_rxnfc)
		return -EOPNOTSUPP;
	u32 dev_size = ops->get_rxfh_indir_size(dev);
	if (!dev_size)
		return -EOPNOTSUPP;
	u32 user_size;
	if (copy_in(&user_size, at(r.uaddr, __builtin_offsetof(struct ethtool_rxfh_indir, size)), sizeof user_size))
		return -EFAULT;
	if (user_size && user_size != dev_size)
		return -EINVAL;
	u32 *indir = static_cast<u32 *>(kcalloc(dev_size, sizeof(u32), GFP_USER));
	if (!indir)
		return -ENOMEM;
	u64 rings;
	int ret = rx_rings(dev, &rings);
	if (!ret) {
		if (!user_size)
			ret = default_indir(indir, dev_size, rings);
		else
			ret = ethtool_copy_validate_indir(indir, at(r.uaddr, sizeof(struct ethtool_rxfh_indir)), rings,
							  dev_size);
	}
	if (!ret)
		ret = ops->set_rxfh(dev, indir, nullptr, 0);
	if (!ret) {
		if (user_size)
			dev->priv_flags |= IFF_RXFH_CONFIGURED;
		else
			dev->priv_flags &= ~IFF_RXFH_CONFIGURED;
	}
	kfree(indir);
	return ret;
}

int rxfh_head(const request &r, struct ethtool_rxfh *head)
{
	if (copy_in(head, r.uaddr, sizeof *head))
		return -EFAULT;
	if (head->rsvd8[0] || head->rsvd8[1] || head->rsvd8[2] || head->rsvd32)
		return -EINVAL;
	return 0;
}

int get_rxfh(const request &r)
{
	struct net_device *dev = r.dev;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxfh)
		return -EOPNOTSUPP;
	u32 dev_indir = ops->get_rxfh_indir_size ? ops->get_rxfh_indir_size(dev) : 0;
	u32 dev_key = ops->get_rxfh_key_size ? ops->get_rxfh_key_size(dev) : 0;
	struct ethtool_rxfh head;
	int ret = rxfh_head(r, &head);
	if (ret)
		return ret;
	if (head.rss_context && !ops->get_rxfh_context)
		return -EOPNOTSUPP;
	u32 user_indir = head.indir_size, user_key = head.key_size;
	head.indir_size = dev_indir;
	head.key_size = dev_key;
	if (copy_out(r.uaddr, &head, sizeof head))
		return -EFAULT;
	if ((user_indir && user_indir != dev_indir) || (user_key && user_key != dev_key))
		return -EINVAL;
	size_t table = size_t(user_indir) * sizeof(u32);
	u8 *buf = static_cast<u8 *>(kzalloc(table + user_key, GFP_USER));
	if (!buf)
		return -ENOMEM;
	u32 *indir = user_indir ? reinterpret_cast<u32 *>(buf) : nullptr;
	u8 *key = user_key ? buf + table : nullptr;
	u8 hfunc = 0;
	ret = head.rss_context ? ops->get_rxfh_context(dev, indir, key, &hfunc, head.rss_context)
			       : ops->get_rxfh(dev, indir, key, &hfunc);
	if (!ret) {
		if (copy_out(at(r.uaddr, __builtin_offsetof(struct ethtool_rxfh, hfunc)), &hfunc, 1) ||
		    copy_out(at(r.uaddr, sizeof head), buf, table + user_key))
			ret = -EFAULT;
	}
	kfree(buf);
	return ret;
}

int set_rxfh(const request &r)
{
	struct net_device *dev = r.dev;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->get_rxnfc || !ops->set_rxfh)
		return -EOPNOTSUPP;
	u32 dev_indir = ops->get_rxfh_indir_size ? ops->get_rxfh_indir_size(dev) : 0;
	u32 dev_key = ops->get_rxfh_key_size ? ops->get_rxfh_key_size(dev) : 0;
	struct ethtool_rxfh head;
	int ret = rxfh_head(r, &head);
	if (ret)
		return ret;
	if (head.rss_context && !ops->set_rxfh_context)
		return -EOPNOTSUPP;
	bool keep_table = head.indir_size == ETH_RXFH_INDIR_NO_CHANGE;
	if ((head.indir_size && !keep_table && head.indir_size != dev_indir) ||
	    (head.key_size && head.key_size != dev_key) || (keep_table && !head.key_size && !head.hfunc))
		return -EINVAL;
	size_t table = keep_table ? 0 : size_t(dev_indir) * sizeof(u32);
	u8 *buf = static_cast<u8 *>(kzalloc(table + head.key_size, GFP_USER));
	if (!buf)
		return -ENOMEM;
	u32 *indir = nullptr;
	u8 *key = nullptr;
	bool del = false;
	u64 rings;
	ret = rx_rings(dev, &rings);
	if (ret)
		goto out;
	if (head.indir_size == dev_indir && dev_indir) {
		indir = reinterpret_cast<u32 *>(buf);
		ret = ethtool_copy_validate_indir(indir, at(r.uaddr, sizeof head), rings, dev_indir);
		if (ret)
			goto out;
	} else if (!head.indir_size) {
		if (head.rss_context) {
			del = true;
		} else {
			indir = reinterpret_cast<u32 *>(buf);
			ret = default_indir(indir, dev_indir, rings);
			if (ret)
				goto out;
		}
	}
	if (head.key_size) {
		key = buf + table;
		if (copy_in(key, at(r.uaddr, sizeof head + table), head.key_size)) {
			ret = -EFAULT;
			goto out;
		}
	}
	ret = head.rss_context ? ops->set_rxfh_context(dev, indir, key, head.hfunc, &head.rss_context, del)
			       : ops->set_rxfh(dev, indir, key, head.hfunc);
	if (ret)
		goto out;
	if (copy_out(at(r.uaddr, __builtin_offsetof(struct ethtool_rxfh, rss_context)), &head.rss_context,
		     sizeof head.rss_context))
		ret = -EFAULT;
	if (!head.rss_context) {
		if (!head.indir_size)
			dev->priv_flags &= ~IFF_RXFH_CONFIGURED;
		else if (!keep_table)
			dev->priv_flags |= IFF_RXFH_CONFIGURED;
	}
out:
	kfree(buf);
	return ret;
}

// The queues of a per-queue request, ascending.
template <class Fn> int each_queue(const struct ethtool_per_queue_op &op, Fn fn)
{
	unsigned int n = 0;
	for (u32 q = 0; q < MAX_NUM_QUEUE; q++) {
		if (!(op.queue_mask[q / 32] & (1u << (q % 32))))
			continue;
		int ret = fn(q, n++);
		if (ret)
			return ret;
	}
	return 0;
}

int per_queue(const request &r)
{
	struct net_device *dev = r.dev;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	auto *op = static_cast<struct ethtool_per_queue_op *>(kmalloc(sizeof(struct ethtool_per_queue_op), GFP_USER));
	if (!op)
		return -ENOMEM;
	int ret = -EFAULT;
	if (copy_in(op, r.uaddr, sizeof *op))
		goto out;
	ret = -EINVAL;
	if (op->sub_command != r.sub_cmd)
		goto out;
	{
		user_ptr<void> data = at(r.uaddr, sizeof *op);
		const size_t rec = sizeof(struct ethtool_coalesce);
		if (op->sub_command == ETHTOOL_CMD_GET_COALESCE) {
			ret = -EOPNOTSUPP;
			if (!ops->get_per_queue_coalesce)
				goto out;
			ret = each_queue(*op, [&](u32 q, unsigned int n) {
				auto c = answer<struct ethtool_coalesce>(ETHTOOL_CMD_GET_COALESCE);
				int err = ops->get_per_queue_coalesce(dev, q, &c);
				if (err)
					return err;
				return copy_out(at(data, n * rec), &c, rec) ? -EFAULT : 0;
			});
		} else if (op->sub_command == ETHTOOL_CMD_SET_COALESCE) {
			ret = -EOPNOTSUPP;
			if (!ops->set_per_queue_coalesce || !ops->get_per_queue_coalesce)
				goto out;
			unsigned int queues = 0;
			for (u32 w : op->queue_mask)
				queues += unsigned(__builtin_popcount(w));
			ret = 0;
			if (!queues)
				goto out;
			auto *backup = static_cast<struct ethtool_coalesce *>(kvzalloc(size_t(queues) * rec, GFP_USER));
			ret = -ENOMEM;
			if (!backup)
				goto out;
			u32 failed_at = 0;
			ret = each_queue(*op, [&](u32 q, unsigned int n) {
				failed_at = q;
				int err = ops->get_per_queue_coalesce(dev, q, &backup[n]);
				if (err)
					return err;
				struct ethtool_coalesce c;
				if (copy_in(&c, at(data, n * rec), rec))
					return -EFAULT;
				if (!ethtool_set_coalesce_supported(dev, &c))
					return -EOPNOTSUPP;
				return ops->set_per_queue_coalesce(dev, q, &c);
			});
			if (ret) {
				// Put back the queues changed before the failing one.
				each_queue(*op, [&](u32 q, unsigned int n) {
					if (q >= failed_at)
						return 1;
					ops->set_per_queue_coalesce(dev, q, &backup[n]);
					return 0;
				});
			}
			kvfree(backup);
		} else {
			ret = -EOPNOTSUPP;
		}
	}
out:
	kfree(op);
	return ret;
}

// ---- Diagnostics, EEPROM and firmware ----

int get_regs(const request &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	if (!ops->get_regs || !ops->get_regs_len)
		return -EOPNOTSUPP;
	struct ethtool_regs regs;
	if (copy_in(&regs, r.uaddr, sizeof regs))
		return -EFAULT;
	int reglen = ops->get_regs_len(r.dev);
	if (reglen <= 0)
		return reglen;
	if (regs.len > u32(reglen))
		regs.len = u32(reglen);
	u32 deliver = regs.len;
	void *buf = kvzalloc(size_t(reglen), GFP_USER);
	if (!buf)
		return -ENOMEM;
	ops->get_regs(r.dev, &regs, buf);
	int ret = 0;
	if (copy_out(r.uaddr, &regs, sizeof regs) || copy_out(at(r.uaddr, sizeof regs), buf, deliver))
		ret = -EFAULT;
	kvfree(buf);
	return ret;
}

using eeprom_getter = int (*)(struct net_device *, struct ethtool_eeprom *, u8 *);

} // namespace

// Reads [offset, offset + len) of an EEPROM of total bytes a page at a
// time.  A chunk the getter answers empty ends the read: asking again
// would get nothing more, forever.
extern "C" int ethtool_get_any_eeprom(struct net_device *dev, user_ptr<void> useraddr, eeprom_getter getter,
				      u32 total)
{
	struct ethtool_eeprom ee;
	if (copy_from_user(&ee, useraddr, sizeof ee))
		return -EFAULT;
	if (ee.offset + ee.len <= ee.offset || ee.offset + ee.len > total)
		return -EINVAL;
	u8 *page = static_cast<u8 *>(kzalloc(PAGE_SIZE, GFP_USER));
	if (!page)
		return -ENOMEM;
	u32 requested = ee.offset, remaining = ee.len, delivered = 0;
	user_ptr<void> dst = at(useraddr, sizeof ee);
	int ret = 0;
	while (remaining) {
		ee.len = remaining < PAGE_SIZE ? remaining : u32(PAGE_SIZE);
		u32 asked = ee.len;
		ret = getter(dev, &ee, page);
		if (ret)
			break;
		u32 got = ee.len < asked ? ee.len : asked;
		if (!got)
			break;
		if (copy_to_user(dst, page, got)) {
			ret = -EFAULT;
			break;
		}
		dst = at(dst, got);
		ee.offset += got;
		remaining -= got;
		delivered += got;
	}
	ee.len = delivered;
	ee.offset = requested;
	if (copy_to_user(useraddr, &ee, sizeof ee))
		ret = -EFAULT;
	kfree(page);
	return ret;
}

namespace {

int get_eeprom(const request &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	if (!ops->get_eeprom || !ops->get_eeprom_len)
		return -EOPNOTSUPP;
	int total = ops->get_eeprom_len(r.dev);
	if (!total)
		return -EOPNOTSUPP;
	return ethtool_get_any_eeprom(r.dev, r.uaddr, ops->get_eeprom, u32(total));
}

int set_eeprom(const request &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	if (!ops->set_eeprom || !ops->get_eeprom_len)
		return -EOPNOTSUPP;
	int total = ops->get_eeprom_len(r.dev);
	if (!total)
		return -EOPNOTSUPP;
	struct ethtool_eeprom ee;
	if (copy_in(&ee, r.uaddr, sizeof ee))
		return -EFAULT;
	if (ee.offset + ee.len <= ee.offset || ee.offset + ee.len > u32(total))
		return -EINVAL;
	u8 *page = static_cast<u8 *>(kzalloc(PAGE_SIZE, GFP_USER));
	if (!page)
		return -ENOMEM;
	u32 remaining = ee.len;
	user_ptr<void> src = at(r.uaddr, sizeof ee);
	int ret = 0;
	while (remaining) {
		u32 chunk = remaining < PAGE_SIZE ? remaining : u32(PAGE_SIZE);
		ee.len = chunk;
		if (copy_in(page, src, chunk)) {
			ret = -EFAULT;
			break;
		}
		ret = ops->set_eeprom(r.dev, &ee, page);
		if (ret)
			break;
		// As for reads: a driver taking nothing would never finish.
		u32 took = ee.len < chunk ? ee.len : chunk;
		if (!took)
			break;
		src = at(src, took);
		ee.offset += took;
		remaining -= took;
	}
	kfree(page);
	return ret;
}

// Plug-in modules: no cage bus is built; the driver answers.
int module_info(struct net_device *dev, struct ethtool_modinfo *info)
{
	if (dev->phydev && dev->phydev->sfp_bus_attached)
		return -EOPNOTSUPP;
	if (!dev->ethtool_ops->get_module_info)
		return -EOPNOTSUPP;
	return dev->ethtool_ops->get_module_info(dev, info);
}

int module_eeprom(struct net_device *dev, struct ethtool_eeprom *ee, u8 *data)
{
	if ((dev->phydev && dev->phydev->sfp_bus_attached) || !dev->ethtool_ops->get_module_eeprom)
		return -EOPNOTSUPP;
	return dev->ethtool_ops->get_module_eeprom(dev, ee, data);
}

int get_module_info(const request &r)
{
	struct ethtool_modinfo info;
	if (copy_in(&info, r.uaddr, sizeof info))
		return -EFAULT;
	int ret = module_info(r.dev, &info);
	if (ret)
		return ret;
	return copy_out(r.uaddr, &info, sizeof info) ? -EFAULT : 0;
}

int get_module_eeprom(const request &r)
{
	struct ethtool_modinfo info;
	memset(&info, 0, sizeof info);
	int ret = module_info(r.dev, &info);
	if (ret)
		return ret;
	return ethtool_get_any_eeprom(r.dev, r.uaddr, module_eeprom, info.eeprom_len);
}

int self_test(const request &r)
{
	struct net_device *dev = r.dev;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->self_test || !ops->get_sset_count)
		return -EOPNOTSUPP;
	int n = ops->get_sset_count(dev, ETH_SS_TEST);
	if (n < 0)
		return n;
	WARN_ON(n == 0);
	struct ethtool_test test;
	if (copy_in(&test, r.uaddr, sizeof test))
		return -EFAULT;
	test.len = u32(n);
	u64 *data = static_cast<u64 *>(kcalloc(size_t(n) ? size_t(n) : 1, sizeof(u64), GFP_USER));
	if (!data)
		return -ENOMEM;
	netif_testing_on(dev);
	ops->self_test(dev, &test, data);
	netif_testing_off(dev);
	int ret = 0;
	if (copy_out(r.uaddr, &test, sizeof test) || copy_out(at(r.uaddr, sizeof test), data, size_t(n) * sizeof(u64)))
		ret = -EFAULT;
	kfree(data);
	return ret;
}

const char (*fixed_strings(u32 set))[ETH_GSTRING_LEN]
{
	switch (set) {
	case ETH_SS_FEATURES:
		return netdev_features_strings;
	case ETH_SS_RSS_HASH_FUNCS:
		return rss_hash_func_strings;
	case ETH_SS_TUNABLES:
		return tunable_strings;
	case ETH_SS_PHY_TUNABLES:
		return phy_tunable_strings;
	case ETH_SS_LINK_MODES:
		return link_mode_names;
	}
	return nullptr;
}

int get_strings(const request &r)
{
	struct net_device *dev = r.dev;
	struct ethtool_gstrings gs;
	if (copy_in(&gs, r.uaddr, sizeof gs))
		return -EFAULT;
	int n = __ethtool_get_sset_count(dev, int(gs.string_set));
	if (n < 0)
		return n;
	if (n > 67108863)
		return -ENOMEM;
	if (!n)
		warn_empty("string");
	gs.len = u32(n);
	u8 *data = nullptr;
	if (n) {
		data = static_cast<u8 *>(kvzalloc(size_t(n) * ETH_GSTRING_LEN, GFP_USER));
		if (!data)
			return -ENOMEM;
		if (auto table = fixed_strings(gs.string_set))
			memcpy(data, table, size_t(n) * ETH_GSTRING_LEN);
		else if (gs.string_set == ETH_SS_PHY_STATS && ethtool_phy_stats_from_phy(dev) &&
			 ethtool_phy_ops->get_strings)
			ethtool_phy_ops->get_strings(dev->phydev, data);
		else
			dev->ethtool_ops->get_strings(dev, gs.string_set, data);
	}
	int ret = 0;
	if (copy_out(r.uaddr, &gs, sizeof gs) ||
	    (n && copy_out(at(r.uaddr, sizeof gs), data, size_t(n) * ETH_GSTRING_LEN)))
		ret = -EFAULT;
	kvfree(data);
	return ret;
}

int get_sset_info(const request &r)
{
	struct ethtool_sset_info info;
	if (copy_in(&info, r.uaddr, sizeof info))
		return -EFAULT;
	u64 mask = info.sset_mask;
	if (!mask)
		return 0;
	u32 counts[64];
	unsigned int n = 0;
	info = {ETHTOOL_CMD_GET_SSET_INFO, 0, 0};
	for (unsigned int set = 0; set < 64; set++) {
		if (!(mask & (1ull << set)))
			continue;
		int count = __ethtool_get_sset_count(r.dev, int(set));
		if (count < 0)
			continue;
		info.sset_mask |= 1ull << set;
		counts[n++] = u32(count);
	}
	if (copy_out(r.uaddr, &info, sizeof info) || copy_out(at(r.uaddr, sizeof info), counts, n * sizeof(u32)))
		return -EFAULT;
	return 0;
}

int stats_out(const request &r, u32 n, void (*fill)(struct net_device *, struct ethtool_stats *, u64 *),
	      bool phy)
{
	struct ethtool_stats stats;
	if (copy_in(&stats, r.uaddr, sizeof stats))
		return -EFAULT;
	stats.n_stats = n;
	u64 *data = nullptr;
	int ret = 0;
	if (n) {
		data = static_cast<u64 *>(kvzalloc(size_t(n) * sizeof(u64), GFP_USER));
		if (!data)
			return -ENOMEM;
		if (phy)
			ret = ethtool_phy_ops->get_stats(r.dev->phydev, &stats, data);
		else
			fill(r.dev, &stats, data);
	}
	if (ret >= 0) {
		ret = 0;
		if (copy_out(r.uaddr, &stats, sizeof stats) ||
		    copy_out(at(r.uaddr, sizeof stats), data, size_t(n) * sizeof(u64)))
			ret = -EFAULT;
	}
	kvfree(data);
	return ret;
}

int get_stats(const request &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	if (!ops->get_ethtool_stats || !ops->get_sset_count)
		return -EOPNOTSUPP;
	int n = ops->get_sset_count(r.dev, ETH_SS_STATS);
	if (n < 0)
		return n;
	if (n > 268435455)
		return -ENOMEM;
	if (!n)
		warn_empty("statistics");
	return stats_out(r, u32(n), ops->get_ethtool_stats, false);
}

int get_phy_stats(const request &r)
{
	struct net_device *dev = r.dev;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	bool from_phy = ethtool_phy_stats_from_phy(dev) && ethtool_phy_ops->get_sset_count;
	int n;
	if (from_phy)
		n = ethtool_phy_ops->get_sset_count(dev->phydev);
	else if (ops->get_ethtool_phy_stats && ops->get_sset_count)
		n = ops->get_sset_count(dev, ETH_SS_PHY_STATS);
	else
		return -EOPNOTSUPP;
	if (n < 0)
		return n;
	if (n > 268435455)
		return -ENOMEM;
	if (!n) {
		warn_empty("PHY statistics");
		return -EOPNOTSUPP;
	}
	if (from_phy && !ethtool_phy_ops->get_stats)
		return -EOPNOTSUPP;
	if (!from_phy && !ops->get_ethtool_phy_stats)
		return -EOPNOTSUPP;
	return stats_out(r, u32(n), ops->get_ethtool_phy_stats, from_phy);
}

// One identify at a time, system-wide.
bool identify_busy;

int identify(const request &r)
{
	struct net_device *dev = r.dev;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	if (!ops->set_phys_id)
		return -EOPNOTSUPP;
	if (identify_busy)
		return -EBUSY;
	struct ethtool_value v;
	if (copy_in(&v, r.uaddr, sizeof v))
		return -EFAULT;
	int rc = ops->set_phys_id(dev, ETHTOOL_ID_ACTIVE);
	if (rc < 0)
		return rc;
	identify_busy = true;
	dev_hold(dev);
	rtnl_unlock();
	if (rc == 0) {
		// The driver blinks by itself.
		schedule_timeout_interruptible(v.data ? long(v.data) * HZ : MAX_SCHEDULE_TIMEOUT);
	} else {
		u32 n = u32(rc) * 2;
		long interval = HZ / long(n);
		u64 count = u64(n) * v.data;
		u64 i = 0;
		do {
			rtnl_lock();
			rc = ops->set_phys_id(dev, (i & 1) ? ETHTOOL_ID_OFF : ETHTOOL_ID_ON);
			i++;
			rtnl_unlock();
			if (rc)
				break;
			schedule_timeout_interruptible(interval);
		} while (!signal_pending(current) && (!v.data || i < count));
	}
	rtnl_lock();
	dev_put(dev);
	identify_busy = false;
	ops->set_phys_id(dev, ETHTOOL_ID_INACTIVE);
	return rc;
}

int get_perm_addr(const request &r)
{
	struct ethtool_perm_addr epa;
	if (copy_in(&epa, r.uaddr, sizeof epa))
		return -EFAULT;
	if (epa.size < r.dev->addr_len)
		return -ETOOSMALL;
	epa.size = r.dev->addr_len;
	if (copy_out(r.uaddr, &epa, sizeof epa) || copy_out(at(r.uaddr, sizeof epa), r.dev->perm_addr, epa.size))
		return -EFAULT;
	return 0;
}

int flash_device(const request &r)
{
	struct ethtool_flash flash;
	if (copy_in(&flash, r.uaddr, sizeof flash))
		return -EFAULT;
	flash.data[ETHTOOL_FLASH_MAX_FILENAME - 1] = 0;
	if (r.dev->ethtool_ops->flash_device)
		return r.dev->ethtool_ops->flash_device(r.dev, &flash);
	return devlink_compat_flash_update(r.dev, flash.data);
}

int reset(const request &r)
{
	if (!r.dev->ethtool_ops->reset)
		return -EOPNOTSUPP;
	struct ethtool_value v;
	if (copy_in(&v, r.uaddr, sizeof v))
		return -EFAULT;
	int ret = r.dev->ethtool_ops->reset(r.dev, &v.data);
	if (ret)
		return ret;
	return copy_out(r.uaddr, &v, sizeof v) ? -EFAULT : 0;
}

int dump(const request &r)
{
	struct net_device *dev = r.dev;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	struct ethtool_dump d;
	if (r.cmd == ETHTOOL_CMD_SET_DUMP) {
		if (!ops->set_dump)
			return -EOPNOTSUPP;
		if (copy_in(&d, r.uaddr, sizeof d))
			return -EFAULT;
		return ops->set_dump(dev, &d);
	}
	if (r.cmd == ETHTOOL_CMD_GET_DUMP_FLAG) {
		if (!ops->get_dump_flag)
			return -EOPNOTSUPP;
		if (copy_in(&d, r.uaddr, sizeof d))
			return -EFAULT;
		int ret = ops->get_dump_flag(dev, &d);
		if (ret)
			return ret;
		return copy_out(r.uaddr, &d, sizeof d) ? -EFAULT : 0;
	}
	if (!ops->get_dump_data || !ops->get_dump_flag)
		return -EOPNOTSUPP;
	if (copy_in(&d, r.uaddr, sizeof d))
		return -EFAULT;
	auto cur = answer<struct ethtool_dump>(ETHTOOL_CMD_GET_DUMP_FLAG);
	int ret = ops->get_dump_flag(dev, &cur);
	if (ret)
		return ret;
	u32 len = cur.len < d.len ? cur.len : d.len;
	if (!len)
		return -EFAULT;
	d.len = len;
	void *buf = kvzalloc(cur.len, GFP_USER);
	if (!buf)
		return -ENOMEM;
	ret = ops->get_dump_data(dev, &d, buf);
	if (!ret) {
		WARN_ON(d.len != len && d.len != cur.len);
		d.len = len;
		if (copy_out(r.uaddr, &d, sizeof d) || copy_out(at(r.uaddr, sizeof d), buf, len))
			ret = -EFAULT;
	}
	kvfree(buf);
	return ret;
}

int run(const request &r)
{
	struct net_device *dev = r.dev;
	const struct ethtool_ops *ops = dev->ethtool_ops;
	switch (r.cmd) {
	case ETHTOOL_CMD_GET_SETTINGS:
		return get_settings(r);
	case ETHTOOL_CMD_SET_SETTINGS:
		return set_settings(r);
	case ETHTOOL_CMD_GET_DRVINFO:
		return get_drvinfo(r);
	case ETHTOOL_CMD_GET_REGS:
		return get_regs(r);
	case ETHTOOL_CMD_GET_WOL:
		return get_wol(r);
	case ETHTOOL_CMD_SET_WOL:
		return set_wol(r);
	case ETHTOOL_CMD_GET_MSGLEVEL:
		return ethtool_get_value(dev, r.uaddr, r.cmd, ops->get_msglevel);
	case ETHTOOL_CMD_SET_MSGLEVEL:
		return set_msglevel(r);
	case ETHTOOL_CMD_RESTART_AUTONEG:
		return ops->nway_reset ? ops->nway_reset(dev) : -EOPNOTSUPP;
	case ETHTOOL_CMD_GET_LINK:
		return get_link(r);
	case ETHTOOL_CMD_GET_EEPROM:
		return get_eeprom(r);
	case ETHTOOL_CMD_SET_EEPROM:
		return set_eeprom(r);
	case ETHTOOL_CMD_GET_COALESCE:
		return get_coalesce(r);
	case ETHTOOL_CMD_SET_COALESCE:
		return set_coalesce(r);
	case ETHTOOL_CMD_GET_RINGS:
		return get_rings(r);
	case ETHTOOL_CMD_SET_RINGS:
		return set_rings(r);
	case ETHTOOL_CMD_GET_PAUSE:
		return get_pause(r);
	case ETHTOOL_CMD_SET_PAUSE:
		return set_pause(r);
	case ETHTOOL_CMD_GET_RX_CSUM:
	case ETHTOOL_CMD_GET_TX_CSUM:
	case ETHTOOL_CMD_GET_SG:
	case ETHTOOL_CMD_GET_TSO:
	case ETHTOOL_CMD_GET_GSO:
	case ETHTOOL_CMD_GET_GRO:
		return get_one_feature(r);
	case ETHTOOL_CMD_SET_RX_CSUM:
	case ETHTOOL_CMD_SET_TX_CSUM:
	case ETHTOOL_CMD_SET_SG:
	case ETHTOOL_CMD_SET_TSO:
	case ETHTOOL_CMD_SET_GSO:
	case ETHTOOL_CMD_SET_GRO:
		return set_one_feature(r);
	case ETHTOOL_CMD_SELF_TEST:
		return self_test(r);
	case ETHTOOL_CMD_GET_STRINGS:
		return get_strings(r);
	case ETHTOOL_CMD_IDENTIFY:
		return identify(r);
	case ETHTOOL_CMD_GET_STATS:
		return get_stats(r);
	case ETHTOOL_CMD_GET_PERM_ADDR:
		return get_perm_addr(r);
	case ETHTOOL_CMD_GET_FLAGS:
		return ethtool_get_value(dev, r.uaddr, r.cmd, get_flags);
	case ETHTOOL_CMD_SET_FLAGS:
		return set_flags(r);
	case ETHTOOL_CMD_GET_PRIV_FLAGS:
		return ethtool_get_value(dev, r.uaddr, r.cmd, ops->get_priv_flags);
	case ETHTOOL_CMD_SET_PRIV_FLAGS:
		return set_priv_flags(r);
	case ETHTOOL_CMD_GET_RX_FLOW_HASH:
	case ETHTOOL_CMD_GET_RX_RINGS:
	case ETHTOOL_CMD_GET_RX_RULE_COUNT:
	case ETHTOOL_CMD_GET_RX_RULE:
	case ETHTOOL_CMD_GET_RX_RULE_ALL:
		return get_rxnfc(r);
	case ETHTOOL_CMD_SET_RX_FLOW_HASH:
	case ETHTOOL_CMD_DEL_RX_RULE:
	case ETHTOOL_CMD_INS_RX_RULE:
		return set_rxnfc(r);
	case ETHTOOL_CMD_FLASH_DEVICE:
		return flash_device(r);
	case ETHTOOL_CMD_RESET:
		return reset(r);
	case ETHTOOL_CMD_GET_SSET_INFO:
		return get_sset_info(r);
	case ETHTOOL_CMD_GET_RXFH_INDIR:
		return get_rxfh_indir(r);
	case ETHTOOL_CMD_SET_RXFH_INDIR:
		return set_rxfh_indir(r);
	case ETHTOOL_CMD_GET_FEATURES:
		return get_features(r);
	case ETHTOOL_CMD_SET_FEATURES:
		return set_features(r);
	case ETHTOOL_CMD_GET_CHANNELS:
		return get_channels(r);
	case ETHTOOL_CMD_SET_CHANNELS:
		return set_channels(r);
	case ETHTOOL_CMD_SET_DUMP:
	case ETHTOOL_CMD_GET_DUMP_FLAG:
	case ETHTOOL_CMD_GET_DUMP_DATA:
		return dump(r);
	case ETHTOOL_CMD_GET_TS_INFO:
		return get_ts_info(r);
	case ETHTOOL_CMD_GET_MODULE_INFO:
		return get_module_info(r);
	case ETHTOOL_CMD_GET_MODULE_EEPROM:
		return get_module_eeprom(r);
	case ETHTOOL_CMD_GET_EEE:
		return get_eee(r);
	case ETHTOOL_CMD_SET_EEE:
		return set_eee(r);
	case ETHTOOL_CMD_GET_RSS:
		return get_rxfh(r);
	case ETHTOOL_CMD_SET_RSS:
		return set_rxfh(r);
	case ETHTOOL_CMD_GET_TUNABLE:
	case ETHTOOL_CMD_SET_TUNABLE:
		return tunable(r, false, r.cmd == ETHTOOL_CMD_SET_TUNABLE);
	case ETHTOOL_CMD_GET_PHY_TUNABLE:
	case ETHTOOL_CMD_SET_PHY_TUNABLE:
		return tunable(r, true, r.cmd == ETHTOOL_CMD_SET_PHY_TUNABLE);
	case ETHTOOL_CMD_GET_PHY_STATS:
		return get_phy_stats(r);
	case ETHTOOL_CMD_PER_QUEUE:
		return per_queue(r);
	case ETHTOOL_CMD_GET_LINK_KSETTINGS:
		return get_link_ksettings(r);
	case ETHTOOL_CMD_SET_LINK_KSETTINGS:
		return set_link_ksettings(r);
	case ETHTOOL_CMD_GET_FEC:
		return get_fec(r);
	case ETHTOOL_CMD_SET_FEC:
		return set_fec(r);
	}
	return -EOPNOTSUPP;
}

} // namespace

extern "C" int dev_ethtool(struct net *net, struct ifreq *ifr, user_ptr<void> useraddr)
{
	struct net_device *dev = __dev_get_by_name(net, ifr->ifr_name);
	if (!dev || !netif_device_present(dev))
		return -ENODEV;
	request r = {.dev = dev, .uaddr = useraddr, .cmd = 0, .sub_cmd = 0, .features = 0};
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
