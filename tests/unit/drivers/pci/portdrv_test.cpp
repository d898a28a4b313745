// The PCI Express port driver: which services a port gets, their children's
// names and interrupts (message-signalled at the port's message number,
// INTx, or hot-plug alone without one), the boot option that keeps the
// driver away, and a service driver binding a child.
#include "msi_fixture.h"

#include <ovrin/errno.h>
#include <ovrin/string.h>

using namespace pcitest;

namespace {

// A PCI Express port at 00:00.0 of this type: its interrupt message number
// msgnum, MSI with 2^msi_log2 vectors at 0x60 unless msi_log2 is negative,
// a hot-plug slot, Link Bandwidth Notification.
fake_fn &port(fake_space &s, int type, int msgnum, int msi_log2, bool hotplug, bool lbnc)
{
	fake_fn &f = s.add(0, 0).bridge(0x11ab, 0x7846);
	f.pcie(type, 2, static_cast<u16>(msgnum << 9 | (hotplug ? PCI_EXP_FLAGS_SLOT : 0)));
	if (hotplug) {
		f.reg(0x40 + PCI_EXP_SLTCAP) = PCI_EXP_SLTCAP_HPC;
		f.reg(0x40 + PCI_EXP_SLTCTL) = PCI_EXP_SLTCTL_CCIE | PCI_EXP_SLTCTL_HPIE | 0x0001;
		f.wmask[(0x40 + PCI_EXP_SLTCTL) / 4] = 0xffff;
	}
	if (lbnc)
		f.reg(0x40 + PCI_EXP_LNKCAP) = PCI_EXP_LNKCAP_LBNC | 0x11;
	if (msi_log2 >= 0) {
		f.set_byte(0x41, 0x60);
		f.cap(0x60, PCI_CAP_ID_MSI, 0);
		f.reg(0x60) |= u32(msi_log2 << 1) << 16;
		f.wmask[0x60 / 4] = u32(PCI_MSI_FLAGS_ENABLE | PCI_MSI_FLAGS_QSIZE) << 16;
		f.wmask[0x64 / 4] = ~0u;
		f.wmask[0x68 / 4] = 0xffff;
	}
	return f;
}

struct child_seen {
	char names[PCIE_PORT_DEVICE_MAXSERVICES][40];
	int irqs[PCIE_PORT_DEVICE_MAXSERVICES];
	int n;
};

int note_child(struct device *dev, void *data)
{
	auto *seen = static_cast<struct child_seen *>(data);
	if (dev->bus != &pcie_port_bus_type || seen->n == PCIE_PORT_DEVICE_MAXSERVICES)
		return 0;
	const char *name = dev_name(dev);
	const char *tail = strrchr(name, ':');
	strscpy(seen->names[seen->n], tail ? tail + 1 : name, sizeof seen->names[0]);
	seen->irqs[seen->n++] = to_pcie_device(dev)->irq;
	return 0;
}

struct child_seen children_of(struct pci_dev *dev)
{
	struct child_seen seen = {};
	device_for_each_child(&dev->dev, &seen, note_child);
	return seen;
}

} // namespace

// Interrupt sets of a Root Port and of a Downstream Port: the services'
// vector is the one the message number names, so MSI that grants fewer
// falls back to INTx, MSI that grants more is asked again for exactly
// that many; without any interrupt only hot-plug (which polls) is kept,
// and a port left with nothing is not bound.  A port the host grants
// nothing is bound without children.
OVTEST(pcie_portdrv, services_and_their_interrupts)
{
	enum irq_kind { NONE, INTX, MSI_AT_MSGNUM };
	struct {
		const char *what;
		int type, msgnum, msi_log2;
		bool hotplug, lbnc, native_pme, intx;
		int probe;		 // 0: bound, else not bound
		const char *children[3]; // name tails in order
		irq_kind irq;
		unsigned msi_vectors; // enabled at the end (0: MSI off)
	} const rows[] = {
		{"MSI grants 1, message 2", 4, 2, 0, false, false, true, true, 0, {"pcie001"}, INTX, 0},
		{"MSI grants 4, message 1",
		 4,
		 1,
		 2,
		 false,
		 true,
		 true,
		 true,
		 0,
		 {"pcie001", "pcie010"},
		 MSI_AT_MSGNUM,
		 2},
		{"MSI grants 2, message 1",
		 4,
		 1,
		 1,
		 true,
		 false,
		 true,
		 true,
		 0,
		 {"pcie001", "pcie004"},
		 MSI_AT_MSGNUM,
		 2},
		{"no interrupt, hot-plug", 4, 0, -1, true, false, true, false, 0, {"pcie004"}, NONE, 0},
		{"no interrupt, PME only", 4, 0, -1, false, false, true, false, -ENODEV, {}, NONE, 0},
		{"nothing granted", 4, 0, -1, false, false, false, true, 0, {}, NONE, 0},
		{"downstream port", 6, 0, 0, true, true, true, true, 0, {"pcie204", "pcie210"}, MSI_AT_MSGNUM, 1},
	};
	for (const auto &r : rows) {
		t->context = r.what;
		fake_space s;
		fake_fn &f = port(s, r.type, r.msgnum, r.msi_log2, r.hotplug, r.lbnc);
		fake_host h(s);
		h.bridge()->native_pme = r.native_pme;
		h.assign();
		struct pci_dev *dev = h.dev(0, 0);
		ASSERT_TRUE(dev);
		dev->irq = r.intx ? 42 : 0;
		msi_controller msi(dev);

		ASSERT_EQ(pcie_portdrv_init(), 0);
		pci_bus_add_devices(h.root());
		EXPECT_EQ(dev->driver == &pcie_portdriver, r.probe == 0);
		EXPECT_EQ(pci_is_enabled(dev), r.probe == 0);
		struct child_seen seen = children_of(dev);
		int want = 0;
		while (want < 3 && r.children[want])
			want++;
		EXPECT_EQ(seen.n, want);
		for (int i = 0; i < want && i < seen.n; i++) {
			EXPECT_STREQ(seen.names[i], r.children[i]);
			int irq = r.irq == INTX ? 42 : r.irq == MSI_AT_MSGNUM ? pci_irq_vector(dev, r.msgnum) : -1;
			EXPECT_EQ(seen.irqs[i], irq);
		}
		EXPECT_EQ(bool(dev->msi_enabled), r.msi_vectors != 0);
		if (r.msi_vectors)
			EXPECT_EQ((f.reg(0x60) >> 16 & PCI_MSI_FLAGS_QSIZE) >> 4, u32(__builtin_ctz(r.msi_vectors)));
		if (r.hotplug) // the port's own interrupts are off until a driver wants them
			EXPECT_EQ(f.reg(0x40 + PCI_EXP_SLTCTL) & 0xffff, 0x0001u);
		if (r.probe == 0)
			EXPECT_TRUE(dev->state_saved);

		pci_unregister_driver(&pcie_portdriver);
		EXPECT_EQ(children_of(dev).n, 0);
		EXPECT_FALSE(pci_is_enabled(dev));
		EXPECT_FALSE(dev->msi_enabled);
	}
	t->context = nullptr;
}

namespace {

struct pme_service {
	static inline int probes, removes;
	static inline struct pcie_device *bound;
	static int probe(struct pcie_device *dev)
	{
		probes++;
		bound = dev;
		return 0;
	}
	static void remove(struct pcie_device *dev)
	{
		removes++;
		if (bound == dev)
			bound = nullptr;
	}
};

} // namespace

// A service driver binds the child of its service; "pcie_ports=compat"
// keeps the port driver and service drivers from registering at all.
OVTEST(pcie_portdrv, service_drivers_and_compat)
{
	fake_space s;
	port(s, PCI_EXP_TYPE_ROOT_PORT, 0, -1, true, true);
	fake_host h(s);
	h.assign();
	struct pci_dev *dev = h.dev(0, 0);
	ASSERT_TRUE(dev);
	dev->irq = 42;

	static struct pcie_port_service_driver pme = {};
	pme.name = "testpme";
	pme.probe = pme_service::probe;
	pme.remove = pme_service::remove;
	pme.port_type = PCIE_ANY_PORT;
	pme.service = PCIE_PORT_SERVICE_PME;
	pme_service::probes = pme_service::removes = 0;

	char opt[] = "compat";
	pcie_port_setup(opt);
	EXPECT_EQ(pcie_portdrv_init(), -EACCES);
	EXPECT_EQ(pcie_port_service_register(&pme), -ENODEV);
	pci_bus_add_devices(h.root());
	EXPECT_EQ(dev->driver, nullptr);
	EXPECT_EQ(children_of(dev).n, 0);
	pcie_ports_disabled = false;

	ASSERT_EQ(pcie_portdrv_init(), 0);
	ASSERT_EQ(dev->driver, &pcie_portdriver);
	EXPECT_EQ(children_of(dev).n, 3);
	EXPECT_EQ(pcie_port_find_device(dev, PCIE_PORT_SERVICE_PME), nullptr); // no driver yet
	ASSERT_EQ(pcie_port_service_register(&pme), 0);
	EXPECT_EQ(pme_service::probes, 1);
	ASSERT_TRUE(pme_service::bound);
	EXPECT_EQ(pme_service::bound->service, u32(PCIE_PORT_SERVICE_PME));
	EXPECT_EQ(pme_service::bound->port, dev);
	EXPECT_EQ(pcie_port_find_device(dev, PCIE_PORT_SERVICE_PME), &pme_service::bound->device);
	EXPECT_EQ(pcie_port_find_device(dev, PCIE_PORT_SERVICE_HP), nullptr);

	// The port going takes its children, unbinding the service first.
	pci_unregister_driver(&pcie_portdriver);
	EXPECT_EQ(pme_service::removes, 1);
	EXPECT_EQ(pme_service::bound, nullptr);
	pcie_port_service_unregister(&pme);

	char native[] = "native";
	pcie_port_setup(native);
	EXPECT_TRUE(pcie_ports_native);
	pcie_ports_native = false;
}
