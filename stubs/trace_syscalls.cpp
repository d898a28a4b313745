// Stand-in for the trace-event glue of the system-call events until the
// tracing core is built: the events start disabled, and while a test
// enables one (its key) its probe (if any) is called.
#include <ovrin/trace_syscalls.h>

#include "trace_syscalls.h"

DEFINE_TRACEPOINT_FN(sys_enter, syscall_regfunc, syscall_unregfunc);
DEFINE_TRACEPOINT_FN(sys_exit, syscall_regfunc, syscall_unregfunc);

extern "C" {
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
