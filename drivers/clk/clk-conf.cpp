// A device-tree node's assigned clock parents and rates, applied once the
// clocks exist: as a provider when it registers (its own clocks), as a
// consumer before its device probes (everyone else's).  Look-up failures
// end the walk and are returned (a missing provider defers the probe);
// refused changes are only reported.
#include "clk.h"

#include <ovrin/clk.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>

namespace {

// Resolves entry `index` of the phandle list `prop` to a clock.  Returns 1
// with *out set, 0 when the entry names the node's own clock and the node
// is not yet a supplier (its provider is not registered: the walk ends
// quietly), or the look-up's error (-ENOENT for an empty phandle).
int assigned_clock(struct device_node *node, const char *prop, int index, bool clk_supplier, const char *what,
		   struct clk **out)
{
	struct of_phandle_args clkspec;
	int rc = of_parse_phandle_with_args(node, prop, "#clock-cells", index, &clkspec);
	if (rc < 0)
		return rc;
	if (clkspec.np == node && !clk_supplier) {
		of_node_put(clkspec.np);
		return 0;
	}
	struct clk *clk = of_clk_get_from_provider(&clkspec);
	of_node_put(clkspec.np);
	if (IS_ERR(clk)) {
		rc = static_cast<int>(PTR_ERR(clk));
		if (rc != -EPROBE_DEFER)
			pr_warn("clk: couldn't get %s %d for %pOF\n", what, index, node);
		return rc;
	}
	*out = clk;
	return 1;
}

int set_parents(struct device_node *node, bool clk_supplier)
{
	int num_parents = of_count_phandle_with_args(node, "assigned-clock-parents", "#clock-cells");
	if (num_parents == -EINVAL)
		pr_err("clk: invalid value of clock-parents property at %pOF\n", node);
	for (int index = 0; index < num_parents; index++) {
		struct clk *pclk;
		int rc = assigned_clock(node, "assigned-clock-parents", index, clk_supplier, "parent clock", &pclk);
		if (rc == -ENOENT)
			continue; // an empty phandle skips this position
		if (rc <= 0)
			return rc;
		struct clk *clk;
		rc = assigned_clock(node, "assigned-clocks", index, clk_supplier, "assigned clock", &clk);
		if (rc <= 0) {
			clk_put(pclk);
			return rc;
		}
		rc = clk_set_parent(clk, pclk);
		if (rc < 0)
			pr_err("clk: failed to reparent %s to %s: %d\n", __clk_get_name(clk), __clk_get_name(pclk), rc);
		clk_put(clk);
		clk_put(pclk);
	}
	return 0;
}

int set_rates(struct device_node *node, bool clk_supplier)
{
	int count = of_property_count_u32_elems(node, "assigned-clock-rates");
	for (int index = 0; index < count; index++) {
		u32 rate;
		if (of_property_read_u32_index(node, "assigned-clock-rates", static_cast<u32>(index), &rate) || !rate)
			continue;
		struct clk *clk;
		int rc = assigned_clock(node, "assigned-clocks", index, clk_supplier, "clock", &clk);
		if (rc == -ENOENT)
			continue;
		if (rc <= 0)
			return rc;
		rc = clk_set_rate(clk, rate);
		if (rc < 0)
			pr_err("clk: couldn't set %s clk rate to %u (%d), current rate: %lu\n", __clk_get_name(clk),
			       rate, rc, clk_get_rate(clk));
		clk_put(clk);
	}
	return 0;
}

} // namespace

extern "C" int of_clk_set_defaults(struct device_node *node, bool clk_supplier)
{
	if (!node)
		return 0;
	int rc = set_parents(node, clk_supplier);
	if (rc < 0)
		return rc;
	return set_rates(node, clk_supplier);
}
