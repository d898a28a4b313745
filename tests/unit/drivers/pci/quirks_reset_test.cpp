// Device-specific resets: the methods listed functions may not use, the
// reset table (what applies, what a probe touches), and the routines'
// register work and time-outs.
#include "pci_fixture.h"
#include "mmio_fixture.h"

#include <ovrin/errno.h>

using namespace pcitest;

namespace {

constexpr bool bools[] = {false, true};
alignas(8) u8 regs[0x2000];

} // namespace

OVTEST(pci_quirks_reset, methods_forbidden_by_id_and_place)
{
	struct row {
		u16 vendor, device;
		u32 cls;
		bool behind_bridge;
		u16 flags;
	} rows[] = {
		{0x10de, 0x2341, 0x030000, false, PCI_DEV_FLAGS_NO_BUS_RESET},
		{0x10de, 0x2380, 0x030000, false, 0},
		{0x168c, 0x0030, 0x028000, true, PCI_DEV_FLAGS_NO_BUS_RESET},
		{0x15b3, 0xcf80, 0x020000, false, 0}, // on a root bus: D3hot still resets
		{0x15b3, 0xcf80, 0x020000, true, PCI_DEV_FLAGS_NO_PM_RESET},
		{0x1002, 0x6798, 0x030000, true, PCI_DEV_FLAGS_NO_PM_RESET},
		{0x1002, 0x6798, 0x038000, true, 0}, // another display subclass
		{0x8086, 0x1502, 0x020000, false, PCI_DEV_FLAGS_NO_FLR_RESET},
	};
	for (const row &r : rows) {
		fake_space s;
		unsigned bus = 0;
		if (r.behind_bridge) {
			s.add(0, 0).bridge(0x1234, 0x0001);
			bus = 1;
		}
		s.add(static_cast<u8>(bus), PCI_DEVFN(2, 0)).endpoint(r.vendor, r.device, r.cls);
		fake_host h(s);
		struct pci_dev *dev = h.dev(bus, PCI_DEVFN(2, 0));
		ASSERT_TRUE(dev);
		EXPECT_EQ(dev->dev_flags &
				  (PCI_DEV_FLAGS_NO_BUS_RESET | PCI_DEV_FLAGS_NO_PM_RESET | PCI_DEV_FLAGS_NO_FLR_RESET),
			  r.flags);
	}
}

OVTEST(pci_quirks_reset, table_chooses_by_id_and_probe_touches_nothing)
{
	struct row {
		u16 vendor, device;
		u32 cls;
		int probe; // the table's answer to a probe
	} rows[] = {
		{0x1425, 0x5401, 0xff0000, -ENOTTY}, // not a Chelsio chip that needs it
		{0x1425, 0x4401, 0xff0000, 0},	     {0x144d, 0xa804, 0x010601, -ENOTTY}, // not NVM Express
		{0x144d, 0xa804, 0x010802, 0},	     {0x8086, 0x0953, 0xff0000, 0},
		{0x8086, 0x0166, 0xff0000, 0},	     {0x1234, 0x4401, 0xff0000, -ENOTTY},
	};
	for (const row &r : rows) {
		fake_space s;
		fake_fn &f = s.add(0, 0).endpoint(r.vendor, r.device, r.cls).bar(0, 0, 0x1000);
		f.pcie(PCI_EXP_TYPE_ENDPOINT).flr();
		fake_host h(s);
		h.assign();
		struct pci_dev *dev = h.dev(0, 0);
		ASSERT_TRUE(dev);
		unsigned writes[64];
		memcpy(writes, f.writes, sizeof writes);
		EXPECT_EQ(pci_dev_specific_reset(dev, true), r.probe);
		EXPECT_EQ(memcmp(writes, f.writes, sizeof writes), 0);
		EXPECT_EQ(f.flrs, 0u);
	}
}

OVTEST(pci_quirks_reset, chelsio_reset_masks_msix_and_restores)
{
	fake_space s;
	fake_fn &f = s.add(0, 0).endpoint(0x1425, 0x4401).bar(0, 0, 0x1000);
	f.pcie(PCI_EXP_TYPE_ENDPOINT).pm().flr();
	// MSI-X at 0x60 after power management: 4 vectors, table in BAR 0.
	f.set_byte(0x51, 0x60);
	f.cap(0x60, PCI_CAP_ID_MSIX, 0);
	f.reg(0x60) |= 3u << 16;
	f.reg(0x64) = 0x800;
	f.wmask[0x60 / 4] = u32(PCI_MSIX_FLAGS_ENABLE | PCI_MSIX_FLAGS_MASKALL) << 16;
	fake_host h(s);
	h.assign();
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	ASSERT_EQ(dev->msix_cap, 0x60);
	pci_write_config_word(dev, PCI_COMMAND, PCI_COMMAND_MEMORY);
	unsigned msix_writes = f.writes[0x60 / 4];

	slow_dev = dev;
	run_slow([] { slow_ret = pci_dev_specific_reset(slow_dev, false); });
	EXPECT_EQ(slow_ret, 0);
	EXPECT_EQ(f.flrs, 1u);
	EXPECT_GT(f.writes[0x60 / 4], msix_writes);			 // enabled and masked for the reset
	EXPECT_EQ(f.reg(PCI_COMMAND) & 0xffff, u32(PCI_COMMAND_MEMORY)); // master set only meanwhile
}

OVTEST(pci_quirks_reset, hinic_needs_firmware_support_and_reports_a_stuck_ack)
{
	for (bool supported : bools) {
		fake_space s;
		fake_fn &f = s.add(0, 0).endpoint(0x19e5, 0x375e).bar(0, 0, 0x2000);
		f.pcie(PCI_EXP_TYPE_ENDPOINT).flr();
		fake_host h(s);
		h.assign();
		struct pci_dev *dev = h.dev(0, 0);
		ASSERT_TRUE(dev);
		mmio_window w(pci_resource_start(dev, 0), regs, 0x2000);
		// Big-endian registers: bit 30 of the capability word.
		w.reg(0x1000) = supported ? __builtin_bswap32(1u << 30) : 0;
		unsigned vendor_writes = f.writes[0];
		slow_dev = dev;
		ovtest_capture_start();
		unsigned long took = run_slow([] { slow_ret = pci_dev_specific_reset(slow_dev, false); });
		ovtest_capture_stop();
		if (!supported) {
			EXPECT_EQ(slow_ret, -ENOTTY);
			EXPECT_EQ(f.flrs, 0u);
			continue;
		}
		// The function never acknowledges: the wait ends after 15 s.
		EXPECT_EQ(slow_ret, 0);
		EXPECT_EQ(f.flrs, 1u);
		EXPECT_GT(f.writes[0], vendor_writes);
		EXPECT_GE(took, 15000ul);
		EXPECT_LOGGED("Reset dev timeout, FLR ack reg: 0x00040000\n");
		EXPECT_EQ(w.reg(0xe80), __builtin_bswap32(1u << 18));
	}
}
