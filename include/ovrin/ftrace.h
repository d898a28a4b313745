// The function tracer: what the panic path and the symbol table ask of
// it, and the profiling call sites of the image and of modules, each
// recorded and turned into a no-operation that tracing can switch back
// into a call.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rcupdate.h>
#include <ovrin/types.h>

struct module;
struct ftrace_ops;
struct pt_regs;

// A tracing callback: the site's address, the traced function's return
// address, the client, and the register frame (null from ftrace_caller).
typedef void (*ftrace_func_t)(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *op, struct pt_regs *regs);

// The word a site holds while its function is not traced: pop {lr}, which
// undoes the prologue's push {lr}.
#define ARM_MCOUNT_NOP 0xe8bd4000u
#define MCOUNT_INSN_SIZE 4

// One call site: the address of its bl, a reference count (bits 0-22)
// with state flags above, and the module that owns it (null: the image).
struct dyn_arch_ftrace {
	struct module *mod;
};

struct dyn_ftrace {
	unsigned long ip;
	unsigned long flags;
	struct dyn_arch_ftrace arch;
};

#define FTRACE_FL_ENABLED (1UL << 31)
#define FTRACE_FL_REGS (1UL << 30)
#define FTRACE_FL_REGS_EN (1UL << 29)
#define FTRACE_FL_TRAMP (1UL << 28)
#define FTRACE_FL_TRAMP_EN (1UL << 27)
#define FTRACE_FL_IPMODIFY (1UL << 26)
#define FTRACE_FL_DISABLED (1UL << 25)
#define FTRACE_FL_DIRECT (1UL << 24)
#define FTRACE_FL_DIRECT_EN (1UL << 23)
#define FTRACE_REF_MAX ((1UL << 23) - 1)

// What the last site update was doing, for the report.
enum ftrace_bug_type {
	FTRACE_BUG_UNKNOWN,
	FTRACE_BUG_INIT,
	FTRACE_BUG_NOP,
	FTRACE_BUG_CALL,
	FTRACE_BUG_UPDATE,
};

// A set of site addresses: 2^size_bits buckets, an address's bucket the
// top size_bits bits of ip * 0x61C88647.  Flag FTRACE_HASH_FL_MOD: a
// module filter waits for its module (the set then matches nothing).
struct ftrace_func_entry {
	struct hlist_node hlist;
	unsigned long ip;
	unsigned long direct;
};

struct ftrace_hash {
	unsigned long size_bits;
	struct hlist_head *buckets;
	unsigned long count;
	unsigned long flags;
	struct rcu_head rcu;
};

#define FTRACE_HASH_FL_MOD (1UL << 0)
// The longest word a filter file takes.
#define FTRACE_BUFF_MAX 226
#define FTRACE_HASH_DEFAULT_BITS 10
#define FTRACE_HASH_MAX_BITS 12

struct ftrace_ops_hash {
	struct ftrace_hash *notrace_hash;
	struct ftrace_hash *filter_hash;
	struct mutex regex_lock;
};

// A function-tracing client: its callback and the functions it wants
// (filter: none means all) and refuses (notrace).
struct ftrace_ops {
	ftrace_func_t func;
	struct ftrace_ops *next;
	unsigned long flags;
	void *private_data;
	ftrace_func_t saved_func;
	struct ftrace_ops_hash local_hash;
	struct ftrace_ops_hash *func_hash;
	struct ftrace_ops_hash old_hash;
	unsigned long trampoline;
	unsigned long trampoline_size;
	struct list_head list;
};

enum {
	FTRACE_OPS_FL_ENABLED = 1UL << 0,
	FTRACE_OPS_FL_DYNAMIC = 1UL << 1,
	FTRACE_OPS_FL_SAVE_REGS = 1UL << 2,
	FTRACE_OPS_FL_SAVE_REGS_IF_SUPPORTED = 1UL << 3,
	FTRACE_OPS_FL_RECURSION_SAFE = 1UL << 4,
	FTRACE_OPS_FL_STUB = 1UL << 5,
	FTRACE_OPS_FL_INITIALIZED = 1UL << 6,
	FTRACE_OPS_FL_DELETED = 1UL << 7,
	FTRACE_OPS_FL_ADDING = 1UL << 8,
	FTRACE_OPS_FL_REMOVING = 1UL << 9,
	FTRACE_OPS_FL_MODIFYING = 1UL << 10,
	FTRACE_OPS_FL_ALLOC_TRAMP = 1UL << 11,
	FTRACE_OPS_FL_IPMODIFY = 1UL << 12,
	FTRACE_OPS_FL_PID = 1UL << 13,
	FTRACE_OPS_FL_RCU = 1UL << 14,
	FTRACE_OPS_FL_TRACE_ARRAY = 1UL << 15,
	FTRACE_OPS_FL_PERMANENT = 1UL << 16,
	FTRACE_OPS_FL_DIRECT = 1UL << 17,
};

// Commands of a code update.
enum {
	FTRACE_UPDATE_CALLS = 1 << 0,
	FTRACE_DISABLE_CALLS = 1 << 1,
	FTRACE_UPDATE_TRACE_FUNC = 1 << 2,
	FTRACE_START_FUNC_RET = 1 << 3,
	FTRACE_STOP_FUNC_RET = 1 << 4,
	FTRACE_MAY_SLEEP = 1 << 5,
};

// What a record's site needs.
enum {
	FTRACE_UPDATE_IGNORE,
	FTRACE_UPDATE_MAKE_CALL,
	FTRACE_UPDATE_MODIFY_CALL,
	FTRACE_UPDATE_MAKE_NOP,
};

// The task's recursion bits: the function tracer's per context (NMI,
// hard interrupt, soft interrupt, normal) from 0 with its transition bit
// 4; the clients' dispatcher's from 5 with transition 9.
#define TRACE_FTRACE_BIT 0
#define TRACE_FTRACE_TRANSITION_BIT 4
#define TRACE_LIST_START 5
#define TRACE_LIST_TRANSITION_BIT 9
// A task changing a probe's set: no probe fires on its own calls.
#define TRACE_PROBE_WRITER_BIT 10

// One group of records: 2^order pages, index of them in use, sorted.
struct ftrace_page {
	struct ftrace_page *next;
	struct dyn_ftrace *records;
	int index;
	int order;
};

// Records per 4096-byte page.
#define FTRACE_RECS_PER_PAGE (4096 / sizeof(struct dyn_ftrace))

// ftrace_dump's modes.
enum ftrace_dump_mode {
	DUMP_NONE,
	DUMP_ALL,
	DUMP_ORIG,
};

__BEGIN_DECLS
// Prints the trace buffers to the console (consuming them) and leaves
// recording off.
void ftrace_dump(enum ftrace_dump_mode oops_dump_mode);
// What an oops or panic dumps ("ftrace_dump_on_oops"); whether a warning
// stops recording ("traceoff_on_warning").
extern enum ftrace_dump_mode ftrace_dump_on_oops;
extern int __disable_trace_on_warning;
// Called by the warning path.
void disable_trace_on_warning(void);
// Stops recording, so the trace ends where the trouble began.
void tracing_off(void);
// The trampoline symbol holding addr, if any.
const char *ftrace_mod_address_lookup(unsigned long addr, unsigned long *size, unsigned long *off, char **modname,
				      char *sym);
// The symnum-th trampoline as a symbol; negative past the end.
int ftrace_mod_get_kallsym(unsigned int symnum, unsigned long *value, char *type, char *name, char *module_name,
			   int *exported);
int is_ftrace_trampoline(unsigned long addr);
// A module's profiling call sites ("__mcount_loc"): recorded while it is
// unformed, patched for active tracers when it comes, dropped when it
// goes (or, within a freed range, when its init area goes).
void ftrace_module_init(struct module *mod);
void ftrace_module_enable(struct module *mod);
void ftrace_release_mod(struct module *mod);
void ftrace_free_mem(struct module *mod, void *start, void *end);

// The image's site table.  As linked, each word is its site's distance
// from the one before (the first from 0) in words; start-up turns them
// into addresses, in place, before anything reads them (at most once).
extern unsigned long __start_mcount_loc[], __stop_mcount_loc[];
void ftrace_expand_mcount_table(void);
// Set once the table holds addresses: by the expansion, or by the
// uImage's start-up, which writes them straight from its stored form.
extern bool ftrace_mcount_table_expanded;
// Records one table's sites and turns each into the no-operation: 0 or
// -ENOMEM.
int ftrace_process_locs(struct module *mod, unsigned long *start, unsigned long *end);
// The site of a record overlapping [start, end], or 0; a function's first
// byte finds the function's site.
unsigned long ftrace_location_range(unsigned long start, unsigned long end);
unsigned long ftrace_location(unsigned long ip);
int ftrace_text_reserved(const void *start, const void *end);
// The report of a failed site update; tracing is then off for good.
void ftrace_bug(int err, struct dyn_ftrace *rec);
void ftrace_kill(void);
int ftrace_is_dead(void);
extern int ftrace_disabled;
extern enum ftrace_bug_type ftrace_bug_type;
extern unsigned long ftrace_update_tot_cnt;
extern unsigned long ftrace_number_of_pages;
extern unsigned long ftrace_number_of_groups;

// The processor's side: writing a site.
int ftrace_modify_code(unsigned long pc, unsigned long old, unsigned long new_insn, bool validate);
int ftrace_make_nop(struct module *mod, struct dyn_ftrace *rec, unsigned long addr);
int ftrace_make_call(struct dyn_ftrace *rec, unsigned long addr);
int ftrace_modify_call(struct dyn_ftrace *rec, unsigned long old_addr, unsigned long addr);
int ftrace_arch_code_modify_prepare(void);
int ftrace_arch_code_modify_post_process(void);
int ftrace_dyn_arch_init(void);
// The callback both entry points call, written at ftrace_call and
// ftrace_regs_call (unchecked); 0.
int ftrace_update_ftrace_func(ftrace_func_t func);
// Carries out a tracing command with interrupts off.
void arch_ftrace_update_code(int command);

// The entry code: the entry points of converted sites, the patchable
// calls inside them (labels, not functions), and the callback that does
// nothing.
void ftrace_regs_caller(void);
void ftrace_call(void);
void ftrace_regs_call(void);
void ftrace_stub(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *op, struct pt_regs *regs);

// The clients' side: the client the entry code hands to the callback,
// and bringing every site and the callback up to date with a command.
extern struct ftrace_ops *function_trace_op;
// The registered clients, ending with (and while none is registered,
// being) ftrace_list_end.
extern struct ftrace_ops *ftrace_ops_list;
extern struct ftrace_ops ftrace_list_end;

// A walk over every record: null when there is none (left).
struct ftrace_rec_iter;
struct ftrace_rec_iter *ftrace_rec_iter_start(void);
struct ftrace_rec_iter *ftrace_rec_iter_next(struct ftrace_rec_iter *iter);
struct dyn_ftrace *ftrace_rec_iter_record(struct ftrace_rec_iter *iter);
void ftrace_modify_all_code(int command);

// Clients.
extern struct mutex ftrace_lock;
extern struct ftrace_page *ftrace_pages_start;
extern struct ftrace_page *ftrace_pages;
extern struct ftrace_ops global_ops;
extern struct ftrace_hash empty_hash;
extern ftrace_func_t ftrace_trace_function;
extern int ftrace_enabled;
extern int ftrace_start_up;
void ftrace_ops_init(struct ftrace_ops *ops);
int register_ftrace_function(struct ftrace_ops *ops);
int unregister_ftrace_function(struct ftrace_ops *ops);
void ftrace_ops_set_global_filter(struct ftrace_ops *ops);
int ftrace_set_filter(struct ftrace_ops *ops, unsigned char *buf, int len, int reset);
int ftrace_set_notrace(struct ftrace_ops *ops, unsigned char *buf, int len, int reset);
int ftrace_set_filter_ip(struct ftrace_ops *ops, unsigned long ip, int remove, int reset);
void ftrace_free_filter(struct ftrace_ops *ops);
bool ftrace_ops_test(struct ftrace_ops *ops, unsigned long ip, void *regs);
ftrace_func_t ftrace_ops_get_func(struct ftrace_ops *ops);
void ftrace_ops_list_func(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *op, struct pt_regs *regs);
void ftrace_ops_assist_func(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *op, struct pt_regs *regs);
void update_ftrace_function(void);
int ftrace_startup(struct ftrace_ops *ops, int command);
int ftrace_shutdown(struct ftrace_ops *ops, int command);
void ftrace_startup_enable(int command);
int ftrace_check_record(struct dyn_ftrace *rec, bool enable, bool update);
int ftrace_test_record(struct dyn_ftrace *rec, bool enable);
int ftrace_update_record(struct dyn_ftrace *rec, bool enable);
unsigned long ftrace_get_addr_new(struct dyn_ftrace *rec);
unsigned long ftrace_get_addr_curr(struct dyn_ftrace *rec);
void ftrace_replace_code(int mod_flags);
void ftrace_run_update_code(int command);

// Address sets.
struct ftrace_hash *alloc_ftrace_hash(int size_bits);
int add_hash_entry(struct ftrace_hash *hash, unsigned long ip);
struct ftrace_func_entry *ftrace_lookup_ip(struct ftrace_hash *hash, unsigned long ip);
void remove_hash_entry(struct ftrace_hash *hash, struct ftrace_func_entry *entry);
void free_hash_entry(struct ftrace_hash *hash, struct ftrace_func_entry *entry);
void free_ftrace_hash(struct ftrace_hash *hash);
void free_ftrace_hash_rcu(struct ftrace_hash *hash);
struct ftrace_hash *alloc_and_copy_ftrace_hash(int size_bits, struct ftrace_hash *hash);
bool ftrace_hash_empty(struct ftrace_hash *hash);
int match_records(struct ftrace_hash *hash, char *func, int len, char *mod);
int ftrace_hash_move_and_update_ops(struct ftrace_ops *ops, struct ftrace_hash **orig_hash, struct ftrace_hash *hash,
				    int enable);

// Trace arrays' clients and their PID filtering.
struct trace_array;
void ftrace_init_trace_array(struct trace_array *tr);
void ftrace_init_global_array_ops(struct trace_array *tr);
void ftrace_init_array_ops(struct trace_array *tr, ftrace_func_t func);
void ftrace_reset_array_ops(struct trace_array *tr);
bool ftrace_pids_enabled(struct ftrace_ops *ops);
void ftrace_pid_func(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *op, struct pt_regs *regs);
void ftrace_update_pid_func(void);
void ftrace_clear_pids(struct trace_array *tr);
struct dentry;
void ftrace_init_tracefs(struct trace_array *tr, struct dentry *d_tracer);
#define FTRACE_PID_IGNORE (-1)
#define FTRACE_PID_TRACE (-2)

// Filter-file commands (function:command:parameter words) and the
// words cached for modules not loaded yet.
struct ftrace_func_command {
	struct list_head list;
	const char *name;
	int (*func)(struct trace_array *tr, struct ftrace_hash *hash, char *func, char *cmd, char *params, int enable);
};

struct ftrace_mod_load {
	struct list_head list;
	char *func;
	char *module;
	int enable;
};

int register_ftrace_command(struct ftrace_func_command *cmd);
int unregister_ftrace_command(struct ftrace_func_command *cmd);
int ftrace_mod_cmd_init(void);
void ftrace_create_filter_files(struct ftrace_ops *ops, struct dentry *parent);
void ftrace_destroy_filter_files(struct ftrace_ops *ops);
void ftrace_init_tracefs_toplevel(struct trace_array *tr, struct dentry *d_tracer);
// Module words waiting in the arrays' lists are applied as it comes.
void ftrace_module_enable_filters(struct module *mod);
int ftrace_set_early_filter(struct ftrace_ops *ops, char *buf, int enable);
// The "ftrace_filter=" and "ftrace_notrace=" words, applied at start-up.
void set_ftrace_early_filters(void);

// Function probes: an action on each entry of chosen functions, one
// client per kind and array.
struct seq_file;
struct ftrace_probe_ops {
	void (*func)(unsigned long ip, unsigned long parent_ip, struct trace_array *tr, struct ftrace_probe_ops *ops,
		     void *data);
	int (*init)(struct ftrace_probe_ops *ops, struct trace_array *tr, unsigned long ip, void *init_data,
		    void **data);
	void (*free)(struct ftrace_probe_ops *ops, struct trace_array *tr, unsigned long ip, void *data);
	int (*print)(struct seq_file *m, unsigned long ip, struct ftrace_probe_ops *ops, void *data);
};

struct ftrace_func_probe {
	struct ftrace_probe_ops *probe_ops;
	struct ftrace_ops ops;
	struct trace_array *tr;
	struct list_head list;
	void *data;
	long ref;
};

// A per-function data word, in a set of 1024 buckets.
struct ftrace_hash *allocate_ftrace_func_mapper(void);
void **ftrace_func_mapper_find_ip(struct ftrace_hash *mapper, unsigned long ip);
int ftrace_func_mapper_add_ip(struct ftrace_hash *mapper, unsigned long ip, void *data);
void *ftrace_func_mapper_remove_ip(struct ftrace_hash *mapper, unsigned long ip);
void free_ftrace_func_mapper(struct ftrace_hash *mapper, void (*free_func)(void *data));
// A counted probe's init and free: the per-function count map made with
// the first function and each function's initial count added as it joins;
// one function's count (ip), or the whole map (ip 0), given back.
int ftrace_count_init(struct ftrace_probe_ops *ops, struct trace_array *tr, unsigned long ip, void *init_data,
		      void **data);
void ftrace_count_free(struct ftrace_probe_ops *ops, struct trace_array *tr, unsigned long ip, void *data);
int register_ftrace_function_probe(char *glob, struct trace_array *tr, struct ftrace_probe_ops *probe_ops, void *data);
int unregister_ftrace_function_probe_func(char *glob, struct trace_array *tr, struct ftrace_probe_ops *probe_ops);
void clear_ftrace_function_probes(struct trace_array *tr);
// The commands traceoff, traceon, stacktrace, dump and cpudump.
int init_func_cmd_traceon(void);
// The command snapshot (function:snapshot[:count]).
int register_snapshot_cmd(void);
void ftrace_probe_show(struct seq_file *m, struct trace_array *tr);
// An entry the caller made, into its bucket.
void __add_hash_entry(struct ftrace_hash *hash, struct ftrace_func_entry *entry);

// The "ftrace_enabled" sysctl.
struct ctl_table;
int ftrace_enable_sysctl(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
__END_DECLS
