// The thermal trace events ("thermal" system): a zone's temperature after
// each read, a cooling device's new state, a trip passed, and the power
// figures of CPU and device-frequency cooling devices.
#pragma once

#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

struct cpumask;
struct devfreq_dev_status;
struct thermal_cooling_device;
struct thermal_zone_device;

DECLARE_TRACE_EVENT(thermal_temperature, (const struct thermal_zone_device *tz), (tz))
DECLARE_TRACE_EVENT(cdev_update, (const struct thermal_cooling_device *cdev, unsigned long target), (cdev, target))
DECLARE_TRACE_EVENT(thermal_zone_trip, (const struct thermal_zone_device *tz, int trip, int trip_type),
		    (tz, trip, trip_type))
DECLARE_TRACE_EVENT(thermal_power_cpu_get_power,
		    (const struct cpumask *cpus, unsigned long freq, const u32 *load, size_t load_len,
		     u32 dynamic_power),
		    (cpus, freq, load, load_len, dynamic_power))
DECLARE_TRACE_EVENT(thermal_power_cpu_limit,
		    (const struct cpumask *cpus, unsigned int freq, unsigned long cdev_state, u32 power),
		    (cpus, freq, cdev_state, power))
DECLARE_TRACE_EVENT(thermal_power_devfreq_get_power,
		    (const struct thermal_cooling_device *cdev, const struct devfreq_dev_status *status,
		     unsigned long freq, u32 dynamic_power, u32 static_power, u32 power),
		    (cdev, status, freq, dynamic_power, static_power, power))
DECLARE_TRACE_EVENT(thermal_power_devfreq_limit,
		    (const struct thermal_cooling_device *cdev, unsigned long freq, unsigned long cdev_state,
		     u32 power),
		    (cdev, freq, cdev_state, power))
