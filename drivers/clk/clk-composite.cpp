// Composite clocks: a multiplexer, a rate block and a gate bundled into
// one clock, each operation forwarded to the component that has it.
#include <ovrin/bug.h>
#include <ovrin/clk-provider.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>

namespace {

// Components look at their own node (flags, parent, rate): let them see
// the composite's.
struct clk_hw *component(struct clk_hw *hw, struct clk_hw *part)
{
	part->core = hw->core;
	part->clk = hw->clk;
	return part;
}

u8 clk_composite_get_parent(struct clk_hw *hw)
{
	struct clk_composite *c = to_clk_composite(hw);
	return c->mux_ops->get_parent(component(hw, c->mux_hw));
}

int clk_composite_set_parent(struct clk_hw *hw, u8 index)
{
	struct clk_composite *c = to_clk_composite(hw);
	return c->mux_ops->set_parent(component(hw, c->mux_hw), index);
}

unsigned long clk_composite_recalc_rate(struct clk_hw *hw, unsigned long parent_rate)
{
	struct clk_composite *c = to_clk_composite(hw);
	return c->rate_ops->recalc_rate(component(hw, c->rate_hw), parent_rate);
}

long clk_composite_round_rate(struct clk_hw *hw, unsigned long rate, unsigned long *prate)
{
	struct clk_composite *c = to_clk_composite(hw);
	return c->rate_ops->round_rate(component(hw, c->rate_hw), rate, prate);
}

int clk_composite_set_rate(struct clk_hw *hw, unsigned long rate, unsigned long parent_rate)
{
	struct clk_composite *c = to_clk_composite(hw);
	return c->rate_ops->set_rate(component(hw, c->rate_hw), rate, parent_rate);
}

int clk_composite_set_rate_and_parent(struct clk_hw *hw, unsigned long rate, unsigned long parent_rate, u8 index)
{
	struct clk_composite *c = to_clk_composite(hw);
	struct clk_hw *rate_hw = component(hw, c->rate_hw), *mux_hw = component(hw, c->mux_hw);
	unsigned long temp_rate = c->rate_ops->recalc_rate(rate_hw, parent_rate);
	if (temp_rate > rate) {
		c->rate_ops->set_rate(rate_hw, rate, parent_rate);
		c->mux_ops->set_parent(mux_hw, index);
	} else {
		c->mux_ops->set_parent(mux_hw, index);
		c->rate_ops->set_rate(rate_hw, rate, parent_rate);
	}
	return 0;
}

int clk_composite_determine_rate(struct clk_hw *hw, struct clk_rate_request *req)
{
	struct clk_composite *c = to_clk_composite(hw);
	const struct clk_ops *rate_ops = c->rate_ops, *mux_ops = c->mux_ops;
	struct clk_hw *rate_hw = c->rate_hw, *mux_hw = c->mux_hw;

	if (rate_hw && rate_ops && rate_ops->determine_rate)
		return rate_ops->determine_rate(component(hw, rate_hw), req);

	if (rate_hw && rate_ops && rate_ops->round_rate && mux_hw && mux_ops && mux_ops->set_parent) {
		component(hw, rate_hw);
		component(hw, mux_hw);
		req->best_parent_hw = nullptr;
		if (clk_hw_get_flags(hw) & CLK_SET_RATE_NO_REPARENT) {
			struct clk_hw *parent = clk_hw_get_parent(mux_hw);
			req->best_parent_hw = parent;
			req->best_parent_rate = clk_hw_get_rate(parent);
			long rate = rate_ops->round_rate(rate_hw, req->rate, &req->best_parent_rate);
			if (rate < 0)
				return static_cast<int>(rate);
			req->rate = static_cast<unsigned long>(rate);
			return 0;
		}
		unsigned long best_rate = 0, best_rate_diff = ~0UL;
		bool taken = false;
		for (unsigned int i = 0; i < clk_hw_get_num_parents(mux_hw); i++) {
			struct clk_hw *parent = clk_hw_get_parent_by_index(mux_hw, i);
			if (!parent)
				continue;
			unsigned long parent_rate = clk_hw_get_rate(parent);
			long tmp_rate = rate_ops->round_rate(rate_hw, req->rate, &parent_rate);
			if (tmp_rate < 0)
				continue;
			unsigned long rate = static_cast<unsigned long>(tmp_rate);
			unsigned long diff = rate > req->rate ? rate - req->rate : req->rate - rate;
			if (!diff || !taken || diff < best_rate_diff) {
				req->best_parent_hw = parent;
				req->best_parent_rate = parent_rate;
				best_rate_diff = diff;
				best_rate = rate;
				taken = true;
			}
			if (!diff)
				return 0;
		}
		req->rate = best_rate;
		return 0;
	}

	if (mux_hw && mux_ops && mux_ops->determine_rate)
		return mux_ops->determine_rate(component(hw, mux_hw), req);

	pr_err("clk: clk_composite_determine_rate function called, but no mux or rate callback set!\n");
	return -EINVAL;
}

int clk_composite_is_enabled(struct clk_hw *hw)
{
	struct clk_composite *c = to_clk_composite(hw);
	return c->gate_ops->is_enabled(component(hw, c->gate_hw));
}

int clk_composite_enable(struct clk_hw *hw)
{
	struct clk_composite *c = to_clk_composite(hw);
	return c->gate_ops->enable(component(hw, c->gate_hw));
}

void clk_composite_disable(struct clk_hw *hw)
{
	struct clk_composite *c = to_clk_composite(hw);
	c->gate_ops->disable(component(hw, c->gate_hw));
}

struct clk_hw *register_composite(struct device *dev, const char *name, const char *const *parent_names,
				  const struct clk_parent_data *pdata, int num_parents, struct clk_hw *mux_hw,
				  const struct clk_ops *mux_ops, struct clk_hw *rate_hw, const struct clk_ops *rate_ops,
				  struct clk_hw *gate_hw, const struct clk_ops *gate_ops, unsigned long flags)
{
	auto *composite = static_cast<struct clk_composite *>(kzalloc(sizeof(struct clk_composite), GFP_KERNEL));
	if (!composite)
		return static_cast<struct clk_hw *>(ERR_PTR(-ENOMEM));
	struct clk_ops *ops = &composite->ops;
	struct clk_init_data init = {
		.name = name,
		.ops = ops,
		.parent_names = parent_names,
		.parent_data = parent_names ? nullptr : pdata,
		.num_parents = static_cast<u8>(num_parents),
		.flags = flags,
	};
	int ret = -EINVAL;

	if (mux_hw && mux_ops) {
		if (!mux_ops->get_parent)
			goto err;
		composite->mux_hw = mux_hw;
		composite->mux_ops = mux_ops;
		ops->get_parent = clk_composite_get_parent;
		if (mux_ops->set_parent)
			ops->set_parent = clk_composite_set_parent;
		if (mux_ops->determine_rate)
			ops->determine_rate = clk_composite_determine_rate;
	}
	if (rate_hw && rate_ops) {
		if (!rate_ops->recalc_rate)
			goto err;
		ops->recalc_rate = clk_composite_recalc_rate;
		if (rate_ops->determine_rate)
			ops->determine_rate = clk_composite_determine_rate;
		else if (rate_ops->round_rate)
			ops->round_rate = clk_composite_round_rate;
		if (rate_ops->set_rate) {
			if (rate_ops->determine_rate || rate_ops->round_rate)
				ops->set_rate = clk_composite_set_rate;
			else
				WARN(1, "%s: missing round_rate op is required\n", "__clk_hw_register_composite");
		}
		composite->rate_hw = rate_hw;
		composite->rate_ops = rate_ops;
	}
	if (mux_hw && mux_ops && rate_hw && rate_ops && mux_ops->set_parent && rate_ops->set_rate)
		ops->set_rate_and_parent = clk_composite_set_rate_and_parent;
	if (gate_hw && gate_ops) {
		if (!gate_ops->is_enabled || !gate_ops->enable || !gate_ops->disable)
			goto err;
		composite->gate_hw = gate_hw;
		composite->gate_ops = gate_ops;
		ops->is_enabled = clk_composite_is_enabled;
		ops->enable = clk_composite_enable;
		ops->disable = clk_composite_disable;
	}

	composite->hw.init = &init;
	ret = clk_hw_register(dev, &composite->hw);
	if (ret)
		goto err;
	if (composite->mux_hw)
		composite->mux_hw->clk = composite->hw.clk;
	if (composite->rate_hw)
		composite->rate_hw->clk = composite->hw.clk;
	if (composite->gate_hw)
		composite->gate_hw->clk = composite->hw.clk;
	return &composite->hw;
err:
	kfree(composite);
	return static_cast<struct clk_hw *>(ERR_PTR(ret));
}

} // namespace

extern "C" {

struct clk_hw *clk_hw_register_composite(struct device *dev, const char *name, const char *const *parent_names,
					 int num_parents, struct clk_hw *mux_hw, const struct clk_ops *mux_ops,
					 struct clk_hw *rate_hw, const struct clk_ops *rate_ops, struct clk_hw *gate_hw,
					 const struct clk_ops *gate_ops, unsigned long flags)
{
	return register_composite(dev, name, parent_names, nullptr, num_parents, mux_hw, mux_ops, rate_hw, rate_ops,
				  gate_hw, gate_ops, flags);
}

struct clk_hw *clk_hw_register_composite_pdata(struct device *dev, const char *name,
					       const struct clk_parent_data *parent_data, int num_parents,
					       struct clk_hw *mux_hw, const struct clk_ops *mux_ops,
					       struct clk_hw *rate_hw, const struct clk_ops *rate_ops,
					       struct clk_hw *gate_hw, const struct clk_ops *gate_ops,
					       unsigned long flags)
{
	return register_composite(dev, name, nullptr, parent_data, num_parents, mux_hw, mux_ops, rate_hw, rate_ops,
				  gate_hw, gate_ops, flags);
}

struct clk *clk_register_composite(struct device *dev, const char *name, const char *const *parent_names,
				   int num_parents, struct clk_hw *mux_hw, const struct clk_ops *mux_ops,
				   struct clk_hw *rate_hw, const struct clk_ops *rate_ops, struct clk_hw *gate_hw,
				   const struct clk_ops *gate_ops, unsigned long flags)
{
	struct clk_hw *hw = clk_hw_register_composite(dev, name, parent_names, num_parents, mux_hw, mux_ops, rate_hw,
						      rate_ops, gate_hw, gate_ops, flags);
	return IS_ERR(hw) ? reinterpret_cast<struct clk *>(hw) : hw->clk;
}

struct clk *clk_register_composite_pdata(struct device *dev, const char *name,
					 const struct clk_parent_data *parent_data, int num_parents,
					 struct clk_hw *mux_hw, const struct clk_ops *mux_ops, struct clk_hw *rate_hw,
					 const struct clk_ops *rate_ops, struct clk_hw *gate_hw,
					 const struct clk_ops *gate_ops, unsigned long flags)
{
	struct clk_hw *hw = clk_hw_register_composite_pdata(dev, name, parent_data, num_parents, mux_hw, mux_ops,
							    rate_hw, rate_ops, gate_hw, gate_ops, flags);
	return IS_ERR(hw) ? reinterpret_cast<struct clk *>(hw) : hw->clk;
}

void clk_unregister_composite(struct clk *clk)
{
	struct clk_hw *hw = __clk_get_hw(clk);
	if (!hw)
		return;
	clk_unregister(clk);
	kfree(to_clk_composite(hw));
}

void clk_hw_unregister_composite(struct clk_hw *hw)
{
	clk_hw_unregister(hw);
	kfree(to_clk_composite(hw));
}

} // extern "C"
