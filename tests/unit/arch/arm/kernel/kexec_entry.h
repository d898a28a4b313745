// The kexec tests' helpers (kexec_entry.S): a call into a copy of the
// relocation routine that comes back when the routine enters the "new
// kernel", with the registers it passed.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
void kexec_test_call(void *code);
void kexec_test_entry(void);
extern unsigned long kexec_test_regs[3];
__END_DECLS
