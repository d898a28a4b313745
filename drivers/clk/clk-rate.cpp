// Changing a clock's state: two-level gating, rate protection, rounding,
// rate changes that propagate through the tree with notifiers able to veto
// them, per-consumer rate ranges, and the shutdown of the clocks nobody
// uses at the end of start-up.
#include "clk.h"

#include <ovrin/bug.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/limits.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

namespace clkcore {

int core_prepare(struct clk_core *core)
{
	if (!core)
		return 0;
	if (core->prepare_count == 0) {
		int ret = core_prepare(core->parent);
		if (ret)
			return ret;
		note_clk_prepare(core);
		if (core->ops->prepare)
			ret = core->ops->prepare(core->hw);
		note_clk_prepare_complete(core);
		if (ret) {
			core_unprepare(core->parent);
			return ret;
		}
	}
	core->prepare_count++;
	if (core->flags & CLK_SET_RATE_GATE)
		core_rate_protect(core);
	return 0;
}

void core_unprepare(struct clk_core *core)
{
	if (!core)
		return;
	if (WARN(core->prepare_count == 0, "%s already unprepared\n", core->name))
		return;
	if (WARN(core->prepare_count == 1 && (core->flags & CLK_IS_CRITICAL), "Unpreparing critical %s\n", core->name))
		return;
	if (core->flags & CLK_SET_RATE_GATE)
		core_rate_unprotect(core);
	if (--core->prepare_count > 0)
		return;
	WARN(core->enable_count > 0, "Unpreparing enabled %s\n", core->name);
	note_clk_unprepare(core);
	if (core->ops->unprepare)
		core->ops->unprepare(core->hw);
	note_clk_unprepare_complete(core);
	core_unprepare(core->parent);
}

int core_enable(struct clk_core *core)
{
	if (!core)
		return 0;
	if (WARN(core->prepare_count == 0, "Enabling unprepared %s\n", core->name))
		return -ESHUTDOWN;
	if (core->enable_count == 0) {
		int ret = core_enable(core->parent);
		if (ret)
			return ret;
		note_clk_enable(core);
		if (core->ops->enable)
			ret = core->ops->enable(core->hw);
		note_clk_enable_complete(core);
		if (ret) {
			core_disable(core->parent);
			return ret;
		}
	}
	core->enable_count++;
	return 0;
}

void core_disable(struct clk_core *core)
{
	if (!core)
		return;
	if (WARN(core->enable_count == 0, "%s already disabled\n", core->name))
		return;
	if (WARN(core->enable_count == 1 && (core->flags & CLK_IS_CRITICAL), "Disabling critical %s\n", core->name))
		return;
	if (--core->enable_count > 0)
		return;
	note_clk_disable(core);
	if (core->ops->disable)
		core->ops->disable(core->hw);
	note_clk_disable_complete(core);
	core_disable(core->parent);
}

int core_prepare_enable(struct clk_core *core)
{
	int ret;
	{
		prepare_guard lock;
		ret = core_prepare(core);
	}
	if (ret)
		return ret;
	unsigned long flags = enable_lock();
	ret = core_enable(core);
	enable_unlock(flags);
	if (ret) {
		prepare_guard lock;
		core_unprepare(core);
	}
	return ret;
}

void core_disable_unprepare(struct clk_core *core)
{
	unsigned long flags = enable_lock();
	core_disable(core);
	enable_unlock(flags);
	prepare_guard lock;
	core_unprepare(core);
}

void core_rate_protect(struct clk_core *core)
{
	if (!core)
		return;
	if (core->protect_count == 0)
		core_rate_protect(core->parent);
	core->protect_count++;
}

void core_rate_unprotect(struct clk_core *core)
{
	if (!core)
		return;
	if (WARN(core->protect_count == 0, "%s already unprotected\n", core->name))
		return;
	if (--core->protect_count > 0)
		return;
	core_rate_unprotect(core->parent);
}

void core_get_boundaries(struct clk_core *core, unsigned long *min_rate, unsigned long *max_rate)
{
	*min_rate = core->min_rate;
	*max_rate = core->max_rate;
	struct clk *clk;
	list_for_each_entry(clk, &core->clks, clks_node) {
		if (clk->min_rate > *min_rate)
			*min_rate = clk->min_rate;
		if (clk->max_rate < *max_rate)
			*max_rate = clk->max_rate;
	}
}

void clk_claim_lift(struct clk *clk)
{
	if (clk->exclusive_count)
		core_rate_unprotect(clk->core);
}

void clk_claim_restore(struct clk *clk)
{
	if (clk->exclusive_count)
		core_rate_protect(clk->core);
}

namespace {

LIST_HEAD(clk_notifier_list);

bool core_can_round(struct clk_core *core)
{
	return core->ops->determine_rate || core->ops->round_rate;
}

void core_init_rate_req(struct clk_core *core, struct clk_rate_request *req, unsigned long rate)
{
	req->rate = rate;
	core_get_boundaries(core, &req->min_rate, &req->max_rate);
	struct clk_core *parent = core->parent;
	req->best_parent_hw = parent ? parent->hw : nullptr;
	req->best_parent_rate = parent ? parent->rate : 0;
}

int core_determine_round_nolock(struct clk_core *core, struct clk_rate_request *req)
{
	if (core->protect_count) {
		req->rate = core->rate;
		return 0;
	}
	if (core->ops->determine_rate)
		return core->ops->determine_rate(core->hw, req);
	long rate = core->ops->round_rate(core->hw, req->rate, &req->best_parent_rate);
	if (rate < 0)
		return static_cast<int>(rate);
	req->rate = static_cast<unsigned long>(rate);
	return 0;
}

int core_round_rate_nolock(struct clk_core *core, struct clk_rate_request *req)
{
	if (!core) {
		req->rate = 0;
		return 0;
	}
	struct clk_core *parent = core->parent;
	req->best_parent_hw = parent ? parent->hw : nullptr;
	req->best_parent_rate = parent ? parent->rate : 0;
	if (core_can_round(core))
		return core_determine_round_nolock(core, req);
	if (core->flags & CLK_SET_RATE_PARENT)
		return core_round_rate_nolock(parent, req);
	req->rate = core->rate;
	return 0;
}

void calc_subtree(struct clk_core *core, unsigned long new_rate, struct clk_core *new_parent, u8 p_index)
{
	core->new_rate = new_rate;
	core->new_parent = new_parent;
	core->new_parent_index = p_index;
	core->new_child = nullptr;
	if (new_parent && new_parent != core->parent)
		new_parent->new_child = core;
	struct clk_core *child;
	list_for_each_entry(child, &core->children, child_node) {
		unsigned long rate = child->ops->recalc_rate ? child->ops->recalc_rate(child->hw, new_rate) : new_rate;
		calc_subtree(child, rate, nullptr, 0);
	}
}

struct clk_core *calc_new_rates(struct clk_core *core, unsigned long rate)
{
	if (IS_ERR_OR_NULL(core))
		return nullptr;
	struct clk_core *top = core;
	struct clk_core *old_parent = core->parent, *parent = old_parent;
	unsigned long best_parent_rate = parent ? parent->rate : 0;
	unsigned long new_rate;
	unsigned long min_rate, max_rate;
	int p_index = 0;
	core_get_boundaries(core, &min_rate, &max_rate);

	if (core_can_round(core)) {
		struct clk_rate_request req = {
			.rate = rate,
			.min_rate = min_rate,
			.max_rate = max_rate,
			.best_parent_rate = best_parent_rate,
			.best_parent_hw = parent ? parent->hw : nullptr,
		};
		if (core_determine_round_nolock(core, &req) < 0)
			return nullptr;
		best_parent_rate = req.best_parent_rate;
		new_rate = req.rate;
		parent = req.best_parent_hw ? req.best_parent_hw->core : nullptr;
		if (new_rate < min_rate || new_rate > max_rate)
			return nullptr;
	} else if (!parent || !(core->flags & CLK_SET_RATE_PARENT)) {
		core->new_rate = core->rate;
		return nullptr;
	} else {
		top = calc_new_rates(parent, rate);
		new_rate = parent->new_rate;
		calc_subtree(core, new_rate, parent, 0);
		return top;
	}

	if (parent != old_parent && (core->flags & CLK_SET_PARENT_GATE) && core->prepare_count) {
		pr_debug("%s: %s not gated but wants to reparent\n", __func__, core->name);
		return nullptr;
	}
	if (parent && core->num_parents > 1) {
		p_index = fetch_parent_index(core, parent);
		if (p_index < 0) {
			pr_debug("%s: clk %s can not be parent of clk %s\n", __func__, parent->name, core->name);
			return nullptr;
		}
	}
	if ((core->flags & CLK_SET_RATE_PARENT) && parent && best_parent_rate != parent->rate)
		top = calc_new_rates(parent, best_parent_rate);
	calc_subtree(core, new_rate, parent, static_cast<u8>(p_index));
	return top;
}

// Tells every clock of a planned change; returns the last one that vetoed.
struct clk_core *propagate_rate_change(struct clk_core *core, unsigned long event)
{
	if (core->rate == core->new_rate)
		return nullptr;
	struct clk_core *fail_clk = nullptr;
	if (core->notifier_count) {
		int ret = notify(core, event, core->rate, core->new_rate);
		if (ret & NOTIFY_STOP_MASK)
			fail_clk = core;
	}
	struct clk_core *child;
	list_for_each_entry(child, &core->children, child_node) {
		if (child->new_parent && child->new_parent != core)
			continue;
		struct clk_core *tmp = propagate_rate_change(child, event);
		if (tmp)
			fail_clk = tmp;
	}
	if (core->new_child) {
		struct clk_core *tmp = propagate_rate_change(core->new_child, event);
		if (tmp)
			fail_clk = tmp;
	}
	return fail_clk;
}

void change_rate(struct clk_core *core)
{
	unsigned long old_rate = core->rate;
	struct clk_core *parent = core->new_parent ? core->new_parent : core->parent;
	unsigned long best_parent_rate = parent ? parent->rate : 0;
	bool skip_set_rate = false;

	if (core->flags & CLK_SET_RATE_UNGATE) {
		core_prepare(core);
		unsigned long flags = enable_lock();
		core_enable(core);
		enable_unlock(flags);
	}
	if (core->new_parent && core->new_parent != core->parent) {
		struct clk_core *old_parent = set_parent_before(core, core->new_parent);
		note_clk_set_parent(core, core->new_parent);
		if (core->ops->set_rate_and_parent) {
			skip_set_rate = true;
			note_clk_set_rate(core, core->new_rate);
			core->ops->set_rate_and_parent(core->hw, core->new_rate, best_parent_rate,
						       core->new_parent_index);
			note_clk_set_rate_complete(core, core->new_rate);
		} else if (core->ops->set_parent) {
			core->ops->set_parent(core->hw, core->new_parent_index);
		}
		note_clk_set_parent_complete(core, core->new_parent);
		set_parent_after(core, core->new_parent, old_parent);
	}
	if (core->flags & CLK_OPS_PARENT_ENABLE)
		core_prepare_enable(parent);
	if (!skip_set_rate) {
		note_clk_set_rate(core, core->new_rate);
		if (core->ops->set_rate)
			core->ops->set_rate(core->hw, core->new_rate, best_parent_rate);
		note_clk_set_rate_complete(core, core->new_rate);
	}
	core->rate = core->ops->recalc_rate ? core->ops->recalc_rate(core->hw, best_parent_rate) : best_parent_rate;

	if (core->flags & CLK_SET_RATE_UNGATE) {
		unsigned long flags = enable_lock();
		core_disable(core);
		enable_unlock(flags);
		core_unprepare(core);
	}
	if (core->flags & CLK_OPS_PARENT_ENABLE)
		core_disable_unprepare(parent);
	if (core->notifier_count && old_rate != core->rate)
		notify(core, POST_RATE_CHANGE, old_rate, core->rate);
	if (core->flags & CLK_RECALC_NEW_RATES)
		(void)calc_new_rates(core, core->new_rate);

	struct clk_core *child, *tmp;
	list_for_each_entry_safe(child, tmp, &core->children, child_node) {
		if (child->new_parent && child->new_parent != core)
			continue;
		change_rate(child);
	}
	if (core->new_child)
		change_rate(core->new_child);
}

unsigned long core_req_round_rate_nolock(struct clk_core *core, unsigned long req_rate)
{
	if (!core)
		return 0;
	unsigned int cnt = core->protect_count;
	if (cnt) {
		core->protect_count = 1;
		core_rate_unprotect(core);
	}
	struct clk_rate_request req;
	core_init_rate_req(core, &req, req_rate);
	int ret = core_round_rate_nolock(core, &req);
	if (cnt) {
		core_rate_protect(core);
		core->protect_count = cnt;
	}
	return ret ? 0 : req.rate;
}

} // namespace

int core_set_rate_nolock(struct clk_core *core, unsigned long req_rate)
{
	if (!core)
		return 0;
	unsigned long rate = core_req_round_rate_nolock(core, req_rate);
	if (rate == core_get_rate_nolock(core))
		return 0;
	if (core->protect_count)
		return -EBUSY;
	struct clk_core *top = calc_new_rates(core, req_rate);
	if (!top)
		return -EINVAL;
	struct clk_core *fail_clk = propagate_rate_change(top, PRE_RATE_CHANGE);
	if (fail_clk) {
		pr_debug("%s: failed to set %s rate\n", __func__, fail_clk->name);
		propagate_rate_change(top, ABORT_RATE_CHANGE);
		return -EBUSY;
	}
	change_rate(top);
	core->req_rate = req_rate;
	return 0;
}

int notify(struct clk_core *core, unsigned long msg, unsigned long old_rate, unsigned long new_rate)
{
	struct clk_notifier_data cnd = {.clk = nullptr, .old_rate = old_rate, .new_rate = new_rate};
	int ret = NOTIFY_DONE;
	struct clk_notifier *cn;
	list_for_each_entry(cn, &clk_notifier_list, node) {
		if (cn->clk->core != core)
			continue;
		cnd.clk = cn->clk;
		ret = srcu_notifier_call_chain(&cn->notifier_head, msg, &cnd);
		if (ret & NOTIFY_STOP_MASK)
			return ret;
	}
	return ret;
}

} // namespace clkcore

using namespace clkcore;

extern "C" {

bool clk_ignore_unused;

int clk_prepare(struct clk *clk)
{
	if (!clk)
		return 0;
	prepare_guard lock;
	return core_prepare(clk->core);
}

void clk_unprepare(struct clk *clk)
{
	if (IS_ERR_OR_NULL(clk))
		return;
	prepare_guard lock;
	core_unprepare(clk->core);
}

int clk_enable(struct clk *clk)
{
	if (!clk)
		return 0;
	unsigned long flags = enable_lock();
	int ret = core_enable(clk->core);
	enable_unlock(flags);
	return ret;
}

void clk_disable(struct clk *clk)
{
	if (IS_ERR_OR_NULL(clk))
		return;
	unsigned long flags = enable_lock();
	core_disable(clk->core);
	enable_unlock(flags);
}

int clk_prepare_enable(struct clk *clk)
{
	int ret = clk_prepare(clk);
	if (ret)
		return ret;
	ret = clk_enable(clk);
	if (ret)
		clk_unprepare(clk);
	return ret;
}

void clk_disable_unprepare(struct clk *clk)
{
	clk_disable(clk);
	clk_unprepare(clk);
}

int clk_rate_exclusive_get(struct clk *clk)
{
	if (!clk)
		return 0;
	prepare_guard lock;
	core_rate_protect(clk->core);
	clk->exclusive_count++;
	return 0;
}

void clk_rate_exclusive_put(struct clk *clk)
{
	if (!clk)
		return;
	prepare_guard lock;
	if (WARN_ON(clk->exclusive_count == 0))
		return;
	core_rate_unprotect(clk->core);
	clk->exclusive_count--;
}

long clk_round_rate(struct clk *clk, unsigned long rate)
{
	if (!clk)
		return 0;
	prepare_guard lock;
	clk_claim_lift(clk);
	struct clk_rate_request req;
	core_init_rate_req(clk->core, &req, rate);
	int ret = core_round_rate_nolock(clk->core, &req);
	clk_claim_restore(clk);
	return ret ? ret : static_cast<long>(req.rate);
}

int clk_set_rate(struct clk *clk, unsigned long rate)
{
	if (!clk)
		return 0;
	prepare_guard lock;
	clk_claim_lift(clk);
	int ret = core_set_rate_nolock(clk->core, rate);
	clk_claim_restore(clk);
	return ret;
}

int clk_set_rate_exclusive(struct clk *clk, unsigned long rate)
{
	if (!clk)
		return 0;
	prepare_guard lock;
	int ret = core_set_rate_nolock(clk->core, rate);
	if (!ret) {
		core_rate_protect(clk->core);
		clk->exclusive_count++;
	}
	return ret;
}

__cold int clk_set_rate_range(struct clk *clk, unsigned long min, unsigned long max)
{
	if (!clk)
		return 0;
	if (min > max) {
		pr_err("%s: clk %s dev %s con %s: invalid range [%lu, %lu]\n", __func__, clk->core->name, clk->dev_id,
		       clk->con_id, min, max);
		return -EINVAL;
	}
	prepare_guard lock;
	clk_claim_lift(clk);
	struct clk_core *core = clk->core;
	unsigned long old_min = clk->min_rate, old_max = clk->max_rate;
	clk->min_rate = min;
	clk->max_rate = max;

	int ret = 0;
	if (min > core->max_rate || max < core->min_rate)
		ret = -EINVAL;
	struct clk *user;
	list_for_each_entry(user, &core->clks, clks_node)
		if (min > user->max_rate || max < user->min_rate)
			ret = -EINVAL;
	if (!ret) {
		unsigned long rate = core_get_rate_nolock(core);
		if (rate < min)
			ret = core_set_rate_nolock(core, min);
		else if (rate > max)
			ret = core_set_rate_nolock(core, max);
	}
	if (ret) {
		clk->min_rate = old_min;
		clk->max_rate = old_max;
	}
	clk_claim_restore(clk);
	return ret;
}

int clk_set_min_rate(struct clk *clk, unsigned long rate)
{
	return clk ? clk_set_rate_range(clk, rate, clk->max_rate) : 0;
}

int clk_set_max_rate(struct clk *clk, unsigned long rate)
{
	return clk ? clk_set_rate_range(clk, clk->min_rate, rate) : 0;
}

unsigned long clk_hw_round_rate(struct clk_hw *hw, unsigned long rate)
{
	struct clk_rate_request req;
	core_init_rate_req(hw->core, &req, rate);
	return core_round_rate_nolock(hw->core, &req) ? 0 : req.rate;
}

int __clk_determine_rate(struct clk_hw *hw, struct clk_rate_request *req)
{
	if (!hw) {
		req->rate = 0;
		return 0;
	}
	return core_round_rate_nolock(hw->core, req);
}

int clk_mux_determine_rate_flags(struct clk_hw *hw, struct clk_rate_request *req, unsigned long flags)
{
	struct clk_core *core = hw->core, *best_parent = nullptr;
	unsigned long best = 0;
	bool chosen = false;

	if (core->flags & CLK_SET_RATE_NO_REPARENT) {
		struct clk_core *parent = core->parent;
		if (core->flags & CLK_SET_RATE_PARENT) {
			struct clk_rate_request parent_req = *req;
			int ret = core_round_rate_nolock(parent, &parent_req);
			if (ret)
				return ret;
			best = parent_req.rate;
		} else {
			best = parent ? core_get_rate_nolock(parent) : core_get_rate_nolock(core);
		}
		req->best_parent_rate = best;
		req->rate = best;
		return 0;
	}

	// In closest mode the first usable parent is the starting best, so
	// that a lone parent is never refused for being farther from the
	// asked rate than a rate of zero.
	for (int i = 0; i < core->num_parents; i++) {
		struct clk_core *parent = core_get_parent_by_index(core, static_cast<u8>(i));
		if (!parent)
			continue;
		unsigned long parent_rate;
		if (core->flags & CLK_SET_RATE_PARENT) {
			struct clk_rate_request parent_req = *req;
			if (core_round_rate_nolock(parent, &parent_req))
				continue;
			parent_rate = parent_req.rate;
		} else {
			parent_rate = core_get_rate_nolock(parent);
		}
		bool better;
		if (flags & CLK_MUX_ROUND_CLOSEST) {
			long now_diff = static_cast<long>(req->rate - parent_rate);
			long best_diff = static_cast<long>(req->rate - best);
			better = !chosen ||
				 (now_diff < 0 ? -now_diff : now_diff) < (best_diff < 0 ? -best_diff : best_diff);
		} else {
			better = parent_rate <= req->rate && parent_rate > best;
		}
		if (better) {
			best_parent = parent;
			best = parent_rate;
			chosen = true;
		}
	}
	if (!best_parent)
		return -EINVAL;
	req->best_parent_hw = best_parent->hw;
	req->best_parent_rate = best;
	req->rate = best;
	return 0;
}

int __clk_mux_determine_rate(struct clk_hw *hw, struct clk_rate_request *req)
{
	return clk_mux_determine_rate_flags(hw, req, 0);
}

int __clk_mux_determine_rate_closest(struct clk_hw *hw, struct clk_rate_request *req)
{
	return clk_mux_determine_rate_flags(hw, req, CLK_MUX_ROUND_CLOSEST);
}

__cold int clk_notifier_register(struct clk *clk, struct notifier_block *nb)
{
	if (!clk || !nb)
		return -EINVAL;
	prepare_guard lock;
	struct clk_notifier *cn;
	bool found = false;
	list_for_each_entry(cn, &clk_notifier_list, node)
		if (cn->clk == clk) {
			found = true;
			break;
		}
	if (!found) {
		cn = static_cast<struct clk_notifier *>(kzalloc(sizeof(*cn), GFP_KERNEL));
		if (!cn)
			return -ENOMEM;
		cn->clk = clk;
		srcu_init_notifier_head(&cn->notifier_head);
		list_add(&cn->node, &clk_notifier_list);
	}
	int ret = srcu_notifier_chain_register(&cn->notifier_head, nb);
	clk->core->notifier_count++;
	return ret;
}

__cold int clk_notifier_unregister(struct clk *clk, struct notifier_block *nb)
{
	if (!clk || !nb)
		return -EINVAL;
	prepare_guard lock;
	struct clk_notifier *cn;
	list_for_each_entry(cn, &clk_notifier_list, node) {
		if (cn->clk != clk)
			continue;
		int ret = srcu_notifier_chain_unregister(&cn->notifier_head, nb);
		clk->core->notifier_count--;
		if (!cn->notifier_head.head) {
			cleanup_srcu_struct(&cn->notifier_head.srcu);
			list_del(&cn->node);
			kfree(cn);
		}
		return ret;
	}
	return -ENOENT;
}

} // extern "C"

namespace {

void disable_unused_subtree(struct clk_core *core)
{
	struct clk_core *child;
	list_for_each_entry(child, &core->children, child_node)
		disable_unused_subtree(child);
	if (core->flags & CLK_OPS_PARENT_ENABLE)
		core_prepare_enable(core->parent);
	{
		unsigned long flags = enable_lock();
		if (!core->enable_count && !(core->flags & CLK_IGNORE_UNUSED) && core_is_enabled(core)) {
			note_clk_disable(core);
			if (core->ops->disable_unused)
				core->ops->disable_unused(core->hw);
			else if (core->ops->disable)
				core->ops->disable(core->hw);
			note_clk_disable_complete(core);
		}
		enable_unlock(flags);
	}
	if (core->flags & CLK_OPS_PARENT_ENABLE)
		core_disable_unprepare(core->parent);
}

void unprepare_unused_subtree(struct clk_core *core)
{
	struct clk_core *child;
	list_for_each_entry(child, &core->children, child_node)
		unprepare_unused_subtree(child);
	if (core->prepare_count || (core->flags & CLK_IGNORE_UNUSED) || !core_is_prepared(core))
		return;
	note_clk_unprepare(core);
	if (core->ops->unprepare_unused)
		core->ops->unprepare_unused(core->hw);
	else if (core->ops->unprepare)
		core->ops->unprepare(core->hw);
	note_clk_unprepare_complete(core);
}

int __init clk_ignore_unused_setup(char *)
{
	clk_ignore_unused = true;
	return 1;
}
__setup("clk_ignore_unused", clk_ignore_unused_setup);

} // namespace

extern "C" int clk_disable_unused(void)
{
	if (clk_ignore_unused) {
		pr_warn("clk: Not disabling unused clocks\n");
		return 0;
	}
	pr_info("clk: Disabling unused clocks\n");
	prepare_guard lock;
	for (struct list_head *head : all_lists) {
		struct clk_core *core;
		list_for_each_entry(core, head, child_node)
			disable_unused_subtree(core);
	}
	for (struct list_head *head : all_lists) {
		struct clk_core *core;
		list_for_each_entry(core, head, child_node)
			unprepare_unused_subtree(core);
	}
	return 0;
}

namespace {

int __init clk_disable_unused_initcall()
{
	return clk_disable_unused();
}
late_initcall_sync(clk_disable_unused_initcall);

} // namespace
