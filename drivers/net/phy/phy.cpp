// The PHY state machine and link control: one delayed work item per PHY
// that starts negotiation, polls or answers interrupts, reports link
// changes to the network device and suspends a stopped PHY; the
// operations that move it; the interrupt set-up; the link message; speed
// down and up; and the management requests (ethtool settings, statistics,
// Energy-Efficient Ethernet, cable tests and the MII register ioctls).
#include <ovrin/errno.h>
#include <ovrin/lock_held.h>
#include <ovrin/netdevice.h>
#include <ovrin/netlink.h>
#include <ovrin/phy.h>
#include <ovrin/printk.h>
#include <ovrin/timer.h>

#include <uapi/ovrin/if.h>
#include <uapi/ovrin/sockios.h>

#include "phy_internal.h"

namespace {

// The MII request's registers lie in the request after the name.
struct mii_ioctl_data *if_mii(struct ifreq *rq)
{
	return reinterpret_cast<struct mii_ioctl_data *>(&rq->ifr_ifru);
}

const char *phy_pause_str(struct phy_device *phydev)
{
	if (phydev->autoneg == AUTONEG_DISABLE)
		return "off";
	bool local_pause = linkmode_test_bit(ETHTOOL_LINK_MODE_Pause_BIT, phydev->advertising);
	bool local_asym = linkmode_test_bit(ETHTOOL_LINK_MODE_Asym_Pause_BIT, phydev->advertising);
	if (local_pause && phydev->pause)
		return "rx/tx";
	if (local_asym && phydev->asym_pause) {
		if (local_pause)
			return "rx";
		if (phydev->pause)
			return "tx";
	}
	return "off";
}

void phy_process_state_change(struct phy_device *phydev, enum phy_state old_state)
{
	if (old_state == phydev->state)
		return;
	phydev_dbg(phydev, "PHY state change %s -> %s\n", phy_state_to_str(old_state), phy_state_to_str(phydev->state));
	if (phydev->drv && phydev->drv->link_change_notify)
		phydev->drv->link_change_notify(phydev);
}

// The best supported fit for a forced speed and duplex.
void phy_sanitize_settings(struct phy_device *phydev)
{
	const struct phy_setting *setting = phy_lookup_setting(phydev->speed, phydev->duplex, phydev->supported, false);
	if (setting) {
		phydev->speed = int(setting->speed);
		phydev->duplex = setting->duplex;
	} else {
		phydev->speed = SPEED_UNKNOWN;
		phydev->duplex = DUPLEX_UNKNOWN;
	}
}

int phy_config_interrupt(struct phy_device *phydev, bool interrupts)
{
	phydev->interrupts = interrupts ? 1 : 0;
	if (phydev->drv->config_intr)
		return phydev->drv->config_intr(phydev);
	return 0;
}

int phy_enable_interrupts(struct phy_device *phydev)
{
	int err = phy_clear_interrupt(phydev);
	if (err < 0)
		return err;
	return phy_config_interrupt(phydev, true);
}

irqreturn_t phy_interrupt(int, void *phy_dat)
{
	struct phy_device *phydev = static_cast<struct phy_device *>(phy_dat);
	struct phy_driver *drv = phydev->drv;
	if (drv->handle_interrupt) {
		ovrin::mutex_guard g(phydev->lock);
		return drv->handle_interrupt(phydev);
	}
	if (drv->did_interrupt) {
		int r;
		{
			ovrin::mutex_guard g(phydev->lock);
			r = drv->did_interrupt(phydev);
		}
		if (!r)
			return IRQ_NONE;
	}
	phy_trigger_machine(phydev);
	if (drv->did_interrupt)
		return IRQ_HANDLED;
	if (phy_clear_interrupt(phydev)) {
		phy_error(phydev);
		return IRQ_NONE;
	}
	return IRQ_HANDLED;
}

bool phy_is_clause22_capable(struct phy_device *phydev)
{
	return !phydev->is_c45 || (phydev->c45_ids.devices_in_package & 1);
}

int phy_poll_aneg_done(struct phy_device *phydev)
{
	unsigned int retries = 100;
	int ret;
	do {
		msleep(100);
		ret = phy_aneg_done(phydev);
	} while (!ret && --retries);
	if (!ret)
		return -ETIMEDOUT;
	return ret < 0 ? ret : 0;
}

// Ends a running cable test: its result goes out, and the PHY is set up
// again for negotiation.
void phy_abort_cable_test(struct phy_device *phydev)
{
	ethnl_cable_test_finished(phydev);
	int err = phy_init_hw(phydev);
	if (err)
		phydev_err(phydev, "Error while aborting cable test");
}

void phy_testing_on(struct phy_device *phydev)
{
	if (phydev->attached_dev)
		netif_testing_on(phydev->attached_dev);
}

void phy_testing_off(struct phy_device *phydev)
{
	if (phydev->attached_dev)
		netif_testing_off(phydev->attached_dev);
}

// Both cable-test starts: the driver's start operation and the
// notification its result goes out as.
template <typename Start>
int phy_cable_test_begin(struct phy_device *phydev, struct netlink_ext_ack *extack, u8 cmd, Start start)
{
	mutex_lock(&phydev->lock);
	int err;
	if (phydev->state == PHY_CABLETEST) {
		NL_SET_ERR_MSG(extack, "PHY already performing a test");
		err = -EBUSY;
		goto out;
	}
	if (phydev->state != PHY_UP && phydev->state != PHY_RUNNING && phydev->state != PHY_NOLINK) {
		NL_SET_ERR_MSG(extack, "PHY not configured. Try setting interface up");
		err = -EBUSY;
		goto out;
	}
	err = ethnl_cable_test_alloc(phydev, cmd);
	if (err)
		goto out;

	// The link is held down while the test runs.
	phy_link_down(phydev);
	phy_testing_on(phydev);
	err = start(phydev);
	if (err) {
		phy_testing_off(phydev);
		phy_link_up(phydev);
		ethnl_cable_test_free(phydev);
		goto out;
	}
	phydev->state = PHY_CABLETEST;
	if (phy_polling_mode(phydev))
		phy_trigger_machine(phydev);
out:
	mutex_unlock(&phydev->lock);
	return err;
}

// Whether the link's speed and duplex is exactly one of the modes.
bool phy_check_valid(int speed, int duplex, const unsigned long *features)
{
	return phy_lookup_setting(speed, duplex, features, true) != nullptr;
}

} // namespace

extern "C" {

const char *phy_state_to_str(enum phy_state st)
{
	switch (st) {
	case PHY_DOWN:
		return "DOWN";
	case PHY_READY:
		return "READY";
	case PHY_HALTED:
		return "HALTED";
	case PHY_UP:
		return "UP";
	case PHY_RUNNING:
		return "RUNNING";
	case PHY_NOLINK:
		return "NOLINK";
	case PHY_CABLETEST:
		return "CABLETEST";
	}
	return nullptr;
}

void phy_print_status(struct phy_device *phydev)
{
	struct net_device *ndev = phydev->attached_dev;
	// Unattached, the PHY itself is the device that speaks.
	if (phydev->link) {
		const char *speed = phy_speed_to_str(phydev->speed);
		const char *duplex = phy_duplex_to_str(unsigned(phydev->duplex));
		const char *down = phydev->downshifted_rate ? "(downshifted) " : "";
		if (ndev)
			netdev_info(ndev, "Link is Up - %s/%s %s- flow control %s\n", speed, duplex, down,
				    phy_pause_str(phydev));
		else
			phydev_info(phydev, "Link is Up - %s/%s %s- flow control %s\n", speed, duplex, down,
				    phy_pause_str(phydev));
	} else if (ndev) {
		netdev_info(ndev, "Link is Down\n");
	} else {
		phydev_info(phydev, "Link is Down\n");
	}
}

int phy_read_status(struct phy_device *phydev)
{
	if (!phydev->drv)
		return -EIO;
	if (phydev->drv->read_status)
		return phydev->drv->read_status(phydev);
	return genphy_read_status(phydev);
}

int phy_config_aneg(struct phy_device *phydev)
{
	if (phydev->drv->config_aneg)
		return phydev->drv->config_aneg(phydev);
	if (!phy_is_clause22_capable(phydev))
		return genphy_c45_config_aneg(phydev);
	return __genphy_config_aneg(phydev, false);
}

int phy_restart_aneg(struct phy_device *phydev)
{
	if (!phy_is_clause22_capable(phydev))
		return genphy_c45_restart_aneg(phydev);
	return genphy_restart_aneg(phydev);
}

int phy_aneg_done(struct phy_device *phydev)
{
	if (phydev->drv && phydev->drv->aneg_done)
		return phydev->drv->aneg_done(phydev);
	if (phydev->is_c45)
		return genphy_c45_aneg_done(phydev);
	return genphy_aneg_done(phydev);
}

void phy_link_up(struct phy_device *phydev)
{
	phydev->phy_link_change(phydev, true);
	phy_led_trigger_change_speed(phydev);
}

void phy_link_down(struct phy_device *phydev)
{
	phydev->phy_link_change(phydev, false);
	phy_led_trigger_change_speed(phydev);
}

int phy_check_link_status(struct phy_device *phydev)
{
	WARN_ON(!mutex_is_locked(&phydev->lock));
	if (phydev->loopback_enabled)
		return 0;
	int err = phy_read_status(phydev);
	if (err)
		return err;
	if (phydev->link && phydev->state != PHY_RUNNING) {
		phy_check_downshift(phydev);
		phydev->state = PHY_RUNNING;
		phy_link_up(phydev);
	} else if (!phydev->link && phydev->state != PHY_NOLINK) {
		phydev->state = PHY_NOLINK;
		phy_link_down(phydev);
	}
	return 0;
}

int _phy_start_aneg(struct phy_device *phydev)
{
	lock_held(&phydev->lock);
	if (!phydev->drv)
		return -EIO;
	if (phydev->autoneg == AUTONEG_DISABLE)
		phy_sanitize_settings(phydev);
	int err = phy_config_aneg(phydev);
	if (err < 0)
		return err;
	if (phy_is_started(phydev))
		err = phy_check_link_status(phydev);
	return err;
}

int phy_start_aneg(struct phy_device *phydev)
{
	ovrin::mutex_guard g(phydev->lock);
	return _phy_start_aneg(phydev);
}

void phy_queue_state_machine(struct phy_device *phydev, unsigned long jiffies)
{
	mod_delayed_work(system_power_efficient_wq, &phydev->state_queue, jiffies);
}

void phy_trigger_machine(struct phy_device *phydev)
{
	phy_queue_state_machine(phydev, 0);
}

void phy_start_machine(struct phy_device *phydev)
{
	phy_trigger_machine(phydev);
}

void phy_mac_interrupt(struct phy_device *phydev)
{
	phy_trigger_machine(phydev);
}

void phy_stop_machine(struct phy_device *phydev)
{
	cancel_delayed_work_sync(&phydev->state_queue);
	ovrin::mutex_guard g(phydev->lock);
	if (phy_is_started(phydev))
		phydev->state = PHY_UP;
}

void phy_error(struct phy_device *phydev)
{
	WARN_ON(1);
	{
		ovrin::mutex_guard g(phydev->lock);
		phydev->state = PHY_HALTED;
	}
	phy_trigger_machine(phydev);
}

int phy_clear_interrupt(struct phy_device *phydev)
{
	if (!phydev->drv->ack_interrupt)
		return 0;
	ovrin::mutex_guard g(phydev->lock);
	return phydev->drv->ack_interrupt(phydev);
}

int phy_disable_interrupts(struct phy_device *phydev)
{
	int err = phy_config_interrupt(phydev, false);
	if (err)
		return err;
	return phy_clear_interrupt(phydev);
}

void phy_request_interrupt(struct phy_device *phydev)
{
	int err = request_threaded_irq(unsigned(phydev->irq), nullptr, phy_interrupt, IRQREQ_ONESHOT | IRQREQ_SHARED,
				       phydev_name(phydev), phydev);
	if (err) {
		phydev_warn(phydev, "Error %d requesting IRQ %d, falling back to polling\n", err, phydev->irq);
		phydev->irq = PHY_POLL;
		return;
	}
	if (phy_enable_interrupts(phydev)) {
		phydev_warn(phydev, "Can't enable interrupt, falling back to polling\n");
		phy_free_interrupt(phydev);
		phydev->irq = PHY_POLL;
	}
}

void phy_free_interrupt(struct phy_device *phydev)
{
	phy_disable_interrupts(phydev);
	free_irq(unsigned(phydev->irq), phydev);
}

void phy_start(struct phy_device *phydev)
{
	ovrin::mutex_guard g(phydev->lock);
	if (phydev->state != PHY_READY && phydev->state != PHY_HALTED) {
		WARN(1, "called from state %s\n", phy_state_to_str(phydev->state));
		return;
	}
	__phy_resume(phydev);
	phydev->state = PHY_UP;
	phy_start_machine(phydev);
}

void phy_stop(struct phy_device *phydev)
{
	if (!phy_is_started(phydev) && phydev->state != PHY_DOWN) {
		WARN(1, "called from state %s\n", phy_state_to_str(phydev->state));
		return;
	}
	mutex_lock(&phydev->lock);
	enum phy_state old_state = phydev->state;
	if (old_state == PHY_CABLETEST) {
		phy_abort_cable_test(phydev);
		phy_testing_off(phydev);
	}
	phydev->state = PHY_HALTED;
	phy_process_state_change(phydev, old_state);
	mutex_unlock(&phydev->lock);
	phy_state_machine(&phydev->state_queue.work);
	phy_stop_machine(phydev);
}

void phy_state_machine(struct work_struct *work)
{
	struct delayed_work *dwork = to_delayed_work(work);
	struct phy_device *phydev = container_of(dwork, struct phy_device, state_queue);
	bool needs_aneg = false, do_suspend = false;
	int err = 0;

	mutex_lock(&phydev->lock);
	enum phy_state old_state = phydev->state;
	switch (phydev->state) {
	case PHY_DOWN:
	case PHY_READY:
		break;
	case PHY_UP:
		needs_aneg = true;
		break;
	case PHY_NOLINK:
	case PHY_RUNNING:
		err = phy_check_link_status(phydev);
		break;
	case PHY_CABLETEST: {
		bool finished = false;
		err = phydev->drv->cable_test_get_status(phydev, &finished);
		if (err) {
			// A failed status read ends the test, and nothing more.
			phy_abort_cable_test(phydev);
			phy_testing_off(phydev);
			phydev->state = PHY_UP;
			needs_aneg = true;
			err = 0;
			break;
		}
		if (finished) {
			ethnl_cable_test_finished(phydev);
			phy_testing_off(phydev);
			phydev->state = PHY_UP;
			needs_aneg = true;
		}
		break;
	}
	case PHY_HALTED:
		if (phydev->link) {
			phydev->link = 0;
			phy_link_down(phydev);
		}
		do_suspend = true;
		break;
	}
	mutex_unlock(&phydev->lock);

	if (needs_aneg)
		err = phy_start_aneg(phydev);
	else if (do_suspend)
		phy_suspend(phydev);
	if (err < 0)
		phy_error(phydev);

	phy_process_state_change(phydev, old_state);

	// Only a polled PHY comes back by itself; a halted one never does.
	ovrin::mutex_guard g(phydev->lock);
	if (phy_polling_mode(phydev) && phy_is_started(phydev))
		phy_queue_state_machine(phydev, PHY_STATE_TIME);
}

int phy_speed_down(struct phy_device *phydev, bool sync)
{
	__ETHTOOL_DECLARE_LINK_MODE_MASK(adv_tmp);
	if (phydev->autoneg != AUTONEG_ENABLE)
		return 0;
	linkmode_copy(adv_tmp, phydev->advertising);
	int ret = phy_speed_down_core(phydev);
	if (ret)
		return ret;
	linkmode_copy(phydev->adv_old, adv_tmp);
	if (linkmode_equal(phydev->advertising, adv_tmp))
		return 0;
	ret = phy_config_aneg(phydev);
	if (ret)
		return ret;
	return sync ? phy_poll_aneg_done(phydev) : 0;
}

int phy_speed_up(struct phy_device *phydev)
{
	__ETHTOOL_DECLARE_LINK_MODE_MASK(adv_tmp);
	if (phydev->autoneg != AUTONEG_ENABLE || linkmode_empty(phydev->adv_old))
		return 0;
	linkmode_copy(adv_tmp, phydev->advertising);
	linkmode_copy(phydev->advertising, phydev->adv_old);
	linkmode_zero(phydev->adv_old);
	if (linkmode_equal(phydev->advertising, adv_tmp))
		return 0;
	return phy_config_aneg(phydev);
}

// ---------------------------------------------------------------------------
// Management.

int phy_ethtool_ksettings_get(struct phy_device *phydev, struct ethtool_link_ksettings *cmd)
{
	ovrin::mutex_guard g(phydev->lock);
	linkmode_copy(cmd->link_modes.supported, phydev->supported);
	linkmode_copy(cmd->link_modes.advertising, phydev->advertising);
	linkmode_copy(cmd->link_modes.lp_advertising, phydev->lp_advertising);
	cmd->base.speed = u32(phydev->speed);
	cmd->base.duplex = u8(phydev->duplex);
	cmd->base.master_slave_cfg = phydev->master_slave_get;
	cmd->base.master_slave_state = phydev->master_slave_state;
	cmd->base.port = phydev->interface == PHY_INTERFACE_MODE_MOCA ? PORT_BNC : u8(phydev->port);
	cmd->base.transceiver = phydev->is_internal ? XCVR_INTERNAL : XCVR_EXTERNAL;
	cmd->base.phy_address = u8(phydev->mdio.addr);
	cmd->base.autoneg = phydev->autoneg;
	cmd->base.eth_tp_mdix_ctrl = phydev->mdix_ctrl;
	cmd->base.eth_tp_mdix = phydev->mdix;
	return 0;
}

int phy_ethtool_ksettings_set(struct phy_device *phydev, const struct ethtool_link_ksettings *cmd)
{
	__ETHTOOL_DECLARE_LINK_MODE_MASK(advertising);
	u8 autoneg = cmd->base.autoneg;
	u8 duplex = cmd->base.duplex;
	u32 speed = cmd->base.speed;

	if (cmd->base.phy_address != phydev->mdio.addr)
		return -EINVAL;
	linkmode_and(advertising, cmd->link_modes.advertising, phydev->supported);
	if (autoneg != AUTONEG_ENABLE && autoneg != AUTONEG_DISABLE)
		return -EINVAL;
	if (autoneg == AUTONEG_ENABLE && linkmode_empty(advertising))
		return -EINVAL;
	if (autoneg == AUTONEG_DISABLE &&
	    ((speed != 1000 && speed != 100 && speed != 10) || (duplex != DUPLEX_HALF && duplex != DUPLEX_FULL)))
		return -EINVAL;

	ovrin::mutex_guard g(phydev->lock);
	phydev->autoneg = autoneg;
	if (autoneg == AUTONEG_DISABLE) {
		phydev->speed = int(speed);
		phydev->duplex = duplex;
	}
	linkmode_copy(phydev->advertising, advertising);
	linkmode_mod_bit(ETHTOOL_LINK_MODE_Autoneg_BIT, phydev->advertising, autoneg == AUTONEG_ENABLE);
	phydev->master_slave_set = cmd->base.master_slave_cfg;
	phydev->mdix_ctrl = cmd->base.eth_tp_mdix_ctrl;
	if (phy_is_started(phydev)) {
		phydev->state = PHY_UP;
		phy_trigger_machine(phydev);
	} else {
		_phy_start_aneg(phydev);
	}
	return 0;
}

int phy_ethtool_get_link_ksettings(struct net_device *ndev, struct ethtool_link_ksettings *cmd)
{
	if (!ndev->phydev)
		return -ENODEV;
	return phy_ethtool_ksettings_get(ndev->phydev, cmd);
}

int phy_ethtool_set_link_ksettings(struct net_device *ndev, const struct ethtool_link_ksettings *cmd)
{
	if (!ndev->phydev)
		return -ENODEV;
	return phy_ethtool_ksettings_set(ndev->phydev, cmd);
}

int phy_ethtool_nway_reset(struct net_device *ndev)
{
	struct phy_device *phydev = ndev->phydev;
	if (!phydev)
		return -ENODEV;
	if (!phydev->drv)
		return -EIO;
	return phy_restart_aneg(phydev);
}

int phy_ethtool_get_wol(struct phy_device *phydev, struct ethtool_wolinfo *wol)
{
	if (phydev->drv && phydev->drv->get_wol)
		phydev->drv->get_wol(phydev, wol);
	return 0;
}

int phy_ethtool_set_wol(struct phy_device *phydev, struct ethtool_wolinfo *wol)
{
	if (phydev->drv && phydev->drv->set_wol)
		return phydev->drv->set_wol(phydev, wol);
	return -EOPNOTSUPP;
}

int phy_ethtool_get_sset_count(struct phy_device *phydev)
{
	if (!phydev->drv)
		return -EIO;
	if (!phydev->drv->get_sset_count || !phydev->drv->get_strings || !phydev->drv->get_stats)
		return -EOPNOTSUPP;
	ovrin::mutex_guard g(phydev->lock);
	return phydev->drv->get_sset_count(phydev);
}

int phy_ethtool_get_strings(struct phy_device *phydev, u8 *data)
{
	if (!phydev->drv)
		return -EIO;
	ovrin::mutex_guard g(phydev->lock);
	phydev->drv->get_strings(phydev, data);
	return 0;
}

int phy_ethtool_get_stats(struct phy_device *phydev, struct ethtool_stats *stats, u64 *data)
{
	if (!phydev->drv)
		return -EIO;
	ovrin::mutex_guard g(phydev->lock);
	phydev->drv->get_stats(phydev, stats, data);
	return 0;
}

int phy_ethtool_get_eee(struct phy_device *phydev, struct ethtool_eee *data)
{
	if (!phydev->drv)
		return -EIO;
	int val = phy_read_mmd(phydev, MDIO_MMD_PCS, MDIO_PCS_EEE_ABLE);
	if (val < 0)
		return val;
	data->supported = mmd_eee_cap_to_ethtool_sup_t(u16(val));
	val = phy_read_mmd(phydev, MDIO_MMD_AN, MDIO_AN_EEE_ADV);
	if (val < 0)
		return val;
	data->advertised = mmd_eee_adv_to_ethtool_adv_t(u16(val));
	data->eee_enabled = data->advertised != 0;
	val = phy_read_mmd(phydev, MDIO_MMD_AN, MDIO_AN_EEE_LPABLE);
	if (val < 0)
		return val;
	data->lp_advertised = mmd_eee_adv_to_ethtool_adv_t(u16(val));
	data->eee_active = (data->advertised & data->lp_advertised) != 0;
	return 0;
}

int phy_ethtool_set_eee(struct phy_device *phydev, struct ethtool_eee *data)
{
	if (!phydev->drv)
		return -EIO;
	int cap = phy_read_mmd(phydev, MDIO_MMD_PCS, MDIO_PCS_EEE_ABLE);
	if (cap < 0)
		return cap;
	int old_adv = phy_read_mmd(phydev, MDIO_MMD_AN, MDIO_AN_EEE_ADV);
	if (old_adv < 0)
		return old_adv;
	int adv = 0;
	if (data->eee_enabled) {
		adv = data->advertised ? ethtool_adv_to_mmd_eee_adv_t(data->advertised) & cap : cap;
		adv &= ~int(phydev->eee_broken_modes);
	}
	if (adv == old_adv)
		return 0;
	int ret = phy_write_mmd(phydev, MDIO_MMD_AN, MDIO_AN_EEE_ADV, u16(adv));
	if (ret < 0)
		return ret;
	if (phydev->autoneg == AUTONEG_ENABLE) {
		ret = phy_restart_aneg(phydev);
		if (ret < 0)
			return ret;
	}
	return 0;
}

int phy_init_eee(struct phy_device *phydev, bool clk_stop_enable)
{
	if (!phydev->drv)
		return -EIO;
	// Low-power idle exists only on full-duplex links.
	if (phydev->duplex != DUPLEX_FULL)
		return -EPROTONOSUPPORT;
	int status = phy_read_status(phydev);
	if (status)
		return status;

	__ETHTOOL_DECLARE_LINK_MODE_MASK(common);
	__ETHTOOL_DECLARE_LINK_MODE_MASK(lp);
	__ETHTOOL_DECLARE_LINK_MODE_MASK(adv);
	int cap = phy_read_mmd(phydev, MDIO_MMD_PCS, MDIO_PCS_EEE_ABLE);
	if (cap <= 0 || !mmd_eee_cap_to_ethtool_sup_t(u16(cap)))
		return -EPROTONOSUPPORT;
	int eee_lp = phy_read_mmd(phydev, MDIO_MMD_AN, MDIO_AN_EEE_LPABLE);
	if (eee_lp <= 0)
		return -EPROTONOSUPPORT;
	int eee_adv = phy_read_mmd(phydev, MDIO_MMD_AN, MDIO_AN_EEE_ADV);
	if (eee_adv <= 0)
		return -EPROTONOSUPPORT;
	mmd_eee_adv_to_linkmode(adv, u16(eee_adv));
	mmd_eee_adv_to_linkmode(lp, u16(eee_lp));
	linkmode_and(common, adv, lp);
	if (!phy_check_valid(phydev->speed, phydev->duplex, common))
		return -EPROTONOSUPPORT;
	if (clk_stop_enable)
		phy_modify_mmd(phydev, MDIO_MMD_PCS, MDIO_CTRL1, 0, MDIO_PCS_CTRL1_CLKSTOP_EN);
	return 0;
}

int phy_get_eee_err(struct phy_device *phydev)
{
	if (!phydev->drv)
		return -EIO;
	return phy_read_mmd(phydev, MDIO_MMD_PCS, MDIO_PCS_EEE_WK_ERR);
}

int phy_start_cable_test(struct phy_device *phydev, struct netlink_ext_ack *extack)
{
	if (!phydev->drv || !phydev->drv->cable_test_start || !phydev->drv->cable_test_get_status) {
		NL_SET_ERR_MSG(extack, "PHY driver does not support cable testing");
		return -EOPNOTSUPP;
	}
	return phy_cable_test_begin(phydev, extack, ETHTOOL_MSG_CABLE_TEST_NTF,
				    [](struct phy_device *p) { return p->drv->cable_test_start(p); });
}

int phy_start_cable_test_tdr(struct phy_device *phydev, struct netlink_ext_ack *extack,
			     const struct phy_tdr_config *config)
{
	if (!phydev->drv || !phydev->drv->cable_test_tdr_start || !phydev->drv->cable_test_get_status) {
		NL_SET_ERR_MSG(extack, "PHY driver does not support cable test TDR");
		return -EOPNOTSUPP;
	}
	return phy_cable_test_begin(phydev, extack, ETHTOOL_MSG_CABLE_TEST_TDR_NTF,
				    [config](struct phy_device *p) { return p->drv->cable_test_tdr_start(p, config); });
}

int phy_supported_speeds(struct phy_device *phy, unsigned int *speeds, unsigned int size)
{
	return int(phy_speeds(speeds, size, phy->supported));
}

int phy_mii_ioctl(struct phy_device *phydev, struct ifreq *ifr, int cmd)
{
	struct mii_ioctl_data *mii_data = if_mii(ifr);
	u16 val = mii_data->val_in;
	bool change_autoneg = false;
	int prtad, devad;
	int ret;

	switch (cmd) {
	case SIOCGMIIPHY:
		mii_data->phy_id = u16(phydev->mdio.addr);
		[[fallthrough]];
	case SIOCGMIIREG:
		if (mdio_phy_id_is_c45(mii_data->phy_id)) {
			prtad = mdio_phy_id_prtad(mii_data->phy_id);
			devad = mdiobus_c45_addr(mdio_phy_id_devad(mii_data->phy_id), mii_data->reg_num);
		} else {
			prtad = mii_data->phy_id;
			devad = mii_data->reg_num;
		}
		ret = mdiobus_read(phydev->mdio.bus, prtad, u32(devad));
		// A failed bus access is the caller's error, not a value.
		if (ret < 0)
			return ret;
		mii_data->val_out = u16(ret);
		return 0;

	case SIOCSMIIREG: {
		if (mdio_phy_id_is_c45(mii_data->phy_id)) {
			prtad = mdio_phy_id_prtad(mii_data->phy_id);
			devad = mdiobus_c45_addr(mdio_phy_id_devad(mii_data->phy_id), mii_data->reg_num);
		} else {
			prtad = mii_data->phy_id;
			devad = mii_data->reg_num;
		}
		bool own = prtad == phydev->mdio.addr;
		// The settings are changed only once the write went through.
		struct {
			unsigned autoneg;
			int duplex, speed;
			__ETHTOOL_DECLARE_LINK_MODE_MASK(advertising);
		} next;
		next.autoneg = phydev->autoneg;
		next.duplex = phydev->duplex;
		next.speed = phydev->speed;
		linkmode_copy(next.advertising, phydev->advertising);
		if (own) {
			switch (devad) {
			case MII_BMCR:
				if ((val & (BMCR_RESET | BMCR_ANENABLE)) == 0) {
					if (next.autoneg == AUTONEG_ENABLE)
						change_autoneg = true;
					next.autoneg = AUTONEG_DISABLE;
					next.duplex = (val & BMCR_FULLDPLX) ? DUPLEX_FULL : DUPLEX_HALF;
					if (val & BMCR_SPEED1000)
						next.speed = 1000;
					else if (val & BMCR_SPEED100)
						next.speed = 100;
					else
						next.speed = 10;
				} else {
					if (next.autoneg == AUTONEG_DISABLE)
						change_autoneg = true;
					next.autoneg = AUTONEG_ENABLE;
				}
				break;
			case MII_ADVERTISE:
				mii_adv_mod_linkmode_adv_t(next.advertising, val);
				change_autoneg = true;
				break;
			case MII_CTRL1000:
				mii_ctrl1000_mod_linkmode_adv_t(next.advertising, val);
				change_autoneg = true;
				break;
			default:
				break;
			}
		}
		ret = mdiobus_write(phydev->mdio.bus, prtad, u32(devad), val);
		if (ret < 0)
			return ret;
		if (own) {
			phydev->autoneg = next.autoneg;
			phydev->duplex = next.duplex;
			phydev->speed = next.speed;
			linkmode_copy(phydev->advertising, next.advertising);
		}
		if (own && devad == MII_BMCR && (val & BMCR_RESET))
			return phy_init_hw(phydev);
		if (change_autoneg)
			return phy_start_aneg(phydev);
		return 0;
	}
	case SIOCSHWTSTAMP:
		// No time stamper is ever attached to a PHY here.
		return -EOPNOTSUPP;
	default:
		return -EOPNOTSUPP;
	}
}

int phy_do_ioctl(struct net_device *dev, struct ifreq *ifr, int cmd)
{
	if (!dev->phydev)
		return -ENODEV;
	return phy_mii_ioctl(dev->phydev, ifr, cmd);
}

int phy_do_ioctl_running(struct net_device *dev, struct ifreq *ifr, int cmd)
{
	if (!netif_running(dev))
		return -ENODEV;
	return phy_do_ioctl(dev, ifr, cmd);
}

} // extern "C"
