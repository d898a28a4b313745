// The records of trace events: a per-CPU staging page for the records of
// filtered or soft-disabled events (a rejected record costs no ring-buffer
// space, a kept one a single copy), the events' reserve and commit, and
// printing records to the console ("tracepoint_printk").
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/irqflags.h>
#include <ovrin/jump_label.h>
#include <ovrin/mm.h>
#include <ovrin/mutex.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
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
	if (!call || !call->event.funcs || !call->event.funcs->trace)
		return;
	if ((file->flags & EVENT_FILE_FL_SOFT_DISABLED) ||
	    ((file->flags & EVENT_FILE_FL_FILTERED) && !filter_match_preds(file->filter, fbuffer->entry)))
		return;
	unsigned long flags;
	local_irq_save(flags);
	trace_seq_init(&iter->seq);
	iter->ent = static_cast<struct trace_entry *>(fbuffer->entry);
	call->event.funcs->trace(iter, 0, &call->event);
	trace_seq_putc(&iter->seq, 0);
	printk("%s", iter->seq.buffer);
	local_irq_restore(flags);
}

} // namespace

extern "C" {

constinit DEFINE_MUTEX(event_mutex);
constinit struct trace_buffer *temp_buffer;
constinit int tracepoint_printk;
constinit struct trace_iterator *tracepoint_print_iter;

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
			tracing_generic_entry_update(entry, (unsigned short)type, flags, pc);
			page->array[0] = u32(len);
			return page;
		}
		trace_buffered_event_cnt[cpu]--;
		local_irq_restore(irqflags);
	}
	struct ring_buffer_event *event = trace_buffer_lock_reserve(*current_rb, type, len, flags, pc);
	// Conditional triggers still see the record while the array is not
	// recording: it goes to the spare one-page buffer nobody reads.
	if (!event && (trace_file->flags & EVENT_FILE_FL_TRIGGER_COND) && temp_buffer) {
		*current_rb = temp_buffer;
		event = trace_buffer_lock_reserve(*current_rb, type, len, flags, pc);
	}
	return event;
}

void __buffer_unlock_commit(struct trace_buffer *buffer, struct ring_buffer_event *event)
{
	int cpu = smp_processor_id();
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
	unsigned long fl = file->flags;
	enum event_trigger_type tt = ETT_NONE;
	if (unlikely(fl & EVENT_FILE_FL_TRIGGER_COND))
		tt = event_triggers_call(file, fbuffer->entry, fbuffer->event);
	if ((fl & EVENT_FILE_FL_SOFT_DISABLED) ||
	    ((fl & EVENT_FILE_FL_FILTERED) && !filter_match_preds(file->filter, fbuffer->entry)) ||
	    ((fl & EVENT_FILE_FL_PID_FILTER) && trace_event_ignore_this_pid(file)))
		__trace_event_discard_commit(fbuffer->buffer, fbuffer->event);
	else
		trace_buffer_unlock_commit_regs(file->tr, fbuffer->buffer, fbuffer->event, fbuffer->flags,
						fbuffer->pc, fbuffer->regs);
	if (tt)
		event_triggers_post_call(file, tt);
}

int tracepoint_printk_sysctl(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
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
