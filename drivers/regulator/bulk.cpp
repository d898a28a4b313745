// Bulk consumer operations: a driver's several supplies got, switched and
// released as one, each element's result kept in its record; all or
// nothing for getting and switching on, the rest undone when one fails.
#include "internal.h"

#include <ovrin/async.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/printk.h>

extern "C" void regulator_bulk_set_supply_names(struct regulator_bulk_data *consumers, const char *const *supply_names,
						unsigned int num_supplies)
{
	for (unsigned int i = 0; i < num_supplies; i++)
		consumers[i].supply = supply_names[i];
}

extern "C" int regulator_bulk_get(struct device *dev, int num_consumers, struct regulator_bulk_data *consumers)
{
	int i;
	for (i = 0; i < num_consumers; i++)
		consumers[i].consumer = nullptr;
	for (i = 0; i < num_consumers; i++) {
		consumers[i].consumer = regulator_get(dev, consumers[i].supply);
		if (IS_ERR(consumers[i].consumer)) {
			int ret = int(PTR_ERR(consumers[i].consumer));
			consumers[i].consumer = nullptr;
			if (ret == -EPROBE_DEFER)
				dev_dbg(dev, "Failed to get supply '%s', deferring\n", consumers[i].supply);
			else
				dev_err(dev, "Failed to get supply '%s': %pe\n", consumers[i].supply, ERR_PTR(ret));
			// Put back, and forgotten: a caller that frees the set
			// after a failed get must not put them again.
			while (--i >= 0) {
				regulator_put(consumers[i].consumer);
				consumers[i].consumer = nullptr;
			}
			return ret;
		}
	}
	return 0;
}

extern "C" void regulator_bulk_free(int num_consumers, struct regulator_bulk_data *consumers)
{
	for (int i = 0; i < num_consumers; i++) {
		regulator_put(consumers[i].consumer);
		consumers[i].consumer = nullptr;
	}
}

// Each element's enable is its own asynchronous call, so that several
// regulators' ramp and settling delays overlap rather than add up.
static void regulator_bulk_enable_async(void *data, async_cookie_t)
{
	auto *bulk = static_cast<struct regulator_bulk_data *>(data);
	bulk->ret = regulator_enable(bulk->consumer);
}

extern "C" int regulator_bulk_enable(int num_consumers, struct regulator_bulk_data *consumers)
{
	// A domain of this call's own: waiting for it waits for these
	// elements only, never for another caller's slow asynchronous work.
	ASYNC_DOMAIN_EXCLUSIVE(async_domain);
	int ret = 0;
	for (int i = 0; i < num_consumers; i++)
		async_schedule_domain(regulator_bulk_enable_async, &consumers[i], &async_domain);
	async_synchronize_full_domain(&async_domain);
	for (int i = 0; i < num_consumers; i++) {
		if (consumers[i].ret != 0) {
			ret = consumers[i].ret;
			goto err;
		}
	}
	return 0;
err:
	for (int i = 0; i < num_consumers; i++) {
		if (consumers[i].ret < 0)
			pr_err("Failed to enable %s: %pe\n", consumers[i].supply, ERR_PTR(consumers[i].ret));
		else
			regulator_disable(consumers[i].consumer);
	}
	return ret;
}

extern "C" int regulator_bulk_disable(int num_consumers, struct regulator_bulk_data *consumers)
{
	int i, ret;
	for (i = num_consumers - 1; i >= 0; --i) {
		ret = regulator_disable(consumers[i].consumer);
		if (ret != 0)
			goto err;
	}
	return 0;
err:
	pr_err("Failed to disable %s: %pe\n", consumers[i].supply, ERR_PTR(ret));
	for (++i; i < num_consumers; ++i) {
		int r = regulator_enable(consumers[i].consumer);
		if (r != 0)
			pr_err("Failed to re-enable %s: %pe\n", consumers[i].supply, ERR_PTR(r));
	}
	return ret;
}

extern "C" int regulator_bulk_force_disable(int num_consumers, struct regulator_bulk_data *consumers)
{
	// Every element is switched off whatever the others answered.
	for (int i = 0; i < num_consumers; i++)
		consumers[i].ret = regulator_force_disable(consumers[i].consumer);
	for (int i = 0; i < num_consumers; i++)
		if (consumers[i].ret != 0)
			return consumers[i].ret;
	return 0;
}
