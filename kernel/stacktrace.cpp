// Saved stack traces: the processor layer's walk fills the caller's array
// from the current stack, another task's saved one or saved registers;
// the printers show one frame a line.
#include <asm/stacktrace.h>
#include <ovrin/bug.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sprintf.h>
#include <ovrin/stacktrace.h>

extern "C" {

noinline unsigned int stack_trace_save(unsigned long *store, unsigned int size, unsigned int skipnr)
{
	if (!size)
		return 0;
	// This function's own frame is not the caller's concern.
	struct stack_trace trace = {0, size, store, skipnr + 1};
	save_stack_trace(&trace);
	return trace.nr_entries;
}

noinline unsigned int stack_trace_save_tsk(struct task_struct *task, unsigned long *store, unsigned int size,
					   unsigned int skipnr)
{
	if (!size)
		return 0;
	struct stack_trace trace = {0, size, store, skipnr + (task == get_current() ? 1 : 0)};
	save_stack_trace_tsk(task, &trace);
	return trace.nr_entries;
}

unsigned int stack_trace_save_regs(struct pt_regs *regs, unsigned long *store, unsigned int size, unsigned int skipnr)
{
	if (!size)
		return 0;
	struct stack_trace trace = {0, size, store, skipnr};
	save_stack_trace_regs(regs, &trace);
	return trace.nr_entries;
}

void stack_trace_print(const unsigned long *entries, unsigned int nr_entries, int spaces)
{
	if (WARN_ON(!entries))
		return;
	for (unsigned int i = 0; i < nr_entries; i++)
		printk("%*c%pS\n", 1 + spaces, ' ', reinterpret_cast<void *>(entries[i]));
}

int stack_trace_snprint(char *buf, size_t size, const unsigned long *entries, unsigned int nr_entries, int spaces)
{
	if (WARN_ON(!entries))
		return 0;
	int total = 0;
	for (unsigned int i = 0; i < nr_entries && size; i++) {
		int generated = snprintf(buf, size, "%*c%pS\n", 1 + spaces, ' ', reinterpret_cast<void *>(entries[i]));
		total += generated;
		// A line cut short takes the rest of the buffer.
		if (size_t(generated) >= size) {
			buf += size;
			size = 0;
		} else {
			buf += generated;
			size -= size_t(generated);
		}
	}
	return total;
}

} // extern "C"
