// Resizing and moving mappings: mremap shrinks an area by unmapping its
// tail, grows it in place when nothing follows, or moves it by carrying its
// page-table entries to the new place (the pages themselves stay where they
// are).  Everything that can be checked is checked before anything moves;
// a move that fails part-way is carried back, so the old mapping survives.
#include "mmap_internal.h"

#include <asm/cacheflush.h>
#include <asm/tlbflush.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_pgtable.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/mmu_notifier.h>
#include <ovrin/pgtable.h>
#include <ovrin/printk.h>
#include <ovrin/resource.h>
#include <ovrin/rmap.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/security.h>
#include <ovrin/syscalls.h>

namespace {

// Reverse-map walkers must see an entry at the old or the new place,
// never at neither.
void take_rmap_locks(struct vm_area_struct *vma)
{
	if (vma->vm_file)
		down_write(&vma->vm_file->f_mapping->i_mmap_rwsem);
	if (vma->anon_vma)
		anon_vma_lock_write(vma->anon_vma);
}

void drop_rmap_locks(struct vm_area_struct *vma)
{
	if (vma->anon_vma)
		anon_vma_unlock_write(vma->anon_vma);
	if (vma->vm_file)
		up_write(&vma->vm_file->f_mapping->i_mmap_rwsem);
}

void move_ptes(struct vm_area_struct *vma, pmd_t *old_pmd, unsigned long old_addr, unsigned long old_end,
	       pmd_t *new_pmd, unsigned long new_addr, bool need_rmap_locks)
{
	struct mm_struct *mm = vma->vm_mm;
	const unsigned long start = old_addr;
	if (need_rmap_locks)
		take_rmap_locks(vma);
	// One lock guards every table of the space, the new one too.
	spinlock_t *ptl;
	pte_t *old_pte = pte_offset_map_lock(mm, old_pmd, old_addr, &ptl);
	pte_t *new_pte = pte_offset_map(new_pmd, new_addr);
	bool present = false;
	for (pte_t *op = old_pte, *np = new_pte; old_addr < old_end;
	     op++, np++, old_addr += PAGE_SIZE, new_addr += PAGE_SIZE) {
		if (pte_none(*op))
			continue;
		pte_t pte = ptep_get_and_clear(mm, old_addr, op);
		present |= pte_present(pte);
		set_pte_at(mm, new_addr, np, pte);
	}
	if (present)
		flush_tlb_range(vma, start, old_end);
	pte_unmap(new_pte);
	pte_unmap_unlock(old_pte, ptl);
	if (need_rmap_locks)
		drop_rmap_locks(vma);
}

// Whether the area can grow by delta bytes where it is.
bool vma_expandable(struct vm_area_struct *vma, unsigned long delta)
{
	unsigned long end = vma->vm_end + delta;
	if (end < vma->vm_end)
		return false;
	if (vma->vm_next && vma->vm_next->vm_start < end)
		return false;
	return !offset_in_page(get_unmapped_area(nullptr, vma->vm_start, end - vma->vm_start, 0, MMAP_FIXED));
}

// The area to resize, after every check of the request and its limits;
// *charged gets the pages charged to the commit limit.
struct vm_area_struct *vma_to_resize(unsigned long addr, unsigned long old_len, unsigned long new_len,
				     unsigned long flags, unsigned long *charged)
{
	struct mm_struct *mm = current_mm();
	struct vm_area_struct *vma = find_vma(mm, addr);
	if (!vma || vma->vm_start > addr)
		return static_cast<struct vm_area_struct *>(ERR_PTR(-EFAULT));
	// A zero old length asks for a second mapping of the same pages,
	// which only a shared area has.
	if (!old_len && !(vma->vm_flags & (VM_SHARED | VM_MAYSHARE))) {
		pr_warn_once("%s (%d): attempted to duplicate a private mapping with mremap.  This is not supported.\n",
			     current->comm, task_pid_nr(current));
		return static_cast<struct vm_area_struct *>(ERR_PTR(-EINVAL));
	}
	if ((flags & REMAP_DONT_UNMAP) && (!vma_is_anonymous(vma) || (vma->vm_flags & VM_SHARED)))
		return static_cast<struct vm_area_struct *>(ERR_PTR(-EINVAL));
	if (old_len > vma->vm_end - addr)
		return static_cast<struct vm_area_struct *>(ERR_PTR(-EFAULT));
	if (new_len == old_len)
		return vma;

	unsigned long pgoff = vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT);
	if (pgoff + (new_len >> PAGE_SHIFT) < pgoff)
		return static_cast<struct vm_area_struct *>(ERR_PTR(-EINVAL));
	if (vma->vm_flags & (VM_DONTEXPAND | VM_PFNMAP))
		return static_cast<struct vm_area_struct *>(ERR_PTR(-EFAULT));
	if (vma->vm_flags & VM_LOCKED) {
		unsigned long locked = (mm->locked_vm << PAGE_SHIFT) + new_len - old_len;
		if (locked > rlimit(RLIMIT_MEMLOCK) && !capable(CAP_IPC_LOCK))
			return static_cast<struct vm_area_struct *>(ERR_PTR(-EAGAIN));
	}
	const unsigned long added = (new_len - old_len) >> PAGE_SHIFT;
	if (!may_expand_vm(mm, vma->vm_flags, added))
		return static_cast<struct vm_area_struct *>(ERR_PTR(-ENOMEM));
	if (vma->vm_flags & VM_ACCOUNT) {
		if (security_vm_enough_memory_mm(mm, long(added)))
			return static_cast<struct vm_area_struct *>(ERR_PTR(-ENOMEM));
		*charged = added;
	}
	return vma;
}

unsigned long move_vma(struct vm_area_struct *vma, unsigned long old_addr, unsigned long old_len, unsigned long new_len,
		       unsigned long new_addr, bool *locked, unsigned long flags)
{
	struct mm_struct *mm = vma->vm_mm;
	const unsigned long vm_flags = vma->vm_flags;
	unsigned long excess = 0;
	bool split = false;
	bool need_rmap_locks;
	long err = 0;

	if (mm->map_count >= sysctl_max_map_count - 3)
		return -ENOMEM;
	const unsigned long new_pgoff = vma->vm_pgoff + ((old_addr - vma->vm_start) >> PAGE_SHIFT);
	struct vm_area_struct *new_vma = copy_vma(&vma, new_addr, new_len, new_pgoff, &need_rmap_locks);
	if (!new_vma)
		return -ENOMEM;

	unsigned long moved_len = move_page_tables(vma, old_addr, new_vma, new_addr, old_len, need_rmap_locks);
	if (moved_len < old_len)
		err = -ENOMEM;
	else if (vma->vm_ops && vma->vm_ops->mremap)
		err = vma->vm_ops->mremap(new_vma);
	if (unlikely(err)) {
		// Carry back what moved; the new area is the one to unmap.
		move_page_tables(new_vma, new_addr, vma, old_addr, moved_len, true);
		vma = new_vma;
		old_len = new_len;
		old_addr = new_addr;
		new_addr = static_cast<unsigned long>(err);
	}

	// The pages unmapped below were charged with the area: only the part
	// that stays keeps its charge.
	if (vm_flags & VM_ACCOUNT) {
		vma->vm_flags &= ~VM_ACCOUNT;
		excess = vma->vm_end - vma->vm_start - old_len;
		if (old_addr > vma->vm_start && old_addr + old_len < vma->vm_end)
			split = true;
	}

	const unsigned long hiwater_vm = mm->hiwater_vm;
	vm_stat_account(mm, vma->vm_flags, long(new_len >> PAGE_SHIFT));

	if (unlikely(!err && (flags & REMAP_DONT_UNMAP))) {
		// The old range stays, mapped and empty.
		if (vm_flags & VM_ACCOUNT) {
			vma->vm_flags |= VM_ACCOUNT;
			vm_acct_memory(long(new_len >> PAGE_SHIFT));
		}
		vma->vm_flags &= VM_LOCKED_CLEAR_MASK;
		mm->hiwater_vm = hiwater_vm;
		return new_addr;
	}

	if (do_munmap(mm, old_addr, old_len, nullptr) < 0) {
		// The old area is still there with its charge.
		vm_unacct_memory(long(excess >> PAGE_SHIFT));
		excess = 0;
	}
	if (vm_flags & VM_LOCKED) {
		mm->locked_vm += new_len >> PAGE_SHIFT;
		*locked = true;
	}
	mm->hiwater_vm = hiwater_vm;
	if (excess) {
		vma->vm_flags |= VM_ACCOUNT;
		if (split)
			vma->vm_next->vm_flags |= VM_ACCOUNT;
	}
	return new_addr;
}

// The move to a place the caller names (or, keeping the old range, to one
// chosen here).
unsigned long mremap_to(unsigned long addr, unsigned long old_len, unsigned long new_addr, unsigned long new_len,
			bool *locked, unsigned long flags)
{
	struct mm_struct *mm = current_mm();
	unsigned long charged = 0;
	unsigned long ret;

	if (offset_in_page(new_addr))
		return -EINVAL;
	if (new_len > USER_SPACE_END || new_addr > USER_SPACE_END - new_len)
		return -EINVAL;
	if (addr + old_len > new_addr && new_addr + new_len > addr)
		return -EINVAL;
	// Room for both ranges to be split in three.
	if (mm->map_count + 2 >= sysctl_max_map_count - 3)
		return -ENOMEM;
	if (flags & REMAP_FIXED) {
		ret = static_cast<unsigned long>(do_munmap(mm, new_addr, new_len, nullptr));
		if (ret)
			return ret;
	}
	if (old_len >= new_len) {
		ret = static_cast<unsigned long>(do_munmap(mm, addr + new_len, old_len - new_len, nullptr));
		if (ret && old_len != new_len)
			return ret;
		old_len = new_len;
	}

	struct vm_area_struct *vma = vma_to_resize(addr, old_len, new_len, flags, &charged);
	if (IS_ERR(vma))
		return static_cast<unsigned long>(PTR_ERR(vma));
	if ((flags & REMAP_DONT_UNMAP) && !may_expand_vm(mm, vma->vm_flags, old_len >> PAGE_SHIFT)) {
		ret = -ENOMEM;
		goto out_unacct;
	}
	{
		unsigned long map_flags = (flags & REMAP_FIXED) ? MMAP_FIXED : 0;
		if (vma->vm_flags & VM_MAYSHARE)
			map_flags |= MMAP_SHARED;
		ret = get_unmapped_area(vma->vm_file, new_addr, new_len,
					vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT), map_flags);
	}
	if (offset_in_page(ret))
		goto out_unacct;
	if (!(flags & REMAP_FIXED))
		new_addr = ret;
	ret = move_vma(vma, addr, old_len, new_len, new_addr, locked, flags);
	if (!offset_in_page(ret))
		return ret;
out_unacct:
	vm_unacct_memory(long(charged));
	return ret;
}

} // namespace

extern "C" {

unsigned long move_page_tables(struct vm_area_struct *vma, unsigned long old_addr, struct vm_area_struct *new_vma,
			       unsigned long new_addr, unsigned long len, bool need_rmap_locks)
{
	if (!len)
		return 0;
	struct mm_struct *mm = vma->vm_mm;
	const unsigned long old_end = old_addr + len;
	flush_cache_range(vma, old_addr, old_end);
	struct mmu_notifier_range range;
	mmu_notifier_range_init(&range, MMU_NOTIFY_UNMAP, 0, vma, mm, old_addr, old_end);
	mmu_notifier_invalidate_range_start(&range);

	unsigned long extent;
	for (; old_addr < old_end; old_addr += extent, new_addr += extent) {
		cond_resched();
		// Up to the nearer table boundary of either side.
		extent = pmd_addr_end(old_addr, old_end) - old_addr;
		const unsigned long new_extent = ((new_addr + PGDIR_SIZE) & PGDIR_MASK) - new_addr;
		if (extent > new_extent)
			extent = new_extent;
		pmd_t *old_pmd = pmd_offset(mm, old_addr);
		if (pmd_none_or_clear_bad(old_pmd))
			continue;
		pmd_t *new_pmd = pmd_offset(mm, new_addr);
		if (pmd_none(new_pmd) && __pte_alloc(mm, new_pmd))
			break;
		move_ptes(vma, old_pmd, old_addr, old_addr + extent, new_pmd, new_addr, need_rmap_locks);
	}
	mmu_notifier_invalidate_range_end(&range);
	return len + old_addr - old_end;
}

struct vm_area_struct *copy_vma(struct vm_area_struct **vmap, unsigned long addr, unsigned long len,
				unsigned long pgoff, bool *need_rmap_locks)
{
	struct vm_area_struct *vma = *vmap;
	const unsigned long vma_start = vma->vm_start;
	struct mm_struct *mm = vma->vm_mm;

	// An area never faulted has no pages to keep their offsets: it takes
	// the offset of its new place, so that it can merge there.
	if (vma_is_anonymous(vma) && !vma->anon_vma)
		pgoff = addr >> PAGE_SHIFT;

	struct vm_area_struct *prev;
	struct rb_node **rb_link, *rb_parent;
	if (find_vma_links(mm, addr, addr + len, &prev, &rb_link, &rb_parent))
		return nullptr;
	struct vm_area_struct *new_vma = vma_merge(mm, prev, addr, addr + len, vma->vm_flags, vma->anon_vma,
						   vma->vm_file, pgoff, nullptr, nullptr);
	if (new_vma) {
		// Merged with itself (only possible for an area never faulted).
		if (vma_start >= new_vma->vm_start && vma_start < new_vma->vm_end)
			*vmap = vma = new_vma;
		*need_rmap_locks = new_vma->vm_pgoff <= vma->vm_pgoff;
		return new_vma;
	}
	new_vma = vm_area_dup(vma);
	if (!new_vma)
		return nullptr;
	new_vma->vm_start = addr;
	new_vma->vm_end = addr + len;
	new_vma->vm_pgoff = pgoff;
	if (anon_vma_clone(new_vma, vma)) {
		vm_area_free(new_vma);
		return nullptr;
	}
	if (new_vma->vm_file)
		get_file(new_vma->vm_file);
	if (new_vma->vm_ops && new_vma->vm_ops->open)
		new_vma->vm_ops->open(new_vma);
	vma_link(mm, new_vma, prev, rb_link, rb_parent);
	*need_rmap_locks = false;
	return new_vma;
}

long sys_mremap(unsigned long addr, unsigned long old_len, unsigned long new_len, unsigned long flags,
		unsigned long new_addr)
{
	struct mm_struct *mm = current_mm();
	unsigned long ret = -EINVAL;
	unsigned long charged = 0;
	bool locked = false, downgraded = false;

	if (flags & ~(REMAP_FIXED | REMAP_MAY_MOVE | REMAP_DONT_UNMAP))
		return long(ret);
	if ((flags & REMAP_FIXED) && !(flags & REMAP_MAY_MOVE))
		return long(ret);
	if ((flags & REMAP_DONT_UNMAP) && (!(flags & REMAP_MAY_MOVE) || old_len != new_len))
		return long(ret);
	if (offset_in_page(addr))
		return long(ret);
	old_len = PAGE_ALIGN(old_len);
	new_len = PAGE_ALIGN(new_len);
	if (!new_len)
		return long(ret);

	if (mmap_write_lock_killable(mm))
		return -EINTR;

	struct vm_area_struct *vma;
	if (flags & (REMAP_FIXED | REMAP_DONT_UNMAP)) {
		ret = mremap_to(addr, old_len, new_addr, new_len, &locked, flags);
		goto out;
	}

	// Shrinking: unmap the tail, under a read lock where that is safe.
	if (old_len >= new_len) {
		int r = __do_munmap(mm, addr + new_len, old_len - new_len, nullptr, true);
		if (r < 0 && old_len != new_len) {
			ret = static_cast<unsigned long>(r);
			goto out;
		}
		downgraded = r == 1;
		ret = addr;
		goto out;
	}

	vma = vma_to_resize(addr, old_len, new_len, flags, &charged);
	if (IS_ERR(vma)) {
		ret = static_cast<unsigned long>(PTR_ERR(vma));
		goto out;
	}

	// Growing in place when the range runs to the end of the area and
	// nothing is in the way.
	if (old_len == vma->vm_end - addr && vma_expandable(vma, new_len - old_len)) {
		const long pages = long((new_len - old_len) >> PAGE_SHIFT);
		if (__vma_adjust(vma, vma->vm_start, addr + new_len, vma->vm_pgoff, nullptr, nullptr)) {
			ret = -ENOMEM;
			goto out;
		}
		vm_stat_account(mm, vma->vm_flags, pages);
		if (vma->vm_flags & VM_LOCKED) {
			mm->locked_vm += static_cast<unsigned long>(pages);
			locked = true;
			new_addr = addr;
		}
		ret = addr;
		goto out;
	}

	ret = -ENOMEM;
	if (flags & REMAP_MAY_MOVE) {
		unsigned long map_flags = (vma->vm_flags & VM_MAYSHARE) ? MMAP_SHARED : 0;
		new_addr = get_unmapped_area(vma->vm_file, 0, new_len,
					     vma->vm_pgoff + ((addr - vma->vm_start) >> PAGE_SHIFT), map_flags);
		if (offset_in_page(new_addr)) {
			ret = new_addr;
			goto out;
		}
		ret = move_vma(vma, addr, old_len, new_len, new_addr, &locked, flags);
	}
out:
	if (offset_in_page(ret)) {
		vm_unacct_memory(long(charged));
		locked = false;
	}
	if (downgraded)
		mmap_read_unlock(mm);
	else
		mmap_write_unlock(mm);
	if (locked && new_len > old_len)
		__mm_populate(new_addr + old_len, new_len - old_len, 1);
	return long(ret);
}

} // extern "C"
