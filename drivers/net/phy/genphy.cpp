// The generic clause-22 PHY driver: auto-negotiation or a forced link,
// link and negotiation status, 1000BASE-T master/slave, abilities, soft
// reset, power-down and loopback, and the clause-37 (1000BASE-X) forms.
// Every operation is exported: PHY drivers build on them and the state
// machine falls back to them.
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/phy.h>
#include <ovrin/printk.h>
#include <ovrin/timer.h>

#include "phy_internal.h"

namespace {

int genphy_setup_master_slave(struct phy_device *phydev)
{
	u16 ctl = 0;
	if (!phydev->is_gigabit_capable)
		return 0;
	switch (phydev->master_slave_set) {
	case MASTER_SLAVE_CFG_MASTER_PREFERRED:
		ctl |= CTL1000_PREFER_MASTER;
		break;
	case MASTER_SLAVE_CFG_SLAVE_PREFERRED:
		break;
	case MASTER_SLAVE_CFG_MASTER_FORCE:
		ctl |= CTL1000_AS_MASTER;
		[[fallthrough]];
	case MASTER_SLAVE_CFG_SLAVE_FORCE:
		ctl |= CTL1000_ENABLE_MASTER;
		break;
	case MASTER_SLAVE_CFG_UNKNOWN:
	case MASTER_SLAVE_CFG_UNSUPPORTED:
		return 0;
	default:
		phydev_warn(phydev, "Unsupported Master/Slave mode\n");
		return -EOPNOTSUPP;
	}
	return phy_modify_changed(phydev, MII_CTRL1000,
				  CTL1000_ENABLE_MASTER | CTL1000_AS_MASTER | CTL1000_PREFER_MASTER, ctl);
}

int genphy_read_master_slave(struct phy_device *phydev)
{
	int cfg, state;
	if (!phydev->is_gigabit_capable) {
		phydev->master_slave_get = MASTER_SLAVE_CFG_UNSUPPORTED;
		phydev->master_slave_state = MASTER_SLAVE_STATE_UNSUPPORTED;
		return 0;
	}
	phydev->master_slave_get = MASTER_SLAVE_CFG_UNKNOWN;
	phydev->master_slave_state = MASTER_SLAVE_STATE_UNKNOWN;
	int val = phy_read(phydev, MII_CTRL1000);
	if (val < 0)
		return val;
	if (val & CTL1000_ENABLE_MASTER)
		cfg = (val & CTL1000_AS_MASTER) ? MASTER_SLAVE_CFG_MASTER_FORCE : MASTER_SLAVE_CFG_SLAVE_FORCE;
	else
		cfg = (val & CTL1000_PREFER_MASTER) ? MASTER_SLAVE_CFG_MASTER_PREFERRED
						    : MASTER_SLAVE_CFG_SLAVE_PREFERRED;
	val = phy_read(phydev, MII_STAT1000);
	if (val < 0)
		return val;
	if (val & LPA_1000MSFAIL)
		state = MASTER_SLAVE_STATE_ERR;
	else if (phydev->link)
		state = (val & LPA_1000MSRES) ? MASTER_SLAVE_STATE_MASTER : MASTER_SLAVE_STATE_SLAVE;
	else
		state = MASTER_SLAVE_STATE_UNKNOWN;
	phydev->master_slave_get = u8(cfg);
	phydev->master_slave_state = u8(state);
	return 0;
}

int genphy_config_advert(struct phy_device *phydev)
{
	int err, bmsr;
	bool changed = false;
	linkmode_and(phydev->advertising, phydev->advertising, phydev->supported);
	u32 adv = linkmode_adv_to_mii_adv_t(phydev->advertising);
	err = phy_modify_changed(phydev, MII_ADVERTISE,
				 ADVERTISE_ALL | ADVERTISE_100BASE4 | ADVERTISE_PAUSE_CAP | ADVERTISE_PAUSE_ASYM,
				 u16(adv));
	if (err < 0)
		return err;
	if (err > 0)
		changed = true;
	bmsr = phy_read(phydev, MII_BMSR);
	if (bmsr < 0)
		return bmsr;
	// Without extended status there are no 1000BASE-T registers.
	if (!(bmsr & BMSR_ESTATEN))
		return changed;
	adv = linkmode_adv_to_mii_ctrl1000_t(phydev->advertising);
	err = phy_modify_changed(phydev, MII_CTRL1000, ADVERTISE_1000FULL | ADVERTISE_1000HALF, u16(adv));
	if (err < 0)
		return err;
	if (err > 0)
		changed = true;
	return changed;
}

int genphy_c37_config_advert(struct phy_device *phydev)
{
	u16 adv = 0;
	linkmode_and(phydev->advertising, phydev->advertising, phydev->supported);
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_1000baseX_Full_BIT, phydev->advertising))
		adv |= ADVERTISE_1000XFULL;
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_Pause_BIT, phydev->advertising))
		adv |= ADVERTISE_1000XPAUSE;
	if (linkmode_test_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, phydev->advertising))
		adv |= ADVERTISE_1000XPSE_ASYM;
	return phy_modify_changed(
		phydev, MII_ADVERTISE,
		ADVERTISE_1000XFULL | ADVERTISE_1000XPAUSE | ADVERTISE_1000XHALF | ADVERTISE_1000XPSE_ASYM, adv);
}

// Sleeps between 12501 and 50000 µs, as the reset poll does.
void poll_sleep()
{
	usleep_range(12501, 50000);
}

int phy_poll_reset(struct phy_device *phydev)
{
	unsigned long start = jiffies;
	int ret;
	poll_sleep();
	for (;;) {
		ret = phy_read(phydev, MII_BMCR);
		if (ret < 0 || !(ret & BMCR_RESET))
			break;
		if (time_after(jiffies, start + msecs_to_jiffies(600))) {
			ret = phy_read(phydev, MII_BMCR);
			if (ret >= 0 && (ret & BMCR_RESET))
				ret = -ETIMEDOUT;
			break;
		}
		poll_sleep();
	}
	if (ret < 0) {
		phydev_err(phydev, "%s failed: %d\n", "phy_poll_reset", ret);
		return ret;
	}
	return 0;
}

} // namespace

extern "C" {

int genphy_config_eee_advert(struct phy_device *phydev)
{
	if (!phydev->eee_broken_modes)
		return 0;
	int err = phy_modify_mmd_changed(phydev, MDIO_MMD_AN, MDIO_AN_EEE_ADV, u16(phydev->eee_broken_modes), 0);
	// A failed access is not reported.
	return err < 0 ? 0 : err;
}

int genphy_setup_forced(struct phy_device *phydev)
{
	u16 ctl = 0;
	phydev->pause = phydev->asym_pause = 0;
	if (phydev->speed == 1000)
		ctl = BMCR_SPEED1000;
	else if (phydev->speed == 100)
		ctl = BMCR_SPEED100;
	if (phydev->duplex == DUPLEX_FULL)
		ctl |= BMCR_FULLDPLX;
	return phy_modify(phydev, MII_BMCR, u16(~(BMCR_LOOPBACK | BMCR_ISOLATE | BMCR_PDOWN)), ctl);
}

int genphy_restart_aneg(struct phy_device *phydev)
{
	return phy_modify(phydev, MII_BMCR, BMCR_ISOLATE, BMCR_ANENABLE | BMCR_ANRESTART);
}

int genphy_check_and_restart_aneg(struct phy_device *phydev, bool restart)
{
	if (!restart) {
		int ret = phy_read(phydev, MII_BMCR);
		if (ret < 0)
			return ret;
		if (!(ret & BMCR_ANENABLE) || (ret & BMCR_ISOLATE))
			restart = true;
	}
	return restart ? genphy_restart_aneg(phydev) : 0;
}

int __genphy_config_aneg(struct phy_device *phydev, bool changed)
{
	if (genphy_config_eee_advert(phydev))
		changed = true;
	int err = genphy_setup_master_slave(phydev);
	if (err < 0)
		return err;
	if (err)
		changed = true;
	if (phydev->autoneg != AUTONEG_ENABLE)
		return genphy_setup_forced(phydev);
	err = genphy_config_advert(phydev);
	if (err < 0)
		return err;
	if (err)
		changed = true;
	return genphy_check_and_restart_aneg(phydev, changed);
}

int genphy_c37_config_aneg(struct phy_device *phydev)
{
	if (phydev->autoneg != AUTONEG_ENABLE)
		return genphy_setup_forced(phydev);
	int err = phy_modify(phydev, MII_BMCR, BMCR_SPEED1000 | BMCR_SPEED100, BMCR_SPEED1000);
	if (err)
		return err;
	int changed = genphy_c37_config_advert(phydev);
	if (changed < 0)
		return changed;
	if (!changed) {
		int ctl = phy_read(phydev, MII_BMCR);
		if (ctl < 0)
			return ctl;
		if (!(ctl & BMCR_ANENABLE) || (ctl & BMCR_ISOLATE))
			changed = 1;
	}
	return changed > 0 ? genphy_restart_aneg(phydev) : 0;
}

int genphy_aneg_done(struct phy_device *phydev)
{
	int retval = phy_read(phydev, MII_BMSR);
	return retval < 0 ? retval : (retval & BMSR_ANEGCOMPLETE);
}

int genphy_update_link(struct phy_device *phydev)
{
	int status = 0;
	int bmcr = phy_read(phydev, MII_BMCR);
	if (bmcr < 0)
		return bmcr;
	// While negotiation restarts the status bits are stale.
	if (bmcr & BMCR_ANRESTART)
		goto done;
	// The link bit latches low: a polled PHY that had link reads it once so
	// that a drop since the last poll is seen; otherwise the second read
	// gives the current state.
	if (!phy_polling_mode(phydev) || !phydev->link) {
		status = phy_read(phydev, MII_BMSR);
		if (status < 0)
			return status;
		if (status & BMSR_LSTATUS)
			goto done;
	}
	status = phy_read(phydev, MII_BMSR);
	if (status < 0)
		return status;
done:
	phydev->link = status & BMSR_LSTATUS ? 1 : 0;
	phydev->autoneg_complete = status & BMSR_ANEGCOMPLETE ? 1 : 0;
	if (phydev->autoneg == AUTONEG_ENABLE && !phydev->autoneg_complete)
		phydev->link = 0;
	return 0;
}

int genphy_read_lpa(struct phy_device *phydev)
{
	if (phydev->autoneg == AUTONEG_ENABLE) {
		if (!phydev->autoneg_complete) {
			mii_stat1000_mod_linkmode_lpa_t(phydev->lp_advertising, 0);
			mii_lpa_mod_linkmode_lpa_t(phydev->lp_advertising, 0);
			return 0;
		}
		if (phydev->is_gigabit_capable) {
			int lpagb = phy_read(phydev, MII_STAT1000);
			if (lpagb < 0)
				return lpagb;
			if (lpagb & LPA_1000MSFAIL) {
				int adv = phy_read(phydev, MII_CTRL1000);
				if (adv < 0)
					return adv;
				if (adv & CTL1000_ENABLE_MASTER)
					phydev_err(
						phydev,
						"Master/Slave resolution failed, maybe conflicting manual settings?\n");
				else
					phydev_err(phydev, "Master/Slave resolution failed\n");
				return -ENOLINK;
			}
			mii_stat1000_mod_linkmode_lpa_t(phydev->lp_advertising, u32(lpagb));
		}
		int lpa = phy_read(phydev, MII_LPA);
		if (lpa < 0)
			return lpa;
		mii_lpa_mod_linkmode_lpa_t(phydev->lp_advertising, u32(lpa));
	} else {
		linkmode_zero(phydev->lp_advertising);
	}
	return 0;
}

int genphy_read_status_fixed(struct phy_device *phydev)
{
	int bmcr = phy_read(phydev, MII_BMCR);
	if (bmcr < 0)
		return bmcr;
	phydev->duplex = (bmcr & BMCR_FULLDPLX) ? DUPLEX_FULL : DUPLEX_HALF;
	if (bmcr & BMCR_SPEED1000)
		phydev->speed = 1000;
	else if (bmcr & BMCR_SPEED100)
		phydev->speed = 100;
	else
		phydev->speed = 10;
	return 0;
}

int genphy_read_status(struct phy_device *phydev)
{
	int old_link = phydev->link;
	int err = genphy_update_link(phydev);
	if (err)
		return err;
	if (phydev->autoneg == AUTONEG_ENABLE && old_link && phydev->link)
		return 0;
	phydev->speed = SPEED_UNKNOWN;
	phydev->duplex = DUPLEX_UNKNOWN;
	phydev->pause = 0;
	phydev->asym_pause = 0;
	err = genphy_read_master_slave(phydev);
	if (err < 0)
		return err;
	err = genphy_read_lpa(phydev);
	if (err < 0)
		return err;
	if (phydev->autoneg == AUTONEG_ENABLE && phydev->autoneg_complete) {
		phy_resolve_aneg_linkmode(phydev);
	} else if (phydev->autoneg == AUTONEG_DISABLE) {
		err = genphy_read_status_fixed(phydev);
		if (err < 0)
			return err;
	}
	return 0;
}

int genphy_c37_read_status(struct phy_device *phydev)
{
	int old_link = phydev->link;
	int err = genphy_update_link(phydev);
	if (err)
		return err;
	if (phydev->autoneg == AUTONEG_ENABLE && old_link && phydev->link)
		return 0;
	phydev->duplex = DUPLEX_UNKNOWN;
	phydev->pause = 0;
	phydev->asym_pause = 0;
	if (phydev->autoneg == AUTONEG_ENABLE && phydev->autoneg_complete) {
		int lpa = phy_read(phydev, MII_LPA);
		if (lpa < 0)
			return lpa;
		linkmode_mod_bit(ETHTOOL_LINK_MODE_Autoneg_BIT, phydev->lp_advertising, lpa & LPA_LPACK);
		linkmode_mod_bit(ETHTOOL_LINK_MODE_1000baseX_Full_BIT, phydev->lp_advertising,
				 lpa & ADVERTISE_1000XFULL);
		linkmode_mod_bit(ETHTOOL_LINK_MODE_Pause_BIT, phydev->lp_advertising, lpa & ADVERTISE_1000XPAUSE);
		linkmode_mod_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, phydev->lp_advertising,
				 lpa & ADVERTISE_1000XPSE_ASYM);
		phy_resolve_aneg_linkmode(phydev);
	} else if (phydev->autoneg == AUTONEG_DISABLE) {
		int bmcr = phy_read(phydev, MII_BMCR);
		if (bmcr < 0)
			return bmcr;
		phydev->duplex = (bmcr & BMCR_FULLDPLX) ? DUPLEX_FULL : DUPLEX_HALF;
	}
	return 0;
}

int genphy_read_abilities(struct phy_device *phydev)
{
	linkmode_set_bit_array(phy_basic_ports_array, int(ARRAY_SIZE(phy_basic_ports_array)), phydev->supported);
	int val = phy_read(phydev, MII_BMSR);
	if (val < 0)
		return val;
	linkmode_mod_bit(ETHTOOL_LINK_MODE_Autoneg_BIT, phydev->supported, val & BMSR_ANEGCAPABLE);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_100baseT_Full_BIT, phydev->supported, val & BMSR_100FULL);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_100baseT_Half_BIT, phydev->supported, val & BMSR_100HALF);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_10baseT_Full_BIT, phydev->supported, val & BMSR_10FULL);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_10baseT_Half_BIT, phydev->supported, val & BMSR_10HALF);
	if (val & BMSR_ESTATEN) {
		val = phy_read(phydev, MII_ESTATUS);
		if (val < 0)
			return val;
		linkmode_mod_bit(ETHTOOL_LINK_MODE_1000baseT_Full_BIT, phydev->supported, val & ESTATUS_1000_TFULL);
		linkmode_mod_bit(ETHTOOL_LINK_MODE_1000baseT_Half_BIT, phydev->supported, val & ESTATUS_1000_THALF);
		linkmode_mod_bit(ETHTOOL_LINK_MODE_1000baseX_Full_BIT, phydev->supported, val & ESTATUS_1000_XFULL);
	}
	return 0;
}

int genphy_soft_reset(struct phy_device *phydev)
{
	u16 res = BMCR_RESET;
	if (phydev->autoneg == AUTONEG_ENABLE)
		res |= BMCR_ANRESTART;
	int ret = phy_modify(phydev, MII_BMCR, BMCR_ISOLATE, res);
	if (ret < 0)
		return ret;
	phydev->suspended = 0;
	ret = phy_poll_reset(phydev);
	if (ret)
		return ret;
	msleep(1);
	if (phydev->autoneg == AUTONEG_DISABLE)
		ret = genphy_setup_forced(phydev);
	return ret;
}

int genphy_suspend(struct phy_device *phydev)
{
	return phy_set_bits(phydev, MII_BMCR, BMCR_PDOWN);
}

int genphy_resume(struct phy_device *phydev)
{
	return phy_clear_bits(phydev, MII_BMCR, BMCR_PDOWN);
}

int genphy_loopback(struct phy_device *phydev, bool enable)
{
	return phy_modify(phydev, MII_BMCR, BMCR_LOOPBACK, enable ? BMCR_LOOPBACK : 0);
}

constinit struct phy_driver genphy_driver = {
	.phy_id = 0xffffffff,
	.name = "Generic PHY",
	.phy_id_mask = 0xffffffff,
	.get_features = genphy_read_abilities,
	.suspend = genphy_suspend,
	.resume = genphy_resume,
	.set_loopback = genphy_loopback,
};

} // extern "C"
