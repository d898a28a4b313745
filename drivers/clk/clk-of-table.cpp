// The device-tree clock providers this image starts at the early clock
// scan, in the order they are matched.
#include "clk.h"
#include "mvebu/common.h"

#include <ovrin/of.h>

#define init(fn) reinterpret_cast<const void *>(fn)

extern "C" const struct of_device_id __clk_of_table[] = {
	{.compatible = "fixed-factor-clock", .data = init(of_fixed_factor_clk_setup)},
	{.compatible = "fixed-clock", .data = init(of_fixed_clk_setup)},
	{.compatible = "marvell,mv98dx1135-core-clock", .data = init(kirkwood_clk_init)},
	{.compatible = "marvell,mv88f6180-core-clock", .data = init(kirkwood_clk_init)},
	{.compatible = "marvell,kirkwood-core-clock", .data = init(kirkwood_clk_init)},
	{.compatible = "marvell,mv88f6183-core-clock", .data = init(mv88f6183_clk_init)},
	{.compatible = "marvell,mv88f5281-core-clock", .data = init(mv88f5281_clk_init)},
	{.compatible = "marvell,mv88f5182-core-clock", .data = init(mv88f5182_clk_init)},
	{.compatible = "marvell,mv88f5181-core-clock", .data = init(mv88f5181_clk_init)},
	{},
};
