// Stand-in for stack growth and the out-of-memory fault path until they
// are built: a stack area grows down to the faulting page (through the
// real area adjustment, so the gap tree stays right) unless a test set
// stub_expand.result; an out-of-memory fault only counts.
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mmap.h>

#include "mm_fault.h"

extern "C" {

constinit struct stub_expand_record stub_expand = {};

int expand_stack(struct vm_area_struct *vma, unsigned long address)
{
	stub_expand.calls++;
	if (stub_expand.result)
		return stub_expand.result;
	address &= PAGE_MASK;
	unsigned long grow = (vma->vm_start - address) >> PAGE_SHIFT;
	int err = __vma_adjust(vma, address, vma->vm_end, vma->vm_pgoff - grow, nullptr, nullptr);
	if (!err)
		vm_stat_account(vma->vm_mm, vma->vm_flags, long(grow));
	return err;
}

void pagefault_out_of_memory(void)
{
	stub_expand.oom_calls++;
}

} // extern "C"
