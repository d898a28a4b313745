// The kernel's symbol table: names of addresses in kernel code (the image's
// and the modules'), addresses of names, the text and data tests, and what
// the printers make of a code address.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define KSYM_NAME_LEN 128
// Room for "name+0x.../0x... [module]".
#define KSYM_SYMBOL_LEN (sizeof("%s+%#lx/%#lx [%s]") + (KSYM_NAME_LEN - 1) + 2 * (32 * 3 / 10) + 56 + 1)

struct cred;
struct module;

__BEGIN_DECLS
// The address of the first image symbol of that name, else a module's; 0
// when there is none.
unsigned long kallsyms_lookup_name(const char *name);
// The symbol holding addr: its name (in namebuf, 128 bytes, or a module's
// own), size, the offset of addr in it and, for a module symbol, the
// module's name (else null).  Null when addr lies in no known symbol.
const char *kallsyms_lookup(unsigned long addr, unsigned long *symbolsize, unsigned long *offset, char **modname,
			    char *namebuf);
bool kallsyms_lookup_size_offset(unsigned long addr, unsigned long *symbolsize, unsigned long *offset);
int lookup_symbol_name(unsigned long addr, char *symname);
int lookup_symbol_attrs(unsigned long addr, unsigned long *size, unsigned long *offset, char *modname, char *name);
// Calls fn with each image symbol in table order; a non-zero result ends
// the walk and is returned.
int kallsyms_on_each_symbol(int (*fn)(void *data, const char *name, struct module *mod, unsigned long addr),
			    void *data);
// Whether addresses may be shown to the holder of cred ("kptr_restrict").
bool kallsyms_show_value(const struct cred *cred);

// "name+0xoff/0xsize [module]", or "0x..." for an address in no symbol;
// the backtrace form looks up address - 1 (a return address just past a
// call at the end of a function still names that function).
int sprint_symbol(char *buffer, unsigned long address);
int sprint_symbol_no_offset(char *buffer, unsigned long address);
int sprint_backtrace(char *buffer, unsigned long address);

// Where an address lies.
int init_kernel_text(unsigned long addr);
int core_kernel_text(unsigned long addr);
int core_kernel_data(unsigned long addr);
int kernel_text_address(unsigned long addr);
int __kernel_text_address(unsigned long addr);
int func_ptr_is_kernel_text(void *ptr);
__END_DECLS
