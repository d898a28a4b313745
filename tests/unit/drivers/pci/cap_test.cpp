// Capability lookup (the standard list with its entry budget and pointer
// rules, the extended list, HyperTransport types, the serial number, the
// parent window of a resource) and Enhanced Allocation entries.
#include "pci_fixture.h"

using namespace pcitest;

namespace {

// A function of the root bus, set up as the scan would, with the list the
// caller wrote into its space.
struct one_function {
	fake_space s;
	fake_fn &f;
	one_function() : f(s.add(0, 0).endpoint(0x1234, 0x0001)) {}
};

} // namespace

OVTEST(pci_cap, the_standard_list)
{
	one_function o;
	o.f.caps(0x43).cap(0x40, PCI_CAP_ID_PM, 0x50).cap(0x50, PCI_CAP_ID_MSI, 0x60).cap(0x60, PCI_CAP_ID_PM, 0x3c);
	fake_host h(o.s);
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	EXPECT_EQ(pci_find_capability(dev, PCI_CAP_ID_PM), 0x40);	     // 0x43 is used as 0x40
	EXPECT_EQ(pci_find_next_capability(dev, 0x40, PCI_CAP_ID_PM), 0x60); // never the entry itself
	EXPECT_EQ(pci_find_next_capability(dev, 0x60, PCI_CAP_ID_PM), 0);    // a pointer below 0x40 ends the list
	EXPECT_EQ(pci_find_capability(dev, PCI_CAP_ID_EXP), 0);
	EXPECT_EQ(pci_bus_find_capability(h.root(), 0, PCI_CAP_ID_MSI), 0x50);
	EXPECT_EQ(dev->msi_cap, 0x50); // found at setup

	// Without the list bit in Status there is no list, whatever 0x34 says.
	o.f.cfg[1] &= ~(PCI_STATUS_CAP_LIST << 16);
	EXPECT_EQ(pci_find_capability(dev, PCI_CAP_ID_PM), 0);
	o.f.cfg[1] |= PCI_STATUS_CAP_LIST << 16;

	// A list that points back at itself ends after 48 entries.
	o.f.cap(0x60, PCI_CAP_ID_PM, 0x40);
	unsigned before = o.s.calls;
	EXPECT_EQ(pci_find_capability(dev, PCI_CAP_ID_EXP), 0);
	EXPECT_EQ(o.s.calls - before, 2u + 48u); // Status, the pointer, then 48 entries
}

OVTEST(pci_cap, extended_and_hypertransport_lists)
{
	one_function o;
	o.f.pcie(PCI_EXP_TYPE_ENDPOINT);
	o.f.cfg[0x100 / 4] = (0x140u << 20) | 0x0001; // AER at 0x100
	o.f.cfg[0x140 / 4] = (0x180u << 20) | PCI_EXT_CAP_ID_DSN;
	o.f.cfg[0x144 / 4] = 0x89abcdef;
	o.f.cfg[0x148 / 4] = 0x01234567;
	o.f.cfg[0x180 / 4] = (0x000u << 20) | PCI_EXT_CAP_ID_DSN;
	o.f.cap(0x40, PCI_CAP_ID_EXP, 0x50).cap(0x50, PCI_CAP_ID_HT, 0x60).cap(0x60, PCI_CAP_ID_HT, 0);
	o.f.set_byte(0x53, 0x3f); // host interface type under 0xe0
	o.f.set_byte(0x63, 0x80);
	fake_host h(o.s);
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	EXPECT_EQ(dev->cfg_size, 4096);
	EXPECT_EQ(pci_find_ext_capability(dev, 0x0001), 0x100); // the first header is a candidate
	EXPECT_EQ(pci_find_next_ext_capability(dev, 0x140, PCI_EXT_CAP_ID_DSN), 0x180); // start itself is skipped
	EXPECT_EQ(pci_find_next_ext_capability(dev, 0x180, PCI_EXT_CAP_ID_DSN), 0);	// next 0 ends the list
	EXPECT_EQ(pci_get_dsn(dev), 0x0123456789abcdefull);
	EXPECT_EQ(pci_find_ht_capability(dev, 0x20), 0x50);
	EXPECT_EQ(pci_find_ht_capability(dev, 0x80), 0x60);
	EXPECT_EQ(pci_find_next_ht_capability(dev, 0x50, 0x20), 0);

	// Conventional PCI has no extended space: nothing above 0xff is read.
	dev->cfg_size = 256;
	unsigned before = o.s.calls;
	EXPECT_EQ(pci_find_ext_capability(dev, PCI_EXT_CAP_ID_DSN), 0);
	EXPECT_EQ(pci_get_dsn(dev), 0ull);
	EXPECT_EQ(o.s.calls, before);
	dev->cfg_size = 4096;
	o.f.cfg[0x100 / 4] = 0;
	EXPECT_EQ(pci_find_ext_capability(dev, PCI_EXT_CAP_ID_DSN), 0); // a header of 0: no list
}

OVTEST(pci_cap, the_parent_window_of_a_resource)
{
	fake_space s;
	s.add(0, 0).endpoint(0x1234, 1);
	fake_host h(s);
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	struct resource pref_window = {
		.start = 0x50000000, .end = 0x5fffffff, .name = "pref", .flags = IORES_TYPE_MEM | IORES_PREFETCH};
	struct resource plain = {.start = 0x50000000, .end = 0x5fffffff, .name = "plain", .flags = IORES_TYPE_MEM};
	pci_bus_add_resource(h.root(), &pref_window, 0);
	pci_bus_add_resource(h.root(), &plain, 0);
	struct resource bar = {.start = 0x50100000, .end = 0x50100fff, .flags = IORES_TYPE_MEM};
	EXPECT_EQ(pci_find_parent_resource(dev, &bar),
		  nullptr); // the first window holding it is prefetchable: no further look
	bar.flags |= IORES_PREFETCH;
	EXPECT_EQ(pci_find_parent_resource(dev, &bar), &pref_window);
	struct resource low = {.start = 0x40000000, .end = 0x40000fff, .flags = IORES_TYPE_MEM};
	EXPECT_EQ(pci_find_parent_resource(dev, &low), &h.mem_);
	low.flags |= IORES_UNSET;
	EXPECT_EQ(pci_find_parent_resource(dev, &low), nullptr);
	EXPECT_EQ(pci_bus_max_busnr(h.root()), 0xff);
}

// Enhanced Allocation: entries in dwords after the capability's header.
OVTEST(pci_ea, entries_fill_fixed_resources)
{
	fake_space s;
	fake_fn &br = s.add(0, 0).bridge(0x1234, 1).caps(0x40).cap(0x40, PCI_CAP_ID_EA, 0);
	br.set_byte(0x42, 1);
	br.cfg[0x44 / 4] = 0x00000302; // fixed bus numbers 2-3
	br.cfg[0x48 / 4] = 0x80000002; // BAR 0, memory, 2 dwords
	br.cfg[0x4c / 4] = 0x40200000;
	br.cfg[0x50 / 4] = 0x00000ffc;
	fake_fn &ep = s.add(2, 0).endpoint(0x1234, 2).caps(0x40).cap(0x40, PCI_CAP_ID_EA, 0);
	ep.set_byte(0x42, 5);
	ep.cfg[0x44 / 4] = 0x80000432; // BAR 3, VF memory: no BAR here
	ep.cfg[0x48 / 4] = 0x40300000;
	ep.cfg[0x4c / 4] = 0x00000ffc;
	ep.cfg[0x50 / 4] = 0x80011002; // reserved primary, secondary prefetchable: BAR 0
	ep.cfg[0x54 / 4] = 0x40400000;
	ep.cfg[0x58 / 4] = 0x0000fffc;
	ep.cfg[0x5c / 4] = 0x80000213; // BAR 1, I/O, declared 3 dwords, uses 2
	ep.cfg[0x60 / 4] = 0x00003000;
	ep.cfg[0x64 / 4] = 0x000000fc;
	ep.cfg[0x68 / 4] = 0xdeadbeef;
	ep.cfg[0x6c / 4] = 0x80000022; // BAR 2 at the declared offset: wraps
	ep.cfg[0x70 / 4] = 0xfffff000;
	ep.cfg[0x74 / 4] = 0x00001ffc;
	ep.cfg[0x78 / 4] = 0x80000082; // ROM
	ep.cfg[0x7c / 4] = 0x40500000;
	ep.cfg[0x80 / 4] = 0x0000fffc;
	ovtest_capture_start();
	fake_host h(s);
	ovtest_capture_stop();
	struct pci_dev *b = h.dev(0, 0);
	ASSERT_TRUE(b);
	EXPECT_EQ(b->resource[0].start, 0x40200000u); // a bridge's entries start at +8
	EXPECT_EQ(b->resource[0].end, 0x40200fffu);
	EXPECT_EQ(b->resource[0].flags, (unsigned long)(IORES_TYPE_MEM | IORES_PCI_FIXED | IORES_PCI_EA_BEI));
	ASSERT_TRUE(b->subordinate);
	EXPECT_EQ(b->subordinate->number, 2); // the fixed secondary number

	struct pci_dev *d = h.dev(2, 0);
	ASSERT_TRUE(d);
	EXPECT_LOGGED("Unsupported EA entry BEI: 3");
	EXPECT_EQ(d->resource[1].flags & IORES_PCI_EA_BEI, 0u); // the size that does not match is refused
	EXPECT_LOGGED("EA Entry Size (16) does not match length read (12)");
	EXPECT_EQ(d->resource[0].flags & IORES_PREFETCH,
		  (unsigned long)IORES_PREFETCH); // BEI 0 from the secondary properties
	EXPECT_EQ(d->resource[0].start, 0x40400000u);
	EXPECT_LOGGED("EA Entry crosses address boundary");
	EXPECT_EQ(d->resource[PCI_ROM_RESOURCE].start, 0x40500000u); // entries after the bad ones are read
	EXPECT_LOGGED("ROM: [mem 0x40500000-0x4050ffff] (from Enhanced Allocation");
}
