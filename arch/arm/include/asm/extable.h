// Exception-table records: each instruction that may fault on a user
// access names the fix-up where execution continues when it does.
#pragma once

#include <ovrin/compiler.h>

struct exception_table_entry {
	unsigned long insn;  // address of the faulting instruction
	unsigned long fixup; // where to resume
};
static_assert(sizeof(struct exception_table_entry) == 8, "8-byte records");

__BEGIN_DECLS
// The image's table, section "__ex_table".
extern const struct exception_table_entry __start___ex_table[], __stop___ex_table[];
__END_DECLS
