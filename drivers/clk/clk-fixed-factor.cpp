// Fixed-factor clocks: the parent's rate times a multiplier over a divider,
// with the device-tree binding "fixed-factor-clock".
#include "clk-io.h"

#include <ovrin/clk-provider.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/of.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

namespace {

unsigned long clk_factor_recalc_rate(struct clk_hw *hw, unsigned long parent_rate)
{
	struct clk_fixed_factor *fix = to_clk_fixed_factor(hw);
	return static_cast<unsigned long>(static_cast<u64>(parent_rate) * fix->mult / fix->div);
}

long clk_factor_round_rate(struct clk_hw *hw, unsigned long rate, unsigned long *prate)
{
	struct clk_fixed_factor *fix = to_clk_fixed_factor(hw);
	if (clk_hw_get_flags(hw) & CLK_SET_RATE_PARENT)
		*prate = clk_hw_round_rate(clk_hw_get_parent(hw), (rate / fix->mult) * fix->div);
	return static_cast<long>((*prate / fix->div) * fix->mult);
}

int clk_factor_set_rate(struct clk_hw *, unsigned long, unsigned long)
{
	return 0;
}

struct clk_hw *register_fixed_factor(struct device *dev, struct device_node *np, const char *name,
				     const char *parent_name, int index, unsigned long flags, unsigned int mult,
				     unsigned int div)
{
	auto *fix = static_cast<struct clk_fixed_factor *>(kmalloc(sizeof(struct clk_fixed_factor), GFP_KERNEL));
	if (!fix)
		return static_cast<struct clk_hw *>(ERR_PTR(-ENOMEM));
	fix->mult = mult;
	fix->div = div;
	struct clk_parent_data pdata = {.index = index};
	struct clk_init_data init = {
		.name = name,
		.ops = &clk_fixed_factor_ops,
		.parent_names = parent_name ? &parent_name : nullptr,
		.parent_data = parent_name ? nullptr : &pdata,
		.num_parents = 1,
		.flags = flags,
	};
	fix->hw.init = &init;
	int ret = clkio::register_hw(dev, np, &fix->hw);
	if (ret) {
		kfree(fix);
		return static_cast<struct clk_hw *>(ERR_PTR(ret));
	}
	return &fix->hw;
}

const struct of_device_id set_rate_parent_matches[] = {
	{.compatible = "allwinner,sun4i-a10-pll3-2x-clk"},
	{},
};

struct clk_hw *fixed_factor_clk_setup(struct device_node *node)
{
	u32 div, mult;
	if (of_property_read_u32(node, "clock-div", &div)) {
		pr_err("%s Fixed factor clock <%pOFn> must have a clock-div property\n", "_of_fixed_factor_clk_setup",
		       node);
		return static_cast<struct clk_hw *>(ERR_PTR(-EIO));
	}
	if (of_property_read_u32(node, "clock-mult", &mult)) {
		pr_err("%s Fixed factor clock <%pOFn> must have a clock-mult property\n", "_of_fixed_factor_clk_setup",
		       node);
		return static_cast<struct clk_hw *>(ERR_PTR(-EIO));
	}
	const char *name = node->name;
	of_property_read_string(node, "clock-output-names", &name);
	unsigned long flags = of_match_node(set_rate_parent_matches, node) ? CLK_SET_RATE_PARENT : 0;

	struct clk_hw *hw = register_fixed_factor(nullptr, node, name, nullptr, 0, flags, mult, div);
	if (IS_ERR(hw)) {
		// Let the platform device for this node be made and probed later.
		unsigned long irqflags;
		local_irq_save(irqflags);
		of_node_clear_flag(node, OF_POPULATED);
		local_irq_restore(irqflags);
		return hw;
	}
	int ret = of_clk_add_hw_provider(node, of_clk_hw_simple_get, hw);
	if (ret) {
		clk_hw_unregister_fixed_factor(hw);
		return static_cast<struct clk_hw *>(ERR_PTR(ret));
	}
	return hw;
}

int of_fixed_factor_clk_probe(struct platform_device *pdev)
{
	struct clk_hw *hw = fixed_factor_clk_setup(pdev->dev.of_node);
	if (IS_ERR(hw))
		return static_cast<int>(PTR_ERR(hw));
	platform_set_drvdata(pdev, hw);
	return 0;
}

int of_fixed_factor_clk_remove(struct platform_device *pdev)
{
	auto *hw = static_cast<struct clk_hw *>(platform_get_drvdata(pdev));
	of_clk_del_provider(pdev->dev.of_node);
	clk_hw_unregister_fixed_factor(hw);
	return 0;
}

const struct of_device_id of_fixed_factor_clk_ids[] = {
	{.compatible = "fixed-factor-clock"},
	{},
};

struct platform_driver of_fixed_factor_clk_driver = {
	.probe = of_fixed_factor_clk_probe,
	.remove = of_fixed_factor_clk_remove,
	.driver = {.name = "of_fixed_factor_clk", .of_match_table = of_fixed_factor_clk_ids},
};

int __init of_fixed_factor_clk_driver_init()
{
	return platform_driver_register(&of_fixed_factor_clk_driver);
}
device_initcall(of_fixed_factor_clk_driver_init);

} // namespace

extern "C" {

const struct clk_ops clk_fixed_factor_ops = {
	.recalc_rate = clk_factor_recalc_rate,
	.round_rate = clk_factor_round_rate,
	.set_rate = clk_factor_set_rate,
};

struct clk_hw *clk_hw_register_fixed_factor(struct device *dev, const char *name, const char *parent_name,
					    unsigned long flags, unsigned int mult, unsigned int div)
{
	return register_fixed_factor(dev, nullptr, name, parent_name, -1, flags, mult, div);
}

struct clk *clk_register_fixed_factor(struct device *dev, const char *name, const char *parent_name,
				      unsigned long flags, unsigned int mult, unsigned int div)
{
	struct clk_hw *hw = clk_hw_register_fixed_factor(dev, name, parent_name, flags, mult, div);
	return IS_ERR(hw) ? reinterpret_cast<struct clk *>(hw) : hw->clk;
}

void clk_unregister_fixed_factor(struct clk *clk)
{
	struct clk_hw *hw = __clk_get_hw(clk);
	if (!hw)
		return;
	clk_unregister(clk);
	kfree(to_clk_fixed_factor(hw));
}

void clk_hw_unregister_fixed_factor(struct clk_hw *hw)
{
	clk_hw_unregister(hw);
	kfree(to_clk_fixed_factor(hw));
}

void __init of_fixed_factor_clk_setup(struct device_node *node)
{
	fixed_factor_clk_setup(node);
}

} // extern "C"
