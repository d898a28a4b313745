// Clocks switched by a GPIO line: a gate whose enable state is the line's
// value ("gpio-gate-clock") and a two-input multiplexer whose selected
// parent is the line's value ("gpio-mux-clock").
#pragma once

#include <ovrin/clk-provider.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct gpio_desc;
struct of_device_id;
struct platform_device;
struct platform_driver;

struct clk_gpio {
	struct clk_hw hw;
	struct gpio_desc *gpiod;
};

#define to_clk_gpio(_hw) container_of(_hw, struct clk_gpio, hw)

__BEGIN_DECLS
int clk_gpio_gate_enable(struct clk_hw *hw);
void clk_gpio_gate_disable(struct clk_hw *hw);
int clk_gpio_gate_is_enabled(struct clk_hw *hw);
int clk_sleeping_gpio_gate_prepare(struct clk_hw *hw);
void clk_sleeping_gpio_gate_unprepare(struct clk_hw *hw);
int clk_sleeping_gpio_gate_is_prepared(struct clk_hw *hw);
u8 clk_gpio_mux_get_parent(struct clk_hw *hw);
int clk_gpio_mux_set_parent(struct clk_hw *hw, u8 index);

extern const struct clk_ops clk_gpio_gate_ops;
extern const struct clk_ops clk_sleeping_gpio_gate_ops;
extern const struct clk_ops clk_gpio_mux_ops;

extern const struct of_device_id gpio_clk_match_table[];
extern struct platform_driver gpio_clk_driver;
int gpio_clk_driver_probe(struct platform_device *pdev);
int gpio_clk_driver_init(void);
__END_DECLS
