// The Linksys WRT350N v2 (machine 1633): a switch on the Ethernet port,
// NOR with the router's partitions, LEDs, a reset and a WPS button, and a
// mini-PCI slot whose interrupt is GPIO 4.
#include "orion5x.h"

#include <asm/head.h>
#include <asm/mach-hooks.h>
#include <asm/mach-pci.h>
#include <asm/system_misc.h>
#include <ovrin/gpio.h>
#include <ovrin/gpio_keys.h>
#include <ovrin/init.h>
#include <ovrin/mtd_platform.h>
#include <ovrin/platform_data/dsa.h>
#include <ovrin/platform_data/leds-gpio.h>
#include <ovrin/platform_data/mv643xx_eth.h>
#include <ovrin/printk.h>
#include <uapi/ovrin/input.h>

namespace {

constexpr u32 NOR_BASE = 0xf4000000, NOR_SIZE = 8 * 1024 * 1024;
constinit struct mv643xx_eth_platform_data eth_data = {.phy_addr = 0xff, .speed = 1000, .duplex = 1};
constinit struct dsa_chip_data switch_data = {
	.port_names = {"lan2", "lan1", "wan", "cpu", nullptr, "lan3", nullptr, "lan4"}};
constinit const struct mtd_partition flash0_parts[] = {
	{.name = "kernel", .size = 0x00760000, .offset = 0},
	{.name = "rootfs", .size = 0x005c0000, .offset = 0x001a0000},
	{.name = "lang", .size = 0x00040000, .offset = 0x00760000},
	{.name = "nvram", .size = 0x00020000, .offset = 0x007a0000},
	{.name = "u-boot", .size = 0x00040000, .offset = 0x007c0000},
};
constinit const struct physmap_flash_data flash0_data = {
	.width = 1, .nr_parts = ARRAY_SIZE(flash0_parts), .parts = flash0_parts};
constinit const struct gpio_led leds[] = {
	{.name = "wrt350nv2:green:power", .gpio = 0, .active_low = 1},
	{.name = "wrt350nv2:green:security", .gpio = 1, .active_low = 1},
	{.name = "wrt350nv2:orange:power", .gpio = 5, .active_low = 1},
	{.name = "wrt350nv2:green:usb", .gpio = 6, .active_low = 1},
	{.name = "wrt350nv2:green:wireless", .gpio = 7, .active_low = 1},
};
constinit const struct gpio_keys_button buttons[] = {
	{.code = 408, .gpio = 3, .active_low = 1, .desc = "Reset Button", .type = EV_KEY},
	{.code = 529, .gpio = 2, .active_low = 1, .desc = "WPS Button", .type = EV_KEY},
};
constinit struct hw_pci wrt350n_v2_pci = {
	.nr_controllers = 2,
	.setup = orion5x_pci_sys_setup,
	.scan = orion5x_pci_sys_scan_bus,
	.map_irq = orion5x_router_pci_map_irq,
};
} // namespace

extern "C" {

int __init wrt350n_v2_pci_init(void)
{
	if (__machine_arch_type == 1633)
		pci_common_init(&wrt350n_v2_pci);
	return 0;
}
subsys_initcall(wrt350n_v2_pci_init);

void __init wrt350n_v2_init(void)
{
	orion5x_init();
	orion5x_mpp_conf(orion5x_router_mpp_modes);

	orion5x_ehci0_init();
	orion5x_eth_init(&eth_data);
	orion5x_eth_switch_init(&switch_data);
	orion5x_uart0_init();

	orion5x_setup_dev_boot_win(NOR_BASE, NOR_SIZE);
	orion5x_flash_device("physmap-flash", 0, NOR_BASE, NOR_SIZE, &flash0_data, sizeof flash0_data);

	orion5x_leds(leds, ARRAY_SIZE(leds));
	orion5x_keys(buttons, ARRAY_SIZE(buttons));
}
} // extern "C"
