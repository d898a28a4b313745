// PHY register access and link modes: MMD access (clause-45 frames or the
// indirect registers 13 and 14), read-modify-write, paged access with the
// bus lock held across the sequence, the settings table and its lookups,
// names, negotiation and pause resolution, device-tree limits and the
// RGMII delay lookup.
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/phy.h>
#include <ovrin/printk.h>
#include <ovrin/fwnode.h>

#include "phy_internal.h"

namespace {

#define PHY_SETTING(s, d, b)                               \
	{                                                  \
		s, DUPLEX_##d, ETHTOOL_LINK_MODE_##b##_BIT \
	}

// Fastest first; within one speed in order of preference.
constexpr struct phy_setting settings[] = {
	PHY_SETTING(400000, FULL, 400000baseCR8_Full),
	PHY_SETTING(400000, FULL, 400000baseKR8_Full),
	PHY_SETTING(400000, FULL, 400000baseLR8_ER8_FR8_Full),
	PHY_SETTING(400000, FULL, 400000baseDR8_Full),
	PHY_SETTING(400000, FULL, 400000baseSR8_Full),
	PHY_SETTING(400000, FULL, 400000baseCR4_Full),
	PHY_SETTING(400000, FULL, 400000baseKR4_Full),
	PHY_SETTING(400000, FULL, 400000baseLR4_ER4_FR4_Full),
	PHY_SETTING(400000, FULL, 400000baseDR4_Full),
	PHY_SETTING(400000, FULL, 400000baseSR4_Full),
	PHY_SETTING(200000, FULL, 200000baseCR4_Full),
	PHY_SETTING(200000, FULL, 200000baseKR4_Full),
	PHY_SETTING(200000, FULL, 200000baseLR4_ER4_FR4_Full),
	PHY_SETTING(200000, FULL, 200000baseDR4_Full),
	PHY_SETTING(200000, FULL, 200000baseSR4_Full),
	PHY_SETTING(200000, FULL, 200000baseCR2_Full),
	PHY_SETTING(200000, FULL, 200000baseKR2_Full),
	PHY_SETTING(200000, FULL, 200000baseLR2_ER2_FR2_Full),
	PHY_SETTING(200000, FULL, 200000baseDR2_Full),
	PHY_SETTING(200000, FULL, 200000baseSR2_Full),
	PHY_SETTING(100000, FULL, 100000baseCR4_Full),
	PHY_SETTING(100000, FULL, 100000baseKR4_Full),
	PHY_SETTING(100000, FULL, 100000baseLR4_ER4_Full),
	PHY_SETTING(100000, FULL, 100000baseSR4_Full),
	PHY_SETTING(100000, FULL, 100000baseCR2_Full),
	PHY_SETTING(100000, FULL, 100000baseKR2_Full),
	PHY_SETTING(100000, FULL, 100000baseLR2_ER2_FR2_Full),
	PHY_SETTING(100000, FULL, 100000baseDR2_Full),
	PHY_SETTING(100000, FULL, 100000baseSR2_Full),
	PHY_SETTING(100000, FULL, 100000baseCR_Full),
	PHY_SETTING(100000, FULL, 100000baseKR_Full),
	PHY_SETTING(100000, FULL, 100000baseLR_ER_FR_Full),
	PHY_SETTING(100000, FULL, 100000baseDR_Full),
	PHY_SETTING(100000, FULL, 100000baseSR_Full),
	PHY_SETTING(56000, FULL, 56000baseCR4_Full),
	PHY_SETTING(56000, FULL, 56000baseKR4_Full),
	PHY_SETTING(56000, FULL, 56000baseLR4_Full),
	PHY_SETTING(56000, FULL, 56000baseSR4_Full),
	PHY_SETTING(50000, FULL, 50000baseCR2_Full),
	PHY_SETTING(50000, FULL, 50000baseKR2_Full),
	PHY_SETTING(50000, FULL, 50000baseSR2_Full),
	PHY_SETTING(50000, FULL, 50000baseCR_Full),
	PHY_SETTING(50000, FULL, 50000baseKR_Full),
	PHY_SETTING(50000, FULL, 50000baseLR_ER_FR_Full),
	PHY_SETTING(50000, FULL, 50000baseDR_Full),
	PHY_SETTING(50000, FULL, 50000baseSR_Full),
	PHY_SETTING(40000, FULL, 40000baseCR4_Full),
	PHY_SETTING(40000, FULL, 40000baseKR4_Full),
	PHY_SETTING(40000, FULL, 40000baseLR4_Full),
	PHY_SETTING(40000, FULL, 40000baseSR4_Full),
	PHY_SETTING(25000, FULL, 25000baseCR_Full),
	PHY_SETTING(25000, FULL, 25000baseKR_Full),
	PHY_SETTING(25000, FULL, 25000baseSR_Full),
	PHY_SETTING(20000, FULL, 20000baseKR2_Full),
	PHY_SETTING(20000, FULL, 20000baseMLD2_Full),
	PHY_SETTING(10000, FULL, 10000baseCR_Full),
	PHY_SETTING(10000, FULL, 10000baseER_Full),
	PHY_SETTING(10000, FULL, 10000baseKR_Full),
	PHY_SETTING(10000, FULL, 10000baseKX4_Full),
	PHY_SETTING(10000, FULL, 10000baseLR_Full),
	PHY_SETTING(10000, FULL, 10000baseLRM_Full),
	PHY_SETTING(10000, FULL, 10000baseR_FEC),
	PHY_SETTING(10000, FULL, 10000baseSR_Full),
	PHY_SETTING(10000, FULL, 10000baseT_Full),
	PHY_SETTING(5000, FULL, 5000baseT_Full),
	PHY_SETTING(2500, FULL, 2500baseT_Full),
	PHY_SETTING(2500, FULL, 2500baseX_Full),
	PHY_SETTING(1000, FULL, 1000baseT_Full),
	PHY_SETTING(1000, HALF, 1000baseT_Half),
	PHY_SETTING(1000, FULL, 1000baseT1_Full),
	PHY_SETTING(1000, FULL, 1000baseX_Full),
	PHY_SETTING(1000, FULL, 1000baseKX_Full),
	PHY_SETTING(100, FULL, 100baseT_Full),
	PHY_SETTING(100, FULL, 100baseT1_Full),
	PHY_SETTING(100, HALF, 100baseT_Half),
	PHY_SETTING(100, HALF, 100baseFX_Half),
	PHY_SETTING(100, FULL, 100baseFX_Full),
	PHY_SETTING(10, FULL, 10baseT_Full),
	PHY_SETTING(10, HALF, 10baseT_Half),
};
static_assert(ARRAY_SIZE(settings) == 79);

bool considered(const struct phy_setting &p, const unsigned long *mask)
{
	return p.bit < __ETHTOOL_LINK_MODE_MASK_NBITS && linkmode_test_bit(p.bit, mask);
}

// The fastest setting both sides advertise, or none.
const struct phy_setting *best_common(struct phy_device *phydev)
{
	__ETHTOOL_DECLARE_LINK_MODE_MASK(common);
	linkmode_and(common, phydev->advertising, phydev->lp_advertising);
	for (const auto &p : settings)
		if (considered(p, common))
			return &p;
	return nullptr;
}

void mmd_phy_indirect(struct mii_bus *bus, int phy_addr, int devad, u32 regnum)
{
	// The results of the set-up writes are not looked at: the data access
	// that follows reports the bus's trouble.
	__mdiobus_write(bus, phy_addr, MII_MMD_CTRL, u16(devad));
	__mdiobus_write(bus, phy_addr, MII_MMD_DATA, u16(regnum));
	__mdiobus_write(bus, phy_addr, MII_MMD_CTRL, u16(devad | MII_MMD_CTRL_NOINCR));
}

struct eee_broken {
	const char *prop;
	u32 bit;
};

constexpr eee_broken eee_broken_props[] = {
	{"eee-broken-100tx", 0x0002},  {"eee-broken-1000t", 0x0004},  {"eee-broken-10gt", 0x0008},
	{"eee-broken-1000kx", 0x0010}, {"eee-broken-10gkx4", 0x0020}, {"eee-broken-10gkr", 0x0040},
};

bool warned_read_page, warned_write_page;

int __phy_read_page(struct phy_device *phydev)
{
	if (!phydev->drv || !phydev->drv->read_page) {
		if (!warned_read_page) {
			warned_read_page = true;
			WARN(true, "read_page callback not available, PHY driver not loaded?\n");
		}
		return -EOPNOTSUPP;
	}
	return phydev->drv->read_page(phydev);
}

int __phy_write_page(struct phy_device *phydev, int page)
{
	if (!phydev->drv || !phydev->drv->write_page) {
		if (!warned_write_page) {
			warned_write_page = true;
			WARN(true, "write_page callback not available, PHY driver not loaded?\n");
		}
		return -EOPNOTSUPP;
	}
	return phydev->drv->write_page(phydev, page);
}

} // namespace

extern "C" {

const char *phy_speed_to_str(int speed)
{
	switch (speed) {
	case 10:
		return "10Mbps";
	case 100:
		return "100Mbps";
	case 1000:
		return "1Gbps";
	case 2500:
		return "2.5Gbps";
	case 5000:
		return "5Gbps";
	case 10000:
		return "10Gbps";
	case 14000:
		return "14Gbps";
	case 20000:
		return "20Gbps";
	case 25000:
		return "25Gbps";
	case 40000:
		return "40Gbps";
	case 50000:
		return "50Gbps";
	case 56000:
		return "56Gbps";
	case 100000:
		return "100Gbps";
	case 200000:
		return "200Gbps";
	case 400000:
		return "400Gbps";
	case SPEED_UNKNOWN:
		return "Unknown";
	default:
		return "Unsupported (update phy-core)";
	}
}

const char *phy_duplex_to_str(unsigned int duplex)
{
	if (duplex == DUPLEX_HALF)
		return "Half";
	if (duplex == DUPLEX_FULL)
		return "Full";
	if (duplex == DUPLEX_UNKNOWN)
		return "Unknown";
	return "Unsupported (update phy-core)";
}

const char *phy_interface_mode_name(phy_interface_t interface)
{
	if (unsigned(interface) > unsigned(PHY_INTERFACE_MODE_10GKR))
		return "unknown";
	return phy_mode_names[interface];
}

const struct phy_setting *phy_lookup_setting(int speed, int duplex, const unsigned long *mask, bool exact)
{
	const struct phy_setting *match = nullptr, *last = nullptr;
	for (const auto &p : settings) {
		if (!considered(p, mask))
			continue;
		last = &p;
		if (p.speed == u32(speed) && p.duplex == duplex)
			return &p;
		if (!exact) {
			if (!match && p.speed <= u32(speed))
				match = &p;
			if (p.speed < u32(speed))
				break;
		}
	}
	if (!match && !exact)
		match = last;
	return match;
}

size_t phy_speeds(unsigned int *speeds, size_t size, unsigned long *mask)
{
	size_t count = 0;
	for (const auto &p : settings) {
		if (count >= size)
			break;
		if (considered(p, mask) && (count == 0 || speeds[count - 1] != p.speed))
			speeds[count++] = p.speed;
	}
	return count;
}

int __set_linkmode_max_speed(u32 max_speed, unsigned long *addr)
{
	for (const auto &p : settings) {
		if (p.speed <= max_speed)
			break;
		linkmode_clear_bit(p.bit, addr);
	}
	return 0;
}

int phy_set_max_speed(struct phy_device *phydev, u32 max_speed)
{
	int err = __set_linkmode_max_speed(max_speed, phydev->supported);
	if (err)
		return err;
	phy_advertise_supported(phydev);
	return 0;
}

int phy_speed_down_core(struct phy_device *phydev)
{
	__ETHTOOL_DECLARE_LINK_MODE_MASK(common);
	linkmode_and(common, phydev->advertising, phydev->lp_advertising);
	for (size_t i = ARRAY_SIZE(settings); i-- > 0;) {
		const auto &p = settings[i];
		if (considered(p, common) && p.duplex == DUPLEX_FULL)
			return __set_linkmode_max_speed(p.speed, phydev->advertising);
	}
	return -EINVAL;
}

void phy_resolve_aneg_pause(struct phy_device *phydev)
{
	if (phydev->duplex == DUPLEX_FULL) {
		phydev->pause = linkmode_test_bit(ETHTOOL_LINK_MODE_Pause_BIT, phydev->lp_advertising);
		phydev->asym_pause = linkmode_test_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, phydev->lp_advertising);
	}
}

void phy_resolve_aneg_linkmode(struct phy_device *phydev)
{
	const struct phy_setting *p = best_common(phydev);
	if (p) {
		phydev->speed = int(p->speed);
		phydev->duplex = p->duplex;
	}
	phy_resolve_aneg_pause(phydev);
}

void phy_check_downshift(struct phy_device *phydev)
{
	phydev->downshifted_rate = 0;
	if (phydev->autoneg == AUTONEG_DISABLE || phydev->speed == SPEED_UNKNOWN)
		return;
	const struct phy_setting *p = best_common(phydev);
	if (!p)
		return;
	if (phydev->speed < int(p->speed)) {
		phydev_warn(phydev, "Downshift occurred from negotiated speed %s to actual speed %s, check cabling!\n",
			    phy_speed_to_str(int(p->speed)), phy_speed_to_str(phydev->speed));
		phydev->downshifted_rate = 1;
	}
}

void of_set_phy_supported(struct phy_device *phydev)
{
	struct device_node *node = phydev->mdio.dev.of_node;
	u32 max_speed;
	if (!node)
		return;
	if (!of_property_read_u32(node, "max-speed", &max_speed))
		__set_linkmode_max_speed(max_speed, phydev->supported);
}

void of_set_phy_eee_broken(struct phy_device *phydev)
{
	struct device_node *node = phydev->mdio.dev.of_node;
	if (!node)
		return;
	u32 broken = 0;
	for (const auto &e : eee_broken_props)
		if (of_property_read_bool(node, e.prop))
			broken |= e.bit;
	phydev->eee_broken_modes = broken;
}

// ---------------------------------------------------------------------------
// Pause.

void phy_advertise_supported(struct phy_device *phydev)
{
	__ETHTOOL_DECLARE_LINK_MODE_MASK(new_adv);
	linkmode_copy(new_adv, phydev->supported);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_Pause_BIT, new_adv,
			 linkmode_test_bit(ETHTOOL_LINK_MODE_Pause_BIT, phydev->advertising));
	linkmode_mod_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, new_adv,
			 linkmode_test_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, phydev->advertising));
	linkmode_copy(phydev->advertising, new_adv);
}

void phy_remove_link_mode(struct phy_device *phydev, u32 link_mode)
{
	linkmode_clear_bit(int(link_mode), phydev->supported);
	phy_advertise_supported(phydev);
}

void phy_support_sym_pause(struct phy_device *phydev)
{
	linkmode_clear_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, phydev->supported);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_Pause_BIT, phydev->advertising,
			 linkmode_test_bit(ETHTOOL_LINK_MODE_Pause_BIT, phydev->supported));
	linkmode_mod_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, phydev->advertising,
			 linkmode_test_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, phydev->supported));
}

void phy_support_asym_pause(struct phy_device *phydev)
{
	linkmode_mod_bit(ETHTOOL_LINK_MODE_Pause_BIT, phydev->advertising,
			 linkmode_test_bit(ETHTOOL_LINK_MODE_Pause_BIT, phydev->supported));
	linkmode_mod_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, phydev->advertising,
			 linkmode_test_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, phydev->supported));
}

void phy_set_sym_pause(struct phy_device *phydev, bool rx, bool tx, bool autoneg)
{
	linkmode_clear_bit(ETHTOOL_LINK_MODE_Pause_BIT, phydev->supported);
	if (rx && tx && autoneg)
		linkmode_set_bit(ETHTOOL_LINK_MODE_Pause_BIT, phydev->supported);
	linkmode_copy(phydev->advertising, phydev->supported);
}

void linkmode_set_pause(unsigned long *advertisement, bool tx, bool rx)
{
	linkmode_mod_bit(ETHTOOL_LINK_MODE_Pause_BIT, advertisement, rx);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, advertisement, rx ^ tx);
}

void phy_set_asym_pause(struct phy_device *phydev, bool rx, bool tx)
{
	__ETHTOOL_DECLARE_LINK_MODE_MASK(oldadv);
	linkmode_copy(oldadv, phydev->advertising);
	linkmode_set_pause(phydev->advertising, tx, rx);
	if (!linkmode_equal(oldadv, phydev->advertising) && phydev->autoneg)
		phy_start_aneg(phydev);
}

bool phy_validate_pause(struct phy_device *phydev, struct ethtool_pauseparam *pp)
{
	if (!linkmode_test_bit(ETHTOOL_LINK_MODE_Pause_BIT, phydev->supported) && pp->rx_pause)
		return false;
	if (!linkmode_test_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, phydev->supported) && pp->rx_pause != pp->tx_pause)
		return false;
	return true;
}

void linkmode_resolve_pause(const unsigned long *local_adv, const unsigned long *partner_adv, bool *tx_pause,
			    bool *rx_pause)
{
	__ETHTOOL_DECLARE_LINK_MODE_MASK(m);
	linkmode_and(m, local_adv, partner_adv);
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_Pause_BIT, m)) {
		*tx_pause = true;
		*rx_pause = true;
	} else if (linkmode_test_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, m)) {
		*tx_pause = linkmode_test_bit(ETHTOOL_LINK_MODE_Pause_BIT, partner_adv);
		*rx_pause = linkmode_test_bit(ETHTOOL_LINK_MODE_Pause_BIT, local_adv);
	} else {
		*tx_pause = false;
		*rx_pause = false;
	}
}

void phy_get_pause(struct phy_device *phydev, bool *tx_pause, bool *rx_pause)
{
	if (phydev->duplex != DUPLEX_FULL) {
		*tx_pause = false;
		*rx_pause = false;
		return;
	}
	linkmode_resolve_pause(phydev->advertising, phydev->lp_advertising, tx_pause, rx_pause);
}

s32 phy_get_internal_delay(struct phy_device *phydev, struct device *dev, const int *delay_values, int size, bool is_rx)
{
	s32 delay;
	u32 prop;
	int ret = fwnode_property_read_u32(dev_fwnode(dev), is_rx ? "rx-internal-delay-ps" : "tx-internal-delay-ps",
					   &prop);
	delay = ret ? ret : s32(prop);
	if (ret && size == 0) {
		if (phydev->interface == PHY_INTERFACE_MODE_RGMII_ID ||
		    phydev->interface == (is_rx ? PHY_INTERFACE_MODE_RGMII_RXID : PHY_INTERFACE_MODE_RGMII_TXID))
			return 1;
		return 0;
	}
	if (delay < 0 || size == 0)
		return delay;
	if (delay < delay_values[0] || delay > delay_values[size - 1]) {
		phydev_err(phydev, "Delay %d is out of range\n", delay);
		return -EINVAL;
	}
	if (delay == delay_values[0])
		return 0;
	for (int i = 1; i < size; i++) {
		if (delay == delay_values[i])
			return i;
		if (delay > delay_values[i - 1] && delay < delay_values[i]) {
			if (delay - delay_values[i - 1] < delay_values[i] - delay)
				return i - 1;
			return i;
		}
	}
	phydev_err(phydev, "error finding internal delay index for %d\n", delay);
	return -EINVAL;
}

// ---------------------------------------------------------------------------
// Register access.

void phy_lock_mdio_bus(struct phy_device *phydev)
{
	mutex_lock(&phydev->mdio.bus->mdio_lock);
}

void phy_unlock_mdio_bus(struct phy_device *phydev)
{
	mutex_unlock(&phydev->mdio.bus->mdio_lock);
}

int __phy_read(struct phy_device *phydev, u32 regnum)
{
	return __mdiobus_read(phydev->mdio.bus, phydev->mdio.addr, regnum);
}

int __phy_write(struct phy_device *phydev, u32 regnum, u16 val)
{
	return __mdiobus_write(phydev->mdio.bus, phydev->mdio.addr, regnum, val);
}

int phy_read(struct phy_device *phydev, u32 regnum)
{
	return mdiobus_read(phydev->mdio.bus, phydev->mdio.addr, regnum);
}

int phy_write(struct phy_device *phydev, u32 regnum, u16 val)
{
	return mdiobus_write(phydev->mdio.bus, phydev->mdio.addr, regnum, val);
}

int __phy_read_mmd(struct phy_device *phydev, int devad, u32 regnum)
{
	if (regnum > 0xffff || devad > 31 || devad < 0)
		return -EINVAL;
	if (phydev->drv && phydev->drv->read_mmd)
		return phydev->drv->read_mmd(phydev, devad, u16(regnum));
	struct mii_bus *bus = phydev->mdio.bus;
	int addr = phydev->mdio.addr;
	if (phydev->is_c45)
		return __mdiobus_read(bus, addr, mdiobus_c45_addr(devad, u16(regnum)));
	mmd_phy_indirect(bus, addr, devad, regnum);
	return __mdiobus_read(bus, addr, MII_MMD_DATA);
}

int phy_read_mmd(struct phy_device *phydev, int devad, u32 regnum)
{
	ovrin::mutex_guard g(phydev->mdio.bus->mdio_lock);
	return __phy_read_mmd(phydev, devad, regnum);
}

int __phy_write_mmd(struct phy_device *phydev, int devad, u32 regnum, u16 val)
{
	if (regnum > 0xffff || devad > 31 || devad < 0)
		return -EINVAL;
	if (phydev->drv && phydev->drv->write_mmd)
		return phydev->drv->write_mmd(phydev, devad, u16(regnum), val);
	struct mii_bus *bus = phydev->mdio.bus;
	int addr = phydev->mdio.addr;
	if (phydev->is_c45)
		return __mdiobus_write(bus, addr, mdiobus_c45_addr(devad, u16(regnum)), val);
	mmd_phy_indirect(bus, addr, devad, regnum);
	__mdiobus_write(bus, addr, MII_MMD_DATA, val);
	return 0;
}

int phy_write_mmd(struct phy_device *phydev, int devad, u32 regnum, u16 val)
{
	ovrin::mutex_guard g(phydev->mdio.bus->mdio_lock);
	return __phy_write_mmd(phydev, devad, regnum, val);
}

int __phy_modify_mmd_changed(struct phy_device *phydev, int devad, u32 regnum, u16 mask, u16 set)
{
	int ret = __phy_read_mmd(phydev, devad, regnum);
	if (ret < 0)
		return ret;
	u16 n = u16((ret & ~mask) | set);
	if (n == ret)
		return 0;
	ret = __phy_write_mmd(phydev, devad, regnum, n);
	return ret < 0 ? ret : 1;
}

int phy_modify_mmd_changed(struct phy_device *phydev, int devad, u32 regnum, u16 mask, u16 set)
{
	ovrin::mutex_guard g(phydev->mdio.bus->mdio_lock);
	return __phy_modify_mmd_changed(phydev, devad, regnum, mask, set);
}

int __phy_modify_mmd(struct phy_device *phydev, int devad, u32 regnum, u16 mask, u16 set)
{
	int ret = __phy_modify_mmd_changed(phydev, devad, regnum, mask, set);
	return ret < 0 ? ret : 0;
}

int phy_modify_mmd(struct phy_device *phydev, int devad, u32 regnum, u16 mask, u16 set)
{
	ovrin::mutex_guard g(phydev->mdio.bus->mdio_lock);
	return __phy_modify_mmd(phydev, devad, regnum, mask, set);
}

int __phy_modify(struct phy_device *phydev, u32 regnum, u16 mask, u16 set)
{
	int ret = __mdiobus_modify_changed(phydev->mdio.bus, phydev->mdio.addr, regnum, mask, set);
	return ret < 0 ? ret : 0;
}

int phy_modify(struct phy_device *phydev, u32 regnum, u16 mask, u16 set)
{
	ovrin::mutex_guard g(phydev->mdio.bus->mdio_lock);
	return __phy_modify(phydev, regnum, mask, set);
}

int phy_modify_changed(struct phy_device *phydev, u32 regnum, u16 mask, u16 set)
{
	ovrin::mutex_guard g(phydev->mdio.bus->mdio_lock);
	return __mdiobus_modify_changed(phydev->mdio.bus, phydev->mdio.addr, regnum, mask, set);
}

int phy_set_bits(struct phy_device *phydev, u32 regnum, u16 val)
{
	return phy_modify(phydev, regnum, 0, val);
}

int phy_clear_bits(struct phy_device *phydev, u32 regnum, u16 val)
{
	return phy_modify(phydev, regnum, val, 0);
}

// The bus lock is taken here and released by phy_restore_page.
int phy_save_page(struct phy_device *phydev)
{
	phy_lock_mdio_bus(phydev);
	return __phy_read_page(phydev);
}

int phy_select_page(struct phy_device *phydev, int page)
{
	int oldpage = phy_save_page(phydev);
	if (oldpage < 0)
		return oldpage;
	if (oldpage != page) {
		int ret = __phy_write_page(phydev, page);
		if (ret < 0)
			return ret;
	}
	return oldpage;
}

int phy_restore_page(struct phy_device *phydev, int oldpage, int ret)
{
	if (oldpage >= 0) {
		int r = __phy_write_page(phydev, oldpage);
		if (ret >= 0 && r < 0)
			ret = r;
	} else {
		ret = oldpage;
	}
	phy_unlock_mdio_bus(phydev);
	return ret;
}

int phy_read_paged(struct phy_device *phydev, int page, u32 regnum)
{
	int ret = 0;
	int oldpage = phy_select_page(phydev, page);
	if (oldpage >= 0)
		ret = __phy_read(phydev, regnum);
	return phy_restore_page(phydev, oldpage, ret);
}

int phy_write_paged(struct phy_device *phydev, int page, u32 regnum, u16 val)
{
	int ret = 0;
	int oldpage = phy_select_page(phydev, page);
	if (oldpage >= 0)
		ret = __phy_write(phydev, regnum, val);
	return phy_restore_page(phydev, oldpage, ret);
}

int phy_modify_paged_changed(struct phy_device *phydev, int page, u32 regnum, u16 mask, u16 set)
{
	int ret = 0;
	int oldpage = phy_select_page(phydev, page);
	if (oldpage >= 0)
		ret = __mdiobus_modify_changed(phydev->mdio.bus, phydev->mdio.addr, regnum, mask, set);
	return phy_restore_page(phydev, oldpage, ret);
}

int phy_modify_paged(struct phy_device *phydev, int page, u32 regnum, u16 mask, u16 set)
{
	int ret = phy_modify_paged_changed(phydev, page, regnum, mask, set);
	return ret < 0 ? ret : 0;
}

} // extern "C"
