// Page tables of the vmap ranges: installing and clearing the PTEs of
// kernel ranges in 2 MiB first-level steps, device ranges, and the page
// behind a mapped address.
#include "vmalloc_internal.h"

#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/mm.h>
#include <ovrin/sched.h>

extern "C" int map_kernel_range_noflush(unsigned long addr, unsigned long size, pgprot_t prot, struct page **pages)
{
	unsigned long end = addr + size;
	BUG_ON(addr >= end);
	unsigned long nr = 0;
	while (addr != end) {
		unsigned long next = (addr + PGDIR_SIZE) & PGDIR_MASK;
		if (next - 1 >= end - 1)
			next = end;
		pmd_t *pmd = pmd_off_k(addr);
		if (pmd_none(pmd) && __pte_alloc_kernel(pmd))
			return -ENOMEM;
		pte_t *pte = pte_offset_kernel(pmd, addr);
		for (; addr != next; addr += PAGE_SIZE, pte++) {
			struct page *page = pages[nr];
			if (WARN_ON(!pte_none(*pte)))
				return -ENOMEM;
			if (WARN_ON(!page))
				return -ENOMEM;
			set_pte_ext(pte, pfn_pte(page_to_pfn(page), prot), 0);
			nr++;
		}
	}
	return 0;
}

extern "C" int map_kernel_range(unsigned long start, unsigned long size, pgprot_t prot, struct page **pages)
{
	int ret = map_kernel_range_noflush(start, size, prot, pages);
	flush_cache_all();
	return ret;
}

extern "C" void unmap_kernel_range_noflush(unsigned long addr, unsigned long size)
{
	unsigned long end = addr + size;
	BUG_ON(addr >= end);
	while (addr != end) {
		unsigned long next = (addr + PGDIR_SIZE) & PGDIR_MASK;
		if (next - 1 >= end - 1)
			next = end;
		pmd_t *pmd = pmd_off_k(addr);
		if (pmd_none(pmd)) {
			addr = next;
			continue;
		}
		if (pmd_bad(pmd)) {
			pmd_clear_bad(pmd);
			addr = next;
			continue;
		}
		pte_t *pte = pte_offset_kernel(pmd, addr);
		for (; addr != next; addr += PAGE_SIZE, pte++) {
			pte_t old = *pte;
			pte_clear_k(pte);
			WARN_ON(!pte_none(old) && !pte_present(old));
		}
		_cond_resched();
	}
}

extern "C" void unmap_kernel_range(unsigned long addr, unsigned long size)
{
	flush_cache_all();
	unmap_kernel_range_noflush(addr, size);
	flush_tlb_kernel_range(addr, addr + size);
}

extern "C" int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, pgprot_t prot)
{
	_cond_resched();
	BUG_ON(addr >= end);
	unsigned long pfn = PHYS_PFN(phys_addr);
	int err = 0;
	while (addr != end) {
		unsigned long next = (addr + PGDIR_SIZE) & PGDIR_MASK;
		if (next - 1 >= end - 1)
			next = end;
		pmd_t *pmd = pmd_off_k(addr);
		if (pmd_none(pmd) && __pte_alloc_kernel(pmd)) {
			err = -ENOMEM;
			break;
		}
		pte_t *pte = pte_offset_kernel(pmd, addr);
		for (; addr != next; addr += PAGE_SIZE, pte++, pfn++) {
			BUG_ON(!pte_none(*pte));
			set_pte_ext(pte, pfn_pte(pfn, prot), 0);
		}
	}
	flush_cache_all();
	return err;
}

extern "C" struct page *vmalloc_to_page(const void *vmalloc_addr)
{
	unsigned long addr = reinterpret_cast<unsigned long>(vmalloc_addr);
	pmd_t *pmd = pmd_off_k(addr);
	if (pmd_none(pmd))
		return nullptr;
	if (WARN_ON_ONCE(pmd_bad(pmd)))
		return nullptr;
	pte_t pte = *pte_offset_kernel(pmd, addr);
	return pte_present(pte) ? pfn_to_page(pte_pfn(pte)) : nullptr;
}
EXPORT_SYMBOL_GPL(vmalloc_to_page);

extern "C" unsigned long vmalloc_to_pfn(const void *vmalloc_addr)
{
	return page_to_pfn(vmalloc_to_page(vmalloc_addr));
}
