// The scheduler's trace events ("sched" system): a context switch with
// both tasks' names, pids, priorities and the state the previous one left
// in.  The record, its field table, its class and its descriptor follow
// the shape every event-defining subsystem uses.
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/trace_sched.h>

namespace {

struct trace_event_raw_sched_switch {
	struct trace_entry ent;
	char prev_comm[16];
	int prev_pid;
	int prev_prio;
	long prev_state;
	char next_comm[16];
	int next_pid;
	int next_prio;
	char __data[];
};

constexpr long TASK_REPORT_MAX = 0x100;

// A task's name copied as four words: both the task's and the record's
// copies are word-aligned (a record's data is), which a byte-wise copy
// cannot know.
static_assert(offsetof(struct task_struct, comm) % 4 == 0 && sizeof(current->comm) == 16);
static_assert(offsetof(trace_event_raw_sched_switch, prev_comm) % 4 == 0 &&
	      offsetof(trace_event_raw_sched_switch, next_comm) % 4 == 0);

inline void copy_comm(char *dst, const char *src)
{
	using word = u32 __attribute__((may_alias));
	auto *d = reinterpret_cast<word *>(dst);
	auto *s = reinterpret_cast<const word *>(src);
	d[0] = s[0];
	d[1] = s[1];
	d[2] = s[2];
	d[3] = s[3];
}

// The state a switch leaves the previous task in: a preemption, else the
// highest reported state bit (an idle sleep as "I"), 0 while running.
long sched_switch_state(bool preempt, struct task_struct *p)
{
	if (preempt)
		return TASK_REPORT_MAX;
	unsigned long state = (static_cast<unsigned long>(p->state) | unsigned(p->exit_state));
	if (state == TASK_IDLE)
		return TASK_REPORT_IDLE;
	state &= 0x7f;
	return state ? long(1UL << (31 - __builtin_clz(unsigned(state)))) : 0;
}

// The record of a switch, for the trace buffer and for perf alike.
__always_inline void fill_sched_switch(struct trace_event_raw_sched_switch *entry, bool preempt,
				       struct task_struct *prev, struct task_struct *next)
{
	copy_comm(entry->prev_comm, prev->comm);
	entry->prev_pid = prev->pid;
	entry->prev_prio = prev->prio;
	entry->prev_state = sched_switch_state(preempt, prev);
	copy_comm(entry->next_comm, next->comm);
	entry->next_pid = next->pid;
	entry->next_prio = next->prio;
}

void trace_event_raw_event_sched_switch(void *data, bool preempt, struct task_struct *prev,
					struct task_struct *next)
{
	auto *file = static_cast<struct trace_event_file *>(data);
	if (trace_trigger_soft_disabled(file))
		return;
	struct trace_event_buffer fbuffer;
	auto *entry = static_cast<struct trace_event_raw_sched_switch *>(
		trace_event_buffer_reserve(&fbuffer, file, sizeof(struct trace_event_raw_sched_switch)));
	if (!entry)
		return;
	fill_sched_switch(entry, preempt, prev, next);
	trace_event_buffer_commit(&fbuffer);
}

void perf_trace_sched_switch(void *data, bool preempt, struct task_struct *prev, struct task_struct *next)
{
	struct trace_event_buffer fbuffer;
	auto *entry = static_cast<struct trace_event_raw_sched_switch *>(perf_trace_event_reserve(
		&fbuffer, trace_event_perf_data(static_cast<struct trace_event_call *>(data)),
		sizeof(struct trace_event_raw_sched_switch)));
	if (!entry)
		return;
	fill_sched_switch(entry, preempt, prev, next);
	perf_trace_event_submit(&fbuffer);
}

enum print_line_t trace_raw_output_sched_switch(struct trace_iterator *iter, int, struct trace_event *trace_event)
{
	auto *field = reinterpret_cast<struct trace_event_raw_sched_switch *>(iter->ent);
	enum print_line_t ret = trace_raw_output_prep(iter, trace_event);
	if (ret != TRACE_TYPE_HANDLED)
		return ret;
	static constexpr char names[] = "SDTtXZPI";
	char state[20];
	unsigned n = 0;
	long low = field->prev_state & (TASK_REPORT_MAX - 1);
	if (!low) {
		state[n++] = 'R';
	} else {
		for (unsigned b = 0; b < 8; b++)
			if (low & (1L << b)) {
				if (n)
					state[n++] = '|';
				state[n++] = names[b];
			}
	}
	state[n] = '\0';
	trace_output_call(iter, "sched_switch",
			  "prev_comm=%.16s prev_pid=%d prev_prio=%d prev_state=%s%s ==> next_comm=%.16s next_pid=%d "
			  "next_prio=%d\n",
			  field->prev_comm, field->prev_pid, field->prev_prio, state,
			  (field->prev_state & TASK_REPORT_MAX) ? "+" : "", field->next_comm, field->next_pid,
			  field->next_prio);
	return trace_handle_return(&iter->seq);
}

#define SWITCH_FIELD(t, n, s, a, sg, ft) {.type = t, .name = n, .size = s, .align = a, .is_signed = sg, .filter_type = ft}

constexpr struct trace_event_fields trace_event_fields_sched_switch[] = {
	SWITCH_FIELD("char[16]", "prev_comm", 16, 1, 0, FILTER_STATIC_STRING),
	SWITCH_FIELD("pid_t", "prev_pid", 4, 4, 1, FILTER_OTHER),
	SWITCH_FIELD("int", "prev_prio", 4, 4, 1, FILTER_OTHER),
	SWITCH_FIELD("long", "prev_state", 4, 4, 1, FILTER_OTHER),
	SWITCH_FIELD("char[16]", "next_comm", 16, 1, 0, FILTER_STATIC_STRING),
	SWITCH_FIELD("pid_t", "next_pid", 4, 4, 1, FILTER_OTHER),
	SWITCH_FIELD("int", "next_prio", 4, 4, 1, FILTER_OTHER),
	{},
};

constexpr struct trace_event_functions trace_event_type_funcs_sched_switch = {
	.trace = trace_raw_output_sched_switch,
};

constexpr char print_fmt_sched_switch[] =
	"\"prev_comm=%s prev_pid=%d prev_prio=%d prev_state=%s%s ==> next_comm=%s next_pid=%d next_prio=%d\", "
	"REC->prev_comm, REC->prev_pid, REC->prev_prio, (REC->prev_state & ((((0x0000 | 0x0001 | 0x0002 | 0x0004 | "
	"0x0008 | 0x0010 | 0x0020 | 0x0040) + 1) << 1) - 1)) ? __print_flags(REC->prev_state & ((((0x0000 | 0x0001 "
	"| 0x0002 | 0x0004 | 0x0008 | 0x0010 | 0x0020 | 0x0040) + 1) << 1) - 1), \"|\", { 0x0001, \"S\" }, { "
	"0x0002, \"D\" }, { 0x0004, \"T\" }, { 0x0008, \"t\" }, { 0x0010, \"X\" }, { 0x0020, \"Z\" }, { 0x0040, "
	"\"P\" }, { 0x0080, \"I\" }) : \"R\", REC->prev_state & 0x100 ? \"+\" : \"\", REC->next_comm, "
	"REC->next_pid, REC->next_prio";

} // namespace

extern "C" {

constinit struct trace_event_class event_class_sched_switch = {
	.system = "sched",
	.probe = reinterpret_cast<void *>(trace_event_raw_event_sched_switch),
	.perf_probe = reinterpret_cast<void *>(perf_trace_sched_switch),
	.reg = trace_event_reg,
	.fields_array = trace_event_fields_sched_switch,
	.get_fields = nullptr,
	.fields = LIST_HEAD_INIT(event_class_sched_switch.fields),
	.raw_init = trace_event_raw_init,
};

constinit struct trace_event_call event_sched_switch = {
	.list = {},
	.event_class = &event_class_sched_switch,
	.tp = &__tracepoint_sched_switch,
	.event = {.node = {}, .list = {}, .type = 0,
		  .funcs = &trace_event_type_funcs_sched_switch},
	.print_fmt = const_cast<char *>(print_fmt_sched_switch),
	.filter = nullptr,
	.mod = nullptr,
	.data = nullptr,
	.flags = TRACE_EVENT_FL_TRACEPOINT,
	.perf_refcount = 0,
	.perf_events = nullptr,
	.perf_perm = nullptr,
};

} // extern "C"

[[gnu::used, gnu::section("_ftrace_events")]] static struct trace_event_call *const __event_sched_switch =
	&event_sched_switch;
