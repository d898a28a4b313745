// Voltage requests: consumers' ranges intersected with the constraints and
// each other, the lowest acceptable voltage chosen, single steps limited,
// coupled regulators kept within their spread, the supply raised first for
// a dropout margin, and the hardware programmed by range or by selector
// with the settling wait after it.
#include "internal.h"

#include <ovrin/trace_regulator.h>

#include <ovrin/bitmap.h>
#include <ovrin/delay.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/bitops.h>
#include <ovrin/limits.h>
#include <ovrin/math.h>
#include <ovrin/lock_held.h>
#include <ovrin/printk.h>

namespace {

int abs(int v)
{
	return v < 0 ? -v : v;
}

int _regulator_list_voltage(struct regulator_dev *rdev, unsigned int selector, bool lock)
{
	const struct regulator_ops *ops = rdev->desc->ops;
	int ret;
	if (rdev->desc->fixed_uV && rdev->desc->n_voltages == 1 && !selector)
		return rdev->desc->fixed_uV;
	if (ops->list_voltage) {
		if (selector >= rdev->desc->n_voltages)
			return -EINVAL;
		if (lock)
			regulator_lock(rdev);
		ret = ops->list_voltage(rdev, selector);
		if (lock)
			regulator_unlock(rdev);
	} else if (rdev->is_switch && rdev->supply) {
		ret = _regulator_list_voltage(rdev->supply->rdev, selector, lock);
	} else {
		return -EINVAL;
	}
	if (ret > 0 && (ret < rdev->constraints->min_uV || ret > rdev->constraints->max_uV))
		ret = 0;
	return ret;
}

int regulator_check_voltage(struct regulator_dev *rdev, int *min_uV, int *max_uV)
{
	if (!regulator_ops_is_valid(rdev, REGULATOR_CHANGE_VOLTAGE)) {
		pr_err("%s: voltage operation not allowed\n", rdev_get_name(rdev));
		return -EPERM;
	}
	if (*max_uV > rdev->constraints->max_uV)
		*max_uV = rdev->constraints->max_uV;
	if (*min_uV < rdev->constraints->min_uV)
		*min_uV = rdev->constraints->min_uV;
	if (*min_uV > *max_uV) {
		pr_err("%s: unsupportable voltage range: %d-%duV\n", rdev_get_name(rdev), *min_uV, *max_uV);
		return -EINVAL;
	}
	return 0;
}

int regulator_check_consumers(struct regulator_dev *rdev, int *min_uV, int *max_uV, int state)
{
	struct regulator *regulator;
	list_for_each_entry(regulator, &rdev->consumer_list, list) {
		struct regulator_voltage *voltage = &regulator->voltage[state];
		// A handle that asked nothing restricts nothing.
		if (!voltage->min_uV && !voltage->max_uV)
			continue;
		if (*max_uV > voltage->max_uV)
			*max_uV = voltage->max_uV;
		if (*min_uV < voltage->min_uV)
			*min_uV = voltage->min_uV;
	}
	if (*min_uV > *max_uV) {
		pr_err("%s: Restricting voltage, %u-%uuV\n", rdev_get_name(rdev), unsigned(*min_uV), unsigned(*max_uV));
		return -EINVAL;
	}
	return 0;
}

int _regulator_set_voltage_time(struct regulator_dev *rdev, int old_uV, int new_uV)
{
	unsigned int ramp_delay = 0;
	if (rdev->constraints->ramp_delay)
		ramp_delay = rdev->constraints->ramp_delay;
	else if (rdev->desc->ramp_delay)
		ramp_delay = rdev->desc->ramp_delay;
	else if (rdev->constraints->settling_time)
		return int(rdev->constraints->settling_time);
	else if (rdev->constraints->settling_time_up && new_uV > old_uV)
		return int(rdev->constraints->settling_time_up);
	else if (rdev->constraints->settling_time_down && new_uV < old_uV)
		return int(rdev->constraints->settling_time_down);
	if (ramp_delay == 0) {
		pr_debug("%s: ramp_delay not set\n", rdev_get_name(rdev));
		return 0;
	}
	return int(DIV_ROUND_UP(unsigned(abs(new_uV - old_uV)), ramp_delay));
}

int _regulator_call_set_voltage(struct regulator_dev *rdev, int min_uV, int max_uV, unsigned int *selector)
{
	struct pre_voltage_change_data data;
	data.old_uV = unsigned(regulator_get_voltage_rdev(rdev));
	data.min_uV = unsigned(min_uV);
	data.max_uV = unsigned(max_uV);
	int ret = _notifier_call_chain(rdev, REGULATOR_EVENT_PRE_VOLTAGE_CHANGE, &data);
	if (ret & NOTIFY_STOP_MASK)
		return -EINVAL;
	ret = rdev->desc->ops->set_voltage(rdev, min_uV, max_uV, selector);
	if (ret >= 0)
		return ret;
	regulator_notifier_call_chain(rdev, REGULATOR_EVENT_ABORT_VOLTAGE_CHANGE,
				      reinterpret_cast<void *>(uintptr_t(data.old_uV)));
	return ret;
}

int _regulator_call_set_voltage_sel(struct regulator_dev *rdev, int uV, unsigned int selector)
{
	struct pre_voltage_change_data data;
	data.old_uV = unsigned(regulator_get_voltage_rdev(rdev));
	data.min_uV = unsigned(uV);
	data.max_uV = unsigned(uV);
	int ret = _notifier_call_chain(rdev, REGULATOR_EVENT_PRE_VOLTAGE_CHANGE, &data);
	if (ret & NOTIFY_STOP_MASK)
		return -EINVAL;
	ret = rdev->desc->ops->set_voltage_sel(rdev, selector);
	if (ret >= 0)
		return ret;
	regulator_notifier_call_chain(rdev, REGULATOR_EVENT_ABORT_VOLTAGE_CHANGE,
				      reinterpret_cast<void *>(uintptr_t(data.old_uV)));
	return ret;
}

int _regulator_set_voltage_sel_step(struct regulator_dev *rdev, int uV, int new_selector)
{
	const struct regulator_ops *ops = rdev->desc->ops;
	int diff, old_sel, curr_sel, ret;
	if (!_regulator_is_enabled(rdev))
		goto final_set;
	if (!ops->get_voltage_sel)
		return -EINVAL;
	old_sel = ops->get_voltage_sel(rdev);
	if (old_sel < 0)
		return old_sel;
	diff = new_selector - old_sel;
	if (diff == 0)
		return 0;
	if (diff > 0) {
		for (curr_sel = old_sel + int(rdev->desc->vsel_step); curr_sel < new_selector;
		     curr_sel += int(rdev->desc->vsel_step)) {
			ret = ops->set_voltage_sel(rdev, unsigned(curr_sel));
			if (ret)
				goto try_revert;
		}
	} else {
		for (curr_sel = old_sel - int(rdev->desc->vsel_step); curr_sel > new_selector;
		     curr_sel -= int(rdev->desc->vsel_step)) {
			ret = ops->set_voltage_sel(rdev, unsigned(curr_sel));
			if (ret)
				goto try_revert;
		}
	}
final_set:
	return _regulator_call_set_voltage_sel(rdev, uV, unsigned(new_selector));
try_revert:
	(void)ops->set_voltage_sel(rdev, unsigned(old_sel));
	return ret;
}

} // namespace

extern "C" int regulator_map_voltage(struct regulator_dev *rdev, int min_uV, int max_uV)
{
	const struct regulator_desc *desc = rdev->desc;
	if (desc->ops->map_voltage)
		return desc->ops->map_voltage(rdev, min_uV, max_uV);
	if (desc->ops->list_voltage == regulator_list_voltage_linear)
		return regulator_map_voltage_linear(rdev, min_uV, max_uV);
	if (desc->ops->list_voltage == regulator_list_voltage_linear_range)
		return regulator_map_voltage_linear_range(rdev, min_uV, max_uV);
	if (desc->ops->list_voltage == regulator_list_voltage_pickable_linear_range)
		return regulator_map_voltage_pickable_linear_range(rdev, min_uV, max_uV);
	return regulator_map_voltage_iterate(rdev, min_uV, max_uV);
}

extern "C" int _regulator_do_set_voltage(struct regulator_dev *rdev, int min_uV, int max_uV)
{
	const struct regulator_ops *ops = rdev->desc->ops;
	int delay = -1, best_val = 0, ret, old_selector = -1;
	unsigned int selector;
	if (trace_regulator_set_voltage_enabled())
		__traceiter_regulator_set_voltage(rdev_get_name(rdev), min_uV, max_uV);
	int old_uV = regulator_get_voltage_rdev(rdev);
	min_uV += rdev->constraints->uV_offset;
	max_uV += rdev->constraints->uV_offset;
	if (_regulator_is_enabled(rdev) && ops->set_voltage_time_sel && ops->get_voltage_sel) {
		old_selector = ops->get_voltage_sel(rdev);
		if (old_selector < 0)
			return old_selector;
	}
	if (ops->set_voltage) {
		ret = _regulator_call_set_voltage(rdev, min_uV, max_uV, &selector);
		if (ret >= 0) {
			if (ops->list_voltage)
				best_val = ops->list_voltage(rdev, selector);
			else
				best_val = regulator_get_voltage_rdev(rdev);
		}
	} else if (ops->set_voltage_sel) {
		ret = regulator_map_voltage(rdev, min_uV, max_uV);
		if (ret >= 0) {
			best_val = ops->list_voltage(rdev, unsigned(ret));
			if (min_uV <= best_val && max_uV >= best_val) {
				selector = unsigned(ret);
				if (old_selector == int(selector))
					ret = 0;
				else if (rdev->desc->vsel_step)
					ret = _regulator_set_voltage_sel_step(rdev, best_val, int(selector));
				else
					ret = _regulator_call_set_voltage_sel(rdev, best_val, selector);
			} else {
				ret = -EINVAL;
			}
		}
	} else {
		ret = -EINVAL;
	}
	if (ret)
		return ret;
	if (ops->set_voltage_time_sel) {
		if (old_selector >= 0 && old_selector != int(selector))
			delay = ops->set_voltage_time_sel(rdev, unsigned(old_selector), selector);
	} else if (old_uV != best_val) {
		if (ops->set_voltage_time)
			delay = ops->set_voltage_time(rdev, old_uV, best_val);
		else
			delay = _regulator_set_voltage_time(rdev, old_uV, best_val);
	}
	if (delay < 0) {
		pr_warn("%s: failed to get delay: %pe\n", rdev_get_name(rdev), ERR_PTR(delay));
		delay = 0;
	}
	if (delay >= 1000) {
		mdelay(unsigned(delay / 1000));
		udelay(unsigned(delay % 1000));
	} else if (delay) {
		udelay(unsigned(delay));
	}
	if (trace_regulator_set_voltage_complete_enabled())
		__traceiter_regulator_set_voltage_complete(rdev_get_name(rdev), unsigned(best_val));
	if (best_val >= 0)
		regulator_notifier_call_chain(rdev, REGULATOR_EVENT_VOLTAGE_CHANGE,
					      reinterpret_cast<void *>(uintptr_t(best_val)));
	return 0;
}

namespace {

int _regulator_do_set_suspend_voltage(struct regulator_dev *rdev, int min_uV, int max_uV, int state)
{
	struct regulator_state *rstate = regulator_get_suspend_state(rdev, state);
	if (!rstate)
		return -EINVAL;
	if (min_uV < rstate->min_uV)
		min_uV = rstate->min_uV;
	if (max_uV > rstate->max_uV)
		max_uV = rstate->max_uV;
	int sel = regulator_map_voltage(rdev, min_uV, max_uV);
	if (sel < 0)
		return sel;
	int uV = rdev->desc->ops->list_voltage(rdev, unsigned(sel));
	if (uV >= min_uV && uV <= max_uV)
		rstate->uV = uV;
	return 0;
}

int regulator_set_voltage_unlocked(struct regulator *regulator, int min_uV, int max_uV, int state);

} // namespace

extern "C" int regulator_set_voltage_rdev(struct regulator_dev *rdev, int min_uV, int max_uV, int state)
{
	int supply_change_uV = 0;
	int ret;
	if (rdev->supply && regulator_ops_is_valid(rdev->supply->rdev, REGULATOR_CHANGE_VOLTAGE) &&
	    (rdev->desc->min_dropout_uV || !(rdev->desc->ops->get_voltage || rdev->desc->ops->get_voltage_sel))) {
		int selector = regulator_map_voltage(rdev, min_uV, max_uV);
		if (selector < 0)
			return selector;
		int best_supply_uV = _regulator_list_voltage(rdev, unsigned(selector), false);
		if (best_supply_uV < 0)
			return best_supply_uV;
		best_supply_uV += rdev->desc->min_dropout_uV;
		int current_supply_uV = regulator_get_voltage_rdev(rdev->supply->rdev);
		if (current_supply_uV < 0)
			return current_supply_uV;
		supply_change_uV = best_supply_uV - current_supply_uV;
		if (supply_change_uV > 0) {
			ret = regulator_set_voltage_unlocked(rdev->supply, best_supply_uV, INT_MAX, state);
			if (ret) {
				dev_err(&rdev->dev, "Failed to increase supply voltage: %pe\n", ERR_PTR(ret));
				return ret;
			}
		}
		if (state == REGULATOR_STATE_RUNNING)
			ret = _regulator_do_set_voltage(rdev, min_uV, max_uV);
		else
			ret = _regulator_do_set_suspend_voltage(rdev, min_uV, max_uV, state);
		if (ret < 0)
			return ret;
		if (supply_change_uV < 0) {
			ret = regulator_set_voltage_unlocked(rdev->supply, best_supply_uV, INT_MAX, state);
			if (ret)
				dev_warn(&rdev->dev, "Failed to decrease supply voltage: %pe\n", ERR_PTR(ret));
		}
		return 0;
	}
	if (state == REGULATOR_STATE_RUNNING)
		return _regulator_do_set_voltage(rdev, min_uV, max_uV);
	return _regulator_do_set_suspend_voltage(rdev, min_uV, max_uV, state);
}

namespace {

int regulator_limit_voltage_step(struct regulator_dev *rdev, int *current_uV, int *min_uV)
{
	struct regulation_constraints *constraints = rdev->constraints;
	if (!constraints->max_uV_step || !_regulator_is_enabled(rdev))
		return 1;
	if (*current_uV < 0) {
		*current_uV = regulator_get_voltage_rdev(rdev);
		if (*current_uV < 0)
			return *current_uV;
	}
	if (abs(*current_uV - *min_uV) <= constraints->max_uV_step)
		return 1;
	if (*current_uV < *min_uV)
		*min_uV = ovrin::min(*current_uV + constraints->max_uV_step, *min_uV);
	else
		*min_uV = ovrin::max(*current_uV - constraints->max_uV_step, *min_uV);
	return 0;
}

int regulator_get_optimal_voltage(struct regulator_dev *rdev, int *current_uV, int *min_uV, int *max_uV, int state,
				  int n_coupled)
{
	struct coupling_desc *c_desc = &rdev->coupling_desc;
	struct regulator_dev **c_rdevs = c_desc->coupled_rdevs;
	struct regulation_constraints *constraints = rdev->constraints;
	int desired_min_uV = 0, desired_max_uV = INT_MAX;
	int max_current_uV = 0, min_current_uV = INT_MAX;
	int highest_min_uV = 0, target_uV, possible_uV;
	int i, ret, max_spread;
	bool done;
	*current_uV = -1;
	if (n_coupled == 1) {
		desired_min_uV = constraints->min_uV;
		desired_max_uV = constraints->max_uV;
		ret = regulator_check_consumers(rdev, &desired_min_uV, &desired_max_uV, state);
		if (ret < 0)
			return ret;
		possible_uV = desired_min_uV;
		done = true;
		goto finish;
	}
	for (i = 0; i < n_coupled; i++) {
		int tmp_min = 0, tmp_max = INT_MAX;
		lock_held(&c_rdevs[i]->mutex.base);
		ret = regulator_check_consumers(c_rdevs[i], &tmp_min, &tmp_max, state);
		if (ret < 0)
			return ret;
		ret = regulator_check_voltage(c_rdevs[i], &tmp_min, &tmp_max);
		if (ret < 0)
			return ret;
		highest_min_uV = ovrin::max(highest_min_uV, tmp_min);
		if (i == 0) {
			desired_min_uV = tmp_min;
			desired_max_uV = tmp_max;
		}
	}
	max_spread = int(constraints->max_spread[0]);
	target_uV = ovrin::max(desired_min_uV, highest_min_uV - max_spread);
	for (i = 1; i < n_coupled; i++) {
		if (!_regulator_is_enabled(c_rdevs[i]))
			continue;
		int tmp_act = regulator_get_voltage_rdev(c_rdevs[i]);
		if (tmp_act < 0)
			return tmp_act;
		min_current_uV = ovrin::min(tmp_act, min_current_uV);
		max_current_uV = ovrin::max(tmp_act, max_current_uV);
	}
	if (max_current_uV == 0) {
		possible_uV = target_uV;
	} else {
		possible_uV = ovrin::max(target_uV, max_current_uV - max_spread);
		possible_uV = ovrin::min(possible_uV, min_current_uV + max_spread);
	}
	if (possible_uV > desired_max_uV)
		return -EINVAL;
	done = possible_uV == target_uV;
	desired_min_uV = possible_uV;
finish:
	if (state == REGULATOR_STATE_RUNNING) {
		ret = regulator_limit_voltage_step(rdev, current_uV, &desired_min_uV);
		if (ret < 0)
			return ret;
		if (ret == 0)
			done = false;
	}
	if (n_coupled > 1 && *current_uV == -1) {
		if (_regulator_is_enabled(rdev)) {
			ret = regulator_get_voltage_rdev(rdev);
			if (ret < 0)
				return ret;
			*current_uV = ret;
		} else {
			*current_uV = desired_min_uV;
		}
	}
	*min_uV = desired_min_uV;
	*max_uV = desired_max_uV;
	return done;
}

} // namespace

extern "C" int regulator_do_balance_voltage(struct regulator_dev *rdev, int state, bool skip_coupled)
{
	struct regulator_dev **c_rdevs = rdev->coupling_desc.coupled_rdevs;
	unsigned long done = 0;
	int n_coupled = skip_coupled ? 1 : rdev->coupling_desc.n_coupled;
	do {
		int best_delta = 0, best = -1, best_min_uV = 0, best_max_uV = 0;
		bool best_final = false;
		for (int i = 0; i < n_coupled; i++) {
			int optimal_uV = 0, optimal_max_uV = 0, current_uV = 0;
			if (done & (1ul << i))
				continue;
			int ret = regulator_get_optimal_voltage(c_rdevs[i], &current_uV, &optimal_uV, &optimal_max_uV,
								state, n_coupled);
			if (ret < 0)
				return ret;
			int delta = abs(optimal_uV - current_uV);
			// Equal deltas go to the later regulator.
			if (delta && best_delta <= delta) {
				best = i;
				best_delta = delta;
				best_min_uV = optimal_uV;
				best_max_uV = optimal_max_uV;
				best_final = ret > 0;
			}
		}
		if (best == -1)
			return 0;
		int ret = regulator_set_voltage_rdev(c_rdevs[best], best_min_uV, best_max_uV, state);
		if (ret < 0)
			return ret;
		if (best_final)
			done |= 1ul << best;
	} while (n_coupled > 1);
	return 0;
}

extern "C" int regulator_balance_voltage(struct regulator_dev *rdev, int state)
{
	struct coupling_desc *c_desc = &rdev->coupling_desc;
	struct regulator_coupler *coupler = c_desc->coupler;
	bool skip_coupled = false;
	if (state != REGULATOR_STATE_RUNNING)
		skip_coupled = true;
	if (c_desc->n_resolved < c_desc->n_coupled) {
		pr_err("%s: Not all coupled regulators registered\n", rdev_get_name(rdev));
		return -EPERM;
	}
	if (coupler && coupler->balance_voltage)
		return coupler->balance_voltage(coupler, rdev, state);
	return regulator_do_balance_voltage(rdev, state, skip_coupled);
}

namespace {

int regulator_set_voltage_unlocked(struct regulator *regulator, int min_uV, int max_uV, int state)
{
	struct regulator_dev *rdev = regulator->rdev;
	struct regulator_voltage *voltage = &regulator->voltage[state];
	int ret = 0;
	int old_min_uV, old_max_uV;
	int current_uV;
	if (voltage->min_uV == min_uV && voltage->max_uV == max_uV)
		return 0;
	if (!regulator_ops_is_valid(rdev, REGULATOR_CHANGE_VOLTAGE)) {
		current_uV = regulator_get_voltage_rdev(rdev);
		if (min_uV <= current_uV && current_uV <= max_uV) {
			voltage->min_uV = min_uV;
			voltage->max_uV = max_uV;
			return 0;
		}
	}
	if (!rdev->desc->ops->set_voltage && !rdev->desc->ops->set_voltage_sel)
		return -EINVAL;
	ret = regulator_check_voltage(rdev, &min_uV, &max_uV);
	if (ret < 0)
		return ret;
	old_min_uV = voltage->min_uV;
	old_max_uV = voltage->max_uV;
	voltage->min_uV = min_uV;
	voltage->max_uV = max_uV;
	ret = regulator_balance_voltage(rdev, state);
	if (ret) {
		voltage->min_uV = old_min_uV;
		voltage->max_uV = old_max_uV;
	}
	return ret;
}

} // namespace

extern "C" int regulator_set_voltage(struct regulator *regulator, int min_uV, int max_uV)
{
	struct ww_acquire_ctx ww_ctx;
	regulator_lock_dependent(regulator->rdev, &ww_ctx);
	int ret = regulator_set_voltage_unlocked(regulator, min_uV, max_uV, REGULATOR_STATE_RUNNING);
	regulator_unlock_dependent(regulator->rdev, &ww_ctx);
	return ret;
}

extern "C" int regulator_set_suspend_voltage(struct regulator *regulator, int min_uV, int max_uV, int state)
{
	struct regulator_dev *rdev = regulator->rdev;
	struct ww_acquire_ctx ww_ctx;
	if (state < REGULATOR_STATE_STANDBY || state > REGULATOR_STATE_DISK)
		return -EINVAL;
	regulator_lock_dependent(rdev, &ww_ctx);
	int ret;
	struct regulator_state *rstate = regulator_get_suspend_state(rdev, state);
	if (!rstate) {
		ret = -EINVAL;
	} else if (rstate->min_uV == rstate->max_uV) {
		pr_err("%s: The suspend voltage can't be changed!\n", rdev_get_name(rdev));
		ret = -EPERM;
	} else {
		ret = regulator_set_voltage_unlocked(regulator, min_uV, max_uV, state);
	}
	regulator_unlock_dependent(rdev, &ww_ctx);
	return ret;
}

// Writes the handle's running request to the hardware again, as the
// constraints and the other consumers allow it: after a reset of the chip,
// say, that lost its setting.
extern "C" int regulator_sync_voltage(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	const struct regulator_voltage *voltage = &regulator->voltage[REGULATOR_STATE_RUNNING];
	regulator_lock(rdev);
	int ret = -EINVAL;
	if ((rdev->desc->ops->set_voltage || rdev->desc->ops->set_voltage_sel) &&
	    (voltage->min_uV || voltage->max_uV)) {
		int min_uV = voltage->min_uV, max_uV = voltage->max_uV;
		ret = regulator_check_voltage(rdev, &min_uV, &max_uV);
		if (!ret)
			ret = regulator_check_consumers(rdev, &min_uV, &max_uV, REGULATOR_STATE_RUNNING);
		if (!ret)
			ret = _regulator_do_set_voltage(rdev, min_uV, max_uV);
	}
	regulator_unlock(rdev);
	return ret;
}

extern "C" int regulator_get_voltage_rdev(struct regulator_dev *rdev)
{
	const struct regulator_ops *ops = rdev->desc->ops;
	int sel, ret;
	bool bypassed;
	if (ops->get_bypass) {
		ret = ops->get_bypass(rdev, &bypassed);
		if (ret < 0)
			return ret;
		if (bypassed) {
			if (!rdev->supply) {
				pr_err("%s: bypassed regulator has no supply!\n", rdev_get_name(rdev));
				return -EPROBE_DEFER;
			}
			return regulator_get_voltage_rdev(rdev->supply->rdev);
		}
	}
	if (ops->get_voltage_sel) {
		sel = ops->get_voltage_sel(rdev);
		if (sel < 0)
			return sel;
		ret = ops->list_voltage(rdev, unsigned(sel));
	} else if (ops->get_voltage) {
		ret = ops->get_voltage(rdev);
	} else if (ops->list_voltage) {
		ret = ops->list_voltage(rdev, 0);
	} else if (rdev->desc->fixed_uV && (rdev->desc->n_voltages == 1)) {
		ret = rdev->desc->fixed_uV;
	} else if (rdev->supply) {
		ret = regulator_get_voltage_rdev(rdev->supply->rdev);
	} else if (rdev->supply_name) {
		return -EPROBE_DEFER;
	} else {
		return -EINVAL;
	}
	if (ret < 0)
		return ret;
	return ret - rdev->constraints->uV_offset;
}

extern "C" int regulator_get_voltage(struct regulator *regulator)
{
	struct ww_acquire_ctx ww_ctx;
	regulator_lock_dependent(regulator->rdev, &ww_ctx);
	int ret = regulator_get_voltage_rdev(regulator->rdev);
	regulator_unlock_dependent(regulator->rdev, &ww_ctx);
	return ret;
}

extern "C" int regulator_count_voltages(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	if (rdev->desc->n_voltages)
		return int(rdev->desc->n_voltages);
	if (!rdev->is_switch || !rdev->supply)
		return -EINVAL;
	return regulator_count_voltages(rdev->supply);
}

extern "C" int regulator_list_voltage(struct regulator *regulator, unsigned int selector)
{
	return _regulator_list_voltage(regulator->rdev, selector, true);
}

extern "C" int regulator_is_supported_voltage(struct regulator *regulator, int min_uV, int max_uV)
{
	struct regulator_dev *rdev = regulator->rdev;
	if (!regulator_ops_is_valid(rdev, REGULATOR_CHANGE_VOLTAGE)) {
		int ret = regulator_get_voltage(regulator);
		if (ret >= 0)
			return min_uV <= ret && ret <= max_uV;
		return ret;
	}
	if (rdev->desc->continuous_voltage_range)
		return min_uV >= rdev->constraints->min_uV && max_uV <= rdev->constraints->max_uV;
	int voltages = regulator_count_voltages(regulator);
	if (voltages < 0)
		return 0;
	for (int i = 0; i < voltages; i++) {
		int ret = regulator_list_voltage(regulator, unsigned(i));
		if (ret >= min_uV && ret <= max_uV)
			return 1;
	}
	return 0;
}

extern "C" int regulator_set_voltage_time(struct regulator *regulator, int old_uV, int new_uV)
{
	struct regulator_dev *rdev = regulator->rdev;
	const struct regulator_ops *ops = rdev->desc->ops;
	int old_sel = -1, new_sel = -1;
	if (ops->set_voltage_time)
		return ops->set_voltage_time(rdev, old_uV, new_uV);
	if (!ops->set_voltage_time_sel)
		return _regulator_set_voltage_time(rdev, old_uV, new_uV);
	if (!ops->list_voltage || !rdev->desc->n_voltages)
		return -EINVAL;
	for (unsigned int i = 0; i < rdev->desc->n_voltages; i++) {
		int voltage = regulator_list_voltage(regulator, i);
		if (voltage < 0)
			return -EINVAL;
		if (voltage == 0)
			continue;
		if (voltage == old_uV)
			old_sel = int(i);
		if (voltage == new_uV)
			new_sel = int(i);
	}
	if (old_sel < 0 || new_sel < 0)
		return -EINVAL;
	return ops->set_voltage_time_sel(rdev, unsigned(old_sel), unsigned(new_sel));
}

extern "C" int regulator_set_voltage_time_sel(struct regulator_dev *rdev, unsigned int old_selector,
					      unsigned int new_selector)
{
	const struct regulator_ops *ops = rdev->desc->ops;
	if (!ops->list_voltage)
		return -EINVAL;
	int old_uV = ops->list_voltage(rdev, old_selector);
	int new_uV = ops->list_voltage(rdev, new_selector);
	// A selector the regulator does not have has no voltage to ramp from
	// or to.
	if (old_uV < 0)
		return old_uV;
	if (new_uV < 0)
		return new_uV;
	if (ops->set_voltage_time)
		return ops->set_voltage_time(rdev, old_uV, new_uV);
	return _regulator_set_voltage_time(rdev, old_uV, new_uV);
}
