// DMA alias quirks and the functions of graphics cards: which requester
// IDs a function's DMA is recorded to carry, the flags that end or extend
// the alias search at bridges, the proxy IDs a Switchtec switch's
// partitions use, and the links from a card's functions to its display.
#include "pci_fixture.h"
#include "mmio_fixture.h"

#include <ovrin/bitmap.h>
#include <ovrin/bitops.h>

using namespace pcitest;

namespace {

alignas(8) u8 bar_regs[0x20000];

// The aliases recorded for a function, as a list of devfns.
struct aliases {
	unsigned count = 0;
	unsigned first = 0, last = 0;
};
aliases aliases_of(struct pci_dev *dev)
{
	aliases a;
	if (!dev->dma_alias_mask)
		return a;
	a.count = static_cast<unsigned>(bitmap_weight(dev->dma_alias_mask, 256));
	a.first = static_cast<unsigned>(find_first_bit(dev->dma_alias_mask, 256));
	for (unsigned i = 0; i < 256; i++)
		if (test_bit(i, dev->dma_alias_mask))
			a.last = i;
	return a;
}

} // namespace

OVTEST(pci_quirks_dma, aliases_by_id_and_function)
{
	struct row {
		u16 vendor, device, subvendor, subdevice;
		u8 devfn;
		unsigned count, first, last;
	} rows[] = {
		{0x1180, 0xe832, 0, 0, PCI_DEVFN(5, 2), 1, 0x28, 0x28}, // function 0 of its slot
		{0x1180, 0xe832, 0, 0, PCI_DEVFN(5, 0), 0, 0, 0},
		{0x1b4b, 0x9120, 0, 0, PCI_DEVFN(3, 0), 1, 0x19, 0x19}, // function 1 of its slot
		{0x1b4b, 0x9120, 0, 0, PCI_DEVFN(3, 1), 0, 0, 0},
		{0x8086, 0x2954, 0, 0, PCI_DEVFN(1, 0), 160, 0x00, 0xfc}, // functions 0-4 of every slot
		{0x10b5, 0x87b0, 0, 0, PCI_DEVFN(1, 0), 256, 0x00, 0xff},
		{0x8086, 0x2260, 0, 0, PCI_DEVFN(1, 0), 3, 0x80, 0x93},
		{0x9005, 0x0285, 0x9005, 0x02bb, PCI_DEVFN(1, 0), 1, 0x08, 0x08},
		{0x9005, 0x0285, 0x9005, 0x02bd, PCI_DEVFN(1, 0), 0, 0, 0},
	};
	for (const row &r : rows) {
		fake_space s;
		if (PCI_FUNC(r.devfn)) // a multi-function slot
			s.add(0, static_cast<u8>(r.devfn & ~7))
				.endpoint(0x1234, 0x0001)
				.set_byte(PCI_HEADER_TYPE, 0x80);
		fake_fn &f = s.add(0, r.devfn).endpoint(r.vendor, r.device);
		f.reg(PCI_SUBSYSTEM_VENDOR_ID) = u32(r.subdevice) << 16 | r.subvendor;
		fake_host h(s);
		struct pci_dev *dev = h.dev(0, r.devfn);
		ASSERT_TRUE(dev);
		aliases a = aliases_of(dev);
		EXPECT_EQ(a.count, r.count);
		if (r.count) {
			EXPECT_EQ(a.first, r.first);
			EXPECT_EQ(a.last, r.last);
		}
	}
}

OVTEST(pci_quirks_dma, conventional_bridge_below_pcie_takes_the_upper_id)
{
	struct row {
		int upper_type; // port type of the bridge above
		bool alias;
	} rows[] = {
		{PCI_EXP_TYPE_ROOT_PORT, true},
		{PCI_EXP_TYPE_PCI_BRIDGE, false}, // a PCIe-to-PCI bridge does that itself
	};
	for (const row &r : rows) {
		fake_space s;
		s.add(0, 0).bridge(0x1234, 0x0002).pcie(r.upper_type);
		s.add(1, 0).bridge(0x1b21, 0x1080);
		fake_host h(s);
		struct pci_dev *dev = h.dev(1, 0);
		ASSERT_TRUE(dev);
		EXPECT_EQ(!!(dev->dev_flags & PCI_DEV_FLAGS_PCIE_BRIDGE_ALIAS), r.alias);
	}
}

OVTEST(pci_quirks_dma, switchtec_partitions_give_proxy_ids)
{
	final_phase_live live;
	fake_space s;
	s.add(0, 0).endpoint(0x11f8, 0x8531, 0x068000).bar(0, 0, sizeof bar_regs);
	fake_host h(s, false);
	// The hook is a final one: held back until the devices are added.
	pci_scan_root_bus_bridge(h.bridge());
	h.assign();
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	mmio_window w(pci_resource_start(dev, 0), bar_regs, sizeof bar_regs);
	auto table_sz = [&](unsigned q, u16 n) {
		*reinterpret_cast<u16 *>(bar_regs + 0x14000 + q * 0x2000 + 0x1c) = n;
	};
	auto entry = [&](unsigned q, unsigned i, u8 devfn) {
		w.reg(0x14000 + q * 0x2000 + 0x400 + 4 * i) = u32(devfn) << 1 | 1;
	};
	bar_regs[0x10001] = 1; // the local partition
	w.reg(0x10004) = 0x0f; // partitions 0-3
	table_sz(0, 2);
	entry(0, 0, 0x21);
	entry(0, 1, 0x42);
	table_sz(1, 7); // local: never read
	entry(1, 0, 0x77);
	table_sz(2, 513);
	entry(2, 0, 0x55);
	table_sz(3, 0);
	ovtest_capture_start();
	pci_bus_add_devices(h.root());
	ovtest_capture_stop();
	EXPECT_LOGGED("Setting Switchtec proxy ID aliases\n");
	EXPECT_LOGGED("Invalid Switchtec partition 2 table_sz 513\n");
	EXPECT_LOGGED("Partition 3 table_sz 0\n");
	aliases a = aliases_of(dev);
	EXPECT_EQ(a.count, 2u);
	EXPECT_EQ(a.first, 0x21u);
	EXPECT_EQ(a.last, 0x42u);
	EXPECT_FALSE(pci_is_enabled(dev)); // disabled again
}

OVTEST(pci_quirks_dma, gpu_functions_follow_the_display_function)
{
	final_phase_live live;
	struct row {
		u32 f0_class;
		bool linked;
	} rows[] = {
		{0x030000, true}, {0x020000, false}, // function 0 is not a display
	};
	for (const row &r : rows) {
		fake_space s;
		s.add(0, 0).endpoint(0x10de, 0x1234, r.f0_class).set_byte(PCI_HEADER_TYPE, 0x80);
		s.add(0, 1).endpoint(0x10de, 0x1235, 0x040300);
		fake_host h(s);
		ovtest_capture_start();
		pci_bus_add_devices(h.root());
		ovtest_capture_stop();
		EXPECT_EQ(ovtest_captured_contains("D0 power state depends on 0000:00:00.0\n"), r.linked);
	}
}

OVTEST(pci_quirks_dma, nvidia_gpu_shows_its_audio_function)
{
	struct row {
		u16 device;
		u32 reg488;
		bool enabled;
	} rows[] = {
		{0x089f, 0, false}, // before integrated audio
		{0x08a0, 0, true},
		{0x08a0, 1u << 25, false}, // already on: no write
	};
	for (const row &r : rows) {
		fake_space s;
		fake_fn &f = s.add(0, 0).endpoint(0x10de, r.device, 0x030000);
		f.pcie(PCI_EXP_TYPE_ENDPOINT);
		f.ext_writable = true;
		f.reg(0x488) = r.reg488;
		ovtest_capture_start();
		fake_host h(s);
		ovtest_capture_stop();
		EXPECT_EQ(ovtest_captured_contains("Enabling HDA controller\n"), r.enabled);
		EXPECT_EQ(f.reg(0x488), r.enabled ? r.reg488 | 1u << 25 : r.reg488);
	}
}
