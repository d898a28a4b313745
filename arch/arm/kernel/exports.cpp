// Exports of routines written in assembly or taken from the compiler's
// support library: the processor-tuned string routines, the profiling
// hook every function of a module calls, the unwinding personality
// routines its unwind tables name and the run-time ABI's arithmetic
// helpers.
#include <asm/compiler_support.h>
#include <asm/module.h>
#include <ovrin/export.h>
#include <ovrin/string.h>

EXPORT_SYMBOL(memcpy);
EXPORT_SYMBOL(memmove);
EXPORT_SYMBOL(memset);
EXPORT_SYMBOL(memchr);
EXPORT_SYMBOL(strchr);
EXPORT_SYMBOL(strrchr);

EXPORT_SYMBOL(__gnu_mcount_nc);

EXPORT_SYMBOL(__aeabi_unwind_cpp_pr0);
EXPORT_SYMBOL(__aeabi_unwind_cpp_pr1);
EXPORT_SYMBOL(__aeabi_unwind_cpp_pr2);

EXPORT_SYMBOL(__aeabi_uidiv);
EXPORT_SYMBOL(__aeabi_uidivmod);
EXPORT_SYMBOL(__aeabi_idiv);
EXPORT_SYMBOL(__aeabi_idivmod);
EXPORT_SYMBOL(__aeabi_uldivmod);
EXPORT_SYMBOL(__aeabi_ldivmod);
EXPORT_SYMBOL(__aeabi_llsl);
EXPORT_SYMBOL(__aeabi_llsr);
EXPORT_SYMBOL(__aeabi_lasr);
EXPORT_SYMBOL(__aeabi_lmul);
