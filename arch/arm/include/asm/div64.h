// do_div: 64-bit by 32-bit division in place, through the assembly long
// division __do_div64 (the core has no divide instruction), and the
// 64x64 high-product helper used for division by constants.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// Register convention only: see arch/arm/lib/div64.S.
void __do_div64(void);
void __div0(void);
__END_DECLS

#ifdef __cplusplus
// Divides *n by base; returns the remainder.
static __always_inline u32 __arch_div64_32(u64 *n, u32 base)
{
	register u32 r0 __asm__("r0") = u32(*n);
	register u32 r1 __asm__("r1") = u32(*n >> 32);
	register u32 r2 __asm__("r2");
	register u32 r3 __asm__("r3");
	register u32 r4 __asm__("r4") = base;
	__asm__("bl __do_div64"
		: "+r"(r0), "+r"(r1), "=r"(r2), "=r"(r3)
		: "r"(r4)
		: "ip", "lr", "cc");
	*n = u64(r3) << 32 | r2;
	return r1;
}

// n /= base (n a 64-bit lvalue, base 32 bits); evaluates to the remainder.
#define do_div(n, base)                                                       \
	({                                                                    \
		static_assert(sizeof(n) == 8, "do_div needs a 64-bit dividend"); \
		__arch_div64_32(reinterpret_cast<u64 *>(&(n)), (base));       \
	})

// The high 64 bits of the 128-bit product m * n, with m added into the
// product first when bias is set.
static inline u64 __arch_xprod_64(u64 m, u64 n, bool bias)
{
	u32 m_lo = u32(m), m_hi = u32(m >> 32);
	u32 n_lo = u32(n), n_hi = u32(n >> 32);
	// Four 32x32 products summed column by column; carries tracked in u64.
	u64 lo = u64(m_lo) * n_lo;
	u64 mid1 = u64(m_lo) * n_hi;
	u64 mid2 = u64(m_hi) * n_lo;
	u64 hi = u64(m_hi) * n_hi;
	if (bias) {
		u64 sum = lo + m;
		hi += sum < lo; // carry out of the low 64 bits
		lo = sum;
	}
	u64 col = (lo >> 32) + u32(mid1) + u32(mid2);
	return hi + (mid1 >> 32) + (mid2 >> 32) + (col >> 32);
}
#endif
