// MSI and MSI-X requests: the checks before the MSI domain is asked (counts,
// entries, "nomsi", the function's state), no domain on these boards (one
// warning for the first request that gets that far, -ENODEV), the mask bits
// left as they were, and the fall-back to the legacy interrupt; with a PCI
// MSI domain of the test's own, the messages and masks in the capability
// and the MSI-X table, their restore after a reset, the "msi_irqs" files
// and what the domain refuses.
#include "msi_fixture.h"
#include "../../image/image.h"

#include <asm/io.h>
#include <ovrin/errno.h>
#include <ovrin/irq.h>
#include <ovrin/irqdomain.h>
#include <ovrin/msi.h>
#include <ovrin/radix-tree.h>
#include <ovrin/sprintf.h>

using namespace pcitest;

namespace {

// A PCI Express endpoint with a 4 KiB BAR, MSI (4 vectors, 64-bit, per-
// vector masking) at 0x60 and MSI-X (32 entries, table in BAR0) at 0x80.
fake_fn &msi_endpoint(fake_space &s, u8 devfn = 0)
{
	fake_fn &f = s.add(0, devfn).endpoint(0x1234, 0x0070).bar(0, 0, 0x1000);
	f.pcie(PCI_EXP_TYPE_ENDPOINT);
	f.set_byte(0x41, 0x60);
	f.cap(0x60, PCI_CAP_ID_MSI, 0x80);
	f.reg(0x60) |= u32(PCI_MSI_FLAGS_64BIT | PCI_MSI_FLAGS_MASKBIT | (2 << 1)) << 16;
	f.wmask[0x60 / 4] = u32(PCI_MSI_FLAGS_ENABLE | PCI_MSI_FLAGS_QSIZE) << 16;
	f.wmask[0x64 / 4] = ~0u; // message address
	f.wmask[0x68 / 4] = ~0u;
	f.wmask[0x6c / 4] = 0xffff; // message data
	f.wmask[0x70 / 4] = 0xf;    // mask bits of the 4 vectors
	f.cap(0x80, PCI_CAP_ID_MSIX, 0);
	f.reg(0x80) |= u32(31) << 16;
	f.wmask[0x80 / 4] = u32(PCI_MSIX_FLAGS_ENABLE | PCI_MSIX_FLAGS_MASKALL) << 16;
	f.reg(0x84) = 0x800; // BAR0 + 0x800
	return f;
}

struct msi_setup {
	fake_space s;
	u8 devfn;
	fake_fn &f;
	fake_host h{s};
	struct pci_dev *dev;
	int msi_was = pci_msi_enable;
	explicit msi_setup(u8 devfn_ = 0) : devfn(devfn_), f(msi_endpoint(s, devfn_))
	{
		h.assign();
		dev = h.dev(0, devfn);
		BUG_ON(!dev);
		dev->irq = 42; // its legacy interrupt, as the host would map it
		BUG_ON(pci_enable_device(dev));
	}
	~msi_setup()
	{
		pci_free_irq_vectors(dev);
		dev_set_msi_domain(&dev->dev, nullptr);
		pci_disable_device(dev);
		pci_msi_enable = msi_was;
	}
};

// What the "msi_irqs" file of an interrupt reads, or "" without one.
const char *msi_irqs_file(struct pci_dev *dev, unsigned int irq)
{
	static char buf[16];
	char path[24];
	snprintf(path, sizeof path, "msi_irqs/%u", irq);
	if (dmtest::read(&dev->dev.kobj, path, buf, sizeof buf) < 0)
		buf[0] = '\0';
	return buf;
}

} // namespace

OVTEST(pci_msi, no_domain_falls_back_to_intx)
{
	msi_setup m;
	EXPECT_EQ(pci_msi_vec_count(m.dev), 4);
	EXPECT_EQ(pci_msix_vec_count(m.dev), 32);
	EXPECT_TRUE(pci_dev_has_special_msi_domain(m.dev));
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
		{[](struct pci_dev *d) { return pci_alloc_irq_vectors_affinity(d, 8, 8, PCI_IRQ_MSI, nullptr); },
		 -ENOSPC},
		{[](struct pci_dev *d) { return pci_alloc_irq_vectors_affinity(d, 4, 2, PCI_IRQ_MSI, nullptr); },
		 -ERANGE},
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

OVTEST(pci_msi, msi_vectors_from_a_domain_masked_and_restored)
{
	msi_setup m(0x08); // slot 1: the hardware numbers carry the devfn
	msi_controller c(m.dev);
	ASSERT_TRUE(c.d);
	EXPECT_EQ(c.d->bus_token, DOMAIN_BUS_PCI_MSI);
	EXPECT_FALSE(pci_dev_has_special_msi_domain(m.dev));
	EXPECT_EQ(pci_msi_domain_get_msi_rid(c.d, m.dev), 0x0008u);

	ASSERT_EQ(pci_alloc_irq_vectors_affinity(m.dev, 1, 4, PCI_IRQ_MSI | PCI_IRQ_LEGACY, nullptr), 4);
	EXPECT_TRUE(m.dev->msi_enabled);
	int irq0 = pci_irq_vector(m.dev, 0);
	ASSERT_TRUE(irq0 > 0);
	EXPECT_EQ(int(m.dev->irq), irq0);
	for (unsigned int i = 0; i < 4; i++) {
		EXPECT_EQ(pci_irq_vector(m.dev, i), irq0 + int(i));
		EXPECT_EQ(irq_get_irq_data(unsigned(irq0) + i)->hwirq, (0x08ul << 11) | i);
	}
	// One message for the block, four vectors enabled, all masked, INTx off.
	EXPECT_EQ(m.f.reg(0x64), 0xf1020000u);
	EXPECT_EQ(m.f.reg(0x68), 0u);
	EXPECT_EQ(m.f.reg(0x6c) & 0xffff, 0x100u);
	EXPECT_EQ((m.f.reg(0x60) >> 16) & (PCI_MSI_FLAGS_ENABLE | PCI_MSI_FLAGS_QSIZE), 0x21u);
	EXPECT_EQ(m.f.reg(0x70) & 0xf, 0xfu);
	EXPECT_NE(m.f.cfg[1] & PCI_COMMAND_INTX_DISABLE, 0u);
	EXPECT_STREQ(msi_irqs_file(m.dev, unsigned(irq0) + 3), "msi\n");
	struct msi_msg read = {};
	__pci_read_msi_msg(first_msi_entry(&m.dev->dev), &read);
	EXPECT_EQ(read.address_lo, 0xf1020000u);
	EXPECT_EQ(read.data, 0x100u);

	// Each vector has its own mask bit.
	msi_controller::mask(unsigned(irq0) + 2, false);
	EXPECT_EQ(m.f.reg(0x70) & 0xf, 0xbu);
	msi_controller::mask(unsigned(irq0), false);
	msi_controller::mask(unsigned(irq0) + 2, true);
	EXPECT_EQ(m.f.reg(0x70) & 0xf, 0xeu);

	// A reset forgets message, mask bits and enable; the restore puts
	// them back.
	pci_save_state(m.dev);
	m.f.reg(0x60) &= 0xffff;
	m.f.reg(0x64) = m.f.reg(0x68) = m.f.reg(0x6c) = m.f.reg(0x70) = 0;
	pci_restore_state(m.dev);
	EXPECT_EQ(m.f.reg(0x64), 0xf1020000u);
	EXPECT_EQ(m.f.reg(0x6c) & 0xffff, 0x100u);
	EXPECT_EQ(m.f.reg(0x70) & 0xf, 0xeu);
	EXPECT_EQ((m.f.reg(0x60) >> 16) & (PCI_MSI_FLAGS_ENABLE | PCI_MSI_FLAGS_QSIZE), 0x21u);

	// Freed: the enable bit off, the mask bits as they started, INTx back.
	pci_free_irq_vectors(m.dev);
	EXPECT_FALSE(m.dev->msi_enabled);
	EXPECT_EQ(int(m.dev->irq), 42);
	EXPECT_EQ((m.f.reg(0x60) >> 16) & PCI_MSI_FLAGS_ENABLE, 0u);
	EXPECT_EQ(m.f.reg(0x70) & 0xf, 0u);
	EXPECT_EQ(m.f.cfg[1] & PCI_COMMAND_INTX_DISABLE, 0u);
	EXPECT_FALSE(dmtest::exists(&m.dev->dev.kobj, "msi_irqs"));
}

OVTEST(pci_msi, msix_table_written_masked_and_restored)
{
	msi_setup m;
	msi_controller c(m.dev);
	msix_table[9][3] = 0x6; // reserved vector-control bits kept
	struct msix_entry entries[3] = {{.entry = 7}, {.entry = 2}, {.entry = 9}};
	ASSERT_EQ(pci_enable_msix_range(m.dev, entries, 3, 3), 3);
	EXPECT_TRUE(m.dev->msix_enabled);
	EXPECT_EQ((m.f.reg(0x80) >> 16) & (PCI_MSIX_FLAGS_ENABLE | PCI_MSIX_FLAGS_MASKALL), u32(PCI_MSIX_FLAGS_ENABLE));
	EXPECT_NE(m.f.cfg[1] & PCI_COMMAND_INTX_DISABLE, 0u);
	for (const struct msix_entry &e : entries) {
		ASSERT_TRUE(e.vector > 0);
		EXPECT_EQ(pci_irq_vector(m.dev, e.entry), int(e.vector));
		EXPECT_EQ(msix_table[e.entry][0], 0xf1020000u);
		EXPECT_EQ(msix_table[e.entry][2], 0x100u + e.entry);
	}
	EXPECT_EQ(msix_table[3][0], 0u); // a slot not asked for
	EXPECT_STREQ(msi_irqs_file(m.dev, entries[2].vector), "msix\n");
	// The whole table masked, used or not.
	for (unsigned int i = 0; i < 32; i++)
		EXPECT_EQ(msix_table[i][3] & 1, 1u);
	EXPECT_EQ(msix_table[9][3], 0x7u);

	msi_controller::mask(entries[1].vector, false);
	EXPECT_EQ(msix_table[2][3], 0u);
	EXPECT_EQ(msix_table[7][3], 1u);
	msi_controller::mask(entries[2].vector, false);
	msi_controller::mask(entries[2].vector, true);
	EXPECT_EQ(msix_table[9][3], 0x7u);

	// A new message for an unmasked vector goes in while it is masked and
	// leaves it unmasked.
	struct msi_msg msg = {0xf1030000, 0, 0x222};
	pci_write_msi_msg(entries[1].vector, &msg);
	EXPECT_EQ(msix_table[2][0], 0xf1030000u);
	EXPECT_EQ(msix_table[2][2], 0x222u);
	EXPECT_EQ(msix_table[2][3], 0u);

	// A reset empties the table and the control; the restore rewrites
	// every message and vector control.
	pci_save_state(m.dev);
	memset(msix_table, 0, sizeof msix_table);
	m.f.reg(0x80) &= 0xffff;
	pci_restore_state(m.dev);
	EXPECT_EQ(msix_table[2][0], 0xf1030000u);
	EXPECT_EQ(msix_table[2][2], 0x222u);
	EXPECT_EQ(msix_table[2][3], 0u);
	EXPECT_EQ(msix_table[7][2], 0x107u);
	EXPECT_EQ(msix_table[7][3], 1u);
	EXPECT_EQ(msix_table[9][3], 0x7u);
	EXPECT_EQ((m.f.reg(0x80) >> 16) & (PCI_MSIX_FLAGS_ENABLE | PCI_MSIX_FLAGS_MASKALL), u32(PCI_MSIX_FLAGS_ENABLE));

	pci_free_irq_vectors(m.dev);
	EXPECT_FALSE(m.dev->msix_enabled);
	EXPECT_EQ(msix_table[2][3], 1u);
	EXPECT_EQ((m.f.reg(0x80) >> 16) & PCI_MSIX_FLAGS_ENABLE, 0u);
	EXPECT_FALSE(dmtest::exists(&m.dev->dev.kobj, "msi_irqs"));
	EXPECT_EQ(m.f.cfg[1] & PCI_COMMAND_INTX_DISABLE, 0u);
}

OVTEST(pci_msi, what_the_domain_supports)
{
	struct row {
		u32 domain_flags;
		unsigned int ask;
		int result;
		bool msix;
	} rows[] = {
		{MSI_FLAG_MULTI_PCI_MSI | MSI_FLAG_PCI_MSIX, PCI_IRQ_ALL_TYPES, 4, true},
		{MSI_FLAG_PCI_MSIX, PCI_IRQ_MSI, 1, false},			// one vector only
		{MSI_FLAG_MULTI_PCI_MSI, PCI_IRQ_MSIX | PCI_IRQ_MSI, 4, false}, // no MSI-X: MSI
		{MSI_FLAG_MULTI_PCI_MSI, PCI_IRQ_MSIX, -ENOTSUPP, false},
	};
	for (const row &r : rows) {
		msi_setup m;
		msi_controller c(m.dev, r.domain_flags);
		EXPECT_EQ(pci_alloc_irq_vectors_affinity(m.dev, 1, 4, r.ask, nullptr), r.result);
		EXPECT_EQ(bool(m.dev->msix_enabled), r.msix);
		EXPECT_EQ(bool(m.dev->msi_enabled), r.result > 0 && !r.msix);
	}
}

OVTEST(pci_msi, high_address_refused_for_a_32_bit_function)
{
	msi_setup m;
	msi_controller c(m.dev);
	c.high = 0x1;
	m.dev->no_64bit_msi = 1;
	ovtest_capture_start();
	int n = pci_alloc_irq_vectors_affinity(m.dev, 1, 4, PCI_IRQ_MSI | PCI_IRQ_MSIX, nullptr);
	ovtest_capture_stop();
	EXPECT_EQ(n, -EIO);
	EXPECT_LOGGED("Device has broken 64-bit MSI but arch tried to assign one above 4G\n");
	EXPECT_FALSE(m.dev->msi_enabled || m.dev->msix_enabled);
	EXPECT_TRUE(list_empty(&m.dev->dev.msi_list));
	EXPECT_EQ(m.f.reg(0x70) & 0xf, 0u);
	EXPECT_EQ((m.f.reg(0x60) >> 16) & PCI_MSI_FLAGS_ENABLE, 0u);
	EXPECT_EQ((m.f.reg(0x80) >> 16) & (PCI_MSIX_FLAGS_ENABLE | PCI_MSIX_FLAGS_MASKALL), 0u);
	EXPECT_EQ(m.f.cfg[1] & PCI_COMMAND_INTX_DISABLE, 0u);
}
