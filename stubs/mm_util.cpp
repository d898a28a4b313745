// Stand-in for the memory helpers the address spaces call until they land:
// the areas' list, an area's close and a file's mmap, mapping from kernel
// code (vm_mmap_pgoff: the lock, do_mmap and population by faulting each
// page in), and the processor's free-range searches (bottom-up from
// mmap_base; top-down below it, then bottom-up).  Weak, so the real ones
// replace these.
#include <asm/pgtable.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/dcache.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>
#include <ovrin/security.h>
#include <asm/mmap.h>

extern "C" {

extern __attribute__((weak)) const struct vm_operations_struct dummy_vm_ops = {};

__attribute__((weak)) void __vma_link_list(struct mm_struct *mm, struct vm_area_struct *vma,
					   struct vm_area_struct *prev)
{
	struct vm_area_struct *next;
	vma->vm_prev = prev;
	if (prev) {
		next = prev->vm_next;
		prev->vm_next = vma;
	} else {
		next = mm->mmap;
		mm->mmap = vma;
	}
	vma->vm_next = next;
	if (next)
		next->vm_prev = vma;
}

__attribute__((weak)) void __vma_unlink_list(struct mm_struct *mm, struct vm_area_struct *vma)
{
	struct vm_area_struct *prev = vma->vm_prev, *next = vma->vm_next;
	if (prev)
		prev->vm_next = next;
	else
		mm->mmap = next;
	if (next)
		next->vm_prev = prev;
}

__attribute__((weak)) void vma_close(struct vm_area_struct *vma)
{
	if (vma->vm_ops && vma->vm_ops->close)
		vma->vm_ops->close(vma);
	vma->vm_ops = &dummy_vm_ops;
}

__attribute__((weak)) int mmap_file(struct file *file, struct vm_area_struct *vma)
{
	int err = file->f_op->mmap(file, vma);
	if (err)
		vma->vm_ops = &dummy_vm_ops;
	return err;
}

__attribute__((weak)) unsigned long vm_mmap_pgoff(struct file *file, unsigned long addr, unsigned long len,
						  unsigned long prot, unsigned long flag, unsigned long pgoff)
{
	struct mm_struct *mm = current_mm();
	unsigned long populate = 0;
	int err = security_mmap_file(file, prot, flag);
	if (err)
		return (unsigned long)err;
	if (mmap_write_lock_killable(mm))
		return -EINTR;
	unsigned long ret = do_mmap(file, addr, len, prot, flag, pgoff, &populate, nullptr);
	mmap_write_unlock(mm);
	if (populate && !IS_ERR_VALUE(ret)) {
		mmap_read_lock(mm);
		for (unsigned long a = ret; a < ret + populate; a += PAGE_SIZE) {
			struct vm_area_struct *vma = find_vma(mm, a);
			if (!vma || vma->vm_start > a)
				break;
			unsigned int flags = (vma->vm_flags & VM_WRITE) ? FAULT_WRITE : 0;
			if (handle_mm_fault(vma, a, flags, nullptr) & VM_FAULT_ERROR)
				break;
		}
		mmap_read_unlock(mm);
	}
	return ret;
}

namespace {

unsigned long usable_hint(struct mm_struct *mm, unsigned long addr, unsigned long len)
{
	if (!addr)
		return 0;
	addr = PAGE_ALIGN(addr);
	if (addr > USER_SPACE_END - len)
		return 0;
	struct vm_area_struct *vma = find_vma(mm, addr);
	if (vma && addr + len > vm_start_gap(vma))
		return 0;
	return addr;
}

} // namespace

__attribute__((weak)) unsigned long arch_get_unmapped_area(struct file *, unsigned long addr, unsigned long len,
							   unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current_mm();
	if (flags & MMAP_FIXED)
		return addr;
	if (len > USER_SPACE_END)
		return -ENOMEM;
	if (unsigned long hint = usable_hint(mm, addr, len))
		return hint;
	struct vm_unmapped_area_info info = {};
	info.length = len;
	info.low_limit = mm->mmap_base;
	info.high_limit = USER_SPACE_END;
	info.align_offset = pgoff << PAGE_SHIFT;
	return vm_unmapped_area(&info);
}

__attribute__((weak)) unsigned long arch_get_unmapped_area_topdown(struct file *, unsigned long addr,
								   unsigned long len, unsigned long pgoff,
								   unsigned long flags)
{
	struct mm_struct *mm = current_mm();
	if (flags & MMAP_FIXED)
		return addr;
	if (len > USER_SPACE_END)
		return -ENOMEM;
	if (unsigned long hint = usable_hint(mm, addr, len))
		return hint;
	struct vm_unmapped_area_info info = {};
	info.flags = UNMAPPED_AREA_TOPDOWN;
	info.length = len;
	info.low_limit = USER_SPACE_START;
	info.high_limit = mm->mmap_base;
	info.align_offset = pgoff << PAGE_SHIFT;
	addr = vm_unmapped_area(&info);
	if (addr & ~PAGE_MASK) {
		info.flags = 0;
		info.low_limit = mm->mmap_base;
		info.high_limit = USER_SPACE_END;
		addr = vm_unmapped_area(&info);
	}
	return addr;
}

} // extern "C"
