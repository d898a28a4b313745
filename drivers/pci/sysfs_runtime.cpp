// The files each PCI function gets once sysfs is up, beside those its
// device type carries: the raw configuration space, one file per BAR
// (I/O BARs read and written through the port space), the expansion ROM,
// the VPD, and "reset" where the function can be reset.  Functions found
// before the late initcall get them from pci_sysfs_init.
#include "pci.h"

#include <asm/io.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

// Set by the late initcall: before it, functions get their run-time files
// from pci_sysfs_init.
constinit int sysfs_initialized;

namespace {

ssize_t reset_store(struct device *dev, struct device_attribute *, const char *buf, size_t count)
{
	unsigned long val;
	int result = kstrtoul(buf, 0, &val);
	if (result < 0)
		return result;
	if (val != 1)
		return -EINVAL;
	result = pci_reset_function(to_pci_dev(dev));
	if (result < 0)
		return result;
	return ssize_t(count);
}
constinit const struct device_attribute dev_attr_reset = __ATTR(reset, 0200, nullptr, reset_store);

// ---- configuration space -------------------------------------------------

ssize_t pci_write_config(struct file *, struct kobject *kobj, struct bin_attribute *, char *buf, loff_t off,
			 size_t count)
{
	struct pci_dev *dev = to_pci_dev(kobj_to_dev(kobj));
	int ret = security_locked_down(LOCKDOWN_PCI_ACCESS);
	if (ret)
		return ret;
	loff_t size = dev->cfg_size;
	if (off < 0 || off >= size)
		return 0;
	if (loff_t(count) > size - off)
		count = size_t(size - off);
	int pos = int(off);
	const unsigned char *data = reinterpret_cast<const unsigned char *>(buf);
	size_t left = count;

	pci_config_pm_runtime_get(dev);
	if ((pos & 1) && left) {
		pci_user_write_config_byte(dev, pos, data[0]);
		data++;
		pos++;
		left--;
	}
	if ((pos & 3) && left > 2) {
		pci_user_write_config_word(dev, pos, u16(data[0] | data[1] << 8));
		data += 2;
		pos += 2;
		left -= 2;
	}
	while (left > 3) {
		pci_user_write_config_dword(dev, pos,
					    u32(data[0]) | u32(data[1]) << 8 | u32(data[2]) << 16 | u32(data[3]) << 24);
		data += 4;
		pos += 4;
		left -= 4;
	}
	if (left >= 2) {
		pci_user_write_config_word(dev, pos, u16(data[0] | data[1] << 8));
		data += 2;
		pos += 2;
		left -= 2;
	}
	if (left)
		pci_user_write_config_byte(dev, pos, data[0]);
	pci_config_pm_runtime_put(dev);
	return ssize_t(count);
}

constinit const struct bin_attribute pci_config_attr = {
	.attr = {"config", 0644},
	.size = PCI_CFG_SPACE_SIZE,
	.read = pci_read_config,
	.write = pci_write_config,
};

constinit const struct bin_attribute pcie_config_attr = {
	.attr = {"config", 0644},
	.size = PCI_CFG_SPACE_EXP_SIZE,
	.read = pci_read_config,
	.write = pci_write_config,
};

// ---- I/O BARs ------------------------------------------------------------

ssize_t pci_resource_io(struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off, size_t count,
			bool write)
{
	struct pci_dev *pdev = to_pci_dev(kobj_to_dev(kobj));
	int bar = int(reinterpret_cast<unsigned long>(attr->private_));
	struct resource *res = &pdev->resource[bar];
	if (off < 0 || u64(off) > u64(res->end - res->start))
		return 0;
	unsigned long port = static_cast<unsigned long>(res->start + resource_size_t(off));
	if (u64(off) + count - 1 > u64(res->end - res->start))
		return -EINVAL;
	void __iomem *io = ioport_map(port, unsigned(count));
	if (!io)
		return -EINVAL;
	switch (count) {
	case 1:
		if (write)
			writeb_relaxed(u8(buf[0]), io);
		else
			buf[0] = char(readb_relaxed(io));
		return 1;
	case 2:
		if (write) {
			u16 v;
			memcpy(&v, buf, 2);
			writew_relaxed(v, io);
		} else {
			u16 v = readw_relaxed(io);
			memcpy(buf, &v, 2);
		}
		return 2;
	case 4:
		if (write) {
			u32 v;
			memcpy(&v, buf, 4);
			writel_relaxed(v, io);
		} else {
			u32 v = readl_relaxed(io);
			memcpy(buf, &v, 4);
		}
		return 4;
	}
	return -EINVAL;
}

ssize_t pci_read_resource_io(struct file *, struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off,
			     size_t count)
{
	return pci_resource_io(kobj, attr, buf, off, count, false);
}

ssize_t pci_write_resource_io(struct file *, struct kobject *kobj, struct bin_attribute *attr, char *buf, loff_t off,
			      size_t count)
{
	int ret = security_locked_down(LOCKDOWN_PCI_ACCESS);
	if (ret)
		return ret;
	return pci_resource_io(kobj, attr, buf, off, count, true);
}

// ---- the expansion ROM -------------------------------------------------------

// "0" and a newline turn reads off; anything else turns them on.
ssize_t pci_write_rom(struct file *, struct kobject *kobj, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	struct pci_dev *pdev = to_pci_dev(kobj_to_dev(kobj));
	pdev->rom_attr_enabled = !(off == 0 && count == 2 && buf[0] == '0');
	return ssize_t(count);
}

ssize_t pci_read_rom(struct file *, struct kobject *kobj, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	struct pci_dev *pdev = to_pci_dev(kobj_to_dev(kobj));
	if (!pdev->rom_attr_enabled)
		return -EINVAL;
	size_t size;
	void __iomem *rom = pci_map_rom(pdev, &size);
	if (!rom || !size)
		return -EIO;
	if (off < 0 || u64(off) >= size) {
		count = 0;
	} else {
		if (u64(off) + count > size)
			count = size - size_t(off);
		_memcpy_fromio(buf, static_cast<const volatile u8 __iomem *>(rom) + off, count);
	}
	pci_unmap_rom(pdev, rom);
	return ssize_t(count);
}

bool bar_has_length(const struct resource *res)
{
	return !((!res->start && !res->end) || res->end + 1 == res->start);
}

const struct bin_attribute *config_attr_of(struct pci_dev *pdev)
{
	return pdev->cfg_size > PCI_CFG_SPACE_SIZE ? &pcie_config_attr : &pci_config_attr;
}

void pci_remove_resource_files(struct pci_dev *pdev)
{
	for (int i = 0; i < PCI_STD_NUM_BARS; i++) {
		struct bin_attribute *res_attr = pdev->res_attr[i];
		if (res_attr) {
			sysfs_remove_bin_file(&pdev->dev.kobj, res_attr);
			kfree(res_attr);
			pdev->res_attr[i] = nullptr;
		}
	}
}

// A BAR file's descriptor with room for its name.
struct res_file {
	struct bin_attribute attr;
	char name[10];
};

int pci_create_attr(struct pci_dev *pdev, int num)
{
	struct res_file *f = static_cast<struct res_file *>(kzalloc(sizeof(*f), GFP_ATOMIC));
	if (!f)
		return -ENOMEM;
	snprintf(f->name, sizeof f->name, "resource%d", num);
	f->attr.attr.name = f->name;
	f->attr.attr.mode = 0600;
	f->attr.size = pci_resource_len(pdev, num);
	f->attr.private_ = reinterpret_cast<void *>(static_cast<unsigned long>(num));
	if (pci_resource_flags(pdev, num) & IORES_TYPE_IO) {
		f->attr.read = pci_read_resource_io;
		f->attr.write = pci_write_resource_io;
	} else {
		f->attr.mmap = pci_mmap_resource_uc;
	}
	int ret = sysfs_create_bin_file(&pdev->dev.kobj, &f->attr);
	if (ret) {
		kfree(f);
		return ret;
	}
	pdev->res_attr[num] = &f->attr;
	return 0;
}

void pci_remove_rom_file(struct pci_dev *pdev)
{
	if (pdev->rom_attr) {
		sysfs_remove_bin_file(&pdev->dev.kobj, pdev->rom_attr);
		kfree(pdev->rom_attr);
		pdev->rom_attr = nullptr;
	}
}

int pci_create_rom_file(struct pci_dev *pdev)
{
	if (!bar_has_length(&pdev->resource[PCI_ROM_RESOURCE]))
		return 0;
	struct bin_attribute *attr = static_cast<struct bin_attribute *>(kzalloc(sizeof(*attr), GFP_ATOMIC));
	if (!attr)
		return -ENOMEM;
	attr->size = pci_resource_len(pdev, PCI_ROM_RESOURCE);
	attr->attr.name = "rom";
	attr->attr.mode = 0600;
	attr->read = pci_read_rom;
	attr->write = pci_write_rom;
	int ret = sysfs_create_bin_file(&pdev->dev.kobj, attr);
	if (ret) {
		kfree(attr);
		return ret;
	}
	pdev->rom_attr = attr;
	return 0;
}

int pci_create_resource_files(struct pci_dev *pdev)
{
	for (int i = 0; i < PCI_STD_NUM_BARS; i++) {
		if (!bar_has_length(&pdev->resource[i]))
			continue;
		int ret = pci_create_attr(pdev, i);
		if (ret) {
			pci_remove_resource_files(pdev);
			return ret;
		}
	}
	return 0;
}

} // namespace

extern "C" {

ssize_t pci_read_config(struct file *filp, struct kobject *kobj, struct bin_attribute *, char *buf, loff_t off,
			size_t count)
{
	struct pci_dev *dev = to_pci_dev(kobj_to_dev(kobj));
	loff_t size;
	// The opener's right decides, not the reader's.
	if (file_ns_capable(filp, &init_user_ns, CAP_SYS_ADMIN))
		size = dev->cfg_size;
	else if ((dev->hdr_type & 0x7f) == PCI_HEADER_TYPE_CARDBUS)
		size = 128;
	else
		size = 64;
	if (off < 0 || off >= size)
		return 0;
	if (loff_t(count) > size - off)
		count = size_t(size - off);
	int pos = int(off);
	unsigned char *data = reinterpret_cast<unsigned char *>(buf);
	size_t left = count;

	pci_config_pm_runtime_get(dev);
	if ((pos & 1) && left) {
		u8 val;
		pci_user_read_config_byte(dev, pos, &val);
		*data++ = val;
		pos++;
		left--;
	}
	if ((pos & 3) && left > 2) {
		u16 val;
		pci_user_read_config_word(dev, pos, &val);
		data[0] = u8(val);
		data[1] = u8(val >> 8);
		data += 2;
		pos += 2;
		left -= 2;
	}
	if (!(reinterpret_cast<unsigned long>(data) & 3)) {
		// Straight into the buffer where it is aligned (the processor
		// is little-endian).
		u32 *word = reinterpret_cast<u32 *>(data);
		for (size_t n = left / 4; n; n--, pos += 4) {
			pci_user_read_config_dword(dev, pos, word++);
			cond_resched();
		}
		data = reinterpret_cast<unsigned char *>(word);
		left &= 3;
	}
	while (left > 3) {
		u32 val;
		pci_user_read_config_dword(dev, pos, &val);
		data[0] = u8(val);
		data[1] = u8(val >> 8);
		data[2] = u8(val >> 16);
		data[3] = u8(val >> 24);
		data += 4;
		pos += 4;
		left -= 4;
		cond_resched();
	}
	if (left >= 2) {
		u16 val;
		pci_user_read_config_word(dev, pos, &val);
		data[0] = u8(val);
		data[1] = u8(val >> 8);
		data += 2;
		pos += 2;
		left -= 2;
	}
	if (left > 0) {
		u8 val;
		pci_user_read_config_byte(dev, pos, &val);
		*data = val;
	}
	pci_config_pm_runtime_put(dev);
	return ssize_t(count);
}

int pci_create_sysfs_dev_files(struct pci_dev *pdev)
{
	if (!sysfs_initialized)
		return -EACCES;
	const struct bin_attribute *config = config_attr_of(pdev);
	int ret = sysfs_create_bin_file(&pdev->dev.kobj, config);
	if (ret)
		return ret;
	ret = pci_create_resource_files(pdev);
	if (!ret) {
		ret = pci_create_rom_file(pdev);
		if (ret)
			pci_remove_resource_files(pdev);
	}
	if (ret) {
		sysfs_remove_bin_file(&pdev->dev.kobj, config);
		return ret;
	}
	pcie_vpd_create_sysfs_dev_files(pdev);
	if (pdev->reset_fn) {
		ret = device_create_file(&pdev->dev, &dev_attr_reset);
		if (ret) {
			pcie_vpd_remove_sysfs_dev_files(pdev);
			return ret;
		}
	}
	return 0;
}

void pci_remove_sysfs_dev_files(struct pci_dev *pdev)
{
	if (!sysfs_initialized)
		return;
	pcie_vpd_remove_sysfs_dev_files(pdev);
	if (pdev->reset_fn) {
		device_remove_file(&pdev->dev, &dev_attr_reset);
		pdev->reset_fn = 0;
	}
	sysfs_remove_bin_file(&pdev->dev.kobj, config_attr_of(pdev));
	pci_remove_resource_files(pdev);
	pci_remove_rom_file(pdev);
}

int __init pci_sysfs_init(void)
{
	sysfs_initialized = 1;
	struct pci_dev *pdev = nullptr;
	while ((pdev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, pdev)) != nullptr) {
		int retval = pci_create_sysfs_dev_files(pdev);
		if (retval) {
			pci_dev_put(pdev);
			return retval;
		}
	}
	return 0;
}

} // extern "C"

late_initcall(pci_sysfs_init);
