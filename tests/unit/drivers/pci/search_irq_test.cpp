// Searches by class and by number, and the legacy interrupt a function is
// given before its driver probes: a pin beyond INTD taken as INTA, pins
// swizzled at each bridge on the way up, the host's mapping asked with the
// root slot, "none" (-1) as no interrupt, the Interrupt Line written.
#include "pci_fixture.h"

using namespace pcitest;

namespace {

struct {
	u8 slot, pin;
	int answer;
	int calls;
} mapped;

int fake_map_irq(const struct pci_dev *, u8 slot, u8 pin)
{
	mapped.slot = slot;
	mapped.pin = pin;
	mapped.calls++;
	return mapped.answer;
}

} // namespace

OVTEST(pci_irq, pins_are_swizzled_up_to_the_root_and_mapped)
{
	fake_space s;
	s.add(0, PCI_DEVFN(3, 0)).bridge(0x1011, 0x0024);
	fake_fn &f = s.add(1, PCI_DEVFN(2, 0)).endpoint(0x1234, 1);
	f.set_byte(PCI_INTERRUPT_PIN, 7);
	fake_host h(s);
	h.bridge()->swizzle_irq = pci_common_swizzle;
	h.bridge()->map_irq = fake_map_irq;
	struct pci_dev *dev = h.dev(1, PCI_DEVFN(2, 0));
	ASSERT_TRUE(dev);
	struct {
		u8 pin;
		int answer;
		u8 want_pin;
		unsigned irq;
	} rows[] = {
		{7, 40, 3, 40}, // taken as INTA, rotated by device 2 at the bridge
		{4, 41, 2, 41}, // INTD + 2 wraps to INTB
		{1, -1, 3, 0},	// nothing mapped
	};
	for (auto r : rows) {
		mapped = {};
		mapped.answer = r.answer;
		f.set_byte(PCI_INTERRUPT_PIN, r.pin);
		pci_assign_irq(dev);
		EXPECT_EQ(mapped.calls, 1);
		EXPECT_EQ(mapped.slot, 3); // the bridge's slot on the root bus
		EXPECT_EQ(mapped.pin, r.want_pin);
		EXPECT_EQ(dev->irq, r.irq);
		EXPECT_EQ(u32(f.byte(PCI_INTERRUPT_LINE)), r.irq);
	}
	mapped = {};
	f.set_byte(PCI_INTERRUPT_PIN, 0);
	pci_assign_irq(dev);
	EXPECT_EQ(mapped.calls, 0); // no pin, no interrupt
	EXPECT_EQ(dev->irq, 0u);
	// Without a mapping the interrupt is left as it was.
	h.bridge()->map_irq = nullptr;
	dev->irq = 77;
	pci_assign_irq(dev);
	EXPECT_EQ(dev->irq, 77u);
}

OVTEST(pci_search, by_class_by_ids_and_by_number)
{
	fake_space s;
	s.add(0, 0).endpoint(0x1234, 1, 0x020000);
	s.add(0, 8).endpoint(0x1234, 2, 0x020001);
	s.add(0, 16).endpoint(0x5678, 3, 0x020000);
	fake_host h(s);
	struct pci_dev *a = h.dev(0, 0), *c = h.dev(0, 16);
	// The full 24-bit class: 0x020001 is not a 0x020000.
	struct pci_dev *d = pci_get_class(0x020000, nullptr);
	EXPECT_TRUE(d == a);
	d = pci_get_class(0x020000, d);
	EXPECT_TRUE(d == c);
	d = pci_get_class(0x020000, d);
	EXPECT_FALSE(d);
	d = pci_get_device(0x1234, 2, nullptr);
	EXPECT_TRUE(d == h.dev(0, 8));
	pci_dev_put(d);
	d = pci_get_domain_bus_and_slot(0, 0, 16);
	EXPECT_TRUE(d == c);
	pci_dev_put(d);
	EXPECT_FALSE(pci_get_domain_bus_and_slot(1, 0, 16));
	EXPECT_TRUE(pci_find_bus(0, 0) == h.root());
	EXPECT_FALSE(pci_find_bus(1, 0)); // another domain has no bus 0
	const struct pci_device_id present[] = {{PCI_DEVICE(0x5678, 3)}, {}};
	const struct pci_device_id absent[] = {{PCI_DEVICE(0x5678, 4)}, {}};
	EXPECT_EQ(pci_dev_present(present), 1);
	EXPECT_EQ(pci_dev_present(absent), 0);
}
