// Single-entry changes of user page tables with their TLB upkeep: the
// fault path's access-flag update, reclaim's young-bit test, and clearing
// an entry.  A changed entry's page is dropped from both TLBs.
#include <asm/tlbflush.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/pgtable.h>

namespace {

void flush_entry(struct vm_area_struct *vma, unsigned long address)
{
	if (!mm_live_here(vma->vm_mm))
		return;
	dsb_wb();
	local_flush_tlb_kernel_page_entries(address & PAGE_MASK);
}

} // namespace

extern "C" {

int ptep_set_access_flags(struct vm_area_struct *vma, unsigned long address, pte_t *ptep, pte_t entry, int)
{
	if (*ptep == entry)
		return 0;
	set_pte_at(vma->vm_mm, address, ptep, entry);
	flush_entry(vma, address);
	return 1;
}

int ptep_clear_flush_young(struct vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	if (!pte_young(*ptep))
		return 0;
	set_pte_at(vma->vm_mm, address, ptep, pte_mkold(*ptep));
	flush_entry(vma, address);
	return 1;
}

pte_t ptep_clear_flush(struct vm_area_struct *vma, unsigned long address, pte_t *ptep)
{
	pte_t pte = ptep_get_and_clear(vma->vm_mm, address, ptep);
	if (pte_present(pte))
		flush_entry(vma, address);
	return pte;
}

} // extern "C"
