// A regulator's machine constraints as it registers: the voltage and
// current ranges its operations can meet, the suspend states, and the
// settings applied once (input limit, ramp delay, initial mode, the
// protections and discharge, enabling an always-on or boot-on one).
#include "internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/limits.h>
#include <ovrin/of.h>
#include <ovrin/of_fdt.h>
#include <ovrin/module.h>
#include <ovrin/sprintf.h>
#include <ovrin/lock_held.h>
#include <ovrin/regmap.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

int machine_constraints_voltage(struct regulator_dev *rdev, struct regulation_constraints *constraints)
{
	const struct regulator_ops *ops = rdev->desc->ops;
	if (rdev->constraints->apply_uV && rdev->constraints->min_uV && rdev->constraints->max_uV) {
		int target_min, target_max;
		int current_uV = regulator_get_voltage_rdev(rdev);
		if (current_uV == -ENOTRECOVERABLE) {
			pr_info("%s: Setting %d-%duV\n", rdev_get_name(rdev), rdev->constraints->min_uV,
				rdev->constraints->max_uV);
			_regulator_do_set_voltage(rdev, rdev->constraints->min_uV, rdev->constraints->max_uV);
			current_uV = regulator_get_voltage_rdev(rdev);
		}
		if (current_uV < 0) {
			pr_err("%s: failed to get the current voltage: %pe\n", rdev_get_name(rdev),
			       ERR_PTR(current_uV));
			return current_uV;
		}
		target_min = current_uV;
		target_max = current_uV;
		if (current_uV < rdev->constraints->min_uV) {
			target_min = rdev->constraints->min_uV;
			target_max = rdev->constraints->min_uV;
		}
		if (current_uV > rdev->constraints->max_uV) {
			target_min = rdev->constraints->max_uV;
			target_max = rdev->constraints->max_uV;
		}
		if (target_min != current_uV || target_max != current_uV) {
			pr_info("%s: Bringing %duV into %d-%duV\n", rdev_get_name(rdev), current_uV, target_min,
				target_max);
			int ret = _regulator_do_set_voltage(rdev, target_min, target_max);
			if (ret < 0) {
				pr_err("%s: failed to apply %d-%duV constraint: %pe\n", rdev_get_name(rdev), target_min,
				       target_max, ERR_PTR(ret));
				return ret;
			}
		}
	}

	if (ops->list_voltage && rdev->desc->n_voltages) {
		int count = int(rdev->desc->n_voltages);
		int min_uV = INT_MAX;
		int max_uV = INT_MIN;
		int cmin = constraints->min_uV;
		int cmax = constraints->max_uV;
		// A fixed regulator without limits serves any request that
		// contains its voltage.
		if (count == 1 && !cmin) {
			constraints->min_uV = 1;
			constraints->max_uV = INT_MAX;
			return 0;
		}
		if (cmin == 0 && cmax == 0)
			return 0;
		if (cmin <= 0 || cmax <= 0 || cmax < cmin) {
			pr_err("%s: invalid voltage constraints\n", rdev_get_name(rdev));
			return -EINVAL;
		}
		if (rdev->desc->continuous_voltage_range)
			return 0;
		for (int i = 0; i < count; i++) {
			int value = ops->list_voltage(rdev, unsigned(i));
			if (value <= 0)
				continue;
			if (value >= cmin && value < min_uV)
				min_uV = value;
			if (value <= cmax && value > max_uV)
				max_uV = value;
		}
		if (max_uV < min_uV) {
			pr_err("%s: unsupportable voltage constraints %u-%uuV\n", rdev_get_name(rdev), unsigned(min_uV),
			       unsigned(max_uV));
			return -EINVAL;
		}
		if (constraints->min_uV < min_uV) {
			pr_debug("%s: override min_uV, %d -> %d\n", rdev_get_name(rdev), constraints->min_uV, min_uV);
			constraints->min_uV = min_uV;
		}
		if (constraints->max_uV > max_uV) {
			pr_debug("%s: override max_uV, %d -> %d\n", rdev_get_name(rdev), constraints->max_uV, max_uV);
			constraints->max_uV = max_uV;
		}
	}
	return 0;
}

int machine_constraints_current(struct regulator_dev *rdev, struct regulation_constraints *constraints)
{
	const struct regulator_ops *ops = rdev->desc->ops;
	if (!constraints->min_uA && !constraints->max_uA)
		return 0;
	if (constraints->min_uA > constraints->max_uA) {
		pr_err("%s: Invalid current constraints\n", rdev_get_name(rdev));
		return -EINVAL;
	}
	if (!ops->set_current_limit || !ops->get_current_limit) {
		pr_warn("%s: Operation of current configuration missing\n", rdev_get_name(rdev));
		return 0;
	}
	int ret = ops->set_current_limit(rdev, constraints->min_uA, constraints->max_uA);
	if (ret < 0) {
		pr_err("%s: Failed to set current constraint, %d\n", rdev_get_name(rdev), ret);
		return ret;
	}
	return 0;
}

int suspend_set_state(struct regulator_dev *rdev, const struct regulator_state *rstate)
{
	const struct regulator_ops *ops = rdev->desc->ops;
	int ret = 0;
	if (rstate->enabled != 2 && rstate->enabled != 1) {
		if (ops->set_suspend_voltage || ops->set_suspend_mode)
			pr_warn("%s: No configuration\n", rdev_get_name(rdev));
		return 0;
	}
	if (rstate->enabled == 2 && ops->set_suspend_enable)
		ret = ops->set_suspend_enable(rdev);
	else if (rstate->enabled == 1 && ops->set_suspend_disable)
		ret = ops->set_suspend_disable(rdev);
	if (ret < 0) {
		pr_err("%s: failed to enabled/disable: %pe\n", rdev_get_name(rdev), ERR_PTR(ret));
		return ret;
	}
	if (ops->set_suspend_voltage && rstate->uV > 0) {
		ret = ops->set_suspend_voltage(rdev, rstate->uV);
		if (ret < 0) {
			pr_err("%s: failed to set voltage: %pe\n", rdev_get_name(rdev), ERR_PTR(ret));
			return ret;
		}
	}
	if (ops->set_suspend_mode && rstate->mode > 0) {
		ret = ops->set_suspend_mode(rdev, rstate->mode);
		if (ret < 0) {
			pr_err("%s: failed to set mode: %pe\n", rdev_get_name(rdev), ERR_PTR(ret));
			return ret;
		}
	}
	return 0;
}

// A hook call whose failure is reported with its own message.
template <typename F>
int constraint_step(struct regulator_dev *rdev, const char *what, F call)
{
	int ret = call();
	if (ret < 0)
		pr_err("%s: failed to set %s: %pe\n", rdev_get_name(rdev), what, ERR_PTR(ret));
	return ret;
}

// The summary of what the constraints allow, as the debug record at
// registration prints it.
void print_constraints(struct regulator_dev *rdev)
{
	struct regulation_constraints *c = rdev->constraints;
	char buf[160] = "";
	size_t len = 0;
	const size_t size = sizeof buf - 1;
	auto add = [&](const char *fmt, auto... args) {
		if (len < size)
			len += size_t(scnprintf(buf + len, size - len, fmt, args...));
	};
	if (c->min_uV && c->max_uV) {
		if (c->min_uV == c->max_uV)
			add("%d mV ", c->min_uV / 1000);
		else
			add("%d <--> %d mV ", c->min_uV / 1000, c->max_uV / 1000);
	}
	if (!c->min_uV || c->min_uV != c->max_uV) {
		int ret = regulator_get_voltage_rdev(rdev);
		if (ret > 0)
			add("at %d mV ", ret / 1000);
	}
	if (c->uV_offset)
		add("%dmV offset ", c->uV_offset / 1000);
	if (c->min_uA && c->max_uA) {
		if (c->min_uA == c->max_uA)
			add("%d mA ", c->min_uA / 1000);
		else
			add("%d <--> %d mA ", c->min_uA / 1000, c->max_uA / 1000);
	}
	if (!c->min_uA || c->min_uA != c->max_uA) {
		int ret = rdev->desc->ops->get_current_limit ? rdev->desc->ops->get_current_limit(rdev) : -EINVAL;
		if (ret > 0)
			add("at %d mA ", ret / 1000);
	}
	static const char *const modes[] = {"fast ", "normal ", "idle ", "standby "};
	for (unsigned int i = 0; i < 4; i++)
		if (c->valid_modes_mask & (1u << i))
			add("%s", modes[i]);
	if (!len)
		add("no parameters");
	else
		buf[--len] = '\0';
	add(", %s", _regulator_is_enabled(rdev) > 0 ? "enabled" : "disabled");
	pr_debug("%s: %s\n", rdev_get_name(rdev), buf);
	if (c->min_uV != c->max_uV && !regulator_ops_is_valid(rdev, REGULATOR_CHANGE_VOLTAGE))
		pr_warn("%s: Voltage range but no REGULATOR_CHANGE_VOLTAGE\n", rdev_get_name(rdev));
}

} // namespace

int set_machine_constraints(struct regulator_dev *rdev)
{
	const struct regulator_ops *ops = rdev->desc->ops;
	struct regulation_constraints *c = rdev->constraints;
	int ret = machine_constraints_voltage(rdev, c);
	if (ret)
		return ret;
	ret = machine_constraints_current(rdev, c);
	if (ret)
		return ret;
	if (c->ilim_uA && ops->set_input_current_limit) {
		ret = ops->set_input_current_limit(rdev, c->ilim_uA);
		if (ret < 0) {
			pr_err("%s: failed to set input limit: %pe\n", rdev_get_name(rdev), ERR_PTR(ret));
			return ret;
		}
	}
	if (c->initial_state) {
		struct regulator_state *rstate = regulator_get_suspend_state(rdev, int(c->initial_state));
		if (rstate) {
			ret = suspend_set_state(rdev, rstate);
			if (ret < 0) {
				pr_err("%s: failed to set suspend state: %pe\n", rdev_get_name(rdev), ERR_PTR(ret));
				return ret;
			}
		}
	}
	if (c->initial_mode) {
		if (!ops->set_mode) {
			pr_err("%s: no set_mode operation\n", rdev_get_name(rdev));
			return -EINVAL;
		}
		ret = ops->set_mode(rdev, c->initial_mode);
		if (ret < 0) {
			pr_err("%s: failed to set initial mode: %pe\n", rdev_get_name(rdev), ERR_PTR(ret));
			return ret;
		}
	} else if (c->system_load) {
		drms_uA_update(rdev);
	}
	if ((c->ramp_delay || c->ramp_disable) && ops->set_ramp_delay) {
		ret = constraint_step(rdev, "ramp_delay",
				      [&] { return ops->set_ramp_delay(rdev, int(c->ramp_delay)); });
		if (ret < 0)
			return ret;
	}
	if (c->pull_down && ops->set_pull_down) {
		ret = constraint_step(rdev, "pull down", [&] { return ops->set_pull_down(rdev); });
		if (ret < 0)
			return ret;
	}
	if (c->soft_start && ops->set_soft_start) {
		ret = constraint_step(rdev, "soft start", [&] { return ops->set_soft_start(rdev); });
		if (ret < 0)
			return ret;
	}
	if (c->over_current_protection && ops->set_over_current_protection) {
		ret = constraint_step(rdev, "over current protection",
				      [&] { return ops->set_over_current_protection(rdev); });
		if (ret < 0)
			return ret;
	}
	if (c->active_discharge && ops->set_active_discharge) {
		bool ad = c->active_discharge == REGULATOR_ACTIVE_DISCHARGE_ENABLE;
		ret = constraint_step(rdev, "active discharge", [&] { return ops->set_active_discharge(rdev, ad); });
		if (ret < 0)
			return ret;
	}

	if (c->always_on || c->boot_on) {
		// Switching on needs the supply on first.
		if (rdev->supply_name && !rdev->supply)
			return -EPROBE_DEFER;
		if (rdev->supply && (c->always_on || !regulator_is_enabled(rdev->supply))) {
			ret = regulator_enable(rdev->supply);
			if (ret < 0) {
				_regulator_put(rdev->supply);
				rdev->supply = nullptr;
				return ret;
			}
		}
		ret = _regulator_do_enable(rdev);
		if (ret < 0 && ret != -EINVAL) {
			pr_err("%s: failed to enable: %pe\n", rdev_get_name(rdev), ERR_PTR(ret));
			return ret;
		}
		if (c->always_on)
			rdev->use_count++;
	}
	print_constraints(rdev);
	return 0;
}
