// Shared by the vmalloc and mapping tests: reading back the entries the
// code wrote into the kernel's table (the MMU stays off), the stand-in's
// TLB and cache counters, and the range allocator's test views.  Range
// tests use private address windows far from the vmalloc area so that they
// see exactly the free space they made.
#pragma once

#include "ovtest.h"
#include "../../../mm/vmalloc_internal.h"
#include "../image/image.h"

#include <asm/pgtable.h>
#include <ovrin/err.h>
#include <ovrin/string.h>
#include <ovrin/vmalloc.h>

namespace vmtest {

// The software PTE of addr, or 0 when no table covers it.
inline pte_t pte_of(unsigned long addr)
{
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
