// Re-creating a range of a shared file mapping in place (the deprecated
// remap_file_pages call): the range is mapped afresh at the offset given,
// with the protection and locking of the areas it replaces.
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/fs.h>
#include <ovrin/mlock.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/syscalls.h>

namespace {

// The areas from vma on cover [start, end) without a hole, map the same
// file and carry the same flags.
bool covers_alike(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	if (!vma || !(vma->vm_flags & VM_SHARED) || vma->vm_start > start || !vma->vm_file)
		return false;
	for (struct vm_area_struct *tmp = vma; tmp->vm_end < end; tmp = tmp->vm_next) {
		struct vm_area_struct *next = tmp->vm_next;
		if (!next || next->vm_start != tmp->vm_end || next->vm_file != vma->vm_file ||
		    next->vm_flags != vma->vm_flags)
			return false;
	}
	return true;
}

} // namespace

extern "C" long sys_remap_file_pages(unsigned long start, unsigned long size, unsigned long prot, unsigned long pgoff,
				     unsigned long flags)
{
	struct mm_struct *mm = current_mm();
	pr_warn_once("mmap: %s (%d) uses deprecated remap_file_pages() syscall. See "
		     "Documentation/vm/remap_file_pages.rst.\n",
		     current_comm(), task_pid_nr(get_current()));
	if (prot)
		return -EINVAL;
	start &= PAGE_MASK;
	size &= PAGE_MASK;
	if (start + size <= start)
		return -EINVAL;
	if (pgoff + (size >> PAGE_SHIFT) < pgoff)
		return -EINVAL;

	if (mmap_write_lock_killable(mm))
		return -EINTR;
	unsigned long ret = -EINVAL;
	unsigned long populate = 0;
	struct vm_area_struct *vma = find_vma(mm, start);
	if (covers_alike(vma, start, start + size)) {
		prot |= (vma->vm_flags & VM_READ) ? PROTECT_READ : 0;
		prot |= (vma->vm_flags & VM_WRITE) ? PROTECT_WRITE : 0;
		prot |= (vma->vm_flags & VM_EXEC) ? PROTECT_EXEC : 0;
		flags &= MMAP_NONBLOCK;
		flags |= MMAP_SHARED | MMAP_FIXED | MMAP_POPULATE;
		if (vma->vm_flags & VM_LOCKED) {
			flags |= MMAP_LOCKED;
			// The range is locked again by the new mapping.
			for (struct vm_area_struct *tmp = vma; tmp && tmp->vm_start < start + size;
			     tmp = tmp->vm_next) {
				unsigned long s = tmp->vm_start > start ? tmp->vm_start : start;
				unsigned long e = tmp->vm_end < start + size ? tmp->vm_end : start + size;
				munlock_vma_pages_range(tmp, s, e);
			}
		}
		struct file *file = get_file(vma->vm_file);
		ret = do_mmap(file, start, size, prot, flags, pgoff, &populate, nullptr);
		fput(file);
	}
	mmap_write_unlock(mm);
	if (IS_ERR_VALUE(ret))
		return long(ret);
	if (populate)
		__mm_populate(ret, populate, 0);
	return 0;
}
