// Function resets: the first method that applies (FLR unless the function
// is flagged against it, then a D3hot round trip, then the parent bridge's
// secondary bus reset when the function is alone on its bus), the wait
// until the function answers again, and its configuration put back; the
// resets of hot-plug slots.
#include "pci_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/module.h>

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
	s.add(0, 0).bridge(0x1011, 0x0024); // conventional bridge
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

namespace {

// A hot-plug slot of the tests' own on a bus: its reset power-cycles the
// functions of its device number (Command and BARs cleared) unless told
// to fail; the reset asked for, and the probes, are counted.
struct test_slot {
	static inline unsigned resets, probes;
	static inline int fails;

	static int reset_slot(struct hotplug_slot *hp, bool probe)
	{
		if (probe) {
			probes++;
			return 0;
		}
		resets++;
		if (fails)
			return fails;
		for (fake_fn &f : fn_pool) {
			if (!f.used || f.bus != hp->pci_slot->bus->number || PCI_SLOT(f.devfn) != hp->pci_slot->number)
				continue;
			f.cfg[1] &= ~0xffffu;
			for (int i = 4; i < 10; i++)
				f.cfg[i] &= ~f.wmask[i];
		}
		return 0;
	}
	static constexpr struct hotplug_slot_ops ops = {.reset_slot = reset_slot};
	static constexpr struct hotplug_slot_ops no_ops = {.reset_slot = nullptr};

	struct hotplug_slot hp = {};
	struct pci_slot slot = {};

	test_slot(struct pci_bus *bus, unsigned char number)
	{
		resets = probes = 0;
		fails = 0;
		hp.ops = &ops;
		hp.pci_slot = &slot;
		slot.bus = bus;
		slot.number = number;
		slot.hotplug = &hp;
		list_add(&slot.list, &bus->slots);
		struct pci_dev *dev;
		list_for_each_entry(dev, &bus->devices, bus_list)
			if (PCI_SLOT(dev->devfn) == number)
				dev->slot = &slot;
	}
	~test_slot()
	{
		struct pci_dev *dev;
		list_for_each_entry(dev, &slot.bus->devices, bus_list)
			if (dev->slot == &slot)
				dev->slot = nullptr;
		list_del(&slot.list);
	}
	test_slot(const test_slot &) = delete;
	test_slot &operator=(const test_slot &) = delete;
};

unsigned long reset_bus(struct pci_dev *dev)
{
	slow_dev = dev;
	return run_slow([] { slow_ret = pci_reset_bus(slow_dev); });
}

} // namespace

// A function alone in a hot-plug slot, without FLR or power management, is
// reset through the slot before its bridge is asked; a slot that cannot
// reset (no operation, its driver's module going) leaves it to the bridge.
OVTEST(pci_reset, a_slot_resets_its_lone_function)
{
	fake_space s;
	fake_fn &bridge = s.add(0, 0).bridge(0x1011, 0x0024);
	fake_fn &f = s.add(1, 0).endpoint(0x1234, 0x0053).bar(0, 0, 0x1000);
	fake_host h(s);
	h.assign();
	struct pci_dev *dev = h.dev(1, 0);
	ASSERT_TRUE(dev);
	test_slot slot(dev->bus, 0);
	ASSERT_EQ(pci_enable_device(dev), 0);
	const u32 bar0 = f.cfg[4], command = f.cfg[1] & 0xffff;
	ASSERT_NE(bar0, 0u);

	EXPECT_EQ(pci_probe_reset_function(dev), 0);
	EXPECT_EQ(test_slot::probes, 1u);
	EXPECT_EQ(test_slot::resets, 0u);
	const unsigned bridge_ctl_writes = bridge.writes[PCI_BRIDGE_CONTROL / 4];
	reset(dev);
	EXPECT_EQ(slow_ret, 0);
	EXPECT_EQ(test_slot::resets, 1u);
	EXPECT_EQ(bridge.writes[PCI_BRIDGE_CONTROL / 4], bridge_ctl_writes);
	EXPECT_EQ(f.cfg[4], bar0);
	EXPECT_EQ(f.cfg[1] & 0xffff, command);

	static struct module going;
	going.state = MODULE_STATE_GOING;
	static const struct {
		const char *name;
		const struct hotplug_slot_ops *ops;
		struct module *owner;
	} unable[] = {
		{"no reset operation", &test_slot::no_ops, nullptr},
		{"its driver's module going", &test_slot::ops, &going},
	};
	for (const auto &r : unable) {
		t->context = r.name;
		slot.hp.ops = r.ops;
		slot.hp.owner = r.owner;
		unsigned writes = bridge.writes[PCI_BRIDGE_CONTROL / 4];
		reset(dev);
		EXPECT_EQ(slow_ret, 0);
		EXPECT_EQ(test_slot::resets, 1u);
		EXPECT_EQ(bridge.writes[PCI_BRIDGE_CONTROL / 4], writes + 2); // the bridge's bus reset
	}
	pci_disable_device(dev);
}

// Resetting "the bus" of a function in a resettable slot resets the slot:
// every function in it quiesced and put back, its neighbours outside the
// slot untouched.  A slot whose lock is held is not touched (-EAGAIN); a
// function flagged against bus resets keeps both its slot and its bus
// from being reset.
OVTEST(pci_reset, a_bus_reset_resets_the_slot_instead)
{
	fake_space s;
	fake_fn &bridge = s.add(0, 0).bridge(0x1011, 0x0024);
	fake_fn &f0 = s.add(1, 0).endpoint(0x1234, 0x0054).bar(0, 0, 0x1000);
	f0.set_byte(PCI_HEADER_TYPE, 0x80);
	fake_fn &f1 = s.add(1, 1).endpoint(0x1234, 0x0054).bar(0, 0, 0x1000);
	fake_fn &other = s.add(1, 8).endpoint(0x1234, 0x0055).bar(0, 0, 0x1000);
	fake_host h(s);
	h.assign();
	struct pci_dev *fn0 = h.dev(1, 0), *fn1 = h.dev(1, 1), *nb = h.dev(1, 8);
	ASSERT_TRUE(fn0 && fn1 && nb);
	test_slot slot(fn0->bus, 0);
	ASSERT_TRUE(fn0->slot == &slot.slot && fn1->slot == &slot.slot && !nb->slot);
	const u32 bar_f0 = f0.cfg[4], bar_f1 = f1.cfg[4];
	ASSERT_TRUE(bar_f0 && bar_f1);
	// The function's own reset never goes through a slot it shares.
	EXPECT_EQ(pci_dev_reset_slot_function(fn0, true), -ENOTTY);

	const unsigned bridge_ctl_writes = bridge.writes[PCI_BRIDGE_CONTROL / 4];
	const unsigned other_command_writes = other.writes[1];
	reset_bus(fn1);
	EXPECT_EQ(slow_ret, 0);
	EXPECT_EQ(test_slot::resets, 1u);
	EXPECT_EQ(bridge.writes[PCI_BRIDGE_CONTROL / 4], bridge_ctl_writes);
	EXPECT_EQ(f0.cfg[4], bar_f0);
	EXPECT_EQ(f1.cfg[4], bar_f1);
	EXPECT_EQ(other.writes[1], other_command_writes);

	t->context = "a function of the slot held";
	pci_dev_lock(fn1);
	EXPECT_EQ(pci_reset_bus(fn0), -EAGAIN);
	pci_dev_unlock(fn1);
	EXPECT_EQ(test_slot::resets, 1u);
	// The lock taken before the busy one was let go again.
	EXPECT_EQ(pci_dev_trylock(fn0), 1);
	pci_dev_unlock(fn0);

	t->context = "a function flagged against bus resets";
	fn1->dev_flags |= PCI_DEV_FLAGS_NO_BUS_RESET;
	EXPECT_EQ(pci_probe_reset_slot(&slot.slot), -ENOTTY);
	EXPECT_EQ(pci_reset_bus(fn0), -ENOTTY);
	EXPECT_EQ(test_slot::resets, 1u);
	EXPECT_EQ(bridge.writes[PCI_BRIDGE_CONTROL / 4], bridge_ctl_writes);
	fn1->dev_flags &= ~PCI_DEV_FLAGS_NO_BUS_RESET;
}

// Error recovery resets the bridge's slots when they all can be reset,
// else its bus, and restores nothing either way.
OVTEST(pci_reset, error_recovery_resets_slots_or_the_bus)
{
	fake_space s;
	fake_fn &bridge = s.add(0, 0).bridge(0x1011, 0x0024);
	fake_fn &f = s.add(1, 0).endpoint(0x1234, 0x0056).bar(0, 0, 0x1000);
	fake_host h(s);
	h.assign();
	struct pci_dev *br = h.dev(0, 0), *dev = h.dev(1, 0);
	ASSERT_TRUE(br && dev);
	test_slot slot(dev->bus, 0);
	const u32 bar0 = f.cfg[4];
	ASSERT_NE(bar0, 0u);

	const unsigned bridge_ctl_writes = bridge.writes[PCI_BRIDGE_CONTROL / 4];
	slow_dev = br;
	run_slow([] { slow_ret = pci_bus_error_reset(slow_dev); });
	EXPECT_EQ(slow_ret, 0);
	EXPECT_EQ(test_slot::resets, 1u);
	EXPECT_EQ(bridge.writes[PCI_BRIDGE_CONTROL / 4], bridge_ctl_writes);
	EXPECT_EQ(f.cfg[4], 0u); // nothing put back

	t->context = "the slot's reset failing";
	f.cfg[4] = bar0;
	test_slot::fails = -EIO;
	run_slow([] { slow_ret = pci_bus_error_reset(slow_dev); });
	EXPECT_EQ(slow_ret, 0);
	EXPECT_EQ(test_slot::resets, 2u);
	EXPECT_EQ(bridge.writes[PCI_BRIDGE_CONTROL / 4], bridge_ctl_writes + 2);
}
