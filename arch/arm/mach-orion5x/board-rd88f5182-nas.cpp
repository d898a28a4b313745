// The Marvell Orion-NAS reference board (RD-88F5182, machine 1508): two
// SATA ports, NOR flash on chip select 1, a CPU LED and an RTC; its PCI
// slot is board-rd88f5182.cpp's.
#include "orion5x.h"

#include <asm/mach-hooks.h>
#include <ovrin/i2c.h>
#include <ovrin/init.h>
#include <ovrin/mtd_platform.h>
#include <ovrin/platform_data/leds-gpio.h>
#include <ovrin/platform_data/mv643xx_eth.h>
#include <ovrin/platform_data/orion.h>

namespace {

constexpr u32 BOOT_BASE = 0xf4000000, BOOT_SIZE = 512 * 1024;
constexpr u32 NOR_BASE = 0xfc000000, NOR_SIZE = 16 * 1024 * 1024;

constinit struct mv643xx_eth_platform_data eth_data = {.phy_addr = 0x88};
constinit struct mv_sata_platform_data sata_data = {.n_ports = 2};
constinit const struct physmap_flash_data nor_flash_data = {.width = 1};
constinit const struct gpio_led leds[] = {
	{.name = "rd88f5182:cpu", .default_trigger = "cpu0", .gpio = 0},
};
constinit const struct i2c_board_info rtc[] = {{I2C_BOARD_INFO("ds1338", 0x68)}};

#define M ORION5X_MPP
constinit const unsigned int mpp_modes[] = {
	M(0, 3, 1, ORION5X_MPP_ALL),   M(1, 0, 1, ORION5X_MPP_ALL),   M(2, 0, 0, ORION5X_MPP_ALL),
	M(3, 0, 1, ORION5X_MPP_ALL),   M(4, 0, 1, ORION5X_MPP_ALL),   M(5, 0, 1, ORION5X_MPP_ALL),
	M(6, 0, 1, ORION5X_MPP_ALL),   M(7, 0, 1, ORION5X_MPP_ALL),   M(8, 0, 0, ORION5X_MPP_ALL),
	M(9, 0, 0, ORION5X_MPP_ALL),   M(10, 0, 0, ORION5X_MPP_ALL),  M(11, 0, 0, ORION5X_MPP_ALL),
	M(12, 5, 0, ORION5X_MPP_5182), M(13, 5, 0, ORION5X_MPP_5182), M(14, 5, 0, ORION5X_MPP_5182),
	M(15, 5, 0, ORION5X_MPP_5182), M(16, 0, 0, ORION5X_MPP_ALL),  M(17, 0, 0, ORION5X_MPP_ALL),
	M(18, 0, 0, ORION5X_MPP_ALL),  M(19, 0, 0, ORION5X_MPP_ALL),  0,
};
#undef M

} // namespace

extern "C" void __init rd88f5182_init(void)
{
	orion5x_init();
	orion5x_mpp_conf(mpp_modes);

	orion5x_ehci0_init();
	orion5x_ehci1_init();
	orion5x_eth_init(&eth_data);
	orion5x_i2c_init();
	orion5x_sata_init(&sata_data);
	orion5x_uart0_init();
	orion5x_xor_init();

	orion5x_setup_dev_boot_win(BOOT_BASE, BOOT_SIZE);
	orion5x_setup_dev1_win(NOR_BASE, NOR_SIZE);
	orion5x_flash_device("physmap-flash", 0, NOR_BASE, NOR_SIZE, &nor_flash_data, sizeof nor_flash_data);

	orion5x_leds(leds, ARRAY_SIZE(leds));
	i2c_register_board_info(0, rtc, ARRAY_SIZE(rtc));
}
