/*
 * The identity mapping of the code that turns the MMU off (the restart
 * path): a table of its own, made at boot.
 */
#pragma once

#include <asm/pgtable.h>

__BEGIN_DECLS
extern pmd_t *idmap_pgd;
extern const char __idmap_text_start[], __idmap_text_end[];
int init_static_idmap(void);
/* Switches to the identity table (nothing when there is none). */
void setup_mm_for_reboot(void);
__END_DECLS
