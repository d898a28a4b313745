// The function tracer: what the panic path and the symbol table ask of
// it, and the profiling call sites of the image and of modules, each
// recorded and turned into a no-operation that tracing can switch back
// into a call.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct module;
struct ftrace_ops;
struct pt_regs;

// A tracing callback: the site's address, the traced function's return
// address, the client, and the register frame (null from ftrace_caller).
typedef void (*ftrace_func_t)(unsigned long ip, unsigned long parent_ip, struct ftrace_ops *op,
			      struct pt_regs *regs);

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

// Records per 4096-byte page.
#define FTRACE_RECS_PER_PAGE (4096 / sizeof(struct dyn_ftrace))

// ftrace_dump's modes.
enum ftrace_dump_mode {
	DUMP_NONE,
	DUMP_ALL,
	DUMP_ORIG,
};

__BEGIN_DECLS
// Prints the trace buffers to the console.
void ftrace_dump(enum ftrace_dump_mode oops_dump_mode);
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

// The image's site table.
extern unsigned long __start_mcount_loc[], __stop_mcount_loc[];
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
__END_DECLS
