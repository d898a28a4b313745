// ACS quirks: the answers of functions that isolate without saying so (by
// ID, port type and request), the Sunrise Point ports' 32-bit registers,
// the PCH workaround through the chipset block, and the vendor-ID read
// below an IDT switch.
#include "pci_fixture.h"
#include "mmio_fixture.h"

#include <ovrin/errno.h>

using namespace pcitest;

namespace {

constexpr bool bools[] = {false, true};
alignas(8) u8 regs[0x2000];

} // namespace

namespace {

// A bare function record: the ACS answers read only its identity and
// port type.
struct pci_dev *bare(u16 vendor, u16 device, int type)
{
	static struct pci_dev d;
	memset(static_cast<void *>(&d), 0, sizeof d);
	d.vendor = vendor;
	d.device = device;
	if (type >= 0) {
		d.pcie_cap = 0x40;
		d.pcie_flags_reg = static_cast<u16>(type << 4 | 2);
	}
	return &d;
}

} // namespace

OVTEST(pci_quirks_acs, answers_by_id_port_type_and_request)
{
	constexpr u16 sv = PCI_ACS_SV, rr = PCI_ACS_RR, ec = PCI_ACS_EC, tb = PCI_ACS_TB;
	struct row {
		u16 vendor, device;
		int type; // PCI Express port type, -1 for none
		u16 flags;
		int answer;
	} rows[] = {
		{0x8086, 0x10fb, -1, sv, 1}, // multi-function endpoint
		{0x8086, 0x10fb, -1, ec, 0},
		{0x1002, 0x4385, -1, sv, -ENOTTY}, // the south bridge never answers
		{0x8086, 0x1234, PCI_EXP_TYPE_ENDPOINT, sv, -ENOTTY},
		{0x8086, 0x1234, PCI_EXP_TYPE_RC_END, sv | rr, 1},
		{0x8086, 0x1234, PCI_EXP_TYPE_RC_END, tb, 0},
		{0x8086, 0x1d12, PCI_EXP_TYPE_ROOT_PORT, sv, 0}, // PCH port, workaround not enabled
		{0x8086, 0x1d12, PCI_EXP_TYPE_ROOT_PORT, 0, 1},
		{0x8086, 0x1d13, PCI_EXP_TYPE_ROOT_PORT, 0, -ENOTTY}, // not in the list
		{0x1d17, 0x0722, PCI_EXP_TYPE_DOWNSTREAM, sv, 0},
		{0x1d17, 0x0721, PCI_EXP_TYPE_DOWNSTREAM, sv, 1},
		{0x1d17, 0x0721, PCI_EXP_TYPE_ENDPOINT, sv, -ENOTTY},
		{0x1c36, 0x0031, PCI_EXP_TYPE_ROOT_PORT, sv, 1},
		{0x1c36, 0x0031, PCI_EXP_TYPE_ROOT_PORT, sv | tb, 0},
		{0x1c36, 0x0031, PCI_EXP_TYPE_ENDPOINT, sv, -ENOTTY},
		{0x177d, 0xa100, PCI_EXP_TYPE_ROOT_PORT, sv, 1},
		{0x177d, 0xa800, PCI_EXP_TYPE_ROOT_PORT, sv, -ENOTTY},
		{0x8088, 0x1001, -1, sv | rr, 1},
		{0x8088, 0x1002, -1, sv, 0},
		{0x1957, 0x8d9b, PCI_EXP_TYPE_ROOT_PORT, ec, 0},
	};
	for (const row &r : rows) {
		EXPECT_EQ(pci_dev_specific_acs_enabled(bare(r.vendor, r.device, r.type), r.flags), r.answer);
	}
	EXPECT_EQ(pci_dev_specific_enable_acs(bare(0x1234, 0x0001, PCI_EXP_TYPE_ROOT_PORT)), -ENOTTY);
	EXPECT_EQ(pci_dev_specific_disable_acs_redir(bare(0x8086, 0x1d12, PCI_EXP_TYPE_ROOT_PORT)), -ENOTTY);
}

namespace {

// A root port with an ACS extended capability at 0x100 whose capability
// and control words sit where the Sunrise Point ports keep them.
fake_fn &spt_port(fake_space &s, u16 device, u32 cap)
{
	fake_fn &f = s.add(0, PCI_DEVFN(0x1c, 0)).bridge(0x8086, device);
	f.pcie(PCI_EXP_TYPE_ROOT_PORT);
	f.reg(0x100) = 0x0001000d; // ACS, version 1, last
	f.reg(0x104) = cap;
	f.ext_writable = true;
	return f;
}

} // namespace

OVTEST(pci_quirks_acs, sunrise_point_ports_use_32_bit_registers)
{
	for (bool untrusted : bools) {
		fake_space s;
		fake_fn &f = spt_port(s, 0xa110, 0x5f);
		fake_host h(s);
		struct pci_dev *dev = h.dev(0, PCI_DEVFN(0x1c, 0));
		ASSERT_TRUE(dev);
		ASSERT_EQ(dev->acs_cap, 0x100);
		f.reg(0x108) = PCI_ACS_EC | PCI_ACS_RR;
		dev->untrusted = untrusted;
		EXPECT_EQ(pci_dev_specific_acs_enabled(dev, PCI_ACS_SV), 0);
		ovtest_capture_start();
		EXPECT_EQ(pci_dev_specific_enable_acs(dev), 0);
		ovtest_capture_stop();
		EXPECT_LOGGED("Intel SPT PCH root port ACS workaround enabled\n");
		EXPECT_EQ(f.reg(0x108), u32(0x3d | (untrusted ? PCI_ACS_TB : 0)));
		EXPECT_EQ(pci_dev_specific_acs_enabled(dev, PCI_ACS_SV | PCI_ACS_UF), 1);
		EXPECT_EQ(pci_dev_specific_disable_acs_redir(dev), 0);
		EXPECT_EQ(f.reg(0x108), u32(0x11 | (untrusted ? PCI_ACS_TB : 0)));
		EXPECT_EQ(pci_dev_specific_acs_enabled(dev, PCI_ACS_RR), 0);
	}
	fake_space s;
	spt_port(s, 0xa120, 0x5f); // outside the ranges
	fake_host h(s);
	EXPECT_EQ(pci_dev_specific_enable_acs(h.dev(0, PCI_DEVFN(0x1c, 0))), -ENOTTY);
}

OVTEST(pci_quirks_acs, pch_workaround_through_the_chipset_block)
{
	for (bool rcba_on : bools) {
		fake_space s;
		fake_fn &port = s.add(0, PCI_DEVFN(0x1c, 0)).bridge(0x8086, 0x1d10);
		port.pcie(PCI_EXP_TYPE_ROOT_PORT);
		port.wmask[0xd8 / 4] = ~0u;
		fake_fn &lpc = s.add(0, PCI_DEVFN(31, 0)).endpoint(0x8086, 0x1d41, 0x060100);
		lpc.reg(0xf0) = rcba_on ? 0x40004001 : 0x40004000;
		fake_host h(s);
		struct pci_dev *dev = h.dev(0, PCI_DEVFN(0x1c, 0));
		ASSERT_TRUE(dev);
		mmio_window w(0x40004000, regs, 0x2000);
		w.reg(0x1014) = 0x3f;
		ovtest_capture_start();
		EXPECT_EQ(pci_dev_specific_enable_acs(dev), 0);
		ovtest_capture_stop();
		if (!rcba_on) {
			EXPECT_LOGGED("Failed to enable Intel PCH ACS quirk\n");
			EXPECT_EQ(dev->dev_flags & PCI_DEV_FLAGS_ACS_ENABLED_QUIRK, 0);
			EXPECT_EQ(port.reg(0xd8), 0u);
			continue;
		}
		EXPECT_LOGGED("Disabling UPDCR peer decodes\n");
		EXPECT_LOGGED("Enabling MPC IRBNCE\n");
		EXPECT_LOGGED("Intel PCH root port ACS workaround enabled\n");
		EXPECT_EQ(w.reg(0x1014), 0u);
		EXPECT_EQ(port.reg(0xd8), 1u << 26);
		EXPECT_EQ(pci_dev_specific_acs_enabled(dev, PCI_ACS_SV | PCI_ACS_RR), 1);
	}
}

OVTEST(pci_quirks_acs, idt_switch_functions_latch_their_number)
{
	fake_space s;
	fake_fn &port = s.add(0, 0).bridge(0x111d, 0x80b5);
	port.pcie(PCI_EXP_TYPE_DOWNSTREAM);
	fake_fn &child = s.add(1, 0).endpoint(0x1234, 0x0001);
	fake_host h(s);
	ASSERT_TRUE(h.dev(1, 0));
	EXPECT_GE(child.writes[0], 1u); // the vendor-ID write after it answered
}
