// The tracing core: trace arrays (the global one and named instances),
// the core record layouts, the writers every producer goes through, the
// tracer registry with its option bits, and the "trace" reader.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/cpumask.h>
#include <ovrin/irq_work.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/stdarg.h>
#include <ovrin/trace_events.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <ovrin/workqueue.h>

struct trace_buffer;
struct ring_buffer_iter;
struct seq_file;
struct dentry;
struct file;
struct inode;
struct pt_regs;
struct task_struct;

// --- core records (after the common header) ---

struct ftrace_entry {
	struct trace_entry ent;
	unsigned long ip;
	unsigned long parent_ip;
};

struct ctx_switch_entry {
	struct trace_entry ent;
	unsigned int prev_pid;
	unsigned int next_pid;
	unsigned int next_cpu;
	unsigned char prev_prio;
	unsigned char prev_state;
	unsigned char next_prio;
	unsigned char next_state;
};

struct stack_entry {
	struct trace_entry ent;
	int size;
	unsigned long caller[8];
};

struct userstack_entry {
	struct trace_entry ent;
	unsigned int tgid;
	unsigned long caller[8];
};

struct print_entry {
	struct trace_entry ent;
	unsigned long ip;
	char buf[];
};

struct bprint_entry {
	struct trace_entry ent;
	unsigned long ip;
	const char *fmt;
	u32 buf[];
};

struct bputs_entry {
	struct trace_entry ent;
	unsigned long ip;
	const char *str;
};

struct hwlat_entry {
	struct trace_entry ent;
	u64 duration;
	u64 outer_duration;
	u64 nmi_total_ts;
	struct {
		s64 tv_sec;
		s32 tv_nsec;
	} timestamp;
	unsigned int nmi_count;
	unsigned int seqnum;
	unsigned int count;
};

struct raw_data_entry {
	struct trace_entry ent;
	unsigned int id;
	char buf[];
};

static_assert(sizeof(struct ftrace_entry) == 16, "function record");
static_assert(sizeof(struct ctx_switch_entry) == 24, "switch record");
static_assert(__builtin_offsetof(struct hwlat_entry, nmi_count) == 48, "latency record");

enum trace_flag_type {
	TRACE_FLAG_IRQS_OFF = 0x01,
	TRACE_FLAG_IRQS_NOSUPPORT = 0x02,
	TRACE_FLAG_NEED_RESCHED = 0x04,
	TRACE_FLAG_HARDIRQ = 0x08,
	TRACE_FLAG_SOFTIRQ = 0x10,
	TRACE_FLAG_PREEMPT_RESCHED = 0x20,
	TRACE_FLAG_NMI = 0x40,
};

// --- option bits ---

enum trace_iterator_bits {
	TRACE_ITER_PRINT_PARENT_BIT,
	TRACE_ITER_SYM_OFFSET_BIT,
	TRACE_ITER_SYM_ADDR_BIT,
	TRACE_ITER_VERBOSE_BIT,
	TRACE_ITER_RAW_BIT,
	TRACE_ITER_HEX_BIT,
	TRACE_ITER_BIN_BIT,
	TRACE_ITER_BLOCK_BIT,
	TRACE_ITER_PRINTK_BIT,
	TRACE_ITER_ANNOTATE_BIT,
	TRACE_ITER_USERSTACKTRACE_BIT,
	TRACE_ITER_SYM_USEROBJ_BIT,
	TRACE_ITER_PRINTK_MSGONLY_BIT,
	TRACE_ITER_CONTEXT_INFO_BIT,
	TRACE_ITER_LATENCY_FMT_BIT,
	TRACE_ITER_RECORD_CMD_BIT,
	TRACE_ITER_RECORD_TGID_BIT,
	TRACE_ITER_OVERWRITE_BIT,
	TRACE_ITER_STOP_ON_FREE_BIT,
	TRACE_ITER_IRQ_INFO_BIT,
	TRACE_ITER_MARKERS_BIT,
	TRACE_ITER_EVENT_FORK_BIT,
	TRACE_ITER_PAUSE_ON_TRACE_BIT,
	TRACE_ITER_FUNCTION_BIT,
	TRACE_ITER_FUNC_FORK_BIT,
	TRACE_ITER_STACKTRACE_BIT,
	TRACE_ITER_LAST_BIT,
};

#define TRACE_ITER(b) (1U << TRACE_ITER_##b##_BIT)
#define TRACE_ITER_PRINT_PARENT TRACE_ITER(PRINT_PARENT)
#define TRACE_ITER_SYM_OFFSET TRACE_ITER(SYM_OFFSET)
#define TRACE_ITER_SYM_ADDR TRACE_ITER(SYM_ADDR)
#define TRACE_ITER_VERBOSE TRACE_ITER(VERBOSE)
#define TRACE_ITER_RAW TRACE_ITER(RAW)
#define TRACE_ITER_HEX TRACE_ITER(HEX)
#define TRACE_ITER_BIN TRACE_ITER(BIN)
#define TRACE_ITER_PRINTK TRACE_ITER(PRINTK)
#define TRACE_ITER_ANNOTATE TRACE_ITER(ANNOTATE)
#define TRACE_ITER_SYM_USEROBJ TRACE_ITER(SYM_USEROBJ)
#define TRACE_ITER_PRINTK_MSGONLY TRACE_ITER(PRINTK_MSGONLY)
#define TRACE_ITER_CONTEXT_INFO TRACE_ITER(CONTEXT_INFO)
#define TRACE_ITER_LATENCY_FMT TRACE_ITER(LATENCY_FMT)
#define TRACE_ITER_RECORD_CMD TRACE_ITER(RECORD_CMD)
#define TRACE_ITER_RECORD_TGID TRACE_ITER(RECORD_TGID)
#define TRACE_ITER_OVERWRITE TRACE_ITER(OVERWRITE)
#define TRACE_ITER_IRQ_INFO TRACE_ITER(IRQ_INFO)
#define TRACE_ITER_EVENT_FORK TRACE_ITER(EVENT_FORK)
#define TRACE_ITER_PAUSE_ON_TRACE TRACE_ITER(PAUSE_ON_TRACE)
#define TRACE_ITER_FUNC_FORK TRACE_ITER(FUNC_FORK)
#define TRACE_ITER_STACKTRACE TRACE_ITER(STACKTRACE)
#define TRACE_ITER_SYM_MASK (TRACE_ITER_PRINT_PARENT | TRACE_ITER_SYM_OFFSET | TRACE_ITER_SYM_ADDR)

// The global array's options at start-up ("pause-on-trace" among them:
// a reader of "trace" would otherwise chase writers that never stop).
#define TRACE_DEFAULT_FLAGS 0xdaa301U
// Options only the global array has a file for.
#define TOP_LEVEL_TRACE_FLAGS (TRACE_ITER_PRINTK | TRACE_ITER_PRINTK_MSGONLY | TRACE_ITER_RECORD_CMD)
// Options an instance does not inherit.
#define ZEROED_TRACE_FLAGS (TRACE_ITER_EVENT_FORK | TRACE_ITER_FUNC_FORK)

// Reader flags.
#define TRACE_FILE_LAT_FMT 1
#define TRACE_FILE_ANNOTATE 2
#define TRACE_FILE_TIME_IN_NS 4
// The dump's reader: it runs from an oops or panic and allocates nothing
// (its record copy and format buffer are its own static ones).
#define TRACE_FILE_NO_ALLOC 8

#define TRACE_ARRAY_FL_GLOBAL 1U
#define MAX_TRACER_SIZE 100
// A command name as records show it.
#define TRACE_COMM_LEN 16
#define TRACE_BUF_SIZE_DEFAULT 1441792UL

// --- tracers ---

struct tracer_opt {
	const char *name;
	u32 bit;
};

struct tracer;

struct tracer_flags {
	u32 val;
	struct tracer_opt *opts;
	struct tracer *trace;
};

struct trace_array;

struct tracer {
	const char *name;
	int (*init)(struct trace_array *tr);
	void (*reset)(struct trace_array *tr);
	void (*start)(struct trace_array *tr);
	void (*stop)(struct trace_array *tr);
	int (*update_thresh)(struct trace_array *tr);
	void (*open)(struct trace_iterator *iter);
	void (*pipe_open)(struct trace_iterator *iter);
	void (*close)(struct trace_iterator *iter);
	void (*pipe_close)(struct trace_iterator *iter);
	void (*print_header)(struct seq_file *m);
	enum print_line_t (*print_line)(struct trace_iterator *iter);
	int (*set_flag)(struct trace_array *tr, u32 old_flags, u32 bit, int set);
	int (*flag_changed)(struct trace_array *tr, u32 mask, int set);
	struct tracer *next;
	struct tracer_flags *flags;
	int enabled;
	bool print_max;
	bool allow_instances;
	bool use_max_tr;
	bool noboot;
};

// --- trace arrays ---

struct trace_array_cpu {
	int disabled;
	// -1: no function call is traced on this CPU, -2: all are, else
	// only the task of this pid's.
	int ftrace_ignore_pid;
	unsigned long entries;
	unsigned long skipped_entries;
	// What a capture of the snapshot buffer saw on this CPU.
	u64 preempt_timestamp;
	unsigned long saved_latency;
	unsigned long critical_start;
	unsigned long critical_end;
	char comm[16];
	int pid;
	u32 uid;
	long nice;
	unsigned long policy;
	unsigned long rt_priority;
	// Events on this CPU are dropped (the event pid lists).
	bool ignore_pid;
};

struct array_buffer {
	struct trace_array *tr;
	struct trace_buffer *buffer;
	struct trace_array_cpu *data;
	u64 time_start;
	int cpu;
};

struct trace_option_dentry {
	struct tracer_opt *opt;
	struct tracer_flags *flags;
	struct trace_array *tr;
	struct dentry *entry;
};

struct trace_options {
	struct tracer *tracer;
	struct trace_option_dentry *topts;
};

// Decides per snapshot whether the buffers are swapped (true: swap).
typedef bool (*cond_update_fn_t)(struct trace_array *tr, void *cond_data);

struct cond_snapshot {
	void *cond_data;
	cond_update_fn_t update;
};

struct trace_array {
	struct list_head list;
	char *name;
	struct array_buffer array_buffer;
	struct array_buffer max_buffer;
	bool allocated_snapshot;
	unsigned long max_latency;
	int buffer_disabled;
	int stop_count;
	int clock_id;
	int nr_topts;
	bool clear_trace;
	int buffer_percent;
	struct tracer *current_trace;
	unsigned int trace_flags;
	unsigned char trace_flags_index[32];
	unsigned int flags;
	struct dentry *dir;
	struct dentry *options;
	struct trace_options *topts;
	struct cpumask tracing_cpumask;
	struct cpumask pipe_cpumask;
	struct cond_snapshot *cond_snapshot;
	int ref;
	int trace_ref;
	int time_stamp_abs_ref;
	// Function tracing: the array's client (global_ops for the top
	// array), whether its callback records, its PID lists, probes and
	// module filters waiting for their modules.
	struct ftrace_ops *ops;
	int function_enabled;
	struct trace_pid_list *function_pids;
	struct trace_pid_list *function_no_pids;
	struct list_head func_probes;
	struct list_head mod_trace;
	struct list_head mod_notrace;
	// Trace events: this array's files (newest first), subsystem
	// directories and "events" directory.
	struct list_head events;
	struct list_head systems;
	struct dentry *event_dir;
	// The "ftrace"/"print" event's file: its triggers run on markers.
	struct trace_event_file *trace_marker_file;
	// The event pid lists: "set_event_pid", "set_event_notrace_pid".
	struct trace_pid_list *filtered_pids;
	struct trace_pid_list *filtered_no_pids;
	// The last commands that failed with an explanation, oldest first.
	struct list_head err_log;
	int n_err_log_entries;
	// "tracing_max_latency" and the two steps that tell its watchers of
	// a new maximum (interrupt work, then work on "tr_max_lat_wq").
	struct dentry *d_max_latency;
	struct work_struct fsnotify_work;
	struct irq_work fsnotify_irqwork;
};

// The full state of a "trace" reader beyond what renderers see lives in
// this wrapper; the renderers get its first member.
struct trace_reader {
	struct trace_iterator iter;
	struct tracer *trace;
	struct array_buffer *array_buffer;
	struct ring_buffer_iter *buffer_iter[NR_CPUS];
	struct cpumask started;
	bool snapshot;
	// The reader stopped its array ("pause-on-trace") and restarts it.
	bool paused;
	int cpu_file;
	int leftover;
	loff_t pos;
	long idx;
	void *temp;
	unsigned temp_size;
};

// A set of pids, one bit each below pid_max.
struct trace_pid_list {
	int pid_max;
	unsigned long *pids;
};

// Splits writes into blank-separated words; cont: the last write ended
// inside a word, which the next one continues.
struct trace_parser {
	bool cont;
	char *buffer;
	unsigned idx;
	unsigned size;
};

// The longest pid word (a word is shorter than 128 characters).
#define PID_BUF_SIZE 127

inline bool trace_parser_loaded(struct trace_parser *parser)
{
	return parser->idx != 0;
}

inline bool trace_parser_cont(struct trace_parser *parser)
{
	return parser->cont;
}

inline void trace_parser_clear(struct trace_parser *parser)
{
	parser->cont = false;
	parser->idx = 0;
}

__BEGIN_DECLS
extern struct trace_array global_trace;
extern struct list_head ftrace_trace_arrays;
extern struct mutex trace_types_lock;
extern int tracing_disabled;
extern bool ring_buffer_expanded;
extern unsigned long trace_buf_size;
extern bool allocate_snapshot;
extern struct tracer *trace_types;
extern struct tracer nop_trace;
extern struct tracer function_trace;
extern const char *const trace_options[];
extern bool tracer_options_updated;

// The function tracer and its arrays' clients and files.
int init_function_trace(void);
int ftrace_allocate_ftrace_ops(struct trace_array *tr);
void ftrace_free_ftrace_ops(struct trace_array *tr);
int ftrace_create_function_files(struct trace_array *tr, struct dentry *parent);
void ftrace_destroy_function_files(struct trace_array *tr);

// Pid lists and the word parser.
bool trace_find_filtered_pid(struct trace_pid_list *filtered_pids, pid_t search_pid);
bool trace_ignore_this_task(struct trace_pid_list *filtered_pids, struct trace_pid_list *filtered_no_pids,
			    struct task_struct *task);
void trace_filter_add_remove_task(struct trace_pid_list *pid_list, struct task_struct *self, struct task_struct *task);
void *trace_pid_next(struct trace_pid_list *pid_list, void *v, loff_t *pos);
void *trace_pid_start(struct trace_pid_list *pid_list, loff_t *pos);
int trace_pid_show(struct seq_file *m, void *v);
void trace_free_pid_list(struct trace_pid_list *pid_list);
int trace_pid_write(struct trace_pid_list *filtered_pids, struct trace_pid_list **new_pid_list,
		    user_ptr<const char> ubuf, size_t cnt);
// The same with the caller's parser and, with partial_pid, a word the
// write ends inside counted at once and kept in the parser: a next write
// that goes on with it replaces that pid (noted in *partial_pid, -1 for
// none) by the whole word's.
int trace_pid_write_parser(struct trace_pid_list *filtered_pids, struct trace_pid_list **new_pid_list,
			   user_ptr<const char> ubuf, size_t cnt, struct trace_parser *parser, int *partial_pid);
int trace_parser_get_init(struct trace_parser *parser, int size);
void trace_parser_put(struct trace_parser *parser);
ssize_t trace_get_user(struct trace_parser *parser, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos);
// Line commands: the words of one line given to createfn (nothing for a
// line without words); its result, or -ENOMEM.
int trace_run_command(const char *buf, int (*createfn)(int argc, char **argv));
// A write of line commands: lines cut at newlines, "#" to the line's end
// dropped, each run as trace_run_command runs it; count, the first
// non-zero result, -EINVAL for a line of 4095 bytes or more, -EFAULT or
// -ENOMEM.
ssize_t trace_parse_run_command(struct file *file, user_ptr<const char> buffer, size_t count, loff_t *ppos,
				int (*createfn)(int argc, char **argv));

// Arrays and instances.
struct trace_array *trace_array_get_by_name(const char *name);
int trace_array_destroy(struct trace_array *tr);
void trace_array_put(struct trace_array *tr);
void __trace_array_put(struct trace_array *tr);
int trace_array_get(struct trace_array *tr);
// The array whose function set ops is, referenced, found by the list of
// arrays without reading ops; null once no array has it (an instance's
// removal frees its set before it takes its files away).
struct trace_array *trace_array_get_by_ops(const struct ftrace_ops *ops);
struct trace_array *trace_array_find(const char *name);
struct trace_array *trace_array_find_get(const char *name);
int tracing_check_open_get_tr(struct trace_array *tr);
int instance_mkdir(const char *name);
// Makes an instance's directory under "instances" once that exists.
int trace_array_create_dir(struct trace_array *tr);
// Makes an array's files in d (the tracefs root for none); event_mutex
// held, as the event files are made too.
void init_tracer_tracefs(struct trace_array *tr, struct dentry *d);
int instance_rmdir(const char *name);
int allocate_trace_buffers(struct trace_array *tr, unsigned long size);
void tracer_tracing_on(struct trace_array *tr);
void tracer_tracing_off(struct trace_array *tr);
bool tracer_tracing_is_on(struct trace_array *tr);
void tracing_on(void);
int tracing_is_on(void);
bool tracing_is_enabled(void);
int tracing_is_disabled(void);
void tracing_stop_tr(struct trace_array *tr);
void tracing_start_tr(struct trace_array *tr);
void tracing_stop(void);
void tracing_start(void);
bool is_tracing_stopped(void);
int tracing_resize_ring_buffer(struct trace_array *tr, unsigned long size, int cpu);
int __tracing_resize_ring_buffer(struct trace_array *tr, unsigned long size, int cpu);
int tracing_update_buffers(void);
void tracing_reset_online_cpus(struct array_buffer *buf);
void tracing_reset_cpu(struct array_buffer *buf, int cpu);
int tracing_set_cpumask(struct trace_array *tr, const struct cpumask *mask);
int tracing_set_clock(struct trace_array *tr, const char *name);
int tracing_set_time_stamp_abs(struct trace_array *tr, bool on);
u64 ftrace_now(int cpu);
u64 buffer_ftrace_now(struct array_buffer *buf, int cpu);
void get_total_entries(struct array_buffer *buf, unsigned long *total, unsigned long *entries);
unsigned long trace_total_entries(struct trace_array *tr);
unsigned long trace_total_entries_cpu(struct trace_array *tr, int cpu);

// Control files.  A per-CPU file carries its CPU + 1 in i_rdev.
extern unsigned long tracing_thresh;
int tracing_open_generic(struct inode *inode, struct file *filp);
int tracing_open_generic_tr(struct inode *inode, struct file *filp);
int tracing_release_generic_tr(struct inode *inode, struct file *filp);
int tracing_get_cpu(struct inode *inode);
struct dentry *trace_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				 const struct file_operations *fops);
struct dentry *trace_create_cpu_file(const char *name, umode_t mode, struct dentry *parent, void *data, long cpu,
				     const struct file_operations *fops);
// The clock names, the array's in brackets, and a newline.
void trace_clock_list(struct seq_file *m, struct trace_array *tr);
bool trace_clock_in_ns(struct trace_array *tr);
ssize_t tracing_mark_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos);
ssize_t tracing_mark_raw_write(struct file *filp, user_ptr<const char> ubuf, size_t cnt, loff_t *ppos);
// Start-up: the tracer "ftrace=" named until it registers, the options
// of "trace_options=" and the clock of "trace_clock=" applied to the
// global array; the console-print iterator "tp_printk" asks for.
extern char *default_bootup_tracer;
void apply_trace_boot_options(void);
void apply_trace_boot_clock(void);
void tracepoint_printk_boot(void);

// The "enable_event" and "disable_event" function commands.
int register_event_cmds(void);

// Prints a sequence's text (at most 1000 characters) to the console at
// emergency level and empties it.
void trace_printk_seq(struct trace_seq *s);
// Hooks the dump on the panic and die chains.
void trace_dump_notifiers_init(void);

// The error log: loc names where, errs[type] what, pos where in cmd.
void tracing_log_err(struct trace_array *tr, const char *loc, const char *cmd, const char *const *errs, u8 type,
		     u8 pos);
unsigned int err_pos(char *cmd, const char *str);
void clear_tracing_err_log(struct trace_array *tr);
extern const struct file_operations tracing_entries_fops, tracing_err_log_fops, tracing_total_entries_fops,
	tracing_free_buffer_fops, tracing_mark_fops, tracing_mark_raw_fops, trace_clock_fops, rb_simple_fops,
	trace_time_stamp_mode_fops, buffer_percent_fops, tracing_cpumask_fops, tracing_max_lat_fops,
	tracing_thresh_fops, tracing_readme_fops, tracing_dyn_info_fops, snapshot_fops, snapshot_raw_fops,
	tracing_pipe_fops, tracing_buffers_fops, tracing_stats_fops;

// Events' records: the per-CPU staging page for records likely to be
// discarded, and printing records to the console.
extern struct mutex event_mutex;
// Where an event's record goes for its conditional triggers while its
// array is not recording (one page, overwritten, never read).
extern struct trace_buffer *temp_buffer;
extern int tracepoint_printk;
extern struct trace_iterator *tracepoint_print_iter;
struct ctl_table;
void trace_buffered_event_enable(void);
void trace_buffered_event_disable(void);
struct ring_buffer_event *trace_event_buffer_lock_reserve(struct trace_buffer **current_rb,
							  struct trace_event_file *trace_file, int type,
							  unsigned long len, unsigned long flags, int pc);
void trace_event_buffer_commit(struct trace_event_buffer *fbuffer);
// Commits a reservation or this CPU's staging page.
void __buffer_unlock_commit(struct trace_buffer *buffer, struct ring_buffer_event *event);
void __trace_event_discard_commit(struct trace_buffer *buffer, struct ring_buffer_event *event);
int tracepoint_printk_sysctl(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
// A reserved record's body and length, on this CPU's staging page or not.
void *trace_event_record(struct ring_buffer_event *event, unsigned int *size);
// Exports: consumers outside the trace buffers, each handed the records of
// the kinds its flags ask for (function records, events' records before
// any filter, text markers) as they are written, in the writer's context.
// The list is newest first; a static switch per kind counts the exports
// that want it.  register_ftrace_export: 0, or -1 for an export without
// write; unregister_ftrace_export: 0, or -1 for one not registered.
#define TRACE_EXPORT_FUNCTION 1
#define TRACE_EXPORT_EVENT 2
#define TRACE_EXPORT_MARKER 4
struct trace_export {
	struct trace_export *next;
	void (*write)(struct trace_export *export_, const void *entry, unsigned int size);
	int flags;
};
int register_ftrace_export(struct trace_export *export_);
int unregister_ftrace_export(struct trace_export *export_);
void ftrace_exports(struct ring_buffer_event *event, int flag);
extern struct static_key_false trace_function_exports_enabled, trace_event_exports_enabled,
	trace_marker_exports_enabled;
// Event filters and PID filtering, as the record writers ask them.
int filter_match_preds(struct event_filter *filter, void *rec);
bool trace_event_ignore_this_pid(struct trace_event_file *trace_file);

// Snapshots: the spare buffer swapped with the main one.
int tracing_alloc_snapshot_instance(struct trace_array *tr);
int tracing_alloc_snapshot(void);
void free_snapshot(struct trace_array *tr);
void tracing_snapshot(void);
void tracing_snapshot_alloc(void);
void tracing_snapshot_instance(struct trace_array *tr);
void tracing_snapshot_instance_cond(struct trace_array *tr, void *cond_data);
void tracing_snapshot_cond(struct trace_array *tr, void *cond_data);
int tracing_snapshot_cond_enable(struct trace_array *tr, void *cond_data, cond_update_fn_t update);
int tracing_snapshot_cond_disable(struct trace_array *tr);
void *tracing_cond_snapshot_data(struct trace_array *tr);
// Capture steps of latency tracers; interrupts disabled.
void update_max_tr(struct trace_array *tr, struct task_struct *tsk, int cpu, void *cond_data);
void update_max_tr_single(struct trace_array *tr, struct task_struct *tsk, int cpu);
// Announces a new maximum latency to watchers of "tracing_max_latency".
void latency_fsnotify(struct trace_array *tr);
// Prepares the announcement of an array; stops what is pending of it.
void trace_create_maxlat_file(struct trace_array *tr, struct dentry *d);
void trace_maxlat_stop(struct trace_array *tr);

// Writing records.
unsigned int tracing_gen_ctx_flags(unsigned long irqflags, unsigned long pc);
void tracing_generic_entry_update(struct trace_entry *entry, unsigned short type, unsigned long flags, int pc);
struct ring_buffer_event *trace_buffer_lock_reserve(struct trace_buffer *buffer, int type, unsigned long len,
						    unsigned long flags, int pc);
void trace_buffer_unlock_commit_regs(struct trace_array *tr, struct trace_buffer *buffer,
				     struct ring_buffer_event *event, unsigned long flags, int pc,
				     struct pt_regs *regs);
void trace_buffer_unlock_commit_nostack(struct trace_buffer *buffer, struct ring_buffer_event *event);
void trace_function(struct trace_array *tr, unsigned long ip, unsigned long parent_ip, unsigned long flags, int pc);
void __trace_stack(struct trace_array *tr, unsigned long flags, int skip, int pc);
void ftrace_trace_stack(struct trace_array *tr, struct trace_buffer *buffer, unsigned long flags, int skip, int pc,
			struct pt_regs *regs);
void trace_dump_stack(int skip);
int __trace_puts(unsigned long ip, const char *str, int size);
int __trace_bputs(unsigned long ip, const char *str);
int trace_vbprintk(unsigned long ip, const char *fmt, va_list args);
int trace_vprintk(unsigned long ip, const char *fmt, va_list args);
__printf(3, 4) int trace_array_printk(struct trace_array *tr, unsigned long ip, const char *fmt, ...);
int trace_array_vprintk(struct trace_array *tr, unsigned long ip, const char *fmt, va_list args);
int trace_array_init_printk(struct trace_array *tr);
void trace_printk_init_buffers(void);
// The per-CPU room of kernel stack records (start-up): 0 or -ENOMEM.
int alloc_ftrace_stacks(void);

// The registry and options.
int register_tracer(struct tracer *type);
int tracing_set_tracer(struct trace_array *tr, const char *buf);
int tracer_init(struct tracer *t, struct trace_array *tr);
int set_tracer_flag(struct trace_array *tr, unsigned int mask, int enabled);
int trace_set_options(struct trace_array *tr, char *option);
int __set_tracer_option(struct trace_array *tr, struct tracer_flags *tracer_flags, struct tracer_opt *opts, int neg);
int trace_keep_overwrite(struct tracer *tracer, u32 mask, int set);
// Every registered tracer's option files on an array with a directory
// (trace_types_lock held).
void __update_tracer_options(struct trace_array *tr);
// The option files of a tracer registered late (trace_types_lock held).
void add_tracer_options(struct trace_array *tr, struct tracer *t);

// Command names and thread groups of recorded pids.  A commit sets this
// CPU's trace_taskinfo_save; recording the tasks seen clears it.
#define TRACE_RECORD_CMDLINE 1
#define TRACE_RECORD_TGID 2
extern bool trace_taskinfo_save[NR_CPUS];
extern int *tgid_map;
extern int tgid_map_max;
void trace_find_cmdline(int pid, char comm[]);
void __trace_find_cmdline(int pid, char comm[]);
int trace_find_tgid(int pid);
int *trace_find_tgid_ptr(int pid);
void tracing_record_taskinfo(struct task_struct *task, int flags);
void tracing_record_taskinfo_sched_switch(struct task_struct *prev, struct task_struct *next, int flags);
void tracing_record_cmdline(struct task_struct *task);
void tracing_record_tgid(struct task_struct *task);
int trace_create_savedcmd(void);
extern const struct file_operations tracing_saved_cmdlines_fops, tracing_saved_cmdlines_size_fops,
	tracing_saved_tgids_fops;
// Requests for command names and thread-group ids from the scheduler's
// switches: the probe is attached while any is outstanding.
extern int sched_cmdline_ref, sched_tgid_ref;
void tracing_start_cmdline_record(void);
void tracing_stop_cmdline_record(void);
void tracing_start_tgid_record(void);
void tracing_stop_tgid_record(void);
// Makes sure the thread-group map exists: 0 or -ENOMEM.
int trace_alloc_tgid_map(void);

// What the option bits switch elsewhere: events' command and thread-group
// recording and the follow-fork hooks of event and function PID filters,
// and the print-format registry's switch.
void trace_event_enable_cmd_record(bool enable);
void trace_event_enable_tgid_record(bool enable);
void trace_event_follow_fork(struct trace_array *tr, bool enable);
void ftrace_pid_follow_fork(struct trace_array *tr, bool enable);
void trace_printk_control(bool enabled);
// Binary and text debugging prints (nothing while switched off).
extern int trace_printk_enabled;
int __trace_bprintk(unsigned long ip, const char *fmt, ...);
int __ftrace_vbprintk(unsigned long ip, const char *fmt, va_list ap);
int __trace_printk(unsigned long ip, const char *fmt, ...);
int __ftrace_vprintk(unsigned long ip, const char *fmt, va_list ap);
void trace_printk_hold_formats(const char **start, const char **end);
extern const struct file_operations ftrace_formats_fops;
// The image's tables of binary-print formats and of tracepoint strings,
// both listed in "printk_formats".
extern const char *__start___trace_bprintk_fmt[], *__stop___trace_bprintk_fmt[];
extern const char *const __start___tracepoint_str[], *const __stop___tracepoint_str[];
// Starts or stops command-name recording for the print family, once its
// buffers exist.
void trace_printk_start_stop_comm(int enabled);

// Core records' output.
int seq_print_ip_sym(struct trace_seq *s, unsigned long ip, unsigned long sym_flags);
int trace_print_context(struct trace_iterator *iter);
int trace_print_lat_context(struct trace_iterator *iter);
int trace_print_lat_fmt(struct trace_seq *s, struct trace_entry *entry);
char trace_find_mark(unsigned long long d);
int init_events(void);
enum print_line_t trace_raw_output_prep(struct trace_iterator *iter, struct trace_event *trace_event);
enum print_line_t trace_print_bputs_msg_only(struct trace_iterator *iter);
enum print_line_t trace_print_bprintk_msg_only(struct trace_iterator *iter);
enum print_line_t trace_print_printk_msg_only(struct trace_iterator *iter);

// Reading.
struct trace_entry *trace_find_next_entry_inc(struct trace_iterator *iter);
struct trace_entry *trace_find_next_entry(struct trace_iterator *iter, int *ent_cpu, u64 *ent_ts);
int trace_empty(struct trace_iterator *iter);
enum print_line_t print_trace_line(struct trace_iterator *iter);
void trace_default_header(struct seq_file *m);
void print_trace_header(struct seq_file *m, struct trace_iterator *iter);
void trace_latency_header(struct seq_file *m);
void tracing_iter_reset(struct trace_iterator *iter, int cpu);
struct trace_reader *trace_reader_open(struct trace_array *tr);
// A reader of buf (the spare buffer for a snapshot), of one CPU or all (-1).
struct trace_reader *trace_reader_open_buf(struct trace_array *tr, struct array_buffer *buf, bool snapshot,
					   int cpu_file);
int resize_buffer_duplicate_size(struct array_buffer *trace_buf, struct array_buffer *size_buf, int cpu);
int tracing_open(struct inode *inode, struct file *file);
int tracing_release(struct inode *inode, struct file *file);
loff_t tracing_lseek(struct file *file, loff_t offset, int whence);
ssize_t tracing_write_stub(struct file *file, user_ptr<const char> ubuf, size_t count, loff_t *ppos);
extern const struct file_operations tracing_fops;
void trace_reader_close(struct trace_reader *r);
__END_DECLS

// A string that trace records name by its address (a tracepoint's
// argument): kept in the image's table of tracepoint strings, so that a
// reader of raw records finds its text in "printk_formats".
#define tracepoint_string(str)                                                                                     \
	({                                                                                                         \
		static const char *const tracepoint_str_ __attribute__((used, section("__tracepoint_str"))) = str; \
		tracepoint_str_;                                                                                   \
	})

// A binary print into the trace buffer.  The format is read through its
// entry in the table of print formats, which a module's loader points at
// the copy it keeps.
#define trace_printk(fmt, ...)                                                                                   \
	({                                                                                                       \
		static const char *trace_printk_fmt_ __attribute__((used, section("__trace_printk_fmt"))) = fmt; \
		__trace_bprintk(({                                                                               \
					__label__ here_;                                                         \
		here_:                                                                                           \
					reinterpret_cast<unsigned long>(&&here_);                                \
				}),                                                                              \
				trace_printk_fmt_ __VA_OPT__(, ) __VA_ARGS__);                                   \
	})

// Whether an event's writer drops this record before reserving it: the
// event is held but silent (soft mode), or this CPU's task is filtered out.
// Triggers that need no record run here, even for a silent event.
inline bool trace_trigger_soft_disabled(struct trace_event_file *file)
{
	unsigned long eflags = READ_ONCE(file->flags);
	if (!(eflags & EVENT_FILE_FL_TRIGGER_COND)) {
		if (eflags & EVENT_FILE_FL_TRIGGER_MODE)
			event_triggers_call(file, nullptr, nullptr);
		if (eflags & EVENT_FILE_FL_SOFT_DISABLED)
			return true;
		if (eflags & EVENT_FILE_FL_PID_FILTER)
			return trace_event_ignore_this_pid(file);
	}
	return false;
}
