// Kirkwood core clocks from the sample-at-reset straps, the per-unit gates
// of the clock-gating register and its "powersave" multiplexer.
#include "common.h"

#include <asm/io.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/slab.h>

namespace {

constexpr u32 SAR_KIRKWOOD_TCLK_FREQ = 21;

constexpr u32 kirkwood_cpu_freqs[16] = {
	0, 0,	       0, 0, 600000000,	 0,	     800000000,	 1000000000,
	0, 1200000000, 0, 0, 1500000000, 1600000000, 1800000000, 2000000000,
};

constexpr int kirkwood_cpu_l2_ratios[8][2] = {{0, 1}, {1, 2}, {0, 1}, {1, 3}, {0, 1}, {1, 4}, {0, 1}, {0, 1}};

constexpr int kirkwood_cpu_ddr_ratios[16][2] = {
	{0, 1}, {0, 1}, {1, 2}, {0, 1}, {1, 3}, {0, 1}, {1, 4}, {2, 9},
	{1, 5}, {1, 6}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1},
};

constexpr u32 mv88f6180_cpu_freqs[8] = {0, 0, 0, 0, 0, 600000000, 800000000, 1000000000};

constexpr int mv88f6180_cpu_ddr_ratios[8][2] = {{0, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 3}, {1, 4}, {1, 5}};

u32 sar(void __iomem *base)
{
	return readl_relaxed(base);
}

u32 kirkwood_get_tclk_freq(void __iomem *base)
{
	return (sar(base) >> SAR_KIRKWOOD_TCLK_FREQ) & 1 ? 166666667 : 200000000;
}

u32 mv98dx1135_get_tclk_freq(void __iomem *)
{
	return 166666667;
}

u32 kirkwood_get_cpu_freq(void __iomem *base)
{
	u32 r = sar(base);
	u32 index = ((r >> 1) & 1) | ((r >> 21) & 2) | ((r >> 1) & 0xc);
	return kirkwood_cpu_freqs[index];
}

void kirkwood_get_clk_ratio(void __iomem *base, int id, int *mult, int *div)
{
	u32 r = sar(base);
	const int *ratio;
	if (id == 0)
		ratio = kirkwood_cpu_l2_ratios[((r >> 9) & 3) | ((r >> 17) & 4)];
	else
		ratio = kirkwood_cpu_ddr_ratios[(r >> 5) & 0xf];
	*mult = ratio[0];
	*div = ratio[1];
}

u32 mv88f6180_get_cpu_freq(void __iomem *base)
{
	return mv88f6180_cpu_freqs[(sar(base) >> 2) & 7];
}

void mv88f6180_get_clk_ratio(void __iomem *base, int id, int *mult, int *div)
{
	if (id == 0) {
		*mult = 1;
		*div = 2;
		return;
	}
	const int *ratio = mv88f6180_cpu_ddr_ratios[(sar(base) >> 2) & 7];
	*mult = ratio[0];
	*div = ratio[1];
}

constexpr struct coreclk_ratio kirkwood_coreclk_ratios[] = {{0, "l2clk"}, {1, "ddrclk"}};

// The "powersave" multiplexer of the gating register.
struct clk_muxing_soc_desc {
	const char *name;
	const char *const *parents;
	int num_parents;
	int shift;
	int width;
	unsigned long flags;
};

struct clk_muxing_ctrl {
	spinlock_t *lock;
	struct clk **muxes;
	int num_muxes;
};

const char *const powersave_parents[] = {"cpuclk", "ddrclk"};

const struct clk_muxing_soc_desc kirkwood_mux_desc[] = {
	{"powersave", powersave_parents, 2, 11, 1, 0},
	{},
};

struct clk *clk_muxing_get_src(struct of_phandle_args *clkspec, void *data)
{
	auto *mctrl = static_cast<struct clk_muxing_ctrl *>(data);
	if (clkspec->args_count < 1)
		return static_cast<struct clk *>(ERR_PTR(-EINVAL));
	for (int n = 0; n < mctrl->num_muxes; n++) {
		struct clk_mux *mux = to_clk_mux(__clk_get_hw(mctrl->muxes[n]));
		if (clkspec->args[0] == mux->shift)
			return mctrl->muxes[n];
	}
	return static_cast<struct clk *>(ERR_PTR(-ENODEV));
}

void kirkwood_clk_muxing_setup(struct device_node *np, const struct clk_muxing_soc_desc *desc)
{
	void __iomem *base = of_iomap(np, 0);
	if (WARN_ON(!base))
		return;
	auto *mctrl = static_cast<struct clk_muxing_ctrl *>(kzalloc(sizeof(struct clk_muxing_ctrl), GFP_KERNEL));
	if (WARN_ON(!mctrl)) {
		iounmap(base);
		return;
	}
	mctrl->lock = &ctrl_gating_lock;
	int n;
	for (n = 0; desc[n].name;)
		n++;
	mctrl->num_muxes = n;
	mctrl->muxes = static_cast<struct clk **>(kcalloc(static_cast<size_t>(n), sizeof(struct clk *), GFP_KERNEL));
	if (WARN_ON(!mctrl->muxes)) {
		kfree(mctrl);
		iounmap(base);
		return;
	}
	for (n = 0; n < mctrl->num_muxes; n++) {
		mctrl->muxes[n] = clk_register_mux_table(nullptr, desc[n].name, desc[n].parents,
							 static_cast<u8>(desc[n].num_parents), desc[n].flags, base,
							 static_cast<u8>(desc[n].shift), (1u << desc[n].width) - 1,
							 static_cast<u8>(desc[n].flags), nullptr, mctrl->lock);
		WARN_ON(IS_ERR(mctrl->muxes[n]));
	}
	of_clk_add_provider(np, clk_muxing_get_src, mctrl);
}

} // namespace

extern "C" {

const struct coreclk_soc_desc kirkwood_coreclks = {
	.get_tclk_freq = kirkwood_get_tclk_freq,
	.get_cpu_freq = kirkwood_get_cpu_freq,
	.get_clk_ratio = kirkwood_get_clk_ratio,
	.ratios = kirkwood_coreclk_ratios,
	.num_ratios = 2,
};

const struct coreclk_soc_desc mv88f6180_coreclks = {
	.get_tclk_freq = kirkwood_get_tclk_freq,
	.get_cpu_freq = mv88f6180_get_cpu_freq,
	.get_clk_ratio = mv88f6180_get_clk_ratio,
	.ratios = kirkwood_coreclk_ratios,
	.num_ratios = 2,
};

const struct coreclk_soc_desc mv98dx1135_coreclks = {
	.get_tclk_freq = mv98dx1135_get_tclk_freq,
	.get_cpu_freq = kirkwood_get_cpu_freq,
	.get_clk_ratio = kirkwood_get_clk_ratio,
	.ratios = kirkwood_coreclk_ratios,
	.num_ratios = 2,
};

const struct clk_gating_soc_desc kirkwood_gating_desc[] = {
	{"ge0", nullptr, 0, 0},	   {"pex0", nullptr, 2, 0},   {"usb0", nullptr, 3, 0},	{"sdio", nullptr, 4, 0},
	{"tsu", nullptr, 5, 0},	   {"runit", nullptr, 7, 0},  {"xor0", nullptr, 8, 0},	{"audio", nullptr, 9, 0},
	{"sata0", nullptr, 14, 0}, {"sata1", nullptr, 15, 0}, {"xor1", nullptr, 16, 0}, {"crypto", nullptr, 17, 0},
	{"pex1", nullptr, 18, 0},  {"ge1", nullptr, 19, 0},   {"tdm", nullptr, 20, 0},	{},
};

void __init kirkwood_clk_init(struct device_node *np)
{
	struct device_node *cgnp = of_find_compatible_node(nullptr, nullptr, "marvell,kirkwood-gating-clock");
	if (of_device_is_compatible(np, "marvell,mv88f6180-core-clock"))
		mvebu_coreclk_setup(np, &mv88f6180_coreclks);
	else if (of_device_is_compatible(np, "marvell,mv98dx1135-core-clock"))
		mvebu_coreclk_setup(np, &mv98dx1135_coreclks);
	else
		mvebu_coreclk_setup(np, &kirkwood_coreclks);
	if (cgnp) {
		mvebu_clk_gating_setup(cgnp, kirkwood_gating_desc);
		kirkwood_clk_muxing_setup(cgnp, kirkwood_mux_desc);
		of_node_put(cgnp);
	}
}

} // extern "C"
