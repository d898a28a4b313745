// io.cost's helpers shared by its device and charging core
// (blk-iocost.cpp), its period timer (blk-iocost-timer.cpp) and its
// cgroup files (blk-iocost-files.cpp).
#pragma once

#include <ovrin/blk-cgroup.h>
#include <ovrin/blk-iocost.h>
#include <ovrin/math64.h>

template <class T>
constexpr T clamp(T v, T lo, T hi)
{
	return v < lo ? lo : v > hi ? hi : v;
}

enum { RD, WR };

extern "C" {

extern const struct cftype ioc_files[];

inline u64 div_up(u64 a, u64 b)
{
	return div64_u64(a + b - 1, b);
}

inline s64 abs64(s64 v)
{
	return v < 0 ? -v : v;
}

inline struct ioc_cgrp *blkcg_to_iocc(struct blkcg *blkcg)
{
	struct blkcg_policy_data *cpd = blkcg_to_cpd(blkcg, &blkcg_policy_iocost);
	return cpd ? container_of(cpd, struct ioc_cgrp, cpd) : nullptr;
}

inline struct blkcg_gq *iocg_to_blkg(struct ioc_gq *iocg)
{
	return iocg->pd.blkg;
}

inline void ioc_refresh_margins(struct ioc *ioc)
{
	u32 p = ioc->period_us;
	u64 r = ioc->vtime_base_rate;
	ioc->margins.min = s64(u64(p * MARGIN_MIN_PCT / 100) * r);
	ioc->margins.low = s64(u64(p * MARGIN_LOW_PCT / 100) * r);
	ioc->margins.target = s64(u64(p * MARGIN_TARGET_PCT / 100) * r);
}

// An open interval since *since, added to *sum up to now.
inline void close_interval(u64 *since, u64 *sum, u64 now, bool reopen)
{
	if (*since) {
		*sum += now - *since;
		*since = reopen ? now : 0;
	}
}

} // extern "C"
