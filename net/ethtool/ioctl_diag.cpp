// SIOCETHTOOL's diagnostics: registers, EEPROMs and plug-in modules,
// self-test, strings and statistics, ethtool_ioctl_identify, the permanent address,
// firmware flashing, reset and the dump.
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

// Sets a driver names without strings, counted once.
void warn_empty(const char *what)
{
	static bool warned;
	if (!warned) {
		warned = true;
		pr_warn("ethtool: %s count is 0\n", what);
	}
}

using eeprom_getter = int (*)(struct net_device *, struct ethtool_eeprom *, u8 *);

// Plug-in modules: no cage bus is built; a PHY that reads the module
// answers, else the driver.
int module_info(struct net_device *dev, struct ethtool_modinfo *info)
{
	struct phy_device *phydev = dev->phydev;
	if (phydev && phydev->sfp_bus_attached)
		return -EOPNOTSUPP;
	if (phydev && phydev->drv && phydev->drv->module_info)
		return phydev->drv->module_info(phydev, info);
	if (!dev->ethtool_ops->get_module_info)
		return -EOPNOTSUPP;
	return dev->ethtool_ops->get_module_info(dev, info);
}

int module_eeprom(struct net_device *dev, struct ethtool_eeprom *ee, u8 *data)
{
	struct phy_device *phydev = dev->phydev;
	if (phydev && phydev->sfp_bus_attached)
		return -EOPNOTSUPP;
	if (phydev && phydev->drv && phydev->drv->module_eeprom)
		return phydev->drv->module_eeprom(phydev, ee, data);
	if (!dev->ethtool_ops->get_module_eeprom)
		return -EOPNOTSUPP;
	return dev->ethtool_ops->get_module_eeprom(dev, ee, data);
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

int stats_out(const struct ethtool_ioctl_req &r, u32 n,
	      void (*fill)(struct net_device *, struct ethtool_stats *, u64 *), bool phy)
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

// One identify at a time, system-wide.
bool identify_busy;

} // namespace

int ethtool_ioctl_get_regs(const struct ethtool_ioctl_req &r)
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

// Reads [offset, offset + len) of an EEPROM of total bytes a page at a
// time.  A chunk the getter answers empty ends the read: asking again
// would get nothing more, forever.
extern "C" int ethtool_get_any_eeprom(struct net_device *dev, user_ptr<void> useraddr, eeprom_getter getter, u32 total)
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

int ethtool_ioctl_get_eeprom(const struct ethtool_ioctl_req &r)
{
	const struct ethtool_ops *ops = r.dev->ethtool_ops;
	if (!ops->get_eeprom || !ops->get_eeprom_len)
		return -EOPNOTSUPP;
	int total = ops->get_eeprom_len(r.dev);
	if (!total)
		return -EOPNOTSUPP;
	return ethtool_get_any_eeprom(r.dev, r.uaddr, ops->get_eeprom, u32(total));
}

int ethtool_ioctl_set_eeprom(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_get_module_info(const struct ethtool_ioctl_req &r)
{
	struct ethtool_modinfo info;
	if (copy_in(&info, r.uaddr, sizeof info))
		return -EFAULT;
	int ret = module_info(r.dev, &info);
	if (ret)
		return ret;
	return copy_out(r.uaddr, &info, sizeof info) ? -EFAULT : 0;
}

int ethtool_ioctl_get_module_eeprom(const struct ethtool_ioctl_req &r)
{
	struct ethtool_modinfo info;
	memset(&info, 0, sizeof info);
	int ret = module_info(r.dev, &info);
	if (ret)
		return ret;
	return ethtool_get_any_eeprom(r.dev, r.uaddr, module_eeprom, info.eeprom_len);
}

int ethtool_ioctl_self_test(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_get_strings(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_get_sset_info(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_get_stats(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_get_phy_stats(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_identify(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_get_perm_addr(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_flash_device(const struct ethtool_ioctl_req &r)
{
	struct ethtool_flash flash;
	if (copy_in(&flash, r.uaddr, sizeof flash))
		return -EFAULT;
	flash.data[ETHTOOL_FLASH_MAX_FILENAME - 1] = 0;
	if (r.dev->ethtool_ops->flash_device)
		return r.dev->ethtool_ops->flash_device(r.dev, &flash);
	return devlink_compat_flash_update(r.dev, flash.data);
}

int ethtool_ioctl_reset(const struct ethtool_ioctl_req &r)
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

int ethtool_ioctl_dump(const struct ethtool_ioctl_req &r)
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
