// Device services: fixed DMA aliases clamped to the bus, VGA routing through every bridge above, and Status
// error bits read and cleared.
#include "pci_fixture.h"

using namespace pcitest;

OVTEST(pci_services, aliases_vga_and_error_bits)
{
	fake_space s;
	s.add(0, 0).bridge(0x1011, 0x0024);
	s.add(1, 0).bridge(0x1011, 0x0024);
	fake_fn &f = s.add(2, 0).endpoint(0x1234, 0x0090);
	fake_host h(s);
	struct pci_dev *dev = h.dev(2, 0), *other = h.dev(1, 0);
	ASSERT_TRUE(dev && other);

	ovtest_capture_start();
	pci_add_dma_alias(dev, 0xfe, 4);
	ovtest_capture_stop();
	EXPECT_LOGGED("Enabling fixed DMA alias for devfn range from 1f.6 to 1f.7\n");
	EXPECT_TRUE(test_bit(0xfe, dev->dma_alias_mask) && test_bit(0xff, dev->dma_alias_mask));
	EXPECT_FALSE(pci_devs_are_dma_aliases(dev, other));
	pci_add_dma_alias(dev, 0, 1);
	EXPECT_TRUE(pci_devs_are_dma_aliases(other, dev)); // devfn 0, either way round

	EXPECT_EQ(pci_set_vga_state(dev, true, 0, PCI_VGA_STATE_CHANGE_BRIDGE), 0);
	EXPECT_EQ(s.find(0, 0)->cfg[PCI_BRIDGE_CONTROL / 4] & (PCI_BRIDGE_CTL_VGA << 16), u32(PCI_BRIDGE_CTL_VGA)
												  << 16);
	EXPECT_EQ(s.find(1, 0)->cfg[PCI_BRIDGE_CONTROL / 4] & (PCI_BRIDGE_CTL_VGA << 16), u32(PCI_BRIDGE_CTL_VGA)
												  << 16);
	EXPECT_EQ(pci_set_vga_state(dev, false, 0, PCI_VGA_STATE_CHANGE_BRIDGE), 0);
	EXPECT_EQ(s.find(0, 0)->cfg[PCI_BRIDGE_CONTROL / 4] & (PCI_BRIDGE_CTL_VGA << 16), 0u);

	// Status 0x0290: no error bit, nothing written.
	f.cfg[1] = (f.cfg[1] & 0xffff) | 0x0290u << 16;
	unsigned writes = f.writes[1];
	EXPECT_EQ(pci_status_get_and_clear_errors(dev), 0);
	EXPECT_EQ(f.writes[1], writes);
	f.cfg[1] |= 0x2000u << 16; // received master abort
	EXPECT_EQ(pci_status_get_and_clear_errors(dev), 0x2000);
	EXPECT_EQ(f.cfg[1] >> 16, 0x0290u);
}

// Host bridges without a domain of their own take the lowest free number
// and give it back when their bus goes.
OVTEST(pci_services, domain_numbers_lowest_free_and_given_back)
{
	struct pci_bus bus = {};
	int first = pci_bus_find_domain_nr(&bus, nullptr);
	int second = pci_bus_find_domain_nr(&bus, nullptr);
	ASSERT_TRUE(first >= 0);
	EXPECT_EQ(second, first + 1);
	bus.domain_nr = first;
	pci_bus_release_domain_nr(&bus, nullptr);
	EXPECT_EQ(pci_bus_find_domain_nr(&bus, nullptr), first);
	pci_bus_release_domain_nr(&bus, nullptr);
	bus.domain_nr = second;
	pci_bus_release_domain_nr(&bus, nullptr);
	bus.domain_nr = -1;
	pci_bus_release_domain_nr(&bus, nullptr); // nothing to give back
	EXPECT_EQ(pci_bus_find_domain_nr(&bus, nullptr), first);
	bus.domain_nr = first;
	pci_bus_release_domain_nr(&bus, nullptr);
}
