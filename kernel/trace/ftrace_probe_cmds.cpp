// The function probes' own commands: traceon, traceoff, stacktrace, dump
// and cpudump, as function:command[:count] words in an array's
// "set_ftrace_filter"; the counted kinds keep a count per function in the
// probe's mapper.
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/kallsyms.h>
#include <ovrin/kstrtox.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>

#include "ftrace_internal.h"

namespace {

// --- counted commands ---

long *count_of(void *data, unsigned long ip)
{
	if (!data)
		return nullptr;
	return reinterpret_cast<long *>(ftrace_func_mapper_find_ip(static_cast<struct ftrace_hash *>(data), ip));
}

void update_traceon_count(struct trace_array *tr, unsigned long ip, void *data, bool on)
{
	long *count = count_of(data, ip);
	if (!count || *count <= 0)
		return;
	if (on == tracer_tracing_is_on(tr))
		return;
	if (on)
		tracer_tracing_on(tr);
	else
		tracer_tracing_off(tr);
	barrier();
	*count -= 1;
}

notrace void ftrace_traceon_count(unsigned long ip, unsigned long, struct trace_array *tr, struct ftrace_probe_ops *,
				  void *data)
{
	update_traceon_count(tr, ip, data, true);
}

notrace void ftrace_traceoff_count(unsigned long ip, unsigned long, struct trace_array *tr, struct ftrace_probe_ops *,
				   void *data)
{
	update_traceon_count(tr, ip, data, false);
}

notrace void ftrace_traceon(unsigned long, unsigned long, struct trace_array *tr, struct ftrace_probe_ops *, void *)
{
	if (!tracer_tracing_is_on(tr))
		tracer_tracing_on(tr);
}

notrace void ftrace_traceoff(unsigned long, unsigned long, struct trace_array *tr, struct ftrace_probe_ops *, void *)
{
	if (tracer_tracing_is_on(tr))
		tracer_tracing_off(tr);
}

void trace_dump_stack_of(struct trace_array *tr)
{
	unsigned long flags;
	local_save_flags(flags);
	__trace_stack(tr, flags, 5, int(preempt_count()));
}

notrace void ftrace_stacktrace(unsigned long, unsigned long, struct trace_array *tr, struct ftrace_probe_ops *, void *)
{
	trace_dump_stack_of(tr);
}

notrace void ftrace_stacktrace_count(unsigned long ip, unsigned long, struct trace_array *tr, struct ftrace_probe_ops *,
				     void *data)
{
	if (!tracing_is_on())
		return;
	long *count = count_of(data, ip);
	if (!data) {
		trace_dump_stack_of(tr);
		return;
	}
	if (!count)
		return;
	// One stack per count unit: the count is taken down only if no
	// other hit took it first.
	for (;;) {
		long old = READ_ONCE(*count);
		if (!old)
			return;
		bool taken = false;
		{
			// One CPU: with interrupts off the exchange is whole.
			ovrin::irq_save_guard g;
			if (*count == old) {
				*count = old - 1;
				taken = true;
			}
		}
		if (taken) {
			trace_dump_stack_of(tr);
			return;
		}
		if (!tracing_is_on())
			return;
	}
}

bool update_count(void *data, unsigned long ip)
{
	long *count = count_of(data, ip);
	if (count) {
		if (*count <= 0)
			return false;
		(*count)--;
	}
	return true;
}

notrace void ftrace_dump_probe(unsigned long ip, unsigned long, struct trace_array *, struct ftrace_probe_ops *,
			       void *data)
{
	if (update_count(data, ip))
		ftrace_dump(DUMP_ALL);
}

notrace void ftrace_cpudump_probe(unsigned long ip, unsigned long, struct trace_array *, struct ftrace_probe_ops *,
				  void *data)
{
	if (update_count(data, ip))
		ftrace_dump(DUMP_ORIG);
}

const char *command_name(const struct ftrace_probe_ops *ops);

int ftrace_probe_print(struct seq_file *m, unsigned long ip, struct ftrace_probe_ops *ops, void *data)
{
	seq_printf(m, "%ps:%s", reinterpret_cast<void *>(ip), command_name(ops));
	long *count = count_of(data, ip);
	if (count)
		seq_printf(m, ":count=%ld\n", *count);
	else
		seq_puts(m, ":unlimited\n");
	return 0;
}

constexpr struct ftrace_probe_ops traceon_count_probe_ops = {.func = ftrace_traceon_count,
							     .init = ftrace_count_init,
							     .free = ftrace_count_free,
							     .print = ftrace_probe_print};
constexpr struct ftrace_probe_ops traceoff_count_probe_ops = {.func = ftrace_traceoff_count,
							      .init = ftrace_count_init,
							      .free = ftrace_count_free,
							      .print = ftrace_probe_print};
constexpr struct ftrace_probe_ops stacktrace_count_probe_ops = {.func = ftrace_stacktrace_count,
								.init = ftrace_count_init,
								.free = ftrace_count_free,
								.print = ftrace_probe_print};
constexpr struct ftrace_probe_ops dump_probe_ops = {
	.func = ftrace_dump_probe, .init = ftrace_count_init, .free = ftrace_count_free, .print = ftrace_probe_print};
constexpr struct ftrace_probe_ops cpudump_probe_ops = {.func = ftrace_cpudump_probe,
						       .init = ftrace_count_init,
						       .free = ftrace_count_free,
						       .print = ftrace_probe_print};
constexpr struct ftrace_probe_ops traceon_probe_ops = {
	.func = ftrace_traceon, .init = nullptr, .free = nullptr, .print = ftrace_probe_print};
constexpr struct ftrace_probe_ops traceoff_probe_ops = {
	.func = ftrace_traceoff, .init = nullptr, .free = nullptr, .print = ftrace_probe_print};
constexpr struct ftrace_probe_ops stacktrace_probe_ops = {
	.func = ftrace_stacktrace, .init = nullptr, .free = nullptr, .print = ftrace_probe_print};

const char *command_name(const struct ftrace_probe_ops *ops)
{
	if (ops == &traceon_count_probe_ops || ops == &traceon_probe_ops)
		return "traceon";
	if (ops == &traceoff_count_probe_ops || ops == &traceoff_probe_ops)
		return "traceoff";
	if (ops == &stacktrace_count_probe_ops || ops == &stacktrace_probe_ops)
		return "stacktrace";
	if (ops == &dump_probe_ops)
		return "dump";
	return "cpudump";
}

int ftrace_probe_callback(struct trace_array *tr, const struct ftrace_probe_ops *const_ops, char *glob, char *param)
{
	// The kinds are constant; the registry keeps them by address only.
	auto *ops = const_cast<struct ftrace_probe_ops *>(const_ops);
	if (glob[0] == '!')
		return unregister_ftrace_function_probe_func(glob + 1, tr, ops);
	void *count;
	int ret = ftrace_probe_count(param, &count);
	if (ret)
		return ret;
	ret = register_ftrace_function_probe(glob, tr, ops, count);
	return ret < 0 ? ret : 0;
}

int ftrace_trace_onoff_callback(struct trace_array *tr, struct ftrace_hash *, char *glob, char *cmd, char *param,
				int enable)
{
	if (!tr)
		return -ENODEV;
	if (!enable)
		return -EINVAL;
	bool on = !strcmp(cmd, "traceon");
	const struct ftrace_probe_ops *ops = param ? (on ? &traceon_count_probe_ops : &traceoff_count_probe_ops)
						   : (on ? &traceon_probe_ops : &traceoff_probe_ops);
	return ftrace_probe_callback(tr, ops, glob, param);
}

int ftrace_stacktrace_callback(struct trace_array *tr, struct ftrace_hash *, char *glob, char *, char *param,
			       int enable)
{
	if (!tr)
		return -ENODEV;
	if (!enable)
		return -EINVAL;
	return ftrace_probe_callback(tr, param ? &stacktrace_count_probe_ops : &stacktrace_probe_ops, glob, param);
}

int ftrace_dump_callback(struct trace_array *tr, struct ftrace_hash *, char *glob, char *cmd, char *, int enable)
{
	if (!tr)
		return -ENODEV;
	if (!enable)
		return -EINVAL;
	char one[] = "1";
	return ftrace_probe_callback(tr, strcmp(cmd, "dump") ? &cpudump_probe_ops : &dump_probe_ops, glob, one);
}

constinit struct ftrace_func_command ftrace_traceon_cmd, ftrace_traceoff_cmd, ftrace_stacktrace_cmd, ftrace_dump_cmd,
	ftrace_cpudump_cmd;
BSS_INIT_FIELD(traceon_name, ftrace_traceon_cmd.name, "traceon");
BSS_INIT_FIELD(traceon_func, ftrace_traceon_cmd.func, ftrace_trace_onoff_callback);
BSS_INIT_FIELD(traceoff_name, ftrace_traceoff_cmd.name, "traceoff");
BSS_INIT_FIELD(traceoff_func, ftrace_traceoff_cmd.func, ftrace_trace_onoff_callback);
BSS_INIT_FIELD(stacktrace_name, ftrace_stacktrace_cmd.name, "stacktrace");
BSS_INIT_FIELD(stacktrace_func, ftrace_stacktrace_cmd.func, ftrace_stacktrace_callback);
BSS_INIT_FIELD(dump_name, ftrace_dump_cmd.name, "dump");
BSS_INIT_FIELD(dump_func, ftrace_dump_cmd.func, ftrace_dump_callback);
BSS_INIT_FIELD(cpudump_name, ftrace_cpudump_cmd.name, "cpudump");
BSS_INIT_FIELD(cpudump_func, ftrace_cpudump_cmd.func, ftrace_dump_callback);

} // namespace

extern "C" {

int ftrace_probe_count(char *param, void **count)
{
	*count = reinterpret_cast<void *>(-1L);
	if (!param)
		return 0;
	char *number = strsep(&param, ":");
	if (!number || !*number)
		return 0;
	unsigned long c;
	int ret = kstrtoul(number, 0, &c);
	if (ret)
		return ret;
	*count = reinterpret_cast<void *>(c);
	return 0;
}

int ftrace_count_init(struct ftrace_probe_ops *, struct trace_array *, unsigned long ip, void *init_data, void **data)
{
	auto *mapper = static_cast<struct ftrace_hash *>(*data);
	if (!mapper) {
		mapper = allocate_ftrace_func_mapper();
		if (!mapper)
			return -ENOMEM;
		*data = mapper;
	}
	return ftrace_func_mapper_add_ip(mapper, ip, init_data);
}

void ftrace_count_free(struct ftrace_probe_ops *, struct trace_array *, unsigned long ip, void *data)
{
	auto *mapper = static_cast<struct ftrace_hash *>(data);
	if (!mapper)
		return;
	if (!ip) {
		free_ftrace_func_mapper(mapper, nullptr);
		return;
	}
	ftrace_func_mapper_remove_ip(mapper, ip);
}

int init_func_cmd_traceon(void)
{
	struct ftrace_func_command *const cmds[] = {&ftrace_traceoff_cmd, &ftrace_traceon_cmd, &ftrace_stacktrace_cmd,
						    &ftrace_dump_cmd, &ftrace_cpudump_cmd};
	for (unsigned i = 0; i < sizeof cmds / sizeof cmds[0]; i++) {
		int ret = register_ftrace_command(cmds[i]);
		if (ret) {
			while (i--)
				unregister_ftrace_command(cmds[i]);
			return ret;
		}
	}
	return 0;
}

// The probe lines of a filter listing: each kind's functions.

} // extern "C"
