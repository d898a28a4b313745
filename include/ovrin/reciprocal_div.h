// Division by a run-time constant through a precomputed reciprocal:
// a / d becomes a multiply and two shifts.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct reciprocal_value {
	u32 m;
	u8 sh1, sh2;
};

// The advanced form: a multiplier of up to 33 bits for a chosen precision.
struct reciprocal_value_adv {
	u32 m;
	u8 sh, exp;
	bool is_wide_m;
};

// A 64-bit dividend over a 32-bit divisor that changes seldom: the
// divisor shifted until its top bit is set and the reciprocal
// floor((2^64 - 1) / norm) - 2^32.  Dividing then takes a few multiplies
// where the long division takes some 140 to 250 instructions.
struct reciprocal_value64 {
	u32 divisor; // 0: not computed
	u32 norm;
	u32 inv;
	u8 shift;
};

__BEGIN_DECLS
struct reciprocal_value reciprocal_value(u32 d);
struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec);
struct reciprocal_value64 reciprocal_value64(u32 d);
__END_DECLS

inline u32 reciprocal_divide(u32 a, struct reciprocal_value R)
{
	u32 t = u32((u64(a) * R.m) >> 32);
	return (t + ((a - t) >> R.sh1)) >> R.sh2;
}

// One step of the division by an invariant normalised divisor: (u1:u0) / d
// with u1 < d gives a 32-bit quotient and *r the remainder; everything
// wraps at 2^32 or 2^64 on purpose.
static __always_inline u32 reciprocal_divide_step(u32 u1, u32 u0, u32 d, u32 v, u32 *r)
{
	u64 p = u64(v) * u1 + ((u64(u1) << 32) | u0);
	u32 q1 = u32(p >> 32) + 1, q0 = u32(p);
	u32 rem = u0 - q1 * d;
	if (rem > q0) {
		q1--;
		rem += d;
	}
	if (unlikely(rem >= d)) {
		q1++;
		rem -= d;
	}
	*r = rem;
	return q1;
}

// n / R.divisor exactly, for any 64-bit n; R from reciprocal_value64.
inline u64 reciprocal_divide64(u64 n, const struct reciprocal_value64 *R)
{
	u32 hi = u32(n >> 32), lo = u32(n), qh = 0, r;
	if (R->shift) {
		const u32 n2 = hi >> (32 - R->shift);
		hi = (hi << R->shift) | (lo >> (32 - R->shift));
		lo <<= R->shift;
		if (n2 || hi >= R->norm)
			qh = reciprocal_divide_step(n2, hi, R->norm, R->inv, &hi);
	} else if (hi >= R->norm) {
		qh = 1; // hi is below 2 * norm
		hi -= R->norm;
	}
	const u32 ql = reciprocal_divide_step(hi, lo, R->norm, R->inv, &r);
	return (u64(qh) << 32) | ql;
}
