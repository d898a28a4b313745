// Trace arrays and instances: their buffers, size, clock and CPU mask,
// recording switched on and off, and the global array's start-up.  The
// snapshot buffer is trace_snapshot.cpp's, the record writers are
// trace_write.cpp's and the tracer registry with its option bits is
// trace_options.cpp's.
//
// Writers never take a lock: they reach the array's main ring buffer
// through its array_buffer and rely on the ring buffer's own nesting.
// Everything that changes an array (its tracer, options, size, clock,
// life) runs under trace_types_lock.
#include <ovrin/export.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/hardirq.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/mutex.h>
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
#include <ovrin/trace_events.h>
#include <ovrin/tracefs.h>

#include "trace_internal.h"

namespace {

// Once-only reports, kept in the bss.
constinit bool start_warned;
constinit bool put_warned;
constinit bool abs_warned;

struct trace_clock_entry {
	u64 (*func)(void);
	const char *name;
	bool in_ns;
};

constexpr trace_clock_entry trace_clocks[] = {
	{trace_clock_local, "local", true},
	{trace_clock_global, "global", true},
	{trace_clock_counter, "counter", false},
	{trace_clock_jiffies, "uptime", false},
	{trace_clock, "perf", true},
	{ktime_get_mono_fast_ns, "mono", true},
	{ktime_get_raw_fast_ns, "mono_raw", true},
	{ktime_get_boot_fast_ns, "boot", true},
};

} // namespace

void set_buffer_entries(struct array_buffer *buf, unsigned long val)
{
	for (unsigned cpu = 0; cpu < NR_CPUS; cpu++)
		buf->data[cpu].entries = val;
}

namespace {

int allocate_trace_buffer(struct trace_array *tr, struct array_buffer *buf, unsigned long size)
{
	unsigned rb_flags = (tr->trace_flags & TRACE_ITER_OVERWRITE) ? RB_FL_OVERWRITE : 0;
	buf->tr = tr;
	buf->buffer = ring_buffer_alloc(size, rb_flags);
	if (!buf->buffer)
		return -ENOMEM;
	ring_buffer_set_clock(buf->buffer, trace_clocks[tr->clock_id].func);
	buf->data = static_cast<struct trace_array_cpu *>(kcalloc(NR_CPUS, sizeof(struct trace_array_cpu), GFP_KERNEL));
	if (!buf->data) {
		ring_buffer_free(buf->buffer);
		buf->buffer = nullptr;
		return -ENOMEM;
	}
	set_buffer_entries(buf, ring_buffer_size(buf->buffer, 0));
	for (unsigned i = 0; i < NR_CPUS; i++)
		buf->data[i].ftrace_ignore_pid = FTRACE_PID_TRACE;
	return 0;
}

void free_trace_buffer(struct array_buffer *buf)
{
	if (buf->buffer) {
		ring_buffer_free(buf->buffer);
		buf->buffer = nullptr;
	}
	kfree(buf->data);
	buf->data = nullptr;
}

void free_trace_buffers(struct trace_array *tr)
{
	free_trace_buffer(&tr->array_buffer);
	free_trace_buffer(&tr->max_buffer);
}

void init_trace_flags_index(struct trace_array *tr)
{
	for (unsigned i = 0; i < sizeof(tr->trace_flags_index); i++)
		tr->trace_flags_index[i] = (unsigned char)i;
}

void update_buffer_entries(struct array_buffer *buf, int cpu)
{
	if (cpu < 0)
		set_buffer_entries(buf, ring_buffer_size(buf->buffer, 0));
	else
		buf->data[cpu].entries = ring_buffer_size(buf->buffer, cpu);
}

} // namespace

extern "C" int resize_buffer_duplicate_size(struct array_buffer *trace_buf, struct array_buffer *size_buf, int cpu)
{
	if (cpu >= 0)
		return ring_buffer_resize(trace_buf->buffer, size_buf->data[cpu].entries, cpu);
	for (unsigned i = 0; i < NR_CPUS; i++) {
		int ret = ring_buffer_resize(trace_buf->buffer, size_buf->data[i].entries, int(i));
		if (ret < 0)
			return ret;
		trace_buf->data[i].entries = size_buf->data[i].entries;
	}
	return 0;
}

namespace {

// Under event_mutex and trace_types_lock, as its callers take them.
struct trace_array *trace_array_create(const char *name)
{
	struct trace_array *tr = static_cast<struct trace_array *>(kzalloc(sizeof(*tr), GFP_KERNEL));
	if (!tr)
		return static_cast<struct trace_array *>(ERR_PTR(-ENOMEM));
	tr->name = kstrdup(name, GFP_KERNEL);
	if (!tr->name)
		goto out_free;
	tr->trace_flags = global_trace.trace_flags & ~ZEROED_TRACE_FLAGS;
	cpumask_setall(&tr->tracing_cpumask);
	tr->current_trace = &nop_trace;
	tr->buffer_percent = 50;
	INIT_LIST_HEAD(&tr->err_log);
	ftrace_init_trace_array(tr);
	trace_event_init_array(tr);
	if (ftrace_allocate_ftrace_ops(tr) < 0)
		goto out_free;
	if (allocate_trace_buffers(tr, trace_buf_size) < 0)
		goto out_free;
	init_trace_flags_index(tr);
	if (int ret = trace_array_create_dir(tr)) {
		ftrace_free_ftrace_ops(tr);
		free_trace_buffers(tr);
		kfree(tr->name);
		kfree(tr);
		return static_cast<struct trace_array *>(ERR_PTR(ret));
	}
	INIT_LIST_HEAD(&tr->list);
	list_add(&tr->list, &ftrace_trace_arrays);
	tr->ref++;
	return tr;
out_free:
	ftrace_free_ftrace_ops(tr);
	kfree(tr->name);
	kfree(tr);
	return static_cast<struct trace_array *>(ERR_PTR(-ENOMEM));
}

// Under event_mutex and trace_types_lock, as its callers take them.
int __remove_instance(struct trace_array *tr)
{
	if (tr->ref > 1 || (tr->current_trace && tr->trace_ref))
		return -EBUSY;
	list_del(&tr->list);
	for (unsigned i = 0; i < TRACE_ITER_LAST_BIT; i++) {
		if ((1U << i) & ZEROED_TRACE_FLAGS)
			set_tracer_flag(tr, 1U << i, 0);
	}
	if (tr->current_trace != &nop_trace) {
		tr->current_trace->enabled--;
		if (tr->current_trace->reset)
			tr->current_trace->reset(tr);
		tr->current_trace = &nop_trace;
	}
	clear_ftrace_function_probes(tr);
	ftrace_clear_pids(tr);
	ftrace_destroy_function_files(tr);
	event_trace_del_tracer(tr);
	trace_maxlat_stop(tr);
	tracefs_remove(tr->dir);
	free_trace_buffers(tr);
	clear_tracing_err_log(tr);
	for (int i = 0; i < tr->nr_topts; i++)
		kfree(tr->topts[i].topts);
	kfree(tr->topts);
	kfree(tr->name);
	kfree(tr);
	return 0;
}

u64 ftrace_clock_now(struct trace_buffer *buffer, int cpu)
{
	u64 ts = ring_buffer_time_stamp(buffer, cpu);
	ring_buffer_normalize_time_stamp(buffer, cpu, &ts);
	return ts;
}

} // namespace

extern "C" {

constinit struct trace_array global_trace;
BSS_INIT_FIELD(global_trace_flags, global_trace.trace_flags, TRACE_DEFAULT_FLAGS);
BSS_INIT_FIELD(global_trace_tracer, global_trace.current_trace, &nop_trace);
BSS_INIT_FIELD(global_trace_gflag, global_trace.flags, TRACE_ARRAY_FL_GLOBAL);
BSS_INIT_FIELD(global_trace_percent, global_trace.buffer_percent, 50);
BSS_INIT_FIELD(global_trace_mask, global_trace.tracing_cpumask.bits[0], (1ul << NR_CPUS) - 1);
BSS_INIT_LIST_HEAD(global_trace_events, &global_trace.events);
BSS_INIT_LIST_HEAD(global_trace_systems, &global_trace.systems);
BSS_INIT_LIST_HEAD(global_trace_err_log, &global_trace.err_log);
constinit struct list_head ftrace_trace_arrays;
BSS_INIT_LIST_HEAD(ftrace_trace_arrays, &ftrace_trace_arrays);
constinit struct mutex trace_types_lock;
BSS_INIT_LIST_HEAD(trace_types_lock, &trace_types_lock.wait_list);
constinit int tracing_disabled;
BSS_INIT_WORD(tracing_disabled, reinterpret_cast<unsigned long *>(&tracing_disabled), 1);
constinit bool ring_buffer_expanded;
constinit unsigned long trace_buf_size;
BSS_INIT_WORD(trace_buf_size, &trace_buf_size, TRACE_BUF_SIZE_DEFAULT);
constinit bool allocate_snapshot;

// --- arrays ---

int allocate_trace_buffers(struct trace_array *tr, unsigned long size)
{
	int ret = allocate_trace_buffer(tr, &tr->array_buffer, size);
	if (ret)
		return ret;
	ret = allocate_trace_buffer(tr, &tr->max_buffer, allocate_snapshot ? size : 1);
	if (ret) {
		pr_err("ERROR: Failed to allocate trace buffer\n");
		free_trace_buffer(&tr->array_buffer);
		return -ENOMEM;
	}
	tr->allocated_snapshot = allocate_snapshot;
	allocate_snapshot = false;
	return 0;
}

struct trace_array *trace_array_find(const char *name)
{
	struct trace_array *tr;
	if (!name)
		return nullptr;
	list_for_each_entry(tr, &ftrace_trace_arrays, list) {
		if (tr->name && !strcmp(tr->name, name))
			return tr;
	}
	return nullptr;
}

struct trace_array *trace_array_find_get(const char *name)
{
	mutex_lock(&trace_types_lock);
	struct trace_array *tr = trace_array_find(name);
	if (tr)
		tr->ref++;
	mutex_unlock(&trace_types_lock);
	return tr;
}

int trace_array_get(struct trace_array *this_tr)
{
	struct trace_array *tr;
	int ret = -ENODEV;
	mutex_lock(&trace_types_lock);
	list_for_each_entry(tr, &ftrace_trace_arrays, list) {
		if (tr == this_tr) {
			tr->ref++;
			ret = 0;
			break;
		}
	}
	mutex_unlock(&trace_types_lock);
	return ret;
}

struct trace_array *trace_array_get_by_ops(const struct ftrace_ops *ops)
{
	struct trace_array *tr, *found = nullptr;
	mutex_lock(&trace_types_lock);
	list_for_each_entry(tr, &ftrace_trace_arrays, list) {
		if (tr->ops == ops) {
			tr->ref++;
			found = tr;
			break;
		}
	}
	mutex_unlock(&trace_types_lock);
	return found;
}

void __trace_array_put(struct trace_array *this_tr)
{
	if (this_tr->ref <= 0) {
		if (!put_warned) {
			put_warned = true;
			warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
		}
		return;
	}
	this_tr->ref--;
}

void trace_array_put(struct trace_array *this_tr)
{
	if (!this_tr)
		return;
	mutex_lock(&trace_types_lock);
	__trace_array_put(this_tr);
	mutex_unlock(&trace_types_lock);
}

int tracing_check_open_get_tr(struct trace_array *tr)
{
	int ret = security_locked_down(LOCKDOWN_TRACEFS);
	if (ret)
		return ret;
	if (tracing_disabled)
		return -ENODEV;
	if (tr && trace_array_get(tr) < 0)
		return -ENODEV;
	return 0;
}

// Creating and removing an instance makes and takes away its event files
// (event_mutex) as well as its place on the list (trace_types_lock): the
// two are taken in the order every other path takes them, event_mutex
// first, or removal and a trigger write would wait for each other.
struct trace_array *trace_array_get_by_name(const char *name)
{
	ovrin::mutex_guard events(event_mutex);
	ovrin::mutex_guard types(trace_types_lock);
	struct trace_array *tr = trace_array_find(name);
	if (!tr) {
		tr = trace_array_create(name);
		if (IS_ERR(tr))
			tr = nullptr;
	}
	if (tr)
		tr->ref++;
	return tr;
}

int trace_array_destroy(struct trace_array *this_tr)
{
	struct trace_array *tr;
	if (!this_tr)
		return -EINVAL;
	ovrin::mutex_guard events(event_mutex);
	ovrin::mutex_guard types(trace_types_lock);
	list_for_each_entry(tr, &ftrace_trace_arrays, list) {
		if (tr == this_tr)
			return __remove_instance(tr);
	}
	return -ENODEV;
}

int instance_mkdir(const char *name)
{
	ovrin::mutex_guard events(event_mutex);
	ovrin::mutex_guard types(trace_types_lock);
	if (trace_array_find(name))
		return -EEXIST;
	struct trace_array *tr = trace_array_create(name);
	return IS_ERR(tr) ? int(PTR_ERR(tr)) : 0;
}

int instance_rmdir(const char *name)
{
	ovrin::mutex_guard events(event_mutex);
	ovrin::mutex_guard types(trace_types_lock);
	struct trace_array *tr = trace_array_find(name);
	return tr ? __remove_instance(tr) : -ENODEV;
}

void tracer_tracing_on(struct trace_array *tr)
{
	if (tr->array_buffer.buffer)
		ring_buffer_record_on(tr->array_buffer.buffer);
	tr->buffer_disabled = 0;
}

void tracer_tracing_off(struct trace_array *tr)
{
	if (tr->array_buffer.buffer)
		ring_buffer_record_off(tr->array_buffer.buffer);
	tr->buffer_disabled = 1;
}

bool tracer_tracing_is_on(struct trace_array *tr)
{
	if (tr->array_buffer.buffer)
		return ring_buffer_record_is_set_on(tr->array_buffer.buffer);
	return !tr->buffer_disabled;
}

void tracing_on(void)
{
	tracer_tracing_on(&global_trace);
}

void tracing_off(void)
{
	tracer_tracing_off(&global_trace);
}

int tracing_is_on(void)
{
	return tracer_tracing_is_on(&global_trace);
}

bool tracing_is_enabled(void)
{
	return !global_trace.buffer_disabled;
}

int tracing_is_disabled(void)
{
	return tracing_disabled ? 1 : 0;
}

void tracing_stop_tr(struct trace_array *tr)
{
	if (tr->stop_count++)
		return;
	if (tr->array_buffer.buffer)
		ring_buffer_record_disable(tr->array_buffer.buffer);
	if (tr->max_buffer.buffer)
		ring_buffer_record_disable(tr->max_buffer.buffer);
}

void tracing_start_tr(struct trace_array *tr)
{
	if (tracing_disabled)
		return;
	if (--tr->stop_count) {
		if (tr->stop_count < 0) {
			if (!start_warned) {
				start_warned = true;
				warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
			}
			tr->stop_count = 0;
		}
		return;
	}
	if (tr->array_buffer.buffer)
		ring_buffer_record_enable(tr->array_buffer.buffer);
	if (tr->max_buffer.buffer)
		ring_buffer_record_enable(tr->max_buffer.buffer);
}

void tracing_stop(void)
{
	tracing_stop_tr(&global_trace);
}

void tracing_start(void)
{
	tracing_start_tr(&global_trace);
}

bool is_tracing_stopped(void)
{
	return global_trace.stop_count != 0;
}

int __tracing_resize_ring_buffer(struct trace_array *tr, unsigned long size, int cpu)
{
	ring_buffer_expanded = true;
	if (!tr->array_buffer.buffer)
		return 0;
	tracing_stop_tr(tr);
	int ret = ring_buffer_resize(tr->array_buffer.buffer, size, cpu);
	if (ret < 0)
		goto out;
	if (tr->allocated_snapshot) {
		ret = ring_buffer_resize(tr->max_buffer.buffer, size, cpu);
		if (ret < 0) {
			int r = resize_buffer_duplicate_size(&tr->array_buffer, &tr->array_buffer, cpu);
			if (r < 0) {
				warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
				tracing_disabled = 1;
			}
			goto out;
		}
		update_buffer_entries(&tr->max_buffer, cpu);
	}
	update_buffer_entries(&tr->array_buffer, cpu);
out:
	tracing_start_tr(tr);
	return ret;
}

int tracing_resize_ring_buffer(struct trace_array *tr, unsigned long size, int cpu)
{
	if (cpu != -1 && (cpu < 0 || cpu >= NR_CPUS))
		return -EINVAL;
	mutex_lock(&trace_types_lock);
	int ret = __tracing_resize_ring_buffer(tr, size, cpu);
	mutex_unlock(&trace_types_lock);
	return ret < 0 ? -ENOMEM : ret;
}

int tracing_update_buffers(void)
{
	int ret = 0;
	mutex_lock(&trace_types_lock);
	if (!ring_buffer_expanded)
		ret = __tracing_resize_ring_buffer(&global_trace, trace_buf_size, -1);
	mutex_unlock(&trace_types_lock);
	return ret;
}

u64 buffer_ftrace_now(struct array_buffer *buf, int cpu)
{
	if (!buf->buffer)
		return trace_clock_local();
	return ftrace_clock_now(buf->buffer, cpu);
}

u64 ftrace_now(int cpu)
{
	return buffer_ftrace_now(&global_trace.array_buffer, cpu);
}

void tracing_reset_online_cpus(struct array_buffer *buf)
{
	struct trace_buffer *buffer = buf->buffer;
	if (!buffer)
		return;
	ring_buffer_record_disable(buffer);
	synchronize_rcu();
	buf->time_start = buffer_ftrace_now(buf, smp_processor_id());
	ring_buffer_reset_online_cpus(buffer);
	ring_buffer_record_enable(buffer);
}

void tracing_reset_cpu(struct array_buffer *buf, int cpu)
{
	struct trace_buffer *buffer = buf->buffer;
	if (!buffer)
		return;
	ring_buffer_record_disable(buffer);
	synchronize_rcu();
	ring_buffer_reset_cpu(buffer, cpu);
	ring_buffer_record_enable(buffer);
}

int tracing_set_cpumask(struct trace_array *tr, const struct cpumask *mask)
{
	if (!tr)
		return -EINVAL;
	unsigned long flags;
	local_irq_save(flags);
	for (unsigned cpu = 0; cpu < NR_CPUS; cpu++) {
		bool was = cpumask_test_cpu(cpu, &tr->tracing_cpumask);
		bool now = cpumask_test_cpu(cpu, mask);
		if (was && !now) {
			tr->array_buffer.data[cpu].disabled++;
			ring_buffer_record_disable_cpu(tr->array_buffer.buffer, int(cpu));
			if (tr->max_buffer.buffer)
				ring_buffer_record_disable_cpu(tr->max_buffer.buffer, int(cpu));
		} else if (!was && now) {
			tr->array_buffer.data[cpu].disabled--;
			ring_buffer_record_enable_cpu(tr->array_buffer.buffer, int(cpu));
			if (tr->max_buffer.buffer)
				ring_buffer_record_enable_cpu(tr->max_buffer.buffer, int(cpu));
		}
	}
	local_irq_restore(flags);
	cpumask_copy(&tr->tracing_cpumask, mask);
	return 0;
}

int tracing_set_clock(struct trace_array *tr, const char *name)
{
	unsigned i;
	for (i = 0; i < ARRAY_SIZE(trace_clocks); i++) {
		if (!strcmp(trace_clocks[i].name, name))
			break;
	}
	if (i == ARRAY_SIZE(trace_clocks))
		return -EINVAL;
	mutex_lock(&trace_types_lock);
	tr->clock_id = int(i);
	ring_buffer_set_clock(tr->array_buffer.buffer, trace_clocks[i].func);
	tracing_reset_online_cpus(&tr->array_buffer);
	if (tr->max_buffer.buffer) {
		ring_buffer_set_clock(tr->max_buffer.buffer, trace_clocks[i].func);
		tracing_reset_online_cpus(&tr->max_buffer);
	}
	mutex_unlock(&trace_types_lock);
	return 0;
}

void trace_clock_list(struct seq_file *m, struct trace_array *tr)
{
	for (unsigned i = 0; i < ARRAY_SIZE(trace_clocks); i++)
		seq_printf(m, i == unsigned(tr->clock_id) ? "%s[%s]" : "%s%s", i ? " " : "", trace_clocks[i].name);
	seq_putc(m, '\n');
}

bool trace_clock_in_ns(struct trace_array *tr)
{
	return trace_clocks[tr->clock_id].in_ns;
}

int tracing_set_time_stamp_abs(struct trace_array *tr, bool on)
{
	int ret = 0;
	mutex_lock(&trace_types_lock);
	if (on) {
		if (tr->time_stamp_abs_ref++)
			goto out;
	} else {
		if (!tr->time_stamp_abs_ref) {
			if (!abs_warned) {
				abs_warned = true;
				warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
			}
			ret = -EINVAL;
			goto out;
		}
		if (--tr->time_stamp_abs_ref)
			goto out;
	}
	ring_buffer_set_time_stamp_abs(tr->array_buffer.buffer, on);
	if (tr->max_buffer.buffer)
		ring_buffer_set_time_stamp_abs(tr->max_buffer.buffer, on);
out:
	mutex_unlock(&trace_types_lock);
	return ret;
}

void get_total_entries(struct array_buffer *buf, unsigned long *total, unsigned long *entries)
{
	*total = 0;
	*entries = 0;
	for (unsigned cpu = 0; cpu < NR_CPUS; cpu++) {
		unsigned long count = ring_buffer_entries_cpu(buf->buffer, int(cpu));
		unsigned long skipped = buf->data[cpu].skipped_entries;
		if (skipped) {
			count -= skipped;
			*total += count;
		} else {
			*total += count + ring_buffer_overrun_cpu(buf->buffer, int(cpu));
		}
		*entries += count;
	}
}

unsigned long trace_total_entries_cpu(struct trace_array *tr, int cpu)
{
	if (!tr)
		tr = &global_trace;
	return ring_buffer_entries_cpu(tr->array_buffer.buffer, cpu) - tr->array_buffer.data[cpu].skipped_entries;
}

unsigned long trace_total_entries(struct trace_array *tr)
{
	unsigned long total, entries;
	if (!tr)
		tr = &global_trace;
	get_total_entries(&tr->array_buffer, &total, &entries);
	return entries;
}

} // extern "C"

// Start-up of the global array until the full start-up sequence exists:
// a minimal buffer that grows on first use, the nop tracer, recording on.
void early_trace_init(void)
{
	trace_event_fill_builtin();
	if (tracing_disabled == 0)
		return;
	tracepoint_printk_boot();
	if (trace_rb_hotplug_init() < 0)
		return;
	if (allocate_trace_buffers(&global_trace, ring_buffer_expanded ? trace_buf_size : 1) < 0)
		return;
	init_trace_flags_index(&global_trace);
	if (trace_create_savedcmd() < 0)
		pr_warn("tracing: no memory for the saved command names\n");
	alloc_ftrace_stacks();
	INIT_LIST_HEAD(&global_trace.list);
	list_add(&global_trace.list, &ftrace_trace_arrays);
	global_trace.ref = 1;
	ftrace_init_global_array_ops(&global_trace);
	register_tracer(&nop_trace);
	tracing_disabled = 0;
	trace_dump_notifiers_init();
	apply_trace_boot_clock();
	apply_trace_boot_options();
	// Last: "ftrace=function" starts the tracer as it registers.
	init_function_trace();
}

// The later start-up step, once RCU is up: the trace events.
void trace_init(void)
{
	trace_event_init();
}

EXPORT_SYMBOL(trace_array_destroy);
EXPORT_SYMBOL(trace_array_get_by_name);
EXPORT_SYMBOL(trace_array_put);
EXPORT_SYMBOL(tracer_tracing_is_on);
EXPORT_SYMBOL(tracer_tracing_off);
EXPORT_SYMBOL(tracer_tracing_on);
EXPORT_SYMBOL(tracing_is_on);
EXPORT_SYMBOL(tracing_off);
EXPORT_SYMBOL(tracing_on);
