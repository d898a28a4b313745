// Return addresses of a task's kernel stack.
#pragma once

#include <ovrin/compiler.h>

struct task_struct;

__BEGIN_DECLS
// Stores up to size return addresses of the task's kernel stack, the
// innermost first after skipping skipnr; the number stored.
unsigned int stack_trace_save_tsk(struct task_struct *task, unsigned long *store, unsigned int size,
				  unsigned int skipnr);
__END_DECLS
