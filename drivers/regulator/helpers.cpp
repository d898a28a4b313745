// Ready-made operations for regulator drivers: voltage tables and linear
// maps with their inverses, and switching, selectors, current limits and
// ramp rates kept in a register map as the description lays them out.
#include "internal.h"

#include <ovrin/bitops.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/limits.h>
#include <ovrin/linear_range.h>
#include <ovrin/math.h>
#include <ovrin/regmap.h>

extern "C" int regulator_list_voltage_linear(struct regulator_dev *rdev, unsigned int selector)
{
	if (selector >= rdev->desc->n_voltages)
		return -EINVAL;
	if (selector < rdev->desc->linear_min_sel)
		return 0;
	selector -= rdev->desc->linear_min_sel;
	return int(rdev->desc->min_uV + (rdev->desc->uV_step * selector));
}

extern "C" int regulator_map_voltage_linear(struct regulator_dev *rdev, int min_uV, int max_uV)
{
	// One fixed voltage.
	if (rdev->desc->n_voltages == 1 && rdev->desc->uV_step == 0) {
		if (min_uV <= int(rdev->desc->min_uV) && int(rdev->desc->min_uV) <= max_uV)
			return 0;
		return -EINVAL;
	}
	if (!rdev->desc->uV_step)
		return -EINVAL;
	if (min_uV < int(rdev->desc->min_uV))
		min_uV = int(rdev->desc->min_uV);
	int ret = int(DIV_ROUND_UP(unsigned(min_uV) - rdev->desc->min_uV, rdev->desc->uV_step));
	if (ret < 0)
		return ret;
	ret += int(rdev->desc->linear_min_sel);
	int voltage = rdev->desc->ops->list_voltage(rdev, unsigned(ret));
	if (voltage < min_uV || voltage > max_uV)
		return -EINVAL;
	return ret;
}

extern "C" int regulator_list_voltage_table(struct regulator_dev *rdev, unsigned int selector)
{
	if (!rdev->desc->volt_table)
		return -EINVAL;
	if (selector >= rdev->desc->n_voltages)
		return -EINVAL;
	return int(rdev->desc->volt_table[selector]);
}

extern "C" int regulator_map_voltage_iterate(struct regulator_dev *rdev, int min_uV, int max_uV)
{
	int best_val = INT_MAX;
	int selector = 0;
	for (unsigned int i = 0; i < rdev->desc->n_voltages; i++) {
		int ret = rdev->desc->ops->list_voltage(rdev, i);
		if (ret < 0)
			continue;
		if (ret < best_val && ret >= min_uV && ret <= max_uV) {
			best_val = ret;
			selector = int(i);
		}
	}
	if (best_val != INT_MAX)
		return selector;
	return -EINVAL;
}

extern "C" int regulator_map_voltage_ascend(struct regulator_dev *rdev, int min_uV, int max_uV)
{
	for (unsigned int i = 0; i < rdev->desc->n_voltages; i++) {
		int ret = rdev->desc->ops->list_voltage(rdev, i);
		if (ret < 0)
			continue;
		if (ret > max_uV)
			break;
		if (ret >= min_uV && ret <= max_uV)
			return int(i);
	}
	return -EINVAL;
}

extern "C" int regulator_desc_list_voltage_linear_range(const struct regulator_desc *desc, unsigned int selector)
{
	unsigned int val;
	if (!desc->n_linear_ranges)
		return -EINVAL;
	int ret = linear_range_get_value_array(desc->linear_ranges, desc->n_linear_ranges, selector, &val);
	if (ret)
		return ret;
	return int(val);
}

extern "C" int regulator_list_voltage_linear_range(struct regulator_dev *rdev, unsigned int selector)
{
	return regulator_desc_list_voltage_linear_range(rdev->desc, selector);
}

extern "C" int regulator_map_voltage_linear_range(struct regulator_dev *rdev, int min_uV, int max_uV)
{
	const struct regulator_desc *desc = rdev->desc;
	if (!desc->n_linear_ranges || max_uV < 0)
		return -EINVAL;
	if (min_uV < 0)
		min_uV = 0;
	for (int i = 0; i < desc->n_linear_ranges; i++) {
		unsigned int sel;
		bool found;
		// A range wholly below the request answers -EINVAL and is passed over.
		if (linear_range_get_selector_high(&desc->linear_ranges[i], unsigned(min_uV), &sel, &found))
			continue;
		int uV = desc->ops->list_voltage(rdev, sel);
		if (uV >= min_uV && uV <= max_uV)
			return int(sel);
	}
	return -EINVAL;
}

// Pickable ranges number their selectors one after another across the
// ranges; the register holds the offset within the range (from its
// min_sel) and, apart, which range is picked.
extern "C" int regulator_list_voltage_pickable_linear_range(struct regulator_dev *rdev, unsigned int selector)
{
	const struct regulator_desc *desc = rdev->desc;
	unsigned int base = 0;
	for (int i = 0; i < desc->n_linear_ranges; i++) {
		const struct linear_range *r = &desc->linear_ranges[i];
		unsigned int n = linear_range_values_in_range(r);
		if (selector - base < n)
			return int(r->min + r->step * (selector - base));
		base += n;
	}
	return -EINVAL;
}

extern "C" int regulator_map_voltage_pickable_linear_range(struct regulator_dev *rdev, int min_uV, int max_uV)
{
	const struct regulator_desc *desc = rdev->desc;
	if (!desc->n_linear_ranges || max_uV < 0)
		return -EINVAL;
	if (min_uV < 0)
		min_uV = 0;
	unsigned int base = 0;
	for (int i = 0; i < desc->n_linear_ranges; i++) {
		const struct linear_range *r = &desc->linear_ranges[i];
		unsigned int n = linear_range_values_in_range(r);
		unsigned int sel;
		bool found;
		// Ranges may overlap: one that cannot meet the request gives way to
		// the next.
		if (unsigned(max_uV) >= r->min && unsigned(min_uV) <= linear_range_get_max_value(r) &&
		    !linear_range_get_selector_high(r, unsigned(min_uV), &sel, &found)) {
			unsigned int candidate = base + sel - r->min_sel;
			int uV = desc->ops->list_voltage(rdev, candidate);
			if (uV >= min_uV && uV <= max_uV)
				return int(candidate);
		}
		base += n;
	}
	return -EINVAL;
}

extern "C" int regulator_range_selector_to_index(struct regulator_dev *rdev, unsigned int rval)
{
	const struct regulator_desc *desc = rdev->desc;
	if (!desc->linear_range_selectors)
		return -EINVAL;
	rval &= desc->vsel_range_mask;
	for (int i = 0; i < desc->n_linear_ranges; i++)
		if (desc->linear_range_selectors[i] == rval)
			return i;
	return -EINVAL;
}

extern "C" int regulator_get_voltage_sel_pickable_regmap(struct regulator_dev *rdev)
{
	const struct regulator_desc *desc = rdev->desc;
	unsigned int val, rval;
	if (!desc->linear_ranges)
		return -EINVAL;
	int ret = regmap_read(rdev->regmap, desc->vsel_reg, &val);
	if (ret)
		return ret;
	ret = regmap_read(rdev->regmap, desc->vsel_range_reg, &rval);
	if (ret)
		return ret;
	int range = regulator_range_selector_to_index(rdev, rval);
	if (range < 0)
		return -EINVAL;
	const struct linear_range *r = &desc->linear_ranges[range];
	val = (val & desc->vsel_mask) >> __ffs(desc->vsel_mask);
	// The field counts from the range's min_sel, as the setter wrote it.
	if (val < r->min_sel || val > r->max_sel)
		return -EINVAL;
	return int(val - r->min_sel + linear_range_values_in_range_array(desc->linear_ranges, range));
}

extern "C" int regulator_set_voltage_sel_pickable_regmap(struct regulator_dev *rdev, unsigned int sel)
{
	const struct regulator_desc *desc = rdev->desc;
	int range;
	if (!desc->linear_range_selectors)
		return -EINVAL;
	for (range = 0; range < desc->n_linear_ranges; range++) {
		unsigned int n = linear_range_values_in_range(&desc->linear_ranges[range]);
		if (sel < n)
			break;
		sel -= n;
	}
	if (range == desc->n_linear_ranges)
		return -EINVAL;
	sel = (sel + desc->linear_ranges[range].min_sel) << __ffs(desc->vsel_mask);
	unsigned int rval = desc->linear_range_selectors[range];
	int ret;
	if (desc->vsel_reg == desc->vsel_range_reg) {
		ret = regmap_update_bits(rdev->regmap, desc->vsel_reg, desc->vsel_range_mask | desc->vsel_mask,
					 rval | sel);
	} else {
		ret = regmap_update_bits(rdev->regmap, desc->vsel_range_reg, desc->vsel_range_mask, rval);
		if (!ret)
			ret = regmap_update_bits(rdev->regmap, desc->vsel_reg, desc->vsel_mask, sel);
	}
	if (ret)
		return ret;
	if (desc->apply_bit)
		ret = regmap_update_bits(rdev->regmap, desc->apply_reg, desc->apply_bit, desc->apply_bit);
	return ret;
}

extern "C" int regulator_is_enabled_regmap(struct regulator_dev *rdev)
{
	unsigned int val;
	int ret = regmap_read(rdev->regmap, rdev->desc->enable_reg, &val);
	if (ret != 0)
		return ret;
	val &= rdev->desc->enable_mask;
	if (rdev->desc->enable_is_inverted) {
		if (rdev->desc->enable_val)
			return val != rdev->desc->enable_val;
		return val == 0;
	}
	if (rdev->desc->enable_val)
		return val == rdev->desc->enable_val;
	return val != 0;
}

extern "C" int regulator_enable_regmap(struct regulator_dev *rdev)
{
	unsigned int val;
	if (rdev->desc->enable_is_inverted)
		val = rdev->desc->disable_val;
	else
		val = rdev->desc->enable_val ? rdev->desc->enable_val : rdev->desc->enable_mask;
	return regmap_update_bits(rdev->regmap, rdev->desc->enable_reg, rdev->desc->enable_mask, val);
}

extern "C" int regulator_disable_regmap(struct regulator_dev *rdev)
{
	unsigned int val;
	if (rdev->desc->enable_is_inverted)
		val = rdev->desc->enable_val ? rdev->desc->enable_val : rdev->desc->enable_mask;
	else
		val = rdev->desc->disable_val;
	return regmap_update_bits(rdev->regmap, rdev->desc->enable_reg, rdev->desc->enable_mask, val);
}

extern "C" int regulator_get_voltage_sel_regmap(struct regulator_dev *rdev)
{
	unsigned int val;
	int ret = regmap_read(rdev->regmap, rdev->desc->vsel_reg, &val);
	if (ret != 0)
		return ret;
	val &= rdev->desc->vsel_mask;
	val >>= __ffs(rdev->desc->vsel_mask);
	return int(val);
}

extern "C" int regulator_set_voltage_sel_regmap(struct regulator_dev *rdev, unsigned int sel)
{
	sel <<= __ffs(rdev->desc->vsel_mask);
	int ret = regmap_update_bits(rdev->regmap, rdev->desc->vsel_reg, rdev->desc->vsel_mask, sel);
	if (ret)
		return ret;
	if (rdev->desc->apply_bit)
		ret = regmap_update_bits(rdev->regmap, rdev->desc->apply_reg, rdev->desc->apply_bit,
					 rdev->desc->apply_bit);
	return ret;
}

extern "C" int regulator_set_current_limit_regmap(struct regulator_dev *rdev, int min_uA, int max_uA)
{
	unsigned int n_currents = rdev->desc->n_current_limits;
	const unsigned int *curr_table = rdev->desc->curr_table;
	int i;
	if (n_currents == 0 || !curr_table)
		return -EINVAL;
	// The highest current the range allows, whichever way the table runs.
	bool ascend = curr_table[n_currents - 1] > curr_table[0];
	if (ascend) {
		for (i = int(n_currents) - 1; i >= 0; i--)
			if (int(curr_table[i]) >= min_uA && int(curr_table[i]) <= max_uA)
				break;
	} else {
		for (i = 0; i < int(n_currents); i++)
			if (int(curr_table[i]) >= min_uA && int(curr_table[i]) <= max_uA)
				break;
		if (i == int(n_currents))
			i = -1;
	}
	if (i < 0)
		return -EINVAL;
	unsigned int sel = unsigned(i) << __ffs(rdev->desc->csel_mask);
	return regmap_update_bits(rdev->regmap, rdev->desc->csel_reg, rdev->desc->csel_mask, sel);
}

extern "C" int regulator_get_current_limit_regmap(struct regulator_dev *rdev)
{
	unsigned int val;
	int ret = regmap_read(rdev->regmap, rdev->desc->csel_reg, &val);
	if (ret != 0)
		return ret;
	val &= rdev->desc->csel_mask;
	val >>= __ffs(rdev->desc->csel_mask);
	if (rdev->desc->curr_table) {
		if (val >= rdev->desc->n_current_limits)
			return -EINVAL;
		return int(rdev->desc->curr_table[val]);
	}
	return -EINVAL;
}

extern "C" int regulator_set_ramp_delay_regmap(struct regulator_dev *rdev, int ramp_delay)
{
	const unsigned int *table = rdev->desc->ramp_delay_table;
	unsigned int n = rdev->desc->n_ramp_values;
	if (!n)
		return -EINVAL;
	int sel = -1, max_sel = 0;
	for (unsigned int i = 0; i < n; i++) {
		if (table[i] > table[max_sel])
			max_sel = int(i);
		if (table[i] >= unsigned(ramp_delay) && (sel < 0 || table[i] < table[sel])) {
			sel = int(i);
			if (table[i] == unsigned(ramp_delay))
				break;
		}
	}
	if (sel < 0) {
		dev_warn(&rdev->dev, "Can't set ramp-delay %u, setting %u\n", unsigned(ramp_delay), table[max_sel]);
		sel = max_sel;
	}
	unsigned int val = unsigned(sel) << __ffs(rdev->desc->ramp_mask);
	return regmap_update_bits(rdev->regmap, rdev->desc->ramp_reg, rdev->desc->ramp_mask, val);
}

extern "C" int regulator_get_bypass_regmap(struct regulator_dev *rdev, bool *enable)
{
	const struct regulator_desc *desc = rdev->desc;
	unsigned int val_on = desc->bypass_val_on ? desc->bypass_val_on : desc->bypass_mask;
	unsigned int val;
	int ret = regmap_read(rdev->regmap, desc->bypass_reg, &val);
	if (ret)
		return ret;
	*enable = (val & desc->bypass_mask) == val_on;
	return 0;
}

extern "C" int regulator_set_bypass_regmap(struct regulator_dev *rdev, bool enable)
{
	const struct regulator_desc *desc = rdev->desc;
	unsigned int val;
	if (enable)
		val = desc->bypass_val_on ? desc->bypass_val_on : desc->bypass_mask;
	else
		val = desc->bypass_val_off;
	return regmap_update_bits(rdev->regmap, desc->bypass_reg, desc->bypass_mask, val);
}

extern "C" int regulator_set_soft_start_regmap(struct regulator_dev *rdev)
{
	const struct regulator_desc *desc = rdev->desc;
	unsigned int val = desc->soft_start_val_on ? desc->soft_start_val_on : desc->soft_start_mask;
	return regmap_update_bits(rdev->regmap, desc->soft_start_reg, desc->soft_start_mask, val);
}

extern "C" int regulator_set_pull_down_regmap(struct regulator_dev *rdev)
{
	const struct regulator_desc *desc = rdev->desc;
	unsigned int val = desc->pull_down_val_on ? desc->pull_down_val_on : desc->pull_down_mask;
	return regmap_update_bits(rdev->regmap, desc->pull_down_reg, desc->pull_down_mask, val);
}

extern "C" int regulator_set_active_discharge_regmap(struct regulator_dev *rdev, bool enable)
{
	const struct regulator_desc *desc = rdev->desc;
	unsigned int val = enable ? desc->active_discharge_on : desc->active_discharge_off;
	return regmap_update_bits(rdev->regmap, desc->active_discharge_reg, desc->active_discharge_mask, val);
}
