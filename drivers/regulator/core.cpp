// The regulator registry: registration with its machine constraints,
// shared enable GPIOs, the resolution of regulators' input supplies, and
// the framework's start-up and late clean-up.  The per-regulator
// re-entrant lock is in lock.cpp, the machine constraints in
// constraints.cpp, the consumer-supply mappings and the look-up of a
// consumer's regulator in lookup.cpp, consumer switching in consumer.cpp,
// voltage requests in voltage.cpp, the coupled sets of regulators in
// coupling.cpp.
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

// All of it zero but for the list heads, so it stays out of the
// initialised data.
constinit struct mutex regulator_list_mutex;
BSS_INIT_LIST_HEAD(regulator_list_mutex_waiters, &regulator_list_mutex.wait_list);
constinit struct mutex regulator_nesting_mutex;
BSS_INIT_LIST_HEAD(regulator_nesting_mutex_waiters, &regulator_nesting_mutex.wait_list);
constinit struct ww_class regulator_ww_class;
constinit struct list_head regulator_map_list;
BSS_INIT_LIST_HEAD(regulator_map_list_init, &regulator_map_list);
constinit struct list_head regulator_ena_gpio_list;
BSS_INIT_LIST_HEAD(regulator_ena_gpio_list_init, &regulator_ena_gpio_list);
constinit struct list_head regulator_supply_alias_list;
BSS_INIT_LIST_HEAD(regulator_supply_alias_list_init, &regulator_supply_alias_list);
constinit struct list_head regulator_coupler_list;
BSS_INIT_LIST_HEAD(regulator_coupler_list_init, &regulator_coupler_list);
constinit bool has_full_constraints;
constinit struct regulator_dev *dummy_regulator_rdev;

namespace {

// Regulators registered so far: the next one is regulator.<count>.
constinit atomic_t regulator_no;

void regulator_dev_release(struct device *dev)
{
	struct regulator_dev *rdev = dev_to_rdev(dev);
	kfree(rdev->constraints);
	kfree(rdev);
}

} // namespace

// Filled in by regulator_init.
constinit struct class_ regulator_class;

extern "C" const char *rdev_get_name(struct regulator_dev *rdev)
{
	if (rdev->constraints && rdev->constraints->name)
		return rdev->constraints->name;
	if (rdev->desc->name)
		return rdev->desc->name;
	return "";
}

extern "C" bool have_full_constraints(void)
{
	return has_full_constraints || initial_boot_params;
}

extern "C" void regulator_has_full_constraints(void)
{
	has_full_constraints = true;
}

extern "C" bool regulator_ops_is_valid(struct regulator_dev *rdev, int ops)
{
	if (!rdev->constraints) {
		pr_err("%s: no constraints\n", rdev_get_name(rdev));
		return false;
	}
	return (rdev->constraints->valid_ops_mask & unsigned(ops)) != 0;
}

extern "C" struct regulator_state *regulator_get_suspend_state(struct regulator_dev *rdev, int state)
{
	if (!rdev->constraints)
		return nullptr;
	switch (state) {
	case REGULATOR_STATE_STANDBY:
		return &rdev->constraints->state_standby;
	case REGULATOR_STATE_MEM:
		return &rdev->constraints->state_mem;
	case REGULATOR_STATE_DISK:
		return &rdev->constraints->state_disk;
	default:
		return nullptr;
	}
}

extern "C" void *rdev_get_drvdata(struct regulator_dev *rdev)
{
	return rdev->reg_data;
}
extern "C" int rdev_get_id(struct regulator_dev *rdev)
{
	return rdev->desc->id;
}
extern "C" struct device *rdev_get_dev(struct regulator_dev *rdev)
{
	return &rdev->dev;
}
extern "C" struct regmap *rdev_get_regmap(struct regulator_dev *rdev)
{
	return rdev->regmap;
}
extern "C" void *regulator_get_init_drvdata(struct regulator_init_data *reg_init_data)
{
	return reg_init_data->driver_data;
}

extern "C" int regulator_notifier_call_chain(struct regulator_dev *rdev, unsigned long event, void *data)
{
	_notifier_call_chain(rdev, event, data);
	return 0;
}

extern "C" int _notifier_call_chain(struct regulator_dev *rdev, unsigned long event, void *data)
{
	return blocking_notifier_call_chain(&rdev->notifier, event, data);
}

// ---------------------------------------------------------------------------
// Shared enable GPIOs.

namespace {

int regulator_ena_gpio_request(struct regulator_dev *rdev, const struct regulator_config *config)
{
	struct gpio_desc *gpiod = config->ena_gpiod;
	auto *new_pin =
		static_cast<struct regulator_enable_gpio *>(kzalloc(sizeof(struct regulator_enable_gpio), GFP_KERNEL));
	ovrin::mutex_guard guard(regulator_list_mutex);
	struct regulator_enable_gpio *pin;
	list_for_each_entry(pin, &regulator_ena_gpio_list, list) {
		if (pin->gpiod == gpiod) {
			pr_debug("%s: GPIO is already used\n", rdev_get_name(rdev));
			kfree(new_pin);
			goto update_ena_gpio_to_rdev;
		}
	}
	if (!new_pin) {
		pr_err("%s: Failed to request enable GPIO: %pe\n", rdev_get_name(rdev), ERR_PTR(-ENOMEM));
		return -ENOMEM;
	}
	pin = new_pin;
	pin->gpiod = gpiod;
	list_add(&pin->list, &regulator_ena_gpio_list);
update_ena_gpio_to_rdev:
	pin->request_count++;
	rdev->ena_pin = pin;
	return 0;
}

// Called with regulator_list_mutex held.
void regulator_ena_gpio_free(struct regulator_dev *rdev)
{
	struct regulator_enable_gpio *pin = rdev->ena_pin;
	if (!pin)
		return;
	lock_held(&regulator_list_mutex);
	if (--pin->request_count == 0) {
		gpiod_put(pin->gpiod);
		list_del(&pin->list);
		kfree(pin);
	}
	rdev->ena_pin = nullptr;
}

} // namespace

extern "C" int regulator_ena_gpio_ctrl(struct regulator_dev *rdev, bool enable)
{
	struct regulator_enable_gpio *pin = rdev->ena_pin;
	if (!pin)
		return -EINVAL;
	if (enable) {
		if (pin->enable_count == 0)
			gpiod_set_value_cansleep(pin->gpiod, 1);
		pin->enable_count++;
	} else {
		if (pin->enable_count > 1) {
			pin->enable_count--;
			return 0;
		}
		gpiod_set_value_cansleep(pin->gpiod, 0);
		pin->enable_count = 0;
	}
	return 0;
}

// ---------------------------------------------------------------------------
// Supplies.

namespace {

// The regulators whose supplies are being resolved on this call chain, so
// that a supply leading back to one of them is seen as the cycle it is.
struct resolving {
	struct regulator_dev *rdev;
	const struct resolving *up;
};

bool in_chain(const struct resolving *chain, struct regulator_dev *rdev)
{
	for (; chain; chain = chain->up)
		if (chain->rdev == rdev)
			return true;
	return false;
}

int set_supply(struct regulator_dev *rdev, struct regulator_dev *supply_rdev)
{
	pr_info("%s: supplied by %s\n", rdev_get_name(rdev), rdev_get_name(supply_rdev));
	if (!try_module_get(supply_rdev->owner))
		return -ENODEV;
	rdev->supply = create_regulator(supply_rdev, &rdev->dev, "SUPPLY");
	if (!rdev->supply) {
		module_put(supply_rdev->owner);
		return -ENOMEM;
	}
	supply_rdev->open_count++;
	return 0;
}

int resolve_supply(struct regulator_dev *rdev, const struct resolving *up)
{
	struct device *dev = rdev->dev.parent;
	struct ww_acquire_ctx ww_ctx;
	int ret = 0;
	if (!rdev->supply_name)
		return 0;
	if (rdev->supply)
		return 0;
	struct regulator_dev *r = regulator_dev_lookup(dev, rdev->supply_name);
	if (IS_ERR(r)) {
		ret = int(PTR_ERR(r));
		if (ret == -EPROBE_DEFER)
			return ret;
		if (have_full_constraints()) {
			r = dummy_regulator_rdev;
			if (!r)
				return -EPROBE_DEFER;
			get_device(&r->dev);
		} else {
			dev_err(dev, "Failed to resolve %s-supply for %s\n", rdev->supply_name, rdev->desc->name);
			return -EPROBE_DEFER;
		}
	}
	if (r == rdev) {
		dev_err(dev, "Supply for %s (%s) resolved to itself\n", rdev->desc->name, rdev->supply_name);
		if (!have_full_constraints()) {
			put_device(&r->dev);
			return -EINVAL;
		}
		put_device(&r->dev);
		r = dummy_regulator_rdev;
		if (!r)
			return -EPROBE_DEFER;
		get_device(&r->dev);
	}
	const struct resolving here = {rdev, up};
	if (in_chain(up, r)) {
		// A longer cycle: following it would never end.
		dev_err(dev, "Supply for %s (%s) resolved to itself through %s\n", rdev->desc->name, rdev->supply_name,
			rdev_get_name(r));
		put_device(&r->dev);
		return -EINVAL;
	}
	if (r->dev.parent && r->dev.parent != rdev->dev.parent && !r->dev.parent->driver) {
		put_device(&r->dev);
		return -EPROBE_DEFER;
	}
	ret = resolve_supply(r, &here);
	if (ret < 0) {
		put_device(&r->dev);
		return ret;
	}
	regulator_lock_two(rdev, r, &ww_ctx);
	if (rdev->supply) {
		regulator_unlock_two(rdev, r, &ww_ctx);
		put_device(&r->dev);
		return 0;
	}
	ret = set_supply(rdev, r);
	regulator_unlock_two(rdev, r, &ww_ctx);
	if (ret < 0) {
		put_device(&r->dev);
		return ret;
	}
	if (rdev->use_count) {
		ret = regulator_enable(rdev->supply);
		if (ret < 0) {
			ovrin::mutex_guard guard(regulator_list_mutex);
			_regulator_put(rdev->supply);
			rdev->supply = nullptr;
			return ret;
		}
	}
	return 0;
}

int regulator_register_resolve_supply(struct device *dev, void *)
{
	// A supply still missing is looked for again later.
	struct regulator_dev *rdev = dev_to_rdev(dev);
	if (regulator_resolve_supply(rdev))
		pr_debug("%s: unable to resolve supply\n", rdev_get_name(rdev));
	return 0;
}

} // namespace

extern "C" int regulator_resolve_supply(struct regulator_dev *rdev)
{
	return resolve_supply(rdev, nullptr);
}

// Couplers in registration order; a regulator's set takes the latest
// that accepts it (coupling.cpp).
extern "C" int regulator_coupler_register(struct regulator_coupler *coupler)
{
	ovrin::mutex_guard guard(regulator_list_mutex);
	list_add_tail(&coupler->list, &regulator_coupler_list);
	return 0;
}

// ---------------------------------------------------------------------------
// Registration.

extern "C" struct regulator_dev *regulator_register(const struct regulator_desc *regulator_desc,
						    const struct regulator_config *cfg)
{
	const struct regulator_init_data *init_data;
	struct regulator_config *config = nullptr;
	struct regulator_dev *rdev;
	bool dangling_cfg_gpiod = false;
	bool dangling_of_gpiod = false;
	struct device *dev;
	int ret;

	if (!cfg)
		return static_cast<struct regulator_dev *>(ERR_PTR(-EINVAL));
	if (cfg->ena_gpiod)
		dangling_cfg_gpiod = true;
	if (!regulator_desc) {
		ret = -EINVAL;
		goto rinse;
	}
	dev = cfg->dev;
	if (WARN_ON(!dev)) {
		ret = -EINVAL;
		goto rinse;
	}
	if (!regulator_desc->name || !regulator_desc->ops) {
		ret = -EINVAL;
		goto rinse;
	}
	if (regulator_desc->type != REGULATOR_VOLTAGE && regulator_desc->type != REGULATOR_CURRENT) {
		ret = -EINVAL;
		goto rinse;
	}
	WARN_ON(regulator_desc->ops->get_voltage && regulator_desc->ops->get_voltage_sel);
	WARN_ON(regulator_desc->ops->set_voltage && regulator_desc->ops->set_voltage_sel);
	if ((regulator_desc->ops->get_voltage_sel || regulator_desc->ops->set_voltage_sel) &&
	    !regulator_desc->ops->list_voltage) {
		ret = -EINVAL;
		goto rinse;
	}

	rdev = static_cast<struct regulator_dev *>(kzalloc(sizeof(struct regulator_dev), GFP_KERNEL));
	if (!rdev) {
		ret = -ENOMEM;
		goto rinse;
	}
	device_initialize(&rdev->dev);
	rdev->dev.class_ = &regulator_class;

	config = static_cast<struct regulator_config *>(kmemdup(cfg, sizeof *cfg, GFP_KERNEL));
	if (!config) {
		ret = -ENOMEM;
		goto clean;
	}
	init_data = regulator_of_get_init_data(dev, regulator_desc, config, &rdev->dev.of_node);
	if (PTR_ERR(init_data) == -EPROBE_DEFER) {
		ret = -EPROBE_DEFER;
		goto clean;
	}
	// A GPIO the driver's tree callback found is the core's too.
	if (!cfg->ena_gpiod && config->ena_gpiod)
		dangling_of_gpiod = true;
	if (!init_data) {
		init_data = config->init_data;
		rdev->dev.of_node = of_node_get(config->of_node);
	}

	ww_mutex_init(&rdev->mutex, &regulator_ww_class);
	rdev->reg_data = config->driver_data;
	rdev->owner = regulator_desc->owner;
	rdev->desc = regulator_desc;
	if (config->regmap)
		rdev->regmap = config->regmap;
	else if (dev_get_regmap(dev, nullptr))
		rdev->regmap = dev_get_regmap(dev, nullptr);
	else if (dev->parent)
		rdev->regmap = dev_get_regmap(dev->parent, nullptr);
	INIT_LIST_HEAD(&rdev->consumer_list);
	INIT_LIST_HEAD(&rdev->list);
	BLOCKING_INIT_NOTIFIER_HEAD(&rdev->notifier);
	INIT_DELAYED_WORK(&rdev->disable_work, regulator_disable_work);

	if (init_data && init_data->regulator_init) {
		ret = init_data->regulator_init(rdev->reg_data);
		if (ret < 0)
			goto clean;
	}
	if (config->ena_gpiod) {
		ret = regulator_ena_gpio_request(rdev, config);
		if (ret != 0)
			goto clean;
		// The share owns the descriptor now.
		dangling_cfg_gpiod = false;
		dangling_of_gpiod = false;
	}

	rdev->dev.parent = dev;
	dev_set_name(&rdev->dev, "regulator.%lu", (unsigned long)(atomic_inc_return(&regulator_no) - 1));
	dev_set_drvdata(&rdev->dev, rdev);

	if (init_data)
		rdev->constraints = static_cast<struct regulation_constraints *>(
			kmemdup(&init_data->constraints, sizeof(*rdev->constraints), GFP_KERNEL));
	else
		rdev->constraints =
			static_cast<struct regulation_constraints *>(kzalloc(sizeof(*rdev->constraints), GFP_KERNEL));
	if (!rdev->constraints) {
		ret = -ENOMEM;
		goto wash;
	}
	if (init_data && init_data->supply_regulator)
		rdev->supply_name = init_data->supply_regulator;
	else if (regulator_desc->supply_name)
		rdev->supply_name = regulator_desc->supply_name;

	ret = set_machine_constraints(rdev);
	if (ret == -EPROBE_DEFER) {
		ret = regulator_resolve_supply(rdev);
		if (!ret)
			ret = set_machine_constraints(rdev);
		else
			pr_debug("%s: unable to resolve supply early: %pe\n", rdev_get_name(rdev), ERR_PTR(ret));
	}
	if (ret < 0)
		goto wash;

	ret = regulator_init_coupling(rdev);
	if (ret < 0)
		goto wash;

	if (init_data) {
		for (int i = 0; i < init_data->num_consumer_supplies; i++) {
			ret = set_consumer_device_supply(rdev, init_data->consumer_supplies[i].dev_name,
							 init_data->consumer_supplies[i].supply);
			if (ret < 0) {
				dev_err(dev, "Failed to set supply %s\n", init_data->consumer_supplies[i].supply);
				goto unset_supplies;
			}
		}
	}
	if (!rdev->desc->ops->get_voltage && !rdev->desc->ops->list_voltage && !rdev->desc->fixed_uV)
		rdev->is_switch = true;

	ret = device_add(&rdev->dev);
	if (ret != 0)
		goto unset_supplies;
	rdev_init_debugfs(rdev);

	{
		ovrin::mutex_guard guard(regulator_list_mutex);
		regulator_resolve_coupling(rdev);
	}
	// This regulator may be the supply others are waiting for.
	class_for_each_device(&regulator_class, nullptr, nullptr, regulator_register_resolve_supply);
	kfree(config);
	return rdev;

unset_supplies : {
	ovrin::mutex_guard guard(regulator_list_mutex);
	unset_regulator_supplies(rdev);
	regulator_remove_coupling(rdev);
}
wash:
	if (rdev->supply) {
		// Undo what constraint application did to the supply.
		struct regulator *supply = rdev->supply;
		while (supply->enable_count)
			regulator_disable(supply);
		rdev->supply = nullptr;
		ovrin::mutex_guard guard(regulator_list_mutex);
		_regulator_put(supply);
	}
	kfree(rdev->coupling_desc.coupled_rdevs);
	rdev->coupling_desc.coupled_rdevs = nullptr;
	{
		ovrin::mutex_guard guard(regulator_list_mutex);
		regulator_ena_gpio_free(rdev);
	}
clean:
	if (dangling_of_gpiod)
		gpiod_put(config->ena_gpiod);
	kfree(config);
	of_node_put(rdev->dev.of_node);
	put_device(&rdev->dev);
rinse:
	if (dangling_cfg_gpiod)
		gpiod_put(cfg->ena_gpiod);
	return static_cast<struct regulator_dev *>(ERR_PTR(ret));
}

extern "C" void regulator_unregister(struct regulator_dev *rdev)
{
	if (!rdev)
		return;
	if (rdev->supply) {
		for (; rdev->use_count; rdev->use_count--)
			regulator_disable(rdev->supply);
		regulator_put(rdev->supply);
	}
	flush_work(&rdev->disable_work.work);
	ovrin::mutex_guard guard(regulator_list_mutex);
	WARN_ON(rdev->open_count);
	regulator_remove_coupling(rdev);
	unset_regulator_supplies(rdev);
	list_del(&rdev->list);
	regulator_ena_gpio_free(rdev);
	rdev_remove_debugfs(rdev);
	of_node_put(rdev->dev.of_node);
	device_unregister(&rdev->dev);
}

// ---------------------------------------------------------------------------
// Start-up and the late clean-up.

namespace {

int regulator_late_cleanup(struct device *dev, void *)
{
	struct regulator_dev *rdev = dev_to_rdev(dev);
	struct regulation_constraints *c = rdev->constraints;
	if (c && c->always_on)
		return 0;
	if (!regulator_ops_is_valid(rdev, REGULATOR_CHANGE_STATUS))
		return 0;
	regulator_lock(rdev);
	if (!rdev->use_count && _regulator_is_enabled(rdev) > 0) {
		if (have_full_constraints()) {
			pr_info("%s: disabling\n", rdev_get_name(rdev));
			int ret = _regulator_do_disable(rdev);
			if (ret != 0)
				pr_err("%s: couldn't disable: %pe\n", rdev_get_name(rdev), ERR_PTR(ret));
		} else {
			pr_warn("%s: incomplete constraints, leaving on\n", rdev_get_name(rdev));
		}
	}
	regulator_unlock(rdev);
	return 0;
}

void regulator_init_complete_work_function(struct work_struct *)
{
	regulator_late_cleanup_all();
}

constinit struct delayed_work regulator_init_complete_work;

} // namespace

extern "C" void regulator_late_cleanup_all(void)
{
	// Supplies whose regulators appeared late get their chance first.
	class_for_each_device(&regulator_class, nullptr, nullptr, regulator_register_resolve_supply);
	class_for_each_device(&regulator_class, nullptr, nullptr, regulator_late_cleanup);
}

extern "C" int __init regulator_init(void)
{
	regulator_class.name = "regulator";
	regulator_class.dev_release = regulator_dev_release;
	regulator_views_init();
	int ret = class_register(&regulator_class);
	regulator_dummy_init();
	regulator_coupling_init();
	return ret;
}
core_initcall(regulator_init);

extern "C" int __init regulator_init_complete(void)
{
	if (initial_boot_params)
		has_full_constraints = true;
	INIT_DELAYED_WORK(&regulator_init_complete_work, regulator_init_complete_work_function);
	queue_delayed_work(system_wq, &regulator_init_complete_work, msecs_to_jiffies(30000));
	return 0;
}
late_initcall_sync(regulator_init_complete);
