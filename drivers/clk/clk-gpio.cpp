// Clocks behind a GPIO line.  A gate drives its line high to run the clock
// and low to stop it; one on a controller that may sleep does so from
// prepare and unprepare, since enable and disable run with interrupts off.
// A multiplexer picks its first or second "clocks" input by the line's
// value.  Everything is the device's: nothing is left to undo by hand.
#include <ovrin/clk_gpio.h>

#include <ovrin/clk.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>

namespace {

// Inputs 0 and 1 of the node's "clocks", by position.
constexpr struct clk_parent_data gpio_mux_parents[2] = {
	{.index = 0},
	{.index = 1},
};

struct clk_hw *clk_register_gpio(struct device *dev, u8 num_parents, struct gpio_desc *gpiod, const struct clk_ops *ops)
{
	auto *clk_gpio = static_cast<struct clk_gpio *>(devm_kzalloc(dev, sizeof(struct clk_gpio), GFP_KERNEL));
	if (!clk_gpio)
		return static_cast<struct clk_hw *>(ERR_PTR(-ENOMEM));
	struct clk_init_data init = {
		.name = dev->of_node->name,
		.ops = ops,
		.parent_data = gpio_mux_parents,
		.num_parents = num_parents,
		.flags = CLK_SET_RATE_PARENT,
	};
	clk_gpio->gpiod = gpiod;
	clk_gpio->hw.init = &init;
	int err = devm_clk_hw_register(dev, &clk_gpio->hw);
	if (err)
		return static_cast<struct clk_hw *>(ERR_PTR(err));
	return &clk_gpio->hw;
}

} // namespace

extern "C" {

int clk_gpio_gate_enable(struct clk_hw *hw)
{
	gpiod_set_value(to_clk_gpio(hw)->gpiod, 1);
	return 0;
}

void clk_gpio_gate_disable(struct clk_hw *hw)
{
	gpiod_set_value(to_clk_gpio(hw)->gpiod, 0);
}

int clk_gpio_gate_is_enabled(struct clk_hw *hw)
{
	return gpiod_get_value(to_clk_gpio(hw)->gpiod);
}

int clk_sleeping_gpio_gate_prepare(struct clk_hw *hw)
{
	gpiod_set_value_cansleep(to_clk_gpio(hw)->gpiod, 1);
	return 0;
}

void clk_sleeping_gpio_gate_unprepare(struct clk_hw *hw)
{
	gpiod_set_value_cansleep(to_clk_gpio(hw)->gpiod, 0);
}

int clk_sleeping_gpio_gate_is_prepared(struct clk_hw *hw)
{
	return gpiod_get_value_cansleep(to_clk_gpio(hw)->gpiod);
}

u8 clk_gpio_mux_get_parent(struct clk_hw *hw)
{
	return static_cast<u8>(gpiod_get_value_cansleep(to_clk_gpio(hw)->gpiod));
}

int clk_gpio_mux_set_parent(struct clk_hw *hw, u8 index)
{
	gpiod_set_value_cansleep(to_clk_gpio(hw)->gpiod, index);
	return 0;
}

const struct clk_ops clk_gpio_gate_ops = {
	.enable = clk_gpio_gate_enable,
	.disable = clk_gpio_gate_disable,
	.is_enabled = clk_gpio_gate_is_enabled,
};

const struct clk_ops clk_sleeping_gpio_gate_ops = {
	.prepare = clk_sleeping_gpio_gate_prepare,
	.unprepare = clk_sleeping_gpio_gate_unprepare,
	.is_prepared = clk_sleeping_gpio_gate_is_prepared,
};

const struct clk_ops clk_gpio_mux_ops = {
	.determine_rate = __clk_mux_determine_rate,
	.set_parent = clk_gpio_mux_set_parent,
	.get_parent = clk_gpio_mux_get_parent,
};

int gpio_clk_driver_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct device_node *node = dev->of_node;
	bool is_mux = of_device_is_compatible(node, "gpio-mux-clock");
	unsigned int num_parents = of_clk_get_parent_count(node);
	if (is_mux && num_parents != 2) {
		dev_err(dev, "mux-clock must have 2 parents\n");
		return -EINVAL;
	}

	const char *gpio_name = is_mux ? "select" : "enable";
	struct gpio_desc *gpiod = devm_gpiod_get(dev, gpio_name, GPIOD_OUT_LOW);
	if (IS_ERR(gpiod)) {
		int err = static_cast<int>(PTR_ERR(gpiod));
		if (err == -EPROBE_DEFER)
			pr_debug("%pOFn: %s: GPIOs not yet available, retry later\n", node, __func__);
		else
			pr_err("%pOFn: %s: Can't get '%s' named GPIO property\n", node, __func__, gpio_name);
		return err;
	}

	const struct clk_ops *ops;
	if (is_mux)
		ops = &clk_gpio_mux_ops;
	else if (gpiod_cansleep(gpiod))
		ops = &clk_sleeping_gpio_gate_ops;
	else
		ops = &clk_gpio_gate_ops;
	struct clk_hw *hw = clk_register_gpio(dev, static_cast<u8>(num_parents), gpiod, ops);
	if (IS_ERR(hw))
		return static_cast<int>(PTR_ERR(hw));
	return devm_of_clk_add_hw_provider(dev, of_clk_hw_simple_get, hw);
}

constexpr struct of_device_id gpio_clk_match_table[] = {
	{.compatible = "gpio-mux-clock"},
	{.compatible = "gpio-gate-clock"},
	{},
};

// Zero but for three words set at start-up, so it stays out of the
// initialised data.
struct platform_driver gpio_clk_driver;

int __init gpio_clk_driver_init(void)
{
	return platform_driver_register(&gpio_clk_driver);
}

} // extern "C"

BSS_INIT_FIELD(gpio_clk_driver_probe, gpio_clk_driver.probe, gpio_clk_driver_probe);
BSS_INIT_FIELD(gpio_clk_driver_name, gpio_clk_driver.driver.name, "gpio-clk");
BSS_INIT_FIELD(gpio_clk_driver_match, gpio_clk_driver.driver.of_match_table, gpio_clk_match_table);

device_initcall(gpio_clk_driver_init);
