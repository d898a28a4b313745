// Window sizing and BAR assignment on hierarchies of the tests' own: the
// window a bridge gets for what is behind it, where prefetchable BARs go,
// BARs whose hardware does not take the address, resources that do not
// fit, and a sort entry that cannot be allocated.
#include "pci_fixture.h"
#include "../../mm/slab_hooks.h"

using namespace pcitest;

namespace {

// A conventional bridge on the root bus and an endpoint behind it.
fake_fn &bridge_with_endpoint(fake_space &s)
{
	s.add(0, 0).bridge(0x1011, 0x0024);
	return s.add(1, 0).endpoint(0x1234, 0x0001);
}

} // namespace

OVTEST(pci_setup_bus, a_4k_bar_behind_a_bridge_gets_a_1m_window)
{
	fake_space s;
	fake_fn &ep = bridge_with_endpoint(s);
	ep.bar(0, 0, 0x1000).bar(1, PCI_BASE_ADDRESS_SPACE_IO, 0x100);
	fake_host h(s);
	ovtest_capture_start();
	h.assign();
	ovtest_capture_stop();
	struct pci_dev *br = h.dev(0, 0), *dev = h.dev(1, 0);
	ASSERT_TRUE(br && dev);
	struct resource *mem = &br->resource[PCI_BRIDGE_MEM_WINDOW], *io = &br->resource[PCI_BRIDGE_IO_WINDOW];
	EXPECT_EQ(mem->start, 0x40000000u);
	EXPECT_EQ(mem->end, 0x400fffffu);
	EXPECT_EQ(io->start, 0x1000u);
	EXPECT_EQ(io->end, 0x1fffu); // 4 KiB granularity
	EXPECT_TRUE(dev->resource[0].parent == mem);
	EXPECT_EQ(dev->resource[0].start, 0x40000000u);
	EXPECT_EQ(ep.cfg[4], 0x40000000u);
	EXPECT_EQ(ep.cfg[5], 0x00001001u);
	fake_fn *b = s.find(0, 0);
	EXPECT_EQ(b->cfg[0x20 / 4], 0x40004000u); // memory base and limit
	EXPECT_EQ(b->cfg[0x1c / 4] & 0xffff, 0x1010u);
	EXPECT_EQ(br->resource[PCI_BRIDGE_PREF_MEM_WINDOW].flags, 0ul); // the bridge has none
	EXPECT_LOGGED("pci 0000:00:00.0: PCI bridge to [bus 01]");
	EXPECT_LOGGED("pci 0000:01:00.0: BAR 0: assigned [mem 0x40000000-0x40000fff]");
}

OVTEST(pci_setup_bus, prefetchable_32_bit_bars_go_to_the_plain_window_when_the_prefetchable_one_is_64_bit)
{
	fake_space s;
	s.add(0, 0).bridge(0x1011, 0x0024);
	fake_fn &b = *s.find(0, 0);
	b.cfg[0x24 / 4] = 0x00010001; // 64-bit prefetchable window
	b.wmask[0x24 / 4] = 0xfff0fff0;
	b.wmask[0x28 / 4] = 0xffffffff;
	s.add(1, 0)
		.endpoint(0x1234, 1)
		.bar(0, PCI_BASE_ADDRESS_MEM_PREFETCH, 0x100000)
		.bar(1, PCI_BASE_ADDRESS_MEM_PREFETCH, 0x100000);
	fake_host h(s);
	struct pci_dev *br = h.dev(0, 0), *dev = h.dev(1, 0);
	ASSERT_TRUE(br && dev);
	EXPECT_TRUE(br->pref_64_window);
	h.assign();
	struct resource *mem = &br->resource[PCI_BRIDGE_MEM_WINDOW];
	EXPECT_TRUE(dev->resource[0].parent == mem);
	EXPECT_TRUE(dev->resource[1].parent == mem);
	EXPECT_EQ(resource_size(mem), 0x200000u);
	EXPECT_EQ(br->resource[PCI_BRIDGE_PREF_MEM_WINDOW].flags, 0ul);
}

OVTEST(pci_setup_res, a_bar_that_does_not_take_its_address_is_reported)
{
	fake_space s;
	fake_fn &ep = s.add(0, 0).endpoint(0x1234, 1).bar(0, 0, 0x100000).bar(1, 0, 0x100000);
	fake_host h(s);
	ep.wmask[5] &= ~0x00100000u; // address bit 20 of BAR 1 stuck at 0
	ovtest_capture_start();
	h.assign();
	ovtest_capture_stop();
	EXPECT_EQ(h.dev(0, 0)->resource[1].start, 0x40100000u);
	EXPECT_LOGGED("pci 0000:00:00.0: BAR 1: error updating (0x40100000 != 0x40000000)");
}

OVTEST(pci_setup_bus, what_does_not_fit_stays_unassigned_and_says_so)
{
	fake_space s;
	s.add(0, 0).endpoint(0x1234, 1).bar(0, 0, 0x20000000).bar(1, 0, 0x1000);
	fake_host h(s);
	ovtest_capture_start();
	pci_assign_unassigned_root_bus_resources(h.root());
	ovtest_capture_stop();
	struct pci_dev *dev = h.dev(0, 0);
	EXPECT_EQ(dev->resource[0].flags, 0ul); // reset after the last try
	EXPECT_TRUE(dev->resource[1].parent == &h.mem_);
	EXPECT_LOGGED("BAR 0: no space for [mem size 0x20000000]");
	EXPECT_LOGGED("Some PCI device resources are unassigned, try booting with pci=realloc");
	EXPECT_FALSE(ovtest_captured_contains("No. 2 try"));
}

// A sort entry that cannot be allocated leaves that resource unassigned,
// logged, and the others are placed.
OVTEST(pci_setup_bus, an_entry_that_cannot_be_allocated_leaves_its_resource_unassigned)
{
	fake_space s;
	fake_fn &ep = bridge_with_endpoint(s);
	ep.bar(0, 0, 0x1000).bar(1, PCI_BASE_ADDRESS_SPACE_IO, 0x100);
	fake_host h(s);
	pci_bus_size_bridges(h.root());
	struct pci_dev *br = h.dev(0, 0), *dev = h.dev(1, 0);
	ovtest_capture_start();
	stub_slab_fail_next(1); // the I/O window's, sorted first
	pci_bus_assign_resources(h.root());
	stub_slab_fail_next(0);
	ovtest_capture_stop();
	struct resource *io = &br->resource[PCI_BRIDGE_IO_WINDOW];
	EXPECT_FALSE(io->parent);
	EXPECT_TRUE(io->flags & IORES_UNSET);
	EXPECT_LOGGED("pci 0000:00:00.0: BAR 7: [io  size 0x1000] left unassigned: out of memory");
	EXPECT_TRUE(br->resource[PCI_BRIDGE_MEM_WINDOW].parent == &h.mem_);
	EXPECT_TRUE(dev->resource[0].parent == &br->resource[PCI_BRIDGE_MEM_WINDOW]);
	EXPECT_EQ(dev->resource[1].flags, 0ul); // no window to go to: reset
	EXPECT_LOGGED("pci 0000:01:00.0: BAR 1: no space for [io  size 0x0100]");
}
