// The MMU on for a test: the kernel's table where it has entries (the
// ranges the code under test mapped), identity sections everywhere else,
// every domain a client and the system-protection bit set, so that the
// permissions of the kernel's entries apply as on the booted system
// (read-only kernel pages readable, not writable).  A store through
// store_faults reports a data abort instead of ending the run (the test
// image resumes it at the fix-up its __test_fixups record names).
#pragma once

#include <asm/cp15.h>
#include <asm/pgtable.h>
#include <ovrin/types.h>

namespace mmutest {

inline u32 mmu_l1[4096] __aligned(16384);

class mmu_on {
public:
	mmu_on()
	{
		for (u32 i = 0; i < 4096; i++)
			mmu_l1[i] = swapper_pg_dir[i] ? swapper_pg_dir[i] : (i << 20 | 0xc12); // uncached, full access
		__asm__ __volatile__("mrc p15, 0, %0, c3, c0, 0" : "=r"(old_dacr_));
		__asm__ __volatile__("mcr p15, 0, %0, c3, c0, 0" : : "r"(0x55555555) : "memory");
		__asm__ __volatile__("mcr p15, 0, %0, c2, c0, 0" : : "r"(mmu_l1) : "memory");
		__asm__ __volatile__("mcr p15, 0, %0, c8, c7, 0" : : "r"(0) : "memory");
		old_cr_ = get_cr();
		set_cr((old_cr_ & ~CR_R) | CR_S | CR_M);
	}
	~mmu_on()
	{
		set_cr(old_cr_);
		__asm__ __volatile__("mcr p15, 0, %0, c8, c7, 0" : : "r"(0) : "memory");
		__asm__ __volatile__("mcr p15, 0, %0, c3, c0, 0" : : "r"(old_dacr_) : "memory");
	}
	mmu_on(const mmu_on &) = delete;
	mmu_on &operator=(const mmu_on &) = delete;

private:
	u32 old_dacr_;
	unsigned long old_cr_;
};

// Stores v at p; true when the store took a data abort (and stored
// nothing).
inline bool store_faults(volatile u32 *p, u32 v)
{
	u32 faulted = 0;
	__asm__ __volatile__("1:	str	%1, [%2]\n"
			     "2:\n"
			     "	.pushsection .fixup, \"ax\"\n"
			     "3:	mov	%0, #1\n"
			     "	b	2b\n"
			     "	.popsection\n"
			     "	.pushsection __test_fixups, \"a\"\n"
			     "	.balign	4\n"
			     "	.long	1b, 3b\n"
			     "	.popsection\n"
			     : "+r"(faulted)
			     : "r"(v), "r"(p)
			     : "memory");
	return faulted;
}

} // namespace mmutest
