// The function tracer: what the symbol table asks of its trampolines.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
// The trampoline symbol holding addr, if any.
const char *ftrace_mod_address_lookup(unsigned long addr, unsigned long *size, unsigned long *off, char **modname,
				      char *sym);
// The symnum-th trampoline as a symbol; negative past the end.
int ftrace_mod_get_kallsym(unsigned int symnum, unsigned long *value, char *type, char *name, char *module_name,
			   int *exported);
int is_ftrace_trampoline(unsigned long addr);
__END_DECLS
