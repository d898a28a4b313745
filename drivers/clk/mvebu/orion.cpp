// Orion5x core clocks from the sample-at-reset straps: tclk, cpuclk and
// the DDR clock, for the 88F5181, 88F5182, 88F5281 and 88F6183.
#include "common.h"

#include <asm/io.h>
#include <ovrin/init.h>

namespace {

constexpr struct coreclk_ratio orion_coreclk_ratios[] = {{0, "ddrclk"}};

u32 sar(void __iomem *base)
{
	return readl_relaxed(base);
}

// The CPU field (bits 7:4) and the TCLK field (bits 9:8).
u32 cpu_field(void __iomem *base)
{
	return (sar(base) >> 4) & 0xf;
}

u32 tclk_field(void __iomem *base)
{
	return (sar(base) >> 8) & 3;
}

void ratio(int *mult, int *div, int m, int d)
{
	*mult = m;
	*div = d;
}

u32 mv88f5181_get_tclk_freq(void __iomem *base)
{
	static constexpr u32 rates[4] = {133333333, 150000000, 166666667, 0};
	return rates[tclk_field(base)];
}

u32 mv88f5181_get_cpu_freq(void __iomem *base)
{
	switch (cpu_field(base)) {
	case 0:
		return 333333333;
	case 1:
	case 2:
		return 400000000;
	case 3:
		return 500000000;
	default:
		return 0;
	}
}

void mv88f5181_get_clk_ratio(void __iomem *base, int, int *mult, int *div)
{
	u32 c = cpu_field(base);
	if (c <= 1)
		ratio(mult, div, 1, 2);
	else if (c <= 3)
		ratio(mult, div, 1, 3);
	else
		ratio(mult, div, 0, 1);
}

u32 mv88f5182_get_tclk_freq(void __iomem *base)
{
	static constexpr u32 rates[4] = {0, 150000000, 166666667, 0};
	return rates[tclk_field(base)];
}

u32 mv88f5281_get_tclk_freq(void __iomem *)
{
	return 166666667;
}

u32 mv88f5281_get_cpu_freq(void __iomem *base)
{
	switch (cpu_field(base)) {
	case 1:
	case 2:
		return 400000000;
	case 3:
		return 500000000;
	default:
		return 0;
	}
}

void mv88f5281_get_clk_ratio(void __iomem *base, int, int *mult, int *div)
{
	u32 c = cpu_field(base);
	if (c == 1)
		ratio(mult, div, 1, 2);
	else if (c == 2 || c == 3)
		ratio(mult, div, 1, 3);
	else
		ratio(mult, div, 0, 1);
}

u32 mv88f6183_get_tclk_freq(void __iomem *base)
{
	return (sar(base) >> 9) & 1 ? 166666667 : 133333333;
}

u32 mv88f6183_cpu_field(void __iomem *base)
{
	return (sar(base) >> 1) & 0x3f;
}

u32 mv88f6183_get_cpu_freq(void __iomem *base)
{
	switch (mv88f6183_cpu_field(base)) {
	case 9:
		return 333333333;
	case 17:
		return 400000000;
	default:
		return 0;
	}
}

void mv88f6183_get_clk_ratio(void __iomem *base, int, int *mult, int *div)
{
	u32 m = mv88f6183_cpu_field(base);
	if (m == 9 || m == 17)
		ratio(mult, div, 1, 2);
	else
		ratio(mult, div, 0, 1);
}

} // namespace

extern "C" {

const struct coreclk_soc_desc mv88f5181_coreclks = {
	.get_tclk_freq = mv88f5181_get_tclk_freq,
	.get_cpu_freq = mv88f5181_get_cpu_freq,
	.get_clk_ratio = mv88f5181_get_clk_ratio,
	.ratios = orion_coreclk_ratios,
	.num_ratios = 1,
};

const struct coreclk_soc_desc mv88f5182_coreclks = {
	.get_tclk_freq = mv88f5182_get_tclk_freq,
	.get_cpu_freq = mv88f5181_get_cpu_freq,
	.get_clk_ratio = mv88f5181_get_clk_ratio,
	.ratios = orion_coreclk_ratios,
	.num_ratios = 1,
};

const struct coreclk_soc_desc mv88f5281_coreclks = {
	.get_tclk_freq = mv88f5281_get_tclk_freq,
	.get_cpu_freq = mv88f5281_get_cpu_freq,
	.get_clk_ratio = mv88f5281_get_clk_ratio,
	.ratios = orion_coreclk_ratios,
	.num_ratios = 1,
};

const struct coreclk_soc_desc mv88f6183_coreclks = {
	.get_tclk_freq = mv88f6183_get_tclk_freq,
	.get_cpu_freq = mv88f6183_get_cpu_freq,
	.get_clk_ratio = mv88f6183_get_clk_ratio,
	.ratios = orion_coreclk_ratios,
	.num_ratios = 1,
};

void __init mv88f5181_clk_init(struct device_node *np)
{
	mvebu_coreclk_setup(np, &mv88f5181_coreclks);
}

void __init mv88f5182_clk_init(struct device_node *np)
{
	mvebu_coreclk_setup(np, &mv88f5182_coreclks);
}

void __init mv88f5281_clk_init(struct device_node *np)
{
	mvebu_coreclk_setup(np, &mv88f5281_coreclks);
}

void __init mv88f6183_clk_init(struct device_node *np)
{
	mvebu_coreclk_setup(np, &mv88f6183_coreclks);
}

} // extern "C"
