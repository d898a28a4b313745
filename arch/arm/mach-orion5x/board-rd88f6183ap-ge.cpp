// The Marvell Orion-1-90 AP GE reference design (RD-88F6183AP-GE, machine
// 1894): a switch on the Ethernet port, SPI NOR flash, and PCIe only.
#include "orion5x.h"

#include <asm/head.h>
#include <asm/mach-hooks.h>
#include <asm/mach-pci.h>
#include <asm/system_misc.h>
#include <ovrin/gpio.h>
#include <ovrin/init.h>
#include <ovrin/mtd_platform.h>
#include <ovrin/platform_data/dsa.h>
#include <ovrin/platform_data/mv643xx_eth.h>
#include <ovrin/printk.h>
#include <ovrin/spi.h>

namespace {

constinit struct mv643xx_eth_platform_data eth_data = {.phy_addr = -1, .speed = 1000, .duplex = 1};
constinit struct dsa_chip_data switch_data = {.port_names = {"lan1", "lan2", "lan3", "lan4", "wan", "cpu"}};
constinit const struct mtd_partition flash_parts[] = {
	{.name = "kernel", .size = 0x00200000, .offset = 0},
	{.name = "rootfs", .size = 0x00500000, .offset = 0x00200000},
	{.name = "nvram", .size = 0x00080000, .offset = 0x00700000},
};
constinit const struct flash_platform_data flash_data = {
	.parts = flash_parts, .nr_parts = ARRAY_SIZE(flash_parts), .type = "m25p64"};
constinit const struct spi_board_info spi_devices[] = {
	{.modalias = "m25p80", .platform_data = &flash_data, .max_speed_hz = 20000000, .bus_num = 0, .chip_select = 0},
};
constinit struct hw_pci rd88f6183ap_ge_pci = {
	.nr_controllers = 2,
	.setup = orion5x_pci_sys_setup,
	.scan = orion5x_pci_sys_scan_bus,
	.map_irq = orion5x_pci_map_irq,
};
} // namespace

extern "C" {

int __init rd88f6183ap_ge_pci_init(void)
{
	if (__machine_arch_type == 1894) {
		orion5x_pci_disable();
		pci_common_init(&rd88f6183ap_ge_pci);
	}
	return 0;
}
subsys_initcall(rd88f6183ap_ge_pci_init);

void __init rd88f6183ap_ge_init(void)
{
	orion5x_init();

	orion5x_ehci0_init();
	orion5x_eth_init(&eth_data);
	orion5x_eth_switch_init(&switch_data);
	orion5x_spi_init();
	orion5x_uart0_init();

	spi_register_board_info(spi_devices, ARRAY_SIZE(spi_devices));
}
} // extern "C"
