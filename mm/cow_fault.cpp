// Faults on entries that do not simply give the page: a write to a present
// read-only entry (copy-on-write after fork or of a private file page, the
// first write to a shared page whose owner must know, the first write after
// the zero page), and an access to an entry that holds a swap entry.
//
// Both drop the page-table lock before anything that sleeps and, once it is
// theirs again, back out without error if another fault changed the entry.
#include "fault_internal.h"

#include <asm/cacheflush.h>
#include <asm/uaccess.h>
#include <ovrin/bug.h>
#include <ovrin/delayacct.h>
#include <ovrin/highmem.h>
#include <ovrin/migrate.h>
#include <ovrin/mlock.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mmu_notifier.h>
#include <ovrin/pagemap.h>
#include <ovrin/pgtable.h>
#include <ovrin/rmap.h>
#include <ovrin/string.h>
#include <ovrin/swap.h>
#include <ovrin/swapfile.h>
#include <ovrin/vmstat.h>
#include <ovrin/workingset.h>

namespace {

pte_t maybe_mkwrite(pte_t pte, const struct vm_area_struct *vma)
{
	return (vma->vm_flags & VM_WRITE) ? pte_mkwrite(pte) : pte;
}

// Makes the existing entry writable in place; unlocks it.
void wp_page_reuse(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	// The user's cache lines of the page may be stale under the new
	// (writable) entry's permissions.
	flush_cache_page(vma, vmf->address, pte_pfn(vmf->orig_pte));
	pte_t entry = maybe_mkwrite(pte_mkdirty(pte_mkyoung(vmf->orig_pte)), vma);
	if (ptep_set_access_flags(vma, vmf->address, vmf->pte, entry, 1))
		update_mmu_cache(vma, vmf->address, vmf->pte);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	vmf->pte = nullptr;
	count_vm_event(PGREUSE);
}

// Copies a raw frame that has no page from the user's view of it.  False
// when the entry changed meanwhile (the fault is given up).
bool cow_user_page(struct page *dst, struct page *src, struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	unsigned long addr = vmf->address;
	if (likely(src)) {
		copy_user_highpage(dst, src, addr, vma);
		return true;
	}

	bool ret = true, locked = false;
	void *kaddr = kmap_atomic(dst);
	auto uaddr = user_ptr<const void>(addr & PAGE_MASK);
	// An old entry is not mapped for the hardware: make it young first,
	// or the copy would fault on it.
	if (!pte_young(vmf->orig_pte)) {
		vmf->pte = pte_offset_map_lock(mm, vmf->pmd, addr, &vmf->ptl);
		locked = true;
		if (*vmf->pte != vmf->orig_pte) {
			ret = false;
			goto unlock;
		}
		if (ptep_set_access_flags(vma, addr, vmf->pte, pte_mkyoung(vmf->orig_pte), 0))
			update_mmu_cache(vma, addr, vmf->pte);
	}
	if (__copy_from_user_inatomic(kaddr, uaddr, PAGE_SIZE)) {
		if (!locked) {
			// Look again under the lock: the entry may be gone.
			vmf->pte = pte_offset_map_lock(mm, vmf->pmd, addr, &vmf->ptl);
			locked = true;
			if (*vmf->pte != vmf->orig_pte) {
				ret = false;
				goto unlock;
			}
			if (!__copy_from_user_inatomic(kaddr, uaddr, PAGE_SIZE))
				goto unlock;
		}
		// The frame cannot be read: zeroes rather than stale data.
		WARN_ON_ONCE(1);
		memset(kaddr, 0, PAGE_SIZE);
	}
unlock:
	if (locked) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		vmf->pte = nullptr;
	}
	kunmap_atomic(kaddr);
	flush_dcache_page(dst);
	return ret;
}

// Replaces the page by a private copy.  Entered unlocked, with a reference
// on the old page if there is one.
vm_fault_t wp_page_copy(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct mm_struct *mm = vma->vm_mm;
	struct page *old_page = vmf->page;
	struct page *new_page;
	bool page_copied = false;

	if (unlikely(anon_vma_prepare(vma)))
		goto oom;
	new_page = alloc_page_to_fill(GFP_HIGHUSER_MOVABLE);
	if (!new_page)
		goto oom;
	if (pte_pfn(vmf->orig_pte) == zero_pfn) {
		clear_user_highpage(new_page, vmf->address);
	} else if (!cow_user_page(new_page, old_page, vmf)) {
		put_page(new_page);
		if (old_page)
			put_page(old_page);
		return 0;
	}
	__SetPageUptodate(new_page);

	struct mmu_notifier_range range;
	mmu_notifier_range_init(&range, MMU_NOTIFY_CLEAR, 0, vma, mm, vmf->address & PAGE_MASK,
				(vmf->address & PAGE_MASK) + PAGE_SIZE);
	mmu_notifier_invalidate_range_start(&range);
	vmf->pte = pte_offset_map_lock(mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (likely(*vmf->pte == vmf->orig_pte)) {
		if (old_page && !PageAnon(old_page)) {
			dec_mm_counter(mm, PageSwapBacked(old_page) ? MM_SHMEMPAGES : MM_FILEPAGES);
			inc_mm_counter(mm, MM_ANONPAGES);
		} else if (!old_page) {
			inc_mm_counter(mm, MM_ANONPAGES);
		}
		flush_cache_page(vma, vmf->address, pte_pfn(vmf->orig_pte));
		pte_t entry = maybe_mkwrite(pte_mkdirty(mk_pte(new_page, vma->vm_page_prot)), vma);
		// The old entry goes (with its TLB entry) before the new is seen.
		ptep_clear_flush(vma, vmf->address, vmf->pte);
		mmu_notifier_invalidate_range(mm, range.start, range.end);
		page_add_new_anon_rmap(new_page, vma, vmf->address, false);
		lru_cache_add_inactive_or_unevictable(new_page, vma);
		mmu_notifier_change_pte(mm, vmf->address, entry);
		set_pte_at(mm, vmf->address, vmf->pte, entry);
		update_mmu_cache(vma, vmf->address, vmf->pte);
		// Its reverse mapping goes once the new entry is visible; the
		// reference the old entry held is dropped below.
		if (old_page)
			page_remove_rmap(old_page, false);
		new_page = old_page;
		page_copied = true;
	}
	if (new_page)
		put_page(new_page);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	vmf->pte = nullptr;
	// The cleared entry was reported under the lock.
	mmu_notifier_invalidate_range_only_end(&range);
	if (old_page) {
		// A locked area's old page no longer belongs to it.
		if (page_copied && (vma->vm_flags & VM_LOCKED)) {
			lock_page(old_page);
			if (PageMlocked(old_page))
				munlock_vma_page(old_page);
			unlock_page(old_page);
		}
		put_page(old_page);
	}
	return page_copied ? VM_FAULT_WRITE : 0;
oom:
	if (old_page)
		put_page(old_page);
	return VM_FAULT_OOM;
}

vm_fault_t finish_mkwrite_fault(struct vm_fault *vmf)
{
	WARN_ON_ONCE(!(vmf->vma->vm_flags & VM_SHARED));
	vmf->pte = pte_offset_map_lock(vmf->vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (*vmf->pte != vmf->orig_pte) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		vmf->pte = nullptr;
		return VM_FAULT_NOPAGE;
	}
	wp_page_reuse(vmf);
	return 0;
}

// A raw frame of a shared writable area.
vm_fault_t wp_pfn_shared(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	if (vma->vm_ops && vma->vm_ops->pfn_mkwrite) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		vmf->pte = nullptr;
		vmf->flags |= FAULT_MKWRITE;
		vm_fault_t ret = vma->vm_ops->pfn_mkwrite(vmf);
		if (ret & (VM_FAULT_ERROR | VM_FAULT_NOPAGE))
			return ret;
		return finish_mkwrite_fault(vmf);
	}
	wp_page_reuse(vmf);
	return VM_FAULT_WRITE;
}

// A page of a shared writable area: its owner is told, then it is dirtied.
vm_fault_t wp_page_shared(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	get_page(vmf->page);
	if (vma->vm_ops && vma->vm_ops->page_mkwrite) {
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		vmf->pte = nullptr;
		vm_fault_t tmp = do_page_mkwrite(vmf);
		if (unlikely(!tmp || (tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE)))) {
			put_page(vmf->page);
			return tmp;
		}
		tmp = finish_mkwrite_fault(vmf);
		if (unlikely(tmp & (VM_FAULT_ERROR | VM_FAULT_NOPAGE))) {
			unlock_page(vmf->page);
			put_page(vmf->page);
			return tmp;
		}
	} else {
		wp_page_reuse(vmf);
		lock_page(vmf->page);
	}
	vm_fault_t ret = VM_FAULT_WRITE | fault_dirty_shared_page(vmf);
	put_page(vmf->page);
	return ret;
}

} // namespace

extern "C" vm_fault_t do_wp_page(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	vmf->page = vm_normal_page(vma, vmf->address, vmf->orig_pte);
	if (!vmf->page) {
		if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED))
			return wp_pfn_shared(vmf);
		pte_unmap_unlock(vmf->pte, vmf->ptl);
		vmf->pte = nullptr;
		return wp_page_copy(vmf);
	}
	if (PageAnon(vmf->page)) {
		// Reused in place only when nobody else can see the page: one
		// reference, one mapping, and nobody holding its lock.
		struct page *page = vmf->page;
		if (page_count(page) != 1 || !trylock_page(page))
			goto copy;
		if (page_mapcount(page) != 1 || page_count(page) != 1) {
			unlock_page(page);
			goto copy;
		}
		unlock_page(page);
		wp_page_reuse(vmf);
		return VM_FAULT_WRITE;
	}
	if ((vma->vm_flags & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED))
		return wp_page_shared(vmf);
copy:
	get_page(vmf->page);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	vmf->pte = nullptr;
	return wp_page_copy(vmf);
}

extern "C" vm_fault_t do_swap_page(struct vm_fault *vmf)
{
	struct vm_area_struct *vma = vmf->vma;
	struct page *page, *swapcache;
	swp_entry_t entry;
	int exclusive = 0;
	vm_fault_t ret = 0;

	pte_unmap(vmf->pte);
	vmf->pte = nullptr;

	entry = pte_to_swp_entry(vmf->orig_pte);
	if (unlikely(non_swap_entry(entry))) {
		if (is_migration_entry(entry)) {
			migration_entry_wait(vma->vm_mm, vmf->pmd, vmf->address);
		} else {
			print_bad_pte(vma, vmf->address, vmf->orig_pte, nullptr);
			ret = VM_FAULT_SIGBUS;
		}
		return ret;
	}

	delayacct_set_flag(DELAYACCT_PF_SWAPIN);
	page = lookup_swap_cache(entry, vma, vmf->address);
	swapcache = page;

	if (!page) {
		struct swap_info_struct *si = swp_swap_info(entry);
		if (si && (si->flags & SWP_SYNCHRONOUS_IO) && __swap_count(entry) == 1) {
			// The only user: read it past the swap cache.
			page = alloc_page(GFP_HIGHUSER_MOVABLE);
			if (page) {
				__SetPageLocked(page);
				__SetPageSwapBacked(page);
				set_page_private(page, entry.val);
				if (void *shadow = get_shadow_from_swap_cache(entry))
					workingset_refault(page, shadow);
				lru_cache_add(page);
				swap_readpage(page, true);
			}
		} else {
			page = swapin_readahead(entry, GFP_HIGHUSER_MOVABLE, vmf);
			swapcache = page;
		}
		if (!page) {
			// Somebody else may have faulted it in meanwhile.
			vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
			if (likely(*vmf->pte == vmf->orig_pte))
				ret = VM_FAULT_OOM;
			delayacct_clear_flag(DELAYACCT_PF_SWAPIN);
			pte_unmap_unlock(vmf->pte, vmf->ptl);
			vmf->pte = nullptr;
			return ret;
		}
		ret = VM_FAULT_MAJOR;
		count_vm_event(PGMAJFAULT);
	}

	int locked = trylock_page(page) || __lock_page_or_retry(page, vma->vm_mm, vmf->flags);
	delayacct_clear_flag(DELAYACCT_PF_SWAPIN);
	if (!locked) {
		ret |= VM_FAULT_RETRY;
		goto out_release;
	}

	// try_to_free_swap, reuse_swap_page or swapoff may have taken it out
	// of the swap cache meanwhile, or given it another slot.
	if (unlikely(swapcache && (!PageSwapCache(page) || page_private(page) != entry.val)))
		goto out_page;

	vmf->pte = pte_offset_map_lock(vma->vm_mm, vmf->pmd, vmf->address, &vmf->ptl);
	if (unlikely(*vmf->pte != vmf->orig_pte))
		goto out_nomap;
	if (unlikely(!PageUptodate(page))) {
		ret = VM_FAULT_SIGBUS;
		goto out_nomap;
	}

	inc_mm_counter(vma->vm_mm, MM_ANONPAGES);
	dec_mm_counter(vma->vm_mm, MM_SWAPENTS);
	{
		pte_t pte = mk_pte(page, vma->vm_page_prot);
		if ((vmf->flags & FAULT_WRITE) && reuse_swap_page(page, nullptr)) {
			pte = maybe_mkwrite(pte_mkdirty(pte), vma);
			vmf->flags &= ~FAULT_WRITE;
			ret |= VM_FAULT_WRITE;
			exclusive = RMAP_EXCLUSIVE;
		}
		set_pte_at(vma->vm_mm, vmf->address, vmf->pte, pte);
		vmf->orig_pte = pte;
	}
	do_page_add_anon_rmap(page, vma, vmf->address, exclusive);

	swap_free(entry);
	if (vm_swap_full() || (vma->vm_flags & VM_LOCKED) || PageMlocked(page))
		try_to_free_swap(page);
	unlock_page(page);

	if (vmf->flags & FAULT_WRITE) {
		ret |= do_wp_page(vmf);
		if (ret & VM_FAULT_ERROR)
			ret &= VM_FAULT_ERROR;
		return ret;
	}
	// The entry was not present before: nothing to invalidate.
	update_mmu_cache(vma, vmf->address, vmf->pte);
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	vmf->pte = nullptr;
	return ret;

out_nomap:
	pte_unmap_unlock(vmf->pte, vmf->ptl);
	vmf->pte = nullptr;
out_page:
	unlock_page(page);
out_release:
	put_page(page);
	return ret;
}
