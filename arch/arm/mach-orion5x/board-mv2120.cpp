// The HP Media Vault mv2120: two SATA disks, LEDs and buttons on GPIO
// lines, an RTC with its interrupt on GPIO 3, and a power latch on GPIO 19
// that turns the board off when driven low.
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

constexpr u32 FLASH_BASE = 0xf4000000, FLASH_SIZE = 512 * 1024;
constexpr unsigned int POWER_OFF_GPIO = 19, RTC_GPIO = 3;

constinit struct mv643xx_eth_platform_data eth_data = {.phy_addr = 0x88};
constinit struct mv_sata_platform_data sata_data = {.n_ports = 2};

constinit const struct mtd_partition flash_parts[] = {
	{.name = "firmware", .size = 0x00080000, .offset = 0},
};
constinit const struct physmap_flash_data flash_data = {.width = 1, .nr_parts = 1, .parts = flash_parts};

constinit const struct gpio_keys_button buttons[] = {
	{.code = 408, .gpio = 17, .active_low = 1, .desc = "reset", .type = EV_KEY},
	{.code = 116, .gpio = 18, .active_low = 1, .desc = "power", .type = EV_KEY},
};

constinit const struct gpio_led leds[] = {
	{.name = "mv2120:blue:health", .gpio = 0},
	{.name = "mv2120:red:health", .gpio = 1},
	{.name = "mv2120:led:bright", .default_trigger = "default-on", .gpio = 4},
	{.name = "mv2120:led:dimmed", .gpio = 5},
	{.name = "mv2120:red:sata0", .gpio = 8, .active_low = 1},
	{.name = "mv2120:red:sata1", .gpio = 9, .active_low = 1},
};

#define M ORION5X_MPP
constinit const unsigned int mpp_modes[] = {
	M(0, 3, 1, ORION5X_MPP_ALL),   M(1, 0, 1, ORION5X_MPP_ALL),   M(2, 0, 1, ORION5X_MPP_ALL),
	M(3, 0, 1, ORION5X_MPP_ALL),   M(4, 0, 1, ORION5X_MPP_ALL),   M(5, 0, 1, ORION5X_MPP_ALL),
	M(6, 0, 0, ORION5X_MPP_ALL),   M(7, 0, 0, ORION5X_MPP_ALL),   M(8, 0, 1, ORION5X_MPP_ALL),
	M(9, 0, 1, ORION5X_MPP_ALL),   M(10, 0, 0, ORION5X_MPP_ALL),  M(11, 0, 0, ORION5X_MPP_ALL),
	M(12, 5, 0, ORION5X_MPP_5182), M(13, 5, 0, ORION5X_MPP_5182), M(14, 5, 0, ORION5X_MPP_5182),
	M(15, 5, 0, ORION5X_MPP_5182), M(16, 0, 0, ORION5X_MPP_ALL),  M(17, 5, 1, ORION5X_MPP_5182),
	M(18, 5, 1, ORION5X_MPP_5182), M(19, 5, 1, ORION5X_MPP_5182), 0,
};
#undef M

constinit const struct i2c_board_info rtc = {I2C_BOARD_INFO("pcf8563", 0x51)};

} // namespace

extern "C" {

void mv2120_power_off(void)
{
	pr_info("%s: triggering power-off...\n", __func__);
	gpio_set_value(POWER_OFF_GPIO, 0);
}

void __init mv2120_init(void)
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

	orion5x_setup_dev_boot_win(FLASH_BASE, FLASH_SIZE);
	orion5x_flash_device("physmap-flash", 0, FLASH_BASE, FLASH_SIZE, &flash_data, sizeof flash_data);

	orion5x_keys(buttons, ARRAY_SIZE(buttons));
	orion5x_leds(leds, ARRAY_SIZE(leds));

	// The record is copied in: the table stays read-only, the
	// interrupt known only now goes into the copy.
	struct i2c_board_info with_irq = rtc;
	with_irq.irq = orion5x_rtc_irq(RTC_GPIO, nullptr);
	i2c_register_board_info(0, &with_irq, 1);

	if (gpio_request(POWER_OFF_GPIO, "POWEROFF") == 0 && gpio_direction_output(POWER_OFF_GPIO, 1) == 0)
		pm_power_off = mv2120_power_off;
	else
		pr_err("mv2120: failed to setup power-off GPIO\n");
}

} // extern "C"
