// Stand-in for the copy-on-write and swap-in faults until they are built:
// a write to a read-only present entry always gets a private copy (of the
// page, or zeroes for the zero page), never reuses the page in place;
// there is no swap, so a swap entry is a bad entry.  Calls are counted in
// stub_wp_faults; stub_wp_hook runs between the unlock and the copy.
#include <asm/cacheflush.h>
#include <asm/tlbflush.h>
#include <ovrin/highmem.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/pgtable.h>
#include <ovrin/rmap.h>
#include <ovrin/swap.h>

#include "wp_fault.h"

extern "C" {

unsigned int stub_wp_faults;
void (*stub_wp_hook)(struct vm_fault *vmf);

__attribute__((weak)) vm_fault_t do_wp_page(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	stub_wp_faults++;
	struct page *old = vm_normal_page(vma, vmf->address, vmf->orig_pte);
	// Entered with the table mapped and locked; allocation may sleep.
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	vmf->pte = nullptr;
	if (stub_wp_hook)
		stub_wp_hook(vmf);
	if (!(vma->vm_flags & VM_WRITE) || anon_vma_prepare(vma))
		return (vma->vm_flags & VM_WRITE) ? VM_FAULT_OOM : VM_FAULT_SIGSEGV;
	struct page *page = alloc_page(GFP_HIGHUSER_MOVABLE);
	if (!page)
		return VM_FAULT_OOM;
	if (old)
		copy_user_highpage(page, old, vmf->address, vma);
	else
		clear_user_highpage(page, vmf->address);
	__SetPageUptodate(page);

	vmf->pte = pte_offset_map_lock(mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (*vmf->pte != vmf->orig_pte) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		put_page(page);
		return 0;
	}
	if (old)
		dec_mm_counter(mm, PageAnon(old) ? MM_ANONPAGES : MM_FILEPAGES);
	inc_mm_counter(mm, MM_ANONPAGES);
	flush_cache_page(vma, vmf->address, pte_pfn(vmf->orig_pte));
	ptep_clear_flush(vma, vmf->address, vmf->pte);
	page_add_new_anon_rmap(page, vma, vmf->address, false);
	lru_cache_add_inactive_or_unevictable(page, vma);
	set_pte_at(mm, vmf->address, vmf->pte, pte_mkwrite(pte_mkdirty(mk_pte(page, vma->vm_page_prot))));
	update_mmu_cache(vma, vmf->address, vmf->pte);
	if (old)
		page_remove_rmap(old, false);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	if (old)
		put_page(old);
	return VM_FAULT_WRITE;
}

__attribute__((weak)) vm_fault_t do_swap_page(struct vm_fault *vmf)
{
	pte_unmap(vmf->pte);
	vmf->pte = nullptr;
	return VM_FAULT_SIGBUS;
}

} // extern "C"
