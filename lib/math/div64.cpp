// The 64-bit division family over do_div: unsigned and signed quotients
// and remainders, 64-bit divisors, and the multiply-divide without a
// 128-bit intermediate.
#include <asm/div64.h>
#include <ovrin/bitops.h>
#include <ovrin/log2.h>
#include <ovrin/math64.h>

extern "C" u32 __div64_32(u64 *n, u32 base)
{
	return __arch_div64_32(n, base);
}

extern "C" u64 div_u64_rem(u64 dividend, u32 divisor, u32 *remainder)
{
	// Dividends that fit in a word take the cheaper 32-bit division.
	if (!(dividend >> 32) && divisor) {
		u32 d = u32(dividend);
		*remainder = d % divisor;
		return d / divisor;
	}
	*remainder = do_div(dividend, divisor);
	return dividend;
}

// Magnitudes are divided; the quotient truncates toward zero and the
// remainder takes the dividend's sign.
extern "C" s64 div_s64_rem(s64 dividend, s32 divisor, s32 *remainder)
{
	u32 abs_div = divisor < 0 ? 0u - u32(divisor) : u32(divisor);
	u32 rem;
	if (dividend < 0) {
		u64 q = div_u64_rem(0ull - u64(dividend), abs_div, &rem);
		*remainder = s32(0u - rem);
		return divisor > 0 ? s64(0ull - q) : s64(q);
	}
	u64 q = div_u64_rem(u64(dividend), abs_div, &rem);
	*remainder = s32(rem);
	return divisor < 0 ? s64(0ull - q) : s64(q);
}

// With a divisor wider than a word, the quotient fits in a word: estimate
// it from both operands shifted so the divisor fits, then correct it by one.
extern "C" u64 div64_u64_rem(u64 dividend, u64 divisor, u64 *remainder)
{
	u32 high = u32(divisor >> 32);
	if (!high) {
		u32 rem32;
		u64 q = div_u64_rem(dividend, u32(divisor), &rem32);
		*remainder = rem32;
		return q;
	}
	int n = fls(high);
	u64 q = div_u64(dividend >> n, u32(divisor >> n));
	if (q)
		q--;
	u64 rem = dividend - q * divisor;
	if (rem >= divisor) {
		q++;
		rem -= divisor;
	}
	*remainder = rem;
	return q;
}

extern "C" u64 div64_u64(u64 dividend, u64 divisor)
{
	// Both in a word (the idle governor's ratios, most callers' values):
	// one 32-bit division, without a remainder nobody asked for.
	if (!((dividend | divisor) >> 32) && divisor)
		return u32(dividend) / u32(divisor);
	u64 rem;
	return div64_u64_rem(dividend, divisor, &rem);
}

extern "C" s64 div64_s64(s64 dividend, s64 divisor)
{
	u64 a = dividend < 0 ? 0ull - u64(dividend) : u64(dividend);
	u64 b = divisor < 0 ? 0ull - u64(divisor) : u64(divisor);
	u64 q = div64_u64(a, b);
	return (dividend < 0) != (divisor < 0) ? s64(0ull - q) : s64(q);
}

// a * b / c.  When the product could pass 64 bits, the whole multiples of
// c in b are taken out first; if that is still not enough, b and c lose
// low bits together (the result then loses precision, not magnitude).
extern "C" u64 mul_u64_u64_div_u64(u64 a, u64 b, u64 c)
{
	u64 res = 0;
	if (__ilog2_u64(a) + __ilog2_u64(b) > 62) {
		u64 rem;
		res = div64_u64_rem(b, c, &rem) * a;
		b = rem;
		int shift = __ilog2_u64(a) + __ilog2_u64(b) - 62;
		if (shift > 0) {
			b >>= shift;
			c >>= shift;
			if (!c)
				return res;
		}
	}
	return res + div64_u64(a * b, c);
}

// For quotients known to be small: repeated subtraction beats a division.
extern "C" u32 iter_div_u64_rem(u64 dividend, u32 divisor, u64 *remainder)
{
	u32 ret = 0;
	while (dividend >= divisor) {
		// The barrier keeps the compiler from turning the loop back
		// into a division.
		__asm__("" : "+rm"(dividend));
		dividend -= divisor;
		ret++;
	}
	*remainder = dividend;
	return ret;
}
