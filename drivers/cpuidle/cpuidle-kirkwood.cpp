// The Kirkwood SoC's idle states: plain wait for interrupt, and wait for
// interrupt with the DDR memory in self-refresh, which the SDRAM operation
// register starts; the controller leaves self-refresh by itself on the
// first access after the wake-up.
#include <asm/cpuidle.h>
#include <asm/io.h>
#include <asm/proc-fns.h>
#include <ovrin/cpuidle.h>
#include <ovrin/err.h>
#include <ovrin/init.h>
#include <ovrin/platform_device.h>

namespace {

constexpr u32 SDRAM_SELF_REFRESH = 0x7;

void __iomem *ddr_operation_base;

int kirkwood_cpuidle_probe(struct platform_device *pdev)
{
	void __iomem *base = devm_platform_ioremap_resource(pdev, 0);
	if (IS_ERR(base))
		return static_cast<int>(PTR_ERR(base));
	ddr_operation_base = base;
	return cpuidle_register(&kirkwood_idle_driver, nullptr);
}

int kirkwood_cpuidle_remove(struct platform_device *)
{
	cpuidle_unregister(&kirkwood_idle_driver);
	return 0;
}

constinit struct platform_driver kirkwood_cpuidle_driver = {
	.probe = kirkwood_cpuidle_probe,
	.remove = kirkwood_cpuidle_remove,
	.driver = {.name = "kirkwood_cpuidle"},
};

} // namespace

extern "C" {

int kirkwood_enter_idle(struct cpuidle_device *, struct cpuidle_driver *, int index)
{
	writel_relaxed(SDRAM_SELF_REFRESH, ddr_operation_base);
	cpu_feroceon_do_idle();
	return index;
}

} // extern "C"

namespace {

constexpr struct cpuidle_driver kirkwood_idle_template = {
	.name = "kirkwood_idle",
	.states =
		{
			{
				.name = "WFI",
				.desc = "ARM WFI",
				.exit_latency = 1,
				.power_usage = -1,
				.target_residency = 1,
				.enter = arm_cpuidle_simple_enter,
			},
			{
				.name = "DDR SR",
				.desc = "WFI and DDR Self Refresh",
				.exit_latency = 10,
				.power_usage = 0,
				.target_residency = 100000,
				.enter = kirkwood_enter_idle,
			},
		},
	.state_count = 2,
	.safe_state_index = 0,
};

} // namespace

extern "C" {

// Filled from the template when the driver registers: the image's
// initialised data stays small.
struct cpuidle_driver kirkwood_idle_driver;

int __init kirkwood_cpuidle_driver_init(void)
{
	kirkwood_idle_driver = kirkwood_idle_template;
	return platform_driver_register(&kirkwood_cpuidle_driver);
}

void kirkwood_cpuidle_driver_exit(void)
{
	platform_driver_unregister(&kirkwood_cpuidle_driver);
}

} // extern "C"

device_initcall(kirkwood_cpuidle_driver_init);
