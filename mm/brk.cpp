// The heap: the break moved by the brk call, and the anonymous heap-style
// mappings program loaders make with vm_brk_flags.  A refused brk is not
// an error for the caller: it gets the break it already had.
#include "internal.h"
#include "mmap_internal.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/perf_event.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/personality.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_mm.h>
#include <ovrin/security.h>
#include <ovrin/syscalls.h>

namespace {

int do_brk_flags(unsigned long addr, unsigned long len, unsigned long flags, struct list_head *uf)
{
	struct mm_struct *mm = current_mm();
	if ((flags & ~VM_EXEC) != 0)
		return -EINVAL;
	flags |= VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC | VM_ACCOUNT | mm->def_flags;
	if (get_current()->personality & READ_IMPLIES_EXEC)
		flags |= VM_EXEC;

	unsigned long mapped = get_unmapped_area(nullptr, addr, len, 0, MMAP_FIXED);
	if (IS_ERR_VALUE(mapped))
		return int(mapped);
	if (mlock_future_check(mm, mm->def_flags, len))
		return -EAGAIN;

	struct vm_area_struct *prev;
	struct rb_node **rb_link, *rb_parent;
	while (find_vma_links(mm, addr, addr + len, &prev, &rb_link, &rb_parent)) {
		if (do_munmap(mm, addr, len, uf))
			return -ENOMEM;
	}

	unsigned long pages = len >> PAGE_SHIFT;
	if (!may_expand_vm(mm, flags, pages) || mm->map_count > sysctl_max_map_count ||
	    security_vm_enough_memory_mm(mm, long(pages)))
		return -ENOMEM;

	struct vm_area_struct *vma =
		vma_merge(mm, prev, addr, addr + len, flags, nullptr, nullptr, addr >> PAGE_SHIFT, nullptr, nullptr);
	if (!vma) {
		vma = vm_area_alloc(mm);
		if (!vma) {
			vm_unacct_memory(long(pages));
			return -ENOMEM;
		}
		// Anonymous memory: without this the area keeps the allocator's
		// placeholder operations and its first fault is a bus error.
		vma_set_anonymous(vma);
		vma->vm_start = addr;
		vma->vm_end = addr + len;
		vma->vm_pgoff = addr >> PAGE_SHIFT;
		vma->vm_flags = flags;
		vma->vm_page_prot = vm_get_page_prot(flags);
		vma_link(mm, vma, prev, rb_link, rb_parent);
	}
	perf_event_mmap(vma);
	mm->total_vm += pages;
	mm->data_vm += pages;
	if (flags & VM_LOCKED)
		mm->locked_vm += pages;
	return 0;
}

// The break and the data segment together stay within the data limit.
bool data_limit_exceeded(struct mm_struct *mm, unsigned long brk)
{
	unsigned long limit = rlimit(RLIMIT_DATA);
	return limit != RLIM_INFINITY && (brk - mm->start_brk) + (mm->end_data - mm->start_data) > limit;
}

} // namespace

extern "C" {

long sys_brk(unsigned long brk)
{
	struct mm_struct *mm = current_mm();
	bool downgraded = false;
	bool populate = false;
	LIST_HEAD(uf);

	if (mmap_write_lock_killable(mm))
		return -EINTR;
	unsigned long origbrk = mm->brk;
	unsigned long newbrk = PAGE_ALIGN(brk);
	unsigned long oldbrk = PAGE_ALIGN(mm->brk);

	if (brk < mm->start_brk || data_limit_exceeded(mm, brk))
		goto out;
	if (oldbrk == newbrk) {
		mm->brk = brk;
		goto out;
	}
	if (brk <= mm->brk) {
		// Shrinking: the lock may be downgraded while the pages go.
		mm->brk = brk;
		int ret = __do_munmap(mm, newbrk, oldbrk - newbrk, &uf, true);
		if (ret < 0) {
			mm->brk = origbrk;
			goto out;
		}
		downgraded = ret == 1;
		goto out;
	}
	{
		// The heap keeps at least a page away from the next area.
		struct vm_area_struct *next = find_vma(mm, oldbrk);
		if (next && newbrk + PAGE_SIZE > vm_start_gap(next))
			goto out;
		if (do_brk_flags(oldbrk, newbrk - oldbrk, 0, &uf) < 0)
			goto out;
		mm->brk = brk;
		populate = (mm->def_flags & VM_LOCKED) != 0;
	}
out:
	unsigned long result = mm->brk;
	if (downgraded)
		mmap_read_unlock(mm);
	else
		mmap_write_unlock(mm);
	if (populate && result == brk)
		__mm_populate(oldbrk, newbrk - oldbrk, 0);
	return long(result);
}

int vm_brk_flags(unsigned long addr, unsigned long request, unsigned long flags)
{
	struct mm_struct *mm = current_mm();
	unsigned long len = PAGE_ALIGN(request);
	if (len < request)
		return -ENOMEM;
	if (!len)
		return 0;
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	LIST_HEAD(uf);
	int ret = do_brk_flags(addr, len, flags, &uf);
	bool populate = (mm->def_flags & VM_LOCKED) != 0;
	mmap_write_unlock(mm);
	if (populate && !ret)
		__mm_populate(addr, len, 0);
	return ret;
}

int vm_brk(unsigned long addr, unsigned long len)
{
	return vm_brk_flags(addr, len, 0);
}

} // extern "C"
