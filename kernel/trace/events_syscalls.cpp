// The system-call events: a call's number and six arguments on the way in,
// its number and result on the way out.  Attaching the first probe of
// either marks every thread for them (syscall_regfunc); unprivileged perf
// users may read them for their own tasks.
#include <asm/ptrace.h>
#include <asm/syscall.h>
#include <ovrin/string.h>
#include <ovrin/trace_event_glue.h>
#include <ovrin/trace_syscalls.h>

DEFINE_TRACEPOINT_FN(sys_enter, syscall_regfunc, syscall_unregfunc);
DEFINE_TRACEPOINT_ITER(sys_enter, (struct pt_regs * regs, long id), (regs, id))
DEFINE_TRACEPOINT_FN(sys_exit, syscall_regfunc, syscall_unregfunc);
DEFINE_TRACEPOINT_ITER(sys_exit, (struct pt_regs * regs, long ret), (regs, ret))

namespace {

struct trace_event_raw_sys_enter {
	struct trace_entry ent;
	long id;
	unsigned long args[6];
	char __data[];
};

void trace_event_raw_event_sys_enter(void *data, struct pt_regs *regs, long id)
{
	using R = trace_event_raw_sys_enter;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->id = id;
		syscall_get_arguments(regs, e->args);
	});
}

enum print_line_t trace_raw_output_sys_enter(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_sys_enter *>(iter->ent);
	return trace_event_output(iter, event, "NR %ld (%lx, %lx, %lx, %lx, %lx, %lx)\n", f->id, f->args[0],
				  f->args[1], f->args[2], f->args[3], f->args[4], f->args[5]);
}

constexpr struct trace_event_fields trace_event_fields_sys_enter[] = {
	TRACE_FIELD(trace_event_raw_sys_enter, "long", id),
	TRACE_FIELD(trace_event_raw_sys_enter, "unsigned long[6]", args),
	{},
};

constexpr char print_fmt_sys_enter[] =
	"\"NR %ld (%lx, %lx, %lx, %lx, %lx, %lx)\", REC->id, REC->args[0], REC->args[1], REC->args[2], "
	"REC->args[3], REC->args[4], REC->args[5]";

struct trace_event_raw_sys_exit {
	struct trace_entry ent;
	long id;
	long ret;
	char __data[];
};

void trace_event_raw_event_sys_exit(void *data, struct pt_regs *regs, long ret)
{
	using R = trace_event_raw_sys_exit;
	trace_event_write<R>(data, 0, [&](R *e) {
		e->id = long(current_thread_info()->syscall);
		e->ret = ret;
	});
	(void)regs;
}

enum print_line_t trace_raw_output_sys_exit(struct trace_iterator *iter, int, struct trace_event *event)
{
	auto *f = reinterpret_cast<struct trace_event_raw_sys_exit *>(iter->ent);
	return trace_event_output(iter, event, "NR %ld = %ld\n", f->id, f->ret);
}

constexpr struct trace_event_fields trace_event_fields_sys_exit[] = {
	TRACE_FIELD(trace_event_raw_sys_exit, "long", id),
	TRACE_FIELD(trace_event_raw_sys_exit, "long", ret),
	{},
};

constexpr char print_fmt_sys_exit[] = "\"NR %ld = %ld\", REC->id, REC->ret";

} // namespace

DEFINE_EVENT_CLASS_DESC(sys_enter, "raw_syscalls", (struct pt_regs *, long));
DEFINE_EVENT_CALL_FLAGS(sys_enter, sys_enter, TRACE_EVENT_FL_CAP_ANY);
DEFINE_EVENT_CLASS_DESC(sys_exit, "raw_syscalls", (struct pt_regs *, long));
DEFINE_EVENT_CALL_FLAGS(sys_exit, sys_exit, TRACE_EVENT_FL_CAP_ANY);
