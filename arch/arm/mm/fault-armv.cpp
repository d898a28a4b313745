// Fix-ups after a user page-table entry was set: the first mapping of a
// page-cache page flushes what the kernel left in the cache, and shared
// writable aliases of one file page inside one address space (which the
// virtually tagged cache would hold as separate, diverging lines) are made
// uncacheable.  Also the boot test of the write buffer that chooses how.
#include <asm/cacheflush.h>
#include <asm/tlbflush.h>
#include <ovrin/gfp.h>
#include <ovrin/irqflags.h>
#include <ovrin/mm.h>
#include <ovrin/fs.h>
#include <ovrin/mm_fault.h>
#include <ovrin/pgtable.h>
#include <ovrin/rmap.h>
#include <ovrin/printk.h>
#include <ovrin/vmalloc.h>

#include "mm.h"

extern "C" {
// Bufferable, not cacheable; uncached when the write buffer is incoherent.
u32 shared_pte_mask = L_PTE_MT_BUFFERABLE;
}

namespace {

bool mm_active_here(const struct mm_struct *mm)
{
	return mm_live_here(mm);
}

// Whether the entry is present; a present one of another memory type is
// flushed from both caches and given shared_pte_mask's.
bool do_adjust_pte(struct vm_area_struct *vma, unsigned long address, unsigned long pfn, pte_t *ptep)
{
	pte_t entry = *ptep;
	if (!pte_present(entry))
		return false;
	if ((entry & L_PTE_MT_MASK) != shared_pte_mask) {
		vivt_flush_cache_page(vma, address, pfn);
		outer_flush_range(pfn << PAGE_SHIFT, (pfn << PAGE_SHIFT) + PAGE_SIZE);
		entry = (entry & ~L_PTE_MT_MASK) | shared_pte_mask;
		set_pte_ext(ptep, entry, 0);
		dsb_wb();
		if (mm_active_here(vma->vm_mm))
			local_flush_tlb_kernel_page_entries(address & PAGE_MASK);
	}
	return true;
}

bool adjust_pte(struct vm_area_struct *vma, unsigned long address, unsigned long pfn)
{
	pmd_t *pmd = reinterpret_cast<pmd_t *>(vma->vm_mm->pgd) + ((address >> PGDIR_SHIFT) << 1);
	if (pmd_none(pmd))
		return false;
	if (pmd_bad(pmd)) {
		pmd_clear_bad(pmd);
		return false;
	}
	// The table may be a high page: mapped for the look, under the lock
	// of the space, which the caller holds.
	pte_t *pte = pte_offset_map(pmd, address);
	bool present = do_adjust_pte(vma, address, pfn, pte);
	pte_unmap(pte);
	return present;
}

void make_coherent(struct address_space *mapping, struct vm_area_struct *vma, unsigned long addr, pte_t *ptep,
		   unsigned long pfn)
{
	unsigned long pgoff = vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT);
	int aliases = 0;
	unsigned long flags = arch_local_irq_save();
	for (struct vm_area_struct *mpnt = vma_interval_tree_iter_first(&mapping->i_mmap, pgoff, pgoff); mpnt;
	     mpnt = vma_interval_tree_iter_next(mpnt, pgoff, pgoff)) {
		// Other areas of this address space that may be shared.
		if (mpnt->vm_mm != vma->vm_mm || mpnt == vma || !(mpnt->vm_flags & VM_MAYSHARE))
			continue;
		unsigned long offset = (pgoff - mpnt->vm_pgoff) << PAGE_SHIFT;
		aliases += adjust_pte(mpnt, mpnt->vm_start + offset, pfn);
	}
	if (aliases)
		do_adjust_pte(vma, addr, pfn, ptep);
	arch_local_irq_restore(flags);
}

// Whether the file's tree of areas holds this area alone: then no other
// area can alias its pages, and the walk of the tree can be spared.
bool only_area_of(const struct address_space *mapping, const struct vm_area_struct *vma)
{
	const struct rb_node *root = mapping->i_mmap.rb_root.rb_node;
	return root == &vma->shared.rb && !root->rb_left && !root->rb_right;
}

} // namespace

extern "C" void update_mmu_cache(struct vm_area_struct *vma, unsigned long addr, pte_t *ptep)
{
	unsigned long pfn = pte_pfn(*ptep);
	// Only a special area maps frames that may have no page descriptor;
	// an ordinary one maps pages, whose frames need no look-up of the
	// memory map.
	if (unlikely(vma->vm_flags & VM_SPECIAL) ? !pfn_valid(pfn) : pfn - PHYS_PFN_OFFSET >= max_mapnr)
		return;
	struct page *page = pfn_to_page(pfn);
	if (page == empty_zero_page)
		return;
	struct address_space *mapping = page_mapping_file_inline(page);
	// Mostly clean already: read before the atomic update.
	if (!PageDcacheClean(page) && !TestSetPageDcacheClean(page) && !armmm::flush_lowmem_dcache_page(page))
		__flush_dcache_page(mapping, page);
	// Only areas that may share the file's pages can alias this one: a
	// file never mapped so (a library, a program) skips the walk.
	if (mapping && mapping_mayshare_linked(mapping) && !only_area_of(mapping, vma))
		make_coherent(mapping, vma, addr, ptep, pfn);
}

extern "C" void __init check_writebuffer_bugs(void)
{
	const char *reason = nullptr;
	pr_info("CPU: Testing write buffer coherency: ");
	struct page *page = alloc_page(GFP_KERNEL);
	if (!page) {
		reason = "unable to grab page\n";
	} else {
		struct page *pages[2] = {page, page};
		pgprot_t prot = (PAGE_KERNEL & ~L_PTE_MT_MASK) | L_PTE_MT_BUFFERABLE;
		auto *p1 = static_cast<volatile unsigned long *>(vmap(pages, 1, VMAREA_IOREMAP, prot));
		auto *p2 = static_cast<volatile unsigned long *>(vmap(pages + 1, 1, VMAREA_IOREMAP, prot));
		if (p1 && p2) {
			unsigned long flags = arch_local_irq_save();
			*p1 = 1;
			*p2 = 0;
			unsigned long v = *p1;
			arch_local_irq_restore(flags);
			if (v)
				reason = "enabling work-around\n";
		} else {
			reason = "unable to map memory\n";
		}
		if (p1)
			vunmap(const_cast<unsigned long *>(p1));
		if (p2)
			vunmap(const_cast<unsigned long *>(p2));
		__free_page(page);
	}
	if (reason) {
		pr_cont("failed, %s", reason);
		shared_pte_mask = L_PTE_MT_UNCACHED;
	} else {
		pr_cont("ok\n");
	}
}
