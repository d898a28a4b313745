// The scheduler's trace events ("sched" system): a context switch with
// both tasks' names, pids, priorities and the state the previous one left
// in, defined once (trace_event_define.h); the line spells the state's
// flags out itself.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_events.h>
#include <ovrin/trace_sched.h>

namespace {

constexpr long TASK_REPORT_MAX = 0x100;

static_assert(offsetof(struct task_struct, comm) % 4 == 0 && sizeof(current->comm) == 16);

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

} // namespace

#define SCHED_SWITCH_FIELDS(F)                                                                          \
	F(comm, prev_comm, prev->comm)                                                                  \
	F(field, "pid_t", int, prev_pid, prev->pid)                                                      \
	F(field, "int", int, prev_prio, prev->prio)                                                      \
	F(field, "long", long, prev_state, sched_switch_state(preempt, prev))                            \
	F(comm, next_comm, next->comm)                                                                  \
	F(field, "pid_t", int, next_pid, next->pid)                                                      \
	F(field, "int", int, next_prio, next->prio)
TRACE_CLASS_RECORD(sched_switch, SCHED_SWITCH_FIELDS);

namespace {

// The previous task's state spelled out, as the published format's flags say.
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

} // namespace

TRACE_CLASS_RENDERED_HOT(
	sched_switch, "sched", (bool preempt, struct task_struct *prev, struct task_struct *next),
	SCHED_SWITCH_FIELDS,
	"\"prev_comm=%s prev_pid=%d prev_prio=%d prev_state=%s%s ==> next_comm=%s next_pid=%d next_prio=%d\", "
	"REC->prev_comm, REC->prev_pid, REC->prev_prio, (REC->prev_state & ((((0x0000 | 0x0001 | 0x0002 | 0x0004 | "
	"0x0008 | 0x0010 | 0x0020 | 0x0040) + 1) << 1) - 1)) ? __print_flags(REC->prev_state & ((((0x0000 | 0x0001 "
	"| 0x0002 | 0x0004 | 0x0008 | 0x0010 | 0x0020 | 0x0040) + 1) << 1) - 1), \"|\", { 0x0001, \"S\" }, { "
	"0x0002, \"D\" }, { 0x0004, \"T\" }, { 0x0008, \"t\" }, { 0x0010, \"X\" }, { 0x0020, \"Z\" }, { 0x0040, "
	"\"P\" }, { 0x0080, \"I\" }) : \"R\", REC->prev_state & 0x100 ? \"+\" : \"\", REC->next_comm, "
	"REC->next_pid, REC->next_prio");
TRACE_EVENT_OF(sched_switch, sched_switch);
// clang-format on
