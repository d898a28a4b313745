// Vital product data: the small store a function exposes through its VPD
// capability, reached a dword at a time by writing an address and polling
// a flag.  Its real length is found by walking its resource tags; the
// "vpd" file reads and writes it; fixups limit, extend, forbid or redirect
// access for particular devices.
#include "pci.h"

#include <ovrin/export.h>
#include <ovrin/delay.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sysfs.h>
#include <ovrin/timer.h>

namespace {

constexpr unsigned int PCI_VPD_MAX_SIZE = 0x8000;
constexpr u16 PCI_VPD_ADDR_F = 0x8000;
constexpr unsigned int PCI_VPD_ADDR = 2, PCI_VPD_DATA = 4;
constexpr u8 VPD_LRDT_ID_STRING = 0x02, VPD_LRDT_RO_DATA = 0x10, VPD_LRDT_RW_DATA = 0x11;
constexpr u8 VPD_STIN_END = 0x0f;
// The timeout of one operation: 125 ms.
constexpr unsigned long VPD_TIMEOUT_TICKS = 32;

bool known_large_item(u8 item)
{
	return item == VPD_LRDT_ID_STRING || item == VPD_LRDT_RO_DATA || item == VPD_LRDT_RW_DATA;
}

// The length the resource tags describe, up to old_size; 0 when they do
// not parse.
size_t pci_vpd_size(struct pci_dev *dev, size_t old_size)
{
	size_t off = 0;
	unsigned char header[3];
	while (off < old_size && pci_read_vpd(dev, loff_t(off), 1, header) == 1) {
		unsigned char tag;
		if (header[0] & 0x80) {
			tag = header[0] & 0x7f;
			if (known_large_item(tag)) {
				if (pci_read_vpd(dev, loff_t(off + 1), 2, &header[1]) != 2) {
					pci_warn(dev, "invalid large VPD tag %02x size at offset %zu", tag, off + 1);
					return 0;
				}
				off += 3 + (header[1] | size_t(header[2]) << 8);
			}
		} else {
			tag = (header[0] >> 3) & 0x0f;
			off += 1 + (header[0] & 0x07);
		}
		if (tag == VPD_STIN_END)
			return off;
		if (!known_large_item(tag)) {
			pci_warn(dev, "invalid %s VPD tag %02x at offset %zu", (header[0] & 0x80) ? "large" : "short",
				 tag, off);
			return 0;
		}
	}
	return 0;
}

// Waits for the operation in flight: the Address word's flag reaches the
// value that marks its end.
int pci_vpd_wait(struct pci_dev *dev)
{
	struct pci_vpd *vpd = dev->vpd;
	if (!vpd->busy)
		return 0;
	unsigned long timeout = jiffies + VPD_TIMEOUT_TICKS;
	unsigned long max_sleep = 16;
	for (;;) {
		u16 status;
		int ret = pci_user_read_config_word(dev, vpd->cap + PCI_VPD_ADDR, &status);
		if (ret < 0)
			return ret;
		if ((status & PCI_VPD_ADDR_F) == vpd->flag) {
			vpd->busy = 0;
			return 0;
		}
		if (fatal_signal_pending(current))
			return -EINTR;
		if (time_after(jiffies, timeout)) {
			pci_warn(dev,
				 "VPD access failed.  This is likely a firmware bug on this device.  Contact the card "
				 "vendor for a firmware update\n");
			return -ETIMEDOUT;
		}
		usleep_range(10, max_sleep);
		if (max_sleep < 1024)
			max_sleep *= 2;
	}
}

// Measures the length on first use; false when access is forbidden.
bool vpd_usable(struct pci_dev *dev)
{
	struct pci_vpd *vpd = dev->vpd;
	if (!vpd->valid) {
		vpd->valid = 1;
		vpd->len = unsigned(pci_vpd_size(dev, vpd->len));
	}
	return vpd->len != 0;
}

ssize_t pci_vpd_read(struct pci_dev *dev, loff_t pos, size_t count, void *arg)
{
	struct pci_vpd *vpd = dev->vpd;
	if (pos < 0)
		return -EINVAL;
	if (!vpd_usable(dev))
		return -EIO;
	if (pos > loff_t(vpd->len))
		return 0;
	if (count > vpd->len - size_t(pos))
		count = vpd->len - size_t(pos);
	if (mutex_lock_killable(&vpd->lock))
		return -EINTR;
	int ret = pci_vpd_wait(dev);
	unsigned char *buf = static_cast<unsigned char *>(arg);
	size_t done = 0;
	unsigned int p = unsigned(pos);
	while (!ret && done < count) {
		unsigned int skip = p & 3;
		ret = pci_user_write_config_word(dev, vpd->cap + PCI_VPD_ADDR, u16(p & ~3u));
		if (ret < 0)
			break;
		vpd->busy = 1;
		vpd->flag = PCI_VPD_ADDR_F;
		ret = pci_vpd_wait(dev);
		if (ret < 0)
			break;
		u32 val;
		ret = pci_user_read_config_dword(dev, vpd->cap + PCI_VPD_DATA, &val);
		if (ret < 0)
			break;
		for (unsigned int i = skip; i < 4 && done < count; i++, done++, p++)
			buf[done] = u8(val >> (8 * i));
	}
	mutex_unlock(&vpd->lock);
	return ret < 0 ? ret : ssize_t(count);
}

ssize_t pci_vpd_write(struct pci_dev *dev, loff_t pos, size_t count, const void *arg)
{
	struct pci_vpd *vpd = dev->vpd;
	if (pos < 0 || (pos & 3) || (count & 3))
		return -EINVAL;
	if (!vpd_usable(dev))
		return -EIO;
	if (u64(pos) + count > vpd->len)
		return -EINVAL;
	if (mutex_lock_killable(&vpd->lock))
		return -EINTR;
	int ret = pci_vpd_wait(dev);
	const unsigned char *buf = static_cast<const unsigned char *>(arg);
	for (size_t done = 0; !ret && done < count; done += 4) {
		u32 val =
			u32(buf[done]) | u32(buf[done + 1]) << 8 | u32(buf[done + 2]) << 16 | u32(buf[done + 3]) << 24;
		ret = pci_user_write_config_dword(dev, vpd->cap + PCI_VPD_DATA, val);
		if (ret < 0)
			break;
		ret = pci_user_write_config_word(dev, vpd->cap + PCI_VPD_ADDR,
						 u16(unsigned(pos + loff_t(done)) | PCI_VPD_ADDR_F));
		if (ret < 0)
			break;
		vpd->busy = 1;
		vpd->flag = 0;
		ret = pci_vpd_wait(dev);
	}
	mutex_unlock(&vpd->lock);
	return ret < 0 ? ret : ssize_t(count);
}

int pci_vpd_set_size(struct pci_dev *dev, size_t len)
{
	struct pci_vpd *vpd = dev->vpd;
	if (len == 0 || len > PCI_VPD_MAX_SIZE)
		return -EIO;
	vpd->valid = 1;
	vpd->len = unsigned(len);
	return 0;
}

constinit const struct pci_vpd_ops pci_vpd_direct_ops = {
	.read = pci_vpd_read,
	.write = pci_vpd_write,
	.set_size = pci_vpd_set_size,
};

// Functions whose VPD is function 0's reach it through that function.
struct pci_dev *function0(struct pci_dev *dev)
{
	return pci_get_slot(dev->bus, PCI_DEVFN(PCI_SLOT(dev->devfn), 0));
}

ssize_t pci_vpd_f0_read(struct pci_dev *dev, loff_t pos, size_t count, void *arg)
{
	struct pci_dev *tdev = function0(dev);
	if (!tdev)
		return -ENODEV;
	ssize_t ret = pci_read_vpd(tdev, pos, count, arg);
	pci_dev_put(tdev);
	return ret;
}

ssize_t pci_vpd_f0_write(struct pci_dev *dev, loff_t pos, size_t count, const void *arg)
{
	struct pci_dev *tdev = function0(dev);
	if (!tdev)
		return -ENODEV;
	ssize_t ret = pci_write_vpd(tdev, pos, count, arg);
	pci_dev_put(tdev);
	return ret;
}

int pci_vpd_f0_set_size(struct pci_dev *dev, size_t len)
{
	struct pci_dev *tdev = function0(dev);
	if (!tdev)
		return -ENODEV;
	int ret = pci_set_vpd_size(tdev, len);
	pci_dev_put(tdev);
	return ret;
}

constinit const struct pci_vpd_ops pci_vpd_f0_ops = {
	.read = pci_vpd_f0_read,
	.write = pci_vpd_f0_write,
	.set_size = pci_vpd_f0_set_size,
};

ssize_t read_vpd_attr(struct file *, struct kobject *kobj, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	return pci_read_vpd(to_pci_dev(kobj_to_dev(kobj)), off, count, buf);
}

ssize_t write_vpd_attr(struct file *, struct kobject *kobj, struct bin_attribute *, char *buf, loff_t off, size_t count)
{
	return pci_write_vpd(to_pci_dev(kobj_to_dev(kobj)), off, count, buf);
}

void quirk_f0_vpd_link(struct pci_dev *dev)
{
	if (!PCI_FUNC(dev->devfn))
		return;
	struct pci_dev *f0 = function0(dev);
	if (!f0)
		return;
	if (f0->vpd && dev->class_ == f0->class_ && dev->vendor == f0->vendor && dev->device == f0->device)
		dev->dev_flags |= PCI_DEV_FLAGS_VPD_REF_F0;
	pci_dev_put(f0);
}
DECLARE_PCI_FIXUP_CLASS_EARLY(0x8086, PCI_ANY_ID, 0x0200, 8, quirk_f0_vpd_link);

void quirk_blacklist_vpd(struct pci_dev *dev)
{
	if (dev->vpd) {
		dev->vpd->len = 0;
		pci_warn(dev,
			 "[Firmware Bug]: disabling VPD access (can't determine size of non-standard VPD format)\n");
	}
}
DECLARE_PCI_FIXUP_FINAL(0x1000, 0x0060, quirk_blacklist_vpd);
DECLARE_PCI_FIXUP_FINAL(0x1000, 0x007c, quirk_blacklist_vpd);
DECLARE_PCI_FIXUP_FINAL(0x1000, 0x0413, quirk_blacklist_vpd);
DECLARE_PCI_FIXUP_FINAL(0x1000, 0x0078, quirk_blacklist_vpd);
DECLARE_PCI_FIXUP_FINAL(0x1000, 0x0079, quirk_blacklist_vpd);
DECLARE_PCI_FIXUP_FINAL(0x1000, 0x0073, quirk_blacklist_vpd);
DECLARE_PCI_FIXUP_FINAL(0x1000, 0x0071, quirk_blacklist_vpd);
DECLARE_PCI_FIXUP_FINAL(0x1000, 0x005b, quirk_blacklist_vpd);
DECLARE_PCI_FIXUP_FINAL(0x1000, 0x002f, quirk_blacklist_vpd);
DECLARE_PCI_FIXUP_FINAL(0x1000, 0x005d, quirk_blacklist_vpd);
DECLARE_PCI_FIXUP_FINAL(0x1000, 0x005f, quirk_blacklist_vpd);
DECLARE_PCI_FIXUP_FINAL(0x1969, PCI_ANY_ID, quirk_blacklist_vpd);
DECLARE_PCI_FIXUP_CLASS_FINAL(0x1c36, 0x0031, PCI_CLASS_BRIDGE_PCI, 8, quirk_blacklist_vpd);

void quirk_brcm_570x_limit_vpd(struct pci_dev *dev)
{
	// Only the first 128 bytes are readable on these chips.
	bool limited = dev->device == 0x164a || dev->device == 0x164c || dev->device == 0x16aa ||
		       dev->device == 0x16ac || (dev->device == 0x1639 && (dev->revision & 0xf0) == 0);
	if (limited && dev->vpd)
		dev->vpd->len = 0x80;
}
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x163a, quirk_brcm_570x_limit_vpd);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x1639, quirk_brcm_570x_limit_vpd);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x16ac, quirk_brcm_570x_limit_vpd);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x164c, quirk_brcm_570x_limit_vpd);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x16aa, quirk_brcm_570x_limit_vpd);
DECLARE_PCI_FIXUP_FINAL(0x14e4, 0x164a, quirk_brcm_570x_limit_vpd);

void quirk_chelsio_extend_vpd(struct pci_dev *dev)
{
	unsigned int chip = (dev->device & 0xf000) >> 12;
	unsigned int func = (dev->device & 0x0f00) >> 8;
	unsigned int prod = dev->device & 0x00ff;
	if (chip == 0 && prod >= 0x20)
		pci_set_vpd_size(dev, 8192);
	else if (chip >= 4 && func < 8)
		pci_set_vpd_size(dev, 2048);
}
DECLARE_PCI_FIXUP_FINAL(0x1425, PCI_ANY_ID, quirk_chelsio_extend_vpd);

} // namespace

extern "C" {

ssize_t pci_read_vpd(struct pci_dev *dev, loff_t pos, size_t count, void *buf)
{
	if (!dev->vpd || !dev->vpd->ops)
		return -ENODEV;
	return dev->vpd->ops->read(dev, pos, count, buf);
}

ssize_t pci_write_vpd(struct pci_dev *dev, loff_t pos, size_t count, const void *buf)
{
	if (!dev->vpd || !dev->vpd->ops)
		return -ENODEV;
	return dev->vpd->ops->write(dev, pos, count, buf);
}

int pci_set_vpd_size(struct pci_dev *dev, size_t len)
{
	if (!dev->vpd || !dev->vpd->ops)
		return -ENODEV;
	return dev->vpd->ops->set_size(dev, len);
}

int pci_vpd_init(struct pci_dev *dev)
{
	u8 cap = u8(pci_find_capability(dev, PCI_CAP_ID_VPD));
	if (!cap)
		return -ENODEV;
	struct pci_vpd *vpd = static_cast<struct pci_vpd *>(kzalloc(sizeof(*vpd), GFP_ATOMIC));
	if (!vpd)
		return -ENOMEM;
	vpd->len = PCI_VPD_MAX_SIZE;
	vpd->ops = (dev->dev_flags & PCI_DEV_FLAGS_VPD_REF_F0) ? &pci_vpd_f0_ops : &pci_vpd_direct_ops;
	mutex_init(&vpd->lock);
	vpd->cap = cap;
	dev->vpd = vpd;
	return 0;
}

void pci_vpd_release(struct pci_dev *dev)
{
	kfree(dev->vpd);
	dev->vpd = nullptr;
}

void pcie_vpd_create_sysfs_dev_files(struct pci_dev *dev)
{
	if (!dev->vpd)
		return;
	struct bin_attribute *attr = static_cast<struct bin_attribute *>(kzalloc(sizeof(*attr), GFP_ATOMIC));
	if (!attr)
		return;
	attr->size = 0;
	attr->attr.name = "vpd";
	attr->attr.mode = 0600;
	attr->read = read_vpd_attr;
	attr->write = write_vpd_attr;
	if (sysfs_create_bin_file(&dev->dev.kobj, attr)) {
		kfree(attr);
		return;
	}
	dev->vpd->attr = attr;
}

void pcie_vpd_remove_sysfs_dev_files(struct pci_dev *dev)
{
	if (dev->vpd && dev->vpd->attr) {
		sysfs_remove_bin_file(&dev->dev.kobj, dev->vpd->attr);
		kfree(dev->vpd->attr);
		dev->vpd->attr = nullptr;
	}
}

int pci_vpd_find_tag(const u8 *buf, unsigned int off, unsigned int len, u8 rdt)
{
	unsigned int i = off;
	while (i < len) {
		u8 val = buf[i];
		if (val & 0x80) {
			if (i + 3 > len)
				break;
			if (val == rdt)
				return int(i);
			i += 3 + (buf[i + 1] | unsigned(buf[i + 2]) << 8);
		} else {
			u8 tag = val & ~0x7;
			if (tag == rdt)
				return int(i);
			if (tag == 0x78)
				break;
			i += 1 + (val & 0x7);
		}
	}
	return -ENOENT;
}

int pci_vpd_find_info_keyword(const u8 *buf, unsigned int off, unsigned int len, const char *kw)
{
	for (unsigned int i = off; i + 3 <= off + len;) {
		if (buf[i] == u8(kw[0]) && buf[i + 1] == u8(kw[1]))
			return int(i);
		i += 3 + buf[i + 2];
	}
	return -ENOENT;
}

} // extern "C"

EXPORT_SYMBOL(pci_read_vpd);
EXPORT_SYMBOL(pci_set_vpd_size);
EXPORT_SYMBOL(pci_vpd_find_tag);
