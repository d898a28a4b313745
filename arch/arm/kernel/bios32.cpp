// The ARM side of PCI for boards that describe their host controllers with
// a hw_pci record: bringing the controllers up one after the other (bus
// numbers continuing from one to the next), the per-bus fix-ups and the
// resource placement the PCI core calls back, the interrupt routing each
// controller's bridge gets, status reporting, the "pci=" words of the
// architecture, and the fix-ups for a few chips found on ARM boards.
#include <asm/io.h>
#include <asm/mach-pci.h>
#include <asm/map.h>
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/ioport.h>
#include <ovrin/list.h>
#include <ovrin/pci.h>
#include <ovrin/pci_regs.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

#include "../../../drivers/pci/pci.h"

namespace {

constexpr u16 CMD_PARITY = 0x0040, CMD_SERR = 0x0100, CMD_FAST_BACK = 0x0200;
constexpr u16 STATUS_FAST_BACK = 0x0080;
constexpr u16 BRIDGE_CTL_PARITY = 0x0001, BRIDGE_CTL_MASTER_ABORT = 0x0020, BRIDGE_CTL_BUS_RESET = 0x0040,
	      BRIDGE_CTL_FAST_BACK = 0x0080;
constexpr int NUM_RESOURCES = 11;

void report_status_dev(struct pci_dev *dev, unsigned int status_mask, int warn);

void bus_report(struct pci_bus *bus, unsigned int status_mask, int warn)
{
	struct pci_dev *dev;
	list_for_each_entry(dev, &bus->devices, bus_list) {
		// The host bridge itself is left alone.
		if (dev->bus->number == 0 && dev->devfn == 0)
			continue;
		report_status_dev(dev, status_mask, warn);
		if (dev->subordinate)
			bus_report(dev->subordinate, status_mask, warn);
	}
}

void report_status_dev(struct pci_dev *dev, unsigned int status_mask, int warn)
{
	u16 status;
	if (pci_read_config_word(dev, PCI_STATUS, &status) || status == 0xffff)
		return;
	u16 bits = u16(status & status_mask);
	if (!bits)
		return;
	pci_write_config_word(dev, PCI_STATUS, bits);
	if (warn)
		pr_cont("(%s: %04X) ", pci_name(dev), bits);
}

void clear_resource(struct resource *r)
{
	r->start = 0;
	r->end = 0;
	r->flags = 0;
}

// Moves a resource to start 0, keeping its size.
void unassign(struct resource *r)
{
	r->end -= r->start;
	r->start = 0;
}

// The Winbond W83C553 south bridge: its BAR off and ISA decoding set up.
void pci_fixup_83c553(struct pci_dev *dev)
{
	pci_write_config_dword(dev, PCI_BASE_ADDRESS_0, 0);
	pci_write_config_word(dev, PCI_COMMAND, PCI_COMMAND_IO);
	unassign(&dev->resource[0]);
	pci_write_config_byte(dev, 0x48, 0xff);
	pci_write_config_byte(dev, 0x42, 0x01);
	pci_write_config_byte(dev, 0x40, 0x22);
	pci_write_config_byte(dev, 0x83, 0x02);
	pci_write_config_byte(dev, 0x80, 0x11);
	pci_write_config_byte(dev, 0x81, 0x00);
	pci_write_config_word(dev, 0x44, 0xb000);
	writeb_relaxed(0x08, ioport_map(0x4d1, 1));
}
DECLARE_PCI_FIXUP_HEADER(0x10ad, 0x0565, pci_fixup_83c553);

void pci_fixup_unassign(struct pci_dev *dev)
{
	unassign(&dev->resource[0]);
}
DECLARE_PCI_FIXUP_HEADER(0x1050, 0x5a5a, pci_fixup_unassign);

// The DEC 21285 as the host's own bridge is not a device to place.
void pci_fixup_dec21285(struct pci_dev *dev)
{
	if (dev->devfn != 0)
		return;
	dev->class_ = (dev->class_ & 0xff) | (PCI_CLASS_BRIDGE_HOST << 8);
	for (int i = 0; i < NUM_RESOURCES; i++)
		clear_resource(&dev->resource[i]);
}
DECLARE_PCI_FIXUP_HEADER(0x1011, 0x1065, pci_fixup_dec21285);

// An IDE controller's secondary control block is the one port 0x376.
void pci_fixup_ide_bases(struct pci_dev *dev)
{
	if ((dev->class_ >> 8) != PCI_CLASS_STORAGE_IDE)
		return;
	for (int i = 0; i < PCI_ROM_RESOURCE; i++) {
		struct resource *r = &dev->resource[i];
		if ((r->start & ~0x80u) == 0x374) {
			r->start |= 2;
			r->end = r->start;
		}
	}
}
DECLARE_PCI_FIXUP_HEADER(PCI_ANY_ID, PCI_ANY_ID, pci_fixup_ide_bases);

void pci_fixup_dec21142(struct pci_dev *dev)
{
	pci_write_config_dword(dev, 0x40, 0x80000000);
}
DECLARE_PCI_FIXUP_HEADER(0x1011, 0x0019, pci_fixup_dec21142);

// The Cypress CY82C693: its IDE function at the legacy ports, its ISA
// bridge's routing set up.
void pci_fixup_cy82c693(struct pci_dev *dev)
{
	if ((dev->class_ >> 8) == PCI_CLASS_STORAGE_IDE) {
		u32 base0, base1;
		if (dev->class_ & 0x80) { // primary
			base0 = 0x1f0;
			base1 = 0x3f4;
		} else { // secondary
			base0 = 0x170;
			base1 = 0x374;
		}
		pci_write_config_dword(dev, PCI_BASE_ADDRESS_0, base0 | 1);
		pci_write_config_dword(dev, PCI_BASE_ADDRESS_1, base1 | 1);
		clear_resource(&dev->resource[0]);
		clear_resource(&dev->resource[1]);
	} else if (PCI_FUNC(dev->devfn) == 0) {
		pci_write_config_byte(dev, 0x4b, 14);
		pci_write_config_byte(dev, 0x4c, 15);
		pci_write_config_byte(dev, 0x4d, 0x41);
		pci_write_config_byte(dev, 0x44, 0x17);
		pci_write_config_byte(dev, 0x45, 0x03);
	}
}
DECLARE_PCI_FIXUP_HEADER(0x1080, 0xc693, pci_fixup_cy82c693);

// A Marvell root complex is never assigned resources of its own.
void rc_pci_fixup(struct pci_dev *dev)
{
	if (dev->devfn != 0 || !pci_is_root_bus(dev->bus))
		return;
	for (int i = 0; i < NUM_RESOURCES; i++)
		clear_resource(&dev->resource[i]);
}
DECLARE_PCI_FIXUP_HEADER(0x11ab, PCI_ANY_ID, rc_pci_fixup);

// The CyberPro 2000/2010 and the ITE 8152 cannot take SERR or parity.
bool no_serr_parity(const struct pci_dev *dev)
{
	if (dev->vendor == 0x10ea && (dev->device == 0x2000 || dev->device == 0x2010))
		return true;
	return dev->vendor == 0x1283 && dev->device == 0x8152;
}

// Brings one controller up; false stops the bring-up.
bool init_controller(struct device *parent, struct hw_pci *hw, int nr, int *busnr, struct list_head *head)
{
	struct pci_host_bridge *bridge = pci_alloc_host_bridge(sizeof(struct pci_sys_data));
	if (WARN(!bridge, "PCI: unable to allocate bridge!"))
		return false;
	auto *sys = static_cast<struct pci_sys_data *>(pci_host_bridge_priv(bridge));
	// The controllers number their buses on from one another, so they
	// are one segment: domain 0, never one from the allocator.
	bridge->domain_nr = 0;
	sys->busnr = *busnr;
	sys->swizzle = hw->swizzle;
	sys->map_irq = hw->map_irq;
	INIT_LIST_HEAD(&sys->resources);
	if (hw->private_data)
		sys->private_data = hw->private_data[nr];

	int ret = hw->setup(nr, sys);
	if (ret <= 0) {
		pci_free_resource_list(&sys->resources);
		pci_free_host_bridge(bridge);
		return ret == 0;
	}

	if (list_empty(&sys->resources))
		pci_add_resource_offset(&sys->resources, &iomem_resource, resource_size_t(sys->mem_offset));
	bool has_io = false;
	struct resource_entry *win;
	list_for_each_entry(win, &sys->resources, node)
		if (win->res->flags & IORES_TYPE_IO)
			has_io = true;
	if (!has_io) {
		struct resource *io = &sys->io_res;
		io->start = nr ? resource_size_t(nr) * 0x10000 : pcibios_min_io;
		io->end = resource_size_t(nr + 1) * 0x10000 - 1;
		io->flags = IORES_TYPE_IO;
		snprintf(sys->io_res_name, sizeof sys->io_res_name, "PCI%d I/O", nr);
		io->name = sys->io_res_name;
		int err = request_resource(&ioport_resource, io);
		if (err) {
			pr_err("PCI: unable to allocate I/O port region (%d)\n", err);
			pci_free_resource_list(&sys->resources);
			pci_free_host_bridge(bridge);
			return false;
		}
		pci_add_resource_offset(&sys->resources, io, sys->io_offset);
	}

	bridge->map_irq = pcibios_map_irq;
	bridge->swizzle_irq = pcibios_swizzle;
	if (hw->scan) {
		ret = hw->scan(nr, bridge);
	} else {
		list_splice_init(&sys->resources, &bridge->windows);
		bridge->dev.parent = parent;
		bridge->sysdata = sys;
		bridge->busnr = sys->busnr;
		bridge->ops = hw->ops;
		ret = pci_scan_root_bus_bridge(bridge);
	}
	if (WARN(ret < 0, "PCI: unable to scan bus!")) {
		// Nothing of the controller stays behind: its I/O window is
		// given back with the record that holds it.
		if (sys->io_res.parent)
			release_resource(&sys->io_res);
		pci_free_resource_list(&sys->resources);
		if (!bridge->bus)
			pci_free_resource_list(&bridge->windows);
		pci_free_host_bridge(bridge);
		return false;
	}
	sys->bus = bridge->bus;
	*busnr = sys->bus->busn_res.end + 1;
	list_add(&sys->node, head);
	return true;
}

} // namespace

extern "C" {

constinit int debug_pci;
constinit unsigned long vga_base;
constinit unsigned long pcibios_min_io = 0x1000;
constinit unsigned long pcibios_min_mem = 0x01000000;

void pcibios_report_status(unsigned int status_mask, int warn)
{
	struct pci_bus *bus;
	list_for_each_entry(bus, &pci_root_buses, node)
		pcibios_bus_report_status(bus, status_mask, warn);
}

void pcibios_bus_report_status(struct pci_bus *bus, unsigned int status_mask, int warn)
{
	bus_report(bus, status_mask, warn);
}

void pcibios_fixup_bus(struct pci_bus *bus)
{
	struct pci_dev *dev;
	u16 features = CMD_SERR | CMD_PARITY | CMD_FAST_BACK;

	list_for_each_entry(dev, &bus->devices, bus_list) {
		u16 status;
		pci_read_config_word(dev, PCI_STATUS, &status);
		if (!(status & STATUS_FAST_BACK))
			features &= u16(~CMD_FAST_BACK);
		if (no_serr_parity(dev))
			features &= u16(~(CMD_SERR | CMD_PARITY));
		u16 ctl;
		switch (dev->class_ >> 8) {
		case PCI_CLASS_BRIDGE_PCI:
			pci_read_config_word(dev, PCI_BRIDGE_CONTROL, &ctl);
			ctl = u16((ctl | BRIDGE_CTL_PARITY | BRIDGE_CTL_MASTER_ABORT) &
				  ~(BRIDGE_CTL_BUS_RESET | BRIDGE_CTL_FAST_BACK));
			pci_write_config_word(dev, PCI_BRIDGE_CONTROL, ctl);
			break;
		case PCI_CLASS_BRIDGE_CARDBUS:
			pci_read_config_word(dev, PCI_CB_BRIDGE_CONTROL, &ctl);
			ctl |= BRIDGE_CTL_PARITY | BRIDGE_CTL_MASTER_ABORT;
			pci_write_config_word(dev, PCI_CB_BRIDGE_CONTROL, ctl);
			break;
		}
	}

	list_for_each_entry(dev, &bus->devices, bus_list) {
		u16 cmd;
		pci_read_config_word(dev, PCI_COMMAND, &cmd);
		pci_write_config_word(dev, PCI_COMMAND, u16(cmd | features));
		pci_write_config_byte(dev, PCI_CACHE_LINE_SIZE, 32 >> 2);
	}

	if (bus->self && bus->self->hdr_type == PCI_HEADER_TYPE_BRIDGE) {
		u16 ctl;
		pci_read_config_word(bus->self, PCI_BRIDGE_CONTROL, &ctl);
		ctl &= u16(~(BRIDGE_CTL_FAST_BACK | BRIDGE_CTL_PARITY));
		if (features & CMD_FAST_BACK)
			ctl |= BRIDGE_CTL_FAST_BACK;
		if (features & CMD_PARITY)
			ctl |= BRIDGE_CTL_PARITY;
		pci_write_config_word(bus->self, PCI_BRIDGE_CONTROL, ctl);
	}

	pr_info("PCI: bus%d: Fast back to back transfers %sabled\n", bus->number,
		(features & CMD_FAST_BACK) ? "en" : "dis");
}

u8 pcibios_swizzle(struct pci_dev *dev, u8 *pin)
{
	auto *sys = static_cast<struct pci_sys_data *>(dev->sysdata);
	int slot, oldpin = *pin;
	if (sys->swizzle)
		slot = sys->swizzle(dev, pin);
	else
		slot = pci_common_swizzle(dev, pin);
	if (debug_pci)
		pr_info("PCI: %s swizzling pin %d => pin %d slot %d\n", pci_name(dev), oldpin, *pin, slot);
	return u8(slot);
}

int pcibios_map_irq(const struct pci_dev *dev, u8 slot, u8 pin)
{
	auto *sys = static_cast<struct pci_sys_data *>(dev->sysdata);
	int irq = sys->map_irq ? sys->map_irq(dev, slot, pin) : -1;
	if (debug_pci)
		pr_info("PCI: %s mapping slot %d pin %d => irq %d\n", pci_name(dev), slot, pin, irq);
	return irq;
}

void pci_common_init_dev(struct device *parent, struct hw_pci *hw)
{
	LIST_HEAD(head);
	pci_flags |= PCI_REASSIGN_ALL_BUS;
	if (hw->preinit)
		hw->preinit();

	int busnr = 0;
	for (int nr = 0; nr < hw->nr_controllers; nr++)
		if (!init_controller(parent, hw, nr, &busnr, &head))
			break;

	if (hw->postinit)
		hw->postinit();

	struct pci_sys_data *sys;
	list_for_each_entry(sys, &head, node)
		pci_root_bus_assign_and_add(sys->bus);
}

char *pcibios_setup(char *str)
{
	if (!strcmp(str, "debug")) {
		debug_pci = 1;
		return nullptr;
	}
	return str;
}

resource_size_t pcibios_align_resource(void *data, const struct resource *res, resource_size_t size,
				       resource_size_t align)
{
	auto *dev = static_cast<struct pci_dev *>(data);
	resource_size_t start = res->start;
	// Off the ISA aliases of the first 1 KiB of every 4 KiB.
	if ((res->flags & IORES_TYPE_IO) && (start & 0x300))
		start = (start + 0x3ff) & ~resource_size_t(0x3ff);
	start = (start + align - 1) & ~(align - 1);
	struct pci_host_bridge *host = pci_find_host_bridge(dev->bus);
	if (host->align_resource)
		return host->align_resource(dev, res, start, size, align);
	return start;
}

void __init pci_map_io_early(unsigned long pfn)
{
	struct map_desc pci_io_desc = {
		.virtual_addr = PCI_IO_EARLY_VIRT,
		.pfn = pfn,
		.length = 0x10000,
		.type = MT_DEVICE,
	};
	iotable_init(&pci_io_desc, 1);
}

} // extern "C"

EXPORT_SYMBOL(pcibios_fixup_bus);
