// The devlink events.  Every record starts with the instance's bus,
// device and driver names ("(null)" for a missing one), all kept in the
// record's tail like the event's own strings and the firmware message's
// bytes.  The firmware message and error events are for drivers: their
// tracepoints are exported.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/device.h>
#include <ovrin/devlink.h>
#include <ovrin/export.h>
#include <ovrin/netdevice.h>
#include <ovrin/string.h>
#include <ovrin/trace_devlink.h>
#include <ovrin/trace_event_define.h>

#define DEVLINK_TP(name, proto, args) \
	DEFINE_TRACEPOINT(name);      \
	DEFINE_TRACEPOINT_ITER(name, proto, args)

DEVLINK_TP(devlink_hwmsg,
	   (const struct devlink *devlink, bool incoming, unsigned long type, const u8 *buf, size_t len),
	   (devlink, incoming, type, buf, len))
DEVLINK_TP(devlink_hwerr, (const struct devlink *devlink, int err, const char *msg), (devlink, err, msg))
DEVLINK_TP(devlink_health_report, (const struct devlink *devlink, const char *reporter_name, const char *msg),
	   (devlink, reporter_name, msg))
DEVLINK_TP(devlink_health_recover_aborted,
	   (const struct devlink *devlink, const char *reporter_name, bool health_state, u64 time_since_last_recover),
	   (devlink, reporter_name, health_state, time_since_last_recover))
DEVLINK_TP(devlink_health_reporter_state_update,
	   (const struct devlink *devlink, const char *reporter_name, bool new_state),
	   (devlink, reporter_name, new_state))
DEVLINK_TP(devlink_trap_report,
	   (const struct devlink *devlink, struct sk_buff *skb, const struct devlink_trap_metadata *metadata),
	   (devlink, skb, metadata))

EXPORT_SYMBOL_GPL(__tracepoint_devlink_hwmsg);
EXPORT_SYMBOL_GPL(__traceiter_devlink_hwmsg);
EXPORT_SYMBOL_GPL(__tracepoint_devlink_hwerr);
EXPORT_SYMBOL_GPL(__traceiter_devlink_hwerr);

// The three names every record starts with.
#define DEVLINK_NAMES(F)                                                                                \
	F(string, bus_name, devlink->dev && devlink->dev->bus ? devlink->dev->bus->name : nullptr)       \
	F(string, dev_name, devlink->dev ? dev_name(devlink->dev) : nullptr)                             \
	F(string, driver_name, devlink->dev && devlink->dev->driver ? devlink->dev->driver->name : nullptr)

#define DEVLINK_HWMSG_FIELDS(F)                                                                         \
	DEVLINK_NAMES(F)                                                                                 \
	F(field, "bool", bool, incoming, incoming)                                                       \
	F(field, "unsigned long", unsigned long, type, type)                                             \
	F(bytes, "__data_loc u8[]", buf, buf, len)                                                       \
	F(field, "size_t", size_t, len, len)
TRACE_CLASS(devlink_hwmsg, "devlink",
	    (const struct devlink *devlink, bool incoming, unsigned long type, const u8 *buf, size_t len),
	    DEVLINK_HWMSG_FIELDS,
	    "bus_name=%s dev_name=%s driver_name=%s incoming=%d type=%lu buf=0x[%*phD] len=%zu",
	    __get_str(bus_name), __get_str(dev_name), __get_str(driver_name), REC->incoming, REC->type,
	    (int)REC->len, __get_dynamic_array(buf), REC->len);
TRACE_EVENT_OF(devlink_hwmsg, devlink_hwmsg);

#define DEVLINK_HWERR_FIELDS(F)                                                                         \
	DEVLINK_NAMES(F)                                                                                 \
	F(field, "int", int, err, err)                                                                   \
	F(string, msg, msg)
TRACE_CLASS(devlink_hwerr, "devlink", (const struct devlink *devlink, int err, const char *msg),
	    DEVLINK_HWERR_FIELDS,
	    "bus_name=%s dev_name=%s driver_name=%s err=%d %s", __get_str(bus_name), __get_str(dev_name),
	    __get_str(driver_name), REC->err, __get_str(msg));
TRACE_EVENT_OF(devlink_hwerr, devlink_hwerr);

#define DEVLINK_HEALTH_REPORT_FIELDS(F)                                                                 \
	DEVLINK_NAMES(F)                                                                                 \
	F(string, reporter_name, reporter_name)                                                          \
	F(string, msg, msg)
TRACE_CLASS(devlink_health_report, "devlink",
	    (const struct devlink *devlink, const char *reporter_name, const char *msg),
	    DEVLINK_HEALTH_REPORT_FIELDS,
	    "bus_name=%s dev_name=%s driver_name=%s reporter_name=%s: %s", __get_str(bus_name),
	    __get_str(dev_name), __get_str(driver_name), __get_str(reporter_name), __get_str(msg));
TRACE_EVENT_OF(devlink_health_report, devlink_health_report);

#define DEVLINK_HEALTH_RECOVER_ABORTED_FIELDS(F)                                                        \
	DEVLINK_NAMES(F)                                                                                 \
	F(string, reporter_name, reporter_name)                                                          \
	F(field, "bool", bool, health_state, health_state)                                               \
	F(field, "u64", u64, time_since_last_recover, time_since_last_recover)
TRACE_CLASS(devlink_health_recover_aborted, "devlink",
	    (const struct devlink *devlink, const char *reporter_name, bool health_state,
	     u64 time_since_last_recover),
	    DEVLINK_HEALTH_RECOVER_ABORTED_FIELDS,
	    "bus_name=%s dev_name=%s driver_name=%s reporter_name=%s: health_state=%d time_since_last_recover=%llu recover aborted",
	    __get_str(bus_name), __get_str(dev_name), __get_str(driver_name), __get_str(reporter_name),
	    REC->health_state, REC->time_since_last_recover);
TRACE_EVENT_OF(devlink_health_recover_aborted, devlink_health_recover_aborted);

#define DEVLINK_HEALTH_REPORTER_STATE_UPDATE_FIELDS(F)                                                  \
	DEVLINK_NAMES(F)                                                                                 \
	F(string, reporter_name, reporter_name)                                                          \
	F(field, "u8", u8, new_state, new_state)
TRACE_CLASS(devlink_health_reporter_state_update, "devlink",
	    (const struct devlink *devlink, const char *reporter_name, bool new_state),
	    DEVLINK_HEALTH_REPORTER_STATE_UPDATE_FIELDS,
	    "bus_name=%s dev_name=%s driver_name=%s reporter_name=%s: new_state=%d", __get_str(bus_name),
	    __get_str(dev_name), __get_str(driver_name), __get_str(reporter_name), REC->new_state);
TRACE_EVENT_OF(devlink_health_reporter_state_update, devlink_health_reporter_state_update);

#define DEVLINK_TRAP_REPORT_FIELDS(F)                                                                   \
	DEVLINK_NAMES(F)                                                                                 \
	F(string, trap_name, metadata->trap_name)                                                        \
	F(string, trap_group_name, metadata->trap_group_name)                                            \
	F(string, input_dev_name, metadata->input_dev ? metadata->input_dev->name : "NULL")
TRACE_CLASS(devlink_trap_report, "devlink",
	    (const struct devlink *devlink, struct sk_buff *, const struct devlink_trap_metadata *metadata),
	    DEVLINK_TRAP_REPORT_FIELDS,
	    "bus_name=%s dev_name=%s driver_name=%s trap_name=%s trap_group_name=%s input_dev_name=%s",
	    __get_str(bus_name), __get_str(dev_name), __get_str(driver_name), __get_str(trap_name),
	    __get_str(trap_group_name), __get_str(input_dev_name));
TRACE_EVENT_OF(devlink_trap_report, devlink_trap_report);
// clang-format on
