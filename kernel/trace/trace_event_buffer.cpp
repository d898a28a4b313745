// Writing records: every record's header, reserve and commit (the
// function tracer's record too); for trace events a per-CPU staging page
// for the records of filtered or soft-disabled events (a rejected record
// costs no ring-buffer space, a kept one a single copy), the events'
// reserve and commit, and printing records to the console
// ("tracepoint_printk").  The writers' hot path: compiled for speed.
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/hardirq.h>
#include <ovrin/irqflags.h>
#include <ovrin/jump_label.h>
#include <ovrin/mm.h>
#include <ovrin/mutex.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/slab.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/smp.h>
#include <ovrin/sysctl.h>
#include <ovrin/trace.h>

namespace {

// The largest record the staging page takes: a page less the event
// header, the length word and one byte.
constexpr unsigned long STAGING_MAX = PAGE_SIZE - 9;

constinit struct ring_buffer_event *trace_buffered_event[NR_CPUS];
constinit int trace_buffered_event_cnt[NR_CPUS];
constinit int trace_buffered_event_ref;
constinit bool unlocked_enable_warned, unlocked_disable_warned, extra_disable_warned, no_print_iter_warned;

DEFINE_STATIC_KEY_FALSE(tracepoint_printk_key);
DEFINE_MUTEX(tracepoint_printk_mutex);

void warn_once(bool *done)
{
	if (*done)
		return;
	*done = true;
	warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
}

void mark_all_busy(int delta)
{
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		trace_buffered_event_cnt[cpu] += delta;
}

// Prints a record through its event's text routine, as the trace file
// would show it, but for the console.
void output_printk(struct trace_event_buffer *fbuffer)
{
	struct trace_event_file *file = fbuffer->trace_file;
	struct trace_iterator *iter = tracepoint_print_iter;
	if (!iter) {
		warn_once(&no_print_iter_warned);
		return;
	}
	struct trace_event_call *call = file->event_call;
	if (!call || !call->event.funcs)
		return;
	if ((file->flags & EVENT_FILE_FL_SOFT_DISABLED) ||
	    ((file->flags & EVENT_FILE_FL_FILTERED) && !filter_match_preds(file->filter, fbuffer->entry)))
		return;
	unsigned long flags;
	local_irq_save(flags);
	trace_seq_init(&iter->seq);
	iter->ent = static_cast<struct trace_entry *>(fbuffer->entry);
	trace_event_renderer(call->event.funcs->trace)(iter, 0, &call->event);
	trace_seq_putc(&iter->seq, 0);
	printk("%s", iter->seq.buffer);
	local_irq_restore(flags);
}

__always_inline unsigned int gen_ctx_flags(unsigned long irqflags, unsigned long pc)
{
	unsigned int f = 0;
	if (irqflags & PSR_I_BIT)
		f |= TRACE_FLAG_IRQS_OFF;
	if (test_thread_flag(TIF_NEED_RESCHED))
		f |= TRACE_FLAG_NEED_RESCHED;
	if (pc & HARDIRQ_MASK)
		f |= TRACE_FLAG_HARDIRQ;
	if (pc & SOFTIRQ_OFFSET)
		f |= TRACE_FLAG_SOFTIRQ;
	if (pc & NMI_MASK)
		f |= TRACE_FLAG_NMI;
	return f;
}

__always_inline void entry_update(struct trace_entry *entry, unsigned short type, unsigned long flags, int pc)
{
	struct task_struct *tsk = current;
	entry->type = type;
	entry->preempt_count = (unsigned char)(pc & 0xff);
	entry->pid = tsk ? tsk->pid : 0;
	entry->flags = (unsigned char)gen_ctx_flags(flags, (unsigned long)pc);
}

// A record reserved in a buffer with its header filled in; its data in
// *data (found once, not again by each caller).
__always_inline struct ring_buffer_event *buffer_reserve(struct trace_buffer *buffer, int type, unsigned long len,
							 unsigned long flags, int pc, void **data)
{
	struct ring_buffer_event *event = ring_buffer_lock_reserve(buffer, len);
	if (event) {
		*data = ring_buffer_event_data(event);
		entry_update(static_cast<struct trace_entry *>(*data), (unsigned short)type, flags, pc);
	}
	return event;
}

// An event's record, on the staging page or in the array's buffer; its
// data in *data.
__always_inline struct ring_buffer_event *event_lock_reserve(struct trace_buffer **current_rb,
							     struct trace_event_file *trace_file, int type,
							     unsigned long len, unsigned long flags, int pc,
							     void **data)
{
	*current_rb = trace_file->tr->array_buffer.buffer;
	int cpu = smp_processor_id();
	struct ring_buffer_event *page;
	// The cheap tests first: most records are neither silent nor filtered.
	if ((trace_file->flags & (EVENT_FILE_FL_SOFT_DISABLED | EVENT_FILE_FL_FILTERED)) &&
	    (page = READ_ONCE(trace_buffered_event[cpu])) && !ring_buffer_time_stamp_abs(*current_rb)) {
		unsigned long irqflags;
		local_irq_save(irqflags);
		int val = ++trace_buffered_event_cnt[cpu];
		if (val == 1 && len <= STAGING_MAX) {
			local_irq_restore(irqflags);
			struct trace_entry *entry = reinterpret_cast<struct trace_entry *>(&page->array[1]);
			entry_update(entry, (unsigned short)type, flags, pc);
			page->array[0] = u32(len);
			*data = entry;
			return page;
		}
		trace_buffered_event_cnt[cpu]--;
		local_irq_restore(irqflags);
	}
	struct ring_buffer_event *event = buffer_reserve(*current_rb, type, len, flags, pc, data);
	// Conditional triggers still see the record while the array is not
	// recording: it goes to the spare one-page buffer nobody reads.
	if (!event && (trace_file->flags & EVENT_FILE_FL_TRIGGER_COND) && temp_buffer) {
		*current_rb = temp_buffer;
		event = buffer_reserve(*current_rb, type, len, flags, pc, data);
	}
	return event;
}

} // namespace

extern "C" {

constinit DEFINE_MUTEX(event_mutex);
constinit struct trace_buffer *temp_buffer;
constinit int tracepoint_printk;
constinit struct trace_iterator *tracepoint_print_iter;

// Writing records: the header every record starts with, the reserve and
// commit, and the function tracer's record.

unsigned int tracing_gen_ctx_flags(unsigned long irqflags, unsigned long pc)
{
	return gen_ctx_flags(irqflags, pc);
}

void tracing_generic_entry_update(struct trace_entry *entry, unsigned short type, unsigned long flags, int pc)
{
	entry_update(entry, type, flags, pc);
}

struct ring_buffer_event *trace_buffer_lock_reserve(struct trace_buffer *buffer, int type, unsigned long len,
						    unsigned long flags, int pc)
{
	void *data;
	return buffer_reserve(buffer, type, len, flags, pc, &data);
}

void trace_buffer_unlock_commit_nostack(struct trace_buffer *buffer, struct ring_buffer_event *event)
{
	__buffer_unlock_commit(buffer, event);
}

void trace_buffer_unlock_commit_regs(struct trace_array *tr, struct trace_buffer *buffer,
				     struct ring_buffer_event *event, unsigned long flags, int pc, struct pt_regs *regs)
{
	__buffer_unlock_commit(buffer, event);
	if (unlikely(tr->trace_flags & TRACE_ITER_STACKTRACE))
		ftrace_trace_stack(tr, buffer, flags, regs ? 0 : 3, pc, regs);
}

void trace_function(struct trace_array *tr, unsigned long ip, unsigned long parent_ip, unsigned long flags, int pc)
{
	struct trace_buffer *buffer = tr->array_buffer.buffer;
	void *data;
	struct ring_buffer_event *event =
		buffer_reserve(buffer, TRACE_FN, sizeof(struct ftrace_entry), flags, pc, &data);
	if (!event)
		return;
	auto *entry = static_cast<struct ftrace_entry *>(data);
	entry->ip = ip;
	entry->parent_ip = parent_ip;
	if (static_branch_unlikely(&trace_function_exports_enabled))
		ftrace_exports(event, TRACE_EXPORT_FUNCTION);
	trace_taskinfo_save[smp_processor_id()] = true;
	ring_buffer_unlock_commit(buffer, event);
}

void *trace_event_record(struct ring_buffer_event *event, unsigned int *size)
{
	if (event == READ_ONCE(trace_buffered_event[smp_processor_id()])) {
		*size = event->array[0];
		return &event->array[1];
	}
	*size = ring_buffer_event_length(event);
	return ring_buffer_event_data(event);
}

void *trace_event_buffer_reserve(struct trace_event_buffer *fbuffer, struct trace_event_file *trace_file,
				 unsigned long len)
{
	if ((trace_file->flags & EVENT_FILE_FL_PID_FILTER) && trace_event_ignore_this_pid(trace_file))
		return nullptr;
	local_save_flags(fbuffer->flags);
	fbuffer->pc = int(preempt_count());
	fbuffer->trace_file = trace_file;
	fbuffer->event = event_lock_reserve(&fbuffer->buffer, trace_file, trace_file->event_call->event.type, len,
					    fbuffer->flags, fbuffer->pc, &fbuffer->entry);
	if (!fbuffer->event)
		return nullptr;
	fbuffer->regs = nullptr;
	return fbuffer->entry;
}

void trace_buffered_event_enable(void)
{
	if (!mutex_is_locked(&event_mutex))
		warn_once(&unlocked_enable_warned);
	if (trace_buffered_event_ref++)
		return;
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		struct page *page = alloc_pages(GFP_KERNEL | __GFP_NORETRY | __GFP_ZERO, 0);
		if (!page) {
			pr_err("Failed to allocate event buffer\n");
			trace_buffered_event_disable();
			return;
		}
		// Busy while it is published, as a writer may look at once.
		trace_buffered_event_cnt[cpu]++;
		WRITE_ONCE(trace_buffered_event[cpu], static_cast<struct ring_buffer_event *>(page_address(page)));
		trace_buffered_event_cnt[cpu]--;
	}
}

void trace_buffered_event_disable(void)
{
	if (!mutex_is_locked(&event_mutex))
		warn_once(&unlocked_disable_warned);
	if (!trace_buffered_event_ref) {
		warn_once(&extra_disable_warned);
		return;
	}
	if (--trace_buffered_event_ref)
		return;
	// No writer can take a page from now on, and none still holds one
	// after the grace period.
	mark_all_busy(1);
	synchronize_rcu();
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (trace_buffered_event[cpu])
			free_pages(reinterpret_cast<unsigned long>(trace_buffered_event[cpu]), 0);
		trace_buffered_event[cpu] = nullptr;
	}
	synchronize_rcu();
	mark_all_busy(-1);
}

struct ring_buffer_event *trace_event_buffer_lock_reserve(struct trace_buffer **current_rb,
							  struct trace_event_file *trace_file, int type,
							  unsigned long len, unsigned long flags, int pc)
{
	void *data;
	return event_lock_reserve(current_rb, trace_file, type, len, flags, pc, &data);
}

void __buffer_unlock_commit(struct trace_buffer *buffer, struct ring_buffer_event *event)
{
	int cpu = smp_processor_id();
	trace_taskinfo_save[cpu] = true;
	if (event == READ_ONCE(trace_buffered_event[cpu])) {
		ring_buffer_write(buffer, event->array[0], &event->array[1]);
		unsigned long flags;
		local_irq_save(flags);
		trace_buffered_event_cnt[cpu]--;
		local_irq_restore(flags);
		return;
	}
	ring_buffer_unlock_commit(buffer, event);
}

void __trace_event_discard_commit(struct trace_buffer *buffer, struct ring_buffer_event *event)
{
	int cpu = smp_processor_id();
	if (event == READ_ONCE(trace_buffered_event[cpu])) {
		unsigned long flags;
		local_irq_save(flags);
		trace_buffered_event_cnt[cpu]--;
		local_irq_restore(flags);
		return;
	}
	ring_buffer_discard_commit(buffer, event);
}

void trace_event_buffer_commit(struct trace_event_buffer *fbuffer)
{
	struct trace_event_file *file = fbuffer->trace_file;
	if (static_branch_unlikely(&tracepoint_printk_key))
		output_printk(fbuffer);
	if (static_branch_unlikely(&trace_event_exports_enabled))
		ftrace_exports(fbuffer->event, TRACE_EXPORT_EVENT);
	unsigned long fl = file->flags;
	enum event_trigger_type tt = ETT_NONE;
	if (unlikely(fl & EVENT_FILE_FL_TRIGGER_COND))
		tt = event_triggers_call(file, fbuffer->entry, fbuffer->event);
	if ((fl & EVENT_FILE_FL_SOFT_DISABLED) ||
	    ((fl & EVENT_FILE_FL_FILTERED) && !filter_match_preds(file->filter, fbuffer->entry)) ||
	    ((fl & EVENT_FILE_FL_PID_FILTER) && trace_event_ignore_this_pid(file)))
		__trace_event_discard_commit(fbuffer->buffer, fbuffer->event);
	else
		trace_buffer_unlock_commit_regs(file->tr, fbuffer->buffer, fbuffer->event, fbuffer->flags, fbuffer->pc,
						fbuffer->regs);
	if (tt)
		event_triggers_post_call(file, tt);
}

void tracepoint_printk_boot(void)
{
	if (!tracepoint_printk)
		return;
	auto *iter = static_cast<struct trace_iterator *>(kzalloc(sizeof(struct trace_iterator), GFP_KERNEL));
	if (!iter) {
		pr_err("ERROR: Failed to allocate trace iterator\n");
		tracepoint_printk = 0;
		return;
	}
	tracepoint_print_iter = iter;
	static_key_enable(&tracepoint_printk_key.key);
}

__cold int tracepoint_printk_sysctl(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	mutex_lock(&tracepoint_printk_mutex);
	int save = tracepoint_printk;
	int ret = proc_dointvec(table, write, buffer, lenp, ppos);
	// Without the iterator start-up makes there is nothing to print with.
	if (!tracepoint_print_iter)
		tracepoint_printk = 0;
	if (!ret && write && save != tracepoint_printk) {
		if (tracepoint_printk)
			static_key_enable(&tracepoint_printk_key.key);
		else
			static_key_disable(&tracepoint_printk_key.key);
	}
	mutex_unlock(&tracepoint_printk_mutex);
	return ret;
}

} // extern "C"

EXPORT_SYMBOL(trace_event_buffer_commit);
EXPORT_SYMBOL(trace_event_buffer_lock_reserve);
EXPORT_SYMBOL(tracing_generic_entry_update);
