// Tracing's boot options: a tracer to start, options, a clock, the buffer
// size, the latency threshold, a snapshot buffer, and what oopses and
// warnings do to the trace.
#include <ovrin/cmdline.h>
#include <ovrin/ftrace.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/printk.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>

namespace {

constexpr size_t BOOT_BUF = 100;

constinit char bootup_tracer_buf[BOOT_BUF];
constinit char trace_boot_options_buf[BOOT_BUF];
constinit char trace_boot_clock_buf[BOOT_BUF];
constinit char *trace_boot_clock;

int set_cmdline_ftrace(char *str)
{
	strscpy(bootup_tracer_buf, str, BOOT_BUF);
	default_bootup_tracer = bootup_tracer_buf;
	ring_buffer_expanded = true;
	return 1;
}

int set_trace_boot_options(char *str)
{
	strscpy(trace_boot_options_buf, str, BOOT_BUF);
	return 1;
}

int set_trace_boot_clock(char *str)
{
	strscpy(trace_boot_clock_buf, str, BOOT_BUF);
	trace_boot_clock = trace_boot_clock_buf;
	return 1;
}

int set_buf_size(char *str)
{
	if (!str)
		return 0;
	unsigned long buf_size = (unsigned long)memparse(str, &str);
	if (!buf_size)
		return 0;
	trace_buf_size = buf_size < 4096 ? 4096 : buf_size;
	return 1;
}

int set_tracing_thresh(char *str)
{
	unsigned long threshold;
	if (!str || kstrtoul(str, 0, &threshold) < 0)
		return 0;
	tracing_thresh = threshold * 1000;
	return 1;
}

int boot_alloc_snapshot(char *)
{
	allocate_snapshot = true;
	ring_buffer_expanded = true;
	return 1;
}

bool is_off(const char *str)
{
	return !strcmp(str, "=0") || !strcmp(str, "=off");
}

int stop_trace_on_warning(char *str)
{
	if (!is_off(str))
		__disable_trace_on_warning = 1;
	return 1;
}

int set_ftrace_dump_on_oops(char *str)
{
	if (*str++ != '=' || !*str) {
		ftrace_dump_on_oops = DUMP_ALL;
		return 1;
	}
	if (!strcmp("orig_cpu", str)) {
		ftrace_dump_on_oops = DUMP_ORIG;
		return 1;
	}
	return 0;
}

int set_tracepoint_printk(char *str)
{
	// "tp_printk_stop_on_boot" is another option.
	if (*str == '_')
		return 0;
	if (!is_off(str))
		tracepoint_printk = 1;
	return 1;
}

int clear_boot_tracer(void)
{
	if (!default_bootup_tracer)
		return 0;
	pr_info("ftrace bootup tracer '%s' not registered.\n", default_bootup_tracer);
	default_bootup_tracer = nullptr;
	return 0;
}

} // namespace

extern "C" {

// The tracer "ftrace=" named, until it registers.
constinit char *default_bootup_tracer;

void apply_trace_boot_options(void)
{
	char *buf = trace_boot_options_buf;
	while (buf) {
		char *option = strsep(&buf, ",");
		if (!option)
			break;
		if (*option)
			trace_set_options(&global_trace, option);
		if (buf)
			buf[-1] = ',';
	}
}

void apply_trace_boot_clock(void)
{
	if (trace_boot_clock && tracing_set_clock(&global_trace, trace_boot_clock) < 0)
		pr_warn("Trace clock %s not defined, going back to default\n", trace_boot_clock);
}

} // extern "C"

__setup("ftrace=", set_cmdline_ftrace);
__setup("trace_options=", set_trace_boot_options);
__setup("trace_clock=", set_trace_boot_clock);
__setup("trace_buf_size=", set_buf_size);
__setup("tracing_thresh=", set_tracing_thresh);
__setup("alloc_snapshot", boot_alloc_snapshot);
__setup("traceoff_on_warning", stop_trace_on_warning);
__setup("ftrace_dump_on_oops", set_ftrace_dump_on_oops);
__setup("tp_printk", set_tracepoint_printk);
late_initcall_sync(clear_boot_tracer);
