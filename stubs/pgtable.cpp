// Stand-in for the page-table walk of a range (apply_to_page_range) until
// the page-table services grow it: every page entry of the range is handed
// to the callback in order, with the missing second-level tables made on
// the way (the kernel's for init_mm, the space's own for a process).
// Weak, so the real one replaces it without an edit.  Mapping device
// frames into user areas (remap_pfn_range) is not there at all.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/pgtable.h>

extern "C" __attribute__((weak)) int apply_to_page_range(struct mm_struct *mm, unsigned long addr,
							unsigned long size, pte_fn_t fn, void *data)
{
	unsigned long end = addr + size;
	if (WARN_ON(addr >= end))
		return -EINVAL;
	bool kernel = mm == &init_mm;
	while (addr != end) {
		unsigned long next = pmd_addr_end(addr, end);
		pmd_t *pmd = pmd_offset_mm(mm, addr);
		if (pmd_none(pmd)) {
			int err = kernel ? __pte_alloc_kernel(pmd) : __pte_alloc(mm, pmd);
			if (err)
				return err;
		}
		if (pmd_bad(pmd))
			return -EINVAL;
		// A process's tables may be in high memory: mapped for the walk.
		pte_t *table = kernel ? pte_offset_kernel(pmd, addr) : pte_offset_map(pmd, addr);
		int err = 0;
		for (pte_t *pte = table; addr != next && !err; addr += PAGE_SIZE, pte++)
			err = fn(pte, addr, data);
		if (!kernel)
			pte_unmap(table);
		if (err)
			return err;
	}
	return 0;
}

// No device range is mapped into user areas yet: the caller sees the
// mapping fail.
extern "C" __attribute__((weak)) int remap_pfn_range(struct vm_area_struct *, unsigned long, unsigned long,
						    unsigned long, pgprot_t)
{
	return -ENOMEM;
}
