// The VFP unit as the unit tests and the benchmarks reach it: whether
// there is one (its identity register reads, or is undefined and the
// test image's fix-up answers), and its exception register.
#pragma once

#include <ovrin/types.h>

static inline bool vfp_present()
{
	u32 ok = 1, fpsid = 0;
	__asm__ volatile("1:	mrc	p10, 7, %1, cr0, cr0, 0\n"
			 "2:\n"
			 "	.pushsection .fixup, \"ax?\"\n"
			 "3:	mov	%0, #0\n"
			 "	b	2b\n"
			 "	.popsection\n"
			 "	.pushsection __test_fixups, \"a?\"\n"
			 "	.balign	4\n"
			 "	.long	1b, 3b\n"
			 "	.popsection\n"
			 : "+r"(ok), "+r"(fpsid));
	return ok;
}

static inline u32 read_fpexc()
{
	u32 v;
	__asm__ volatile("mrc p10, 7, %0, cr8, cr0, 0" : "=r"(v));
	return v;
}

static inline void write_fpexc(u32 v)
{
	__asm__ volatile("mcr p10, 7, %0, cr8, cr0, 0" : : "r"(v) : "memory");
}
