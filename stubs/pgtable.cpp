// Stand-in for the kernel page tables and the TLB and cache maintenance the
// memory core calls, until the real page-table code lands.  The kernel's
// first-level table is whatever stub_kernel_pgd points at (tests point it at
// their own table); new second-level pages come from the page allocator;
// TLB and cache requests are counted and the TLB is invalidated whole.
#include <asm/pgtable.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>

extern "C" {
pmd_t *stub_kernel_pgd;
unsigned long stub_tlb_flushes, stub_tlb_flush_start, stub_tlb_flush_end;
unsigned long stub_cache_flushes;
}

namespace {

// The hardware walker reads memory, not the data cache.
inline void clean_entry(const void *p)
{
	asm volatile("mcr p15, 0, %0, c7, c10, 1\n\tmcr p15, 0, %1, c7, c10, 4" : : "r"(p), "r"(0) : "memory");
}

inline pteval_t hw_pte(pte_t pte)
{
	if ((pte & (L_PTE_PRESENT | L_PTE_YOUNG)) != (L_PTE_PRESENT | L_PTE_YOUNG))
		return 0;
	pteval_t hw = (pte & ~0xff3U) | 0x2 | (pte & 0xc);
	if (pte & L_PTE_USER)
		hw |= 0xaa0;
	if ((pte & L_PTE_DIRTY) && !(pte & L_PTE_RDONLY))
		hw |= 0x550;
	return hw;
}

} // namespace

extern "C" pmd_t *pmd_off_k(unsigned long addr)
{
	BUG_ON(!stub_kernel_pgd);
	return stub_kernel_pgd + ((addr >> 20) & ~1UL);
}

extern "C" void set_pte_ext(pte_t *ptep, pte_t pte, unsigned int)
{
	*ptep = pte;
	ptep[PTE_HWTABLE_PTRS] = hw_pte(pte);
	clean_entry(&ptep[PTE_HWTABLE_PTRS]);
}

extern "C" int __pte_alloc_kernel(pmd_t *pmd)
{
	if (!pmd_none(pmd))
		return 0;
	struct page *page = alloc_page(GFP_KERNEL | __GFP_ZERO);
	if (!page)
		return -ENOMEM;
	phys_addr_t pa = PFN_PHYS(page_to_pfn(page));
	pmd[0] = (pa + 2048) | PMD_KERNEL_TABLE;
	pmd[1] = (pa + 3072) | PMD_KERNEL_TABLE;
	clean_entry(pmd);
	return 0;
}

extern "C" void pmd_clear_bad(pmd_t *pmd)
{
	pmd[0] = pmd[1] = 0;
	clean_entry(pmd);
}

extern "C" void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	stub_tlb_flushes++;
	stub_tlb_flush_start = start;
	stub_tlb_flush_end = end;
	asm volatile("mcr p15, 0, %0, c7, c10, 4\n\tmcr p15, 0, %0, c8, c7, 0" : : "r"(0) : "memory");
}

extern "C" void flush_tlb_kernel_page(unsigned long addr)
{
	flush_tlb_kernel_range(addr & PAGE_MASK, (addr & PAGE_MASK) + PAGE_SIZE);
}

extern "C" void flush_cache_all(void)
{
	stub_cache_flushes++;
}

extern "C" void __set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t prot)
{
	unsigned long vaddr = __fix_to_virt(idx);
	pmd_t *pmd = pmd_off_k(vaddr);
	BUG_ON(__pte_alloc_kernel(pmd));
	set_pte_ext(pte_offset_kernel(pmd, vaddr), prot ? pfn_pte(PHYS_PFN(phys), prot) : 0, 0);
	flush_tlb_kernel_page(vaddr);
}
