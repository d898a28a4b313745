// Filling user page tables directly: kernel pages (vm_insert_page and its
// batch forms), raw device frames (remap_pfn_range, the fault handlers'
// vmf_insert_pfn and vmf_insert_mixed), the walk of a range's entries for
// a callback (apply_to_page_range), and the lookup of a present entry
// (follow_pte, and follow_invalidate_pte for a caller that is about to
// clear it and must tell the mirrors first).
#include <asm/cacheflush.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mmu_notifier.h>
#include <ovrin/page-flags.h>
#include <ovrin/pgtable.h>
#include <ovrin/rmap.h>
#include <ovrin/vm_area.h>

namespace {

bool page_has_type(const struct page *page)
{
	return int(page->page_type) < PAGE_MAPCOUNT_RESERVE;
}

int validate_page_before_insert(struct page *page)
{
	if (PageAnon(page) || PageSlab(page) || page_has_type(page))
		return -EINVAL;
	flush_dcache_page(page);
	return 0;
}

// Stores page in the empty entry (locked).
int insert_page_into_pte_locked(struct mm_struct *mm, pte_t *pte, unsigned long addr, struct page *page, pgprot_t prot)
{
	if (!pte_none(*pte))
		return -EBUSY;
	get_page(page);
	inc_mm_counter(mm, PageSwapBacked(page) ? MM_SHMEMPAGES : MM_FILEPAGES);
	page_add_file_rmap(page, false);
	set_pte_at(mm, addr, pte, mk_pte(page, prot));
	return 0;
}

int insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page, pgprot_t prot)
{
	struct mm_struct *mm = vma->vm_mm;
	int retval = validate_page_before_insert(page);
	if (retval)
		return retval;
	spinlock_t *ptl;
	pte_t *pte = __get_locked_pte(mm, addr, &ptl);
	if (!pte)
		return -ENOMEM;
	retval = insert_page_into_pte_locked(mm, pte, addr, page, prot);
	pte_unmap_unlock(pte, ptl);
	return retval;
}

vm_fault_t insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, pgprot_t prot, bool mkwrite)
{
	struct mm_struct *mm = vma->vm_mm;
	spinlock_t *ptl;
	pte_t *pte = __get_locked_pte(mm, addr, &ptl);
	if (!pte)
		return VM_FAULT_OOM;
	pte_t entry = *pte;
	if (!pte_none(entry)) {
		if (mkwrite) {
			// Someone else mapped another frame here: leave it.
			if (pte_pfn(entry) != pfn) {
				WARN_ON_ONCE(pte_pfn(entry) != zero_pfn);
				goto out;
			}
			pte_t nw = pte_mkdirty(pte_mkyoung(entry));
			if (vma->vm_flags & VM_WRITE)
				nw = pte_mkwrite(nw);
			if (nw != entry) {
				set_pte_at(mm, addr, pte, nw);
				update_mmu_cache(vma, addr, pte);
			}
		}
		goto out;
	}
	entry = pfn_pte(pfn, prot);
	if (mkwrite) {
		entry = pte_mkdirty(pte_mkyoung(entry));
		if (vma->vm_flags & VM_WRITE)
			entry = pte_mkwrite(entry);
	}
	set_pte_at(mm, addr, pte, entry);
	update_mmu_cache(vma, addr, pte);
out:
	pte_unmap_unlock(pte, ptl);
	return VM_FAULT_NOPAGE;
}

vm_fault_t __vm_insert_mixed(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, pgprot_t prot,
			     bool mkwrite)
{
	BUG_ON(!(vma->vm_flags & VM_MIXEDMAP) && pfn != zero_pfn);
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return VM_FAULT_SIGBUS;
	if (pfn_valid(pfn) && pfn != zero_pfn) {
		int err = insert_page(vma, addr, pfn_to_page(pfn), prot);
		if (err == -ENOMEM)
			return VM_FAULT_OOM;
		if (err < 0 && err != -EBUSY)
			return VM_FAULT_SIGBUS;
		return VM_FAULT_NOPAGE;
	}
	return insert_pfn(vma, addr, pfn, prot, mkwrite);
}

int __vm_map_pages(struct vm_area_struct *vma, struct page **pages, unsigned long num, unsigned long offset)
{
	unsigned long count = vma_pages(vma);
	if (offset >= num)
		return -ENXIO;
	if (count > num - offset)
		return -ENXIO;
	unsigned long uaddr = vma->vm_start;
	for (unsigned long i = 0; i < count; i++) {
		if (int ret = vm_insert_page(vma, uaddr, pages[offset + i]))
			return ret;
		uaddr += PAGE_SIZE;
	}
	return 0;
}

// Entries of one table: fn for each (only those not empty when existing
// is set); the first non-zero result ends the walk.
int apply_to_pte_range(struct mm_struct *mm, pmd_t *pmd, unsigned long addr, unsigned long end, pte_fn_t fn, void *data,
		       bool create)
{
	bool kernel = mm == &init_mm;
	spinlock_t *ptl = nullptr;
	pte_t *table;
	if (kernel)
		table = pte_offset_kernel(pmd, addr);
	else
		table = pte_offset_map_lock(mm, pmd, addr, &ptl);
	int err = 0;
	if (fn) {
		for (pte_t *pte = table; addr != end; addr += PAGE_SIZE, pte++) {
			if (!create && pte_none(*pte))
				continue;
			err = fn(pte, addr, data);
			if (err)
				break;
		}
	}
	if (!kernel)
		pte_unmap_unlock(table, ptl);
	return err;
}

int __apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data,
			  bool create)
{
	unsigned long end = addr + size;
	if (WARN_ON(addr >= end))
		return -EINVAL;
	bool kernel = mm == &init_mm;
	do {
		unsigned long next = pmd_addr_end(addr, end);
		pmd_t *pmd = kernel ? pmd_off_k(addr) : pmd_offset_mm(mm, addr);
		if (pmd_none(pmd)) {
			if (!create)
				continue;
			int err = kernel ? __pte_alloc_kernel(pmd) : __pte_alloc(mm, pmd);
			if (err)
				return err;
		}
		if (pmd_bad(pmd)) {
			if (create)
				return -EINVAL;
			continue;
		}
		if (int err = apply_to_pte_range(mm, pmd, addr, next, fn, data, create))
			return err;
	} while (addr = pmd_addr_end(addr, end), addr != end);
	return 0;
}

} // namespace

extern "C" {

pte_t *__get_locked_pte(struct mm_struct *mm, unsigned long addr, spinlock_t **ptl)
{
	pmd_t *pmd = pmd_offset_mm(mm, addr);
	if (pmd_none(pmd) && __pte_alloc(mm, pmd))
		return nullptr;
	if (pmd_bad(pmd))
		return nullptr;
	return pte_offset_map_lock(mm, pmd, addr, ptl);
}

int vm_insert_page(struct vm_area_struct *vma, unsigned long addr, struct page *page)
{
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return -EFAULT;
	if (!page_count(page))
		return -EINVAL;
	if (!(vma->vm_flags & VM_MIXEDMAP)) {
		BUG_ON(vma->vm_flags & VM_PFNMAP);
		vma->vm_flags |= VM_MIXEDMAP;
	}
	return insert_page(vma, addr, page, vma->vm_page_prot);
}

int vm_insert_pages(struct vm_area_struct *vma, unsigned long addr, struct page **pages, unsigned long *num)
{
	const unsigned long end_addr = addr + (*num * PAGE_SIZE) - 1;
	if (addr < vma->vm_start || end_addr >= vma->vm_end)
		return -EFAULT;
	if (!(vma->vm_flags & VM_MIXEDMAP)) {
		BUG_ON(vma->vm_flags & VM_PFNMAP);
		vma->vm_flags |= VM_MIXEDMAP;
	}
	int ret = 0;
	while (*num) {
		struct page *page = *pages;
		ret = page_count(page) ? insert_page(vma, addr, page, vma->vm_page_prot) : -EINVAL;
		if (ret)
			break;
		pages++;
		addr += PAGE_SIZE;
		--*num;
	}
	return ret;
}

int vm_map_pages(struct vm_area_struct *vma, struct page **pages, unsigned long num)
{
	return __vm_map_pages(vma, pages, num, vma->vm_pgoff);
}

int vm_map_pages_zero(struct vm_area_struct *vma, struct page **pages, unsigned long num)
{
	return __vm_map_pages(vma, pages, num, 0);
}

vm_fault_t vmf_insert_pfn_prot(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, pgprot_t prot)
{
	// Exactly one of the raw kinds; a raw area is never copied on write;
	// a mixed area's frames without pages only.
	BUG_ON(!(vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)));
	BUG_ON((vma->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)) == (VM_PFNMAP | VM_MIXEDMAP));
	BUG_ON((vma->vm_flags & VM_PFNMAP) && is_cow_mapping(vma->vm_flags));
	BUG_ON((vma->vm_flags & VM_MIXEDMAP) && pfn_valid(pfn));
	if (addr < vma->vm_start || addr >= vma->vm_end)
		return VM_FAULT_SIGBUS;
	return insert_pfn(vma, addr, pfn, prot, false);
}

vm_fault_t vmf_insert_pfn(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	return vmf_insert_pfn_prot(vma, addr, pfn, vma->vm_page_prot);
}

vm_fault_t vmf_insert_mixed_prot(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, pgprot_t prot)
{
	return __vm_insert_mixed(vma, addr, pfn, prot, false);
}

vm_fault_t vmf_insert_mixed(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	return __vm_insert_mixed(vma, addr, pfn, vma->vm_page_prot, false);
}

vm_fault_t vmf_insert_mixed_mkwrite(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn)
{
	return __vm_insert_mixed(vma, addr, pfn, vma->vm_page_prot, true);
}

int remap_pfn_range_notrack(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size,
			    pgprot_t prot)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long end = addr + PAGE_ALIGN(size);
	if (WARN_ON_ONCE(addr & ~PAGE_MASK))
		return -EINVAL;
	// A private copy-on-write raw map must be whole: vm_pgoff then names
	// its first frame, so that its own copies can be told apart.
	if (is_cow_mapping(vma->vm_flags)) {
		if (addr != vma->vm_start || end != vma->vm_end)
			return -EINVAL;
		vma->vm_pgoff = pfn;
	}
	vma->vm_flags |= VM_IO | VM_PFNMAP | VM_DONTEXPAND | VM_DONTDUMP;
	if (addr >= end)
		return 0;
	pfn -= addr >> PAGE_SHIFT;
	flush_cache_range(vma, addr, end);
	int err = 0;
	for (unsigned long a = addr; a != end;) {
		unsigned long next = pmd_addr_end(a, end);
		pmd_t *pmd = pmd_offset_mm(mm, a);
		if (pmd_none(pmd) && __pte_alloc(mm, pmd)) {
			err = -ENOMEM;
			break;
		}
		spinlock_t *ptl;
		pte_t *table = pte_offset_map_lock(mm, pmd, a, &ptl);
		pte_t *pte = table;
		for (; a != next; a += PAGE_SIZE, pte++) {
			BUG_ON(!pte_none(*pte));
			set_pte_at(mm, a, pte, pfn_pte(pfn + (a >> PAGE_SHIFT), prot));
		}
		pte_unmap_unlock(table, ptl);
	}
	// No partial map stays behind.
	if (err)
		zap_page_range_single(vma, addr, end - addr, nullptr);
	return err;
}

int remap_pfn_range(struct vm_area_struct *vma, unsigned long addr, unsigned long pfn, unsigned long size,
		    pgprot_t prot)
{
	return remap_pfn_range_notrack(vma, addr, pfn, size, prot);
}

int vm_iomap_memory(struct vm_area_struct *vma, unsigned long start, unsigned long len)
{
	if (start + len < start)
		return -EINVAL;
	len += start & ~PAGE_MASK;
	unsigned long pfn = start >> PAGE_SHIFT;
	unsigned long pages = (len + ~PAGE_MASK) >> PAGE_SHIFT;
	if (pfn + pages < pfn)
		return -EINVAL;
	if (vma->vm_pgoff > pages)
		return -EINVAL;
	pfn += vma->vm_pgoff;
	pages -= vma->vm_pgoff;
	unsigned long vm_len = vma->vm_end - vma->vm_start;
	if (vm_len >> PAGE_SHIFT > pages)
		return -EINVAL;
	return remap_pfn_range(vma, vma->vm_start, pfn, vm_len, vma->vm_page_prot);
}

int apply_to_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data)
{
	return __apply_to_page_range(mm, addr, size, fn, data, true);
}

int apply_to_existing_page_range(struct mm_struct *mm, unsigned long addr, unsigned long size, pte_fn_t fn, void *data)
{
	return __apply_to_page_range(mm, addr, size, fn, data, false);
}

int follow_invalidate_pte(struct mm_struct *mm, unsigned long address, struct mmu_notifier_range *range, pte_t **ptepp,
			  pmd_t **pmdpp, spinlock_t **ptlp)
{
	// Only page-sized entries exist here: a caller asking for a huge
	// section entry never gets one.
	(void)pmdpp;
	if (range) {
		mmu_notifier_range_init(range, MMU_NOTIFY_CLEAR, 0, nullptr, mm, address & PAGE_MASK,
					(address & PAGE_MASK) + PAGE_SIZE);
		mmu_notifier_invalidate_range_start(range);
	}
	pmd_t *pmd = pmd_offset_mm(mm, address);
	if (!pmd_none(pmd) && !pmd_bad(pmd)) {
		pte_t *ptep = pte_offset_map_lock(mm, pmd, address, ptlp);
		if (pte_present(*ptep)) {
			*ptepp = ptep;
			return 0;
		}
		pte_unmap_unlock(ptep, *ptlp);
	}
	if (range)
		mmu_notifier_invalidate_range_end(range);
	return -EINVAL;
}

int follow_pte(struct mm_struct *mm, unsigned long address, pte_t **ptepp, spinlock_t **ptlp)
{
	return follow_invalidate_pte(mm, address, nullptr, ptepp, nullptr, ptlp);
}

int follow_pfn(struct vm_area_struct *vma, unsigned long address, unsigned long *pfn)
{
	if (!(vma->vm_flags & (VM_IO | VM_PFNMAP)))
		return -EINVAL;
	spinlock_t *ptl;
	pte_t *ptep;
	int ret = follow_pte(vma->vm_mm, address, &ptep, &ptl);
	if (ret)
		return ret;
	*pfn = pte_pfn(*ptep);
	pte_unmap_unlock(ptep, ptl);
	return 0;
}

} // extern "C"
