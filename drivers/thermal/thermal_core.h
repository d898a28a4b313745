// The thermal core's internals shared by its files: the registries and
// their locks, the class, the governors' hooks and the sysfs set-up.
#pragma once

#include <ovrin/ktime.h>
#include <ovrin/thermal.h>
#include <ovrin/trace_thermal.h>

struct cooling_dev_stats {
	unsigned int total_trans;
	unsigned long state;
	unsigned long max_states;
	ktime_t last_time;
	ktime_t *time_in_state;
	unsigned int *trans_table;
};

__BEGIN_DECLS
extern struct list_head thermal_tz_list;
extern struct list_head thermal_cdev_list;
extern struct list_head thermal_governor_list;
extern struct mutex thermal_list_lock;
extern struct mutex thermal_governor_lock;
extern struct thermal_governor *def_governor;
extern struct ida thermal_tz_ida;
extern struct ida thermal_cdev_ida;
extern struct class_ thermal_class;
extern bool power_off_triggered;

int thermal_init(void);
int thermal_set_governor(struct thermal_zone_device *tz, struct thermal_governor *new_gov);
struct thermal_governor *__find_governor(const char *name);
void thermal_zone_device_set_polling(struct thermal_zone_device *tz, int delay);
bool thermal_zone_on_list(struct thermal_zone_device *tz);
bool thermal_cdev_on_list(struct thermal_cooling_device *cdev);
// Brings every cooling device bound to the zone to its instances' target
// (takes the zone's lock).
void thermal_zone_cdevs_update(struct thermal_zone_device *tz);

// Bindings: the zone-side walk at zone registration, and the bind-table
// steps.
void bind_tz(struct thermal_zone_device *tz);
void thermal_bind_mask(struct thermal_zone_device *tz, int mask, struct thermal_cooling_device *cdev,
		       unsigned long *limits, unsigned int weight);
void thermal_unbind_mask(struct thermal_zone_device *tz, int mask, struct thermal_cooling_device *cdev);

// sysfs.
int thermal_zone_create_device_groups(struct thermal_zone_device *tz, int mask);
void thermal_zone_destroy_device_groups(struct thermal_zone_device *tz);
void thermal_cooling_device_setup_sysfs(struct thermal_cooling_device *cdev);
void thermal_cooling_device_destroy_sysfs(struct thermal_cooling_device *cdev);
void thermal_cooling_device_stats_update(struct thermal_cooling_device *cdev, unsigned long new_state);
ssize_t trip_point_show(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t weight_show(struct device *dev, struct device_attribute *attr, char *buf);
ssize_t weight_store(struct device *dev, struct device_attribute *attr, const char *buf, size_t count);

// The governors.
extern struct thermal_governor thermal_gov_fair_share;
extern struct thermal_governor thermal_gov_bang_bang;
extern struct thermal_governor thermal_gov_step_wise;
extern struct thermal_governor thermal_gov_user_space;
int step_wise_throttle(struct thermal_zone_device *tz, int trip);
int fair_share_throttle(struct thermal_zone_device *tz, int trip);
int bang_bang_control(struct thermal_zone_device *tz, int trip);
int notify_user_space(struct thermal_zone_device *tz, int trip);

// Zones of the device tree.
int of_parse_thermal_zones(void);
__END_DECLS
