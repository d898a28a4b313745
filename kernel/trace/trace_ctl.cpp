// The small control files of a trace array (buffer sizes, freeing, the
// recording switch, the clock, time-stamp mode, wake-up level, CPU mask,
// thresholds), the per-CPU directories, the markers and the top-level
// help and statistics files.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#include <ovrin/bitmap.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/jump_label.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/ftrace.h>
#include <ovrin/irqflags.h>
#include <ovrin/kstrtox.h>
#include <ovrin/libfs.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/tracefs.h>
#include <ovrin/uaccess.h>

extern "C" {
// The latency threshold of the latency tracers, in nanoseconds.
constinit unsigned long tracing_thresh;
}

namespace {

struct trace_array *file_tr(struct file *filp)
{
	return static_cast<struct trace_array *>(filp->private_data);
}

// "%ld\n" of a nanosecond value in microseconds, -1 for all ones.
ssize_t tracing_nsecs_read(unsigned long *ptr, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	char buf[64];
	long v = *ptr == ~0UL ? -1 : long(*ptr / 1000);
	int r = scnprintf(buf, sizeof(buf), "%ld\n", v);
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, size_t(r));
}

ssize_t tracing_nsecs_write(unsigned long *ptr, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	unsigned long val;
	int ret = kstrtoul_from_user(ubuf, cnt, 10, &val);
	if (ret)
		return ret;
	*ptr = val * 1000;
	*ppos += ssize_t(cnt);
	return ssize_t(cnt);
}

// --- "buffer_size_kb" and "buffer_total_size_kb" ---

ssize_t tracing_entries_read(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	struct trace_array *tr = file_tr(filp);
	int cpu = tracing_get_cpu(file_inode(filp));
	char buf[64];
	int r;
	mutex_lock(&trace_types_lock);
	if (cpu == -1) {
		// Every CPU has the same size on this build: the first one's.
		unsigned long size = tr->array_buffer.data[0].entries;
		bool same = true;
		for (int c = 1; c < NR_CPUS; c++)
			same = same && tr->array_buffer.data[c].entries == size;
		if (!same)
			r = scnprintf(buf, sizeof(buf), "X\n");
		else if (!ring_buffer_expanded)
			r = scnprintf(buf, sizeof(buf), "%lu (expanded: %lu)\n", size >> 10, trace_buf_size >> 10);
		else
			r = scnprintf(buf, sizeof(buf), "%lu\n", size >> 10);
	} else {
		r = scnprintf(buf, sizeof(buf), "%lu\n", tr->array_buffer.data[cpu].entries >> 10);
	}
	mutex_unlock(&trace_types_lock);
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, size_t(r));
}

ssize_t tracing_entries_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	struct trace_array *tr = file_tr(filp);
	unsigned long val;
	int ret = kstrtoul_from_user(ubuf, cnt, 10, &val);
	if (ret)
		return ret;
	if (!val || val > (~0UL >> 10))
		return -EINVAL;
	ret = tracing_resize_ring_buffer(tr, val << 10, tracing_get_cpu(file_inode(filp)));
	if (ret < 0)
		return ret;
	*ppos += ssize_t(cnt);
	return ssize_t(cnt);
}

ssize_t tracing_total_entries_read(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	struct trace_array *tr = file_tr(filp);
	unsigned long size = 0, expanded = 0;
	char buf[64];
	mutex_lock(&trace_types_lock);
	for (int cpu = 0; cpu < NR_CPUS; cpu++) {
		size += tr->array_buffer.data[cpu].entries >> 10;
		if (!ring_buffer_expanded)
			expanded += trace_buf_size >> 10;
	}
	int r = ring_buffer_expanded ? scnprintf(buf, sizeof(buf), "%lu\n", size)
				     : scnprintf(buf, sizeof(buf), "%lu (expanded: %lu)\n", size, expanded);
	mutex_unlock(&trace_types_lock);
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, size_t(r));
}

// --- "free_buffer" ---

ssize_t tracing_free_buffer_write(struct file *, user_ptr<const char>, size_t cnt, loff_t *ppos)
{
	*ppos += ssize_t(cnt);
	return ssize_t(cnt);
}

int tracing_free_buffer_release(struct inode *inode, struct file *)
{
	struct trace_array *tr = static_cast<struct trace_array *>(inode->i_private);
	if (tr->trace_flags & TRACE_ITER(STOP_ON_FREE))
		tracer_tracing_off(tr);
	tracing_resize_ring_buffer(tr, 0, -1);
	trace_array_put(tr);
	return 0;
}

// --- "tracing_on" ---

ssize_t rb_simple_read(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	char buf[4];
	int r = scnprintf(buf, sizeof(buf), "%d\n", tracer_tracing_is_on(file_tr(filp)) ? 1 : 0);
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, size_t(r));
}

ssize_t rb_simple_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	struct trace_array *tr = file_tr(filp);
	unsigned long val;
	int ret = kstrtoul_from_user(ubuf, cnt, 10, &val);
	if (ret)
		return ret;
	if (tr->array_buffer.buffer) {
		ovrin::mutex_guard lock(trace_types_lock);
		if (!!val != tracer_tracing_is_on(tr)) {
			if (val) {
				tracer_tracing_on(tr);
				if (tr->current_trace->start)
					tr->current_trace->start(tr);
			} else {
				tracer_tracing_off(tr);
				if (tr->current_trace->stop)
					tr->current_trace->stop(tr);
				// Blocked consuming readers see the end.
				ring_buffer_wake_waiters(tr->array_buffer.buffer, -1);
			}
		}
	}
	(*ppos)++;
	return ssize_t(cnt);
}

// --- "trace_clock" and "timestamp_mode" ---

int tracing_clock_show(struct seq_file *m, void *)
{
	trace_clock_list(m, static_cast<struct trace_array *>(m->private_));
	return 0;
}

int tracing_time_stamp_mode_show(struct seq_file *m, void *)
{
	struct trace_array *tr = static_cast<struct trace_array *>(m->private_);
	mutex_lock(&trace_types_lock);
	bool abs = tr->array_buffer.buffer && ring_buffer_time_stamp_abs(tr->array_buffer.buffer);
	mutex_unlock(&trace_types_lock);
	seq_puts(m, abs ? "delta [absolute]\n" : "[delta] absolute\n");
	return 0;
}

int single_open_tr(struct inode *inode, struct file *file, int (*show)(struct seq_file *, void *))
{
	struct trace_array *tr = static_cast<struct trace_array *>(inode->i_private);
	int ret = tracing_check_open_get_tr(tr);
	if (ret)
		return ret;
	ret = single_open(file, show, tr);
	if (ret)
		trace_array_put(tr);
	return ret;
}

int tracing_clock_open(struct inode *inode, struct file *file)
{
	return single_open_tr(inode, file, tracing_clock_show);
}

int tracing_time_stamp_mode_open(struct inode *inode, struct file *file)
{
	return single_open_tr(inode, file, tracing_time_stamp_mode_show);
}

int tracing_single_release_tr(struct inode *inode, struct file *file)
{
	trace_array_put(static_cast<struct trace_array *>(inode->i_private));
	return single_release(inode, file);
}

ssize_t tracing_clock_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	struct seq_file *m = static_cast<struct seq_file *>(filp->private_data);
	struct trace_array *tr = static_cast<struct trace_array *>(m->private_);
	char buf[64];
	if (cnt >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, cnt))
		return -EFAULT;
	buf[cnt] = 0;
	int ret = tracing_set_clock(tr, strim(buf));
	if (ret < 0)
		return ret;
	*ppos += ssize_t(cnt);
	return ssize_t(cnt);
}

// --- "buffer_percent" ---

ssize_t buffer_percent_read(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	char buf[16];
	int r = scnprintf(buf, sizeof(buf), "%d\n", file_tr(filp)->buffer_percent);
	return simple_read_from_buffer(ubuf, cnt, ppos, buf, size_t(r));
}

ssize_t buffer_percent_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	unsigned long val;
	int ret = kstrtoul_from_user(ubuf, cnt, 10, &val);
	if (ret)
		return ret;
	if (val > 100)
		return -EINVAL;
	file_tr(filp)->buffer_percent = int(val);
	(*ppos)++;
	return ssize_t(cnt);
}

// --- "tracing_cpumask" ---

ssize_t tracing_cpumask_read(struct file *filp, user_ptr<char> ubuf, size_t count, loff_t *ppos)
{
	char buf[16];
	int len = scnprintf(buf, sizeof(buf), "%lx\n", file_tr(filp)->tracing_cpumask.bits[0]);
	if (size_t(len) >= count)
		return -EINVAL;
	return simple_read_from_buffer(ubuf, count, ppos, buf, size_t(len));
}

ssize_t tracing_cpumask_write(struct file *filp, user_ptr<const char> ubuf, size_t count, loff_t *ppos)
{
	if (!count || count > 4194304)
		return -EINVAL;
	struct cpumask mask = {};
	int err = bitmap_parse_user(ubuf, unsigned(count), mask.bits, NR_CPUS);
	if (err)
		return err;
	err = tracing_set_cpumask(file_tr(filp), &mask);
	if (err)
		return err;
	*ppos += ssize_t(count);
	return ssize_t(count);
}

// --- "tracing_max_latency" and "tracing_thresh" ---

ssize_t tracing_max_lat_read(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	return tracing_nsecs_read(&file_tr(filp)->max_latency, ubuf, cnt, ppos);
}

ssize_t tracing_max_lat_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	return tracing_nsecs_write(&file_tr(filp)->max_latency, ubuf, cnt, ppos);
}

ssize_t tracing_thresh_read(struct file *filp, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	return tracing_nsecs_read(&tracing_thresh, ubuf, cnt, ppos);
}

ssize_t tracing_thresh_write(struct file *, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	struct trace_array *tr = &global_trace;
	ovrin::mutex_guard lock(trace_types_lock);
	ssize_t ret = tracing_nsecs_write(&tracing_thresh, ubuf, cnt, ppos);
	if (ret < 0)
		return ret;
	if (tr->current_trace->update_thresh) {
		int r = tr->current_trace->update_thresh(tr);
		if (r < 0)
			return r;
	}
	return ret;
}

// --- "README" and "dyn_ftrace_total_info" ---

constexpr char readme_msg[] =
	"tracing mini-HOWTO:\n\n"
	"# echo 0 > tracing_on : quick way to disable tracing\n"
	"# echo 1 > tracing_on : quick way to re-enable tracing\n\n"
	" Important files:\n"
	"  trace\t\t\t- The static contents of the buffer\n"
	"\t\t\t  To clear the buffer write into this file: echo > trace\n"
	"  trace_pipe\t\t- A consuming read to see the contents of the buffer\n"
	"  current_tracer\t- function and latency tracers\n"
	"  available_tracers\t- list of configured tracers for current_tracer\n"
	"  error_log\t- error log for failed commands (that support it)\n"
	"  buffer_size_kb\t- view and modify size of per cpu buffer\n"
	"  buffer_total_size_kb  - view total size of all cpu buffers\n\n"
	"  trace_clock\t\t- change the clock used to order events\n"
	"       local:   Per cpu clock but may not be synced across CPUs\n"
	"      global:   Synced across CPUs but slows tracing down.\n"
	"     counter:   Not a clock, but just an increment\n"
	"      uptime:   Jiffy counter from time of boot\n"
	"        perf:   Same clock that perf events use\n\n"
	"  timestamp_mode\t- view the mode used to timestamp events\n"
	"       delta:   Delta difference against a buffer-wide timestamp\n"
	"    absolute:   Absolute (standalone) timestamp\n\n"
	"  trace_marker\t\t- Writes into this file writes into the kernel buffer\n\n"
	"  trace_marker_raw\t\t- Writes into this file writes binary data into the kernel buffer\n"
	"  tracing_cpumask\t- Limit which CPUs to trace\n"
	"  instances\t\t- Make sub-buffers with: mkdir instances/foo\n"
	"\t\t\t  Remove sub-buffer with rmdir\n"
	"  trace_options\t\t- Set format or modify how tracing happens\n"
	"\t\t\t  Disable an option by prefixing 'no' to the\n"
	"\t\t\t  option name\n"
	"  saved_cmdlines_size\t- echo command number in here to store comm-pid list\n"
	"\n  available_filter_functions - list of functions that can be filtered on\n"
	"  set_ftrace_filter\t- echo function name in here to only trace these\n"
	"\t\t\t  functions\n"
	"\t     accepts: func_full_name or glob-matching-pattern\n"
	"\t     modules: Can select a group via module\n"
	"\t      Format: :mod:<module-name>\n"
	"\t     example: echo :mod:ext3 > set_ftrace_filter\n"
	"\t    triggers: a command to perform when function is hit\n"
	"\t      Format: <function>:<trigger>[:count]\n"
	"\t     trigger: traceon, traceoff\n"
	"\t\t      enable_event:<system>:<event>\n"
	"\t\t      disable_event:<system>:<event>\n"
	"\t\t      stacktrace\n"
	"\t\t      snapshot\n"
	"\t\t      dump\n"
	"\t\t      cpudump\n"
	"\t     example: echo do_fault:traceoff > set_ftrace_filter\n"
	"\t              echo do_trap:traceoff:3 > set_ftrace_filter\n"
	"\t     The first one will disable tracing every time do_fault is hit\n"
	"\t     The second will disable tracing at most 3 times when do_trap is hit\n"
	"\t       The first time do trap is hit and it disables tracing, the\n"
	"\t       counter will decrement to 2. If tracing is already disabled,\n"
	"\t       the counter will not decrement. It only decrements when the\n"
	"\t       trigger did work\n"
	"\t     To remove trigger without count:\n"
	"\t       echo '!<function>:<trigger> > set_ftrace_filter\n"
	"\t     To remove trigger with a count:\n"
	"\t       echo '!<function>:<trigger>:0 > set_ftrace_filter\n"
	"  set_ftrace_notrace\t- echo function name in here to never trace.\n"
	"\t    accepts: func_full_name, *func_end, func_begin*, *func_middle*\n"
	"\t    modules: Can select a group via module command :mod:\n"
	"\t    Does not accept triggers\n"
	"  set_ftrace_pid\t- Write pid(s) to only function trace those pids\n"
	"\t\t    (function)\n"
	"  set_ftrace_notrace_pid\t- Write pid(s) to not function trace those pids\n"
	"\t\t    (function)\n"
	"\n  snapshot\t\t- Like 'trace' but shows the content of the static\n"
	"\t\t\t  snapshot buffer. Read the contents for more\n"
	"\t\t\t  information\n"
	"  events/\t\t- Directory containing all trace event subsystems:\n"
	"      enable\t\t- Write 0/1 to enable/disable tracing of all events\n"
	"  events/<system>/\t- Directory containing all trace events for <system>:\n"
	"      enable\t\t- Write 0/1 to enable/disable tracing of all <system>\n"
	"\t\t\t  events\n"
	"      filter\t\t- If set, only events passing filter are traced\n"
	"  events/<system>/<event>/\t- Directory containing control files for\n"
	"\t\t\t  <event>:\n"
	"      enable\t\t- Write 0/1 to enable/disable tracing of <event>\n"
	"      filter\t\t- If set, only events passing filter are traced\n"
	"      trigger\t\t- If set, a command to perform when event is hit\n"
	"\t    Format: <trigger>[:count][if <filter>]\n"
	"\t   trigger: traceon, traceoff\n"
	"\t            enable_event:<system>:<event>\n"
	"\t            disable_event:<system>:<event>\n"
	"\t\t    stacktrace\n"
	"\t\t    snapshot\n"
	"\t   example: echo traceoff > events/block/block_unplug/trigger\n"
	"\t            echo traceoff:3 > events/block/block_unplug/trigger\n"
	"\t            echo 'enable_event:kmem:kmalloc:3 if nr_rq > 1' > \\\n"
	"\t                  events/block/block_unplug/trigger\n"
	"\t   The first disables tracing every time block_unplug is hit.\n"
	"\t   The second disables tracing the first 3 times block_unplug is hit.\n"
	"\t   The third enables the kmalloc event the first 3 times block_unplug\n"
	"\t     is hit and has value of greater than 1 for the 'nr_rq' event field.\n"
	"\t   Like function triggers, the counter is only decremented if it\n"
	"\t    enabled or disabled tracing.\n"
	"\t   To remove a trigger without a count:\n"
	"\t     echo '!<trigger> > <system>/<event>/trigger\n"
	"\t   To remove a trigger with a count:\n"
	"\t     echo '!<trigger>:0 > <system>/<event>/trigger\n"
	"\t   Filters can be ignored when removing a trigger.\n";

ssize_t tracing_readme_read(struct file *, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	return simple_read_from_buffer(ubuf, cnt, ppos, readme_msg, sizeof(readme_msg) - 1);
}

ssize_t tracing_read_dyn_info(struct file *, user_ptr<char> ubuf, size_t cnt, loff_t *ppos)
{
	constexpr size_t size = 256;
	char *buf = static_cast<char *>(kmalloc(size, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int r = scnprintf(buf, size, "%ld pages:%ld groups: %ld\n", long(ftrace_update_tot_cnt),
			  long(ftrace_number_of_pages), long(ftrace_number_of_groups));
	ssize_t ret = simple_read_from_buffer(ubuf, cnt, ppos, buf, size_t(r));
	kfree(buf);
	return ret;
}

// --- markers ---

constexpr size_t MARKER_MAX = 1024;
constexpr char FAULTED[] = "<faulted>";
constexpr size_t FAULTED_SIZE = sizeof(FAULTED) - 1;

} // namespace

extern "C" {

ssize_t tracing_mark_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	struct trace_array *tr = file_tr(filp);
	if (tracing_disabled || !(tr->trace_flags & TRACE_ITER(MARKERS)))
		return -EINVAL;
	if (cnt > MARKER_MAX)
		cnt = MARKER_MAX;
	unsigned long size = sizeof(struct print_entry) + cnt + 2;
	if (size < sizeof(struct print_entry) + FAULTED_SIZE + 2)
		size = sizeof(struct print_entry) + FAULTED_SIZE + 2;
	unsigned long irq_flags;
	local_save_flags(irq_flags);
	struct trace_buffer *buffer = tr->array_buffer.buffer;
	struct ring_buffer_event *event =
		trace_buffer_lock_reserve(buffer, TRACE_PRINT, size, irq_flags, preempt_count());
	if (!event)
		return -EBADF;
	auto *entry = static_cast<struct print_entry *>(ring_buffer_event_data(event));
	entry->ip = reinterpret_cast<unsigned long>(&tracing_mark_write);
	ssize_t written = ssize_t(cnt);
	if (copy_from_user_nofault(entry->buf, ubuf, cnt)) {
		memcpy(entry->buf, FAULTED, FAULTED_SIZE);
		cnt = FAULTED_SIZE;
		written = -EFAULT;
	}
	// Triggers see the text as written, without the newline added below.
	struct trace_event_file *marker = tr->trace_marker_file;
	enum event_trigger_type tt = ETT_NONE;
	if (marker && !list_empty(&marker->triggers)) {
		entry->buf[cnt] = 0;
		tt = event_triggers_call(marker, entry, event);
	}
	if (!cnt || entry->buf[cnt - 1] != '\n') {
		entry->buf[cnt] = '\n';
		entry->buf[cnt + 1] = 0;
	} else {
		entry->buf[cnt] = 0;
	}
	if (static_branch_unlikely(&trace_marker_exports_enabled))
		ftrace_exports(event, TRACE_EXPORT_MARKER);
	__buffer_unlock_commit(buffer, event);
	if (tt)
		event_triggers_post_call(marker, tt);
	if (written > 0)
		*ppos += written;
	return written;
}

ssize_t tracing_mark_raw_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos)
{
	struct trace_array *tr = file_tr(filp);
	if (tracing_disabled || !(tr->trace_flags & TRACE_ITER(MARKERS)))
		return -EINVAL;
	if (cnt < sizeof(unsigned int) || cnt > 3072)
		return -EINVAL;
	if (cnt > MARKER_MAX)
		cnt = MARKER_MAX;
	unsigned long size = sizeof(struct trace_entry) + cnt;
	if (size < sizeof(struct raw_data_entry) + FAULTED_SIZE)
		size = sizeof(struct raw_data_entry) + FAULTED_SIZE;
	unsigned long irq_flags;
	local_save_flags(irq_flags);
	struct trace_buffer *buffer = tr->array_buffer.buffer;
	struct ring_buffer_event *event =
		trace_buffer_lock_reserve(buffer, TRACE_RAW_DATA, size, irq_flags, preempt_count());
	if (!event)
		return -EBADF;
	auto *entry = static_cast<struct raw_data_entry *>(ring_buffer_event_data(event));
	ssize_t written = ssize_t(cnt);
	if (copy_from_user_nofault(&entry->id, ubuf, cnt)) {
		entry->id = ~0U;
		memcpy(entry->buf, FAULTED, FAULTED_SIZE);
		written = -EFAULT;
	}
	__buffer_unlock_commit(buffer, event);
	if (written > 0)
		*ppos += written;
	return written;
}

int tracing_open_generic(struct inode *inode, struct file *filp)
{
	int ret = tracing_check_open_get_tr(nullptr);
	if (ret)
		return ret;
	filp->private_data = inode->i_private;
	return 0;
}

int tracing_get_cpu(struct inode *inode)
{
	return inode->i_rdev ? int(inode->i_rdev) - 1 : -1;
}

struct dentry *trace_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				 const struct file_operations *fops)
{
	struct dentry *ret = tracefs_create_file(name, mode, parent, data, fops);
	if (!ret)
		pr_warn("Could not create tracefs '%s' entry\n", name);
	return ret;
}

struct dentry *trace_create_cpu_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				     long cpu, const struct file_operations *fops)
{
	struct dentry *ret = trace_create_file(name, mode, parent, data, fops);
	if (ret)
		d_inode(ret)->i_rdev = dev_t(cpu + 1);
	return ret;
}

const struct file_operations tracing_entries_fops = {
	.llseek = generic_file_llseek,
	.read = tracing_entries_read,
	.write = tracing_entries_write,
	.open = tracing_open_generic_tr,
	.release = tracing_release_generic_tr,
};

const struct file_operations tracing_total_entries_fops = {
	.llseek = generic_file_llseek,
	.read = tracing_total_entries_read,
	.open = tracing_open_generic_tr,
	.release = tracing_release_generic_tr,
};

const struct file_operations tracing_free_buffer_fops = {
	.write = tracing_free_buffer_write,
	.open = tracing_open_generic_tr,
	.release = tracing_free_buffer_release,
};

const struct file_operations tracing_mark_fops = {
	.llseek = generic_file_llseek,
	.write = tracing_mark_write,
	.open = tracing_open_generic_tr,
	.release = tracing_release_generic_tr,
};

const struct file_operations tracing_mark_raw_fops = {
	.llseek = generic_file_llseek,
	.write = tracing_mark_raw_write,
	.open = tracing_open_generic_tr,
	.release = tracing_release_generic_tr,
};

const struct file_operations trace_clock_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.write = tracing_clock_write,
	.open = tracing_clock_open,
	.release = tracing_single_release_tr,
};

const struct file_operations rb_simple_fops = {
	.llseek = default_llseek,
	.read = rb_simple_read,
	.write = rb_simple_write,
	.open = tracing_open_generic_tr,
	.release = tracing_release_generic_tr,
};

const struct file_operations trace_time_stamp_mode_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = tracing_time_stamp_mode_open,
	.release = tracing_single_release_tr,
};

const struct file_operations buffer_percent_fops = {
	.llseek = default_llseek,
	.read = buffer_percent_read,
	.write = buffer_percent_write,
	.open = tracing_open_generic_tr,
	.release = tracing_release_generic_tr,
};

const struct file_operations tracing_cpumask_fops = {
	.llseek = generic_file_llseek,
	.read = tracing_cpumask_read,
	.write = tracing_cpumask_write,
	.open = tracing_open_generic_tr,
	.release = tracing_release_generic_tr,
};

const struct file_operations tracing_max_lat_fops = {
	.llseek = generic_file_llseek,
	.read = tracing_max_lat_read,
	.write = tracing_max_lat_write,
	// The array's own value: the open keeps the array.
	.open = tracing_open_generic_tr,
	.release = tracing_release_generic_tr,
};

const struct file_operations tracing_thresh_fops = {
	.llseek = generic_file_llseek,
	.read = tracing_thresh_read,
	.write = tracing_thresh_write,
	.open = tracing_open_generic,
};

const struct file_operations tracing_readme_fops = {
	.llseek = generic_file_llseek,
	.read = tracing_readme_read,
	.open = tracing_open_generic,
};

const struct file_operations tracing_dyn_info_fops = {
	.llseek = generic_file_llseek,
	.read = tracing_read_dyn_info,
	.open = tracing_open_generic,
};

} // extern "C"
// clang-format on
