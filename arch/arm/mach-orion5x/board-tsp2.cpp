// The Buffalo Terastation Pro II/Live (machine 1584): NOR on the boot chip
// select, an RTC with its interrupt on GPIO 9, a PCI slot whose interrupt
// comes in on GPIO 11, and the power microcontroller on UART1.
#include "orion5x.h"

#include <asm/head.h>
#include <asm/mach-hooks.h>
#include <asm/mach-pci.h>
#include <asm/system_misc.h>
#include <ovrin/gpio.h>
#include <ovrin/i2c.h>
#include <ovrin/init.h>
#include <ovrin/mtd_platform.h>
#include <ovrin/platform_data/mv643xx_eth.h>
#include <ovrin/printk.h>

namespace {

constexpr u32 NOR_BASE = 0xf4000000, NOR_SIZE = 256 * 1024;
constexpr unsigned int RTC_GPIO = 9;
constinit struct mv643xx_eth_platform_data eth_data = {.phy_addr = 0};
constinit const struct physmap_flash_data flash0_data = {.width = 1};
constinit const struct i2c_board_info i2c_devices[] = {
	{I2C_BOARD_INFO("rs5c372a", 0x32)},
};
#define M ORION5X_MPP
constinit const unsigned int mpp_modes[] = {
	M(0, 0, 0, ORION5X_MPP_ALL),
	M(1, 0, 0, ORION5X_MPP_ALL),
	M(2, 0, 0, ORION5X_MPP_ALL),
	M(3, 0, 0, ORION5X_MPP_ALL),
	M(4, 4, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(5, 4, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(6, 4, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(7, 4, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(8, 0, 1, ORION5X_MPP_ALL),
	M(9, 0, 1, ORION5X_MPP_ALL),
	M(10, 0, 0, ORION5X_MPP_ALL),
	M(11, 0, 1, ORION5X_MPP_ALL),
	M(12, 0, 0, ORION5X_MPP_ALL),
	M(13, 0, 1, ORION5X_MPP_ALL),
	M(14, 0, 1, ORION5X_MPP_ALL),
	M(15, 0, 0, ORION5X_MPP_ALL),
	M(16, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(17, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(18, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(19, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	0,
};
#undef M
constinit bool irq_ready[1];
constinit struct hw_pci tsp2_pci = {
	.nr_controllers = 2,
	.setup = orion5x_pci_sys_setup,
	.scan = orion5x_pci_sys_scan_bus,
	.preinit = tsp2_pci_preinit,
	.map_irq = tsp2_pci_map_irq,
};
} // namespace

extern "C" {

void __init tsp2_pci_preinit(void)
{
	irq_ready[0] = orion5x_pci_irq_gpio(11, "PCI Int1", "tsp2_pci_preinit failed to gpio_request",
					    "tsp2_pci_preinit failed to set_irq_type pin");
}

int tsp2_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin)
{
	int irq = orion5x_pci_map_irq(dev, slot, pin);
	if (irq != -1)
		return irq;
	if (slot == 7)
		return irq_ready[0] ? gpio_to_irq(11) : -1;
	return -1;
}

int __init tsp2_pci_init(void)
{
	if (__machine_arch_type == 1584)
		pci_common_init(&tsp2_pci);
	return 0;
}
subsys_initcall(tsp2_pci_init);

void tsp2_power_off(void)
{
	orion5x_micon_power_off(__func__);
}

void __init tsp2_init(void)
{
	orion5x_init();
	orion5x_mpp_conf(mpp_modes);

	orion5x_ehci0_init();
	orion5x_eth_init(&eth_data);
	orion5x_i2c_init();
	orion5x_uart0_init();
	orion5x_uart1_init();

	orion5x_setup_dev_boot_win(NOR_BASE, NOR_SIZE);
	orion5x_flash_device("physmap-flash", 0, NOR_BASE, NOR_SIZE, &flash0_data, sizeof flash0_data);

	// The records are copied in: the table stays read-only, the RTC's
	// interrupt known only now goes into the copy.
	struct i2c_board_info devices[ARRAY_SIZE(i2c_devices)];
	for (size_t i = 0; i < ARRAY_SIZE(devices); i++)
		devices[i] = i2c_devices[i];
	devices[0].irq = orion5x_rtc_irq(RTC_GPIO, "tsp2_init: failed to get RTC IRQ\n");
	i2c_register_board_info(0, devices, ARRAY_SIZE(devices));
	pm_power_off = tsp2_power_off;
}
} // extern "C"
