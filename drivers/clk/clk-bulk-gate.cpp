// A device's clocks gated as one array: a failure part way undoes the
// elements already done, last first.  The framework's locks are taken once
// for the whole array rather than once an element: drivers make these
// calls on every resume.
#include "clk.h"

#include <ovrin/clk.h>
#include <ovrin/printk.h>

using namespace clkcore;

extern "C" {

void clk_bulk_unprepare(int num_clks, const struct clk_bulk_data *clks)
{
	prepare_guard lock;
	while (--num_clks >= 0)
		if (clks[num_clks].clk)
			core_unprepare(clks[num_clks].clk->core);
}

int clk_bulk_prepare(int num_clks, const struct clk_bulk_data *clks)
{
	prepare_guard lock;
	for (int i = 0; i < num_clks; i++) {
		int ret = clks[i].clk ? core_prepare(clks[i].clk->core) : 0;
		if (ret) {
			pr_err("Failed to prepare clk '%s': %d\n", clks[i].id, ret);
			clk_bulk_unprepare(i, clks);
			return ret;
		}
	}
	return 0;
}

void clk_bulk_disable(int num_clks, const struct clk_bulk_data *clks)
{
	unsigned long flags = enable_lock();
	while (--num_clks >= 0)
		if (clks[num_clks].clk)
			core_disable(clks[num_clks].clk->core);
	enable_unlock(flags);
}

int clk_bulk_enable(int num_clks, const struct clk_bulk_data *clks)
{
	unsigned long flags = enable_lock();
	int ret = 0;
	int i;
	for (i = 0; i < num_clks; i++) {
		ret = clks[i].clk ? core_enable(clks[i].clk->core) : 0;
		if (ret)
			break;
	}
	if (!ret) {
		enable_unlock(flags);
		return 0;
	}
	const char *id = clks[i].id;
	while (--i >= 0)
		if (clks[i].clk)
			core_disable(clks[i].clk->core);
	enable_unlock(flags);
	pr_err("Failed to enable clk '%s': %d\n", id, ret);
	return ret;
}

int clk_bulk_prepare_enable(int num_clks, const struct clk_bulk_data *clks)
{
	int ret = clk_bulk_prepare(num_clks, clks);
	if (ret)
		return ret;
	ret = clk_bulk_enable(num_clks, clks);
	if (ret)
		clk_bulk_unprepare(num_clks, clks);
	return ret;
}

void clk_bulk_disable_unprepare(int num_clks, const struct clk_bulk_data *clks)
{
	clk_bulk_disable(num_clks, clks);
	clk_bulk_unprepare(num_clks, clks);
}

} // extern "C"
