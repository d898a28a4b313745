// The start-up trace events ("initcall" system): a level of initcalls
// begun, and each initcall called and returned with its result.
#pragma once

#include <ovrin/init.h>
#include <ovrin/tracepoint.h>

DECLARE_TRACE_EVENT(initcall_level, (const char *level), (level))
DECLARE_TRACE_EVENT(initcall_start, (initcall_t func), (func))
DECLARE_TRACE_EVENT(initcall_finish, (initcall_t func, int ret), (func, ret))
