// Return addresses of a kernel stack, saved into a caller's array and
// printed one frame a line.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct task_struct;
struct pt_regs;

__BEGIN_DECLS
// Stores up to size return addresses of the current stack, from the
// caller of this function on, after skipping skipnr more; the number stored.
unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr);
// The same for the task's saved stack (the current task: from the caller).
unsigned int stack_trace_save_tsk(struct task_struct *task, unsigned long *store, unsigned int size,
				  unsigned int skipnr);
// The same for the stack the saved registers describe.
unsigned int stack_trace_save_regs(struct pt_regs *regs, unsigned long *store, unsigned int size, unsigned int skipnr);
// One line per entry: spaces + 1 blanks, then the symbol and offset.
void stack_trace_print(const unsigned long *entries, unsigned int nr_entries, int spaces);
// The same lines into buf: the length all of them need, those cut short
// included.
int stack_trace_snprint(char *buf, size_t size, const unsigned long *entries, unsigned int nr_entries, int spaces);
__END_DECLS
