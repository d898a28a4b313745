// The "trace" reader: per-CPU ring-buffer iterators merged by time stamp,
// each record formatted by its output type, headers first.  Reading does
// not consume.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/ctype.h>
#include <ovrin/err.h>
#include <ovrin/irqflags.h>
#include <ovrin/fs.h>
#include <uapi/ovrin/fcntl.h>
#include <ovrin/errno.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/smp.h>
#include <ovrin/sched.h>
#include <ovrin/kstrtox.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/utsname.h>

namespace {

// A reader that is not the dump may still run with interrupts masked (a
// caller inside a critical section): it must not sleep to allocate.
gfp_t reader_gfp()
{
	return irqs_disabled() ? GFP_ATOMIC : GFP_KERNEL;
}

constinit bool leftover_warned;
constinit bool no_format_warned;

struct trace_entry *peek_next_entry(struct trace_reader *r, int cpu, u64 *ts, unsigned long *lost_events)
{
	struct ring_buffer_iter *buf_iter = r->buffer_iter[cpu];
	struct ring_buffer_event *event;
	if (buf_iter) {
		event = ring_buffer_iter_peek(buf_iter, ts);
		if (lost_events)
			*lost_events = ring_buffer_iter_dropped(buf_iter) ? (unsigned long)-1 : 0;
	} else {
		event = ring_buffer_peek(r->array_buffer->buffer, cpu, ts, lost_events);
	}
	if (event) {
		r->iter.ent_size = int(ring_buffer_event_length(event));
		return static_cast<struct trace_entry *>(ring_buffer_event_data(event));
	}
	r->iter.ent_size = 0;
	return nullptr;
}

struct trace_entry *__find_next_entry(struct trace_reader *r, int *ent_cpu, unsigned long *missing_events,
				      u64 *ent_ts)
{
	struct trace_buffer *buffer = r->array_buffer->buffer;
	struct trace_entry *ent, *next = nullptr;
	unsigned long lost_events = 0, next_lost = 0;
	int cpu_file = r->cpu_file;
	u64 next_ts = 0, ts;
	int next_cpu = -1, next_size = 0;

	if (cpu_file >= 0) {
		if (ring_buffer_empty_cpu(buffer, cpu_file))
			return nullptr;
		ent = peek_next_entry(r, cpu_file, ent_ts, missing_events);
		if (ent_cpu)
			*ent_cpu = cpu_file;
		return ent;
	}
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (ring_buffer_empty_cpu(buffer, cpu))
			continue;
		ent = peek_next_entry(r, cpu, &ts, &lost_events);
		// Only a strictly earlier stamp replaces the candidate, so the
		// lower CPU wins a tie.
		if (ent && (!next || ts < next_ts)) {
			next = ent;
			next_cpu = cpu;
			next_ts = ts;
			next_lost = lost_events;
			next_size = r->iter.ent_size;
		}
	}
	r->iter.ent_size = next_size;
	if (ent_cpu)
		*ent_cpu = next_cpu;
	if (ent_ts)
		*ent_ts = next_ts;
	if (missing_events)
		*missing_events = next_lost;
	return next;
}

void trace_iterator_increment(struct trace_reader *r)
{
	r->idx++;
	if (r->buffer_iter[r->iter.cpu])
		ring_buffer_iter_advance(r->buffer_iter[r->iter.cpu]);
}

// Steps to the record at *pos (the header is position 0, record n is
// n): the walk never goes back.
void *s_step(struct trace_reader *r, loff_t *pos)
{
	struct trace_iterator *iter = &r->iter;
	long i = long(*pos);
	void *ent;
	(*pos)++;
	if (r->idx > i)
		return nullptr;
	if (r->idx < 0)
		ent = trace_find_next_entry_inc(iter);
	else
		ent = iter;
	while (ent && r->idx < i)
		ent = trace_find_next_entry_inc(iter);
	r->pos = *pos;
	return ent ? iter : nullptr;
}

void print_event_info(struct array_buffer *buf, struct seq_file *m)
{
	unsigned long total, entries;
	get_total_entries(buf, &total, &entries);
	seq_printf(m, "# entries-in-buffer/entries-written: %lu/%lu   #P:%d\n", entries, total, NR_CPUS);
	seq_puts(m, "#\n");
}

void print_func_help_header(struct array_buffer *buf, struct seq_file *m, unsigned int flags)
{
	bool tgid = flags & TRACE_ITER_RECORD_TGID;
	print_event_info(buf, m);
	seq_printf(m, "#           TASK-PID    %s CPU#     TIMESTAMP  FUNCTION\n", tgid ? "   TGID   " : "");
	seq_printf(m, "#              | |      %s   |         |         |\n", tgid ? "     |    " : "");
}

void print_func_help_header_irq(struct array_buffer *buf, struct seq_file *m, unsigned int flags)
{
	bool tgid = flags & TRACE_ITER_RECORD_TGID;
	const char *space = "            ";
	int prec = tgid ? 12 : 2;
	print_event_info(buf, m);
	seq_printf(m, "#                            %.*s  _-----=> irqs-off\n", prec, space);
	seq_printf(m, "#                            %.*s / _----=> need-resched\n", prec, space);
	seq_printf(m, "#                            %.*s| / _---=> hardirq/softirq\n", prec, space);
	seq_printf(m, "#                            %.*s|| / _--=> preempt-depth\n", prec, space);
	seq_printf(m, "#                            %.*s||| /     delay\n", prec, space);
	seq_printf(m, "#           TASK-PID  %.*s CPU#  ||||   TIMESTAMP  FUNCTION\n", prec, "     TGID   ");
	seq_printf(m, "#              | |    %.*s   |   ||||      |         |\n", prec, "       |    ");
}

void print_lat_help_header(struct seq_file *m)
{
	seq_puts(m, "#                    _------=> CPU#            \n"
		    "#                   / _-----=> irqs-off        \n"
		    "#                  | / _----=> need-resched    \n"
		    "#                  || / _---=> hardirq/softirq \n"
		    "#                  ||| / _--=> preempt-depth   \n"
		    "#                  |||| /     delay            \n"
		    "#  cmd     pid     ||||| time  |   caller      \n"
		    "#     \\   /        |||||  \\    |   /         \n");
}

enum print_line_t print_form(struct trace_iterator *iter, unsigned int flags, bool bin, bool hex, bool raw)
{
	struct trace_seq *s = &iter->seq;
	struct trace_entry *entry = iter->ent;
	struct trace_event *event = ftrace_find_event(entry->type);
	if (bin) {
		if (flags & TRACE_ITER_CONTEXT_INFO) {
			u32 pid = u32(entry->pid), cpu = u32(iter->cpu);
			u64 ts = iter->ts;
			trace_seq_putmem(s, &pid, sizeof(pid));
			trace_seq_putmem(s, &cpu, sizeof(cpu));
			trace_seq_putmem(s, &ts, sizeof(ts));
			if (trace_seq_has_overflowed(s))
				return TRACE_TYPE_PARTIAL_LINE;
		}
		return event ? trace_event_renderer(event->funcs->binary)(iter, 0, event) : TRACE_TYPE_HANDLED;
	}
	if (hex) {
		if (flags & TRACE_ITER_CONTEXT_INFO) {
			u32 pid = u32(entry->pid), cpu = u32(iter->cpu);
			u64 ts = iter->ts;
			trace_seq_putmem_hex(s, &pid, sizeof(pid));
			trace_seq_putmem_hex(s, &cpu, sizeof(cpu));
			trace_seq_putmem_hex(s, &ts, sizeof(ts));
			if (trace_seq_has_overflowed(s))
				return TRACE_TYPE_PARTIAL_LINE;
		}
		if (event) {
			enum print_line_t ret = trace_event_renderer(event->funcs->hex)(iter, 0, event);
			if (ret != TRACE_TYPE_HANDLED)
				return ret;
		}
		trace_seq_putc(s, '\n');
		return trace_handle_return(s);
	}
	(void)raw;
	if (flags & TRACE_ITER_CONTEXT_INFO)
		trace_seq_printf(s, "%d %d %llu ", entry->pid, iter->cpu, iter->ts);
	if (trace_seq_has_overflowed(s))
		return TRACE_TYPE_PARTIAL_LINE;
	if (event)
		return trace_event_renderer(event->funcs->raw)(iter, 0, event);
	trace_seq_printf(s, "%d ?\n", entry->type);
	return trace_handle_return(s);
}

} // namespace

extern "C" {

struct trace_entry *trace_find_next_entry_inc(struct trace_iterator *iter)
{
	struct trace_reader *r = container_of(iter, struct trace_reader, iter);
	iter->ent = __find_next_entry(r, &iter->cpu, &iter->lost_events, &iter->ts);
	if (iter->ent)
		trace_iterator_increment(r);
	return iter->ent;
}

struct trace_entry *trace_find_next_entry(struct trace_iterator *iter, int *ent_cpu, u64 *ent_ts)
{
	struct trace_reader *r = container_of(iter, struct trace_reader, iter);
	int ent_size = iter->ent_size;
	struct trace_entry *cur = iter->ent;
	// The next record's peek may overwrite where the current one lies
	// (an iterator page change), so the current one is kept in temp.
	if (cur && ent_size > 0) {
		if (unsigned(ent_size) > r->temp_size) {
			if (iter->iter_flags & TRACE_FILE_NO_ALLOC)
				return nullptr;
			void *temp = kmalloc(unsigned(ent_size), reader_gfp());
			if (!temp)
				return nullptr;
			kfree(r->temp);
			r->temp = temp;
			r->temp_size = unsigned(ent_size);
		}
		memcpy(r->temp, cur, unsigned(ent_size));
		iter->ent = static_cast<struct trace_entry *>(r->temp);
	}
	struct trace_entry *entry = __find_next_entry(r, ent_cpu, nullptr, ent_ts);
	iter->ent_size = ent_size;
	return entry;
}

int trace_empty(struct trace_iterator *iter)
{
	struct trace_reader *r = container_of(iter, struct trace_reader, iter);
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (r->cpu_file >= 0 && cpu != r->cpu_file)
			continue;
		if (r->buffer_iter[cpu]) {
			if (!ring_buffer_iter_empty(r->buffer_iter[cpu]))
				return 0;
		} else if (!ring_buffer_empty_cpu(r->array_buffer->buffer, cpu)) {
			return 0;
		}
	}
	return 1;
}

void tracing_iter_reset(struct trace_iterator *iter, int cpu)
{
	struct trace_reader *r = container_of(iter, struct trace_reader, iter);
	unsigned long entries = 0;
	u64 ts;
	r->array_buffer->data[cpu].skipped_entries = 0;
	struct ring_buffer_iter *buf_iter = r->buffer_iter[cpu];
	if (!buf_iter)
		return;
	ring_buffer_iter_reset(buf_iter);
	while (ring_buffer_iter_peek(buf_iter, &ts)) {
		if (ts >= r->array_buffer->time_start)
			break;
		entries++;
		ring_buffer_iter_advance(buf_iter);
	}
	r->array_buffer->data[cpu].skipped_entries = entries;
}

enum print_line_t print_trace_line(struct trace_iterator *iter)
{
	struct trace_reader *r = container_of(iter, struct trace_reader, iter);
	struct trace_array *tr = iter->tr;
	unsigned int flags = tr->trace_flags;
	struct trace_seq *s = &iter->seq;
	if (iter->lost_events) {
		if (iter->lost_events == (unsigned long)-1)
			trace_seq_printf(s, "CPU:%d [LOST EVENTS]\n", iter->cpu);
		else
			trace_seq_printf(s, "CPU:%d [LOST %lu EVENTS]\n", iter->cpu, iter->lost_events);
		if (trace_seq_has_overflowed(s))
			return TRACE_TYPE_PARTIAL_LINE;
	}
	if (r->trace && r->trace->print_line) {
		enum print_line_t ret = r->trace->print_line(iter);
		if (ret != TRACE_TYPE_UNHANDLED)
			return ret;
	}
	if ((flags & TRACE_ITER_PRINTK) && (flags & TRACE_ITER_PRINTK_MSGONLY)) {
		switch (iter->ent->type) {
		case TRACE_BPUTS:
			return trace_print_bputs_msg_only(iter);
		case TRACE_BPRINT:
			return trace_print_bprintk_msg_only(iter);
		case TRACE_PRINT:
			return trace_print_printk_msg_only(iter);
		default:
			break;
		}
	}
	bool bin = flags & TRACE_ITER_BIN, hex = flags & TRACE_ITER_HEX, raw = flags & TRACE_ITER_RAW;
	if (bin || hex || raw)
		return print_form(iter, flags, bin, hex, raw);

	if ((flags & TRACE_ITER_ANNOTATE) && (iter->iter_flags & TRACE_FILE_ANNOTATE) &&
	    !cpumask_test_cpu(unsigned(iter->cpu), &r->started) &&
	    !r->array_buffer->data[iter->cpu].skipped_entries) {
		cpumask_set_cpu(unsigned(iter->cpu), &r->started);
		if (r->idx > 1)
			trace_seq_printf(s, "##### CPU %u buffer started ####\n", unsigned(iter->cpu));
	}
	if (flags & TRACE_ITER_CONTEXT_INFO) {
		if (iter->iter_flags & TRACE_FILE_LAT_FMT)
			trace_print_lat_context(iter);
		else
			trace_print_context(iter);
	}
	if (trace_seq_has_overflowed(s))
		return TRACE_TYPE_PARTIAL_LINE;
	struct trace_event *event = ftrace_find_event(iter->ent->type);
	if (event)
		return trace_event_renderer(event->funcs->trace)(iter, int(flags & TRACE_ITER_SYM_MASK), event);
	trace_seq_printf(s, "Unknown type %d\n", iter->ent->type);
	return trace_handle_return(s);
}

void trace_default_header(struct seq_file *m)
{
	struct trace_reader *r = static_cast<struct trace_reader *>(m->private_);
	struct trace_iterator *iter = &r->iter;
	struct trace_array *tr = iter->tr;
	unsigned long trace_flags = tr->trace_flags;
	if (!(trace_flags & TRACE_ITER_CONTEXT_INFO))
		return;
	if (iter->iter_flags & TRACE_FILE_LAT_FMT) {
		if (trace_empty(iter))
			return;
		print_trace_header(m, iter);
		if (!(trace_flags & TRACE_ITER_VERBOSE))
			print_lat_help_header(m);
		return;
	}
	if (trace_flags & TRACE_ITER_VERBOSE)
		return;
	if (trace_flags & TRACE_ITER_IRQ_INFO)
		print_func_help_header_irq(r->array_buffer, m, unsigned(trace_flags));
	else
		print_func_help_header(r->array_buffer, m, unsigned(trace_flags));
}

struct trace_reader *trace_reader_open(struct trace_array *tr)
{
	return trace_reader_open_buf(tr, &tr->array_buffer, false, -1);
}

struct trace_reader *trace_reader_open_buf(struct trace_array *tr, struct array_buffer *buf, bool snapshot,
					   int cpu_file)
{
	struct trace_reader *r = static_cast<struct trace_reader *>(kzalloc(sizeof(*r), GFP_KERNEL));
	if (!r)
		return static_cast<struct trace_reader *>(ERR_PTR(-ENOMEM));
	struct trace_iterator *iter = &r->iter;
	trace_seq_init(&iter->seq);
	trace_seq_init(&iter->tmp_seq);
	mutex_lock(&trace_types_lock);
	iter->tr = tr;
	r->trace = tr->current_trace;
	r->array_buffer = buf;
	r->snapshot = snapshot;
	r->pos = -1;
	r->idx = -1;
	r->cpu_file = cpu_file;
	if (r->trace->open)
		r->trace->open(iter);
	if (ring_buffer_overruns(r->array_buffer->buffer))
		iter->iter_flags |= TRACE_FILE_ANNOTATE;
	if (trace_clock_in_ns(tr))
		iter->iter_flags |= TRACE_FILE_TIME_IN_NS;
	if (tr->trace_flags & TRACE_ITER_LATENCY_FMT)
		iter->iter_flags |= TRACE_FILE_LAT_FMT;
	// A snapshot is frozen already: reading it stops nothing.
	if (!snapshot && (tr->trace_flags & TRACE_ITER_PAUSE_ON_TRACE)) {
		tracing_stop_tr(tr);
		r->paused = true;
	}
	for (int cpu = 0; cpu < NR_CPUS; cpu++)
		r->buffer_iter[cpu] = ring_buffer_read_prepare(r->array_buffer->buffer, cpu, GFP_KERNEL);
	ring_buffer_read_prepare_sync();
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (!r->buffer_iter[cpu])
			continue;
		ring_buffer_read_start(r->buffer_iter[cpu]);
		tracing_iter_reset(iter, cpu);
	}
	mutex_unlock(&trace_types_lock);
	return r;
}

void trace_reader_close(struct trace_reader *r)
{
	struct trace_array *tr = r->iter.tr;
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (r->buffer_iter[cpu])
			ring_buffer_read_finish(r->buffer_iter[cpu]);
	}
	mutex_lock(&trace_types_lock);
	if (r->trace && r->trace->close)
		r->trace->close(&r->iter);
	// Only the stop this reader made: a stop someone else holds stays.
	if (r->paused)
		tracing_start_tr(tr);
	mutex_unlock(&trace_types_lock);
	kfree(r->temp);
	kfree(r->iter.fmt);
	kfree(r);
}

void print_trace_header(struct seq_file *m, struct trace_iterator *iter)
{
	struct trace_reader *r = reinterpret_cast<struct trace_reader *>(iter);
	struct array_buffer *buf = r->array_buffer;
	struct trace_array_cpu *data = &buf->data[buf->cpu];
	unsigned long sym_flags = iter->tr->trace_flags & TRACE_ITER_SYM_MASK;
	unsigned long entries, total;
	get_total_entries(buf, &total, &entries);
	seq_printf(m, "# %s latency trace v1.1.5 on %s\n", r->trace->name, init_utsname()->release);
	seq_puts(m, "# --------------------------------------------------------------------\n");
	seq_printf(m, "# latency: %lu us, #%lu/%lu, CPU#%d | (M:%s VP:%d, KP:%d, SP:%d HP:%d", data->saved_latency / 1000,
		   entries, total, buf->cpu, "desktop", 0, 0, 0, 0);
	seq_puts(m, ")\n");
	seq_puts(m, "#    -----------------\n");
	struct user_namespace *ns = m->file && m->file->f_cred ? m->file->f_cred->user_ns : &init_user_ns;
	seq_printf(m, "#    | task: %.16s-%d (uid:%d nice:%ld policy:%ld rt_prio:%ld)\n", data->comm, data->pid,
		   int(from_kuid_munged(ns, kuid_t{data->uid})), data->nice, long(data->policy), long(data->rt_priority));
	seq_puts(m, "#    -----------------\n");
	if (data->critical_start) {
		seq_puts(m, "#  => started at: ");
		seq_print_ip_sym(&iter->seq, data->critical_start, sym_flags);
		trace_print_seq(m, &iter->seq);
		seq_puts(m, "\n#  => ended at:   ");
		seq_print_ip_sym(&iter->seq, data->critical_end, sym_flags);
		trace_print_seq(m, &iter->seq);
		seq_puts(m, "\n#\n");
	}
	seq_puts(m, "#\n");
}

void trace_latency_header(struct seq_file *m)
{
	struct trace_reader *r = static_cast<struct trace_reader *>(m->private_);
	struct trace_iterator *iter = &r->iter;
	if (trace_empty(iter))
		return;
	if (iter->iter_flags & TRACE_FILE_LAT_FMT)
		print_trace_header(m, iter);
	if (!(iter->tr->trace_flags & TRACE_ITER_VERBOSE))
		print_lat_help_header(m);
}

const char *trace_event_format(struct trace_iterator *iter, const char *fmt)
{
	if (!fmt) {
		if (!no_format_warned) {
			no_format_warned = true;
			warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
		}
		return nullptr;
	}
	// Most formats print no pointer: nothing to rewrite.
	if (!strstr(fmt, "%p"))
		return fmt;
	unsigned int i = 0;
	for (const char *p = fmt; *p; ) {
		// Room for the longest step ("%px") and the terminator.
		if (i + 4 > iter->fmt_size) {
			// The dump allocates nothing: its pointers print hashed.
			if (iter->iter_flags & TRACE_FILE_NO_ALLOC)
				return fmt;
			char *grown = static_cast<char *>(krealloc(iter->fmt, iter->fmt_size + 128, reader_gfp()));
			if (!grown)
				return fmt;
			iter->fmt = grown;
			iter->fmt_size += 128;
		}
		if (p[0] == '%' && p[1] == '%') {
			iter->fmt[i++] = *p++;
			iter->fmt[i++] = *p++;
		} else if (p[0] == '%' && p[1] == 'p' && !isalnum(static_cast<unsigned char>(p[2]))) {
			iter->fmt[i++] = *p++;
			iter->fmt[i++] = *p++;
			iter->fmt[i++] = 'x';
		} else {
			iter->fmt[i++] = *p++;
		}
	}
	iter->fmt[i] = 0;
	return iter->fmt;
}

} // extern "C"

// --- the "trace" sequence ---

namespace {

void *s_start(struct seq_file *m, loff_t *pos)
{
	struct trace_reader *r = static_cast<struct trace_reader *>(m->private_);
	struct trace_iterator *iter = &r->iter;
	void *p = nullptr;
	loff_t l = 0;
	if (*pos != r->pos) {
		iter->ent = nullptr;
		iter->cpu = 0;
		r->idx = -1;
		for (int cpu = 0; cpu < NR_CPUS; cpu++)
			tracing_iter_reset(iter, cpu);
		r->leftover = 0;
		for (p = iter; p && l < *pos; p = s_step(r, &l))
			;
	} else if (!r->leftover) {
		l = *pos - 1;
		p = s_step(r, &l);
	} else {
		p = iter;
	}
	trace_event_read_lock();
	return p;
}

void *s_next(struct seq_file *m, void *, loff_t *pos)
{
	struct trace_reader *r = static_cast<struct trace_reader *>(m->private_);
	if (r->leftover && !leftover_warned) {
		leftover_warned = true;
		warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
	}
	return s_step(r, pos);
}

void s_stop(struct seq_file *, void *)
{
	trace_event_read_unlock();
}

void print_snapshot_help(struct seq_file *m, struct trace_reader *r)
{
	seq_puts(m, r->iter.tr->allocated_snapshot ? "#\n# * Snapshot is allocated *\n#\n"
						    : "#\n# * Snapshot is freed *\n#\n");
	seq_puts(m, "# Snapshot commands:\n");
	if (r->cpu_file == -1) {
		seq_puts(m, "# echo 0 > snapshot : Clears and frees snapshot buffer\n"
			    "# echo 1 > snapshot : Allocates snapshot buffer, if not already allocated.\n"
			    "#                      Takes a snapshot of the main buffer.\n");
	} else {
		seq_puts(m, "# echo 0 > snapshot : Invalid for per_cpu snapshot file.\n"
			    "# echo 1 > snapshot : Not supported with this kernel.\n"
			    "#                     Must use main snapshot file to allocate.\n");
	}
	seq_printf(m, "# echo 2 > snapshot : %s\n",
		   r->cpu_file == -1 ? "Clears snapshot buffer (but does not allocate or free)"
				     : "Clears this cpu's snapshot buffer (but does not allocate)");
	seq_puts(m, "#                      (Doesn't have to be '2' works with any number that\n"
		    "#                       is not a '0' or '1')\n");
}

int s_show(struct seq_file *m, void *)
{
	struct trace_reader *r = static_cast<struct trace_reader *>(m->private_);
	struct trace_iterator *iter = &r->iter;
	if (!iter->ent) {
		if (r->snapshot && trace_empty(iter)) {
			print_snapshot_help(m, r);
			return 0;
		}
		seq_printf(m, "# tracer: %s\n", r->trace->name);
		seq_puts(m, "#\n");
		if (r->trace->print_header)
			r->trace->print_header(m);
		else
			trace_default_header(m);
		return 0;
	}
	if (r->leftover) {
		int ret = trace_print_seq(m, &iter->seq);
		r->leftover = ret;
		return 0;
	}
	print_trace_line(iter);
	if (trace_seq_has_overflowed(&iter->seq)) {
		trace_seq_init(&iter->seq);
		trace_seq_puts(&iter->seq, "[LINE TOO BIG]\n");
	}
	r->leftover = trace_print_seq(m, &iter->seq);
	return 0;
}

const struct seq_operations tracer_seq_ops = {
	.start = s_start,
	.stop = s_stop,
	.next = s_next,
	.show = s_show,
};

// A text reader of one buffer behind the file's sequence; on failure the
// caller's reference on the array is dropped.
int open_text_reader(struct file *file, struct trace_array *tr, struct array_buffer *buf, bool snapshot, int cpu)
{
	struct trace_reader *r = trace_reader_open_buf(tr, buf, snapshot, cpu);
	if (IS_ERR(r)) {
		trace_array_put(tr);
		return int(PTR_ERR(r));
	}
	int ret = seq_open(file, &tracer_seq_ops);
	if (ret) {
		trace_reader_close(r);
		trace_array_put(tr);
		return ret;
	}
	static_cast<struct seq_file *>(file->private_data)->private_ = r;
	return 0;
}

} // namespace

extern "C" {

int tracing_open(struct inode *inode, struct file *file)
{
	struct trace_array *tr = static_cast<struct trace_array *>(inode->i_private);
	int ret = tracing_check_open_get_tr(tr);
	if (ret)
		return ret;
	int cpu = tracing_get_cpu(inode);
	if ((file->f_mode & FMODE_WRITE) && (file->f_flags & O_TRUNC)) {
		if (cpu == -1)
			tracing_reset_online_cpus(&tr->array_buffer);
		else
			tracing_reset_cpu(&tr->array_buffer, cpu);
	}
	if (file->f_mode & FMODE_READ) {
		ret = open_text_reader(file, tr, &tr->array_buffer, false, cpu);
		if (ret)
			return ret;
	}
	return 0;
}

int tracing_release(struct inode *inode, struct file *file)
{
	struct trace_array *tr = static_cast<struct trace_array *>(inode->i_private);
	if (file->f_mode & FMODE_READ) {
		struct seq_file *m = static_cast<struct seq_file *>(file->private_data);
		trace_reader_close(static_cast<struct trace_reader *>(m->private_));
		seq_release(inode, file);
	}
	trace_array_put(tr);
	return 0;
}

loff_t tracing_lseek(struct file *file, loff_t offset, int whence)
{
	if (file->f_mode & FMODE_READ)
		return seq_lseek(file, offset, whence);
	file->f_pos = 0;
	return 0;
}

ssize_t tracing_write_stub(struct file *, user_ptr<const char>, size_t count, loff_t *)
{
	return ssize_t(count);
}

} // extern "C"

namespace {

// "snapshot": the "trace" reader on the spare buffer; writes size, swap,
// free or clear it.
int tracing_snapshot_open(struct inode *inode, struct file *file)
{
	struct trace_array *tr = static_cast<struct trace_array *>(inode->i_private);
	int ret = tracing_check_open_get_tr(tr);
	if (ret)
		return ret;
	int cpu = tracing_get_cpu(inode);
	if (file->f_mode & FMODE_READ) {
		ret = open_text_reader(file, tr, &tr->max_buffer, true, cpu);
		if (ret)
			return ret;
	} else {
		// A writer keeps only the CPU it was opened for.
		file->private_data = reinterpret_cast<void *>(long(cpu));
	}
	return 0;
}

ssize_t tracing_snapshot_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	struct trace_array *tr = static_cast<struct trace_array *>(file_inode(filp)->i_private);
	int cpu = tracing_get_cpu(file_inode(filp));
	unsigned long val;
	int ret = kstrtoul_from_user(ubuf, cnt, 10, &val);
	if (ret)
		return ret;
	ret = tracing_update_buffers();
	if (ret < 0)
		return ret;
	ovrin::mutex_guard lock(trace_types_lock);
	if (tr->current_trace->use_max_tr || tr->cond_snapshot)
		return -EBUSY;
	switch (val) {
	case 0:
		if (cpu != -1)
			return -EINVAL;
		if (tr->allocated_snapshot)
			free_snapshot(tr);
		break;
	case 1: {
		if (cpu != -1)
			return -EINVAL;
		if (tr->allocated_snapshot)
			ret = resize_buffer_duplicate_size(&tr->max_buffer, &tr->array_buffer, -1);
		else
			ret = tracing_alloc_snapshot_instance(tr);
		if (ret < 0)
			return ret;
		unsigned long flags;
		local_irq_save(flags);
		update_max_tr(tr, current, smp_processor_id(), nullptr);
		local_irq_restore(flags);
		break;
	}
	default:
		if (tr->allocated_snapshot) {
			if (cpu == -1)
				tracing_reset_online_cpus(&tr->max_buffer);
			else
				tracing_reset_cpu(&tr->max_buffer, cpu);
		}
		break;
	}
	*ppos += ssize_t(cnt);
	return ssize_t(cnt);
}

int tracing_snapshot_release(struct inode *inode, struct file *file)
{
	if (file->f_mode & FMODE_READ)
		return tracing_release(inode, file);
	trace_array_put(static_cast<struct trace_array *>(inode->i_private));
	return 0;
}

} // namespace

extern "C" {

const struct file_operations snapshot_fops = {
	.llseek = tracing_lseek,
	.read = seq_read,
	.write = tracing_snapshot_write,
	.open = tracing_snapshot_open,
	.release = tracing_snapshot_release,
};

const struct file_operations tracing_fops = {
	.llseek = tracing_lseek,
	.read = seq_read,
	.write = tracing_write_stub,
	.open = tracing_open,
	.release = tracing_release,
};

} // extern "C"
// clang-format on
