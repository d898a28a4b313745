// Stand-in for what the scheduler's address-space switch calls in the
// address-space code until it is built: an address space whose last
// structure reference goes is not freed (none is ever made).
#include <ovrin/mm_fault.h>
#include <ovrin/mm_struct.h>

extern "C" void __mmdrop(struct mm_struct *) {}
