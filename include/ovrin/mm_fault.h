// What the architecture's fault entry needs of the process address spaces:
// the area lookup and stack growth, the fault core, the address-space lock
// and the fault outcome bits.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/mm_struct.h>
#include <ovrin/types.h>
#include <ovrin/vm_area.h>

struct pt_regs;

__BEGIN_DECLS
// The first area ending above addr (it may start above addr), or null.
struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr);
// Grows a stack area down to address; 0 or a negative errno.
int expand_stack(struct vm_area_struct *vma, unsigned long address);
// Resolves one fault of an area; the caller holds the space's lock for
// reading and checked the access against the area's flags.
vm_fault_t handle_mm_fault(struct vm_area_struct *vma, unsigned long address, unsigned int flags, struct pt_regs *regs);
// Whether a fault now must not be handled (page faults disabled or an
// atomic section): the access takes its exception fix-up instead.
bool faulthandler_disabled(void);
void pagefault_out_of_memory(void);
__END_DECLS
