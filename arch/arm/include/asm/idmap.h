// The identity mapping: virtual equals physical, for the code that turns
// the MMU off under itself (the restart path).  A table of its own, made at
// boot.
#pragma once

#include <asm/pgtable.h>
#include <ovrin/compiler.h>

__BEGIN_DECLS
extern pmd_t *idmap_pgd;
extern const char __idmap_text_start[], __idmap_text_end[];
int init_static_idmap(void);
// Switches to page tables that also map the kernel at its physical address
// (nothing when there are none).
void setup_mm_for_reboot(void);
__END_DECLS
