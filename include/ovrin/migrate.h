// Page migration as the fault paths meet it: an entry that points at a page
// being moved.
#pragma once

#include <asm/pgtable.h>
#include <ovrin/compiler.h>

struct mm_struct;

__BEGIN_DECLS
// Waits until the migration recorded in the entry at address has ended.
void migration_entry_wait(struct mm_struct *mm, pmd_t *pmd, unsigned long address);
__END_DECLS
