// The thermal events: zone temperatures, cooling-device updates, trips
// passed, and the power requests and limits of cooling devices (the CPU
// ones are defined for tools, though no CPU cooling device reports power
// on this board).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/cpumask.h>
#include <ovrin/devfreq.h>
#include <ovrin/thermal.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_thermal.h>

DEFINE_TRACEPOINT(thermal_temperature);
DEFINE_TRACEPOINT_ITER(thermal_temperature, (const struct thermal_zone_device *tz), (tz))
DEFINE_TRACEPOINT(cdev_update);
DEFINE_TRACEPOINT_ITER(cdev_update, (const struct thermal_cooling_device *cdev, unsigned long target),
		       (cdev, target))
DEFINE_TRACEPOINT(thermal_zone_trip);
DEFINE_TRACEPOINT_ITER(thermal_zone_trip, (const struct thermal_zone_device *tz, int trip, int trip_type),
		       (tz, trip, trip_type))
DEFINE_TRACEPOINT(thermal_power_cpu_get_power);
DEFINE_TRACEPOINT_ITER(thermal_power_cpu_get_power,
		       (const struct cpumask *cpus, unsigned long freq, const u32 *load, size_t load_len,
			u32 dynamic_power),
		       (cpus, freq, load, load_len, dynamic_power))
DEFINE_TRACEPOINT(thermal_power_cpu_limit);
DEFINE_TRACEPOINT_ITER(thermal_power_cpu_limit,
		       (const struct cpumask *cpus, unsigned int freq, unsigned long cdev_state, u32 power),
		       (cpus, freq, cdev_state, power))
DEFINE_TRACEPOINT(thermal_power_devfreq_get_power);
DEFINE_TRACEPOINT_ITER(thermal_power_devfreq_get_power,
		       (const struct thermal_cooling_device *cdev, const struct devfreq_dev_status *status,
			unsigned long freq, u32 dynamic_power, u32 static_power, u32 power),
		       (cdev, status, freq, dynamic_power, static_power, power))
DEFINE_TRACEPOINT(thermal_power_devfreq_limit);
DEFINE_TRACEPOINT_ITER(thermal_power_devfreq_limit,
		       (const struct thermal_cooling_device *cdev, unsigned long freq, unsigned long cdev_state,
			u32 power),
		       (cdev, freq, cdev_state, power))

#define THERMAL_TEMPERATURE_FIELDS(F)                                                                   \
	F(string, thermal_zone, tz->type)                                                                \
	F(field, "int", int, id, tz->id)                                                                 \
	F(field, "int", int, temp_prev, tz->last_temperature)                                            \
	F(field, "int", int, temp, tz->temperature)
TRACE_CLASS(thermal_temperature, "thermal", (const struct thermal_zone_device *tz), THERMAL_TEMPERATURE_FIELDS,
	    "thermal_zone=%s id=%d temp_prev=%d temp=%d", __get_str(thermal_zone), REC->id, REC->temp_prev,
	    REC->temp);
TRACE_EVENT_OF(thermal_temperature, thermal_temperature);

#define CDEV_UPDATE_FIELDS(F)                                                                           \
	F(string, type, cdev->type)                                                                      \
	F(field, "unsigned long", unsigned long, target, target)
TRACE_CLASS(cdev_update, "thermal", (const struct thermal_cooling_device *cdev, unsigned long target),
	    CDEV_UPDATE_FIELDS, "type=%s target=%lu", __get_str(type), REC->target);
TRACE_EVENT_OF(cdev_update, cdev_update);

#define THERMAL_ZONE_TRIP_FIELDS(F)                                                                     \
	F(string, thermal_zone, tz->type)                                                                \
	F(field, "int", int, id, tz->id)                                                                 \
	F(field, "int", int, trip, trip)                                                                 \
	F(field, "enum thermal_trip_type", enum thermal_trip_type, trip_type, static_cast<enum thermal_trip_type>(trip_type))
TRACE_CLASS(thermal_zone_trip, "thermal", (const struct thermal_zone_device *tz, int trip, int trip_type),
	    THERMAL_ZONE_TRIP_FIELDS, "thermal_zone=%s id=%d trip=%d trip_type=%s", __get_str(thermal_zone), REC->id,
	    REC->trip,
	    __print_symbolic(REC->trip_type, {3, "CRITICAL"}, {2, "HOT"}, {1, "PASSIVE"}, {0, "ACTIVE"}));
TRACE_EVENT_OF(thermal_zone_trip, thermal_zone_trip);

#define THERMAL_POWER_CPU_GET_POWER_FIELDS(F)                                                           \
	F(bytes, "__data_loc cpumask_t", cpumask, cpus, sizeof(struct cpumask))                          \
	F(field, "unsigned long", unsigned long, freq, freq)                                             \
	F(bytes, "__data_loc u32[]", load, load, load_len * sizeof(u32))                                 \
	F(field, "size_t", size_t, load_len, load_len)                                                   \
	F(field, "u32", u32, dynamic_power, dynamic_power)
TRACE_CLASS(thermal_power_cpu_get_power,
	    "thermal",
	    (const struct cpumask *cpus, unsigned long freq, const u32 *load, size_t load_len, u32 dynamic_power),
	    THERMAL_POWER_CPU_GET_POWER_FIELDS, "cpus=%s freq=%lu load={%s} dynamic_power=%d",
	    __get_bitmask(cpumask), REC->freq, __print_array(__get_dynamic_array(load), REC->load_len, 4),
	    REC->dynamic_power);
TRACE_EVENT_OF(thermal_power_cpu_get_power, thermal_power_cpu_get_power);

#define THERMAL_POWER_CPU_LIMIT_FIELDS(F)                                                               \
	F(bytes, "__data_loc cpumask_t", cpumask, cpus, sizeof(struct cpumask))                          \
	F(field, "unsigned int", unsigned int, freq, freq)                                               \
	F(field, "unsigned long", unsigned long, cdev_state, cdev_state)                                 \
	F(field, "u32", u32, power, power)
TRACE_CLASS(thermal_power_cpu_limit, "thermal",
	    (const struct cpumask *cpus, unsigned int freq, unsigned long cdev_state, u32 power),
	    THERMAL_POWER_CPU_LIMIT_FIELDS, "cpus=%s freq=%u cdev_state=%lu power=%u", __get_bitmask(cpumask),
	    REC->freq, REC->cdev_state, REC->power);
TRACE_EVENT_OF(thermal_power_cpu_limit, thermal_power_cpu_limit);

#define THERMAL_POWER_DEVFREQ_GET_POWER_FIELDS(F)                                                       \
	F(string, type, cdev->type)                                                                      \
	F(field, "unsigned long", unsigned long, freq, freq)                                             \
	F(field, "u32", u32, load, status->total_time ? u32(status->busy_time * 100 / status->total_time) : 0) \
	F(field, "u32", u32, dynamic_power, dynamic_power)                                               \
	F(field, "u32", u32, static_power, static_power)                                                 \
	F(field, "u32", u32, power, power)
TRACE_CLASS(thermal_power_devfreq_get_power,
	    "thermal",
	    (const struct thermal_cooling_device *cdev, const struct devfreq_dev_status *status, unsigned long freq,
	     u32 dynamic_power, u32 static_power, u32 power),
	    THERMAL_POWER_DEVFREQ_GET_POWER_FIELDS, "type=%s freq=%lu load=%u dynamic_power=%u static_power=%u power=%u",
	    __get_str(type), REC->freq, REC->load, REC->dynamic_power, REC->static_power, REC->power);
TRACE_EVENT_OF(thermal_power_devfreq_get_power, thermal_power_devfreq_get_power);

#define THERMAL_POWER_DEVFREQ_LIMIT_FIELDS(F)                                                           \
	F(string, type, cdev->type)                                                                      \
	F(field, "unsigned int", unsigned int, freq, unsigned(freq))                                     \
	F(field, "unsigned long", unsigned long, cdev_state, cdev_state)                                 \
	F(field, "u32", u32, power, power)
TRACE_CLASS(thermal_power_devfreq_limit, "thermal",
	    (const struct thermal_cooling_device *cdev, unsigned long freq, unsigned long cdev_state, u32 power),
	    THERMAL_POWER_DEVFREQ_LIMIT_FIELDS, "type=%s freq=%u cdev_state=%lu power=%u", __get_str(type), REC->freq,
	    REC->cdev_state, REC->power);
TRACE_EVENT_OF(thermal_power_devfreq_limit, thermal_power_devfreq_limit);
// clang-format on
