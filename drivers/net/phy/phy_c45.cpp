// The generic clause-45 PHY operations: forced speed in the PMA/PMD,
// advertisement, restart and completion in the auto-negotiation MMD, the
// link over the MMDs, the partner's and the PMA/PMD's abilities, the
// 10GBASE-T MDI state, and the driver record a clause-45 PHY without a
// driver of its own binds to.  Every register access takes the bus lock
// by itself, so a sequence of them is not atomic on the bus.
#include <ovrin/errno.h>
#include <ovrin/phy.h>

namespace {

// Register bit -> link mode, for the ability registers.
struct ability_bit {
	u16 reg_bit;
	u8 mode;
};

constexpr ability_bit stat2_modes[] = {
	{MDIO_PMA_STAT2_10GBSR, ETHTOOL_LINK_MODE_10000baseSR_Full_BIT},
	{MDIO_PMA_STAT2_10GBLR, ETHTOOL_LINK_MODE_10000baseLR_Full_BIT},
	{MDIO_PMA_STAT2_10GBER, ETHTOOL_LINK_MODE_10000baseER_Full_BIT},
};

constexpr ability_bit extable_modes[] = {
	{MDIO_PMA_EXTABLE_10GBLRM, ETHTOOL_LINK_MODE_10000baseLRM_Full_BIT},
	{MDIO_PMA_EXTABLE_10GBT, ETHTOOL_LINK_MODE_10000baseT_Full_BIT},
	{MDIO_PMA_EXTABLE_10GBKX4, ETHTOOL_LINK_MODE_10000baseKX4_Full_BIT},
	{MDIO_PMA_EXTABLE_10GBKR, ETHTOOL_LINK_MODE_10000baseKR_Full_BIT},
	{MDIO_PMA_EXTABLE_1000BT, ETHTOOL_LINK_MODE_1000baseT_Full_BIT},
	{MDIO_PMA_EXTABLE_1000BKX, ETHTOOL_LINK_MODE_1000baseKX_Full_BIT},
	{MDIO_PMA_EXTABLE_100BTX, ETHTOOL_LINK_MODE_100baseT_Full_BIT},
	{MDIO_PMA_EXTABLE_100BTX, ETHTOOL_LINK_MODE_100baseT_Half_BIT},
	{MDIO_PMA_EXTABLE_10BT, ETHTOOL_LINK_MODE_10baseT_Full_BIT},
	{MDIO_PMA_EXTABLE_10BT, ETHTOOL_LINK_MODE_10baseT_Half_BIT},
};

constexpr ability_bit ng_extable_modes[] = {
	{MDIO_PMA_NG_EXTABLE_2_5GBT, ETHTOOL_LINK_MODE_2500baseT_Full_BIT},
	{MDIO_PMA_NG_EXTABLE_5GBT, ETHTOOL_LINK_MODE_5000baseT_Full_BIT},
};

template <size_t N>
void mod_modes(unsigned long *mask, const ability_bit (&table)[N], int val)
{
	for (const auto &b : table)
		linkmode_mod_bit(b.mode, mask, val & b.reg_bit);
}

// Speed in Mb/s, PMA/PMD control 1 speed pattern, PMA/PMD type.
struct forced_speed {
	int speed;
	u16 ctrl1;
	u16 type;
};

constexpr forced_speed forced_speeds[] = {
	{10, 0, MDIO_PMA_CTRL2_10BT},
	{100, MDIO_PMA_CTRL1_SPEED100, MDIO_PMA_CTRL2_100BTX},
	{1000, MDIO_PMA_CTRL1_SPEED1000, MDIO_PMA_CTRL2_1000BT},
	{2500, MDIO_CTRL1_SPEED2_5G, MDIO_PMA_CTRL2_2_5GBT},
	{5000, MDIO_CTRL1_SPEED5G, MDIO_PMA_CTRL2_5GBT},
	{10000, MDIO_CTRL1_SPEED10G, MDIO_PMA_CTRL2_10GBT},
};

} // namespace

extern "C" {

int genphy_c45_pma_setup_forced(struct phy_device *phydev)
{
	// Clause 45 forces full duplex only.
	if (phydev->duplex != DUPLEX_FULL)
		return -EINVAL;
	const forced_speed *f = nullptr;
	for (const auto &s : forced_speeds)
		if (s.speed == phydev->speed)
			f = &s;
	int ctrl1 = phy_read_mmd(phydev, MDIO_MMD_PMAPMD, MDIO_CTRL1);
	if (ctrl1 < 0)
		return ctrl1;
	int ctrl2 = phy_read_mmd(phydev, MDIO_MMD_PMAPMD, MDIO_CTRL2);
	if (ctrl2 < 0)
		return ctrl2;
	if (!f)
		return -EINVAL;
	ctrl1 = (ctrl1 & ~MDIO_CTRL1_SPEEDSEL) | f->ctrl1;
	ctrl2 = (ctrl2 & ~MDIO_PMA_CTRL2_TYPE) | f->type;
	int ret = phy_write_mmd(phydev, MDIO_MMD_PMAPMD, MDIO_CTRL1, u16(ctrl1));
	if (ret < 0)
		return ret;
	ret = phy_write_mmd(phydev, MDIO_MMD_PMAPMD, MDIO_CTRL2, u16(ctrl2));
	if (ret < 0)
		return ret;
	return genphy_c45_an_disable_aneg(phydev);
}

int genphy_c45_an_config_aneg(struct phy_device *phydev)
{
	linkmode_and(phydev->advertising, phydev->advertising, phydev->supported);
	bool changed = genphy_config_eee_advert(phydev) > 0;
	int ret = phy_modify_mmd_changed(phydev, MDIO_MMD_AN, MDIO_AN_ADVERTISE, MDIO_AN_ADV_MASK,
					 u16(linkmode_adv_to_mii_adv_t(phydev->advertising)));
	if (ret < 0)
		return ret;
	changed |= ret > 0;
	ret = phy_modify_mmd_changed(phydev, MDIO_MMD_AN, MDIO_AN_10GBT_CTRL, MDIO_AN_10GBT_CTRL_ADV_MASK,
				     u16(linkmode_adv_to_mii_10gbt_adv_t(phydev->advertising)));
	if (ret < 0)
		return ret;
	changed |= ret > 0;
	return changed ? 1 : 0;
}

int genphy_c45_an_disable_aneg(struct phy_device *phydev)
{
	return phy_modify_mmd(phydev, MDIO_MMD_AN, MDIO_CTRL1, MDIO_AN_CTRL1_ENABLE | MDIO_AN_CTRL1_RESTART, 0);
}

int genphy_c45_restart_aneg(struct phy_device *phydev)
{
	return phy_modify_mmd(phydev, MDIO_MMD_AN, MDIO_CTRL1, 0, MDIO_AN_CTRL1_ENABLE | MDIO_AN_CTRL1_RESTART);
}

int genphy_c45_check_and_restart_aneg(struct phy_device *phydev, bool restart)
{
	if (!restart) {
		// Negotiation switched off under us needs a restart too.
		int ret = phy_read_mmd(phydev, MDIO_MMD_AN, MDIO_CTRL1);
		if (ret < 0)
			return ret;
		restart = !(ret & MDIO_AN_CTRL1_ENABLE);
	}
	return restart ? genphy_c45_restart_aneg(phydev) : 0;
}

int genphy_c45_config_aneg(struct phy_device *phydev)
{
	if (phydev->autoneg == AUTONEG_DISABLE)
		return genphy_c45_pma_setup_forced(phydev);
	int changed = genphy_c45_an_config_aneg(phydev);
	if (changed < 0)
		return changed;
	return genphy_c45_check_and_restart_aneg(phydev, changed > 0);
}

int gen10g_config_aneg(struct phy_device *)
{
	return 0;
}

int genphy_c45_aneg_done(struct phy_device *phydev)
{
	int val = phy_read_mmd(phydev, MDIO_MMD_AN, MDIO_STAT1);
	if (val < 0)
		return val;
	return (val & MDIO_AN_STAT1_COMPLETE) ? 1 : 0;
}

int genphy_c45_read_link(struct phy_device *phydev)
{
	if (phydev->c45_ids.mmds_present & MDIO_DEVS_AN) {
		int val = phy_read_mmd(phydev, MDIO_MMD_AN, MDIO_CTRL1);
		if (val < 0)
			return val;
		// A restart in progress means the link is down.
		if (val & MDIO_AN_CTRL1_RESTART) {
			phydev->link = 0;
			return 0;
		}
	}
	// The PMA/PMD's link bit is latched low: a first read that shows the
	// link up is current; otherwise the second read gives the state now.
	// Polling with the link up, one read sees a drop since the last poll.
	bool link = false;
	int val = 0;
	if (!(phy_polling_mode(phydev) && phydev->link)) {
		val = phy_read_mmd(phydev, MDIO_MMD_PMAPMD, MDIO_STAT1);
		if (val < 0)
			return val;
		link = val & MDIO_STAT1_LSTATUS;
	}
	if (!link) {
		val = phy_read_mmd(phydev, MDIO_MMD_PMAPMD, MDIO_STAT1);
		if (val < 0)
			return val;
		link = val & MDIO_STAT1_LSTATUS;
	}
	phydev->link = link;
	return 0;
}

int genphy_c45_read_lpa(struct phy_device *phydev)
{
	int val = phy_read_mmd(phydev, MDIO_MMD_AN, MDIO_STAT1);
	if (val < 0)
		return val;
	if (!(val & MDIO_AN_STAT1_COMPLETE)) {
		linkmode_clear_bit(ETHTOOL_LINK_MODE_Autoneg_BIT, phydev->lp_advertising);
		mii_10gbt_stat_mod_linkmode_lpa_t(phydev->lp_advertising, 0);
		mii_adv_mod_linkmode_adv_t(phydev->lp_advertising, 0);
		phydev->pause = 0;
		phydev->asym_pause = 0;
		return 0;
	}
	linkmode_mod_bit(ETHTOOL_LINK_MODE_Autoneg_BIT, phydev->lp_advertising, val & MDIO_AN_STAT1_LPABLE);

	val = phy_read_mmd(phydev, MDIO_MMD_AN, MDIO_AN_LPA);
	if (val < 0)
		return val;
	mii_adv_mod_linkmode_adv_t(phydev->lp_advertising, u32(val));
	phydev->pause = (val & LPA_PAUSE_CAP) ? 1 : 0;
	phydev->asym_pause = (val & LPA_PAUSE_ASYM) ? 1 : 0;

	val = phy_read_mmd(phydev, MDIO_MMD_AN, MDIO_AN_10GBT_STAT);
	if (val < 0)
		return val;
	mii_10gbt_stat_mod_linkmode_lpa_t(phydev->lp_advertising, u32(val));
	return 0;
}

int genphy_c45_read_pma(struct phy_device *phydev)
{
	linkmode_zero(phydev->lp_advertising);
	int val = phy_read_mmd(phydev, MDIO_MMD_PMAPMD, MDIO_CTRL1);
	if (val < 0)
		return val;
	phydev->speed = SPEED_UNKNOWN;
	for (const auto &s : forced_speeds)
		if ((val & MDIO_CTRL1_SPEEDSEL) == s.ctrl1)
			phydev->speed = s.speed;
	phydev->duplex = DUPLEX_FULL;
	return 0;
}

int genphy_c45_read_mdix(struct phy_device *phydev)
{
	if (phydev->speed != 10000)
		return 0;
	int val = phy_read_mmd(phydev, MDIO_MMD_PMAPMD, MDIO_PMA_10GBT_SWAPPOL);
	if (val < 0)
		return val;
	switch (val) {
	case MDIO_PMA_10GBT_SWAPPOL_ABNX | MDIO_PMA_10GBT_SWAPPOL_CDNX:
		phydev->mdix = ETH_TP_MDI;
		break;
	case 0:
		phydev->mdix = ETH_TP_MDI_X;
		break;
	default:
		phydev->mdix = ETH_TP_MDI_INVALID;
		break;
	}
	return 0;
}

int genphy_c45_read_status(struct phy_device *phydev)
{
	int ret = genphy_c45_read_link(phydev);
	if (ret)
		return ret;
	phydev->speed = SPEED_UNKNOWN;
	phydev->duplex = DUPLEX_UNKNOWN;
	phydev->pause = 0;
	phydev->asym_pause = 0;
	if (phydev->autoneg == AUTONEG_ENABLE) {
		ret = genphy_c45_read_lpa(phydev);
		if (ret)
			return ret;
		phy_resolve_aneg_linkmode(phydev);
		return 0;
	}
	return genphy_c45_read_pma(phydev);
}

int genphy_c45_pma_read_abilities(struct phy_device *phydev)
{
	linkmode_clear_bit(ETHTOOL_LINK_MODE_Autoneg_BIT, phydev->supported);
	if (phydev->c45_ids.mmds_present & MDIO_DEVS_AN) {
		int val = phy_read_mmd(phydev, MDIO_MMD_AN, MDIO_STAT1);
		if (val < 0)
			return val;
		if (val & MDIO_AN_STAT1_ABLE)
			linkmode_set_bit(ETHTOOL_LINK_MODE_Autoneg_BIT, phydev->supported);
	}
	int val = phy_read_mmd(phydev, MDIO_MMD_PMAPMD, MDIO_STAT2);
	if (val < 0)
		return val;
	mod_modes(phydev->supported, stat2_modes, val);
	if (!(val & MDIO_PMA_STAT2_EXTABLE))
		return 0;
	val = phy_read_mmd(phydev, MDIO_MMD_PMAPMD, MDIO_PMA_EXTABLE);
	if (val < 0)
		return val;
	mod_modes(phydev->supported, extable_modes, val);
	if (!(val & MDIO_PMA_EXTABLE_NBT))
		return 0;
	val = phy_read_mmd(phydev, MDIO_MMD_PMAPMD, MDIO_PMA_NG_EXTABLE);
	if (val < 0)
		return val;
	mod_modes(phydev->supported, ng_extable_modes, val);
	return 0;
}

// Abilities come from genphy_c45_pma_read_abilities at probe; the state
// machine configures and checks completion through the operations above.
constinit struct phy_driver genphy_c45_driver = {
	.phy_id = 0xffffffff,
	.name = "Generic Clause 45 PHY",
	.phy_id_mask = 0xffffffff,
	.read_status = genphy_c45_read_status,
};

} // extern "C"
