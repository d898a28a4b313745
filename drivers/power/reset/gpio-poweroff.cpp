// Power-off by a GPIO line: an edge to the active level, back, and again,
// with the waits the device tree gives; the board cuts its power on the
// edge it is wired to watch.
#include "poweroff.h"

#include <asm/system_misc.h>
#include <ovrin/bug.h>
#include <ovrin/delay.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/err.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/platform_device.h>

namespace {

constinit struct gpio_desc *reset_gpio;
constinit u32 active_delay = 100;
constinit u32 inactive_delay = 100;
constinit u32 timeout = 3000;

void gpio_poweroff_do_poweroff()
{
	BUG_ON(!reset_gpio);
	gpiod_direction_output(reset_gpio, 1);
	mdelay(active_delay);
	gpiod_set_value_cansleep(reset_gpio, 0);
	mdelay(inactive_delay);
	gpiod_set_value_cansleep(reset_gpio, 1);
	mdelay(timeout);
	WARN_ON(1);
}

int gpio_poweroff_probe(struct platform_device *pdev)
{
	if (pm_power_off) {
		dev_err(&pdev->dev, "%s: pm_power_off function already registered\n", "gpio_poweroff_probe");
		return -EBUSY;
	}
	struct device_node *np = pdev->dev.of_node;
	enum gpiod_flags flags = of_property_read_bool(np, "input") ? GPIOD_IN : GPIOD_OUT_LOW;
	of_property_read_u32(np, "active-delay-ms", &active_delay);
	of_property_read_u32(np, "inactive-delay-ms", &inactive_delay);
	of_property_read_u32(np, "timeout-ms", &timeout);
	struct gpio_desc *gpio = devm_gpiod_get(&pdev->dev, nullptr, flags);
	if (IS_ERR(gpio))
		return static_cast<int>(PTR_ERR(gpio));
	reset_gpio = gpio;
	pm_power_off = gpio_poweroff_do_poweroff;
	return 0;
}

int gpio_poweroff_remove(struct platform_device *)
{
	if (pm_power_off == gpio_poweroff_do_poweroff)
		pm_power_off = nullptr;
	return 0;
}

constinit const struct of_device_id of_gpio_poweroff_match[] = {
	{.compatible = "gpio-poweroff"},
	{},
};

} // namespace

constinit struct platform_driver gpio_poweroff_driver = {
	.probe = gpio_poweroff_probe,
	.remove = gpio_poweroff_remove,
	.driver = {.name = "poweroff-gpio", .of_match_table = of_gpio_poweroff_match},
};

namespace {

int __init gpio_poweroff_driver_init()
{
	return platform_driver_register(&gpio_poweroff_driver);
}

} // namespace

device_initcall(gpio_poweroff_driver_init);
