// The dummy regulator that stands in for supplies a described board does
// not list, and fixed-voltage regulators switched at most by an enable GPIO
// or an enable clock.
#include "internal.h"

#include <ovrin/clk.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/gpio_consumer.h>
#include <ovrin/init.h>
#include <ovrin/of.h>
#include <ovrin/of_device.h>
#include <ovrin/platform_device.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

constexpr struct regulator_ops dummy_ops = {};

constexpr struct regulator_desc dummy_desc = {
	.name = "regulator-dummy",
	.id = -1,
	.ops = &dummy_ops,
	.type = REGULATOR_VOLTAGE,
};

constexpr struct regulator_init_data dummy_initdata = {
	.constraints = {.always_on = 1},
};

int dummy_regulator_probe(struct platform_device *pdev)
{
	struct regulator_config config = {};
	config.dev = &pdev->dev;
	config.init_data = &dummy_initdata;
	struct regulator_dev *rdev = devm_regulator_register(&pdev->dev, &dummy_desc, &config);
	if (IS_ERR(rdev)) {
		int ret = int(PTR_ERR(rdev));
		pr_err("Failed to register regulator: %d\n", ret);
		return ret;
	}
	dummy_regulator_rdev = rdev;
	return 0;
}

// Filled in when it is registered, so it takes no initialised data.
constinit struct platform_driver dummy_regulator_driver;

constinit struct platform_device *dummy_pdev;

} // namespace

extern "C" int regulator_dummy_init(void)
{
	dummy_regulator_driver.probe = dummy_regulator_probe;
	dummy_regulator_driver.driver.name = "reg-dummy";
	dummy_pdev = platform_device_alloc("reg-dummy", -1);
	if (!dummy_pdev) {
		pr_err("Failed to allocate dummy regulator device\n");
		return -ENOMEM;
	}
	int ret = platform_device_add(dummy_pdev);
	if (ret != 0) {
		pr_err("Failed to register dummy regulator device: %d\n", ret);
		platform_device_put(dummy_pdev);
		return ret;
	}
	ret = platform_driver_register(&dummy_regulator_driver);
	if (ret != 0) {
		pr_err("Failed to register dummy regulator driver: %d\n", ret);
		platform_device_unregister(dummy_pdev);
	}
	return ret;
}

// ---------------------------------------------------------------------------
// Fixed voltages.

namespace {

struct fixed_voltage_data {
	struct regulator_desc desc;
	struct regulator_dev *dev;
	struct clk *enable_clock;
	unsigned int clk_enable_counter;
};

struct fixed_dev_type {
	bool has_enable_clock;
};

constexpr struct regulator_ops fixed_voltage_ops = {};

constexpr struct regulator_ops fixed_voltage_clkenabled_ops = {
	.enable = reg_clock_enable,
	.disable = reg_clock_disable,
	.is_enabled = reg_clock_is_enabled,
};

// The match data of the two compatibles.  The plain type shares its name
// with the per-device record, which is therefore always spelt with
// "struct" in this file.
constexpr struct fixed_dev_type fixed_voltage_data = {.has_enable_clock = false};
constexpr struct fixed_dev_type fixed_clkenable_data = {.has_enable_clock = true};

struct fixed_voltage_config *of_get_fixed_voltage_config(struct device *dev, const struct regulator_desc *desc)
{
	struct device_node *np = dev->of_node;
	auto *config = static_cast<struct fixed_voltage_config *>(
		devm_kzalloc(dev, sizeof(struct fixed_voltage_config), GFP_KERNEL));
	if (!config)
		return static_cast<struct fixed_voltage_config *>(ERR_PTR(-ENOMEM));
	config->init_data = of_get_regulator_init_data(dev, dev->of_node, desc);
	if (!config->init_data)
		return static_cast<struct fixed_voltage_config *>(ERR_PTR(-EINVAL));
	struct regulator_init_data *init_data = config->init_data;
	init_data->constraints.apply_uV = 0;
	config->supply_name = init_data->constraints.name;
	if (init_data->constraints.min_uV == init_data->constraints.max_uV) {
		config->microvolts = init_data->constraints.min_uV;
	} else {
		dev_err(dev, "Fixed regulator specified with variable voltages\n");
		return static_cast<struct fixed_voltage_config *>(ERR_PTR(-EINVAL));
	}
	if (init_data->constraints.boot_on)
		config->enabled_at_boot = true;
	of_property_read_u32(np, "startup-delay-us", &config->startup_delay);
	of_property_read_u32(np, "off-on-delay-us", &config->off_on_delay);
	if (of_find_property(np, "vin-supply", nullptr))
		config->input_supply = "vin";
	return config;
}

int reg_fixed_voltage_probe(struct platform_device *pdev)
{
	struct device *dev = &pdev->dev;
	struct fixed_voltage_config *config;
	struct regulator_config cfg = {};
	auto *drvdata = static_cast<struct fixed_voltage_data *>(
		devm_kzalloc(dev, sizeof(struct fixed_voltage_data), GFP_KERNEL));
	if (!drvdata)
		return -ENOMEM;
	if (pdev->dev.of_node) {
		config = of_get_fixed_voltage_config(dev, &drvdata->desc);
		if (IS_ERR(config))
			return int(PTR_ERR(config));
	} else {
		config = static_cast<struct fixed_voltage_config *>(dev_get_platdata(dev));
	}
	if (!config)
		return -ENOMEM;
	auto *type = static_cast<const struct fixed_dev_type *>(of_device_get_match_data(dev));
	drvdata->desc.name = devm_kstrdup(dev, config->supply_name, GFP_KERNEL);
	if (!drvdata->desc.name) {
		dev_err(dev, "Failed to allocate supply name\n");
		return -ENOMEM;
	}
	drvdata->desc.type = REGULATOR_VOLTAGE;
	drvdata->desc.owner = THIS_MODULE;
	if (type && type->has_enable_clock) {
		drvdata->desc.ops = &fixed_voltage_clkenabled_ops;
		drvdata->enable_clock = devm_clk_get(dev, nullptr);
		if (IS_ERR(drvdata->enable_clock)) {
			dev_err(dev, "Can't get enable-clock from devicetree\n");
			return int(PTR_ERR(drvdata->enable_clock));
		}
	} else {
		drvdata->desc.ops = &fixed_voltage_ops;
	}
	drvdata->desc.enable_time = config->startup_delay;
	drvdata->desc.off_on_delay = config->off_on_delay;
	if (config->input_supply) {
		drvdata->desc.supply_name = devm_kstrdup(dev, config->input_supply, GFP_KERNEL);
		if (!drvdata->desc.supply_name) {
			dev_err(dev, "Failed to allocate input supply\n");
			return -ENOMEM;
		}
	}
	if (config->microvolts)
		drvdata->desc.n_voltages = 1;
	drvdata->desc.fixed_uV = config->microvolts;

	// Several fixed regulators may share one line: the core counts its users.
	enum gpiod_flags gflags = config->enabled_at_boot ? GPIOD_OUT_HIGH : GPIOD_OUT_LOW;
	gflags = gflags | GPIOD_NONEXCLUSIVE;
	cfg.ena_gpiod = gpiod_get_optional(dev, nullptr, gflags);
	if (IS_ERR(cfg.ena_gpiod))
		return int(PTR_ERR(cfg.ena_gpiod));
	cfg.dev = dev;
	cfg.init_data = config->init_data;
	cfg.driver_data = drvdata;
	cfg.of_node = pdev->dev.of_node;
	drvdata->dev = devm_regulator_register(dev, &drvdata->desc, &cfg);
	if (IS_ERR(drvdata->dev)) {
		int ret = int(PTR_ERR(drvdata->dev));
		dev_err(dev, "Failed to register regulator: %d\n", ret);
		return ret;
	}
	platform_set_drvdata(pdev, drvdata);
	dev_dbg(dev, "%s supplying %duV\n", drvdata->desc.name, drvdata->desc.fixed_uV);
	return 0;
}

const struct of_device_id fixed_of_match[] = {
	{.compatible = "regulator-fixed", .data = &fixed_voltage_data},
	{.compatible = "regulator-fixed-clock", .data = &fixed_clkenable_data},
	{},
};

// Filled in when it is registered.
constinit struct platform_driver regulator_fixed_voltage_driver;

struct always_on_record {
	struct fixed_voltage_config cfg;
	struct regulator_init_data init_data;
	struct platform_device pdev;
};

void regulator_fixed_release(struct device *dev)
{
	auto *data = container_of(dev, struct always_on_record, pdev.dev);
	kfree(data->cfg.supply_name);
	kfree(data);
}

} // namespace

extern "C" int reg_clock_enable(struct regulator_dev *rdev)
{
	auto *priv = static_cast<struct fixed_voltage_data *>(rdev_get_drvdata(rdev));
	int ret = clk_prepare_enable(priv->enable_clock);
	if (ret != 0)
		return ret;
	priv->clk_enable_counter++;
	return 0;
}

extern "C" int reg_clock_disable(struct regulator_dev *rdev)
{
	auto *priv = static_cast<struct fixed_voltage_data *>(rdev_get_drvdata(rdev));
	clk_disable_unprepare(priv->enable_clock);
	priv->clk_enable_counter--;
	return 0;
}

extern "C" int reg_clock_is_enabled(struct regulator_dev *rdev)
{
	auto *priv = static_cast<struct fixed_voltage_data *>(rdev_get_drvdata(rdev));
	return priv->clk_enable_counter > 0;
}

extern "C" int __init regulator_fixed_voltage_init(void)
{
	regulator_fixed_voltage_driver.probe = reg_fixed_voltage_probe;
	regulator_fixed_voltage_driver.driver.name = "reg-fixed-voltage";
	regulator_fixed_voltage_driver.driver.of_match_table = fixed_of_match;
	return platform_driver_register(&regulator_fixed_voltage_driver);
}
subsys_initcall(regulator_fixed_voltage_init);

extern "C" struct platform_device *regulator_register_always_on(int id, const char *name,
								struct regulator_consumer_supply *supplies,
								int num_supplies, int uV)
{
	auto *data = static_cast<struct always_on_record *>(kzalloc(sizeof(struct always_on_record), GFP_KERNEL));
	if (!data)
		return nullptr;
	data->cfg.supply_name = kstrdup(name, GFP_KERNEL);
	if (!data->cfg.supply_name) {
		kfree(data);
		return nullptr;
	}
	data->cfg.microvolts = uV;
	data->cfg.enabled_at_boot = 1;
	data->cfg.init_data = &data->init_data;
	data->init_data.constraints.always_on = 1;
	data->init_data.consumer_supplies = supplies;
	data->init_data.num_consumer_supplies = num_supplies;
	data->pdev.name = "reg-fixed-voltage";
	data->pdev.id = id;
	data->pdev.dev.platform_data = &data->cfg;
	data->pdev.dev.release = regulator_fixed_release;
	platform_device_register(&data->pdev);
	return &data->pdev;
}
