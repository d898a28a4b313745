// The LaCie 2Big Network (machine 2342): two SATA disks powered up in
// turn through GPIO lines, front LEDs, a power rocker switch and a push
// button, an RTC and an EEPROM, and a power-off line on GPIO 24.
#include "orion5x.h"

#include <asm/mach-hooks.h>
#include <asm/system_misc.h>
#include <ovrin/gpio.h>
#include <ovrin/gpio_keys.h>
#include <ovrin/i2c.h>
#include <asm/plat-orion.h>
#include <ovrin/timer.h>
#include <ovrin/init.h>
#include <ovrin/mtd_platform.h>
#include <ovrin/platform_data/leds-gpio.h>
#include <ovrin/platform_data/mv643xx_eth.h>
#include <ovrin/platform_data/orion.h>
#include <ovrin/printk.h>
#include <uapi/ovrin/input.h>

namespace {

constexpr u32 NOR_BASE = 0xfff80000, NOR_SIZE = 512 * 1024;
constexpr unsigned int SATA0_POWER_STATUS = 23, SATA1_POWER_STATUS = 25, SATA_POWER_REQUEST = 19;
constexpr unsigned int POWER_LED_BLINK_STOP = 7, SATA0_BLUE_LED = 17, SATA1_BLUE_LED = 13, POWER_OFF = 24;
constinit struct mv643xx_eth_platform_data eth_data = {.phy_addr = 0x88};
constinit struct mv_sata_platform_data sata_data = {.n_ports = 2};
constinit const struct mtd_partition flash0_parts[] = {
	{.name = "Full512kb", .size = MTDPART_SIZ_FULL, .offset = 0, .mask_flags = MTD_WRITEABLE},
};
constinit const struct physmap_flash_data flash0_data = {
	.width = 1, .nr_parts = ARRAY_SIZE(flash0_parts), .parts = flash0_parts};
constinit const struct gpio_led leds[] = {
	{.name = "net2big:red:power", .gpio = 6},
	{.name = "net2big:blue:power", .gpio = 16},
	{.name = "net2big:red:sata0", .gpio = 11},
	{.name = "net2big:red:sata1", .gpio = 10},
};
constinit const struct gpio_keys_button buttons[] = {
	{.code = 2, .gpio = 9, .active_low = 0, .desc = "Power rocker switch (auto|off)", .type = EV_SW},
	{.code = 1, .gpio = 8, .active_low = 0, .desc = "Power rocker switch (on|auto)", .type = EV_SW},
	{.code = 116, .gpio = 18, .active_low = 0, .desc = "Front Push Button", .type = EV_KEY},
};
constinit const struct i2c_board_info i2c_devices[] = {
	{I2C_BOARD_INFO("rs5c372b", 0x32)},
	{I2C_BOARD_INFO("24c08", 0x50)},
};
#define M ORION5X_MPP
constinit const unsigned int mpp_modes[] = {
	M(0, 3, 1, ORION5X_MPP_ALL),   M(1, 0, 1, ORION5X_MPP_ALL),   M(2, 0, 1, ORION5X_MPP_ALL),
	M(3, 0, 1, ORION5X_MPP_ALL),   M(4, 0, 1, ORION5X_MPP_ALL),   M(5, 0, 1, ORION5X_MPP_ALL),
	M(6, 0, 1, ORION5X_MPP_ALL),   M(7, 0, 1, ORION5X_MPP_ALL),   M(8, 0, 1, ORION5X_MPP_ALL),
	M(9, 0, 1, ORION5X_MPP_ALL),   M(10, 0, 1, ORION5X_MPP_ALL),  M(11, 0, 1, ORION5X_MPP_ALL),
	M(12, 0, 1, ORION5X_MPP_ALL),  M(13, 0, 1, ORION5X_MPP_ALL),  M(14, 5, 0, ORION5X_MPP_ALL),
	M(15, 5, 0, ORION5X_MPP_5182), M(16, 5, 1, ORION5X_MPP_5182), M(17, 5, 1, ORION5X_MPP_5182),
	M(18, 5, 1, ORION5X_MPP_5182), M(19, 5, 1, ORION5X_MPP_5182), 0,
};
#undef M
// A line the board drives high, or the message when it cannot.
void drive_high(unsigned int gpio, const char *label, const char *failed)
{
	if (gpio_request(gpio, label) == 0 && gpio_direction_output(gpio, 1) == 0)
		return;
	gpio_free(gpio);
	pr_err("%s", failed);
}
} // namespace

extern "C" {

void net2big_power_off(void)
{
	gpio_set_value(POWER_OFF, 1);
}

// The disks are powered one after the other: the request line goes high
// only when a disk is not on yet.
void __init net2big_sata_power_init(void)
{
	orion_gpio_set_valid(SATA0_POWER_STATUS, 1);
	orion_gpio_set_valid(SATA1_POWER_STATUS, 1);
	if (gpio_request(SATA0_POWER_STATUS, "SATA0 power status") || gpio_direction_input(SATA0_POWER_STATUS)) {
		pr_err("net2big: failed to setup SATA0 power GPIO\n");
		return;
	}
	if (gpio_request(SATA1_POWER_STATUS, "SATA1 power status") || gpio_direction_input(SATA1_POWER_STATUS)) {
		pr_err("net2big: failed to setup SATA1 power GPIO\n");
		gpio_free(SATA0_POWER_STATUS);
		return;
	}
	if (gpio_request(SATA_POWER_REQUEST, "SATA power request") || gpio_direction_output(SATA_POWER_REQUEST, 0)) {
		pr_err("net2big: failed to setup SATA power request GPIO\n");
		gpio_free(SATA1_POWER_STATUS);
		gpio_free(SATA0_POWER_STATUS);
		return;
	}
	if (gpio_get_value(SATA0_POWER_STATUS) && gpio_get_value(SATA1_POWER_STATUS))
		return;
	msleep(300);
	gpio_set_value(SATA_POWER_REQUEST, 1);
	pr_info("net2big: power up SATA hard disks\n");
}

void __init net2big_init(void)
{
	orion5x_init();
	orion5x_mpp_conf(mpp_modes);

	orion5x_ehci0_init();
	orion5x_ehci1_init();
	orion5x_eth_init(&eth_data);
	orion5x_i2c_init();
	orion5x_uart0_init();
	orion5x_xor_init();
	net2big_sata_power_init();
	orion5x_sata_init(&sata_data);

	orion5x_setup_dev_boot_win(NOR_BASE, NOR_SIZE);
	orion5x_flash_device("physmap-flash", 0, NOR_BASE, NOR_SIZE, &flash0_data, sizeof flash0_data);

	i2c_register_board_info(0, i2c_devices, ARRAY_SIZE(i2c_devices));
	drive_high(POWER_LED_BLINK_STOP, "Power LED blink stop", "net2big: failed to setup power LED blink GPIO\n");
	drive_high(SATA0_BLUE_LED, "SATA0 blue LED control", "net2big: failed to setup SATA0 blue LED GPIO\n");
	drive_high(SATA1_BLUE_LED, "SATA1 blue LED control", "net2big: failed to setup SATA1 blue LED GPIO\n");
	orion5x_leds(leds, ARRAY_SIZE(leds));
	orion5x_keys(buttons, ARRAY_SIZE(buttons));

	orion_gpio_set_valid(POWER_OFF, 1);
	if (gpio_request(POWER_OFF, "power-off") == 0 && gpio_direction_output(POWER_OFF, 0) == 0)
		pm_power_off = net2big_power_off;
	else
		pr_err("net2big: failed to configure power-off GPIO\n");

	pr_notice("net2big: Flash writing is not yet supported.\n");
}
} // extern "C"
