// Exception-table records: each instruction that may fault on a user
// access names the fix-up where execution continues when it does.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct exception_table_entry {
	unsigned long insn;  // address of the faulting instruction
	unsigned long fixup; // where to resume
};
static_assert(sizeof(struct exception_table_entry) == 8, "8-byte records");

struct pt_regs;

__BEGIN_DECLS
// The image's table, section "__ex_table".
extern const struct exception_table_entry __start___ex_table[], __stop___ex_table[];

// Sorts by instruction address, ascending.
void sort_extable(struct exception_table_entry *start, struct exception_table_entry *finish);
// Binary search of a sorted table for an exact instruction address.
const struct exception_table_entry *search_extable(const struct exception_table_entry *base, size_t num,
						   unsigned long value);
// Drops records of [init_start, init_start + init_size) from both ends.
void trim_init_extable_range(struct exception_table_entry **table, unsigned *count, unsigned long init_start,
			     unsigned long init_size);
// Whether the image's table still needs sorting (the build clears it).
extern int main_extable_sort_needed;
void sort_main_extable(void);
// The image's table alone, then with the modules' tables.
const struct exception_table_entry *search_kernel_exception_table(unsigned long addr);
const struct exception_table_entry *search_exception_tables(unsigned long addr);
// Resumes a faulting kernel access at its fix-up: 1 when one was found.
int fixup_exception(struct pt_regs *regs);
__END_DECLS
