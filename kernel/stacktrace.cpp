// Saved stack traces of tasks: the processor layer's walk fills the
// caller's array.
#include <asm/stacktrace.h>
#include <ovrin/sched.h>
#include <ovrin/stacktrace.h>

extern "C" noinline unsigned int stack_trace_save_tsk(struct task_struct *task, unsigned long *store,
						      unsigned int size, unsigned int skipnr)
{
	struct stack_trace trace = {0, size, store, skipnr + (task == get_current() ? 1 : 0)};
	save_stack_trace_tsk(task, &trace);
	return trace.nr_entries;
}
