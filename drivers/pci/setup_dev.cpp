// Setting up a function the scan found: its header read into the record,
// its BARs and ROM sized, the windows a bridge implements probed, and the
// function added to its bus and the device model with its capabilities
// initialised but no driver bound.
#include "pci.h"

#include <asm/io.h>

#include <ovrin/bitmap.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/hexdump.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

constinit bool pci_early_dump;

namespace {

constexpr u32 legacy_io_flags = IORES_TYPE_IO | IORES_PCI_FIXED;

void early_dump_pci_device(struct pci_dev *pdev)
{
	u32 value[256 / 4];
	for (int i = 0; i < 256; i += 4)
		pci_read_config_dword(pdev, i, &value[i / 4]);
	pci_info(pdev, "config space:\n");
	char line[80];
	for (int i = 0; i < 256; i += 16) {
		hex_dump_to_buffer(reinterpret_cast<u8 *>(value) + i, 16, 16, 1, line, sizeof(line), false);
		printk(KERN_INFO "%08x: %s\n", i, line);
	}
}

// Thunderbolt controllers announce themselves with a vendor-specific
// extended capability.
void set_pcie_thunderbolt(struct pci_dev *dev)
{
	if (dev->vendor != 0x8086)
		return;
	int vsec = 0;
	while ((vsec = pci_find_next_ext_capability(dev, vsec, PCI_EXT_CAP_ID_VNDR))) {
		u32 header;
		pci_read_config_dword(dev, vsec + 4, &header);
		if ((header & 0xffff) == 0x1234) {
			dev->is_thunderbolt = 1;
			return;
		}
	}
}

void set_pcie_untrusted(struct pci_dev *dev)
{
	struct pci_dev *parent = pci_upstream_bridge(dev);
	if (parent && (parent->untrusted || parent->external_facing))
		dev->untrusted = 1;
}

// Whether the function ignores writes of INTx Disable.
bool pci_intx_mask_broken(struct pci_dev *dev)
{
	u16 orig, toggle, now;
	pci_read_config_word(dev, PCI_COMMAND, &orig);
	toggle = orig ^ PCI_COMMAND_INTX_DISABLE;
	pci_write_config_word(dev, PCI_COMMAND, toggle);
	pci_read_config_word(dev, PCI_COMMAND, &now);
	pci_write_config_word(dev, PCI_COMMAND, orig);
	return now != toggle;
}

void pci_subsystem_ids(struct pci_dev *dev, int vendor_reg, int device_reg)
{
	pci_read_config_word(dev, vendor_reg, &dev->subsystem_vendor);
	pci_read_config_word(dev, device_reg, &dev->subsystem_device);
}

// An IDE controller in compatibility mode decodes the legacy ports.
void legacy_ide_resources(struct pci_dev *dev)
{
	u8 progif;
	pci_read_config_byte(dev, PCI_CLASS_PROG, &progif);
	static const struct {
		u8 bit;
		int index;
		u32 start, end;
		int reg;
	} legacy[] = {
		{0x01, 0, 0x1f0, 0x1f7, 0x10},
		{0x01, 1, 0x3f6, 0x3f6, 0x14},
		{0x04, 2, 0x170, 0x177, 0x18},
		{0x04, 3, 0x376, 0x376, 0x1c},
	};
	for (const auto &l : legacy) {
		if (progif & l.bit)
			continue;
		struct pci_bus_region region = {l.start, l.end};
		struct resource *res = &dev->resource[l.index];
		res->flags = legacy_io_flags;
		pcibios_bus_to_resource(dev->bus, res, &region);
		pci_info(dev, "legacy IDE quirk: reg 0x%x: %pR\n", l.reg, res);
	}
}

// Which windows a PCI-to-PCI bridge implements: a window register that
// reads 0 may still be writable.
void pci_read_bridge_windows(struct pci_dev *bridge)
{
	u16 io;
	pci_read_config_word(bridge, PCI_IO_BASE, &io);
	if (!io) {
		pci_write_config_word(bridge, PCI_IO_BASE, 0xe0f0);
		pci_read_config_word(bridge, PCI_IO_BASE, &io);
		pci_write_config_word(bridge, PCI_IO_BASE, 0x0);
	}
	if (io)
		bridge->io_window = 1;

	// This bridge's prefetchable window registers are not there.
	if (bridge->vendor == 0x1011 && bridge->device == 0x0001)
		return;

	u32 pmem, tmp;
	pci_read_config_dword(bridge, PCI_PREF_MEMORY_BASE, &pmem);
	if (!pmem) {
		pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, 0xffe0fff0);
		pci_read_config_dword(bridge, PCI_PREF_MEMORY_BASE, &pmem);
		pci_write_config_dword(bridge, PCI_PREF_MEMORY_BASE, 0x0);
	}
	if (!pmem)
		return;
	bridge->pref_window = 1;
	if ((pmem & PCI_PREF_RANGE_TYPE_MASK) == PCI_PREF_RANGE_TYPE_64) {
		u32 base_hi;
		pci_read_config_dword(bridge, PCI_PREF_BASE_UPPER32, &base_hi);
		pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, 0xffffffff);
		pci_read_config_dword(bridge, PCI_PREF_BASE_UPPER32, &tmp);
		pci_write_config_dword(bridge, PCI_PREF_BASE_UPPER32, base_hi);
		if (tmp)
			bridge->pref_64_window = 1;
	}
}

unsigned long decode_bar(u32 bar)
{
	if (bar & PCI_BASE_ADDRESS_SPACE_IO)
		return (bar & ~PCI_BASE_ADDRESS_IO_MASK) | IORES_TYPE_IO;
	unsigned long flags = (bar & ~PCI_BASE_ADDRESS_MEM_MASK) | IORES_TYPE_MEM;
	if (flags & PCI_BASE_ADDRESS_MEM_PREFETCH)
		flags |= IORES_PREFETCH;
	if ((bar & PCI_BASE_ADDRESS_MEM_TYPE_MASK) == PCI_BASE_ADDRESS_MEM_TYPE_64)
		flags |= IORES_MEM_64;
	return flags;
}

// The size of a BAR from its address and the read-back of all ones: the
// lowest writable address bit.  0 when the BAR cannot be sized.
u64 pci_size(u64 base, u64 maxbase, u64 mask)
{
	u64 size = mask & maxbase;
	if (!size)
		return 0;
	size &= ~(size - 1);
	if (base == maxbase && ((base | (size - 1)) & mask) != mask)
		return 0;
	return size;
}

bool pci_ext_cfg_is_aliased(struct pci_dev *dev)
{
	u32 header, tmp;
	pci_read_config_dword(dev, PCI_VENDOR_ID, &header);
	for (int pos = PCI_CFG_SPACE_SIZE; pos < PCI_CFG_SPACE_EXP_SIZE; pos += PCI_CFG_SPACE_SIZE) {
		if (pci_read_config_dword(dev, pos, &tmp) != PCIBIOS_SUCCESSFUL || header != tmp)
			return false;
	}
	return true;
}

int pci_cfg_space_size_ext(struct pci_dev *dev)
{
	u32 status;
	if (pci_read_config_dword(dev, PCI_CFG_SPACE_SIZE, &status) != PCIBIOS_SUCCESSFUL)
		return PCI_CFG_SPACE_SIZE;
	if (status == 0xffffffff || pci_ext_cfg_is_aliased(dev))
		return PCI_CFG_SPACE_SIZE;
	return PCI_CFG_SPACE_EXP_SIZE;
}

void pci_msi_setup(struct pci_dev *dev)
{
	u16 ctrl;
	dev->msi_cap = static_cast<u8>(pci_find_capability(dev, PCI_CAP_ID_MSI));
	if (dev->msi_cap) {
		pci_read_config_word(dev, dev->msi_cap + PCI_MSI_FLAGS, &ctrl);
		if (ctrl & PCI_MSI_FLAGS_ENABLE)
			pci_write_config_word(dev, dev->msi_cap + PCI_MSI_FLAGS, ctrl & ~PCI_MSI_FLAGS_ENABLE);
	}
	dev->msix_cap = static_cast<u8>(pci_find_capability(dev, PCI_CAP_ID_MSIX));
	if (dev->msix_cap) {
		pci_read_config_word(dev, dev->msix_cap + PCI_MSIX_FLAGS, &ctrl);
		if (ctrl & PCI_MSIX_FLAGS_ENABLE)
			pci_write_config_word(dev, dev->msix_cap + PCI_MSIX_FLAGS, ctrl & ~PCI_MSIX_FLAGS_ENABLE);
	}
}

void pci_init_capabilities(struct pci_dev *dev)
{
	pci_ea_init(dev);
	pci_msi_setup(dev);
	pci_allocate_cap_save_buffers(dev);
	pci_pm_init(dev);
	pci_vpd_init(dev);
	pci_configure_ari(dev);
	pci_acs_init(dev);
	pci_rcec_init(dev);
	int type = pci_pcie_type(dev);
	if (pci_is_pcie(dev) && !dev->is_virtfn && PCI_FUNC(dev->devfn) == 0 &&
	    (type == PCI_EXP_TYPE_ENDPOINT || type == PCI_EXP_TYPE_LEG_END || type == PCI_EXP_TYPE_UPSTREAM))
		pcie_report_downtraining(dev);
	pci_init_reset_methods(dev);
}

} // namespace

extern "C" {

void set_pcie_port_type(struct pci_dev *pdev)
{
	int pos = pci_find_capability(pdev, PCI_CAP_ID_EXP);
	if (!pos)
		return;
	pdev->pcie_cap = static_cast<u8>(pos);
	u16 reg16;
	pci_read_config_word(pdev, pos + PCI_EXP_FLAGS, &reg16);
	pdev->pcie_flags_reg = reg16;
	pci_read_config_dword(pdev, pos + PCI_EXP_DEVCAP, &pdev->devcap);
	pdev->pcie_mpss = pdev->devcap & PCI_EXP_DEVCAP_PAYLOAD;

	// Some ports name the wrong side of a switch as their own: the
	// cached type follows the topology.
	struct pci_dev *parent = pci_upstream_bridge(pdev);
	if (!parent)
		return;
	int type = pci_pcie_type(pdev);
	if (type == PCI_EXP_TYPE_DOWNSTREAM && pcie_downstream_port(parent)) {
		pci_info(pdev, "claims to be downstream port but is acting as upstream port, correcting type\n");
		pdev->pcie_flags_reg =
			static_cast<u16>((pdev->pcie_flags_reg & ~PCI_EXP_FLAGS_TYPE) | (PCI_EXP_TYPE_UPSTREAM << 4));
	} else if (type == PCI_EXP_TYPE_UPSTREAM && pci_pcie_type(parent) == PCI_EXP_TYPE_UPSTREAM) {
		pci_info(pdev, "claims to be upstream port but is acting as downstream port, correcting type\n");
		pdev->pcie_flags_reg =
			static_cast<u16>((pdev->pcie_flags_reg & ~PCI_EXP_FLAGS_TYPE) | (PCI_EXP_TYPE_DOWNSTREAM << 4));
	}
}

void set_pcie_hotplug_bridge(struct pci_dev *pdev)
{
	u32 reg32;
	pcie_capability_read_dword(pdev, PCI_EXP_SLTCAP, &reg32);
	if (reg32 & PCI_EXP_SLTCAP_HPC)
		pdev->is_hotplug_bridge = 1;
}

int pci_cfg_space_size(struct pci_dev *dev)
{
	if (dev->bus->bus_flags & PCI_BUS_FLAGS_NO_EXTCFG)
		return PCI_CFG_SPACE_SIZE;
	if ((dev->class_ >> 8) == PCI_CLASS_BRIDGE_HOST || pci_is_pcie(dev))
		return pci_cfg_space_size_ext(dev);
	int pos = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	if (!pos)
		return PCI_CFG_SPACE_SIZE;
	u32 status;
	pci_read_config_dword(dev, pos + PCI_X_STATUS, &status);
	if (status & (PCI_X_STATUS_266MHZ | PCI_X_STATUS_533MHZ))
		return pci_cfg_space_size_ext(dev);
	return PCI_CFG_SPACE_SIZE;
}

int __pci_read_base(struct pci_dev *dev, int type, struct resource *res, unsigned int pos)
{
	u32 l = 0, sz = 0;
	u32 mask = type ? PCI_ROM_ADDRESS_MASK : ~0u;
	u64 l64, sz64, mask64;
	u16 orig_cmd = 0;
	struct pci_bus_region region, inverted_region;

	// Sizing moves the BAR over the whole space for a moment.
	if (!dev->mmio_always_on) {
		pci_read_config_word(dev, PCI_COMMAND, &orig_cmd);
		if (orig_cmd & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY))
			pci_write_config_word(dev, PCI_COMMAND, orig_cmd & ~(PCI_COMMAND_IO | PCI_COMMAND_MEMORY));
	}
	res->name = pci_name(dev);

	pci_read_config_dword(dev, pos, &l);
	pci_write_config_dword(dev, pos, l | mask);
	pci_read_config_dword(dev, pos, &sz);
	pci_write_config_dword(dev, pos, l);
	if (sz == 0xffffffff)
		sz = 0;
	if (l == 0xffffffff)
		l = 0;

	if (type == pci_bar_unknown) {
		res->flags = decode_bar(l) | IORES_SIZEALIGN;
		if (res->flags & IORES_TYPE_IO) {
			l64 = l & PCI_BASE_ADDRESS_IO_MASK;
			sz64 = sz & PCI_BASE_ADDRESS_IO_MASK;
			mask64 = PCI_BASE_ADDRESS_IO_MASK & static_cast<u32>(IO_SPACE_LIMIT);
		} else {
			l64 = l & PCI_BASE_ADDRESS_MEM_MASK;
			sz64 = sz & PCI_BASE_ADDRESS_MEM_MASK;
			mask64 = PCI_BASE_ADDRESS_MEM_MASK;
		}
	} else {
		if (l & PCI_ROM_ADDRESS_ENABLE)
			res->flags |= IORES_ROM_ENABLE;
		l64 = l & PCI_ROM_ADDRESS_MASK;
		sz64 = sz & PCI_ROM_ADDRESS_MASK;
		mask64 = PCI_ROM_ADDRESS_MASK;
	}

	if (res->flags & IORES_MEM_64) {
		pci_read_config_dword(dev, pos + 4, &l);
		pci_write_config_dword(dev, pos + 4, ~0u);
		pci_read_config_dword(dev, pos + 4, &sz);
		pci_write_config_dword(dev, pos + 4, l);
		l64 |= static_cast<u64>(l) << 32;
		sz64 |= static_cast<u64>(sz) << 32;
		mask64 |= static_cast<u64>(~0u) << 32;
	}

	if (!dev->mmio_always_on && (orig_cmd & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY)))
		pci_write_config_word(dev, PCI_COMMAND, orig_cmd);

	if (!sz64)
		goto fail;
	sz64 = pci_size(l64, sz64, mask64);
	if (!sz64) {
		pci_info(dev, "[Firmware Bug]: reg 0x%x: invalid BAR (can't size)\n", pos);
		goto fail;
	}

	// Resources are 32 bits wide here: a 64-bit BAR is usable only in
	// the low 4 GiB.
	if (res->flags & IORES_MEM_64) {
		if (sz64 > 0x100000000ull) {
			res->flags |= IORES_UNSET | IORES_DISABLED;
			res->start = 0;
			res->end = 0;
			pci_err(dev, "reg 0x%x: can't handle BAR larger than 4GB (size %#010llx)\n", pos,
				static_cast<unsigned long long>(sz64));
			goto out;
		}
		if (l64 >> 32) {
			res->flags |= IORES_UNSET;
			res->start = 0;
			res->end = static_cast<resource_size_t>(sz64 - 1);
			pci_info(dev, "reg 0x%x: can't handle BAR above 4GB (bus address %#010llx)\n", pos,
				 static_cast<unsigned long long>(l64));
			goto out;
		}
	}

	region.start = static_cast<u32>(l64);
	region.end = static_cast<u32>(l64 + sz64 - 1);
	pcibios_bus_to_resource(dev->bus, res, &region);
	pcibios_resource_to_bus(dev->bus, &inverted_region, res);
	// An address no window translates back to itself is not usable.
	if (inverted_region.start != region.start) {
		res->flags |= IORES_UNSET;
		res->start = 0;
		res->end = region.end - region.start;
		pci_info(dev, "reg 0x%x: initial BAR value %#010llx invalid\n", pos,
			 static_cast<unsigned long long>(region.start));
	}
	goto out;

fail:
	res->flags = 0;
out:
	if (res->flags)
		pci_info(dev, "reg 0x%x: %pR\n", pos, res);
	return (res->flags & IORES_MEM_64) ? 1 : 0;
}

void pci_read_bases(struct pci_dev *dev, unsigned int howmany, int rom)
{
	if (dev->non_compliant_bars)
		return;
	for (unsigned int pos = 0; pos < howmany; pos++) {
		struct resource *res = &dev->resource[pos];
		pos += __pci_read_base(dev, pci_bar_unknown, res, PCI_BASE_ADDRESS_0 + (pos << 2));
	}
	if (rom) {
		struct resource *res = &dev->resource[PCI_ROM_RESOURCE];
		dev->rom_base_reg = static_cast<u8>(rom);
		res->flags = IORES_TYPE_MEM | IORES_PREFETCH | IORES_READONLY | IORES_SIZEALIGN;
		__pci_read_base(dev, pci_bar_mem32, res, rom);
	}
}

void pci_read_irq(struct pci_dev *dev)
{
	if (dev->is_virtfn) {
		dev->pin = 0;
		dev->irq = 0;
		return;
	}
	u8 irq;
	pci_read_config_byte(dev, PCI_INTERRUPT_PIN, &irq);
	dev->pin = irq;
	if (irq)
		pci_read_config_byte(dev, PCI_INTERRUPT_LINE, &irq);
	dev->irq = irq;
}

void pci_read_bridge_bases(struct pci_bus *child)
{
	struct pci_dev *dev = child->self;
	if (pci_is_root_bus(child))
		return;
	pci_info(dev, "PCI bridge to %pR%s\n", &child->busn_res, dev->transparent ? " (subtractive decode)" : "");

	pci_bus_remove_resources(child);
	for (int i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++)
		child->resource[i] = &dev->resource[PCI_BRIDGE_RESOURCES + i];

	struct pci_bus_region region;
	// I/O window.
	{
		unsigned long io_mask = PCI_IO_RANGE_MASK, granularity = 0x1000;
		if (dev->io_window_1k) {
			io_mask = PCI_IO_1K_RANGE_MASK;
			granularity = 0x400;
		}
		struct resource *res = child->resource[0];
		u8 base_lo, limit_lo;
		pci_read_config_byte(dev, PCI_IO_BASE, &base_lo);
		pci_read_config_byte(dev, PCI_IO_LIMIT, &limit_lo);
		unsigned long base = (base_lo & io_mask) << 8;
		unsigned long limit = (limit_lo & io_mask) << 8;
		if ((base_lo & PCI_IO_RANGE_TYPE_MASK) == PCI_IO_RANGE_TYPE_32) {
			u16 base_hi, limit_hi;
			pci_read_config_word(dev, PCI_IO_BASE_UPPER16, &base_hi);
			pci_read_config_word(dev, PCI_IO_LIMIT_UPPER16, &limit_hi);
			base |= static_cast<unsigned long>(base_hi) << 16;
			limit |= static_cast<unsigned long>(limit_hi) << 16;
		}
		if (base <= limit) {
			res->flags = (base_lo & PCI_IO_RANGE_TYPE_MASK) | IORES_TYPE_IO;
			region.start = base;
			region.end = limit + granularity - 1;
			pcibios_bus_to_resource(dev->bus, res, &region);
			pci_info(dev, "  bridge window %pR\n", res);
		}
	}
	// Memory window.
	{
		struct resource *res = child->resource[1];
		u16 base_lo, limit_lo;
		pci_read_config_word(dev, PCI_MEMORY_BASE, &base_lo);
		pci_read_config_word(dev, PCI_MEMORY_LIMIT, &limit_lo);
		unsigned long base = (base_lo & PCI_MEMORY_RANGE_MASK) << 16;
		unsigned long limit = (limit_lo & PCI_MEMORY_RANGE_MASK) << 16;
		if (base <= limit) {
			res->flags = (base_lo & PCI_MEMORY_RANGE_TYPE_MASK) | IORES_TYPE_MEM;
			region.start = base;
			region.end = limit + 0xfffff;
			pcibios_bus_to_resource(dev->bus, res, &region);
			pci_info(dev, "  bridge window %pR\n", res);
		}
	}
	// Prefetchable window.
	{
		struct resource *res = child->resource[2];
		u16 base_lo, limit_lo;
		pci_read_config_word(dev, PCI_PREF_MEMORY_BASE, &base_lo);
		pci_read_config_word(dev, PCI_PREF_MEMORY_LIMIT, &limit_lo);
		u64 base64 = static_cast<u64>(base_lo & PCI_PREF_RANGE_MASK) << 16;
		u64 limit64 = static_cast<u64>(limit_lo & PCI_PREF_RANGE_MASK) << 16;
		bool is64 = (base_lo & PCI_PREF_RANGE_TYPE_MASK) == PCI_PREF_RANGE_TYPE_64;
		if (is64) {
			u32 base_hi, limit_hi;
			pci_read_config_dword(dev, PCI_PREF_BASE_UPPER32, &base_hi);
			pci_read_config_dword(dev, PCI_PREF_LIMIT_UPPER32, &limit_hi);
			if (base_hi <= limit_hi) {
				base64 |= static_cast<u64>(base_hi) << 32;
				limit64 |= static_cast<u64>(limit_hi) << 32;
			}
		}
		if (base64 >> 32) {
			pci_err(dev, "can't handle bridge window above 4GB (bus address %#010llx)\n",
				static_cast<unsigned long long>(base64));
		} else if (base64 <= limit64) {
			res->flags = (base_lo & PCI_PREF_RANGE_TYPE_MASK) | IORES_TYPE_MEM | IORES_PREFETCH;
			if (is64)
				res->flags |= IORES_MEM_64;
			region.start = static_cast<u32>(base64);
			region.end = static_cast<u32>(limit64 + 0xfffff);
			pcibios_bus_to_resource(dev->bus, res, &region);
			pci_info(dev, "  bridge window %pR\n", res);
		}
	}

	// A subtractive-decode bridge also forwards what its parent decodes.
	if (dev->transparent) {
		struct resource *res;
		for (int i = 0; (res = pci_bus_resource_n(child->parent, i)); i++) {
			if (res->flags) {
				pci_bus_add_resource(child, res, IORES_PCI_SUBTRACTIVE);
				pci_info(dev, "  bridge window %pR (subtractive decode)\n", res);
			}
		}
	}
}

int pci_setup_device(struct pci_dev *dev)
{
	u8 hdr_type;
	u32 class_rev;
	u16 cmd;

	if (pci_read_config_byte(dev, PCI_HEADER_TYPE, &hdr_type))
		return -EIO;
	dev->sysdata = dev->bus->sysdata;
	dev->dev.parent = dev->bus->bridge;
	dev->dev.bus = &pci_bus_type;
	dev->hdr_type = hdr_type & PCI_HEADER_TYPE_MASK;
	dev->multifunction = !!(hdr_type & PCI_HEADER_TYPE_MFD);
	dev->error_state = pci_channel_io_normal;
	set_pcie_port_type(dev);
	pci_dev_assign_slot(dev);
	dev->dma_mask = 0xffffffffull;
	dev_set_name(&dev->dev, "%04x:%02x:%02x.%d", pci_domain_nr(dev->bus), dev->bus->number, PCI_SLOT(dev->devfn),
		     PCI_FUNC(dev->devfn));

	pci_read_config_dword(dev, PCI_CLASS_REVISION, &class_rev);
	dev->revision = class_rev & 0xff;
	dev->class_ = class_rev >> 8;
	if (pci_early_dump)
		early_dump_pci_device(dev);
	dev->cfg_size = pci_cfg_space_size(dev);
	set_pcie_thunderbolt(dev);
	set_pcie_untrusted(dev);
	dev->current_state = PCI_UNKNOWN;

	pci_fixup_device(pci_fixup_early, dev);
	pci_info(dev, "[%04x:%04x] type %02x class %#08x\n", dev->vendor, dev->device, dev->hdr_type, dev->class_);
	// An early fixup may have changed the class.
	unsigned int cls = dev->class_ >> 8;

	if (dev->non_compliant_bars && !dev->mmio_always_on) {
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		if (cmd & (PCI_COMMAND_IO | PCI_COMMAND_MEMORY)) {
			pci_info(dev, "device has non-compliant BARs; disabling IO/MEM decoding\n");
			cmd &= ~(PCI_COMMAND_IO | PCI_COMMAND_MEMORY);
			pci_write_config_word(dev, PCI_COMMAND, cmd);
		}
	}
	dev->broken_intx_masking = pci_intx_mask_broken(dev);

	switch (dev->hdr_type) {
	case PCI_HEADER_TYPE_NORMAL:
		if (cls == PCI_CLASS_BRIDGE_PCI)
			goto bad;
		pci_read_irq(dev);
		pci_read_bases(dev, 6, PCI_ROM_ADDRESS);
		pci_subsystem_ids(dev, PCI_SUBSYSTEM_VENDOR_ID, PCI_SUBSYSTEM_ID);
		if (cls == PCI_CLASS_STORAGE_IDE)
			legacy_ide_resources(dev);
		break;
	case PCI_HEADER_TYPE_BRIDGE: {
		pci_read_irq(dev);
		dev->transparent = ((dev->class_ & 0xff) == 1);
		pci_read_bases(dev, 2, PCI_ROM_ADDRESS1);
		pci_read_bridge_windows(dev);
		set_pcie_hotplug_bridge(dev);
		int pos = pci_find_capability(dev, PCI_CAP_ID_SSVID);
		if (pos)
			pci_subsystem_ids(dev, pos + PCI_SSVID_VENDOR_ID, pos + PCI_SSVID_DEVICE_ID);
		break;
	}
	case PCI_HEADER_TYPE_CARDBUS:
		if (cls != PCI_CLASS_BRIDGE_CARDBUS)
			goto bad;
		pci_read_irq(dev);
		pci_read_bases(dev, 1, 0);
		pci_subsystem_ids(dev, PCI_CB_SUBSYSTEM_VENDOR_ID, PCI_CB_SUBSYSTEM_ID);
		break;
	default:
		pci_err(dev, "unknown header type %02x, ignoring device\n", dev->hdr_type);
		return -EIO;
bad:
		pci_err(dev, "ignoring class %#08x (doesn't match header type %02x)\n", dev->class_, dev->hdr_type);
		dev->class_ = PCI_CLASS_NOT_DEFINED << 8;
	}
	return 0;
}

void pci_release_dev(struct device *dev)
{
	struct pci_dev *pci_dev = to_pci_dev(dev);
	pci_rcec_exit(pci_dev);
	pci_vpd_release(pci_dev);
	pci_free_cap_save_buffers(pci_dev);
	pci_release_of_node(pci_dev);
	pcibios_release_device(pci_dev);
	pci_bus_put(pci_dev->bus);
	kfree(pci_dev->driver_override);
	bitmap_free(pci_dev->dma_alias_mask);
	kfree(pci_dev);
}

void pci_device_add(struct pci_dev *dev, struct pci_bus *bus)
{
	pci_configure_device(dev);
	if (dev->hdr_type == PCI_HEADER_TYPE_BRIDGE) {
		u16 control;
		pci_read_config_word(dev, PCI_BRIDGE_CONTROL, &control);
		if (!(control & PCI_BRIDGE_CTL_SERR))
			pci_write_config_word(dev, PCI_BRIDGE_CONTROL, control | PCI_BRIDGE_CTL_SERR);
	}

	device_initialize(&dev->dev);
	dev->dev.release = pci_release_dev;
	dev->dev.dma_mask = &dev->dma_mask;
	dev->dev.dma_parms = &dev->dma_parms;
	dev->dev.coherent_dma_mask = 0xffffffffull;
	dev->dma_parms.max_segment_size = 65536;
	dev->dma_parms.segment_boundary_mask = 0xffffffff;

	pci_fixup_device(pci_fixup_header, dev);
	pci_reassigndev_resource_alignment(dev);
	dev->state_saved = false;
	pci_init_capabilities(dev);

	down_write(&pci_bus_sem);
	list_add_tail(&dev->bus_list, &bus->devices);
	up_write(&pci_bus_sem);

	// Vectors come from the MSI domain the device tree maps the function
	// to, else from its bus's.
	if (!dev_get_msi_domain(&dev->dev)) {
		struct irq_domain *d = pci_msi_get_device_domain(dev);
		dev_set_msi_domain(&dev->dev, d ? d : dev_get_msi_domain(&bus->dev));
	}

	int ret = pcibios_add_device(dev);
	WARN_ON(ret < 0);

	// Visible in sysfs, but no driver binds before the announcement.
	dev->match_driver = false;
	ret = device_add(&dev->dev);
	WARN_ON(ret < 0);
}

} // extern "C"
