// Test runtime: the fixmap slot writer for the test images, which carry the
// memory core (early remapping, atomic high-memory maps) but not the
// kernel's page-table set-up that owns the real __set_fixmap: the slot's
// entry is written in the test kernel table, its second-level table made
// when missing.
#include <asm/pgtable.h>
#include <ovrin/bug.h>
#include <ovrin/mm.h>

extern "C" void __set_fixmap(unsigned int idx, phys_addr_t phys, u32 prot)
{
	unsigned long vaddr = __fix_to_virt(idx);
	pmd_t *pmd = pmd_off_k(vaddr);
	BUG_ON(__pte_alloc_kernel(pmd));
	set_pte_ext(pte_offset_kernel(pmd, vaddr), prot ? pfn_pte(PHYS_PFN(phys), prot) : 0, 0);
	flush_tlb_kernel_page(vaddr);
}
