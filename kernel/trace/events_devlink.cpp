// The devlink events.  Every record starts with the instance's bus,
// device and driver names ("(null)" for a missing one), all kept in the
// record's tail like the event's own strings and the firmware message's
// bytes.  The firmware message and error events are for drivers: their
// tracepoints are exported.
#include <ovrin/device.h>
#include <ovrin/devlink.h>
#include <ovrin/export.h>
#include <ovrin/netdevice.h>
#include <ovrin/string.h>
#include <ovrin/trace_devlink.h>
#include <ovrin/trace_event_glue.h>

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

namespace {

// The tail of a record: the strings (or bytes) in order, with their
// location words.
struct tail {
	const void *data[6];
	unsigned int len[6];
	unsigned int n = 0, total = 0;

	void bytes(const void *p, unsigned int l)
	{
		data[n] = p;
		len[n++] = l;
		total += l;
	}
	void str(const char *s)
	{
		s = trace_str_or_null(s);
		bytes(s, unsigned(strlen(s)) + 1);
	}
	// Starts with the instance's three names.
	explicit tail(const struct devlink *devlink)
	{
		const struct device *dev = devlink->dev;
		str(dev && dev->bus ? dev->bus->name : nullptr);
		str(dev ? dev_name(dev) : nullptr);
		str(dev && dev->driver ? dev->driver->name : nullptr);
	}
	template <class R, class... L> void put(R *e, L *...locs) const
	{
		u32 *slots[] = {locs...};
		static_assert(sizeof...(locs) <= 6, "tail entries");
		unsigned int off = offsetof(R, __data);
		for (unsigned int i = 0; i < n; i++) {
			memcpy(reinterpret_cast<char *>(e) + off, data[i], len[i]);
			*slots[i] = trace_data_loc(off, len[i]);
			off += len[i];
		}
	}
};

// The three names every record starts with.
#define DEVLINK_NAMES          \
	struct trace_entry ent; \
	u32 __data_loc_bus_name; \
	u32 __data_loc_dev_name; \
	u32 __data_loc_driver_name
#define DEVLINK_NAME_FIELDS                                                                          \
	TRACE_FIELD_DYN_STRING(bus_name), TRACE_FIELD_DYN_STRING(dev_name), TRACE_FIELD_DYN_STRING(driver_name)
#define NAMES_FMT "bus_name=%s dev_name=%s driver_name=%s "
#define NAMES_ARGS "__get_str(bus_name), __get_str(dev_name), __get_str(driver_name)"
#define NAMES_OF(f)                                                                                       \
	trace_get_str(f, f->__data_loc_bus_name), trace_get_str(f, f->__data_loc_dev_name), \
		trace_get_str(f, f->__data_loc_driver_name)

// ---- devlink_hwmsg ----
struct trace_event_raw_devlink_hwmsg {
	DEVLINK_NAMES;
	bool incoming;
	unsigned long type;
	u32 __data_loc_buf;
	size_t len;
	char __data[];
};

void trace_event_raw_event_devlink_hwmsg(void *data, const struct devlink *devlink, bool incoming,
					 unsigned long type, const u8 *buf, size_t len)
{
	using R = trace_event_raw_devlink_hwmsg;
	tail t(devlink);
	t.bytes(buf, unsigned(len));
	trace_event_write<R>(data, t.total, [&](R *e) {
		t.put(e, &e->__data_loc_bus_name, &e->__data_loc_dev_name, &e->__data_loc_driver_name,
		      &e->__data_loc_buf);
		e->incoming = incoming;
		e->type = type;
		e->len = len;
	});
}

enum print_line_t trace_raw_output_devlink_hwmsg(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_devlink_hwmsg *>(iter->ent);
	return trace_event_output(iter, event, NAMES_FMT "incoming=%d type=%lu buf=0x[%*phD] len=%zu\n", NAMES_OF(f),
				  f->incoming, f->type, int(f->len), trace_get_str(f, f->__data_loc_buf), f->len);
}

constexpr struct trace_event_fields trace_event_fields_devlink_hwmsg[] = {
	DEVLINK_NAME_FIELDS,
	TRACE_FIELD(trace_event_raw_devlink_hwmsg, "bool", incoming),
	TRACE_FIELD(trace_event_raw_devlink_hwmsg, "unsigned long", type),
	{.type = "__data_loc u8[]", .name = "buf", .size = 4, .align = 4, .is_signed = 0, .filter_type = FILTER_OTHER},
	TRACE_FIELD(trace_event_raw_devlink_hwmsg, "size_t", len),
	{},
};

constexpr char print_fmt_devlink_hwmsg[] =
	"\"" NAMES_FMT "incoming=%d type=%lu buf=0x[%*phD] len=%zu\", " NAMES_ARGS
	", REC->incoming, REC->type, (int)REC->len, __get_dynamic_array(buf), REC->len";

// ---- devlink_hwerr ----
struct trace_event_raw_devlink_hwerr {
	DEVLINK_NAMES;
	int err;
	u32 __data_loc_msg;
	char __data[];
};

void trace_event_raw_event_devlink_hwerr(void *data, const struct devlink *devlink, int err, const char *msg)
{
	using R = trace_event_raw_devlink_hwerr;
	tail t(devlink);
	t.str(msg);
	trace_event_write<R>(data, t.total, [&](R *e) {
		t.put(e, &e->__data_loc_bus_name, &e->__data_loc_dev_name, &e->__data_loc_driver_name,
		      &e->__data_loc_msg);
		e->err = err;
	});
}

enum print_line_t trace_raw_output_devlink_hwerr(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_devlink_hwerr *>(iter->ent);
	return trace_event_output(iter, event, NAMES_FMT "err=%d %s\n", NAMES_OF(f), f->err,
				  trace_get_str(f, f->__data_loc_msg));
}

constexpr struct trace_event_fields trace_event_fields_devlink_hwerr[] = {
	DEVLINK_NAME_FIELDS,
	TRACE_FIELD(trace_event_raw_devlink_hwerr, "int", err),
	TRACE_FIELD_DYN_STRING(msg),
	{},
};

constexpr char print_fmt_devlink_hwerr[] =
	"\"" NAMES_FMT "err=%d %s\", " NAMES_ARGS ", REC->err, __get_str(msg)";

// ---- devlink_health_report ----
struct trace_event_raw_devlink_health_report {
	DEVLINK_NAMES;
	u32 __data_loc_reporter_name;
	u32 __data_loc_msg;
	char __data[];
};

void trace_event_raw_event_devlink_health_report(void *data, const struct devlink *devlink,
						 const char *reporter_name, const char *msg)
{
	using R = trace_event_raw_devlink_health_report;
	tail t(devlink);
	t.str(reporter_name);
	t.str(msg);
	trace_event_write<R>(data, t.total, [&](R *e) {
		t.put(e, &e->__data_loc_bus_name, &e->__data_loc_dev_name, &e->__data_loc_driver_name,
		      &e->__data_loc_reporter_name, &e->__data_loc_msg);
	});
}

enum print_line_t trace_raw_output_devlink_health_report(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_devlink_health_report *>(iter->ent);
	return trace_event_output(iter, event, NAMES_FMT "reporter_name=%s: %s\n", NAMES_OF(f),
				  trace_get_str(f, f->__data_loc_reporter_name), trace_get_str(f, f->__data_loc_msg));
}

constexpr struct trace_event_fields trace_event_fields_devlink_health_report[] = {
	DEVLINK_NAME_FIELDS,
	TRACE_FIELD_DYN_STRING(reporter_name),
	TRACE_FIELD_DYN_STRING(msg),
	{},
};

constexpr char print_fmt_devlink_health_report[] =
	"\"" NAMES_FMT "reporter_name=%s: %s\", " NAMES_ARGS ", __get_str(reporter_name), __get_str(msg)";

// ---- devlink_health_recover_aborted ----
struct trace_event_raw_devlink_health_recover_aborted {
	DEVLINK_NAMES;
	u32 __data_loc_reporter_name;
	bool health_state;
	u64 time_since_last_recover;
	char __data[];
};

void trace_event_raw_event_devlink_health_recover_aborted(void *data, const struct devlink *devlink,
							  const char *reporter_name, bool health_state,
							  u64 time_since_last_recover)
{
	using R = trace_event_raw_devlink_health_recover_aborted;
	tail t(devlink);
	t.str(reporter_name);
	trace_event_write<R>(data, t.total, [&](R *e) {
		t.put(e, &e->__data_loc_bus_name, &e->__data_loc_dev_name, &e->__data_loc_driver_name,
		      &e->__data_loc_reporter_name);
		e->health_state = health_state;
		e->time_since_last_recover = time_since_last_recover;
	});
}

enum print_line_t trace_raw_output_devlink_health_recover_aborted(struct trace_iterator *iter, int,
								   struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_devlink_health_recover_aborted *>(iter->ent);
	return trace_event_output(iter, event,
				  NAMES_FMT "reporter_name=%s: health_state=%d time_since_last_recover=%llu "
					    "recover aborted\n",
				  NAMES_OF(f), trace_get_str(f, f->__data_loc_reporter_name), f->health_state,
				  static_cast<unsigned long long>(f->time_since_last_recover));
}

constexpr struct trace_event_fields trace_event_fields_devlink_health_recover_aborted[] = {
	DEVLINK_NAME_FIELDS,
	TRACE_FIELD_DYN_STRING(reporter_name),
	TRACE_FIELD(trace_event_raw_devlink_health_recover_aborted, "bool", health_state),
	TRACE_FIELD(trace_event_raw_devlink_health_recover_aborted, "u64", time_since_last_recover),
	{},
};

constexpr char print_fmt_devlink_health_recover_aborted[] =
	"\"" NAMES_FMT "reporter_name=%s: health_state=%d time_since_last_recover=%llu recover aborted\", " NAMES_ARGS
	", __get_str(reporter_name), REC->health_state, REC->time_since_last_recover";

// ---- devlink_health_reporter_state_update ----
struct trace_event_raw_devlink_health_reporter_state_update {
	DEVLINK_NAMES;
	u32 __data_loc_reporter_name;
	u8 new_state;
	char __data[];
};

void trace_event_raw_event_devlink_health_reporter_state_update(void *data, const struct devlink *devlink,
								const char *reporter_name, bool new_state)
{
	using R = trace_event_raw_devlink_health_reporter_state_update;
	tail t(devlink);
	t.str(reporter_name);
	trace_event_write<R>(data, t.total, [&](R *e) {
		t.put(e, &e->__data_loc_bus_name, &e->__data_loc_dev_name, &e->__data_loc_driver_name,
		      &e->__data_loc_reporter_name);
		e->new_state = new_state;
	});
}

enum print_line_t trace_raw_output_devlink_health_reporter_state_update(struct trace_iterator *iter, int,
									 struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_devlink_health_reporter_state_update *>(iter->ent);
	return trace_event_output(iter, event, NAMES_FMT "reporter_name=%s: new_state=%d\n", NAMES_OF(f),
				  trace_get_str(f, f->__data_loc_reporter_name), f->new_state);
}

constexpr struct trace_event_fields trace_event_fields_devlink_health_reporter_state_update[] = {
	DEVLINK_NAME_FIELDS,
	TRACE_FIELD_DYN_STRING(reporter_name),
	TRACE_FIELD(trace_event_raw_devlink_health_reporter_state_update, "u8", new_state),
	{},
};

constexpr char print_fmt_devlink_health_reporter_state_update[] =
	"\"" NAMES_FMT "reporter_name=%s: new_state=%d\", " NAMES_ARGS ", __get_str(reporter_name), REC->new_state";

// ---- devlink_trap_report ----
struct trace_event_raw_devlink_trap_report {
	DEVLINK_NAMES;
	u32 __data_loc_trap_name;
	u32 __data_loc_trap_group_name;
	u32 __data_loc_input_dev_name;
	char __data[];
};

void trace_event_raw_event_devlink_trap_report(void *data, const struct devlink *devlink, struct sk_buff *,
					       const struct devlink_trap_metadata *metadata)
{
	using R = trace_event_raw_devlink_trap_report;
	tail t(devlink);
	t.str(metadata->trap_name);
	t.str(metadata->trap_group_name);
	t.str(metadata->input_dev ? metadata->input_dev->name : "NULL");
	trace_event_write<R>(data, t.total, [&](R *e) {
		t.put(e, &e->__data_loc_bus_name, &e->__data_loc_dev_name, &e->__data_loc_driver_name,
		      &e->__data_loc_trap_name, &e->__data_loc_trap_group_name, &e->__data_loc_input_dev_name);
	});
}

enum print_line_t trace_raw_output_devlink_trap_report(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_devlink_trap_report *>(iter->ent);
	return trace_event_output(iter, event, NAMES_FMT "trap_name=%s trap_group_name=%s input_dev_name=%s\n",
				  NAMES_OF(f), trace_get_str(f, f->__data_loc_trap_name),
				  trace_get_str(f, f->__data_loc_trap_group_name),
				  trace_get_str(f, f->__data_loc_input_dev_name));
}

constexpr struct trace_event_fields trace_event_fields_devlink_trap_report[] = {
	DEVLINK_NAME_FIELDS,
	TRACE_FIELD_DYN_STRING(trap_name),
	TRACE_FIELD_DYN_STRING(trap_group_name),
	TRACE_FIELD_DYN_STRING(input_dev_name),
	{},
};

constexpr char print_fmt_devlink_trap_report[] =
	"\"" NAMES_FMT "trap_name=%s trap_group_name=%s input_dev_name=%s\", " NAMES_ARGS
	", __get_str(trap_name), __get_str(trap_group_name), __get_str(input_dev_name)";

} // namespace

DEFINE_EVENT_CLASS_DESC(devlink_hwmsg, "devlink", (const struct devlink *, bool, unsigned long, const u8 *, size_t));
DEFINE_EVENT_CALL(devlink_hwmsg, devlink_hwmsg);
DEFINE_EVENT_CLASS_DESC(devlink_hwerr, "devlink", (const struct devlink *, int, const char *));
DEFINE_EVENT_CALL(devlink_hwerr, devlink_hwerr);
DEFINE_EVENT_CLASS_DESC(devlink_health_report, "devlink", (const struct devlink *, const char *, const char *));
DEFINE_EVENT_CALL(devlink_health_report, devlink_health_report);
DEFINE_EVENT_CLASS_DESC(devlink_health_recover_aborted, "devlink", (const struct devlink *, const char *, bool, u64));
DEFINE_EVENT_CALL(devlink_health_recover_aborted, devlink_health_recover_aborted);
DEFINE_EVENT_CLASS_DESC(devlink_health_reporter_state_update, "devlink", (const struct devlink *, const char *, bool));
DEFINE_EVENT_CALL(devlink_health_reporter_state_update, devlink_health_reporter_state_update);
DEFINE_EVENT_CLASS_DESC(devlink_trap_report, "devlink",
			(const struct devlink *, struct sk_buff *, const struct devlink_trap_metadata *));
DEFINE_EVENT_CALL(devlink_trap_report, devlink_trap_report);
