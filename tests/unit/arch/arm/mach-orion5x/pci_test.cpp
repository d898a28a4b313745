// The Orion5x hosts' configuration accessors on memory standing in for the
// PCIe block, its configuration window and the conventional bridge: which
// devices are there (0x86 and all ones otherwise, with no cycle), the
// address words the cycles use, the lanes of narrow reads and writes, and
// the write sizes refused (0x87).
#include "ovtest.h"
#include "../../../../../arch/arm/mach-orion5x/orion5x.h"

#include <ovrin/pci.h>
#include <ovrin/string.h>

namespace {

constexpr unsigned PCIE_CONF_ADDR = 0x18f8 / 4, PCIE_CONF_DATA = 0x18fc / 4, PCIE_STATUS = 0x1a04 / 4;
constexpr unsigned PCI_CONF_ADDR = 0xc78 / 4, PCI_CONF_DATA = 0xc7c / 4, PCI_P2P = 0x1d14 / 4;
constexpr u32 UNTOUCHED = 0x5a5a5a5a;

alignas(8) u32 pcie[0x2000 / 4];
alignas(8) u32 window[0x4000 / 4];
alignas(8) u32 pci[0x2000 / 4];

// The blocks at memory of the test's own: link down or up, the
// conventional bridge's own bus number 1 (device 0).
struct hosts {
	void __iomem *saved[3] = {orion5x_pcie_base, orion5x_pcie_wa_base, orion5x_pci_base};
	explicit hosts(bool link_up)
	{
		memset(pcie, 0, sizeof pcie);
		memset(window, 0, sizeof window);
		memset(pci, 0, sizeof pci);
		pcie[PCIE_STATUS] = link_up ? 0 : 1;
		pcie[PCIE_CONF_ADDR] = UNTOUCHED;
		pcie[PCIE_CONF_DATA] = 0x12345678;
		pci[PCI_P2P] = 1u << 16;
		pci[PCI_CONF_ADDR] = UNTOUCHED;
		pci[PCI_CONF_DATA] = 0x87654321;
		orion5x_pcie_base = pcie;
		orion5x_pcie_wa_base = window;
		orion5x_pci_base = pci;
	}
	~hosts()
	{
		orion5x_pcie_base = saved[0];
		orion5x_pcie_wa_base = saved[1];
		orion5x_pci_base = saved[2];
	}
};

struct pci_bus bus0 = {.number = 0}, bus1 = {.number = 1}, bus2 = {.number = 2};

} // namespace

OVTEST(orion5x_pci, pcie_reads_of_devices_not_there)
{
	const struct {
		const char *row;
		bool link_up;
		struct pci_bus *bus;
		unsigned int devfn;
		bool there;
	} rows[] = {
		{"the root complex, link down", false, &bus0, PCI_DEVFN(0, 0), true},
		{"bus 0 device 1, link down", false, &bus0, PCI_DEVFN(1, 0), false},
		{"bus 1, link down", false, &bus1, PCI_DEVFN(0, 0), false},
		{"bus 0 device 1, link up", true, &bus0, PCI_DEVFN(1, 0), true},
		{"bus 0 device 2, link up", true, &bus0, PCI_DEVFN(2, 0), false},
		{"bus 1 device 5, link up", true, &bus1, PCI_DEVFN(5, 0), true},
	};
	for (const auto &r : rows) {
		t->context = r.row;
		hosts h(r.link_up);
		u32 v = 0;
		EXPECT_EQ(pcie_rd_conf(r.bus, r.devfn, 0, 4, &v), r.there ? 0 : PCIBIOS_DEVICE_NOT_FOUND);
		EXPECT_EQ(v, r.there ? 0x12345678u : 0xffffffffu);
		// No cycle for a device not there.
		EXPECT_EQ(pcie[PCIE_CONF_ADDR] == UNTOUCHED, !r.there);
		v = 0;
		EXPECT_EQ(pcie_rd_conf_wa(r.bus, r.devfn, 0, 4, &v), r.there ? 0 : PCIBIOS_DEVICE_NOT_FOUND);
		if (!r.there)
			EXPECT_EQ(v, 0xffffffffu);
		EXPECT_EQ(pcie_wr_conf(r.bus, r.devfn, 4, 2, 7), r.there ? 0 : PCIBIOS_DEVICE_NOT_FOUND);
	}
}

OVTEST(orion5x_pci, pcie_cycles_and_lanes)
{
	hosts h(true);
	u32 v;
	// Bus, device, function, register and extended register in the
	// address word, enable bit set.
	EXPECT_EQ(pcie_rd_conf(&bus1, PCI_DEVFN(3, 5), 0x144, 4, &v), 0);
	EXPECT_EQ(pcie[PCIE_CONF_ADDR], 0x80000000u | 1u << 24 | 1u << 16 | 3u << 11 | 5u << 8 | 0x44);
	EXPECT_EQ(pcie_rd_conf(&bus0, PCI_DEVFN(1, 0), 0x0e, 1, &v), 0);
	EXPECT_EQ(v, 0x34u);
	EXPECT_EQ(pcie_rd_conf(&bus0, PCI_DEVFN(1, 0), 0x0a, 2, &v), 0);
	EXPECT_EQ(v, 0x1234u);

	// Through the window: the same fields as the offset, no enable bit.
	window[(1u << 11 | 0x08) / 4] = 0xabcd0102;
	EXPECT_EQ(pcie_rd_conf_wa(&bus0, PCI_DEVFN(1, 0), 0x0b, 1, &v), 0);
	EXPECT_EQ(v, 0xabu);
	// Beyond the first 256 bytes the window has nothing.
	EXPECT_EQ(pcie_rd_conf_wa(&bus0, PCI_DEVFN(1, 0), 0x100, 4, &v), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_EQ(v, 0xffffffffu);

	// Writes: the lane of the offset, sizes other than 1, 2 and 4 refused.
	EXPECT_EQ(pcie_wr_conf(&bus0, PCI_DEVFN(1, 0), 0x06, 2, 0xbeef), 0);
	EXPECT_EQ(pcie[PCIE_CONF_DATA], 0xbeef5678u);
	EXPECT_EQ(pcie_wr_conf(&bus0, PCI_DEVFN(1, 0), 0x05, 1, 0x99), 0);
	EXPECT_EQ(pcie[PCIE_CONF_DATA], 0xbeef9978u);
	EXPECT_EQ(pcie_wr_conf(&bus0, PCI_DEVFN(1, 0), 0x04, 3, 0), PCIBIOS_BAD_REGISTER_NUMBER);
	EXPECT_EQ(pcie[PCIE_CONF_DATA], 0xbeef9978u);
}

OVTEST(orion5x_pci, conventional_accesses)
{
	hosts h(false);
	u32 v;
	// Function 5 of a device on a bus behind the bridge: all three
	// function bits reach the address word.
	EXPECT_EQ(orion5x_pci_rd_conf(&bus2, PCI_DEVFN(3, 5), 0x10, 4, &v), 0);
	EXPECT_EQ(pci[PCI_CONF_ADDR], 0x80000000u | 2u << 16 | 3u << 11 | 5u << 8 | 0x10);
	EXPECT_EQ(v, 0x87654321u);
	EXPECT_EQ(orion5x_pci_rd_conf(&bus2, PCI_DEVFN(3, 5), 0x13, 1, &v), 0);
	EXPECT_EQ(v, 0x87u);

	// On the bridge's own bus, device 0 has function 0 only.
	pci[PCI_CONF_ADDR] = UNTOUCHED;
	EXPECT_EQ(orion5x_pci_rd_conf(&bus1, PCI_DEVFN(0, 5), 0, 4, &v), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_EQ(v, 0xffffffffu);
	EXPECT_EQ(orion5x_pci_wr_conf(&bus1, PCI_DEVFN(0, 5), 4, 2, 7), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_EQ(pci[PCI_CONF_ADDR], UNTOUCHED);
	EXPECT_EQ(orion5x_pci_rd_conf(&bus1, PCI_DEVFN(0, 0), 0, 4, &v), 0);
	EXPECT_EQ(orion5x_pci_rd_conf(&bus1, PCI_DEVFN(7, 5), 0, 4, &v), 0);

	// A 3-byte write is refused with nothing written; the others take
	// their lanes.
	pci[PCI_CONF_ADDR] = UNTOUCHED;
	EXPECT_EQ(orion5x_pci_wr_conf(&bus2, PCI_DEVFN(3, 0), 0x04, 3, 0xffffff), PCIBIOS_BAD_REGISTER_NUMBER);
	EXPECT_EQ(pci[PCI_CONF_ADDR], UNTOUCHED);
	EXPECT_EQ(pci[PCI_CONF_DATA], 0x87654321u);
	EXPECT_EQ(orion5x_pci_wr_conf(&bus2, PCI_DEVFN(3, 0), 0x06, 2, 0x0280), 0);
	EXPECT_EQ(pci[PCI_CONF_DATA], 0x02804321u);
	EXPECT_EQ(orion5x_pci_wr_conf(&bus2, PCI_DEVFN(3, 0), 0x04, 4, 0x00000007), 0);
	EXPECT_EQ(pci[PCI_CONF_DATA], 0x00000007u);
}

OVTEST(orion5x_pci, pcie_interrupt_for_buses_behind_the_link)
{
	hosts h(true);
	struct pci_dev link_dev = {.bus = &bus0}, slot_dev = {.bus = &bus1}, behind = {.bus = &bus2};
	EXPECT_EQ(orion5x_pci_map_irq(&link_dev, 0, 1), 12);
	EXPECT_EQ(orion5x_pci_map_irq(&slot_dev, 7, 1), -1);
	EXPECT_EQ(orion5x_pci_map_irq(&behind, 0, 1), -1);
	// The bridge numbered 3: bus 2 is behind the PCIe link now.
	pci[PCI_P2P] = 3u << 16;
	EXPECT_EQ(orion5x_pci_map_irq(&behind, 0, 1), 12);
}
