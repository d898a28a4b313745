// Kernel backtraces: the unwinder's cursor and walk of a task's stack
// through the exception-handling ABI's unwind tables, printed as backtrace
// lines or saved as return addresses.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>

struct pt_regs;
struct task_struct;

// Where a walk stands: the frame's fp, sp, lr and pc.
struct stackframe {
	unsigned long fp;
	unsigned long sp;
	unsigned long lr;
	unsigned long pc;
};

// One index entry: the function's start (31-bit place-relative), then 1
// (cannot unwind), the instructions inline (bit 31 set) or the
// place-relative address of its table entry.
struct unwind_idx {
	unsigned long addr_offset;
	unsigned long insn;
};

// A module's index and the text it covers.
struct unwind_table {
	struct list_head list;
	const struct unwind_idx *start;
	const struct unwind_idx *origin;
	const struct unwind_idx *stop;
	unsigned long begin_addr;
	unsigned long end_addr;
};

// A caller's buffer of return addresses.
struct stack_trace {
	unsigned int nr_entries, max_entries;
	unsigned long *entries;
	unsigned int skip;
};

// unwind_frame's failure.
#define URC_OK 0
#define URC_FAILURE 9

__BEGIN_DECLS
// The image's own index, sorted by the linker.
extern const struct unwind_idx __start_unwind_idx[];
extern const struct unwind_idx __stop_unwind_idx[];
// Moves the cursor to the caller's frame: 0, or -URC_FAILURE.
int unwind_frame(struct stackframe *frame);
// From regs when given, else from the caller (current task) or the task's
// saved context; a null task is the current one.
void unwind_backtrace(struct pt_regs *regs, struct task_struct *tsk, const char *loglvl);
// A module's index (size bytes from start) for its text; null when memory
// is short.  Removing accepts null.
struct unwind_table *unwind_table_add(unsigned long start, unsigned long size, unsigned long text_addr,
				      unsigned long text_size);
void unwind_table_del(struct unwind_table *tab);
// Calls fn for each frame until it answers non-zero or unwinding fails.
void walk_stackframe(struct stackframe *frame, int (*fn)(struct stackframe *, void *), void *data);
void save_stack_trace(struct stack_trace *trace);
void save_stack_trace_tsk(struct task_struct *tsk, struct stack_trace *trace);
void save_stack_trace_regs(struct pt_regs *regs, struct stack_trace *trace);
// A frame-pointer backtrace: none here, the tables are the only way.
void c_backtrace(unsigned long fp, int pmode, const char *loglvl);
__END_DECLS
