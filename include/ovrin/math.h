// Integer power and square root, and rounding helpers.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
u64 int_pow(u64 base, unsigned int exp);
unsigned long int_sqrt(unsigned long x);
u32 int_sqrt64(u64 x);
__END_DECLS

// x * numer / denom without overflowing the intermediate when x is large:
// the quotient and remainder of x / denom are scaled separately.
#define mult_frac(x, numer, denom)                                \
	({                                                        \
		__typeof__(x) quot_ = (x) / (denom);              \
		__typeof__(x) rem_ = (x) % (denom);               \
		(quot_ * (numer)) + ((rem_ * (numer)) / (denom)); \
	})

#define DIV_ROUND_CLOSEST(x, divisor)                                                                    \
	({                                                                                               \
		__typeof__(x) x_ = (x);                                                                  \
		__typeof__(divisor) d_ = (divisor);                                                      \
		(((__typeof__(x))-1) > 0 || ((__typeof__(divisor))-1) > 0 || (((x_) > 0) == ((d_) > 0))) \
			? (((x_) + ((d_) / 2)) / (d_))                                                   \
			: (((x_) - ((d_) / 2)) / (d_));                                                  \
	})

#define roundup(x, y)                         \
	({                                    \
		__typeof__(y) y_ = (y);       \
		(((x) + (y_ - 1)) / y_) * y_; \
	})
#define rounddown(x, y)                 \
	({                              \
		__typeof__(x) x_ = (x); \
		x_ - (x_ % (y));        \
	})

#ifdef __cplusplus
namespace ovrin {

template <class T>
constexpr T min(T a, T b)
{
	return b < a ? b : a;
}

template <class T>
constexpr T max(T a, T b)
{
	return a < b ? b : a;
}

} // namespace ovrin
#endif

// x rounded up or down to a multiple of the power of two y.
#define round_up(x, y) ((((x)-1) | ((__typeof__(+(x)))((y)-1))) + 1)
#define round_down(x, y) ((x) & ~((__typeof__(+(x)))((y)-1)))
