// The power-off drivers: none takes a hook another routine holds, none
// clears one it does not own, and the board microcontroller's divisor.
#include "../base/dm_fixture.h"
#include "../../../../drivers/power/reset/poweroff.h"

#include <asm/system_misc.h>
#include <ovrin/clk-provider.h>
#include <ovrin/clkdev.h>
#include <ovrin/errno.h>
#include <ovrin/platform_device.h>

namespace {

void board_power_off()
{
}

struct platform_device *board_uart_device()
{
	static struct platform_device *pdev;
	if (pdev)
		return pdev;
	// The second UART's registers and a 200 MHz clock: what the board
	// driver needs before it looks at the hook.
	struct clk *tclk = clk_register_fixed_rate(nullptr, "poweroff-test-tclk", nullptr, 0, 200000000);
	clk_register_clkdev(tclk, nullptr, "qnap-test");
	struct resource res = {};
	res.start = 0xf1012100;
	res.end = 0xf10121ff;
	res.flags = IORES_TYPE_MEM;
	pdev = platform_device_alloc("qnap-test", -1);
	platform_device_add_resources(pdev, &res, 1);
	dev_set_name(&pdev->dev, "qnap-test");
	return pdev;
}

} // namespace

OVTEST(poweroff, probes_leave_a_taken_hook)
{
	dmtest::ready();
	struct platform_device *pdev = board_uart_device();
	const struct {
		struct platform_driver *drv;
		const char *message, *detail;
	} rows[] = {
		{&gpio_poweroff_driver, "gpio_poweroff_probe: pm_power_off function already registered\n", ""},
		// The board driver names the holder.
		{&qnap_power_off_driver, "pm_power_off already claimed", "board_power_off"},
		{&restart_poweroff_driver, "pm_power_off function already registered", ""},
	};
	void (*saved)(void) = pm_power_off;
	pm_power_off = board_power_off;
	for (const auto &r : rows) {
		t->context = r.drv->driver.name;
		ovtest_capture_start();
		EXPECT_EQ(r.drv->probe(pdev), -EBUSY);
		ovtest_capture_stop();
		EXPECT_LOGGED(r.message);
		EXPECT_LOGGED(r.detail);
		EXPECT_TRUE(pm_power_off == board_power_off);
	}
	t->context = nullptr;

	// Removing a driver that never took the hook leaves it alone.
	for (const auto &r : rows) {
		t->context = r.drv->driver.name;
		EXPECT_EQ(r.drv->remove(pdev), 0);
		EXPECT_TRUE(pm_power_off == board_power_off);
	}
	t->context = nullptr;

	// The restart driver takes a free hook and gives it back.
	pm_power_off = nullptr;
	EXPECT_EQ(restart_poweroff_driver.probe(pdev), 0);
	EXPECT_TRUE(pm_power_off != nullptr);
	EXPECT_EQ(restart_poweroff_driver.remove(pdev), 0);
	EXPECT_TRUE(pm_power_off == nullptr);
	pm_power_off = saved;
}

OVTEST(poweroff, board_divisors)
{
	const struct {
		unsigned long tclk;
		u32 baud;
		unsigned int divisor;
	} rows[] = {
		{200000000, 19200, 651},
		{166666667, 9600, 1085},
		{166666667, 19200, 543},
	};
	for (const auto &r : rows)
		EXPECT_EQ(qnap_power_off_divisor(r.tclk, r.baud), r.divisor);
}
