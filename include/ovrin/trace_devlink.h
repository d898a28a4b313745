// The devlink trace events ("devlink" system).  Each records the
// instance's bus, device and driver names, then its own fields: a
// driver's firmware message and firmware error (emitted by drivers), a
// health report, an aborted recovery, a reporter's state change, and a
// trapped packet.
#pragma once

#include <ovrin/jump_label.h>
#include <ovrin/tracepoint.h>
#include <ovrin/types.h>

struct devlink;
struct sk_buff;
struct net_device;
struct flow_action_cookie;

// What a trap report tells the trace event about the packet.
struct devlink_trap_metadata {
	const char *trap_name;
	const char *trap_group_name;
	struct net_device *input_dev;
	const struct flow_action_cookie *fa_cookie;
	int trap_type;
};

DECLARE_TRACE_EVENT(devlink_hwmsg,
		    (const struct devlink *devlink, bool incoming, unsigned long type, const u8 *buf, size_t len),
		    (devlink, incoming, type, buf, len))
DECLARE_TRACE_EVENT(devlink_hwerr, (const struct devlink *devlink, int err, const char *msg), (devlink, err, msg))
DECLARE_TRACE_EVENT(devlink_health_report, (const struct devlink *devlink, const char *reporter_name, const char *msg),
		    (devlink, reporter_name, msg))
DECLARE_TRACE_EVENT(devlink_health_recover_aborted,
		    (const struct devlink *devlink, const char *reporter_name, bool health_state,
		     u64 time_since_last_recover),
		    (devlink, reporter_name, health_state, time_since_last_recover))
DECLARE_TRACE_EVENT(devlink_health_reporter_state_update,
		    (const struct devlink *devlink, const char *reporter_name, bool new_state),
		    (devlink, reporter_name, new_state))
DECLARE_TRACE_EVENT(devlink_trap_report,
		    (const struct devlink *devlink, struct sk_buff *skb, const struct devlink_trap_metadata *metadata),
		    (devlink, skb, metadata))

// Whether anything listens to the trap event (its metadata is built only
// then).
inline bool trace_devlink_trap_report_enabled(void)
{
	return arch_static_branch(&__tracepoint_devlink_trap_report.key, false);
}
