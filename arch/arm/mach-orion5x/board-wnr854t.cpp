// The Netgear WNR854T (machine 1801): a switch on the Ethernet port, NOR
// on a 16-bit bus with the router's partitions, and a mini-PCI slot whose
// interrupt is GPIO 4.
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

namespace {

constexpr u32 NOR_BASE = 0xf4000000, NOR_SIZE = 8 * 1024 * 1024;
constinit struct mv643xx_eth_platform_data eth_data = {.phy_addr = 0xff, .speed = 1000, .duplex = 1};
constinit struct dsa_chip_data switch_data = {
	.port_names = {"lan3", "lan4", "wan", "cpu", nullptr, "lan1", nullptr, "lan2"}};
constinit const struct mtd_partition flash0_parts[] = {
	{.name = "kernel", .size = 0x00100000, .offset = 0},
	{.name = "rootfs", .size = 0x00660000, .offset = 0x00100000},
	{.name = "uboot", .size = 0x00040000, .offset = 0x00760000},
};
constinit const struct physmap_flash_data flash0_data = {
	.width = 2, .nr_parts = ARRAY_SIZE(flash0_parts), .parts = flash0_parts};
constinit struct hw_pci wnr854t_pci = {
	.nr_controllers = 2,
	.setup = orion5x_pci_sys_setup,
	.scan = orion5x_pci_sys_scan_bus,
	.map_irq = orion5x_router_pci_map_irq,
};
} // namespace

extern "C" {

int __init wnr854t_pci_init(void)
{
	if (__machine_arch_type == 1801)
		pci_common_init(&wnr854t_pci);
	return 0;
}
subsys_initcall(wnr854t_pci_init);

void __init wnr854t_init(void)
{
	orion5x_init();
	orion5x_mpp_conf(orion5x_router_mpp_modes);

	orion5x_eth_init(&eth_data);
	orion5x_eth_switch_init(&switch_data);
	orion5x_uart0_init();

	orion5x_setup_dev_boot_win(NOR_BASE, NOR_SIZE);
	orion5x_flash_device("physmap-flash", 0, NOR_BASE, NOR_SIZE, &flash0_data, sizeof flash0_data);
}
} // extern "C"
