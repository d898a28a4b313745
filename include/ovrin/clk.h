// Clocks of the SoC: the consumer's view.  A consumer holds a handle
// (struct clk) of its own, made by a lookup and released with clk_put; a
// NULL handle is "no clock" and every operation accepts it.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct clk;
struct device;
struct device_node;
struct notifier_block;
struct of_phandle_args;

// Rate-change messages a clock notifier receives.
#define PRE_RATE_CHANGE 0x1
#define POST_RATE_CHANGE 0x2
#define ABORT_RATE_CHANGE 0x4

// One clock of a consumer's array: its connection name and handle (NULL
// when absent).
struct clk_bulk_data {
	const char *id;
	struct clk *clk;
};

struct clk_notifier_data {
	struct clk *clk;
	unsigned long old_rate;
	unsigned long new_rate;
};

__BEGIN_DECLS
// Look-ups: a new handle, NULL for no clock, or an error pointer.
struct clk *clk_get(struct device *dev, const char *con_id);
struct clk *clk_get_sys(const char *dev_id, const char *con_id);
struct clk *clk_get_optional(struct device *dev, const char *con_id);
// Handles tied to a device: put when its driver unbinds, after being
// unprepared (or disabled and unprepared) as the getter prepared them.
struct clk *devm_clk_get(struct device *dev, const char *id);
struct clk *devm_clk_get_optional(struct device *dev, const char *id);
struct clk *devm_clk_get_prepared(struct device *dev, const char *id);
struct clk *devm_clk_get_enabled(struct device *dev, const char *id);
struct clk *devm_clk_get_optional_prepared(struct device *dev, const char *id);
struct clk *devm_clk_get_optional_enabled(struct device *dev, const char *id);
struct clk *devm_get_clk_from_child(struct device *dev, struct device_node *np, const char *con_id);
void devm_clk_put(struct device *dev, struct clk *clk);
struct clk *of_clk_get(struct device_node *np, int index);
struct clk *of_clk_get_by_name(struct device_node *np, const char *name);
struct clk *of_clk_get_from_provider(struct of_phandle_args *clkspec);
unsigned int of_clk_get_parent_count(const struct device_node *np);
void clk_put(struct clk *clk);
int clk_add_alias(const char *alias, const char *alias_dev_name, const char *con_id, struct device *dev);

// A device's clocks as one array; a failure part way undoes the rest.
int clk_bulk_get(struct device *dev, int num_clks, struct clk_bulk_data *clks);
int clk_bulk_get_optional(struct device *dev, int num_clks, struct clk_bulk_data *clks);
int clk_bulk_get_all(struct device *dev, struct clk_bulk_data **clks);
void clk_bulk_put(int num_clks, struct clk_bulk_data *clks);
void clk_bulk_put_all(int num_clks, struct clk_bulk_data *clks);
int devm_clk_bulk_get(struct device *dev, int num_clks, struct clk_bulk_data *clks);
int devm_clk_bulk_get_optional(struct device *dev, int num_clks, struct clk_bulk_data *clks);
int devm_clk_bulk_get_all(struct device *dev, struct clk_bulk_data **clks);
int clk_bulk_prepare(int num_clks, const struct clk_bulk_data *clks);
void clk_bulk_unprepare(int num_clks, const struct clk_bulk_data *clks);
int clk_bulk_enable(int num_clks, const struct clk_bulk_data *clks);
void clk_bulk_disable(int num_clks, const struct clk_bulk_data *clks);
int clk_bulk_prepare_enable(int num_clks, const struct clk_bulk_data *clks);
void clk_bulk_disable_unprepare(int num_clks, const struct clk_bulk_data *clks);

// Gating: prepare may sleep, enable may not.
int clk_prepare(struct clk *clk);
void clk_unprepare(struct clk *clk);
int clk_enable(struct clk *clk);
void clk_disable(struct clk *clk);
int clk_prepare_enable(struct clk *clk);
void clk_disable_unprepare(struct clk *clk);

// Rates, ranges and exclusive use.
unsigned long clk_get_rate(struct clk *clk);
long clk_round_rate(struct clk *clk, unsigned long rate);
int clk_set_rate(struct clk *clk, unsigned long rate);
int clk_set_rate_exclusive(struct clk *clk, unsigned long rate);
int clk_rate_exclusive_get(struct clk *clk);
void clk_rate_exclusive_put(struct clk *clk);
int clk_set_rate_range(struct clk *clk, unsigned long min, unsigned long max);
int clk_set_min_rate(struct clk *clk, unsigned long rate);
int clk_set_max_rate(struct clk *clk, unsigned long rate);
unsigned long clk_get_accuracy(struct clk *clk);

// Parents.
struct clk *clk_get_parent(struct clk *clk);
int clk_set_parent(struct clk *clk, struct clk *parent);
bool clk_has_parent(const struct clk *clk, const struct clk *parent);
bool clk_is_match(const struct clk *p, const struct clk *q);

// Phase in degrees (normalised to 0-359) and duty cycle (num/den high).
int clk_set_phase(struct clk *clk, int degrees);
int clk_get_phase(struct clk *clk);
int clk_set_duty_cycle(struct clk *clk, unsigned int num, unsigned int den);
int clk_get_scaled_duty_cycle(struct clk *clk, unsigned int scale);

// Rate-change notifiers.
int clk_notifier_register(struct clk *clk, struct notifier_block *nb);
int clk_notifier_unregister(struct clk *clk, struct notifier_block *nb);

const char *__clk_get_name(const struct clk *clk);
// Applies the assigned clock parents and rates of a device-tree node.
int of_clk_set_defaults(struct device_node *node, bool clk_supplier);
__END_DECLS
