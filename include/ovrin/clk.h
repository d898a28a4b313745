// Clocks of the SoC: consumer view.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct clk;
struct device_node;

__BEGIN_DECLS
const char *__clk_get_name(const struct clk *clk);
// Clock index of a device-tree node's "clocks": the clock or an error
// pointer.
struct clk *of_clk_get(struct device_node *np, int index);
// The same through the node's "clock-names".
struct clk *of_clk_get_by_name(struct device_node *np, const char *name);
void clk_put(struct clk *clk);
int clk_prepare(struct clk *clk);
void clk_unprepare(struct clk *clk);
int clk_enable(struct clk *clk);
void clk_disable(struct clk *clk);
unsigned long clk_get_rate(struct clk *clk);
// Applies the assigned clock parents and rates of a device-tree node.
int of_clk_set_defaults(struct device_node *node, bool clk_supplier);
__END_DECLS

// Prepares, then enables; a failed enable leaves the clock unprepared.
static inline int clk_prepare_enable(struct clk *clk)
{
	int ret = clk_prepare(clk);
	if (ret)
		return ret;
	ret = clk_enable(clk);
	if (ret)
		clk_unprepare(clk);
	return ret;
}

static inline void clk_disable_unprepare(struct clk *clk)
{
	clk_disable(clk);
	clk_unprepare(clk);
}
