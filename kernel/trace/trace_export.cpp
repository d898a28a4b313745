// The tracer's own records described as events of the system "ftrace", so
// that readers of the raw pages (trace-cmd and the like) can decode them:
// each has a "format" file and a fixed type, the record's own.  None can
// be enabled or filtered; "function" (for perf) and "print" alone answer
// registration (they have an "id" file).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/compiler.h>
#include <ovrin/init.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>

namespace {

#define FIELD(t, n, s, a, sg) {.type = t, .name = n, .size = s, .align = a, .is_signed = sg, .filter_type = 0}

constexpr struct trace_event_fields fields_function[] = {
	FIELD("unsigned long", "ip", 4, 4, 0),
	FIELD("unsigned long", "parent_ip", 4, 4, 0),
	{},
};

constexpr struct trace_event_fields fields_context_switch[] = {
	FIELD("unsigned int", "prev_pid", 4, 4, 0),  FIELD("unsigned int", "next_pid", 4, 4, 0),
	FIELD("unsigned int", "next_cpu", 4, 4, 0),  FIELD("unsigned char", "prev_prio", 1, 1, 0),
	FIELD("unsigned char", "prev_state", 1, 1, 0), FIELD("unsigned char", "next_prio", 1, 1, 0),
	FIELD("unsigned char", "next_state", 1, 1, 0), {},
};

constexpr struct trace_event_fields fields_kernel_stack[] = {
	FIELD("int", "size", 4, 4, 1),
	FIELD("unsigned long[8]", "caller", 32, 4, 0),
	{},
};

constexpr struct trace_event_fields fields_user_stack[] = {
	FIELD("unsigned int", "tgid", 4, 4, 0),
	FIELD("unsigned long[8]", "caller", 32, 4, 0),
	{},
};

constexpr struct trace_event_fields fields_print[] = {
	FIELD("unsigned long", "ip", 4, 4, 0),
	FIELD("char[]", "buf", 0, 1, 0),
	{},
};

constexpr struct trace_event_fields fields_bprint[] = {
	FIELD("unsigned long", "ip", 4, 4, 0),
	FIELD("const char *", "fmt", 4, 4, 0),
	FIELD("u32[]", "buf", 0, 4, 0),
	{},
};

constexpr struct trace_event_fields fields_bputs[] = {
	FIELD("unsigned long", "ip", 4, 4, 0),
	FIELD("const char *", "str", 4, 4, 0),
	{},
};

constexpr struct trace_event_fields fields_raw_data[] = {
	FIELD("unsigned int", "id", 4, 4, 0),
	FIELD("char[]", "buf", 0, 1, 0),
	{},
};

constexpr struct trace_event_fields fields_mmiotrace_rw[] = {
	FIELD("resource_size_t", "phys", 4, 4, 0), FIELD("unsigned long", "value", 4, 4, 0),
	FIELD("unsigned long", "pc", 4, 4, 0),     FIELD("int", "map_id", 4, 4, 1),
	FIELD("unsigned char", "opcode", 1, 1, 0), FIELD("unsigned char", "width", 1, 1, 0),
	{},
};

constexpr struct trace_event_fields fields_mmiotrace_map[] = {
	FIELD("resource_size_t", "phys", 4, 4, 0), FIELD("unsigned long", "virt", 4, 4, 0),
	FIELD("unsigned long", "len", 4, 4, 0),    FIELD("int", "map_id", 4, 4, 1),
	FIELD("unsigned char", "opcode", 1, 1, 0), {},
};

constexpr struct trace_event_fields fields_branch[] = {
	FIELD("unsigned int", "line", 4, 4, 0), FIELD("char[30+1]", "func", 31, 1, 0),
	FIELD("char[20+1]", "file", 21, 1, 0),  FIELD("char", "correct", 1, 1, 0),
	FIELD("char", "constant", 1, 1, 0),     {},
};

// The call-graph records are packed.
constexpr struct trace_event_fields fields_funcgraph_exit[] = {
	FIELD("unsigned long", "func", 4, 1, 0),	 FIELD("unsigned long", "overrun", 4, 1, 0),
	FIELD("unsigned long long", "calltime", 8, 1, 0), FIELD("unsigned long long", "rettime", 8, 1, 0),
	FIELD("int", "depth", 4, 1, 1),			 {},
};

constexpr struct trace_event_fields fields_funcgraph_entry[] = {
	FIELD("unsigned long", "func", 4, 1, 0),
	FIELD("int", "depth", 4, 1, 1),
	{},
};

// As hwlat_entry lays it out: the time stamp is a 16-byte pair, so the
// count after it starts on the next 16 bytes.
constexpr struct trace_event_fields fields_hwlat[] = {
	FIELD("u64", "duration", 8, 8, 0),	  FIELD("u64", "outer_duration", 8, 8, 0),
	FIELD("u64", "nmi_total_ts", 8, 8, 0),	  FIELD("s64", "tv_sec", 8, 8, 1),
	FIELD("long", "tv_nsec", 4, 4, 1),	  FIELD("unsigned int", "nmi_count", 4, 16, 0),
	FIELD("unsigned int", "seqnum", 4, 4, 0), FIELD("unsigned int", "count", 4, 4, 0),
	{},
};

#undef FIELD

static_assert(__builtin_offsetof(struct ftrace_entry, parent_ip) == 12);
static_assert(__builtin_offsetof(struct ctx_switch_entry, next_state) == 23);
static_assert(__builtin_offsetof(struct stack_entry, caller) == 12);
static_assert(__builtin_offsetof(struct userstack_entry, caller) == 12);
static_assert(__builtin_offsetof(struct print_entry, buf) == 12);
static_assert(__builtin_offsetof(struct bprint_entry, buf) == 16);
static_assert(__builtin_offsetof(struct bputs_entry, str) == 12);
static_assert(__builtin_offsetof(struct raw_data_entry, buf) == 12);
static_assert(__builtin_offsetof(struct hwlat_entry, timestamp.tv_nsec) == 40);
static_assert(__builtin_offsetof(struct hwlat_entry, count) == 56);

#define STACK_FMT                                                                                        \
	"\"\\t=> %ps\\n\\t=> %ps\\n\\t=> %ps\\n\" \"\\t=> %ps\\n\\t=> %ps\\n\\t=> %ps\\n\" \"\\t=> %ps\\n\\t=> " \
	"%ps\\n\", (void *)REC->caller[0], (void *)REC->caller[1], (void *)REC->caller[2], (void "          \
	"*)REC->caller[3], (void *)REC->caller[4], (void *)REC->caller[5], (void *)REC->caller[6], (void "  \
	"*)REC->caller[7]"

constexpr char fmt_function[] = "\" %ps <-- %ps\", (void *)REC->ip, (void *)REC->parent_ip";
constexpr char fmt_context_switch[] = "\"%u:%u:%u  ==> %u:%u:%u [%03u]\", REC->prev_pid, REC->prev_prio, "
				      "REC->prev_state, REC->next_pid, REC->next_prio, REC->next_state, REC->next_cpu";
constexpr char fmt_wakeup[] = "\"%u:%u:%u  ==+ %u:%u:%u [%03u]\", REC->prev_pid, REC->prev_prio, "
			      "REC->prev_state, REC->next_pid, REC->next_prio, REC->next_state, REC->next_cpu";
constexpr char fmt_stack[] = STACK_FMT;
constexpr char fmt_bprint[] = "\"%ps: %s\", (void *)REC->ip, REC->fmt";
constexpr char fmt_print[] = "\"%ps: %s\", (void *)REC->ip, REC->buf";
constexpr char fmt_bputs[] = "\"%ps: %s\", (void *)REC->ip, REC->str";
constexpr char fmt_raw_data[] = "\"id:%04x %08x\", REC->id, (int)REC->buf[0]";

constexpr char fmt_funcgraph_entry[] = "\"--> %ps (%d)\", (void *)REC->func, REC->depth";
constexpr char fmt_funcgraph_exit[] = "\"<-- %ps (%d) (start: %llx  end: %llx) over: %d\", (void *)REC->func, "
				      "REC->depth, REC->calltime, REC->rettime, REC->depth";
constexpr char fmt_mmiotrace_rw[] = "\"%lx %lx %lx %d %x %x\", (unsigned long)REC->phys, REC->value, REC->pc, "
				    "REC->map_id, REC->opcode, REC->width";
constexpr char fmt_mmiotrace_map[] = "\"%lx %lx %lx %d %x\", (unsigned long)REC->phys, REC->virt, REC->len, "
				     "REC->map_id, REC->opcode";
constexpr char fmt_branch[] = "\"%u:%s:%s (%u)%s\", REC->line, REC->func, REC->file, REC->correct, "
			      "REC->constant ? \" CONSTANT\" : \"\"";
constexpr char fmt_hwlat[] = "\"cnt:%u\\tts:%010llu.%010lu\\tinner:%llu\\touter:%llu\\tcount:%d\\tnmi-ts:%llu\\t"
			     "nmi-count:%u\\n\", REC->seqnum, REC->tv_sec, REC->tv_nsec, REC->duration, "
			     "REC->outer_duration, REC->count, REC->nmi_total_ts, REC->nmi_count";

#undef STACK_FMT

// The descriptions live in the bss, their few set words stored by the
// entry code (nothing in initialised data).
#define FTRACE_CLASS(cls, flds)                                                                       \
	struct trace_event_class event_class_ftrace_##cls;                                                \
	BSS_INIT_FIELD(ftrace_class_##cls##_system, event_class_ftrace_##cls.system, "ftrace");          \
	BSS_INIT_FIELD(ftrace_class_##cls##_fields, event_class_ftrace_##cls.fields_array, flds);      \
	BSS_INIT_LIST_HEAD(ftrace_class_##cls##_list, &event_class_ftrace_##cls.fields)

FTRACE_CLASS(function, fields_function);
FTRACE_CLASS(context_switch, fields_context_switch);
FTRACE_CLASS(wakeup, fields_context_switch);
FTRACE_CLASS(kernel_stack, fields_kernel_stack);
FTRACE_CLASS(user_stack, fields_user_stack);
FTRACE_CLASS(print, fields_print);
FTRACE_CLASS(bprint, fields_bprint);
FTRACE_CLASS(bputs, fields_bputs);
FTRACE_CLASS(raw_data, fields_raw_data);
FTRACE_CLASS(mmiotrace_rw, fields_mmiotrace_rw);
FTRACE_CLASS(mmiotrace_map, fields_mmiotrace_map);
FTRACE_CLASS(branch, fields_branch);
FTRACE_CLASS(funcgraph_exit, fields_funcgraph_exit);
FTRACE_CLASS(funcgraph_entry, fields_funcgraph_entry);
FTRACE_CLASS(hwlat, fields_hwlat);
BSS_INIT_FIELD(ftrace_class_print_reg, event_class_ftrace_print.reg, &ftrace_event_register);
BSS_INIT_FIELD(ftrace_class_function_reg, event_class_ftrace_function.reg, &perf_ftrace_event_register);

#define FTRACE_EVENT(cls, id, fmt)                                                                      \
	struct trace_event_call event_ftrace_##cls;                                                       \
	BSS_INIT_FIELD(ftrace_event_##cls##_class, event_ftrace_##cls.event_class, &event_class_ftrace_##cls); \
	BSS_INIT_FIELD(ftrace_event_##cls##_name, event_ftrace_##cls.name, #cls);                         \
	BSS_INIT_FIELD(ftrace_event_##cls##_type, event_ftrace_##cls.event.type, id);                     \
	BSS_INIT_FIELD(ftrace_event_##cls##_fmt, event_ftrace_##cls.print_fmt, fmt);                      \
	BSS_INIT_FIELD(ftrace_event_##cls##_flags, event_ftrace_##cls.flags, TRACE_EVENT_FL_IGNORE_ENABLE); \
	[[gnu::used, gnu::section("_ftrace_events")]] struct trace_event_call *const __event_ftrace_##cls = \
		&event_ftrace_##cls

FTRACE_EVENT(function, TRACE_FN, fmt_function);
FTRACE_EVENT(context_switch, TRACE_CTX, fmt_context_switch);
FTRACE_EVENT(wakeup, TRACE_WAKE, fmt_wakeup);
FTRACE_EVENT(kernel_stack, TRACE_STACK, fmt_stack);
FTRACE_EVENT(user_stack, TRACE_USER_STACK, fmt_stack);
FTRACE_EVENT(print, TRACE_PRINT, fmt_print);
FTRACE_EVENT(bprint, TRACE_BPRINT, fmt_bprint);
FTRACE_EVENT(bputs, TRACE_BPUTS, fmt_bputs);
FTRACE_EVENT(raw_data, TRACE_RAW_DATA, fmt_raw_data);
FTRACE_EVENT(mmiotrace_rw, TRACE_MMIO_RW, fmt_mmiotrace_rw);
FTRACE_EVENT(mmiotrace_map, TRACE_MMIO_MAP, fmt_mmiotrace_map);
FTRACE_EVENT(branch, TRACE_BRANCH, fmt_branch);
FTRACE_EVENT(funcgraph_exit, TRACE_GRAPH_RET, fmt_funcgraph_exit);
FTRACE_EVENT(funcgraph_entry, TRACE_GRAPH_ENT, fmt_funcgraph_entry);
FTRACE_EVENT(hwlat, TRACE_HWLAT, fmt_hwlat);

} // namespace

extern "C" int ftrace_event_register(struct trace_event_call *, enum trace_reg, void *)
{
	return 0;
}

extern "C" bool ftrace_event_is_function(struct trace_event_call *call)
{
	return call == &event_ftrace_function;
}
// clang-format on
