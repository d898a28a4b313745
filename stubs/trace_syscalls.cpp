// Stand-in for the trace-event glue of the system-call events until the
// tracing core is built: the events start disabled, and while a test
// enables one its probe (if any) is called.
#include <ovrin/trace_syscalls.h>

#include "trace_syscalls.h"

extern "C" {
constinit struct tracepoint __tracepoint_sys_enter = {.name = "sys_enter", .enabled = false};
constinit struct tracepoint __tracepoint_sys_exit = {.name = "sys_exit", .enabled = false};
constinit struct stub_syscall_probes stub_syscall_probes = {};

void __traceiter_sys_enter(struct pt_regs *regs, long id)
{
	if (stub_syscall_probes.enter)
		stub_syscall_probes.enter(regs, id);
}

void __traceiter_sys_exit(struct pt_regs *regs, long ret)
{
	if (stub_syscall_probes.exit)
		stub_syscall_probes.exit(regs, ret);
}
}
