// What a driver's probe asks of a function: enabling (counted, with the
// bridges above enabled first), bus mastering, Memory-Write-and-Invalidate,
// INTx control, its BAR ranges reserved under the driver's name and
// mapped, the managed forms that undo themselves at detach, and the
// mappings a host driver makes of its own I/O and configuration windows.
#include "pci.h"

#include <asm/io.h>
#include <asm/map.h>
#include <asm/pgtable.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/vmalloc.h>

constinit u8 pci_cache_line_size;

namespace {

// What a managed function's helpers did, undone when its driver detaches.
struct pci_devres {
	unsigned int enabled : 1;
	unsigned int pinned : 1;
	unsigned int orig_intx : 1;
	unsigned int restore_intx : 1;
	unsigned int mwi : 1;
	u32 region_mask;
};

void pcim_release(struct device *gendev, void *res)
{
	struct pci_dev *dev = to_pci_dev(gendev);
	auto *this_ = static_cast<struct pci_devres *>(res);
	if (dev->msi_enabled)
		pci_disable_msi(dev);
	if (dev->msix_enabled)
		pci_disable_msix(dev);
	for (int i = 0; i < PCI_NUM_RESOURCES; i++)
		if (this_->region_mask & (1u << i))
			pci_release_region(dev, i);
	if (this_->mwi)
		pci_clear_mwi(dev);
	if (this_->restore_intx)
		pci_intx(dev, this_->orig_intx);
	if (this_->enabled && !this_->pinned)
		pci_disable_device(dev);
}

struct pci_devres *get_pci_dr(struct pci_dev *pdev)
{
	auto *dr = static_cast<struct pci_devres *>(devres_find(&pdev->dev, pcim_release, nullptr, nullptr));
	if (dr)
		return dr;
	auto *new_dr =
		static_cast<struct pci_devres *>(devres_alloc(pcim_release, sizeof(struct pci_devres), GFP_KERNEL));
	if (!new_dr)
		return nullptr;
	return static_cast<struct pci_devres *>(devres_get(&pdev->dev, new_dr, nullptr, nullptr));
}

struct pci_devres *find_pci_dr(struct pci_dev *pdev)
{
	if (!pdev->is_managed)
		return nullptr;
	return static_cast<struct pci_devres *>(devres_find(&pdev->dev, pcim_release, nullptr, nullptr));
}

int do_pci_enable_device(struct pci_dev *dev, int bars)
{
	int err = pci_set_power_state(dev, PCI_D0);
	if (err < 0 && err != -EIO)
		return err;
	err = pcibios_enable_device(dev, bars);
	if (err < 0)
		return err;
	pci_fixup_device(pci_fixup_enable, dev);
	if (dev->msi_enabled || dev->msix_enabled)
		return 0;
	u8 pin;
	pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &pin);
	if (pin) {
		u16 cmd;
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		if (cmd & PCI_COMMAND_INTX_DISABLE)
			pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_INTX_DISABLE);
	}
	return 0;
}

void __pci_set_master(struct pci_dev *dev, bool enable)
{
	u16 old_cmd, cmd;
	pci_read_config_word(dev, PCI_COMMAND, &old_cmd);
	cmd = enable ? (old_cmd | PCI_COMMAND_MASTER) : (old_cmd & ~PCI_COMMAND_MASTER);
	if (cmd != old_cmd) {
		pci_dbg(dev, "%s bus mastering\n", enable ? "enabling" : "disabling");
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	}
	dev->is_busmaster = enable;
}

// Enables the path from the root down to a child's bridge.
void pci_enable_bridge(struct pci_dev *dev)
{
	struct pci_dev *bridge = pci_upstream_bridge(dev);
	if (bridge)
		pci_enable_bridge(bridge);
	if (pci_is_enabled(dev)) {
		if (!dev->is_busmaster)
			pci_set_master(dev);
		return;
	}
	int retval = pci_enable_device(dev);
	if (retval)
		pci_err(dev, "Error enabling bridge (%d), continuing\n", retval);
	pci_set_master(dev);
}

int __pci_request_selected_regions(struct pci_dev *pdev, int bars, const char *res_name, int excl)
{
	int i;
	for (i = 0; i < PCI_STD_NUM_BARS; i++) {
		if (bars & (1 << i))
			if (__pci_request_region(pdev, i, res_name, excl))
				goto err_out;
	}
	return 0;
err_out:
	while (--i >= 0)
		if (bars & (1 << i))
			pci_release_region(pdev, i);
	return -EBUSY;
}

void devm_pci_unmap_iospace(struct device *, void *ptr)
{
	pci_unmap_iospace(*static_cast<struct resource **>(ptr));
}

void devm_pci_unmap_cfgspace(struct device *, void *ptr)
{
	iounmap(*static_cast<void __iomem **>(ptr));
}

} // namespace

extern "C" {

int pcibios_enable_device(struct pci_dev *dev, int bars)
{
	return pci_enable_resources(dev, bars);
}

void pcibios_disable_device(struct pci_dev *)
{
}

int pcibios_add_device(struct pci_dev *)
{
	return 0;
}

void pcibios_release_device(struct pci_dev *)
{
}

void pcibios_penalize_isa_irq(int, int)
{
}

void pcibios_set_master(struct pci_dev *)
{
}

int pci_enable_device_flags(struct pci_dev *dev, unsigned long flags)
{
	pci_update_current_state(dev, dev->current_state);
	if (atomic_inc_return(&dev->enable_cnt) > 1)
		return 0;
	struct pci_dev *bridge = pci_upstream_bridge(dev);
	if (bridge)
		pci_enable_bridge(bridge);
	int bars = 0;
	for (int i = 0; i < PCI_NUM_RESOURCES; i++)
		if (dev->resource[i].flags & flags)
			bars |= 1 << i;
	int err = do_pci_enable_device(dev, bars);
	if (err < 0)
		atomic_dec(&dev->enable_cnt);
	return err;
}

int pci_enable_device_io(struct pci_dev *dev)
{
	return pci_enable_device_flags(dev, IORES_TYPE_IO);
}

int pci_enable_device_mem(struct pci_dev *dev)
{
	return pci_enable_device_flags(dev, IORES_TYPE_MEM);
}

int pci_enable_device(struct pci_dev *dev)
{
	return pci_enable_device_flags(dev, IORES_TYPE_IO | IORES_TYPE_MEM);
}

int pci_reenable_device(struct pci_dev *dev)
{
	if (pci_is_enabled(dev))
		return do_pci_enable_device(dev, (1 << PCI_NUM_RESOURCES) - 1);
	return 0;
}

void pci_disable_enabled_device(struct pci_dev *dev)
{
	if (pci_is_enabled(dev)) {
		if (dev->is_busmaster)
			__pci_set_master(dev, false);
		pcibios_disable_device(dev);
	}
}

void pci_disable_device(struct pci_dev *dev)
{
	struct pci_devres *dr = find_pci_dr(dev);
	if (dr)
		dr->enabled = 0;
	// A disable without an enable is the caller's fault: the count stays.
	if (WARN_ONCE(atomic_read(&dev->enable_cnt) <= 0, "%s %s: disabling already-disabled device",
		      dev_driver_string(&dev->dev), pci_name(dev)))
		return;
	if (atomic_dec_return(&dev->enable_cnt) != 0)
		return;
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_MASTER)
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_MASTER);
	pcibios_disable_device(dev);
	dev->is_busmaster = 0;
}

int pcim_enable_device(struct pci_dev *pdev)
{
	struct pci_devres *dr = get_pci_dr(pdev);
	if (!dr)
		return -ENOMEM;
	if (dr->enabled)
		return 0;
	int rc = pci_enable_device(pdev);
	if (!rc) {
		pdev->is_managed = 1;
		dr->enabled = 1;
	}
	return rc;
}

void pcim_pin_device(struct pci_dev *pdev)
{
	struct pci_devres *dr = find_pci_dr(pdev);
	WARN_ON(!dr || !dr->enabled);
	if (dr)
		dr->pinned = 1;
}

void pci_set_master(struct pci_dev *dev)
{
	__pci_set_master(dev, true);
	pcibios_set_master(dev);
}

void pci_clear_master(struct pci_dev *dev)
{
	__pci_set_master(dev, false);
}

int pci_set_cacheline_size(struct pci_dev *dev)
{
	if (!pci_cache_line_size)
		return -EINVAL;
	u8 cacheline_size;
	pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &cacheline_size);
	if (cacheline_size >= pci_cache_line_size && (cacheline_size % pci_cache_line_size) == 0)
		return 0;
	pci_write_config_byte(dev, PCI_CACHE_LINE_SIZE, pci_cache_line_size);
	pci_read_config_byte(dev, PCI_CACHE_LINE_SIZE, &cacheline_size);
	if (cacheline_size == pci_cache_line_size)
		return 0;
	pci_info(dev, "cache line size of %d is not supported\n", pci_cache_line_size << 2);
	return -EINVAL;
}

int pci_set_mwi(struct pci_dev *dev)
{
	int rc = pci_set_cacheline_size(dev);
	if (rc)
		return rc;
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (!(cmd & PCI_COMMAND_INVALIDATE)) {
		pci_dbg(dev, "enabling Mem-Wr-Inval\n");
		pci_write_config_word(dev, PCI_COMMAND, cmd | PCI_COMMAND_INVALIDATE);
	}
	return 0;
}

int pci_try_set_mwi(struct pci_dev *dev)
{
	return pci_set_mwi(dev);
}

int pcim_set_mwi(struct pci_dev *dev)
{
	struct pci_devres *dr = find_pci_dr(dev);
	if (!dr)
		return -ENOMEM;
	dr->mwi = 1;
	return pci_set_mwi(dev);
}

void pci_clear_mwi(struct pci_dev *dev)
{
	u16 cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	if (cmd & PCI_COMMAND_INVALIDATE)
		pci_write_config_word(dev, PCI_COMMAND, cmd & ~PCI_COMMAND_INVALIDATE);
}

void pci_intx(struct pci_dev *pdev, int enable)
{
	u16 pci_command, new_;
	pci_read_config_word(pdev, PCI_COMMAND, &pci_command);
	if (enable)
		new_ = pci_command & ~PCI_COMMAND_INTX_DISABLE;
	else
		new_ = pci_command | PCI_COMMAND_INTX_DISABLE;
	if (new_ == pci_command)
		return;
	pci_write_config_word(pdev, PCI_COMMAND, new_);
	struct pci_devres *dr = find_pci_dr(pdev);
	if (dr && !dr->restore_intx) {
		dr->restore_intx = 1;
		dr->orig_intx = !enable;
	}
}

bool pci_check_and_set_intx_mask(struct pci_dev *dev, bool mask)
{
	struct pci_bus *bus = dev->bus;
	ovrin::spin_lock_irqsave_guard guard(pci_lock);
	u32 cmd_status_dword;
	bus->ops->read(bus, dev->devfn, PCI_COMMAND, 4, &cmd_status_dword);
	bool irq_pending = (cmd_status_dword >> 16) & PCI_STATUS_INTERRUPT;
	// Mask only when our function is the one interrupting; unmask only
	// when it is quiet, so that a shared line is never lost.
	if (mask != irq_pending)
		return false;
	u16 origcmnd = cmd_status_dword & 0xffff;
	u16 newcmd = origcmnd & ~PCI_COMMAND_INTX_DISABLE;
	if (mask)
		newcmd |= PCI_COMMAND_INTX_DISABLE;
	if (newcmd != origcmnd)
		bus->ops->write(bus, dev->devfn, PCI_COMMAND, 2, newcmd);
	return true;
}

bool pci_check_and_mask_intx(struct pci_dev *dev)
{
	return pci_check_and_set_intx_mask(dev, true);
}

bool pci_check_and_unmask_intx(struct pci_dev *dev)
{
	return pci_check_and_set_intx_mask(dev, false);
}

int __pci_request_region(struct pci_dev *pdev, int bar, const char *res_name, int exclusive)
{
	if (pci_resource_len(pdev, bar) == 0)
		return 0;
	if (pci_resource_flags(pdev, bar) & IORES_TYPE_IO) {
		if (!request_region(pci_resource_start(pdev, bar), pci_resource_len(pdev, bar), res_name))
			goto err_out;
	} else if (pci_resource_flags(pdev, bar) & IORES_TYPE_MEM) {
		if (!__request_region(&iomem_resource, pci_resource_start(pdev, bar), pci_resource_len(pdev, bar),
				      res_name, exclusive ? IORES_EXCLUSIVE : 0))
			goto err_out;
	}
	if (struct pci_devres *dr = find_pci_dr(pdev))
		dr->region_mask |= 1u << bar;
	return 0;

err_out:
	pci_warn(pdev, "BAR %d: can't reserve %pR\n", bar, &pdev->resource[bar]);
	return -EBUSY;
}

int pci_request_region(struct pci_dev *pdev, int bar, const char *res_name)
{
	return __pci_request_region(pdev, bar, res_name, 0);
}

void pci_release_region(struct pci_dev *pdev, int bar)
{
	if (pci_resource_len(pdev, bar) == 0)
		return;
	if (pci_resource_flags(pdev, bar) & IORES_TYPE_IO)
		release_region(pci_resource_start(pdev, bar), pci_resource_len(pdev, bar));
	else if (pci_resource_flags(pdev, bar) & IORES_TYPE_MEM)
		release_mem_region(pci_resource_start(pdev, bar), pci_resource_len(pdev, bar));
	if (struct pci_devres *dr = find_pci_dr(pdev))
		dr->region_mask &= ~(1u << bar);
}

int pci_request_selected_regions(struct pci_dev *pdev, int bars, const char *res_name)
{
	return __pci_request_selected_regions(pdev, bars, res_name, 0);
}

int pci_request_selected_regions_exclusive(struct pci_dev *pdev, int bars, const char *res_name)
{
	return __pci_request_selected_regions(pdev, bars, res_name, IORES_EXCLUSIVE);
}

void pci_release_selected_regions(struct pci_dev *pdev, int bars)
{
	for (int i = 0; i < PCI_STD_NUM_BARS; i++)
		if (bars & (1 << i))
			pci_release_region(pdev, i);
}

int pci_request_regions(struct pci_dev *pdev, const char *res_name)
{
	return pci_request_selected_regions(pdev, (1 << PCI_STD_NUM_BARS) - 1, res_name);
}

int pci_request_regions_exclusive(struct pci_dev *pdev, const char *res_name)
{
	return pci_request_selected_regions_exclusive(pdev, (1 << PCI_STD_NUM_BARS) - 1, res_name);
}

void pci_release_regions(struct pci_dev *pdev)
{
	pci_release_selected_regions(pdev, (1 << PCI_STD_NUM_BARS) - 1);
}

int pci_select_bars(struct pci_dev *dev, unsigned long flags)
{
	int bars = 0;
	for (int i = 0; i < PCI_NUM_RESOURCES; i++)
		if (pci_resource_flags(dev, i) & flags)
			bars |= 1 << i;
	return bars;
}

void __iomem *pci_ioremap_bar(struct pci_dev *pdev, int bar)
{
	struct resource *res = &pdev->resource[bar];
	if (!(res->flags & IORES_TYPE_MEM) || (res->flags & IORES_UNSET)) {
		pci_warn(pdev, "can't ioremap BAR %d: %pR\n", bar, res);
		return nullptr;
	}
	return ioremap(res->start, resource_size(res));
}

void __iomem *pci_ioremap_wc_bar(struct pci_dev *pdev, int bar)
{
	if (WARN_ON(!(pci_resource_flags(pdev, bar) & IORES_TYPE_MEM)))
		return nullptr;
	return ioremap_wc(pci_resource_start(pdev, bar), pci_resource_len(pdev, bar));
}

int pci_remap_iospace(const struct resource *res, phys_addr_t phys_addr)
{
	unsigned long vaddr = PCI_IO_VIRT_BASE + res->start;
	if (!(res->flags & IORES_TYPE_IO) || res->end > IO_SPACE_LIMIT)
		return -EINVAL;
	return ioremap_page_range(vaddr, vaddr + resource_size(res), phys_addr, get_mem_type(MT_DEVICE)->prot_pte);
}

void pci_unmap_iospace(struct resource *res)
{
	unsigned long vaddr = PCI_IO_VIRT_BASE + res->start;
	unmap_kernel_range(vaddr, resource_size(res));
}

int devm_pci_remap_iospace(struct device *dev, const struct resource *res, phys_addr_t phys_addr)
{
	auto **ptr = static_cast<const struct resource **>(
		devres_alloc(devm_pci_unmap_iospace, sizeof(struct resource *), GFP_KERNEL));
	if (!ptr)
		return -ENOMEM;
	int error = pci_remap_iospace(res, phys_addr);
	if (error) {
		devres_free(ptr);
	} else {
		*ptr = res;
		devres_add(dev, ptr);
	}
	return error;
}

void __iomem *devm_pci_remap_cfgspace(struct device *dev, resource_size_t offset, resource_size_t size)
{
	auto **ptr = static_cast<void __iomem **>(devres_alloc(devm_pci_unmap_cfgspace, sizeof(void *), GFP_KERNEL));
	if (!ptr)
		return nullptr;
	void __iomem *addr = pci_remap_cfgspace(offset, size);
	if (addr) {
		*ptr = addr;
		devres_add(dev, ptr);
	} else {
		devres_free(ptr);
	}
	return addr;
}

void __iomem *devm_pci_remap_cfg_resource(struct device *dev, struct resource *res)
{
	BUG_ON(!dev);
	if (!res || resource_type(res) != IORES_TYPE_MEM) {
		dev_err(dev, "invalid resource\n");
		return static_cast<void __iomem *>(ERR_PTR(-EINVAL));
	}
	resource_size_t size = resource_size(res);
	const char *name = res->name ? res->name : dev_name(dev);
	if (!__devm_request_region(dev, &iomem_resource, res->start, size, name)) {
		dev_err(dev, "can't request region for resource %pR\n", res);
		return static_cast<void __iomem *>(ERR_PTR(-EBUSY));
	}
	void __iomem *dest_ptr = devm_pci_remap_cfgspace(dev, res->start, size);
	if (!dest_ptr) {
		dev_err(dev, "ioremap failed for resource %pR\n", res);
		__devm_release_region(dev, &iomem_resource, res->start, size);
		return static_cast<void __iomem *>(ERR_PTR(-ENOMEM));
	}
	return dest_ptr;
}

} // extern "C"
