// Fractional divider clocks: the parent's rate times m over n, both held
// in fields of one register.
#include "clk-io.h"

#include <ovrin/bitops.h>
#include <ovrin/clk-provider.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/math64.h>
#include <ovrin/rational.h>
#include <ovrin/slab.h>

namespace {

unsigned long clk_fd_recalc_rate(struct clk_hw *hw, unsigned long parent_rate)
{
	struct clk_fractional_divider *fd = to_clk_fd(hw);
	u32 val;
	{
		clkio::optional_lock lock(fd->lock);
		val = clkio::readl(fd->reg, fd->flags & CLK_FRAC_DIVIDER_BIG_ENDIAN);
	}
	unsigned long m = (val & fd->mmask) >> fd->mshift, n = (val & fd->nmask) >> fd->nshift;
	if (fd->flags & CLK_FRAC_DIVIDER_ZERO_BASED) {
		m++;
		n++;
	}
	if (!m || !n)
		return parent_rate;
	return static_cast<unsigned long>(div_u64(static_cast<u64>(parent_rate) * m, static_cast<u32>(n)));
}

void approximate(struct clk_fractional_divider *fd, unsigned long rate, unsigned long *parent_rate, unsigned long *m,
		 unsigned long *n)
{
	// Scale a small rate up so that the approximation keeps its precision
	// within the width of n.
	int scale = fls(static_cast<unsigned int>(*parent_rate / rate - 1));
	if (scale > fd->nwidth)
		rate <<= scale - fd->nwidth;
	rational_best_approximation(rate, *parent_rate, (1UL << fd->mwidth) - 1, (1UL << fd->nwidth) - 1, m, n);
}

long clk_fd_round_rate(struct clk_hw *hw, unsigned long rate, unsigned long *parent_rate)
{
	struct clk_fractional_divider *fd = to_clk_fd(hw);
	if (!rate || (!(clk_hw_get_flags(hw) & CLK_SET_RATE_PARENT) && rate >= *parent_rate))
		return static_cast<long>(*parent_rate);
	unsigned long m, n;
	if (fd->approximation)
		fd->approximation(hw, rate, parent_rate, &m, &n);
	else
		approximate(fd, rate, parent_rate, &m, &n);
	return static_cast<long>(div_u64(static_cast<u64>(*parent_rate) * m, static_cast<u32>(n)));
}

int clk_fd_set_rate(struct clk_hw *hw, unsigned long rate, unsigned long parent_rate)
{
	struct clk_fractional_divider *fd = to_clk_fd(hw);
	bool be = fd->flags & CLK_FRAC_DIVIDER_BIG_ENDIAN;
	unsigned long m, n;
	rational_best_approximation(rate, parent_rate, (1UL << fd->mwidth) - 1, (1UL << fd->nwidth) - 1, &m, &n);
	if (fd->flags & CLK_FRAC_DIVIDER_ZERO_BASED) {
		m--;
		n--;
	}
	clkio::optional_lock lock(fd->lock);
	u32 val = clkio::readl(fd->reg, be);
	val &= ~(fd->mmask | fd->nmask);
	val |= static_cast<u32>((m << fd->mshift) | (n << fd->nshift));
	clkio::writel(val, fd->reg, be);
	return 0;
}

} // namespace

extern "C" {

const struct clk_ops clk_fractional_divider_ops = {
	.recalc_rate = clk_fd_recalc_rate,
	.round_rate = clk_fd_round_rate,
	.set_rate = clk_fd_set_rate,
};

struct clk_hw *clk_hw_register_fractional_divider(struct device *dev, const char *name, const char *parent_name,
						  unsigned long flags, void __iomem *reg, u8 mshift, u8 mwidth,
						  u8 nshift, u8 nwidth, u8 clk_divider_flags, spinlock_t *lock)
{
	auto *fd = static_cast<struct clk_fractional_divider *>(
		kzalloc(sizeof(struct clk_fractional_divider), GFP_KERNEL));
	if (!fd)
		return static_cast<struct clk_hw *>(ERR_PTR(-ENOMEM));
	struct clk_init_data init = {
		.name = name,
		.ops = &clk_fractional_divider_ops,
		.parent_names = parent_name ? &parent_name : nullptr,
		.num_parents = static_cast<u8>(parent_name ? 1 : 0),
		.flags = flags,
	};
	fd->reg = reg;
	fd->mshift = mshift;
	fd->mwidth = mwidth;
	fd->mmask = ((1u << mwidth) - 1) << mshift;
	fd->nshift = nshift;
	fd->nwidth = nwidth;
	fd->nmask = ((1u << nwidth) - 1) << nshift;
	fd->flags = clk_divider_flags;
	fd->lock = lock;
	fd->hw.init = &init;
	int ret = clk_hw_register(dev, &fd->hw);
	if (ret) {
		kfree(fd);
		return static_cast<struct clk_hw *>(ERR_PTR(ret));
	}
	return &fd->hw;
}

struct clk *clk_register_fractional_divider(struct device *dev, const char *name, const char *parent_name,
					    unsigned long flags, void __iomem *reg, u8 mshift, u8 mwidth, u8 nshift,
					    u8 nwidth, u8 clk_divider_flags, spinlock_t *lock)
{
	struct clk_hw *hw = clk_hw_register_fractional_divider(dev, name, parent_name, flags, reg, mshift, mwidth,
							       nshift, nwidth, clk_divider_flags, lock);
	return IS_ERR(hw) ? reinterpret_cast<struct clk *>(hw) : hw->clk;
}

void clk_hw_unregister_fractional_divider(struct clk_hw *hw)
{
	clk_hw_unregister(hw);
	kfree(to_clk_fd(hw));
}

} // extern "C"
