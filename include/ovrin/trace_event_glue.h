// What every subsystem that defines trace events shares: field rows taken
// from the record's own members, the writer's frame (drop when silent,
// reserve, fill, commit), the text renderer's frame (the event's name, then
// its line) and the descriptors.  Class and event descriptors live in the
// bss, the words that differ between them kept as constants that
// registration stores (trace_event_fill_builtin), so an event adds no
// initialised data of its own.
//
//   struct trace_event_raw_<class> { struct trace_entry ent; ...; char __data[]; };
//   trace_event_fields_<class>[]    rows made with TRACE_FIELD*;
//   trace_event_raw_event_<class>   the probe: trace_event_write<Rec>(data, extra, fill);
//   trace_raw_output_<class>        the renderer: trace_event_output(iter, event, fmt, ...);
//   print_fmt_<class>               the published format;
//   DEFINE_EVENT_CLASS_DESC(class, "system")
//   DEFINE_EVENT_CALL(class, event)  once per event of the class.
// A class defined in one piece instead: trace_event_define.h.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/init.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/tracepoint.h>
#include <ovrin/type_traits.h>

namespace ovrin {
template <class T>
constexpr int trace_field_signed()
{
	if constexpr (is_pointer_v<T> || is_array_v<T> || is_enum_v<T>)
		return 0;
	else
		return T(-1) < T(0) ? 1 : 0;
}
} // namespace ovrin

// A field row for member m of record R, shown as C type text t.
#define TRACE_FIELD(R, t, m)                                                                          \
	{                                                                                             \
		.type = t, .name = #m, .size = sizeof(R::m), .align = alignof(decltype(R::m)),        \
		.is_signed = ovrin::trace_field_signed<decltype(R::m)>(), .filter_type = FILTER_OTHER \
	}
// A fixed character array.
#define TRACE_FIELD_ARRAY(R, t, m)                                                       \
	{                                                                                \
		.type = t, .name = #m, .size = sizeof(R::m), .align = 1, .is_signed = 0, \
		.filter_type = FILTER_STATIC_STRING                                      \
	}
// A string kept in the record's tail, found through its location word.
#define TRACE_FIELD_DYN_STRING(m)                                                               \
	{                                                                                       \
		.type = "__data_loc char[]", .name = #m, .size = 4, .align = 4, .is_signed = 0, \
		.filter_type = FILTER_DYN_STRING                                                \
	}

// The location word of a tail string: its offset in the record (low half)
// and its length with the terminator (high half).
inline u32 trace_data_loc(unsigned int offset, unsigned int len)
{
	return offset | (len << 16);
}

// The string a location word points at.
template <class R>
static inline const char *trace_get_str(const R *rec, u32 loc)
{
	return reinterpret_cast<const char *>(rec) + (loc & 0xffff);
}

// A string stored in a tail: an absent one as "(null)".
inline const char *trace_str_or_null(const char *s)
{
	return s ? s : "(null)";
}

__BEGIN_DECLS
// The frame every writer shares, out of line: the record of size bytes to
// fill, none while the event is silent, this task is filtered out or
// there is no room; then its hand-over.  Called with the tagged event of a
// perf probe (trace_event_perf_data), the same record goes to the perf
// events listening on this CPU instead.
void *trace_event_record_reserve(struct trace_event_buffer *fbuffer, void *data, unsigned int size);
void trace_event_record_commit(struct trace_event_buffer *fbuffer, void *data);
__END_DECLS

// The writer of a class: a record of R plus `extra` tail bytes, filled by
// fill(rec), through the shared frame.
template <class R, class Fill>
inline void trace_event_write(void *data, unsigned int extra, Fill fill)
{
	struct trace_event_buffer fbuffer;
	auto *entry = static_cast<R *>(trace_event_record_reserve(&fbuffer, data, sizeof(R) + extra));
	if (!entry)
		return;
	fill(entry);
	trace_event_record_commit(&fbuffer, data);
}

__BEGIN_DECLS
// Renders an event's record: "<event name>: " and the line of fmt (pointers
// shown as the trace options say); the answer of the output prologue when it
// refuses the record.
__printf(3, 4) enum print_line_t
	trace_event_output(struct trace_iterator *iter, struct trace_event *event, const char *fmt, ...);
__END_DECLS

// An eval map of the image: the events of system sys (the same pointer
// their class names) show the number of the constant a where their
// formats name it.  The maps of one system are defined in one file.
#define TRACE_DEFINE_ENUM(sys, a)                                                                                      \
	static constexpr struct trace_eval_map __eval_map_##a = {                                                      \
		.system = sys, .eval_string = #a, .eval_value = (unsigned long)(a)};                                   \
	[[gnu::used, gnu::section("_ftrace_eval_map")]] static const struct trace_eval_map *const __eval_map_ptr_##a = \
		&__eval_map_##a

// A class's descriptor (in the bss) and what registration stores into it;
// perf null for the probe itself, told by the tagged event.
#define TRACE_EVENT_CLASS_INIT(c, sys, perf)                                   \
	extern "C" {                                                           \
	struct trace_event_class event_class_##c;                              \
	}                                                                      \
	namespace {                                                            \
	const struct trace_event_class_init trace_event_init_##c = {           \
		.cls = &event_class_##c,                                       \
		.system = sys,                                                 \
		.probe = reinterpret_cast<void *>(&trace_event_raw_event_##c), \
		.perf_probe = perf,                                            \
		.fields = trace_event_fields_##c,                              \
		.print_fmt = print_fmt_##c,                                    \
		.funcs = {.trace = trace_raw_output_##c},                      \
	};                                                                     \
	}                                                                      \
	static_assert(true)
#define DEFINE_EVENT_CLASS_DESC(cls, sys) TRACE_EVENT_CLASS_INIT(cls, sys, nullptr)

// One event of a class: its descriptor (in the bss), what registration
// stores into it and its place in the table of built-in events.
#define DEFINE_EVENT_CALL(cls, ev) DEFINE_EVENT_CALL_FLAGS(cls, ev, 0)
// The same with call flags besides TRACE_EVENT_FL_TRACEPOINT.
#define DEFINE_EVENT_CALL_FLAGS(cls, ev, more)                                                                  \
	extern "C" {                                                                                            \
	struct trace_event_call event_##ev;                                                                     \
	}                                                                                                       \
	[[gnu::used,                                                                                            \
	  gnu::section("_ftrace_event_inits")]] static const struct trace_event_call_init __event_init_##ev = { \
		&event_##ev, &trace_event_init_##cls, &__tracepoint_##ev, TRACE_EVENT_FL_TRACEPOINT | (more)};  \
	[[gnu::used, gnu::section("_ftrace_events")]] static struct trace_event_call *const __event_##ev = &event_##ev
