// The Marvell Orion-2 development board (DB-88F5281, machine 1358): boot
// NOR, a 7-segment display on chip select 0, NOR on chip select 1, NAND on
// chip select 2, an RTC, and a PCI slot on GPIO 12 and 13.
#include "orion5x.h"

#include <asm/head.h>
#include <asm/mach-hooks.h>
#include <asm/mach-pci.h>
#include <asm/system_misc.h>
#include <ovrin/gpio.h>
#include <ovrin/i2c.h>
#include <asm/io.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/timer.h>
#include <ovrin/mtd_platform.h>
#include <ovrin/platform_data/mv643xx_eth.h>
#include <ovrin/printk.h>

namespace {

constexpr u32 BOOT_BASE = 0xf4000000, BOOT_SIZE = 512 * 1024;
constexpr u32 SEG7_BASE = 0xfa000000, SEG7_SIZE = 1024;
constexpr u32 NOR_BASE = 0xfc000000, NOR_SIZE = 32 * 1024 * 1024;
constexpr u32 NAND_BASE = 0xfa800000, NAND_SIZE = 1024;
constexpr unsigned long MPP_DEV_CTRL = ORION5X_REGS_VIRT_BASE + 0x10008;
constexpr unsigned int MACH_DB88F5281 = 1358;
constinit struct mv643xx_eth_platform_data eth_data = {.phy_addr = 0x88};
constinit const struct physmap_flash_data flash0_data = {.width = 1};
constinit const struct physmap_flash_data flash2_data = {.width = 4};
constinit const struct mtd_partition flash3_parts[] = {
	{.name = "kernel", .size = 0x00200000, .offset = 0},
	{.name = "root", .size = 0x00e00000, .offset = 0x00200000},
	{.name = "user", .size = 0x00800000, .offset = 0x01000000},
	{.name = "recovery", .size = 0x00800000, .offset = 0x01800000},
};
constinit const struct orion_nand_data flash3_data = {
	.parts = flash3_parts, .nr_parts = ARRAY_SIZE(flash3_parts), .ale = 1, .cle = 0, .width = 1};
constinit const struct i2c_board_info i2c_devices[] = {
	{I2C_BOARD_INFO("ds1339", 0x68)},
};
#define M ORION5X_MPP
constinit const unsigned int mpp_modes[] = {
	M(0, 3, 1, ORION5X_MPP_ALL),
	M(1, 0, 1, ORION5X_MPP_ALL),
	M(2, 2, 0, ORION5X_MPP_ALL),
	M(3, 2, 0, ORION5X_MPP_ALL),
	M(4, 2, 0, ORION5X_MPP_ALL),
	M(5, 2, 0, ORION5X_MPP_ALL),
	M(6, 0, 1, ORION5X_MPP_ALL),
	M(7, 0, 1, ORION5X_MPP_ALL),
	M(8, 0, 1, ORION5X_MPP_ALL),
	M(9, 0, 1, ORION5X_MPP_ALL),
	M(10, 0, 1, ORION5X_MPP_ALL),
	M(11, 0, 1, ORION5X_MPP_ALL),
	M(12, 0, 1, ORION5X_MPP_ALL),
	M(13, 0, 1, ORION5X_MPP_ALL),
	M(14, 4, 0, ORION5X_MPP_ALL),
	M(15, 4, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(16, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(17, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(18, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	M(19, 0, 0, ORION5X_MPP_5182 | ORION5X_MPP_5281),
	0,
};
#undef M
constinit bool irq_ready[2];
// The 7-segment display: a digit register every 16 bytes, one written
// every 2 s in turn.
void __iomem *seg7_base;
unsigned int seg7_digit;
struct timer_list seg7_timer;
constinit struct hw_pci db88f5281_pci = {
	.nr_controllers = 2,
	.setup = orion5x_pci_sys_setup,
	.scan = orion5x_pci_sys_scan_bus,
	.preinit = db88f5281_pci_preinit,
	.map_irq = db88f5281_pci_map_irq,
};
} // namespace

extern "C" {

void __init db88f5281_pci_preinit(void)
{
	irq_ready[0] = orion5x_pci_irq_gpio(12, "PCI Int1", "db88f5281_pci_preinit failed to gpio_request",
					    "db88f5281_pci_preinit failed to set_irq_type pin");
	irq_ready[1] = orion5x_pci_irq_gpio(13, "PCI Int2", "db88f5281_pci_preinit failed to gpio_request",
					    "db88f5281_pci_preinit failed to set_irq_type pin");
}

int db88f5281_pci_map_irq(const struct pci_dev *dev, u8 slot, u8 pin)
{
	int irq = orion5x_pci_map_irq(dev, slot, pin);
	if (irq != -1)
		return irq;
	if (slot == 7)
		return irq_ready[0] ? gpio_to_irq(12) : -1;
	if (slot == 8 || slot == 9)
		return irq_ready[1] ? gpio_to_irq(13) : -1;
	return -1;
}

int __init db88f5281_pci_init(void)
{
	if (__machine_arch_type == 1358)
		pci_common_init(&db88f5281_pci);
	return 0;
}
subsys_initcall(db88f5281_pci_init);

void db88f5281_7seg_event(struct timer_list *)
{
	writel_relaxed(0, static_cast<u8 __iomem *>(seg7_base) + 16 * seg7_digit);
	seg7_digit = (seg7_digit + 1) % 8;
	mod_timer(&seg7_timer, jiffies + 500);
}

int __init db88f5281_7seg_init(void)
{
	if (__machine_arch_type != MACH_DB88F5281)
		return 0;
	seg7_base = ioremap(SEG7_BASE, SEG7_SIZE);
	if (!seg7_base) {
		pr_err("Failed to ioremap db88f5281_7seg\n");
		return -ENOMEM;
	}
	timer_setup(&seg7_timer, db88f5281_7seg_event, 0);
	mod_timer(&seg7_timer, jiffies + 500);
	return 0;
}
device_initcall(db88f5281_7seg_init);

void __init db88f5281_init(void)
{
	orion5x_init();
	orion5x_mpp_conf(mpp_modes);
	*reinterpret_cast<volatile u32 *>(MPP_DEV_CTRL) = 0;

	orion5x_ehci0_init();
	orion5x_eth_init(&eth_data);
	orion5x_i2c_init();
	orion5x_uart0_init();
	orion5x_uart1_init();

	orion5x_setup_dev_boot_win(BOOT_BASE, BOOT_SIZE);
	orion5x_flash_device("physmap-flash", 0, BOOT_BASE, BOOT_SIZE, &flash0_data, sizeof flash0_data);
	orion5x_setup_dev0_win(SEG7_BASE, SEG7_SIZE);
	orion5x_setup_dev1_win(NOR_BASE, NOR_SIZE);
	orion5x_flash_device("physmap-flash", 1, NOR_BASE, NOR_SIZE, &flash2_data, sizeof flash2_data);
	orion5x_setup_dev2_win(NAND_BASE, NAND_SIZE);
	orion5x_flash_device("orion_nand", -1, NAND_BASE, NAND_SIZE, &flash3_data, sizeof flash3_data);

	i2c_register_board_info(0, i2c_devices, ARRAY_SIZE(i2c_devices));
}
} // extern "C"
