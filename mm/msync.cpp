// Syncing mapped ranges to their files: msync checks the range and, when
// asked to wait, writes back the file data behind each shared area.  Dirty
// pages of the other requests go with the normal write-back.
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/sched.h>
#include <ovrin/syscalls.h>

extern "C" long sys_msync(unsigned long start, size_t len, int flags)
{
	if (flags & ~(MSYNC_ASYNC | MSYNC_INVALIDATE | MSYNC_SYNC))
		return -EINVAL;
	if (offset_in_page(start))
		return -EINVAL;
	if ((flags & MSYNC_ASYNC) && (flags & MSYNC_SYNC))
		return -EINVAL;
	const unsigned long rounded = (len + ~PAGE_MASK) & PAGE_MASK;
	if (rounded < len)
		return -ENOMEM;
	const unsigned long end = start + rounded;
	if (end < start)
		return -ENOMEM;
	if (end == start)
		return 0;

	struct mm_struct *mm = current_mm();
	long error = -ENOMEM;
	long unmapped_error = 0;
	mmap_read_lock(mm);
	struct vm_area_struct *vma = find_vma(mm, start);
	for (;;) {
		if (!vma)
			goto out_unlock;
		// A hole: go on from the next area, and say so at the end.
		if (start < vma->vm_start) {
			if (vma->vm_start >= end)
				goto out_unlock;
			start = vma->vm_start;
			unmapped_error = -ENOMEM;
		}
		if ((flags & MSYNC_INVALIDATE) && (vma->vm_flags & VM_LOCKED)) {
			error = -EBUSY;
			goto out_unlock;
		}
		struct file *file = vma->vm_file;
		const loff_t fstart = loff_t(start - vma->vm_start) + (loff_t(vma->vm_pgoff) << PAGE_SHIFT);
		const loff_t fend = fstart + loff_t((end < vma->vm_end ? end : vma->vm_end) - start) - 1;
		start = vma->vm_end;
		if ((flags & MSYNC_SYNC) && file && (vma->vm_flags & VM_SHARED)) {
			// Written back without the lock: the space may change
			// meanwhile, so the next area is looked up afresh.
			get_file(file);
			mmap_read_unlock(mm);
			error = vfs_fsync_range(file, fstart, fend, 1);
			fput(file);
			if (error || start >= end)
				goto out;
			mmap_read_lock(mm);
			vma = find_vma(mm, start);
		} else {
			if (start >= end) {
				error = 0;
				goto out_unlock;
			}
			vma = vma->vm_next;
		}
	}
out_unlock:
	mmap_read_unlock(mm);
out:
	return error ? error : unmapped_error;
}
