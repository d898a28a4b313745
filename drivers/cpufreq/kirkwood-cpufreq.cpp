// The Kirkwood CPU's two frequencies: the CPU PLL clock or the DDR clock,
// chosen by the "powersave" multiplexer.  A switch holds bit 28 of the CPU
// control register while the core waits for an interrupt, during which
// the hardware moves the clock and wakes the core by itself.
#include <asm/io.h>
#include <asm/proc-fns.h>
#include <ovrin/clk.h>
#include <ovrin/cpu_device.h>
#include <ovrin/cpufreq.h>
#include <ovrin/err.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/of.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>

namespace {

constexpr u32 CPU_SW_INT_BLK = 1u << 28;
constexpr unsigned int STATE_CPU_FREQ = 1;
constexpr unsigned int STATE_DDR_FREQ = 2;

struct priv {
	struct clk *cpu_clk;
	struct clk *ddr_clk;
	struct clk *powersave_clk;
	struct device *dev;
	void __iomem *base;
};
constinit struct priv priv;

// Filled in by probe (the rates of the two clocks); zero until then, so
// that the image's initialised data stays small.
constinit struct cpufreq_frequency_table kirkwood_freq_table[3];

} // namespace

extern "C" {

unsigned int kirkwood_cpufreq_get_cpu_frequency(unsigned int)
{
	return static_cast<unsigned int>(clk_get_rate(priv.powersave_clk) / 1000);
}

int kirkwood_cpufreq_target(struct cpufreq_policy *, unsigned int index)
{
	unsigned int state = kirkwood_freq_table[index].driver_data;
	ovrin::irq_save_guard irqs;
	writel_relaxed(readl_relaxed(priv.base) | CPU_SW_INT_BLK, priv.base);
	switch (state) {
	case STATE_CPU_FREQ:
		clk_set_parent(priv.powersave_clk, priv.cpu_clk);
		break;
	case STATE_DDR_FREQ:
		clk_set_parent(priv.powersave_clk, priv.ddr_clk);
		break;
	default:
		break;
	}
	cpu_feroceon_do_idle();
	writel_relaxed(readl_relaxed(priv.base) & ~CPU_SW_INT_BLK, priv.base);
	return 0;
}

int kirkwood_cpufreq_cpu_init(struct cpufreq_policy *policy)
{
	cpufreq_generic_init(policy, kirkwood_freq_table, 5000);
	return 0;
}

} // extern "C"

namespace {

constexpr struct cpufreq_driver kirkwood_cpufreq_template = {
	.name = "kirkwood-cpufreq",
	.flags = CPUFREQ_NEED_INITIAL_FREQ_CHECK,
	.init = kirkwood_cpufreq_cpu_init,
	.verify = cpufreq_generic_frequency_table_verify,
	.target_index = kirkwood_cpufreq_target,
	.get = kirkwood_cpufreq_get_cpu_frequency,
	.attr = cpufreq_generic_attr,
};

// Copied from the template at probe.
constinit struct cpufreq_driver kirkwood_cpufreq_driver;

struct device_node *cpu0_node()
{
	struct device *cpu_dev = get_cpu_device(0);
	if (cpu_dev && cpu_dev->of_node)
		return of_node_get(cpu_dev->of_node);
	return of_get_cpu_node(0, nullptr);
}

int kirkwood_cpufreq_probe(struct platform_device *pdev)
{
	priv.dev = &pdev->dev;
	priv.base = devm_platform_ioremap_resource(pdev, 0);
	if (IS_ERR(priv.base))
		return static_cast<int>(PTR_ERR(priv.base));

	struct device_node *np = cpu0_node();
	if (!np) {
		dev_err(&pdev->dev, "failed to get cpu device node\n");
		return -ENODEV;
	}
	int err;
	priv.cpu_clk = of_clk_get_by_name(np, "cpu_clk");
	if (IS_ERR(priv.cpu_clk)) {
		dev_err(priv.dev, "Unable to get cpuclk\n");
		err = static_cast<int>(PTR_ERR(priv.cpu_clk));
		goto out_node;
	}
	err = clk_prepare_enable(priv.cpu_clk);
	if (err) {
		dev_err(priv.dev, "Unable to prepare cpuclk\n");
		goto out_node;
	}
	kirkwood_freq_table[0] = {0, STATE_CPU_FREQ, static_cast<u32>(clk_get_rate(priv.cpu_clk) / 1000)};

	priv.ddr_clk = of_clk_get_by_name(np, "ddrclk");
	if (IS_ERR(priv.ddr_clk)) {
		dev_err(priv.dev, "Unable to get ddrclk\n");
		err = static_cast<int>(PTR_ERR(priv.ddr_clk));
		goto out_cpu;
	}
	err = clk_prepare_enable(priv.ddr_clk);
	if (err) {
		dev_err(priv.dev, "Unable to prepare ddrclk\n");
		goto out_cpu;
	}
	kirkwood_freq_table[1] = {0, STATE_DDR_FREQ, static_cast<u32>(clk_get_rate(priv.ddr_clk) / 1000)};
	kirkwood_freq_table[2] = {0, 0, CPUFREQ_TABLE_END};

	priv.powersave_clk = of_clk_get_by_name(np, "powersave");
	if (IS_ERR(priv.powersave_clk)) {
		dev_err(priv.dev, "Unable to get powersave\n");
		err = static_cast<int>(PTR_ERR(priv.powersave_clk));
		goto out_ddr;
	}
	err = clk_prepare_enable(priv.powersave_clk);
	if (err) {
		dev_err(priv.dev, "Unable to prepare powersave clk\n");
		goto out_ddr;
	}
	of_node_put(np);
	np = nullptr;

	kirkwood_cpufreq_driver = kirkwood_cpufreq_template;
	err = cpufreq_register_driver(&kirkwood_cpufreq_driver);
	if (err) {
		dev_err(priv.dev, "Failed to register cpufreq driver\n");
		goto out_powersave;
	}
	return 0;

out_powersave:
	clk_disable_unprepare(priv.powersave_clk);
out_ddr:
	clk_disable_unprepare(priv.ddr_clk);
out_cpu:
	clk_disable_unprepare(priv.cpu_clk);
out_node:
	of_node_put(np);
	return err;
}

int kirkwood_cpufreq_remove(struct platform_device *)
{
	cpufreq_unregister_driver(&kirkwood_cpufreq_driver);
	clk_disable_unprepare(priv.powersave_clk);
	clk_disable_unprepare(priv.ddr_clk);
	clk_disable_unprepare(priv.cpu_clk);
	return 0;
}

constexpr struct platform_driver kirkwood_cpufreq_platform_template = {
	.probe = kirkwood_cpufreq_probe,
	.remove = kirkwood_cpufreq_remove,
	.driver = {.name = "kirkwood-cpufreq"},
};

constinit struct platform_driver kirkwood_cpufreq_platform_driver;

} // namespace

extern "C" {

int __init kirkwood_cpufreq_platform_driver_init(void)
{
	kirkwood_cpufreq_platform_driver = kirkwood_cpufreq_platform_template;
	return platform_driver_register(&kirkwood_cpufreq_platform_driver);
}

void kirkwood_cpufreq_platform_driver_exit(void)
{
	platform_driver_unregister(&kirkwood_cpufreq_platform_driver);
}

} // extern "C"

device_initcall(kirkwood_cpufreq_platform_driver_init);
