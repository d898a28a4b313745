// The fault entry's address-space stand-in and its test hooks (see
// mm_fault.cpp).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/mm_fault.h>

__BEGIN_DECLS
struct stub_mm_state {
	struct mm_struct *mm;                 // current_mm()
	struct vm_area_struct *areas[4];      // sorted, null-terminated
	unsigned int fault_result;            // what handle_mm_fault returns
	int expand_result;                    // what expand_stack returns
	bool faults_disabled;                 // faulthandler_disabled()
	// Records of the last calls.
	unsigned handle_calls, expand_calls, oom_calls;
	unsigned long fault_address;
	unsigned int fault_flags;
	int lock_depth;
	// Called by handle_mm_fault before it answers (a test may map the page).
	void (*on_fault)(unsigned long address, unsigned int flags);
};
extern struct stub_mm_state stub_mm;
__END_DECLS
