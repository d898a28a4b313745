// User page tables as data: second-level tables made and installed, an
// area's entries copied into the child at fork, a range zapped (its pages
// handed to the gather), and tables that no area needs freed.
#include "../mm/internal.h"
#include "mmap_internal.h"

#include <asm/cacheflush.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mmu_notifier.h>
#include <ovrin/pagemap.h>
#include <ovrin/writeback.h>
#include <ovrin/pgtable.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/swap.h>
#include <ovrin/swapfile.h>

namespace {

constexpr unsigned long HALF_TABLE_SPAN = 1UL << 20;

// Pages of a pinned-for-DMA page carry this bias in their count.
constexpr int GUP_PIN_COUNTING_BIAS = 1024;

int mm_counter(struct page *page)
{
	if (PageAnon(page))
		return MM_ANONPAGES;
	return PageSwapBacked(page) ? MM_SHMEMPAGES : MM_FILEPAGES;
}

void add_mm_rss_vec(struct mm_struct *mm, const int *rss)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++)
		if (rss[i])
			add_mm_counter(mm, i, rss[i]);
}

bool resched_due()
{
	return test_thread_flag(TIF_NEED_RESCHED);
}

// The hardware half of a table in low memory must reach memory before
// the walker reads it.
void clean_pte_table(struct page *table)
{
	if (!PageHighMem(table))
		cpu_feroceon_dcache_clean_area(static_cast<char *>(page_address(table)) + PTRS_PER_PTE * sizeof(pte_t),
					       PTRS_PER_PTE * sizeof(pte_t));
}

bool page_maybe_dma_pinned(struct page *page)
{
	if (PageCompound(page) && compound_order(compound_head(page)) > 1)
		return atomic_read(compound_pincount_ptr(compound_head(page))) > 0;
	return page_ref_count(compound_head(page)) >= GUP_PIN_COUNTING_BIAS;
}

// A page pinned for DMA in a space that ever pinned pages keeps its
// parent's mapping writable: the child gets its own copy now.  1: share
// as usual; 0: copied; -EAGAIN: a page must be allocated first.
int copy_present_page(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pte_t *dst_pte,
		      unsigned long addr, int *rss, struct page **prealloc, struct page *page)
{
	if (!is_cow_mapping(src_vma->vm_flags))
		return 1;
	if (likely(!atomic_read(&src_vma->vm_mm->has_pinned)))
		return 1;
	if (likely(!page_maybe_dma_pinned(page)) || !PageAnon(page))
		return 1;
	struct page *new_page = *prealloc;
	if (!new_page)
		return -EAGAIN;
	*prealloc = nullptr;
	copy_user_highpage(new_page, page, addr, src_vma);
	__SetPageUptodate(new_page);
	page_add_new_anon_rmap(new_page, dst_vma, addr, false);
	lru_cache_add_inactive_or_unevictable(new_page, dst_vma);
	rss[mm_counter(new_page)]++;
	pte_t pte = pte_mkdirty(mk_pte(new_page, dst_vma->vm_page_prot));
	if (dst_vma->vm_flags & VM_WRITE)
		pte = pte_mkwrite(pte);
	set_pte_at(dst_vma->vm_mm, addr, dst_pte, pte);
	return 0;
}

int copy_present_pte(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pte_t *dst_pte, pte_t *src_pte,
		     unsigned long addr, int *rss, struct page **prealloc)
{
	struct mm_struct *src_mm = src_vma->vm_mm;
	unsigned long vm_flags = src_vma->vm_flags;
	pte_t pte = *src_pte;
	struct page *page = vm_normal_page(src_vma, addr, pte);
	if (page) {
		int ret = copy_present_page(dst_vma, src_vma, dst_pte, addr, rss, prealloc, page);
		if (ret <= 0)
			return ret;
		get_page(page);
		atomic_inc(&page->_mapcount);
		rss[mm_counter(page)]++;
	}
	// Both sides of a private writable page copy it on their next write.
	if (is_cow_mapping(vm_flags) && pte_write(pte)) {
		ptep_set_wrprotect(src_mm, addr, src_pte);
		pte = pte_wrprotect(pte);
	}
	if (vm_flags & VM_SHARED)
		pte = pte_mkclean(pte);
	pte = pte_mkold(pte);
	set_pte_at(dst_vma->vm_mm, addr, dst_pte, pte);
	return 0;
}

// 0, or the swap entry whose count needs a continuation page first.
unsigned long copy_nonpresent_pte(struct mm_struct *dst_mm, struct mm_struct *src_mm, pte_t *dst_pte, pte_t *src_pte,
				  unsigned long vm_flags, unsigned long addr, int *rss)
{
	pte_t pte = *src_pte;
	swp_entry_t entry = pte_to_swp_entry(pte);
	if (!is_migration_entry(entry)) {
		if (swap_duplicate(entry) < 0)
			return entry.val;
		if (unlikely(list_empty(&dst_mm->mmlist))) {
			spin_lock(&mmlist_lock);
			if (list_empty(&dst_mm->mmlist))
				list_add(&dst_mm->mmlist, &src_mm->mmlist);
			spin_unlock(&mmlist_lock);
		}
		rss[MM_SWAPENTS]++;
	} else {
		rss[mm_counter(migration_entry_to_page(entry))]++;
		if (is_write_migration_entry(entry) && is_cow_mapping(vm_flags)) {
			// The write half of the migration would let one side write
			// a page the other still sees.
			entry = swp_entry(SWP_MIGRATION_READ, swp_offset(entry));
			pte = swp_entry_to_pte(entry);
			set_pte_at(src_mm, addr, src_pte, pte);
		}
	}
	set_pte_at(dst_mm, addr, dst_pte, pte);
	return 0;
}

int copy_pte_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma, pmd_t *dst_pmd, pmd_t *src_pmd,
		   unsigned long addr, unsigned long end)
{
	struct mm_struct *dst_mm = dst_vma->vm_mm, *src_mm = src_vma->vm_mm;
	struct page *prealloc = nullptr;
	swp_entry_t entry = {0};
	int ret = 0;
again:
	int progress = 0;
	int rss[NR_MM_COUNTERS] = {};
	if (pmd_none(dst_pmd) && __pte_alloc(dst_mm, dst_pmd)) {
		ret = -ENOMEM;
		goto out;
	}
	{
		spinlock_t *dst_ptl;
		pte_t *dst_pte = pte_offset_map_lock(dst_mm, dst_pmd, addr, &dst_ptl);
		pte_t *src_pte = pte_offset_map(src_pmd, addr);
		spinlock_t *src_ptl = pte_lockptr(src_mm, src_pmd);
		if (src_ptl != dst_ptl)
			spin_lock(src_ptl);
		pte_t *orig_src_pte = src_pte, *orig_dst_pte = dst_pte;
		do {
			if (progress >= 32) {
				progress = 0;
				if (resched_due())
					break;
			}
			if (pte_none(*src_pte)) {
				progress++;
				continue;
			}
			if (unlikely(!pte_present(*src_pte))) {
				entry.val = copy_nonpresent_pte(dst_mm, src_mm, dst_pte, src_pte, src_vma->vm_flags,
								addr, rss);
				if (entry.val)
					break;
				progress += 8;
				continue;
			}
			ret = copy_present_pte(dst_vma, src_vma, dst_pte, src_pte, addr, rss, &prealloc);
			if (unlikely(ret == -EAGAIN))
				break;
			// A page made for an entry that no longer needed it.
			if (unlikely(prealloc)) {
				put_page(prealloc);
				prealloc = nullptr;
			}
			progress += 8;
		} while (dst_pte++, src_pte++, addr += PAGE_SIZE, addr != end);

		if (src_ptl != dst_ptl)
			spin_unlock(src_ptl);
		pte_unmap(orig_src_pte);
		add_mm_rss_vec(dst_mm, rss);
		pte_unmap_unlock(orig_dst_pte, dst_ptl);
	}
	cond_resched();

	if (entry.val) {
		if (add_swap_count_continuation(entry, GFP_KERNEL) < 0) {
			ret = -ENOMEM;
			goto out;
		}
		entry.val = 0;
	} else if (ret) {
		WARN_ON_ONCE(ret != -EAGAIN);
		prealloc = alloc_page(GFP_HIGHUSER_MOVABLE);
		if (!prealloc) {
			ret = -ENOMEM;
			goto out;
		}
		ret = 0;
	}
	if (addr != end)
		goto again;
out:
	if (unlikely(prealloc))
		put_page(prealloc);
	return ret;
}

unsigned long zap_pte_range(struct mmu_gather *tlb, struct vm_area_struct *vma, pmd_t *pmd, unsigned long addr,
			    unsigned long end, struct zap_details *details)
{
	struct mm_struct *mm = tlb->mm;
	bool force_flush = false;
again:
	int rss[NR_MM_COUNTERS] = {};
	spinlock_t *ptl;
	pte_t *start_pte = pte_offset_map_lock(mm, pmd, addr, &ptl);
	pte_t *pte = start_pte;
	do {
		pte_t ptent = *pte;
		if (pte_none(ptent))
			continue;
		// Only after some progress: where cond_resched cannot switch
		// (an atomic caller), the flag stays set and breaking at the
		// first entry would retry it for ever.
		if (pte != start_pte && resched_due())
			break;
		if (pte_present(ptent)) {
			struct page *page = vm_normal_page(vma, addr, ptent);
			if (unlikely(details) && page && details->check_mapping &&
			    details->check_mapping != page_rmapping(page))
				continue;
			ptent = ptep_get_and_clear(mm, addr, pte);
			tlb_remove_tlb_entry(tlb, pte, addr);
			if (unlikely(!page))
				continue;
			if (!PageAnon(page)) {
				// The dirty bit lives in the entry until it goes: the
				// page must be written back, and nobody may write
				// through a stale TLB entry after that.
				if (pte_dirty(ptent)) {
					force_flush = true;
					set_page_dirty(page);
				}
				if (pte_young(ptent) && likely(!(vma->vm_flags & VM_SEQREAD)))
					mark_page_accessed(page);
			}
			rss[mm_counter(page)]--;
			page_remove_rmap(page, false);
			if (unlikely(page_mapcount(page) < 0))
				print_bad_pte(vma, addr, ptent, page);
			if (unlikely(__tlb_remove_page_size(tlb, page, PAGE_SIZE))) {
				force_flush = true;
				addr += PAGE_SIZE;
				break;
			}
			continue;
		}
		swp_entry_t entry = pte_to_swp_entry(ptent);
		if (!is_migration_entry(entry)) {
			// A file's private copies keep their swap entries, unless
			// the zap takes copies too.
			if (unlikely(details && details->check_mapping))
				continue;
			rss[MM_SWAPENTS]--;
		} else {
			struct page *page = migration_entry_to_page(entry);
			if (unlikely(details) && details->check_mapping &&
			    details->check_mapping != page_rmapping(page))
				continue;
			rss[mm_counter(page)]--;
		}
		if (unlikely(!free_swap_and_cache(entry)))
			print_bad_pte(vma, addr, ptent, nullptr);
		pte_clear(mm, addr, pte);
	} while (pte++, addr += PAGE_SIZE, addr != end);

	add_mm_rss_vec(mm, rss);
	if (force_flush)
		tlb_flush_mmu_tlbonly(tlb);
	pte_unmap_unlock(start_pte, ptl);
	if (force_flush) {
		force_flush = false;
		tlb_flush_mmu(tlb);
	}
	if (addr != end) {
		cond_resched();
		goto again;
	}
	return addr;
}

void free_pte_table(struct mmu_gather *tlb, pmd_t *pmd, unsigned long addr)
{
	struct page *table = pmd_page(pmd);
	pmd_clear(pmd);
	__tlb_adjust_range(tlb, addr, PAGE_SIZE);
	tlb->freed_tables = 1;
	tlb->cleared_pmds = 1;
	pgtable_pte_page_dtor(table);
	// Each hardware half maps one MiB: the walker may hold either.
	__tlb_adjust_range(tlb, (addr & PGDIR_MASK) + HALF_TABLE_SPAN - PAGE_SIZE, 2 * PAGE_SIZE);
	tlb_remove_page(tlb, table);
	mm_dec_nr_ptes(tlb->mm);
}

} // namespace

extern "C" {

struct page *pte_alloc_one(struct mm_struct *)
{
	struct page *table = alloc_page(GFP_KERNEL | __GFP_ZERO | __GFP_ACCOUNT | __GFP_HIGHMEM);
	if (!table)
		return nullptr;
	pgtable_pte_page_ctor(table);
	clean_pte_table(table);
	return table;
}

void pte_free(struct mm_struct *, struct page *table)
{
	pgtable_pte_page_dtor(table);
	__free_page(table);
}

int __pte_alloc(struct mm_struct *mm, pmd_t *pmd)
{
	struct page *table = pte_alloc_one(mm);
	if (!table)
		return -ENOMEM;
	spin_lock(&mm->page_table_lock);
	if (pmd_none(pmd)) {
		mm_inc_nr_ptes(mm);
		pmd_populate(mm, pmd, table);
		table = nullptr;
	}
	spin_unlock(&mm->page_table_lock);
	if (table)
		pte_free(mm, table);
	return 0;
}

int __pte_alloc_kernel(pmd_t *pmd)
{
	struct page *table = alloc_page(GFP_KERNEL | __GFP_ZERO);
	if (!table)
		return -ENOMEM;
	clean_pte_table(table);
	spin_lock(&init_mm.page_table_lock);
	if (pmd_none(pmd)) {
		phys_addr_t pa = PFN_PHYS(page_to_pfn(table)) + PTRS_PER_PTE * sizeof(pte_t);
		pmd[0] = (pmd_t)pa | PMD_KERNEL_TABLE;
		pmd[1] = (pmd_t)(pa + 256 * sizeof(pte_t)) | PMD_KERNEL_TABLE;
		cpu_feroceon_dcache_clean_area(pmd, 2 * sizeof(pmd_t));
		table = nullptr;
	}
	spin_unlock(&init_mm.page_table_lock);
	if (table)
		__free_page(table);
	return 0;
}

__cold void pmd_clear_bad(pmd_t *pmd)
{
	__pmd_error("mm/pgtable-generic.cpp", __LINE__, pmd[0]);
	pmd_clear(pmd);
}

int copy_page_range(struct vm_area_struct *dst_vma, struct vm_area_struct *src_vma)
{
	unsigned long addr = src_vma->vm_start, end = src_vma->vm_end;
	struct mm_struct *dst_mm = dst_vma->vm_mm, *src_mm = src_vma->vm_mm;
	// Faults in the child refill what they need.
	if (!(src_vma->vm_flags & (VM_HUGETLB | VM_PFNMAP | VM_MIXEDMAP)) && !src_vma->anon_vma)
		return 0;

	bool is_cow = is_cow_mapping(src_vma->vm_flags);
	struct mmu_notifier_range range;
	if (is_cow) {
		mmu_notifier_range_init(&range, MMU_NOTIFY_PROTECTION_PAGE, 0, src_vma, src_mm, addr, end);
		mmu_notifier_invalidate_range_start(&range);
		src_mm->write_protect_seq++;
		barrier();
		// The parent's lines of pages both sides will share go to
		// memory before the child can see them.
		flush_cache_range(src_vma, addr, end);
	}
	int ret = 0;
	do {
		unsigned long next = pmd_addr_end(addr, end);
		pmd_t *src_pmd = pmd_offset(src_mm, addr);
		if (pmd_none_or_clear_bad(src_pmd))
			continue;
		if (copy_pte_range(dst_vma, src_vma, pmd_offset(dst_mm, addr), src_pmd, addr, next)) {
			ret = -ENOMEM;
			break;
		}
	} while (addr = pmd_addr_end(addr, end), addr != end);
	if (is_cow) {
		// Entries now write-protected may still be writable in the TLB.
		flush_tlb_range(src_vma, src_vma->vm_start, src_vma->vm_end);
		barrier();
		src_mm->write_protect_seq++;
		mmu_notifier_invalidate_range_end(&range);
	}
	return ret;
}

void unmap_page_range(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long addr, unsigned long end,
		      struct zap_details *details)
{
	BUG_ON(addr >= end);
	if (!tlb->fullmm) {
		tlb->vma_exec = !!(vma->vm_flags & VM_EXEC);
		flush_cache_range(vma, vma->vm_start, vma->vm_end);
	}
	do {
		unsigned long next = pmd_addr_end(addr, end);
		pmd_t *pmd = pmd_offset(vma->vm_mm, addr);
		if (!pmd_none_or_clear_bad(pmd))
			zap_pte_range(tlb, vma, pmd, addr, next, details);
		cond_resched();
		addr = next;
	} while (addr != end);
	// Flushing per area keeps the range from spanning the gaps between.
	if (!tlb->fullmm)
		tlb_flush_mmu_tlbonly(tlb);
}

void unmap_single_vma(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start_addr,
		      unsigned long end_addr, struct zap_details *details)
{
	unsigned long start = start_addr > vma->vm_start ? start_addr : vma->vm_start;
	if (start >= vma->vm_end)
		return;
	unsigned long end = end_addr < vma->vm_end ? end_addr : vma->vm_end;
	if (end <= vma->vm_start)
		return;
	if (start != end)
		unmap_page_range(tlb, vma, start, end, details);
}

void unmap_vmas(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	struct mmu_notifier_range range;
	mmu_notifier_range_init(&range, MMU_NOTIFY_UNMAP, 0, vma, vma->vm_mm, start, end);
	mmu_notifier_invalidate_range_start(&range);
	for (; vma && vma->vm_start < end; vma = vma->vm_next)
		unmap_single_vma(tlb, vma, start, end, nullptr);
	mmu_notifier_invalidate_range_end(&range);
}

void zap_page_range(struct vm_area_struct *vma, unsigned long start, unsigned long size)
{
	struct mmu_gather tlb;
	unsigned long end = start + size;
	lru_add_drain();
	tlb_gather_mmu(&tlb, vma->vm_mm, start, end);
	update_hiwater_rss(vma->vm_mm);
	struct mmu_notifier_range range;
	mmu_notifier_range_init(&range, MMU_NOTIFY_CLEAR, 0, vma, vma->vm_mm, start, end);
	mmu_notifier_invalidate_range_start(&range);
	for (; vma && vma->vm_start < end; vma = vma->vm_next)
		unmap_single_vma(&tlb, vma, start, end, nullptr);
	mmu_notifier_invalidate_range_end(&range);
	tlb_finish_mmu(&tlb, start, end);
}

void zap_page_range_single(struct vm_area_struct *vma, unsigned long address, unsigned long size,
			   struct zap_details *details)
{
	struct mmu_gather tlb;
	unsigned long end = address + size;
	lru_add_drain();
	tlb_gather_mmu(&tlb, vma->vm_mm, address, end);
	update_hiwater_rss(vma->vm_mm);
	struct mmu_notifier_range range;
	mmu_notifier_range_init(&range, MMU_NOTIFY_CLEAR, 0, vma, vma->vm_mm, address, end);
	mmu_notifier_invalidate_range_start(&range);
	unmap_single_vma(&tlb, vma, address, end, details);
	mmu_notifier_invalidate_range_end(&range);
	tlb_finish_mmu(&tlb, address, end);
}

void zap_vma_ptes(struct vm_area_struct *vma, unsigned long address, unsigned long size)
{
	if (address < vma->vm_start || address + size > vma->vm_end || !(vma->vm_flags & VM_PFNMAP))
		return;
	zap_page_range_single(vma, address, size, nullptr);
}

void free_pgd_range(struct mmu_gather *tlb, unsigned long addr, unsigned long end, unsigned long floor,
		    unsigned long ceiling)
{
	// Tables of the 2 MiB slots shared with a neighbour beyond floor or
	// ceiling stay: that neighbour's entries live in them.
	addr &= PGDIR_MASK;
	if (addr < floor) {
		addr += PGDIR_SIZE;
		if (!addr)
			return;
	}
	if (ceiling) {
		ceiling &= PGDIR_MASK;
		if (!ceiling)
			return;
	}
	if (end - 1 > ceiling - 1)
		end -= PGDIR_SIZE;
	if (addr > end - 1)
		return;
	do {
		unsigned long next = pmd_addr_end(addr, end);
		pmd_t *pmd = pmd_offset(tlb->mm, addr);
		if (!pmd_none_or_clear_bad(pmd)) {
			free_pte_table(tlb, pmd, addr);
			// The folded upper level covers the same slot.
			if (addr >= floor && addr + PGDIR_SIZE - 1 <= ceiling - 1) {
				__tlb_adjust_range(tlb, addr, PAGE_SIZE);
				tlb->freed_tables = 1;
				tlb->cleared_puds = 1;
			}
		}
		addr = next;
	} while (addr != end);
}

void free_pgtables(struct mmu_gather *tlb, struct vm_area_struct *vma, unsigned long floor, unsigned long ceiling)
{
	while (vma) {
		struct vm_area_struct *next = vma->vm_next;
		unsigned long addr = vma->vm_start;
		unlink_anon_vmas(vma);
		unlink_file_vma(vma);
		// Areas close together share the walk (and often a table).
		while (next && next->vm_start <= vma->vm_end + PGDIR_SIZE) {
			vma = next;
			next = vma->vm_next;
			unlink_anon_vmas(vma);
			unlink_file_vma(vma);
		}
		free_pgd_range(tlb, addr, vma->vm_end, floor, next ? next->vm_start : ceiling);
		vma = next;
	}
}

} // extern "C"
