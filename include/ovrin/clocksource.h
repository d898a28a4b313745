// Clock sources: the helpers drivers use to describe a free-running counter.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

__BEGIN_DECLS
// Computes the largest shift and its multiplier such that
// cycles * mult >> shift converts from one frequency to the other without
// overflowing for maxsec seconds of cycles.
void clocks_calc_mult_shift(u32 *mult, u32 *shift, u32 from, u32 to, u32 maxsec);
__END_DECLS
