// The MMU switched on for the time of a scope, for tests of code that must
// go through the kernel table: identity sections everywhere except where
// the kernel table has entries from the vmalloc area up (the ranges the
// memory code maps), so loads and stores there go through the entries it
// wrote.  A
// page of the test's own may stand in for virtual page 0: a stray store
// through a null pointer then lands there, where the test sees it, rather
// than on the vectors.  The system-protection bit is set, so that the
// kernel's read-only pages are readable and not writable, as on the booted
// system; a store through store_faults reports a data abort instead of
// ending the run (the test image resumes it at the fix-up its
// __test_fixups record names).
#pragma once

#include <ovrin/types.h>

namespace mmtest {

class mmu_on {
public:
	explicit mmu_on(u32 *null_page = nullptr);
	~mmu_on();
	mmu_on(const mmu_on &) = delete;
	mmu_on &operator=(const mmu_on &) = delete;

private:
	u32 old_dacr_;
	u32 old_ctrl_;
};

// Stores v at p; true when the store took a data abort (and stored
// nothing).  The fix-up and its table entry join the function's section
// group ("?"), so that a copy the linker drops takes them along.
inline bool store_faults(volatile u32 *p, u32 v)
{
	u32 faulted = 0;
	__asm__ __volatile__("1:	str	%1, [%2]\n"
			     "2:\n"
			     "	.pushsection .fixup, \"ax?\"\n"
			     "3:	mov	%0, #1\n"
			     "	b	2b\n"
			     "	.popsection\n"
			     "	.pushsection __test_fixups, \"a?\"\n"
			     "	.balign	4\n"
			     "	.long	1b, 3b\n"
			     "	.popsection\n"
			     : "+r"(faulted)
			     : "r"(v), "r"(p)
			     : "memory");
	return faulted;
}

} // namespace mmtest
