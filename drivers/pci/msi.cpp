// Message-signalled interrupts of PCI functions: MSI and MSI-X enabled
// for a range of vector counts, with the fall-back to the legacy interrupt
// for drivers that allow it.  The vectors come from the function's MSI
// domain; no interrupt controller of these boards makes one, so a request
// that gets that far warns once and fails with -ENODEV.  A controller that
// does make a PCI MSI domain gets the glue here: messages written to the
// capability or to the MSI-X table in the function's BAR, vectors masked
// one by one, hardware numbers and requester IDs from the function's
// place on its bus, and the messages written back after a reset.
#include "pci.h"

#include <asm/io.h>
#include <ovrin/bug.h>
#include <ovrin/cpumask.h>
#include <ovrin/errno.h>
#include <ovrin/irqdomain.h>
#include <ovrin/kstrtox.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/sysfs.h>
#include <ovrin/msi.h>
#include <ovrin/of.h>
#include <ovrin/of_irq.h>
#include <ovrin/printk.h>

extern "C" {

// Cleared by "pci=nomsi": no function gets MSI or MSI-X.
constinit int pci_msi_enable = 1;
// Set by a platform whose vectors cannot be masked: mask bits are never
// written.
constinit int pci_msi_ignore_mask;
// The domain operations of a PCI MSI domain that brings none; filled
// when the first such domain is made.
struct msi_domain_ops pci_msi_domain_ops_default;

} // extern "C"

namespace {

u32 msi_multi_mask(const struct msi_desc *desc)
{
	if (desc->msi_attrib.multi_cap >= 5)
		return 0xffffffff;
	return (1u << (1u << desc->msi_attrib.multi_cap)) - 1;
}

bool msi_supported(struct pci_dev *dev, int nvec)
{
	if (!pci_msi_enable || !dev || dev->no_msi || nvec < 1)
		return false;
	for (struct pci_bus *bus = dev->bus; bus; bus = bus->parent)
		if (bus->bus_flags & PCI_BUS_FLAGS_NO_MSI)
			return false;
	return true;
}

void msi_set_enable(struct pci_dev *dev, bool enable)
{
	u16 control;
	pci_read_config_word(dev, dev->msi_cap + PCI_MSI_FLAGS, &control);
	control &= ~PCI_MSI_FLAGS_ENABLE;
	if (enable)
		control |= PCI_MSI_FLAGS_ENABLE;
	pci_write_config_word(dev, dev->msi_cap + PCI_MSI_FLAGS, control);
}

void msix_clear_and_set_ctrl(struct pci_dev *dev, u16 clear, u16 set)
{
	u16 ctrl;
	pci_read_config_word(dev, dev->msix_cap + PCI_MSIX_FLAGS, &ctrl);
	ctrl = static_cast<u16>((ctrl & ~clear) | set);
	pci_write_config_word(dev, dev->msix_cap + PCI_MSIX_FLAGS, ctrl);
}

// The vectors of a function's descriptors, from its MSI domain.
int setup_msi_irqs(struct pci_dev *dev, int nvec)
{
	struct irq_domain *domain = dev_get_msi_domain(&dev->dev);
	if (domain && (domain->flags & IRQ_DOMAIN_FLAG_HIERARCHY))
		return msi_domain_alloc_irqs(domain, &dev->dev, nvec);
	WARN_ON_ONCE(1);
	return -ENODEV;
}

// A message with a high address the function cannot put on the bus.
int msi_verify_64bit(struct pci_dev *dev)
{
	if (!dev->no_64bit_msi)
		return 0;
	struct msi_desc *entry;
	for_each_msi_entry(entry, &dev->dev) {
		if (entry->msg.address_hi) {
			pci_err(dev, "Device has broken 64-bit MSI but arch tried to assign one above 4G\n");
			return -EIO;
		}
	}
	return 0;
}

// "msi_irqs": one read-only file per vector, named by its interrupt.
void free_msi_sysfs(struct pci_dev *dev)
{
	const struct attribute_group **groups = dev->msi_irq_groups;
	if (!groups)
		return;
	sysfs_remove_groups(&dev->dev.kobj, groups);
	struct attribute **attrs = groups[0]->attrs;
	for (int i = 0; attrs[i]; i++) {
		kfree(attrs[i]->name);
		kfree(container_of(attrs[i], struct device_attribute, attr));
	}
	kfree(attrs);
	kfree(groups[0]);
	kfree(groups);
	dev->msi_irq_groups = nullptr;
}

int populate_msi_sysfs(struct pci_dev *dev)
{
	int num = 0;
	struct msi_desc *entry;
	for_each_msi_entry(entry, &dev->dev)
		num += static_cast<int>(entry->nvec_used);
	auto **attrs =
		static_cast<struct attribute **>(kcalloc(static_cast<size_t>(num) + 1, sizeof(void *), GFP_KERNEL));
	auto *group = static_cast<struct attribute_group *>(kzalloc(sizeof(struct attribute_group), GFP_KERNEL));
	auto **groups = static_cast<const struct attribute_group **>(kcalloc(2, sizeof(void *), GFP_KERNEL));
	int count = 0, ret = -ENOMEM;
	if (!attrs || !group || !groups)
		goto fail;
	for_each_msi_entry(entry, &dev->dev) {
		for (unsigned int i = 0; i < entry->nvec_used; i++) {
			auto *attr = static_cast<struct device_attribute *>(
				kzalloc(sizeof(struct device_attribute), GFP_KERNEL));
			if (!attr)
				goto fail;
			attr->attr.name = kasprintf(GFP_KERNEL, "%u", entry->irq + i);
			if (!attr->attr.name) {
				kfree(attr);
				goto fail;
			}
			attr->attr.mode = 0444;
			attr->show = msi_mode_show;
			attrs[count++] = &attr->attr;
		}
	}
	group->name = "msi_irqs";
	group->attrs = attrs;
	groups[0] = group;
	ret = sysfs_create_groups(&dev->dev.kobj, groups);
	if (ret)
		goto fail;
	dev->msi_irq_groups = groups;
	return 0;

fail:
	for (int i = 0; i < count; i++) {
		kfree(attrs[i]->name);
		kfree(container_of(attrs[i], struct device_attribute, attr));
	}
	kfree(attrs);
	kfree(group);
	kfree(groups);
	return ret;
}

void free_msi_irqs(struct pci_dev *dev)
{
	struct irq_domain *domain = dev_get_msi_domain(&dev->dev);
	struct msi_desc *entry, *tmp;
	for_each_msi_entry(entry, &dev->dev)
		for (unsigned int i = 0; entry->irq && i < entry->nvec_used; i++)
			BUG_ON(irq_to_desc(entry->irq + i) && irq_desc_has_action(irq_to_desc(entry->irq + i)));
	free_msi_sysfs(dev);
	if (domain)
		msi_domain_free_irqs(domain, &dev->dev);
	list_for_each_entry_safe(entry, tmp, &dev->dev.msi_list, list) {
		if (entry->msi_attrib.is_msix && list_is_last(&entry->list, &dev->dev.msi_list))
			iounmap(entry->mask_base);
		list_del(&entry->list);
		free_msi_entry(entry);
	}
}

int msi_capability_init(struct pci_dev *dev, int nvec)
{
	msi_set_enable(dev, false);

	struct msi_desc *entry = alloc_msi_entry(&dev->dev, nvec, nullptr);
	if (!entry)
		return -ENOMEM;
	u16 control;
	pci_read_config_word(dev, dev->msi_cap + PCI_MSI_FLAGS, &control);
	if (dev->dev_flags & PCI_DEV_FLAGS_HAS_MSI_MASKING)
		control |= PCI_MSI_FLAGS_MASKBIT;
	entry->msi_attrib.is_64 = !!(control & PCI_MSI_FLAGS_64BIT);
	entry->msi_attrib.maskbit = !!(control & PCI_MSI_FLAGS_MASKBIT);
	entry->msi_attrib.multi_cap = (control & PCI_MSI_FLAGS_QMASK) >> 1;
	unsigned int multiple = 0;
	while ((1 << multiple) < nvec)
		multiple++;
	entry->msi_attrib.multiple = multiple & 7;
	entry->msi_attrib.default_irq = dev->irq;
	entry->mask_pos = static_cast<u8>(dev->msi_cap + (entry->msi_attrib.is_64 ? PCI_MSI_MASK_64 : PCI_MSI_MASK_32));
	if (entry->msi_attrib.maskbit)
		pci_read_config_dword(dev, entry->mask_pos, &entry->masked);

	u32 mask = msi_multi_mask(entry);
	__pci_msi_desc_mask_irq(entry, mask, mask);
	list_add_tail(&entry->list, &dev->dev.msi_list);

	int ret = setup_msi_irqs(dev, nvec);
	if (!ret)
		ret = msi_verify_64bit(dev);
	if (!ret)
		ret = populate_msi_sysfs(dev);
	if (ret) {
		__pci_msi_desc_mask_irq(entry, mask, 0);
		free_msi_irqs(dev);
		return ret;
	}

	if (!(dev->dev_flags & PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG))
		pci_intx(dev, 0);
	msi_set_enable(dev, true);
	dev->msi_enabled = 1;
	pcibios_free_irq(dev);
	dev->irq = entry->irq;
	return 0;
}

int msix_capability_init(struct pci_dev *dev, struct msix_entry *entries, int nvec)
{
	int tsize = pci_msix_vec_count(dev);
	// Enabled with every vector masked, so that the table can be set up.
	msix_clear_and_set_ctrl(dev, 0, PCI_MSIX_FLAGS_MASKALL | PCI_MSIX_FLAGS_ENABLE);

	u32 table_offset;
	pci_read_config_dword(dev, dev->msix_cap + PCI_MSIX_TABLE, &table_offset);
	struct resource *bar = &dev->resource[table_offset & PCI_MSIX_TABLE_BIR];
	int ret = -ENOMEM;
	void __iomem *base = nullptr;
	struct msi_desc *entry;
	if (!bar->flags || (bar->flags & IORES_UNSET))
		goto out_disable;
	base = ioremap(bar->start + (table_offset & PCI_MSIX_TABLE_OFFSET),
		       static_cast<size_t>(tsize) * PCI_MSIX_ENTRY_SIZE);
	if (!base)
		goto out_disable;

	for (int i = 0; i < nvec; i++) {
		entry = alloc_msi_entry(&dev->dev, 1, nullptr);
		if (!entry) {
			if (list_empty(&dev->dev.msi_list))
				iounmap(base);
			else
				free_msi_irqs(dev);
			goto out_disable;
		}
		entry->msi_attrib.is_msix = 1;
		entry->msi_attrib.is_64 = 1;
		entry->msi_attrib.entry_nr = entries ? entries[i].entry : static_cast<u16>(i);
		entry->msi_attrib.is_virtual = entry->msi_attrib.entry_nr >= tsize;
		entry->msi_attrib.default_irq = dev->irq;
		entry->mask_base = base;
		if (void __iomem *addr = pci_msix_desc_addr(entry))
			entry->masked = readl_relaxed(static_cast<u8 __iomem *>(addr) + PCI_MSIX_ENTRY_VECTOR_CTRL);
		list_add_tail(&entry->list, &dev->dev.msi_list);
	}

	ret = setup_msi_irqs(dev, nvec);
	if (ret) {
		// Vectors some descriptors did get are offered to the caller.
		int avail = 0;
		for_each_msi_entry(entry, &dev->dev)
			if (entry->irq)
				avail++;
		if (ret < 0 && avail)
			ret = avail;
		goto out_free;
	}
	ret = msi_verify_64bit(dev);
	if (ret)
		goto out_free;
	ret = populate_msi_sysfs(dev);
	if (ret)
		goto out_free;

	if (entries) {
		int i = 0;
		for_each_msi_entry(entry, &dev->dev)
			entries[i++].vector = entry->irq;
	}
	pci_intx(dev, 0);
	dev->msix_enabled = 1;
	// Every slot of the table masked, used or not, until its vector is
	// unmasked through its interrupt.
	if (!pci_msi_ignore_mask)
		for (int i = 0; i < tsize; i++) {
			u8 __iomem *ctrl =
				static_cast<u8 __iomem *>(base) + i * PCI_MSIX_ENTRY_SIZE + PCI_MSIX_ENTRY_VECTOR_CTRL;
			writel_relaxed(readl_relaxed(ctrl) | PCI_MSIX_ENTRY_CTRL_MASKBIT, ctrl);
		}
	for_each_msi_entry(entry, &dev->dev)
		if (!entry->msi_attrib.is_virtual && !pci_msi_ignore_mask)
			entry->masked |= PCI_MSIX_ENTRY_CTRL_MASKBIT;
	msix_clear_and_set_ctrl(dev, PCI_MSIX_FLAGS_MASKALL, 0);
	pcibios_free_irq(dev);
	return 0;

out_free:
	free_msi_irqs(dev);
out_disable:
	msix_clear_and_set_ctrl(dev, PCI_MSIX_FLAGS_MASKALL | PCI_MSIX_FLAGS_ENABLE, 0);
	return ret;
}

int msi_range(struct pci_dev *dev, int minvec, int maxvec)
{
	if (!msi_supported(dev, minvec) || dev->current_state != PCI_D0)
		return -EINVAL;
	if (dev->msix_enabled) {
		pci_info(dev, "can't enable MSI (MSI-X already enabled)\n");
		return -EINVAL;
	}
	if (maxvec < minvec)
		return -ERANGE;
	if (WARN_ON_ONCE(dev->msi_enabled))
		return -EINVAL;

	int nvec = pci_msi_vec_count(dev);
	if (nvec < 0)
		return nvec;
	if (nvec < minvec)
		return -ENOSPC;
	if (nvec > maxvec)
		nvec = maxvec;
	for (;;) {
		int rc = msi_capability_init(dev, nvec);
		if (rc == 0)
			return nvec;
		if (rc < 0)
			return rc;
		if (rc < minvec)
			return -ENOSPC;
		nvec = rc;
	}
}

int msix_attempt(struct pci_dev *dev, struct msix_entry *entries, int nvec, int flags)
{
	if (!msi_supported(dev, nvec) || dev->current_state != PCI_D0)
		return -EINVAL;
	int nr_entries = pci_msix_vec_count(dev);
	if (nr_entries < 0)
		return nr_entries;
	if (nvec > nr_entries && !(flags & PCI_IRQ_VIRTUAL))
		return nr_entries;
	if (entries) {
		for (int i = 0; i < nvec; i++) {
			if (entries[i].entry >= nr_entries)
				return -EINVAL;
			for (int j = i + 1; j < nvec; j++)
				if (entries[i].entry == entries[j].entry)
					return -EINVAL;
		}
	}
	if (dev->msi_enabled) {
		pci_info(dev, "can't enable MSI-X (MSI IRQ already assigned)\n");
		return -EINVAL;
	}
	return msix_capability_init(dev, entries, nvec);
}

int msix_range(struct pci_dev *dev, struct msix_entry *entries, int minvec, int maxvec, int flags)
{
	if (maxvec < minvec)
		return -ERANGE;
	if (WARN_ON_ONCE(dev->msix_enabled))
		return -EINVAL;
	int nvec = maxvec;
	for (;;) {
		int rc = msix_attempt(dev, entries, nvec, flags);
		if (rc == 0)
			return nvec;
		if (rc < 0)
			return rc;
		if (rc < minvec)
			return -ENOSPC;
		nvec = rc;
	}
}

} // namespace

extern "C" {

void pci_no_msi(void)
{
	pci_msi_enable = 0;
}

int pci_msi_enabled(void)
{
	return pci_msi_enable;
}

int pci_msi_vec_count(struct pci_dev *dev)
{
	if (!dev->msi_cap)
		return -EINVAL;
	u16 msgctl;
	pci_read_config_word(dev, dev->msi_cap + PCI_MSI_FLAGS, &msgctl);
	return 1 << ((msgctl & PCI_MSI_FLAGS_QMASK) >> 1);
}

int pci_msix_vec_count(struct pci_dev *dev)
{
	if (!dev->msix_cap)
		return -EINVAL;
	u16 control;
	pci_read_config_word(dev, dev->msix_cap + PCI_MSIX_FLAGS, &control);
	return (control & PCI_MSIX_FLAGS_QSIZE) + 1;
}

u32 __pci_msi_desc_mask_irq(struct msi_desc *desc, u32 mask, u32 flag)
{
	if (pci_msi_ignore_mask || !desc->msi_attrib.maskbit)
		return 0;
	ovrin::irq_save_guard guard;
	desc->masked &= ~mask;
	desc->masked |= flag;
	pci_write_config_dword(msi_desc_to_pci_dev(desc), desc->mask_pos, desc->masked);
	return desc->masked;
}

void __iomem *pci_msix_desc_addr(struct msi_desc *desc)
{
	if (desc->msi_attrib.is_virtual)
		return nullptr;
	return static_cast<u8 __iomem *>(desc->mask_base) + desc->msi_attrib.entry_nr * PCI_MSIX_ENTRY_SIZE;
}

u32 __pci_msix_desc_mask_irq(struct msi_desc *desc, u32 flag)
{
	void __iomem *addr = pci_msix_desc_addr(desc);
	if (pci_msi_ignore_mask || !addr)
		return 0;
	u32 ctrl = desc->masked & ~PCI_MSIX_ENTRY_CTRL_MASKBIT;
	if (flag & PCI_MSIX_ENTRY_CTRL_MASKBIT)
		ctrl |= PCI_MSIX_ENTRY_CTRL_MASKBIT;
	writel_relaxed(ctrl, static_cast<u8 __iomem *>(addr) + PCI_MSIX_ENTRY_VECTOR_CTRL);
	return ctrl;
}

void pci_msi_mask_irq(struct irq_data *data)
{
	struct msi_desc *desc = irq_data_get_msi_desc(data);
	if (desc->msi_attrib.is_msix) {
		desc->masked = __pci_msix_desc_mask_irq(desc, 1);
		if (void __iomem *addr = pci_msix_desc_addr(desc))
			readl_relaxed(addr); // the write has reached the function
	} else {
		u32 bit = 1u << (data->irq - desc->irq);
		__pci_msi_desc_mask_irq(desc, bit, bit);
	}
}

void pci_msi_unmask_irq(struct irq_data *data)
{
	struct msi_desc *desc = irq_data_get_msi_desc(data);
	if (desc->msi_attrib.is_msix) {
		desc->masked = __pci_msix_desc_mask_irq(desc, 0);
		if (void __iomem *addr = pci_msix_desc_addr(desc))
			readl_relaxed(addr);
	} else {
		__pci_msi_desc_mask_irq(desc, 1u << (data->irq - desc->irq), 0);
	}
}

void __pci_read_msi_msg(struct msi_desc *entry, struct msi_msg *msg)
{
	struct pci_dev *dev = msi_desc_to_pci_dev(entry);
	BUG_ON(dev->current_state != PCI_D0);
	if (entry->msi_attrib.is_msix) {
		void __iomem *addr = pci_msix_desc_addr(entry);
		if (WARN_ON_ONCE(!addr))
			return;
		u8 __iomem *base = static_cast<u8 __iomem *>(addr);
		msg->address_lo = readl_relaxed(base + PCI_MSIX_ENTRY_LOWER_ADDR);
		msg->address_hi = readl_relaxed(base + PCI_MSIX_ENTRY_UPPER_ADDR);
		msg->data = readl_relaxed(base + PCI_MSIX_ENTRY_DATA);
		return;
	}
	int pos = dev->msi_cap;
	u16 data;
	pci_read_config_dword(dev, pos + PCI_MSI_ADDRESS_LO, &msg->address_lo);
	if (entry->msi_attrib.is_64) {
		pci_read_config_dword(dev, pos + PCI_MSI_ADDRESS_HI, &msg->address_hi);
		pci_read_config_word(dev, pos + PCI_MSI_DATA_64, &data);
	} else {
		msg->address_hi = 0;
		pci_read_config_word(dev, pos + PCI_MSI_DATA_32, &data);
	}
	msg->data = data;
}

void __pci_write_msi_msg(struct msi_desc *entry, struct msi_msg *msg)
{
	struct pci_dev *dev = msi_desc_to_pci_dev(entry);
	if (dev->current_state != PCI_D0 || pci_dev_is_disconnected(dev)) {
		// Nothing reaches the function; the message is kept for the
		// restore.
	} else if (entry->msi_attrib.is_msix) {
		void __iomem *addr = pci_msix_desc_addr(entry);
		if (addr) {
			u8 __iomem *base = static_cast<u8 __iomem *>(addr);
			// A vector is never live with half a message.
			bool unmasked = !(entry->masked & PCI_MSIX_ENTRY_CTRL_MASKBIT);
			if (unmasked)
				__pci_msix_desc_mask_irq(entry, PCI_MSIX_ENTRY_CTRL_MASKBIT);
			writel_relaxed(msg->address_lo, base + PCI_MSIX_ENTRY_LOWER_ADDR);
			writel_relaxed(msg->address_hi, base + PCI_MSIX_ENTRY_UPPER_ADDR);
			writel_relaxed(msg->data, base + PCI_MSIX_ENTRY_DATA);
			if (unmasked)
				__pci_msix_desc_mask_irq(entry, 0);
			readl_relaxed(base + PCI_MSIX_ENTRY_DATA);
		}
	} else {
		int pos = dev->msi_cap;
		u16 msgctl;
		pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &msgctl);
		msgctl = static_cast<u16>((msgctl & ~PCI_MSI_FLAGS_QSIZE) | (entry->msi_attrib.multiple << 4));
		pci_write_config_word(dev, pos + PCI_MSI_FLAGS, msgctl);
		pci_write_config_dword(dev, pos + PCI_MSI_ADDRESS_LO, msg->address_lo);
		if (entry->msi_attrib.is_64) {
			pci_write_config_dword(dev, pos + PCI_MSI_ADDRESS_HI, msg->address_hi);
			pci_write_config_word(dev, pos + PCI_MSI_DATA_64, static_cast<u16>(msg->data));
		} else {
			pci_write_config_word(dev, pos + PCI_MSI_DATA_32, static_cast<u16>(msg->data));
		}
		pci_read_config_word(dev, pos + PCI_MSI_FLAGS, &msgctl);
	}
	entry->msg = *msg;
	if (entry->write_msi_msg)
		entry->write_msi_msg(entry, entry->write_msi_msg_data);
}

void pci_write_msi_msg(unsigned int irq, struct msi_msg *msg)
{
	__pci_write_msi_msg(irq_get_msi_desc(irq), msg);
}

ssize_t msi_mode_show(struct device *, struct device_attribute *attr, char *buf)
{
	unsigned int irq;
	if (kstrtouint(attr->attr.name, 10, &irq))
		return -EINVAL;
	struct msi_desc *entry = irq_get_msi_desc(irq);
	if (!entry)
		return -ENODEV;
	return sysfs_emit(buf, "%s\n", entry->msi_attrib.is_msix ? "msix" : "msi");
}

struct pci_dev *msi_desc_to_pci_dev(struct msi_desc *desc)
{
	return to_pci_dev(desc->dev);
}

void *msi_desc_to_pci_sysdata(struct msi_desc *desc)
{
	return msi_desc_to_pci_dev(desc)->bus->sysdata;
}

int pci_enable_msi(struct pci_dev *dev)
{
	int rc = msi_range(dev, 1, 1);
	return rc < 0 ? rc : 0;
}

int pci_enable_msix_range(struct pci_dev *dev, struct msix_entry *entries, int minvec, int maxvec)
{
	return msix_range(dev, entries, minvec, maxvec, 0);
}

int pci_alloc_irq_vectors_affinity(struct pci_dev *dev, unsigned int min_vecs, unsigned int max_vecs,
				   unsigned int flags, struct irq_affinity *affd)
{
	// One processor: no spreading is computed, so an affinity
	// description has nothing to describe.
	if (!(flags & PCI_IRQ_AFFINITY))
		WARN_ON(affd);

	int nvecs = -ENOSPC;
	int min = static_cast<int>(min_vecs), max = static_cast<int>(max_vecs);
	if (flags & PCI_IRQ_MSIX) {
		nvecs = msix_range(dev, nullptr, min, max, static_cast<int>(flags));
		if (nvecs > 0)
			return nvecs;
	}
	if (flags & PCI_IRQ_MSI) {
		nvecs = msi_range(dev, min, max);
		if (nvecs > 0)
			return nvecs;
	}
	if ((flags & PCI_IRQ_LEGACY) && min_vecs == 1 && dev->irq) {
		pci_intx(dev, 1);
		return 1;
	}
	return nvecs;
}

void pci_disable_msi(struct pci_dev *dev)
{
	if (!pci_msi_enable || !dev || !dev->msi_enabled)
		return;
	BUG_ON(list_empty(&dev->dev.msi_list));
	struct msi_desc *desc = first_msi_entry(&dev->dev);
	msi_set_enable(dev, false);
	if (!(dev->dev_flags & PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG))
		pci_intx(dev, 1);
	dev->msi_enabled = 0;
	__pci_msi_desc_mask_irq(desc, msi_multi_mask(desc), 0);
	dev->irq = desc->msi_attrib.default_irq;
	pcibios_alloc_irq(dev);
	free_msi_irqs(dev);
}

void pci_disable_msix(struct pci_dev *dev)
{
	if (!pci_msi_enable || !dev || !dev->msix_enabled)
		return;
	if (pci_dev_is_disconnected(dev)) {
		dev->msix_enabled = 0;
		free_msi_irqs(dev);
		return;
	}
	struct msi_desc *entry;
	for_each_msi_entry(entry, &dev->dev)
		if (!entry->msi_attrib.is_virtual)
			entry->masked = __pci_msix_desc_mask_irq(entry, PCI_MSIX_ENTRY_CTRL_MASKBIT);
	msix_clear_and_set_ctrl(dev, PCI_MSIX_FLAGS_ENABLE, 0);
	pci_intx(dev, 1);
	dev->msix_enabled = 0;
	pcibios_alloc_irq(dev);
	free_msi_irqs(dev);
}

void pci_free_irq_vectors(struct pci_dev *dev)
{
	pci_disable_msix(dev);
	pci_disable_msi(dev);
}

int pci_irq_vector(struct pci_dev *dev, unsigned int nr)
{
	if (dev->msix_enabled) {
		struct msi_desc *entry;
		for_each_msi_entry(entry, &dev->dev)
			if (entry->msi_attrib.entry_nr == nr)
				return static_cast<int>(entry->irq);
		WARN_ON_ONCE(1);
		return -EINVAL;
	}
	if (dev->msi_enabled) {
		struct msi_desc *entry = first_msi_entry(&dev->dev);
		if (WARN_ON_ONCE(nr >= entry->nvec_used))
			return -EINVAL;
		return static_cast<int>(entry->irq + nr);
	}
	if (WARN_ON_ONCE(nr > 0))
		return -EINVAL;
	return static_cast<int>(dev->irq);
}

const struct cpumask *pci_irq_get_affinity(struct pci_dev *dev, int nr)
{
	if (dev->msix_enabled) {
		struct msi_desc *entry;
		for_each_msi_entry(entry, &dev->dev)
			if (entry->msi_attrib.entry_nr == static_cast<unsigned int>(nr))
				return entry->affinity ? &entry->affinity->mask : nullptr;
		WARN_ON_ONCE(1);
		return nullptr;
	}
	if (dev->msi_enabled) {
		struct msi_desc *entry = list_empty(&dev->dev.msi_list) ? nullptr : first_msi_entry(&dev->dev);
		if (WARN_ON_ONCE(!entry || !entry->affinity || nr < 0 ||
				 static_cast<unsigned int>(nr) >= entry->nvec_used))
			return nullptr;
		return &entry->affinity[nr].mask;
	}
	return cpu_possible_mask;
}

// After a reset the function has forgotten its messages and masks: both
// are written back from the descriptors, the mode switched on last.
void pci_restore_msi_state(struct pci_dev *dev)
{
	struct msi_desc *entry;
	if (dev->msi_enabled) {
		entry = first_msi_entry(&dev->dev);
		pci_intx(dev, 0);
		msi_set_enable(dev, false);
		__pci_write_msi_msg(entry, &entry->msg);
		__pci_msi_desc_mask_irq(entry, msi_multi_mask(entry), entry->masked);
		u16 control;
		pci_read_config_word(dev, dev->msi_cap + PCI_MSI_FLAGS, &control);
		control &= ~PCI_MSI_FLAGS_QSIZE;
		control |= static_cast<u16>((entry->msi_attrib.multiple << 4) | PCI_MSI_FLAGS_ENABLE);
		pci_write_config_word(dev, dev->msi_cap + PCI_MSI_FLAGS, control);
	}
	if (dev->msix_enabled) {
		BUG_ON(list_empty(&dev->dev.msi_list));
		pci_intx(dev, 0);
		msix_clear_and_set_ctrl(dev, 0, PCI_MSIX_FLAGS_ENABLE | PCI_MSIX_FLAGS_MASKALL);
		for_each_msi_entry(entry, &dev->dev)
			__pci_write_msi_msg(entry, &entry->msg);
		for_each_msi_entry(entry, &dev->dev)
			__pci_msix_desc_mask_irq(entry, entry->masked);
		msix_clear_and_set_ctrl(dev, PCI_MSIX_FLAGS_MASKALL, 0);
	}
}

// ---- the glue of a PCI MSI domain -------------------------------------------

void pci_msi_domain_write_msg(struct irq_data *irq_data, struct msi_msg *msg)
{
	struct msi_desc *desc = irq_data_get_msi_desc(irq_data);
	// The vectors of one MSI block share the message of the first.
	if (desc->irq == irq_data->irq)
		__pci_write_msi_msg(desc, msg);
}

void pci_msi_domain_set_desc(struct msi_alloc_info *arg, struct msi_desc *desc)
{
	struct pci_dev *dev = msi_desc_to_pci_dev(desc);
	arg->desc = desc;
	unsigned long rid = static_cast<unsigned long>(dev->bus->number) << 8 | dev->devfn;
	arg->hwirq = desc->msi_attrib.entry_nr | rid << 11 |
		     static_cast<unsigned long>(pci_domain_nr(dev->bus) & 0x1f) << 27;
}

int pci_msi_domain_check_cap(struct irq_domain *, struct msi_domain_info *info, struct device *dev)
{
	struct msi_desc *desc = first_msi_entry(dev);
	// A domain without multi-vector MSI has the caller retry with one.
	if (!(info->flags & MSI_FLAG_MULTI_PCI_MSI) && !desc->msi_attrib.is_msix && desc->nvec_used > 1)
		return 1;
	if (!(info->flags & MSI_FLAG_PCI_MSIX) && desc->msi_attrib.is_msix)
		return -ENOTSUPP;
	return 0;
}

int pci_msi_domain_handle_error(struct irq_domain *, struct msi_desc *desc, int error)
{
	if (!desc->msi_attrib.is_msix && desc->nvec_used > 1 && error == -ENOSPC)
		return 1;
	return error;
}

struct irq_domain *pci_msi_create_irq_domain(struct fwnode_handle *fwnode, struct msi_domain_info *info,
					     struct irq_domain *parent)
{
	if (WARN_ON(info->flags & MSI_FLAG_LEVEL_CAPABLE))
		info->flags &= ~MSI_FLAG_LEVEL_CAPABLE;
	if (info->flags & MSI_FLAG_USE_DEF_DOM_OPS) {
		if (!info->ops) {
			info->ops = &pci_msi_domain_ops_default;
		}
		struct msi_domain_ops *ops = info->ops;
		if (!ops->set_desc)
			ops->set_desc = pci_msi_domain_set_desc;
		if (!ops->msi_check)
			ops->msi_check = pci_msi_domain_check_cap;
		if (!ops->handle_error)
			ops->handle_error = pci_msi_domain_handle_error;
	}
	if (info->flags & MSI_FLAG_USE_DEF_CHIP_OPS) {
		struct irq_chip *chip = info->chip;
		BUG_ON(!chip);
		if (!chip->irq_write_msi_msg)
			chip->irq_write_msi_msg = pci_msi_domain_write_msg;
		if (!chip->irq_mask)
			chip->irq_mask = pci_msi_mask_irq;
		if (!chip->irq_unmask)
			chip->irq_unmask = pci_msi_unmask_irq;
	}
	info->flags |= MSI_FLAG_ACTIVATE_EARLY;
	if (info->chip)
		info->chip->flags |= IRQCHIP_ONESHOT_SAFE;
	struct irq_domain *domain = msi_create_irq_domain(fwnode, info, parent);
	if (domain)
		irq_domain_update_bus_token(domain, DOMAIN_BUS_PCI_MSI);
	return domain;
}

} // extern "C"

namespace {

struct rid_walk {
	u32 rid;
	struct pci_dev *pdev;
};

// An alias replaces the ID when it or the device sits on another bus than
// the ID found so far: the bridge that took the function's requests over.
int get_msi_id_cb(struct pci_dev *pdev, u16 alias, void *data)
{
	auto *w = static_cast<rid_walk *>(data);
	if ((alias >> 8) != (w->rid >> 8) || pdev->bus->number != (w->rid >> 8))
		w->rid = alias;
	return 0;
}

u32 pci_dev_msi_id(struct pci_dev *pdev)
{
	rid_walk w = {static_cast<u32>(pdev->bus->number) << 8 | pdev->devfn, pdev};
	pci_for_each_dma_alias(pdev, get_msi_id_cb, &w);
	return w.rid;
}

} // namespace

extern "C" {

u32 pci_msi_domain_get_msi_rid(struct irq_domain *domain, struct pci_dev *pdev)
{
	u32 rid = pci_dev_msi_id(pdev);
	struct device_node *np = to_of_node(domain->fwnode);
	return np ? of_msi_map_id(&pdev->dev, np, rid) : rid;
}

struct irq_domain *pci_msi_get_device_domain(struct pci_dev *pdev)
{
	return of_msi_map_get_device_domain(&pdev->dev, pci_dev_msi_id(pdev), DOMAIN_BUS_PCI_MSI);
}

bool pci_dev_has_special_msi_domain(struct pci_dev *pdev)
{
	struct irq_domain *dom = dev_get_msi_domain(&pdev->dev);
	if (!dom)
		dom = dev_get_msi_domain(&pdev->bus->dev);
	if (!dom)
		return true;
	return dom->bus_token != DOMAIN_BUS_PCI_MSI;
}

} // extern "C"
