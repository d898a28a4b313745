// Removing mappings: splitting the areas at the ends of the range, taking
// them out of list and tree, tearing down their page tables (with the
// space's lock downgraded where that is safe) and freeing them; and the
// teardown of a whole space when its last user leaves.
#include "mmap_internal.h"

#include <asm/cacheflush.h>
#include <ovrin/dcache.h>
#include <ovrin/fs.h>
#include <ovrin/errno.h>
#include <ovrin/mlock.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mmu_notifier.h>
#include <ovrin/oom.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/start_kernel.h>
#include <ovrin/swap.h>
#include <ovrin/syscalls.h>

namespace {

struct vm_area_struct *remove_vma(struct vm_area_struct *vma)
{
	struct vm_area_struct *next = vma->vm_next;
	vma_close(vma);
	if (vma->vm_file)
		fput(vma->vm_file);
	vm_area_free(vma);
	return next;
}

void remove_vma_list(struct mm_struct *mm, struct vm_area_struct *vma)
{
	unsigned long nr_accounted = 0;
	update_hiwater_vm(mm);
	do {
		long nrpages = long(vma_pages(vma));
		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += nrpages;
		vm_stat_account(mm, vma->vm_flags, -nrpages);
		vma = remove_vma(vma);
		cond_resched();
	} while (vma);
	vm_unacct_memory(long(nr_accounted));
}

// Takes the run of areas from vma up to end out of list and tree; whether
// the lock may then be downgraded (a stack right above could grow into
// the range under a read lock).
bool detach_vmas_to_be_unmapped(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev,
				unsigned long end)
{
	struct vm_area_struct **insertion_point = prev ? &prev->vm_next : &mm->mmap;
	struct vm_area_struct *tail_vma;
	vma->vm_prev = nullptr;
	do {
		vma_rb_erase(vma, mm);
		mm->map_count--;
		tail_vma = vma;
		vma = vma->vm_next;
	} while (vma && vma->vm_start < end);
	*insertion_point = vma;
	if (vma) {
		vma->vm_prev = prev;
		vma_gap_update(vma);
	} else {
		mm->highest_vm_end = prev ? vm_end_gap(prev) : 0;
	}
	tail_vma->vm_next = nullptr;
	vmacache_invalidate(mm);
	return !(vma && (vma->vm_flags & VM_GROWSDOWN));
}

void munlock_all(struct vm_area_struct *vma, unsigned long end)
{
	for (; vma && vma->vm_start < end; vma = vma->vm_next)
		if (vma->vm_flags & VM_LOCKED)
			munlock_vma_pages_range(vma, vma->vm_start, vma->vm_end);
}

} // namespace

void unmap_region(struct mm_struct *mm, struct vm_area_struct *vma, struct vm_area_struct *prev, unsigned long start,
		  unsigned long end)
{
	struct vm_area_struct *next = prev ? prev->vm_next : mm->mmap;
	struct mmu_gather tlb;
	lru_add_drain();
	tlb_gather_mmu(&tlb, mm, start, end);
	update_hiwater_rss(mm);
	unmap_vmas(&tlb, vma, start, end);
	// Raw frames have no reference the gather holds: flush before the
	// tables go.
	for (struct vm_area_struct *v = vma; v; v = v->vm_next) {
		if (v->vm_flags & (VM_PFNMAP | VM_MIXEDMAP)) {
			tlb_flush_mmu(&tlb);
			break;
		}
	}
	free_pgtables(&tlb, vma, prev ? prev->vm_end : USER_SPACE_START, next ? next->vm_start : 0);
	tlb_finish_mmu(&tlb, start, end);
}

extern "C" {

int __do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *, bool downgrade)
{
	if ((start & ~PAGE_MASK) || start > USER_SPACE_END || len > USER_SPACE_END - start)
		return -EINVAL;
	len = PAGE_ALIGN(len);
	unsigned long end = start + len;
	if (len == 0)
		return -EINVAL;

	struct vm_area_struct *vma = find_vma(mm, start);
	if (!vma)
		return 0;
	struct vm_area_struct *prev = vma->vm_prev;
	if (vma->vm_start >= end)
		return 0;

	if (start > vma->vm_start) {
		// Cutting out a middle adds an area.
		if (end < vma->vm_end && mm->map_count >= sysctl_max_map_count)
			return -ENOMEM;
		int error = __split_vma(mm, vma, start, 0);
		if (error)
			return error;
		prev = vma;
	}
	struct vm_area_struct *last = find_vma(mm, end);
	if (last && end > last->vm_start) {
		int error = __split_vma(mm, last, end, 1);
		if (error)
			return error;
	}
	vma = prev ? prev->vm_next : mm->mmap;

	if (mm->locked_vm) {
		for (struct vm_area_struct *tmp = vma; tmp && tmp->vm_start < end; tmp = tmp->vm_next) {
			if (tmp->vm_flags & VM_LOCKED) {
				mm->locked_vm -= vma_pages(tmp);
				munlock_vma_pages_range(tmp, tmp->vm_start, tmp->vm_end);
			}
		}
	}

	if (!detach_vmas_to_be_unmapped(mm, vma, prev, end))
		downgrade = false;
	if (downgrade)
		mmap_write_downgrade(mm);
	unmap_region(mm, vma, prev, start, end);
	remove_vma_list(mm, vma);
	return downgrade ? 1 : 0;
}

int do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf)
{
	return __do_munmap(mm, start, len, uf, false);
}

int __vm_munmap(unsigned long start, size_t len, bool downgrade)
{
	struct mm_struct *mm = current_mm();
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	int ret = __do_munmap(mm, start, len, nullptr, downgrade);
	if (ret == 1) {
		mmap_read_unlock(mm);
		ret = 0;
	} else {
		mmap_write_unlock(mm);
	}
	return ret;
}

int vm_munmap(unsigned long start, size_t len)
{
	return __vm_munmap(start, len, false);
}

long sys_munmap(unsigned long addr, size_t len)
{
	return __vm_munmap(addr, len, true);
}

void exit_mmap(struct mm_struct *mm)
{
	mmu_notifier_release(mm);
	if (unlikely(test_bit(MMFLAG_OOM_VICTIM, &mm->flags))) {
		// The reaper may be working on it: let it finish first.  The
		// killer still waits for this victim: what its shared maps hold
		// comes back only once its files are let go, after this.
		__oom_reap_task_mm(mm);
		set_bit(MMFLAG_OOM_TEARDOWN, &mm->flags);
		mmap_write_lock(mm);
		mmap_write_unlock(mm);
	}
	if (mm->locked_vm)
		munlock_all(mm->mmap, ~0UL);

	struct vm_area_struct *vma = mm->mmap;
	if (!vma)
		return;
	lru_add_drain();
	flush_cache_mm(mm);
	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, mm, 0, ~0UL);
	unmap_vmas(&tlb, vma, 0, ~0UL);
	free_pgtables(&tlb, vma, USER_SPACE_START, 0);
	tlb_finish_mmu(&tlb, 0, ~0UL);

	unsigned long nr_accounted = 0;
	while (vma) {
		if (vma->vm_flags & VM_ACCOUNT)
			nr_accounted += vma_pages(vma);
		vma = remove_vma(vma);
		cond_resched();
	}
	vm_unacct_memory(long(nr_accounted));
}

} // extern "C"
