// Symbol lookup for addresses in kernel code.
#pragma once

#include <ovrin/compiler.h>

#define KSYM_NAME_LEN 128
// Room for "name+0x.../0x... [module]".
#define KSYM_SYMBOL_LEN (sizeof("%s+%#lx/%#lx [%s]") + (KSYM_NAME_LEN - 1) + 2 * (32 * 3 / 10) + 56 + 1)

__BEGIN_DECLS
int sprint_symbol(char *buffer, unsigned long address);
int sprint_symbol_no_offset(char *buffer, unsigned long address);
int sprint_backtrace(char *buffer, unsigned long address);
__END_DECLS
