// TLB range maintenance of this core: separate instruction and data TLBs,
// invalidated entry by entry after the write buffer is drained, so that the
// walker sees the page-table writes the caller made.
#include <asm/cacheflush.h>
#include <asm/tlbflush.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>

namespace {

// Past this many pages a whole-TLB invalidation does the same work
// quicker than a loop over every entry.
constexpr unsigned long MAX_ENTRY_FLUSHES = 1024;

} // namespace

extern "C" void v4wbi_flush_user_tlb_range(unsigned long start, unsigned long end, struct vm_area_struct *vma)
{
	if (!vma || !mm_live_here(vma->vm_mm))
		return;
	dsb_wb();
	start &= PAGE_MASK;
	if ((end - start) >> PAGE_SHIFT > MAX_ENTRY_FLUSHES) {
		local_flush_tlb_all();
		return;
	}
	bool exec = vma->vm_flags & VM_EXEC;
	for (; start < end; start += PAGE_SIZE) {
		if (exec)
			__asm__ __volatile__("mcr p15, 0, %0, c8, c5, 1" : : "r"(start) : "memory");
		__asm__ __volatile__("mcr p15, 0, %0, c8, c6, 1" : : "r"(start) : "memory");
	}
}

extern "C" void v4wbi_flush_kern_tlb_range(unsigned long start, unsigned long end)
{
	dsb_wb();
	start &= PAGE_MASK;
	if ((end - start) >> PAGE_SHIFT > MAX_ENTRY_FLUSHES) {
		local_flush_tlb_all();
		return;
	}
	for (; start < end; start += PAGE_SIZE)
		local_flush_tlb_kernel_page_entries(start);
}

// Drain, clean written entries, whole and single-entry invalidation of
// both TLBs: what the inline TLB operations may use on this core.
constinit struct cpu_tlb_fns v4wbi_tlb_fns = {
	.flush_user_range = v4wbi_flush_user_tlb_range,
	.flush_kern_range = v4wbi_flush_kern_tlb_range,
	.tlb_flags = 0xc0000c0c,
};

extern "C" void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	v4wbi_flush_kern_tlb_range(start, end);
}

extern "C" void flush_tlb_kernel_page(unsigned long addr)
{
	dsb_wb();
	local_flush_tlb_kernel_page_entries(addr & PAGE_MASK);
}

extern "C" void flush_tlb_range(struct vm_area_struct *vma, unsigned long start, unsigned long end)
{
	v4wbi_flush_user_tlb_range(start, end, vma);
}

extern "C" void flush_tlb_page(struct vm_area_struct *vma, unsigned long uaddr)
{
	v4wbi_flush_user_tlb_range(uaddr & PAGE_MASK, (uaddr & PAGE_MASK) + PAGE_SIZE, vma);
}

extern "C" void flush_tlb_mm(struct mm_struct *mm)
{
	if (!mm_live_here(mm))
		return;
	dsb_wb();
	local_flush_tlb_all();
}

// The data cache is virtually indexed: a kernel mapping change needs it
// written back and emptied.
extern "C" void flush_cache_all(void)
{
	cpu_cache.flush_kern_all();
}
