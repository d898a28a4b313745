// The Orion5x static I/O maps: the internal registers and the PCI/PCIe
// configuration window at their fixed virtual addresses, and on the
// TS-78xx its FPGA's registers.
#include <asm/mach-hooks.h>
#include <asm/map.h>

namespace {

constexpr map_desc orion5x_io_desc[] = {
	{0xfec00000, 0xf1000000 >> PAGE_SHIFT, 0x100000, MT_DEVICE},
	{0xfd000000, 0xf0000000 >> PAGE_SHIFT, 0x1000000, MT_DEVICE},
};

constexpr map_desc ts78xx_fpga_desc[] = {
	{0xff900000, 0xe8000000 >> PAGE_SHIFT, 0x100000, MT_DEVICE},
};

} // namespace

extern "C" void orion5x_map_io(void)
{
	iotable_init(orion5x_io_desc, ARRAY_SIZE(orion5x_io_desc));
}

extern "C" void ts78xx_map_io(void)
{
	orion5x_map_io();
	iotable_init(ts78xx_fpga_desc, ARRAY_SIZE(ts78xx_fpga_desc));
}
