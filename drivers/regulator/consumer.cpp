// Consumer handles: getting and releasing them, switching regulators on and
// off through them with enables counted per handle and per regulator (and
// passed on to the regulator's own supply), settling waits, and what a
// consumer that drives the hardware itself may learn of it.  Loads, modes
// and current limits are in load.cpp, bulk operations in bulk.cpp, managed
// handles in devres.cpp.
#include "internal.h"

#include <ovrin/trace_regulator.h>

#include <ovrin/delay.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/jiffies.h>
#include <ovrin/lock_held.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/timer.h>

extern "C" struct regulator *create_regulator(struct regulator_dev *rdev, struct device *dev, const char *supply_name)
{
	char buf[64];
	const char *name;
	if (dev) {
		int size = snprintf(buf, sizeof buf, "%s-%s", dev_name(dev), supply_name);
		if (size >= int(sizeof buf))
			return nullptr;
		name = kstrdup(buf, GFP_KERNEL);
	} else {
		name = kstrdup_const(supply_name, GFP_KERNEL);
	}
	if (!name)
		return nullptr;
	auto *regulator = static_cast<struct regulator *>(kzalloc(sizeof(struct regulator), GFP_KERNEL));
	if (!regulator) {
		kfree_const(name);
		return nullptr;
	}
	regulator->rdev = rdev;
	regulator->supply_name = name;
	regulator->dev = dev;
	list_add(&regulator->list, &rdev->consumer_list);
	regulator_debugfs_add_handle(regulator);
	if (!regulator_ops_is_valid(rdev, REGULATOR_CHANGE_STATUS) && _regulator_is_enabled(rdev))
		regulator->always_on = true;
	return regulator;
}

struct regulator *_regulator_get(struct device *dev, const char *id, enum regulator_get_type get_type)
{
	struct regulator_dev *rdev;
	struct regulator *regulator;
	int ret;
	if (get_type >= MAX_GET_TYPE) {
		dev_err(dev, "invalid type %d in %s\n", get_type, "_regulator_get");
		return err_handle(-EINVAL);
	}
	if (!id) {
		pr_err("get() with no identifier\n");
		return err_handle(-EINVAL);
	}
	rdev = regulator_dev_lookup(dev, id);
	if (IS_ERR(rdev)) {
		ret = int(PTR_ERR(rdev));
		if (ret != -ENODEV)
			return err_handle(ret);
		if (!have_full_constraints()) {
			dev_warn(dev, "incomplete constraints, dummy supplies not allowed\n");
			return err_handle(-ENODEV);
		}
		switch (get_type) {
		case NORMAL_GET:
			if (!dummy_regulator_rdev)
				return err_handle(-EPROBE_DEFER);
			dev_warn(dev, "supply %s not found, using dummy regulator\n", id);
			rdev = dummy_regulator_rdev;
			get_device(&rdev->dev);
			break;
		case EXCLUSIVE_GET:
			dev_warn(dev, "dummy supplies not allowed for exclusive requests\n");
			[[fallthrough]];
		default:
			return err_handle(-ENODEV);
		}
	}
	if (rdev->exclusive) {
		put_device(&rdev->dev);
		return err_handle(-EPERM);
	}
	if (get_type == EXCLUSIVE_GET && rdev->open_count) {
		put_device(&rdev->dev);
		return err_handle(-EBUSY);
	}
	{
		mutex_lock(&regulator_list_mutex);
		ret = rdev->coupling_desc.n_resolved != rdev->coupling_desc.n_coupled;
		mutex_unlock(&regulator_list_mutex);
	}
	if (ret) {
		put_device(&rdev->dev);
		return err_handle(-EPROBE_DEFER);
	}
	ret = regulator_resolve_supply(rdev);
	if (ret < 0) {
		put_device(&rdev->dev);
		return err_handle(ret);
	}
	if (!try_module_get(rdev->owner)) {
		put_device(&rdev->dev);
		return err_handle(-EPROBE_DEFER);
	}
	regulator_lock(rdev);
	regulator = create_regulator(rdev, dev, id);
	if (!regulator) {
		regulator_unlock(rdev);
		module_put(rdev->owner);
		put_device(&rdev->dev);
		return err_handle(-ENOMEM);
	}
	rdev->open_count++;
	if (get_type == EXCLUSIVE_GET) {
		rdev->exclusive = 1;
		// The exclusive user takes over the state the regulator is in.
		ret = _regulator_is_enabled(rdev);
		if (ret > 0) {
			rdev->use_count = 1;
			regulator->enable_count = 1;
		} else {
			rdev->use_count = 0;
			regulator->enable_count = 0;
		}
	}
	regulator_unlock(rdev);
	if (dev && device_link_add(dev, &rdev->dev, DL_FLAG_STATELESS))
		regulator->device_link = true;
	return regulator;
}

extern "C" struct regulator *regulator_get(struct device *dev, const char *id)
{
	return _regulator_get(dev, id, NORMAL_GET);
}

extern "C" struct regulator *regulator_get_exclusive(struct device *dev, const char *id)
{
	return _regulator_get(dev, id, EXCLUSIVE_GET);
}

extern "C" struct regulator *regulator_get_optional(struct device *dev, const char *id)
{
	return _regulator_get(dev, id, OPTIONAL_GET);
}

extern "C" void _regulator_put(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	lock_held(&regulator_list_mutex);
	WARN_ON(regulator->enable_count);
	if (regulator->dev && regulator->device_link)
		device_link_remove(regulator->dev, &rdev->dev);
	regulator_lock(rdev);
	regulator_debugfs_remove_handle(regulator);
	list_del(&regulator->list);
	// A handle that goes keeps no vote for bypass behind it.
	if (regulator->bypass)
		rdev->bypass_count--;
	rdev->open_count--;
	rdev->exclusive = 0;
	regulator_unlock(rdev);
	kfree_const(regulator->supply_name);
	kfree(regulator);
	module_put(rdev->owner);
	put_device(&rdev->dev);
}

extern "C" bool regulator_is_equal(struct regulator *reg1, struct regulator *reg2)
{
	return reg1->rdev == reg2->rdev;
}

extern "C" void *regulator_get_drvdata(struct regulator *regulator)
{
	return regulator->rdev->reg_data;
}

extern "C" void regulator_set_drvdata(struct regulator *regulator, void *data)
{
	regulator->rdev->reg_data = data;
}

extern "C" int regulator_register_notifier(struct regulator *regulator, struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&regulator->rdev->notifier, nb);
}

extern "C" int regulator_unregister_notifier(struct regulator *regulator, struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&regulator->rdev->notifier, nb);
}

// ---------------------------------------------------------------------------
// Switching.

namespace {

void _regulator_enable_delay(unsigned int delay)
{
	unsigned int ms = delay / 1000;
	unsigned int us = delay % 1000;
	if (ms > 0 && ms < 20) {
		usleep_range(delay, delay + 100);
		return;
	}
	if (ms >= 20)
		msleep(ms);
	if (us >= 10)
		usleep_range(us, us + 100);
	else
		udelay(us);
}

bool _regulator_is_on_for_poll(struct regulator_dev *rdev, int *err)
{
	*err = 0;
	if (rdev->desc->ops->get_status) {
		int status = rdev->desc->ops->get_status(rdev);
		if (status < 0) {
			pr_info("%s: get_status returned error: %d\n", rdev_get_name(rdev), status);
			*err = status;
			return false;
		}
		return status != REGULATOR_STATUS_OFF && status != REGULATOR_STATUS_ERROR &&
		       status != REGULATOR_STATUS_UNDEFINED;
	}
	return rdev->desc->ops->is_enabled(rdev) > 0;
}

} // namespace

extern "C" int _regulator_is_enabled(struct regulator_dev *rdev)
{
	if (rdev->ena_pin)
		return rdev->ena_gpio_state;
	if (!rdev->desc->ops->is_enabled)
		return 1;
	return rdev->desc->ops->is_enabled(rdev);
}

extern "C" int _regulator_do_enable(struct regulator_dev *rdev)
{
	int ret, delay;
	if (rdev->constraints && rdev->constraints->enable_time)
		delay = int(rdev->constraints->enable_time);
	else if (rdev->desc->ops->enable_time)
		delay = rdev->desc->ops->enable_time(rdev);
	else
		delay = int(rdev->desc->enable_time);
	if (delay < 0) {
		pr_warn("%s: enable_time() failed: %pe\n", rdev_get_name(rdev), ERR_PTR(delay));
		delay = 0;
	}
	if (trace_regulator_enable_enabled())
		__traceiter_regulator_enable(rdev_get_name(rdev));
	if (rdev->desc->off_on_delay) {
		unsigned long start_jiffy = jiffies;
		unsigned long intended = rdev->last_off_jiffy + usecs_to_jiffies(rdev->desc->off_on_delay);
		// Only a wait within the delay: a counter that wrapped asks none.
		if (time_before(start_jiffy, intended)) {
			unsigned long remaining = intended - start_jiffy;
			if (remaining <= usecs_to_jiffies(rdev->desc->off_on_delay))
				_regulator_enable_delay(jiffies_to_usecs(remaining));
		}
	}
	if (rdev->ena_pin) {
		if (!rdev->ena_gpio_state) {
			ret = regulator_ena_gpio_ctrl(rdev, true);
			if (ret < 0)
				return ret;
			rdev->ena_gpio_state = 1;
		}
	} else if (rdev->desc->ops->enable) {
		ret = rdev->desc->ops->enable(rdev);
		if (ret < 0)
			return ret;
	} else {
		return -EINVAL;
	}
	if (trace_regulator_enable_delay_enabled())
		__traceiter_regulator_enable_delay(rdev_get_name(rdev));
	if (rdev->desc->poll_enabled_time) {
		int time_remaining = delay;
		while (time_remaining > 0) {
			_regulator_enable_delay(rdev->desc->poll_enabled_time);
			int err;
			if (_regulator_is_on_for_poll(rdev, &err))
				break;
			if (err)
				return err;
			time_remaining -= int(rdev->desc->poll_enabled_time);
		}
		if (time_remaining <= 0) {
			pr_err("%s: Enabled check timed out\n", rdev_get_name(rdev));
			return -ETIMEDOUT;
		}
	} else {
		_regulator_enable_delay(unsigned(delay));
	}
	if (trace_regulator_enable_complete_enabled())
		__traceiter_regulator_enable_complete(rdev_get_name(rdev));
	return 0;
}

extern "C" int _regulator_do_disable(struct regulator_dev *rdev)
{
	if (trace_regulator_disable_enabled())
		__traceiter_regulator_disable(rdev_get_name(rdev));
	if (rdev->ena_pin) {
		if (rdev->ena_gpio_state) {
			int ret = regulator_ena_gpio_ctrl(rdev, false);
			if (ret < 0)
				return ret;
			rdev->ena_gpio_state = 0;
		}
	} else if (rdev->desc->ops->disable) {
		int ret = rdev->desc->ops->disable(rdev);
		if (ret != 0)
			return ret;
	}
	if (rdev->desc->off_on_delay)
		rdev->last_off_jiffy = jiffies;
	if (trace_regulator_disable_complete_enabled())
		__traceiter_regulator_disable_complete(rdev_get_name(rdev));
	return 0;
}

namespace {

int _regulator_handle_consumer_enable(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	regulator->enable_count++;
	if (regulator->uA_load && regulator->enable_count == 1) {
		int ret = drms_uA_update(rdev);
		if (ret)
			regulator->enable_count--;
		return ret;
	}
	return 0;
}

int _regulator_handle_consumer_disable(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	if (!regulator->enable_count) {
		pr_err("%s: Underflow of regulator enable count\n", rdev_get_name(rdev));
		return -EINVAL;
	}
	regulator->enable_count--;
	if (regulator->uA_load && regulator->enable_count == 0)
		return drms_uA_update(rdev);
	return 0;
}

int _regulator_disable(struct regulator *regulator);

int _regulator_enable(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	int ret;
	if (!rdev->use_count && rdev->supply) {
		ret = _regulator_enable(rdev->supply);
		if (ret < 0)
			return ret;
	}
	if (rdev->coupling_desc.n_coupled > 1) {
		ret = regulator_balance_voltage(rdev, REGULATOR_STATE_RUNNING);
		if (ret < 0)
			goto err_disable_supply;
	}
	ret = _regulator_handle_consumer_enable(regulator);
	if (ret < 0)
		goto err_disable_supply;
	if (rdev->use_count == 0) {
		ret = _regulator_is_enabled(rdev);
		if (ret == -EINVAL || ret == 0) {
			if (!regulator_ops_is_valid(rdev, REGULATOR_CHANGE_STATUS)) {
				ret = -EPERM;
				goto err_consumer_disable;
			}
			ret = _regulator_do_enable(rdev);
			if (ret < 0)
				goto err_consumer_disable;
			regulator_notifier_call_chain(rdev, REGULATOR_EVENT_ENABLE, nullptr);
		} else if (ret < 0) {
			pr_err("%s: is_enabled() failed: %pe\n", rdev_get_name(rdev), ERR_PTR(ret));
			goto err_consumer_disable;
		}
	}
	if (regulator->enable_count == 1)
		rdev->use_count++;
	return 0;

err_consumer_disable:
	_regulator_handle_consumer_disable(regulator);
err_disable_supply:
	if (!rdev->use_count && rdev->supply)
		_regulator_disable(rdev->supply);
	return ret;
}

int _regulator_disable(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	int ret = 0;
	if (WARN(regulator->enable_count == 0, "unbalanced disables for %s\n", rdev_get_name(rdev)))
		return -EIO;
	if (regulator->enable_count == 1) {
		if (rdev->use_count == 1 && (rdev->constraints && !rdev->constraints->always_on)) {
			if (regulator_ops_is_valid(rdev, REGULATOR_CHANGE_STATUS)) {
				ret = _notifier_call_chain(rdev, REGULATOR_EVENT_PRE_DISABLE, nullptr);
				if (ret & NOTIFY_STOP_MASK)
					return -EINVAL;
				ret = _regulator_do_disable(rdev);
				if (ret < 0) {
					pr_err("%s: failed to disable: %pe\n", rdev_get_name(rdev), ERR_PTR(ret));
					regulator_notifier_call_chain(rdev, REGULATOR_EVENT_ABORT_DISABLE, nullptr);
					return ret;
				}
				regulator_notifier_call_chain(rdev, REGULATOR_EVENT_DISABLE, nullptr);
			}
			rdev->use_count = 0;
		} else if (rdev->use_count > 1) {
			rdev->use_count--;
		}
	}
	ret = _regulator_handle_consumer_disable(regulator);
	if (ret)
		return ret;
	if (rdev->coupling_desc.n_coupled > 1) {
		ret = regulator_balance_voltage(rdev, REGULATOR_STATE_RUNNING);
		if (ret)
			return ret;
	}
	if (rdev->use_count == 0 && rdev->supply)
		ret = _regulator_disable(rdev->supply);
	return ret;
}

} // namespace

extern "C" int regulator_enable(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	struct ww_acquire_ctx ww_ctx;
	regulator_lock_dependent(rdev, &ww_ctx);
	int ret = _regulator_enable(regulator);
	regulator_unlock_dependent(rdev, &ww_ctx);
	return ret;
}

extern "C" int regulator_disable(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	struct ww_acquire_ctx ww_ctx;
	regulator_lock_dependent(rdev, &ww_ctx);
	int ret = _regulator_disable(regulator);
	regulator_unlock_dependent(rdev, &ww_ctx);
	return ret;
}

extern "C" int regulator_force_disable(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	struct ww_acquire_ctx ww_ctx;
	int ret;
	regulator_lock_dependent(rdev, &ww_ctx);
	ret = _notifier_call_chain(rdev, REGULATOR_EVENT_FORCE_DISABLE | REGULATOR_EVENT_PRE_DISABLE, nullptr);
	if (ret & NOTIFY_STOP_MASK) {
		ret = -EINVAL;
	} else {
		ret = _regulator_do_disable(rdev);
		if (ret < 0) {
			pr_err("%s: failed to force disable: %pe\n", rdev_get_name(rdev), ERR_PTR(ret));
			regulator_notifier_call_chain(
				rdev, REGULATOR_EVENT_FORCE_DISABLE | REGULATOR_EVENT_ABORT_DISABLE, nullptr);
		} else {
			regulator_notifier_call_chain(rdev, REGULATOR_EVENT_FORCE_DISABLE | REGULATOR_EVENT_DISABLE,
						      nullptr);
		}
	}
	if (rdev->coupling_desc.n_coupled > 1)
		regulator_balance_voltage(rdev, REGULATOR_STATE_RUNNING);
	if (regulator->uA_load) {
		regulator->uA_load = 0;
		ret = drms_uA_update(rdev);
	}
	if (rdev->use_count != 0 && rdev->supply)
		_regulator_disable(rdev->supply);
	regulator_unlock_dependent(rdev, &ww_ctx);
	return ret;
}

extern "C" void regulator_disable_work(struct work_struct *work)
{
	struct regulator_dev *rdev = container_of(work, struct regulator_dev, disable_work.work);
	struct ww_acquire_ctx ww_ctx;
	struct regulator *regulator;
	int total_count = 0;
	regulator_lock_dependent(rdev, &ww_ctx);
	cancel_delayed_work(&rdev->disable_work);
	list_for_each_entry(regulator, &rdev->consumer_list, list) {
		unsigned int count = regulator->deferred_disables;
		if (!count)
			continue;
		total_count += int(count);
		regulator->deferred_disables = 0;
		for (unsigned int i = 0; i < count; i++) {
			int ret = _regulator_disable(regulator);
			if (ret != 0)
				pr_err("%s: Deferred disable failed: %pe\n", rdev_get_name(rdev), ERR_PTR(ret));
		}
	}
	WARN_ON(!total_count);
	if (rdev->coupling_desc.n_coupled > 1)
		regulator_balance_voltage(rdev, REGULATOR_STATE_RUNNING);
	regulator_unlock_dependent(rdev, &ww_ctx);
}

namespace {

// The disables a handle still has queued for the deferred-disable work,
// carried out now that the handle goes; the work is cancelled when no
// other handle of the regulator waits for it.
void run_deferred_disables(struct regulator *regulator)
{
	struct regulator_dev *rdev = regulator->rdev;
	struct ww_acquire_ctx ww_ctx;
	regulator_lock_dependent(rdev, &ww_ctx);
	unsigned int count = regulator->deferred_disables;
	regulator->deferred_disables = 0;
	for (unsigned int i = 0; i < count; i++) {
		int ret = _regulator_disable(regulator);
		if (ret != 0)
			pr_err("%s: Deferred disable failed: %pe\n", rdev_get_name(rdev), ERR_PTR(ret));
	}
	bool others = false;
	struct regulator *pos;
	list_for_each_entry(pos, &rdev->consumer_list, list)
		others = others || pos->deferred_disables;
	if (!others)
		cancel_delayed_work(&rdev->disable_work);
	if (rdev->coupling_desc.n_coupled > 1)
		regulator_balance_voltage(rdev, REGULATOR_STATE_RUNNING);
	regulator_unlock_dependent(rdev, &ww_ctx);
}

} // namespace

extern "C" void regulator_put(struct regulator *regulator)
{
	if (IS_ERR_OR_NULL(regulator))
		return;
	if (READ_ONCE(regulator->deferred_disables))
		run_deferred_disables(regulator);
	ovrin::mutex_guard guard(regulator_list_mutex);
	_regulator_put(regulator);
}

extern "C" int regulator_disable_deferred(struct regulator *regulator, int ms)
{
	struct regulator_dev *rdev = regulator->rdev;
	// A negative delay is a caller's mistake, not a very long one.
	if (ms < 0)
		return -EINVAL;
	if (!ms)
		return regulator_disable(regulator);
	regulator_lock(rdev);
	regulator->deferred_disables++;
	mod_delayed_work(system_power_efficient_wq, &rdev->disable_work, msecs_to_jiffies(unsigned(ms)));
	regulator_unlock(rdev);
	return 0;
}

extern "C" int regulator_allow_bypass(struct regulator *regulator, bool enable)
{
	struct regulator_dev *rdev = regulator->rdev;
	int ret = 0;
	if (!rdev->desc->ops->set_bypass || !regulator_ops_is_valid(rdev, REGULATOR_CHANGE_BYPASS))
		return 0;
	regulator_lock(rdev);
	// Bypassed only while every handle allows it.
	if (enable && !regulator->bypass) {
		rdev->bypass_count++;
		if (rdev->bypass_count == rdev->open_count) {
			if (trace_regulator_bypass_enable_enabled())
				__traceiter_regulator_bypass_enable(rdev_get_name(rdev));
			ret = rdev->desc->ops->set_bypass(rdev, enable);
			if (ret != 0)
				rdev->bypass_count--;
			else if (trace_regulator_bypass_enable_complete_enabled())
				__traceiter_regulator_bypass_enable_complete(rdev_get_name(rdev));
		}
	} else if (!enable && regulator->bypass) {
		rdev->bypass_count--;
		if (rdev->bypass_count != rdev->open_count) {
			if (trace_regulator_bypass_disable_enabled())
				__traceiter_regulator_bypass_disable(rdev_get_name(rdev));
			ret = rdev->desc->ops->set_bypass(rdev, enable);
			if (ret != 0)
				rdev->bypass_count++;
			else if (trace_regulator_bypass_disable_complete_enabled())
				__traceiter_regulator_bypass_disable_complete(rdev_get_name(rdev));
		}
	}
	if (ret == 0)
		regulator->bypass = enable;
	regulator_unlock(rdev);
	return ret;
}

namespace {

int regulator_suspend_toggle(struct regulator_dev *rdev, int state, bool enable)
{
	struct regulator_state *rstate = regulator_get_suspend_state(rdev, state);
	if (!rstate)
		return -EINVAL;
	if (!rstate->changeable)
		return -EPERM;
	rstate->enabled = enable ? 2 : 1;
	return 0;
}

} // namespace

extern "C" int regulator_suspend_enable(struct regulator_dev *rdev, int state)
{
	regulator_lock(rdev);
	int ret = regulator_suspend_toggle(rdev, state, true);
	regulator_unlock(rdev);
	return ret;
}

extern "C" int regulator_suspend_disable(struct regulator_dev *rdev, int state)
{
	int ret;
	regulator_lock(rdev);
	if (!regulator_get_suspend_state(rdev, state)) {
		ret = -EINVAL;
		goto out;
	}
	{
		// A consumer that asked for a voltage in that state keeps it on.
		struct regulator *regulator;
		list_for_each_entry(regulator, &rdev->consumer_list, list) {
			const struct regulator_voltage *voltage = &regulator->voltage[state];
			if (voltage->min_uV || voltage->max_uV) {
				ret = 0;
				goto out;
			}
		}
	}
	ret = regulator_suspend_toggle(rdev, state, false);
out:
	regulator_unlock(rdev);
	return ret;
}

extern "C" int regulator_is_enabled(struct regulator *regulator)
{
	if (regulator->always_on)
		return 1;
	regulator_lock(regulator->rdev);
	int ret = _regulator_is_enabled(regulator->rdev);
	regulator_unlock(regulator->rdev);
	return ret;
}

// ---------------------------------------------------------------------------
// The hardware behind a handle, for consumers that program it directly
// (a processor's power manager writing the selector register itself).

extern "C" struct regmap *regulator_get_regmap(struct regulator *regulator)
{
	struct regmap *map = regulator->rdev->regmap;
	return map ? map : static_cast<struct regmap *>(ERR_PTR(-EOPNOTSUPP));
}

extern "C" int regulator_get_hardware_vsel_register(struct regulator *regulator, unsigned int *vsel_reg,
						    unsigned int *vsel_mask)
{
	struct regulator_dev *rdev = regulator->rdev;
	// Only a selector the register-map helper writes sits where the
	// description says.
	if (rdev->desc->ops->set_voltage_sel != regulator_set_voltage_sel_regmap)
		return -EOPNOTSUPP;
	*vsel_reg = rdev->desc->vsel_reg;
	*vsel_mask = rdev->desc->vsel_mask;
	return 0;
}

extern "C" int regulator_list_hardware_vsel(struct regulator *regulator, unsigned int selector)
{
	struct regulator_dev *rdev = regulator->rdev;
	if (selector >= rdev->desc->n_voltages)
		return -EINVAL;
	if (rdev->desc->ops->set_voltage_sel != regulator_set_voltage_sel_regmap)
		return -EOPNOTSUPP;
	return int(selector);
}

extern "C" unsigned int regulator_get_linear_step(struct regulator *regulator)
{
	return regulator->rdev->desc->uV_step;
}
