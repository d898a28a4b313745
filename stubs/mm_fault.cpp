// Stand-in for the process address spaces' fault services until that
// subsystem is built (with include/ovrin/mm_fault.h).  A test describes the
// current address space: up to four areas, the outcome the fault core
// gives, whether stack growth succeeds; the lock is always free.  By
// default there is no address space (a kernel thread) and init_mm has no
// table: the page-table set-up gives it one.
#include <ovrin/mm_fault.h>
#include <ovrin/uaccess.h>

#include "mm_fault.h"

extern "C" {

constinit struct stub_mm_state stub_mm = {};
constinit struct mm_struct init_mm = {};

struct mm_struct *current_mm(void)
{
	return stub_mm.mm;
}

struct vm_area_struct *find_vma(struct mm_struct *, unsigned long addr)
{
	for (struct vm_area_struct *v : stub_mm.areas)
		if (v && v->vm_end > addr)
			return v;
	return nullptr;
}

int expand_stack(struct vm_area_struct *vma, unsigned long address)
{
	stub_mm.expand_calls++;
	if (stub_mm.expand_result == 0)
		vma->vm_start = address & ~4095ul;
	return stub_mm.expand_result;
}

unsigned int handle_mm_fault(struct vm_area_struct *, unsigned long address, unsigned int flags, struct pt_regs *)
{
	stub_mm.handle_calls++;
	stub_mm.fault_address = address;
	stub_mm.fault_flags = flags;
	if (stub_mm.on_fault)
		stub_mm.on_fault(address, flags);
	unsigned int r = stub_mm.fault_result;
	if (r & VM_FAULT_RETRY) {
		// The core drops the lock when it asks for a retry; the second
		// attempt succeeds.
		stub_mm.lock_depth--;
		stub_mm.fault_result = 0;
	}
	return r;
}

bool mmap_read_trylock(struct mm_struct *)
{
	stub_mm.lock_depth++;
	return true;
}

void mmap_read_lock(struct mm_struct *)
{
	stub_mm.lock_depth++;
}

void mmap_read_unlock(struct mm_struct *)
{
	stub_mm.lock_depth--;
}

bool faulthandler_disabled(void)
{
	return stub_mm.faults_disabled || pagefault_disabled();
}

void pagefault_out_of_memory(void)
{
	stub_mm.oom_calls++;
}
}
