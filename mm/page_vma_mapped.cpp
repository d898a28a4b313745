// Finding the page-table entry that maps a page inside one area, with the
// table mapped and locked on a match, for the reverse-map walks.
#include <ovrin/errno.h>
#include <ovrin/pgtable.h>
#include <ovrin/rmap.h>

namespace {

// Maps the table of the walk's address; false when the entry cannot match
// (the lock is then not taken).
bool map_pte(struct page_vma_mapped_walk *pvmw)
{
	pvmw->pte = pte_offset_map(pvmw->pmd, pvmw->address);
	if (!(pvmw->flags & MAPPED_WALK_SYNC)) {
		if (pvmw->flags & MAPPED_WALK_MIGRATION) {
			if (!is_swap_pte(*pvmw->pte))
				return false;
		} else if (!pte_present(*pvmw->pte)) {
			return false;
		}
	}
	pvmw->ptl = pte_lockptr(pvmw->vma->vm_mm, pvmw->pmd);
	spin_lock(pvmw->ptl);
	return true;
}

bool check_pte(struct page_vma_mapped_walk *pvmw)
{
	unsigned long pfn;
	pte_t pte = *pvmw->pte;
	if (pvmw->flags & MAPPED_WALK_MIGRATION) {
		if (!is_swap_pte(pte))
			return false;
		swp_entry_t entry = pte_to_swp_entry(pte);
		if (!is_migration_entry(entry))
			return false;
		pfn = swp_offset(entry);
	} else {
		if (!pte_present(pte))
			return false;
		pfn = pte_pfn(pte);
	}
	unsigned long first = page_to_pfn(pvmw->page);
	return pfn >= first && pfn - first < compound_nr(pvmw->page);
}

bool not_found(struct page_vma_mapped_walk *pvmw)
{
	page_vma_mapped_walk_done(pvmw);
	return false;
}

} // namespace

extern "C" {

void page_vma_mapped_walk_done(struct page_vma_mapped_walk *pvmw)
{
	if (pvmw->ptl)
		spin_unlock(pvmw->ptl);
	if (pvmw->pte)
		pte_unmap(pvmw->pte);
	pvmw->ptl = nullptr;
	pvmw->pte = nullptr;
}

bool page_vma_mapped_walk(struct page_vma_mapped_walk *pvmw)
{
	struct mm_struct *mm = pvmw->vma->vm_mm;
	// No huge pages: a walk that stopped on a first-level entry is over.
	if (pvmw->pmd && !pvmw->pte)
		return not_found(pvmw);
	unsigned long end = PageHead(pvmw->page) ? vma_address_end(pvmw->page, pvmw->vma) : pvmw->address + PAGE_SIZE;
	if (pvmw->pte)
		goto next_pte;
restart:
	for (;;) {
		pvmw->pmd = pmd_offset(mm, pvmw->address);
		if (!pmd_none(pvmw->pmd) && !pmd_bad(pvmw->pmd))
			break;
		unsigned long next = (pvmw->address + PGDIR_SIZE) & PGDIR_MASK;
		pvmw->address = next ? next : ~0UL;
		if (pvmw->address >= end) {
			pvmw->pmd = nullptr;
			return false;
		}
	}
	if (!map_pte(pvmw))
		goto next_pte;
this_pte:
	if (check_pte(pvmw))
		return true;
next_pte:
	do {
		pvmw->address += PAGE_SIZE;
		if (pvmw->address >= end || !pvmw->address)
			return not_found(pvmw);
		if (!(pvmw->address & (PGDIR_SIZE - 1))) {
			// Into the next table.
			page_vma_mapped_walk_done(pvmw);
			goto restart;
		}
		pvmw->pte++;
		if ((pvmw->flags & MAPPED_WALK_SYNC) && !pvmw->ptl) {
			pvmw->ptl = pte_lockptr(mm, pvmw->pmd);
			spin_lock(pvmw->ptl);
		}
	} while (pte_none(*pvmw->pte));
	if (!pvmw->ptl) {
		pvmw->ptl = pte_lockptr(mm, pvmw->pmd);
		spin_lock(pvmw->ptl);
	}
	goto this_pte;
}

int page_mapped_in_vma(struct page *page, struct vm_area_struct *vma)
{
	struct page_vma_mapped_walk pvmw = {};
	pvmw.page = page;
	pvmw.vma = vma;
	pvmw.flags = MAPPED_WALK_SYNC;
	pvmw.address = vma_address(page, vma);
	if (pvmw.address == (unsigned long)-EFAULT)
		return 0;
	if (!page_vma_mapped_walk(&pvmw))
		return 0;
	page_vma_mapped_walk_done(&pvmw);
	return 1;
}

} // extern "C"
