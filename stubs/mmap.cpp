// Stand-in for the process address spaces' mapping services until that
// subsystem is built: the free-range search walks the areas the fault
// services' stand-in describes; do_mmap and the populate step only record what they
// were asked (a test says what do_mmap answers); a task's address space is
// its mm field with a plain user count; reading another task's memory
// copies from the address as given (the test images run with the MMU off,
// so user addresses are physical).  Weak, so the real ones replace these.
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>

#include "mmap.h"

extern "C" {

constinit struct stub_mmap_record stub_mmap = {};

__weak unsigned long stack_guard_gap = 256UL << PAGE_SHIFT;

// The gaps between the areas of the current address space (as find_vma
// gives them), each less the guard gap below an area that grows down.
__weak unsigned long vm_unmapped_area(struct vm_unmapped_area_info *info)
{
	stub_mmap.search[stub_mmap.searches++ % 4] = *info;
	struct mm_struct *mm = current_mm();
	unsigned long len = info->length, lo = info->low_limit, hi = info->high_limit;
	unsigned long best = -ENOMEM;
	unsigned long gap_start = 0;
	struct vm_area_struct *vma = find_vma(mm, 0);
	for (;;) {
		unsigned long gap_end = vma ? vm_start_gap(vma) : ~0UL;
		unsigned long s = gap_start > lo ? gap_start : lo;
		unsigned long e = gap_end < hi ? gap_end : hi;
		if (s < e && e - s >= len) {
			if (!(info->flags & VM_UNMAPPED_AREA_TOPDOWN))
				return s;
			best = e - len;
		}
		if (!vma)
			return best;
		gap_start = vma->vm_end;
		vma = find_vma(mm, gap_start);
	}
}

__weak unsigned long do_mmap(struct file *file, unsigned long addr, unsigned long len, unsigned long prot,
			     unsigned long flags, unsigned long pgoff, unsigned long *populate, struct list_head *)
{
	stub_mmap.calls++;
	stub_mmap.file = file;
	stub_mmap.addr = addr;
	stub_mmap.len = len;
	stub_mmap.prot = prot;
	stub_mmap.flags = flags;
	stub_mmap.pgoff = pgoff;
	*populate = stub_mmap.result < 0 ? 0 : stub_mmap.populate;
	return stub_mmap.result ? static_cast<unsigned long>(stub_mmap.result) : addr;
}

__weak int __mm_populate(unsigned long addr, unsigned long len, int)
{
	stub_mmap.populates++;
	stub_mmap.populate_addr = addr;
	stub_mmap.populate_len = len;
	return 0;
}

__weak struct mm_struct *get_task_mm(struct task_struct *task)
{
	struct mm_struct *mm = task->mm;
	if (mm)
		mm->mm_users++;
	return mm;
}

__weak void mmput(struct mm_struct *mm)
{
	mm->mm_users--;
}

__weak int access_process_vm(struct task_struct *, unsigned long addr, void *buf, int len, unsigned int)
{
	if (len <= 0)
		return 0;
	memcpy(buf, reinterpret_cast<const void *>(addr), size_t(len));
	return len;
}

} // extern "C"
