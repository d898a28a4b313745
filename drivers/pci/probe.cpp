// Bus enumeration: every device number of a bus probed for functions, the
// buses behind bridges numbered (firmware numbers kept where sane, new ones
// handed out where not) and scanned in turn, and the root-bus scans the
// host drivers start.
#include "pci.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/timer.h>

constinit unsigned long pci_hotplug_bus_size = 1;

constinit const unsigned char pcie_link_speed[16] = {
	PCI_SPEED_UNKNOWN, PCIE_SPEED_2_5GT,  PCIE_SPEED_5_0GT,	 PCIE_SPEED_8_0GT,
	PCIE_SPEED_16_0GT, PCIE_SPEED_32_0GT, PCI_SPEED_UNKNOWN, PCI_SPEED_UNKNOWN,
	PCI_SPEED_UNKNOWN, PCI_SPEED_UNKNOWN, PCI_SPEED_UNKNOWN, PCI_SPEED_UNKNOWN,
	PCI_SPEED_UNKNOWN, PCI_SPEED_UNKNOWN, PCI_SPEED_UNKNOWN, PCI_SPEED_UNKNOWN,
};

namespace {

constexpr int CARDBUS_LATENCY_TIMER = 176;
constexpr int CARDBUS_RESERVE_BUSNR = 3;
constexpr int PCI_CRS_TIMEOUT_MS = 60 * 1000;

constexpr unsigned char pcix_bus_speed[16] = {
	PCI_SPEED_UNKNOWN, PCI_SPEED_66MHz_PCIX,     PCI_SPEED_100MHz_PCIX,	PCI_SPEED_133MHz_PCIX,
	PCI_SPEED_UNKNOWN, PCI_SPEED_66MHz_PCIX_ECC, PCI_SPEED_100MHz_PCIX_ECC, PCI_SPEED_133MHz_PCIX_ECC,
	PCI_SPEED_UNKNOWN, PCI_SPEED_66MHz_PCIX_266, PCI_SPEED_100MHz_PCIX_266, PCI_SPEED_133MHz_PCIX_266,
	PCI_SPEED_UNKNOWN, PCI_SPEED_66MHz_PCIX_533, PCI_SPEED_100MHz_PCIX_533, PCI_SPEED_133MHz_PCIX_533,
};

const char *const speed_strings[] = {
	"33 MHz PCI",
	"66 MHz PCI",
	"66 MHz PCI-X",
	"100 MHz PCI-X",
	"133 MHz PCI-X",
	nullptr,
	nullptr,
	nullptr,
	nullptr,
	"66 MHz PCI-X 266",
	"100 MHz PCI-X 266",
	"133 MHz PCI-X 266",
	"Unknown AGP",
	"1x AGP",
	"2x AGP",
	"4x AGP",
	"8x AGP",
	"66 MHz PCI-X 533",
	"100 MHz PCI-X 533",
	"133 MHz PCI-X 533",
	"2.5 GT/s PCIe",
	"5.0 GT/s PCIe",
	"8.0 GT/s PCIe",
	"16.0 GT/s PCIe",
	"32.0 GT/s PCIe",
};

bool pcibios_assign_all_busses()
{
	return pci_flags & PCI_REASSIGN_ALL_BUS;
}

enum pci_bus_speed agp_speed(int agp3, int agpstat)
{
	static const enum pci_bus_speed speeds[] = {AGP_UNKNOWN, AGP_1X, AGP_2X, AGP_4X, AGP_8X};
	int index = 0;
	if (agpstat & 4)
		index = 3;
	else if (agpstat & 2)
		index = 2;
	else if (agpstat & 1)
		index = 1;
	else
		return AGP_UNKNOWN;
	if (agp3) {
		index += 2;
		if (index == 5)
			index = 0;
	}
	return speeds[index];
}

void pci_set_bus_speed(struct pci_bus *bus)
{
	struct pci_dev *bridge = bus->self;
	int pos = pci_find_capability(bridge, PCI_CAP_ID_AGP);
	if (!pos)
		pos = pci_find_capability(bridge, PCI_CAP_ID_AGP3);
	if (pos) {
		u32 agpstat, agpcmd;
		pci_read_config_dword(bridge, pos + 4, &agpstat);
		bus->max_bus_speed = agp_speed(agpstat & 8, agpstat & 7);
		pci_read_config_dword(bridge, pos + 8, &agpcmd);
		bus->cur_bus_speed = agp_speed(agpstat & 8, agpcmd & 7);
	}

	pos = pci_find_capability(bridge, PCI_CAP_ID_PCIX);
	if (pos) {
		u16 status;
		enum pci_bus_speed max;
		pci_read_config_word(bridge, pos + PCI_X_SEC_STATUS, &status);
		if (status & 0x8000)
			max = PCI_SPEED_133MHz_PCIX_533;
		else if (status & 0x4000)
			max = PCI_SPEED_133MHz_PCIX_266;
		else if (status & 0x0002)
			max = (status & 0x3000) == 0x2000 ? PCI_SPEED_133MHz_PCIX_ECC : PCI_SPEED_133MHz_PCIX;
		else
			max = PCI_SPEED_66MHz_PCIX;
		bus->max_bus_speed = max;
		bus->cur_bus_speed = pcix_bus_speed[(status & 0x03c0) >> 6];
		return;
	}

	if (pci_is_pcie(bridge)) {
		u32 linkcap;
		u16 linksta;
		pcie_capability_read_dword(bridge, PCI_EXP_LNKCAP, &linkcap);
		bus->max_bus_speed = pcie_link_speed[linkcap & PCI_EXP_LNKCAP_SLS];
		bridge->link_active_reporting = !!(linkcap & PCI_EXP_LNKCAP_DLLLARC);
		pcie_capability_read_word(bridge, PCI_EXP_LNKSTA, &linksta);
		pcie_update_link_speed(bus, linksta);
	}
}

// Whether a bridge passes configuration cycles above offset 255.
bool pci_bridge_child_ext_cfg_accessible(struct pci_dev *bridge)
{
	if (bridge->bus->bus_flags & PCI_BUS_FLAGS_NO_EXTCFG)
		return false;
	if (pci_is_pcie(bridge)) {
		int type = pci_pcie_type(bridge);
		if (type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_UPSTREAM || type == PCI_EXP_TYPE_DOWNSTREAM)
			return true;
	}
	int pos = pci_find_capability(bridge, PCI_CAP_ID_PCIX);
	if (!pos)
		return false;
	u32 status;
	pci_read_config_dword(bridge, pos + PCI_X_STATUS, &status);
	return status & (PCI_X_STATUS_266MHZ | PCI_X_STATUS_533MHZ);
}

struct pci_bus *pci_alloc_child_bus(struct pci_bus *parent, struct pci_dev *bridge, int busnr)
{
	struct pci_bus *child = pci_alloc_bus(parent);
	if (!child)
		return nullptr;
	child->parent = parent;
	child->sysdata = parent->sysdata;
	child->bus_flags = parent->bus_flags;
	struct pci_host_bridge *host = pci_find_host_bridge(parent);
	child->ops = host->child_ops ? host->child_ops : parent->ops;
	child->dev.class_ = &pcibus_class;
	dev_set_name(&child->dev, "%04x:%02x", pci_domain_nr(child), busnr);
	child->number = static_cast<unsigned char>(busnr);
	child->busn_res.start = busnr;
	child->primary = static_cast<unsigned char>(parent->busn_res.start);
	child->busn_res.end = 0xff;

	if (!bridge) {
		child->dev.parent = parent->bridge;
	} else {
		child->self = bridge;
		child->bridge = get_device(&bridge->dev);
		child->dev.parent = child->bridge;
		pci_set_bus_of_node(child);
		pci_set_bus_speed(child);
		if (!pci_bridge_child_ext_cfg_accessible(bridge)) {
			child->bus_flags |= PCI_BUS_FLAGS_NO_EXTCFG;
			dev_info(&child->dev, "extended config space not accessible\n");
		}
		for (int i = 0; i < PCI_BRIDGE_RESOURCE_NUM; i++) {
			child->resource[i] = &bridge->resource[PCI_BRIDGE_RESOURCES + i];
			child->resource[i]->name = child->name;
		}
		bridge->subordinate = child;
	}

	int ret = device_register(&child->dev);
	if (WARN_ON(ret < 0)) {
		if (bridge)
			bridge->subordinate = nullptr;
		put_device(&child->dev);
		return nullptr;
	}
	pcibios_add_bus(child);
	if (child->ops->add_bus) {
		ret = child->ops->add_bus(child);
		if (WARN_ON(ret < 0))
			dev_err(&child->dev, "failed to add bus: %d\n", ret);
	}
	return child;
}

// A root port that can report retry completions to software is asked to.
void pci_enable_crs(struct pci_dev *pdev)
{
	u16 root_cap = 0;
	pcie_capability_read_word(pdev, PCI_EXP_RTCAP, &root_cap);
	if (root_cap & PCI_EXP_RTCAP_CRSVIS)
		pcie_capability_clear_and_set_word(pdev, PCI_EXP_RTCTL, 0, PCI_EXP_RTCTL_CRSSVE);
}

// Bus numbers a bridge's Enhanced Allocation capability fixes.
bool pci_ea_fixed_busnrs(struct pci_dev *dev, u8 *sec, u8 *sub)
{
	if (dev->hdr_type != PCI_HEADER_TYPE_BRIDGE)
		return false;
	int ea = pci_find_capability(dev, PCI_CAP_ID_EA);
	if (!ea)
		return false;
	u32 dw;
	pci_read_config_dword(dev, ea + PCI_EA_FIRST_ENT, &dw);
	u8 ea_sec = dw & PCI_EA_SEC_BUS_MASK;
	u8 ea_sub = (dw & PCI_EA_SUB_BUS_MASK) >> PCI_EA_SUB_BUS_SHIFT;
	if (ea_sec == 0 || ea_sub < ea_sec)
		return false;
	*sec = ea_sec;
	*sub = ea_sub;
	return true;
}

bool pci_bus_wait_crs(struct pci_bus *bus, int devfn, u32 *l, int timeout)
{
	int delay = 1;
	if (!timeout)
		return false;
	// A function still initialising answers with the retry vendor id.
	while ((*l & 0xffff) == 0x0001) {
		if (delay > timeout) {
			pr_warn("pci %04x:%02x:%02x.%d: not ready after %dms; giving up\n", pci_domain_nr(bus),
				bus->number, PCI_SLOT(devfn), PCI_FUNC(devfn), delay - 1);
			return false;
		}
		if (delay >= 1000)
			pr_info("pci %04x:%02x:%02x.%d: not ready after %dms; waiting\n", pci_domain_nr(bus),
				bus->number, PCI_SLOT(devfn), PCI_FUNC(devfn), delay - 1);
		msleep(delay);
		delay *= 2;
		if (pci_bus_read_config_dword(bus, devfn, PCI_VENDOR_ID, l))
			return false;
	}
	if (delay >= 1000)
		pr_info("pci %04x:%02x:%02x.%d: ready after %dms\n", pci_domain_nr(bus), bus->number, PCI_SLOT(devfn),
			PCI_FUNC(devfn), delay - 1);
	return true;
}

struct pci_dev *pci_scan_device(struct pci_bus *bus, int devfn)
{
	u32 l;
	if (!pci_bus_read_dev_vendor_id(bus, devfn, &l, PCI_CRS_TIMEOUT_MS))
		return nullptr;
	struct pci_dev *dev = pci_alloc_dev(bus);
	if (!dev)
		return nullptr;
	dev->devfn = devfn;
	dev->vendor = l & 0xffff;
	dev->device = (l >> 16) & 0xffff;
	pci_set_of_node(dev);
	if (pci_setup_device(dev)) {
		pci_release_of_node(dev);
		pci_bus_put(dev->bus);
		kfree(dev);
		return nullptr;
	}
	return dev;
}

// Below a PCI Express downstream port there is only device 0.
bool only_one_child(struct pci_bus *bus)
{
	struct pci_dev *bridge = bus->self;
	if (!bridge || (pci_flags & PCI_SCAN_ALL_PCIE_DEVS))
		return false;
	return pci_is_pcie(bridge) && pcie_downstream_port(bridge);
}

int next_ari_fn(struct pci_dev *dev, int fn)
{
	if (!dev)
		return -ENODEV;
	int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ARI);
	if (!pos)
		return -ENODEV;
	u16 cap;
	pci_read_config_word(dev, pos + 4, &cap);
	int next = (cap >> 8) & 0xff;
	if (next <= fn)
		return -ENODEV;
	return next;
}

int next_fn(struct pci_bus *bus, struct pci_dev *dev, int fn)
{
	if (pci_ari_enabled(bus))
		return next_ari_fn(dev, fn);
	if (!dev || dev->multifunction)
		return (fn + 1) % 8;
	return 0;
}

int pci_sort_bf_cmp(const struct device *d_a, const struct device *d_b)
{
	const struct pci_dev *a = to_pci_dev(d_a), *b = to_pci_dev(d_b);
	if (pci_domain_nr(a->bus) != pci_domain_nr(b->bus))
		return pci_domain_nr(a->bus) < pci_domain_nr(b->bus) ? -1 : 1;
	if (a->bus->number != b->bus->number)
		return a->bus->number < b->bus->number ? -1 : 1;
	if (a->devfn != b->devfn)
		return a->devfn < b->devfn ? -1 : 1;
	return 0;
}

bool find_busn_window(struct list_head *windows)
{
	struct resource_entry *window;
	list_for_each_entry(window, windows, node)
		if (window->res->flags & IORES_TYPE_BUS)
			return true;
	return false;
}

} // namespace

extern "C" {

const char *pci_speed_string(enum pci_bus_speed speed)
{
	if (static_cast<unsigned int>(speed) < ARRAY_SIZE(speed_strings))
		return speed_strings[speed];
	return "Unknown";
}

void pcie_update_link_speed(struct pci_bus *bus, u16 linksta)
{
	bus->cur_bus_speed = pcie_link_speed[linksta & PCI_EXP_LNKSTA_CLS];
}

bool pci_bus_generic_read_dev_vendor_id(struct pci_bus *bus, int devfn, u32 *l, int timeout)
{
	if (pci_bus_read_config_dword(bus, devfn, PCI_VENDOR_ID, l))
		return false;
	// What an empty slot answers, on one bridge or another.
	if (*l == 0xffffffff || *l == 0x00000000 || *l == 0x0000ffff || *l == 0xffff0000)
		return false;
	if ((*l & 0xffff) == 0x0001)
		return pci_bus_wait_crs(bus, devfn, l, timeout);
	return true;
}

bool pci_bus_read_dev_vendor_id(struct pci_bus *bus, int devfn, u32 *l, int timeout)
{
	struct pci_dev *bridge = bus->self;
	if (bridge && bridge->vendor == 0x111d && bridge->device == 0x80b5)
		return pci_idt_bus_quirk(bus, devfn, l, timeout);
	return pci_bus_generic_read_dev_vendor_id(bus, devfn, l, timeout);
}

struct pci_dev *pci_scan_single_device(struct pci_bus *bus, int devfn)
{
	struct pci_dev *dev = pci_get_slot(bus, devfn);
	if (dev) {
		pci_dev_put(dev);
		return dev;
	}
	dev = pci_scan_device(bus, devfn);
	if (!dev)
		return nullptr;
	pci_device_add(dev, bus);
	return dev;
}

int pci_scan_slot(struct pci_bus *bus, int devfn)
{
	if (only_one_child(bus) && devfn > 0)
		return 0;
	struct pci_dev *dev = pci_scan_single_device(bus, devfn);
	if (!dev)
		return 0;
	int nr = 0;
	if (!pci_dev_is_added(dev))
		nr++;
	for (int fn = next_fn(bus, dev, 0); fn > 0; fn = next_fn(bus, dev, fn)) {
		dev = pci_scan_single_device(bus, devfn + fn);
		if (dev) {
			if (!pci_dev_is_added(dev))
				nr++;
			dev->multifunction = 1;
		}
	}
	return nr;
}

struct pci_bus *pci_add_new_bus(struct pci_bus *parent, struct pci_dev *dev, int busnr)
{
	struct pci_bus *child = pci_alloc_child_bus(parent, dev, busnr);
	if (child) {
		down_write(&pci_bus_sem);
		list_add_tail(&child->node, &parent->children);
		up_write(&pci_bus_sem);
	}
	return child;
}

int pci_scan_bridge_extend(struct pci_bus *bus, struct pci_dev *dev, int max, unsigned int available_buses, int pass)
{
	struct pci_bus *child;
	bool is_cardbus = dev->hdr_type == PCI_HEADER_TYPE_CARDBUS;
	u32 buses;
	u16 bctl;
	bool broken = false;

	pci_read_config_dword(dev, PCI_PRIMARY_BUS, &buses);
	u8 primary = buses & 0xff;
	u8 secondary = (buses >> 8) & 0xff;
	u8 subordinate = (buses >> 16) & 0xff;
	pci_dbg(dev, "scanning [bus %02x-%02x] behind bridge, pass %d\n", secondary, subordinate, pass);

	if (!primary && primary != bus->number && secondary && subordinate) {
		pci_warn(dev, "Primary bus is hard wired to 0\n");
		primary = bus->number;
	}
	if (!pass && (primary != bus->number || secondary <= bus->number || secondary > subordinate)) {
		pci_info(dev, "bridge configuration invalid ([bus %02x-%02x]), reconfiguring\n", secondary,
			 subordinate);
		broken = true;
	}

	// No master aborts while the bus behind is probed.
	pci_read_config_word(dev, PCI_BRIDGE_CONTROL, &bctl);
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, bctl & ~PCI_BRIDGE_CTL_MASTER_ABORT);
	pci_enable_crs(dev);

	if ((secondary || subordinate) && !pcibios_assign_all_busses() && !is_cardbus && !broken) {
		// Numbered by firmware: keep it.
		if (pass)
			goto out;
		child = pci_find_bus(pci_domain_nr(bus), secondary);
		if (!child) {
			child = pci_add_new_bus(bus, dev, secondary);
			if (!child)
				goto out;
			child->primary = primary;
			pci_bus_insert_busn_res(child, secondary, subordinate);
			child->bridge_ctl = bctl;
		}
		unsigned int cmax = pci_scan_child_bus(child);
		if (cmax > subordinate)
			pci_warn(dev, "bridge has subordinate %02x but max busn %02x\n", subordinate, cmax);
		if (subordinate > max)
			max = subordinate;
	} else {
		if (!pass) {
			// Forward nothing until pass 1 numbers it.
			if (pcibios_assign_all_busses() || broken || is_cardbus)
				pci_write_config_dword(dev, PCI_PRIMARY_BUS, buses & ~0xffffffu);
			goto out;
		}

		pci_write_config_word(dev, PCI_STATUS, 0xffff);
		u8 fixed_sec = 0, fixed_sub = 0;
		bool fixed_buses = pci_ea_fixed_busnrs(dev, &fixed_sec, &fixed_sub);
		int next_busnr = fixed_buses ? fixed_sec : max + 1;
		child = pci_find_bus(pci_domain_nr(bus), next_busnr);
		if (!child) {
			child = pci_add_new_bus(bus, dev, next_busnr);
			if (!child)
				goto out;
			pci_bus_insert_busn_res(child, next_busnr, bus->busn_res.end);
		}
		max++;
		if (available_buses)
			available_buses--;

		buses = (buses & 0xff000000) | static_cast<u32>(child->primary) |
			(static_cast<u32>(child->busn_res.start) << 8) | (static_cast<u32>(child->busn_res.end) << 16);
		if (is_cardbus) {
			buses &= ~0xff000000u;
			buses |= CARDBUS_LATENCY_TIMER << 24;
		}
		pci_write_config_dword(dev, PCI_PRIMARY_BUS, buses);

		if (!is_cardbus) {
			child->bridge_ctl = bctl;
			max = pci_scan_child_bus_extend(child, available_buses);
		} else {
			// A CardBus bridge takes a few numbers for what may come.
			int i;
			for (i = 0; i < CARDBUS_RESERVE_BUSNR; i++) {
				if (pci_find_bus(pci_domain_nr(bus), max + i + 1))
					break;
				bool clash = false;
				for (struct pci_bus *parent = bus; parent->parent; parent = parent->parent) {
					if (!pcibios_assign_all_busses() &&
					    parent->busn_res.end > static_cast<u32>(max) &&
					    parent->busn_res.end <= static_cast<u32>(max + i))
						clash = true;
				}
				if (clash) {
					i /= 2;
					break;
				}
			}
			max += i;
		}

		if (fixed_buses)
			max = fixed_sub;
		pci_bus_update_busn_res_end(child, max);
		pci_write_config_byte(dev, PCI_SUBORDINATE_BUS, static_cast<u8>(max));
	}

	snprintf(child->name, sizeof(child->name), is_cardbus ? "PCI CardBus %04x:%02x" : "PCI Bus %04x:%02x",
		 pci_domain_nr(bus), child->number);

	for (struct pci_bus *b = bus; b->parent; b = b->parent) {
		if (child->busn_res.end > b->busn_res.end || child->number > b->busn_res.end ||
		    child->number < b->number || child->busn_res.end < b->number) {
			dev_info(&dev->dev,
				 "devices behind bridge are unusable because %pR cannot be assigned for them\n",
				 &child->busn_res);
			break;
		}
	}

out:
	pci_write_config_word(dev, PCI_BRIDGE_CONTROL, bctl);
	return max;
}

int pci_scan_bridge(struct pci_bus *bus, struct pci_dev *dev, int max, int pass)
{
	return pci_scan_bridge_extend(bus, dev, max, 0, pass);
}

unsigned int pci_scan_child_bus_extend(struct pci_bus *bus, unsigned int available_buses)
{
	unsigned int used_buses = 0, normal_bridges = 0, hotplug_bridges = 0;
	unsigned int start = bus->busn_res.start;
	unsigned int max = start, cmax;
	struct pci_dev *dev;

	dev_dbg(&bus->dev, "scanning bus\n");
	struct device_node *cell = of_find_compatible_node(nullptr, nullptr, "jailhouse,cell");
	bool jailhouse = cell != nullptr;
	of_node_put(cell);
	for (unsigned int devfn = 0; devfn < 256; devfn += 8) {
		int nr = pci_scan_slot(bus, devfn);
		// A partitioned machine may hand out single functions.
		if (jailhouse && !nr) {
			for (unsigned int fn = 1; fn < 8; fn++) {
				dev = pci_scan_single_device(bus, devfn + fn);
				if (dev)
					dev->multifunction = 1;
			}
		}
	}

	if (!bus->is_added) {
		dev_dbg(&bus->dev, "fixups for bus\n");
		pcibios_fixup_bus(bus);
		bus->is_added = 1;
	}

	for_each_pci_bridge(dev, bus) {
		if (dev->is_hotplug_bridge)
			hotplug_bridges++;
		else
			normal_bridges++;
	}

	// Pass 0: bridges numbered by firmware.
	for_each_pci_bridge(dev, bus) {
		cmax = max;
		max = pci_scan_bridge_extend(bus, dev, max, 0, 0);
		used_buses += ovrin::max(max - cmax, 1u);
	}

	// Pass 1: new numbers, spare ones shared out to hot-plug bridges.
	for_each_pci_bridge(dev, bus) {
		unsigned int buses = 0;
		if (!hotplug_bridges && normal_bridges == 1)
			buses = available_buses;
		else if (dev->is_hotplug_bridge)
			buses = ovrin::min(available_buses / hotplug_bridges, available_buses - used_buses + 1);
		cmax = max;
		max = pci_scan_bridge_extend(bus, dev, cmax, buses, 1);
		if (max - cmax > 1)
			used_buses += max - cmax - 1;
	}

	// A hot-plug bridge's bus keeps room for what may be plugged in.
	if (bus->self && bus->self->is_hotplug_bridge) {
		unsigned int min_used =
			ovrin::max(available_buses, static_cast<unsigned int>(pci_hotplug_bus_size) - 1);
		unsigned int used = max - start;
		if (min_used > used) {
			unsigned int extended =
				ovrin::min(start + min_used, static_cast<unsigned int>(bus->busn_res.end));
			dev_dbg(&bus->dev, "%pR extended by %#02x\n", &bus->busn_res, extended - max);
			max = extended;
		}
	}

	dev_dbg(&bus->dev, "bus scan returning with max=%02x\n", max);
	return max;
}

unsigned int pci_scan_child_bus(struct pci_bus *bus)
{
	return pci_scan_child_bus_extend(bus, 0);
}

int pci_scan_root_bus_bridge(struct pci_host_bridge *bridge)
{
	if (!bridge)
		return -EINVAL;
	struct resource_entry *window;
	bool found = false;
	list_for_each_entry(window, &bridge->windows, node) {
		if (window->res->flags & IORES_TYPE_BUS) {
			bridge->busnr = window->res->start;
			found = true;
			break;
		}
	}
	int ret = pci_register_host_bridge(bridge);
	if (ret < 0)
		return ret;
	struct pci_bus *b = bridge->bus;
	int bus = bridge->busnr;
	if (!found) {
		dev_info(&b->dev, "No busn resource found for root bus, will use [bus %02x-ff]\n", bus);
		pci_bus_insert_busn_res(b, bus, 255);
	}
	unsigned int max = pci_scan_child_bus(b);
	if (!found)
		pci_bus_update_busn_res_end(b, max);
	return 0;
}

int pci_host_probe(struct pci_host_bridge *bridge)
{
	int ret = pci_scan_root_bus_bridge(bridge);
	if (ret < 0) {
		dev_err(bridge->dev.parent, "Scanning root bridge failed");
		return ret;
	}
	pci_root_bus_assign_and_add(bridge->bus);
	return 0;
}

void pci_root_bus_assign_and_add(struct pci_bus *bus)
{
	if (pci_flags & PCI_PROBE_ONLY) {
		pci_bus_claim_resources(bus);
	} else {
		pci_bus_size_bridges(bus);
		pci_bus_assign_resources(bus);
		struct pci_bus *child;
		list_for_each_entry(child, &bus->children, node)
			pcie_bus_configure_settings(child);
	}
	pci_bus_add_devices(bus);
}

struct pci_bus *pci_scan_root_bus(struct device *parent, int bus, struct pci_ops *ops, void *sysdata,
				  struct list_head *resources)
{
	bool found = find_busn_window(resources);
	struct pci_bus *b = pci_create_root_bus(parent, bus, ops, sysdata, resources);
	if (!b)
		return nullptr;
	if (!found) {
		dev_info(&b->dev, "No busn resource found for root bus, will use [bus %02x-ff]\n", bus);
		pci_bus_insert_busn_res(b, bus, 255);
	}
	unsigned int max = pci_scan_child_bus(b);
	if (!found)
		pci_bus_update_busn_res_end(b, max);
	return b;
}

struct pci_bus *pci_scan_bus(int bus, struct pci_ops *ops, void *sysdata)
{
	LIST_HEAD(resources);
	pci_add_resource(&resources, &ioport_resource);
	pci_add_resource(&resources, &iomem_resource);
	pci_add_resource(&resources, &busn_resource);
	struct pci_bus *b = pci_create_root_bus(nullptr, bus, ops, sysdata, &resources);
	if (b)
		pci_scan_child_bus(b);
	else
		pci_free_resource_list(&resources);
	return b;
}

unsigned int pci_rescan_bus(struct pci_bus *bus)
{
	unsigned int max = pci_scan_child_bus(bus);
	pci_assign_unassigned_bus_resources(bus);
	pci_bus_add_devices(bus);
	return max;
}

unsigned int pci_rescan_bus_bridge_resize(struct pci_dev *bridge)
{
	struct pci_bus *bus = bridge->subordinate;
	unsigned int max = pci_scan_child_bus(bus);
	pci_assign_unassigned_bridge_resources(bridge);
	pci_bus_add_devices(bus);
	return max;
}

int pci_hp_add_bridge(struct pci_dev *dev)
{
	struct pci_bus *parent = dev->bus;
	int start = parent->busn_res.start, end = parent->busn_res.end;
	int busnr;
	for (busnr = start; busnr <= end; busnr++)
		if (!pci_find_bus(pci_domain_nr(parent), busnr))
			break;
	if (busnr-- > end) {
		pci_err(dev, "No bus number available for hot-added bridge\n");
		return -1;
	}
	// Scan behind the bridge as if it had been found at boot.
	busnr = pci_scan_bridge(parent, dev, busnr, 0);
	unsigned int available_buses = end - busnr;
	pci_scan_bridge_extend(parent, dev, busnr, available_buses, 1);
	if (!dev->subordinate)
		return -1;
	return 0;
}

void pci_sort_breadthfirst(void)
{
	bus_sort_breadthfirst(&pci_bus_type, pci_sort_bf_cmp);
}

} // extern "C"
