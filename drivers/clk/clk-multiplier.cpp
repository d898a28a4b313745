// Multiplier clocks: a register field multiplies the parent's rate.
#include "clk-io.h"

#include <ovrin/clk-provider.h>
#include <ovrin/limits.h>

namespace {

unsigned long field_mask(u8 width)
{
	return (1UL << width) - 1;
}

unsigned long clk_multiplier_recalc_rate(struct clk_hw *hw, unsigned long parent_rate)
{
	struct clk_multiplier *mult = to_clk_multiplier(hw);
	unsigned long val = clkio::readl(mult->reg, mult->flags & CLK_MULTIPLIER_BIG_ENDIAN) >> mult->shift;
	val &= field_mask(mult->width);
	if (!val && (mult->flags & CLK_MULTIPLIER_ZERO_BYPASS))
		val = 1;
	return parent_rate * val;
}

bool is_best_rate(unsigned long rate, unsigned long now, unsigned long best, unsigned long flags)
{
	if (flags & CLK_MULTIPLIER_ROUND_CLOSEST) {
		long d_now = static_cast<long>(rate - now), d_best = static_cast<long>(rate - best);
		return (d_now < 0 ? -d_now : d_now) < (d_best < 0 ? -d_best : d_best);
	}
	return now >= rate && now < best;
}

long clk_multiplier_round_rate(struct clk_hw *hw, unsigned long rate, unsigned long *parent_rate)
{
	struct clk_multiplier *mult = to_clk_multiplier(hw);
	unsigned long maxmult = field_mask(mult->width);
	unsigned long m = 0;

	if (!(clk_hw_get_flags(hw) & CLK_SET_RATE_PARENT)) {
		m = rate / *parent_rate;
		if (!m && !(mult->flags & CLK_MULTIPLIER_ZERO_BYPASS))
			m = 1;
		if (m > maxmult)
			m = maxmult;
		return static_cast<long>(*parent_rate * m);
	}
	unsigned long orig_parent_rate = *parent_rate, best = ULONG_MAX;
	for (unsigned long i = 1; i < maxmult; i++) {
		if (rate == orig_parent_rate * i) {
			*parent_rate = orig_parent_rate;
			m = i;
			break;
		}
		unsigned long p = clk_hw_round_rate(clk_hw_get_parent(hw), rate / i);
		unsigned long now = p * i;
		if (is_best_rate(rate, now, best, mult->flags)) {
			m = i;
			best = now;
			*parent_rate = p;
		}
	}
	return static_cast<long>(*parent_rate * m);
}

int clk_multiplier_set_rate(struct clk_hw *hw, unsigned long rate, unsigned long parent_rate)
{
	struct clk_multiplier *mult = to_clk_multiplier(hw);
	bool be = mult->flags & CLK_MULTIPLIER_BIG_ENDIAN;
	unsigned long m = (mult->flags & CLK_MULTIPLIER_ROUND_CLOSEST) ? (rate + parent_rate / 2) / parent_rate
								       : rate / parent_rate;
	clkio::optional_lock lock(mult->lock);
	u32 val = clkio::readl(mult->reg, be);
	val &= ~(static_cast<u32>(field_mask(mult->width)) << mult->shift);
	val |= static_cast<u32>(m) << mult->shift;
	clkio::writel(val, mult->reg, be);
	return 0;
}

} // namespace

extern "C" const struct clk_ops clk_multiplier_ops = {
	.recalc_rate = clk_multiplier_recalc_rate,
	.round_rate = clk_multiplier_round_rate,
	.set_rate = clk_multiplier_set_rate,
};
