// Thermal zones, cooling devices and governors: a zone reads a sensor and
// walks its trip points; a governor decides how hard the cooling devices
// bound to a passed trip work; a critical trip powers the board off.
// Temperatures are millidegrees Celsius, delays milliseconds.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/idr.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

#define THERMAL_TYPE_SIZE 20
#define THERMAL_NAME_LENGTH 20
#define THERMAL_MAX_TRIPS 12
#define THERMAL_TEMP_UNREAD (-274000)
#define THERMAL_NO_TRIP (-1)
#define THERMAL_STATE_UNLIMITED (~0UL)
#define THERMAL_STATE_NONE (~0UL)
#define THERMAL_WEIGHT_DEFAULT 0

enum thermal_trip_type {
	THERMAL_TRIP_ACTIVE = 0,
	THERMAL_TRIP_PASSIVE,
	THERMAL_TRIP_HOT,
	THERMAL_TRIP_CRITICAL,
};

enum thermal_device_mode {
	THERMAL_DEVICE_DISABLED = 0,
	THERMAL_DEVICE_ENABLED,
};

enum thermal_trend {
	THERMAL_TREND_STABLE,
	THERMAL_TREND_RAISING,
	THERMAL_TREND_DROPPING,
	THERMAL_TREND_RAISE_FULL,
	THERMAL_TREND_DROP_FULL,
};

enum thermal_notify_event {
	THERMAL_EVENT_UNSPECIFIED,
	THERMAL_EVENT_TEMP_SAMPLE,
	THERMAL_TRIP_VIOLATED,
	THERMAL_TRIP_CHANGED,
	THERMAL_DEVICE_DOWN,
	THERMAL_DEVICE_UP,
	THERMAL_DEVICE_POWER_CAPABILITY_CHANGED,
	THERMAL_TABLE_CHANGED,
	THERMAL_EVENT_KEEP_ALIVE,
};

struct thermal_zone_device;
struct thermal_cooling_device;
struct device_node;

struct thermal_zone_device_ops {
	int (*bind)(struct thermal_zone_device *tz, struct thermal_cooling_device *cdev);
	int (*unbind)(struct thermal_zone_device *tz, struct thermal_cooling_device *cdev);
	int (*get_temp)(struct thermal_zone_device *tz, int *temp);
	int (*set_trips)(struct thermal_zone_device *tz, int low, int high);
	int (*change_mode)(struct thermal_zone_device *tz, enum thermal_device_mode mode);
	int (*get_trip_type)(struct thermal_zone_device *tz, int trip, enum thermal_trip_type *type);
	int (*get_trip_temp)(struct thermal_zone_device *tz, int trip, int *temp);
	int (*set_trip_temp)(struct thermal_zone_device *tz, int trip, int temp);
	int (*get_trip_hyst)(struct thermal_zone_device *tz, int trip, int *hyst);
	int (*set_trip_hyst)(struct thermal_zone_device *tz, int trip, int hyst);
	int (*get_crit_temp)(struct thermal_zone_device *tz, int *temp);
	int (*set_emul_temp)(struct thermal_zone_device *tz, int temp);
	int (*get_trend)(struct thermal_zone_device *tz, int trip, enum thermal_trend *trend);
	int (*notify)(struct thermal_zone_device *tz, int trip, enum thermal_trip_type type);
};

struct thermal_cooling_device_ops {
	int (*get_max_state)(struct thermal_cooling_device *cdev, unsigned long *state);
	int (*get_cur_state)(struct thermal_cooling_device *cdev, unsigned long *state);
	int (*set_cur_state)(struct thermal_cooling_device *cdev, unsigned long state);
	int (*get_requested_power)(struct thermal_cooling_device *cdev, u32 *power);
	int (*state2power)(struct thermal_cooling_device *cdev, unsigned long state, u32 *power);
	int (*power2state)(struct thermal_cooling_device *cdev, u32 power, unsigned long *state);
};

struct cooling_dev_stats;

struct thermal_cooling_device {
	int id;
	char *type;
	struct device device;
	struct device_node *np;
	void *devdata;
	struct cooling_dev_stats *stats;
	const struct thermal_cooling_device_ops *ops;
	bool updated;
	struct mutex lock;
	struct list_head thermal_instances;
	struct list_head node;
};

struct thermal_bind_params {
	struct thermal_cooling_device *cdev;
	int weight;
	int trip_mask;
	unsigned long *binding_limits;
	int (*match)(struct thermal_zone_device *tz, struct thermal_cooling_device *cdev);
};

struct thermal_zone_params {
	char governor_name[THERMAL_NAME_LENGTH];
	bool no_hwmon;
	int num_tbps;
	struct thermal_bind_params *tbp;
	u32 sustainable_power;
	s32 k_po;
	s32 k_pu;
	s32 k_i;
	s32 k_d;
	s32 integral_cutoff;
	int slope;
	int offset;
};

struct thermal_attr {
	struct device_attribute attr;
	char name[THERMAL_NAME_LENGTH];
};

struct thermal_governor;

struct thermal_zone_device {
	int id;
	char type[THERMAL_TYPE_SIZE];
	struct device device;
	struct attribute_group trips_attribute_group;
	struct thermal_attr *trip_temp_attrs;
	struct thermal_attr *trip_type_attrs;
	struct thermal_attr *trip_hyst_attrs;
	enum thermal_device_mode mode;
	void *devdata;
	int trips;
	unsigned long trips_disabled;
	int passive_delay;
	int polling_delay;
	int temperature;
	int last_temperature;
	int emul_temperature;
	int passive;
	int prev_low_trip;
	int prev_high_trip;
	unsigned int forced_passive;
	atomic_t need_update;
	struct thermal_zone_device_ops *ops;
	struct thermal_zone_params *tzp;
	struct thermal_governor *governor;
	void *governor_data;
	struct list_head thermal_instances;
	struct ida ida;
	struct mutex lock;
	struct list_head node;
	struct delayed_work poll_queue;
	enum thermal_notify_event notify_event;
};

struct thermal_governor {
	char name[THERMAL_NAME_LENGTH];
	int (*bind_to_tz)(struct thermal_zone_device *tz);
	void (*unbind_from_tz)(struct thermal_zone_device *tz);
	int (*throttle)(struct thermal_zone_device *tz, int trip);
	struct list_head governor_list;
};

// One binding of a cooling device to a trip of a zone.
struct thermal_instance {
	int id;
	char name[THERMAL_NAME_LENGTH];
	struct thermal_zone_device *tz;
	struct thermal_cooling_device *cdev;
	int trip;
	bool initialized;
	unsigned long upper;
	unsigned long lower;
	unsigned long target;
	char attr_name[THERMAL_NAME_LENGTH];
	struct device_attribute attr;
	char weight_attr_name[THERMAL_NAME_LENGTH];
	struct device_attribute weight_attr;
	struct list_head tz_node;
	struct list_head cdev_node;
	unsigned int weight;
};

// Sensor operations of a device-tree zone: each gets the sensor's data.
struct thermal_zone_of_device_ops {
	int (*get_temp)(void *data, int *temp);
	int (*get_trend)(void *data, int trip, enum thermal_trend *trend);
	int (*set_trips)(void *data, int low, int high);
	int (*set_emul_temp)(void *data, int temp);
	int (*set_trip_temp)(void *data, int trip, int temp);
};

struct thermal_trip {
	struct device_node *np;
	int temperature;
	int hysteresis;
	enum thermal_trip_type type;
};

__BEGIN_DECLS
struct thermal_zone_device *thermal_zone_device_register(const char *type, int trips, int mask, void *devdata,
							 struct thermal_zone_device_ops *ops,
							 struct thermal_zone_params *tzp, int passive_delay,
							 int polling_delay);
void thermal_zone_device_unregister(struct thermal_zone_device *tz);
int thermal_zone_device_enable(struct thermal_zone_device *tz);
int thermal_zone_device_disable(struct thermal_zone_device *tz);
int thermal_zone_device_is_enabled(struct thermal_zone_device *tz);
int thermal_zone_device_set_mode(struct thermal_zone_device *tz, enum thermal_device_mode mode);
void thermal_zone_device_update(struct thermal_zone_device *tz, enum thermal_notify_event event);
void thermal_notify_framework(struct thermal_zone_device *tz, int trip);

struct thermal_zone_device *thermal_zone_get_zone_by_name(const char *name);
struct thermal_zone_device *thermal_zone_get_by_id(int id);
int for_each_thermal_zone(int (*cb)(struct thermal_zone_device *, void *), void *data);
int for_each_thermal_cooling_device(int (*cb)(struct thermal_cooling_device *, void *), void *data);
int for_each_thermal_governor(int (*cb)(struct thermal_governor *, void *), void *data);

int thermal_zone_get_temp(struct thermal_zone_device *tz, int *temp);
void thermal_zone_set_trips(struct thermal_zone_device *tz);
enum thermal_trend get_tz_trend(struct thermal_zone_device *tz, int trip);
int thermal_zone_get_slope(struct thermal_zone_device *tz);
int thermal_zone_get_offset(struct thermal_zone_device *tz);

int thermal_register_governor(struct thermal_governor *gov);
void thermal_unregister_governor(struct thermal_governor *gov);
int thermal_zone_device_set_policy(struct thermal_zone_device *tz, char *policy);
int thermal_build_list_of_policies(char *buf);

struct thermal_cooling_device *thermal_cooling_device_register(const char *type, void *devdata,
							       const struct thermal_cooling_device_ops *ops);
struct thermal_cooling_device *thermal_of_cooling_device_register(struct device_node *np, const char *type,
								  void *devdata,
								  const struct thermal_cooling_device_ops *ops);
struct thermal_cooling_device *devm_thermal_of_cooling_device_register(struct device *dev, struct device_node *np,
								       const char *type, void *devdata,
								       const struct thermal_cooling_device_ops *ops);
void thermal_cooling_device_unregister(struct thermal_cooling_device *cdev);
int thermal_zone_bind_cooling_device(struct thermal_zone_device *tz, int trip, struct thermal_cooling_device *cdev,
				     unsigned long upper, unsigned long lower, unsigned int weight);
int thermal_zone_unbind_cooling_device(struct thermal_zone_device *tz, int trip, struct thermal_cooling_device *cdev);
void thermal_cdev_update(struct thermal_cooling_device *cdev);
struct thermal_instance *get_thermal_instance(struct thermal_zone_device *tz, struct thermal_cooling_device *cdev,
					      int trip);
void thermal_zone_device_rebind_exception(struct thermal_zone_device *tz, const char *cdev_type, size_t size);
void thermal_zone_device_unbind_exception(struct thermal_zone_device *tz, const char *cdev_type, size_t size);
int power_actor_get_max_power(struct thermal_cooling_device *cdev, u32 *max_power);
int power_actor_get_min_power(struct thermal_cooling_device *cdev, u32 *min_power);
int power_actor_set_power(struct thermal_cooling_device *cdev, struct thermal_instance *instance, u32 power);

struct thermal_zone_device *thermal_zone_of_sensor_register(struct device *dev, int sensor_id, void *data,
							    const struct thermal_zone_of_device_ops *ops);
struct thermal_zone_device *devm_thermal_zone_of_sensor_register(struct device *dev, int sensor_id, void *data,
								 const struct thermal_zone_of_device_ops *ops);
void thermal_zone_of_sensor_unregister(struct device *dev, struct thermal_zone_device *tzd);
void devm_thermal_zone_of_sensor_unregister(struct device *dev, struct thermal_zone_device *tzd);
int thermal_zone_of_get_sensor_id(struct device_node *tz_np, struct device_node *sensor_np, u32 *id);
int of_thermal_get_ntrips(struct thermal_zone_device *tz);
bool of_thermal_is_trip_valid(struct thermal_zone_device *tz, int trip);
const struct thermal_trip *of_thermal_get_trip_points(struct thermal_zone_device *tz);
__END_DECLS
