// The system-call events: a call's number and six arguments on the way in,
// its number and result on the way out.  Attaching the first probe of
// either marks every thread for them (syscall_regfunc); unprivileged perf
// users may read them for their own tasks.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <asm/ptrace.h>
#include <asm/syscall.h>
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_syscalls.h>

DEFINE_TRACEPOINT_FN(sys_enter, syscall_regfunc, syscall_unregfunc);
DEFINE_TRACEPOINT_ITER(sys_enter, (struct pt_regs * regs, long id), (regs, id))
DEFINE_TRACEPOINT_FN(sys_exit, syscall_regfunc, syscall_unregfunc);
DEFINE_TRACEPOINT_ITER(sys_exit, (struct pt_regs * regs, long ret), (regs, ret))

#define SYS_ENTER_FIELDS(F)                                                                             \
	F(field, "long", long, id, id)                                                                   \
	F(filled, "unsigned long[6]", unsigned long, 6, args,                                            \
	  [&](unsigned long *args) { syscall_get_arguments(regs, args); })
TRACE_CLASS(sys_enter, "raw_syscalls", (struct pt_regs * regs, long id), SYS_ENTER_FIELDS,
	    "NR %ld (%lx, %lx, %lx, %lx, %lx, %lx)", REC->id, REC->args[0], REC->args[1], REC->args[2],
	    REC->args[3], REC->args[4], REC->args[5]);
TRACE_EVENT_OF_FLAGS(sys_enter, sys_enter, TRACE_EVENT_FL_CAP_ANY);

#define SYS_EXIT_FIELDS(F)                                                                              \
	F(field, "long", long, id, long(current_thread_info()->syscall))                                 \
	F(field, "long", long, ret, ret)
TRACE_CLASS(sys_exit, "raw_syscalls", (struct pt_regs * regs, long ret), SYS_EXIT_FIELDS, "NR %ld = %ld", REC->id,
	    REC->ret);
TRACE_EVENT_OF_FLAGS(sys_exit, sys_exit, TRACE_EVENT_FL_CAP_ANY);
// clang-format on
