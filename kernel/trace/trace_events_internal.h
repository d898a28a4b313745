// What the trace event registry and its tracefs tree share: the common
// fields every event has, an event's system, and the steps that add an
// event to an array, enable it, and make or remove its directory.
#pragma once

#include <ovrin/mutex.h>
#include <ovrin/trace_events.h>

// The system of an event defined without one.
inline constexpr const char no_system[] = "TRACE_SYSTEM";

__BEGIN_DECLS
extern struct list_head ftrace_common_fields;

const char *call_system(struct trace_event_call *call);
bool enableable(struct trace_event_file *file);
int event_define_fields(struct trace_event_call *call);
int __ftrace_event_enable_disable(struct trace_event_file *file, int enable, int soft_disable);
int __trace_add_new_event(struct trace_event_call *call, struct trace_array *tr);

// Guards the array's event files and system records as the lookups of its
// "events" tree read them (trace_events_fs.cpp).
extern struct mutex event_tree_lock;
void __put_system_dir(struct trace_subsystem_dir *dir);
int event_create_dir(struct dentry *parent, struct trace_event_file *file);
void remove_event_file_dir(struct trace_event_file *file);
// The files of an event's and a system's directories (trace_events_files.cpp).
extern const struct file_operations ftrace_set_event_fops;
extern const struct file_operations ftrace_enable_fops;
extern const struct file_operations ftrace_event_id_fops;
extern const struct file_operations ftrace_event_format_fops;
extern const struct file_operations ftrace_system_enable_fops;
extern const struct file_operations ftrace_tr_enable_fops;
extern const struct file_operations ftrace_event_filter_fops;
extern const struct file_operations ftrace_subsystem_filter_fops;
extern const struct file_operations ftrace_show_header_fops;
// "available_events", made at the tracefs root for the top array.
extern const struct file_operations available_events_fops;
__END_DECLS
