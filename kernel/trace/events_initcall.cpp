// The initcall events: the level's name, and the function called with
// its result.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/trace_event_define.h>
#include <ovrin/trace_initcall.h>

DEFINE_TRACEPOINT(initcall_level);
DEFINE_TRACEPOINT_ITER(initcall_level, (const char *level), (level))
DEFINE_TRACEPOINT(initcall_start);
DEFINE_TRACEPOINT_ITER(initcall_start, (initcall_t func), (func))
DEFINE_TRACEPOINT(initcall_finish);
DEFINE_TRACEPOINT_ITER(initcall_finish, (initcall_t func, int ret), (func, ret))

#define INITCALL_LEVEL_FIELDS(F) F(string, level, level)
TRACE_CLASS(initcall_level, "initcall", (const char *level), INITCALL_LEVEL_FIELDS, "level=%s", __get_str(level));
TRACE_EVENT_OF(initcall_level, initcall_level);

#define INITCALL_START_FIELDS(F) F(field, "initcall_t", initcall_t, func, func)
TRACE_CLASS(initcall_start, "initcall", (initcall_t func), INITCALL_START_FIELDS, "func=%pS", REC->func);
TRACE_EVENT_OF(initcall_start, initcall_start);

#define INITCALL_FINISH_FIELDS(F)                                                                       \
	F(field, "initcall_t", initcall_t, func, func)                                                   \
	F(field, "int", int, ret, ret)
TRACE_CLASS(initcall_finish, "initcall", (initcall_t func, int ret), INITCALL_FINISH_FIELDS, "func=%pS ret=%d",
	    REC->func, REC->ret);
TRACE_EVENT_OF(initcall_finish, initcall_finish);
// clang-format on
