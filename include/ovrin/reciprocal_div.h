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

__BEGIN_DECLS
struct reciprocal_value reciprocal_value(u32 d);
struct reciprocal_value_adv reciprocal_value_adv(u32 d, u8 prec);
__END_DECLS

static inline u32 reciprocal_divide(u32 a, struct reciprocal_value R)
{
	u32 t = u32((u64(a) * R.m) >> 32);
	return (t + ((a - t) >> R.sh1)) >> R.sh2;
}
