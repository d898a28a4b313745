// Debugging prints into the trace buffer, switchable as a whole, and the
// formats of binary prints: modules' formats are kept for good (records
// outlive the module) and every known one is listed in "printk_formats".
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/list.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/notifier.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/stdarg.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>

extern "C" {
constinit int trace_printk_enabled;
BSS_INIT_FIELD(trace_printk_enabled, trace_printk_enabled, 1);
}

namespace {

struct trace_bprintk_fmt {
	struct list_head list;
	const char *fmt;
};

constinit struct list_head trace_bprintk_fmt_list;
BSS_INIT_LIST_HEAD(trace_bprintk_fmt_list, &trace_bprintk_fmt_list);
constinit struct mutex btrace_mutex;
BSS_INIT_LIST_HEAD(btrace_mutex, &btrace_mutex.wait_list);
constinit struct notifier_block module_trace_bprintk_format_nb;

struct trace_bprintk_fmt *lookup_format(const char *fmt)
{
	struct trace_bprintk_fmt *pos;
	list_for_each_entry(pos, &trace_bprintk_fmt_list, list) {
		if (!strcmp(pos->fmt, fmt))
			return pos;
	}
	return nullptr;
}

void hold_module_trace_bprintk_format(const char **start, const char **end)
{
	if (start != end)
		trace_printk_init_buffers();
	ovrin::mutex_guard lock(btrace_mutex);
	for (const char **iter = start; iter < end; iter++) {
		if (!*iter)
			continue;
		struct trace_bprintk_fmt *tb = lookup_format(*iter);
		if (tb) {
			*iter = tb->fmt;
			continue;
		}
		tb = static_cast<struct trace_bprintk_fmt *>(kmalloc(sizeof(*tb), GFP_KERNEL));
		char *fmt = tb ? kstrdup(*iter, GFP_KERNEL) : nullptr;
		if (!fmt) {
			kfree(tb);
			*iter = nullptr;
			continue;
		}
		tb->fmt = fmt;
		list_add_tail(&tb->list, &trace_bprintk_fmt_list);
		*iter = fmt;
	}
}

int module_trace_bprintk_format_notify(struct notifier_block *, unsigned long val, void *data)
{
	auto *mod = static_cast<struct module *>(data);
	if (val == MODULE_STATE_COMING && mod->num_trace_bprintk_fmt) {
		const char **start = mod->trace_bprintk_fmt_start;
		hold_module_trace_bprintk_format(start, start + mod->num_trace_bprintk_fmt);
	}
	return 0;
}

// --- "printk_formats": the image's print formats, its tracepoint
// strings, then the kept module formats in order ---

// The place of format number pos: a slot of the image's two tables, or
// the format pointer of a kept module format; none past the end.
const char *const *format_at(loff_t pos)
{
	const loff_t nfmt = __stop___trace_bprintk_fmt - __start___trace_bprintk_fmt;
	const loff_t nstr = __stop___tracepoint_str - __start___tracepoint_str;
	if (pos < nfmt)
		return &__start___trace_bprintk_fmt[pos];
	if (pos < nfmt + nstr)
		return &__start___tracepoint_str[pos - nfmt];
	pos -= nfmt + nstr;
	struct trace_bprintk_fmt *tb;
	list_for_each_entry(tb, &trace_bprintk_fmt_list, list) {
		if (!pos--)
			return &tb->fmt;
	}
	return nullptr;
}

bool in_image_tables(const char *const *slot)
{
	return (slot >= __start___trace_bprintk_fmt && slot < __stop___trace_bprintk_fmt) ||
	       (slot >= __start___tracepoint_str && slot < __stop___tracepoint_str);
}

void *t_start(struct seq_file *, loff_t *pos)
{
	mutex_lock(&btrace_mutex);
	return const_cast<const char **>(format_at(*pos));
}

void *t_next(struct seq_file *, void *v, loff_t *pos)
{
	++*pos;
	auto *slot = static_cast<const char **>(v);
	if (in_image_tables(slot))
		return const_cast<const char **>(format_at(*pos));
	// Within the module list: the next kept format by its link.
	struct trace_bprintk_fmt *tb = container_of(slot, struct trace_bprintk_fmt, fmt);
	if (tb->list.next == &trace_bprintk_fmt_list)
		return nullptr;
	return &list_entry(tb->list.next, struct trace_bprintk_fmt, list)->fmt;
}

void t_stop(struct seq_file *, void *)
{
	mutex_unlock(&btrace_mutex);
}

int t_show(struct seq_file *m, void *v)
{
	const char *str = *static_cast<const char *const *>(v);
	if (!str)
		return 0;
	seq_printf(m, "0x%lx : \"", reinterpret_cast<unsigned long>(str));
	for (; *str; str++) {
		switch (*str) {
		case '\n':
			seq_puts(m, "\\n");
			break;
		case '\t':
			seq_puts(m, "\\t");
			break;
		case '"':
			seq_puts(m, "\\\"");
			break;
		default:
			seq_putc(m, *str);
			break;
		}
	}
	seq_puts(m, "\"\n");
	return 0;
}

const struct seq_operations show_format_seq_ops = {
	.start = t_start,
	.stop = t_stop,
	.next = t_next,
	.show = t_show,
};

int ftrace_formats_open(struct inode *, struct file *file)
{
	int ret = tracing_check_open_get_tr(nullptr);
	if (ret)
		return ret;
	return seq_open(file, &show_format_seq_ops);
}

int init_trace_printk(void)
{
	module_trace_bprintk_format_nb.notifier_call = module_trace_bprintk_format_notify;
	return register_module_notifier(&module_trace_bprintk_format_nb);
}

} // namespace

extern "C" {

const struct file_operations ftrace_formats_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = ftrace_formats_open,
	.release = seq_release,
};

void trace_printk_control(bool enabled)
{
	trace_printk_enabled = enabled;
}

int __ftrace_vbprintk(unsigned long ip, const char *fmt, va_list ap)
{
	if (!fmt || !trace_printk_enabled)
		return 0;
	return trace_vbprintk(ip, fmt, ap);
}

int __trace_bprintk(unsigned long ip, const char *fmt, ...)
{
	if (!fmt || !trace_printk_enabled)
		return 0;
	va_list ap;
	va_start(ap, fmt);
	int ret = trace_vbprintk(ip, fmt, ap);
	va_end(ap);
	return ret;
}

int __ftrace_vprintk(unsigned long ip, const char *fmt, va_list ap)
{
	if (!trace_printk_enabled)
		return 0;
	return trace_vprintk(ip, fmt, ap);
}

int __trace_printk(unsigned long ip, const char *fmt, ...)
{
	if (!trace_printk_enabled)
		return 0;
	va_list ap;
	va_start(ap, fmt);
	int ret = trace_vprintk(ip, fmt, ap);
	va_end(ap);
	return ret;
}

// Keeps the formats of a module's table (the loader's notifier does it
// for every module coming up).
void trace_printk_hold_formats(const char **start, const char **end)
{
	hold_module_trace_bprintk_format(start, end);
}

} // extern "C"

early_initcall(init_trace_printk);
