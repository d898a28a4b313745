// Message-signalled interrupts of PCI functions: MSI and MSI-X enabled
// for a range of vector counts, with the fall-back to the legacy interrupt
// for drivers that allow it.  The vectors come from the function's MSI
// domain; no interrupt controller of these boards makes one, so a request
// that gets that far warns once and fails with -ENODEV.
#include "pci.h"

#include <ovrin/bug.h>
#include <ovrin/cpumask.h>
#include <ovrin/errno.h>
#include <ovrin/msi.h>
#include <ovrin/printk.h>

extern "C" {

// Cleared by "pci=nomsi": no function gets MSI or MSI-X.
constinit int pci_msi_enable = 1;
// Set by a platform whose vectors cannot be masked: mask bits are never
// written.
constinit int pci_msi_ignore_mask;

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
	if (domain)
		return msi_domain_alloc_irqs(domain, &dev->dev, nvec);
	WARN_ON_ONCE(1);
	return -ENODEV;
}

void free_msi_irqs(struct pci_dev *dev)
{
	struct irq_domain *domain = dev_get_msi_domain(&dev->dev);
	if (domain)
		msi_domain_free_irqs(domain, &dev->dev);
	struct msi_desc *entry, *tmp;
	list_for_each_entry_safe(entry, tmp, &dev->dev.msi_list, list) {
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

int msix_capability_init(struct pci_dev *dev, const struct msix_entry *entries, int nvec)
{
	int tsize = pci_msix_vec_count(dev);
	msix_clear_and_set_ctrl(dev, 0, PCI_MSIX_FLAGS_MASKALL | PCI_MSIX_FLAGS_ENABLE);

	u32 table_offset;
	pci_read_config_dword(dev, dev->msix_cap + PCI_MSIX_TABLE, &table_offset);
	struct resource *bar = &dev->resource[table_offset & PCI_MSIX_TABLE_BIR];
	int ret = -ENOMEM;
	if (!bar->flags || (bar->flags & IORES_UNSET))
		goto out_disable;

	for (int i = 0; i < nvec; i++) {
		struct msi_desc *entry = alloc_msi_entry(&dev->dev, 1, nullptr);
		if (!entry) {
			free_msi_irqs(dev);
			goto out_disable;
		}
		entry->msi_attrib.is_msix = 1;
		entry->msi_attrib.is_64 = 1;
		entry->msi_attrib.entry_nr = entries ? entries[i].entry : static_cast<u16>(i);
		entry->msi_attrib.is_virtual = entry->msi_attrib.entry_nr >= tsize;
		entry->msi_attrib.default_irq = dev->irq;
		list_add_tail(&entry->list, &dev->dev.msi_list);
	}

	ret = setup_msi_irqs(dev, nvec);
	if (ret) {
		// Vectors some descriptors did get are offered to the caller.
		int avail = 0;
		struct msi_desc *entry;
		for_each_msi_entry(entry, &dev->dev)
			if (entry->irq)
				avail++;
		free_msi_irqs(dev);
		if (ret < 0 && avail)
			ret = avail;
		goto out_disable;
	}

	pci_intx(dev, 0);
	dev->msix_enabled = 1;
	msix_clear_and_set_ctrl(dev, PCI_MSIX_FLAGS_MASKALL, 0);
	pcibios_free_irq(dev);
	return 0;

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

int msix_attempt(struct pci_dev *dev, const struct msix_entry *entries, int nvec, int flags)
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

int msix_range(struct pci_dev *dev, const struct msix_entry *entries, int minvec, int maxvec, int flags)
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
	if (dev->msix_enabled || dev->msi_enabled)
		return nullptr; // no spreading on one processor
	return cpu_possible_mask;
}

// Vectors never stay enabled without an MSI domain, so a restore finds
// neither mode on and has nothing to write back.
void pci_restore_msi_state(struct pci_dev *dev)
{
	if (dev->msi_enabled) {
		struct msi_desc *entry = first_msi_entry(&dev->dev);
		pci_intx(dev, 0);
		msi_set_enable(dev, false);
		__pci_msi_desc_mask_irq(entry, msi_multi_mask(entry), entry->masked);
		u16 control;
		pci_read_config_word(dev, dev->msi_cap + PCI_MSI_FLAGS, &control);
		control &= ~PCI_MSI_FLAGS_QSIZE;
		control |= static_cast<u16>((entry->msi_attrib.multiple << 4) | PCI_MSI_FLAGS_ENABLE);
		pci_write_config_word(dev, dev->msi_cap + PCI_MSI_FLAGS, control);
	}
	if (dev->msix_enabled) {
		pci_intx(dev, 0);
		msix_clear_and_set_ctrl(dev, 0, PCI_MSIX_FLAGS_ENABLE | PCI_MSIX_FLAGS_MASKALL);
		msix_clear_and_set_ctrl(dev, PCI_MSIX_FLAGS_MASKALL, 0);
	}
}

} // extern "C"
