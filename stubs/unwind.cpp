// Stand-in for the stack unwinder until it is built: no stack is walked;
// the place of the backtrace says so in one line.
#include <asm/stacktrace.h>
#include <ovrin/printk.h>

extern "C" void unwind_backtrace(struct pt_regs *, struct task_struct *, const char *loglvl)
{
	printk("%sCall trace: (unwinder not built)\n", loglvl);
}
