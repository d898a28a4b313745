// Regulators described in the device tree: a node's properties turned into
// init data and constraints, the node found for a registering regulator,
// and the coupling properties.
#include "internal.h"

#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

const char *const regulator_states[REGULATOR_STATES_NUM] = {
	[REGULATOR_STATE_RUNNING] = nullptr,
	[1] = nullptr,
	[REGULATOR_STATE_STANDBY] = "regulator-state-standby",
	[REGULATOR_STATE_MEM] = "regulator-state-mem",
	[REGULATOR_STATE_DISK] = "regulator-state-disk",
};

void of_map_one_mode(struct device_node *np, const struct regulator_desc *desc, u32 pval, unsigned int *out)
{
	if (desc && desc->of_map_mode) {
		unsigned int mode = desc->of_map_mode(pval);
		if (mode == REGULATOR_MODE_INVALID)
			pr_err("%pOFn: invalid mode %u\n", np, pval);
		else
			*out = mode;
	} else {
		pr_warn("%pOFn: mapping for mode %d not defined\n", np, pval);
	}
}

int of_get_regulation_constraints(struct device *dev, struct device_node *np, struct regulator_init_data **init_data,
				  const struct regulator_desc *desc)
{
	struct regulation_constraints *constraints = &(*init_data)->constraints;
	u32 pval;
	int ret;

	constraints->name = nullptr;
	of_property_read_string(np, "regulator-name", &constraints->name);
	if (!of_property_read_u32(np, "regulator-min-microvolt", &pval))
		constraints->min_uV = int(pval);
	if (!of_property_read_u32(np, "regulator-max-microvolt", &pval))
		constraints->max_uV = int(pval);
	if (constraints->min_uV != constraints->max_uV)
		constraints->valid_ops_mask |= REGULATOR_CHANGE_VOLTAGE;
	if (constraints->min_uV && constraints->max_uV)
		constraints->apply_uV = true;
	if (!of_property_read_u32(np, "regulator-microvolt-offset", &pval))
		constraints->uV_offset = int(pval);
	if (!of_property_read_u32(np, "regulator-min-microamp", &pval))
		constraints->min_uA = int(pval);
	if (!of_property_read_u32(np, "regulator-max-microamp", &pval))
		constraints->max_uA = int(pval);
	if (constraints->min_uA != constraints->max_uA)
		constraints->valid_ops_mask |= REGULATOR_CHANGE_CURRENT;
	if (!of_property_read_u32(np, "regulator-input-current-limit-microamp", &pval))
		constraints->ilim_uA = int(pval);
	constraints->boot_on = of_property_read_bool(np, "regulator-boot-on");
	constraints->always_on = of_property_read_bool(np, "regulator-always-on");
	if (!constraints->always_on)
		constraints->valid_ops_mask |= REGULATOR_CHANGE_STATUS;
	constraints->pull_down = of_property_read_bool(np, "regulator-pull-down");
	if (of_property_read_bool(np, "regulator-allow-bypass"))
		constraints->valid_ops_mask |= REGULATOR_CHANGE_BYPASS;
	if (of_property_read_bool(np, "regulator-allow-set-load"))
		constraints->valid_ops_mask |= REGULATOR_CHANGE_DRMS;
	if (!of_property_read_u32(np, "regulator-ramp-delay", &pval)) {
		if (pval)
			constraints->ramp_delay = pval;
		else
			constraints->ramp_disable = true;
	}
	if (!of_property_read_u32(np, "regulator-settling-time-us", &pval))
		constraints->settling_time = pval;
	if (!of_property_read_u32(np, "regulator-settling-time-up-us", &pval))
		constraints->settling_time_up = pval;
	if (constraints->settling_time_up && constraints->settling_time) {
		pr_warn("%pOFn: ambiguous configuration for settling time, ignoring "
			"'regulator-settling-time-up-us'\n",
			np);
		constraints->settling_time_up = 0;
	}
	if (!of_property_read_u32(np, "regulator-settling-time-down-us", &pval))
		constraints->settling_time_down = pval;
	if (constraints->settling_time_down && constraints->settling_time) {
		pr_warn("%pOFn: ambiguous configuration for settling time, ignoring "
			"'regulator-settling-time-down-us'\n",
			np);
		constraints->settling_time_down = 0;
	}
	if (!of_property_read_u32(np, "regulator-enable-ramp-delay", &pval))
		constraints->enable_time = pval;
	constraints->soft_start = of_property_read_bool(np, "regulator-soft-start");
	if (!of_property_read_u32(np, "regulator-active-discharge", &pval))
		constraints->active_discharge =
			pval ? REGULATOR_ACTIVE_DISCHARGE_ENABLE : REGULATOR_ACTIVE_DISCHARGE_DISABLE;
	if (!of_property_read_u32(np, "regulator-initial-mode", &pval))
		of_map_one_mode(np, desc, pval, &constraints->initial_mode);
	int len = of_property_count_u32_elems(np, "regulator-allowed-modes");
	if (len > 0) {
		if (desc && desc->of_map_mode) {
			for (int i = 0; i < len; i++) {
				ret = of_property_read_u32_index(np, "regulator-allowed-modes", u32(i), &pval);
				if (ret) {
					pr_err("%pOFn: couldn't read allowed modes index %d, ret=%d\n", np, i, ret);
					break;
				}
				unsigned int mode = desc->of_map_mode(pval);
				if (mode == REGULATOR_MODE_INVALID)
					pr_err("%pOFn: invalid regulator-allowed-modes element %u\n", np, pval);
				else
					constraints->valid_modes_mask |= mode;
			}
			if (constraints->valid_modes_mask)
				constraints->valid_ops_mask |= REGULATOR_CHANGE_MODE;
		} else {
			pr_warn("%pOFn: mode mapping not defined\n", np);
		}
	}
	if (!of_property_read_u32(np, "regulator-system-load", &pval))
		constraints->system_load = int(pval);
	int n_phandles = of_count_phandle_with_args(np, "regulator-coupled-with", nullptr);
	if (n_phandles > 0) {
		constraints->max_spread =
			static_cast<u32 *>(devm_kzalloc(dev, sizeof(u32) * size_t(n_phandles), GFP_KERNEL));
		if (!constraints->max_spread)
			return -ENOMEM;
		for (int i = 0; i < n_phandles; i++)
			of_property_read_u32_index(np, "regulator-coupled-max-spread", u32(i),
						   &constraints->max_spread[i]);
	}
	if (!of_property_read_u32(np, "regulator-max-step-microvolt", &pval))
		constraints->max_uV_step = int(pval);
	constraints->over_current_protection = of_property_read_bool(np, "regulator-over-current-protection");

	for (int i = REGULATOR_STATE_STANDBY; i < REGULATOR_STATES_NUM; i++) {
		struct regulator_state *suspend_state;
		switch (i) {
		case REGULATOR_STATE_MEM:
			suspend_state = &constraints->state_mem;
			break;
		case REGULATOR_STATE_DISK:
			suspend_state = &constraints->state_disk;
			break;
		default:
			suspend_state = &constraints->state_standby;
			break;
		}
		struct device_node *suspend_np = of_get_child_by_name(np, regulator_states[i]);
		if (!suspend_np)
			continue;
		if (!of_property_read_u32(suspend_np, "regulator-mode", &pval))
			of_map_one_mode(np, desc, pval, &suspend_state->mode);
		if (of_property_read_bool(suspend_np, "regulator-on-in-suspend"))
			suspend_state->enabled = 2;
		else if (of_property_read_bool(suspend_np, "regulator-off-in-suspend"))
			suspend_state->enabled = 1;
		if (!of_property_read_u32(suspend_np, "regulator-suspend-min-microvolt", &pval))
			suspend_state->min_uV = int(pval);
		if (!of_property_read_u32(suspend_np, "regulator-suspend-max-microvolt", &pval))
			suspend_state->max_uV = int(pval);
		if (!of_property_read_u32(suspend_np, "regulator-suspend-microvolt", &pval))
			suspend_state->uV = int(pval);
		else
			suspend_state->uV = suspend_state->min_uV;
		if (of_property_read_bool(suspend_np, "regulator-changeable-in-suspend"))
			suspend_state->changeable = true;
		if (i == REGULATOR_STATE_MEM)
			constraints->initial_state = REGULATOR_STATE_MEM;
		of_node_put(suspend_np);
	}
	return 0;
}

bool node_matches(struct device_node *child, const char *name)
{
	const char *cname;
	if (of_property_read_string(child, "regulator-compatible", &cname))
		cname = child->name;
	return cname && strcmp(name, cname) == 0;
}

struct device_node *regulator_of_get_init_node(struct device *dev, const struct regulator_desc *desc)
{
	struct device_node *search, *child;
	if (!dev->of_node || !desc->of_match)
		return nullptr;
	if (desc->regulators_node) {
		search = of_get_child_by_name(dev->of_node, desc->regulators_node);
		if (!search) {
			dev_dbg(dev, "Failed to find regulator container node '%s'\n", desc->regulators_node);
			return nullptr;
		}
	} else {
		if (dev->of_node->name && strcmp(dev->of_node->name, desc->of_match) == 0)
			return of_node_get(dev->of_node);
		search = of_node_get(dev->of_node);
	}
	for_each_available_child_of_node(search, child) {
		if (node_matches(child, desc->of_match)) {
			of_node_put(search);
			return child;
		}
	}
	of_node_put(search);
	return nullptr;
}

} // namespace

extern "C" struct regulator_init_data *of_get_regulator_init_data(struct device *dev, struct device_node *node,
								  const struct regulator_desc *desc)
{
	if (!node)
		return nullptr;
	auto *init_data = static_cast<struct regulator_init_data *>(
		devm_kzalloc(dev, sizeof(struct regulator_init_data), GFP_KERNEL));
	if (!init_data)
		return nullptr;
	if (of_get_regulation_constraints(dev, node, &init_data, desc))
		return nullptr;
	return init_data;
}

extern "C" struct regulator_init_data *regulator_of_get_init_data(struct device *dev, const struct regulator_desc *desc,
								  struct regulator_config *config,
								  struct device_node **node)
{
	struct device_node *child = regulator_of_get_init_node(dev, desc);
	if (!child)
		return nullptr;
	struct regulator_init_data *init_data = of_get_regulator_init_data(dev, child, desc);
	if (!init_data) {
		dev_err(dev, "failed to parse DT for regulator %pOFn\n", child);
		goto error;
	}
	if (desc->of_parse_cb) {
		int ret = desc->of_parse_cb(child, desc, config);
		if (ret) {
			if (ret == -EPROBE_DEFER) {
				of_node_put(child);
				return static_cast<struct regulator_init_data *>(ERR_PTR(-EPROBE_DEFER));
			}
			dev_err(dev, "driver callback failed to parse DT for regulator %pOFn\n", child);
			goto error;
		}
	}
	*node = child;
	return init_data;
error:
	of_node_put(child);
	return nullptr;
}

namespace {

struct of_regulator_match_res {
	struct of_regulator_match *matches;
	unsigned int num_matches;
};

void of_regulator_match_drop_nodes(struct of_regulator_match *matches, unsigned int num_matches)
{
	for (unsigned int i = 0; i < num_matches; i++) {
		of_node_put(matches[i].of_node);
		matches[i].of_node = nullptr;
		matches[i].init_data = nullptr;
	}
}

// The nodes handed out stay referenced while the driver is bound.
void of_regulator_match_release(struct device *, void *res)
{
	auto *r = static_cast<struct of_regulator_match_res *>(res);
	of_regulator_match_drop_nodes(r->matches, r->num_matches);
}

int of_regulator_match_same_array(struct device *, void *res, void *data)
{
	return static_cast<struct of_regulator_match_res *>(res)->matches == data;
}

} // namespace

extern "C" int of_regulator_match(struct device *dev, struct device_node *node, struct of_regulator_match *matches,
				  unsigned int num_matches)
{
	if (!dev || !node)
		return -EINVAL;
	// An array matched before holds that match's nodes: they are given
	// back and its record serves again.  A new array's entries are the
	// caller's, cleared without being dropped.
	auto *res = static_cast<struct of_regulator_match_res *>(
		devres_find(dev, of_regulator_match_release, of_regulator_match_same_array, matches));
	if (res) {
		of_regulator_match_drop_nodes(res->matches, res->num_matches);
	} else {
		res = static_cast<struct of_regulator_match_res *>(
			devres_alloc(of_regulator_match_release, sizeof(struct of_regulator_match_res), GFP_KERNEL));
		if (!res)
			return -ENOMEM;
		res->matches = matches;
		devres_add(dev, res);
	}
	res->num_matches = num_matches;
	for (unsigned int i = 0; i < num_matches; i++) {
		matches[i].init_data = nullptr;
		matches[i].of_node = nullptr;
	}
	int count = 0;
	struct device_node *child;
	for_each_child_of_node(node, child) {
		const char *name;
		if (of_property_read_string(child, "regulator-compatible", &name))
			name = child->name;
		if (!name)
			continue;
		for (unsigned int i = 0; i < num_matches; i++) {
			struct of_regulator_match *match = &matches[i];
			if (match->of_node || !match->name || strcmp(match->name, name) != 0)
				continue;
			match->init_data = of_get_regulator_init_data(dev, child, match->desc);
			if (!match->init_data) {
				dev_err(dev, "failed to parse DT for regulator %pOFn\n", child);
				of_node_put(child);
				of_regulator_match_drop_nodes(matches, num_matches);
				return -EINVAL;
			}
			match->of_node = of_node_get(child);
			count++;
			break;
		}
	}
	return count;
}

extern "C" int of_get_n_coupled(struct regulator_dev *rdev)
{
	struct device_node *node = rdev->dev.of_node;
	if (!node)
		return 0;
	int n_phandles = of_count_phandle_with_args(node, "regulator-coupled-with", nullptr);
	return n_phandles > 0 ? n_phandles : 0;
}

extern "C" bool of_check_coupling_data(struct regulator_dev *rdev)
{
	struct device_node *node = rdev->dev.of_node;
	int n_phandles = of_get_n_coupled(rdev);
	for (int i = 0; i < n_phandles; i++) {
		int max_spread = int(rdev->constraints->max_spread[i]);
		if (max_spread <= 0) {
			dev_err(&rdev->dev, "max_spread value invalid\n");
			return false;
		}
		struct device_node *c_node = of_parse_phandle(node, "regulator-coupled-with", i);
		if (!c_node)
			return false;
		bool ok = false;
		int c_n_phandles = of_count_phandle_with_args(c_node, "regulator-coupled-with", nullptr);
		if (c_n_phandles != n_phandles) {
			dev_err(&rdev->dev, "number of coupled reg phandles mismatch\n");
		} else {
			int index = -1;
			for (int j = 0; j < c_n_phandles; j++) {
				struct device_node *back = of_parse_phandle(c_node, "regulator-coupled-with", j);
				of_node_put(back);
				if (back == node) {
					index = j;
					break;
				}
			}
			u32 c_max_spread;
			if (index < 0)
				dev_err(&rdev->dev, "missing 2-way linking for coupled regulators\n");
			else if (of_property_read_u32_index(c_node, "regulator-coupled-max-spread", u32(index),
							    &c_max_spread))
				;
			else if (int(c_max_spread) != max_spread)
				dev_err(&rdev->dev, "coupled regulators max_spread mismatch\n");
			else
				ok = true;
		}
		of_node_put(c_node);
		if (!ok)
			return false;
	}
	return true;
}

extern "C" struct regulator_dev *of_parse_coupled_regulator(struct regulator_dev *rdev, int index)
{
	struct device_node *c_node = of_parse_phandle(rdev->dev.of_node, "regulator-coupled-with", index);
	if (!c_node)
		return nullptr;
	struct regulator_dev *c_rdev = of_find_regulator_by_node(c_node);
	of_node_put(c_node);
	if (c_rdev)
		put_device(&c_rdev->dev);
	return c_rdev;
}
