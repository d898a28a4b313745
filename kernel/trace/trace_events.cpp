// Trace events: the registry of defined events, their fields, the state of
// each event in each trace array (enabled, soft mode), enabling by name,
// the writers' reserve and the tracepoint registration all tracepoint
// classes share.  The "events" tree under tracefs is in trace_events_fs.cpp.
#include <ovrin/lock_held.h>
#include <ovrin/err.h>
#include <ovrin/fs_services.h>
#include <ovrin/errno.h>
#include <ovrin/kstrtox.h>
#include <ovrin/libfs.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/notifier.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/ring_buffer.h>
#include <ovrin/rwsem.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/trace.h>
#include <ovrin/trace_events.h>
#include <ovrin/tracefs.h>
#include <ovrin/trace_seq.h>
#include <ovrin/tracepoint.h>
#include <ovrin/uaccess.h>

#include "trace_events_internal.h"

extern "C" {
constinit struct list_head ftrace_common_fields;
constinit struct list_head ftrace_events;
constinit struct list_head event_subsystems;
constinit bool eventdir_initialized;
}
BSS_INIT_LIST_HEAD(ftrace_events, &ftrace_events);
BSS_INIT_LIST_HEAD(ftrace_common_fields, &ftrace_common_fields);
BSS_INIT_LIST_HEAD(event_subsystems, &event_subsystems);

namespace {

constinit struct list_head ftrace_generic_fields;
BSS_INIT_LIST_HEAD(ftrace_generic_fields, &ftrace_generic_fields);
constinit bool builtin_registered;
constinit bool builtin_filled;

int __trace_define_field(struct list_head *head, const char *type, const char *name, int offset, int size,
			 int is_signed, int filter_type)
{
	auto *field = static_cast<struct ftrace_event_field *>(kzalloc(sizeof(struct ftrace_event_field), GFP_KERNEL));
	if (!field)
		return -ENOMEM;
	field->name = name;
	field->type = type;
	field->filter_type = filter_type;
	field->offset = offset;
	field->size = size;
	field->is_signed = is_signed;
	list_add(&field->link, head);
	return 0;
}

void trace_destroy_fields(struct trace_event_call *call)
{
	struct list_head *head = trace_get_fields(call);
	struct ftrace_event_field *field, *next;
	list_for_each_entry_safe(field, next, head, link) {
		list_del(&field->link);
		kfree(field);
	}
}

int define_shared_fields(void)
{
	struct F {
		const char *type, *name;
		int offset, size, is_signed, filter_type;
	};
	static constexpr F common[] = {
		{"unsigned short", "common_type", 0, 2, 0, FILTER_OTHER},
		{"unsigned char", "common_flags", 2, 1, 0, FILTER_OTHER},
		{"unsigned char", "common_preempt_count", 3, 1, 0, FILTER_OTHER},
		{"int", "common_pid", 4, 4, 1, FILTER_OTHER},
	};
	static constexpr F generic[] = {
		{"int", "CPU", 0, 0, 1, FILTER_CPU},	    {"int", "cpu", 0, 0, 1, FILTER_CPU},
		{"int", "common_cpu", 0, 0, 1, FILTER_CPU}, {"char *", "COMM", 0, 0, 0, FILTER_COMM},
		{"char *", "comm", 0, 0, 0, FILTER_COMM},
	};
	for (const F &f : common)
		if (__trace_define_field(&ftrace_common_fields, f.type, f.name, f.offset, f.size, f.is_signed,
					 f.filter_type)) {
			pr_warn("tracing: Failed to allocate common fields");
			return -ENOMEM;
		}
	for (const F &f : generic)
		if (__trace_define_field(&ftrace_generic_fields, f.type, f.name, f.offset, f.size, f.is_signed,
					 f.filter_type)) {
			pr_warn("tracing: Failed to allocated generic fields");
			return -ENOMEM;
		}
	return 0;
}

// A class whose writer serves perf too tells the two apart by the tagged
// event; a perf probe of its own is given the event itself.
void *perf_probe_data(struct trace_event_call *call)
{
	struct trace_event_class *cls = call->event_class;
	return cls->perf_probe == cls->probe ? trace_event_perf_data(call) : call;
}

int event_init(struct trace_event_call *call)
{
	const char *name = trace_event_name(call);
	if (WARN_ON(!name))
		return -EINVAL;
	int ret = 0;
	if (call->event_class->raw_init) {
		ret = call->event_class->raw_init(call);
		if (ret < 0 && ret != -ENOSYS)
			pr_warn("Could not initialize trace events/%s\n", name);
	}
	return ret;
}

// --- Enabling -----------------------------------------------------------

// --- Adding and removing files -----------------------------------------

struct trace_event_file *trace_create_new_event(struct trace_event_call *call, struct trace_array *tr)
{
	auto *file = static_cast<struct trace_event_file *>(kzalloc(sizeof(struct trace_event_file), GFP_KERNEL));
	if (!file)
		return nullptr;
	file->event_call = call;
	file->tr = tr;
	INIT_LIST_HEAD(&file->triggers);
	file->ref = 1;
	if (tr->filtered_pids || tr->filtered_no_pids)
		set_bit(9, &file->flags);
	ovrin::mutex_guard lock(event_tree_lock);
	list_add(&file->list, &tr->events);
	return file;
}

void __add_event_to_tracers(struct trace_event_call *call)
{
	struct trace_array *tr;
	list_for_each_entry(tr, &ftrace_trace_arrays, list) {
		if (__trace_add_new_event(call, tr))
			pr_warn("Could not create directory for event %s\n", trace_event_name(call));
	}
}

// Takes an event out of every array and the registry (trace_event_sem
// held for writing); a file's triggers go with it.
void remove_event_call(struct trace_event_call *call)
{
	struct trace_array *tr;
	list_for_each_entry(tr, &ftrace_trace_arrays, list) {
		struct trace_event_file *file, *next;
		list_for_each_entry_safe(file, next, &tr->events, list) {
			if (file->event_call != call)
				continue;
			if (file->flags & EVENT_FILE_FL_WAS_ENABLED)
				tr->clear_trace = true;
			clear_event_file_triggers(file);
			__ftrace_event_enable_disable(file, 0, 0);
			drop_event_filter(file);
			remove_event_file_dir(file);
		}
	}
	if (call->event.funcs) {
		__unregister_trace_event(&call->event);
		// A call added again gets a type anew.
		call->event.type = 0;
	}
	list_del(&call->list);
	trace_destroy_fields(call);
	call->filter = nullptr;
	// A module's event goes with its module: so does its copy.
	if (call->mod && (call->flags & TRACE_EVENT_FL_FMT_OWNED)) {
		kfree(call->print_fmt);
		call->print_fmt = nullptr;
		call->flags &= ~TRACE_EVENT_FL_FMT_OWNED;
	}
}

// Module events come with their module and go with it.
void trace_module_add_events(struct module *mod)
{
	lock_held(&event_mutex);
	lock_held(&trace_types_lock);
	if (!mod->num_trace_events)
		return;
	if (trace_module_has_bad_taint(mod)) {
		pr_err("%s: module has bad taint, not creating trace events\n", mod->name);
		return;
	}
	for (unsigned i = 0; i < mod->num_trace_events; i++) {
		auto *call = static_cast<struct trace_event_call *>(mod->trace_events[i]);
		if (event_init(call))
			continue;
		list_add(&call->list, &ftrace_events);
		call->mod = mod;
		__add_event_to_tracers(call);
	}
}

void trace_module_remove_events(struct module *mod)
{
	down_write(&trace_event_sem);
	struct trace_event_call *call, *n;
	list_for_each_entry_safe(call, n, &ftrace_events, list)
		if (call->mod == mod)
			remove_event_call(call);
	up_write(&trace_event_sem);
	// Records of a removed event could no longer be printed.
	struct trace_array *tr;
	list_for_each_entry(tr, &ftrace_trace_arrays, list) {
		if (tr->clear_trace) {
			tracing_reset_online_cpus(&tr->array_buffer);
			tr->clear_trace = false;
		}
	}
}

int trace_module_notify(struct notifier_block *, unsigned long val, void *data)
{
	auto *mod = static_cast<struct module *>(data);
	ovrin::mutex_guard events(event_mutex);
	ovrin::mutex_guard types(trace_types_lock);
	if (val == MODULE_STATE_COMING) {
		trace_module_add_events(mod);
		if (mod->num_trace_evals && !trace_module_has_bad_taint(mod))
			trace_event_eval_update(reinterpret_cast<struct trace_eval_map **>(mod->trace_evals),
						int(mod->num_trace_evals));
	} else if (val == MODULE_STATE_GOING)
		trace_module_remove_events(mod);
	return NOTIFY_OK;
}

constinit struct notifier_block trace_module_nb = {
	.notifier_call = trace_module_notify, .next = nullptr, .priority = 1};

} // namespace

extern "C" {

const char *call_system(struct trace_event_call *call)
{
	return call->event_class->system;
}

bool enableable(struct trace_event_file *file)
{
	struct trace_event_call *call = file->event_call;
	return trace_event_name(call) && call->event_class && call->event_class->reg &&
	       !(call->flags & TRACE_EVENT_FL_IGNORE_ENABLE);
}

int event_define_fields(struct trace_event_call *call)
{
	struct list_head *head = trace_get_fields(call);
	if (!list_empty(head) || !call->event_class->fields_array)
		return 0;
	int offset = int(sizeof(struct trace_entry));
	for (const struct trace_event_fields *f = call->event_class->fields_array; f->type; f++) {
		int ret;
		if (f->type == reinterpret_cast<const char *>(~0UL)) {
			ret = f->define_fields(call);
		} else {
			offset = (offset + f->align - 1) & ~(f->align - 1);
			ret = trace_define_field(call, f->type, f->name, offset, f->size, f->is_signed, f->filter_type);
			offset += f->size;
		}
		if (WARN_ON_ONCE(ret)) {
			pr_err("error code is %d\n", ret);
			return ret;
		}
		if (f->type == reinterpret_cast<const char *>(~0UL))
			break;
	}
	return 0;
}

int __ftrace_event_enable_disable(struct trace_event_file *file, int enable, int soft_disable)
{
	struct trace_event_call *call = file->event_call;
	struct trace_array *tr = file->tr;
	int ret = 0;
	switch (enable) {
	case 0: {
		bool disable;
		if (soft_disable) {
			if (--file->sm_ref > 0)
				break;
			disable = file->flags & EVENT_FILE_FL_SOFT_DISABLED;
			clear_bit(5, &file->flags);
			trace_buffered_event_disable();
		} else {
			disable = !(file->flags & EVENT_FILE_FL_SOFT_MODE);
		}
		if (disable && (file->flags & EVENT_FILE_FL_ENABLED)) {
			clear_bit(0, &file->flags);
			if (file->flags & EVENT_FILE_FL_RECORDED_CMD) {
				tracing_stop_cmdline_record();
				clear_bit(1, &file->flags);
			}
			if (file->flags & EVENT_FILE_FL_RECORDED_TGID) {
				tracing_stop_tgid_record();
				clear_bit(2, &file->flags);
			}
			WARN_ON_ONCE(call->event_class->reg(call, TRACE_REG_UNREGISTER, file));
		}
		if (file->flags & EVENT_FILE_FL_SOFT_MODE)
			set_bit(6, &file->flags);
		else
			clear_bit(6, &file->flags);
		break;
	}
	case 1:
		if (!soft_disable) {
			clear_bit(6, &file->flags);
		} else {
			if (file->sm_ref++ > 0)
				break;
			set_bit(5, &file->flags);
			trace_buffered_event_enable();
		}
		if (file->flags & EVENT_FILE_FL_ENABLED)
			break;
		if (soft_disable)
			set_bit(6, &file->flags);
		{
			bool cmd = false, tgid = false;
			if (tr->trace_flags & TRACE_ITER_RECORD_CMD) {
				cmd = true;
				tracing_start_cmdline_record();
				set_bit(1, &file->flags);
			}
			if (tr->trace_flags & TRACE_ITER_RECORD_TGID) {
				tgid = true;
				tracing_start_tgid_record();
				set_bit(2, &file->flags);
			}
			ret = call->event_class->reg(call, TRACE_REG_REGISTER, file);
			if (ret) {
				if (cmd) {
					tracing_stop_cmdline_record();
					clear_bit(1, &file->flags);
				}
				if (tgid) {
					tracing_stop_tgid_record();
					clear_bit(2, &file->flags);
				}
				// A soft user that failed holds nothing.
				if (soft_disable) {
					file->sm_ref--;
					clear_bit(5, &file->flags);
					clear_bit(6, &file->flags);
					trace_buffered_event_disable();
				}
				pr_info("event trace: Could not enable event %s\n", trace_event_name(call));
				break;
			}
			set_bit(0, &file->flags);
			set_bit(10, &file->flags);
		}
		break;
	default:
		break;
	}
	return ret;
}

int __trace_add_new_event(struct trace_event_call *call, struct trace_array *tr)
{
	struct trace_event_file *file = trace_create_new_event(call, tr);
	if (!file)
		return -ENOMEM;
	if (eventdir_initialized && tr->event_dir)
		return event_create_dir(tr->event_dir, file);
	return event_define_fields(call);
}

const char *trace_event_name(struct trace_event_call *call)
{
	if (call->flags & TRACE_EVENT_FL_TRACEPOINT)
		return call->tp ? call->tp->name : nullptr;
	return call->name;
}

struct list_head *trace_get_fields(struct trace_event_call *call)
{
	if (!call->event_class->get_fields)
		return &call->event_class->fields;
	return call->event_class->get_fields(call);
}

struct ftrace_event_field *trace_find_event_field(struct trace_event_call *call, const char *name)
{
	struct list_head *heads[] = {trace_get_fields(call), &ftrace_generic_fields, &ftrace_common_fields};
	for (struct list_head *head : heads) {
		struct ftrace_event_field *field;
		list_for_each_entry(field, head, link)
			if (!strcmp(field->name, name))
				return field;
	}
	return nullptr;
}

int trace_event_get_offsets(struct trace_event_call *call)
{
	struct list_head *head = trace_get_fields(call);
	if (list_empty(head))
		return 0;
	auto *tail = list_first_entry(head, struct ftrace_event_field, link);
	return tail->offset + tail->size;
}

int trace_define_field(struct trace_event_call *call, const char *type, const char *name, int offset, int size,
		       int is_signed, int filter_type)
{
	if (WARN_ON(!call->event_class))
		return 0;
	return __trace_define_field(trace_get_fields(call), type, name, offset, size, is_signed, filter_type);
}

int trace_event_raw_init(struct trace_event_call *call)
{
	int id = register_trace_event(&call->event);
	return id ? 0 : -ENODEV;
}

int trace_event_reg(struct trace_event_call *call, enum trace_reg type, void *data)
{
	WARN_ON(!(call->flags & TRACE_EVENT_FL_TRACEPOINT));
	switch (type) {
	case TRACE_REG_REGISTER:
		return tracepoint_probe_register(call->tp, call->event_class->probe, data);
	case TRACE_REG_UNREGISTER:
		tracepoint_probe_unregister(call->tp, call->event_class->probe, data);
		return 0;
	case TRACE_REG_PERF_REGISTER:
		return tracepoint_probe_register(call->tp, call->event_class->perf_probe, perf_probe_data(call));
	case TRACE_REG_PERF_UNREGISTER:
		tracepoint_probe_unregister(call->tp, call->event_class->perf_probe, perf_probe_data(call));
		return 0;
	default:
		return 0;
	}
}

int trace_event_enable_disable(struct trace_event_file *file, int enable, int soft_disable)
{
	return __ftrace_event_enable_disable(file, enable, soft_disable);
}

int __ftrace_set_clr_event(struct trace_array *tr, const char *match, const char *sub, const char *event, int set)
{
	ovrin::mutex_guard lock(event_mutex);
	int ret = -EINVAL;
	bool matched = false;
	struct trace_event_file *file;
	list_for_each_entry(file, &tr->events, list) {
		if (!enableable(file))
			continue;
		struct trace_event_call *call = file->event_call;
		const char *name = trace_event_name(call);
		const char *system = call_system(call);
		if (match && strcmp(match, name) && strcmp(match, system))
			continue;
		if (sub && strcmp(sub, system))
			continue;
		if (event && strcmp(event, name))
			continue;
		int r = __ftrace_event_enable_disable(file, set, 0);
		if (!matched || (ret == 0 && r))
			ret = r;
		matched = true;
	}
	return ret;
}

int ftrace_set_clr_event(struct trace_array *tr, char *buf, int set)
{
	if (!tr)
		return -ENOENT;
	const char *match = nullptr, *sub = nullptr, *event = nullptr;
	char *colon = strchr(buf, ':');
	if (colon) {
		*colon = '\0';
		sub = buf;
		event = colon + 1;
		if (!*sub || !strcmp(sub, "*"))
			sub = nullptr;
		if (!*event || !strcmp(event, "*"))
			event = nullptr;
	} else {
		match = buf;
		if (!*match || !strcmp(match, "*"))
			match = nullptr;
	}
	int ret = __ftrace_set_clr_event(tr, match, sub, event, set);
	if (colon)
		*colon = ':';
	return ret;
}

int trace_array_set_clr_event(struct trace_array *tr, const char *system, const char *event, bool enable)
{
	if (!tr)
		return -ENOENT;
	return __ftrace_set_clr_event(tr, nullptr, system, event, enable ? 1 : 0);
}

int trace_set_clr_event(const char *system, const char *event, int set)
{
	return __ftrace_set_clr_event(&global_trace, nullptr, system, event, set);
}

struct trace_event_file *__find_event_file(struct trace_array *tr, const char *system, const char *event)
{
	struct trace_event_file *file;
	list_for_each_entry(file, &tr->events, list) {
		struct trace_event_call *call = file->event_call;
		const char *name = trace_event_name(call);
		if (!name || !call->event_class)
			continue;
		if (!strcmp(event, name) && !strcmp(system, call_system(call)))
			return file;
	}
	return nullptr;
}

struct trace_event_file *find_event_file(struct trace_array *tr, const char *system, const char *event)
{
	struct trace_event_file *file = __find_event_file(tr, system, event);
	if (!file || !file->event_call->event_class->reg || (file->event_call->flags & TRACE_EVENT_FL_IGNORE_ENABLE))
		return nullptr;
	return file;
}

void event_file_get(struct trace_event_file *file)
{
	file->ref++;
}

void event_file_put(struct trace_event_file *file)
{
	if (WARN_ON_ONCE(file->ref <= 0))
		return;
	if (--file->ref == 0) {
		if (WARN_ON_ONCE(!(file->flags & EVENT_FILE_FL_FREED))) {
			file->ref = 1;
			return;
		}
		kfree(file);
	}
}

int trace_add_event_call(struct trace_event_call *call)
{
	ovrin::mutex_guard events(event_mutex);
	ovrin::mutex_guard lock(trace_types_lock);
	int ret = event_init(call);
	if (ret)
		return ret;
	list_add(&call->list, &ftrace_events);
	call->mod = nullptr;
	__add_event_to_tracers(call);
	return 0;
}

int trace_remove_event_call(struct trace_event_call *call)
{
	// The event's trigger lists change: under event_mutex, as their
	// writers do.
	ovrin::mutex_guard events(event_mutex);
	ovrin::mutex_guard lock(trace_types_lock);
	if (call->perf_refcount)
		return -EBUSY;
	struct trace_array *tr;
	list_for_each_entry(tr, &ftrace_trace_arrays, list) {
		struct trace_event_file *file;
		list_for_each_entry(file, &tr->events, list) {
			if (file->event_call == call && (file->flags & EVENT_FILE_FL_ENABLED)) {
				struct trace_array *t;
				list_for_each_entry(t, &ftrace_trace_arrays, list)
					t->clear_trace = false;
				return -EBUSY;
			}
		}
	}
	down_write(&trace_event_sem);
	remove_event_call(call);
	up_write(&trace_event_sem);
	return 0;
}

struct trace_event_file *trace_get_event_file(const char *instance, const char *system, const char *event)
{
	struct trace_array *tr = &global_trace;
	if (instance) {
		tr = trace_array_find_get(instance);
		if (!tr)
			return static_cast<struct trace_event_file *>(ERR_PTR(-ENOENT));
	} else if (trace_array_get(tr) < 0) {
		return static_cast<struct trace_event_file *>(ERR_PTR(-ENODEV));
	}
	int ret = 0;
	struct trace_event_file *file;
	{
		ovrin::mutex_guard lock(event_mutex);
		file = find_event_file(tr, system, event);
		if (!file)
			ret = -EINVAL;
		else if (!try_module_get(file->event_call->mod))
			ret = -EBUSY;
	}
	if (ret) {
		trace_array_put(tr);
		return static_cast<struct trace_event_file *>(ERR_PTR(ret));
	}
	return file;
}

void trace_put_event_file(struct trace_event_file *file)
{
	struct trace_array *tr = file->tr;
	{
		ovrin::mutex_guard lock(event_mutex);
		module_put(file->event_call->mod);
	}
	trace_array_put(tr);
}

void trace_event_init_array(struct trace_array *tr)
{
	INIT_LIST_HEAD(&tr->events);
	INIT_LIST_HEAD(&tr->systems);
}

void trace_event_fill_builtin(void)
{
	if (builtin_filled)
		return;
	builtin_filled = true;
	for (const struct trace_event_call_init *e = __start_ftrace_event_inits; e < __stop_ftrace_event_inits; e++) {
		const struct trace_event_class_init *init = e->cls;
		struct trace_event_class *cls = init->cls;
		// A class of several events is filled with its first.
		if (!cls->reg) {
			cls->system = init->system;
			cls->probe = init->probe;
			cls->perf_probe = init->perf_probe ? init->perf_probe : init->probe;
			cls->reg = trace_event_reg;
			cls->fields_array = init->fields;
			INIT_LIST_HEAD(&cls->fields);
			cls->raw_init = trace_event_raw_init;
		}
		struct trace_event_call *call = e->call;
		call->event_class = cls;
		call->tp = e->tp;
		call->event.funcs = &init->funcs;
		call->print_fmt = const_cast<char *>(init->print_fmt);
		call->flags = e->flags;
	}
}

int event_trace_init(void)
{
	if (builtin_registered)
		return 0;
	builtin_registered = true;
	trace_event_fill_builtin();
	int ret = define_shared_fields();
	if (ret)
		return ret;
	register_trigger_cmds();
	temp_buffer = ring_buffer_alloc(PAGE_SIZE, RB_FL_OVERWRITE);
	if (register_module_notifier(&trace_module_nb))
		pr_warn("Failed to register trace events module notifier\n");
	for (struct trace_event_call *const *it = __start_ftrace_events; it < __stop_ftrace_events; it++) {
		struct trace_event_call *call = *it;
		if (!event_init(call))
			list_add(&call->list, &ftrace_events);
	}
	return 0;
}

} // extern "C"

// --- Start-up -------------------------------------------------------------

namespace {

// "trace_event=": events to enable at boot, in set_event's words, by commas.
constinit char bootup_event_buf[1024];
constinit bool early_module_warned;

int setup_trace_event(char *str)
{
	strscpy(bootup_event_buf, str, sizeof bootup_event_buf);
	ring_buffer_expanded = true;
	return 1;
}

// The files of an array made before tracefs, without their directories.
void __trace_early_add_events(struct trace_array *tr)
{
	struct trace_event_call *call;
	list_for_each_entry(call, &ftrace_events, list) {
		if (call->mod) {
			if (!early_module_warned) {
				early_module_warned = true;
				warn_slowpath_fmt(__FILE__, __LINE__, TAINT_WARN, nullptr);
			}
			continue;
		}
		struct trace_event_file *file = trace_create_new_event(call, tr);
		if (!file || event_define_fields(call))
			pr_warn("Could not create early event %s\n", trace_event_name(call));
	}
}

// Applies the boot words; the commas are put back for the next pass.
void early_enable_events(struct trace_array *tr, bool disable_first)
{
	char *buf = bootup_event_buf;
	while (buf) {
		char *token = strsep(&buf, ",");
		if (*token) {
			if (disable_first)
				ftrace_set_clr_event(tr, token, 0);
			if (ftrace_set_clr_event(tr, token, 1))
				pr_warn("Failed to enable trace event: %s\n", token);
		}
		if (buf)
			buf[-1] = ',';
	}
}

// Once more the system is up, the boot events are switched off and on.
int event_trace_enable_again(void)
{
	if (tracing_is_disabled())
		return -ENODEV;
	early_enable_events(&global_trace, true);
	return 0;
}

} // namespace

__setup("trace_event=", setup_trace_event);
early_initcall(event_trace_enable_again);

extern "C" void trace_event_init(void)
{
	if (tracing_is_disabled())
		return;
	event_trace_init();
	register_event_cmds();
	if (list_empty(&global_trace.events))
		__trace_early_add_events(&global_trace);
	early_enable_events(&global_trace, false);
}
