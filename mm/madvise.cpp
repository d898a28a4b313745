// Memory advice: how a process will use a range of its space.  Flag
// advice changes areas (splitting or merging them); page advice drops,
// lazily frees, reads ahead, ages or punches the range's pages.  The
// range is advised area by area; a hole in it is reported after the rest.
#include <ovrin/blkdev.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fcntl.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/fs_services.h>
#include <ovrin/list.h>
#include <ovrin/gfp.h>
#include <ovrin/math.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/mmu_notifier.h>
#include <ovrin/namei.h>
#include <ovrin/page-flags.h>
#include <ovrin/pagemap.h>
#include <ovrin/pagewalk.h>
#include <ovrin/pgtable.h>
#include <ovrin/pid.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/shmem.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/swap.h>
#include <ovrin/swapfile.h>
#include <ovrin/syscalls.h>
#include <ovrin/uio.h>
#include <ovrin/vm_area.h>
#include <ovrin/xarray.h>
#include <uapi/ovrin/fadvise.h>
#include <uapi/ovrin/falloc.h>

#include <asm/tlbflush.h>

namespace {

bool madvise_behavior_valid(int behavior)
{
	switch (behavior) {
	case ADVISE_NORMAL:
	case ADVISE_RANDOM:
	case ADVISE_SEQUENTIAL:
	case ADVISE_WILLNEED:
	case ADVISE_DONTNEED:
	case ADVISE_FREE:
	case ADVISE_REMOVE:
	case ADVISE_DONTFORK:
	case ADVISE_DOFORK:
	case ADVISE_DONTDUMP:
	case ADVISE_DODUMP:
	case ADVISE_WIPEONFORK:
	case ADVISE_KEEPONFORK:
	case ADVISE_COLD:
	case ADVISE_PAGEOUT:
		return true;
	default:
		return false;
	}
}

// The advice that only visits pages runs beside page faults.
bool madvise_need_mmap_write(int behavior)
{
	switch (behavior) {
	case ADVISE_REMOVE:
	case ADVISE_WILLNEED:
	case ADVISE_DONTNEED:
	case ADVISE_COLD:
	case ADVISE_PAGEOUT:
	case ADVISE_FREE:
		return false;
	default:
		return true;
	}
}

int madvise_behavior(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start, unsigned long end,
		     int behavior)
{
	struct mm_struct *mm = vma->vm_mm;
	unsigned long new_flags = vma->vm_flags;
	switch (behavior) {
	case ADVISE_NORMAL:
		new_flags &= ~(VM_RANDREAD | VM_SEQREAD);
		break;
	case ADVISE_SEQUENTIAL:
		new_flags = (new_flags & ~VM_RANDREAD) | VM_SEQREAD;
		break;
	case ADVISE_RANDOM:
		new_flags = (new_flags & ~VM_SEQREAD) | VM_RANDREAD;
		break;
	case ADVISE_DONTFORK:
		new_flags |= VM_DONTCOPY;
		break;
	case ADVISE_DOFORK:
		if (vma->vm_flags & VM_IO)
			return -EINVAL;
		new_flags &= ~VM_DONTCOPY;
		break;
	case ADVISE_WIPEONFORK:
		// Only private anonymous memory can be wiped.
		if (vma->vm_file || (vma->vm_flags & VM_SHARED))
			return -EINVAL;
		new_flags |= VM_WIPEONFORK;
		break;
	case ADVISE_KEEPONFORK:
		new_flags &= ~VM_WIPEONFORK;
		break;
	case ADVISE_DONTDUMP:
		new_flags |= VM_DONTDUMP;
		break;
	case ADVISE_DODUMP:
		if (new_flags & VM_SPECIAL)
			return -EINVAL;
		new_flags &= ~VM_DONTDUMP;
		break;
	}
	if (new_flags == vma->vm_flags) {
		*prev = vma;
		return 0;
	}
	unsigned long pgoff = vma->vm_pgoff + ((start - vma->vm_start) >> PAGE_SHIFT);
	struct vm_area_struct *merged =
		vma_merge(mm, *prev, start, end, new_flags, vma->anon_vma, vma->vm_file, pgoff, nullptr, nullptr);
	if (merged) {
		vma = merged;
	} else {
		for (int i = 0; i < 2; i++) {
			unsigned long at = i ? end : start;
			if (at == (i ? vma->vm_end : vma->vm_start))
				continue;
			if (unlikely(mm->map_count >= sysctl_max_map_count))
				return -ENOMEM;
			int error = __split_vma(mm, vma, at, i == 0);
			if (error)
				return error == -ENOMEM ? -EAGAIN : error;
		}
	}
	*prev = vma;
	vma->vm_flags = new_flags;
	return 0;
}

int swapin_walk_pmd_entry(pmd_t *pmd, unsigned long start, unsigned long end, struct mm_walk *walk)
{
	auto *vma = static_cast<struct vm_area_struct *>(walk->private_data);
	if (pmd_none_or_clear_bad(pmd))
		return 0;
	for (unsigned long index = start; index != end; index += PAGE_SIZE) {
		spinlock_t *ptl;
		pte_t *ptep = pte_offset_map_lock(vma->vm_mm, pmd, index, &ptl);
		pte_t pte = *ptep;
		pte_unmap_unlock(ptep, ptl);
		if (pte_present(pte) || pte_none(pte))
			continue;
		swp_entry_t entry = pte_to_swp_entry(pte);
		if (swp_type(entry) >= SWAP_AREAS_MAX)
			continue;
		struct page *page = read_swap_cache_async(entry, GFP_HIGHUSER_MOVABLE, vma, index, false);
		if (page)
			put_page(page);
	}
	return 0;
}

constinit const struct mm_walk_ops swapin_walk_ops = {
	.pmd_entry = swapin_walk_pmd_entry,
};

void force_shm_swapin_readahead(struct address_space *mapping, unsigned long start, unsigned long end)
{
	XA_STATE(xas, &mapping->i_pages, start);
	void *entry;
	rcu_read_lock();
	xas_for_each(&xas, entry, end) {
		if (!xa_is_value(entry))
			continue;
		xas_pause(&xas);
		rcu_read_unlock();
		swp_entry_t swap = {xa_to_value(entry)};
		struct page *page = read_swap_cache_async(swap, GFP_HIGHUSER_MOVABLE, nullptr, 0, false);
		if (page)
			put_page(page);
		rcu_read_lock();
	}
	rcu_read_unlock();
	lru_add_drain();
}

long madvise_willneed(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start, unsigned long end)
{
	struct file *file = vma->vm_file;
	*prev = vma;
	if (!file) {
		walk_page_range(vma->vm_mm, start, end, &swapin_walk_ops, vma);
		lru_add_drain();
		return 0;
	}
	if (shmem_mapping(file->f_mapping)) {
		force_shm_swapin_readahead(file->f_mapping, linear_page_index(vma, start),
					   linear_page_index(vma, end + PAGE_SIZE - 1));
		return 0;
	}
	// Other files read ahead through file advice, without the mmap lock.
	*prev = nullptr;
	get_file(file);
	loff_t offset = loff_t(start - vma->vm_start) + (loff_t(vma->vm_pgoff) << PAGE_SHIFT);
	mmap_read_unlock(current->mm);
	vfs_fadvise(file, offset, loff_t(end - start), POSIX_FADV_WILLNEED);
	fput(file);
	mmap_read_lock(current->mm);
	return 0;
}

bool can_madv_lru_vma(struct vm_area_struct *vma)
{
	return !(vma->vm_flags & (VM_LOCKED | VM_HUGETLB | VM_PFNMAP));
}

struct madvise_walk_private {
	struct mmu_gather *tlb;
	bool pageout;
};

int madvise_cold_or_pageout_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	auto *priv = static_cast<struct madvise_walk_private *>(walk->private_data);
	LIST_HEAD(page_list);
	struct mmu_gather *tlb = priv->tlb;
	struct vm_area_struct *vma = walk->vma;
	struct mm_struct *mm = tlb->mm;
	if (fatal_signal_pending(current))
		return -EINTR;
	if (pmd_none_or_clear_bad(pmd))
		return 0;
	spinlock_t *ptl;
	pte_t *table = pte_offset_map_lock(vma->vm_mm, pmd, addr, &ptl);
	pte_t *pte = table;
	for (; addr < end; pte++, addr += PAGE_SIZE) {
		pte_t ptent = *pte;
		if (pte_none(ptent) || !pte_present(ptent))
			continue;
		struct page *page = vm_normal_page(vma, addr, ptent);
		if (!page || !PageLRU(page) || page_mapcount(page) != 1)
			continue;
		if (pte_young(ptent)) {
			ptent = ptep_get_and_clear(mm, addr, pte);
			set_pte_at(mm, addr, pte, pte_mkold(ptent));
			tlb_remove_tlb_entry(tlb, pte, addr);
		}
		ClearPageReferenced(page);
		if (priv->pageout) {
			if (!isolate_lru_page(page)) {
				if (PageUnevictable(page))
					putback_lru_page(page);
				else
					list_add(&page->lru, &page_list);
			}
		} else {
			deactivate_page(page);
		}
	}
	pte_unmap_unlock(table, ptl);
	if (priv->pageout)
		reclaim_pages(&page_list);
	cond_resched();
	return 0;
}

constinit const struct mm_walk_ops cold_walk_ops = {
	.pmd_entry = madvise_cold_or_pageout_pte_range,
};

void madvise_cold_page_range(struct vm_area_struct *vma, unsigned long addr, unsigned long end, bool pageout)
{
	struct mmu_gather tlb;
	struct madvise_walk_private walk_private = {.tlb = &tlb, .pageout = pageout};
	lru_add_drain();
	tlb_gather_mmu(&tlb, vma->vm_mm, addr, end);
	walk_page_range(vma->vm_mm, addr, end, &cold_walk_ops, &walk_private);
	if (!tlb.fullmm && tlb.end > tlb.start)
		flush_tlb_range(vma, addr, end);
	tlb_finish_mmu(&tlb, addr, end);
}

long madvise_cold(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start, unsigned long end)
{
	*prev = vma;
	if (!can_madv_lru_vma(vma))
		return -EINVAL;
	madvise_cold_page_range(vma, start, end, false);
	return 0;
}

bool can_do_pageout(struct vm_area_struct *vma)
{
	if (vma_is_anonymous(vma))
		return true;
	if (!vma->vm_file)
		return false;
	struct inode *inode = file_inode(vma->vm_file);
	return inode_owner_or_capable(&init_user_ns, inode) || inode_permission(inode, MAY_WRITE) == 0;
}

long madvise_pageout(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start, unsigned long end)
{
	*prev = vma;
	if (!can_madv_lru_vma(vma))
		return -EINVAL;
	// Pages of files the caller can only read stay: their reclaim would
	// show the page cache's state.
	if (!can_do_pageout(vma))
		return 0;
	madvise_cold_page_range(vma, start, end, true);
	return 0;
}

int madvise_free_pte_range(pmd_t *pmd, unsigned long addr, unsigned long end, struct mm_walk *walk)
{
	auto *tlb = static_cast<struct mmu_gather *>(walk->private_data);
	struct mm_struct *mm = tlb->mm;
	struct vm_area_struct *vma = walk->vma;
	long nr_swap = 0;
	if (pmd_none_or_clear_bad(pmd))
		return 0;
	spinlock_t *ptl;
	pte_t *table = pte_offset_map_lock(mm, pmd, addr, &ptl);
	pte_t *pte = table;
	for (; addr != end; pte++, addr += PAGE_SIZE) {
		pte_t ptent = *pte;
		if (pte_none(ptent))
			continue;
		if (!pte_present(ptent)) {
			swp_entry_t entry = pte_to_swp_entry(ptent);
			if (swp_type(entry) < SWAP_AREAS_MAX) {
				nr_swap--;
				free_swap_and_cache(entry);
				pte_clear(mm, addr, pte);
			}
			continue;
		}
		struct page *page = vm_normal_page(vma, addr, ptent);
		if (!page)
			continue;
		if (PageSwapCache(page) || PageDirty(page)) {
			if (!trylock_page(page))
				continue;
			// The dirty state of a shared page must stay.
			if (page_mapcount(page) != 1) {
				unlock_page(page);
				continue;
			}
			if (PageSwapCache(page) && !try_to_free_swap(page)) {
				unlock_page(page);
				continue;
			}
			ClearPageDirty(page);
			unlock_page(page);
		}
		if (pte_young(ptent) || pte_dirty(ptent)) {
			ptent = ptep_get_and_clear(mm, addr, pte);
			set_pte_at(mm, addr, pte, pte_mkclean(pte_mkold(ptent)));
			tlb_remove_tlb_entry(tlb, pte, addr);
		}
		mark_page_lazyfree(page);
	}
	if (nr_swap)
		add_mm_counter(mm, MM_SWAPENTS, nr_swap);
	pte_unmap_unlock(table, ptl);
	cond_resched();
	return 0;
}

constinit const struct mm_walk_ops madvise_free_walk_ops = {
	.pmd_entry = madvise_free_pte_range,
};

int madvise_free_single_vma(struct vm_area_struct *vma, unsigned long start_addr, unsigned long end_addr)
{
	struct mm_struct *mm = vma->vm_mm;
	if (!vma_is_anonymous(vma))
		return -EINVAL;
	unsigned long start = ovrin::max(vma->vm_start, start_addr);
	if (start >= vma->vm_end)
		return -EINVAL;
	unsigned long end = ovrin::min(vma->vm_end, end_addr);
	if (end <= vma->vm_start)
		return -EINVAL;
	struct mmu_notifier_range range;
	mmu_notifier_range_init(&range, MMU_NOTIFY_CLEAR, 0, vma, mm, start, end);
	lru_add_drain();
	struct mmu_gather tlb;
	tlb_gather_mmu(&tlb, mm, start, end);
	update_hiwater_rss(mm);
	mmu_notifier_invalidate_range_start(&range);
	walk_page_range(vma->vm_mm, start, end, &madvise_free_walk_ops, &tlb);
	if (!tlb.fullmm && tlb.end > tlb.start)
		flush_tlb_range(vma, start, end);
	mmu_notifier_invalidate_range_end(&range);
	tlb_finish_mmu(&tlb, start, end);
	return 0;
}

long madvise_dontneed_free(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start,
			   unsigned long end, int behavior)
{
	*prev = vma;
	if (!can_madv_lru_vma(vma))
		return -EINVAL;
	if (behavior == ADVISE_DONTNEED) {
		zap_page_range(vma, start, end - start);
		return 0;
	}
	return madvise_free_single_vma(vma, start, end);
}

// Punches the range out of the file behind a shared writable map; the
// mmap lock is dropped meanwhile (*prev none tells the caller).
long madvise_remove(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start, unsigned long end)
{
	*prev = nullptr;
	if (vma->vm_flags & VM_LOCKED)
		return -EINVAL;
	struct file *f = vma->vm_file;
	if (!f || !f->f_mapping || !f->f_mapping->host)
		return -EINVAL;
	if ((vma->vm_flags & (VM_SHARED | VM_WRITE)) != (VM_SHARED | VM_WRITE))
		return -EACCES;
	loff_t offset = loff_t(start - vma->vm_start) + (loff_t(vma->vm_pgoff) << PAGE_SHIFT);
	get_file(f);
	mmap_read_unlock(current->mm);
	int error = vfs_fallocate(f, ALLOC_PUNCH_HOLE | ALLOC_KEEP_SIZE, offset, loff_t(end - start));
	fput(f);
	mmap_read_lock(current->mm);
	return error;
}

long madvise_vma(struct vm_area_struct *vma, struct vm_area_struct **prev, unsigned long start, unsigned long end,
		 int behavior)
{
	switch (behavior) {
	case ADVISE_REMOVE:
		return madvise_remove(vma, prev, start, end);
	case ADVISE_WILLNEED:
		return madvise_willneed(vma, prev, start, end);
	case ADVISE_COLD:
		return madvise_cold(vma, prev, start, end);
	case ADVISE_PAGEOUT:
		return madvise_pageout(vma, prev, start, end);
	case ADVISE_FREE:
	case ADVISE_DONTNEED:
		return madvise_dontneed_free(vma, prev, start, end, behavior);
	default:
		return madvise_behavior(vma, prev, start, end, behavior);
	}
}

} // namespace

extern "C" {

int do_madvise(struct mm_struct *mm, unsigned long start, size_t len_in, int behavior)
{
	if (!madvise_behavior_valid(behavior))
		return -EINVAL;
	if (start & ~PAGE_MASK)
		return -EINVAL;
	size_t len = PAGE_ALIGN(len_in);
	if (len_in && !len)
		return -EINVAL;
	unsigned long end = start + len;
	if (end < start)
		return -EINVAL;
	if (end == start)
		return 0;
	bool write = madvise_need_mmap_write(behavior);
	if (write) {
		if (mmap_write_lock_killable(mm))
			return -EINTR;
	} else {
		mmap_read_lock(mm);
	}
	struct vm_area_struct *prev;
	struct vm_area_struct *vma = find_vma_prev(mm, start, &prev);
	if (vma && start > vma->vm_start)
		prev = vma;
	struct blk_plug plug;
	blk_start_plug(&plug);
	int unmapped_error = 0;
	int error = -ENOMEM;
	for (;;) {
		if (!vma)
			break;
		// A hole: advise what follows it, then report it.
		if (start < vma->vm_start) {
			unmapped_error = -ENOMEM;
			start = vma->vm_start;
			if (start >= end)
				break;
		}
		unsigned long tmp = ovrin::min(vma->vm_end, end);
		error = int(madvise_vma(vma, &prev, start, tmp, behavior));
		if (error)
			break;
		start = tmp;
		if (prev && start < prev->vm_end)
			start = prev->vm_end;
		error = unmapped_error;
		if (start >= end)
			break;
		if (prev)
			vma = prev->vm_next;
		else // the advice dropped the lock: the areas may have changed
			vma = find_vma(mm, start);
		error = -ENOMEM;
	}
	blk_finish_plug(&plug);
	if (write)
		mmap_write_unlock(mm);
	else
		mmap_read_unlock(mm);
	return error;
}

long sys_madvise(unsigned long start, size_t len, int behavior)
{
	return do_madvise(current->mm, start, len, behavior);
}

long sys_process_madvise(int pidfd, user_ptr<const struct iovec> vec, size_t vlen, int behavior, unsigned int flags)
{
	struct iovec iovstack[UIO_FASTIOV];
	struct iovec *iov = iovstack;
	struct iov_iter iter;
	if (flags != 0)
		return -EINVAL;
	ssize_t ret = import_iovec(READ, vec, unsigned(vlen), UIO_FASTIOV, &iov, &iter);
	if (ret < 0)
		return ret;
	unsigned int f_flags;
	struct pid *pid = pidfd_get_pid(unsigned(pidfd), &f_flags);
	struct task_struct *task = nullptr;
	struct mm_struct *mm = nullptr;
	size_t total_len = iov_iter_count(&iter);
	if (IS_ERR(pid)) {
		ret = PTR_ERR(pid);
		goto free_iov;
	}
	task = get_pid_task(pid, PIDTYPE_PID);
	if (!task) {
		ret = -ESRCH;
		goto put_pid;
	}
	if (behavior != ADVISE_COLD && behavior != ADVISE_PAGEOUT) {
		ret = -EINVAL;
		goto release_task;
	}
	mm = mm_access(task, PTRACE_MODE_READ_FSCREDS);
	if (IS_ERR_OR_NULL(mm)) {
		ret = IS_ERR(mm) ? PTR_ERR(mm) : -ESRCH;
		goto release_task;
	}
	if (!capable(CAP_SYS_NICE)) {
		ret = -EPERM;
		goto release_mm;
	}
	while (iov_iter_count(&iter)) {
		const struct iovec *seg = iter.iov;
		ret = do_madvise(mm, seg->iov_base.addr() + iter.iov_offset, seg->iov_len - iter.iov_offset, behavior);
		if (ret < 0)
			break;
		iov_iter_advance(&iter, seg->iov_len - iter.iov_offset);
	}
	// What was done counts, even when a later segment failed.
	if (ret == 0 || total_len != iov_iter_count(&iter))
		ret = ssize_t(total_len - iov_iter_count(&iter));
release_mm:
	mmput(mm);
release_task:
	put_task_struct(task);
put_pid:
	put_pid(pid);
free_iov:
	if (iov != iovstack)
		kfree(iov);
	return ret;
}

} // extern "C"
