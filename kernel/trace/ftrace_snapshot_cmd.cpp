// The "snapshot" function command: function:snapshot[:count] in an array's
// "set_ftrace_filter" swaps the array's buffers each time the function is
// entered (at most count times when counted, the count kept per
// function); "!function:snapshot" removes it.  The spare buffer is sized
// when the command is set.
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/init.h>
#include <ovrin/seq_file.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>

#include "ftrace_internal.h"

namespace {

notrace void ftrace_snapshot(unsigned long, unsigned long, struct trace_array *tr, struct ftrace_probe_ops *, void *)
{
	tracing_snapshot_instance(tr);
}

// The count left for the function at ip: the probe's map holds it in
// place of a pointer.
long *remaining(void *data, unsigned long ip)
{
	if (!data)
		return nullptr;
	return reinterpret_cast<long *>(ftrace_func_mapper_find_ip(static_cast<struct ftrace_hash *>(data), ip));
}

notrace void ftrace_count_snapshot(unsigned long ip, unsigned long, struct trace_array *tr, struct ftrace_probe_ops *,
				   void *data)
{
	long *count = remaining(data, ip);
	if (!count || *count <= 0)
		return;
	(*count)--;
	tracing_snapshot_instance(tr);
}

int ftrace_snapshot_print(struct seq_file *m, unsigned long ip, struct ftrace_probe_ops *, void *data)
{
	seq_printf(m, "%ps:snapshot", reinterpret_cast<void *>(ip));
	long *count = remaining(data, ip);
	if (count)
		seq_printf(m, ":count=%ld\n", *count);
	else
		seq_puts(m, ":unlimited\n");
	return 0;
}

// The count map is a counted probe's like any other.
int ftrace_snapshot_init(struct ftrace_probe_ops *ops, struct trace_array *tr, unsigned long ip, void *init_data,
			 void **data)
{
	return ftrace_count_init(ops, tr, ip, init_data, data);
}

void ftrace_snapshot_free(struct ftrace_probe_ops *ops, struct trace_array *tr, unsigned long ip, void *data)
{
	ftrace_count_free(ops, tr, ip, data);
}

constexpr struct ftrace_probe_ops snapshot_probe_ops = {
	.func = ftrace_snapshot, .init = nullptr, .free = nullptr, .print = ftrace_snapshot_print};
constexpr struct ftrace_probe_ops snapshot_count_probe_ops = {.func = ftrace_count_snapshot,
							      .init = ftrace_snapshot_init,
							      .free = ftrace_snapshot_free,
							      .print = ftrace_snapshot_print};

int ftrace_trace_snapshot_callback(struct trace_array *tr, struct ftrace_hash *, char *glob, char *, char *param,
				   int enable)
{
	if (!tr)
		return -ENODEV;
	if (!enable)
		return -EINVAL;
	// The kinds are constant; the registry keeps them by address only.
	auto *ops = const_cast<struct ftrace_probe_ops *>(param ? &snapshot_count_probe_ops : &snapshot_probe_ops);
	if (glob[0] == '!')
		return unregister_ftrace_function_probe_func(glob + 1, tr, ops);
	void *count;
	int ret = ftrace_probe_count(param, &count);
	if (ret)
		return ret;
	ret = tracing_alloc_snapshot_instance(tr);
	if (ret < 0)
		return ret;
	ret = register_ftrace_function_probe(glob, tr, ops, count);
	return ret < 0 ? ret : 0;
}

constinit struct ftrace_func_command ftrace_snapshot_cmd;
BSS_INIT_FIELD(snapshot_cmd_name, ftrace_snapshot_cmd.name, "snapshot");
BSS_INIT_FIELD(snapshot_cmd_func, ftrace_snapshot_cmd.func, ftrace_trace_snapshot_callback);

} // namespace

extern "C" int register_snapshot_cmd(void)
{
	return register_ftrace_command(&ftrace_snapshot_cmd);
}
