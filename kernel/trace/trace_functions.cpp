// The "function" tracer: one record per traced call (the function and its
// caller), optionally followed by the kernel stack, written by the trace
// array's function-tracing client.  Which functions reach it is the
// array's filter and pid files' business.
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/percpu.h>
#include <ovrin/preempt.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/trace.h>

namespace {

enum { TRACE_FUNC_OPT_STACK = 0x1 };

constinit struct tracer_opt func_opts[2];
BSS_INIT_FIELD(func_opt_stack, func_opts[0].name, "func_stack_trace");
BSS_INIT_FIELD(func_opt_stack_bit, func_opts[0].bit, TRACE_FUNC_OPT_STACK);

constinit struct tracer_flags func_flags;
BSS_INIT_FIELD(func_flags_opts, func_flags.opts, func_opts);

// The function tracer's recursion guard: the context's bit among 0-3,
// once more through the transition bit 4.
notrace int function_recursion_lock()
{
	unsigned long pc = preempt_count();
	int ctx = !(pc & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET)) ? 3
		  : pc & NMI_MASK				     ? 0
		  : pc & HARDIRQ_MASK				     ? 1
								     : 2;
	unsigned long *r = &current->trace_recursion;
	int bit = TRACE_FTRACE_BIT + ctx;
	if (*r & (1UL << bit)) {
		if (*r & (1UL << TRACE_FTRACE_TRANSITION_BIT))
			return -1;
		bit = TRACE_FTRACE_TRANSITION_BIT;
	}
	*r |= 1UL << bit;
	return bit;
}

notrace void function_trace_call(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *op, struct pt_regs *)
{
	auto *tr = static_cast<struct trace_array *>(op->private_data);
	if (unlikely(!tr->function_enabled))
		return;
	int pc = int(preempt_count());
	int bit = function_recursion_lock();
	if (bit < 0)
		return;
	if (!tr->array_buffer.data[smp_processor_id()].disabled) {
		unsigned long flags;
		local_save_flags(flags);
		trace_function(tr, ip, parent_ip, flags, pc);
	}
	current->trace_recursion &= ~(1UL << bit);
}

notrace void function_stack_trace_call(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *op,
				       struct pt_regs *)
{
	auto *tr = static_cast<struct trace_array *>(op->private_data);
	if (unlikely(!tr->function_enabled))
		return;
	unsigned long flags;
	local_irq_save(flags);
	struct trace_array_cpu *data = &tr->array_buffer.data[smp_processor_id()];
	if (++data->disabled == 1) {
		int pc = int(preempt_count());
		trace_function(tr, ip, parent_ip, flags, pc);
		__trace_stack(tr, flags, 3, pc);
	}
	data->disabled--;
	local_irq_restore(flags);
}

int function_trace_init(struct trace_array *tr)
{
	if (!tr->ops)
		return -ENOMEM;
	ftrace_func_t func = (tr->flags & TRACE_ARRAY_FL_GLOBAL) && (func_flags.val & TRACE_FUNC_OPT_STACK)
				     ? function_stack_trace_call
				     : function_trace_call;
	ftrace_init_array_ops(tr, func);
	tr->array_buffer.cpu = int(smp_processor_id());
	tracing_start_cmdline_record();
	tr->function_enabled = 0;
	register_ftrace_function(tr->ops);
	tr->function_enabled = 1;
	return 0;
}

void function_trace_reset(struct trace_array *tr)
{
	tr->function_enabled = 0;
	unregister_ftrace_function(tr->ops);
	tracing_stop_cmdline_record();
	ftrace_reset_array_ops(tr);
}

void function_trace_start(struct trace_array *tr)
{
	tracing_reset_online_cpus(&tr->array_buffer);
}

int func_set_flag(struct trace_array *tr, u32 old_flags, u32 bit, int set)
{
	if (bit != TRACE_FUNC_OPT_STACK)
		return -EINVAL;
	if (!!set == !!(func_flags.val & TRACE_FUNC_OPT_STACK))
		return 0;
	if (tr->current_trace != &function_trace)
		return 0;
	unregister_ftrace_function(tr->ops);
	tr->ops->func = set ? function_stack_trace_call : function_trace_call;
	register_ftrace_function(tr->ops);
	return 0;
}

} // namespace

extern "C" {

constinit struct tracer function_trace;
BSS_INIT_FIELD(function_trace_name, function_trace.name, "function");
BSS_INIT_FIELD(function_trace_init_fn, function_trace.init, function_trace_init);
BSS_INIT_FIELD(function_trace_reset_fn, function_trace.reset, function_trace_reset);
BSS_INIT_FIELD(function_trace_start_fn, function_trace.start, function_trace_start);
BSS_INIT_FIELD(function_trace_set_flag, function_trace.set_flag, func_set_flag);
BSS_INIT_FIELD(function_trace_flags, function_trace.flags, &func_flags);
// allow_instances: the second byte of the flag word.
BSS_INIT_WORD(function_trace_bools, reinterpret_cast<unsigned long *>(&function_trace.print_max), 0x100);

int ftrace_allocate_ftrace_ops(struct trace_array *tr)
{
	if (tr->flags & TRACE_ARRAY_FL_GLOBAL)
		return 0;
	auto *ops = static_cast<struct ftrace_ops *>(kzalloc(sizeof(struct ftrace_ops), GFP_KERNEL));
	if (!ops)
		return -ENOMEM;
	ops->func = function_trace_call;
	ops->flags = FTRACE_OPS_FL_RECURSION_SAFE | FTRACE_OPS_FL_PID;
	ops->private_data = tr;
	tr->ops = ops;
	return 0;
}

void ftrace_free_ftrace_ops(struct trace_array *tr)
{
	kfree(tr->ops);
	tr->ops = nullptr;
}

int init_function_trace(void)
{
	init_func_cmd_traceon();
	register_snapshot_cmd();
	return register_tracer(&function_trace);
}

} // extern "C"

extern "C" {

int ftrace_create_function_files(struct trace_array *tr, struct dentry *parent)
{
	if (tr->flags & TRACE_ARRAY_FL_GLOBAL)
		return 0;
	if (!tr->ops)
		return -EINVAL;
	ftrace_create_filter_files(tr->ops, parent);
	return 0;
}

void ftrace_destroy_function_files(struct trace_array *tr)
{
	if (tr->ops)
		ftrace_destroy_filter_files(tr->ops);
	ftrace_free_ftrace_ops(tr);
}

} // extern "C"
