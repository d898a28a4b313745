// Power-off on QNAP and Synology boards: one command byte to the board's
// power microcontroller, at its speed, on the UART the device tree names.
#include "poweroff.h"

#include <asm/io.h>
#include <asm/system_misc.h>
#include <ovrin/clk.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/err.h>
#include <ovrin/init.h>
#include <ovrin/kallsyms.h>
#include <ovrin/of.h>
#include <ovrin/of_device.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>

namespace {

constexpr unsigned long UART1_REG_THR = 0x00, UART1_REG_DLL = 0x00, UART1_REG_IER = 0x04, UART1_REG_DLH = 0x04,
			UART1_REG_FCR = 0x08, UART1_REG_LCR = 0x0c, UART1_REG_MCR = 0x10;

struct power_off_cfg {
	u32 baud;
	char cmd;
};

constexpr struct power_off_cfg qnap_power_off_cfg = {.baud = 19200, .cmd = 'A'};
constexpr struct power_off_cfg synology_power_off_cfg = {.baud = 9600, .cmd = '1'};

constinit const struct power_off_cfg *cfg;
constinit unsigned long tclk;
constinit void __iomem *base;

void __iomem *uart(unsigned long reg)
{
	return static_cast<u8 __iomem *>(base) + reg;
}

void qnap_power_off()
{
	unsigned int divisor = qnap_power_off_divisor(tclk, cfg->baud);
	pr_err("%s: triggering power-off...\n", "qnap_power_off");
	writel_relaxed(0x83, uart(UART1_REG_LCR));
	writel_relaxed(divisor & 0xff, uart(UART1_REG_DLL));
	writel_relaxed((divisor >> 8) & 0xff, uart(UART1_REG_DLH));
	writel_relaxed(0x03, uart(UART1_REG_LCR));
	writel_relaxed(0x00, uart(UART1_REG_IER));
	writel_relaxed(0x00, uart(UART1_REG_FCR));
	writel_relaxed(0x00, uart(UART1_REG_MCR));
	writel_relaxed(static_cast<u8>(cfg->cmd), uart(UART1_REG_THR));
}

int qnap_power_off_probe(struct platform_device *pdev)
{
	const auto *c = static_cast<const struct power_off_cfg *>(of_device_get_match_data(&pdev->dev));
	struct resource *res = platform_get_resource(pdev, IORES_TYPE_MEM, 0);
	if (!res) {
		dev_err(&pdev->dev, "Missing resource");
		return -EINVAL;
	}
	void __iomem *b = devm_ioremap(&pdev->dev, res->start, resource_size(res));
	if (!b) {
		dev_err(&pdev->dev, "Unable to map resource");
		return -EINVAL;
	}
	struct clk *clk = devm_clk_get(&pdev->dev, nullptr);
	if (IS_ERR(clk)) {
		dev_err(&pdev->dev, "Clk missing");
		return static_cast<int>(PTR_ERR(clk));
	}
	if (pm_power_off) {
		char symname[KSYM_NAME_LEN];
		if (lookup_symbol_name(reinterpret_cast<unsigned long>(pm_power_off), symname))
			symname[0] = '\0';
		dev_err(&pdev->dev, "pm_power_off already claimed %p %s", pm_power_off, symname);
		return -EBUSY;
	}
	cfg = c;
	base = b;
	tclk = clk_get_rate(clk);
	pm_power_off = qnap_power_off;
	return 0;
}

int qnap_power_off_remove(struct platform_device *)
{
	// Only what this driver installed: another routine keeps the hook.
	if (pm_power_off == qnap_power_off)
		pm_power_off = nullptr;
	return 0;
}

constinit const struct of_device_id qnap_power_off_of_match_table[] = {
	{.compatible = "qnap,power-off", .data = &qnap_power_off_cfg},
	{.compatible = "synology,power-off", .data = &synology_power_off_cfg},
	{},
};

} // namespace

constinit struct platform_driver qnap_power_off_driver = {
	.probe = qnap_power_off_probe,
	.remove = qnap_power_off_remove,
	.driver = {.name = "qnap_power_off", .of_match_table = qnap_power_off_of_match_table},
};

namespace {

int __init qnap_power_off_driver_init()
{
	return platform_driver_register(&qnap_power_off_driver);
}

} // namespace

extern "C" unsigned int qnap_power_off_divisor(unsigned long t, u32 baud)
{
	return static_cast<unsigned int>((t + 8ull * baud) / (16ull * baud));
}

device_initcall(qnap_power_off_driver_init);
