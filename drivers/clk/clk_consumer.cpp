// The clock tree's outer calls: device-managed registration, consumer
// handles and their release, the read-only accessors, parent switching by
// handle, and saving and restoring the tree's context.
#include "clk.h"

#include <asm/current.h>
#include <ovrin/bug.h>
#include <ovrin/clkdev.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/limits.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

using namespace clkcore;

namespace {

void devm_clk_unregister_cb(struct device *, void *res)
{
	clk_unregister(*static_cast<struct clk **>(res));
}

void devm_clk_hw_unregister_cb(struct device *, void *res)
{
	clk_hw_unregister(*static_cast<struct clk_hw **>(res));
}

int devm_clk_match(struct device *, void *res, void *data)
{
	return *static_cast<void **>(res) == data;
}

} // namespace

extern "C" {

struct clk *devm_clk_register(struct device *dev, struct clk_hw *hw)
{
	auto **res = static_cast<struct clk **>(devres_alloc(devm_clk_unregister_cb, sizeof(struct clk *), GFP_KERNEL));
	if (!res)
		return static_cast<struct clk *>(ERR_PTR(-ENOMEM));
	struct clk *clk = clk_register(dev, hw);
	if (IS_ERR(clk)) {
		devres_free(res);
		return clk;
	}
	*res = clk;
	devres_add(dev, res);
	return clk;
}

int devm_clk_hw_register(struct device *dev, struct clk_hw *hw)
{
	auto **res = static_cast<struct clk_hw **>(
		devres_alloc(devm_clk_hw_unregister_cb, sizeof(struct clk_hw *), GFP_KERNEL));
	if (!res)
		return -ENOMEM;
	int ret = clk_hw_register(dev, hw);
	if (ret) {
		devres_free(res);
		return ret;
	}
	*res = hw;
	devres_add(dev, res);
	return 0;
}

void devm_clk_unregister(struct device *dev, struct clk *clk)
{
	WARN_ON(devres_release(dev, devm_clk_unregister_cb, devm_clk_match, clk));
}

void devm_clk_hw_unregister(struct device *dev, struct clk_hw *hw)
{
	WARN_ON(devres_release(dev, devm_clk_hw_unregister_cb, devm_clk_match, hw));
}

struct clk *clk_hw_create_clk(struct device *dev, struct clk_hw *hw, const char *dev_id, const char *con_id)
{
	if (IS_ERR_OR_NULL(hw))
		return reinterpret_cast<struct clk *>(hw);
	struct clk_core *core = hw->core;
	struct clk *clk = alloc_clk(core, dev_id, con_id);
	if (IS_ERR(clk))
		return clk;
	clk->dev = dev;
	if (!try_module_get(core->owner)) {
		free_clk(clk);
		return static_cast<struct clk *>(ERR_PTR(-ENOENT));
	}
	WARN_ON(kref_read(&core->ref) == 0);
	kref_get(&core->ref);
	core_link_consumer(core, clk);
	return clk;
}

void clk_put(struct clk *clk)
{
	if (!clk || WARN_ON_ONCE(IS_ERR(clk)))
		return;
	struct clk_core *core = clk->core;
	{
		prepare_guard lock;
		if (WARN_ON(clk->exclusive_count)) {
			core->protect_count -= clk->exclusive_count - 1;
			core_rate_unprotect(core);
			clk->exclusive_count = 0;
		}
		core_unlink_consumer(clk);
		if (clk->min_rate > core->req_rate || clk->max_rate < core->req_rate)
			core_set_rate_nolock(core, core->req_rate);
	}
	struct module *owner = core->owner;
	core_put(core);
	module_put(owner);
	free_clk(clk);
}

const char *__clk_get_name(const struct clk *clk)
{
	return clk ? clk->core->name : nullptr;
}

const char *clk_hw_get_name(const struct clk_hw *hw)
{
	return hw->core->name;
}

struct clk_hw *__clk_get_hw(struct clk *clk)
{
	return clk ? clk->core->hw : nullptr;
}

unsigned int clk_hw_get_num_parents(const struct clk_hw *hw)
{
	return hw->core->num_parents;
}

struct clk_hw *clk_hw_get_parent(const struct clk_hw *hw)
{
	return hw->core->parent ? hw->core->parent->hw : nullptr;
}

struct clk_hw *clk_hw_get_parent_by_index(const struct clk_hw *hw, unsigned int index)
{
	if (index > 255)
		return nullptr;
	struct clk_core *parent = core_get_parent_by_index(hw->core, static_cast<u8>(index));
	return parent ? parent->hw : nullptr;
}

int clk_hw_get_parent_index(struct clk_hw *hw)
{
	struct clk_hw *parent = clk_hw_get_parent(hw);
	if (WARN_ON(!parent))
		return -EINVAL;
	return fetch_parent_index(hw->core, parent->core);
}

unsigned long clk_hw_get_rate(const struct clk_hw *hw)
{
	return core_get_rate_nolock(hw->core);
}

unsigned long clk_hw_get_flags(const struct clk_hw *hw)
{
	return hw->core->flags;
}

bool clk_hw_is_prepared(const struct clk_hw *hw)
{
	return core_is_prepared(hw->core);
}

bool clk_hw_is_enabled(const struct clk_hw *hw)
{
	return core_is_enabled(hw->core);
}

bool __clk_is_enabled(struct clk *clk)
{
	return clk ? core_is_enabled(clk->core) : false;
}

bool clk_hw_rate_is_protected(const struct clk_hw *hw)
{
	return hw->core->protect_count;
}

unsigned int __clk_get_enable_count(struct clk *clk)
{
	return clk ? clk->core->enable_count : 0;
}

struct clk *__clk_lookup(const char *name)
{
	struct clk_core *core = core_lookup(name);
	return core ? core->hw->clk : nullptr;
}

bool clk_is_match(const struct clk *p, const struct clk *q)
{
	if (p == q)
		return true;
	if (!IS_ERR_OR_NULL(p) && !IS_ERR_OR_NULL(q))
		return p->core == q->core;
	return false;
}

bool clk_has_parent(const struct clk *clk, const struct clk *parent)
{
	if (!clk || !parent)
		return true;
	struct clk_core *core = clk->core, *parent_core = parent->core;
	if (core->parent == parent_core)
		return true;
	for (int i = 0; i < core->num_parents; i++)
		if (core->parents[i].name && !strcmp(core->parents[i].name, parent_core->name))
			return true;
	return false;
}

struct clk *clk_get_parent(struct clk *clk)
{
	if (!clk)
		return nullptr;
	prepare_guard lock;
	struct clk_core *parent = clk->core->parent;
	return parent ? parent->hw->clk : nullptr;
}

unsigned long clk_get_rate(struct clk *clk)
{
	if (!clk)
		return 0;
	prepare_guard lock;
	struct clk_core *core = clk->core;
	if (core->flags & CLK_GET_RATE_NOCACHE)
		recalc_rates(core, 0);
	return core_get_rate_nolock(core);
}

unsigned long clk_get_accuracy(struct clk *clk)
{
	if (!clk)
		return 0;
	prepare_guard lock;
	if (clk->core->flags & CLK_GET_ACCURACY_NOCACHE)
		recalc_accuracies(clk->core);
	return clk->core->accuracy;
}

int clk_set_parent(struct clk *clk, struct clk *parent)
{
	if (!clk)
		return 0;
	prepare_guard lock;
	clk_claim_lift(clk);
	int ret = core_set_parent_nolock(clk->core, parent ? parent->core : nullptr);
	clk_claim_restore(clk);
	return ret;
}

int clk_hw_set_parent(struct clk_hw *hw, struct clk_hw *parent)
{
	return core_set_parent_nolock(hw->core, parent ? parent->core : nullptr);
}

void clk_hw_set_rate_range(struct clk_hw *hw, unsigned long min_rate, unsigned long max_rate)
{
	hw->core->min_rate = min_rate;
	hw->core->max_rate = max_rate;
}

void clk_hw_reparent(struct clk_hw *hw, struct clk_hw *new_parent)
{
	if (!hw)
		return;
	reparent(hw->core, new_parent ? new_parent->core : nullptr);
	recalc_accuracies(hw->core);
	recalc_rates(hw->core, POST_RATE_CHANGE);
}

} // extern "C"

namespace {

int save_subtree(struct clk_core *core)
{
	struct clk_core *child;
	list_for_each_entry(child, &core->children, child_node) {
		int ret = save_subtree(child);
		if (ret < 0)
			return ret;
	}
	if (core->ops && core->ops->save_context)
		return core->ops->save_context(core->hw);
	return 0;
}

} // namespace

extern "C" {

int clk_save_context(void)
{
	for (struct list_head *head : all_lists) {
		struct clk_core *core;
		list_for_each_entry(core, head, child_node) {
			int ret = save_subtree(core);
			if (ret < 0)
				return ret;
		}
	}
	return 0;
}

void clk_restore_context(void)
{
	for_each_registered([](struct clk_core *core) {
		if (core->ops->restore_context)
			core->ops->restore_context(core->hw);
	});
}

void clk_gate_restore_context(struct clk_hw *hw)
{
	struct clk_core *core = hw->core;
	if (core->enable_count)
		core->ops->enable(hw);
	else
		core->ops->disable(hw);
}

struct clk *of_clk_src_simple_get(struct of_phandle_args *, void *data)
{
	return static_cast<struct clk *>(data);
}

struct clk_hw *of_clk_hw_simple_get(struct of_phandle_args *, void *data)
{
	return static_cast<struct clk_hw *>(data);
}

} // extern "C"
