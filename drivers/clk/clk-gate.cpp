// Gate clocks: one register bit switches the clock on or off (or, with
// the set-to-disable flag, off or on).
#include "clk-io.h"

#include <ovrin/clk-provider.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

namespace {

void clk_gate_endisable(struct clk_hw *hw, bool enable)
{
	struct clk_gate *gate = to_clk_gate(hw);
	bool be = gate->flags & CLK_GATE_BIG_ENDIAN;
	bool set = enable != static_cast<bool>(gate->flags & CLK_GATE_SET_TO_DISABLE);
	clkio::optional_lock lock(gate->lock);
	u32 reg;
	if (gate->flags & CLK_GATE_HIWORD_MASK) {
		reg = 1u << (gate->bit_idx + 16);
		if (set)
			reg |= 1u << gate->bit_idx;
	} else {
		reg = clkio::readl(gate->reg, be);
		if (set)
			reg |= 1u << gate->bit_idx;
		else
			reg &= ~(1u << gate->bit_idx);
	}
	clkio::writel(reg, gate->reg, be);
}

int clk_gate_enable(struct clk_hw *hw)
{
	clk_gate_endisable(hw, true);
	return 0;
}

void clk_gate_disable(struct clk_hw *hw)
{
	clk_gate_endisable(hw, false);
}

} // namespace

extern "C" {

int clk_gate_is_enabled(struct clk_hw *hw)
{
	struct clk_gate *gate = to_clk_gate(hw);
	u32 reg = clkio::readl(gate->reg, gate->flags & CLK_GATE_BIG_ENDIAN);
	if (gate->flags & CLK_GATE_SET_TO_DISABLE)
		reg ^= 1u << gate->bit_idx;
	return (reg >> gate->bit_idx) & 1;
}

const struct clk_ops clk_gate_ops = {
	.enable = clk_gate_enable,
	.disable = clk_gate_disable,
	.is_enabled = clk_gate_is_enabled,
};

struct clk_hw *__clk_hw_register_gate(struct device *dev, struct device_node *np, const char *name,
				      const char *parent_name, const struct clk_hw *parent_hw,
				      const struct clk_parent_data *parent_data, unsigned long flags, void __iomem *reg,
				      u8 bit_idx, u8 clk_gate_flags, spinlock_t *lock)
{
	if ((clk_gate_flags & CLK_GATE_HIWORD_MASK) && bit_idx > 15) {
		pr_err("gate bit exceeds LOWORD field\n");
		return static_cast<struct clk_hw *>(ERR_PTR(-EINVAL));
	}
	auto *gate = static_cast<struct clk_gate *>(kzalloc(sizeof(struct clk_gate), GFP_KERNEL));
	if (!gate)
		return static_cast<struct clk_hw *>(ERR_PTR(-ENOMEM));
	struct clk_init_data init = {
		.name = name,
		.ops = &clk_gate_ops,
		.parent_names = parent_name ? &parent_name : nullptr,
		.parent_data = parent_data,
		.parent_hws = parent_hw ? &parent_hw : nullptr,
		.num_parents = static_cast<u8>(parent_name || parent_hw || parent_data ? 1 : 0),
		.flags = flags,
	};
	gate->reg = reg;
	gate->bit_idx = bit_idx;
	gate->flags = clk_gate_flags;
	gate->lock = lock;
	gate->hw.init = &init;
	int ret = clkio::register_hw(dev, np, &gate->hw);
	if (ret) {
		kfree(gate);
		return static_cast<struct clk_hw *>(ERR_PTR(ret));
	}
	return &gate->hw;
}

struct clk *clk_register_gate(struct device *dev, const char *name, const char *parent_name, unsigned long flags,
			      void __iomem *reg, u8 bit_idx, u8 clk_gate_flags, spinlock_t *lock)
{
	struct clk_hw *hw = __clk_hw_register_gate(dev, nullptr, name, parent_name, nullptr, nullptr, flags, reg,
						   bit_idx, clk_gate_flags, lock);
	return IS_ERR(hw) ? reinterpret_cast<struct clk *>(hw) : hw->clk;
}

void clk_unregister_gate(struct clk *clk)
{
	struct clk_hw *hw = __clk_get_hw(clk);
	if (!hw)
		return;
	clk_unregister(clk);
	kfree(to_clk_gate(hw));
}

__cold void clk_hw_unregister_gate(struct clk_hw *hw)
{
	clk_hw_unregister(hw);
	kfree(to_clk_gate(hw));
}

} // extern "C"
