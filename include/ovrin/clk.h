// Clocks of the SoC: consumer view.
#pragma once

#include <ovrin/compiler.h>

struct clk;
struct device_node;

__BEGIN_DECLS
const char *__clk_get_name(const struct clk *clk);
// Applies the assigned clock parents and rates of a device-tree node.
int of_clk_set_defaults(struct device_node *node, bool clk_supplier);
__END_DECLS
