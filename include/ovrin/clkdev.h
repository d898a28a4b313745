// The clock lookup table: entries mapping a device name and a connection
// name to a clock, for consumers without a device-tree node.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>

struct clk;
struct clk_hw;
struct device;

struct clk_lookup {
	struct list_head node;
	const char *dev_id;
	const char *con_id;
	struct clk *clk;
	struct clk_hw *clk_hw;
};

__BEGIN_DECLS
void clkdev_add(struct clk_lookup *cl);
void clkdev_add_table(struct clk_lookup *cl, size_t num);
struct clk_lookup *clkdev_alloc(struct clk *clk, const char *con_id, const char *dev_fmt, ...) __printf(3, 4);
struct clk_lookup *clkdev_hw_alloc(struct clk_hw *hw, const char *con_id, const char *dev_fmt, ...) __printf(3, 4);
struct clk_lookup *clkdev_create(struct clk *clk, const char *con_id, const char *dev_fmt, ...) __printf(3, 4);
struct clk_lookup *clkdev_hw_create(struct clk_hw *hw, const char *con_id, const char *dev_fmt, ...) __printf(3, 4);
void clkdev_drop(struct clk_lookup *cl);
int clk_register_clkdev(struct clk *clk, const char *con_id, const char *dev_id);
int clk_hw_register_clkdev(struct clk_hw *hw, const char *con_id, const char *dev_id);
int devm_clk_hw_register_clkdev(struct device *dev, struct clk_hw *hw, const char *con_id, const char *dev_id);
void devm_clk_release_clkdev(struct device *dev, const char *con_id, const char *dev_id);
__END_DECLS
