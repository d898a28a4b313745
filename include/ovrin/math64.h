// 64-bit division and multiply-divide helpers.  The core divides nothing
// in hardware: 32-bit divisions go to the compiler's run-time routines,
// 64-bit ones to the assembly long division behind do_div.
#pragma once

#include <asm/div64.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
u32 __div64_32(u64 *n, u32 base);
u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder);
s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder);
u64 div64_u64(u64 dividend, u64 divisor);
u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder);
s64 div64_s64(s64 dividend, s64 divisor);
u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c);
u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder);
__END_DECLS

static __always_inline u64 div_u64(u64 dividend, u32 divisor)
{
#ifdef OVRIN_DIV64_BY_CONSTANT
	if (__builtin_constant_p(divisor) && divisor)
		return __div64_const32(dividend, divisor);
#endif
	u32 remainder;
	return div_u64_rem(dividend, divisor, &remainder);
}

inline s64 div_s64(s64 dividend, s32 divisor)
{
	s32 remainder;
	return div_s64_rem(dividend, divisor, &remainder);
}

// (a * b) / c with a 64-bit intermediate; rounds down.
inline u64 mul_u32_u32_div_u32(u32 a, u32 b, u32 c)
{
	return div_u64(u64(a) * b, c);
}

inline u64 mul_u64_u32_shr(u64 a, u32 mul, unsigned int shift)
{
	u32 ah = u32(a >> 32), al = u32(a);
	u64 ret = (u64(al) * mul) >> shift;
	if (ah)
		ret += (u64(ah) * mul) << (32 - shift);
	return ret;
}

#define DIV64_U64_ROUND_UP(ll, d)             \
	({                                    \
		u64 _d = (d);                 \
		div64_u64((ll) + _d - 1, _d); \
	})
#define DIV_ROUND_DOWN_ULL(ll, d) \
	({                        \
		u64 _tmp = (ll);  \
		do_div(_tmp, d);  \
		_tmp;             \
	})
#define DIV_ROUND_UP_ULL(ll, d) DIV_ROUND_DOWN_ULL((u64)(ll) + (d)-1, (d))
#define DIV_ROUND_CLOSEST_ULL(x, divisor) \
	({                                \
		u32 _d = (divisor);       \
		u64 _t = (x) + _d / 2;    \
		do_div(_t, _d);           \
		_t;                       \
	})
