// Power-off by restarting: for boards that cannot cut their own power, a
// hard restart leaves them in the boot loader instead.
#include "poweroff.h"

#include <asm/system_misc.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/platform_device.h>
#include <ovrin/reboot.h>

namespace {

void restart_poweroff_do_poweroff()
{
	reboot_mode = REBOOT_HARD;
	machine_restart(nullptr);
}

int restart_poweroff_probe(struct platform_device *pdev)
{
	if (pm_power_off) {
		dev_err(&pdev->dev, "pm_power_off function already registered");
		return -EBUSY;
	}
	pm_power_off = restart_poweroff_do_poweroff;
	return 0;
}

int restart_poweroff_remove(struct platform_device *)
{
	if (pm_power_off == restart_poweroff_do_poweroff)
		pm_power_off = nullptr;
	return 0;
}

constinit const struct of_device_id of_restart_poweroff_match[] = {
	{.compatible = "restart-poweroff"},
	{},
};

} // namespace

constinit struct platform_driver restart_poweroff_driver = {
	.probe = restart_poweroff_probe,
	.remove = restart_poweroff_remove,
	.driver = {.name = "poweroff-restart", .of_match_table = of_restart_poweroff_match},
};

namespace {

int __init restart_poweroff_driver_init()
{
	return platform_driver_register(&restart_poweroff_driver);
}

} // namespace

device_initcall(restart_poweroff_driver_init);
