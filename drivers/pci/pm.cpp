// Power states of PCI functions: D0, D1, D2 and D3hot through the power
// management capability with the delays the functions need, the state
// recorded in step with the hardware, the sleep state a function should
// take, and whether a PCI Express port may be put into D3.  No platform
// power manager exists here, so D3cold is never reached.
#include "pci.h"

#include <ovrin/bug.h>
#include <ovrin/delay.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/pm_wakeup.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/timer.h>

extern "C" {

constinit const char *const pci_power_names[] = {
	"error", "D0", "D1", "D2", "D3hot", "D3cold", "unknown",
};
constinit unsigned int pci_pm_d3hot_delay;
constinit bool pci_bridge_d3_disable;
constinit bool pci_bridge_d3_force;

} // extern "C"

namespace {

const struct pci_platform_pm_ops *platform_pm;

const char *power_name(pci_power_t state)
{
	if (state < PCI_POWER_ERROR || state > PCI_UNKNOWN)
		return "unknown";
	return pci_power_names[state + 1];
}

bool platform_manageable(struct pci_dev *dev)
{
	return platform_pm && platform_pm->is_manageable(dev);
}

int platform_set_state(struct pci_dev *dev, pci_power_t state)
{
	return platform_manageable(dev) ? platform_pm->set_state(dev, state) : -ENOSYS;
}

pci_power_t platform_get_state(struct pci_dev *dev)
{
	return platform_manageable(dev) ? platform_pm->get_state(dev) : PCI_UNKNOWN;
}

u16 read_pmcsr(struct pci_dev *dev)
{
	u16 pmcsr = 0xffff;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	return pmcsr;
}

int pcie_port_pm_setup(char *str)
{
	if (!strcmp(str, "off"))
		pci_bridge_d3_disable = true;
	else if (!strcmp(str, "force"))
		pci_bridge_d3_force = true;
	return 1;
}

} // namespace

__setup("pcie_port_pm=", pcie_port_pm_setup);

extern "C" {

int platform_pci_set_wakeup(struct pci_dev *dev, bool enable)
{
	if (!platform_manageable(dev) || !platform_pm->set_wakeup)
		return -ENODEV;
	return platform_pm->set_wakeup(dev, enable);
}

int pci_set_platform_pm(const struct pci_platform_pm_ops *ops)
{
	if (!ops->is_manageable || !ops->set_state || !ops->get_state || !ops->choose_state || !ops->set_wakeup ||
	    !ops->need_resume)
		return -EINVAL;
	platform_pm = ops;
	return 0;
}

void pci_dev_d3_sleep(struct pci_dev *dev)
{
	unsigned int delay = dev->d3hot_delay > pci_pm_d3hot_delay ? dev->d3hot_delay : pci_pm_d3hot_delay;
	if (delay)
		msleep(delay);
}

int pci_no_d1d2(struct pci_dev *dev)
{
	unsigned int parent_dstates = 0;
	if (dev->bus->self)
		parent_dstates = dev->bus->self->no_d1d2;
	return dev->no_d1d2 || parent_dstates;
}

void pci_update_current_state(struct pci_dev *dev, pci_power_t state)
{
	if (platform_get_state(dev) == PCI_D3cold || !pci_device_is_present(dev))
		dev->current_state = PCI_D3cold;
	else if (dev->pm_cap)
		dev->current_state = read_pmcsr(dev) & PCI_PM_CTRL_STATE_MASK;
	else
		dev->current_state = state;
}

void pci_refresh_power_state(struct pci_dev *dev)
{
	if (platform_manageable(dev) && platform_pm->refresh_state)
		platform_pm->refresh_state(dev);
	pci_update_current_state(dev, dev->current_state);
}

int pci_platform_power_transition(struct pci_dev *dev, pci_power_t state)
{
	int error;
	if (platform_manageable(dev)) {
		error = platform_pm->set_state(dev, state);
		if (!error)
			pci_update_current_state(dev, state);
	} else {
		error = -ENODEV;
	}
	if (error && !dev->pm_cap)
		dev->current_state = PCI_D0;
	return error;
}

int pci_raw_set_power_state(struct pci_dev *dev, pci_power_t state)
{
	if (dev->current_state == state)
		return 0;
	if (!dev->pm_cap)
		return -EIO;
	if (state < PCI_D0 || state > PCI_D3hot)
		return -EINVAL;

	// Only D0 can be entered from a deeper state.
	if (state != PCI_D0 && dev->current_state <= PCI_D3cold && dev->current_state > state) {
		pci_err(dev, "invalid power transition (from %s to %s)\n", power_name(dev->current_state),
			power_name(state));
		return -EINVAL;
	}
	if ((state == PCI_D1 && !dev->d1_support) || (state == PCI_D2 && !dev->d2_support))
		return -EIO;

	u16 pmcsr = read_pmcsr(dev);
	if (pmcsr == 0xffff) {
		pci_err(dev, "can't change power state from %s to %s (config space inaccessible)\n",
			power_name(dev->current_state), power_name(state));
		return -EIO;
	}

	bool need_restore = false;
	switch (dev->current_state) {
	case PCI_D0:
	case PCI_D1:
	case PCI_D2:
		pmcsr = static_cast<u16>((pmcsr & ~PCI_PM_CTRL_STATE_MASK) | state);
		break;
	case PCI_D3hot:
	case PCI_D3cold:
	case PCI_UNKNOWN:
		if ((pmcsr & PCI_PM_CTRL_STATE_MASK) == PCI_D3hot && !(pmcsr & PCI_PM_CTRL_NO_SOFT_RESET))
			need_restore = true;
		pmcsr = 0;
		break;
	default:
		pmcsr = 0;
		break;
	}
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, pmcsr);

	if (state == PCI_D3hot || dev->current_state == PCI_D3hot)
		pci_dev_d3_sleep(dev);
	else if (state == PCI_D2 || dev->current_state == PCI_D2)
		udelay(200);

	dev->current_state = read_pmcsr(dev) & PCI_PM_CTRL_STATE_MASK;
	if (dev->current_state != state) {
		// A device that ignored the write is still where it was: the
		// caller must know the change did not happen.
		pci_info(dev, "refused to change power state from %s to %s\n", power_name(dev->current_state),
			 power_name(state));
		return -EIO;
	}

	if (need_restore)
		for (int i = 0; i <= PCI_ROM_RESOURCE; i++)
			pci_update_resource(dev, i);
	return 0;
}

int pci_power_up(struct pci_dev *dev)
{
	pci_platform_power_transition(dev, PCI_D0);
	if (dev->runtime_d3cold && dev->subordinate)
		pci_wakeup_bus(dev->subordinate);
	return pci_raw_set_power_state(dev, PCI_D0);
}

int pci_set_power_state(struct pci_dev *dev, pci_power_t state)
{
	if (state > PCI_D3cold)
		state = PCI_D3cold;
	else if (state < PCI_D0)
		state = PCI_D0;
	else if ((state == PCI_D1 || state == PCI_D2) && pci_no_d1d2(dev))
		return 0;

	if (dev->current_state == state)
		return 0;
	if (state == PCI_D0)
		return pci_power_up(dev);
	if (state >= PCI_D3hot && (dev->dev_flags & PCI_DEV_FLAGS_NO_D3))
		return 0;

	int error = pci_raw_set_power_state(dev, state > PCI_D3hot ? PCI_D3hot : state);
	if (platform_set_state(dev, state))
		return error;
	if (state == PCI_D3cold && dev->subordinate)
		pci_bus_set_current_state(dev->subordinate, PCI_D3cold);
	return 0;
}

void pci_bus_set_current_state(struct pci_bus *bus, pci_power_t state)
{
	if (!bus)
		return;
	pci_walk_bus(
		bus,
		[](struct pci_dev *dev, void *data) {
			dev->current_state = *static_cast<pci_power_t *>(data);
			return 0;
		},
		&state);
}

void pci_wakeup_bus(struct pci_bus *bus)
{
	if (bus)
		pci_walk_bus(
			bus, [](struct pci_dev *, void *) { return 0; }, nullptr);
}

bool pci_pme_capable(struct pci_dev *dev, pci_power_t state)
{
	if (!dev->pm_cap)
		return false;
	return !!(dev->pme_support & (1 << state));
}

pci_power_t pci_choose_state(struct pci_dev *dev, pm_message_t state)
{
	if (!dev->pm_cap)
		return PCI_D0;
	if (platform_manageable(dev)) {
		pci_power_t ret = platform_pm->choose_state(dev);
		if (ret != PCI_POWER_ERROR)
			return ret;
	}
	switch (state.event) {
	case PM_EVENT_ON:
		return PCI_D0;
	case PM_EVENT_FREEZE:
	case PM_EVENT_PRETHAW:
	case PM_EVENT_SUSPEND:
	case PM_EVENT_HIBERNATE:
		return PCI_D3hot;
	default:
		pci_info(dev, "unrecognized suspend event %d\n", state.event);
		BUG();
	}
}

pci_power_t pci_target_state(struct pci_dev *dev, bool wakeup)
{
	if (platform_manageable(dev)) {
		pci_power_t state = platform_pm->choose_state(dev);
		switch (state) {
		case PCI_POWER_ERROR:
		case PCI_UNKNOWN:
			return PCI_D3hot;
		case PCI_D1:
		case PCI_D2:
			if (pci_no_d1d2(dev))
				return PCI_D3hot;
			return state;
		default:
			return state;
		}
	}

	pci_power_t target = dev->pm_cap ? PCI_D3hot : PCI_D0;
	if (dev->current_state == PCI_D3cold)
		target = PCI_D3cold;
	if (wakeup && dev->pme_support) {
		for (pci_power_t state = target; state > PCI_D0; state--)
			if (pci_pme_capable(dev, state))
				return state;
		if (pci_pme_capable(dev, PCI_D0))
			return PCI_D0;
	}
	return target;
}

int pci_prepare_to_sleep(struct pci_dev *dev)
{
	bool wakeup = device_may_wakeup(&dev->dev);
	pci_power_t target = pci_target_state(dev, wakeup);
	if (target == PCI_POWER_ERROR)
		return -EIO;
	pci_enable_wake(dev, target, wakeup);
	int error = pci_set_power_state(dev, target);
	if (error)
		pci_enable_wake(dev, target, false);
	return error;
}

int pci_back_from_sleep(struct pci_dev *dev)
{
	pci_enable_wake(dev, PCI_D0, false);
	return pci_set_power_state(dev, PCI_D0);
}

int pci_finish_runtime_suspend(struct pci_dev *dev)
{
	pci_power_t target = pci_target_state(dev, device_can_wakeup(&dev->dev));
	if (target == PCI_POWER_ERROR)
		return -EIO;
	dev->runtime_d3cold = target == PCI_D3cold;
	__pci_enable_wake(dev, target, pci_dev_run_wake(dev));
	int error = pci_set_power_state(dev, target);
	if (error) {
		pci_enable_wake(dev, target, false);
		dev->runtime_d3cold = false;
	}
	return error;
}

bool pci_bridge_d3_possible(struct pci_dev *bridge)
{
	if (!pci_is_pcie(bridge))
		return false;
	switch (pci_pcie_type(bridge)) {
	case PCI_EXP_TYPE_ROOT_PORT:
	case PCI_EXP_TYPE_UPSTREAM:
	case PCI_EXP_TYPE_DOWNSTREAM:
		if (pci_bridge_d3_disable)
			return false;
		if (pci_bridge_d3_force || bridge->is_thunderbolt)
			return true;
		return platform_manageable(bridge) && platform_pm->bridge_d3 && platform_pm->bridge_d3(bridge);
	default:
		return false;
	}
}

int pci_dev_check_d3cold(struct pci_dev *dev, void *data)
{
	bool *d3cold_ok = static_cast<bool *>(data);
	if (dev->no_d3cold || !dev->d3cold_allowed)
		*d3cold_ok = false;
	else if (device_may_wakeup(&dev->dev) && !pci_pme_capable(dev, PCI_D3cold))
		*d3cold_ok = false;
	else if (dev->subordinate && !dev->bridge_d3)
		*d3cold_ok = false;
	return !*d3cold_ok;
}

void pci_bridge_d3_update(struct pci_dev *dev)
{
	bool remove = !device_is_registered(&dev->dev);
	struct pci_dev *bridge = pci_upstream_bridge(dev);
	if (!bridge || !pci_bridge_d3_possible(bridge))
		return;
	if (remove && bridge->bridge_d3)
		return;

	bool d3cold_ok = true;
	if (!remove)
		pci_dev_check_d3cold(dev, &d3cold_ok);
	if (d3cold_ok && !bridge->bridge_d3)
		pci_walk_bus(bridge->subordinate, pci_dev_check_d3cold, &d3cold_ok);
	if (d3cold_ok != bool(bridge->bridge_d3)) {
		bridge->bridge_d3 = d3cold_ok;
		pci_bridge_d3_update(bridge);
	}
}

void pci_d3cold_enable(struct pci_dev *dev)
{
	if (dev->no_d3cold) {
		dev->no_d3cold = false;
		pci_bridge_d3_update(dev);
	}
}

void pci_d3cold_disable(struct pci_dev *dev)
{
	if (!dev->no_d3cold) {
		dev->no_d3cold = true;
		pci_bridge_d3_update(dev);
	}
}

void pci_pm_init(struct pci_dev *dev)
{
	dev->wakeup_prepared = false;
	dev->pm_cap = 0;
	dev->pme_support = 0;

	int pm = pci_find_capability(dev, PCI_CAP_ID_PM);
	if (!pm)
		return;
	u16 pmc = 0;
	pci_read_config_word(dev, pm + PCI_PM_PMC, &pmc);
	if ((pmc & PCI_PM_CAP_VER_MASK) > 3) {
		pci_err(dev, "unsupported PM cap regs version (%u)\n", unsigned(pmc & PCI_PM_CAP_VER_MASK));
		return;
	}

	dev->pm_cap = static_cast<u8>(pm);
	dev->d3hot_delay = 10;
	dev->d3cold_delay = 100;
	dev->bridge_d3 = pci_bridge_d3_possible(dev);
	dev->d3cold_allowed = true;
	dev->d1_support = false;
	dev->d2_support = false;
	if (!pci_no_d1d2(dev)) {
		if (pmc & PCI_PM_CAP_D1)
			dev->d1_support = true;
		if (pmc & PCI_PM_CAP_D2)
			dev->d2_support = true;
		if (dev->d1_support || dev->d2_support)
			pci_info(dev, "supports%s%s\n", dev->d1_support ? " D1" : "", dev->d2_support ? " D2" : "");
	}

	pmc &= PCI_PM_CAP_PME_MASK;
	if (pmc) {
		pci_info(dev, "PME# supported from%s%s%s%s%s\n", (pmc & 0x0800) ? " D0" : "",
			 (pmc & 0x1000) ? " D1" : "", (pmc & 0x2000) ? " D2" : "", (pmc & 0x4000) ? " D3hot" : "",
			 (pmc & 0x8000) ? " D3cold" : "");
		dev->pme_support = pmc >> PCI_PM_CAP_PME_SHIFT;
		dev->pme_poll = true;
		device_set_wakeup_capable(&dev->dev, true);
		pci_pme_active(dev, false);
	}

	u16 status = 0;
	pci_read_config_word(dev, PCI_STATUS, &status);
	if (status & PCI_STATUS_IMM_READY)
		dev->imm_ready = true;
}

void pci_config_pm_runtime_get(struct pci_dev *)
{
}

void pci_config_pm_runtime_put(struct pci_dev *)
{
}

bool pci_dev_need_resume(struct pci_dev *)
{
	return true;
}

} // extern "C"
