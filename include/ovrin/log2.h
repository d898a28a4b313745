// Integer base-2 logarithms.
#pragma once

#include <ovrin/bitops.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>

// Index of the highest set bit; -1 for 0.
inline int __ilog2_u32(u32 n)
{
	return fls(n) - 1;
}

inline int __ilog2_u64(u64 n)
{
	return fls64(n) - 1;
}

#define ilog2(n) (sizeof(n) <= 4 ? __ilog2_u32(u32(n)) : __ilog2_u64(u64(n)))

inline constexpr bool is_power_of_2(unsigned long n)
{
	return n != 0 && (n & (n - 1)) == 0;
}

// The smallest power of two at or above n (n must be at least 1).
inline unsigned long roundup_pow_of_two(unsigned long n)
{
	return n <= 1 ? 1 : 1UL << fls(n - 1);
}

inline unsigned long rounddown_pow_of_two(unsigned long n)
{
	return 1UL << (fls(n) - 1);
}

inline int order_base_2(unsigned long n)
{
	return n > 1 ? __ilog2_u32(u32(n - 1)) + 1 : 0;
}
