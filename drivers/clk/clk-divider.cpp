// Divider clocks: a register field holds the divisor, one-based, as a
// power of two, through a table, or as value + 1; rounding picks the
// divisor (and, with CLK_SET_RATE_PARENT, the parent rate) that comes
// closest to a request.
#include "clk-io.h"

#include <ovrin/bug.h>
#include <ovrin/clk-provider.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/log2.h>
#include <ovrin/math64.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

namespace {

constexpr unsigned int NO_DIVISOR = 0x7fffffff;

unsigned long clk_div_mask(u8 width)
{
	return (1UL << width) - 1;
}

unsigned long div_round_up(unsigned long n, unsigned long d)
{
	return static_cast<unsigned long>(DIV_ROUND_UP_ULL(static_cast<u64>(n), d));
}

unsigned int table_maxdiv(const struct clk_div_table *table, u8 width)
{
	unsigned int maxdiv = 0;
	for (const struct clk_div_table *c = table; c->div; c++)
		if (c->div > maxdiv && c->val <= clk_div_mask(width))
			maxdiv = c->div;
	return maxdiv;
}

unsigned int table_mindiv(const struct clk_div_table *table)
{
	unsigned int mindiv = UINT_MAX;
	for (const struct clk_div_table *c = table; c->div; c++)
		if (c->div < mindiv)
			mindiv = c->div;
	return mindiv;
}

unsigned int get_maxdiv(const struct clk_div_table *table, u8 width, unsigned long flags)
{
	if (flags & CLK_DIVIDER_ONE_BASED)
		return static_cast<unsigned int>(clk_div_mask(width));
	if (flags & CLK_DIVIDER_POWER_OF_TWO)
		return 1u << clk_div_mask(width);
	if (table)
		return table_maxdiv(table, width);
	return static_cast<unsigned int>(clk_div_mask(width) + 1);
}

unsigned int get_div(const struct clk_div_table *table, unsigned int val, unsigned long flags, u8 width)
{
	if (flags & CLK_DIVIDER_ONE_BASED)
		return val;
	if (flags & CLK_DIVIDER_POWER_OF_TWO)
		return 1u << val;
	if (flags & CLK_DIVIDER_MAX_AT_ZERO)
		return val ? val : static_cast<unsigned int>(clk_div_mask(width) + 1);
	if (table) {
		for (const struct clk_div_table *c = table; c->div; c++)
			if (c->val == val)
				return c->div;
		return 0;
	}
	return val + 1;
}

unsigned int get_val(const struct clk_div_table *table, unsigned int div, unsigned long flags, u8 width)
{
	if (flags & CLK_DIVIDER_ONE_BASED)
		return div;
	if (flags & CLK_DIVIDER_POWER_OF_TWO)
		return static_cast<unsigned int>(__ffs(div));
	if (flags & CLK_DIVIDER_MAX_AT_ZERO)
		return div == clk_div_mask(width) + 1 ? 0 : div;
	if (table) {
		for (const struct clk_div_table *c = table; c->div; c++)
			if (c->div == div)
				return c->val;
		return 0;
	}
	return div - 1;
}

bool table_valid(const struct clk_div_table *table, unsigned int div)
{
	for (const struct clk_div_table *c = table; c->div; c++)
		if (c->div == div)
			return true;
	return false;
}

bool is_valid_div(const struct clk_div_table *table, unsigned int div, unsigned long flags)
{
	if (flags & CLK_DIVIDER_POWER_OF_TWO)
		return is_power_of_2(div);
	if (table)
		return table_valid(table, div);
	return true;
}

// The smallest table divisor at or above div (an exact one wins).
unsigned int table_round_up(const struct clk_div_table *table, unsigned int div)
{
	unsigned int up = NO_DIVISOR;
	for (const struct clk_div_table *c = table; c->div; c++) {
		if (c->div == div)
			return c->div;
		if (c->div > div && c->div < up)
			up = c->div;
	}
	return up;
}

unsigned int table_round_down(const struct clk_div_table *table, unsigned int div)
{
	unsigned int down = 0;
	for (const struct clk_div_table *c = table; c->div; c++) {
		if (c->div == div)
			return c->div;
		if (c->div < div && c->div > down)
			down = c->div;
	}
	return down ? down : table_mindiv(table);
}

unsigned int round_up_div(const struct clk_div_table *table, unsigned long parent_rate, unsigned long rate,
			  unsigned long flags)
{
	unsigned int div = static_cast<unsigned int>(div_round_up(parent_rate, rate));
	if (flags & CLK_DIVIDER_POWER_OF_TWO)
		div = static_cast<unsigned int>(roundup_pow_of_two(div));
	if (table)
		div = table_round_up(table, div);
	return div;
}

unsigned int round_closest_div(const struct clk_div_table *table, unsigned long parent_rate, unsigned long rate,
			       unsigned long flags)
{
	unsigned int up = static_cast<unsigned int>(div_round_up(parent_rate, rate));
	unsigned int down = static_cast<unsigned int>(parent_rate / rate);
	if (flags & CLK_DIVIDER_POWER_OF_TWO) {
		up = static_cast<unsigned int>(roundup_pow_of_two(up));
		down = down ? static_cast<unsigned int>(rounddown_pow_of_two(down)) : 0;
	} else if (table) {
		up = table_round_up(table, up);
		down = table_round_down(table, down);
	}
	// Asked above the parent's rate, no divisor rounds down: take 1.
	if (!down)
		return up;
	unsigned long up_rate = div_round_up(parent_rate, up);
	unsigned long down_rate = div_round_up(parent_rate, down);
	return (rate - up_rate) <= (down_rate - rate) ? up : down;
}

unsigned int round_div(const struct clk_div_table *table, unsigned long parent_rate, unsigned long rate,
		       unsigned long flags)
{
	if (flags & CLK_DIVIDER_ROUND_CLOSEST)
		return round_closest_div(table, parent_rate, rate, flags);
	return round_up_div(table, parent_rate, rate, flags);
}

bool is_best_div(unsigned long rate, unsigned long now, unsigned long best, unsigned long flags)
{
	if (flags & CLK_DIVIDER_ROUND_CLOSEST) {
		long d_now = static_cast<long>(rate - now), d_best = static_cast<long>(rate - best);
		return (d_now < 0 ? -d_now : d_now) < (d_best < 0 ? -d_best : d_best);
	}
	return now <= rate && now > best;
}

unsigned int next_div(const struct clk_div_table *table, unsigned int div, unsigned long flags)
{
	div++;
	if (flags & CLK_DIVIDER_POWER_OF_TWO)
		return static_cast<unsigned int>(roundup_pow_of_two(div));
	if (table)
		return table_round_up(table, div);
	return div;
}

unsigned int best_divider(struct clk_hw *hw, struct clk_hw *parent, unsigned long rate, unsigned long *best_parent_rate,
			  const struct clk_div_table *table, u8 width, unsigned long flags)
{
	if (!rate)
		rate = 1;
	unsigned int maxdiv = get_maxdiv(table, width, flags);

	if (!(clk_hw_get_flags(hw) & CLK_SET_RATE_PARENT)) {
		unsigned int d = round_div(table, *best_parent_rate, rate, flags);
		if (!d)
			d = 1;
		if (d > maxdiv)
			d = maxdiv;
		return d;
	}

	if (maxdiv > ULONG_MAX / rate)
		maxdiv = static_cast<unsigned int>(ULONG_MAX / rate);
	unsigned long parent_rate_saved = *best_parent_rate, best = 0;
	unsigned int bestdiv = 0;
	for (unsigned int i = next_div(table, 0, flags); i <= maxdiv; i = next_div(table, i, flags)) {
		if (rate * i == parent_rate_saved) {
			*best_parent_rate = parent_rate_saved;
			return i;
		}
		unsigned long parent_rate = clk_hw_round_rate(parent, rate * i);
		unsigned long now = div_round_up(parent_rate, i);
		if (is_best_div(rate, now, best, flags)) {
			bestdiv = i;
			best = now;
			*best_parent_rate = parent_rate;
		}
	}
	if (!bestdiv) {
		bestdiv = get_maxdiv(table, width, flags);
		*best_parent_rate = clk_hw_round_rate(parent, 1);
	}
	return bestdiv;
}

unsigned long clk_divider_recalc_rate(struct clk_hw *hw, unsigned long parent_rate)
{
	struct clk_divider *divider = to_clk_divider(hw);
	unsigned int val = clkio::readl(divider->reg, divider->flags & CLK_DIVIDER_BIG_ENDIAN) >> divider->shift;
	val &= static_cast<unsigned int>(clk_div_mask(divider->width));
	return divider_recalc_rate(hw, parent_rate, val, divider->table, divider->flags, divider->width);
}

long clk_divider_round_rate(struct clk_hw *hw, unsigned long rate, unsigned long *prate)
{
	struct clk_divider *divider = to_clk_divider(hw);
	if (divider->flags & CLK_DIVIDER_READ_ONLY) {
		unsigned int val =
			clkio::readl(divider->reg, divider->flags & CLK_DIVIDER_BIG_ENDIAN) >> divider->shift;
		val &= static_cast<unsigned int>(clk_div_mask(divider->width));
		return divider_ro_round_rate_parent(hw, clk_hw_get_parent(hw), rate, prate, divider->table,
						    divider->width, divider->flags, val);
	}
	return divider_round_rate_parent(hw, clk_hw_get_parent(hw), rate, prate, divider->table, divider->width,
					 divider->flags);
}

int clk_divider_set_rate(struct clk_hw *hw, unsigned long rate, unsigned long parent_rate)
{
	struct clk_divider *divider = to_clk_divider(hw);
	bool be = divider->flags & CLK_DIVIDER_BIG_ENDIAN;
	int value = divider_get_val(rate, parent_rate, divider->table, divider->width, divider->flags);
	if (value < 0)
		return value;
	u32 mask = static_cast<u32>(clk_div_mask(divider->width));
	clkio::optional_lock lock(divider->lock);
	u32 val;
	if (divider->flags & CLK_DIVIDER_HIWORD_MASK) {
		val = mask << (divider->shift + 16);
	} else {
		val = clkio::readl(divider->reg, be);
		val &= ~(mask << divider->shift);
	}
	val |= static_cast<u32>(value) << divider->shift;
	clkio::writel(val, divider->reg, be);
	return 0;
}

} // namespace

extern "C" {

unsigned long divider_recalc_rate(struct clk_hw *hw, unsigned long parent_rate, unsigned int val,
				  const struct clk_div_table *table, unsigned long flags, unsigned long width)
{
	unsigned int div = get_div(table, val, flags, static_cast<u8>(width));
	if (!div) {
		WARN(!(flags & CLK_DIVIDER_ALLOW_ZERO), "%s: Zero divisor and CLK_DIVIDER_ALLOW_ZERO not set\n",
		     clk_hw_get_name(hw));
		return parent_rate;
	}
	return div_round_up(parent_rate, div);
}

long divider_round_rate_parent(struct clk_hw *hw, struct clk_hw *parent, unsigned long rate, unsigned long *prate,
			       const struct clk_div_table *table, u8 width, unsigned long flags)
{
	unsigned int div = best_divider(hw, parent, rate, prate, table, width, flags);
	return static_cast<long>(div_round_up(*prate, div));
}

long divider_ro_round_rate_parent(struct clk_hw *hw, struct clk_hw *parent, unsigned long rate, unsigned long *prate,
				  const struct clk_div_table *table, u8 width, unsigned long flags, unsigned int val)
{
	unsigned int div = get_div(table, val, flags, width);
	if (clk_hw_get_flags(hw) & CLK_SET_RATE_PARENT) {
		if (!parent)
			return -EINVAL;
		*prate = clk_hw_round_rate(parent, rate * div);
	}
	return static_cast<long>(div_round_up(*prate, div));
}

int divider_get_val(unsigned long rate, unsigned long parent_rate, const struct clk_div_table *table, u8 width,
		    unsigned long flags)
{
	unsigned int div = static_cast<unsigned int>(div_round_up(parent_rate, rate));
	if (!is_valid_div(table, div, flags))
		return -EINVAL;
	unsigned int value = get_val(table, div, flags, width);
	if (value > clk_div_mask(width))
		value = static_cast<unsigned int>(clk_div_mask(width));
	return static_cast<int>(value);
}

const struct clk_ops clk_divider_ops = {
	.recalc_rate = clk_divider_recalc_rate,
	.round_rate = clk_divider_round_rate,
	.set_rate = clk_divider_set_rate,
};

const struct clk_ops clk_divider_ro_ops = {
	.recalc_rate = clk_divider_recalc_rate,
	.round_rate = clk_divider_round_rate,
};

struct clk_hw *__clk_hw_register_divider(struct device *dev, struct device_node *, const char *name,
					 const char *parent_name, const struct clk_hw *parent_hw,
					 const struct clk_parent_data *parent_data, unsigned long flags,
					 void __iomem *reg, u8 shift, u8 width, u8 clk_divider_flags,
					 const struct clk_div_table *table, spinlock_t *lock)
{
	if ((clk_divider_flags & CLK_DIVIDER_HIWORD_MASK) && width + shift > 16) {
		pr_warn("divider value exceeds LOWORD field\n");
		return static_cast<struct clk_hw *>(ERR_PTR(-EINVAL));
	}
	auto *div = static_cast<struct clk_divider *>(kzalloc(sizeof(struct clk_divider), GFP_KERNEL));
	if (!div)
		return static_cast<struct clk_hw *>(ERR_PTR(-ENOMEM));
	struct clk_init_data init = {
		.name = name,
		.ops = (clk_divider_flags & CLK_DIVIDER_READ_ONLY) ? &clk_divider_ro_ops : &clk_divider_ops,
		.parent_names = parent_name ? &parent_name : nullptr,
		.parent_data = parent_data,
		.parent_hws = parent_hw ? &parent_hw : nullptr,
		.num_parents = static_cast<u8>(parent_name || parent_hw || parent_data ? 1 : 0),
		.flags = flags,
	};
	div->reg = reg;
	div->shift = shift;
	div->width = width;
	div->flags = clk_divider_flags;
	div->lock = lock;
	div->table = table;
	div->hw.init = &init;
	int ret = clk_hw_register(dev, &div->hw);
	if (ret) {
		kfree(div);
		return static_cast<struct clk_hw *>(ERR_PTR(ret));
	}
	return &div->hw;
}

struct clk *clk_register_divider_table(struct device *dev, const char *name, const char *parent_name,
				       unsigned long flags, void __iomem *reg, u8 shift, u8 width, u8 clk_divider_flags,
				       const struct clk_div_table *table, spinlock_t *lock)
{
	struct clk_hw *hw = __clk_hw_register_divider(dev, nullptr, name, parent_name, nullptr, nullptr, flags, reg,
						      shift, width, clk_divider_flags, table, lock);
	return IS_ERR(hw) ? reinterpret_cast<struct clk *>(hw) : hw->clk;
}

void clk_unregister_divider(struct clk *clk)
{
	struct clk_hw *hw = __clk_get_hw(clk);
	if (!hw)
		return;
	clk_unregister(clk);
	kfree(to_clk_divider(hw));
}

void clk_hw_unregister_divider(struct clk_hw *hw)
{
	clk_hw_unregister(hw);
	kfree(to_clk_divider(hw));
}

} // extern "C"
