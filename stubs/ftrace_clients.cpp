// Stand-in for function tracing's clients until they are built: no
// client registers, so the entry code hands none to its callback, and a
// command has nothing to bring up to date (every site stays a
// no-operation, the callback stays ftrace_stub).
#include <ovrin/ftrace.h>

extern "C" {

constinit struct ftrace_ops *function_trace_op = nullptr;

void ftrace_modify_all_code(int) {}

} // extern "C"
