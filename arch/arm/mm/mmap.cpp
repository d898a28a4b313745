// Where new user mappings go in the user address space below TASK_SIZE,
// bottom-up from the mmap base or top-down below it, and what /dev/mem may
// reach.  The data cache does not alias in the way a colour-aligned search
// would avoid, so no colour alignment is asked for.
#include <asm/io.h>
#include <asm/memory.h>
#include <asm/mmap.h>
#include <ovrin/errno.h>
#include <ovrin/ioport.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>
#include <ovrin/mman.h>
#include <ovrin/mmap.h>

namespace {

// The hint, page-aligned, when len bytes fit there below TASK_SIZE and
// below the next area (and its stack guard gap); else 0.
unsigned long usable_hint(struct mm_struct *mm, unsigned long addr, unsigned long len)
{
	if (!addr)
		return 0;
	unsigned long aligned = PAGE_ALIGN(addr);
	if (aligned < addr || aligned > TASK_SIZE - len)
		return 0;
	struct vm_area_struct *vma = find_vma(mm, aligned);
	if (vma && aligned + len > vm_start_gap(vma))
		return 0;
	return aligned;
}

} // namespace

extern "C" unsigned long arch_get_unmapped_area(struct file *, unsigned long addr, unsigned long len,
						unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current_mm();
	if (flags & MMAP_FIXED)
		return addr;
	if (len > TASK_SIZE)
		return -ENOMEM;
	if (unsigned long hint = usable_hint(mm, addr, len))
		return hint;

	struct vm_unmapped_area_info info = {};
	info.length = len;
	info.low_limit = mm->mmap_base;
	info.high_limit = TASK_SIZE;
	info.align_offset = pgoff << PAGE_SHIFT;
	return vm_unmapped_area(&info);
}

extern "C" unsigned long arch_get_unmapped_area_topdown(struct file *, unsigned long addr, unsigned long len,
							unsigned long pgoff, unsigned long flags)
{
	struct mm_struct *mm = current_mm();
	if (len > TASK_SIZE)
		return -ENOMEM;
	if (flags & MMAP_FIXED)
		return addr;
	if (unsigned long hint = usable_hint(mm, addr, len))
		return hint;

	struct vm_unmapped_area_info info = {};
	info.flags = UNMAPPED_AREA_TOPDOWN;
	info.length = len;
	info.low_limit = USER_SPACE_START;
	info.high_limit = mm->mmap_base;
	info.align_offset = pgoff << PAGE_SHIFT;
	addr = vm_unmapped_area(&info);

	// No hole below the base (an error is no page address): try above it.
	if (addr & ~PAGE_MASK) {
		info.flags = 0;
		info.low_limit = mm->mmap_base;
		info.high_limit = TASK_SIZE;
		addr = vm_unmapped_area(&info);
	}
	return addr;
}

// The sums are taken in 64 bits: a range near the top of the physical space
// must not wrap around into RAM.
extern "C" int valid_phys_addr_range(phys_addr_t addr, size_t size)
{
	if (addr < PHYS_OFFSET)
		return 0;
	return u64(addr) + size <= u64(__pa(static_cast<char *>(high_memory) - 1)) + 1;
}

extern "C" int valid_mmap_phys_addr_range(unsigned long pfn, size_t size)
{
	return u64(pfn) + (size >> PAGE_SHIFT) <= 0x100000;
}

extern "C" int devmem_is_allowed(unsigned long pfn)
{
	if (iomem_is_exclusive(u64(pfn) << PAGE_SHIFT))
		return 0;
	return !page_is_ram(pfn);
}
