// The trace record writers: kernel stack records, the puts and printk
// families into an array's buffer, and the per-CPU scratch space they
// format into (one buffer per nesting level).
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off

#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/hardirq.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/security.h>
#include <ovrin/slab.h>
#include <ovrin/ftrace.h>
#include <ovrin/percpu.h>
#include <ovrin/start_kernel.h>
#include <ovrin/sprintf.h>
#include <ovrin/stacktrace.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace_clock.h>
#include <ovrin/tracefs.h>

namespace {

// Once-only reports, kept in the bss.
constinit bool stack_nest_warned;
constinit bool alloc_warned;

// Per-CPU scratch space of the print family (one buffer per nesting
// level: task, softirq, interrupt, NMI) and of kernel stack records.
constexpr unsigned PRINT_NEST = 4;
constexpr unsigned TRACE_BUF_SIZE = 1024;
struct trace_buffer_struct {
	int nesting;
	char buffer[PRINT_NEST][TRACE_BUF_SIZE];
};
constinit struct trace_buffer_struct *trace_percpu_buffer[NR_CPUS];
constinit bool buffers_allocated;

constexpr unsigned STACK_NEST = 4;
constexpr unsigned STACK_ENTRIES = 1024;
struct ftrace_stack {
	unsigned long calls[STACK_ENTRIES];
};
constinit struct ftrace_stack *ftrace_stacks[NR_CPUS];
constinit int ftrace_stack_reserve[NR_CPUS];

char *get_trace_buf(void)
{
	struct trace_buffer_struct *b = trace_percpu_buffer[smp_processor_id()];
	if (!b || b->nesting >= int(PRINT_NEST))
		return nullptr;
	b->nesting++;
	barrier();
	return b->buffer[b->nesting - 1];
}

void put_trace_buf(void)
{
	barrier();
	trace_percpu_buffer[smp_processor_id()]->nesting--;
}

int alloc_percpu_trace_buffer(void)
{
	for (unsigned cpu = 0; cpu < NR_CPUS; cpu++) {
		if (trace_percpu_buffer[cpu])
			continue;
		trace_percpu_buffer[cpu] =
			static_cast<struct trace_buffer_struct *>(kzalloc(sizeof(struct trace_buffer_struct), GFP_KERNEL));
		if (!trace_percpu_buffer[cpu]) {
			if (!alloc_warned) {
				alloc_warned = true;
				pr_err("ERROR: Could not allocate percpu trace_printk buffer");
			}
			return -ENOMEM;
		}
	}
	return 0;
}

} // namespace

extern "C" {

namespace {

void __ftrace_trace_stack(struct trace_buffer *buffer, unsigned long flags, int skip, int pc,
			  struct pt_regs *regs)
{
	unsigned cpu = smp_processor_id();
	int nest = ftrace_stack_reserve[cpu]++;
	barrier();
	if (nest >= int(STACK_NEST) || !ftrace_stacks[cpu]) {
		if (nest >= int(STACK_NEST) && !stack_nest_warned) {
			stack_nest_warned = true;
			warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
		}
		goto out;
	}
	{
		unsigned long *calls = ftrace_stacks[cpu][nest].calls;
		if (!regs)
			skip++;
		unsigned n = stack_trace_save_tsk(current, calls, STACK_ENTRIES, unsigned(skip));
		struct ring_buffer_event *event = trace_buffer_lock_reserve(
			buffer, TRACE_STACK, __builtin_offsetof(struct stack_entry, caller) + n * sizeof(long), flags, pc);
		if (!event)
			goto out;
		struct stack_entry *entry = static_cast<struct stack_entry *>(ring_buffer_event_data(event));
		entry->size = int(n);
		memcpy(entry->caller, calls, n * sizeof(long));
		ring_buffer_unlock_commit(buffer, event);
	}
out:
	barrier();
	ftrace_stack_reserve[cpu]--;
}

} // namespace

int alloc_ftrace_stacks(void)
{
	for (unsigned cpu = 0; cpu < NR_CPUS; cpu++) {
		if (!ftrace_stacks[cpu])
			ftrace_stacks[cpu] = static_cast<struct ftrace_stack *>(
				kcalloc(STACK_NEST, sizeof(struct ftrace_stack), GFP_KERNEL));
		if (!ftrace_stacks[cpu])
			return -ENOMEM;
	}
	return 0;
}

void ftrace_trace_stack(struct trace_array *tr, struct trace_buffer *buffer, unsigned long flags, int skip, int pc,
			struct pt_regs *regs)
{
	if (!(tr->trace_flags & TRACE_ITER_STACKTRACE))
		return;
	__ftrace_trace_stack(buffer, flags, skip, pc, regs);
}

void __trace_stack(struct trace_array *tr, unsigned long flags, int skip, int pc)
{
	__ftrace_trace_stack(tr->array_buffer.buffer, flags, skip, pc, nullptr);
}

void trace_dump_stack(int skip)
{
	if (tracing_disabled)
		return;
	unsigned long flags;
	local_save_flags(flags);
	__ftrace_trace_stack(global_trace.array_buffer.buffer, flags, skip + 1, int(preempt_count()), nullptr);
}

int __trace_puts(unsigned long ip, const char *str, int size)
{
	if (!(global_trace.trace_flags & TRACE_ITER_PRINTK) || tracing_disabled || size < 0)
		return 0;
	unsigned long irq_flags;
	local_save_flags(irq_flags);
	int pc = int(preempt_count());
	struct trace_buffer *buffer = global_trace.array_buffer.buffer;
	ring_buffer_nest_start(buffer);
	unsigned long alloc = sizeof(struct print_entry) + unsigned(size) + 2;
	struct ring_buffer_event *event = trace_buffer_lock_reserve(buffer, TRACE_PRINT, alloc, irq_flags, pc);
	if (!event) {
		size = 0;
		goto out;
	}
	{
		struct print_entry *entry = static_cast<struct print_entry *>(ring_buffer_event_data(event));
		entry->ip = ip;
		memcpy(entry->buf, str, unsigned(size));
		if (!size || entry->buf[size - 1] != '\n') {
			entry->buf[size] = '\n';
			entry->buf[size + 1] = '\0';
		} else {
			entry->buf[size] = '\0';
		}
		ring_buffer_unlock_commit(buffer, event);
		ftrace_trace_stack(&global_trace, buffer, irq_flags, 4, pc, nullptr);
	}
out:
	ring_buffer_nest_end(buffer);
	return size;
}

int __trace_bputs(unsigned long ip, const char *str)
{
	if (!(global_trace.trace_flags & TRACE_ITER_PRINTK) || tracing_disabled)
		return 0;
	unsigned long irq_flags;
	local_save_flags(irq_flags);
	int pc = int(preempt_count());
	int ret = 0;
	struct trace_buffer *buffer = global_trace.array_buffer.buffer;
	ring_buffer_nest_start(buffer);
	struct ring_buffer_event *event =
		trace_buffer_lock_reserve(buffer, TRACE_BPUTS, sizeof(struct bputs_entry), irq_flags, pc);
	if (event) {
		struct bputs_entry *entry = static_cast<struct bputs_entry *>(ring_buffer_event_data(event));
		entry->ip = ip;
		entry->str = str;
		ring_buffer_unlock_commit(buffer, event);
		ftrace_trace_stack(&global_trace, buffer, irq_flags, 4, pc, nullptr);
		ret = 1;
	}
	ring_buffer_nest_end(buffer);
	return ret;
}

int trace_vbprintk(unsigned long ip, const char *fmt, va_list args)
{
	constexpr unsigned max_words = TRACE_BUF_SIZE / sizeof(int);
	if (tracing_disabled)
		return 0;
	int pc = int(preempt_count());
	char *tbuffer = get_trace_buf();
	if (!tbuffer)
		return 0;
	u32 *words = reinterpret_cast<u32 *>(tbuffer);
	int len = vbin_printf(words, max_words, fmt, args);
	if (len > int(max_words) || len < 0)
		goto out_put;
	{
		unsigned long flags;
		local_save_flags(flags);
		struct trace_buffer *buffer = global_trace.array_buffer.buffer;
		ring_buffer_nest_start(buffer);
		struct ring_buffer_event *event = trace_buffer_lock_reserve(
			buffer, TRACE_BPRINT, sizeof(struct bprint_entry) + sizeof(u32) * unsigned(len), flags, pc);
		if (event) {
			struct bprint_entry *entry = static_cast<struct bprint_entry *>(ring_buffer_event_data(event));
			entry->ip = ip;
			entry->fmt = fmt;
			memcpy(entry->buf, words, sizeof(u32) * unsigned(len));
			ring_buffer_unlock_commit(buffer, event);
			ftrace_trace_stack(&global_trace, buffer, flags, 6, pc, nullptr);
		}
		ring_buffer_nest_end(buffer);
	}
out_put:
	put_trace_buf();
	return len;
}

namespace {

int __trace_array_vprintk(struct trace_buffer *buffer, unsigned long ip, const char *fmt, va_list args)
{
	if (tracing_disabled)
		return 0;
	int pc = int(preempt_count());
	char *tbuffer = get_trace_buf();
	if (!tbuffer)
		return 0;
	int len = vscnprintf(tbuffer, TRACE_BUF_SIZE, fmt, args);
	unsigned long flags;
	local_save_flags(flags);
	ring_buffer_nest_start(buffer);
	struct ring_buffer_event *event =
		trace_buffer_lock_reserve(buffer, TRACE_PRINT, sizeof(struct print_entry) + unsigned(len) + 1, flags, pc);
	if (event) {
		struct print_entry *entry = static_cast<struct print_entry *>(ring_buffer_event_data(event));
		entry->ip = ip;
		memcpy(&entry->buf, tbuffer, unsigned(len) + 1);
		ring_buffer_unlock_commit(buffer, event);
		ftrace_trace_stack(&global_trace, buffer, flags, 6, pc, nullptr);
	}
	ring_buffer_nest_end(buffer);
	put_trace_buf();
	return len;
}

} // namespace

int trace_array_vprintk(struct trace_array *tr, unsigned long ip, const char *fmt, va_list args)
{
	return __trace_array_vprintk(tr->array_buffer.buffer, ip, fmt, args);
}

int trace_vprintk(unsigned long ip, const char *fmt, va_list args)
{
	return trace_array_vprintk(&global_trace, ip, fmt, args);
}

int trace_array_printk(struct trace_array *tr, unsigned long ip, const char *fmt, ...)
{
	if (!tr)
		return -ENOENT;
	// The global array is written by the plain print calls only.
	if (tr == &global_trace)
		return 0;
	if (!(tr->trace_flags & TRACE_ITER_PRINTK))
		return 0;
	va_list ap;
	va_start(ap, fmt);
	int ret = trace_array_vprintk(tr, ip, fmt, ap);
	va_end(ap);
	return ret;
}

int trace_array_init_printk(struct trace_array *tr)
{
	if (!tr)
		return -ENOENT;
	if (tr == &global_trace)
		return -EINVAL;
	return alloc_percpu_trace_buffer();
}

void trace_printk_init_buffers(void)
{
	if (buffers_allocated)
		return;
	if (alloc_percpu_trace_buffer())
		return;
	static const char *const banner[] = {
		"",
		"**********************************************************",
		"**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **",
		"**                                                      **",
		"** trace_printk() being used. Allocating extra memory.  **",
		"**                                                      **",
		"** This means that this is a DEBUG kernel and it is     **",
		"** unsafe for production use.                           **",
		"**                                                      **",
		"** If you see this message and you are not debugging    **",
		"** the kernel, report this immediately to your vendor!  **",
		"**                                                      **",
		"**   NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE NOTICE   **",
		"**********************************************************",
	};
	for (const char *line : banner)
		pr_warn("%s\n", line);
	tracing_update_buffers();
	buffers_allocated = true;
	// A late caller (the global buffer is there): names are recorded from now.
	if (global_trace.array_buffer.buffer)
		tracing_start_cmdline_record();
}

void trace_printk_start_stop_comm(int enabled)
{
	if (!buffers_allocated)
		return;
	if (enabled)
		tracing_start_cmdline_record();
	else
		tracing_stop_cmdline_record();
}

} // extern "C"

EXPORT_SYMBOL(__trace_stack);
EXPORT_SYMBOL(ftrace_trace_stack);
EXPORT_SYMBOL(trace_dump_stack);
// clang-format on
