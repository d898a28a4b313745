// Short-lived mappings of physical ranges for start-up code, made from
// fixmap slots before the kernel page tables and vmalloc are ready.
#pragma once

#include <asm/pgtable.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

#define FIX_BTMAPS_SLOTS 7
#define NR_FIX_BTMAPS 32
#define TOTAL_FIX_BTMAPS (NR_FIX_BTMAPS * FIX_BTMAPS_SLOTS)
#define FIX_BTMAP_END 1
#define FIX_BTMAP_BEGIN (FIX_BTMAP_END + TOTAL_FIX_BTMAPS - 1)

__BEGIN_DECLS
extern int early_ioremap_debug;
void early_ioremap_setup(void);
void early_ioremap_reset(void);
void *early_ioremap(phys_addr_t phys_addr, unsigned long size);
void *early_memremap(phys_addr_t phys_addr, unsigned long size);
void *early_memremap_ro(phys_addr_t phys_addr, unsigned long size);
pgprot_t early_memremap_pgprot_adjust(phys_addr_t phys_addr, unsigned long size, pgprot_t prot);
void early_iounmap(void *addr, unsigned long size);
void early_memunmap(void *addr, unsigned long size);
void copy_from_early_mem(void *dest, phys_addr_t src, unsigned long size);
int check_early_ioremap_leak(void);
__END_DECLS
