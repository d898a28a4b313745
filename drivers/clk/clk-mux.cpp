// Multiplexer clocks: a register field selects one of several parents,
// through a table of field values or the index itself (plus one, or as a
// bit).
#include "clk-io.h"

#include <ovrin/bitops.h>
#include <ovrin/clk-provider.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

namespace {

u8 clk_mux_get_parent(struct clk_hw *hw)
{
	struct clk_mux *mux = to_clk_mux(hw);
	u32 val = clkio::readl(mux->reg, mux->flags & CLK_MUX_BIG_ENDIAN) >> mux->shift;
	val &= mux->mask;
	return static_cast<u8>(clk_mux_val_to_index(hw, mux->table, mux->flags, val));
}

int clk_mux_set_parent(struct clk_hw *hw, u8 index)
{
	struct clk_mux *mux = to_clk_mux(hw);
	bool be = mux->flags & CLK_MUX_BIG_ENDIAN;
	u32 val = clk_mux_index_to_val(mux->table, mux->flags, index);
	clkio::optional_lock lock(mux->lock);
	u32 reg;
	if (mux->flags & CLK_MUX_HIWORD_MASK) {
		reg = mux->mask << (mux->shift + 16);
	} else {
		reg = clkio::readl(mux->reg, be);
		reg &= ~(mux->mask << mux->shift);
	}
	reg |= val << mux->shift;
	clkio::writel(reg, mux->reg, be);
	return 0;
}

int clk_mux_determine_rate(struct clk_hw *hw, struct clk_rate_request *req)
{
	return clk_mux_determine_rate_flags(hw, req, to_clk_mux(hw)->flags);
}

} // namespace

extern "C" {

int clk_mux_val_to_index(struct clk_hw *hw, const u32 *table, unsigned int flags, unsigned int val)
{
	int num_parents = static_cast<int>(clk_hw_get_num_parents(hw));
	if (table) {
		for (int i = 0; i < num_parents; i++)
			if (table[i] == val)
				return i;
		return -EINVAL;
	}
	if (val && (flags & CLK_MUX_INDEX_BIT))
		val = __ffs(val);
	if (val && (flags & CLK_MUX_INDEX_ONE))
		val--;
	if (val >= static_cast<unsigned int>(num_parents))
		return -EINVAL;
	return static_cast<int>(val);
}

unsigned int clk_mux_index_to_val(const u32 *table, unsigned int flags, u8 index)
{
	if (table)
		return table[index];
	unsigned int val = index;
	if (flags & CLK_MUX_INDEX_BIT)
		val = 1u << index;
	if (flags & CLK_MUX_INDEX_ONE)
		val++;
	return val;
}

const struct clk_ops clk_mux_ops = {
	.determine_rate = clk_mux_determine_rate,
	.set_parent = clk_mux_set_parent,
	.get_parent = clk_mux_get_parent,
};

const struct clk_ops clk_mux_ro_ops = {
	.get_parent = clk_mux_get_parent,
};

struct clk_hw *__clk_hw_register_mux(struct device *dev, struct device_node *np, const char *name, u8 num_parents,
				     const char *const *parent_names, const struct clk_hw **parent_hws,
				     const struct clk_parent_data *parent_data, unsigned long flags, void __iomem *reg,
				     u8 shift, u32 mask, u8 clk_mux_flags, const u32 *table, spinlock_t *lock)
{
	if (clk_mux_flags & CLK_MUX_HIWORD_MASK) {
		u8 width = static_cast<u8>(fls(mask) - ffs(mask) + 1);
		if (width + shift > 16) {
			pr_err("mux value exceeds LOWORD field\n");
			return static_cast<struct clk_hw *>(ERR_PTR(-EINVAL));
		}
	}
	auto *mux = static_cast<struct clk_mux *>(kzalloc(sizeof(struct clk_mux), GFP_KERNEL));
	if (!mux)
		return static_cast<struct clk_hw *>(ERR_PTR(-ENOMEM));
	struct clk_init_data init = {
		.name = name,
		.ops = (clk_mux_flags & CLK_MUX_READ_ONLY) ? &clk_mux_ro_ops : &clk_mux_ops,
		.parent_names = parent_names,
		.parent_data = parent_data,
		.parent_hws = parent_hws,
		.num_parents = num_parents,
		.flags = flags,
	};
	mux->reg = reg;
	mux->shift = shift;
	mux->mask = mask;
	mux->flags = clk_mux_flags;
	mux->lock = lock;
	mux->table = table;
	mux->hw.init = &init;
	int ret = clkio::register_hw(dev, np, &mux->hw);
	if (ret) {
		kfree(mux);
		return static_cast<struct clk_hw *>(ERR_PTR(ret));
	}
	return &mux->hw;
}

struct clk *clk_register_mux_table(struct device *dev, const char *name, const char *const *parent_names,
				   u8 num_parents, unsigned long flags, void __iomem *reg, u8 shift, u32 mask,
				   u8 clk_mux_flags, const u32 *table, spinlock_t *lock)
{
	struct clk_hw *hw = __clk_hw_register_mux(dev, nullptr, name, num_parents, parent_names, nullptr, nullptr,
						  flags, reg, shift, mask, clk_mux_flags, table, lock);
	return IS_ERR(hw) ? reinterpret_cast<struct clk *>(hw) : hw->clk;
}

void clk_unregister_mux(struct clk *clk)
{
	struct clk_hw *hw = __clk_get_hw(clk);
	if (!hw)
		return;
	clk_unregister(clk);
	kfree(to_clk_mux(hw));
}

void clk_hw_unregister_mux(struct clk_hw *hw)
{
	clk_hw_unregister(hw);
	kfree(to_clk_mux(hw));
}

} // extern "C"
