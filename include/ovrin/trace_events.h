// Trace records and their output types: the common record header, the
// registry that maps a record's type number to its renderers, and the
// print helpers generated event output calls.
// The events' print arguments are published as written (each format file
// shows their text), so the formatter leaves this file's layout alone.
// clang-format off
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/stdarg.h>
#include <ovrin/trace_flags.h>
#include <ovrin/trace_seq.h>
#include <ovrin/types.h>

// First in every record body.
struct trace_entry {
	unsigned short type;
	unsigned char flags;
	unsigned char preempt_count;
	int pid;
};
static_assert(sizeof(struct trace_entry) == 8, "record header");

// The core record types; events are numbered from __TRACE_LAST_TYPE up.
enum trace_type {
	__TRACE_FIRST_TYPE = 0,
	TRACE_FN,
	TRACE_CTX,
	TRACE_WAKE,
	TRACE_STACK,
	TRACE_PRINT,
	TRACE_BPRINT,
	TRACE_MMIO_RW,
	TRACE_MMIO_MAP,
	TRACE_BRANCH,
	TRACE_GRAPH_RET,
	TRACE_GRAPH_ENT,
	TRACE_USER_STACK,
	TRACE_BLK,
	TRACE_BPUTS,
	TRACE_HWLAT,
	TRACE_RAW_DATA,
	__TRACE_LAST_TYPE,
};

#define TRACE_EVENT_TYPE_MAX 65535

// What a renderer made of a record.
enum print_line_t {
	TRACE_TYPE_PARTIAL_LINE = 0,
	TRACE_TYPE_HANDLED = 1,
	TRACE_TYPE_UNHANDLED = 2,
	TRACE_TYPE_NO_CONSUME = 3,
};

struct trace_array;
struct trace_event;
struct rw_semaphore;

// A reader's state as the renderers see it: the record, where and when it
// was written, and the text it becomes.
struct trace_iterator {
	struct trace_array *tr;
	unsigned long iter_flags;
	struct trace_seq tmp_seq;
	struct trace_seq seq;
	struct trace_entry *ent;
	unsigned long lost_events;
	int ent_size;
	int cpu;
	u64 ts;
	// An event's format with plain pointers shown raw (see
	// trace_event_format); grown as formats need.
	char *fmt;
	unsigned int fmt_size;
};

typedef enum print_line_t (*trace_print_func)(struct trace_iterator *iter, int flags, struct trace_event *event);

struct trace_event_functions {
	trace_print_func trace;
	trace_print_func raw;
	trace_print_func hex;
	trace_print_func binary;
};

struct trace_event {
	struct hlist_node node;
	struct list_head list;
	int type;
	// Read-only: registration leaves the table as it is (see
	// trace_event_renderer for the kinds it leaves empty).
	const struct trace_event_functions *funcs;
};

// An event in one trace array: its state bits.
enum {
	EVENT_FILE_FL_ENABLED = 1U << 0,
	EVENT_FILE_FL_RECORDED_CMD = 1U << 1,
	EVENT_FILE_FL_RECORDED_TGID = 1U << 2,
	EVENT_FILE_FL_FILTERED = 1U << 3,
	EVENT_FILE_FL_NO_SET_FILTER = 1U << 4,
	EVENT_FILE_FL_SOFT_MODE = 1U << 5,
	EVENT_FILE_FL_SOFT_DISABLED = 1U << 6,
	EVENT_FILE_FL_TRIGGER_MODE = 1U << 7,
	EVENT_FILE_FL_TRIGGER_COND = 1U << 8,
	EVENT_FILE_FL_PID_FILTER = 1U << 9,
	EVENT_FILE_FL_WAS_ENABLED = 1U << 10,
	EVENT_FILE_FL_FREED = 1U << 11,
};

struct event_filter;
struct trace_buffer;
struct ring_buffer_event;
struct pt_regs;

struct trace_event_call;
struct tracepoint;
struct module;
struct perf_event;
struct hlist_head;

// Call flags.
enum {
	TRACE_EVENT_FL_FILTERED = 1,
	TRACE_EVENT_FL_CAP_ANY = 2,
	TRACE_EVENT_FL_NO_SET_FILTER = 4,
	TRACE_EVENT_FL_IGNORE_ENABLE = 8,
	TRACE_EVENT_FL_TRACEPOINT = 16,
	TRACE_EVENT_FL_KPROBE = 32,
	TRACE_EVENT_FL_UPROBE = 64,
	// print_fmt is the event's own copy, rewritten by eval maps.
	TRACE_EVENT_FL_FMT_OWNED = 128,
};

// A name in event formats (an enum constant, a sizeof) and the number
// that replaces it, for the events of one system.
struct trace_eval_map {
	const char *system;
	const char *eval_string;
	unsigned long eval_value;
};

enum trace_reg {
	TRACE_REG_REGISTER = 0,
	TRACE_REG_UNREGISTER = 1,
	TRACE_REG_PERF_REGISTER = 2,
	TRACE_REG_PERF_UNREGISTER = 3,
	TRACE_REG_PERF_OPEN = 4,
	TRACE_REG_PERF_CLOSE = 5,
	TRACE_REG_PERF_ADD = 6,
	TRACE_REG_PERF_DEL = 7,
};

// How filters read a field.
enum {
	FILTER_OTHER = 0,
	FILTER_STATIC_STRING = 1,
	FILTER_DYN_STRING = 2,
	FILTER_PTR_STRING = 3,
	FILTER_TRACE_FN = 4,
	FILTER_COMM = 5,
	FILTER_CPU = 6,
};

// A field as a class describes it; the list ends at a NULL type.
struct trace_event_fields {
	const char *type;
	union {
		struct {
			const char *name;
			const int size;
			const int align;
			const int is_signed;
			const int filter_type;
		};
		int (*define_fields)(struct trace_event_call *call);
	};
};

// One defined field of an event.
struct ftrace_event_field {
	struct list_head link;
	const char *name;
	const char *type;
	int filter_type;
	int offset;
	int size;
	int is_signed;
};

// What a group of events shares: the record layout and the callbacks.
struct trace_event_class {
	const char *system;
	void *probe;
	void *perf_probe;
	int (*reg)(struct trace_event_call *call, enum trace_reg type, void *data);
	const struct trace_event_fields *fields_array;
	struct list_head *(*get_fields)(struct trace_event_call *call);
	struct list_head fields;
	int (*raw_init)(struct trace_event_call *call);
};

// An event's descriptor.
struct trace_event_call {
	struct list_head list;
	struct trace_event_class *event_class;
	union {
		const char *name;
		struct tracepoint *tp;
	};
	struct trace_event event;
	char *print_fmt;
	struct event_filter *filter;
	struct module *mod;
	void *data;
	int flags;
	// Perf events bound to the event, and each CPU's list of those
	// scheduled in (allocated with the first binding); an extra check of
	// the event's own before one binds.
	int perf_refcount;
	struct hlist_head *perf_events;
	int (*perf_perm)(struct trace_event_call *call, struct perf_event *event);
};

// What a built-in class and event keep in the image: the words that differ
// from one class or event to the next, stored into their descriptors (in
// the bss) as the events are registered.  A class's registration, start
// and empty field list are every class's (trace_event_reg,
// trace_event_raw_init); its perf probe, when none is given, is its probe,
// handed the tagged event (trace_event_perf_data).  The renderer's table
// lives here, where the events point at it.
struct trace_event_class_init {
	struct trace_event_class *cls;
	const char *system;
	void *probe;
	void *perf_probe;
	const struct trace_event_fields *fields;
	const char *print_fmt;
	struct trace_event_functions funcs;
};
struct trace_event_call_init {
	struct trace_event_call *call;
	const struct trace_event_class_init *cls;
	struct tracepoint *tp;
	int flags;
};

struct trace_subsystem_dir;
struct dentry;

// One event in one trace array.
struct trace_event_file {
	struct list_head list;
	struct trace_event_call *event_call;
	struct event_filter *filter;
	struct dentry *dir;
	struct trace_array *tr;
	struct trace_subsystem_dir *system;
	struct list_head triggers;
	unsigned long flags;
	int ref;
	int sm_ref;
	int tm_ref;
};

// A subsystem of events (one for all arrays) and its directory in one array.
struct event_subsystem {
	struct list_head list;
	const char *name;
	struct event_filter *filter;
	int ref_count;
};

struct trace_subsystem_dir {
	struct list_head list;
	struct event_subsystem *subsystem;
	struct trace_array *tr;
	struct dentry *entry;
	int ref_count;
	int nr_events;
};

// What an event's writer keeps between reserve and commit.
struct trace_event_buffer {
	struct trace_buffer *buffer;
	struct ring_buffer_event *event;
	struct trace_event_file *trace_file;
	void *entry;
	unsigned long flags;
	int pc;
	struct pt_regs *regs;
	// A record built for perf: the event it is for (else none).
	struct trace_event_call *perf_call;
};

// Event triggers: actions an event runs when it fires.
enum event_trigger_type {
	ETT_NONE = 0,
	ETT_TRACE_ONOFF = 1,
	ETT_SNAPSHOT = 2,
	ETT_STACKTRACE = 4,
	ETT_EVENT_ENABLE = 8,
	ETT_EVENT_HIST = 16,
	ETT_HIST_ENABLE = 32,
};

// The action runs after the record is committed; the action needs the
// record.
enum event_command_flags {
	EVENT_CMD_FL_POST_TRIGGER = 1,
	EVENT_CMD_FL_NEEDS_REC = 2,
};

struct seq_file;
struct event_trigger_data;

struct event_trigger_ops {
	void (*func)(struct event_trigger_data *data, void *rec, struct ring_buffer_event *rbe);
	int (*init)(struct event_trigger_ops *ops, struct event_trigger_data *data);
	void (*free)(struct event_trigger_ops *ops, struct event_trigger_data *data);
	int (*print)(struct seq_file *m, struct event_trigger_ops *ops, struct event_trigger_data *data);
};

struct event_command {
	struct list_head list;
	const char *name;
	enum event_trigger_type trigger_type;
	int flags;
	int (*func)(struct event_command *cmd_ops, struct trace_event_file *file, char *glob, char *cmd,
		    char *param);
	int (*reg)(char *glob, struct event_trigger_ops *ops, struct event_trigger_data *data,
		   struct trace_event_file *file);
	void (*unreg)(char *glob, struct event_trigger_ops *ops, struct event_trigger_data *data,
		      struct trace_event_file *file);
	void (*unreg_all)(struct trace_event_file *file);
	int (*set_filter)(char *filter_str, struct event_trigger_data *data, struct trace_event_file *file);
	struct event_trigger_ops *(*get_trigger_ops)(char *cmd, char *param);
};

// One attached trigger; a count of all bits set is unlimited.
struct event_trigger_data {
	unsigned long count;
	int ref;
	struct event_trigger_ops *ops;
	struct event_command *cmd_ops;
	struct event_filter *filter;
	char *filter_str;
	void *private_data;
	bool paused;
	bool paused_tmp;
	struct list_head list;
	char *name;
	struct list_head named_list;
	struct event_trigger_data *named_data;
};

// What enable_event and disable_event switch.
struct enable_trigger_data {
	struct trace_event_file *file;
	bool enable;
	bool hist;
};

struct trace_print_flags_u64 {
	unsigned long long mask;
	const char *name;
};

inline enum print_line_t trace_handle_return(struct trace_seq *s)
{
	return trace_seq_has_overflowed(s) ? TRACE_TYPE_PARTIAL_LINE : TRACE_TYPE_HANDLED;
}

__BEGIN_DECLS
// The built-in events' table, and the constant parts of those defined
// from one definition per class, stored by trace_event_fill_builtin (the
// first thing tracing's start-up does; again it does nothing).
extern struct trace_event_call *const __start_ftrace_events[], *const __stop_ftrace_events[];
extern const struct trace_event_call_init __start_ftrace_event_inits[], __stop_ftrace_event_inits[];
void trace_event_fill_builtin(void);
// The image's own eval maps, those of one system side by side.
extern const struct trace_eval_map *const __start_ftrace_eval_maps[], *const __stop_ftrace_eval_maps[];
// Applies the image's eval maps to the built-in events' formats.
void trace_eval_init(void);
extern struct list_head ftrace_events;
extern struct list_head event_subsystems;
extern bool eventdir_initialized;
int trace_event_raw_init(struct trace_event_call *call);
int trace_event_reg(struct trace_event_call *call, enum trace_reg type, void *data);
void *trace_event_buffer_reserve(struct trace_event_buffer *fbuffer, struct trace_event_file *trace_file,
				 unsigned long len);
int trace_define_field(struct trace_event_call *call, const char *type, const char *name, int offset, int size,
		       int is_signed, int filter_type);
int trace_set_clr_event(const char *system, const char *event, int set);
int trace_array_set_clr_event(struct trace_array *tr, const char *system, const char *event, bool enable);
int trace_add_event_call(struct trace_event_call *call);
int trace_remove_event_call(struct trace_event_call *call);
// An event for callers outside tracing: the array (an instance by name,
// or the top one) and the event's module stay referenced until the put.
struct trace_event_file *trace_get_event_file(const char *instance, const char *system, const char *event);
void trace_put_event_file(struct trace_event_file *file);
struct list_head *trace_get_fields(struct trace_event_call *call);
struct ftrace_event_field *trace_find_event_field(struct trace_event_call *call, const char *name);
int trace_event_get_offsets(struct trace_event_call *call);
const char *trace_event_name(struct trace_event_call *call);
int trace_event_enable_disable(struct trace_event_file *file, int enable, int soft_disable);
struct trace_event_file *find_event_file(struct trace_array *tr, const char *system, const char *event);
struct trace_event_file *__find_event_file(struct trace_array *tr, const char *system, const char *event);
void event_file_get(struct trace_event_file *file);
void event_file_put(struct trace_event_file *file);
int ftrace_set_clr_event(struct trace_array *tr, char *buf, int set);
int __ftrace_set_clr_event(struct trace_array *tr, const char *match, const char *sub, const char *event, int set);
// The event lists of a new array, its tree under tracefs, and its removal
// (both event_mutex held).
void trace_event_init_array(struct trace_array *tr);
int event_trace_add_tracer(struct dentry *parent, struct trace_array *tr);
void event_trace_del_tracer(struct trace_array *tr);
// Event filters: compiling, applying (event_mutex held) and showing them.
#define MAX_FILTER_STR_VAL 256
struct event_filter;
struct trace_seq;
int filter_parse_regex(char *buff, int len, char **search, int *not_);
int filter_assign_type(const char *type);
void free_event_filter(struct event_filter *filter);
int create_event_filter(struct trace_array *tr, struct trace_event_call *call, char *filter_str, bool set_str,
			struct event_filter **filterp);
int apply_event_filter(struct trace_event_file *file, char *filter_string);
// Takes a file's filter away, with the staging page it held (event_mutex
// held): what writing "0" to its filter file does.
void drop_event_filter(struct trace_event_file *file);
int apply_subsystem_event_filter(struct trace_subsystem_dir *dir, char *filter_string);
void print_event_filter(struct trace_event_file *file, struct trace_seq *s);
void print_subsystem_event_filter(struct event_subsystem *system, struct trace_seq *s);
// Event pid lists: clearing those of the kinds given (1 the pid list, 2
// the no-pid list; event_mutex held), and the files of an array.
void __ftrace_clear_event_pids(struct trace_array *tr, int kinds);
void event_pid_create_files(struct dentry *parent, struct trace_array *tr);
// Event triggers: running them (the set of types left for after the
// commit is returned), the command registry, and removing every trigger of
// an array (event_mutex held).
enum event_trigger_type event_triggers_call(struct trace_event_file *file, void *rec, struct ring_buffer_event *event);
void event_triggers_post_call(struct trace_event_file *file, enum event_trigger_type tt);
int register_event_command(struct event_command *cmd);
int unregister_event_command(struct event_command *cmd);
int register_trigger_cmds(void);
void clear_event_triggers(struct trace_array *tr);
void clear_event_file_triggers(struct trace_event_file *file);
int set_trigger_filter(char *filter_str, struct event_trigger_data *trigger_data, struct trace_event_file *file);
void update_cond_flag(struct trace_event_file *file);
struct file_operations;
extern const struct file_operations event_trigger_fops;
// Registers the built-in events once.
int event_trace_init(void);
// The registration of the "ftrace" system's "print" description: nothing
// to attach, every request succeeds.
int ftrace_event_register(struct trace_event_call *call, enum trace_reg type, void *data);
// Replaces the names the maps give by their numbers in the formats of the
// maps' systems' events (maps of one system are adjacent).
void trace_event_eval_update(struct trace_eval_map **map, int len);
// Starts the events at boot: the top array's files and the events the
// "trace_event=" option names.
void trace_event_init(void);
// Held for writing while output types come and go, for reading while a
// reader renders records.
extern struct rw_semaphore trace_event_sem;
int register_trace_event(struct trace_event *event);
int unregister_trace_event(struct trace_event *event);
int __unregister_trace_event(struct trace_event *event);
struct trace_event *ftrace_find_event(int type);
void trace_event_read_lock(void);
void trace_event_read_unlock(void);
enum print_line_t trace_nop_print(struct trace_iterator *iter, int flags, struct trace_event *event);
// A renderer of an event's table, or the type line (trace_nop_print) for
// a kind the table leaves empty.
inline trace_print_func trace_event_renderer(trace_print_func fn)
{
	return fn ? fn : trace_nop_print;
}
const char *trace_event_format(struct trace_iterator *iter, const char *fmt);
__printf(2, 3) void trace_event_printf(struct trace_iterator *iter, const char *fmt, ...);
__printf(3, 4) int trace_output_call(struct trace_iterator *iter, const char *name, const char *fmt, ...);
const char *trace_print_flags_seq(struct trace_seq *p, const char *delim, unsigned long flags,
				  const struct trace_print_flags *flag_array);
const char *trace_print_symbols_seq(struct trace_seq *p, unsigned long val,
				    const struct trace_print_flags *symbol_array);
const char *trace_print_flags_seq_u64(struct trace_seq *p, const char *delim, unsigned long long flags,
				      const struct trace_print_flags_u64 *flag_array);
const char *trace_print_symbols_seq_u64(struct trace_seq *p, unsigned long long val,
					const struct trace_print_flags_u64 *symbol_array);
const char *trace_print_bitmask_seq(struct trace_seq *p, void *bitmask_ptr, unsigned int bitmask_size);
const char *trace_print_hex_seq(struct trace_seq *p, const unsigned char *buf, int buf_len, bool concatenate);
const char *trace_print_array_seq(struct trace_seq *p, const void *buf, int count, size_t el_size);
const char *trace_print_hex_dump_seq(struct trace_seq *p, const char *prefix_str, int prefix_type, int rowsize,
				     int groupsize, const void *buf, size_t len, bool ascii);

// Trace events as perf events see them.  The largest record a probe may
// hand to perf; the scratch buffer of this CPU's recursion context (none
// when too large or nested too deep), with its register snapshot slot when
// asked; and a record's common header.
#define PERF_MAX_TRACE_SIZE 8192
struct perf_event_attr;
void *perf_trace_buf_alloc(int size, struct pt_regs **regs, int *rctxp);
void perf_trace_buf_update(void *record, u16 type);
// Whether the caller may see raw tracepoint data: -EPERM unless perf is
// left open to all (paranoia below 0) or the caller may monitor.
int perf_allow_tracepoint(struct perf_event_attr *attr);
// The perf side of a generated probe: its tracepoint data is the event
// tagged in its low bit.  Reserve gives the record to fill (none while no
// perf event of this CPU listens), submit hands it over.
inline void *trace_event_perf_data(struct trace_event_call *call)
{
	return reinterpret_cast<void *>(reinterpret_cast<unsigned long>(call) | 1);
}
inline bool trace_event_data_is_perf(void *data)
{
	return reinterpret_cast<unsigned long>(data) & 1;
}
void *perf_trace_event_reserve(struct trace_event_buffer *fbuffer, void *data, unsigned long len);
void perf_trace_event_submit(struct trace_event_buffer *fbuffer);
// The function event to perf: its class's registration (each perf event
// gets a function-tracing client of its own, whose callback hands every
// traced call over), and whether a description is that event.
int perf_ftrace_event_register(struct trace_event_call *call, enum trace_reg type, void *data);
struct ftrace_ops;
void perf_ftrace_function_call(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *ops,
			       struct pt_regs *regs);
bool ftrace_event_is_function(struct trace_event_call *call);
// A tracepoint perf event's filter, in the event filter language (-EEXIST
// once it has one; on the function event, "ip" patterns that choose the
// traced functions), and its freeing with the event.
int ftrace_profile_set_filter(struct perf_event *event, int event_id, const char *filter_str);
void ftrace_profile_free_filter(struct perf_event *event);
__END_DECLS
// clang-format on
