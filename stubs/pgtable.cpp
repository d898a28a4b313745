// Stand-in for what the memory core calls in the kernel page tables until
// those services land: weak definitions the real ones replace without an
// edit.  New second-level pages come from the page allocator; a process's
// are counted as its page tables.
#include <asm/pgalloc.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/mm_struct.h>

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

extern "C" __attribute__((weak)) int __pte_alloc(struct mm_struct *mm, pmd_t *pmd)
{
	if (!pmd_none(pmd))
		return 0;
	struct page *page = alloc_page(GFP_KERNEL | __GFP_ZERO);
	if (!page)
		return -ENOMEM;
	pgtable_pte_page_ctor(page);
	phys_addr_t pa = PFN_PHYS(page_to_pfn(page));
	pmd[0] = (pa + 2048) | PMD_USER_TABLE;
	pmd[1] = (pa + 3072) | PMD_USER_TABLE;
	clean_entry(pmd);
	mm_inc_nr_ptes(mm);
	return 0;
}

// The kernel's tables only are walked for init_mm (its pgd field is not
// set while the stand-in of the fault services holds it).
extern "C" __attribute__((weak)) int apply_to_page_range(struct mm_struct *mm, unsigned long addr,
							unsigned long size, pte_fn_t fn, void *data)
{
	unsigned long end = addr + size;
	if (WARN_ON(addr >= end))
		return -EINVAL;
	pmd_t *pgd = mm->pgd ? mm->pgd : swapper_pg_dir;
	bool kernel = !mm->pgd;
	while (addr != end) {
		unsigned long next = (addr + PGDIR_SIZE) & PGDIR_MASK;
		if (next - 1 >= end - 1)
			next = end;
		pmd_t *pmd = pgd + ((addr >> PGDIR_SHIFT) << 1);
		int err = kernel ? __pte_alloc_kernel(pmd) : __pte_alloc(mm, pmd);
		if (err)
			return err;
		if (pmd_bad(pmd))
			return -EINVAL;
		pte_t *pte = pte_offset_kernel(pmd, addr);
		for (; addr != next; addr += PAGE_SIZE, pte++) {
			err = fn(pte, addr, data);
			if (err)
				return err;
		}
	}
	return 0;
}
