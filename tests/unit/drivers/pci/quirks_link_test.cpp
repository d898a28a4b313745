// Link, payload and power-state quirks: the read-request limit of one
// stepping, read completion coalescing under the payload policies, the
// attributes a root port may not use above one card, a PCI Express
// capability left out of the list, and the D3hot delay extension.
#include "pci_fixture.h"

using namespace pcitest;

OVTEST(pci_quirks_link, brcm_5719_a0_read_request_limit)
{
	struct row {
		u32 stepping; // register 0xf4
		int before, after;
	} rows[] = {
		{0x05719000, 4096, 2048},
		{0x05719001, 4096, 4096}, // another stepping
		{0x05719000, 512, 512},
	};
	for (const row &r : rows) {
		fake_space s;
		fake_fn &f = s.add(0, 0).endpoint(0x14e4, 0x1657, 0x020000);
		f.pcie(PCI_EXP_TYPE_ENDPOINT);
		f.reg(0xf4) = r.stepping;
		f.wmask[(0x40 + PCI_EXP_DEVCTL) / 4] = 0x7000;
		fake_host h(s);
		struct pci_dev *dev = h.dev(0, 0);
		ASSERT_TRUE(dev);
		u16 code = 0;
		for (int v = 128; v < r.before; v <<= 1)
			code++;
		pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL, 0x7000, static_cast<u16>(code << 12));
		ASSERT_EQ(pcie_get_readrq(dev), r.before);
		pci_fixup_device(pci_fixup_enable, dev);
		EXPECT_EQ(pcie_get_readrq(dev), r.after);
	}
}

OVTEST(pci_quirks_link, read_completion_coalescing_off_only_under_tuning)
{
	enum pcie_bus_config_types was = pcie_bus_config;
	const enum pcie_bus_config_types policies[] = {PCIE_BUS_DEFAULT, PCIE_BUS_SAFE};
	for (enum pcie_bus_config_types policy : policies) {
		pcie_bus_config = policy;
		fake_space s;
		fake_fn &a = s.add(0, PCI_DEVFN(2, 0)).endpoint(0x8086, 0x25e2, 0x060400);
		fake_fn &b = s.add(0, PCI_DEVFN(3, 0)).endpoint(0x8086, 0x25e3, 0x060400);
		fake_fn *both[] = {&a, &b};
		for (fake_fn *f : both) {
			f->reg(0x48) = 1u << 10;
			f->wmask[0x48 / 4] = 0xffff;
		}
		ovtest_capture_start();
		fake_host h(s);
		ovtest_capture_stop();
		bool on = policy == PCIE_BUS_DEFAULT;
		EXPECT_EQ(a.reg(0x48), on ? 1u << 10 : 0u);
		EXPECT_EQ(b.reg(0x48), on ? 1u << 10 : 0u);
	}
	pcie_bus_config = was;
}

OVTEST(pci_quirks_link, chelsio_t5_root_port_attributes)
{
	struct row {
		u16 device;
		bool cleared;
	} rows[] = {{0x5401, true}, {0x5001, false}};
	for (const row &r : rows) {
		fake_space s;
		fake_fn &port = s.add(0, 0).bridge(0x1234, 0x0002);
		port.pcie(PCI_EXP_TYPE_ROOT_PORT);
		port.reg(0x40 + PCI_EXP_DEVCTL) = 0x0810;
		port.wmask[(0x40 + PCI_EXP_DEVCTL) / 4] = 0xffff;
		s.add(1, 0).endpoint(0x1425, r.device, 0x020000).pcie(PCI_EXP_TYPE_ENDPOINT);
		ovtest_capture_start();
		fake_host h(s);
		ovtest_capture_stop();
		EXPECT_EQ(port.reg(0x40 + PCI_EXP_DEVCTL) & 0x0810, r.cleared ? 0u : 0x0810u);
		EXPECT_EQ(ovtest_captured_contains("Disabling No Snoop/Relaxed Ordering Attributes to avoid PCIe "
						   "Completion erratum in 0000:01:00.0\n"),
			  r.cleared);
	}
}

OVTEST(pci_quirks_link, qat_vf_capability_linked_only_when_it_ends_the_list)
{
	struct row {
		u16 word50;
		u8 pcie_cap;
	} rows[] = {{0x0010, 0x50}, {0x7010, 0}};
	for (const row &r : rows) {
		fake_space s;
		fake_fn &f = s.add(0, 0).endpoint(0x8086, 0x0443, 0x0b4000);
		f.caps(0x40).cap(0x40, PCI_CAP_ID_MSI, 0);
		f.reg(0x50) = r.word50 | u32(PCI_EXP_TYPE_ENDPOINT << 4 | 2) << 16;
		f.reg(0x54) = 1; // 256-byte payloads
		fake_host h(s);
		struct pci_dev *dev = h.dev(0, 0);
		ASSERT_TRUE(dev);
		EXPECT_EQ(dev->pcie_cap, r.pcie_cap);
		EXPECT_EQ(!!pci_find_saved_cap(dev, PCI_CAP_ID_EXP), r.pcie_cap != 0);
		if (r.pcie_cap)
			EXPECT_EQ(dev->pcie_mpss, 1);
	}
}

OVTEST(pci_quirks_link, d3hot_delay_only_ever_extended)
{
	final_phase_live live;
	const unsigned befores[] = {10, 20};
	for (unsigned before : befores) {
		fake_space s;
		s.add(0, 0).endpoint(0x1022, 0x15e0, 0x0c0330);
		fake_host h(s);
		struct pci_dev *dev = h.dev(0, 0);
		ASSERT_TRUE(dev);
		dev->d3hot_delay = before;
		ovtest_capture_start();
		pci_fixup_device(pci_fixup_final, dev);
		ovtest_capture_stop();
		EXPECT_EQ(dev->d3hot_delay, 20u);
		EXPECT_EQ(ovtest_captured_contains("extending delay after power-on from D3hot to 20 msec\n"),
			  before < 20);
	}
}
