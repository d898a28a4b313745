// MSI and MSI-X requests: the checks before the MSI domain is asked (counts,
// entries, "nomsi", the function's state), no domain on these boards (one
// warning for the first request that gets that far, -ENODEV), the mask bits
// left as they were, and the fall-back to the legacy interrupt.
#include "pci_fixture.h"

#include <ovrin/errno.h>

using namespace pcitest;

namespace {

// A PCI Express endpoint with a 4 KiB BAR, MSI (4 vectors, 64-bit, per-
// vector masking) at 0x60 and MSI-X (32 entries, table in BAR0) at 0x80.
fake_fn &msi_endpoint(fake_space &s)
{
	fake_fn &f = s.add(0, 0).endpoint(0x1234, 0x0070).bar(0, 0, 0x1000);
	f.pcie(PCI_EXP_TYPE_ENDPOINT);
	f.set_byte(0x41, 0x60);
	f.cap(0x60, PCI_CAP_ID_MSI, 0x80);
	f.reg(0x60) |= u32(PCI_MSI_FLAGS_64BIT | PCI_MSI_FLAGS_MASKBIT | (2 << 1)) << 16;
	f.wmask[0x60 / 4] = u32(PCI_MSI_FLAGS_ENABLE | PCI_MSI_FLAGS_QSIZE) << 16;
	f.wmask[0x70 / 4] = 0xf; // mask bits of the 4 vectors
	f.cap(0x80, PCI_CAP_ID_MSIX, 0);
	f.reg(0x80) |= u32(31) << 16;
	f.wmask[0x80 / 4] = u32(PCI_MSIX_FLAGS_ENABLE | PCI_MSIX_FLAGS_MASKALL) << 16;
	f.reg(0x84) = 0x800; // BAR0 + 0x800
	return f;
}

struct msi_setup {
	fake_space s;
	fake_fn &f = msi_endpoint(s);
	fake_host h{s};
	struct pci_dev *dev;
	int msi_was = pci_msi_enable;
	msi_setup()
	{
		h.assign();
		dev = h.dev(0, 0);
		BUG_ON(!dev);
		dev->irq = 42; // its legacy interrupt, as the host would map it
		BUG_ON(pci_enable_device(dev));
	}
	~msi_setup()
	{
		pci_disable_device(dev);
		pci_msi_enable = msi_was;
	}
};

} // namespace

OVTEST(pci_msi, no_domain_falls_back_to_intx)
{
	msi_setup m;
	EXPECT_EQ(pci_msi_vec_count(m.dev), 4);
	EXPECT_EQ(pci_msix_vec_count(m.dev), 32);
	pci_intx(m.dev, 0);
	unsigned mask_writes = m.f.writes[0x70 / 4];

	// The first request to reach the domain on this boot warned (this one,
	// or an earlier one's); none warns again, and each gives the INTx.
	for (int i = 0; i < 2; i++) {
		ovtest_capture_start();
		int n = pci_alloc_irq_vectors_affinity(m.dev, 1, 4, PCI_IRQ_ALL_TYPES, nullptr);
		ovtest_capture_stop();
		EXPECT_EQ(n, 1);
		if (i)
			EXPECT_FALSE(ovtest_captured_contains("WARNING"));
		EXPECT_FALSE(m.dev->msi_enabled || m.dev->msix_enabled);
		EXPECT_EQ(m.f.cfg[1] & PCI_COMMAND_INTX_DISABLE, 0u);
		EXPECT_EQ(pci_irq_vector(m.dev, 0), 42);
	}
	// Vectors masked for the attempt and unmasked again, twice.
	EXPECT_EQ(m.f.writes[0x70 / 4] - mask_writes, 4u);
	EXPECT_EQ(m.f.reg(0x70) & 0xf, 0u);
	EXPECT_EQ((m.f.reg(0x80) >> 16) & (PCI_MSIX_FLAGS_ENABLE | PCI_MSIX_FLAGS_MASKALL), 0u);
	EXPECT_EQ((m.f.reg(0x60) >> 16) & PCI_MSI_FLAGS_ENABLE, 0u);

	EXPECT_EQ(pci_enable_msi(m.dev), -ENODEV);
	EXPECT_EQ(pci_alloc_irq_vectors_affinity(m.dev, 2, 4, PCI_IRQ_ALL_TYPES, nullptr), -ENODEV); // INTx is one
	EXPECT_EQ(pci_irq_vector(m.dev, 1), -EINVAL);
}

OVTEST(pci_msi, requests_refused_before_the_domain)
{
	msi_setup m;
	struct row {
		int (*ask)(struct pci_dev *);
		int result;
	} rows[] = {
		{[](struct pci_dev *d) { return pci_alloc_irq_vectors_affinity(d, 8, 8, PCI_IRQ_MSI, nullptr); }, -ENOSPC},
		{[](struct pci_dev *d) { return pci_alloc_irq_vectors_affinity(d, 4, 2, PCI_IRQ_MSI, nullptr); }, -ERANGE},
		{[](struct pci_dev *d) {
			 static struct msix_entry dup[] = {{.entry = 3}, {.entry = 3}};
			 return pci_enable_msix_range(d, dup, 2, 2);
		 },
		 -EINVAL},
		{[](struct pci_dev *d) {
			 static struct msix_entry beyond[] = {{.entry = 40}};
			 return pci_enable_msix_range(d, beyond, 1, 1);
		 },
		 -EINVAL},
		{[](struct pci_dev *d) { return pci_enable_msix_range(d, nullptr, 33, 40); }, -ENOSPC}, // 32 entries
	};
	for (const row &r : rows)
		EXPECT_EQ(r.ask(m.dev), r.result);

	// "pci=nomsi": refused outright, the legacy interrupt still offered.
	pci_no_msi();
	EXPECT_EQ(pci_enable_msi(m.dev), -EINVAL);
	EXPECT_EQ(pci_enable_msix_range(m.dev, nullptr, 1, 4), -EINVAL);
	EXPECT_EQ(pci_alloc_irq_vectors_affinity(m.dev, 1, 4, PCI_IRQ_ALL_TYPES, nullptr), 1);

	// A function not in D0 gets no MSI.
	pci_msi_enable = 1;
	m.dev->current_state = PCI_D3hot;
	EXPECT_EQ(pci_enable_msi(m.dev), -EINVAL);
	m.dev->current_state = PCI_D0;
}
