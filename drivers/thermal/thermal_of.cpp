// Thermal zones described by the device tree: at start-up every child of
// "thermal-zones" becomes a zone with its trips and cooling maps, disabled
// and without a sensor until a sensor driver attaches to it, which
// enables it.  Cooling devices with a node bind by the maps.
#include "thermal_core.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/of.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

namespace {

struct cooling_bind_param {
	struct device_node *cooling_device;
	unsigned long min;
	unsigned long max;
};

struct bind_params {
	struct cooling_bind_param *tcbp;
	unsigned int count;
	unsigned int trip_id;
	unsigned int usage;
};

struct of_zone {
	int passive_delay;
	int polling_delay;
	int slope;
	int offset;
	int ntrips;
	struct thermal_trip *trips;
	int num_tbps;
	struct bind_params *tbps;
	void *sensor_data;
	const struct thermal_zone_of_device_ops *ops;
};

struct of_zone *zone_of(struct thermal_zone_device *tz)
{
	return static_cast<struct of_zone *>(tz->devdata);
}

// --- Callbacks of every device-tree zone ------------------------------------------

int of_thermal_get_temp(struct thermal_zone_device *tz, int *temp)
{
	struct of_zone *data = zone_of(tz);
	if (!data->ops || !data->ops->get_temp)
		return -EINVAL;
	return data->ops->get_temp(data->sensor_data, temp);
}

int of_thermal_set_trips(struct thermal_zone_device *tz, int low, int high)
{
	struct of_zone *data = zone_of(tz);
	if (!data->ops || !data->ops->set_trips)
		return -EINVAL;
	return data->ops->set_trips(data->sensor_data, low, high);
}

int of_thermal_set_emul_temp(struct thermal_zone_device *tz, int temp)
{
	struct of_zone *data = zone_of(tz);
	if (!data->ops || !data->ops->set_emul_temp)
		return -EINVAL;
	return data->ops->set_emul_temp(data->sensor_data, temp);
}

int of_thermal_get_trend(struct thermal_zone_device *tz, int trip, enum thermal_trend *trend)
{
	struct of_zone *data = zone_of(tz);
	if (!data->ops || !data->ops->get_trend)
		return -EINVAL;
	return data->ops->get_trend(data->sensor_data, trip, trend);
}

bool trip_in_range(struct of_zone *data, int trip)
{
	return trip >= 0 && trip < data->ntrips;
}

// The zone's trip number trip, or NULL when it has none such.
struct thermal_trip *trip_of(struct thermal_zone_device *tz, int trip)
{
	struct of_zone *data = zone_of(tz);
	return trip_in_range(data, trip) ? &data->trips[trip] : nullptr;
}

int of_thermal_get_trip_type(struct thermal_zone_device *tz, int trip, enum thermal_trip_type *type)
{
	struct thermal_trip *t = trip_of(tz, trip);
	if (!t)
		return -EDOM;
	*type = t->type;
	return 0;
}

int of_thermal_get_trip_temp(struct thermal_zone_device *tz, int trip, int *temp)
{
	struct thermal_trip *t = trip_of(tz, trip);
	if (!t)
		return -EDOM;
	*temp = t->temperature;
	return 0;
}

int of_thermal_set_trip_temp(struct thermal_zone_device *tz, int trip, int temp)
{
	struct thermal_trip *t = trip_of(tz, trip);
	if (!t)
		return -EDOM;
	struct of_zone *data = zone_of(tz);
	if (data->ops && data->ops->set_trip_temp) {
		int ret = data->ops->set_trip_temp(data->sensor_data, trip, temp);
		if (ret)
			return ret;
	}
	t->temperature = temp;
	return 0;
}

int of_thermal_get_trip_hyst(struct thermal_zone_device *tz, int trip, int *hyst)
{
	struct thermal_trip *t = trip_of(tz, trip);
	if (!t)
		return -EDOM;
	*hyst = t->hysteresis;
	return 0;
}

int of_thermal_set_trip_hyst(struct thermal_zone_device *tz, int trip, int hyst)
{
	struct thermal_trip *t = trip_of(tz, trip);
	if (!t)
		return -EDOM;
	t->hysteresis = hyst;
	return 0;
}

int of_thermal_get_crit_temp(struct thermal_zone_device *tz, int *temp)
{
	struct of_zone *data = zone_of(tz);
	for (int i = 0; i < data->ntrips; i++) {
		if (data->trips[i].type == THERMAL_TRIP_CRITICAL) {
			*temp = data->trips[i].temperature;
			return 0;
		}
	}
	return -EINVAL;
}

int of_thermal_bind(struct thermal_zone_device *tz, struct thermal_cooling_device *cdev)
{
	struct of_zone *data = zone_of(tz);
	if (!data || IS_ERR(data))
		return -ENODEV;
	for (int i = 0; i < data->num_tbps; i++) {
		struct bind_params *tbp = &data->tbps[i];
		for (unsigned int j = 0; j < tbp->count; j++) {
			struct cooling_bind_param *tcbp = &tbp->tcbp[j];
			if (tcbp->cooling_device != cdev->np)
				continue;
			int ret = thermal_zone_bind_cooling_device(tz, static_cast<int>(tbp->trip_id), cdev, tcbp->max,
								   tcbp->min, tbp->usage);
			if (ret)
				return ret;
		}
	}
	return 0;
}

int of_thermal_unbind(struct thermal_zone_device *tz, struct thermal_cooling_device *cdev)
{
	struct of_zone *data = zone_of(tz);
	if (!data || IS_ERR(data))
		return -ENODEV;
	for (int i = 0; i < data->num_tbps; i++) {
		struct bind_params *tbp = &data->tbps[i];
		for (unsigned int j = 0; j < tbp->count; j++) {
			if (tbp->tcbp[j].cooling_device != cdev->np)
				continue;
			int ret = thermal_zone_unbind_cooling_device(tz, static_cast<int>(tbp->trip_id), cdev);
			if (ret)
				return ret;
		}
	}
	return 0;
}

constexpr struct thermal_zone_device_ops of_thermal_ops = {
	.bind = of_thermal_bind,
	.unbind = of_thermal_unbind,
	.get_trip_type = of_thermal_get_trip_type,
	.get_trip_temp = of_thermal_get_trip_temp,
	.set_trip_temp = of_thermal_set_trip_temp,
	.get_trip_hyst = of_thermal_get_trip_hyst,
	.set_trip_hyst = of_thermal_set_trip_hyst,
	.get_crit_temp = of_thermal_get_crit_temp,
};

// --- Building a zone's record ---------------------------------------------------

constexpr const char *trip_types[] = {"active", "passive", "hot", "critical"};

int get_trip_type(struct device_node *np, enum thermal_trip_type *type)
{
	const char *t;
	int err = of_property_read_string(np, "type", &t);
	if (err < 0)
		return err;
	for (unsigned int i = 0; i < ARRAY_SIZE(trip_types); i++) {
		if (!strcasecmp(t, trip_types[i])) {
			*type = static_cast<enum thermal_trip_type>(i);
			return 0;
		}
	}
	return -ENODEV;
}

int populate_trip(struct device_node *np, struct thermal_trip *trip)
{
	u32 prop;
	int ret = of_property_read_u32(np, "temperature", &prop);
	if (ret < 0) {
		pr_err("thermal_sys: missing temperature property\n");
		return ret;
	}
	trip->temperature = static_cast<int>(prop);
	ret = of_property_read_u32(np, "hysteresis", &prop);
	if (ret < 0) {
		pr_err("thermal_sys: missing hysteresis property\n");
		return ret;
	}
	trip->hysteresis = static_cast<int>(prop);
	ret = get_trip_type(np, &trip->type);
	if (ret < 0) {
		pr_err("thermal_sys: wrong trip type property\n");
		return ret;
	}
	trip->np = np;
	return 0;
}

int populate_bind_params(struct device_node *np, struct thermal_trip *trips, int ntrips, struct bind_params *bp)
{
	u32 prop;
	bp->usage = of_property_read_u32(np, "contribution", &prop) ? 0 : prop;

	struct device_node *trip = of_parse_phandle(np, "trip", 0);
	if (!trip) {
		pr_err("thermal_sys: missing trip property\n");
		return -ENODEV;
	}
	int found = -1;
	for (int i = 0; i < ntrips; i++)
		if (trip == trips[i].np)
			found = i;
	of_node_put(trip);
	if (found < 0)
		return -ENODEV;
	bp->trip_id = static_cast<unsigned int>(found);

	int count = of_count_phandle_with_args(np, "cooling-device", "#cooling-cells");
	if (count <= 0) {
		pr_err("thermal_sys: Add a cooling_device property with at least one device\n");
		return -ENOENT;
	}
	auto *tcbp = static_cast<struct cooling_bind_param *>(
		kcalloc(static_cast<size_t>(count), sizeof(struct cooling_bind_param), GFP_KERNEL));
	if (!tcbp)
		return -ENOMEM;
	for (int i = 0; i < count; i++) {
		struct of_phandle_args args;
		int ret = of_parse_phandle_with_args(np, "cooling-device", "#cooling-cells", i, &args);
		if (ret < 0) {
			pr_err("thermal_sys: Invalid cooling-device entry\n");
			kfree(tcbp);
			return ret;
		}
		tcbp[i].cooling_device = args.np;
		if (args.args_count >= 2) {
			tcbp[i].min = args.args[0];
			tcbp[i].max = args.args[1];
		} else {
			pr_err("thermal_sys: wrong reference to cooling device, missing limits\n");
		}
	}
	bp->tcbp = tcbp;
	bp->count = static_cast<unsigned int>(count);
	return 0;
}

int child_count(struct device_node *np)
{
	int n = 0;
	struct device_node *child;
	for_each_child_of_node(np, child)
		n++;
	return n;
}

void free_zone(struct of_zone *tz)
{
	if (!tz)
		return;
	for (int i = 0; i < tz->num_tbps; i++)
		kfree(tz->tbps[i].tcbp);
	kfree(tz->tbps);
	kfree(tz->trips);
	kfree(tz);
}

struct of_zone *build_zone(struct device_node *np)
{
	auto *tz = static_cast<struct of_zone *>(kzalloc(sizeof(struct of_zone), GFP_KERNEL));
	if (!tz)
		return static_cast<struct of_zone *>(ERR_PTR(-ENOMEM));
	u32 prop;
	int ret = of_property_read_u32(np, "polling-delay-passive", &prop);
	if (ret < 0) {
		pr_err("thermal_sys: %pOFn: missing polling-delay-passive property\n", np);
		goto fail;
	}
	tz->passive_delay = static_cast<int>(prop);
	ret = of_property_read_u32(np, "polling-delay", &prop);
	if (ret < 0) {
		pr_err("thermal_sys: %pOFn: missing polling-delay property\n", np);
		goto fail;
	}
	tz->polling_delay = static_cast<int>(prop);

	{
		u32 coef[2];
		if (!of_property_read_u32_array(np, "coefficients", coef, 2)) {
			tz->slope = static_cast<int>(coef[0]);
			tz->offset = static_cast<int>(coef[1]);
		} else {
			tz->slope = 1;
			tz->offset = 0;
		}
	}

	{
		struct device_node *child = of_get_child_by_name(np, "trips");
		if (!child)
			return tz;
		tz->ntrips = child_count(child);
		if (!tz->ntrips) {
			of_node_put(child);
			return tz;
		}
		tz->trips = static_cast<struct thermal_trip *>(
			kcalloc(static_cast<size_t>(tz->ntrips), sizeof(*tz->trips), GFP_KERNEL));
		if (!tz->trips) {
			of_node_put(child);
			ret = -ENOMEM;
			goto fail;
		}
		int i = 0;
		struct device_node *gchild;
		for_each_child_of_node(child, gchild) {
			ret = populate_trip(gchild, &tz->trips[i++]);
			if (ret) {
				of_node_put(gchild);
				of_node_put(child);
				goto fail;
			}
		}
		of_node_put(child);
	}

	{
		struct device_node *child = of_get_child_by_name(np, "cooling-maps");
		if (!child)
			return tz;
		int n = child_count(child);
		if (!n) {
			of_node_put(child);
			return tz;
		}
		tz->tbps = static_cast<struct bind_params *>(
			kcalloc(static_cast<size_t>(n), sizeof(*tz->tbps), GFP_KERNEL));
		if (!tz->tbps) {
			of_node_put(child);
			ret = -ENOMEM;
			goto fail;
		}
		struct device_node *gchild;
		for_each_child_of_node(child, gchild) {
			ret = populate_bind_params(gchild, tz->trips, tz->ntrips, &tz->tbps[tz->num_tbps]);
			if (ret) {
				of_node_put(gchild);
				of_node_put(child);
				goto fail;
			}
			tz->num_tbps++;
		}
		of_node_put(child);
	}
	return tz;

fail:
	free_zone(tz);
	return static_cast<struct of_zone *>(ERR_PTR(ret));
}

struct thermal_zone_device *sensor_attach(struct thermal_zone_device *tzd, void *data,
					  const struct thermal_zone_of_device_ops *ops)
{
	struct of_zone *tz = zone_of(tzd);
	{
		ovrin::mutex_guard g(tzd->lock);
		tz->ops = ops;
		tz->sensor_data = data;
		tzd->ops->get_temp = of_thermal_get_temp;
		tzd->ops->get_trend = of_thermal_get_trend;
		if (ops->set_trips)
			tzd->ops->set_trips = of_thermal_set_trips;
		if (ops->set_emul_temp)
			tzd->ops->set_emul_temp = of_thermal_set_emul_temp;
	}
	thermal_zone_device_enable(tzd);
	return tzd;
}

void devm_sensor_release(struct device *dev, void *res)
{
	thermal_zone_of_sensor_unregister(dev, *static_cast<struct thermal_zone_device **>(res));
}

int devm_sensor_match(struct device *, void *res, void *data)
{
	auto **r = static_cast<struct thermal_zone_device **>(res);
	return *r == data;
}

bool is_of_zone(struct thermal_zone_device *tzd)
{
	return tzd->ops && tzd->ops->bind == of_thermal_bind;
}

} // namespace

extern "C" {

int thermal_zone_of_get_sensor_id(struct device_node *tz_np, struct device_node *sensor_np, u32 *id)
{
	struct of_phandle_args sensor_specs;
	int ret = of_parse_phandle_with_args(tz_np, "thermal-sensors", "#thermal-sensor-cells", 0, &sensor_specs);
	if (ret)
		return ret;
	if (sensor_specs.np != sensor_np) {
		of_node_put(sensor_specs.np);
		return -ENODEV;
	}
	if (sensor_specs.args_count > 1)
		pr_warn("thermal_sys: %pOFn: too many cells in sensor specifier %d\n", sensor_specs.np,
			sensor_specs.args_count);
	*id = sensor_specs.args_count ? sensor_specs.args[0] : 0;
	of_node_put(sensor_specs.np);
	return 0;
}

struct thermal_zone_device *thermal_zone_of_sensor_register(struct device *dev, int sensor_id, void *data,
							    const struct thermal_zone_of_device_ops *ops)
{
	auto fail = [](long err) { return static_cast<struct thermal_zone_device *>(ERR_PTR(err)); };
	struct device_node *np = of_find_node_by_name(nullptr, "thermal-zones");
	if (!np)
		return fail(-ENODEV);
	if (!dev || !dev->of_node) {
		of_node_put(np);
		return fail(-ENODEV);
	}
	struct device_node *sensor_np = dev->of_node;
	struct device_node *child;
	for_each_available_child_of_node(np, child) {
		u32 id;
		if (thermal_zone_of_get_sensor_id(child, sensor_np, &id) || id != static_cast<u32>(sensor_id))
			continue;
		struct thermal_zone_device *tzd = thermal_zone_get_zone_by_name(child->name);
		of_node_put(child);
		of_node_put(np);
		if (IS_ERR(tzd))
			return fail(-EPROBE_DEFER);
		if (!ops)
			return fail(-EINVAL);
		return sensor_attach(tzd, data, ops);
	}
	of_node_put(np);
	return fail(-ENODEV);
}

void thermal_zone_of_sensor_unregister(struct device *dev, struct thermal_zone_device *tzd)
{
	if (!dev || !tzd || !tzd->devdata || !is_of_zone(tzd))
		return;
	struct of_zone *tz = zone_of(tzd);
	thermal_zone_device_disable(tzd);
	ovrin::mutex_guard g(tzd->lock);
	tzd->ops->get_temp = nullptr;
	tzd->ops->get_trend = nullptr;
	tzd->ops->set_emul_temp = nullptr;
	tz->ops = nullptr;
	tz->sensor_data = nullptr;
}

struct thermal_zone_device *devm_thermal_zone_of_sensor_register(struct device *dev, int sensor_id, void *data,
								 const struct thermal_zone_of_device_ops *ops)
{
	auto **ptr = static_cast<struct thermal_zone_device **>(
		devres_alloc(devm_sensor_release, sizeof(struct thermal_zone_device *), GFP_KERNEL));
	if (!ptr)
		return static_cast<struct thermal_zone_device *>(ERR_PTR(-ENOMEM));
	struct thermal_zone_device *tzd = thermal_zone_of_sensor_register(dev, sensor_id, data, ops);
	if (IS_ERR(tzd)) {
		devres_free(ptr);
		return tzd;
	}
	*ptr = tzd;
	devres_add(dev, ptr);
	return tzd;
}

void devm_thermal_zone_of_sensor_unregister(struct device *dev, struct thermal_zone_device *tzd)
{
	WARN_ON(devres_release(dev, devm_sensor_release, devm_sensor_match, tzd));
}

int of_thermal_get_ntrips(struct thermal_zone_device *tz)
{
	if (!tz || !tz->devdata || !is_of_zone(tz))
		return -ENODEV;
	return zone_of(tz)->ntrips;
}

bool of_thermal_is_trip_valid(struct thermal_zone_device *tz, int trip)
{
	if (!tz || !tz->devdata || !is_of_zone(tz))
		return false;
	return trip_in_range(zone_of(tz), trip);
}

const struct thermal_trip *of_thermal_get_trip_points(struct thermal_zone_device *tz)
{
	if (!tz || !tz->devdata || !is_of_zone(tz))
		return nullptr;
	return zone_of(tz)->trips;
}

int __init of_parse_thermal_zones(void)
{
	struct device_node *np = of_find_node_by_name(nullptr, "thermal-zones");
	if (!np) {
		pr_debug("thermal_sys: unable to find thermal zones\n");
		return 0;
	}
	struct device_node *child;
	for_each_available_child_of_node(np, child) {
		struct of_zone *tz = build_zone(child);
		if (IS_ERR(tz)) {
			pr_err("thermal_sys: failed to build thermal zone %pOFn: %ld\n", child, PTR_ERR(tz));
			continue;
		}
		auto *ops = static_cast<struct thermal_zone_device_ops *>(
			kmemdup(&of_thermal_ops, sizeof(of_thermal_ops), GFP_KERNEL));
		auto *tzp = static_cast<struct thermal_zone_params *>(
			kzalloc(sizeof(struct thermal_zone_params), GFP_KERNEL));
		if (!ops || !tzp) {
			kfree(ops);
			kfree(tzp);
			free_zone(tz);
			of_node_put(child);
			// Out of memory: no device-tree zone stays.
			struct device_node *c;
			for_each_available_child_of_node(np, c) {
				struct thermal_zone_device *zone = thermal_zone_get_zone_by_name(c->name);
				if (IS_ERR(zone) || !is_of_zone(zone))
					continue;
				struct thermal_zone_params *p = zone->tzp;
				struct thermal_zone_device_ops *o = zone->ops;
				struct of_zone *d = zone_of(zone);
				thermal_zone_device_unregister(zone);
				kfree(p);
				kfree(o);
				free_zone(d);
			}
			of_node_put(np);
			return -ENOMEM;
		}
		tzp->no_hwmon = true;
		u32 prop;
		if (!of_property_read_u32(child, "sustainable-power", &prop))
			tzp->sustainable_power = prop;
		tzp->slope = tz->slope;
		tzp->offset = tz->offset;
		int mask = tz->ntrips >= 32 ? -1 : static_cast<int>((1u << tz->ntrips) - 1);
		struct thermal_zone_device *zone = thermal_zone_device_register(
			child->name, tz->ntrips, mask, tz, ops, tzp, tz->passive_delay, tz->polling_delay);
		if (IS_ERR(zone)) {
			pr_err("thermal_sys: Failed to build %pOFn zone %ld\n", child, PTR_ERR(zone));
			kfree(tzp);
			kfree(ops);
			free_zone(tz);
		}
	}
	of_node_put(np);
	return 0;
}

EXPORT_SYMBOL_GPL(thermal_zone_of_sensor_register);
EXPORT_SYMBOL_GPL(thermal_zone_of_sensor_unregister);
EXPORT_SYMBOL_GPL(devm_thermal_zone_of_sensor_register);
EXPORT_SYMBOL_GPL(devm_thermal_zone_of_sensor_unregister);
EXPORT_SYMBOL_GPL(thermal_zone_of_get_sensor_id);
EXPORT_SYMBOL_GPL(of_thermal_get_ntrips);
EXPORT_SYMBOL_GPL(of_thermal_is_trip_valid);
EXPORT_SYMBOL_GPL(of_thermal_get_trip_points);

} // extern "C"
