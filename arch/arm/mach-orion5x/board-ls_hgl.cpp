// The Buffalo Linkstation LS-HGL (machine 2005): two SATA ports, NOR on
// the boot chip select, LEDs, a function button and the power switch's
// two positions, an RTC, USB power on GPIO 9; it powers off by resetting.
#include "orion5x.h"

#include <asm/mach-hooks.h>
#include <asm/system_misc.h>
#include <ovrin/gpio.h>
#include <ovrin/gpio_keys.h>
#include <ovrin/i2c.h>
#include <ovrin/init.h>
#include <ovrin/mtd_platform.h>
#include <ovrin/platform_data/leds-gpio.h>
#include <ovrin/platform_data/mv643xx_eth.h>
#include <ovrin/platform_data/orion.h>
#include <ovrin/printk.h>
#include <uapi/ovrin/input.h>

namespace {

constexpr u32 NOR_BASE = 0xf4000000, NOR_SIZE = 256 * 1024;
constexpr unsigned int USB_POWER_GPIO = 9;
constinit struct mv643xx_eth_platform_data eth_data = {.phy_addr = 0x08};
constinit struct mv_sata_platform_data sata_data = {.n_ports = 2};
constinit const struct physmap_flash_data flash0_data = {.width = 1};
constinit const struct gpio_led leds[] = {
	{.name = "alarm:red", .gpio = 2, .active_low = 1},
	{.name = "info:amber", .gpio = 3, .active_low = 1},
	{.name = "func:blue:top", .gpio = 17, .active_low = 1},
	{.name = "power:blue:bottom", .gpio = 0},
};
constinit const struct gpio_keys_button buttons[] = {
	{.code = 357, .gpio = 15, .active_low = 1, .desc = "Function Button", .type = EV_KEY},
	{.code = 0, .gpio = 8, .active_low = 1, .desc = "Power-on Switch", .type = EV_SW},
	{.code = 1, .gpio = 10, .active_low = 1, .desc = "Power-auto Switch", .type = EV_SW},
};
constinit const struct i2c_board_info i2c_devices[] = {
	{I2C_BOARD_INFO("rs5c372a", 0x32)},
};
#define M ORION5X_MPP
constinit const unsigned int mpp_modes[] = {
	M(0, 3, 1, ORION5X_MPP_ALL),  M(1, 0, 1, ORION5X_MPP_ALL),  M(2, 0, 1, ORION5X_MPP_ALL),
	M(3, 0, 1, ORION5X_MPP_ALL),  M(4, 0, 0, ORION5X_MPP_ALL),  M(5, 0, 0, ORION5X_MPP_ALL),
	M(6, 0, 1, ORION5X_MPP_ALL),  M(7, 0, 1, ORION5X_MPP_ALL),  M(8, 0, 1, ORION5X_MPP_ALL),
	M(9, 0, 1, ORION5X_MPP_ALL),  M(10, 0, 1, ORION5X_MPP_ALL), M(11, 0, 0, ORION5X_MPP_ALL),
	M(12, 0, 0, ORION5X_MPP_ALL), M(13, 0, 0, ORION5X_MPP_ALL), M(14, 0, 0, ORION5X_MPP_ALL),
	M(15, 0, 1, ORION5X_MPP_ALL), M(16, 0, 0, ORION5X_MPP_ALL), M(17, 5, 1, ORION5X_MPP_5182),
	M(18, 0, 0, ORION5X_MPP_ALL), M(19, 0, 0, ORION5X_MPP_ALL), 0,
};
#undef M
} // namespace

extern "C" {

void __init ls_hgl_init(void)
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

	orion5x_setup_dev_boot_win(NOR_BASE, NOR_SIZE);
	orion5x_flash_device("physmap-flash", 0, NOR_BASE, NOR_SIZE, &flash0_data, sizeof flash0_data);

	i2c_register_board_info(0, i2c_devices, ARRAY_SIZE(i2c_devices));
	if (gpio_request(USB_POWER_GPIO, "USB Power") == 0)
		gpio_direction_output(USB_POWER_GPIO, 1);
	pm_power_off = ls_hgl_power_off;
	orion5x_keys(buttons, ARRAY_SIZE(buttons));
	orion5x_leds(leds, ARRAY_SIZE(leds));
	pr_info("%s: finished\n", __func__);
}
} // extern "C"
