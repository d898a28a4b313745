// The dirty thresholds from the dirtyable memory: the ratios taken in
// 4096ths (100000 pages give 19995 and 9985, not 20000 and 10000), byte
// settings that win over the ratios, a background ratio at or above the
// throttling one giving half the threshold.
#include "ovtest.h"

#include "../../../mm/internal.h"

#include <ovrin/writeback.h>

namespace {

struct limits_case {
	const char *row;
	int ratio, bg_ratio;
	unsigned long bytes, bg_bytes;
	unsigned long avail;
	unsigned long want_thresh, want_bg;
};

const limits_case limits_cases[] = {
	{"defaults on 100000 pages", 20, 10, 0, 0, 100000, 19995, 9985},
	{"bytes round up to pages", 20, 10, 8193, 0, 100000, 3, 1},
	{"background bytes", 20, 10, 0, 409600, 100000, 19995, 100},
	{"background at or above the threshold: half of it", 20, 30, 0, 0, 100000, 19995, 9997},
	{"nothing dirtyable", 20, 10, 0, 0, 0, 0, 0},
};

} // namespace

OVTEST(dirty_limits, thresholds_from_ratios_and_bytes)
{
	const int ratio = vm_dirty_ratio, bg_ratio = dirty_background_ratio;
	const unsigned long bytes = vm_dirty_bytes, bg_bytes = dirty_background_bytes;
	for (const auto &c : limits_cases) {
		t->context = c.row;
		vm_dirty_ratio = c.ratio;
		dirty_background_ratio = c.bg_ratio;
		vm_dirty_bytes = c.bytes;
		dirty_background_bytes = c.bg_bytes;
		unsigned long bg = ~0UL, thresh = ~0UL;
		domain_dirty_limits(c.avail, &bg, &thresh);
		EXPECT_EQ(thresh, c.want_thresh);
		EXPECT_EQ(bg, c.want_bg);
	}
	vm_dirty_ratio = ratio;
	dirty_background_ratio = bg_ratio;
	vm_dirty_bytes = bytes;
	dirty_background_bytes = bg_bytes;
}
