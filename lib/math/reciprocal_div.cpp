// Reciprocals for division by a run-time constant.
#include <ovrin/bitops.h>
#include <ovrin/bug.h>
#include <ovrin/math64.h>
#include <ovrin/reciprocal_div.h>

extern "C" struct reciprocal_value reciprocal_value(u32 d)
{
	struct reciprocal_value R;
	int l = fls(d - 1);
	u64 m = ((1ULL << 32) * ((1ULL << l) - d));
	m = div_u64(m, d) + 1;
	R.m = u32(m);
	R.sh1 = u8(l < 1 ? l : 1);
	R.sh2 = u8(l > 1 ? l - 1 : 0);
	return R;
}

extern "C" struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec)
{
	struct reciprocal_value_adv R;
	int l = fls(d - 1);
	// 2^(32+l) does not fit 64 bits plus the rounding term when l is 32.
	if (WARN(l == 32, "ceil(log2(0x%08x)) == 32, %s doesn't support such divisor\n", d, __func__)) {
		// No meaningful multiplier exists; do not compute with 2^64.
		R = {.m = 0, .sh = 0, .exp = u8(l), .is_wide_m = true};
		return R;
	}
	int post_shift = l;
	u64 mlow = div64_u64(1ULL << (32 + l), d);
	u64 mhigh = div64_u64((1ULL << (32 + l)) + (1ULL << (32 + l - prec)), d);
	for (; post_shift > 0; post_shift--) {
		u64 lo = mlow >> 1, hi = mhigh >> 1;
		if (lo >= hi)
			break;
		mlow = lo;
		mhigh = hi;
	}
	R.m = u32(mhigh);
	R.sh = u8(post_shift);
	R.exp = u8(l);
	R.is_wide_m = mhigh > 0xffffffffULL;
	return R;
}

extern "C" struct reciprocal_value64 reciprocal_value64(u32 d)
{
	struct reciprocal_value64 R = {.divisor = d, .norm = 0, .inv = 0, .shift = 0};
	if (WARN_ON(!d))
		return R;
	R.shift = u8(__builtin_clz(d));
	R.norm = d << R.shift;
	// (2^64 - 1 - 2^32 * norm) / norm: the high word ~norm is below norm,
	// so the quotient fits 32 bits.
	R.inv = u32(div_u64((u64(~R.norm) << 32) | 0xffffffffu, R.norm));
	return R;
}
