// Physical slots: unique names, shared and claimed slots, their files, and
// the functions pointed at them as slots come and go.
#include "pci_fixture.h"

#include <ovrin/err.h>

using namespace pcitest;

namespace {

struct hotplug_slot hp_a, hp_b;

// The name the slots directory shows for slot.
const char *name_of(struct pci_slot *slot)
{
	return kobject_name(&slot->kobj);
}

} // namespace

// A name already taken gets the first free "-N" after it, also past nine
// (the name grows a digit); a slot number asked for again is the same
// slot, counted once more, until a hot-plug driver claims it under its own
// name; a second claim is refused.
OVTEST(pci_slot, names_sharing_and_claims)
{
	fake_space s;
	s.add(0, PCI_DEVFN(5, 0)).endpoint(0x1234, 0x0001);
	fake_host h(s);
	struct pci_bus *bus = h.root();

	struct pci_slot *slots[12];
	for (int i = 0; i < 12; i++) {
		slots[i] = pci_create_slot(bus, 5 + i, "x", nullptr);
		ASSERT_TRUE(!IS_ERR(slots[i]));
	}
	static const char *const want[] = {"x", "x-1", "x-2", "x-9", "x-10", "x-11"};
	static const int at[] = {0, 1, 2, 9, 10, 11};
	for (int i = 0; i < 6; i++)
		EXPECT_STREQ(name_of(slots[at[i]]), want[i]);
	EXPECT_TRUE(dmtest::exists(&pci_slots_kset->kobj, "x-10/address"));

	// Number 5 again, without a hot-plug record: the same slot.
	struct pci_slot *again = pci_create_slot(bus, 5, "other", nullptr);
	EXPECT_EQ(again, slots[0]);
	EXPECT_STREQ(name_of(again), "x");
	pci_destroy_slot(again);
	EXPECT_TRUE(dmtest::exists(&pci_slots_kset->kobj, "x"));
	EXPECT_EQ(h.dev(0, PCI_DEVFN(5, 0))->slot, slots[0]);

	// A claim renames the slot to the hot-plug driver's name.
	struct pci_slot *claimed = pci_create_slot(bus, 5, "hp", &hp_a);
	ASSERT_EQ(claimed, slots[0]);
	EXPECT_STREQ(name_of(claimed), "hp");
	EXPECT_TRUE(dmtest::exists(&pci_slots_kset->kobj, "hp/address"));
	EXPECT_FALSE(dmtest::exists(&pci_slots_kset->kobj, "x"));
	claimed->hotplug = &hp_a; // the hot-plug core's part
	struct pci_slot *second = pci_create_slot(bus, 5, "hp2", &hp_b);
	EXPECT_EQ(PTR_ERR(second), -EBUSY);
	EXPECT_STREQ(name_of(claimed), "hp");

	pci_destroy_slot(claimed);
	for (int i = 0; i < 12; i++)
		pci_destroy_slot(slots[i]);
	EXPECT_FALSE(dmtest::exists(&pci_slots_kset->kobj, "hp"));
	EXPECT_FALSE(dmtest::exists(&pci_slots_kset->kobj, "x-1"));
	EXPECT_TRUE(list_empty(&bus->slots));
	EXPECT_EQ(h.dev(0, PCI_DEVFN(5, 0))->slot, nullptr);
}

// The functions of a slot's device number point to it, those already
// there and those set up later; the last reference clears them.  The
// address names the device number unless the slot is a placeholder.
OVTEST(pci_slot, functions_and_files)
{
	fake_space s;
	fake_fn &f0 = s.add(0, PCI_DEVFN(3, 0)).endpoint(0x1234, 0x0001);
	f0.set_byte(PCI_HEADER_TYPE, 0x80); // multi-function
	s.add(0, PCI_DEVFN(4, 0)).endpoint(0x1234, 0x0002);
	fake_host h(s);
	struct pci_bus *bus = h.root();
	bus->max_bus_speed = PCIE_SPEED_5_0GT;
	bus->cur_bus_speed = PCIE_SPEED_2_5GT;

	struct pci_slot *slot = pci_create_slot(bus, 3, "3", nullptr);
	ASSERT_TRUE(!IS_ERR(slot));
	EXPECT_EQ(h.dev(0, PCI_DEVFN(3, 0))->slot, slot);
	EXPECT_EQ(h.dev(0, PCI_DEVFN(4, 0))->slot, nullptr);

	// A function of that number found later takes the slot at set-up.
	s.add(0, PCI_DEVFN(3, 1)).endpoint(0x1234, 0x0003);
	ASSERT_TRUE(pci_scan_single_device(bus, PCI_DEVFN(3, 1)));
	EXPECT_EQ(h.dev(0, PCI_DEVFN(3, 1))->slot, slot);

	struct pci_slot *ph = pci_create_slot(bus, -1, "3", nullptr);
	ASSERT_TRUE(!IS_ERR(ph));
	EXPECT_NE(ph, slot);
	EXPECT_EQ(ph->number, 0xff);

	struct {
		const char *path, *text;
	} const rows[] = {
		{"3/address", "0000:00:03\n"},
		{"3-1/address", "0000:00\n"},
		{"3/max_bus_speed", "5.0 GT/s PCIe\n"},
		{"3/cur_bus_speed", "2.5 GT/s PCIe\n"},
	};
	char buf[64];
	for (const auto &r : rows) {
		EXPECT_GT(dmtest::read(&pci_slots_kset->kobj, r.path, buf, sizeof(buf)), 0);
		EXPECT_STREQ(buf, r.text);
	}
	EXPECT_EQ(dmtest::write(&pci_slots_kset->kobj, "3/address", "x"), -EACCES);

	pci_destroy_slot(ph);
	pci_destroy_slot(slot);
	EXPECT_EQ(h.dev(0, PCI_DEVFN(3, 0))->slot, nullptr);
	EXPECT_EQ(h.dev(0, PCI_DEVFN(3, 1))->slot, nullptr);
	EXPECT_TRUE(list_empty(&bus->slots));
}
