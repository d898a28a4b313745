// The "enable_event" and "disable_event" commands of the function filter
// files: entering a chosen function switches an event of the same array
// on or off (optionally a number of times) through the event's soft mode.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/ftrace.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>

namespace {

struct event_probe_data {
	struct trace_event_file *file;
	unsigned long count;
	int ref;
	bool enable;
};

constinit bool missing_entry_warned, print_warned;

struct event_probe_data *data_of(void *mapper, unsigned long ip)
{
	if (!mapper)
		return nullptr;
	void **pdata = ftrace_func_mapper_find_ip(static_cast<struct ftrace_hash *>(mapper), ip);
	return pdata ? static_cast<struct event_probe_data *>(*pdata) : nullptr;
}

notrace void event_enable_probe(unsigned long ip, unsigned long, struct trace_array *, struct ftrace_probe_ops *,
				void *data)
{
	struct event_probe_data *edata = data_of(data, ip);
	if (!edata)
		return;
	if (edata->enable)
		clear_bit(6, &edata->file->flags);
	else
		set_bit(6, &edata->file->flags);
}

notrace void event_enable_count_probe(unsigned long ip, unsigned long parent_ip, struct trace_array *tr,
				      struct ftrace_probe_ops *ops, void *data)
{
	struct event_probe_data *edata = data_of(data, ip);
	if (!edata || !edata->count)
		return;
	bool soft_disabled = edata->file->flags & EVENT_FILE_FL_SOFT_DISABLED;
	if (edata->enable == !soft_disabled)
		return;
	if (edata->count != ~0UL)
		edata->count--;
	event_enable_probe(ip, parent_ip, tr, ops, data);
}

int event_enable_init(struct ftrace_probe_ops *, struct trace_array *, unsigned long ip, void *init_data, void **data)
{
	auto *mapper = static_cast<struct ftrace_hash *>(*data);
	if (!mapper) {
		mapper = allocate_ftrace_func_mapper();
		if (!mapper)
			return -ENODEV;
		*data = mapper;
	}
	int ret = ftrace_func_mapper_add_ip(mapper, ip, init_data);
	if (ret < 0)
		return ret;
	static_cast<struct event_probe_data *>(init_data)->ref++;
	return 0;
}

void release_data(struct event_probe_data *edata)
{
	if (WARN_ON_ONCE(edata->ref <= 0))
		return;
	if (--edata->ref)
		return;
	trace_event_enable_disable(edata->file, 0, 1);
	module_put(edata->file->event_call->mod);
	kfree(edata);
}

void event_enable_free(struct ftrace_probe_ops *, struct trace_array *, unsigned long ip, void *data)
{
	auto *mapper = static_cast<struct ftrace_hash *>(data);
	if (!mapper)
		return;
	if (!ip) {
		free_ftrace_func_mapper(mapper,
					[](void *d) { release_data(static_cast<struct event_probe_data *>(d)); });
		return;
	}
	auto *edata = static_cast<struct event_probe_data *>(ftrace_func_mapper_remove_ip(mapper, ip));
	if (!edata) {
		if (!missing_entry_warned) {
			missing_entry_warned = true;
			WARN_ON(1);
		}
		return;
	}
	release_data(edata);
}

int event_enable_print(struct seq_file *m, unsigned long ip, struct ftrace_probe_ops *, void *data)
{
	struct event_probe_data *edata = data_of(data, ip);
	if (!edata) {
		if (!print_warned) {
			print_warned = true;
			WARN_ON(1);
		}
		return 0;
	}
	seq_printf(m, "%ps:", reinterpret_cast<void *>(ip));
	seq_printf(m, "%s:%s:%s", edata->enable ? "enable_event" : "disable_event",
		   edata->file->event_call->event_class->system, trace_event_name(edata->file->event_call));
	if (edata->count == ~0UL)
		seq_puts(m, ":unlimited\n");
	else
		seq_printf(m, ":count=%ld\n", long(edata->count));
	return 0;
}

constexpr struct ftrace_probe_ops event_enable_probe_ops = {
	.func = event_enable_probe, .init = event_enable_init, .free = event_enable_free, .print = event_enable_print};
constexpr struct ftrace_probe_ops event_disable_probe_ops = {
	.func = event_enable_probe, .init = event_enable_init, .free = event_enable_free, .print = event_enable_print};
constexpr struct ftrace_probe_ops event_enable_count_probe_ops = {.func = event_enable_count_probe,
								  .init = event_enable_init,
								  .free = event_enable_free,
								  .print = event_enable_print};
constexpr struct ftrace_probe_ops event_disable_count_probe_ops = {.func = event_enable_count_probe,
								   .init = event_enable_init,
								   .free = event_enable_free,
								   .print = event_enable_print};

int event_enable_func(struct trace_array *tr, struct ftrace_hash *, char *glob, char *cmd, char *param, int enabled)
{
	if (!tr)
		return -ENODEV;
	if (!enabled || !param)
		return -EINVAL;
	char *system = strsep(&param, ":");
	if (!param)
		return -EINVAL;
	char *event = strsep(&param, ":");
	ovrin::mutex_guard lock(event_mutex);
	struct trace_event_file *file = find_event_file(tr, system, event);
	if (!file)
		return -EINVAL;
	bool enable = !strcmp(cmd, "enable_event");
	const struct ftrace_probe_ops *kind =
		param ? (enable ? &event_enable_count_probe_ops : &event_disable_count_probe_ops)
		      : (enable ? &event_enable_probe_ops : &event_disable_probe_ops);
	auto *ops = const_cast<struct ftrace_probe_ops *>(kind);
	if (glob[0] == '!')
		return unregister_ftrace_function_probe_func(glob + 1, tr, ops);
	auto *edata = static_cast<struct event_probe_data *>(kzalloc(sizeof(struct event_probe_data), GFP_KERNEL));
	if (!edata)
		return -ENOMEM;
	edata->enable = enable;
	edata->count = ~0UL;
	edata->file = file;
	if (param) {
		char *number = strsep(&param, ":");
		int ret = -EINVAL;
		if (!*number || (ret = kstrtoul(number, 0, &edata->count))) {
			kfree(edata);
			return ret;
		}
	}
	if (!try_module_get(file->event_call->mod)) {
		kfree(edata);
		return -EBUSY;
	}
	int ret = trace_event_enable_disable(file, 1, 1);
	if (ret < 0) {
		module_put(file->event_call->mod);
		kfree(edata);
		return ret;
	}
	// The probe's functions hold references of their own.
	edata->ref++;
	// No function (new to this kind) matching is -ENOENT here.
	ret = register_ftrace_function_probe(glob, tr, ops, edata);
	if (ret <= 0) {
		if (!ret || ret == -EINVAL)
			ret = -ENOENT;
		edata->ref--;
		if (!edata->ref) {
			trace_event_enable_disable(file, 0, 1);
			module_put(file->event_call->mod);
			kfree(edata);
		}
		return ret;
	}
	release_data(edata);
	return 0;
}

constinit struct ftrace_func_command event_enable_cmd, event_disable_cmd;
BSS_INIT_FIELD(event_enable_name, event_enable_cmd.name, "enable_event");
BSS_INIT_FIELD(event_enable_fn, event_enable_cmd.func, event_enable_func);
BSS_INIT_FIELD(event_disable_name, event_disable_cmd.name, "disable_event");
BSS_INIT_FIELD(event_disable_fn, event_disable_cmd.func, event_enable_func);

} // namespace

extern "C" int register_event_cmds(void)
{
	static constinit bool registered;
	if (registered)
		return 0;
	registered = true;
	int ret = register_ftrace_command(&event_enable_cmd);
	if (WARN_ON(ret < 0))
		return ret;
	ret = register_ftrace_command(&event_disable_cmd);
	if (WARN_ON(ret < 0))
		unregister_ftrace_command(&event_enable_cmd);
	return ret;
}
