// ktime_t: signed 64-bit nanoseconds, the time of every clock inside the
// kernel.  KTIME_MAX means never; conversions from seconds saturate there.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/math64.h>
#include <ovrin/time64.h>
#include <ovrin/types.h>

typedef s64 ktime_t;

__BEGIN_DECLS
// kt / div for any signed kt and 64-bit div, truncating toward zero.
s64 __ktime_divns(ktime_t kt, s64 div);
// a + b, or KTIME_MAX when the sum overflows.
ktime_t ktime_add_safe(ktime_t lhs, ktime_t rhs);
__END_DECLS

inline ktime_t ktime_set(s64 secs, unsigned long nsecs)
{
	if (unlikely(secs >= KTIME_SEC_MAX))
		return KTIME_MAX;
	return secs * NSEC_PER_SEC + s64(nsecs);
}

inline ktime_t ns_to_ktime(u64 ns)
{
	return ktime_t(ns);
}

inline s64 ktime_to_ns(ktime_t kt)
{
	return kt;
}

inline ktime_t timespec64_to_ktime(struct timespec64 ts)
{
	return ktime_set(ts.tv_sec, ts.tv_nsec);
}

inline struct timespec64 ktime_to_timespec64(ktime_t kt)
{
	return ns_to_timespec64(kt);
}

inline int ktime_compare(ktime_t a, ktime_t b)
{
	return a < b ? -1 : a > b ? 1 : 0;
}

inline bool ktime_after(ktime_t a, ktime_t b)
{
	return a > b;
}

inline bool ktime_before(ktime_t a, ktime_t b)
{
	return a < b;
}

// Small positive divisors of positive times take the 64-by-32 division.
inline s64 ktime_divns(ktime_t kt, s64 div)
{
	if (kt >= 0 && div > 0 && div <= 0xffffffffLL)
		return s64(div_u64(u64(kt), u32(div)));
	return __ktime_divns(kt, div);
}

inline s64 ktime_to_us(ktime_t kt)
{
	return ktime_divns(kt, NSEC_PER_USEC);
}

inline s64 ktime_to_ms(ktime_t kt)
{
	return ktime_divns(kt, NSEC_PER_MSEC);
}

inline ktime_t ms_to_ktime(u64 ms)
{
	return ktime_t(ms * NSEC_PER_MSEC);
}
