// Walks of kernel stacks through the unwinder: the return addresses saved
// for debugging (with the interrupted address of every exception frame
// met on the way), and the place a sleeping task waits at.
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/stacktrace.h>
#include <asm/thread_info.h>
#include <ovrin/compiler.h>
#include <ovrin/sched.h>
#include <ovrin/sections.h>

namespace {

struct stack_trace_data {
	struct stack_trace *trace;
	unsigned int no_sched_functions;
	unsigned int skip;
};

inline unsigned long current_stack_pointer()
{
	unsigned long sp;
	__asm__("mov %0, sp" : "=r"(sp));
	return sp;
}

bool in_entry_text(unsigned long addr)
{
	return addr >= reinterpret_cast<unsigned long>(__entry_text_start) &&
	       addr < reinterpret_cast<unsigned long>(__entry_text_end);
}

int save_trace(struct stackframe *frame, void *d)
{
	auto *data = static_cast<struct stack_trace_data *>(d);
	struct stack_trace *trace = data->trace;
	if (data->no_sched_functions && in_sched_functions(frame->pc))
		return 0;
	if (data->skip) {
		data->skip--;
		return 0;
	}
	trace->entries[trace->nr_entries++] = frame->pc;
	if (trace->nr_entries >= trace->max_entries)
		return 1;
	if (!in_entry_text(frame->pc))
		return 0;
	// An exception frame follows: the address it interrupted.
	auto *regs = reinterpret_cast<struct pt_regs *>(frame->sp);
	unsigned long top = (frame->sp + THREAD_SIZE - 1) & ~(THREAD_SIZE - 1UL);
	if (reinterpret_cast<unsigned long>(regs + 1) > top)
		return 0;
	trace->entries[trace->nr_entries++] = regs->ARM_pc;
	return trace->nr_entries >= trace->max_entries;
}

void frame_of_task(struct task_struct *tsk, struct stackframe *frame)
{
	const struct cpu_context_save *ctx = &task_thread_info(tsk)->cpu_context;
	frame->fp = ctx->fp;
	frame->sp = ctx->sp;
	frame->lr = 0;
	frame->pc = ctx->pc;
}

noinline void __save_stack_trace(struct task_struct *tsk, struct stack_trace *trace, unsigned int nosched)
{
	struct stack_trace_data data = {trace, nosched, trace->skip};
	struct stackframe frame;
	if (tsk != get_current()) {
		frame_of_task(tsk, &frame);
	} else {
		// Neither this function nor its caller.
		data.skip += 2;
		frame.fp = reinterpret_cast<unsigned long>(__builtin_frame_address(0));
		frame.sp = current_stack_pointer();
		frame.lr = reinterpret_cast<unsigned long>(__builtin_return_address(0));
		frame.pc = reinterpret_cast<unsigned long>(__save_stack_trace);
	}
	walk_stackframe(&frame, save_trace, &data);
}

} // namespace

extern "C" {

void walk_stackframe(struct stackframe *frame, int (*fn)(struct stackframe *, void *), void *data)
{
	while (!fn(frame, data) && unwind_frame(frame) >= 0)
		;
}

// The callers below must keep their own frames (no tail calls): the saver
// skips exactly two.
noinline void save_stack_trace(struct stack_trace *trace)
{
	__save_stack_trace(get_current(), trace, 0);
	barrier();
}

noinline void save_stack_trace_tsk(struct task_struct *tsk, struct stack_trace *trace)
{
	__save_stack_trace(tsk, trace, 1);
	barrier();
}

void save_stack_trace_regs(struct pt_regs *regs, struct stack_trace *trace)
{
	struct stack_trace_data data = {trace, 0, trace->skip};
	struct stackframe frame = {regs->uregs[11], regs->ARM_sp, regs->ARM_lr, regs->ARM_pc};
	walk_stackframe(&frame, save_trace, &data);
}

unsigned long get_wchan(struct task_struct *p)
{
	if (!p || p == get_current() || p->state == TASK_RUNNING)
		return 0;
	struct stackframe frame;
	frame_of_task(p, &frame);
	unsigned long stack_page = reinterpret_cast<unsigned long>(p->stack);
	for (int count = 0; count < 17; count++) {
		if (frame.sp < stack_page || frame.sp >= stack_page + THREAD_SIZE || unwind_frame(&frame) < 0)
			return 0;
		if (!in_sched_functions(frame.pc))
			return frame.pc;
	}
	return 0;
}

} // extern "C"
