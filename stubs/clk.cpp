// Stand-in for the clock framework until it is built.  A device-tree
// consumer gets a clock record per "clocks" entry: its rate is the
// provider node's "clock-frequency", or the Kirkwood TCLK (200 MHz) for a
// provider without one; preparing and enabling only count.  No clock has
// a name, and no node assigns clock parents or rates.
#include <ovrin/clk-provider.h>
#include <ovrin/clk.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/slab.h>

#include "clk.h"

struct clk {
	unsigned long rate;
	int prepare_count;
	int enable_count;
};

extern "C" {

struct clk *stub_clk_last;

const char *__clk_get_name(const struct clk *)
{
	return nullptr;
}

struct clk *of_clk_get(struct device_node *np, int index)
{
	struct of_phandle_args args;
	int ret = of_parse_phandle_with_args(np, "clocks", "#clock-cells", index, &args);
	if (ret)
		return static_cast<struct clk *>(ERR_PTR(ret));
	u32 rate = 200000000;
	of_property_read_u32(args.np, "clock-frequency", &rate);
	of_node_put(args.np);
	auto *clk = static_cast<struct clk *>(kzalloc(sizeof(struct clk), GFP_KERNEL));
	if (!clk)
		return static_cast<struct clk *>(ERR_PTR(-ENOMEM));
	clk->rate = rate;
	stub_clk_last = clk;
	return clk;
}

struct clk *of_clk_get_by_name(struct device_node *np, const char *name)
{
	int index = of_property_match_string(np, "clock-names", name);
	if (index < 0)
		return static_cast<struct clk *>(ERR_PTR(index));
	return of_clk_get(np, index);
}

void clk_put(struct clk *clk)
{
	if (stub_clk_last == clk)
		stub_clk_last = nullptr;
	kfree(clk);
}

int clk_prepare(struct clk *clk)
{
	if (clk)
		clk->prepare_count++;
	return 0;
}

void clk_unprepare(struct clk *clk)
{
	if (clk)
		clk->prepare_count--;
}

int clk_enable(struct clk *clk)
{
	if (clk)
		clk->enable_count++;
	return 0;
}

void clk_disable(struct clk *clk)
{
	if (clk)
		clk->enable_count--;
}

unsigned long clk_get_rate(struct clk *clk)
{
	return clk ? clk->rate : 0;
}

int stub_clk_enable_count(const struct clk *clk)
{
	return clk ? clk->enable_count : 0;
}

} // extern "C"

// No clock providers: consumers get the stand-in's clocks above.
extern "C" void of_clk_init(const struct of_device_id *) {}

extern "C" int of_clk_set_defaults(struct device_node *, bool)
{
	return 0;
}
