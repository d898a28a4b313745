// Wake-up: PME armed and disarmed in functions, and the armed functions
// whose PME_Status is polled once a second (the board wires no PME
// interrupt), the status cleared and PME disarmed when one has signalled.
#include "pci.h"

#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/mutex.h>
#include <ovrin/pm_wakeup.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/workqueue.h>

namespace {

constexpr unsigned int PME_TIMEOUT_MS = 1000;

struct pci_pme_device {
	struct list_head list;
	struct pci_dev *dev;
};

// Zero until the first arming sets up the work: none of it in the
// image's initialised data.
constinit struct list_head pci_pme_list;
BSS_INIT_LIST_HEAD(pci_pme_list_init, &pci_pme_list);
constinit struct mutex pci_pme_list_mutex;
BSS_INIT_LIST_HEAD(pci_pme_list_mutex_waiters, &pci_pme_list_mutex.wait_list);
constinit struct delayed_work pci_pme_work;
constinit bool pci_pme_work_ready;

// Under the list mutex.
void queue_poll(void)
{
	if (!pci_pme_work_ready) {
		INIT_DELAYED_WORK(&pci_pme_work, pci_pme_list_scan);
		pci_pme_work_ready = true;
	}
	queue_delayed_work(system_freezable_wq, &pci_pme_work, msecs_to_jiffies(PME_TIMEOUT_MS));
}

int pci_pme_wakeup(struct pci_dev *dev, void *pme_poll_reset)
{
	if (pme_poll_reset && dev->pme_poll)
		dev->pme_poll = false;
	pci_check_pme_status(dev);
	return 0;
}

} // namespace

extern "C" {

// The poll: every armed function still polled whose configuration space
// can be reached.
void pci_pme_list_scan(struct work_struct *)
{
	ovrin::mutex_guard guard(pci_pme_list_mutex);
	struct pci_pme_device *pme_dev, *n;
	list_for_each_entry_safe(pme_dev, n, &pci_pme_list, list) {
		struct pci_dev *dev = pme_dev->dev;
		if (!dev->pme_poll) {
			list_del(&pme_dev->list);
			kfree(pme_dev);
			continue;
		}
		struct pci_dev *bridge = pci_upstream_bridge(dev);
		if (bridge && bridge->current_state != PCI_D0)
			continue;
		if (dev->current_state == PCI_D3cold)
			continue;
		pci_check_pme_status(dev);
	}
	if (!list_empty(&pci_pme_list))
		queue_poll();
}

bool pci_check_pme_status(struct pci_dev *dev)
{
	if (!dev->pm_cap)
		return false;
	int pmcsr_pos = dev->pm_cap + PCI_PM_CTRL;
	u16 pmcsr;
	pci_read_config_word(dev, pmcsr_pos, &pmcsr);
	if (!(pmcsr & PCI_PM_CTRL_PME_STATUS))
		return false;
	// Writing the status back clears it; PME goes off with it.
	bool ret = false;
	if (pmcsr & PCI_PM_CTRL_PME_ENABLE) {
		pmcsr &= u16(~PCI_PM_CTRL_PME_ENABLE);
		ret = true;
	}
	pci_write_config_word(dev, pmcsr_pos, pmcsr);
	return ret;
}

void pci_pme_wakeup_bus(struct pci_bus *bus)
{
	if (bus)
		pci_walk_bus(bus, pci_pme_wakeup, reinterpret_cast<void *>(1));
}

void pci_pme_restore(struct pci_dev *dev)
{
	if (!dev->pme_support)
		return;
	u16 pmcsr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	if (dev->wakeup_prepared) {
		pmcsr |= PCI_PM_CTRL_PME_ENABLE;
		pmcsr &= u16(~PCI_PM_CTRL_PME_STATUS);
	} else {
		pmcsr &= u16(~PCI_PM_CTRL_PME_ENABLE);
		pmcsr |= PCI_PM_CTRL_PME_STATUS;
	}
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, pmcsr);
}

void pcie_clear_root_pme_status(struct pci_dev *dev)
{
	pcie_capability_write_dword(dev, PCI_EXP_RTSTA, PCI_EXP_RTSTA_PME);
}

void pci_pme_active(struct pci_dev *dev, bool enable)
{
	if (dev->pme_support) {
		u16 pmcsr;
		pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
		pmcsr |= PCI_PM_CTRL_PME_STATUS;
		if (enable)
			pmcsr |= PCI_PM_CTRL_PME_ENABLE;
		else
			pmcsr &= u16(~PCI_PM_CTRL_PME_ENABLE);
		pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, pmcsr);
	}
	if (dev->pme_poll) {
		if (enable) {
			auto *pme_dev = static_cast<struct pci_pme_device *>(
				kmalloc(sizeof(struct pci_pme_device), GFP_KERNEL));
			if (!pme_dev) {
				pci_warn(dev, "can't enable PME#\n");
				return;
			}
			pme_dev->dev = dev;
			ovrin::mutex_guard guard(pci_pme_list_mutex);
			list_add(&pme_dev->list, &pci_pme_list);
			if (list_is_singular(&pci_pme_list))
				queue_poll();
		} else {
			ovrin::mutex_guard guard(pci_pme_list_mutex);
			struct pci_pme_device *pme_dev;
			list_for_each_entry(pme_dev, &pci_pme_list, list) {
				if (pme_dev->dev == dev) {
					list_del(&pme_dev->list);
					kfree(pme_dev);
					break;
				}
			}
		}
	}
	pci_dbg(dev, "PME# %s\n", enable ? "enabled" : "disabled");
}

int __pci_enable_wake(struct pci_dev *dev, pci_power_t state, bool enable)
{
	if (dev->subordinate && !dev->bridge_d3)
		return 0;
	if (enable == bool(dev->wakeup_prepared))
		return 0;
	if (enable) {
		bool capable = pci_pme_capable(dev, state) || pci_pme_capable(dev, PCI_D3cold);
		if (capable)
			pci_pme_active(dev, true);
		int error = platform_pci_set_wakeup(dev, true);
		if (!capable && error)
			return error;
		dev->wakeup_prepared = true;
		return 0;
	}
	platform_pci_set_wakeup(dev, false);
	pci_pme_active(dev, false);
	dev->wakeup_prepared = false;
	return 0;
}

int pci_enable_wake(struct pci_dev *pci_dev, pci_power_t state, bool enable)
{
	if (enable && !device_may_wakeup(&pci_dev->dev))
		return -EINVAL;
	return __pci_enable_wake(pci_dev, state, enable);
}

int pci_wake_from_d3(struct pci_dev *dev, bool enable)
{
	return pci_pme_capable(dev, PCI_D3cold) ? pci_enable_wake(dev, PCI_D3cold, enable)
						: pci_enable_wake(dev, PCI_D3hot, enable);
}

bool pci_dev_run_wake(struct pci_dev *dev)
{
	if (!dev->pme_support)
		return false;
	if (!pci_pme_capable(dev, pci_target_state(dev, true)))
		return false;
	if (device_can_wakeup(&dev->dev))
		return true;
	struct pci_bus *bus = dev->bus;
	while (!pci_is_root_bus(bus)) {
		struct pci_dev *bridge = bus->self;
		if (device_can_wakeup(&bridge->dev))
			return true;
		bus = bus->parent;
	}
	// The host bridge above the root bus.
	if (bus->bridge)
		return device_can_wakeup(bus->bridge);
	return false;
}

} // extern "C"
