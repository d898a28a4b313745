// Resetting a function by the best method it has (a device-specific one,
// Function Level Reset, the Advanced Features FLR, a D3hot round trip, its
// hot-plug slot, or its parent bridge's secondary bus reset), with its
// configuration saved before and restored after, and the waits until it
// answers again; secondary bus resets and hot-plug slot resets; the
// device, bus and slot locks.
#include "pci.h"

#include <ovrin/delay.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/timer.h>

namespace {

constexpr int reset_timeout_ms = 60000;

int pm_reset(struct pci_dev *dev, bool probe)
{
	if (!dev->pm_cap || (dev->dev_flags & PCI_DEV_FLAGS_NO_PM_RESET))
		return -ENOTTY;
	u16 csr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &csr);
	if (csr & PCI_PM_CTRL_NO_SOFT_RESET)
		return -ENOTTY;
	if (probe)
		return 0;
	if (dev->current_state != PCI_D0)
		return -EINVAL;
	csr = static_cast<u16>((csr & ~PCI_PM_CTRL_STATE_MASK) | PCI_D3hot);
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, csr);
	pci_dev_d3_sleep(dev);
	csr &= ~PCI_PM_CTRL_STATE_MASK;
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, csr);
	pci_dev_d3_sleep(dev);
	return pci_dev_wait(dev, "PM D3hot->D0", reset_timeout_ms);
}

// One method at a time: -ENOTTY moves on to the next.
int reset_methods(struct pci_dev *dev, bool probe)
{
	int rc = pci_dev_specific_reset(dev, probe);
	if (rc != -ENOTTY)
		return rc;
	if (pcie_has_flr(dev)) {
		if (probe)
			return 0;
		rc = pcie_flr(dev);
		if (rc != -ENOTTY)
			return rc;
	}
	rc = pci_af_flr(dev, probe);
	if (rc != -ENOTTY)
		return rc;
	rc = pm_reset(dev, probe);
	if (rc != -ENOTTY)
		return rc;
	rc = pci_dev_reset_slot_function(dev, probe);
	if (rc != -ENOTTY)
		return rc;
	return pci_parent_bus_reset(dev, probe);
}

void bus_save_and_disable(struct pci_bus *bus)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		pci_dev_save_and_disable(dev);
		if (dev->subordinate)
			bus_save_and_disable(dev->subordinate);
	}
}

void bus_restore(struct pci_bus *bus)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		pci_dev_restore(dev);
		if (dev->subordinate)
			bus_restore(dev->subordinate);
	}
}

// The functions of a slot's bus that sit in the slot.
#define for_each_slot_dev(dev, slot)                              \
	list_for_each_entry(dev, &(slot)->bus->devices, bus_list) \
		if ((dev)->slot == (slot))

void slot_lock(struct pci_slot *slot)
{
	struct pci_dev *dev;
	for_each_slot_dev(dev, slot) {
		if (dev->subordinate)
			pci_bus_lock(dev->subordinate);
		else
			pci_dev_lock(dev);
	}
}

// All of the slot's locks or, with one busy, none of them.
int slot_trylock(struct pci_slot *slot)
{
	struct pci_dev *dev;
	for_each_slot_dev(dev, slot) {
		int ok = dev->subordinate ? pci_bus_trylock(dev->subordinate) : pci_dev_trylock(dev);
		if (ok)
			continue;
		list_for_each_entry_continue_reverse(dev, &slot->bus->devices, bus_list) {
			if (dev->slot != slot)
				continue;
			if (dev->subordinate)
				pci_bus_unlock(dev->subordinate);
			else
				pci_dev_unlock(dev);
		}
		return 0;
	}
	return 1;
}

// The bus rule, for the slot's functions and the bus's bridge.
bool slot_resetable(struct pci_slot *slot)
{
	if (slot->bus->self && (slot->bus->self->dev_flags & PCI_DEV_FLAGS_NO_BUS_RESET))
		return false;
	struct pci_dev *dev;
	for_each_slot_dev(dev, slot) {
		if ((dev->dev_flags & PCI_DEV_FLAGS_NO_BUS_RESET) ||
		    (dev->subordinate && !pci_bus_resetable(dev->subordinate)))
			return false;
	}
	return true;
}

void slot_save_and_disable(struct pci_slot *slot)
{
	struct pci_dev *dev;
	for_each_slot_dev(dev, slot) {
		pci_dev_save_and_disable(dev);
		if (dev->subordinate)
			bus_save_and_disable(dev->subordinate);
	}
}

void slot_restore(struct pci_slot *slot)
{
	struct pci_dev *dev;
	for_each_slot_dev(dev, slot) {
		pci_dev_restore(dev);
		if (dev->subordinate)
			bus_restore(dev->subordinate);
	}
}

int reset_slot(struct pci_slot *slot)
{
	int rc = pci_slot_reset(slot, true);
	if (rc)
		return rc;
	if (!slot_trylock(slot))
		return -EAGAIN;
	slot_save_and_disable(slot);
	rc = pci_reset_hotplug_slot(slot->hotplug, false);
	slot_restore(slot);
	pci_slot_unlock(slot);
	return rc;
}

} // namespace

extern "C" {

constinit struct mutex pci_slot_mutex;
BSS_INIT_LIST_HEAD(pci_slot_mutex_waiters, &pci_slot_mutex.wait_list);

int pcibios_set_pcie_reset_state(struct pci_dev *, int)
{
	return -EINVAL;
}

int pci_set_pcie_reset_state(struct pci_dev *dev, int state)
{
	return pcibios_set_pcie_reset_state(dev, state);
}

void pcie_clear_device_status(struct pci_dev *dev)
{
	u16 sta;
	pcie_capability_read_word(dev, PCI_EXP_DEVSTA, &sta);
	pcie_capability_write_word(dev, PCI_EXP_DEVSTA, sta);
}

int pci_wait_for_pending(struct pci_dev *dev, int pos, u16 mask)
{
	for (int i = 0; i < 4; i++) {
		if (i)
			msleep((1 << (i - 1)) * 100);
		u16 status;
		pci_read_config_word(dev, pos, &status);
		if (!(status & mask))
			return 1;
	}
	return 0;
}

int pci_wait_for_pending_transaction(struct pci_dev *dev)
{
	if (!pci_is_pcie(dev))
		return 1;
	return pci_wait_for_pending(dev, dev->pcie_cap + PCI_EXP_DEVSTA, PCI_EXP_DEVSTA_TRPND);
}

int pci_dev_wait(struct pci_dev *dev, const char *reset_type, int timeout)
{
	int delay = 1;
	u32 id;
	pci_read_config_dword(dev, PCI_COMMAND, &id);
	while (id == ~0u) {
		if (delay > timeout) {
			pci_warn(dev, "not ready %dms after %s; giving up\n", delay - 1, reset_type);
			return -ENOTTY;
		}
		if (delay > 1000)
			pci_info(dev, "not ready %dms after %s; waiting\n", delay - 1, reset_type);
		msleep(static_cast<unsigned int>(delay));
		delay *= 2;
		pci_read_config_dword(dev, PCI_COMMAND, &id);
	}
	if (delay > 1000)
		pci_info(dev, "ready %dms after %s\n", delay - 1, reset_type);
	return 0;
}

bool pcie_has_flr(struct pci_dev *dev)
{
	if (dev->dev_flags & PCI_DEV_FLAGS_NO_FLR_RESET)
		return false;
	return dev->devcap & PCI_EXP_DEVCAP_FLR;
}

int pcie_flr(struct pci_dev *dev)
{
	if (!pci_wait_for_pending_transaction(dev))
		pci_err(dev, "timed out waiting for pending transaction; performing function level reset anyway\n");
	pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL, 0, PCI_EXP_DEVCTL_BCR_FLR);
	if (dev->imm_ready)
		return 0;
	msleep(100);
	return pci_dev_wait(dev, "FLR", reset_timeout_ms);
}

int pci_af_flr(struct pci_dev *dev, bool probe)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_AF);
	if (!pos || (dev->dev_flags & PCI_DEV_FLAGS_NO_FLR_RESET))
		return -ENOTTY;
	u8 cap;
	pci_read_config_byte(dev, pos + PCI_AF_CAP, &cap);
	if (!(cap & PCI_AF_CAP_TP) || !(cap & PCI_AF_CAP_FLR))
		return -ENOTTY;
	if (probe)
		return 0;
	if (!pci_wait_for_pending(dev, pos + PCI_AF_CTRL, PCI_AF_STATUS_TP << 8))
		pci_err(dev, "timed out waiting for pending transaction; performing AF function level reset anyway\n");
	pci_write_config_byte(dev, pos + PCI_AF_CTRL, PCI_AF_CTRL_FLR);
	if (dev->imm_ready)
		return 0;
	msleep(100);
	return pci_dev_wait(dev, "AF_FLR", reset_timeout_ms);
}

bool pcie_wait_for_link_delay(struct pci_dev *pdev, bool active, int delay)
{
	if (!pdev->link_active_reporting) {
		msleep(static_cast<unsigned int>(1000 + delay));
		return true;
	}
	if (active)
		msleep(20);
	bool ret = false;
	for (int timeout = 1000;; timeout -= 10) {
		u16 lnk_status;
		pcie_capability_read_word(pdev, PCI_EXP_LNKSTA, &lnk_status);
		ret = !!(lnk_status & PCI_EXP_LNKSTA_DLLLA);
		if (ret == active || timeout <= 0)
			break;
		msleep(10);
	}
	if (active && ret)
		msleep(static_cast<unsigned int>(delay));
	return ret == active;
}

bool pcie_wait_for_link(struct pci_dev *pdev, bool active)
{
	return pcie_wait_for_link_delay(pdev, active, 100);
}

int pci_bridge_wait_for_secondary_bus(struct pci_dev *dev, const char *reset_type, int timeout)
{
	if (pci_dev_is_disconnected(dev) || !pci_is_bridge(dev) || !dev->subordinate ||
	    list_empty(&dev->subordinate->devices))
		return 0;

	int min_delay = 100, max_delay = 0;
	struct pci_dev *child;
	{
		down_read(&pci_bus_sem);
		struct pci_dev *pdev;
		list_for_each_entry(pdev, &dev->subordinate->devices, bus_list) {
			if (int(pdev->d3cold_delay) < min_delay)
				min_delay = int(pdev->d3cold_delay);
			if (int(pdev->d3cold_delay) > max_delay)
				max_delay = int(pdev->d3cold_delay);
		}
		child = pci_dev_get(list_first_entry(&dev->subordinate->devices, struct pci_dev, bus_list));
		up_read(&pci_bus_sem);
	}
	int delay = min_delay > max_delay ? min_delay : max_delay;
	int ret = 0;
	if (!delay)
		goto out;

	if (!pci_is_pcie(dev)) {
		pci_dbg(dev, "waiting %d ms for secondary bus\n", 1000 + delay);
		msleep(static_cast<unsigned int>(1000 + delay));
		goto out;
	}
	if (!pcie_downstream_port(dev) || pci_pcie_type(dev) == PCI_EXP_TYPE_PCI_BRIDGE)
		goto out;
	{
		u32 lnkcap = 0;
		pcie_capability_read_dword(dev, PCI_EXP_LNKCAP, &lnkcap);
		if ((lnkcap & PCI_EXP_LNKCAP_SLS) <= 2) {
			pci_dbg(dev, "waiting %d ms for downstream link\n", delay);
			msleep(static_cast<unsigned int>(delay));
		} else {
			pci_dbg(dev, "waiting %d ms for downstream link, after activation\n", delay);
			if (!pcie_wait_for_link_delay(dev, true, delay)) {
				pci_info(dev, "Data Link Layer Link Active not set in 1000 msec\n");
				ret = -ENOTTY;
				goto out;
			}
		}
	}
	ret = pci_dev_wait(child, reset_type, timeout - delay);
out:
	pci_dev_put(child);
	return ret;
}

void pci_reset_secondary_bus(struct pci_dev *dev)
{
	u16 ctrl;
	pci_read_config_word(dev, PCI_BRIDGE_CONTROL, &ctrl);
	ctrl |= PCI_BRIDGE_CTL_BUS_RESET;
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, ctrl);
	msleep(2);
	ctrl &= ~PCI_BRIDGE_CTL_BUS_RESET;
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, ctrl);
}

void pcibios_reset_secondary_bus(struct pci_dev *dev)
{
	pci_reset_secondary_bus(dev);
}

int pci_bridge_secondary_bus_reset(struct pci_dev *dev)
{
	pcibios_reset_secondary_bus(dev);
	return pci_bridge_wait_for_secondary_bus(dev, "bus reset", reset_timeout_ms);
}

int pci_parent_bus_reset(struct pci_dev *dev, bool probe)
{
	if (pci_is_root_bus(dev->bus) || dev->subordinate || !dev->bus->self ||
	    (dev->dev_flags & PCI_DEV_FLAGS_NO_BUS_RESET))
		return -ENOTTY;
	struct pci_dev *pdev;
	list_for_each_entry(pdev, &dev->bus->devices, bus_list)
		if (pdev != dev)
			return -ENOTTY;
	if (probe)
		return 0;
	return pci_bridge_secondary_bus_reset(dev->bus->self);
}

int pci_reset_hotplug_slot(struct hotplug_slot *hotplug, bool probe)
{
	if (!hotplug || !try_module_get(hotplug->owner))
		return -ENOTTY;
	int rc = -ENOTTY;
	if (hotplug->ops && hotplug->ops->reset_slot)
		rc = hotplug->ops->reset_slot(hotplug, probe);
	module_put(hotplug->owner);
	return rc;
}

// Only a single function alone in its slot is reset through the slot.
int pci_dev_reset_slot_function(struct pci_dev *dev, bool probe)
{
	if (dev->multifunction || dev->subordinate || !dev->slot || (dev->dev_flags & PCI_DEV_FLAGS_NO_BUS_RESET))
		return -ENOTTY;
	return pci_reset_hotplug_slot(dev->slot->hotplug, probe);
}

void pci_slot_unlock(struct pci_slot *slot)
{
	struct pci_dev *dev;
	for_each_slot_dev(dev, slot) {
		if (dev->subordinate)
			pci_bus_unlock(dev->subordinate);
		else
			pci_dev_unlock(dev);
	}
}

int pci_slot_reset(struct pci_slot *slot, bool probe)
{
	if (!slot || !slot_resetable(slot))
		return -ENOTTY;
	if (!probe)
		slot_lock(slot);
	int rc = pci_reset_hotplug_slot(slot->hotplug, probe);
	if (!probe)
		pci_slot_unlock(slot);
	return rc;
}

int pci_probe_reset_slot(struct pci_slot *slot)
{
	return pci_slot_reset(slot, true);
}

int __pci_reset_function_locked(struct pci_dev *dev)
{
	return reset_methods(dev, false);
}

int pci_probe_reset_function(struct pci_dev *dev)
{
	return reset_methods(dev, true);
}

void pci_init_reset_methods(struct pci_dev *dev)
{
	dev->reset_fn = pci_probe_reset_function(dev) == 0;
}

void pci_dev_lock(struct pci_dev *dev)
{
	device_lock(&dev->dev);
	pci_cfg_access_lock(dev);
}

int pci_dev_trylock(struct pci_dev *dev)
{
	if (device_trylock(&dev->dev)) {
		if (pci_cfg_access_trylock(dev))
			return 1;
		device_unlock(&dev->dev);
	}
	return 0;
}

void pci_dev_unlock(struct pci_dev *dev)
{
	pci_cfg_access_unlock(dev);
	device_unlock(&dev->dev);
}

void pci_dev_save_and_disable(struct pci_dev *dev)
{
	const struct pci_error_handlers *err_handler = dev->driver ? dev->driver->err_handler : nullptr;
	if (err_handler && err_handler->reset_prepare)
		err_handler->reset_prepare(dev);
	pci_set_power_state(dev, PCI_D0);
	pci_save_state(dev);
	pci_write_config_word(dev, PCI_COMMAND, PCI_COMMAND_INTX_DISABLE);
}

void pci_dev_restore(struct pci_dev *dev)
{
	const struct pci_error_handlers *err_handler = dev->driver ? dev->driver->err_handler : nullptr;
	pci_restore_state(dev);
	if (err_handler && err_handler->reset_done)
		err_handler->reset_done(dev);
}

int pci_reset_function(struct pci_dev *dev)
{
	if (!dev->reset_fn)
		return -ENOTTY;
	pci_dev_lock(dev);
	pci_dev_save_and_disable(dev);
	int rc = __pci_reset_function_locked(dev);
	pci_dev_restore(dev);
	pci_dev_unlock(dev);
	return rc;
}

int pci_reset_function_locked(struct pci_dev *dev)
{
	if (!dev->reset_fn)
		return -ENOTTY;
	pci_dev_save_and_disable(dev);
	int rc = __pci_reset_function_locked(dev);
	pci_dev_restore(dev);
	return rc;
}

int pci_try_reset_function(struct pci_dev *dev)
{
	if (!dev->reset_fn)
		return -ENOTTY;
	if (!pci_dev_trylock(dev))
		return -EAGAIN;
	pci_dev_save_and_disable(dev);
	int rc = __pci_reset_function_locked(dev);
	pci_dev_restore(dev);
	pci_dev_unlock(dev);
	return rc;
}

bool pci_bus_resetable(struct pci_bus *bus)
{
	if (bus->self && (bus->self->dev_flags & PCI_DEV_FLAGS_NO_BUS_RESET))
		return false;
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if ((dev->dev_flags & PCI_DEV_FLAGS_NO_BUS_RESET) ||
		    (dev->subordinate && !pci_bus_resetable(dev->subordinate)))
			return false;
	}
	return true;
}

void pci_bus_lock(struct pci_bus *bus)
{
	pci_dev_lock(bus->self);
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->subordinate)
			pci_bus_lock(dev->subordinate);
		else
			pci_dev_lock(dev);
	}
}

void pci_bus_unlock(struct pci_bus *bus)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		if (dev->subordinate)
			pci_bus_unlock(dev->subordinate);
		else
			pci_dev_unlock(dev);
	}
	pci_dev_unlock(bus->self);
}

int pci_bus_trylock(struct pci_bus *bus)
{
	if (!pci_dev_trylock(bus->self))
		return 0;
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		int ok = dev->subordinate ? pci_bus_trylock(dev->subordinate) : pci_dev_trylock(dev);
		if (ok)
			continue;
		list_for_each_entry_continue_reverse(dev, &bus->devices, bus_list) {
			if (dev->subordinate)
				pci_bus_unlock(dev->subordinate);
			else
				pci_dev_unlock(dev);
		}
		pci_dev_unlock(bus->self);
		return 0;
	}
	return 1;
}

void pci_bus_save_and_disable_locked(struct pci_bus *bus)
{
	bus_save_and_disable(bus);
}

void pci_bus_restore_locked(struct pci_bus *bus)
{
	bus_restore(bus);
}

int pci_probe_reset_bus(struct pci_bus *bus)
{
	if (!bus->self || !pci_bus_resetable(bus))
		return -ENOTTY;
	return 0;
}

int __pci_reset_bus(struct pci_bus *bus)
{
	int rc = pci_probe_reset_bus(bus);
	if (rc)
		return rc;
	if (!pci_bus_trylock(bus))
		return -EAGAIN;
	pci_bus_save_and_disable_locked(bus);
	rc = pci_bridge_secondary_bus_reset(bus->self);
	pci_bus_restore_locked(bus);
	pci_bus_unlock(bus);
	return rc;
}

// The function's slot when its hot-plug driver can reset it, else the
// bus the function sits on.
int pci_reset_bus(struct pci_dev *pdev)
{
	if (!pci_probe_reset_slot(pdev->slot))
		return reset_slot(pdev->slot);
	return __pci_reset_bus(pdev->bus);
}

// For error recovery: nothing saved or restored.  The slots below the
// bridge when every one of them can be reset, else its bus.
int pci_bus_error_reset(struct pci_dev *bridge)
{
	struct pci_bus *bus = bridge->subordinate;
	if (!bus)
		return -ENOTTY;
	mutex_lock(&pci_slot_mutex);
	if (!list_empty(&bus->slots)) {
		bool slots_ok = true;
		struct pci_slot *slot;
		list_for_each_entry(slot, &bus->slots, list) {
			if (pci_probe_reset_slot(slot)) {
				slots_ok = false;
				break;
			}
		}
		if (slots_ok) {
			list_for_each_entry(slot, &bus->slots, list) {
				if (pci_slot_reset(slot, false)) {
					slots_ok = false;
					break;
				}
			}
		}
		if (slots_ok) {
			mutex_unlock(&pci_slot_mutex);
			return 0;
		}
	}
	mutex_unlock(&pci_slot_mutex);
	if (!bus->self || !pci_bus_resetable(bus))
		return -ENOTTY;
	pci_bus_lock(bus);
	int rc = pci_bridge_secondary_bus_reset(bus->self);
	pci_bus_unlock(bus);
	return rc;
}

} // extern "C"
