// The QNAP TS-109/TS-209 (machine 1565): NOR with the QNAP partitions
// (the Ethernet port's MAC address among the configuration), two SATA
// ports, two buttons, an RTC with its interrupt on GPIO 3, a PCI slot on
// GPIO 6 and 7, and power-off through the microcontroller on UART1.
#include "orion5x.h"

#include <asm/head.h>
#include <asm/mach-hooks.h>
#include <asm/mach-pci.h>
#include <asm/system_misc.h>
#include <ovrin/gpio.h>
#include <ovrin/gpio_keys.h>
#include <ovrin/i2c.h>
#include <ovrin/init.h>
#include <ovrin/mtd_platform.h>
#include <ovrin/platform_data/mv643xx_eth.h>
#include <ovrin/platform_data/orion.h>
#include <ovrin/printk.h>
#include <uapi/ovrin/input.h>

namespace {

constexpr u32 NOR_BASE = 0xf4000000, NOR_SIZE = 8 * 1024 * 1024;
constexpr unsigned int RTC_GPIO = 3;
constinit struct mv643xx_eth_platform_data eth_data = {.phy_addr = 0x88};
constinit struct mv_sata_platform_data sata_data = {.n_ports = 2};
constinit const struct physmap_flash_data flash0_data = {
	.width = 1, .nr_parts = ARRAY_SIZE(qnap_tsx09_partitions), .parts = qnap_tsx09_partitions};
constinit const struct gpio_keys_button buttons[] = {
	{.code = 133, .gpio = 1, .active_low = 1, .desc = "USB Copy Button", .type = EV_KEY},
	{.code = 408, .gpio = 2, .active_low = 1, .desc = "Reset Button", .type = EV_KEY},
};
constinit const struct i2c_board_info i2c_devices[] = {
	{I2C_BOARD_INFO("s35390a", 0x30)},
};
#define M ORION5X_MPP
constinit const unsigned int mpp_modes[] = {
	M(0, 3, 0, ORION5X_MPP_ALL),   M(1, 0, 1, ORION5X_MPP_ALL),   M(2, 0, 1, ORION5X_MPP_ALL),
	M(3, 0, 1, ORION5X_MPP_ALL),   M(4, 0, 0, ORION5X_MPP_ALL),   M(5, 0, 0, ORION5X_MPP_ALL),
	M(6, 0, 1, ORION5X_MPP_ALL),   M(7, 0, 1, ORION5X_MPP_ALL),   M(8, 0, 0, ORION5X_MPP_ALL),
	M(9, 0, 0, ORION5X_MPP_ALL),   M(10, 0, 0, ORION5X_MPP_ALL),  M(11, 0, 0, ORION5X_MPP_ALL),
	M(12, 5, 0, ORION5X_MPP_5182), M(13, 5, 0, ORION5X_MPP_5182), M(14, 5, 0, ORION5X_MPP_5182),
	M(15, 5, 0, ORION5X_MPP_5182), M(16, 0, 0, ORION5X_MPP_ALL),  M(17, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(18, 5, 1, ORION5X_MPP_5182), M(19, 0, 0, ORION5X_MPP_ALL),  0,
};
#undef M
constinit bool irq_ready[2];
constinit struct hw_pci qnap_ts209_pci = {
	.nr_controllers = 2,
	.setup = orion5x_pci_sys_setup,
	.scan = orion5x_pci_sys_scan_bus,
	.preinit = qnap_ts209_pci_preinit,
	.map_irq = qnap_ts209_pci_map_irq,
};
} // namespace

extern "C" {

void __init qnap_ts209_pci_preinit(void)
{
	irq_ready[0] = orion5x_pci_irq_gpio(6, "PCI Int1", "qnap_ts209_pci_preinit failed to gpio_request",
					    "qnap_ts209_pci_preinit failed to set_irq_type pin");
	irq_ready[1] = orion5x_pci_irq_gpio(7, "PCI Int2", "qnap_ts209_pci_preinit failed to gpio_request",
					    "qnap_ts209_pci_preinit failed to set_irq_type pin");
}

int qnap_ts209_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin)
{
	int irq = orion5x_pci_map_irq(dev, slot, pin);
	if (irq != -1)
		return irq;
	if (slot == 7)
		return irq_ready[0] ? gpio_to_irq(6) : -1;
	if (slot == 8)
		return irq_ready[1] ? gpio_to_irq(7) : -1;
	return -1;
}

int __init qnap_ts209_pci_init(void)
{
	if (__machine_arch_type == 1565)
		pci_common_init(&qnap_ts209_pci);
	return 0;
}
subsys_initcall(qnap_ts209_pci_init);

void __init qnap_ts209_init(void)
{
	orion5x_init();
	orion5x_mpp_conf(mpp_modes);

	orion5x_ehci0_init();
	orion5x_ehci1_init();
	// The MAC address is in the flash's configuration partition.
	orion5x_setup_dev_boot_win(NOR_BASE, NOR_SIZE);
	qnap_tsx09_find_mac_addr(NOR_BASE + 0x00700000, 0x00060000, &eth_data);
	orion5x_eth_init(&eth_data);
	orion5x_i2c_init();
	orion5x_sata_init(&sata_data);
	orion5x_uart0_init();
	orion5x_uart1_init();
	orion5x_xor_init();

	orion5x_flash_device("physmap-flash", 0, NOR_BASE, NOR_SIZE, &flash0_data, sizeof flash0_data);

	// The records are copied in: the table stays read-only, the RTC's
	// interrupt known only now goes into the copy.
	struct i2c_board_info devices[ARRAY_SIZE(i2c_devices)];
	for (size_t i = 0; i < ARRAY_SIZE(devices); i++)
		devices[i] = i2c_devices[i];
	devices[0].irq = orion5x_rtc_irq(RTC_GPIO, "qnap_ts209_init: failed to get RTC IRQ\n");
	i2c_register_board_info(0, devices, ARRAY_SIZE(devices));
	pm_power_off = qnap_tsx09_power_off;
	orion5x_keys(buttons, ARRAY_SIZE(buttons));
}
} // extern "C"
