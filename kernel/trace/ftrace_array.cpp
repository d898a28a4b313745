// The client each trace array owns: its lists of probes and module words,
// its callback, and the pid check that runs before the callback when the
// array traces only some tasks.
#include <asm/module.h>
#include <ovrin/bsearch.h>
#include <ovrin/ctype.h>
#include <ovrin/glob.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/percpu.h>
#include <ovrin/preempt.h>
#include <ovrin/sched.h>
#include <ovrin/sysctl.h>
#include <ovrin/trace.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/gfp.h>
#include <ovrin/irqflags.h>
#include <ovrin/kallsyms.h>
#include <ovrin/lock_held.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sections.h>
#include <ovrin/slab.h>
#include <ovrin/sort.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

extern "C" {

void ftrace_init_trace_array(struct trace_array *tr)
{
	INIT_LIST_HEAD(&tr->func_probes);
	INIT_LIST_HEAD(&tr->mod_trace);
	INIT_LIST_HEAD(&tr->mod_notrace);
}

void ftrace_init_global_array_ops(struct trace_array *tr)
{
	tr->ops = &global_ops;
	tr->ops->private_data = tr;
	ftrace_init_trace_array(tr);
}

void ftrace_init_array_ops(struct trace_array *tr, ftrace_func_t func)
{
	if (tr->flags & TRACE_ARRAY_FL_GLOBAL) {
		if (tr->ops->func != ftrace_stub)
			pr_warn("ftrace ops had %pS for function\n", reinterpret_cast<void *>(tr->ops->func));
	}
	tr->ops->func = func;
	tr->ops->private_data = tr;
}

void ftrace_reset_array_ops(struct trace_array *tr)
{
	tr->ops->func = ftrace_stub;
}

bool ftrace_pids_enabled(struct ftrace_ops *ops)
{
	if (!(ops->flags & FTRACE_OPS_FL_PID) || !ops->private_data)
		return false;
	auto *tr = static_cast<struct trace_array *>(ops->private_data);
	return tr->function_pids != nullptr || tr->function_no_pids != nullptr;
}

notrace void ftrace_pid_func(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *op, struct pt_regs *regs)
{
	auto *tr = static_cast<struct trace_array *>(op->private_data);
	if (tr) {
		int pid = READ_ONCE(tr->array_buffer.data[smp_processor_id()].ftrace_ignore_pid);
		if (pid == FTRACE_PID_IGNORE)
			return;
		if (pid != FTRACE_PID_TRACE && pid != current->pid)
			return;
	}
	op->saved_func(ip, parent_ip, op, regs);
}

} // extern "C"
