// The Marvell Orion-VoIP FXO reference design (RD-88F5181L-FXO, machine
// 1818): a switch on the Ethernet port, NOR on the boot chip select, and a
// CardBus-style PCI slot whose interrupt is GPIO 1.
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

constexpr u32 NOR_BASE = 0xff800000, NOR_SIZE = 8 * 1024 * 1024;
constinit struct mv643xx_eth_platform_data eth_data = {.phy_addr = 0xff, .speed = 1000, .duplex = 1};
constinit struct dsa_chip_data switch_data = {
	.port_names = {"lan2", "lan1", "wan", "cpu", nullptr, "lan4", nullptr, "lan3"}};
constinit const struct physmap_flash_data flash0_data = {.width = 1};
#define M ORION5X_MPP
constinit const unsigned int mpp_modes[] = {
	M(0, 3, 1, ORION5X_MPP_ALL),  M(1, 0, 1, ORION5X_MPP_ALL),  M(2, 0, 1, ORION5X_MPP_ALL),
	M(3, 0, 1, ORION5X_MPP_ALL),  M(4, 0, 1, ORION5X_MPP_ALL),  M(5, 0, 1, ORION5X_MPP_ALL),
	M(6, 5, 0, ORION5X_MPP_ALL),  M(7, 5, 0, ORION5X_MPP_5181), M(8, 0, 1, ORION5X_MPP_ALL),
	M(9, 0, 1, ORION5X_MPP_ALL),  M(10, 0, 1, ORION5X_MPP_ALL), M(11, 0, 1, ORION5X_MPP_ALL),
	M(12, 1, 0, ORION5X_MPP_ALL), M(13, 1, 0, ORION5X_MPP_ALL), M(14, 1, 0, ORION5X_MPP_ALL),
	M(15, 1, 0, ORION5X_MPP_ALL), M(16, 1, 0, ORION5X_MPP_ALL), M(17, 1, 0, ORION5X_MPP_ALL),
	M(18, 1, 0, ORION5X_MPP_ALL), M(19, 1, 0, ORION5X_MPP_ALL), 0,
};
#undef M
constinit struct hw_pci rd88f5181l_fxo_pci = {
	.nr_controllers = 2,
	.setup = orion5x_pci_sys_setup,
	.scan = orion5x_pci_sys_scan_bus,
	.map_irq = rd88f5181l_fxo_pci_map_irq,
};
} // namespace

extern "C" {

int rd88f5181l_fxo_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin)
{
	int irq = orion5x_pci_map_irq(dev, slot, pin);
	if (irq != -1)
		return irq;
	return gpio_to_irq(1);
}

int __init rd88f5181l_fxo_pci_init(void)
{
	if (__machine_arch_type == 1818) {
		orion5x_pci_set_cardbus_mode();
		pci_common_init(&rd88f5181l_fxo_pci);
	}
	return 0;
}
subsys_initcall(rd88f5181l_fxo_pci_init);

void __init rd88f5181l_fxo_init(void)
{
	orion5x_init();
	orion5x_mpp_conf(mpp_modes);

	orion5x_ehci0_init();
	orion5x_eth_init(&eth_data);
	orion5x_eth_switch_init(&switch_data);
	orion5x_uart0_init();

	orion5x_setup_dev_boot_win(NOR_BASE, NOR_SIZE);
	orion5x_flash_device("physmap-flash", 0, NOR_BASE, NOR_SIZE, &flash0_data, sizeof flash0_data);
}
} // extern "C"
