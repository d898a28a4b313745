// Stand-in for what the scheduler's address-space switch calls in the
// processor's address-space code until it is built: the kernel's vmalloc
// area never changes generation (nothing to copy).
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>

extern "C" void __check_vmalloc_seq(struct mm_struct *mm)
{
	mm->context.vmalloc_seq = init_mm.context.vmalloc_seq;
}
