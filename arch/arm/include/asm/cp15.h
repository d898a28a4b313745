/*
 * Bits of the system control register (CP15 c1) and the accessors of the
 * control and translation-table-base registers.
 */
#pragma once

#define CR_M	(1 << 0)	/* MMU on */
#define CR_A	(1 << 1)	/* alignment fault checking */
#define CR_C	(1 << 2)	/* data cache */
#define CR_W	(1 << 3)	/* write buffer */
#define CR_S	(1 << 8)	/* system protection */
#define CR_R	(1 << 9)	/* ROM protection */
#define CR_F	(1 << 10)
#define CR_I	(1 << 12)	/* instruction cache */
#define CR_V	(1 << 13)	/* vectors at 0xffff0000 */
#define CR_RR	(1 << 14)	/* round-robin replacement */

#ifndef __ASSEMBLY__
/*
 * The registers at CRn, c0, 0.  Both are compiler barriers: a change of the
 * control, the table base or the domains must not move past the memory
 * accesses around it.
 */
template <unsigned CRn> static inline unsigned long cp15_read(void)
{
	unsigned long v;
	__asm__ __volatile__("mrc p15, 0, %0, c%c1, c0, 0" : "=r"(v) : "i"(CRn) : "memory");
	return v;
}

template <unsigned CRn> static inline void cp15_write(unsigned long v)
{
	__asm__ __volatile__("mcr p15, 0, %0, c%c1, c0, 0" : : "r"(v), "i"(CRn) : "memory");
}

inline unsigned long get_cr(void) { return cp15_read<1>(); }
inline void set_cr(unsigned long val) { cp15_write<1>(val); }

/* The translation table base: the first-level table's physical address. */
inline unsigned long get_ttbr(void) { return cp15_read<2>(); }
inline void set_ttbr(unsigned long val) { cp15_write<2>(val); }

/* The Feroceon's CPU extra-features register: L2 enable and prefetch. */
#define FEROCEON_L2_ENABLE		(1 << 22)
#define FEROCEON_L2_PREFETCH_DISABLE	(1 << 24)

inline unsigned long get_extra_features(void)
{
	unsigned long v;
	__asm__ __volatile__("mrc p15, 1, %0, c15, c1, 0" : "=r"(v));
	return v;
}

inline void set_extra_features(unsigned long v)
{
	__asm__ __volatile__("mcr p15, 1, %0, c15, c1, 0" : : "r"(v) : "memory");
}
#endif

