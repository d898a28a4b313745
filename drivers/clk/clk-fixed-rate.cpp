// Fixed-rate clocks: a source of constant rate and accuracy, with its
// device-tree binding "fixed-clock" (early declaration and platform driver).
#include "clk-io.h"

#include <ovrin/clk-provider.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/platform_device.h>
#include <ovrin/slab.h>

int clkio::register_hw(struct device *dev, struct device_node *np, struct clk_hw *hw)
{
	if (dev || !np)
		return clk_hw_register(dev, hw);
	return of_clk_hw_register(np, hw);
}

namespace {

unsigned long clk_fixed_rate_recalc_rate(struct clk_hw *hw, unsigned long)
{
	return to_clk_fixed_rate(hw)->fixed_rate;
}

unsigned long clk_fixed_rate_recalc_accuracy(struct clk_hw *hw, unsigned long parent_accuracy)
{
	struct clk_fixed_rate *fixed = to_clk_fixed_rate(hw);
	if (fixed->flags & CLK_FIXED_RATE_PARENT_ACCURACY)
		return parent_accuracy;
	return fixed->fixed_accuracy;
}

void devm_clk_hw_register_fixed_rate_release(struct device *, void *res)
{
	auto *fixed = static_cast<struct clk_fixed_rate *>(res);
	clk_hw_unregister(&fixed->hw);
}

} // namespace

extern "C" {

const struct clk_ops clk_fixed_rate_ops = {
	.recalc_rate = clk_fixed_rate_recalc_rate,
	.recalc_accuracy = clk_fixed_rate_recalc_accuracy,
};

struct clk_hw *__clk_hw_register_fixed_rate(struct device *dev, struct device_node *np, const char *name,
					    const char *parent_name, const struct clk_hw *parent_hw,
					    const struct clk_parent_data *parent_data, unsigned long flags,
					    unsigned long fixed_rate, unsigned long fixed_accuracy,
					    unsigned long clk_fixed_flags, bool devm)
{
	struct clk_fixed_rate *fixed;
	if (devm)
		fixed = static_cast<struct clk_fixed_rate *>(
			devres_alloc(devm_clk_hw_register_fixed_rate_release, sizeof(*fixed), GFP_KERNEL));
	else
		fixed = static_cast<struct clk_fixed_rate *>(kzalloc(sizeof(*fixed), GFP_KERNEL));
	if (!fixed)
		return static_cast<struct clk_hw *>(ERR_PTR(-ENOMEM));

	struct clk_init_data init = {
		.name = name,
		.ops = &clk_fixed_rate_ops,
		.parent_names = parent_name ? &parent_name : nullptr,
		.parent_data = parent_data,
		.parent_hws = parent_hw ? &parent_hw : nullptr,
		.num_parents = static_cast<u8>(parent_name || parent_hw || parent_data ? 1 : 0),
		.flags = flags,
	};
	fixed->flags = clk_fixed_flags;
	fixed->fixed_rate = fixed_rate;
	fixed->fixed_accuracy = fixed_accuracy;
	fixed->hw.init = &init;

	int ret = clkio::register_hw(dev, np, &fixed->hw);
	if (ret) {
		if (devm)
			devres_free(fixed);
		else
			kfree(fixed);
		return static_cast<struct clk_hw *>(ERR_PTR(ret));
	}
	if (devm)
		devres_add(dev, fixed);
	return &fixed->hw;
}

struct clk *clk_register_fixed_rate(struct device *dev, const char *name, const char *parent_name, unsigned long flags,
				    unsigned long fixed_rate)
{
	struct clk_hw *hw = __clk_hw_register_fixed_rate(dev, nullptr, name, parent_name, nullptr, nullptr, flags,
							 fixed_rate, 0, 0, false);
	return IS_ERR(hw) ? reinterpret_cast<struct clk *>(hw) : hw->clk;
}

void clk_unregister_fixed_rate(struct clk *clk)
{
	struct clk_hw *hw = __clk_get_hw(clk);
	if (!hw)
		return;
	clk_unregister(clk);
	kfree(to_clk_fixed_rate(hw));
}

void clk_hw_unregister_fixed_rate(struct clk_hw *hw)
{
	clk_hw_unregister(hw);
	kfree(to_clk_fixed_rate(hw));
}

} // extern "C"

namespace {

struct clk_hw *fixed_clk_setup(struct device_node *node)
{
	u32 rate;
	if (of_property_read_u32(node, "clock-frequency", &rate))
		return static_cast<struct clk_hw *>(ERR_PTR(-EIO));
	u32 accuracy = 0;
	of_property_read_u32(node, "clock-accuracy", &accuracy);
	const char *name = node->name;
	of_property_read_string(node, "clock-output-names", &name);

	struct clk_hw *hw = __clk_hw_register_fixed_rate(nullptr, nullptr, name, nullptr, nullptr, nullptr, 0, rate,
							 accuracy, 0, false);
	if (IS_ERR(hw))
		return hw;
	int ret = of_clk_add_hw_provider(node, of_clk_hw_simple_get, hw);
	if (ret) {
		clk_hw_unregister_fixed_rate(hw);
		return static_cast<struct clk_hw *>(ERR_PTR(ret));
	}
	return hw;
}

int of_fixed_clk_probe(struct platform_device *pdev)
{
	struct clk_hw *hw = fixed_clk_setup(pdev->dev.of_node);
	if (IS_ERR(hw))
		return static_cast<int>(PTR_ERR(hw));
	platform_set_drvdata(pdev, hw);
	return 0;
}

int of_fixed_clk_remove(struct platform_device *pdev)
{
	auto *hw = static_cast<struct clk_hw *>(platform_get_drvdata(pdev));
	of_clk_del_provider(pdev->dev.of_node);
	clk_hw_unregister_fixed_rate(hw);
	return 0;
}

const struct of_device_id of_fixed_clk_ids[] = {
	{.compatible = "fixed-clock"},
	{},
};

struct platform_driver of_fixed_clk_driver = {
	.probe = of_fixed_clk_probe,
	.remove = of_fixed_clk_remove,
	.driver = {.name = "of_fixed_clk", .of_match_table = of_fixed_clk_ids},
};

int __init of_fixed_clk_driver_init()
{
	return platform_driver_register(&of_fixed_clk_driver);
}
device_initcall(of_fixed_clk_driver_init);

} // namespace

extern "C" void __init of_fixed_clk_setup(struct device_node *node)
{
	fixed_clk_setup(node);
}
