// Clocks of the tests' own: a provider type whose operations count their
// calls and can be told to fail, registered under names each test picks
// and unregistered when the test's fixture goes; and the clock tree
// (tests/unit/drivers/of/of-clk.dts), unflattened once into memory that is
// never reused since providers keep its nodes, the boot tree while a test
// holds a clk_tree.
#pragma once

#include "../of/of_test.h"
#include "../../../../drivers/clk/clk.h"
#include "../../../../drivers/of/of_private.h"
#include "../../image/image.h"

#include <ovrin/clk-provider.h>
#include <ovrin/err.h>
#include <ovrin/ioport.h>
#include <ovrin/of_address.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace clk_test {

struct test_clk {
	struct clk_hw hw;
	unsigned long rate; // 0: the parent's rate
	u8 parent;
	bool hw_enabled;
	int prepares, unprepares, enables, disables, set_rates, set_parents;
	int fail_enable; // returned by enable when not 0
};

inline struct test_clk *to_test(struct clk_hw *hw)
{
	return container_of(hw, struct test_clk, hw);
}

inline unsigned long tc_recalc(struct clk_hw *hw, unsigned long parent_rate)
{
	return to_test(hw)->rate ? to_test(hw)->rate : parent_rate;
}
inline long tc_round(struct clk_hw *, unsigned long rate, unsigned long *)
{
	return static_cast<long>(rate);
}
inline int tc_set_rate(struct clk_hw *hw, unsigned long rate, unsigned long)
{
	to_test(hw)->set_rates++;
	to_test(hw)->rate = rate;
	return 0;
}
inline int tc_prepare(struct clk_hw *hw)
{
	to_test(hw)->prepares++;
	return 0;
}
inline void tc_unprepare(struct clk_hw *hw)
{
	to_test(hw)->unprepares++;
}
inline int tc_enable(struct clk_hw *hw)
{
	struct test_clk *tc = to_test(hw);
	if (tc->fail_enable)
		return tc->fail_enable;
	tc->enables++;
	tc->hw_enabled = true;
	return 0;
}
inline void tc_disable(struct clk_hw *hw)
{
	to_test(hw)->disables++;
	to_test(hw)->hw_enabled = false;
}
inline int tc_is_enabled(struct clk_hw *hw)
{
	return to_test(hw)->hw_enabled;
}
inline u8 tc_get_parent(struct clk_hw *hw)
{
	return to_test(hw)->parent;
}
inline int tc_set_parent(struct clk_hw *hw, u8 index)
{
	to_test(hw)->set_parents++;
	to_test(hw)->parent = index;
	return 0;
}

// A rate clock: rounds to anything, sets its own rate.
inline constexpr struct clk_ops rate_ops = {
	.prepare = tc_prepare,
	.unprepare = tc_unprepare,
	.enable = tc_enable,
	.disable = tc_disable,
	.is_enabled = tc_is_enabled,
	.recalc_rate = tc_recalc,
	.round_rate = tc_round,
	.set_rate = tc_set_rate,
};
// A gate without rounding: its rate is its parent's (or its own fixed one).
inline constexpr struct clk_ops gate_ops = {
	.prepare = tc_prepare,
	.unprepare = tc_unprepare,
	.enable = tc_enable,
	.disable = tc_disable,
	.is_enabled = tc_is_enabled,
	.recalc_rate = tc_recalc,
};
// A multiplexer choosing by rate among its parents.
inline constexpr struct clk_ops mux_ops = {
	.prepare = tc_prepare,
	.unprepare = tc_unprepare,
	.enable = tc_enable,
	.disable = tc_disable,
	.determine_rate = __clk_mux_determine_rate,
	.set_parent = tc_set_parent,
	.get_parent = tc_get_parent,
};

// Registers clocks and unregisters (and frees) them, newest first, when it
// goes.
class clocks {
public:
	clocks() = default;
	~clocks()
	{
		for (int i = n_ - 1; i >= 0; i--) {
			if (made_[i]->hw.core)
				clk_hw_unregister(&made_[i]->hw);
			kfree(made_[i]);
		}
	}
	clocks(const clocks &) = delete;
	clocks &operator=(const clocks &) = delete;

	// The clock, or null with the error in `err`.
	struct test_clk *add(const char *name, const struct clk_ops *ops, unsigned long rate, unsigned long flags = 0)
	{
		return add(name, ops, rate, nullptr, 0, flags, 0);
	}
	template <size_t N>
	struct test_clk *add(const char *name, const struct clk_ops *ops, unsigned long rate,
			     const char *const (&parents)[N], unsigned long flags = 0, u8 parent = 0)
	{
		return add(name, ops, rate, parents, N, flags, parent);
	}
	struct test_clk *add(const char *name, const struct clk_ops *ops, unsigned long rate,
			     const char *const *parents, u8 n, unsigned long flags, u8 parent)
	{
		auto *tc = static_cast<struct test_clk *>(kzalloc(sizeof(struct test_clk), GFP_KERNEL));
		struct clk_init_data init = {
			.name = name,
			.ops = ops,
			.parent_names = n ? parents : nullptr,
			.num_parents = n,
			.flags = flags,
		};
		tc->rate = rate;
		tc->parent = parent;
		tc->hw.init = &init;
		err = clk_hw_register(nullptr, &tc->hw);
		if (err) {
			kfree(tc);
			return nullptr;
		}
		made_[n_++] = tc;
		return tc;
	}
	// Unregisters one now (its record is freed with the fixture).
	static void remove(struct test_clk *tc) { clk_hw_unregister(&tc->hw); }

	int err = 0;

private:
	struct test_clk *made_[16] = {};
	int n_ = 0;
};

inline struct clk_core *core_of(struct test_clk *tc)
{
	return tc->hw.core;
}

// Register words standing in for the tree's core-clock and gating nodes.
inline u32 sar_reg, gating_reg;

inline void __iomem *fake_iomap(struct device_node *np, int index)
{
	struct resource r;
	if (of_address_to_resource(np, index, &r))
		return nullptr;
	if (r.start == 0xe1000000)
		return &sar_reg;
	if (r.start == 0xe1000100)
		return &gating_reg;
	return nullptr;
}

inline bool fake_iounmap(volatile void __iomem *addr)
{
	return addr == &sar_reg || addr == &gating_reg;
}

inline struct device_node *tree_root;

class clk_tree {
public:
	clk_tree() : saved_root_(of_root)
	{
		if (!tree_root)
			__unflatten_device_tree(oftest::clk_dtb().begin, nullptr, &tree_root, oftest::lasting_alloc,
						false);
		set_root(tree_root);
		unit_iomap_hook = fake_iomap;
		unit_iounmap_hook = fake_iounmap;
	}
	~clk_tree()
	{
		unit_iomap_hook = nullptr;
		unit_iounmap_hook = nullptr;
		set_root(saved_root_);
	}
	clk_tree(const clk_tree &) = delete;
	clk_tree &operator=(const clk_tree &) = delete;

	static struct device_node *node(const char *path) { return of_find_node_by_path(path); }

private:
	static void set_root(struct device_node *root)
	{
		of_root = root;
		memset(phandle_cache, 0, sizeof(phandle_cache));
	}
	struct device_node *saved_root_;
};

} // namespace clk_test
