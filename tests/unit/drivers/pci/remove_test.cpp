// Announcing and taking away: functions are announced once however often
// their bus is, a hierarchy behind a bridge is stopped deepest and
// last-found first, its bus goes after its functions and every BAR and
// window it held leaves the resource tree; a rescan brings it back.
#include "pci_fixture.h"

#include <ovrin/ioport.h>

using namespace pcitest;

namespace {

struct {
	int probes;
	int removes;
	char order[64];
} rlog;

int rprobe(struct pci_dev *dev, const struct pci_device_id *)
{
	rlog.probes++;
	return 0;
}

void rremove(struct pci_dev *dev)
{
	rlog.removes++;
	// Each function's devfn and bus as "bus.slot " in the order removed.
	size_t n = strlen(rlog.order);
	if (n + 5 < sizeof(rlog.order)) {
		rlog.order[n] = static_cast<char>('0' + dev->bus->number);
		rlog.order[n + 1] = '.';
		rlog.order[n + 2] = static_cast<char>('0' + PCI_SLOT(dev->devfn));
		rlog.order[n + 3] = ' ';
		rlog.order[n + 4] = '\0';
	}
}

const struct pci_device_id rids[] = {
	{PCI_DEVICE(0x1234, PCI_ANY_ID)},
	{},
};

// Children of a resource, counted.
unsigned children(const struct resource *r)
{
	unsigned n = 0;
	for (const struct resource *c = r->child; c; c = c->sibling)
		n++;
	return n;
}

} // namespace

OVTEST(pci_remove, a_bridge_goes_with_everything_behind_it_and_comes_back_on_rescan)
{
	fake_space s;
	// A conventional bridge (its whole bus is probed) with two endpoints
	// behind it, and one endpoint beside it on the root bus.
	s.add(0, PCI_DEVFN(0, 0)).bridge(0x1011, 0x0024);
	s.add(0, PCI_DEVFN(2, 0)).endpoint(0x1234, 3).bar(0, 0, 0x1000);
	s.add(1, PCI_DEVFN(0, 0)).endpoint(0x1234, 1).bar(0, 0, 0x1000).bar(1, PCI_BASE_ADDRESS_SPACE_IO, 0x100);
	s.add(1, PCI_DEVFN(4, 0)).endpoint(0x1234, 2).bar(0, 0, 0x1000);
	fake_host h(s);
	h.assign();

	rlog = {};
	struct pci_driver drv = {};
	drv.name = "pci-rdrv";
	drv.id_table = rids;
	drv.probe = rprobe;
	drv.remove = rremove;
	ASSERT_EQ(pci_register_driver(&drv), 0);
	EXPECT_EQ(rlog.probes, 0); // scanned, not announced: nothing binds

	pci_bus_add_devices(h.root());
	EXPECT_EQ(rlog.probes, 3);
	pci_bus_add_devices(h.root());
	EXPECT_EQ(rlog.probes, 3); // announced once

	struct pci_dev *bridge = h.dev(0, 0), *beside = h.dev(0, PCI_DEVFN(2, 0));
	ASSERT_TRUE(bridge && beside && bridge->subordinate);
	ASSERT_TRUE(pci_find_bus(0, 1));
	// The host's windows: memory holds the bridge's window and the BAR
	// beside it, ports the bridge's I/O window.
	EXPECT_EQ(children(&h.mem_), 2u);
	EXPECT_EQ(children(&h.io_), 1u);

	pci_stop_and_remove_bus_device_locked(bridge);
	EXPECT_STREQ(rlog.order, "1.4 1.0 ");
	EXPECT_EQ(rlog.removes, 2);
	EXPECT_FALSE(pci_find_bus(0, 1));
	EXPECT_FALSE(h.dev(0, 0));
	EXPECT_TRUE(h.dev(0, PCI_DEVFN(2, 0)) == beside);
	EXPECT_TRUE(beside->driver == &drv); // untouched
	EXPECT_EQ(children(&h.mem_), 1u);
	EXPECT_EQ(children(&h.io_), 0u);

	// Back: the bridge and its bus scanned, placed and announced again;
	// the function beside it is not announced twice.
	pci_lock_rescan_remove();
	pci_rescan_bus(h.root());
	pci_unlock_rescan_remove();
	EXPECT_EQ(rlog.probes, 5);
	ASSERT_TRUE(pci_find_bus(0, 1));
	struct pci_dev *again = h.dev(1, PCI_DEVFN(4, 0));
	ASSERT_TRUE(again);
	EXPECT_TRUE(again->driver == &drv);
	EXPECT_TRUE(again->resource[0].parent);
	EXPECT_EQ(children(&h.mem_), 2u);

	pci_unregister_driver(&drv);
	EXPECT_EQ(rlog.removes, 5);
}
