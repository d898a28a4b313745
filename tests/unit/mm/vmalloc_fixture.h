// Shared by the vmalloc and mapping tests: a kernel first-level table for
// the page-table stand-in (the MMU stays off; tests read the PTEs back),
// and private address windows far from the vmalloc area so that range
// tests see exactly the free space they made.
#pragma once

#include "ovtest.h"

#include <asm/pgtable.h>
#include <ovrin/err.h>
#include <ovrin/string.h>
#include <ovrin/vmalloc.h>

extern "C" {
extern pmd_t *stub_kernel_pgd;
extern unsigned long stub_tlb_flushes, stub_tlb_flush_start, stub_tlb_flush_end;
extern unsigned long stub_cache_flushes;
long vmap_free_tree_check(void);
bool vmap_free_range_at(unsigned long addr, unsigned long *start, unsigned long *end);
void free_vmap_area(struct vmap_area *va);
}

namespace vmtest {

inline pmd_t kernel_l1[4096] __aligned(16384);

inline void use_test_tables()
{
	if (!stub_kernel_pgd)
		stub_kernel_pgd = kernel_l1;
}

// The software PTE of addr, or 0 when no table covers it.
inline pte_t pte_of(unsigned long addr)
{
	use_test_tables();
	pmd_t *pmd = pmd_off_k(addr);
	if (pmd_none(pmd))
		return 0;
	return *pte_offset_kernel(pmd, addr);
}

inline pte_t pte_of(const void *p)
{
	return pte_of(reinterpret_cast<unsigned long>(p));
}

// Everything lazily freed so far goes back to the free tree.
inline void settle()
{
	vm_unmap_aliases();
}

} // namespace vmtest
