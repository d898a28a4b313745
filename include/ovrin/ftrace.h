// The function tracer: what the panic path and the symbol table ask of it.
#pragma once

#include <ovrin/compiler.h>

struct module;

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
__END_DECLS
