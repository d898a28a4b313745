// The power-supply class: registration (the supplies a supply's node says
// feed it must be there first; a thermal zone for a supply with a
// temperature, a cooling device for one with a charge limit, its LED
// triggers), property access refused while registering or after removal,
// look-ups, who feeds whom, change events to fed supplies, LEDs, the
// notifier chain and user space, and a battery's design data from the
// device tree with its open-circuit-voltage tables.
#include <ovrin/bug.h>
#include <ovrin/device.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/notifier.h>
#include <ovrin/of.h>
#include <ovrin/pm_wakeup.h>
#include <ovrin/power_supply.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/thermal.h>
#include <ovrin/timer.h>
#include <ovrin/unaligned.h>

extern "C" {
struct class_ *power_supply_class;
}

namespace {

constinit struct atomic_notifier_head power_supply_notifier;

template <typename T>
T *err_ptr(long error)
{
	return static_cast<T *>(ERR_PTR(error));
}

struct power_supply *dev_psy(struct device *dev)
{
	return static_cast<struct power_supply *>(dev_get_drvdata(dev));
}

bool has_property(const struct power_supply_desc *desc, enum power_supply_property psp)
{
	for (size_t i = 0; i < desc->num_properties; i++)
		if (desc->properties[i] == psp)
			return true;
	return false;
}

bool __power_supply_is_supplied_by(struct power_supply *supplier, struct power_supply *supply)
{
	if (!supply->supplied_from && !supplier->supplied_to)
		return false;
	if (supply->supplied_from) {
		if (!supplier->desc->name)
			return false;
		for (size_t i = 0; i < supply->num_supplies; i++)
			if (!strcmp(supplier->desc->name, supply->supplied_from[i]))
				return true;
	} else {
		if (!supply->desc->name)
			return false;
		for (size_t i = 0; i < supplier->num_supplicants; i++)
			if (!strcmp(supplier->supplied_to[i], supply->desc->name))
				return true;
	}
	return false;
}

int __power_supply_changed_work(struct device *dev, void *data)
{
	auto *psy = static_cast<struct power_supply *>(data);
	struct power_supply *pst = dev_psy(dev);
	if (__power_supply_is_supplied_by(psy, pst) && pst->desc->external_power_changed)
		pst->desc->external_power_changed(pst);
	return 0;
}

void power_supply_changed_work(struct work_struct *work)
{
	struct power_supply *psy = container_of(work, struct power_supply, changed_work);
	unsigned long flags;
	spin_lock_irqsave(&psy->changed_lock, flags);
	if (!psy->changed) {
		spin_unlock_irqrestore(&psy->changed_lock, flags);
		return;
	}
	psy->changed = false;
	spin_unlock_irqrestore(&psy->changed_lock, flags);
	class_for_each_device(power_supply_class, nullptr, psy, __power_supply_changed_work);
	power_supply_update_leds(psy);
	atomic_notifier_call_chain(&power_supply_notifier, PSY_EVENT_PROP_CHANGED, psy);
	kobject_uevent(&psy->dev.kobj, KOBJ_CHANGE);
}

void power_supply_deferred_register_work(struct work_struct *work)
{
	struct power_supply *psy = container_of(work, struct power_supply, deferred_register_work.work);
	struct device *parent = psy->dev.parent;
	if (parent) {
		// The parent's probe may still hold its lock: never wait on it.
		while (!device_trylock(parent)) {
			if (psy->removing)
				return;
			msleep(10);
		}
	}
	power_supply_changed(psy);
	if (parent)
		device_unlock(parent);
}

int match_of_node(struct device *dev, const void *data)
{
	return dev_psy(dev)->of_node == data;
}

int power_supply_check_supplies(struct power_supply *psy)
{
	if (psy->supplied_from && psy->num_supplies > 0)
		return 0;
	if (!psy->of_node)
		return 0;
	int cnt = 0;
	for (;; cnt++) {
		struct device_node *np = of_parse_phandle(psy->of_node, "power-supplies", cnt);
		if (!np)
			break;
		struct device *dev = class_find_device(power_supply_class, nullptr, np, match_of_node);
		of_node_put(np);
		if (!dev) {
			dev_dbg(&psy->dev, "Failed to find supply!\n");
			return -EPROBE_DEFER;
		}
		put_device(dev);
	}
	if (!cnt)
		return 0;
	psy->supplied_from = static_cast<char **>(devm_kcalloc(&psy->dev, size_t(cnt), sizeof(char *), GFP_KERNEL));
	if (!psy->supplied_from)
		return -ENOMEM;
	for (int k = 0; k < cnt; k++) {
		struct device_node *np = of_parse_phandle(psy->of_node, "power-supplies", k);
		struct device *dev = class_find_device(power_supply_class, nullptr, np, match_of_node);
		of_node_put(np);
		if (!dev)
			continue;
		struct power_supply *epsy = dev_psy(dev);
		dev_info(&psy->dev, "%s: Found supply : %s\n", psy->desc->name, epsy->desc->name);
		psy->supplied_from[k] = const_cast<char *>(epsy->desc->name);
		psy->num_supplies++;
		put_device(dev);
	}
	return 0;
}

int power_supply_read_temp(struct thermal_zone_device *tzd, int *temp)
{
	union power_supply_propval val;
	int ret = power_supply_get_property(static_cast<struct power_supply *>(tzd->devdata), POWER_SUPPLY_PROP_TEMP,
					    &val);
	if (ret)
		return ret;
	// Tenths of a degree to thousandths.
	*temp = val.intval * 100;
	return 0;
}

constinit struct thermal_zone_device_ops psy_tzd_ops;

int read_state(struct thermal_cooling_device *tcd, enum power_supply_property psp, unsigned long *state)
{
	union power_supply_propval val;
	int ret = power_supply_get_property(static_cast<struct power_supply *>(tcd->devdata), psp, &val);
	if (ret)
		return ret;
	*state = unsigned(val.intval);
	return 0;
}

int ps_get_max_charge_cntl_limit(struct thermal_cooling_device *tcd, unsigned long *state)
{
	return read_state(tcd, POWER_SUPPLY_PROP_CHARGE_CONTROL_LIMIT_MAX, state);
}

int ps_get_cur_charge_cntl_limit(struct thermal_cooling_device *tcd, unsigned long *state)
{
	return read_state(tcd, POWER_SUPPLY_PROP_CHARGE_CONTROL_LIMIT, state);
}

int ps_set_cur_charge_cntl_limit(struct thermal_cooling_device *tcd, unsigned long state)
{
	auto *psy = static_cast<struct power_supply *>(tcd->devdata);
	if (!psy->desc->set_property)
		return -ENODEV;
	union power_supply_propval val;
	val.intval = int(state);
	return psy->desc->set_property(psy, POWER_SUPPLY_PROP_CHARGE_CONTROL_LIMIT, &val);
}

constinit struct thermal_cooling_device_ops psy_tcd_ops;

void power_supply_dev_release(struct device *dev)
{
	dev_dbg(dev, "%s\n", __func__);
	kfree(container_of(dev, struct power_supply, dev));
}

struct power_supply *__power_supply_register(struct device *parent, const struct power_supply_desc *desc,
					     const struct power_supply_config *cfg, bool ws)
{
	if (!desc || !desc->name || !desc->properties || !desc->num_properties)
		return err_ptr<struct power_supply>(-EINVAL);
	if (has_property(desc, POWER_SUPPLY_PROP_USB_TYPE) && (!desc->usb_types || !desc->num_usb_types))
		return err_ptr<struct power_supply>(-EINVAL);
	if (!parent)
		pr_warn("%s: Expected proper parent device for '%s'\n", "__power_supply_register", desc->name);
	auto *psy = static_cast<struct power_supply *>(kzalloc(sizeof(struct power_supply), GFP_KERNEL));
	if (!psy)
		return err_ptr<struct power_supply>(-ENOMEM);
	struct device *dev = &psy->dev;
	device_initialize(dev);
	dev->class_ = power_supply_class;
	dev->type = &power_supply_dev_type;
	dev->parent = parent;
	dev->release = power_supply_dev_release;
	dev_set_drvdata(dev, psy);
	psy->desc = desc;
	if (cfg) {
		dev->groups = cfg->attr_grp;
		psy->drv_data = cfg->drv_data;
		psy->of_node = cfg->fwnode && is_of_node(cfg->fwnode) ? to_of_node(cfg->fwnode) : cfg->of_node;
		psy->supplied_to = cfg->supplied_to;
		psy->num_supplicants = cfg->num_supplicants;
	}
	int rc = dev_set_name(dev, "%s", desc->name);
	if (rc) {
		put_device(dev);
		return err_ptr<struct power_supply>(rc);
	}
	INIT_WORK(&psy->changed_work, power_supply_changed_work);
	INIT_DELAYED_WORK(&psy->deferred_register_work, power_supply_deferred_register_work);
	spin_lock_init(&psy->changed_lock);
	rc = power_supply_check_supplies(psy);
	if (rc) {
		dev_info(dev, "Not all required supplies found, defer probe\n");
		put_device(dev);
		return err_ptr<struct power_supply>(rc);
	}
	rc = device_add(dev);
	if (rc) {
		put_device(dev);
		return err_ptr<struct power_supply>(rc);
	}
	device_init_wakeup(dev, ws);
	if (!desc->no_thermal && has_property(desc, POWER_SUPPLY_PROP_TEMP)) {
		psy->tzd = thermal_zone_device_register(desc->name, 0, 0, psy, &psy_tzd_ops, nullptr, 0, 0);
		if (IS_ERR(psy->tzd)) {
			rc = int(PTR_ERR(psy->tzd));
			psy->tzd = nullptr;
			goto del_device;
		}
		rc = thermal_zone_device_enable(psy->tzd);
		if (rc)
			goto unregister_zone;
	}
	if (has_property(desc, POWER_SUPPLY_PROP_CHARGE_CONTROL_LIMIT)) {
		psy->tcd = thermal_cooling_device_register(desc->name, psy, &psy_tcd_ops);
		if (IS_ERR(psy->tcd)) {
			rc = int(PTR_ERR(psy->tcd));
			psy->tcd = nullptr;
			goto unregister_zone;
		}
	}
	rc = power_supply_create_triggers(psy);
	if (rc)
		goto unregister_cooler;
	atomic_inc(&psy->use_cnt);
	psy->initialized = true;
	queue_delayed_work(system_power_efficient_wq, &psy->deferred_register_work, msecs_to_jiffies(10));
	return psy;

unregister_cooler:
	if (psy->tcd)
		thermal_cooling_device_unregister(psy->tcd);
unregister_zone:
	if (psy->tzd)
		thermal_zone_device_unregister(psy->tzd);
del_device:
	device_init_wakeup(dev, false);
	device_unregister(dev);
	return err_ptr<struct power_supply>(rc);
}

void devm_power_supply_release(struct device *, void *res)
{
	power_supply_unregister(*static_cast<struct power_supply **>(res));
}

struct power_supply *devm_register(struct device *parent, const struct power_supply_desc *desc,
				   const struct power_supply_config *cfg, bool ws)
{
	auto **ptr = static_cast<struct power_supply **>(
		devres_alloc(devm_power_supply_release, sizeof(void *), GFP_KERNEL));
	if (!ptr)
		return err_ptr<struct power_supply>(-ENOMEM);
	struct power_supply *psy = __power_supply_register(parent, desc, cfg, ws);
	if (IS_ERR(psy)) {
		devres_free(ptr);
		return psy;
	}
	*ptr = psy;
	devres_add(parent, ptr);
	return psy;
}

int match_name(struct device *dev, const void *data)
{
	return !strcmp(dev_psy(dev)->desc->name, static_cast<const char *>(data));
}

int match_parent_node(struct device *dev, const void *data)
{
	return dev->parent && dev->parent->of_node == data;
}

void devm_power_supply_put(struct device *, void *res)
{
	power_supply_put(*static_cast<struct power_supply **>(res));
}

struct am_i_supplied_data {
	struct power_supply *psy;
	unsigned int count;
};

int __power_supply_am_i_supplied(struct device *dev, void *_data)
{
	auto *data = static_cast<am_i_supplied_data *>(_data);
	struct power_supply *epsy = dev_psy(dev);
	union power_supply_propval ret = {};
	if (__power_supply_is_supplied_by(epsy, data->psy)) {
		data->count++;
		if (!epsy->desc->get_property(epsy, POWER_SUPPLY_PROP_ONLINE, &ret))
			return ret.intval;
	}
	return 0;
}

int __power_supply_is_system_supplied(struct device *dev, void *data)
{
	struct power_supply *psy = dev_psy(dev);
	auto *count = static_cast<unsigned int *>(data);
	union power_supply_propval ret = {};
	if (!psy->desc->get_property(psy, POWER_SUPPLY_PROP_SCOPE, &ret) && ret.intval == POWER_SUPPLY_SCOPE_DEVICE)
		return 0;
	(*count)++;
	if (psy->desc->type != POWER_SUPPLY_TYPE_BATTERY &&
	    !psy->desc->get_property(psy, POWER_SUPPLY_PROP_ONLINE, &ret))
		return ret.intval;
	return 0;
}

struct from_supplier_data {
	struct power_supply *psy;
	enum power_supply_property psp;
	union power_supply_propval *val;
};

int __power_supply_get_supplier_property(struct device *dev, void *_data)
{
	struct power_supply *epsy = dev_psy(dev);
	auto *data = static_cast<from_supplier_data *>(_data);
	if (__power_supply_is_supplied_by(epsy, data->psy) && !epsy->desc->get_property(epsy, data->psp, data->val))
		return 1;
	return 0;
}

// Interpolation over (key, value) pairs ordered by falling key.
template <typename T, int T::*key, int T::*value>
int interpolate(const T *table, int len, int input)
{
	int i;
	for (i = 0; i < len; i++)
		if (input > table[i].*key)
			break;
	if (i > 0 && i < len)
		return (table[i - 1].*value - table[i].*value) * (input - table[i].*key) /
			       (table[i - 1].*key - table[i].*key) +
		       table[i].*value;
	if (i == 0)
		return table[0].*value;
	return table[len - 1].*value;
}

// Big-endian (u32, u32) pairs of a property, as a device-managed table.
template <typename T, int T::*first, int T::*second>
T *read_pairs(struct power_supply *psy, const void *prop, int bytes, int *len)
{
	*len = bytes / 8;
	auto *table = static_cast<T *>(devm_kcalloc(&psy->dev, size_t(*len), sizeof(T), GFP_KERNEL));
	if (!table)
		return nullptr;
	const u8 *p = static_cast<const u8 *>(prop);
	for (int i = 0; i < *len; i++, p += 8) {
		table[i].*first = int(get_unaligned_be32(p));
		table[i].*second = int(get_unaligned_be32(p + 4));
	}
	return table;
}

} // namespace

extern "C" {

struct power_supply *power_supply_register(struct device *parent, const struct power_supply_desc *desc,
					   const struct power_supply_config *cfg)
{
	return __power_supply_register(parent, desc, cfg, true);
}
EXPORT_SYMBOL_GPL(power_supply_register);

struct power_supply *power_supply_register_no_ws(struct device *parent, const struct power_supply_desc *desc,
						 const struct power_supply_config *cfg)
{
	return __power_supply_register(parent, desc, cfg, false);
}
EXPORT_SYMBOL_GPL(power_supply_register_no_ws);

struct power_supply *devm_power_supply_register(struct device *parent, const struct power_supply_desc *desc,
						const struct power_supply_config *cfg)
{
	return devm_register(parent, desc, cfg, true);
}
EXPORT_SYMBOL_GPL(devm_power_supply_register);

struct power_supply *devm_power_supply_register_no_ws(struct device *parent, const struct power_supply_desc *desc,
						      const struct power_supply_config *cfg)
{
	return devm_register(parent, desc, cfg, false);
}
EXPORT_SYMBOL_GPL(devm_power_supply_register_no_ws);

void power_supply_unregister(struct power_supply *psy)
{
	WARN_ON(atomic_dec_return(&psy->use_cnt));
	psy->removing = true;
	cancel_work_sync(&psy->changed_work);
	cancel_delayed_work_sync(&psy->deferred_register_work);
	sysfs_remove_link(&psy->dev.kobj, "powers");
	power_supply_remove_triggers(psy);
	if (psy->tcd)
		thermal_cooling_device_unregister(psy->tcd);
	if (psy->tzd)
		thermal_zone_device_unregister(psy->tzd);
	device_init_wakeup(&psy->dev, false);
	device_unregister(&psy->dev);
}
EXPORT_SYMBOL_GPL(power_supply_unregister);

int power_supply_get_property(struct power_supply *psy, enum power_supply_property psp, union power_supply_propval *val)
{
	if (atomic_read(&psy->use_cnt) <= 0)
		return psy->initialized ? -ENODEV : -EAGAIN;
	return psy->desc->get_property(psy, psp, val);
}
EXPORT_SYMBOL_GPL(power_supply_get_property);

int power_supply_set_property(struct power_supply *psy, enum power_supply_property psp,
			      const union power_supply_propval *val)
{
	if (atomic_read(&psy->use_cnt) <= 0 || !psy->desc->set_property)
		return -ENODEV;
	return psy->desc->set_property(psy, psp, val);
}
EXPORT_SYMBOL_GPL(power_supply_set_property);

int power_supply_property_is_writeable(struct power_supply *psy, enum power_supply_property psp)
{
	if (atomic_read(&psy->use_cnt) <= 0 || !psy->desc->property_is_writeable)
		return -ENODEV;
	return psy->desc->property_is_writeable(psy, psp);
}
EXPORT_SYMBOL_GPL(power_supply_property_is_writeable);

void power_supply_external_power_changed(struct power_supply *psy)
{
	if (atomic_read(&psy->use_cnt) <= 0 || !psy->desc->external_power_changed)
		return;
	psy->desc->external_power_changed(psy);
}
EXPORT_SYMBOL_GPL(power_supply_external_power_changed);

int power_supply_set_battery_charged(struct power_supply *psy)
{
	if (atomic_read(&psy->use_cnt) >= 0 && psy->desc->type == POWER_SUPPLY_TYPE_BATTERY && psy->desc->set_charged) {
		psy->desc->set_charged(psy);
		return 0;
	}
	return -EINVAL;
}
EXPORT_SYMBOL_GPL(power_supply_set_battery_charged);

void *power_supply_get_drvdata(struct power_supply *psy)
{
	return psy->drv_data;
}
EXPORT_SYMBOL_GPL(power_supply_get_drvdata);

struct power_supply *power_supply_get_by_name(const char *name)
{
	struct device *dev = class_find_device(power_supply_class, nullptr, name, match_name);
	if (!dev)
		return nullptr;
	struct power_supply *psy = dev_psy(dev);
	atomic_inc(&psy->use_cnt);
	return psy;
}
EXPORT_SYMBOL_GPL(power_supply_get_by_name);

struct power_supply *power_supply_get_by_phandle(struct device_node *np, const char *property)
{
	struct device_node *power_supply_np = of_parse_phandle(np, property, 0);
	if (!power_supply_np)
		return err_ptr<struct power_supply>(-ENODEV);
	struct device *dev = class_find_device(power_supply_class, nullptr, power_supply_np, match_parent_node);
	of_node_put(power_supply_np);
	if (!dev)
		return nullptr;
	struct power_supply *psy = dev_psy(dev);
	atomic_inc(&psy->use_cnt);
	return psy;
}
EXPORT_SYMBOL_GPL(power_supply_get_by_phandle);

struct power_supply *devm_power_supply_get_by_phandle(struct device *dev, const char *property)
{
	if (!dev->of_node)
		return err_ptr<struct power_supply>(-ENODEV);
	auto **ptr =
		static_cast<struct power_supply **>(devres_alloc(devm_power_supply_put, sizeof(void *), GFP_KERNEL));
	if (!ptr)
		return err_ptr<struct power_supply>(-ENOMEM);
	struct power_supply *psy = power_supply_get_by_phandle(dev->of_node, property);
	if (IS_ERR_OR_NULL(psy)) {
		devres_free(ptr);
	} else {
		*ptr = psy;
		devres_add(dev, ptr);
	}
	return psy;
}
EXPORT_SYMBOL_GPL(devm_power_supply_get_by_phandle);

void power_supply_put(struct power_supply *psy)
{
	atomic_dec(&psy->use_cnt);
	put_device(&psy->dev);
}
EXPORT_SYMBOL_GPL(power_supply_put);

int power_supply_am_i_supplied(struct power_supply *psy)
{
	am_i_supplied_data data = {psy, 0};
	int error = class_for_each_device(power_supply_class, nullptr, &data, __power_supply_am_i_supplied);
	dev_dbg(&psy->dev, "%s count %u err %d\n", __func__, data.count, error);
	return data.count ? error : -ENODEV;
}
EXPORT_SYMBOL_GPL(power_supply_am_i_supplied);

int power_supply_is_system_supplied(void)
{
	unsigned int count = 0;
	int error = class_for_each_device(power_supply_class, nullptr, &count, __power_supply_is_system_supplied);
	// No supply that can say: assume mains power.
	return count ? error : 1;
}
EXPORT_SYMBOL_GPL(power_supply_is_system_supplied);

int power_supply_get_property_from_supplier(struct power_supply *psy, enum power_supply_property psp,
					    union power_supply_propval *val)
{
	from_supplier_data data = {psy, psp, val};
	int ret = class_for_each_device(power_supply_class, nullptr, &data, __power_supply_get_supplier_property);
	return ret == 1 ? 0 : -ENODEV;
}
EXPORT_SYMBOL_GPL(power_supply_get_property_from_supplier);

void power_supply_changed(struct power_supply *psy)
{
	dev_dbg(&psy->dev, "%s\n", __func__);
	unsigned long flags;
	spin_lock_irqsave(&psy->changed_lock, flags);
	psy->changed = true;
	spin_unlock_irqrestore(&psy->changed_lock, flags);
	queue_work(system_wq, &psy->changed_work);
}
EXPORT_SYMBOL_GPL(power_supply_changed);

int power_supply_reg_notifier(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&power_supply_notifier, nb);
}
EXPORT_SYMBOL_GPL(power_supply_reg_notifier);

void power_supply_unreg_notifier(struct notifier_block *nb)
{
	atomic_notifier_chain_unregister(&power_supply_notifier, nb);
}
EXPORT_SYMBOL_GPL(power_supply_unreg_notifier);

int power_supply_powers(struct power_supply *psy, struct device *dev)
{
	return sysfs_create_link(&psy->dev.kobj, &dev->kobj, "powers");
}
EXPORT_SYMBOL_GPL(power_supply_powers);

int power_supply_get_battery_info(struct power_supply *psy, struct power_supply_battery_info *info)
{
	info->energy_full_design_uwh = -EINVAL;
	info->charge_full_design_uah = -EINVAL;
	info->voltage_min_design_uv = -EINVAL;
	info->voltage_max_design_uv = -EINVAL;
	info->precharge_current_ua = -EINVAL;
	info->charge_term_current_ua = -EINVAL;
	info->constant_charge_current_max_ua = -EINVAL;
	info->constant_charge_voltage_max_uv = -EINVAL;
	info->factory_internal_resistance_uohm = -EINVAL;
	info->temp_ambient_alert_min = info->temp_alert_min = info->temp_min = int(0x80000000u);
	info->temp_ambient_alert_max = info->temp_alert_max = info->temp_max = 0x7fffffff;
	info->resist_table = nullptr;
	for (int i = 0; i < POWER_SUPPLY_OCV_TEMP_MAX; i++) {
		info->ocv_table[i] = nullptr;
		info->ocv_temp[i] = -EINVAL;
		info->ocv_table_size[i] = -EINVAL;
	}
	if (!psy->of_node) {
		dev_warn(&psy->dev, "%s currently only supports devicetree\n", "power_supply_get_battery_info");
		return -ENXIO;
	}
	struct device_node *battery_np = of_parse_phandle(psy->of_node, "monitored-battery", 0);
	if (!battery_np)
		return -ENODEV;
	const char *value;
	int err = of_property_read_string(battery_np, "compatible", &value);
	if (err)
		goto out_put_node;
	if (strcmp("simple-battery", value)) {
		err = -ENODEV;
		goto out_put_node;
	}
	{
		static constexpr struct {
			const char *name;
			int power_supply_battery_info::*field;
		} u32_props[] = {
			{"energy-full-design-microwatt-hours", &power_supply_battery_info::energy_full_design_uwh},
			{"charge-full-design-microamp-hours", &power_supply_battery_info::charge_full_design_uah},
			{"voltage-min-design-microvolt", &power_supply_battery_info::voltage_min_design_uv},
			{"voltage-max-design-microvolt", &power_supply_battery_info::voltage_max_design_uv},
			{"trickle-charge-current-microamp", &power_supply_battery_info::tricklecharge_current_ua},
			{"precharge-current-microamp", &power_supply_battery_info::precharge_current_ua},
			{"precharge-upper-limit-microvolt", &power_supply_battery_info::precharge_voltage_max_uv},
			{"charge-term-current-microamp", &power_supply_battery_info::charge_term_current_ua},
			{"re-charge-voltage-microvolt", &power_supply_battery_info::charge_restart_voltage_uv},
			{"over-voltage-threshold-microvolt", &power_supply_battery_info::overvoltage_limit_uv},
			{"constant-charge-current-max-microamp",
			 &power_supply_battery_info::constant_charge_current_max_ua},
			{"constant-charge-voltage-max-microvolt",
			 &power_supply_battery_info::constant_charge_voltage_max_uv},
			{"factory-internal-resistance-micro-ohms",
			 &power_supply_battery_info::factory_internal_resistance_uohm},
			{"ambient-celsius", &power_supply_battery_info::temp_ambient_alert_min},
			{"alert-celsius", &power_supply_battery_info::temp_alert_min},
			{"operating-range-celsius", &power_supply_battery_info::temp_min},
		};
		for (unsigned int i = 0; i < ARRAY_SIZE(u32_props); i++) {
			u32 v[2];
			// The last three are (minimum, maximum) pairs, whose
			// maximum field follows the minimum's.
			bool pair = i >= ARRAY_SIZE(u32_props) - 3;
			if (of_property_read_u32_array(battery_np, u32_props[i].name, v, pair ? 2 : 1))
				continue;
			int *field = &(info->*u32_props[i].field);
			field[0] = int(v[0]);
			if (pair)
				field[1] = int(v[1]);
		}
	}
	{
		int len = of_property_count_u32_elems(battery_np, "ocv-capacity-celsius");
		if (len < 0 && len != -EINVAL) {
			err = len;
			goto out_put_node;
		}
		if (len > POWER_SUPPLY_OCV_TEMP_MAX) {
			dev_err(&psy->dev, "Too many temperature values\n");
			err = -EINVAL;
			goto out_put_node;
		}
		if (len > 0)
			of_property_read_u32_array(battery_np, "ocv-capacity-celsius",
						   reinterpret_cast<u32 *>(info->ocv_temp), size_t(len));
		for (int index = 0; index < len; index++) {
			char propname[32];
			snprintf(propname, sizeof(propname), "ocv-capacity-table-%d", index);
			int size = 0;
			const void *list = of_get_property(battery_np, propname, &size);
			if (!list || !size) {
				dev_err(&psy->dev, "failed to get %s\n", propname);
				power_supply_put_battery_info(psy, info);
				err = -EINVAL;
				goto out_put_node;
			}
			info->ocv_table[index] =
				read_pairs<power_supply_battery_ocv_table, &power_supply_battery_ocv_table::ocv,
					   &power_supply_battery_ocv_table::capacity>(psy, list, size,
										      &info->ocv_table_size[index]);
			if (!info->ocv_table[index]) {
				power_supply_put_battery_info(psy, info);
				err = -ENOMEM;
				goto out_put_node;
			}
		}
		int size = 0;
		const void *list = of_get_property(battery_np, "resistance-temp-table", &size);
		if (!list || !size) {
			err = 0;
			goto out_put_node;
		}
		info->resist_table =
			read_pairs<power_supply_resistance_temp_table, &power_supply_resistance_temp_table::temp,
				   &power_supply_resistance_temp_table::resistance>(psy, list, size,
										    &info->resist_table_size);
		if (!info->resist_table) {
			power_supply_put_battery_info(psy, info);
			err = -ENOMEM;
			goto out_put_node;
		}
		err = 0;
	}
out_put_node:
	of_node_put(battery_np);
	return err;
}
EXPORT_SYMBOL_GPL(power_supply_get_battery_info);

void power_supply_put_battery_info(struct power_supply *psy, struct power_supply_battery_info *info)
{
	for (int i = 0; i < POWER_SUPPLY_OCV_TEMP_MAX; i++) {
		if (info->ocv_table[i])
			devm_kfree(&psy->dev, info->ocv_table[i]);
		info->ocv_table[i] = nullptr;
	}
	if (info->resist_table)
		devm_kfree(&psy->dev, info->resist_table);
	info->resist_table = nullptr;
}
EXPORT_SYMBOL_GPL(power_supply_put_battery_info);

int power_supply_ocv2cap_simple(const struct power_supply_battery_ocv_table *table, int table_len, int ocv)
{
	return interpolate<power_supply_battery_ocv_table, &power_supply_battery_ocv_table::ocv,
			   &power_supply_battery_ocv_table::capacity>(table, table_len, ocv);
}
EXPORT_SYMBOL_GPL(power_supply_ocv2cap_simple);

int power_supply_temp2resist_simple(const struct power_supply_resistance_temp_table *table, int table_len, int temp)
{
	return interpolate<power_supply_resistance_temp_table, &power_supply_resistance_temp_table::temp,
			   &power_supply_resistance_temp_table::resistance>(table, table_len, temp);
}
EXPORT_SYMBOL_GPL(power_supply_temp2resist_simple);

struct power_supply_battery_ocv_table *power_supply_find_ocv2cap_table(struct power_supply_battery_info *info, int temp,
								       int *table_len)
{
	if (!info->ocv_table[0])
		return nullptr;
	int best_index = 0, best_delta = -1;
	for (int i = 0; i < POWER_SUPPLY_OCV_TEMP_MAX && info->ocv_table[i]; i++) {
		int delta = temp > info->ocv_temp[i] ? temp - info->ocv_temp[i] : info->ocv_temp[i] - temp;
		if (best_delta < 0 || delta < best_delta) {
			best_delta = delta;
			best_index = i;
		}
	}
	*table_len = info->ocv_table_size[best_index];
	return info->ocv_table[best_index];
}
EXPORT_SYMBOL_GPL(power_supply_find_ocv2cap_table);

int power_supply_batinfo_ocv2cap(struct power_supply_battery_info *info, int ocv, int temp)
{
	int table_len;
	struct power_supply_battery_ocv_table *table = power_supply_find_ocv2cap_table(info, temp, &table_len);
	if (!table)
		return -EINVAL;
	return power_supply_ocv2cap_simple(table, table_len, ocv);
}
EXPORT_SYMBOL_GPL(power_supply_batinfo_ocv2cap);

int power_supply_class_init(void)
{
	if (power_supply_class)
		return 0;
	psy_tzd_ops.get_temp = power_supply_read_temp;
	psy_tcd_ops.get_max_state = ps_get_max_charge_cntl_limit;
	psy_tcd_ops.get_cur_state = ps_get_cur_charge_cntl_limit;
	psy_tcd_ops.set_cur_state = ps_set_cur_charge_cntl_limit;
	power_supply_class = class_create(nullptr, "power_supply");
	if (IS_ERR(power_supply_class)) {
		long err = PTR_ERR(power_supply_class);
		power_supply_class = nullptr;
		return int(err);
	}
	power_supply_class->dev_uevent = power_supply_uevent;
	power_supply_init_attrs(&power_supply_dev_type);
	return 0;
}
subsys_initcall(power_supply_class_init);

} // extern "C"
