// Stand-in for what the memory core calls in the kernel page tables until
// those services land: weak definitions the real ones replace without an
// edit.  New second-level pages come from the page allocator.
#include <asm/pgtable.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>

namespace {

// The hardware walker reads memory, not the data cache.
inline void clean_entry(const void *p)
{
	asm volatile("mcr p15, 0, %0, c7, c10, 1\n\tmcr p15, 0, %1, c7, c10, 4" : : "r"(p), "r"(0) : "memory");
}

} // namespace

extern "C" __attribute__((weak)) int __pte_alloc_kernel(pmd_t *pmd)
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

extern "C" __attribute__((weak)) void pmd_clear_bad(pmd_t *pmd)
{
	pmd[0] = pmd[1] = 0;
	clean_entry(pmd);
}
