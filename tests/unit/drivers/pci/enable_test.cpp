// Enabling a function: counted, with the bridges above enabled first and
// made bus masters, bus mastering dropped by the last disable only; the
// regions of its BARs reserved all or none; INTx masked only when the
// function is the one interrupting; managed enables undone at detach
// unless pinned.
#include "pci_fixture.h"

#include <ovrin/errno.h>

using namespace pcitest;

namespace {

// Two bridges above an endpoint with three memory BARs, all placed.
fake_fn &two_bridges_and_endpoint(fake_space &s)
{
	s.add(0, 0).bridge(0x1011, 0x0024);
	s.add(1, 0).bridge(0x1011, 0x0024);
	return s.add(2, 0).endpoint(0x1234, 1).bar(0, 0, 0x1000).bar(1, 0, 0x1000).bar(2, 0, 0x1000);
}

// The decoding and mastering bits (the architecture's bus fix-up sets
// parity and SERR reporting at the scan).
u16 command(fake_space &s, unsigned bus)
{
	return s.find(bus, 0)->cfg[1] & 0x7;
}

} // namespace

OVTEST(pci_enable, counted_with_the_bridges_above_enabled_top_down)
{
	fake_space s;
	two_bridges_and_endpoint(s);
	fake_host h(s);
	h.assign();
	struct pci_dev *top = h.dev(0, 0), *mid = h.dev(1, 0), *dev = h.dev(2, 0);
	ASSERT_TRUE(top && mid && dev);
	ovtest_capture_start();
	ASSERT_EQ(pci_enable_device(dev), 0);
	ovtest_capture_stop();
	EXPECT_EQ(command(s, 0), PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER);
	EXPECT_EQ(command(s, 1), PCI_COMMAND_MEMORY | PCI_COMMAND_MASTER);
	EXPECT_EQ(command(s, 2), PCI_COMMAND_MEMORY);
	const char *log = ovtest_captured();
	const char *first = strstr(log, "pci 0000:00:00.0: enabling device");
	const char *second = strstr(log, "pci 0000:01:00.0: enabling device");
	EXPECT_TRUE(first && second && first < second); // top first

	pci_set_master(dev);
	EXPECT_EQ(pci_enable_device(dev), 0);
	EXPECT_EQ(atomic_read(&dev->enable_cnt), 2);
	pci_disable_device(dev);
	EXPECT_TRUE(pci_is_enabled(dev));
	EXPECT_EQ(command(s, 2) & PCI_COMMAND_MASTER, PCI_COMMAND_MASTER); // one enable left
	pci_disable_device(dev);
	EXPECT_EQ(command(s, 2), PCI_COMMAND_MEMORY); // decoding stays, mastering goes
	EXPECT_FALSE(dev->is_busmaster);

	// A third disable is the caller's mistake (warned once per boot): the
	// count stays at 0, so that the next enable enables.
	pci_disable_device(dev);
	EXPECT_EQ(atomic_read(&dev->enable_cnt), 0);
	EXPECT_EQ(pci_enable_device(dev), 0);
	EXPECT_TRUE(pci_is_enabled(dev));
	EXPECT_EQ(atomic_read(&dev->enable_cnt), 1);
	pci_disable_device(dev);
	EXPECT_EQ(atomic_read(&mid->enable_cnt), 1); // bridges stay enabled for their children
}

OVTEST(pci_enable, regions_are_reserved_all_or_none)
{
	fake_space s;
	two_bridges_and_endpoint(s);
	fake_host h(s);
	h.assign();
	struct pci_dev *dev = h.dev(2, 0);
	ASSERT_TRUE(dev);
	struct resource *taken = request_mem_region(pci_resource_start(dev, 2), 0x100, "squatter");
	ASSERT_TRUE(taken);
	ovtest_capture_start();
	EXPECT_EQ(pci_request_regions(dev, "test"), -EBUSY);
	ovtest_capture_stop();
	EXPECT_LOGGED("pci 0000:02:00.0: BAR 2: can't reserve [mem 0x40002000-0x40002fff]");
	// BARs 0 and 1 were given back.
	struct resource *r0 = request_mem_region(pci_resource_start(dev, 0), 0x1000, "again");
	struct resource *r1 = request_mem_region(pci_resource_start(dev, 1), 0x1000, "again");
	EXPECT_TRUE(r0 && r1);
	if (r0)
		release_mem_region(pci_resource_start(dev, 0), 0x1000);
	if (r1)
		release_mem_region(pci_resource_start(dev, 1), 0x1000);
	release_mem_region(pci_resource_start(dev, 2), 0x100);

	ASSERT_EQ(pci_request_regions(dev, "test"), 0);
	EXPECT_FALSE(request_mem_region(pci_resource_start(dev, 1), 0x1000, "again"));
	pci_release_regions(dev);
	// An empty BAR counts as requested, with nothing reserved.
	EXPECT_EQ(pci_request_region(dev, 3, "test"), 0);
}

OVTEST(pci_enable, intx_is_masked_only_by_the_function_interrupting)
{
	fake_space s;
	fake_fn &f = s.add(0, 0).endpoint(0x1234, 1);
	f.set_byte(PCI_INTERRUPT_PIN, 1);
	fake_host h(s);
	struct pci_dev *dev = h.dev(0, 0);
	unsigned before = s.calls;
	EXPECT_FALSE(pci_check_and_mask_intx(dev));
	EXPECT_EQ(s.calls - before, 1u); // read, nothing written
	f.cfg[1] |= PCI_STATUS_INTERRUPT << 16;
	EXPECT_TRUE(pci_check_and_mask_intx(dev));
	EXPECT_EQ(f.cfg[1] & PCI_COMMAND_INTX_DISABLE, u32(PCI_COMMAND_INTX_DISABLE));
	EXPECT_FALSE(pci_check_and_unmask_intx(dev)); // still pending
	f.cfg[1] &= ~(PCI_STATUS_INTERRUPT << 16);
	EXPECT_TRUE(pci_check_and_unmask_intx(dev));
	EXPECT_EQ(f.cfg[1] & PCI_COMMAND_INTX_DISABLE, 0u);
	// Enabling turns INTx back on for a function with a pin.
	pci_intx(dev, 0);
	ASSERT_EQ(pci_enable_device(dev), 0);
	EXPECT_EQ(f.cfg[1] & PCI_COMMAND_INTX_DISABLE, 0u);
	pci_disable_device(dev);
	EXPECT_EQ(pci_set_mwi(dev), -EINVAL); // the cache line size is not known yet
}
