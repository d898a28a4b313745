// Managed consumer handles and registrations: handles, bulk handles,
// supply aliases, notifiers and regulators that go with their device.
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

namespace {

void devm_regulator_release(struct device *, void *res)
{
	regulator_put(*static_cast<struct regulator **>(res));
}

int devm_regulator_match(struct device *, void *res, void *data)
{
	auto **r = static_cast<struct regulator **>(res);
	if (!r || !*r) {
		WARN_ON(!r || !*r);
		return 0;
	}
	return *r == data;
}

struct regulator *_devm_regulator_get(struct device *dev, const char *id, enum regulator_get_type get_type)
{
	auto **ptr = static_cast<struct regulator **>(
		devres_alloc(devm_regulator_release, sizeof(struct regulator *), GFP_KERNEL));
	if (!ptr)
		return err_handle(-ENOMEM);
	struct regulator *regulator = _regulator_get(dev, id, get_type);
	if (!IS_ERR(regulator)) {
		*ptr = regulator;
		devres_add(dev, ptr);
	} else {
		devres_free(ptr);
	}
	return regulator;
}

void devm_rdev_release(struct device *, void *res)
{
	regulator_unregister(*static_cast<struct regulator_dev **>(res));
}

int devm_rdev_match(struct device *, void *res, void *data)
{
	auto **r = static_cast<struct regulator_dev **>(res);
	if (!r || !*r) {
		WARN_ON(!r || !*r);
		return 0;
	}
	return *r == data;
}

struct regulator_bulk_devres {
	struct regulator_bulk_data *consumers;
	int num_consumers;
};

void devm_regulator_bulk_release(struct device *, void *res)
{
	auto *devres = static_cast<struct regulator_bulk_devres *>(res);
	regulator_bulk_free(devres->num_consumers, devres->consumers);
}

struct regulator_supply_alias_match {
	struct device *dev;
	const char *id;
};

void devm_regulator_destroy_supply_alias(struct device *, void *res)
{
	auto *match = static_cast<struct regulator_supply_alias_match *>(res);
	regulator_unregister_supply_alias(match->dev, match->id);
}

int devm_regulator_match_supply_alias(struct device *, void *res, void *data)
{
	auto *match = static_cast<struct regulator_supply_alias_match *>(res);
	auto *target = static_cast<struct regulator_supply_alias_match *>(data);
	return match->dev == target->dev && !strcmp(match->id, target->id);
}

struct regulator_notifier_match {
	struct regulator *regulator;
	struct notifier_block *nb;
};

void devm_regulator_destroy_notifier(struct device *, void *res)
{
	auto *match = static_cast<struct regulator_notifier_match *>(res);
	regulator_unregister_notifier(match->regulator, match->nb);
}

int devm_regulator_match_notifier(struct device *, void *res, void *data)
{
	auto *match = static_cast<struct regulator_notifier_match *>(res);
	auto *target = static_cast<struct regulator_notifier_match *>(data);
	return match->regulator == target->regulator && match->nb == target->nb;
}

} // namespace

extern "C" int devm_regulator_bulk_get(struct device *dev, int num_consumers, struct regulator_bulk_data *consumers)
{
	auto *devres = static_cast<struct regulator_bulk_devres *>(
		devres_alloc(devm_regulator_bulk_release, sizeof(struct regulator_bulk_devres), GFP_KERNEL));
	if (!devres)
		return -ENOMEM;
	int ret = regulator_bulk_get(dev, num_consumers, consumers);
	if (ret) {
		devres_free(devres);
		return ret;
	}
	devres->consumers = consumers;
	devres->num_consumers = num_consumers;
	devres_add(dev, devres);
	return 0;
}

extern "C" int devm_regulator_register_supply_alias(struct device *dev, const char *id, struct device *alias_dev,
						    const char *alias_id)
{
	auto *match = static_cast<struct regulator_supply_alias_match *>(devres_alloc(
		devm_regulator_destroy_supply_alias, sizeof(struct regulator_supply_alias_match), GFP_KERNEL));
	if (!match)
		return -ENOMEM;
	match->dev = dev;
	match->id = id;
	int ret = regulator_register_supply_alias(dev, id, alias_dev, alias_id);
	if (ret < 0) {
		devres_free(match);
		return ret;
	}
	devres_add(dev, match);
	return 0;
}

extern "C" void devm_regulator_unregister_supply_alias(struct device *dev, const char *id)
{
	struct regulator_supply_alias_match match = {dev, id};
	int rc = devres_release(dev, devm_regulator_destroy_supply_alias, devm_regulator_match_supply_alias, &match);
	if (rc != 0)
		WARN_ON(rc);
}

extern "C" int devm_regulator_bulk_register_supply_alias(struct device *dev, const char *const *id,
							 struct device *alias_dev, const char *const *alias_id,
							 int num_id)
{
	int i;
	for (i = 0; i < num_id; ++i) {
		int ret = devm_regulator_register_supply_alias(dev, id[i], alias_dev, alias_id[i]);
		if (ret < 0) {
			dev_err(dev, "Failed to create supply alias %s,%s -> %s,%s\n", id[i], dev_name(dev),
				alias_id[i], dev_name(alias_dev));
			while (--i >= 0)
				devm_regulator_unregister_supply_alias(dev, id[i]);
			return ret;
		}
	}
	return 0;
}

extern "C" void devm_regulator_bulk_unregister_supply_alias(struct device *dev, const char *const *id, int num_id)
{
	for (int i = 0; i < num_id; ++i)
		devm_regulator_unregister_supply_alias(dev, id[i]);
}

extern "C" int devm_regulator_register_notifier(struct regulator *regulator, struct notifier_block *nb)
{
	auto *match = static_cast<struct regulator_notifier_match *>(
		devres_alloc(devm_regulator_destroy_notifier, sizeof(struct regulator_notifier_match), GFP_KERNEL));
	if (!match)
		return -ENOMEM;
	match->regulator = regulator;
	match->nb = nb;
	int ret = regulator_register_notifier(regulator, nb);
	if (ret < 0) {
		devres_free(match);
		return ret;
	}
	devres_add(regulator->dev, match);
	return 0;
}

extern "C" void devm_regulator_unregister_notifier(struct regulator *regulator, struct notifier_block *nb)
{
	struct regulator_notifier_match match = {regulator, nb};
	int rc = devres_release(regulator->dev, devm_regulator_destroy_notifier, devm_regulator_match_notifier, &match);
	if (rc != 0)
		WARN_ON(rc);
}

extern "C" struct regulator *devm_regulator_get(struct device *dev, const char *id)
{
	return _devm_regulator_get(dev, id, NORMAL_GET);
}

extern "C" struct regulator *devm_regulator_get_exclusive(struct device *dev, const char *id)
{
	return _devm_regulator_get(dev, id, EXCLUSIVE_GET);
}

extern "C" struct regulator *devm_regulator_get_optional(struct device *dev, const char *id)
{
	return _devm_regulator_get(dev, id, OPTIONAL_GET);
}

extern "C" void devm_regulator_put(struct regulator *regulator)
{
	int rc = devres_release(regulator->dev, devm_regulator_release, devm_regulator_match, regulator);
	if (rc != 0)
		WARN_ON(rc);
}

extern "C" struct regulator_dev *devm_regulator_register(struct device *dev, const struct regulator_desc *desc,
							 const struct regulator_config *config)
{
	auto **ptr = static_cast<struct regulator_dev **>(
		devres_alloc(devm_rdev_release, sizeof(struct regulator_dev *), GFP_KERNEL));
	if (!ptr)
		return static_cast<struct regulator_dev *>(ERR_PTR(-ENOMEM));
	struct regulator_dev *rdev = regulator_register(desc, config);
	if (!IS_ERR(rdev)) {
		*ptr = rdev;
		devres_add(dev, ptr);
	} else {
		devres_free(ptr);
	}
	return rdev;
}

extern "C" void devm_regulator_unregister(struct device *dev, struct regulator_dev *rdev)
{
	int rc = devres_release(dev, devm_rdev_release, devm_rdev_match, rdev);
	if (rc != 0)
		WARN_ON(rc);
}
