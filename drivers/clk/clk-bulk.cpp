// A device's clocks taken and released as one array: a failure part way
// gives back the elements already taken, last first.
#include "clk.h"

#include <ovrin/clk.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

namespace {

void put_first(int num_clks, struct clk_bulk_data *clks)
{
	while (--num_clks >= 0) {
		clk_put(clks[num_clks].clk);
		clks[num_clks].clk = nullptr;
	}
}

int bulk_get(struct device *dev, int num_clks, struct clk_bulk_data *clks, bool optional)
{
	for (int i = 0; i < num_clks; i++)
		clks[i].clk = nullptr;
	for (int i = 0; i < num_clks; i++) {
		struct clk *clk = clk_get(dev, clks[i].id);
		if (!IS_ERR(clk)) {
			clks[i].clk = clk;
			continue;
		}
		int ret = static_cast<int>(PTR_ERR(clk));
		if (optional && ret == -ENOENT)
			continue;
		if (ret != -EPROBE_DEFER)
			dev_err(dev, "Failed to get clk '%s': %d\n", clks[i].id, ret);
		put_first(i, clks);
		return ret;
	}
	return 0;
}

} // namespace

extern "C" {

int clk_bulk_get(struct device *dev, int num_clks, struct clk_bulk_data *clks)
{
	return bulk_get(dev, num_clks, clks, false);
}

int clk_bulk_get_optional(struct device *dev, int num_clks, struct clk_bulk_data *clks)
{
	return bulk_get(dev, num_clks, clks, true);
}

void clk_bulk_put(int num_clks, struct clk_bulk_data *clks)
{
	put_first(num_clks, clks);
}

int clk_bulk_get_all(struct device *dev, struct clk_bulk_data **clks)
{
	struct device_node *np = dev ? dev->of_node : nullptr;
	if (!np)
		return 0;
	int num_clks = static_cast<int>(of_clk_get_parent_count(np));
	if (!num_clks)
		return 0;
	auto *array = static_cast<struct clk_bulk_data *>(kcalloc(num_clks, sizeof(struct clk_bulk_data), GFP_KERNEL));
	if (!array)
		return -ENOMEM;
	for (int i = 0; i < num_clks; i++) {
		// A clock without a name keeps a NULL id.
		of_property_read_string_index(np, "clock-names", i, &array[i].id);
		struct clk *clk = of_clk_get(np, i);
		if (IS_ERR(clk)) {
			int ret = static_cast<int>(PTR_ERR(clk));
			pr_err("%pOF: Failed to get clk index: %d ret: %d\n", np, i, ret);
			put_first(i, array);
			kfree(array);
			return ret;
		}
		array[i].clk = clk;
	}
	*clks = array;
	return num_clks;
}

void clk_bulk_put_all(int num_clks, struct clk_bulk_data *clks)
{
	if (IS_ERR_OR_NULL(clks))
		return;
	put_first(num_clks, clks);
	kfree(clks);
}

} // extern "C"
