// Marvell core clocks from the sample-at-reset straps (tclk, cpuclk and
// the fixed ratios of the CPU clock) and the per-unit gates of the
// clock-gating register, with their device-tree providers.
#include "common.h"

#include <asm/io.h>
#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/math64.h>
#include <ovrin/of.h>
#include <ovrin/of_address.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/syscore_ops.h>

namespace {

struct clk_onecell_data clk_data;

int mvebu_clk_gating_suspend()
{
	ctrl->saved_reg = readl_relaxed(ctrl->base);
	return 0;
}

void mvebu_clk_gating_resume()
{
	writel_relaxed(ctrl->saved_reg, ctrl->base);
}

struct syscore_ops clk_gate_syscore_ops = {
	.suspend = mvebu_clk_gating_suspend,
	.resume = mvebu_clk_gating_resume,
};

const char *output_name(struct device_node *np, int index, const char *fallback)
{
	const char *name = fallback;
	of_property_read_string_index(np, "clock-output-names", index, &name);
	return name;
}

} // namespace

extern "C" {

struct clk_gating_ctrl *ctrl;
DEFINE_SPINLOCK(ctrl_gating_lock);

void mvebu_coreclk_setup(struct device_node *np, const struct coreclk_soc_desc *desc)
{
	void __iomem *base = of_iomap(np, 0);
	if (WARN_ON(!base))
		return;

	clk_data.clk_num = 2 + static_cast<unsigned int>(desc->num_ratios) + (desc->get_refclk_freq ? 1 : 0);
	clk_data.clks = static_cast<struct clk **>(kcalloc(clk_data.clk_num, sizeof(struct clk *), GFP_KERNEL));
	if (WARN_ON(!clk_data.clks)) {
		iounmap(base);
		return;
	}

	const char *tclk_name = output_name(np, 0, "tclk");
	unsigned long rate = desc->get_tclk_freq(base);
	clk_data.clks[0] = clk_register_fixed_rate(nullptr, tclk_name, nullptr, 0, rate);
	WARN_ON(IS_ERR(clk_data.clks[0]));

	const char *cpuclk_name = output_name(np, 1, "cpuclk");
	rate = desc->get_cpu_freq(base);
	if (desc->is_sscg_enabled && desc->fix_sscg_deviation && desc->is_sscg_enabled(base))
		rate = desc->fix_sscg_deviation(static_cast<u32>(rate));
	clk_data.clks[1] = clk_register_fixed_rate(nullptr, cpuclk_name, nullptr, 0, rate);
	WARN_ON(IS_ERR(clk_data.clks[1]));

	for (int n = 0; n < desc->num_ratios; n++) {
		const char *rclk_name = output_name(np, 2 + n, desc->ratios[n].name);
		int mult, div;
		desc->get_clk_ratio(base, desc->ratios[n].id, &mult, &div);
		clk_data.clks[2 + n] =
			clk_register_fixed_factor(nullptr, rclk_name, cpuclk_name, 0, static_cast<unsigned int>(mult),
						  static_cast<unsigned int>(div));
		WARN_ON(IS_ERR(clk_data.clks[2 + n]));
	}

	if (desc->get_refclk_freq) {
		int last = 2 + desc->num_ratios;
		const char *name = output_name(np, last, "refclk");
		clk_data.clks[last] = clk_register_fixed_rate(nullptr, name, nullptr, 0, desc->get_refclk_freq(base));
		WARN_ON(IS_ERR(clk_data.clks[last]));
	}

	iounmap(base);
	of_clk_add_provider(np, of_clk_src_onecell_get, &clk_data);
}

struct clk *clk_gating_get_src(struct of_phandle_args *clkspec, void *data)
{
	auto *gctrl = static_cast<struct clk_gating_ctrl *>(data);
	if (clkspec->args_count < 1)
		return static_cast<struct clk *>(ERR_PTR(-EINVAL));
	int idx = static_cast<int>(clkspec->args[0]);
	for (int n = 0; n < gctrl->num_gates; n++) {
		struct clk_gate *gate = to_clk_gate(__clk_get_hw(gctrl->gates[n]));
		if (idx == gate->bit_idx)
			return gctrl->gates[n];
	}
	return static_cast<struct clk *>(ERR_PTR(-ENODEV));
}

void mvebu_clk_gating_setup(struct device_node *np, const struct clk_gating_soc_desc *desc)
{
	if (ctrl) {
		pr_err("mvebu-clk-gating: cannot instantiate more than one gateable clock device\n");
		return;
	}
	void __iomem *base = of_iomap(np, 0);
	if (WARN_ON(!base))
		return;

	const char *default_parent = nullptr;
	struct clk *clk = of_clk_get(np, 0);
	if (!IS_ERR(clk)) {
		default_parent = __clk_get_name(clk);
		clk_put(clk);
	}

	ctrl = static_cast<struct clk_gating_ctrl *>(kzalloc(sizeof(struct clk_gating_ctrl), GFP_KERNEL));
	if (WARN_ON(!ctrl)) {
		iounmap(base);
		return;
	}
	ctrl->lock = &ctrl_gating_lock;
	ctrl->base = base;

	int n;
	for (n = 0; desc[n].name;)
		n++;
	ctrl->num_gates = n;
	ctrl->gates = static_cast<struct clk **>(kcalloc(static_cast<size_t>(n), sizeof(struct clk *), GFP_KERNEL));
	if (WARN_ON(!ctrl->gates)) {
		// ctrl stays set: a later gating set-up is refused all the same.
		kfree(ctrl);
		iounmap(base);
		return;
	}

	for (n = 0; n < ctrl->num_gates; n++) {
		const char *parent = desc[n].parent ? desc[n].parent : default_parent;
		ctrl->gates[n] = clk_register_gate(nullptr, desc[n].name, parent, desc[n].flags, base,
						   static_cast<u8>(desc[n].bit_idx), 0, ctrl->lock);
		WARN_ON(IS_ERR(ctrl->gates[n]));
	}

	of_clk_add_provider(np, clk_gating_get_src, ctrl);
	register_syscore_ops(&clk_gate_syscore_ops);
}

u32 kirkwood_fix_sscg_deviation(u32 system_clk)
{
	struct device_node *sscg_np = of_find_node_by_name(nullptr, "sscg");
	if (!sscg_np) {
		pr_err("cannot get SSCG register node\n");
		return system_clk;
	}
	void __iomem *sscg_map = of_iomap(sscg_np, 0);
	of_node_put(sscg_np);
	if (!sscg_map) {
		pr_err("cannot map SSCG register\n");
		return system_clk;
	}
	u32 reg = readl_relaxed(sscg_map);
	iounmap(sscg_map);
	int high = static_cast<int>(reg & 0xff), low = static_cast<int>((reg >> 8) & 0xff);
	if (high - low <= 0)
		return system_clk;
	u64 swing = div_u64(static_cast<u64>(high - low) * system_clk, static_cast<u32>(2 * 96 * high));
	switch ((reg >> 16) & 3) {
	case 0:
		return system_clk - static_cast<u32>(swing);
	case 1:
		return system_clk + static_cast<u32>(swing);
	default:
		return system_clk;
	}
}

} // extern "C"
