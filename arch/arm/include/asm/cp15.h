/*
 * Bits of the system control register (CP15 c1), its accessors, and the
 * program status register bits used by the low-level code.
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
static inline unsigned long get_cr(void)
{
	unsigned long v;
	__asm__ __volatile__("mrc p15, 0, %0, c1, c0, 0" : "=r"(v));
	return v;
}

static inline void set_cr(unsigned long val)
{
	__asm__ __volatile__("mcr p15, 0, %0, c1, c0, 0" : : "r"(val) : "memory");
}

/* The Feroceon's CPU extra-features register: L2 enable and prefetch. */
#define FEROCEON_L2_ENABLE		(1 << 22)
#define FEROCEON_L2_PREFETCH_DISABLE	(1 << 24)

static inline unsigned long get_extra_features(void)
{
	unsigned long v;
	__asm__ __volatile__("mrc p15, 1, %0, c15, c1, 0" : "=r"(v));
	return v;
}

static inline void set_extra_features(unsigned long v)
{
	__asm__ __volatile__("mcr p15, 1, %0, c15, c1, 0" : : "r"(v) : "memory");
}
#endif

#define PSR_MODE_SVC	0x13
/* Spelt as in ptrace.h and irqflags.h, so that C files may include all three. */
#define PSR_F_BIT 0x00000040
#define PSR_I_BIT 0x00000080
