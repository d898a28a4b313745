// Device range faults: walks the CPU page table of a range and writes one
// word per page (frame number and flags), faulting pages in where the
// request asks.  A fault or a wait for a migration ends the walk with
// -EBUSY after noting where it stood; the walk then restarts there, and
// re-reads the entries the fault just made, unless the range was
// invalidated meanwhile (the subscription's sequence moved).
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/hmm.h>
#include <ovrin/lock_held.h>
#include <ovrin/migrate.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/pagewalk.h>
#include <ovrin/pgtable.h>
#include <ovrin/swapfile.h>

namespace {

// What an entry needs faulted.
constexpr unsigned HMM_NEED_FAULT = 1;
constexpr unsigned HMM_NEED_WRITE_FAULT = 2;
constexpr unsigned HMM_NEED_ALL_BITS = HMM_NEED_FAULT | HMM_NEED_WRITE_FAULT;

struct hmm_vma_walk {
	struct hmm_range *range;
	unsigned long last; // where a restarted walk begins
};

struct hmm_range *walk_range(struct mm_walk *walk)
{
	return static_cast<struct hmm_vma_walk *>(walk->private_data)->range;
}

unsigned long *entries_at(struct hmm_range *range, unsigned long addr)
{
	return &range->hmm_pfns[(addr - range->start) >> PAGE_SHIFT];
}

int hmm_pfns_fill(unsigned long addr, unsigned long end, struct hmm_range *range, unsigned long cpu_flags)
{
	for (unsigned long *e = entries_at(range, addr); addr < end; addr += PAGE_SIZE)
		*e++ = cpu_flags;
	return 0;
}

// Faults [addr, end) in and asks for a restart at addr, so the walk reads
// the new entries; an error of any page is -EFAULT.
int hmm_vma_fault(unsigned long addr, unsigned long end, unsigned required, struct mm_walk *walk)
{
	auto *hmm_vma_walk = static_cast<struct hmm_vma_walk *>(walk->private_data);
	struct vm_area_struct *vma = walk->vma;
	unsigned int fault_flags = FAULT_REMOTE;
	WARN_ON_ONCE(!required);
	hmm_vma_walk->last = addr;
	if (required & HMM_NEED_WRITE_FAULT) {
		if (!(vma->vm_flags & VM_WRITE))
			return -EPERM;
		fault_flags |= FAULT_WRITE;
	}
	for (; addr < end; addr += PAGE_SIZE)
		if (handle_mm_fault(vma, addr, fault_flags, nullptr) & VM_FAULT_ERROR)
			return -EFAULT;
	return -EBUSY;
}

unsigned hmm_pte_need_fault(const struct hmm_range *range, unsigned long request, unsigned long cpu_flags)
{
	request = (request & range->pfn_flags_mask) | range->default_flags;
	if (!(request & HMM_PFN_REQ_FAULT))
		return 0;
	if ((request & HMM_PFN_REQ_WRITE) && !(cpu_flags & HMM_PFN_WRITE))
		return HMM_NEED_FAULT | HMM_NEED_WRITE_FAULT;
	if (!(cpu_flags & HMM_PFN_VALID))
		return HMM_NEED_FAULT;
	return 0;
}

unsigned hmm_range_need_fault(const struct hmm_range *range, const unsigned long *entries, unsigned long npages,
			      unsigned long cpu_flags)
{
	// Nobody asked for a fault: no entry needs looking at.
	if (!((range->default_flags | range->pfn_flags_mask) & HMM_PFN_REQ_FAULT))
		return 0;
	unsigned required = 0;
	for (unsigned long i = 0; i < npages; i++) {
		required |= hmm_pte_need_fault(range, entries[i], cpu_flags);
		if (required == HMM_NEED_ALL_BITS)
			break;
	}
	return required;
}

int hmm_vma_walk_hole(unsigned long addr, unsigned long end, int, struct mm_walk *walk)
{
	struct hmm_range *range = walk_range(walk);
	unsigned required = hmm_range_need_fault(range, entries_at(range, addr), (end - addr) >> PAGE_SHIFT, 0);
	if (!walk->vma) {
		if (required)
			return -EFAULT;
		return hmm_pfns_fill(addr, end, range, HMM_PFN_ERROR);
	}
	if (required)
		return hmm_vma_fault(addr, end, required, walk);
	return hmm_pfns_fill(addr, end, range, 0);
}

unsigned long pte_to_hmm_pfn_flags(pte_t pte)
{
	if (!pte_present(pte))
		return 0;
	return pte_write(pte) ? HMM_PFN_VALID | HMM_PFN_WRITE : HMM_PFN_VALID;
}

// One entry of a mapped table.  A non-zero result means the table was
// unmapped (ptep is the mapped one) and ends the walk.
int hmm_vma_handle_pte(struct mm_walk *walk, unsigned long addr, unsigned long end, pmd_t *pmd, pte_t *table,
		       pte_t *ptep, unsigned long *entry)
{
	struct hmm_range *range = walk_range(walk);
	pte_t pte = *ptep;
	unsigned long request = *entry;
	unsigned required;
	if (pte_none(pte)) {
		required = hmm_pte_need_fault(range, request, 0);
		if (required)
			goto fault;
		*entry = 0;
		return 0;
	}
	if (!pte_present(pte)) {
		swp_entry_t swp = pte_to_swp_entry(pte);
		required = hmm_pte_need_fault(range, request, 0);
		if (!required) {
			*entry = 0;
			return 0;
		}
		if (!non_swap_entry(swp))
			goto fault;
		pte_unmap(table);
		if (is_migration_entry(swp)) {
			static_cast<struct hmm_vma_walk *>(walk->private_data)->last = addr;
			migration_entry_wait(walk->mm, pmd, addr);
			return -EBUSY;
		}
		return -EFAULT;
	}
	{
		unsigned long cpu_flags = pte_to_hmm_pfn_flags(pte);
		required = hmm_pte_need_fault(range, request, cpu_flags);
		if (required)
			goto fault;
		// Raw frames (device memory) are nothing a device may mirror;
		// the zero page is.
		if (!vm_normal_page(walk->vma, addr, pte) && pte_pfn(pte) != zero_pfn) {
			if (hmm_pte_need_fault(range, request, 0)) {
				pte_unmap(table);
				return -EFAULT;
			}
			*entry = HMM_PFN_ERROR;
			return 0;
		}
		*entry = pte_pfn(pte) | cpu_flags;
		return 0;
	}
fault:
	pte_unmap(table);
	return hmm_vma_fault(addr, end, required, walk);
}

int hmm_vma_walk_pmd(pmd_t *pmd, unsigned long start, unsigned long end, struct mm_walk *walk)
{
	struct hmm_range *range = walk_range(walk);
	unsigned long *entries = entries_at(range, start);
	unsigned long npages = (end - start) >> PAGE_SHIFT;
	// The walker keeps the table below from pte callbacks: this one reads
	// it itself.
	walk->action = ACTION_CONTINUE;
	if (pmd_bad(pmd)) {
		// A section: no page-table entries to report.
		if (hmm_range_need_fault(range, entries, npages, 0))
			return -EFAULT;
		return hmm_pfns_fill(start, end, range, HMM_PFN_ERROR);
	}
	pte_t *table = pte_offset_map(pmd, start);
	pte_t *ptep = table;
	for (unsigned long addr = start; addr < end; addr += PAGE_SIZE, ptep++, entries++) {
		if (int r = hmm_vma_handle_pte(walk, addr, end, pmd, table, ptep, entries))
			return r;
	}
	pte_unmap(table);
	return 0;
}

// Areas a device cannot mirror: an error entry each, or -EFAULT when a
// fault was asked for.
int hmm_vma_walk_test(unsigned long start, unsigned long end, struct mm_walk *walk)
{
	struct vm_area_struct *vma = walk->vma;
	if (!(vma->vm_flags & (VM_IO | VM_PFNMAP)) && (vma->vm_flags & VM_READ))
		return 0;
	struct hmm_range *range = walk_range(walk);
	if (hmm_range_need_fault(range, entries_at(range, start), (end - start) >> PAGE_SHIFT, 0))
		return -EFAULT;
	hmm_pfns_fill(start, end, range, HMM_PFN_ERROR);
	return 1;
}

constinit const struct mm_walk_ops hmm_walk_ops = {
	.pmd_entry = hmm_vma_walk_pmd,
	.pte_hole = hmm_vma_walk_hole,
	.test_walk = hmm_vma_walk_test,
};

} // namespace

extern "C" long hmm_range_fault(struct hmm_range *range)
{
	struct hmm_vma_walk hmm_vma_walk = {.range = range, .last = range->start};
	struct mm_struct *mm = range->notifier->mm;
	lock_held(&mm->mmap_lock);
	int ret;
	do {
		// An invalidation overtook the caller's snapshot: begin again.
		if (mmu_interval_check_retry(range->notifier, range->notifier_seq))
			return -EBUSY;
		ret = walk_page_range(mm, hmm_vma_walk.last, range->end, &hmm_walk_ops, &hmm_vma_walk);
		// -EBUSY: a fault or a migration wait happened; what lies before
		// last is final.
	} while (ret == -EBUSY);
	return ret;
}
