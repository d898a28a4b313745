// Function resets: the first method that applies (FLR unless the function
// is flagged against it, then a D3hot round trip, then the parent bridge's
// secondary bus reset when the function is alone on its bus), the wait
// until the function answers again, and its configuration put back.
#include "pci_fixture.h"

#include <ovrin/errno.h>

using namespace pcitest;

namespace {

// A PCI Express endpoint with a 4 KiB BAR, power management and FLR.
fake_fn &resettable(fake_space &s, u8 bus, u8 devfn, unsigned busy_ms = 0)
{
	fake_fn &f = s.add(bus, devfn).endpoint(0x1234, 0x0050).bar(0, 0, 0x1000);
	f.pcie(PCI_EXP_TYPE_ENDPOINT).pm().flr(busy_ms);
	return f;
}

unsigned long reset(struct pci_dev *dev)
{
	slow_dev = dev;
	return run_slow([] { slow_ret = pci_reset_function(slow_dev); });
}

unsigned long reset_locked(struct pci_dev *dev)
{
	slow_dev = dev;
	return run_slow([] { slow_ret = __pci_reset_function_locked(slow_dev); });
}

} // namespace

OVTEST(pci_reset, flr_restores_bars_and_command)
{
	fake_space s;
	fake_fn &f = resettable(s, 0, 0);
	fake_host h(s);
	h.assign();
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	ASSERT_EQ(pci_enable_device(dev), 0);
	pci_set_master(dev);
	u32 bar0 = f.cfg[4], command = f.cfg[1] & 0xffff;
	ASSERT_TRUE(dev->reset_fn);

	reset(dev);
	EXPECT_EQ(slow_ret, 0);
	EXPECT_EQ(f.flrs, 1u);
	EXPECT_EQ(f.cfg[4], bar0);
	EXPECT_EQ(f.cfg[1] & 0xffff, command);
	EXPECT_EQ(f.writes[1] > 1, true); // Command quiesced, then written back last

	// Held by someone else (here: the test itself), the try form gives up.
	pci_dev_lock(dev);
	EXPECT_EQ(pci_try_reset_function(dev), -EAGAIN);
	pci_dev_unlock(dev);
	EXPECT_EQ(f.flrs, 1u);
	pci_disable_device(dev);
}

OVTEST(pci_reset, flr_waits_for_a_busy_function)
{
	fake_space s;
	fake_fn &f = resettable(s, 0, 0, 3000);
	fake_host h(s);
	h.assign();
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	ovtest_capture_start();
	unsigned long took = reset(dev);
	ovtest_capture_stop();
	EXPECT_EQ(slow_ret, 0);
	EXPECT_GE(took, 4095ul);
	EXPECT_LOGGED("not ready 1023ms after FLR; waiting\n");
	EXPECT_LOGGED("not ready 2047ms after FLR; waiting\n");
	EXPECT_LOGGED("ready 4095ms after FLR\n");
	EXPECT_FALSE(ovtest_captured_contains("not ready 511ms"));
	EXPECT_NE(f.cfg[4], 0u);
}

OVTEST(pci_reset, methods_in_order)
{
	fake_space s;
	s.add(0, 0).bridge(0x1011, 0x0024);           // conventional bridge
	fake_fn &f = resettable(s, 1, 0);
	s.add(0, 8).bridge(0x1011, 0x0024);
	fake_fn &a = s.add(2, 0).endpoint(0x1234, 0x0051).pcie(PCI_EXP_TYPE_ENDPOINT).pm(PCI_PM_CTRL_NO_SOFT_RESET);
	s.add(2, 8).endpoint(0x1234, 0x0052).pcie(PCI_EXP_TYPE_ENDPOINT);
	(void)a;
	fake_host h(s);
	h.assign();
	struct pci_dev *dev = h.dev(1, 0), *shared = h.dev(2, 0), *bridge = h.dev(0, 0);
	ASSERT_TRUE(dev && shared && bridge);
	ASSERT_EQ(pci_set_power_state(dev, PCI_D0), 0);

	// Flagged against FLR: the D3hot round trip (10 ms each way).
	dev->dev_flags |= PCI_DEV_FLAGS_NO_FLR_RESET;
	unsigned pmcsr_writes = f.writes[0x54 / 4];
	EXPECT_GE(reset_locked(dev), 20ul);
	EXPECT_EQ(slow_ret, 0);
	EXPECT_EQ(f.flrs, 0u);
	EXPECT_EQ(f.writes[0x54 / 4], pmcsr_writes + 2); // D3hot, then D0

	// Without PM reset either: the bridge's bus reset; a conventional
	// bridge waits 1000 ms plus the function's 100.
	dev->dev_flags |= PCI_DEV_FLAGS_NO_PM_RESET;
	unsigned bridge_ctl_writes = s.find(0, 0)->writes[PCI_BRIDGE_CONTROL / 4];
	EXPECT_GE(reset_locked(dev), 1100ul);
	EXPECT_EQ(slow_ret, 0);
	EXPECT_EQ(s.find(0, 0)->writes[PCI_BRIDGE_CONTROL / 4], bridge_ctl_writes + 2); // set, then cleared
	EXPECT_EQ(s.find(0, 0)->cfg[PCI_BRIDGE_CONTROL / 4] & (PCI_BRIDGE_CTL_BUS_RESET << 16), 0u);

	// No FLR, a No_Soft_Reset PM capability, and a neighbour on its bus:
	// nothing resets it alone.
	EXPECT_EQ(pci_parent_bus_reset(shared, true), -ENOTTY);
	EXPECT_EQ(pci_probe_reset_function(shared), -ENOTTY);
	reset(shared);
	EXPECT_EQ(slow_ret, -ENOTTY);
	EXPECT_EQ(pci_parent_bus_reset(dev, true), 0);
}
