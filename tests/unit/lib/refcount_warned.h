// The once-per-boot flags of the reference-count saturation reports, so
// that tests can look at each report regardless of which test ran first.
#pragma once

#include <ovrin/string.h>

extern bool refcount_warned[6];

static inline void refcount_forget_warnings()
{
	memset(refcount_warned, 0, sizeof refcount_warned);
}
