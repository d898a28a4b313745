// Fixed-size arrays of half-open [start, end) ranges of 64-bit numbers:
// adding with merging, subtracting, compacting and sorting.  An element
// with end 0 is empty.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/types.h>

struct range {
	u64 start;
	u64 end;
};

__BEGIN_DECLS
int add_range(struct range *range, int az, int nr_range, u64 start, u64 end);
int add_range_with_merge(struct range *range, int az, int nr_range, u64 start, u64 end);
void subtract_range(struct range *range, int az, u64 start, u64 end);
int clean_sort_range(struct range *range, int az);
void sort_range(struct range *range, int nr_range);
__END_DECLS
