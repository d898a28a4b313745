// The sysfs files of PCI functions and buses that their device types and
// the bus type carry: identity and resource text files, the control files
// (enable, remove, rescan, msi_bus, driver_override, ...), the PCIe link
// files, and /sys/bus/pci/rescan.  The files made per function at run time
// (configuration space, BARs, ROM, reset) are in sysfs_runtime.cpp.
#include "pci.h"

#include <asm/io.h>
#include <ovrin/bitmap.h>
#include <ovrin/cpumask.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

namespace {

#define PCI_ATTR(name, mode, show, store) \
	constinit const struct device_attribute dev_attr_##name = __ATTR(name, mode, show, store)
#define PCI_ATTR_RO(name) PCI_ATTR(name, 0444, name##_show, nullptr)
#define PCI_ATTR_RW(name) PCI_ATTR(name, 0644, name##_show, name##_store)
#define PCI_ATTR_WO(name) PCI_ATTR(name, 0200, nullptr, name##_store)

#define PCI_ID_SHOW(field, fmt)                                                        \
	ssize_t field##_show(struct device *dev, struct device_attribute *, char *buf) \
	{                                                                              \
		return sysfs_emit(buf, fmt, to_pci_dev(dev)->field);                   \
	}                                                                              \
	PCI_ATTR_RO(field)

PCI_ID_SHOW(vendor, "0x%04x\n");
PCI_ID_SHOW(device, "0x%04x\n");
PCI_ID_SHOW(subsystem_vendor, "0x%04x\n");
PCI_ID_SHOW(subsystem_device, "0x%04x\n");
PCI_ID_SHOW(revision, "0x%02x\n");
PCI_ID_SHOW(irq, "%u\n");

ssize_t class_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "0x%06x\n", to_pci_dev(dev)->class_);
}
PCI_ATTR(class, 0444, class_show, nullptr);

ssize_t broken_parity_status_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%u\n", to_pci_dev(dev)->broken_parity_status);
}

ssize_t broken_parity_status_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	if (kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	to_pci_dev(dev)->broken_parity_status = !!val;
	return ssize_t(count);
}
PCI_ATTR_RW(broken_parity_status);

ssize_t cpus_show(char *buf, bool list)
{
	return bitmap_print_to_pagebuf(list, buf, cpu_possible_mask->bits, NR_CPUS);
}

ssize_t local_cpus_show(struct device *, struct device_attribute *, char *buf)
{
	return cpus_show(buf, false);
}
PCI_ATTR_RO(local_cpus);

ssize_t local_cpulist_show(struct device *, struct device_attribute *, char *buf)
{
	return cpus_show(buf, true);
}
PCI_ATTR_RO(local_cpulist);

ssize_t resource_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct pci_dev *pdev = to_pci_dev(dev);
	int max = pdev->subordinate ? PCI_BRIDGE_RESOURCES + PCI_BRIDGE_RESOURCE_NUM : PCI_ROM_RESOURCE + 1;
	int len = 0;
	for (int i = 0; i < max; i++) {
		struct resource *res = &pdev->resource[i];
		resource_size_t start, end;
		pci_resource_to_user(pdev, i, res, &start, &end);
		len += sysfs_emit_at(buf, len, "0x%016llx 0x%016llx 0x%016llx\n",
				     static_cast<unsigned long long>(start), static_cast<unsigned long long>(end),
				     static_cast<unsigned long long>(res->flags));
	}
	return len;
}
PCI_ATTR_RO(resource);

ssize_t modalias_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct pci_dev *pdev = to_pci_dev(dev);
	return sysfs_emit(buf, "pci:v%08Xd%08Xsv%08Xsd%08Xbc%02Xsc%02Xi%02X\n", pdev->vendor, pdev->device,
			  pdev->subsystem_vendor, pdev->subsystem_device, u8(pdev->class_ >> 16), u8(pdev->class_ >> 8),
			  u8(pdev->class_));
}
PCI_ATTR_RO(modalias);

int mask_bits(u64 mask)
{
	return mask ? 64 - __builtin_clzll(mask) : 0;
}

ssize_t dma_mask_bits_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", mask_bits(to_pci_dev(dev)->dma_mask));
}
PCI_ATTR_RO(dma_mask_bits);

ssize_t consistent_dma_mask_bits_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%d\n", mask_bits(dev->coherent_dma_mask));
}
PCI_ATTR_RO(consistent_dma_mask_bits);

ssize_t enable_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%u\n", atomic_read(&to_pci_dev(dev)->enable_cnt));
}

ssize_t enable_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct pci_dev *pdev = to_pci_dev(dev);
	unsigned long val;
	int result = kstrtoul(buf, 0, &val);
	if (result < 0)
		return result;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	device_lock(dev);
	if (dev->driver)
		result = -EBUSY;
	else if (val)
		result = pci_enable_device(pdev);
	else if (pci_is_enabled(pdev))
		pci_disable_device(pdev);
	else
		result = -EIO;
	device_unlock(dev);
	return result < 0 ? result : ssize_t(count);
}
PCI_ATTR_RW(enable);

ssize_t msi_bus_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct pci_dev *pdev = to_pci_dev(dev);
	struct pci_bus *subordinate = pdev->subordinate;
	unsigned int on = subordinate ? !(subordinate->bus_flags & PCI_BUS_FLAGS_NO_MSI) : !pdev->no_msi;
	return sysfs_emit(buf, "%u\n", on);
}

ssize_t msi_bus_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct pci_dev *pdev = to_pci_dev(dev);
	struct pci_bus *subordinate = pdev->subordinate;
	unsigned long val;
	if (kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	const char *word = val ? "allowed" : "disallowed";
	if (!subordinate) {
		pdev->no_msi = !val;
		dev_info(dev, "MSI/MSI-X %s for future drivers\n", word);
	} else {
		if (val)
			subordinate->bus_flags &= u16(~PCI_BUS_FLAGS_NO_MSI);
		else
			subordinate->bus_flags |= PCI_BUS_FLAGS_NO_MSI;
		dev_info(&subordinate->dev, "MSI/MSI-X %s for future drivers of devices on this bus\n", word);
	}
	return ssize_t(count);
}
PCI_ATTR_RW(msi_bus);

ssize_t devspec_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct device_node *np = dev->of_node;
	if (!np)
		return 0;
	return sysfs_emit(buf, "%pOF", np);
}
PCI_ATTR_RO(devspec);

ssize_t driver_override_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct pci_dev *pdev = to_pci_dev(dev);
	device_lock(dev);
	ssize_t len = sysfs_emit(buf, "%s\n", pdev->driver_override ? pdev->driver_override : "(null)");
	device_unlock(dev);
	return len;
}

ssize_t driver_override_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct pci_dev *pdev = to_pci_dev(dev);
	if (count >= PAGE_SIZE - 1)
		return -EINVAL;
	char *driver_override = kstrndup(buf, count, GFP_KERNEL);
	if (!driver_override)
		return -ENOMEM;
	char *cp = strchr(driver_override, '\n');
	if (cp)
		*cp = '\0';
	device_lock(dev);
	const char *old = pdev->driver_override;
	if (driver_override[0]) {
		pdev->driver_override = driver_override;
	} else {
		kfree(driver_override);
		pdev->driver_override = nullptr;
	}
	device_unlock(dev);
	kfree(old);
	return ssize_t(count);
}
PCI_ATTR_RW(driver_override);

ssize_t ari_enabled_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct pci_dev *bridge = to_pci_dev(dev)->bus->self;
	return sysfs_emit(buf, "%u\n", bridge ? unsigned(bridge->ari_enabled) : 0u);
}
PCI_ATTR_RO(ari_enabled);

ssize_t boot_vga_show(struct device *dev, struct device_attribute *, char *buf)
{
	struct pci_dev *pdev = to_pci_dev(dev);
	return sysfs_emit(buf, "%u\n", !!(pdev->resource[PCI_ROM_RESOURCE].flags & IORES_ROM_SHADOW));
}
PCI_ATTR_RO(boot_vga);

ssize_t remove_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	unsigned long val;
	if (kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	if (val && device_remove_file_self(dev, attr))
		pci_stop_and_remove_bus_device_locked(to_pci_dev(dev));
	return ssize_t(count);
}
PCI_ATTR(remove, 0220, nullptr, remove_store);

ssize_t dev_rescan_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	if (kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	if (val) {
		pci_lock_rescan_remove();
		pci_rescan_bus(to_pci_dev(dev)->bus);
		pci_unlock_rescan_remove();
	}
	return ssize_t(count);
}
PCI_ATTR(rescan, 0200, nullptr, dev_rescan_store);

ssize_t bus_number_show(struct device *dev, char *buf, int where)
{
	u8 nr;
	if (pci_read_config_byte(to_pci_dev(dev), where, &nr))
		return -EINVAL;
	return sysfs_emit(buf, "%u\n", nr);
}

ssize_t subordinate_bus_number_show(struct device *dev, struct device_attribute *, char *buf)
{
	return bus_number_show(dev, buf, PCI_SUBORDINATE_BUS);
}
PCI_ATTR_RO(subordinate_bus_number);

ssize_t secondary_bus_number_show(struct device *dev, struct device_attribute *, char *buf)
{
	return bus_number_show(dev, buf, PCI_SECONDARY_BUS);
}
PCI_ATTR_RO(secondary_bus_number);

ssize_t reset_subordinate_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct pci_bus *bus = to_pci_dev(dev)->subordinate;
	unsigned long val;
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	if (val && bus) {
		int ret = __pci_reset_bus(bus);
		if (ret)
			return ret;
	}
	return ssize_t(count);
}
PCI_ATTR_WO(reset_subordinate);

ssize_t current_link_speed_show(struct device *dev, struct device_attribute *, char *buf)
{
	u16 linkstat;
	if (pcie_capability_read_word(to_pci_dev(dev), PCI_EXP_LNKSTA, &linkstat))
		return -EINVAL;
	enum pci_bus_speed speed = static_cast<enum pci_bus_speed>(pcie_link_speed[linkstat & PCI_EXP_LNKSTA_CLS]);
	return sysfs_emit(buf, "%s\n", pci_speed_string(speed));
}
PCI_ATTR_RO(current_link_speed);

ssize_t current_link_width_show(struct device *dev, struct device_attribute *, char *buf)
{
	u16 linkstat;
	if (pcie_capability_read_word(to_pci_dev(dev), PCI_EXP_LNKSTA, &linkstat))
		return -EINVAL;
	return sysfs_emit(buf, "%u\n", unsigned((linkstat & PCI_EXP_LNKSTA_NLW) >> 4));
}
PCI_ATTR_RO(current_link_width);

ssize_t max_link_speed_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%s\n", pci_speed_string(pcie_get_speed_cap(to_pci_dev(dev))));
}
PCI_ATTR_RO(max_link_speed);

ssize_t max_link_width_show(struct device *dev, struct device_attribute *, char *buf)
{
	return sysfs_emit(buf, "%u\n", unsigned(pcie_get_width_cap(to_pci_dev(dev))));
}
PCI_ATTR_RO(max_link_width);

// ---- the bus class's and the bus type's files ------------------------------

ssize_t pcibus_rescan_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	struct pci_bus *bus = to_pci_bus(dev);
	unsigned long val;
	if (kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	if (val) {
		pci_lock_rescan_remove();
		if (!pci_is_root_bus(bus) && list_empty(&bus->devices))
			pci_rescan_bus_bridge_resize(bus->self);
		else
			pci_rescan_bus(bus);
		pci_unlock_rescan_remove();
	}
	return ssize_t(count);
}
constinit const struct device_attribute dev_attr_bus_rescan = __ATTR(rescan, 0200, nullptr, pcibus_rescan_store);

ssize_t cpuaffinity_show(struct device *, struct device_attribute *, char *buf)
{
	return cpus_show(buf, false);
}
PCI_ATTR_RO(cpuaffinity);

ssize_t cpulistaffinity_show(struct device *, struct device_attribute *, char *buf)
{
	return cpus_show(buf, true);
}
PCI_ATTR_RO(cpulistaffinity);

ssize_t rescan_store(struct bus_type *, const char *buf, size_t count)
{
	unsigned long val;
	if (kstrtoul(buf, 0, &val) < 0)
		return -EINVAL;
	if (val) {
		pci_lock_rescan_remove();
		struct pci_bus *b = nullptr;
		while ((b = pci_find_next_bus(b)) != nullptr)
			pci_rescan_bus(b);
		pci_unlock_rescan_remove();
	}
	return ssize_t(count);
}
constinit const struct bus_attribute bus_attr_rescan = __ATTR(rescan, 0200, nullptr, rescan_store);

#define A(name) const_cast<struct attribute *>(&dev_attr_##name.attr)

constinit struct attribute *const pci_dev_attrs[] = {
	A(resource),
	A(vendor),
	A(device),
	A(subsystem_vendor),
	A(subsystem_device),
	A(revision),
	A(class),
	A(irq),
	A(local_cpus),
	A(local_cpulist),
	A(modalias),
	A(dma_mask_bits),
	A(consistent_dma_mask_bits),
	A(enable),
	A(broken_parity_status),
	A(msi_bus),
	A(devspec),
	A(driver_override),
	A(ari_enabled),
	nullptr,
};
constinit const struct attribute_group pci_dev_group = {
	.attrs = const_cast<struct attribute **>(pci_dev_attrs),
};

constinit struct attribute *const pci_dev_dev_attrs[] = {A(boot_vga), nullptr};

umode_t pci_dev_attrs_are_visible(struct kobject *kobj, struct attribute *a, int)
{
	struct pci_dev *pdev = to_pci_dev(kobj_to_dev(kobj));
	return (pdev->class_ >> 8) == 0x0300u ? a->mode : 0;
}

constinit const struct attribute_group pci_dev_attr_group = {
	.is_visible = pci_dev_attrs_are_visible,
	.attrs = const_cast<struct attribute **>(pci_dev_dev_attrs),
};

constinit struct attribute *const pci_dev_hp_attrs[] = {A(remove), A(rescan), nullptr};

umode_t pci_dev_hp_attrs_are_visible(struct kobject *kobj, struct attribute *a, int)
{
	return to_pci_dev(kobj_to_dev(kobj))->is_virtfn ? 0 : a->mode;
}

constinit const struct attribute_group pci_dev_hp_attr_group = {
	.is_visible = pci_dev_hp_attrs_are_visible,
	.attrs = const_cast<struct attribute **>(pci_dev_hp_attrs),
};

constinit struct attribute *const pci_bridge_attrs[] = {
	A(subordinate_bus_number),
	A(secondary_bus_number),
	A(reset_subordinate),
	nullptr,
};

umode_t pci_bridge_attrs_are_visible(struct kobject *kobj, struct attribute *a, int)
{
	u8 type = to_pci_dev(kobj_to_dev(kobj))->hdr_type & 0x7f;
	return type == PCI_HEADER_TYPE_BRIDGE || type == PCI_HEADER_TYPE_CARDBUS ? a->mode : 0;
}

constinit const struct attribute_group pci_bridge_attr_group = {
	.is_visible = pci_bridge_attrs_are_visible,
	.attrs = const_cast<struct attribute **>(pci_bridge_attrs),
};

constinit struct attribute *const pcie_dev_attrs[] = {
	A(current_link_speed), A(current_link_width), A(max_link_width), A(max_link_speed), nullptr,
};

umode_t pcie_dev_attrs_are_visible(struct kobject *kobj, struct attribute *a, int)
{
	return pci_is_pcie(to_pci_dev(kobj_to_dev(kobj))) ? a->mode : 0;
}

constinit const struct attribute_group pcie_dev_attr_group = {
	.is_visible = pcie_dev_attrs_are_visible,
	.attrs = const_cast<struct attribute **>(pcie_dev_attrs),
};

constinit struct attribute *const pcibus_attrs[] = {A(bus_rescan), A(cpuaffinity), A(cpulistaffinity), nullptr};
constinit const struct attribute_group pcibus_group = {.attrs = const_cast<struct attribute **>(pcibus_attrs)};

constinit struct attribute *const pci_bus_attrs[] = {const_cast<struct attribute *>(&bus_attr_rescan.attr), nullptr};
constinit const struct attribute_group pci_bus_group = {.attrs = const_cast<struct attribute **>(pci_bus_attrs)};

#undef A

} // namespace

constinit const struct attribute_group *const pci_dev_groups[] = {&pci_dev_group, nullptr};
constinit const struct attribute_group *const pci_dev_attr_groups[] = {
	&pci_dev_attr_group, &pci_dev_hp_attr_group, &pci_bridge_attr_group, &pcie_dev_attr_group, nullptr,
};
constinit const struct attribute_group *const pcibus_groups[] = {&pcibus_group, nullptr};
constinit const struct attribute_group *const pci_bus_groups[] = {&pci_bus_group, nullptr};

const struct device_type pci_dev_type = {
	.groups = const_cast<const struct attribute_group **>(pci_dev_attr_groups),
};
