// The symbol-table tests' functions (kallsyms_fixture.S): ksymtest_a is
// 0x40 bytes, ksymtest_b (alias ksymtest_b_alias) 0x20, the local
// ksymtest_local 0x10, then ksymtest_end; ksymtest_init is start-up text.
#pragma once

#include <ovrin/compiler.h>

__BEGIN_DECLS
extern const char ksymtest_a[], ksymtest_b[], ksymtest_b_alias[], ksymtest_end[], ksymtest_init[];
__END_DECLS

// The local symbol has no name outside its file.
static inline unsigned long ksymtest_local_addr()
{
	return (unsigned long)ksymtest_b + 0x20;
}
