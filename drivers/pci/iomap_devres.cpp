// The managed table of a function's BAR mappings: one record per function,
// a slot per standard BAR, each mapped at most once and unmapped when the
// driver detaches; and the region requests made together with them.
#include "pci.h"

#include <asm/io.h>
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>

namespace {

struct pcim_iomap_devres {
	void __iomem *table[PCIM_IOMAP_MAX];
};

void pcim_iomap_release(struct device *gendev, void *res)
{
	struct pci_dev *dev = to_pci_dev(gendev);
	auto *this_ = static_cast<struct pcim_iomap_devres *>(res);
	for (void __iomem *addr : this_->table)
		if (addr)
			pci_iounmap(dev, addr);
}

void __iomem **table_of(struct pci_dev *pdev)
{
	return const_cast<void __iomem **>(pcim_iomap_table(pdev));
}

} // namespace

extern "C" {

void __iomem *const *pcim_iomap_table(struct pci_dev *pdev)
{
	auto *dr =
		static_cast<struct pcim_iomap_devres *>(devres_find(&pdev->dev, pcim_iomap_release, nullptr, nullptr));
	if (dr)
		return dr->table;
	auto *new_dr = static_cast<struct pcim_iomap_devres *>(
		devres_alloc(pcim_iomap_release, sizeof(struct pcim_iomap_devres), GFP_KERNEL));
	if (!new_dr)
		return nullptr;
	dr = static_cast<struct pcim_iomap_devres *>(devres_get(&pdev->dev, new_dr, nullptr, nullptr));
	return dr->table;
}

void __iomem *pcim_iomap(struct pci_dev *pdev, int bar, unsigned long maxlen)
{
	BUG_ON(bar < 0 || bar >= PCIM_IOMAP_MAX);
	void __iomem **tbl = table_of(pdev);
	// A second mapping would leak the first when the table is undone.
	if (!tbl || tbl[bar])
		return nullptr;
	tbl[bar] = pci_iomap(pdev, bar, maxlen);
	return tbl[bar];
}

void pcim_iounmap(struct pci_dev *pdev, void __iomem *addr)
{
	pci_iounmap(pdev, addr);
	void __iomem **tbl = table_of(pdev);
	if (tbl) {
		for (int i = 0; i < PCIM_IOMAP_MAX; i++) {
			if (tbl[i] == addr) {
				tbl[i] = nullptr;
				return;
			}
		}
	}
	WARN_ON(1);
}

int pcim_iomap_regions(struct pci_dev *pdev, int mask, const char *name)
{
	void __iomem *const *iomap = pcim_iomap_table(pdev);
	if (!iomap)
		return -ENOMEM;

	int i, rc;
	for (i = 0; i < PCI_NUM_RESOURCES; i++) {
		if (!(mask & (1 << i)))
			continue;
		rc = -EINVAL;
		if (!pci_resource_len(pdev, i))
			goto err_inval;
		rc = pci_request_region(pdev, i, name);
		if (rc)
			goto err_inval;
		rc = -ENOMEM;
		if (!pcim_iomap(pdev, i, 0))
			goto err_region;
	}
	return 0;

err_region:
	pci_release_region(pdev, i);
err_inval:
	// The BARs before the failing one, newest first.
	while (--i >= 0) {
		if (!(mask & (1 << i)))
			continue;
		pcim_iounmap(pdev, iomap[i]);
		pci_release_region(pdev, i);
	}
	return rc;
}

int pcim_iomap_regions_request_all(struct pci_dev *pdev, int mask, const char *name)
{
	const int request_mask = ((1 << PCI_STD_NUM_BARS) - 1) & ~mask;
	int rc = pci_request_selected_regions(pdev, request_mask, name);
	if (rc)
		return rc;
	rc = pcim_iomap_regions(pdev, mask, name);
	if (rc)
		pci_release_selected_regions(pdev, request_mask);
	return rc;
}

void pcim_iounmap_regions(struct pci_dev *pdev, int mask)
{
	void __iomem *const *iomap = pcim_iomap_table(pdev);
	if (!iomap)
		return;
	for (int i = 0; i < PCIM_IOMAP_MAX; i++) {
		if (!(mask & (1 << i)))
			continue;
		pcim_iounmap(pdev, iomap[i]);
		pci_release_region(pdev, i);
	}
}

} // extern "C"
