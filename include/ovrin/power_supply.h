// Power supplies: batteries, chargers and mains adapters as devices of the
// class "power_supply", their properties as sysfs files and uevent
// variables, the supplies they feed, change events and LED triggers.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

struct device_node;
struct fwnode_handle;
struct led_trigger;
struct notifier_block;
struct thermal_cooling_device;
struct thermal_zone_device;

enum power_supply_property {
	POWER_SUPPLY_PROP_STATUS = 0,
	POWER_SUPPLY_PROP_ONLINE = 4,
	POWER_SUPPLY_PROP_CHARGE_CONTROL_LIMIT = 33,
	POWER_SUPPLY_PROP_CHARGE_CONTROL_LIMIT_MAX = 34,
	POWER_SUPPLY_PROP_CAPACITY = 46,
	POWER_SUPPLY_PROP_TEMP = 51,
	POWER_SUPPLY_PROP_TYPE = 63,
	POWER_SUPPLY_PROP_USB_TYPE = 64,
	POWER_SUPPLY_PROP_SCOPE = 65,
	POWER_SUPPLY_PROP_MODEL_NAME = 72,
	POWER_SUPPLY_PROP_MANUFACTURER = 73,
	POWER_SUPPLY_PROP_SERIAL_NUMBER = 74,
	POWER_SUPPLY_PROP_COUNT = 75,
};

enum power_supply_type {
	POWER_SUPPLY_TYPE_UNKNOWN = 0,
	POWER_SUPPLY_TYPE_BATTERY,
	POWER_SUPPLY_TYPE_UPS,
	POWER_SUPPLY_TYPE_MAINS,
	POWER_SUPPLY_TYPE_USB,
	POWER_SUPPLY_TYPE_USB_DCP,
	POWER_SUPPLY_TYPE_USB_CDP,
	POWER_SUPPLY_TYPE_USB_ACA,
	POWER_SUPPLY_TYPE_USB_TYPE_C,
	POWER_SUPPLY_TYPE_USB_PD,
	POWER_SUPPLY_TYPE_USB_PD_DRP,
	POWER_SUPPLY_TYPE_APPLE_BRICK_ID,
	POWER_SUPPLY_TYPE_WIRELESS,
};

enum power_supply_usb_type {
	POWER_SUPPLY_USB_TYPE_UNKNOWN = 0,
	POWER_SUPPLY_USB_TYPE_SDP,
	POWER_SUPPLY_USB_TYPE_DCP,
	POWER_SUPPLY_USB_TYPE_CDP,
	POWER_SUPPLY_USB_TYPE_ACA,
	POWER_SUPPLY_USB_TYPE_C,
	POWER_SUPPLY_USB_TYPE_PD,
	POWER_SUPPLY_USB_TYPE_PD_DRP,
	POWER_SUPPLY_USB_TYPE_PD_PPS,
	POWER_SUPPLY_USB_TYPE_APPLE_BRICK_ID,
};

enum {
	POWER_SUPPLY_STATUS_UNKNOWN = 0,
	POWER_SUPPLY_STATUS_CHARGING,
	POWER_SUPPLY_STATUS_DISCHARGING,
	POWER_SUPPLY_STATUS_NOT_CHARGING,
	POWER_SUPPLY_STATUS_FULL,
};

enum {
	POWER_SUPPLY_SCOPE_UNKNOWN = 0,
	POWER_SUPPLY_SCOPE_SYSTEM,
	POWER_SUPPLY_SCOPE_DEVICE,
};

// Event of the power-supply notifier chain; the data is the supply.
#define PSY_EVENT_PROP_CHANGED 0

union power_supply_propval {
	int intval;
	const char *strval;
};

struct power_supply;

struct power_supply_desc {
	const char *name;
	enum power_supply_type type;
	const enum power_supply_usb_type *usb_types;
	size_t num_usb_types;
	const enum power_supply_property *properties;
	size_t num_properties;
	int (*get_property)(struct power_supply *psy, enum power_supply_property psp, union power_supply_propval *val);
	int (*set_property)(struct power_supply *psy, enum power_supply_property psp,
			    const union power_supply_propval *val);
	int (*property_is_writeable)(struct power_supply *psy, enum power_supply_property psp);
	void (*external_power_changed)(struct power_supply *psy);
	void (*set_charged)(struct power_supply *psy);
	bool no_thermal;
	int use_for_apm;
};

struct power_supply_config {
	struct device_node *of_node;
	struct fwnode_handle *fwnode;
	void *drv_data;
	const struct attribute_group **attr_grp;
	char **supplied_to;
	size_t num_supplicants;
};

struct power_supply {
	const struct power_supply_desc *desc;
	char **supplied_to;
	size_t num_supplicants;
	char **supplied_from;
	size_t num_supplies;
	struct device_node *of_node;
	void *drv_data;
	struct device dev;
	struct work_struct changed_work;
	struct delayed_work deferred_register_work;
	spinlock_t changed_lock;
	bool changed;
	bool initialized;
	bool removing;
	atomic_t use_cnt;
	struct thermal_zone_device *tzd;
	struct thermal_cooling_device *tcd;
	struct led_trigger *charging_full_trig;
	char *charging_full_trig_name;
	struct led_trigger *charging_trig;
	char *charging_trig_name;
	struct led_trigger *full_trig;
	char *full_trig_name;
	struct led_trigger *online_trig;
	char *online_trig_name;
	struct led_trigger *charging_blink_full_solid_trig;
	char *charging_blink_full_solid_trig_name;
};

struct power_supply_battery_ocv_table {
	int ocv;
	int capacity;
};

struct power_supply_resistance_temp_table {
	int temp;
	int resistance;
};

#define POWER_SUPPLY_OCV_TEMP_MAX 20

struct power_supply_battery_info {
	int energy_full_design_uwh;
	int charge_full_design_uah;
	int voltage_min_design_uv;
	int voltage_max_design_uv;
	int tricklecharge_current_ua;
	int precharge_current_ua;
	int precharge_voltage_max_uv;
	int charge_term_current_ua;
	int charge_restart_voltage_uv;
	int overvoltage_limit_uv;
	int constant_charge_current_max_ua;
	int constant_charge_voltage_max_uv;
	int factory_internal_resistance_uohm;
	int ocv_temp[POWER_SUPPLY_OCV_TEMP_MAX];
	int temp_ambient_alert_min;
	int temp_ambient_alert_max;
	int temp_alert_min;
	int temp_alert_max;
	int temp_min;
	int temp_max;
	struct power_supply_battery_ocv_table *ocv_table[POWER_SUPPLY_OCV_TEMP_MAX];
	int ocv_table_size[POWER_SUPPLY_OCV_TEMP_MAX];
	struct power_supply_resistance_temp_table *resist_table;
	int resist_table_size;
};

__BEGIN_DECLS
extern struct class_ *power_supply_class;

int power_supply_class_init(void);
struct power_supply *power_supply_register(struct device *parent, const struct power_supply_desc *desc,
					   const struct power_supply_config *cfg);
struct power_supply *power_supply_register_no_ws(struct device *parent, const struct power_supply_desc *desc,
						 const struct power_supply_config *cfg);
struct power_supply *devm_power_supply_register(struct device *parent, const struct power_supply_desc *desc,
						const struct power_supply_config *cfg);
struct power_supply *devm_power_supply_register_no_ws(struct device *parent, const struct power_supply_desc *desc,
						      const struct power_supply_config *cfg);
void power_supply_unregister(struct power_supply *psy);

int power_supply_get_property(struct power_supply *psy, enum power_supply_property psp,
			      union power_supply_propval *val);
int power_supply_set_property(struct power_supply *psy, enum power_supply_property psp,
			      const union power_supply_propval *val);
int power_supply_property_is_writeable(struct power_supply *psy, enum power_supply_property psp);
void power_supply_external_power_changed(struct power_supply *psy);
int power_supply_set_battery_charged(struct power_supply *psy);
void *power_supply_get_drvdata(struct power_supply *psy);

struct power_supply *power_supply_get_by_name(const char *name);
struct power_supply *power_supply_get_by_phandle(struct device_node *np, const char *property);
struct power_supply *devm_power_supply_get_by_phandle(struct device *dev, const char *property);
void power_supply_put(struct power_supply *psy);

int power_supply_am_i_supplied(struct power_supply *psy);
int power_supply_is_system_supplied(void);
int power_supply_get_property_from_supplier(struct power_supply *psy, enum power_supply_property psp,
					    union power_supply_propval *val);
void power_supply_changed(struct power_supply *psy);
int power_supply_reg_notifier(struct notifier_block *nb);
void power_supply_unreg_notifier(struct notifier_block *nb);
int power_supply_powers(struct power_supply *psy, struct device *dev);

int power_supply_get_battery_info(struct power_supply *psy, struct power_supply_battery_info *info);
void power_supply_put_battery_info(struct power_supply *psy, struct power_supply_battery_info *info);
int power_supply_ocv2cap_simple(const struct power_supply_battery_ocv_table *table, int table_len, int ocv);
struct power_supply_battery_ocv_table *power_supply_find_ocv2cap_table(struct power_supply_battery_info *info, int temp,
								       int *table_len);
int power_supply_batinfo_ocv2cap(struct power_supply_battery_info *info, int ocv, int temp);
int power_supply_temp2resist_simple(const struct power_supply_resistance_temp_table *table, int table_len, int temp);

// The class's sysfs files and uevent variables, and its LED triggers.
extern struct device_type power_supply_dev_type;
void power_supply_init_attrs(struct device_type *dev_type);
int power_supply_uevent(struct device *dev, struct kobj_uevent_env *env);
int power_supply_create_triggers(struct power_supply *psy);
void power_supply_remove_triggers(struct power_supply *psy);
void power_supply_update_leds(struct power_supply *psy);
__END_DECLS
