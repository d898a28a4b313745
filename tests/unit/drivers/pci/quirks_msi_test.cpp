// MSI and interrupt quirks: who is kept from MSI (by ID, revision, hot-plug
// role, HyperTransport mapping), whose INTx masking or MSI-with-INTx-
// disable is broken (by ID, a sibling's revision, firmware version), and
// the interrupt lines and masks firmware left wrong.
#include "pci_fixture.h"
#include "mmio_fixture.h"

using namespace pcitest;

namespace {
constexpr bool bools[] = {false, true};
constexpr u16 d0_d3[] = {0, 3};
} // namespace

namespace {

alignas(8) u8 regs[0x1000];

} // namespace

OVTEST(pci_quirks_msi, thunderbolt_ports_by_revision_and_hot_plug)
{
	final_phase_live live;
	struct row {
		u16 device;
		u8 revision;
		bool hotplug, no_msi;
	} rows[] = {
		{0x1547, 2, true, false},
		{0x1547, 1, true, true},
		{0x1549, 7, true, true},
		{0x1549, 7, false, false},
	};
	for (const row &r : rows) {
		fake_space s;
		fake_fn &f = s.add(0, 0).bridge(0x8086, r.device);
		f.pcie(PCI_EXP_TYPE_DOWNSTREAM, 2, r.hotplug ? PCI_EXP_FLAGS_SLOT : 0);
		if (r.hotplug)
			f.reg(0x40 + PCI_EXP_SLTCAP) |= PCI_EXP_SLTCAP_HPC;
		f.set_byte(PCI_CLASS_REVISION, r.revision);
		fake_host h(s);
		pci_bus_add_devices(h.root());
		struct pci_dev *dev = h.dev(0, 0);
		ASSERT_TRUE(dev);
		EXPECT_EQ(dev->is_hotplug_bridge, r.hotplug);
		EXPECT_EQ(!!dev->no_msi, r.no_msi);
	}
}

OVTEST(pci_quirks_msi, intx_disable_bug_by_id_and_smbus_revision)
{
	final_phase_live live;
	struct row {
		u16 device;
		u8 revision;
		int smbus_revision; // of a 1002:4385 beside it, -1 for none
		bool bug;
	} rows[] = {
		{0x4390, 0, -1, false},	   {0x4390, 0, 0x3a, true},
		{0x4390, 0, 0x40, false},  {0x4374, 0, -1, true}, // always
		{0x10a0, 0x17, -1, true},			  // 1969: by its own revision
		{0x10a0, 0x18, -1, false},
	};
	for (const row &r : rows) {
		fake_space s;
		u16 vendor = r.device == 0x10a0 ? 0x1969 : 0x1002;
		s.add(0, PCI_DEVFN(2, 0)).endpoint(vendor, r.device, 0x010601).set_byte(PCI_CLASS_REVISION, r.revision);
		if (r.smbus_revision >= 0)
			s.add(0, PCI_DEVFN(20, 0))
				.endpoint(0x1002, 0x4385, 0x0c0500)
				.set_byte(PCI_CLASS_REVISION, static_cast<u8>(r.smbus_revision));
		fake_host h(s);
		pci_bus_add_devices(h.root());
		struct pci_dev *dev = h.dev(0, PCI_DEVFN(2, 0));
		ASSERT_TRUE(dev);
		EXPECT_EQ(!!(dev->dev_flags & PCI_DEV_FLAGS_MSI_INTX_DISABLE_BUG), r.bug);
	}
}

OVTEST(pci_quirks_msi, via_interrupt_lines)
{
	// The power-management function's ACPI line (header phase).
	struct {
		u8 reg42;
		unsigned irq;
	} acpi[] = {{0x02, 0}, {0x19, 9}, {0x10, 0}};
	for (const auto &r : acpi) {
		fake_space s;
		s.add(0, PCI_DEVFN(17, 0)).endpoint(0x1106, 0x3057).set_byte(0x42, r.reg42);
		fake_host h(s);
		struct pci_dev *dev = h.dev(0, PCI_DEVFN(17, 0));
		ASSERT_TRUE(dev);
		EXPECT_EQ(dev->irq, r.irq);
	}

	// Internal devices of the south bridge get their line register
	// rewritten at enable, within the legacy range only.
	struct {
		unsigned irq;
		u8 line;
		bool fixed;
	} vlink[] = {{5, 10, true}, {20, 10, false}, {5, 5, false}};
	for (const auto &r : vlink) {
		fake_space s;
		s.add(0, PCI_DEVFN(17, 0)).endpoint(0x1106, 0x3227, 0x060100);
		fake_fn &f = s.add(0, PCI_DEVFN(16, 0)).endpoint(0x1106, 0x3038, 0x0c0300);
		f.set_byte(PCI_INTERRUPT_LINE, r.line);
		fake_host h(s);
		struct pci_dev *dev = h.dev(0, PCI_DEVFN(16, 0));
		ASSERT_TRUE(dev);
		dev->irq = r.irq;
		ovtest_capture_start();
		pci_fixup_device(pci_fixup_enable, dev);
		ovtest_capture_stop();
		EXPECT_EQ(ovtest_captured_contains("VIA VLink IRQ fixup, from 10 to 5\n"), r.fixed);
		EXPECT_EQ(f.byte(PCI_INTERRUPT_LINE), r.fixed ? 5 : r.line);
	}
}

OVTEST(pci_quirks_msi, connectx4_intx_masking_by_firmware)
{
	final_phase_live live;
	struct row {
		u16 device;
		u32 minor;
		bool broken;
		const char *log;
	} rows[] = {
		{0x1013, 14, false, nullptr},
		{0x1013, 13, true,
		 "ConnectX-4: FW 12.13.7 doesn't support INTx masking, disabling. Please upgrade FW to 12.14.1100 and "
		 "up for INTx support\n"},
		{0x1015, 100, true,
		 "FW 14.100.7 doesn't support INTx masking, disabling. Please upgrade FW to 14.14.1100"},
		{0x6340, 0, true, nullptr}, // listed: no need to ask
	};
	for (const row &r : rows) {
		fake_space s;
		s.add(0, 0).endpoint(0x15b3, r.device, 0x020000).bar(0, 0, 0x1000);
		fake_host h(s, false);
		pci_scan_root_bus_bridge(h.bridge());
		h.assign();
		struct pci_dev *dev = h.dev(0, 0);
		ASSERT_TRUE(dev);
		mmio_window w(pci_resource_start(dev, 0), regs, sizeof regs);
		// Big-endian: major in the low half of the first word.
		w.reg(0) = __builtin_bswap32(r.minor << 16 | (r.device == 0x1013 ? 12 : 14));
		w.reg(4) = __builtin_bswap32(7);
		ovtest_capture_start();
		pci_bus_add_devices(h.root());
		ovtest_capture_stop();
		EXPECT_EQ(!!dev->broken_intx_masking, r.broken);
		if (r.log)
			EXPECT_LOGGED(r.log);
		if (r.device != 0x6340)
			EXPECT_EQ(w.last_len, 4u);
		EXPECT_FALSE(pci_is_enabled(dev));
	}
}

OVTEST(pci_quirks_msi, e100_interrupts_masked_only_in_d0)
{
	final_phase_live live;
	for (u16 state : d0_d3) {
		fake_space s;
		fake_fn &f = s.add(0, 0).endpoint(0x8086, 0x1229, 0x020000).bar(0, 0, 0x1000);
		f.pcie(PCI_EXP_TYPE_ENDPOINT).pm(state);
		fake_host h(s, false);
		pci_scan_root_bus_bridge(h.bridge());
		h.assign();
		struct pci_dev *dev = h.dev(0, 0);
		ASSERT_TRUE(dev);
		pci_write_config_word(dev, PCI_COMMAND, PCI_COMMAND_MEMORY);
		f.reg(0x54) = state; // the scan may have set D0
		mmio_window w(pci_resource_start(dev, 0), regs, sizeof regs);
		ovtest_capture_start();
		pci_bus_add_devices(h.root());
		ovtest_capture_stop();
		EXPECT_EQ(regs[3], state ? 0 : 1);
		EXPECT_EQ(ovtest_captured_contains("Firmware left e100 interrupts enabled; disabling\n"), !state);
	}
}

OVTEST(pci_quirks_msi, ht_msi_mapping_decides_msi_below_a_bridge)
{
	final_phase_live live;
	for (bool mapped : bools) {
		fake_space s;
		fake_fn &f = s.add(0, 0).bridge(0x1166, 0x0132);
		// A HyperTransport MSI mapping capability at 0x60.
		f.caps(0x60).cap(0x60, PCI_CAP_ID_HT, 0);
		f.set_byte(0x62, mapped ? 1 : 0);
		f.set_byte(0x63, 0xa8);
		fake_host h(s);
		ovtest_capture_start();
		pci_bus_add_devices(h.root());
		ovtest_capture_stop();
		struct pci_dev *dev = h.dev(0, 0);
		ASSERT_TRUE(dev && dev->subordinate);
		EXPECT_EQ(!!(dev->subordinate->bus_flags & PCI_BUS_FLAGS_NO_MSI), !mapped);
		EXPECT_LOGGED(mapped ? "Found enabled HT MSI Mapping\n"
				     : "MSI quirk detected; subordinate MSI disabled\n");
	}
}
