// Linear ranges: selectors min_sel..max_sel mapping to values min, min +
// step, ..., as regulator drivers describe their voltage tables.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct linear_range {
	unsigned int min;
	unsigned int min_sel;
	unsigned int max_sel;
	unsigned int step;
};

#define LINEAR_RANGE(_min, _min_sel, _max_sel, _step)                                        \
	{                                                                                    \
		.min = (_min), .min_sel = (_min_sel), .max_sel = (_max_sel), .step = (_step) \
	}

__BEGIN_DECLS
unsigned int linear_range_values_in_range(const struct linear_range *r);
unsigned int linear_range_values_in_range_array(const struct linear_range *r, int ranges);
unsigned int linear_range_get_max_value(const struct linear_range *r);
// 0, or -EINVAL for a selector outside the range(s).
int linear_range_get_value(const struct linear_range *r, unsigned int selector, unsigned int *val);
int linear_range_get_value_array(const struct linear_range *r, int ranges, unsigned int selector, unsigned int *val);
// The highest selector whose value is at most val (found false when val is
// above the range: the top selector), or -EINVAL below the range.
int linear_range_get_selector_low(const struct linear_range *r, unsigned int val, unsigned int *selector, bool *found);
int linear_range_get_selector_low_array(const struct linear_range *r, int ranges, unsigned int val,
					unsigned int *selector, bool *found);
// The lowest selector whose value is at least val (found false below the
// range: the bottom selector), or -EINVAL above it.
int linear_range_get_selector_high(const struct linear_range *r, unsigned int val, unsigned int *selector, bool *found);
__END_DECLS
