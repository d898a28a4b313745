// SIOCETHTOOL's link and device parameters: settings, link modes,
// driver information, wake-on-LAN, message level, link state,
// coalescing (per queue too), rings, pause, channels, EEE, FEC,
// time stamping and the tunables.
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
#include <ovrin/mutex.h>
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

// Bits 92 to 95 are not link modes.
void clear_tail(unsigned long *modes)
{
	modes[ETHTOOL_LINK_MODE_NWORDS - 1] &= (1ul << (__ETHTOOL_LINK_MODE_MASK_NBITS % 32)) - 1;
}

template <class T, class Get>
int read_record(const struct ethtool_ioctl_req &r, bool present, Get get)
{
	if (!present)
		return -EOPNOTSUPP;
	auto rec = answer<T>(r.cmd);
	int ret = get(&rec);
	if (ret)
		return ret;
	return copy_out(r.uaddr, &rec, sizeof rec) ? -EFAULT : 0;
}

// A record the driver's getter fills and cannot refuse.
template <class T>
int read_filled(const struct ethtool_ioctl_req &r, void (*get)(struct net_device *, T *))
{
	return read_record<T>(r, get, [&](T *rec) {
		get(r.dev, rec);
		return 0;
	});
}

// A record copied in and handed to the driver's setter as it is; ntf, when
// not 0, the notification a success sends.
template <class T>
int write_record(const struct ethtool_ioctl_req &r, int (*set)(struct net_device *, T *), unsigned int ntf)
{
	if (!set)
		return -EOPNOTSUPP;
	T rec;
	if (copy_in(&rec, r.uaddr, sizeof rec))
		return -EFAULT;
	int ret = set(r.dev, &rec);
	return ret || !ntf ? ret : notify_if(0, r.dev, ntf);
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

// The queues of a per-queue request, ascending.
template <class Fn>
int each_queue(const struct ethtool_per_queue_op &op, Fn fn)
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

} // namespace

int ethtool_ioctl_get_settings(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_set_settings(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_get_link_ksettings(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_set_link_ksettings(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_get_drvinfo(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_get_wol(const struct ethtool_ioctl_req &r)
{
	if (!r.dev->ethtool_ops->get_wol)
		return -EOPNOTSUPP;
	auto wol = answer<struct ethtool_wolinfo>(ETHTOOL_CMD_GET_WOL);
	r.dev->ethtool_ops->get_wol(r.dev, &wol);
	return copy_out(r.uaddr, &wol, sizeof wol) ? -EFAULT : 0;
}

int ethtool_ioctl_set_wol(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_set_msglevel(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_get_link(const struct ethtool_ioctl_req &r)
{
	int link = __ethtool_get_link(r.dev);
	if (link < 0)
		return link;
	struct ethtool_value v = {ETHTOOL_CMD_GET_LINK, u32(link)};
	return copy_out(r.uaddr, &v, sizeof v) ? -EFAULT : 0;
}

int ethtool_ioctl_get_coalesce(const struct ethtool_ioctl_req &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	return read_record<struct ethtool_coalesce>(
		r, ops->get_coalesce, [&](struct ethtool_coalesce *c) { return ops->get_coalesce(r.dev, c); });
}

int ethtool_ioctl_set_coalesce(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_get_rings(const struct ethtool_ioctl_req &r)
{
	return read_filled(r, r.dev->ethtool_ops->get_ringparam);
}

int ethtool_ioctl_set_rings(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_get_pause(const struct ethtool_ioctl_req &r)
{
	return read_filled(r, r.dev->ethtool_ops->get_pauseparam);
}

int ethtool_ioctl_set_pause(const struct ethtool_ioctl_req &r)
{
	return write_record(r, r.dev->ethtool_ops->set_pauseparam, ETHTOOL_MSG_PAUSE_NTF);
}

int ethtool_ioctl_get_channels(const struct ethtool_ioctl_req &r)
{
	return read_filled(r, r.dev->ethtool_ops->get_channels);
}

int ethtool_ioctl_set_channels(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_get_eee(const struct ethtool_ioctl_req &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	return read_record<struct ethtool_eee>(r, ops->get_eee,
					       [&](struct ethtool_eee *e) { return ops->get_eee(r.dev, e); });
}

int ethtool_ioctl_set_eee(const struct ethtool_ioctl_req &r)
{
	return write_record(r, r.dev->ethtool_ops->set_eee, ETHTOOL_MSG_EEE_NTF);
}

int ethtool_ioctl_get_fec(const struct ethtool_ioctl_req &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	return read_record<struct ethtool_fecparam>(
		r, ops->get_fecparam, [&](struct ethtool_fecparam *f) { return ops->get_fecparam(r.dev, f); });
}

int ethtool_ioctl_set_fec(const struct ethtool_ioctl_req &r)
{
	return write_record(r, r.dev->ethtool_ops->set_fecparam, 0);
}

int ethtool_ioctl_get_ts_info(const struct ethtool_ioctl_req &r)
{
	struct ethtool_ts_info info;
	int err = __ethtool_get_ts_info(r.dev, &info);
	if (err)
		return err;
	return copy_out(r.uaddr, &info, sizeof info) ? -EFAULT : 0;
}

// Driver tunables and PHY tunables, the latter from the PHY's driver when
// it has the operation (under the PHY's lock), else from the device's.
int ethtool_ioctl_tunable(const struct ethtool_ioctl_req &r, bool phy, bool set)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	struct phy_device *phydev = phy ? r.dev->phydev : nullptr;
	const struct phy_driver *phydrv = phydev ? phydev->drv : nullptr;
	if (phydrv && !(set ? phydrv->set_tunable != nullptr : phydrv->get_tunable != nullptr))
		phydrv = nullptr;
	auto get = phy ? ops->get_phy_tunable : ops->get_tunable;
	auto put = phy ? ops->set_phy_tunable : ops->set_tunable;
	if (!phydrv && (set ? !put : !get))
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
		if (phydrv) {
			ovrin::mutex_guard lock(phydev->lock);
			ret = phydrv->set_tunable(phydev, &t, buf);
		} else {
			ret = put(r.dev, &t, buf);
		}
		kfree(buf);
		return ret;
	}
	void *buf = kzalloc(t.len, GFP_USER);
	if (!buf)
		return -ENOMEM;
	if (phydrv) {
		ovrin::mutex_guard lock(phydev->lock);
		ret = phydrv->get_tunable(phydev, &t, buf);
	} else {
		ret = get(r.dev, &t, buf);
	}
	if (!ret && copy_out(data, buf, t.len))
		ret = -EFAULT;
	kfree(buf);
	return ret;
}

int ethtool_ioctl_per_queue(const struct ethtool_ioctl_req &r)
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
