// Stand-in for the stack unwinder until it is built: no stack is walked;
// the place of the backtrace says so in one line, and a saved stack shows
// only the frame a sleeping task's switch kept (where it resumes).
#include <asm/stacktrace.h>
#include <asm/thread_info.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/stacktrace.h>

extern "C" void unwind_backtrace(struct pt_regs *, struct task_struct *, const char *loglvl)
{
	printk("%sCall trace: (unwinder not built)\n", loglvl);
}

extern "C" unsigned int stack_trace_save_tsk(struct task_struct *task, unsigned long *store, unsigned int size,
					     unsigned int skipnr)
{
	if (task == get_current() || task->state == TASK_RUNNING || !task->stack || !size || skipnr)
		return 0;
	unsigned long pc = task_thread_info(task)->cpu_context.pc;
	if (!pc)
		return 0;
	store[0] = pc;
	return 1;
}
