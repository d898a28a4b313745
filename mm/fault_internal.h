// Shared by the fault core and the copy-on-write and swap-in faults: the
// owner's notice of a first write, and dirtying a shared page afterwards.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/vm_area.h>

__BEGIN_DECLS
// The page is about to become writable: its owner is told first.  The
// page comes back locked unless it was truncated meanwhile (0).
vm_fault_t do_page_mkwrite(struct vm_fault *vmf);
// The locked page of a shared mapping was written: dirty it, unlock it and
// throttle the writer (which may drop the address-space lock: a retry).
vm_fault_t fault_dirty_shared_page(struct vm_fault *vmf);
__END_DECLS
