// Stand-in for function tracing's clients until they are built: no
// client registers (the list holds only its end), so the entry code
// hands none to its callback, and a command has nothing to bring up to
// date (every site stays a no-operation, the callback stays ftrace_stub).
#include <ovrin/ftrace.h>

extern "C" {

// What the list needs of a client until clients exist.
struct ftrace_ops {
	ftrace_func_t func;
	struct ftrace_ops *next;
};

constinit struct ftrace_ops ftrace_list_end = {.func = ftrace_stub, .next = &ftrace_list_end};
constinit struct ftrace_ops *ftrace_ops_list = &ftrace_list_end;
constinit struct ftrace_ops *function_trace_op = &ftrace_list_end;

void ftrace_modify_all_code(int) {}

} // extern "C"
