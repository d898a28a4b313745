// Trace events of system calls: each call's number and arguments on the
// way in, and its result on the way out, for threads marked
// TIF_SYSCALL_TRACEPOINT.
#pragma once

#include <ovrin/tracepoint.h>

struct pt_regs;

DECLARE_TRACE_EVENT(sys_enter, (struct pt_regs * regs, long id), (regs, id))
DECLARE_TRACE_EVENT(sys_exit, (struct pt_regs * regs, long ret), (regs, ret))
