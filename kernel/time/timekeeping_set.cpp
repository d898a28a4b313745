// Setting the system clocks: the wall time set or moved by an offset,
// adjtimex with its checks before anything changes, and the one-time
// warp of a persistent clock kept in local time.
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

int do_settimeofday64(const struct timespec64 *ts)
{
	struct timekeeper *tk = live();
	int ret = 0;
	if (!timespec64_valid_settod(ts))
		return -EINVAL;

	unsigned long flags;
	local_irq_save(flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);
	struct timespec64 xt = tk_xtime(tk);
	struct timespec64 ts_delta = timespec64_sub(*ts, xt);
	// A wall clock before boot would make monotonic time negative.
	if (timespec64_compare(&tk->wall_to_monotonic, &ts_delta) > 0) {
		ret = -EINVAL;
	} else {
		tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, ts_delta));
		tk_set_xtime(tk, ts);
	}
	timekeeping_update(tk, TK_UPD_NTP_RESET | TK_UPD_SHADOW_COPY | TK_UPD_CLOCK_SET);
	write_seqcount_end(&tk_core.seq);
	local_irq_restore(flags);

	clock_was_set();
	if (!ret) {
		if ((ts_delta.tv_sec || ts_delta.tv_nsec) && !audit_dummy_context())
			__audit_tk_injoffset(ts_delta);
		add_device_randomness(ts, sizeof *ts);
	}
	return ret;
}

int timekeeping_inject_offset(const struct timespec64 *ts)
{
	struct timekeeper *tk = live();
	int ret = 0;
	if (ts->tv_nsec < 0 || ts->tv_nsec >= NSEC_PER_SEC)
		return -EINVAL;

	unsigned long flags;
	local_irq_save(flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);
	struct timespec64 tmp = timespec64_add(tk_xtime(tk), *ts);
	if (timespec64_compare(&tk->wall_to_monotonic, ts) > 0 || !timespec64_valid_settod(&tmp)) {
		ret = -EINVAL;
	} else {
		tk_xtime_add(tk, ts);
		tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, *ts));
	}
	timekeeping_update(tk, TK_UPD_NTP_RESET | TK_UPD_SHADOW_COPY | TK_UPD_CLOCK_SET);
	write_seqcount_end(&tk_core.seq);
	local_irq_restore(flags);

	clock_was_set();
	return ret;
}

} // extern "C"

namespace {

// Every check of an adjtimex request, before anything changes.
int timekeeping_validate_timex(const struct __kernel_timex *txc)
{
	if (txc->modes & ADJ_ADJTIME) {
		// The single shot is the offset mode's old form.
		if (!(txc->modes & ADJ_OFFSET))
			return -EINVAL;
		if (!(txc->modes & ADJ_OFFSET_READONLY) && !capable(CAP_SYS_TIME))
			return -EPERM;
	} else {
		if (txc->modes && !capable(CAP_SYS_TIME))
			return -EPERM;
		// A user tick within a tenth of 10 ms.
		if ((txc->modes & ADJ_TICK) && (txc->tick < 900000 / USER_HZ || txc->tick > 1100000 / USER_HZ))
			return -EINVAL;
	}
	if (txc->modes & ADJ_SETOFFSET) {
		if (!capable(CAP_SYS_TIME))
			return -EPERM;
		if (txc->time.tv_usec < 0)
			return -EINVAL;
		if (txc->modes & ADJ_NANO) {
			if (txc->time.tv_usec >= NSEC_PER_SEC)
				return -EINVAL;
		} else if (txc->time.tv_usec >= USEC_PER_SEC) {
			return -EINVAL;
		}
	}
	return 0;
}

} // namespace

extern "C" {

int do_adjtimex(struct __kernel_timex *txc)
{
	struct timekeeper *tk = live();
	int ret = timekeeping_validate_timex(txc);
	if (ret)
		return ret;
	add_device_randomness(txc, sizeof *txc);

	if (txc->modes & ADJ_SETOFFSET) {
		struct timespec64 delta;
		delta.tv_sec = txc->time.tv_sec;
		delta.tv_nsec = long(txc->time.tv_usec);
		if (!(txc->modes & ADJ_NANO))
			delta.tv_nsec *= NSEC_PER_USEC;
		ret = timekeeping_inject_offset(&delta);
		if (ret)
			return ret;
		if (!audit_dummy_context())
			__audit_tk_injoffset(delta);
	}

	struct audit_ntp_data ad;
	audit_ntp_init(&ad);
	struct timespec64 ts;
	ktime_get_real_ts64(&ts);
	add_device_randomness(&ts, sizeof ts);

	unsigned long flags;
	local_irq_save(flags);
	write_seqcount_begin(&tk_core.seq);
	s32 orig_tai = tk->tai_offset, tai = orig_tai;
	ret = __do_adjtimex(txc, &ts, &tai, &ad);
	if (tai != orig_tai) {
		tk_set_tai_offset(tk, tai);
		timekeeping_update(tk, TK_UPD_SHADOW_COPY | TK_UPD_CLOCK_SET);
	}
	tk_update_leap_state(tk);
	write_seqcount_end(&tk_core.seq);
	local_irq_restore(flags);

	if (!audit_dummy_context())
		__audit_ntp_log(&ad);

	// A new rate counts from now, not from the next tick.
	if (txc->modes & (ADJ_FREQUENCY | ADJ_TICK))
		timekeeping_advance(TK_ADV_FREQ);
	if (tai != orig_tai)
		clock_was_set();
	ntp_notify_cmos_timer();
	return ret;
}

constinit int persistent_clock_is_local;

void timekeeping_warp_clock(void)
{
	if (sys_tz.tz_minuteswest != 0) {
		persistent_clock_is_local = 1;
		struct timespec64 adjust = {time64_t(sys_tz.tz_minuteswest) * 60, 0};
		timekeeping_inject_offset(&adjust);
	}
}
} // extern "C"
