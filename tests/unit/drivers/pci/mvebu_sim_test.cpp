// The Marvell PCIe host on the simulated board's own port, with the
// simulator's link up (the run "unit.sim.pcie"; elsewhere the cases do
// nothing): the scan through the port's configuration registers finds the
// test endpoint, the bridge's bus number reaches the port, enabling the
// endpoint opens its bridge's memory window as MBus windows, the
// bridge's bus reset reaches the endpoint as the port's hot reset, and a
// sleep of the endpoint leaves it placed as it was.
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

// Secondary Bus Reset on the port's bridge is the port's hot reset: the
// endpoint loses its whole configuration, and a function reset that has
// only the bus reset left puts its BARs and Command back.  (The MBus
// windows here are the fixture's, so only configuration space is seen.)
OVTEST(pci_sim, a_bus_reset_of_the_port_resets_the_endpoint)
{
	if (!kirkwood_link_up())
		return;
	mvebu_probe p(pcitest::ready);
	p.probe();
	ASSERT_TRUE(p.pdev && p.pdev->dev.driver);
	struct pci_bus *bus1 = pci_find_bus(0, 1);
	ASSERT_TRUE(bus1);
	struct pci_dev *ep = pci_get_slot(bus1, 0);
	ASSERT_TRUE(ep && ep->bus->self && ep->msi_cap);
	ASSERT_EQ(pci_enable_device(ep), 0);
	u32 bar0 = 0, msi_addr = 0;
	u16 cmd = 0;
	auto look = [&] {
		pci_read_config_dword(ep, PCI_BASE_ADDRESS_0, &bar0);
		pci_read_config_word(ep, PCI_COMMAND, &cmd);
		pci_read_config_dword(ep, ep->msi_cap + 4, &msi_addr);
	};
	look();
	const u32 placed = bar0;
	ASSERT_NE(placed & PCI_BASE_ADDRESS_MEM_MASK, 0u);
	ASSERT_EQ(cmd & PCI_COMMAND_MEMORY, u16(PCI_COMMAND_MEMORY));

	t->context = "the bridge's bus reset alone";
	slow_dev = ep->bus->self;
	run_slow([] { slow_ret = pci_bridge_secondary_bus_reset(slow_dev); });
	EXPECT_EQ(slow_ret, 0);
	look();
	EXPECT_EQ(bar0 & PCI_BASE_ADDRESS_MEM_MASK, 0u);
	EXPECT_EQ(cmd & PCI_COMMAND_MEMORY, 0);
	u16 bridge_ctl = 0;
	pci_read_config_word(ep->bus->self, PCI_BRIDGE_CONTROL, &bridge_ctl);
	EXPECT_EQ(bridge_ctl & PCI_BRIDGE_CTL_BUS_RESET, 0);
	EXPECT_EQ(*reinterpret_cast<volatile u32 *>(0xf1041a00) & (1u << 24), 0u); // the link let go
	pci_write_config_dword(ep, PCI_BASE_ADDRESS_0, placed);
	pci_write_config_word(ep, PCI_COMMAND, PCI_COMMAND_MEMORY);

	t->context = "a function reset left with the bus reset only";
	// MSI is off: its message address (+4) is not put back, and shows
	// the reset.
	pci_write_config_dword(ep, ep->msi_cap + 4, 0xfee00000);
	ep->dev_flags |= PCI_DEV_FLAGS_NO_FLR_RESET | PCI_DEV_FLAGS_NO_PM_RESET;
	slow_dev = ep;
	run_slow([] { slow_ret = pci_reset_function(slow_dev); });
	EXPECT_EQ(slow_ret, 0);
	look();
	EXPECT_EQ(bar0, placed);
	EXPECT_EQ(cmd & PCI_COMMAND_MEMORY, u16(PCI_COMMAND_MEMORY));
	EXPECT_EQ(msi_addr, 0u);
	ep->dev_flags &= ~(PCI_DEV_FLAGS_NO_FLR_RESET | PCI_DEV_FLAGS_NO_PM_RESET);
	pci_disable_device(ep);
	pci_dev_put(ep);
}

// A driver's own sleep of the endpoint and its way back: D3hot, wake-up
// left unarmed (the endpoint has no PME); back in D0 the BARs its soft
// reset lost are placed again, decoding as before.
OVTEST(pci_sim, the_endpoint_asleep_and_awake)
{
	if (!kirkwood_link_up())
		return;
	mvebu_probe p(pcitest::ready);
	p.probe();
	ASSERT_TRUE(p.pdev && p.pdev->dev.driver);
	struct pci_bus *bus1 = pci_find_bus(0, 1);
	ASSERT_TRUE(bus1);
	struct pci_dev *ep = pci_get_slot(bus1, 0);
	ASSERT_TRUE(ep && ep->pm_cap);
	ASSERT_EQ(pci_enable_device(ep), 0);
	u32 bar0 = 0, bar2 = 0, bar4 = 0;
	u16 cmd = 0, pmcsr = 0;
	auto look = [&] {
		pci_read_config_dword(ep, PCI_BASE_ADDRESS_0, &bar0);
		pci_read_config_dword(ep, PCI_BASE_ADDRESS_2, &bar2);
		pci_read_config_dword(ep, PCI_BASE_ADDRESS_0 + 16, &bar4);
		pci_read_config_word(ep, PCI_COMMAND, &cmd);
		pci_read_config_word(ep, ep->pm_cap + PCI_PM_CTRL, &pmcsr);
	};
	look();
	const u32 placed0 = bar0, placed2 = bar2, placed4 = bar4;
	const u16 command = cmd;
	ASSERT_NE(placed0 & PCI_BASE_ADDRESS_MEM_MASK, 0u);
	ASSERT_NE(placed2 & PCI_BASE_ADDRESS_MEM_MASK, 0u);

	slow_dev = ep;
	run_slow([] { slow_ret = pci_prepare_to_sleep(slow_dev); });
	EXPECT_EQ(slow_ret, 0);
	look();
	EXPECT_EQ(pmcsr & PCI_PM_CTRL_STATE_MASK, PCI_D3hot);
	EXPECT_EQ(ep->current_state, PCI_D3hot);
	EXPECT_FALSE(ep->wakeup_prepared);

	run_slow([] { slow_ret = pci_back_from_sleep(slow_dev); });
	EXPECT_EQ(slow_ret, 0);
	look();
	EXPECT_EQ(pmcsr & PCI_PM_CTRL_STATE_MASK, PCI_D0);
	EXPECT_EQ(ep->current_state, PCI_D0);
	EXPECT_EQ(bar0, placed0);
	EXPECT_EQ(bar2, placed2);
	EXPECT_EQ(bar4, placed4);
	EXPECT_EQ(cmd, command);
	pci_disable_device(ep);
	pci_dev_put(ep);
}
