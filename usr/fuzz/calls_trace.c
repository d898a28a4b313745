/* tracefs and debugfs: the tracer, events and their enables, filters
 * and triggers, function filters, probes, markers, instances, buffer
 * sizes, and the readers of what they produce (a child reads a trace
 * file while the worker writes). */
#include <ovrin/fcntl.h>

#include "calls.h"

#define TR "/sys/kernel/tracing/"
#define INST "/sys/kernel/tracing/instances/fz0/"

struct control {
	const char *file;
	const char *texts; /* the choices, '|' between them */
};

static const char *const events[] = {"sched/sched_switch",
				     "sched/sched_wakeup",
				     "sched/sched_process_fork",
				     "syscalls/sys_enter_openat",
				     "irq/irq_handler_entry",
				     "timer/timer_start",
				     "kmem/kmalloc",
				     "signal/signal_generate",
				     "task/task_newtask",
				     "bogus/none"};

static const struct control controls[] = {
	{"current_tracer", "nop|nop|function|function_graph|wakeup|irqsoff|blk|bogus"},
	{"set_event", "sched:sched_switch|sched:*|!sched:*|*:*||syscalls:sys_enter_*|bogus:bogus|irq:"},
	{"tracing_on", "0|1|2|-1"},
	{"buffer_size_kb", "4|7|64|256|0|99999999|x"},
	{"set_ftrace_filter",
	 "schedule|do_sys_*|!schedule|*:mod:bogus||sys_read\nsys_write|schedule:traceoff|*:traceon:1"},
	{"set_ftrace_notrace", "schedule||*lock*"},
	{"set_ftrace_pid", "1|0||99999|x"},
	{"set_event_pid", "1|0||x"},
	{"trace_marker", "fz marker||\x01\xff|a longer marker line for the ring buffer ........"},
	{"trace_marker_raw", "\x01\x00\x00\x00raw||xx"},
	{"trace", "|0"},
	{"trace_options",
	 "print-parent|noprint-parent|sym-offset|nosym-addr|stacktrace|bogus|overwrite|nooverwrite|markers"},
	{"kprobe_events", "p:fz do_sys_openat2|r:fzr schedule|-:fz|p:fz schedule a=%r0:u32||p:bogus+1 0|garbage"},
	{"uprobe_events", "p:fzu /init:0x1000|-:fzu|"},
	{"dynamic_events", "e:fzsyn sched/sched_switch|!e:fzsyn|"},
	{"synthetic_events", "fzsyn u64 a; int b|!fzsyn|bad u64|"},
	{"saved_cmdlines_size", "1|128|0|99999999"},
	{"tracing_thresh", "0|100|x"},
	{"max_graph_depth", "0|1|100"},
	{"tracing_cpumask", "1|0|ffffffff"},
	{"trace_clock", "local|global|counter|uptime|perf|bogus"},
	{"options/overwrite", "0|1"},
	{"snapshot", "0|1|2"},
	{"stack_max_size", "0"},
};

static const struct control event_files[] = {
	{"enable", "1|0|x"},
	{"filter", "prev_pid == 1|common_pid != 0 && prev_prio < 120|comm ~ \"fz*\"|0|bogus &&|(((|prev_comm == \"x\" "
		   "|| next_pid > 0"},
	{"trigger",
	 "traceon|traceoff|snapshot|stacktrace|enable_event:sched:sched_wakeup|disable_event:sched:sched_switch:1|hist:"
	 "keys=pid|hist:keys=common_pid:vals=hitcount|!traceon|bogus|traceoff if prev_pid == 0"},
};

static void b_trace_write(struct fz_gen *g, struct fz_call *c)
{
	char path[160], choice[160];
	const char *text;
	if (fz_chance(g, 35)) {
		const char *ev = events[fz_below(g, sizeof events / sizeof events[0])];
		const struct control *f = &event_files[fz_below(g, 3)];
		const char *base = fz_chance(g, 80) ? TR "events/" : INST "events/";
		__u32 n = (__u32)strlen(base);
		memcpy(path, base, n);
		memcpy(path + n, ev, strlen(ev));
		n += (__u32)strlen(ev);
		path[n++] = '/';
		memcpy(path + n, f->file, strlen(f->file) + 1);
		text = fz_choice(g, f->texts, choice, sizeof choice);
	} else {
		const struct control *f = &controls[fz_below(g, sizeof controls / sizeof controls[0])];
		const char *base = fz_chance(g, 80) ? TR : INST;
		__u32 n = (__u32)strlen(base);
		memcpy(path, base, n);
		memcpy(path + n, f->file, strlen(f->file) + 1);
		text = fz_choice(g, f->texts, choice, sizeof choice);
	}
	fz_write_file(g, c, path, text, (__u32)strlen(text));
}

static void b_debugfs_write(struct fz_gen *g, struct fz_call *c)
{
	static const struct control files[] = {
		{"/sys/kernel/debug/dynamic_debug/control",
		 "file fs/open.cpp +p|module fz -p|func do_* +pflmt|format \"x\" =_|bogus|file * line 1-10 +p|"},
		{"/sys/kernel/debug/tracing/trace_marker", "fz"},
		{"/sys/kernel/debug/fault_around_bytes", "4096|65536|0|x"},
		{"/sys/kernel/debug/sched/verbose", "0|1"},
		{"/sys/kernel/debug/clear_warn_once", "0"},
	};
	const struct control *f = &files[fz_below(g, sizeof files / sizeof files[0])];
	char choice[160];
	const char *t = fz_choice(g, f->texts, choice, sizeof choice);
	fz_write_file(g, c, f->file, t, (__u32)strlen(t));
}

static void b_trace_open(struct fz_gen *g, struct fz_call *c)
{
	static const char *const files[] = {TR "trace_pipe",
					    TR "trace",
					    TR "per_cpu/cpu0/trace_pipe_raw",
					    TR "per_cpu/cpu0/trace_pipe",
					    TR "available_events",
					    TR "events/sched/sched_switch/format",
					    TR "set_ftrace_filter",
					    TR "available_filter_functions",
					    TR "stack_trace",
					    INST "trace_pipe",
					    TR "snapshot",
					    TR "events/sched/sched_switch/hist",
					    "/sys/kernel/debug/dynamic_debug/control",
					    TR "printk_formats"};
	fz_arg(c, 0, (__u32)AT_FDCWD);
	fz_arg(c, 1, fz_string(g, c, files[fz_below(g, sizeof files / sizeof files[0])]));
	fz_arg(c, 2, O_RDONLY | (fz_chance(g, 85) ? O_NONBLOCK : 0));
	fz_ret_new(g, c, FZ_K_SYSFILE, 0);
}

static void b_instance(struct fz_gen *g, struct fz_call *c)
{
	static const char *const names[] = {TR "instances/fz0", TR "instances/fz1", TR "instances/fz0/x",
					    TR "instances", TR "events/fz"};
	fz_arg(c, 0, fz_string(g, c, names[fz_below(g, 5)]));
	fz_arg(c, 1, 0755);
}

/* An instance of the operation's own removed under its open files
 * (ops_held.c), one of them kept for later calls. */
static void b_trace_held(struct fz_gen *g, struct fz_call *c)
{
	fz_arg(c, 0, fz_below(g, 4));
	fz_arg(c, 1, fz_chance(g, 30) ? 1u << fz_below(g, 12) : fz_rand(g) & 0xfff);
	fz_arg(c, 2, fz_below(g, 8));
	fz_ret_new(g, c, FZ_K_SYSFILE, 0);
}

FZ_TABLE(fz_trace_table, "trace", {SV(openat, "tracefs_write"), .weight = 30, .nargs = 3, .build = b_trace_write},
	 {SV(openat, "debugfs_write"), .weight = 4, .nargs = 3, .build = b_debugfs_write},
	 {SV(openat, "tracefs_read"), .weight = 10, .nargs = 3, .build = b_trace_open},
	 {SV(mkdir, "trace_instance"), .weight = 3, .nargs = 2, .build = b_instance},
	 {SV(rmdir, "trace_instance"), .weight = 2, .nargs = 1, .build = b_instance},
	 {OP(FZ_OP_TRACE_HELD, "trace_held"), .weight = 3, .nargs = 3, .build = b_trace_held}, );
