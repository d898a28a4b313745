// The network-time discipline: the length of each tick the timekeeper
// accumulates, the phase- and frequency-locked loop that slews the clock
// towards the offsets a time daemon hands in, the old adjtime's one-shot
// slew, leap seconds at the end of a UTC day, the error estimates, and the
// copy of system time into the real-time clock while it is synchronised.
// Everything but the clock copy runs under the timekeeper's write section.
#include <ovrin/audit.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kstrtox.h>
#include <ovrin/math64.h>
#include <ovrin/printk.h>
#include <ovrin/rtc.h>
#include <ovrin/time.h>
#include <ovrin/time64.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timex.h>
#include <ovrin/workqueue.h>
#include <uapi/ovrin/timex.h>
#include "ntp_internal.h"

namespace {

constexpr s64 NTP_INTERVAL_FREQ = HZ;
constexpr s64 MAXPHASE = 500000000; // ns
constexpr s64 MAXFREQ = 500000;	    // ns/s
constexpr s64 MAXFREQ_SCALED = MAXFREQ << NTP_SCALE_SHIFT;
constexpr long MAXERROR_US = 16000000;
constexpr long MAXTC = 10;
constexpr int SHIFT_PLL = 2;
constexpr int SHIFT_FLL = 2;
constexpr s64 MINSEC = 256;
constexpr s64 MAXSEC = 2048;
constexpr long MAX_TICKADJ = 500; // µs a second
constexpr s64 MAX_TICKADJ_SCALED = ((s64(MAX_TICKADJ) * NSEC_PER_USEC) << NTP_SCALE_SHIFT) / NTP_INTERVAL_FREQ;
constexpr s64 PPM_SCALE = s64(NSEC_PER_USEC) << (NTP_SCALE_SHIFT - 16);
constexpr s64 PPM_SCALE_INV_SHIFT = 19;
constexpr s64 PPM_SCALE_INV = ((1LL << (PPM_SCALE_INV_SHIFT + NTP_SCALE_SHIFT)) / PPM_SCALE) + 1;
constexpr long MAXTAI = 100000;
constexpr int STA_RONLY =
	STA_PPSSIGNAL | STA_PPSJITTER | STA_PPSWANDER | STA_PPSERROR | STA_CLOCKERR | STA_NANO | STA_MODE | STA_CLK;
constexpr time64_t NO_LEAP = TIME64_MAX;
constexpr int RTC_SYNC_SECONDS = 659;
constexpr time64_t SECS_PER_DAY = 86400;

// Shifts a signed value right, rounding towards zero.
inline s64 shift_right(s64 v, int s)
{
	return v < 0 ? -((-v) >> s) : v >> s;
}

inline s64 clamp64(s64 v, s64 lo, s64 hi)
{
	return v < lo ? lo : v > hi ? hi : v;
}

bool is_error_status(int status)
{
	return status & (STA_UNSYNC | STA_CLOCKERR);
}

void ntp_update_frequency(void)
{
	u64 second_length = (u64(tick_usec) * NSEC_PER_USEC * USER_HZ) << NTP_SCALE_SHIFT;
	second_length += u64(ntp_tick_adj);
	second_length += u64(time_freq);
	tick_nsec = static_cast<unsigned long>(div_u64(second_length, HZ) >> NTP_SCALE_SHIFT);
	u64 new_base = div_u64(second_length, NTP_INTERVAL_FREQ);
	// The change counts from this tick on, not from the next second.
	tick_length += new_base - tick_length_base;
	tick_length_base = new_base;
}

s64 ntp_update_offset_fll(s64 offset64, long secs)
{
	time_status &= ~STA_MODE;
	if (secs < MINSEC)
		return 0;
	if (!(time_status & STA_FLL) && secs <= MAXSEC)
		return 0;
	time_status |= STA_MODE;
	return div64_s64(offset64 << (NTP_SCALE_SHIFT - SHIFT_FLL), secs);
}

void ntp_update_offset(long offset)
{
	if (!(time_status & STA_PLL))
		return;
	s64 off = offset;
	if (!(time_status & STA_NANO)) {
		off = clamp64(off, -USEC_PER_SEC, USEC_PER_SEC);
		off *= NSEC_PER_USEC;
	}
	off = clamp64(off, -MAXPHASE, MAXPHASE);

	time64_t now = __ktime_get_real_seconds();
	long secs = long(now - time_reftime);
	if (unlikely(time_status & STA_FREQHOLD))
		secs = 0;
	time_reftime = now;

	s64 freq_adj = ntp_update_offset_fll(off, secs);
	if (secs > (1L << (SHIFT_PLL + 1 + time_constant)))
		secs = 1L << (SHIFT_PLL + 1 + time_constant);
	freq_adj += (off * secs) << (NTP_SCALE_SHIFT - 2 * (SHIFT_PLL + 2 + time_constant));
	time_freq = clamp64(freq_adj + time_freq, -MAXFREQ_SCALED, MAXFREQ_SCALED);
	time_offset = div_s64(off << NTP_SCALE_SHIFT, NTP_INTERVAL_FREQ);
}

void process_adj_status(const struct __kernel_timex *txc)
{
	bool loop_off = (time_status & STA_PLL) && !(txc->status & STA_PLL);
	if (loop_off) {
		time_state = TIME_OK;
		time_status = STA_UNSYNC;
		ntp_next_leap_sec = NO_LEAP;
	}
	// A loop switched on counts its first interval from now.
	if (!(time_status & STA_PLL) && (txc->status & STA_PLL))
		time_reftime = __ktime_get_real_seconds();
	time_status &= STA_RONLY;
	time_status |= txc->status & ~STA_RONLY;
	// Nobody disciplines the clock any more: it is not synchronised,
	// whatever the same request says.
	if (loop_off)
		time_status |= STA_UNSYNC;
}

void process_adjtimex_modes(const struct __kernel_timex *txc, s32 *time_tai)
{
	if (txc->modes & ADJ_STATUS)
		process_adj_status(txc);
	if (txc->modes & ADJ_NANO)
		time_status |= STA_NANO;
	if (txc->modes & ADJ_MICRO)
		time_status &= ~STA_NANO;
	if (txc->modes & ADJ_FREQUENCY) {
		time_freq = txc->freq * PPM_SCALE;
		time_freq = clamp64(time_freq, -MAXFREQ_SCALED, MAXFREQ_SCALED);
	}
	if (txc->modes & ADJ_MAXERROR)
		time_maxerror = long(clamp64(txc->maxerror, 0, MAXERROR_US));
	if (txc->modes & ADJ_ESTERROR)
		time_esterror = long(clamp64(txc->esterror, 0, MAXERROR_US));
	if (txc->modes & ADJ_TIMECONST) {
		time_constant = long(clamp64(txc->constant, 0, MAXTC));
		if (!(time_status & STA_NANO))
			time_constant += 4;
		time_constant = long(clamp64(time_constant, 0, MAXTC));
	}
	if ((txc->modes & ADJ_TAI) && txc->constant >= 0 && txc->constant <= MAXTAI)
		*time_tai = s32(txc->constant);
	if (txc->modes & ADJ_OFFSET)
		ntp_update_offset(long(txc->offset));
	if (txc->modes & ADJ_TICK)
		tick_usec = static_cast<unsigned long>(txc->tick);
	if (txc->modes & (ADJ_TICK | ADJ_FREQUENCY | ADJ_OFFSET))
		ntp_update_frequency();
}

// --- The real-time clock copy -------------------------------------------

// Set up by ntp_init; in the bss.
constinit struct delayed_work sync_work;

void sched_sync_hw_clock(unsigned long offset_nsec, bool retry)
{
	struct timespec64 next;
	ktime_get_real_ts64(&next);
	next.tv_sec = retry ? 0 : RTC_SYNC_SECONDS;
	next.tv_nsec = long(offset_nsec) - next.tv_nsec;
	if (next.tv_nsec <= 0)
		next.tv_nsec += NSEC_PER_SEC;
	if (next.tv_nsec >= NSEC_PER_SEC) {
		next.tv_sec++;
		next.tv_nsec -= NSEC_PER_SEC;
	}
	queue_delayed_work(system_power_efficient_wq, &sync_work, timespec64_to_jiffies(&next));
}

void sync_hw_clock(struct work_struct *)
{
	if (is_error_status(READ_ONCE(time_status)))
		return;
	struct timespec64 now;
	ktime_get_real_ts64(&now);
	// A clock that keeps local time gets local time.
	if (persistent_clock_is_local)
		now.tv_sec -= time64_t(sys_tz.tz_minuteswest) * 60;
	unsigned long target_nsec = 0;
	int rc = rtc_set_ntp_time(now, &target_nsec);
	if (rc == -ENODEV)
		return;
	sched_sync_hw_clock(target_nsec, rc != 0);
}

int __init ntp_tick_adj_setup(char *str)
{
	s64 adj = 0;
	if (kstrtos64(str, 0, &adj))
		adj = 0;
	ntp_tick_adj = s64(u64(adj) << NTP_SCALE_SHIFT);
	return 1;
}
__setup("ntp_tick_adj=", ntp_tick_adj_setup);

} // namespace

extern "C" {

constinit unsigned long tick_usec;
constinit unsigned long tick_nsec;
constinit u64 tick_length;
constinit u64 tick_length_base;
constinit int time_state;
constinit int time_status;
constinit s64 time_offset;
constinit long time_constant;
constinit long time_maxerror;
constinit long time_esterror;
constinit s64 time_freq;
constinit time64_t time_reftime;
constinit long time_adjust;
constinit s64 ntp_tick_adj;
constinit time64_t ntp_next_leap_sec;

void ntp_clear(void)
{
	time_adjust = 0;
	time_status |= STA_UNSYNC;
	time_maxerror = MAXERROR_US;
	time_esterror = MAXERROR_US;
	ntp_update_frequency();
	tick_length = tick_length_base;
	time_offset = 0;
	ntp_next_leap_sec = NO_LEAP;
}

// The state starts unsynchronised, with a user tick of 10 ms and the
// loop's shortest time constant but two; the rest is zero.
void ntp_init(void)
{
	tick_usec = USEC_PER_SEC / USER_HZ;
	tick_length = tick_length_base = 0;
	time_state = TIME_OK;
	time_status = STA_UNSYNC;
	time_constant = 2;
	time_freq = 0;
	time_reftime = 0;
	if (!sync_work.work.func)
		INIT_DELAYED_WORK(&sync_work, sync_hw_clock);
	ntp_clear();
}

u64 ntp_tick_length(void)
{
	return tick_length;
}

ktime_t ntp_get_next_leap(void)
{
	if (time_state == TIME_INS && (time_status & STA_INS))
		return ktime_set(ntp_next_leap_sec, 0);
	return KTIME_MAX;
}

int second_overflow(time64_t secs)
{
	int leap = 0;
	switch (time_state) {
	case TIME_OK:
		if (time_status & STA_INS) {
			time_state = TIME_INS;
			ntp_next_leap_sec = secs + SECS_PER_DAY - (secs % SECS_PER_DAY);
		} else if (time_status & STA_DEL) {
			time_state = TIME_DEL;
			ntp_next_leap_sec = secs + SECS_PER_DAY - ((secs + 1) % SECS_PER_DAY);
		}
		break;
	case TIME_INS:
		if (!(time_status & STA_INS)) {
			ntp_next_leap_sec = NO_LEAP;
			time_state = TIME_OK;
		} else if (secs == ntp_next_leap_sec) {
			leap = -1;
			time_state = TIME_OOP;
			printk(KERN_NOTICE "Clock: inserting leap second 23:59:60 UTC\n");
		}
		break;
	case TIME_DEL:
		if (!(time_status & STA_DEL)) {
			ntp_next_leap_sec = NO_LEAP;
			time_state = TIME_OK;
		} else if (secs == ntp_next_leap_sec) {
			leap = 1;
			ntp_next_leap_sec = NO_LEAP;
			time_state = TIME_WAIT;
			printk(KERN_NOTICE "Clock: deleting leap second 23:59:59 UTC\n");
		}
		break;
	case TIME_OOP:
		ntp_next_leap_sec = NO_LEAP;
		time_state = TIME_WAIT;
		break;
	case TIME_WAIT:
		if (!(time_status & (STA_INS | STA_DEL)))
			time_state = TIME_OK;
		break;
	default:
		break;
	}

	time_maxerror += MAX_TICKADJ;
	if (time_maxerror > MAXERROR_US) {
		time_maxerror = MAXERROR_US;
		time_status |= STA_UNSYNC;
	}

	// This second's share of the phase offset.
	tick_length = tick_length_base;
	s64 delta = shift_right(time_offset, SHIFT_PLL + int(time_constant));
	time_offset -= delta;
	tick_length += u64(delta);

	// The old adjtime: at most 500 µs a second.
	if (!time_adjust)
		return leap;
	if (time_adjust > MAX_TICKADJ) {
		time_adjust -= MAX_TICKADJ;
		tick_length += u64(MAX_TICKADJ_SCALED);
	} else if (time_adjust < -MAX_TICKADJ) {
		time_adjust += MAX_TICKADJ;
		tick_length -= u64(MAX_TICKADJ_SCALED);
	} else {
		tick_length += u64((s64(time_adjust) * NSEC_PER_USEC / NTP_INTERVAL_FREQ) << NTP_SCALE_SHIFT);
		time_adjust = 0;
	}
	return leap;
}

int __do_adjtimex(struct __kernel_timex *txc, const struct timespec64 *ts, s32 *time_tai, struct audit_ntp_data *ad)
{
	int result;

	if ((txc->modes & ADJ_ADJTIME) == ADJ_ADJTIME) {
		long save_adjust = time_adjust;
		if (!(txc->modes & ADJ_OFFSET_READONLY)) {
			time_adjust = long(s32(txc->offset));
			ntp_update_frequency();
			audit_ntp_set_old(ad, AUDIT_NTP_ADJUST, save_adjust);
			audit_ntp_set_new(ad, AUDIT_NTP_ADJUST, time_adjust);
		}
		txc->offset = save_adjust;
	} else {
		if (txc->modes) {
			audit_ntp_set_old(ad, AUDIT_NTP_OFFSET, time_offset);
			audit_ntp_set_old(ad, AUDIT_NTP_FREQ, time_freq);
			audit_ntp_set_old(ad, AUDIT_NTP_STATUS, time_status);
			audit_ntp_set_old(ad, AUDIT_NTP_TAI, *time_tai);
			audit_ntp_set_old(ad, AUDIT_NTP_TICK, (long long)tick_usec);
			process_adjtimex_modes(txc, time_tai);
			audit_ntp_set_new(ad, AUDIT_NTP_OFFSET, time_offset);
			audit_ntp_set_new(ad, AUDIT_NTP_FREQ, time_freq);
			audit_ntp_set_new(ad, AUDIT_NTP_STATUS, time_status);
			audit_ntp_set_new(ad, AUDIT_NTP_TAI, *time_tai);
			audit_ntp_set_new(ad, AUDIT_NTP_TICK, (long long)tick_usec);
		}
		// The phase still to slew, a second's worth of ticks.  In
		// microseconds it is divided signed: a negative offset must
		// read back negative, or a daemon would slew the wrong way.
		txc->offset = shift_right(time_offset * NTP_INTERVAL_FREQ, NTP_SCALE_SHIFT);
		if (!(time_status & STA_NANO))
			txc->offset = div_s64(txc->offset, NSEC_PER_USEC);
	}

	result = time_state;
	if (is_error_status(time_status))
		result = TIME_ERROR;

	txc->freq = shift_right((time_freq >> PPM_SCALE_INV_SHIFT) * PPM_SCALE_INV, NTP_SCALE_SHIFT);
	txc->maxerror = time_maxerror;
	txc->esterror = time_esterror;
	txc->status = time_status;
	txc->constant = time_constant;
	txc->precision = 1;
	txc->tolerance = MAXFREQ_SCALED / PPM_SCALE;
	txc->tick = long(tick_usec);
	txc->tai = *time_tai;
	txc->ppsfreq = txc->jitter = txc->shift = txc->stabil = txc->jitcnt = 0;
	txc->calcnt = txc->errcnt = txc->stbcnt = 0;

	txc->time.tv_sec = ts->tv_sec;
	txc->time.tv_usec = ts->tv_nsec;
	if (!(time_status & STA_NANO))
		txc->time.tv_usec = ts->tv_nsec / NSEC_PER_USEC;

	// Inside the leap: the inserted second shows as 23:59:60.
	if (unlikely(ts->tv_sec >= ntp_next_leap_sec)) {
		if (time_state == TIME_INS && (time_status & STA_INS)) {
			result = TIME_OOP;
			txc->tai++;
			txc->time.tv_sec--;
		}
		if (time_state == TIME_DEL && (time_status & STA_DEL)) {
			result = TIME_WAIT;
			txc->tai--;
			txc->time.tv_sec++;
		}
		if (time_state == TIME_OOP && ts->tv_sec == ntp_next_leap_sec)
			result = TIME_WAIT;
	}
	return result;
}

void ntp_notify_cmos_timer(void)
{
	if (!is_error_status(READ_ONCE(time_status)))
		queue_delayed_work(system_power_efficient_wq, &sync_work, 0);
}

} // extern "C"
