// The gather of a teardown: the range whose TLB entries must go and the
// pages that may only be freed once they have gone, in the gather's own
// batch of 8 and up to 9 page-sized batches of 1021 taken without sleeping.
#include <asm/tlbflush.h>
#include <ovrin/gfp.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mmu_notifier.h>
#include <ovrin/swapfile.h>

static_assert(offsetof(struct mmu_gather, __pages) ==
		      offsetof(struct mmu_gather, local) + sizeof(struct mmu_gather_batch),
	      "the gather's own batch is followed by its pages");

namespace {

void reset_range(struct mmu_gather *tlb)
{
	if (tlb->fullmm) {
		tlb->start = tlb->end = ~0UL;
	} else {
		tlb->start = USER_SPACE_END;
		tlb->end = 0;
	}
	tlb->freed_tables = 0;
	tlb->cleared_ptes = 0;
	tlb->cleared_pmds = 0;
	tlb->cleared_puds = 0;
	tlb->cleared_p4ds = 0;
}

bool next_batch(struct mmu_gather *tlb)
{
	struct mmu_gather_batch *batch = tlb->active;
	if (batch->next) {
		tlb->active = batch->next;
		return true;
	}
	if (tlb->batch_count == MAX_GATHER_BATCH_COUNT)
		return false;
	batch = reinterpret_cast<struct mmu_gather_batch *>(__get_free_pages(GFP_NOWAIT | __GFP_NOWARN, 0));
	if (!batch)
		return false;
	tlb->batch_count++;
	batch->next = nullptr;
	batch->nr = 0;
	batch->max = MAX_GATHER_BATCH;
	tlb->active->next = batch;
	tlb->active = batch;
	return true;
}

void flush_tlb_of(struct mmu_gather *tlb)
{
	if (tlb->fullmm || tlb->need_flush_all) {
		flush_tlb_mm(tlb->mm);
		return;
	}
	if (tlb->end <= tlb->start)
		return;
	// An area stand-in carrying what the range flush looks at.
	struct vm_area_struct vma = {};
	vma.vm_mm = tlb->mm;
	vma.vm_flags = tlb->vma_exec ? VM_EXEC : 0;
	flush_tlb_range(&vma, tlb->start, tlb->end);
}

void flush_pages(struct mmu_gather *tlb)
{
	for (struct mmu_gather_batch *batch = &tlb->local; batch && batch->nr; batch = batch->next) {
		free_pages_and_swap_cache(batch_pages(batch), int(batch->nr));
		batch->nr = 0;
	}
	tlb->active = &tlb->local;
}

} // namespace

extern "C" {

void tlb_gather_mmu(struct mmu_gather *tlb, struct mm_struct *mm, unsigned long start, unsigned long end)
{
	tlb->mm = mm;
	tlb->fullmm = !(start | (end + 1));
	tlb->need_flush_all = 0;
	tlb->vma_exec = 0;
	tlb->vma_huge = 0;
	tlb->local.next = nullptr;
	tlb->local.nr = 0;
	tlb->local.max = MMU_GATHER_BUNDLE;
	tlb->active = &tlb->local;
	tlb->batch_count = 0;
	reset_range(tlb);
	atomic_inc(&mm->tlb_flush_pending);
}

void tlb_flush_mmu_tlbonly(struct mmu_gather *tlb)
{
	if (!(tlb->freed_tables || tlb->cleared_ptes || tlb->cleared_pmds || tlb->cleared_puds || tlb->cleared_p4ds))
		return;
	flush_tlb_of(tlb);
	mmu_notifier_invalidate_range(tlb->mm, tlb->start, tlb->end);
	reset_range(tlb);
}

void tlb_flush_mmu(struct mmu_gather *tlb)
{
	tlb_flush_mmu_tlbonly(tlb);
	flush_pages(tlb);
}

bool __tlb_remove_page_size(struct mmu_gather *tlb, struct page *page, int)
{
	struct mmu_gather_batch *batch = tlb->active;
	batch_pages(batch)[batch->nr++] = page;
	if (batch->nr == batch->max && !next_batch(tlb))
		return true;
	return false;
}

void tlb_finish_mmu(struct mmu_gather *tlb, unsigned long, unsigned long)
{
	// Another gather of this space is in flight: it may have cleared
	// entries whose TLB copies this one's range does not cover.
	if (atomic_read(&tlb->mm->tlb_flush_pending) > 1) {
		tlb->fullmm = 1;
		reset_range(tlb);
		tlb->freed_tables = 1;
	}
	tlb_flush_mmu(tlb);
	for (struct mmu_gather_batch *batch = tlb->local.next, *next; batch; batch = next) {
		next = batch->next;
		free_pages(reinterpret_cast<unsigned long>(batch), 0);
	}
	tlb->local.next = nullptr;
	atomic_dec(&tlb->mm->tlb_flush_pending);
}

} // extern "C"
