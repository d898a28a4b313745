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
	__asm__("bl __do_div64" : "+r"(r0), "+r"(r1), "=r"(r2), "=r"(r3) : "r"(r4) : "ip", "lr", "cc");
	*n = u64(r3) << 32 | r2;
	return r1;
}

// The high 64 bits of the 128-bit product m * n, with m added into the
// product first when bias is set.
static __always_inline u64 __arch_xprod_64(u64 m, u64 n, bool bias)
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

// Code compiled for speed divides by a constant with a multiplication:
// the long division costs some 250 instructions, the product some 20.
// Code compiled for size keeps the call.
#if defined(__OPTIMIZE__) && !defined(__OPTIMIZE_SIZE__)
#define OVRIN_DIV64_BY_CONSTANT 1
#endif

// n / base for a base the compiler knows (not zero): a shift for a power
// of two, else the high half of n times a 64-bit reciprocal.  With
// l = floor(log2 base) and 2^(64+l) = m * base + r, either m + 1 (when
// base - r <= 2^l) or m applied to n + 1 gives floor(n / base) for every
// 64-bit n; everything but the product folds when compiled.
static __always_inline u64 __div64_const32(u64 n, u32 base)
{
	if (!(base & (base - 1)))
		return n >> __builtin_ctz(base);
	const unsigned l = 31 - unsigned(__builtin_clz(base));
	// 2^(64+l) / base in two 32-bit digits: 2^l < base, so it fits.
	const u64 top = u64(1u << l) << 32;
	const u64 m = (top / base) << 32 | ((top % base) << 32) / base;
	const u64 r = ((top % base) << 32) % base;
	if (base - r <= (u64(1) << l))
		return __arch_xprod_64(m + 1, n, false) >> l;
	return __arch_xprod_64(m, n, true) >> l;
}

// Divides *n by base; returns the remainder.
static __always_inline u32 __div64_32_any(u64 *n, u32 base)
{
#ifdef OVRIN_DIV64_BY_CONSTANT
	if (__builtin_constant_p(base) && base) {
		const u64 q = __div64_const32(*n, base);
		const u32 rem = u32(*n) - u32(q) * base;
		*n = q;
		return rem;
	}
#endif
	return __arch_div64_32(n, base);
}

// n /= base (n a 64-bit lvalue, base 32 bits); evaluates to the remainder.
#define do_div(n, base)                                                          \
	({                                                                       \
		static_assert(sizeof(n) == 8, "do_div needs a 64-bit dividend"); \
		__div64_32_any(reinterpret_cast<u64 *>(&(n)), (base));           \
	})
#endif
