// The Marvell PCIe host on the simulated board's own port, with the
// simulator's link up (the run "unit.sim.pcie"; elsewhere the cases do
// nothing): the scan through the port's configuration registers finds the
// test endpoint, the bridge's bus number reaches the port, and enabling
// the endpoint opens its bridge's memory window as MBus windows.
#include "pci_fixture.h"
#include "mvebu_probe.h"

using namespace pcitest;

OVTEST(pci_sim, the_controller_finds_and_places_the_endpoint_behind_its_link)
{
	if (!kirkwood_link_up())
		return;
	mvebu_probe p(pcitest::ready);
	ovtest_capture_start();
	p.probe();
	ovtest_capture_stop();
	ASSERT_TRUE(p.pdev && p.pdev->dev.driver);
	EXPECT_LOGGED("PCI host bridge to bus 0000:00");
	EXPECT_LOGGED("pci 0000:00:01.0: [11ab:6281] type 01 class 0x060400");
	EXPECT_LOGGED("pci 0000:01:00.0: [c0de:0066] type 00 class 0xff0000");
	EXPECT_LOGGED("pci 0000:01:00.0: reg 0x18: [mem 0x00000000-0x001fffff 64bit pref]");
	EXPECT_EQ((*reinterpret_cast<volatile u32 *>(0xf1041a04) >> 8) & 0xff, 1u); // the port's own bus

	struct pci_bus *bus1 = pci_find_bus(0, 1);
	ASSERT_TRUE(bus1);
	u32 id;
	EXPECT_EQ(pci_bus_read_config_dword(bus1, 0, PCI_VENDOR_ID, &id), 0);
	EXPECT_EQ(id, 0x0066c0deu);
	EXPECT_EQ(pci_bus_read_config_dword(bus1, PCI_DEVFN(1, 0), PCI_VENDOR_ID, &id), 0);
	EXPECT_EQ(id, 0xffffffffu); // nothing else behind the link

	struct pci_dev *ep = pci_get_slot(bus1, 0);
	ASSERT_TRUE(ep);
	EXPECT_TRUE(ep->resource[0].parent && ep->resource[2].parent);
	EXPECT_EQ(pci_enable_device(ep), 0);
	u16 cmd;
	pci_read_config_word(ep, PCI_COMMAND, &cmd);
	EXPECT_EQ(cmd & PCI_COMMAND_MEMORY, u16(PCI_COMMAND_MEMORY));
	// The bridge's 3 MiB window: 2 MiB and 1 MiB MBus windows.
	u32 size;
	u8 target, attr;
	ASSERT_TRUE(mvebu_mbus_get_io_win_info(0xc0000000, &size, &target, &attr) >= 0);
	EXPECT_EQ(size, 0x200000u);
	EXPECT_EQ(target, 4);
	EXPECT_EQ(attr, 0xe8);
	ASSERT_TRUE(mvebu_mbus_get_io_win_info(0xc0200000, &size, &target, &attr) >= 0);
	EXPECT_EQ(size, 0x100000u);
	pci_disable_device(ep);
	pci_dev_put(ep);
}
