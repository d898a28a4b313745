// Trace events from one definition per class.  A class names its fields
// once, in a list macro, and its line once, as format and arguments; from
// them come the record, the field table "format" shows, the writer (the
// class's probe, for the trace buffer and for perf), the renderer and the
// published "print fmt" text.  Each event of the class is then one line.
//
//   #define GPIO_VALUE_FIELDS(F) F(field, "unsigned", unsigned int, gpio, gpio)
//   	F(field, "int", int, get, get) F(field, "int", int, value, value)
//   TRACE_CLASS(gpio_value, "gpio", (unsigned int gpio, int get, int value), GPIO_VALUE_FIELDS,
//   	    "%u %3s %d", REC->gpio, REC->get ? "get" : "set", REC->value);
//   TRACE_EVENT_OF(gpio_value, gpio_value);
//
// A field is one of:
//   F(field, "text", ctype, name, value)    a member of C type ctype shown as
//                                           "text", stored from value;
//   F(array, "text", ctype, n, name, src)   ctype name[n], copied whole from
//                                           src (an array of the same size);
//   F(filled, "text", ctype, n, name, fn, args...)
//                                           ctype name[n], filled by fn(name, args...);
//   F(comm, name, src)                      a task's name, char[16];
//   F(chars, n, name, src)                  char name[n], the string src cut to fit;
//   F(chars_by, n, name, fn, args...)       char name[n], written by fn(name, args...);
//   F(string, name, src)                    the string src (a null one as "(null)")
//                                           in the record's tail, __get_str(name)
//                                           in the line;
//   F(bytes, "text", name, src, n)          n bytes from src (none when n is 0)
//                                           in the tail, shown as "text" (say
//                                           "__data_loc u8[]"); in the line
//                                           __get_dynamic_array(name) and
//                                           __get_dynamic_array_len(name), or
//                                           __get_bitmask(name) for a CPU mask.
// The line may name values with __print_symbolic(value, { v, "name" }, ...)
// and masks with __print_flags(mask, "|", { bit, "name" }, ...).
// The values are expressions of the prototype's arguments.  The line's
// arguments name the record as REC; the published format is the line's
// own text (format and arguments as written, one space after each comma),
// so a line that needs more than C expressions of REC's members (flags
// spelled out, a symbol table) writes its renderer itself and gives the
// published text with TRACE_CLASS_RECORD and TRACE_CLASS_RENDERED.
#pragma once

#include <ovrin/string.h>
#include <ovrin/trace_event_glue.h>

namespace ovrin {
// A task's name as four words: the task's copy and the record's are both
// word-aligned, which a byte-wise copy cannot know.
__always_inline void trace_copy_comm(char *dst, const char *src)
{
	using word = u32 __attribute__((may_alias));
	auto *d = reinterpret_cast<word *>(dst);
	auto *s = reinterpret_cast<const word *>(src);
	d[0] = s[0];
	d[1] = s[1];
	d[2] = s[2];
	d[3] = s[3];
}

// A list of { value, "name" } pairs as one value: the values, then the
// names one after another.  A table made from it (trace_symbol_table) is
// one object for each distinct list in the whole image, as the list is
// its template argument: the same TCP states named in three lines are
// kept once.
struct trace_symbol {
	unsigned long value;
	const char *name;
};

template <size_t N, size_t L>
struct trace_symbol_list {
	unsigned long values[N];
	char names[L];
	static constexpr size_t count = N;
};

template <size_t N>
consteval size_t trace_symbols_chars(const trace_symbol (&list)[N])
{
	size_t n = 0;
	for (const trace_symbol &s : list)
		for (const char *c = s.name;; c++) {
			n++;
			if (!*c)
				break;
		}
	return n;
}

template <size_t L, size_t N>
consteval trace_symbol_list<N, L> trace_symbols_pack(const trace_symbol (&list)[N])
{
	trace_symbol_list<N, L> packed{};
	size_t at = 0;
	for (size_t i = 0; i < N; i++) {
		packed.values[i] = list[i].value;
		for (const char *c = list[i].name;; c++) {
			packed.names[at++] = *c;
			if (!*c)
				break;
		}
	}
	return packed;
}

// The table trace_print_symbols_seq and trace_print_flags_seq read, its
// names in the list itself, ended by a null name.
template <auto List>
struct trace_symbol_table {
	struct table {
		struct trace_print_flags row[List.count + 1];
	};
	static constexpr table make()
	{
		table t{};
		size_t at = 0;
		for (size_t i = 0; i < List.count; i++) {
			t.row[i].mask = List.values[i];
			t.row[i].name = &List.names[at];
			while (List.names[at++])
				;
		}
		return t;
	}
	static constexpr table built = make();
	static constexpr const struct trace_print_flags *rows = built.row;
};
} // namespace ovrin

#define TRACE_DEF_UNPAREN(...) __VA_ARGS__

// The record's members.
#define TRACE_DEF_MEMBER(kind, ...) TRACE_DEF_MEMBER_##kind(__VA_ARGS__)
#define TRACE_DEF_MEMBER_field(text, ctype, name, value) ctype name;
#define TRACE_DEF_MEMBER_array(text, ctype, n, name, src) ctype name[n];
#define TRACE_DEF_MEMBER_filled(text, ctype, n, name, ...) ctype name[n];
#define TRACE_DEF_MEMBER_comm(name, src) char name[16];
#define TRACE_DEF_MEMBER_chars(n, name, src) char name[n];
#define TRACE_DEF_MEMBER_chars_by(n, name, ...) char name[n];
#define TRACE_DEF_MEMBER_string(name, src) u32 __data_loc_##name;
#define TRACE_DEF_MEMBER_bytes(text, name, src, n) u32 __data_loc_##name;

// The field table's rows.
#define TRACE_DEF_ROW(kind, ...) TRACE_DEF_ROW_##kind(__VA_ARGS__)
#define TRACE_DEF_ROW_field(text, ctype, name, value) TRACE_FIELD(R, text, name),
#define TRACE_DEF_ROW_array(text, ctype, n, m, src)       \
	{.type = text,                                    \
	 .name = #m,                                      \
	 .size = sizeof(R::m),                            \
	 .align = alignof(ctype),                         \
	 .is_signed = ovrin::trace_field_signed<ctype>(), \
	 .filter_type = FILTER_OTHER},
#define TRACE_DEF_ROW_filled(text, ctype, n, name, ...) TRACE_DEF_ROW_array(text, ctype, n, name, )
#define TRACE_DEF_ROW_comm(name, src) TRACE_FIELD_ARRAY(R, "char[16]", name),
#define TRACE_DEF_ROW_chars(n, name, src) TRACE_FIELD_ARRAY(R, "char[" #n "]", name),
#define TRACE_DEF_ROW_chars_by(n, name, ...) TRACE_FIELD_ARRAY(R, "char[" #n "]", name),
#define TRACE_DEF_ROW_string(name, src) TRACE_FIELD_DYN_STRING(name),
#define TRACE_DEF_ROW_bytes(text, m, src, n) \
	{.type = text, .name = #m, .size = 4, .align = 4, .is_signed = 0, .filter_type = FILTER_OTHER},

// What the writer works out before it reserves: each tail string and its
// length with the terminator.
#define TRACE_DEF_PREP(kind, ...) TRACE_DEF_PREP_##kind(__VA_ARGS__)
#define TRACE_DEF_PREP_field(...)
#define TRACE_DEF_PREP_array(...)
#define TRACE_DEF_PREP_filled(...)
#define TRACE_DEF_PREP_comm(...)
#define TRACE_DEF_PREP_chars(...)
#define TRACE_DEF_PREP_chars_by(...)
#define TRACE_DEF_PREP_string(name, src)                       \
	const char *const str_##name = trace_str_or_null(src); \
	const unsigned int len_##name = unsigned(strlen(str_##name)) + 1;
#define TRACE_DEF_PREP_bytes(text, name, src, n) const unsigned int len_##name = unsigned(n);
#define TRACE_DEF_TAIL(kind, ...) TRACE_DEF_TAIL_##kind(__VA_ARGS__)
#define TRACE_DEF_TAIL_field(...)
#define TRACE_DEF_TAIL_array(...)
#define TRACE_DEF_TAIL_filled(...)
#define TRACE_DEF_TAIL_comm(...)
#define TRACE_DEF_TAIL_chars(...)
#define TRACE_DEF_TAIL_chars_by(...)
#define TRACE_DEF_TAIL_string(name, src) +len_##name
#define TRACE_DEF_TAIL_bytes(text, name, src, n) +len_##name

// The writer's stores.
#define TRACE_DEF_STORE(kind, ...) TRACE_DEF_STORE_##kind(__VA_ARGS__)
#define TRACE_DEF_STORE_field(text, ctype, name, value) e->name = (value);
#define TRACE_DEF_STORE_array(text, ctype, n, name, src) \
	static_assert(sizeof(src) == sizeof(e->name));   \
	memcpy(e->name, src, sizeof(e->name));
#define TRACE_DEF_STORE_filled(text, ctype, n, name, fill, ...) fill(e->name __VA_OPT__(, ) __VA_ARGS__);
#define TRACE_DEF_STORE_comm(name, src)            \
	static_assert(offsetof(R, name) % 4 == 0); \
	ovrin::trace_copy_comm(e->name, src);
#define TRACE_DEF_STORE_chars(n, name, src) strscpy(e->name, src, sizeof(e->name));
#define TRACE_DEF_STORE_chars_by(n, name, fn, ...) fn(e->name, __VA_ARGS__);
#define TRACE_DEF_STORE_string(name, src)                                   \
	e->__data_loc_##name = trace_data_loc(tail, len_##name);            \
	memcpy(reinterpret_cast<char *>(e) + tail, str_##name, len_##name); \
	tail += len_##name;
#define TRACE_DEF_STORE_bytes(text, name, src, n)                            \
	e->__data_loc_##name = trace_data_loc(tail, len_##name);             \
	if (len_##name)                                                      \
		memcpy(reinterpret_cast<char *>(e) + tail, src, len_##name); \
	tail += len_##name;

// The record and its field table.
#define TRACE_CLASS_RECORD(cls, FIELDS)                                                                     \
	namespace {                                                                                         \
	struct trace_event_raw_##cls {                                                                      \
		struct trace_entry ent;                                                                     \
		FIELDS(TRACE_DEF_MEMBER)                                                                    \
		char __data[];                                                                              \
	};                                                                                                  \
	struct trace_event_rows_##cls {                                                                     \
		using R = trace_event_raw_##cls;                                                            \
		static constexpr struct trace_event_fields rows[] = {FIELDS(TRACE_DEF_ROW){}};              \
	};                                                                                                  \
	constexpr const struct trace_event_fields *trace_event_fields_##cls = trace_event_rows_##cls::rows; \
	}                                                                                                   \
	static_assert(true)

// The writer: the class's probe.
#define TRACE_CLASS_WRITER(cls, proto, FIELDS)                                    \
	namespace {                                                               \
	void trace_event_raw_event_##cls(void *data, TRACE_DEF_UNPAREN proto)     \
	{                                                                         \
		using R = trace_event_raw_##cls;                                  \
		FIELDS(TRACE_DEF_PREP)                                            \
		trace_event_write<R>(data, 0u FIELDS(TRACE_DEF_TAIL), [&](R *e) { \
			[[maybe_unused]] unsigned int tail = offsetof(R, __data); \
			FIELDS(TRACE_DEF_STORE)                                   \
		});                                                               \
	}                                                                         \
	}                                                                         \
	static_assert(true)

// A writer for the trace buffer and another for perf, each with the stores
// inlined and no test of which it serves: for classes written on every
// context switch (no tail strings).
#define TRACE_CLASS_HOT_WRITER(cls, proto, FIELDS)                                                                  \
	namespace {                                                                                                 \
	void trace_event_raw_event_##cls(void *data, TRACE_DEF_UNPAREN proto)                                       \
	{                                                                                                           \
		using R = trace_event_raw_##cls;                                                                    \
		auto *file = static_cast<struct trace_event_file *>(data);                                          \
		if (trace_trigger_soft_disabled(file))                                                              \
			return;                                                                                     \
		struct trace_event_buffer fbuffer;                                                                  \
		auto *e = static_cast<R *>(trace_event_buffer_reserve(&fbuffer, file, sizeof(R)));                  \
		if (!e)                                                                                             \
			return;                                                                                     \
		FIELDS(TRACE_DEF_STORE)                                                                             \
		trace_event_buffer_commit(&fbuffer);                                                                \
	}                                                                                                           \
	void perf_trace_##cls(void *call, TRACE_DEF_UNPAREN proto)                                                  \
	{                                                                                                           \
		using R = trace_event_raw_##cls;                                                                    \
		struct trace_event_buffer fbuffer;                                                                  \
		auto *e = static_cast<R *>(perf_trace_event_reserve(                                                \
			&fbuffer, trace_event_perf_data(static_cast<struct trace_event_call *>(call)), sizeof(R))); \
		if (!e)                                                                                             \
			return;                                                                                     \
		FIELDS(TRACE_DEF_STORE)                                                                             \
		perf_trace_event_submit(&fbuffer);                                                                  \
	}                                                                                                           \
	}                                                                                                           \
	static_assert(true)

// The renderer of a line given as format and arguments, with its
// published text (made where the arguments are still as written).
#define __get_str(name) trace_get_str(REC, REC->__data_loc_##name)
#define __get_dynamic_array(name) trace_get_str(REC, REC->__data_loc_##name)
#define __get_dynamic_array_len(name) int(REC->__data_loc_##name >> 16)
#define __get_bitmask(name)                                                                    \
	trace_print_bitmask_seq(&iter->tmp_seq, const_cast<char *>(__get_dynamic_array(name)), \
				unsigned(__get_dynamic_array_len(name)))
// count elements of el_size bytes each, as {a,b,...}.
#define __print_array(array, count, el_size) trace_print_array_seq(&iter->tmp_seq, array, count, el_size)
// A value's name from a table of { value, "name" } pairs, else the number;
// a mask's bits named the same way, joined by delim.
// Renderers given the same list share one table of it.
#define __print_symbolic(value, ...) trace_print_symbols_seq(&iter->tmp_seq, value, TRACE_DEF_SYMBOLS(__VA_ARGS__))
#define __print_flags(value, delim, ...) \
	trace_print_flags_seq(&iter->tmp_seq, delim, value, TRACE_DEF_SYMBOLS(__VA_ARGS__))
#define TRACE_DEF_SYMBOLS(...)                                                                             \
	([] {                                                                                              \
		constexpr ovrin::trace_symbol list[] = {__VA_ARGS__};                                      \
		constexpr auto packed = ovrin::trace_symbols_pack<ovrin::trace_symbols_chars(list)>(list); \
		return ovrin::trace_symbol_table<packed>::rows;                                            \
	}())
#define TRACE_DEF_OUTPUT(fmt, ...) trace_event_output(iter, event, fmt "\n" __VA_OPT__(, ) __VA_ARGS__)
#define TRACE_CLASS_PRINT(cls, text, ...)                                                                      \
	namespace {                                                                                            \
	enum print_line_t trace_raw_output_##cls(struct trace_iterator *iter, int, struct trace_event *event)  \
	{                                                                                                      \
		[[maybe_unused]] const auto *REC = reinterpret_cast<const trace_event_raw_##cls *>(iter->ent); \
		return TRACE_DEF_OUTPUT(__VA_ARGS__);                                                          \
	}                                                                                                      \
	constexpr char print_fmt_##cls[] = text;                                                               \
	}                                                                                                      \
	static_assert(true)

// The class's descriptor; its perf probe is its writer, told by the tagged
// event, unless it has one of its own.
#define TRACE_CLASS_DESC(cls, sys) TRACE_EVENT_CLASS_INIT(cls, sys, nullptr)
#define TRACE_CLASS_DESC_PERF(cls, sys, perf) TRACE_EVENT_CLASS_INIT(cls, sys, reinterpret_cast<void *>(perf))

// A whole class whose line is a format and C expressions of REC.
#define TRACE_CLASS(cls, sys, proto, FIELDS, ...)          \
	TRACE_CLASS_RECORD(cls, FIELDS);                   \
	TRACE_CLASS_WRITER(cls, proto, FIELDS);            \
	TRACE_CLASS_PRINT(cls, #__VA_ARGS__, __VA_ARGS__); \
	TRACE_CLASS_DESC(cls, sys)

// The rest of a class whose renderer trace_raw_output_<cls> is written by
// hand after TRACE_CLASS_RECORD, with its published text.
#define TRACE_CLASS_RENDERED(cls, sys, proto, FIELDS, fmt_text) \
	TRACE_CLASS_WRITER(cls, proto, FIELDS);                 \
	namespace {                                             \
	constexpr char print_fmt_##cls[] = fmt_text;            \
	}                                                       \
	TRACE_CLASS_DESC(cls, sys)

// A class whose record, renderer and published text are another's (base),
// for a record written from other arguments: only its writer is its own.
#define TRACE_CLASS_LIKE(cls, base, sys, proto, FIELDS)                                                  \
	namespace {                                                                                      \
	using trace_event_raw_##cls = trace_event_raw_##base;                                            \
	constexpr const struct trace_event_fields *trace_event_fields_##cls = trace_event_fields_##base; \
	constexpr auto &trace_raw_output_##cls = trace_raw_output_##base;                                \
	constexpr auto &print_fmt_##cls = print_fmt_##base;                                              \
	}                                                                                                \
	TRACE_CLASS_WRITER(cls, proto, FIELDS);                                                          \
	TRACE_CLASS_DESC(cls, sys)

// One event of a class: its descriptor, the words registration stores
// into it and its place in the table of built-in events; with call flags
// besides TRACE_EVENT_FL_TRACEPOINT.
#define TRACE_EVENT_OF(cls, ev) TRACE_EVENT_OF_FLAGS(cls, ev, 0)
#define TRACE_EVENT_OF_FLAGS(cls, ev, more) DEFINE_EVENT_CALL_FLAGS(cls, ev, more)

// A class with a hand-written renderer and the hot writers.
#define TRACE_CLASS_RENDERED_HOT(cls, sys, proto, FIELDS, fmt_text) \
	TRACE_CLASS_HOT_WRITER(cls, proto, FIELDS);                 \
	namespace {                                                 \
	constexpr char print_fmt_##cls[] = fmt_text;                \
	}                                                           \
	TRACE_CLASS_DESC_PERF(cls, sys, &perf_trace_##cls)
