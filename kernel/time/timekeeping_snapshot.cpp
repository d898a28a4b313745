// Samples of the system clocks: a snapshot of the counter with the
// times it stands for, and the cross-timestamps of a device clock
// captured with the counter, interpolated back through history when the
// capture predates the last tick.
#include <asm/time.h>
#include <ovrin/audit.h>
#include <ovrin/bug.h>
#include <ovrin/clockchips.h>
#include <ovrin/clocksource.h>
#include <ovrin/nmi.h>
#include <ovrin/syscore_ops.h>
#include <ovrin/hrtimer.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/loadavg.h>
#include <ovrin/log2.h>
#include <ovrin/math64.h>
#include <ovrin/module.h>
#include <ovrin/notifier.h>
#include <ovrin/printk.h>
#include <ovrin/random.h>
#include <ovrin/sched_clock.h>
#include <ovrin/string.h>
#include <ovrin/tick.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timex.h>

#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <uapi/ovrin/timex.h>
#include "ntp_internal.h"
#include "timekeeping_internal.h"

extern "C" {

void ktime_get_snapshot(struct system_time_snapshot *systime_snapshot)
{
	WARN_ON_ONCE(timekeeping_suspended);
	*systime_snapshot = read_tk([](const struct timekeeper *tk) {
		struct system_time_snapshot snap;
		u64 now = tk_clock_read(&tk->tkr_mono);
		snap.cycles = now;
		snap.cs_was_changed_seq = tk->cs_was_changed_seq;
		snap.clock_was_set_seq = tk->clock_was_set_seq;
		u64 delta = clocksource_delta(now, tk->tkr_mono.cycle_last, tk->tkr_mono.mask);
		snap.real = tk->tkr_mono.base + tk->offs_real + ktime_t(timekeeping_delta_to_ns(&tk->tkr_mono, delta));
		snap.raw = tk->tkr_raw.base + ktime_t(timekeeping_delta_to_ns(&tk->tkr_raw, delta));
		return snap;
	});
}

} // extern "C"

namespace {

// value * mult / div without losing the high bits: -EOVERFLOW when the
// product does not fit.
int scale64_check_overflow(u64 mult, u64 div, u64 *base)
{
	u64 rem;
	u64 tmp = div64_u64_rem(*base, div, &rem);
	if ((fls64(mult) + fls64(tmp) > 64) || (fls64(mult) + fls64(rem) > 64))
		return -EOVERFLOW;
	tmp *= mult;
	rem = div64_u64(rem * mult, div);
	*base = tmp + rem;
	return 0;
}

// Interpolates the system times of a capture between the history
// snapshot and the last tick, from the nearer end.
int adjust_historical_crosststamp(struct system_time_snapshot *history, u64 partial_history_cycles,
				  u64 total_history_cycles, bool discontinuity, struct system_device_crosststamp *ts)
{
	if (total_history_cycles == 0 || partial_history_cycles == 0)
		return 0;
	bool interp_forward = partial_history_cycles > total_history_cycles / 2;
	if (interp_forward)
		partial_history_cycles = total_history_cycles - partial_history_cycles;

	u64 corr_raw = u64(ktime_to_ns(ts->sys_monoraw - history->raw));
	int ret = scale64_check_overflow(partial_history_cycles, total_history_cycles, &corr_raw);
	if (ret)
		return ret;
	u64 corr_real;
	if (discontinuity) {
		const struct timekeeper *tk = live();
		corr_real = div64_u64(corr_raw * tk->tkr_mono.mult, tk->tkr_raw.mult);
	} else {
		corr_real = u64(ktime_to_ns(ts->sys_realtime - history->real));
		ret = scale64_check_overflow(partial_history_cycles, total_history_cycles, &corr_real);
		if (ret)
			return ret;
	}
	if (interp_forward) {
		ts->sys_monoraw = history->raw + ktime_t(corr_raw);
		ts->sys_realtime = history->real + ktime_t(corr_real);
	} else {
		ts->sys_monoraw -= ktime_t(corr_raw);
		ts->sys_realtime -= ktime_t(corr_real);
	}
	return 0;
}

// Whether ts lies within [start, end], an interval that may have wrapped.
bool timestamp_in_interval(u64 start, u64 end, u64 ts)
{
	if (ts >= start && ts <= end)
		return true;
	if (start > end && (ts >= start || ts <= end))
		return true;
	return false;
}

} // namespace

extern "C" int get_device_system_crosststamp(int (*get_time_fn)(ktime_t *device_time,
								struct system_counterval_t *sys_counterval, void *ctx),
					     void *ctx, struct system_time_snapshot *history,
					     struct system_device_crosststamp *xtstamp)
{
	struct system_counterval_t system_counterval;
	struct timekeeper *tk = live();
	u64 cycles, now;
	ktime_t base_real, base_raw;
	u64 nsec_real, nsec_raw;
	u8 cs_was_changed_seq = 0;
	unsigned int clock_was_set_seq = 0;
	bool do_interp;
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		int ret = get_time_fn(&xtstamp->device, &system_counterval, ctx);
		if (ret)
			return ret;
		if (tk->tkr_mono.clock != system_counterval.cs)
			return -ENODEV;
		cycles = system_counterval.cycles;
		// A capture from before the last tick is worked out from history.
		now = tk_clock_read(&tk->tkr_mono);
		u64 interval_start = tk->tkr_mono.cycle_last;
		if (!timestamp_in_interval(interval_start, now, cycles)) {
			clock_was_set_seq = tk->clock_was_set_seq;
			cs_was_changed_seq = tk->cs_was_changed_seq;
			cycles = interval_start;
			do_interp = true;
		} else {
			do_interp = false;
		}
		base_real = tk->tkr_mono.base + tk->offs_real;
		base_raw = tk->tkr_raw.base;
		u64 delta = clocksource_delta(cycles, tk->tkr_mono.cycle_last, tk->tkr_mono.mask);
		nsec_real = timekeeping_delta_to_ns(&tk->tkr_mono, delta);
		nsec_raw = timekeeping_delta_to_ns(&tk->tkr_raw, delta);
	} while (read_seqcount_retry(&tk_core.seq, seq));

	xtstamp->sys_realtime = base_real + ktime_t(nsec_real);
	xtstamp->sys_monoraw = base_raw + ktime_t(nsec_raw);
	if (!do_interp)
		return 0;

	// The history must lie before the capture, on the same clock source.
	if (!history || !timestamp_in_interval(history->cycles, cycles, system_counterval.cycles) ||
	    history->cs_was_changed_seq != cs_was_changed_seq)
		return -EINVAL;
	u64 partial_history_cycles = cycles - system_counterval.cycles;
	u64 total_history_cycles = cycles - history->cycles;
	bool discontinuity = history->clock_was_set_seq != clock_was_set_seq;
	return adjust_historical_crosststamp(history, partial_history_cycles, total_history_cycles, discontinuity,
					     xtstamp);
}
