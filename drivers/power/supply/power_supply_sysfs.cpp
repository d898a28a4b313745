// A power supply's properties as files (one per property it lists, named
// in lower case) and as "POWER_SUPPLY_<NAME>=" uevent variables: enums as
// their text (values off the table as numbers), strings and numbers as
// they are.  The table is filled once as the class starts.
#include <ovrin/ctype.h>
#include <ovrin/device.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/kobject.h>
#include <ovrin/kstrtox.h>
#include <ovrin/power_supply.h>
#include <ovrin/printk.h>
#include <ovrin/ratelimit.h>
#include <ovrin/string.h>

extern "C" {
// Filled in by power_supply_init_attrs, which keeps it out of the
// initialised data.
constinit struct device_type power_supply_dev_type;
}

namespace {

// A driver without data, or failing, fails every poll of the file: both
// messages are rate limited.
void failed_report_err(struct device *dev, const char *name, int err)
{
	static constinit struct ratelimit_state rs =
		RATELIMIT_STATE_INIT(DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	if (__ratelimit(&rs))
		dev_err(dev, "driver failed to report `%s' property: %d\n", name, err);
}

struct power_supply_attr {
	const char *prop_name;
	char attr_name[32];
	struct device_attribute dev_attr;
	const char *const *text_values;
	int text_values_len;
};

// Names by property number.
const char *const prop_names[POWER_SUPPLY_PROP_COUNT] = {
	"STATUS",
	"CHARGE_TYPE",
	"HEALTH",
	"PRESENT",
	"ONLINE",
	"AUTHENTIC",
	"TECHNOLOGY",
	"CYCLE_COUNT",
	"VOLTAGE_MAX",
	"VOLTAGE_MIN",
	"VOLTAGE_MAX_DESIGN",
	"VOLTAGE_MIN_DESIGN",
	"VOLTAGE_NOW",
	"VOLTAGE_AVG",
	"VOLTAGE_OCV",
	"VOLTAGE_BOOT",
	"CURRENT_MAX",
	"CURRENT_NOW",
	"CURRENT_AVG",
	"CURRENT_BOOT",
	"POWER_NOW",
	"POWER_AVG",
	"CHARGE_FULL_DESIGN",
	"CHARGE_EMPTY_DESIGN",
	"CHARGE_FULL",
	"CHARGE_EMPTY",
	"CHARGE_NOW",
	"CHARGE_AVG",
	"CHARGE_COUNTER",
	"CONSTANT_CHARGE_CURRENT",
	"CONSTANT_CHARGE_CURRENT_MAX",
	"CONSTANT_CHARGE_VOLTAGE",
	"CONSTANT_CHARGE_VOLTAGE_MAX",
	"CHARGE_CONTROL_LIMIT",
	"CHARGE_CONTROL_LIMIT_MAX",
	"CHARGE_CONTROL_START_THRESHOLD",
	"CHARGE_CONTROL_END_THRESHOLD",
	"INPUT_CURRENT_LIMIT",
	"INPUT_VOLTAGE_LIMIT",
	"INPUT_POWER_LIMIT",
	"ENERGY_FULL_DESIGN",
	"ENERGY_EMPTY_DESIGN",
	"ENERGY_FULL",
	"ENERGY_EMPTY",
	"ENERGY_NOW",
	"ENERGY_AVG",
	"CAPACITY",
	"CAPACITY_ALERT_MIN",
	"CAPACITY_ALERT_MAX",
	"CAPACITY_ERROR_MARGIN",
	"CAPACITY_LEVEL",
	"TEMP",
	"TEMP_MAX",
	"TEMP_MIN",
	"TEMP_ALERT_MIN",
	"TEMP_ALERT_MAX",
	"TEMP_AMBIENT",
	"TEMP_AMBIENT_ALERT_MIN",
	"TEMP_AMBIENT_ALERT_MAX",
	"TIME_TO_EMPTY_NOW",
	"TIME_TO_EMPTY_AVG",
	"TIME_TO_FULL_NOW",
	"TIME_TO_FULL_AVG",
	"TYPE",
	"USB_TYPE",
	"SCOPE",
	"PRECHARGE_CURRENT",
	"CHARGE_TERM_CURRENT",
	"CALIBRATE",
	"MANUFACTURE_YEAR",
	"MANUFACTURE_MONTH",
	"MANUFACTURE_DAY",
	"MODEL_NAME",
	"MANUFACTURER",
	"SERIAL_NUMBER",
};

const char *const status_text[] = {"Unknown", "Charging", "Discharging", "Not charging", "Full"};
const char *const charge_type_text[] = {"Unknown",  "N/A",	"Trickle", "Fast",
					"Standard", "Adaptive", "Custom",  "Long Life"};
const char *const health_text[] = {"Unknown",
				   "Good",
				   "Overheat",
				   "Dead",
				   "Over voltage",
				   "Unspecified failure",
				   "Cold",
				   "Watchdog timer expire",
				   "Safety timer expire",
				   "Over current",
				   "Calibration required",
				   "Warm",
				   "Cool",
				   "Hot"};
const char *const technology_text[] = {"Unknown", "NiMH", "Li-ion", "Li-poly", "LiFe", "NiCd", "LiMn"};
const char *const capacity_level_text[] = {"Unknown", "Critical", "Low", "Normal", "High", "Full"};
const char *const type_text[] = {"Unknown", "Battery", "UPS",	 "Mains",      "USB",	  "USB_DCP", "USB_CDP",
				 "USB_ACA", "USB_C",   "USB_PD", "USB_PD_DRP", "BrickID", "Wireless"};
const char *const scope_text[] = {"Unknown", "System", "Device"};
const char *const usb_type_text[] = {"Unknown", "SDP", "DCP", "CDP", "ACA", "C", "PD", "PD_DRP", "PD_PPS", "BrickID"};

struct text_table {
	u8 prop;
	u8 len;
	const char *const *texts;
};

constexpr text_table text_tables[] = {
	{0, ARRAY_SIZE(status_text), status_text},
	{1, ARRAY_SIZE(charge_type_text), charge_type_text},
	{2, ARRAY_SIZE(health_text), health_text},
	{6, ARRAY_SIZE(technology_text), technology_text},
	{50, ARRAY_SIZE(capacity_level_text), capacity_level_text},
	{POWER_SUPPLY_PROP_TYPE, ARRAY_SIZE(type_text), type_text},
	{POWER_SUPPLY_PROP_SCOPE, ARRAY_SIZE(scope_text), scope_text},
};

constinit struct power_supply_attr power_supply_attrs[POWER_SUPPLY_PROP_COUNT];
constinit struct attribute *__power_supply_attrs[POWER_SUPPLY_PROP_COUNT + 1];
constinit struct attribute_group power_supply_attr_group;
constinit const struct attribute_group *power_supply_attr_groups[2];

struct power_supply_attr *to_ps_attr(struct device_attribute *attr)
{
	return container_of(attr, struct power_supply_attr, dev_attr);
}

enum power_supply_property dev_attr_psp(struct device_attribute *attr)
{
	return static_cast<enum power_supply_property>(to_ps_attr(attr) - power_supply_attrs);
}

ssize_t power_supply_show_usb_type(struct device *dev, const struct power_supply_desc *desc,
				   union power_supply_propval *value, char *buf)
{
	ssize_t count = 0;
	bool match = false;
	for (size_t i = 0; i < desc->num_usb_types; i++) {
		enum power_supply_usb_type usb_type = desc->usb_types[i];
		if (unsigned(usb_type) >= ARRAY_SIZE(usb_type_text))
			continue;
		if (value->intval == int(usb_type)) {
			count += sysfs_emit_at(buf, int(count), "[%s] ", usb_type_text[usb_type]);
			match = true;
		} else {
			count += sysfs_emit_at(buf, int(count), "%s ", usb_type_text[usb_type]);
		}
	}
	if (!match) {
		dev_warn(dev, "driver reporting unsupported connected type\n");
		return -EINVAL;
	}
	if (count)
		buf[count - 1] = '\n';
	return count;
}

ssize_t power_supply_show_property(struct device *dev, struct device_attribute *attr, char *buf)
{
	struct power_supply *psy = static_cast<struct power_supply *>(dev_get_drvdata(dev));
	struct power_supply_attr *ps_attr = to_ps_attr(attr);
	enum power_supply_property psp = dev_attr_psp(attr);
	union power_supply_propval value;
	if (psp == POWER_SUPPLY_PROP_TYPE) {
		value.intval = psy->desc->type;
	} else {
		int ret = power_supply_get_property(psy, psp, &value);
		if (ret < 0) {
			// No device and still registering are said by the
			// code alone.
			if (ret == -ENODATA)
				pr_debug_ratelimited("driver has no data for `%s' property\n", attr->attr.name);
			else if (ret != -ENODEV && ret != -EAGAIN)
				failed_report_err(dev, attr->attr.name, ret);
			return ret;
		}
	}
	if (ps_attr->text_values_len > 0 && value.intval >= 0 && value.intval < ps_attr->text_values_len)
		return sysfs_emit(buf, "%s\n", ps_attr->text_values[value.intval]);
	switch (psp) {
	case POWER_SUPPLY_PROP_USB_TYPE:
		return power_supply_show_usb_type(dev, psy->desc, &value, buf);
	case POWER_SUPPLY_PROP_MODEL_NAME:
	case POWER_SUPPLY_PROP_MANUFACTURER:
	case POWER_SUPPLY_PROP_SERIAL_NUMBER:
		return sysfs_emit(buf, "%s\n", value.strval);
	default:
		return sysfs_emit(buf, "%d\n", value.intval);
	}
}

ssize_t power_supply_store_property(struct device *dev, struct device_attribute *attr, const char *buf, size_t count)
{
	struct power_supply *psy = static_cast<struct power_supply *>(dev_get_drvdata(dev));
	struct power_supply_attr *ps_attr = to_ps_attr(attr);
	int ret = -EINVAL;
	if (ps_attr->text_values_len > 0)
		ret = __sysfs_match_string(ps_attr->text_values, size_t(ps_attr->text_values_len), buf);
	if (ret < 0) {
		long long_val;
		ret = kstrtol(buf, 10, &long_val);
		if (ret < 0)
			return ret;
		ret = int(long_val);
	}
	union power_supply_propval value;
	value.intval = ret;
	ret = power_supply_set_property(psy, dev_attr_psp(attr), &value);
	return ret < 0 ? ret : ssize_t(count);
}

umode_t power_supply_attr_is_visible(struct kobject *kobj, struct attribute *, int attrno)
{
	struct power_supply *psy = static_cast<struct power_supply *>(dev_get_drvdata(kobj_to_dev(kobj)));
	if (!power_supply_attrs[attrno].prop_name)
		return 0;
	if (attrno == POWER_SUPPLY_PROP_TYPE)
		return 0444;
	for (size_t i = 0; i < psy->desc->num_properties; i++) {
		enum power_supply_property property = psy->desc->properties[i];
		if (int(property) != attrno)
			continue;
		if (psy->desc->property_is_writeable && psy->desc->property_is_writeable(psy, property) > 0)
			return 0644;
		return 0444;
	}
	return 0;
}

int add_prop_uevent(struct device *dev, struct kobj_uevent_env *env, enum power_supply_property prop, char *prop_buf)
{
	struct power_supply_attr *pwr_attr = &power_supply_attrs[prop];
	ssize_t ret = power_supply_show_property(dev, &pwr_attr->dev_attr, prop_buf);
	if (ret == -ENODEV || ret == -ENODATA)
		return 0;
	if (ret < 0)
		return int(ret);
	if (char *line = strchr(prop_buf, '\n'))
		*line = 0;
	return add_uevent_var(env, "POWER_SUPPLY_%s=%s", pwr_attr->prop_name, prop_buf);
}

} // namespace

extern "C" {

void power_supply_init_attrs(struct device_type *dev_type)
{
	dev_type->groups = power_supply_attr_groups;
	power_supply_attr_groups[0] = &power_supply_attr_group;
	power_supply_attr_group.attrs = __power_supply_attrs;
	power_supply_attr_group.is_visible = power_supply_attr_is_visible;
	for (const text_table &t : text_tables) {
		power_supply_attrs[t.prop].text_values = t.texts;
		power_supply_attrs[t.prop].text_values_len = t.len;
	}
	for (int i = 0; i < POWER_SUPPLY_PROP_COUNT; i++) {
		struct power_supply_attr *attr = &power_supply_attrs[i];
		attr->prop_name = prop_names[i];
		if (!attr->prop_name) {
			pr_warn("%s: Property %d skipped because is is missing from power_supply_attrs\n", __func__, i);
			sprintf(attr->attr_name, "_err_%d", i);
		} else {
			for (int c = 0; attr->prop_name[c] && c < 31; c++)
				attr->attr_name[c] = char(tolower(attr->prop_name[c]));
		}
		attr->dev_attr.attr.name = attr->attr_name;
		attr->dev_attr.attr.mode = 0644;
		attr->dev_attr.show = power_supply_show_property;
		attr->dev_attr.store = power_supply_store_property;
		__power_supply_attrs[i] = &attr->dev_attr.attr;
	}
}

int power_supply_uevent(struct device *dev, struct kobj_uevent_env *env)
{
	struct power_supply *psy = static_cast<struct power_supply *>(dev_get_drvdata(dev));
	if (!psy || !psy->desc) {
		dev_dbg(dev, "No power supply yet\n");
		return 0;
	}
	int ret = add_uevent_var(env, "POWER_SUPPLY_NAME=%s", psy->desc->name);
	if (ret)
		return ret;
	char *prop_buf = reinterpret_cast<char *>(get_zeroed_page(GFP_KERNEL));
	if (!prop_buf)
		return -ENOMEM;
	ret = add_prop_uevent(dev, env, POWER_SUPPLY_PROP_TYPE, prop_buf);
	for (size_t j = 0; !ret && j < psy->desc->num_properties; j++)
		ret = add_prop_uevent(dev, env, psy->desc->properties[j], prop_buf);
	free_page(reinterpret_cast<unsigned long>(prop_buf));
	return ret;
}

} // extern "C"
