// Stack growth: an area marked to grow down takes in the pages just below
// it when a fault or a pinning request touches them, within the stack
// limit and away from an accessible area below by the guard gap.
#include "internal.h"
#include "mmap_internal.h"

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/mm.h>
#include <ovrin/mm_fault.h>
#include <ovrin/mmap.h>
#include <ovrin/perf_event.h>
#include <ovrin/resource.h>
#include <ovrin/rmap.h>
#include <ovrin/security.h>

namespace {

// Whether the space may take grow more pages for an area of size bytes.
int acct_stack_growth(struct vm_area_struct *vma, unsigned long size, unsigned long grow)
{
	struct mm_struct *mm = vma->vm_mm;
	if (!may_expand_vm(mm, vma->vm_flags, grow))
		return -ENOMEM;
	if (size > rlimit(RLIMIT_STACK))
		return -ENOMEM;
	if (vma->vm_flags & VM_LOCKED) {
		unsigned long limit = rlimit(RLIMIT_MEMLOCK) >> PAGE_SHIFT;
		if (mm->locked_vm + grow > limit && !capable(CAP_IPC_LOCK))
			return -ENOMEM;
	}
	if (security_vm_enough_memory_mm(mm, long(grow)))
		return -ENOMEM;
	return 0;
}

} // namespace

extern "C" {

int expand_downwards(struct vm_area_struct *vma, unsigned long address)
{
	struct mm_struct *mm = vma->vm_mm;
	address &= PAGE_MASK;
	if (address < mmap_min_addr)
		return -EPERM;

	// Only an area that could be reached needs the gap kept: a
	// PROT_NONE guard below a stack is there to be grown next to.
	struct vm_area_struct *prev = vma->vm_prev;
	if (prev && !(prev->vm_flags & VM_GROWSDOWN) && (prev->vm_flags & (VM_READ | VM_WRITE | VM_EXEC)) &&
	    address - prev->vm_end < stack_guard_gap)
		return -ENOMEM;

	if (unlikely(anon_vma_prepare(vma)))
		return -ENOMEM;

	int error = 0;
	bool grown = false;
	anon_vma_lock_write(vma->anon_vma);
	if (address < vma->vm_start) {
		unsigned long size = vma->vm_end - address;
		unsigned long grow = (vma->vm_start - address) >> PAGE_SHIFT;
		error = -ENOMEM;
		if (grow <= vma->vm_pgoff)
			error = acct_stack_growth(vma, size, grow);
		if (!error) {
			if (vma->vm_flags & VM_LOCKED)
				mm->locked_vm += grow;
			vm_stat_account(mm, vma->vm_flags, long(grow));
			anon_trees_remove(vma);
			vma->vm_start = address;
			vma->vm_pgoff -= grow;
			anon_trees_insert(vma);
			vma_gap_update(vma);
			grown = true;
		}
	}
	anon_vma_unlock_write(vma->anon_vma);
	if (grown)
		perf_event_mmap(vma);
	return error;
}

int expand_stack(struct vm_area_struct *vma, unsigned long address)
{
	return expand_downwards(vma, address);
}

struct vm_area_struct *find_extend_vma(struct mm_struct *mm, unsigned long addr)
{
	addr &= PAGE_MASK;
	struct vm_area_struct *vma = find_vma(mm, addr);
	if (!vma)
		return nullptr;
	if (vma->vm_start <= addr)
		return vma;
	if (!(vma->vm_flags & VM_GROWSDOWN))
		return nullptr;
	unsigned long start = vma->vm_start;
	if (expand_stack(vma, addr))
		return nullptr;
	if (vma->vm_flags & VM_LOCKED)
		populate_vma_page_range(vma, addr, start, nullptr);
	return vma;
}

} // extern "C"
