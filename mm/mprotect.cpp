// Changing the access of mapped ranges: mprotect splits and merges areas
// as the new flags ask and rewrites the page-table entries of the range in
// place, so nothing is faulted again that was mapped before.
#include "mmap_internal.h"

#include <asm/cacheflush.h>
#include <asm/tlbflush.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/mmu_notifier.h>
#include <ovrin/perf_event.h>
#include <ovrin/personality.h>
#include <ovrin/pgtable.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/security.h>
#include <ovrin/syscalls.h>

namespace {

// The bits of an entry that follow the area's access: execute-never,
// read-only, user, no-access and present.  Everything else (frame, memory
// type, young, dirty) stays as it is.
constexpr pte_t PTE_ACCESS_BITS = 0xb81;

unsigned long change_pte_range(struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr, unsigned long end,
			       pgprot_t newprot, unsigned long cp_flags)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long pages = 0;
	spinlock_t *ptl;
	pte_t *start = pte_offset_map_lock(mm, pmd, addr, &ptl);
	pte_t *pte = start;
	do {
		pte_t old = *pte;
		if (pte_present(old)) {
			pte_t ptent = ptep_get_and_clear(mm, addr, pte);
			ptent = (ptent & ~PTE_ACCESS_BITS) | (pte_t(newprot) & PTE_ACCESS_BITS);
			// Where writes are tracked, a page already dirty has
			// nothing left to report: it may stay writable.
			if ((cp_flags & CHANGE_PROT_DIRTY_ACCT) && pte_dirty(ptent))
				ptent = pte_mkwrite(ptent);
			set_pte_at(mm, addr, pte, ptent);
			pages++;
		} else if (is_swap_pte(old)) {
			swp_entry_t entry = pte_to_swp_entry(old);
			// A page on its way elsewhere must not come back writable.
			if (is_write_migration_entry(entry)) {
				entry = swp_entry(SWP_MIGRATION_READ, swp_offset(entry));
				set_pte_at(mm, addr, pte, swp_entry_to_pte(entry));
				pages++;
			}
		}
		pte++;
		addr += PAGE_SIZE;
	} while (addr != end);
	pte_unmap_unlock(start, ptl);
	return pages;
}

// Whether the pages of [start, end) with the new flags fit the task's
// limits: -ENOMEM when the change alone makes them data the limit refuses.
bool data_limit_refuses(struct mm_struct *mm, unsigned long oldflags, unsigned long newflags, unsigned long npages)
{
	return !may_expand_vm(mm, newflags, npages) && may_expand_vm(mm, oldflags, npages);
}

} // namespace

extern "C" {

unsigned long change_protection(struct vm_area_struct *vma, unsigned long start, unsigned long end, pgprot_t newprot,
				unsigned long cp_flags)
{
	struct mm_struct *mm = vma->vm_mm;
	BUG_ON(start >= end);
	flush_cache_range(vma, start, end);
	atomic_inc(&mm->tlb_flush_pending);
	unsigned long pages = 0;
	unsigned long addr = start;
	do {
		unsigned long next = pmd_addr_end(addr, end);
		pmd_t *pmd = pmd_offset(mm, addr);
		if (!pmd_none_or_clear_bad(pmd)) {
			struct mmu_notifier_range range;
			mmu_notifier_range_init(&range, MMU_NOTIFY_PROTECTION_VMA, 0, vma, mm, addr, next);
			mmu_notifier_invalidate_range_start(&range);
			pages += change_pte_range(vma, pmd, addr, next, newprot, cp_flags);
			mmu_notifier_invalidate_range_end(&range);
		}
		cond_resched();
		addr = next;
	} while (addr != end);
	if (pages)
		flush_tlb_range(vma, start, end);
	atomic_dec(&mm->tlb_flush_pending);
	return pages;
}

int mprotect_fixup(struct vm_area_struct *vma, struct vm_area_struct **pprev, unsigned long start, unsigned long end,
		   unsigned long newflags)
{
	struct mm_struct *mm = vma->vm_mm;
	const unsigned long oldflags = vma->vm_flags;
	const unsigned long nrpages = (end - start) >> PAGE_SHIFT;
	unsigned long charged = 0;

	if (newflags == oldflags) {
		*pprev = vma;
		return 0;
	}

	// A private writable area is charged to the commit limit; making one
	// read-only returns nothing, so writable again charges nothing more.
	if (newflags & VM_WRITE) {
		if (data_limit_refuses(mm, oldflags, newflags, nrpages))
			return -ENOMEM;
		if (!(oldflags & (VM_ACCOUNT | VM_WRITE | VM_HUGETLB | VM_SHARED | VM_NORESERVE))) {
			charged = nrpages;
			if (security_vm_enough_memory_mm(mm, long(charged)))
				return -ENOMEM;
			newflags |= VM_ACCOUNT;
		}
	}

	const unsigned long pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	struct vm_area_struct *merged =
		vma_merge(mm, *pprev, start, end, newflags, vma->anon_vma, vma->vm_file, pgoff, nullptr, nullptr);
	if (merged) {
		vma = merged;
		*pprev = vma;
	} else {
		*pprev = vma;
		int error = 0;
		if (start != vma->vm_start)
			error = split_vma(mm, vma, start, 1);
		if (!error && end != vma->vm_end)
			error = split_vma(mm, vma, end, 0);
		if (error) {
			vm_unacct_memory(long(charged));
			return error;
		}
	}

	// Only the area's own lock (held for writing) guards the flags.
	vma->vm_flags = newflags;
	const bool dirty_accountable = vma_wants_writenotify(vma, vma->vm_page_prot);
	vma_set_page_prot(vma);
	change_protection(vma, start, end, vma->vm_page_prot, dirty_accountable ? CHANGE_PROT_DIRTY_ACCT : 0);

	// A locked private area made writable copies its pages now, not at a
	// later fault.
	if ((oldflags & (VM_WRITE | VM_SHARED | VM_LOCKED)) == VM_LOCKED && (newflags & VM_WRITE))
		populate_vma_page_range(vma, start, end, nullptr);

	vm_stat_account(mm, oldflags, -long(nrpages));
	vm_stat_account(mm, newflags, long(nrpages));
	// Code that may run now: profilers learn of it as of a new mapping.
	if ((newflags & VM_EXEC) && !(oldflags & VM_EXEC))
		perf_event_mmap(vma);
	return 0;
}

long sys_mprotect(unsigned long start, size_t len, unsigned long prot)
{
	const bool rier = (current->personality & READ_IMPLIES_EXEC) && (prot & PROTECT_READ);
	const unsigned long grows = prot & (PROTECT_GROWSDOWN | PROTECT_GROWSUP);
	prot &= ~(PROTECT_GROWSDOWN | PROTECT_GROWSUP);
	if (grows == (PROTECT_GROWSDOWN | PROTECT_GROWSUP))
		return -EINVAL;
	if (start & ~PAGE_MASK)
		return -EINVAL;
	if (!len)
		return 0;
	len = PAGE_ALIGN(len);
	const unsigned long end = start + len;
	if (end <= start)
		return -ENOMEM;
	if (prot & ~(PROTECT_READ | PROTECT_WRITE | PROTECT_EXEC | PROTECT_SEM))
		return -EINVAL;

	struct mm_struct *mm = current_mm();
	if (mmap_write_lock_killable(mm))
		return -EINTR;

	long error = -ENOMEM;
	struct vm_area_struct *vma = find_vma(mm, start);
	struct vm_area_struct *prev;
	if (!vma)
		goto out;
	prev = vma->vm_prev;
	if (grows & PROTECT_GROWSDOWN) {
		if (vma->vm_start >= end)
			goto out;
		start = vma->vm_start;
		error = -EINVAL;
		if (!(vma->vm_flags & VM_GROWSDOWN))
			goto out;
	} else {
		if (vma->vm_start > start)
			goto out;
		if (grows & PROTECT_GROWSUP) {
			error = -EINVAL;
			goto out;
		}
	}
	if (start > vma->vm_start)
		prev = vma;

	for (unsigned long nstart = start;;) {
		unsigned long reqprot = prot;
		if (rier && (vma->vm_flags & VM_MAYEXEC))
			reqprot |= PROTECT_EXEC;
		// The protection bits are the area's access bits.
		unsigned long newflags = (reqprot & (PROTECT_READ | PROTECT_WRITE | PROTECT_EXEC)) |
					 (vma->vm_flags & ~(VM_READ | VM_WRITE | VM_EXEC));
		// Each access needs its may-flag.
		if ((newflags & ~(newflags >> 4)) & (VM_READ | VM_WRITE | VM_EXEC)) {
			error = -EACCES;
			goto out;
		}
		error = security_file_mprotect(vma, prot, reqprot);
		if (error)
			goto out;
		unsigned long tmp = vma->vm_end < end ? vma->vm_end : end;
		error = mprotect_fixup(vma, &prev, nstart, tmp, newflags);
		if (error)
			goto out;
		nstart = tmp;
		if (nstart < prev->vm_end)
			nstart = prev->vm_end;
		if (nstart >= end)
			goto out;
		vma = prev->vm_next;
		if (!vma || vma->vm_start != nstart) {
			error = -ENOMEM;
			goto out;
		}
	}
out:
	mmap_write_unlock(mm);
	return error;
}

} // extern "C"
