// The "pci=" boot option and the settings it holds, device specifiers
// ("pci:vendor:device[:subvendor:subdevice]" or "[domain:]bus:dev.fn[/dev.fn]..."),
// the resource alignment requested for named functions (also through the
// bus attribute "resource_alignment"), the registry of host bridges' I/O
// windows as logical port space, and legacy interrupt pin swizzling.
#include "pci.h"

#include <asm/mach-pci.h>
#include <ovrin/cmdline.h>
#include <ovrin/ctype.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/logic_pio.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

extern "C" {

constinit bool pcie_ats_disabled;
constinit int pci_domains_supported = 1;
constinit bool pcie_ari_disabled;
constinit enum pcie_bus_config_types pcie_bus_config = PCIE_BUS_DEFAULT;
constinit char *resource_alignment_param;
constinit char *disable_acs_redir_param;
// Guards the two string settings and their replacement through sysfs.
constinit DEFINE_SPINLOCK(resource_alignment_lock);

bool pci_ats_disabled(void)
{
	return pcie_ats_disabled;
}

resource_size_t pcibios_default_alignment(void)
{
	return 0;
}

} // extern "C"

namespace {

bool starts(const char *str, const char *word)
{
	return !strncmp(str, word, strlen(word));
}

void one_option(char *str)
{
	if (!strcmp(str, "nomsi")) {
		pci_no_msi();
	} else if (starts(str, "noats")) {
		pr_info("PCIe: ATS is disabled\n");
		pcie_ats_disabled = true;
	} else if (!strcmp(str, "noaer")) {
		// no error reporting service to turn off
	} else if (!strcmp(str, "earlydump")) {
		pci_early_dump = true;
	} else if (starts(str, "realloc=")) {
		pci_realloc_get_opt(str + 8);
	} else if (starts(str, "realloc")) {
		pci_realloc_get_opt(const_cast<char *>("on"));
	} else if (!strcmp(str, "nodomains")) {
		pci_domains_supported = 0;
	} else if (starts(str, "noari")) {
		pcie_ari_disabled = true;
	} else if (starts(str, "cbiosize=")) {
		pci_cardbus_io_size = static_cast<unsigned long>(memparse(str + 9, &str));
	} else if (starts(str, "cbmemsize=")) {
		pci_cardbus_mem_size = static_cast<unsigned long>(memparse(str + 10, &str));
	} else if (starts(str, "resource_alignment=")) {
		resource_alignment_param = str + 19;
	} else if (starts(str, "ecrc=")) {
		// no end-to-end CRC policy
	} else if (starts(str, "hpiosize=")) {
		pci_hotplug_io_size = static_cast<unsigned long>(memparse(str + 9, &str));
	} else if (starts(str, "hpmmiosize=")) {
		pci_hotplug_mmio_size = static_cast<unsigned long>(memparse(str + 11, &str));
	} else if (starts(str, "hpmmioprefsize=")) {
		pci_hotplug_mmio_pref_size = static_cast<unsigned long>(memparse(str + 15, &str));
	} else if (starts(str, "hpmemsize=")) {
		pci_hotplug_mmio_size = static_cast<unsigned long>(memparse(str + 10, &str));
		pci_hotplug_mmio_pref_size = pci_hotplug_mmio_size;
	} else if (starts(str, "hpbussize=")) {
		pci_hotplug_bus_size = simple_strtoul(str + 10, &str, 0);
		if (pci_hotplug_bus_size > 0xff)
			pci_hotplug_bus_size = 1;
	} else if (starts(str, "pcie_bus_tune_off")) {
		pcie_bus_config = PCIE_BUS_TUNE_OFF;
	} else if (starts(str, "pcie_bus_safe")) {
		pcie_bus_config = PCIE_BUS_SAFE;
	} else if (starts(str, "pcie_bus_perf")) {
		pcie_bus_config = PCIE_BUS_PERFORMANCE;
	} else if (starts(str, "pcie_bus_peer2peer")) {
		pcie_bus_config = PCIE_BUS_PEER2PEER;
	} else if (starts(str, "pcie_scan_all")) {
		pci_flags |= PCI_SCAN_ALL_PCIE_DEVS;
	} else if (starts(str, "disable_acs_redir=")) {
		disable_acs_redir_param = str + 18;
	} else {
		pr_err("PCI: Unknown option `%s'\n", str);
	}
}

// Hexadecimal digits only (no prefix, no sign); false when there are none.
bool hex_field(const char *&p, unsigned int &v)
{
	const char *start = p;
	v = 0;
	while (isxdigit(*p) && p - start < 8) {
		v = v * 16 + static_cast<unsigned int>(isdigit(*p) ? *p - '0' : (*p | 0x20) - 'a' + 10);
		p++;
	}
	return p != start;
}

// "dev.fn" at p, ending exactly at end.
bool devfn_field(const char *p, const char *end, unsigned int &devfn)
{
	unsigned int slot, func;
	if (!hex_field(p, slot) || *p++ != '.' || !hex_field(p, func) || p != end || slot > 0x1f || func > 7)
		return false;
	devfn = PCI_DEVFN(slot, func);
	return true;
}

// The path form of a device specifier, copied out (up to ";" or the end):
// [domain:]bus:dev.fn, then /dev.fn for each bridge further down, the last
// element naming dev itself.
int match_path(struct pci_dev *dev, char *path)
{
	char *p;
	while ((p = strrchr(path, '/')) != nullptr) {
		unsigned int devfn;
		if (!devfn_field(p + 1, p + strlen(p), devfn))
			return -EINVAL;
		if (dev->devfn != devfn)
			return 0;
		dev = pci_upstream_bridge(dev);
		if (!dev)
			return 0;
		*p = 0;
	}

	unsigned int fields[3], n = 0, devfn;
	const char *q = path;
	const char *dot = strchr(path, '.');
	if (!dot)
		return -EINVAL;
	const char *last = dot;
	while (last > path && last[-1] != ':')
		last--;
	while (q < last) {
		if (n == 2 || !hex_field(q, fields[n]) || *q++ != ':')
			return -EINVAL;
		n++;
	}
	if (n == 0 || !devfn_field(last, path + strlen(path), devfn))
		return -EINVAL;
	unsigned int seg = n == 2 ? fields[0] : 0, bus = fields[n - 1];
	if (bus > 0xff || seg > 0xffff)
		return -EINVAL;
	return seg == unsigned(pci_domain_nr(dev->bus)) && bus == dev->bus->number && dev->devfn == devfn;
}

} // namespace

extern "C" {

int pci_dev_str_match(struct pci_dev *dev, const char *p, const char **endptr)
{
	if (!strncmp(p, "pci:", 4)) {
		unsigned short vendor, device, subsystem_vendor, subsystem_device;
		int count = 0;
		p += 4;
		int ret =
			sscanf(p, "%hx:%hx:%hx:%hx%n", &vendor, &device, &subsystem_vendor, &subsystem_device, &count);
		if (ret != 4) {
			ret = sscanf(p, "%hx:%hx%n", &vendor, &device, &count);
			if (ret != 2)
				return -EINVAL;
			subsystem_vendor = 0;
			subsystem_device = 0;
		}
		p += count;
		*endptr = p;
		return (!vendor || vendor == dev->vendor) && (!device || device == dev->device) &&
		       (!subsystem_vendor || subsystem_vendor == dev->subsystem_vendor) &&
		       (!subsystem_device || subsystem_device == dev->subsystem_device);
	}

	size_t len = strcspn(p, ";,");
	char *path = kmemdup_nul(p, len, GFP_ATOMIC);
	if (!path)
		return -ENOMEM;
	int ret = match_path(dev, path);
	kfree(path);
	*endptr = p + len;
	return ret;
}

int pci_setup(char *str)
{
	while (str) {
		char *k = strchr(str, ',');
		if (k)
			*k++ = 0;
		if (*str && pcibios_setup(str))
			one_option(str);
		str = k;
	}
	return 0;
}

int pci_realloc_setup_params(void)
{
	resource_alignment_param = kstrdup(resource_alignment_param, GFP_KERNEL);
	disable_acs_redir_param = kstrdup(disable_acs_redir_param, GFP_KERNEL);
	return 0;
}

} // extern "C"

early_param("pci", pci_setup);
pure_initcall(pci_realloc_setup_params);

namespace {

// The alignment the parameter asks for dev (0: none), and whether its
// BARs are to be resized to it.
resource_size_t specified_alignment(struct pci_dev *dev, bool *resize)
{
	ovrin::spin_lock_guard guard(resource_alignment_lock);
	resource_size_t align = pcibios_default_alignment();
	if (!resource_alignment_param || !*resource_alignment_param)
		return align;
	if (pci_flags & PCI_PROBE_ONLY) {
		static bool said;
		if (!said) {
			said = true;
			pr_info("PCI: Ignoring requested alignments (PCI_PROBE_ONLY)\n");
		}
		return 0;
	}

	const char *p = resource_alignment_param;
	while (*p) {
		int order = -1;
		int count = 0;
		if (sscanf(p, "%d%n", &order, &count) == 1 && p[count] == '@') {
			if (order > 63) {
				pr_err("PCI: Invalid requested alignment (order %d)\n", order);
				order = 12;
			}
			p += count + 1;
		} else {
			order = 12;
		}
		int ret = pci_dev_str_match(dev, p, &p);
		if (ret == 1) {
			*resize = true;
			return resource_size_t(1) << order;
		}
		if (ret < 0) {
			pr_err("PCI: Can't parse resource_alignment parameter: %s\n", p);
			break;
		}
		if (*p != ';' && *p != ',')
			break;
		p++;
	}
	return align;
}

void request_resource_alignment(struct pci_dev *dev, int bar, resource_size_t align, bool resize)
{
	struct resource *r = &dev->resource[bar];
	if (!(r->flags & IORES_TYPE_MEM))
		return;
	if (r->flags & IORES_PCI_FIXED) {
		pci_info(dev, "BAR%d %pR: ignoring requested alignment %#llx\n", bar, r,
			 static_cast<unsigned long long>(align));
		return;
	}
	resource_size_t size = resource_size(r);
	if (size >= align)
		return;
	pci_info(dev, "BAR%d %pR: requesting alignment to %#llx\n", bar, r, static_cast<unsigned long long>(align));
	if (resize) {
		r->start = 0;
		r->end = align - 1;
	} else {
		r->flags &= ~IORES_SIZEALIGN;
		r->flags |= IORES_STARTALIGN;
		r->start = align;
		r->end = r->start + size - 1;
	}
	r->flags |= IORES_UNSET;
}

} // namespace

extern "C" {

void pci_reassigndev_resource_alignment(struct pci_dev *dev)
{
	bool resize = false;
	resource_size_t align = specified_alignment(dev, &resize);
	if (!align)
		return;
	if (dev->hdr_type == PCI_HEADER_TYPE_NORMAL && (dev->class_ >> 8) == PCI_CLASS_BRIDGE_HOST) {
		pci_warn(dev, "Can't reassign resources to host bridge\n");
		return;
	}

	u16 command;
	pci_read_config_word(dev, PCI_COMMAND, &command);
	command &= ~PCI_COMMAND_MEMORY;
	pci_write_config_word(dev, PCI_COMMAND, command);

	for (int i = 0; i <= PCI_ROM_RESOURCE; i++)
		request_resource_alignment(dev, i, align, resize);

	if (dev->hdr_type == PCI_HEADER_TYPE_BRIDGE) {
		for (int i = PCI_BRIDGE_RESOURCES; i <= PCI_BRIDGE_RESOURCE_END; i++) {
			struct resource *r = &dev->resource[i];
			if (!(r->flags & IORES_TYPE_MEM))
				continue;
			r->flags |= IORES_UNSET;
			r->end = resource_size(r) - 1;
			r->start = 0;
		}
		pci_disable_bridge_window(dev);
	}
}

} // extern "C"

namespace {

ssize_t resource_alignment_show(struct bus_type *, char *buf)
{
	ovrin::spin_lock_guard guard(resource_alignment_lock);
	if (!resource_alignment_param)
		return 0;
	size_t count = strscpy(buf, resource_alignment_param, PAGE_SIZE) < 0 ? PAGE_SIZE - 1 : strlen(buf);
	if (count && buf[count - 1] != '\n' && count < PAGE_SIZE - 1) {
		buf[count++] = '\n';
		buf[count] = 0;
	}
	return static_cast<ssize_t>(count);
}

ssize_t resource_alignment_store(struct bus_type *, const char *buf, size_t count)
{
	char *param = kmemdup_nul(buf, count, GFP_KERNEL);
	if (!param)
		return -ENOMEM;
	char *old;
	{
		ovrin::spin_lock_guard guard(resource_alignment_lock);
		old = resource_alignment_param;
		resource_alignment_param = param;
	}
	kfree(old);
	return static_cast<ssize_t>(count);
}

} // namespace

extern "C" {

constinit BUS_ATTR_RW(resource_alignment);

int pci_resource_alignment_sysfs_init(void)
{
	return bus_create_file(&pci_bus_type, &bus_attr_resource_alignment);
}

// ---- logical port I/O --------------------------------------------------------

int pci_register_io_range(struct fwnode_handle *fwnode, phys_addr_t addr, resource_size_t size)
{
	if (!size || addr + size - 1 < addr)
		return -EINVAL;
	auto *range = static_cast<struct logic_pio_hwaddr *>(kzalloc(sizeof(struct logic_pio_hwaddr), GFP_ATOMIC));
	if (!range)
		return -ENOMEM;
	range->fwnode = fwnode;
	range->size = size;
	range->hw_start = addr;
	range->flags = LOGIC_PIO_CPU_MMIO;
	int ret = logic_pio_register_range(range);
	if (ret)
		kfree(range);
	return ret == -EEXIST ? 0 : ret;
}

unsigned long pci_address_to_pio(phys_addr_t addr)
{
	return logic_pio_trans_cpuaddr(addr);
}

phys_addr_t pci_pio_to_address(unsigned long pio)
{
	if (pio >= MMIO_UPPER_LIMIT)
		return static_cast<phys_addr_t>(~0ull);
	return static_cast<phys_addr_t>(logic_pio_to_hwaddr(pio));
}

// ---- interrupt pins ----------------------------------------------------------

u8 pci_swizzle_interrupt_pin(const struct pci_dev *dev, u8 pin)
{
	int slot = pci_ari_enabled(dev->bus) ? 0 : PCI_SLOT(dev->devfn);
	return static_cast<u8>((((pin - 1) + slot) % 4) + 1);
}

u8 pci_common_swizzle(struct pci_dev *dev, u8 *pinp)
{
	u8 pin = *pinp;
	while (!pci_is_root_bus(dev->bus)) {
		pin = pci_swizzle_interrupt_pin(dev, pin);
		dev = dev->bus->self;
	}
	*pinp = pin;
	return static_cast<u8>(PCI_SLOT(dev->devfn));
}

int pci_get_interrupt_pin(struct pci_dev *dev, struct pci_dev **bridge)
{
	u8 pin = dev->pin;
	if (!pin)
		return -1;
	while (!pci_is_root_bus(dev->bus)) {
		pin = pci_swizzle_interrupt_pin(dev, pin);
		dev = dev->bus->self;
	}
	*bridge = dev;
	return pin;
}

} // extern "C"

late_initcall(pci_resource_alignment_sysfs_init);
