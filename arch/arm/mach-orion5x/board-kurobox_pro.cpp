// The Buffalo Linkstation Pro/Live (machine 1585) and Kurobox Pro (1509):
// NAND on chip select 0 and NOR on the boot chip select, an RTC, and a
// power microcontroller on UART1.  The Kurobox Pro has a PCIe slot and no
// conventional PCI bus.
#include "orion5x.h"

#include <asm/head.h>
#include <asm/mach-hooks.h>
#include <asm/mach-pci.h>
#include <asm/system_misc.h>
#include <ovrin/i2c.h>
#include <ovrin/init.h>
#include <ovrin/mtd_platform.h>
#include <ovrin/platform_data/mv643xx_eth.h>
#include <ovrin/platform_data/orion.h>

namespace {

constexpr unsigned int MACH_KUROBOX_PRO = 1509;
constexpr u32 NOR_BASE = 0xf4000000, NOR_SIZE = 256 * 1024;
constexpr u32 NAND_BASE = 0xfc000000, NAND_SIZE = 2 * 1024 * 1024;

constinit struct mv643xx_eth_platform_data eth_data = {.phy_addr = 0x88};
constinit struct mv_sata_platform_data sata_data = {.n_ports = 2};
constinit const struct physmap_flash_data nor_flash_data = {.width = 1};
constinit const struct mtd_partition nand_parts[] = {
	{.name = "uImage", .size = 4 * 1024 * 1024, .offset = 0},
	{.name = "rootfs", .size = 64 * 1024 * 1024, .offset = 4 * 1024 * 1024},
	{.name = "extra", .size = 188 * 1024 * 1024, .offset = 68 * 1024 * 1024},
};
constinit const struct orion_nand_data nand_data = {
	.parts = nand_parts, .nr_parts = ARRAY_SIZE(nand_parts), .ale = 1, .cle = 0, .width = 1};
constinit const struct i2c_board_info rtc[] = {{I2C_BOARD_INFO("rs5c372a", 0x32)}};

#define M ORION5X_MPP
constinit const unsigned int mpp_modes[] = {
	M(0, 3, 0, ORION5X_MPP_ALL),
	M(1, 0, 0, ORION5X_MPP_ALL),
	M(2, 0, 1, ORION5X_MPP_ALL),
	M(3, 0, 1, ORION5X_MPP_ALL),
	M(4, 0, 0, ORION5X_MPP_ALL),
	M(5, 0, 0, ORION5X_MPP_ALL),
	M(6, 4, 0, ORION5X_MPP_ALL),
	M(7, 4, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(8, 0, 0, ORION5X_MPP_ALL),
	M(9, 0, 0, ORION5X_MPP_ALL),
	M(10, 0, 0, ORION5X_MPP_ALL),
	M(11, 0, 0, ORION5X_MPP_ALL),
	M(12, 5, 0, ORION5X_MPP_5182),
	M(13, 5, 0, ORION5X_MPP_5182),
	M(14, 5, 0, ORION5X_MPP_5182),
	M(15, 5, 0, ORION5X_MPP_5182),
	M(16, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(17, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(18, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(19, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	0,
};
#undef M

constinit struct hw_pci kurobox_pro_pci = {
	.nr_controllers = 2,
	.setup = orion5x_pci_sys_setup,
	.scan = orion5x_pci_sys_scan_bus,
	.map_irq = kurobox_pro_pci_map_irq,
};

} // namespace

extern "C" {

int kurobox_pro_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin)
{
	// Only the PCIe slot: the host's answer is all there is.
	return orion5x_pci_map_irq(dev, slot, pin);
}

int __init kurobox_pro_pci_init(void)
{
	if (__machine_arch_type == MACH_KUROBOX_PRO) {
		orion5x_pci_disable();
		pci_common_init(&kurobox_pro_pci);
	}
	return 0;
}
subsys_initcall(kurobox_pro_pci_init);

void kurobox_pro_power_off(void)
{
	orion5x_micon_power_off(__func__);
}

void __init kurobox_pro_init(void)
{
	orion5x_init();
	orion5x_mpp_conf(mpp_modes);

	orion5x_ehci0_init();
	orion5x_ehci1_init();
	orion5x_eth_init(&eth_data);
	orion5x_i2c_init();
	orion5x_sata_init(&sata_data);
	orion5x_uart0_init();
	orion5x_uart1_init();
	orion5x_xor_init();

	orion5x_setup_dev_boot_win(NOR_BASE, NOR_SIZE);
	orion5x_flash_device("physmap-flash", 0, NOR_BASE, NOR_SIZE, &nor_flash_data, sizeof nor_flash_data);
	orion5x_setup_dev0_win(NAND_BASE, NAND_SIZE);
	orion5x_flash_device("orion_nand", -1, NAND_BASE, NAND_SIZE, &nand_data, sizeof nand_data);

	i2c_register_board_info(0, rtc, ARRAY_SIZE(rtc));
	pm_power_off = kurobox_pro_power_off;
}

} // extern "C"
