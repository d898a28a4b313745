// Pieces of the kernel mapping builder shared by the start-up mappings:
// first-level pairs, second-level pages and the early allocator.
#pragma once

#include <asm/cacheflush.h>
#include <asm/cp15.h>
#include <asm/map.h>
#include <asm/proc-fns.h>
#include <asm/tlbflush.h>
#include <ovrin/memblock.h>
#include <ovrin/mm.h>
#include <ovrin/panic.h>

namespace armmm {

inline unsigned long vectors_base()
{
	return (get_cr() & CR_V) ? VECTORS_BASE : 0;
}

// A first-level pair out to memory, where the table walk reads it: the
// data line, the L2 line by virtual address and the write buffer, on every
// core (the page-table set-up and the fault path's repair alike).
inline void clean_pmd_entry(pmd_t *pmd)
{
	cpu_feroceon_dcache_clean_area(pmd, 2 * sizeof(pmd_t));
}

inline void pmd_clear(pmd_t *pmd)
{
	pmd[0] = 0;
	pmd[1] = 0;
	clean_pmd_entry(pmd);
}

inline unsigned long pmd_addr_end(unsigned long addr, unsigned long end)
{
	unsigned long boundary = (addr + PGDIR_SIZE) & PGDIR_MASK;
	return boundary - 1 < end - 1 ? boundary : end;
}

void *early_alloc(unsigned long sz);
void pmd_populate(pmd_t *pmd, phys_addr_t table, u32 prot);
pte_t *pte_alloc(pmd_t *pmd, u32 prot);

// The second-level page a populated pair points at.
inline pte_t *pmd_page_vaddr(const pmd_t *pmd)
{
	return static_cast<pte_t *>(phys_to_virt(pmd[0] & ~(PAGE_SIZE - 1)));
}

inline pte_t *pte_offset(pmd_t *pmd, unsigned long addr)
{
	return pmd_page_vaddr(pmd) + ((addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1));
}

// The kernel's lines of a low page (or compound page) written back and
// dropped, through the linear map; false for a high page, which has no
// address of its own.
inline bool flush_lowmem_dcache_page(struct page *page)
{
	if (PageHighMem(page))
		return false;
	size_t size = PAGE_SIZE << (PageCompound(page) ? compound_order(compound_head(page)) : 0);
	cpu_cache.flush_kern_dcache_area(lowmem_page_address(page), size);
	return true;
}

} // namespace armmm
