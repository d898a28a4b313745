// The "events" tree under tracefs: one directory per system and per
// event, for each trace array and as events come and go; the directories
// and their files are made when first looked at.  What the files do is
// trace_events_files.cpp's.
#include <ovrin/err.h>
#include <ovrin/fs_services.h>
#include <ovrin/errno.h>
#include <ovrin/kstrtox.h>
#include <ovrin/libfs.h>
#include <ovrin/lock_held.h>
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

namespace {

// An array's tree below "events" is made as it is looked at: a system's
// directory, an event's and the files in them appear when first looked up
// or listed (tracefs_create_lazy_dir), and stay until the event or array
// goes.  event_tree_lock keeps what the lookups read steady against
// events coming and going: the array's event files and system records,
// and which of them have their directory made.  It is taken inside the
// directories' locks; its holders take no other lock.

bool name_is(struct dentry *dentry, const char *name)
{
	size_t len = strlen(name);
	return dentry->d_name.len == len && !memcmp(dentry->d_name.name, name, len);
}

// An event's files, each where the event has it.
enum event_file_when : u8 { EV_ALWAYS, EV_ENABLEABLE, EV_HAS_ID, EV_TRIGGERS };

struct event_file_entry {
	const char *name;
	umode_t mode;
	enum event_file_when when;
	const struct file_operations *fops;
};

constexpr struct event_file_entry event_files[] = {
	{"enable", 0644, EV_ENABLEABLE, &ftrace_enable_fops},	    {"id", 0444, EV_HAS_ID, &ftrace_event_id_fops},
	{"filter", 0644, EV_ENABLEABLE, &ftrace_event_filter_fops}, {"trigger", 0644, EV_TRIGGERS, &event_trigger_fops},
	{"format", 0444, EV_ALWAYS, &ftrace_event_format_fops},
};

bool event_has(struct trace_event_file *file, enum event_file_when when)
{
	struct trace_event_call *call = file->event_call;
	switch (when) {
	case EV_TRIGGERS:
		// Text markers are the "print" event's records: its triggers
		// run on them.
		if (file == file->tr->trace_marker_file)
			return true;
		[[fallthrough]];
	case EV_ENABLEABLE:
		return call->event_class->reg && !(call->flags & TRACE_EVENT_FL_IGNORE_ENABLE);
	case EV_HAS_ID:
		return call->event.type && call->event_class->reg;
	default:
		return true;
	}
}

int event_dir_lookup(struct dentry *, struct dentry *dentry, void *data)
{
	auto *file = static_cast<struct trace_event_file *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	if (file->flags & EVENT_FILE_FL_FREED)
		return -ENOENT;
	for (const struct event_file_entry &f : event_files)
		if (name_is(dentry, f.name) && event_has(file, f.when))
			return tracefs_lazy_file(dentry, f.mode, file, f.fops);
	return -ENOENT;
}

void event_dir_populate(struct dentry *dir, void *data)
{
	auto *file = static_cast<struct trace_event_file *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	if (file->flags & EVENT_FILE_FL_FREED)
		return;
	for (const struct event_file_entry &f : event_files) {
		if (!event_has(file, f.when))
			continue;
		if (struct dentry *d = tracefs_lazy_child(dir, f.name)) {
			tracefs_lazy_file(d, f.mode, file, f.fops);
			tracefs_lazy_put(d);
		}
	}
}

// An event's directory holds files only.
constinit const struct tracefs_lazy_ops event_dir_ops = TRACEFS_LAZY_OPS(event_dir_lookup, event_dir_populate, nullptr);

// An event's directory, made in its system's (or, for an event without a
// system, in "events"), under event_tree_lock.
int make_event_dir(struct dentry *dentry, struct trace_event_file *file)
{
	lock_held(&event_tree_lock);
	int ret = tracefs_lazy_dir(dentry, &event_dir_ops, file);
	if (!ret)
		file->dir = dentry;
	return ret;
}

// The events of one place in the tree: of a system's directory, or those
// without a system (system null).
bool in_place(struct trace_event_file *file, struct trace_subsystem_dir *system)
{
	if (!trace_event_name(file->event_call))
		return false;
	if (system)
		return file->system == system;
	return !strcmp(call_system(file->event_call), no_system);
}

int lookup_event(struct trace_array *tr, struct trace_subsystem_dir *system, struct dentry *dentry)
{
	struct trace_event_file *file;
	list_for_each_entry(file, &tr->events, list)
		if (!file->dir && in_place(file, system) && name_is(dentry, trace_event_name(file->event_call)))
			return make_event_dir(dentry, file);
	return -ENOENT;
}

unsigned count_events(struct trace_array *tr, struct trace_subsystem_dir *system)
{
	lock_held(&event_tree_lock);
	unsigned n = 0;
	struct trace_event_file *file;
	list_for_each_entry(file, &tr->events, list)
		n += in_place(file, system);
	return n;
}

void populate_events(struct trace_array *tr, struct trace_subsystem_dir *system, struct dentry *dir)
{
	struct trace_event_file *file;
	list_for_each_entry(file, &tr->events, list) {
		if (file->dir || !in_place(file, system))
			continue;
		if (struct dentry *d = tracefs_lazy_child(dir, trace_event_name(file->event_call))) {
			make_event_dir(d, file);
			tracefs_lazy_put(d);
		}
	}
}

// A system's directory: its "filter" and "enable", then its events.
struct system_file_entry {
	const char *name;
	const struct file_operations *fops;
};

constexpr struct system_file_entry system_files[] = {
	{"filter", &ftrace_subsystem_filter_fops},
	{"enable", &ftrace_system_enable_fops},
};

int system_dir_lookup(struct dentry *, struct dentry *dentry, void *data)
{
	auto *system = static_cast<struct trace_subsystem_dir *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	if (!system->nr_events)
		return -ENOENT;
	for (const struct system_file_entry &f : system_files)
		if (name_is(dentry, f.name))
			return tracefs_lazy_file(dentry, 0644, system, f.fops);
	return lookup_event(system->tr, system, dentry);
}

void system_dir_populate(struct dentry *dir, void *data)
{
	auto *system = static_cast<struct trace_subsystem_dir *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	if (!system->nr_events)
		return;
	for (const struct system_file_entry &f : system_files) {
		if (struct dentry *d = tracefs_lazy_child(dir, f.name)) {
			tracefs_lazy_file(d, 0644, system, f.fops);
			tracefs_lazy_put(d);
		}
	}
	populate_events(system->tr, system, dir);
}

unsigned system_dir_dirs(void *data)
{
	auto *system = static_cast<struct trace_subsystem_dir *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	return system->nr_events ? count_events(system->tr, system) : 0;
}

constinit const struct tracefs_lazy_ops system_dir_ops =
	TRACEFS_LAZY_OPS(system_dir_lookup, system_dir_populate, system_dir_dirs);

int make_system_dir(struct dentry *dentry, struct trace_subsystem_dir *system)
{
	lock_held(&event_tree_lock);
	int ret = tracefs_lazy_dir(dentry, &system_dir_ops, system);
	if (!ret)
		system->entry = dentry;
	return ret;
}

// "events": the systems' directories and the events without a system (its
// own files are made with it).
int events_dir_lookup(struct dentry *, struct dentry *dentry, void *data)
{
	auto *tr = static_cast<struct trace_array *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	struct trace_subsystem_dir *system;
	list_for_each_entry(system, &tr->systems, list)
		if (!system->entry && system->nr_events && name_is(dentry, system->subsystem->name))
			return make_system_dir(dentry, system);
	return lookup_event(tr, nullptr, dentry);
}

void events_dir_populate(struct dentry *dir, void *data)
{
	auto *tr = static_cast<struct trace_array *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	struct trace_subsystem_dir *system;
	list_for_each_entry(system, &tr->systems, list) {
		if (system->entry || !system->nr_events)
			continue;
		if (struct dentry *d = tracefs_lazy_child(dir, system->subsystem->name)) {
			make_system_dir(d, system);
			tracefs_lazy_put(d);
		}
	}
	populate_events(tr, nullptr, dir);
}

unsigned events_dir_dirs(void *data)
{
	auto *tr = static_cast<struct trace_array *>(data);
	ovrin::mutex_guard lock(event_tree_lock);
	unsigned n = count_events(tr, nullptr);
	struct trace_subsystem_dir *system;
	list_for_each_entry(system, &tr->systems, list)
		n += system->nr_events != 0;
	return n;
}

constinit const struct tracefs_lazy_ops events_dir_ops =
	TRACEFS_LAZY_OPS(events_dir_lookup, events_dir_populate, events_dir_dirs);

struct event_subsystem *get_subsystem(const char *name)
{
	struct event_subsystem *system;
	list_for_each_entry(system, &event_subsystems, list) {
		if (!strcmp(system->name, name)) {
			system->ref_count++;
			return system;
		}
	}
	system = static_cast<struct event_subsystem *>(kzalloc(sizeof(*system), GFP_KERNEL));
	if (!system)
		return nullptr;
	system->ref_count = 1;
	system->name = name;
	list_add(&system->list, &event_subsystems);
	return system;
}

void __put_system(struct event_subsystem *system)
{
	WARN_ON_ONCE(system->ref_count == 0);
	if (--system->ref_count)
		return;
	list_del(&system->list);
	kfree(system);
}

// The array's record of the event's system, made with its first event.
int event_subsystem_dir(struct trace_array *tr, const char *name, struct trace_event_file *file)
{
	struct trace_subsystem_dir *dir;
	{
		ovrin::mutex_guard lock(event_tree_lock);
		list_for_each_entry(dir, &tr->systems, list) {
			if (!strcmp(dir->subsystem->name, name)) {
				dir->nr_events++;
				file->system = dir;
				return 0;
			}
		}
	}
	struct event_subsystem *system = get_subsystem(name);
	dir = static_cast<struct trace_subsystem_dir *>(kzalloc(sizeof(*dir), GFP_KERNEL));
	if (!system || !dir) {
		if (system)
			__put_system(system);
		kfree(dir);
		pr_warn("No memory to create event subsystem %s\n", name);
		return -ENOMEM;
	}
	dir->tr = tr;
	dir->ref_count = 1;
	dir->nr_events = 1;
	dir->subsystem = system;
	ovrin::mutex_guard lock(event_tree_lock);
	file->system = dir;
	list_add(&dir->list, &tr->systems);
	return 0;
}

} // namespace

extern "C" {

constinit DEFINE_MUTEX(event_tree_lock);

void __put_system_dir(struct trace_subsystem_dir *dir)
{
	WARN_ON_ONCE(dir->ref_count == 0);
	__put_system(dir->subsystem);
	if (!--dir->ref_count)
		kfree(dir);
}

int event_create_dir(struct dentry *, struct trace_event_file *file)
{
	struct trace_event_call *call = file->event_call;
	if (strcmp(call_system(call), no_system)) {
		if (int ret = event_subsystem_dir(file->tr, call_system(call), file))
			return ret;
	}
	if (int ret = event_define_fields(call)) {
		pr_warn("Could not initialize trace point events/%s\n", trace_event_name(call));
		return ret;
	}
	return 0;
}

void remove_event_file_dir(struct trace_event_file *file)
{
	lock_held(&event_mutex);
	struct dentry *dir, *system_dir = nullptr;
	struct trace_subsystem_dir *system = file->system;
	{
		ovrin::mutex_guard lock(event_tree_lock);
		dir = file->dir;
		file->dir = nullptr;
		list_del(&file->list);
		set_bit(11, &file->flags);
		if (system && !--system->nr_events) {
			system_dir = system->entry;
			system->entry = nullptr;
			list_del(&system->list);
		} else {
			system = nullptr;
		}
	}
	// Nothing made below may lead to the records once they go.
	if (dir)
		tracefs_lazy_forget(dir);
	tracefs_remove(dir);
	if (system) {
		if (system_dir)
			tracefs_lazy_forget(system_dir);
		tracefs_remove(system_dir);
		__put_system_dir(system);
	}
	free_event_filter(file->filter);
	file->filter = nullptr;
	event_file_put(file);
}

int event_trace_add_tracer(struct dentry *parent, struct trace_array *tr)
{
	event_trace_init();
	if (!tracefs_create_file("set_event", 0644, parent, tr, &ftrace_set_event_fops)) {
		pr_warn("Could not create tracefs 'set_event' entry\n");
		return -ENOMEM;
	}
	struct dentry *d_events = tracefs_create_lazy_dir("events", parent, &events_dir_ops, tr);
	if (!d_events) {
		pr_warn("Could not create tracefs 'events' directory\n");
		return -ENOMEM;
	}
	if (!tracefs_create_file("enable", 0644, d_events, tr, &ftrace_tr_enable_fops)) {
		pr_warn("Could not create tracefs 'enable' entry\n");
		return -ENOMEM;
	}
	event_pid_create_files(parent, tr);
	if (!tracefs_create_file("header_page", 0444, d_events, reinterpret_cast<void *>(ring_buffer_print_page_header),
				 &ftrace_show_header_fops))
		pr_warn("Could not create tracefs 'header_page' entry\n");
	if (!tracefs_create_file("header_event", 0444, d_events,
				 reinterpret_cast<void *>(ring_buffer_print_entry_header), &ftrace_show_header_fops))
		pr_warn("Could not create tracefs 'header_event' entry\n");
	// Every array has every event: the list of them is the top array's.
	if ((tr->flags & TRACE_ARRAY_FL_GLOBAL) &&
	    !tracefs_create_file("available_events", 0444, parent, tr, &available_events_fops))
		pr_warn("Could not create tracefs 'available_events' entry\n");
	tr->event_dir = d_events;
	eventdir_initialized = true;
	down_write(&trace_event_sem);
	if (!list_empty(&tr->events)) {
		struct trace_event_file *file;
		list_for_each_entry(file, &tr->events, list)
			if (event_create_dir(d_events, file))
				pr_warn("Could not create directory for event %s\n",
					trace_event_name(file->event_call));
	} else {
		struct trace_event_call *call;
		list_for_each_entry(call, &ftrace_events, list)
			if (__trace_add_new_event(call, tr))
				pr_warn("Could not create directory for event %s\n", trace_event_name(call));
	}
	up_write(&trace_event_sem);
	return 0;
}

// An array whose directory is already gone (tr->dir cleared by whoever
// removed it) only loses its files' records.
void event_trace_del_tracer(struct trace_array *tr)
{
	lock_held(&event_mutex);
	bool dentries = tr->dir || (tr->flags & TRACE_ARRAY_FL_GLOBAL);
	__ftrace_clear_event_pids(tr, 3);
	struct trace_event_file *file, *next;
	clear_event_triggers(tr);
	list_for_each_entry(file, &tr->events, list) {
		__ftrace_event_enable_disable(file, 0, 0);
		drop_event_filter(file);
	}
	down_write(&trace_event_sem);
	list_for_each_entry_safe(file, next, &tr->events, list) {
		if (!dentries) {
			file->dir = nullptr;
			if (file->system)
				file->system->entry = nullptr;
		}
		remove_event_file_dir(file);
	}
	if (dentries)
		tracefs_remove(tr->event_dir);
	tr->event_dir = nullptr;
	up_write(&trace_event_sem);
}

} // extern "C"
