// The Marvell PCIe host on a port whose registers are memory words of the
// test: configuration cycles routed to the emulated bridge, to the link
// or to nobody, with bad sizes refused; bridge windows opened as MBus
// windows (on the MBus of the Orion test tree) in power-of-two pieces,
// largest first, and closed with memory decoding; resource placement on
// bus 0.
#include "pci_fixture.h"
#include "../irqchip/orion_fixture.h"
#include "../../../../drivers/pci/controller/pci-mvebu.h"

#include <ovrin/mbus.h>
#include <ovrin/platform_device.h>

using namespace orion_test;

namespace {

alignas(8) u32 port_regs[0x2000 / 4];
constinit struct platform_device fake_pdev;
constinit struct mvebu_pcie fake_pcie;
constinit struct mvebu_pcie_port fake_port;
constinit struct pci_bus bus0, bus1;

u32 &preg(u32 off)
{
	return port_regs[off / 4];
}

// One port at device 1 of bus 0, its link up and its bus 1, with memory
// target 4:0xe8 and (unless no_io) I/O target 4:0xe0 in a 1 MiB aperture.
void make_port(bool no_io = false)
{
	memset(port_regs, 0, sizeof(port_regs));
	memset(&fake_port, 0, sizeof(fake_port));
	memset(&fake_pcie, 0, sizeof(fake_pcie));
	fake_pcie.pdev = &fake_pdev;
	fake_pcie.ports = &fake_port;
	fake_pcie.nports = 1;
	fake_pcie.io = {.start = 0xf2000000, .end = 0xf20fffff, .name = "io", .flags = IORES_TYPE_IO};
	fake_port.base = port_regs;
	fake_port.devfn = PCI_DEVFN(1, 0);
	fake_port.pcie = &fake_pcie;
	fake_port.mem_target = 4;
	fake_port.mem_attr = 0xe8;
	fake_port.io_target = no_io ? ~0u : 4;
	fake_port.io_attr = no_io ? ~0u : 0xe0;
	struct pci_bridge_emul *b = &fake_port.bridge;
	b->conf.vendor = 0x11ab;
	b->conf.device = 0x6281;
	if (!no_io)
		b->conf.iobase = b->conf.iolimit = PCI_IO_RANGE_TYPE_32;
	b->has_pcie = true;
	b->data = &fake_port;
	b->ops = &mvebu_pci_bridge_emul_ops;
	pci_bridge_emul_init(b, PCI_BRIDGE_EMUL_NO_PREFETCHABLE_BAR);
	bus0 = {};
	bus0.sysdata = &fake_pcie;
	bus1 = {};
	bus1.number = 1;
	bus1.sysdata = &fake_pcie;
}

int cfg_write(int where, int size, u32 v)
{
	return mvebu_pcie_ops.write(&bus0, PCI_DEVFN(1, 0), where, size, v);
}

// The MBus window holding a CPU address: its size, or 0 for none.
u32 window_at(phys_addr_t addr, u32 *remap = nullptr)
{
	u32 size;
	u8 target, attr;
	int win = mvebu_mbus_get_io_win_info(addr, &size, &target, &attr);
	if (win < 0)
		return 0;
	if (remap)
		*remap = win < 4 ? regs_at(0xe0004000)[win * 4 + 2] : ~0u;
	return size;
}

class mbus_ready {
public:
	mbus_ready()
	{
		for (int w = 0; w < 8; w++)
			regs_at(0xe0004000)[w * 4] = 0;
		mvebu_mbus_dt_init(false);
	}
	orion_soc soc;
};

} // namespace

// Sizes other than 1, 2 and 4 are refused both ways and store nothing.
OVTEST(pci_mvebu, configuration_cycles_go_to_the_bridge_the_link_or_nobody)
{
	make_port();
	u32 v;
	preg(PCIE_CONF_DATA_OFF) = 0xcafe0001;

	// Bus 0: the emulated bridge, at the port's devfn only.
	EXPECT_EQ(mvebu_pcie_ops.read(&bus0, PCI_DEVFN(1, 0), 0, 4, &v), 0);
	EXPECT_EQ(v, 0x628111abu);
	EXPECT_EQ(mvebu_pcie_ops.read(&bus0, PCI_DEVFN(2, 0), 0, 4, &v), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_EQ(v, 0xffffffffu);
	EXPECT_EQ(mvebu_pcie_ops.read(&bus1, 0, 0, 4, &v), PCIBIOS_DEVICE_NOT_FOUND); // not numbered yet

	// Numbered: the bridge's bus number goes into the port's status.
	EXPECT_EQ(cfg_write(PCI_PRIMARY_BUS, 4, 0x00010100), 0);
	EXPECT_EQ(preg(PCIE_STAT_OFF) & PCIE_STAT_BUS, 0x0100u);
	EXPECT_EQ(mvebu_pcie_ops.read(&bus1, 0, 0x106, 2, &v), 0);
	EXPECT_EQ(v, 0xcafeu);				  // half-word lane of the data register
	EXPECT_EQ(preg(PCIE_CONF_ADDR_OFF), 0x81010004u); // enable, register bits 11..8, bus 1
	v = 0x12345678;
	EXPECT_EQ(mvebu_pcie_ops.read(&bus1, 0, 0x00, 3, &v), PCIBIOS_BAD_REGISTER_NUMBER);
	EXPECT_EQ(v, 0x12345678u);
	EXPECT_EQ(mvebu_pcie_ops.write(&bus1, 0, 0x00, 3, 0), PCIBIOS_BAD_REGISTER_NUMBER);
	EXPECT_EQ(mvebu_pcie_ops.write(&bus1, PCI_DEVFN(0, 2), 0x10, 4, 0xe0000000), 0);
	EXPECT_EQ(preg(PCIE_CONF_ADDR_OFF), 0x80010210u);
	EXPECT_EQ(preg(PCIE_CONF_DATA_OFF), 0xe0000000u);

	bus1.number = 2;
	EXPECT_EQ(mvebu_pcie_ops.read(&bus1, 0, 0, 4, &v), PCIBIOS_DEVICE_NOT_FOUND); // beyond the port
	bus1.number = 1;
	preg(PCIE_STAT_OFF) |= PCIE_STAT_LINK_DOWN;
	EXPECT_EQ(mvebu_pcie_ops.read(&bus1, 0, 0, 4, &v), PCIBIOS_DEVICE_NOT_FOUND);
	EXPECT_EQ(v, 0xffffffffu);
	preg(PCIE_STAT_OFF) &= ~PCIE_STAT_LINK_DOWN;
	fake_port.base = nullptr;
	EXPECT_EQ(mvebu_pcie_ops.read(&bus0, PCI_DEVFN(1, 0), 0, 4, &v), PCIBIOS_DEVICE_NOT_FOUND); // a dead port
	fake_port.base = port_regs;
	pci_bridge_emul_cleanup(&fake_port.bridge);
}

OVTEST(pci_mvebu, the_capability_shows_the_hardware_with_what_a_root_port_lacks_masked)
{
	make_port();
	preg(PCIE_CAP_PCIEXP + PCI_EXP_DEVCTL) = 0x0000201f;
	preg(PCIE_CAP_PCIEXP + PCI_EXP_LNKCAP) = 0x0007fc11;
	u32 v;
	mvebu_pcie_ops.read(&bus0, PCI_DEVFN(1, 0), 0x40 + PCI_EXP_DEVCTL, 2, &v);
	EXPECT_EQ(v, 0x2010u); // error reporting off
	mvebu_pcie_ops.read(&bus0, PCI_DEVFN(1, 0), 0x40 + PCI_EXP_LNKCAP, 4, &v);
	EXPECT_EQ(v & (1u << 18), 0u); // no clock power management
	mvebu_pcie_ops.read(&bus0, PCI_DEVFN(1, 0), 0x40 + PCI_EXP_SLTSTA, 2, &v);
	EXPECT_EQ(v, u32(PCI_EXP_SLTSTA_PDS)); // a card is present
	cfg_write(0x40 + PCI_EXP_LNKCTL, 2, 0x0143);
	EXPECT_EQ(preg(PCIE_CAP_PCIEXP + PCI_EXP_LNKCTL), 0x0043u); // clock requests off
	pci_bridge_emul_cleanup(&fake_port.bridge);
}

OVTEST(pci_mvebu, a_memory_window_opens_as_power_of_two_mbus_windows)
{
	mbus_ready m;
	make_port();
	// 3 MiB programmed with decoding off: nothing opens.
	cfg_write(PCI_MEMORY_BASE, 4, 0xe020e000);
	EXPECT_EQ(window_at(0xe0000000), 0u);
	cfg_write(PCI_COMMAND, 2, PCI_COMMAND_MEMORY);
	EXPECT_EQ(window_at(0xe0000000), 0x200000u);
	EXPECT_EQ(window_at(0xe01fffff), 0x200000u);
	EXPECT_EQ(window_at(0xe0200000), 0x100000u); // directly behind
	EXPECT_EQ(window_at(0xe0300000), 0u);
	// Resized: both pieces go first.
	cfg_write(PCI_MEMORY_BASE, 4, 0xe000e000);
	EXPECT_EQ(window_at(0xe0000000), 0x100000u);
	EXPECT_EQ(window_at(0xe0100000), 0u);
	EXPECT_EQ(window_at(0xe0200000), 0u);
	// Decoding off closes, on reopens the same.
	cfg_write(PCI_COMMAND, 2, 0);
	EXPECT_EQ(window_at(0xe0000000), 0u);
	cfg_write(PCI_COMMAND, 2, PCI_COMMAND_MEMORY);
	EXPECT_EQ(window_at(0xe0000000), 0x100000u);
	// Limit below base: empty.
	cfg_write(PCI_MEMORY_BASE, 4, 0xe000e010);
	EXPECT_EQ(window_at(0xe0000000), 0u);
	pci_bridge_emul_cleanup(&fake_port.bridge);
}

OVTEST(pci_mvebu, an_io_window_is_remapped_to_its_bus_ports)
{
	mbus_ready m;
	make_port();
	cfg_write(PCI_IO_BASE, 2, 0x1010); // ports 0x1000-0x1fff
	EXPECT_EQ(fake_port.bridge.conf.iobase & PCI_IO_RANGE_TYPE_MASK, u32(PCI_IO_RANGE_TYPE_32));
	cfg_write(PCI_COMMAND, 2, PCI_COMMAND_IO);
	EXPECT_EQ(fake_port.iowin.base, 0xf2001000u);
	EXPECT_EQ(fake_port.iowin.remap, 0x1000u);
	EXPECT_EQ(fake_port.iowin.size, 0x1000u);
	cfg_write(PCI_COMMAND, 2, 0);
	EXPECT_EQ(fake_port.iowin.size, 0u);
	pci_bridge_emul_cleanup(&fake_port.bridge);

	// Ports 0x10000-0x1ffff, one whole MBus window.
	for (int w = 0; w < 8; w++)
		regs_at(0xe0004000)[w * 4] = 0;
	make_port();
	cfg_write(PCI_IO_BASE_UPPER16, 4, 0x00010001);
	cfg_write(PCI_IO_BASE, 2, 0xf000);
	cfg_write(PCI_COMMAND, 2, PCI_COMMAND_IO);
	u32 remap = 0;
	EXPECT_EQ(window_at(0xf2010000, &remap), 0x10000u);
	EXPECT_EQ(remap, 0x10000u);
	EXPECT_EQ(window_at(0xf2000000), 0u);
	cfg_write(PCI_COMMAND, 2, 0);
	EXPECT_EQ(window_at(0xf2010000), 0u);
	pci_bridge_emul_cleanup(&fake_port.bridge);

	// A port without I/O keeps I/O decoding off whatever is written.
	make_port(true);
	cfg_write(PCI_COMMAND, 2, PCI_COMMAND_IO | PCI_COMMAND_MEMORY);
	u32 v;
	mvebu_pcie_ops.read(&bus0, PCI_DEVFN(1, 0), PCI_COMMAND, 2, &v);
	EXPECT_EQ(v & PCI_COMMAND_IO, 0u);
	pci_bridge_emul_cleanup(&fake_port.bridge);
}

OVTEST(pci_mvebu, bridge_windows_on_bus_0_keep_their_largest_piece_aligned)
{
	struct pci_bus b0 = {}, b1 = {};
	b1.number = 1;
	struct pci_dev on0 = {}, on1 = {};
	on0.bus = &b0;
	on1.bus = &b1;
	struct resource io = {.start = 0, .end = 0xfff, .flags = IORES_TYPE_IO};
	struct resource mem = {.start = 0, .end = 0x2fffff, .flags = IORES_TYPE_MEM};
	EXPECT_EQ(mvebu_pcie_align_resource(&on0, &io, 0x1000, 0x1000, 0x1000), 0x10000u);
	EXPECT_EQ(mvebu_pcie_align_resource(&on0, &mem, 0x100000, 0x300000, 0x100000), 0x200000u);
	EXPECT_EQ(mvebu_pcie_align_resource(&on0, &mem, 0x100000, 0x80000, 0x100000), 0x100000u);
	EXPECT_EQ(mvebu_pcie_align_resource(&on1, &mem, 0x100000, 0x300000, 0x100000), 0x100000u);
}
