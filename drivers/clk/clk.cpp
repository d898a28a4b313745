// The clock tree: the framework locks, registration and unregistration of
// clocks, parent maps and their resolution, orphans and their adoption,
// the walks that recompute rates and accuracies and parent switching.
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

namespace clkcore {

LIST_HEAD(clk_root_list);
LIST_HEAD(clk_orphan_list);
struct list_head *const all_lists[2] = {&clk_root_list, &clk_orphan_list};

namespace {

DEFINE_MUTEX(prepare_mutex);
struct task_struct *prepare_owner;
int prepare_refcnt;
struct task_struct *enable_owner;
int enable_refcnt;

} // namespace

void prepare_lock()
{
	if (!mutex_trylock(&prepare_mutex)) {
		if (prepare_owner == current) {
			prepare_refcnt++;
			return;
		}
		mutex_lock(&prepare_mutex);
	}
	WARN_ON_ONCE(prepare_owner != nullptr);
	WARN_ON_ONCE(prepare_refcnt != 0);
	prepare_owner = current;
	prepare_refcnt = 1;
}

void prepare_unlock()
{
	WARN_ON_ONCE(prepare_owner != current);
	WARN_ON_ONCE(prepare_refcnt == 0);
	if (--prepare_refcnt)
		return;
	prepare_owner = nullptr;
	mutex_unlock(&prepare_mutex);
}

unsigned long enable_lock()
{
	unsigned long flags;
	if (enable_owner == current) {
		enable_refcnt++;
		local_save_flags(flags);
		return flags;
	}
	local_irq_save(flags);
	WARN_ON_ONCE(enable_owner != nullptr);
	WARN_ON_ONCE(enable_refcnt != 0);
	enable_owner = current;
	enable_refcnt = 1;
	return flags;
}

void enable_unlock(unsigned long flags)
{
	WARN_ON_ONCE(enable_owner != current);
	WARN_ON_ONCE(enable_refcnt == 0);
	if (--enable_refcnt)
		return;
	enable_owner = nullptr;
	local_irq_restore(flags);
}

namespace {

struct [[nodiscard]] enable_guard {
	unsigned long flags = enable_lock();
	enable_guard() = default;
	~enable_guard() { enable_unlock(flags); }
	enable_guard(const enable_guard &) = delete;
	enable_guard &operator=(const enable_guard &) = delete;
};

struct clk_core *lookup_subtree(const char *name, struct clk_core *core)
{
	if (!strcmp(core->name, name))
		return core;
	struct clk_core *child;
	list_for_each_entry(child, &core->children, child_node) {
		struct clk_core *found = lookup_subtree(name, child);
		if (found)
			return found;
	}
	return nullptr;
}

// The get step of a parent-map entry: the device tree first, then the
// lookup table with the provider device's name.
struct clk_core *core_get(struct clk_core *core, u8 p_index)
{
	const struct clk_parent_map &entry = core->parents[p_index];
	const char *name = entry.fw_name;
	struct clk_hw *hw = static_cast<struct clk_hw *>(ERR_PTR(-ENOENT));
	struct of_phandle_args clkspec;
	bool parsed = false;

	if (core->of_node && (name || entry.index >= 0)) {
		if (!of_parse_clkspec(core->of_node, entry.index, name, &clkspec)) {
			parsed = true;
			hw = of_clk_get_hw_from_clkspec(&clkspec);
			of_node_put(clkspec.np);
		}
	}
	if (!parsed && name)
		hw = clk_find_hw(core->dev ? dev_name(core->dev) : nullptr, name);
	if (IS_ERR(hw))
		return reinterpret_cast<struct clk_core *>(hw);
	return hw ? hw->core : nullptr;
}

void core_fill_parent_index(struct clk_core *core, u8 index)
{
	struct clk_parent_map &entry = core->parents[index];
	struct clk_core *parent = nullptr;

	if (entry.hw) {
		parent = entry.hw->core;
	} else {
		parent = core_get(core, index);
		if (PTR_ERR(parent) == -ENOENT && entry.name)
			parent = core_lookup(entry.name);
	}
	if (!IS_ERR_OR_NULL(parent))
		entry.core = parent;
}

struct clk_core *core_initial_parent(struct clk_core *core)
{
	u8 index = 0;
	if (core->num_parents > 1 && core->ops->get_parent)
		index = core->ops->get_parent(core->hw);
	return core_get_parent_by_index(core, index);
}

void set_subtree_orphan(struct clk_core *core, bool orphan)
{
	core->orphan = orphan;
	struct clk_core *child;
	list_for_each_entry(child, &core->children, child_node)
		set_subtree_orphan(child, orphan);
}

// The checks of a new clock's operations, under the prepare lock.
int core_check_ops(struct clk_core *core)
{
	const struct clk_ops *ops = core->ops;
	if (core_lookup(core->name)) {
		pr_debug("%s: clk %s already initialized\n", __func__, core->name);
		return -EEXIST;
	}
	if (ops->set_rate && !((ops->round_rate || ops->determine_rate) && ops->recalc_rate)) {
		pr_err("%s: %s must implement .round_rate or .determine_rate in addition to .recalc_rate\n",
		       "__clk_core_init", core->name);
		return -EINVAL;
	}
	if (ops->set_parent && !ops->get_parent) {
		pr_err("%s: %s must implement .get_parent & .set_parent\n", "__clk_core_init", core->name);
		return -EINVAL;
	}
	if (core->num_parents > 1 && !ops->get_parent) {
		pr_err("%s: %s must implement .get_parent as it has multi parents\n", "__clk_core_init", core->name);
		return -EINVAL;
	}
	if (ops->set_rate_and_parent && !(ops->set_parent && ops->set_rate)) {
		pr_err("%s: %s must implement .set_parent & .set_rate\n", "__clk_core_init", core->name);
		return -EINVAL;
	}
	if (ops->init) {
		int ret = ops->init(core->hw);
		if (ret)
			return ret;
	}
	return 0;
}

// Files a new clock into the tree and reads its state from the hardware.
int core_init(struct clk_core *core)
{
	prepare_guard lock;
	core->hw->core = core;

	int ret = core_check_ops(core);
	if (!ret) {
		struct clk_core *parent = core->parent = core_initial_parent(core);
		if (parent) {
			list_add(&core->child_node, &parent->children);
			core->orphan = parent->orphan;
		} else if (!core->num_parents) {
			list_add(&core->child_node, &clk_root_list);
			core->orphan = false;
		} else {
			list_add(&core->child_node, &clk_orphan_list);
			core->orphan = true;
		}

		if (core->ops->recalc_accuracy)
			core->accuracy = core->ops->recalc_accuracy(core->hw, parent ? parent->accuracy : 0);
		else
			core->accuracy = parent ? parent->accuracy : 0;

		int phase = core_get_phase(core);
		if (phase < 0) {
			pr_warn("%s: Failed to get phase for clk '%s'\n", "__clk_core_init", core->name);
			ret = phase;
		}
	}
	if (!ret) {
		core_update_duty_cycle(core);
		unsigned long rate;
		if (core->ops->recalc_rate)
			rate = core->ops->recalc_rate(core->hw, core_get_rate_nolock(core->parent));
		else
			rate = core->parent ? core->parent->rate : 0;
		core->rate = core->req_rate = rate;

		if (core->flags & CLK_IS_CRITICAL) {
			ret = core_prepare(core);
			if (ret) {
				pr_warn("%s: critical clk '%s' failed to prepare\n", "__clk_core_init", core->name);
			} else {
				unsigned long flags = enable_lock();
				ret = core_enable(core);
				enable_unlock(flags);
				if (ret) {
					pr_warn("%s: critical clk '%s' failed to enable\n", "__clk_core_init",
						core->name);
					core_unprepare(core);
				}
			}
		}
	}
	if (!ret) {
		core_adopt_orphans();
		return 0;
	}

	list_del_init(&core->child_node);
	core->hw->core = nullptr;
	return ret;
}

void core_free_parent_map(struct clk_core *core)
{
	if (!core->parents)
		return;
	for (int i = core->num_parents - 1; i >= 0; i--) {
		kfree_const(core->parents[i].fw_name);
		kfree_const(core->parents[i].name);
	}
	kfree(core->parents);
	core->parents = nullptr;
}

void core_release(struct kref *ref)
{
	struct clk_core *core = container_of(ref, struct clk_core, ref);
	core_free_parent_map(core);
	kfree_const(core->name);
	kfree(core);
}

int core_populate_parent_map(struct clk_core *core, const struct clk_init_data *init)
{
	u8 num_parents = init->num_parents;
	if (!num_parents)
		return 0;
	auto *parents =
		static_cast<struct clk_parent_map *>(kcalloc(num_parents, sizeof(struct clk_parent_map), GFP_KERNEL));
	core->parents = parents;
	if (!parents)
		return -ENOMEM;

	for (u8 i = 0; i < num_parents; i++) {
		struct clk_parent_map &entry = parents[i];
		entry.index = -1;
		int ret = 0;
		if (init->parent_names) {
			if (!init->parent_names[i]) {
				pr_warn("%s: invalid NULL in %s's .parent_names\n", "clk_core_populate_parent_map",
					core->name);
				ret = -EINVAL;
			} else if (!(entry.name = kstrdup_const(init->parent_names[i], GFP_KERNEL))) {
				ret = -ENOMEM;
			}
		} else if (init->parent_data) {
			const struct clk_parent_data &pd = init->parent_data[i];
			entry.hw = pd.hw;
			entry.index = pd.index;
			if (pd.fw_name && !(entry.fw_name = kstrdup_const(pd.fw_name, GFP_KERNEL)))
				ret = -ENOMEM;
			else if (pd.name && !(entry.name = kstrdup_const(pd.name, GFP_KERNEL)))
				ret = -ENOMEM;
		} else if (init->parent_hws) {
			entry.hw = init->parent_hws[i];
		} else {
			WARN(1, "Must specify parents if num_parents > 0\n");
			ret = -EINVAL;
		}
		if (ret) {
			core_free_parent_map(core);
			return ret;
		}
	}
	return 0;
}

struct clk *__clk_register(struct device *dev, struct device_node *np, struct clk_hw *hw)
{
	const struct clk_init_data *init = hw->init;
	hw->init = nullptr;

	auto *core = static_cast<struct clk_core *>(kzalloc(sizeof(struct clk_core), GFP_KERNEL));
	if (!core)
		return static_cast<struct clk *>(ERR_PTR(-ENOMEM));
	kref_init(&core->ref);
	INIT_LIST_HEAD(&core->children);
	INIT_LIST_HEAD(&core->clks);
	INIT_LIST_HEAD(&core->rpm_node);
	INIT_LIST_HEAD(&core->debug_node);
	INIT_LIST_HEAD(&core->child_node);

	int ret;
	core->name = kstrdup_const(init->name, GFP_KERNEL);
	if (!core->name) {
		ret = -ENOMEM;
		goto fail_name;
	}
	if (WARN_ON(!init->ops)) {
		ret = -EINVAL;
		goto fail_ops;
	}
	core->ops = init->ops;
	core->dev = dev;
	core->of_node = np;
	if (dev && dev->driver)
		core->owner = dev->driver->owner;
	core->hw = hw;
	core->flags = init->flags;
	core->num_parents = init->num_parents;
	core->min_rate = 0;
	core->max_rate = ULONG_MAX;

	ret = core_populate_parent_map(core, init);
	if (ret)
		goto fail_ops;

	hw->clk = alloc_clk(core, nullptr, nullptr);
	if (IS_ERR(hw->clk)) {
		ret = static_cast<int>(PTR_ERR(hw->clk));
		hw->clk = nullptr;
		goto fail_ops;
	}
	core_link_consumer(core, hw->clk);

	ret = core_init(core);
	if (!ret) {
		clk_debug_register(core);
		return hw->clk;
	}

	{
		prepare_guard lock;
		core_unlink_consumer(hw->clk);
	}
	free_clk(hw->clk);
	hw->clk = nullptr;
fail_ops:
fail_name:
	kref_put(&core->ref, core_release);
	return static_cast<struct clk *>(ERR_PTR(ret));
}

// Consumers of an unregistered clock fail cleanly.
int nodrv_prepare_enable(struct clk_hw *)
{
	return -ENXIO;
}

void nodrv_disable_unprepare(struct clk_hw *)
{
	WARN_ON_ONCE(1);
}

int nodrv_set_rate(struct clk_hw *, unsigned long, unsigned long)
{
	return -ENXIO;
}

int nodrv_set_parent(struct clk_hw *, u8)
{
	return -ENXIO;
}

constexpr struct clk_ops clk_nodrv_ops = {
	.prepare = nodrv_prepare_enable,
	.unprepare = nodrv_disable_unprepare,
	.enable = nodrv_prepare_enable,
	.disable = nodrv_disable_unprepare,
	.set_parent = nodrv_set_parent,
	.set_rate = nodrv_set_rate,
};

} // namespace

struct clk *alloc_clk(struct clk_core *core, const char *dev_id, const char *con_id)
{
	auto *clk = static_cast<struct clk *>(kzalloc(sizeof(struct clk), GFP_KERNEL));
	if (!clk)
		return static_cast<struct clk *>(ERR_PTR(-ENOMEM));
	clk->core = core;
	clk->dev_id = dev_id;
	clk->con_id = kstrdup_const(con_id, GFP_KERNEL);
	if (con_id && !clk->con_id) {
		kfree(clk);
		return static_cast<struct clk *>(ERR_PTR(-ENOMEM));
	}
	clk->max_rate = ULONG_MAX;
	return clk;
}

void free_clk(struct clk *clk)
{
	kfree_const(clk->con_id);
	kfree(clk);
}

void core_link_consumer(struct clk_core *core, struct clk *clk)
{
	prepare_guard lock;
	list_add(&clk->clks_node, &core->clks);
}

void core_unlink_consumer(struct clk *clk)
{
	list_del(&clk->clks_node);
}

struct clk_core *core_lookup(const char *name)
{
	if (!name)
		return nullptr;
	for (struct list_head *head : all_lists) {
		struct clk_core *root;
		list_for_each_entry(root, head, child_node) {
			struct clk_core *found = lookup_subtree(name, root);
			if (found)
				return found;
		}
	}
	return nullptr;
}

struct clk_core *core_get_parent_by_index(struct clk_core *core, u8 index)
{
	if (!core || index >= core->num_parents || !core->parents)
		return nullptr;
	if (!core->parents[index].core)
		core_fill_parent_index(core, index);
	return core->parents[index].core;
}

int fetch_parent_index(struct clk_core *core, struct clk_core *parent)
{
	if (!parent)
		return -EINVAL;
	for (int i = 0; i < core->num_parents; i++) {
		struct clk_parent_map &entry = core->parents[i];
		if (entry.core == parent)
			return i;
		if (entry.core)
			continue;
		bool found;
		if (entry.hw)
			found = entry.hw == parent->hw;
		else
			found = core_get(core, static_cast<u8>(i)) == parent ||
				(entry.name && !strcmp(parent->name, entry.name));
		if (found) {
			entry.core = parent;
			return i;
		}
	}
	return -EINVAL;
}

unsigned long core_get_rate_nolock(struct clk_core *core)
{
	if (!core)
		return 0;
	if (!core->num_parents || core->parent)
		return core->rate;
	return 0;
}

bool core_is_prepared(struct clk_core *core)
{
	if (!core->ops->is_prepared)
		return core->prepare_count;
	return core->ops->is_prepared(core->hw);
}

bool core_is_enabled(struct clk_core *core)
{
	if (!core->ops->is_enabled)
		return core->enable_count;
	if ((core->flags & CLK_OPS_PARENT_ENABLE) && core->parent && !core_is_enabled(core->parent))
		return false;
	return core->ops->is_enabled(core->hw);
}

void reparent(struct clk_core *core, struct clk_core *new_parent)
{
	bool was_orphan = core->orphan;
	list_del_init(&core->child_node);
	if (new_parent) {
		if (new_parent->new_child == core)
			new_parent->new_child = nullptr;
		list_add(&core->child_node, &new_parent->children);
		if (new_parent->orphan != core->orphan)
			set_subtree_orphan(core, new_parent->orphan);
	} else {
		list_add(&core->child_node, &clk_orphan_list);
		if (!was_orphan)
			set_subtree_orphan(core, true);
	}
	core->parent = new_parent;
}

struct clk_core *set_parent_before(struct clk_core *core, struct clk_core *parent)
{
	struct clk_core *old_parent = core->parent;
	if (core->flags & CLK_OPS_PARENT_ENABLE) {
		core_prepare_enable(old_parent);
		core_prepare_enable(parent);
	}
	if (core->prepare_count) {
		core_prepare_enable(parent);
		enable_guard lock;
		core_enable(core);
	}
	enable_guard lock;
	reparent(core, parent);
	return old_parent;
}

void set_parent_after(struct clk_core *core, struct clk_core *parent, struct clk_core *old_parent)
{
	if (core->prepare_count) {
		{
			enable_guard lock;
			core_disable(core);
		}
		core_disable_unprepare(old_parent);
	}
	if (core->flags & CLK_OPS_PARENT_ENABLE) {
		core_disable_unprepare(parent);
		core_disable_unprepare(old_parent);
	}
}

void recalc_rates(struct clk_core *core, unsigned long msg)
{
	unsigned long old_rate = core->rate;
	unsigned long parent_rate = core->parent ? core->parent->rate : 0;
	core->rate = core->ops->recalc_rate ? core->ops->recalc_rate(core->hw, parent_rate) : parent_rate;
	if (core->notifier_count && msg)
		notify(core, msg, old_rate, core->rate);
	struct clk_core *child;
	list_for_each_entry(child, &core->children, child_node)
		recalc_rates(child, msg);
}

void recalc_accuracies(struct clk_core *core)
{
	unsigned long parent_accuracy = core->parent ? core->parent->accuracy : 0;
	core->accuracy =
		core->ops->recalc_accuracy ? core->ops->recalc_accuracy(core->hw, parent_accuracy) : parent_accuracy;
	struct clk_core *child;
	list_for_each_entry(child, &core->children, child_node)
		recalc_accuracies(child);
}

namespace {

// Announces the rates a parent switch would give; a veto ends the walk.
int speculate_rates(struct clk_core *core, unsigned long parent_rate)
{
	unsigned long new_rate = core->ops->recalc_rate ? core->ops->recalc_rate(core->hw, parent_rate) : parent_rate;
	if (core->notifier_count) {
		int ret = notify(core, PRE_RATE_CHANGE, core->rate, new_rate);
		if (ret & NOTIFY_STOP_MASK) {
			pr_debug("%s: clk notifier callback for clock %s aborted with error %d\n",
				 "__clk_speculate_rates", core->name, ret);
			return ret;
		}
	}
	struct clk_core *child;
	list_for_each_entry(child, &core->children, child_node) {
		int ret = speculate_rates(child, new_rate);
		if (ret & NOTIFY_STOP_MASK)
			return ret;
	}
	return 0;
}

} // namespace

int core_set_parent_nolock(struct clk_core *core, struct clk_core *parent)
{
	if (!core || core->parent == parent)
		return 0;
	if (core->num_parents > 1 && !core->ops->set_parent)
		return -EPERM;
	if ((core->flags & CLK_SET_PARENT_GATE) && core->prepare_count)
		return -EBUSY;
	if (core->protect_count)
		return -EBUSY;

	int p_index = 0;
	unsigned long p_rate = 0;
	if (parent) {
		p_index = fetch_parent_index(core, parent);
		if (p_index < 0) {
			pr_debug("%s: clk %s can not be parent of clk %s\n", "clk_core_set_parent_nolock", parent->name,
				 core->name);
			return p_index;
		}
		p_rate = parent->rate;
	}
	int ret = speculate_rates(core, p_rate);
	if (ret & NOTIFY_STOP_MASK)
		return ret;

	struct clk_core *old_parent = set_parent_before(core, parent);
	ret = 0;
	note_clk_set_parent(core, parent);
	if (parent && core->ops->set_parent)
		ret = core->ops->set_parent(core->hw, static_cast<u8>(p_index));
	note_clk_set_parent_complete(core, parent);
	if (ret) {
		{
			enable_guard lock;
			reparent(core, old_parent);
		}
		set_parent_after(core, old_parent, parent);
		recalc_rates(core, ABORT_RATE_CHANGE);
		return ret;
	}
	set_parent_after(core, parent, old_parent);
	recalc_rates(core, POST_RATE_CHANGE);
	recalc_accuracies(core);
	return 0;
}

void core_adopt_orphans()
{
	struct clk_core *orphan, *tmp;
	list_for_each_entry_safe(orphan, tmp, &clk_orphan_list, child_node) {
		struct clk_core *parent = core_initial_parent(orphan);
		if (!parent)
			continue;
		set_parent_before(orphan, parent);
		set_parent_after(orphan, parent, nullptr);
		recalc_accuracies(orphan);
		recalc_rates(orphan, 0);
		orphan->req_rate = orphan->rate;
	}
}

void core_put(struct clk_core *core)
{
	kref_put(&core->ref, core_release);
}

} // namespace clkcore

using namespace clkcore;

extern "C" {

struct clk *clk_register(struct device *dev, struct clk_hw *hw)
{
	struct device_node *np = nullptr;
	if (dev) {
		np = dev->of_node;
		if (!np && dev->parent)
			np = dev->parent->of_node;
	}
	return __clk_register(dev, np, hw);
}

int clk_hw_register(struct device *dev, struct clk_hw *hw)
{
	struct clk *clk = clk_register(dev, hw);
	return IS_ERR(clk) ? static_cast<int>(PTR_ERR(clk)) : 0;
}

__cold int of_clk_hw_register(struct device_node *node, struct clk_hw *hw)
{
	struct clk *clk = __clk_register(nullptr, node, hw);
	return IS_ERR(clk) ? static_cast<int>(PTR_ERR(clk)) : 0;
}

void clk_unregister(struct clk *clk)
{
	if (!clk || WARN_ON_ONCE(IS_ERR(clk)))
		return;
	struct clk_core *core = clk->core;
	clk_debug_unregister(core);
	{
		prepare_guard lock;
		if (core->ops == &clk_nodrv_ops) {
			pr_err("%s: unregistered clock: %s\n", __func__, core->name);
			return;
		}
		const struct clk_ops *ops = core->ops;
		{
			unsigned long flags = enable_lock();
			core->ops = &clk_nodrv_ops;
			enable_unlock(flags);
		}
		if (ops->terminate)
			ops->terminate(core->hw);

		struct clk_core *child, *tmp;
		list_for_each_entry_safe(child, tmp, &core->children, child_node)
			core_set_parent_nolock(child, nullptr);
		// A child that refused to leave must not stay under a node that is
		// going away: it waits on the orphan list for a new parent.
		list_for_each_entry_safe(child, tmp, &core->children, child_node) {
			unsigned long flags = enable_lock();
			reparent(child, nullptr);
			enable_unlock(flags);
		}

		for_each_registered([core](struct clk_core *c) {
			for (int i = 0; i < c->num_parents; i++)
				if (c->parents[i].core == core)
					c->parents[i].core = nullptr;
		});
		list_del_init(&core->child_node);
		if (core->prepare_count)
			pr_warn("%s: unregistering prepared clock: %s\n", __func__, core->name);
		if (core->protect_count)
			pr_warn("%s: unregistering protected clock: %s\n", __func__, core->name);
		core_unlink_consumer(clk);
	}
	// The last reference may free the node: its hardware is read first.
	struct clk_hw *hw = core->hw;
	core_put(core);
	free_clk(clk);
	if (hw->clk == clk)
		hw->clk = nullptr;
}

void clk_hw_unregister(struct clk_hw *hw)
{
	clk_unregister(hw->clk);
}

} // extern "C"
