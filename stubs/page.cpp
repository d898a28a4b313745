// Stand-in for user-page pinning and access to the pages of a space until
// that part of the address-space code exists.
//
// Pinning a user range takes a reference on the descriptor of each frame
// under it: with the MMU off user addresses are physical; with it on, the
// frame is found by walking the translation tables (a page that is not
// mapped ends the pinning).  Populating a range of the current space
// faults each page in, for writing where the area is writable.  Reading
// another task's memory copies from the address as given (user addresses
// are physical in the test images).
#include <asm/cp15.h>
#include <asm/uaccess.h>
#include <ovrin/errno.h>
#include <ovrin/highmem.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/sched_mm.h>
#include <ovrin/string.h>

namespace {

// The frame under a user address, or -1 when nothing is mapped there.
long user_frame(unsigned long va)
{
	if (!(get_cr() & CR_M))
		return (long)(va >> PAGE_SHIFT);
	unsigned long ttb = get_ttbr();
	// The table base and the coarse-table addresses are physical: read
	// them through the kernel's linear map.
	const u32 *l1 = static_cast<const u32 *>(phys_to_virt(ttb & ~0x3fffU));
	u32 e = l1[va >> 20];
	if ((e & 3) == 2) // section
		return (long)(((e & 0xfff00000U) | (va & 0xfffff)) >> PAGE_SHIFT);
	if ((e & 3) != 1) // only coarse tables besides
		return -1;
	const u32 *l2 = static_cast<const u32 *>(phys_to_virt(e & ~0x3ffU));
	u32 pe = l2[(va >> PAGE_SHIFT) & 0xff];
	if ((pe & 3) == 2 || (pe & 3) == 3) // small (or tiny-as-small) page
		return (long)(pe >> PAGE_SHIFT);
	if ((pe & 3) == 1) // large page
		return (long)(((pe & 0xffff0000U) | (va & 0xffff)) >> PAGE_SHIFT);
	return -1;
}

} // namespace

extern "C" int get_user_pages_fast(unsigned long start, int nr_pages, unsigned int, struct page **pages)
{
	if (nr_pages <= 0)
		return 0;
	start &= PAGE_MASK;
	if (!access_ok(user_ptr<const void>(start), static_cast<unsigned long>(nr_pages) * PAGE_SIZE))
		return -EFAULT;
	for (int k = 0; k < nr_pages; k++) {
		long frame = user_frame(start + k * PAGE_SIZE);
		unsigned long pfn = (unsigned long)frame;
		if (frame < 0 || !mem_map || pfn < PHYS_PFN_OFFSET || pfn - PHYS_PFN_OFFSET >= max_mapnr)
			return k ? k : -EFAULT;
		pages[k] = pfn_to_page(pfn);
		get_page(pages[k]);
	}
	return nr_pages;
}

extern "C" int __mm_populate(unsigned long start, unsigned long len, int ignore_errors)
{
	struct mm_struct *mm = current_mm();
	int ret = 0;
	mmap_read_lock(mm);
	for (unsigned long a = start & PAGE_MASK; a < start + len; a += PAGE_SIZE) {
		struct vm_area_struct *vma = find_vma(mm, a);
		if (!vma || vma->vm_start > a) {
			ret = -ENOMEM;
			break;
		}
		if (vma->vm_flags & (VM_IO | VM_PFNMAP))
			continue;
		unsigned int flags = (vma->vm_flags & VM_WRITE) ? FAULT_WRITE : 0;
		if (handle_mm_fault(vma, a, flags, nullptr) & VM_FAULT_ERROR) {
			ret = -EFAULT;
			break;
		}
	}
	mmap_read_unlock(mm);
	return ignore_errors ? 0 : ret;
}

extern "C" int access_process_vm(struct task_struct *tsk, unsigned long addr, void *buf, int len, unsigned int)
{
	struct mm_struct *mm = get_task_mm(tsk);
	if (!mm)
		return 0;
	int copied = len > 0 ? len : 0;
	memcpy(buf, reinterpret_cast<const void *>(addr), size_t(copied));
	mmput(mm);
	return copied;
}
