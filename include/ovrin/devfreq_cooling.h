// The device-frequency cooling device: a scaled device offered to the
// thermal zones, each cooling state one of its operating points from the
// highest down, with an optional power model.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct devfreq;
struct device_node;
struct thermal_cooling_device;

struct devfreq_cooling_power {
	unsigned long (*get_static_power)(struct devfreq *devfreq, unsigned long voltage);
	unsigned long (*get_dynamic_power)(struct devfreq *devfreq, unsigned long freq, unsigned long voltage);
	int (*get_real_power)(struct devfreq *df, u32 *power, unsigned long freq, unsigned long voltage);
	unsigned long dyn_power_coeff;
};

struct devfreq_cooling_device {
	int id;
	struct thermal_cooling_device *cdev;
	struct devfreq *devfreq;
	unsigned long cooling_state;
	u32 *power_table; // mW, one per point, only with a power model
	u32 *freq_table;  // Hz, one per point, highest first
	size_t freq_table_size;
	struct devfreq_cooling_power *power_ops;
	u32 res_util;
	int capped_state;
};

__BEGIN_DECLS
struct thermal_cooling_device *of_devfreq_cooling_register_power(struct device_node *np, struct devfreq *df,
								 struct devfreq_cooling_power *dfc_power);
struct thermal_cooling_device *of_devfreq_cooling_register(struct device_node *np, struct devfreq *df);
struct thermal_cooling_device *devfreq_cooling_register(struct devfreq *df);
void devfreq_cooling_unregister(struct thermal_cooling_device *cdev);
__END_DECLS
