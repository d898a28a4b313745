// The timekeeping core: the system clocks kept from the current clock
// source, advanced by the tick, and read without locks.
//
// The tick accumulates on a shadow copy of the timekeeper and publishes it
// by one structure copy inside a write section of tk_core's sequence
// count, so readers retry for at most that copy.  The fast readers use a
// two-copy latch and stay consistent even inside an interrupted update.
// Setting the clocks lives in timekeeping_set.cpp, their samples and
// cross-timestamps in timekeeping_snapshot.cpp.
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
constinit int timekeeping_suspended;
constinit bool persistent_clock_exists;
}

namespace {

constinit u64 cycles_at_suspend;

// The clock of the fast readers before timekeeping starts and while it is
// suspended: the scheduler clock, or the counter value frozen at suspend.
u64 dummy_clock_read(struct clocksource *)
{
	if (timekeeping_suspended)
		return cycles_at_suspend;
	return local_clock();
}

constexpr struct clocksource make_dummy_clock()
{
	struct clocksource cs = {};
	cs.read = dummy_clock_read;
	cs.name = "dummy";
	return cs;
}

constinit struct clocksource dummy_clock = make_dummy_clock();

constexpr struct tk_read_base fast_tk_dummy = {&dummy_clock, ~0ULL, 0, 1, 0, 0, 0, 0};

constinit RAW_NOTIFIER_HEAD(pvclock_gtod_chain);

void tk_setup_internals(struct timekeeper *tk, struct clocksource *clock)
{
	struct clocksource *old_clock = tk->tkr_mono.clock;
	tk->tkr_mono.clock = clock;
	tk->tkr_mono.mask = clock->mask;
	tk->tkr_mono.cycle_last = tk_clock_read(&tk->tkr_mono);
	tk->cs_was_changed_seq++;

	tk->tkr_raw.clock = clock;
	tk->tkr_raw.mask = clock->mask;
	tk->tkr_raw.cycle_last = tk->tkr_mono.cycle_last;

	// One tick's worth of cycles, rounded, and what it accumulates.
	u64 ntpinterval = u64(TICK_NSEC) << clock->shift;
	u64 interval = ntpinterval + clock->mult / 2;
	do_div(interval, clock->mult);
	if (interval == 0)
		interval = 1;
	tk->cycle_interval = interval;
	tk->xtime_interval = interval * clock->mult;
	tk->xtime_remainder = s64(ntpinterval - tk->xtime_interval);
	tk->raw_interval = interval * clock->mult;

	// The nanoseconds of the current second keep their value across a
	// change of shift.
	if (old_clock) {
		int shift_change = int(clock->shift) - int(old_clock->shift);
		if (shift_change < 0) {
			tk->tkr_mono.xtime_nsec >>= -shift_change;
			tk->tkr_raw.xtime_nsec >>= -shift_change;
		} else {
			tk->tkr_mono.xtime_nsec <<= shift_change;
			tk->tkr_raw.xtime_nsec <<= shift_change;
		}
	}

	tk->tkr_mono.shift = clock->shift;
	tk->tkr_raw.shift = clock->shift;
	tk->ntp_error = 0;
	tk->ntp_error_shift = NTP_SCALE_SHIFT - clock->shift;
	tk->ntp_tick = ntpinterval << tk->ntp_error_shift;
	tk->tkr_mono.mult = clock->mult;
	tk->tkr_raw.mult = clock->mult;
	tk->ntp_err_mult = 0;
	tk->skip_second_overflow = 0;
}

void tk_update_ktime_data(struct timekeeper *tk)
{
	u64 seconds = tk->xtime_sec + u64(tk->wall_to_monotonic.tv_sec);
	u32 nsec = u32(tk->wall_to_monotonic.tv_nsec);
	tk->tkr_mono.base = ktime_t(seconds * NSEC_PER_SEC + nsec);
	// The seconds of monotonic time count the nanoseconds too.
	nsec += u32(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
	if (nsec >= NSEC_PER_SEC)
		seconds++;
	tk->ktime_sec = (unsigned long)seconds;
	tk->tkr_raw.base = ktime_t(tk->raw_sec * NSEC_PER_SEC);
}

unsigned int accumulate_nsecs_to_secs(struct timekeeper *tk)
{
	u64 nsecps = u64(NSEC_PER_SEC) << tk->tkr_mono.shift;
	unsigned int clock_set = 0;
	while (tk->tkr_mono.xtime_nsec >= nsecps) {
		tk->tkr_mono.xtime_nsec -= nsecps;
		tk->xtime_sec++;
		// This second was crossed once already before a negative
		// correction moved it back: NTP has seen it.
		if (unlikely(tk->skip_second_overflow)) {
			tk->skip_second_overflow = 0;
			continue;
		}
		int leap = second_overflow(time64_t(tk->xtime_sec));
		if (unlikely(leap)) {
			tk->xtime_sec += u64(s64(leap));
			tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, {leap, 0}));
			tk_set_tai_offset(tk, tk->tai_offset - leap);
			clock_set = TK_UPD_CLOCK_SET;
		}
	}
	return clock_set;
}

u64 logarithmic_accumulation(struct timekeeper *tk, u64 offset, u32 shift, unsigned int *clock_set)
{
	u64 interval = tk->cycle_interval << shift;
	if (offset < interval)
		return offset;

	offset -= interval;
	tk->tkr_mono.cycle_last += interval;
	tk->tkr_raw.cycle_last += interval;

	tk->tkr_mono.xtime_nsec += tk->xtime_interval << shift;
	*clock_set |= accumulate_nsecs_to_secs(tk);

	tk->tkr_raw.xtime_nsec += tk->raw_interval << shift;
	u64 snsec_per_sec = u64(NSEC_PER_SEC) << tk->tkr_raw.shift;
	while (tk->tkr_raw.xtime_nsec >= snsec_per_sec) {
		tk->tkr_raw.xtime_nsec -= snsec_per_sec;
		tk->raw_sec++;
	}

	tk->ntp_error += s64(tk->ntp_tick << shift);
	tk->ntp_error -= (s64(tk->xtime_interval) + tk->xtime_remainder) << (tk->ntp_error_shift + shift);
	return offset;
}

void timekeeping_apply_adjustment(struct timekeeper *tk, s64 offset, s32 mult_adj)
{
	s64 interval = s64(tk->cycle_interval);
	if (mult_adj == 0)
		return;
	if (mult_adj == -1) {
		interval = -interval;
		offset = -offset;
	} else if (mult_adj != 1) {
		interval *= mult_adj;
		offset *= mult_adj;
	}
	if (mult_adj > 0 && tk->tkr_mono.mult + u32(mult_adj) < u32(mult_adj)) {
		WARN_ON_ONCE(1);
		return;
	}
	// The time read at this instant must not jump: what the new
	// multiplier adds to the cycles since cycle_last comes off xtime_nsec.
	tk->tkr_mono.mult += u32(mult_adj);
	tk->xtime_interval += u64(interval);
	tk->tkr_mono.xtime_nsec -= u64(offset);
}

void timekeeping_adjust(struct timekeeper *tk, s64 offset)
{
	u32 mult;
	u64 tick_length = ntp_tick_length();
	// The division only when NTP changed the tick length.
	if (likely(tk->ntp_tick == tick_length)) {
		mult = tk->tkr_mono.mult - tk->ntp_err_mult;
	} else {
		tk->ntp_tick = tick_length;
		mult = u32(div64_u64((tk->ntp_tick >> tk->ntp_error_shift) - u64(tk->xtime_remainder),
				     tk->cycle_interval));
	}
	// A clock behind NTP runs one unit faster until it caught up.
	tk->ntp_err_mult = tk->ntp_error > 0 ? 1 : 0;
	mult += tk->ntp_err_mult;
	timekeeping_apply_adjustment(tk, offset, s32(mult - tk->tkr_mono.mult));

	struct clocksource *cs = tk->tkr_mono.clock;
	s64 diff = s64(tk->tkr_mono.mult) - s64(cs->mult);
	if (unlikely(cs->maxadj && (diff < 0 ? -diff : diff) > s64(cs->maxadj)))
		printk_once(KERN_WARNING "Adjusting %s more than 11%% (%ld vs %ld)\n", cs->name,
			    long(tk->tkr_mono.mult), long(cs->mult + cs->maxadj));

	if (unlikely(s64(tk->tkr_mono.xtime_nsec) < 0)) {
		tk->tkr_mono.xtime_nsec += u64(NSEC_PER_SEC) << tk->tkr_mono.shift;
		tk->xtime_sec--;
		tk->skip_second_overflow = 1;
	}
}

void change_clocksource(struct clocksource *new_clock)
{
	struct timekeeper *tk = live();
	unsigned long flags;
	local_irq_save(flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);
	if (try_module_get(new_clock->owner)) {
		if (!new_clock->enable || new_clock->enable(new_clock) == 0) {
			struct clocksource *old = tk->tkr_mono.clock;
			tk_setup_internals(tk, new_clock);
			if (old->disable)
				old->disable(old);
			module_put(old->owner);
		} else {
			module_put(new_clock->owner);
		}
	}
	timekeeping_update(tk, TK_UPD_NTP_RESET | TK_UPD_SHADOW_COPY | TK_UPD_CLOCK_SET);
	write_seqcount_end(&tk_core.seq);
	local_irq_restore(flags);
}

__always_inline u64 fast_ns(struct tk_fast *tkf, bool real)
{
	unsigned int seq;
	u64 now;
	do {
		seq = raw_read_seqcount_latch(&tkf->seq);
		const struct tk_read_base *tkr = tkf->base + (seq & 1);
		now = real ? tkr->base_real : u64(tkr->base);
		now += timekeeping_get_ns(tkr);
	} while (read_seqcount_latch_retry(&tkf->seq, seq));
	return now;
}

const ktime_t *offset_of(const struct timekeeper *tk, enum tk_offsets offs)
{
	switch (offs) {
	case TK_OFFS_BOOT:
		return &tk->offs_boot;
	case TK_OFFS_TAI:
		return &tk->offs_tai;
	default:
		return &tk->offs_real;
	}
}

void timespec_add_ns(struct timespec64 *ts, u64 ns)
{
	u64 rem;
	ts->tv_sec += iter_div_u64_rem(u64(ts->tv_nsec) + ns, NSEC_PER_SEC, &rem);
	ts->tv_nsec = long(rem);
}

} // namespace

extern "C" {

constinit struct tk_core_data tk_core;
constinit struct timekeeper shadow_timekeeper;
constinit struct tk_fast tk_fast_mono = {SEQCNT_LATCH_ZERO(tk_fast_mono.seq), {fast_tk_dummy, fast_tk_dummy}};
constinit struct tk_fast tk_fast_raw = {SEQCNT_LATCH_ZERO(tk_fast_raw.seq), {fast_tk_dummy, fast_tk_dummy}};

void tk_normalize_xtime(struct timekeeper *tk)
{
	while (tk->tkr_mono.xtime_nsec >= (u64(NSEC_PER_SEC) << tk->tkr_mono.shift)) {
		tk->tkr_mono.xtime_nsec -= u64(NSEC_PER_SEC) << tk->tkr_mono.shift;
		tk->xtime_sec++;
	}
	while (tk->tkr_raw.xtime_nsec >= (u64(NSEC_PER_SEC) << tk->tkr_raw.shift)) {
		tk->tkr_raw.xtime_nsec -= u64(NSEC_PER_SEC) << tk->tkr_raw.shift;
		tk->raw_sec++;
	}
}

void tk_set_wall_to_mono(struct timekeeper *tk, struct timespec64 wtm)
{
	struct timespec64 tmp;
	// offs_real mirrors wall_to_monotonic; a mismatch means someone
	// changed one without the other.
	set_normalized_timespec64(&tmp, -tk->wall_to_monotonic.tv_sec, -tk->wall_to_monotonic.tv_nsec);
	WARN_ON_ONCE(tk->offs_real != timespec64_to_ktime(tmp));
	tk->wall_to_monotonic = wtm;
	set_normalized_timespec64(&tmp, -wtm.tv_sec, -wtm.tv_nsec);
	tk->offs_real = timespec64_to_ktime(tmp);
	tk->offs_tai = tk->offs_real + s64(tk->tai_offset) * NSEC_PER_SEC;
}

void tk_update_leap_state(struct timekeeper *tk)
{
	tk->next_leap_ktime = ntp_get_next_leap();
	if (tk->next_leap_ktime != KTIME_MAX)
		tk->next_leap_ktime -= tk->offs_real;
}

void update_fast_timekeeper(const struct tk_read_base *tkr, struct tk_fast *tkf)
{
	struct tk_read_base *base = tkf->base;
	raw_write_seqcount_latch(&tkf->seq);
	memcpy(base, tkr, sizeof *base);
	raw_write_seqcount_latch(&tkf->seq);
	memcpy(base + 1, base, sizeof *base);
}

void timekeeping_update(struct timekeeper *tk, unsigned int action)
{
	if (action & TK_UPD_NTP_RESET) {
		tk->ntp_error = 0;
		ntp_clear();
	}
	tk_update_leap_state(tk);
	tk_update_ktime_data(tk);
	raw_notifier_call_chain(&pvclock_gtod_chain, (action & TK_UPD_CLOCK_SET) ? 1 : 0, tk);

	tk->tkr_mono.base_real = u64(tk->tkr_mono.base + tk->offs_real);
	update_fast_timekeeper(&tk->tkr_mono, &tk_fast_mono);
	update_fast_timekeeper(&tk->tkr_raw, &tk_fast_raw);

	if (action & TK_UPD_CLOCK_SET)
		tk->clock_was_set_seq++;
	// Last: the next accumulation starts from the updated state.
	if (action & TK_UPD_SHADOW_COPY)
		memcpy(&shadow_timekeeper, &tk_core.timekeeper, sizeof tk_core.timekeeper);
}

void timekeeping_forward_now(struct timekeeper *tk)
{
	u64 cycle_now = tk_clock_read(&tk->tkr_mono);
	u64 delta = clocksource_delta(cycle_now, tk->tkr_mono.cycle_last, tk->tkr_mono.mask);
	tk->tkr_mono.cycle_last = cycle_now;
	tk->tkr_raw.cycle_last = cycle_now;
	tk->tkr_mono.xtime_nsec += delta * tk->tkr_mono.mult;
	tk->tkr_raw.xtime_nsec += delta * tk->tkr_raw.mult;
	tk_normalize_xtime(tk);
}

void timekeeping_advance(enum timekeeping_adv_mode mode)
{
	struct timekeeper *real_tk = live();
	struct timekeeper *tk = &shadow_timekeeper;
	unsigned int clock_set = 0;
	unsigned long flags;

	local_irq_save(flags);
	if (unlikely(timekeeping_suspended))
		goto out;

	{
		u64 offset =
			clocksource_delta(tk_clock_read(&tk->tkr_mono), tk->tkr_mono.cycle_last, tk->tkr_mono.mask);
		if (offset < real_tk->cycle_interval && mode == TK_ADV_TICK)
			goto out;

		// After a long idle the cycles go in power-of-two chunks of
		// ticks, largest first: log(offset) steps instead of one a tick.
		int shift = offset ? ilog2(offset) - ilog2(tk->cycle_interval) : 0;
		if (shift < 0)
			shift = 0;
		int maxshift = 62 - ilog2(ntp_tick_length());
		if (shift > maxshift)
			shift = maxshift;
		while (offset >= tk->cycle_interval) {
			offset = logarithmic_accumulation(tk, offset, u32(shift), &clock_set);
			if (offset < tk->cycle_interval << shift)
				shift--;
		}

		timekeeping_adjust(tk, s64(offset));
		clock_set |= accumulate_nsecs_to_secs(tk);

		write_seqcount_begin(&tk_core.seq);
		timekeeping_update(tk, clock_set);
		memcpy(real_tk, tk, sizeof *tk);
		write_seqcount_end(&tk_core.seq);
	}
out:
	local_irq_restore(flags);
	if (clock_set)
		clock_was_set_delayed();
}

void update_wall_time(void)
{
	timekeeping_advance(TK_ADV_TICK);
}

void do_timer(unsigned long ticks)
{
	jiffies_64 += ticks;
	calc_global_load();
}

void xtime_update(unsigned long ticks)
{
	write_seqcount_begin(&jiffies_seq);
	do_timer(ticks);
	write_seqcount_end(&jiffies_seq);
	update_wall_time();
}

ktime_t ktime_get(void)
{
	WARN_ON(timekeeping_suspended);
	return read_tk([](const struct timekeeper *tk) {
		return tk->tkr_mono.base + ktime_t(timekeeping_get_ns(&tk->tkr_mono));
	});
}

ktime_t ktime_get_with_offset(enum tk_offsets offs)
{
	WARN_ON(timekeeping_suspended);
	return read_tk([offs](const struct timekeeper *tk) {
		return tk->tkr_mono.base + *offset_of(tk, offs) + ktime_t(timekeeping_get_ns(&tk->tkr_mono));
	});
}
EXPORT_SYMBOL_GPL(ktime_get_with_offset);

ktime_t ktime_get_coarse_with_offset(enum tk_offsets offs)
{
	WARN_ON(timekeeping_suspended);
	return read_tk([offs](const struct timekeeper *tk) {
		return tk->tkr_mono.base + *offset_of(tk, offs) +
		       ktime_t(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
	});
}

ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs)
{
	return read_tk([tmono, offs](const struct timekeeper *tk) { return tmono + *offset_of(tk, offs); });
}

ktime_t ktime_get_raw(void)
{
	return read_tk([](const struct timekeeper *tk) {
		return tk->tkr_raw.base + ktime_t(timekeeping_get_ns(&tk->tkr_raw));
	});
}

void ktime_get_real_ts64(struct timespec64 *ts)
{
	WARN_ON(timekeeping_suspended);
	*ts = read_tk([](const struct timekeeper *tk) {
		struct timespec64 t = {time64_t(tk->xtime_sec), 0};
		timespec_add_ns(&t, timekeeping_get_ns(&tk->tkr_mono));
		return t;
	});
}

void ktime_get_ts64(struct timespec64 *ts)
{
	WARN_ON(timekeeping_suspended);
	*ts = read_tk([](const struct timekeeper *tk) {
		struct timespec64 t = {time64_t(tk->xtime_sec) + tk->wall_to_monotonic.tv_sec, 0};
		timespec_add_ns(&t, timekeeping_get_ns(&tk->tkr_mono) + u64(tk->wall_to_monotonic.tv_nsec));
		return t;
	});
}

void ktime_get_raw_ts64(struct timespec64 *ts)
{
	*ts = read_tk([](const struct timekeeper *tk) {
		struct timespec64 t = {time64_t(tk->raw_sec), 0};
		timespec_add_ns(&t, timekeeping_get_ns(&tk->tkr_raw));
		return t;
	});
}

void ktime_get_coarse_real_ts64(struct timespec64 *ts)
{
	*ts = read_tk([](const struct timekeeper *tk) { return tk_xtime(tk); });
}

void ktime_get_coarse_ts64(struct timespec64 *ts)
{
	struct timespec64 now, mono;
	unsigned int seq;
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		now = tk_xtime(live());
		mono = live()->wall_to_monotonic;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, now.tv_sec + mono.tv_sec, s64(now.tv_nsec) + mono.tv_nsec);
}

time64_t ktime_get_seconds(void)
{
	WARN_ON(timekeeping_suspended);
	return time64_t(live()->ktime_sec);
}

time64_t ktime_get_real_seconds(void)
{
	return read_tk([](const struct timekeeper *tk) { return time64_t(tk->xtime_sec); });
}

time64_t __ktime_get_real_seconds(void)
{
	return time64_t(live()->xtime_sec);
}

u32 ktime_get_resolution_ns(void)
{
	WARN_ON(timekeeping_suspended);
	return read_tk([](const struct timekeeper *tk) { return tk->tkr_mono.mult >> tk->tkr_mono.shift; });
}

void getboottime64(struct timespec64 *ts)
{
	struct timekeeper *tk = live();
	*ts = ktime_to_timespec64(tk->offs_real - tk->offs_boot);
}

ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot, ktime_t *offs_tai)
{
	struct timekeeper *tk = live();
	unsigned int seq;
	ktime_t base;
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base + ktime_t(timekeeping_get_ns(&tk->tkr_mono));
		if (*cwsseq != tk->clock_was_set_seq) {
			*cwsseq = tk->clock_was_set_seq;
			*offs_real = tk->offs_real;
			*offs_boot = tk->offs_boot;
			*offs_tai = tk->offs_tai;
		}
		// The leap second is in force for timer expiry from its instant.
		if (unlikely(base >= tk->next_leap_ktime))
			*offs_real = tk->offs_real - NSEC_PER_SEC;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return base;
}

bool timekeeping_valid_for_hres(void)
{
	return read_tk(
		[](const struct timekeeper *tk) { return (tk->tkr_mono.clock->flags & CS_FLAG_VALID_FOR_HRES) != 0; });
}

u64 timekeeping_max_deferment(void)
{
	return read_tk([](const struct timekeeper *tk) { return tk->tkr_mono.clock->max_idle_ns; });
}

unsigned long random_get_entropy_fallback(void)
{
	struct clocksource *clock = READ_ONCE(live()->tkr_mono.clock);
	if (unlikely(timekeeping_suspended || !clock))
		return 0;
	return (unsigned long)clock->read(clock);
}

u64 ktime_get_mono_fast_ns(void)
{
	return fast_ns(&tk_fast_mono, false);
}

u64 ktime_get_raw_fast_ns(void)
{
	return fast_ns(&tk_fast_raw, false);
}

u64 ktime_get_boot_fast_ns(void)
{
	return ktime_get_mono_fast_ns() + u64(READ_ONCE(live()->offs_boot));
}

u64 ktime_get_real_fast_ns(void)
{
	return fast_ns(&tk_fast_mono, true);
}

void ktime_get_fast_timestamps(struct ktime_timestamps *snap)
{
	struct tk_fast *tkf = &tk_fast_mono;
	unsigned int seq;
	u64 delta;
	do {
		seq = raw_read_seqcount_latch(&tkf->seq);
		const struct tk_read_base *tkr = tkf->base + (seq & 1);
		delta = timekeeping_get_ns(tkr);
		snap->real = tkr->base_real + delta;
		snap->mono = u64(tkr->base) + delta;
	} while (read_seqcount_latch_retry(&tkf->seq, seq));
	snap->boot = snap->mono + u64(READ_ONCE(live()->offs_boot));
}

int timekeeping_notify(struct clocksource *clock)
{
	struct timekeeper *tk = live();
	if (tk->tkr_mono.clock == clock)
		return 0;
	// One CPU: masking interrupts stops everything that could read.
	change_clocksource(clock);
	tick_clock_notify();
	return tk->tkr_mono.clock == clock ? 0 : -1;
}

__cold int pvclock_gtod_register_notifier(struct notifier_block *nb)
{
	unsigned long flags;
	local_irq_save(flags);
	int ret = raw_notifier_chain_register(&pvclock_gtod_chain, nb);
	raw_notifier_call_chain(&pvclock_gtod_chain, 1, live());
	local_irq_restore(flags);
	return ret;
}

__cold int pvclock_gtod_unregister_notifier(struct notifier_block *nb)
{
	unsigned long flags;
	local_irq_save(flags);
	int ret = raw_notifier_chain_unregister(&pvclock_gtod_chain, nb);
	local_irq_restore(flags);
	return ret;
}

void timekeeping_init(void)
{
	struct timekeeper *tk = live();
	struct timespec64 wall_time, boot_offset;

	read_persistent_clock64(&wall_time);
	// The time that passed before timekeeping started.
	boot_offset = ns_to_timespec64(s64(local_clock()));

	if (timespec64_valid_settod(&wall_time) && timespec64_to_ns(&wall_time) > 0) {
		persistent_clock_exists = true;
	} else if (timespec64_to_ns(&wall_time) != 0) {
		pr_warn("Persistent clock returned invalid value");
		wall_time = {0, 0};
	}
	if (timespec64_compare(&wall_time, &boot_offset) < 0)
		boot_offset = {0, 0};
	struct timespec64 wall_to_mono = timespec64_sub(boot_offset, wall_time);

	unsigned long flags;
	local_irq_save(flags);
	write_seqcount_begin(&tk_core.seq);
	ntp_init();

	struct clocksource *clock = clocksource_default_clock();
	if (clock->enable)
		clock->enable(clock);
	tk_setup_internals(tk, clock);
	tk_set_xtime(tk, &wall_time);
	tk->raw_sec = 0;
	tk_set_wall_to_mono(tk, wall_to_mono);
	timekeeping_update(tk, TK_UPD_SHADOW_COPY | TK_UPD_CLOCK_SET);

	write_seqcount_end(&tk_core.seq);
	local_irq_restore(flags);
}

} // extern "C"

namespace {

// The persistent clock at suspend, and system time minus it, kept across
// suspends so that its one-second steps do not drift the clock.
struct timespec64 timekeeping_suspend_time;
struct timespec64 old_delta;
bool suspend_timing_needed;

// The fast readers' bases while suspended: frozen at the counter read
// at suspend.
struct tk_read_base tkr_dummy;

void halt_fast_timekeeper(const struct timekeeper *tk)
{
	const struct tk_read_base *tkr = &tk->tkr_mono;
	memcpy(&tkr_dummy, tkr, sizeof tkr_dummy);
	cycles_at_suspend = tk_clock_read(tkr);
	tkr_dummy.clock = &dummy_clock;
	tkr_dummy.base_real = u64(tkr->base + tk->offs_real);
	update_fast_timekeeper(&tkr_dummy, &tk_fast_mono);

	tkr = &tk->tkr_raw;
	memcpy(&tkr_dummy, tkr, sizeof tkr_dummy);
	tkr_dummy.clock = &dummy_clock;
	update_fast_timekeeper(&tkr_dummy, &tk_fast_raw);
}

void __timekeeping_inject_sleeptime(struct timekeeper *tk, const struct timespec64 *delta)
{
	if (!timespec64_valid_strict(delta)) {
		printk_deferred(KERN_WARNING "__timekeeping_inject_sleeptime: Invalid sleep delta value!\n");
		return;
	}
	tk_xtime_add(tk, delta);
	tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, *delta));
	tk->offs_boot += timespec64_to_ktime(*delta);
	tk->monotonic_to_boot = ktime_to_timespec64(tk->offs_boot);
	tk_debug_account_sleep_time(delta);
}

} // namespace

extern "C" __cold int timekeeping_suspend(void)
{
	struct timekeeper *tk = live();
	read_persistent_clock64(&timekeeping_suspend_time);
	// A persistent clock found at suspend counts as existing from now on.
	if (timekeeping_suspend_time.tv_sec || timekeeping_suspend_time.tv_nsec)
		persistent_clock_exists = true;
	suspend_timing_needed = true;

	unsigned long flags;
	local_irq_save(flags);
	write_seqcount_begin(&tk_core.seq);
	timekeeping_forward_now(tk);
	timekeeping_suspended = 1;
	clocksource_start_suspend_timing(tk->tkr_mono.clock, tk->tkr_mono.cycle_last);

	if (persistent_clock_exists) {
		// Keep system minus persistent time constant while the
		// persistent clock's own steps stay under 2 s.
		struct timespec64 delta = timespec64_sub(tk_xtime(tk), timekeeping_suspend_time);
		struct timespec64 delta_delta = timespec64_sub(delta, old_delta);
		if (delta_delta.tv_sec >= 2 || delta_delta.tv_sec <= -2)
			old_delta = delta;
		else
			timekeeping_suspend_time = timespec64_add(timekeeping_suspend_time, delta_delta);
	}
	timekeeping_update(tk, TK_UPD_SHADOW_COPY);
	halt_fast_timekeeper(tk);
	write_seqcount_end(&tk_core.seq);
	local_irq_restore(flags);

	tick_suspend();
	clocksource_suspend();
	clockevents_suspend();
	return 0;
}

extern "C" __cold void timekeeping_resume(void)
{
	struct timekeeper *tk = live();
	struct clocksource *clock = tk->tkr_mono.clock;
	struct timespec64 ts_new;
	read_persistent_clock64(&ts_new);
	clockevents_resume();
	clocksource_resume();

	unsigned long flags;
	local_irq_save(flags);
	write_seqcount_begin(&tk_core.seq);
	u64 cycle_now = tk_clock_read(&tk->tkr_mono);
	struct timespec64 ts_delta = {};
	bool inject_sleeptime = false;
	u64 nsec = clocksource_stop_suspend_timing(clock, cycle_now);
	if (nsec > 0) {
		ts_delta = ns_to_timespec64(s64(nsec));
		inject_sleeptime = true;
	} else if (timespec64_compare(&ts_new, &timekeeping_suspend_time) > 0) {
		ts_delta = timespec64_sub(ts_new, timekeeping_suspend_time);
		inject_sleeptime = true;
	}
	if (inject_sleeptime) {
		suspend_timing_needed = false;
		__timekeeping_inject_sleeptime(tk, &ts_delta);
	}
	tk->tkr_mono.cycle_last = cycle_now;
	tk->tkr_raw.cycle_last = cycle_now;
	tk->ntp_error = 0;
	timekeeping_suspended = 0;
	timekeeping_update(tk, TK_UPD_SHADOW_COPY | TK_UPD_CLOCK_SET);
	write_seqcount_end(&tk_core.seq);
	local_irq_restore(flags);

	touch_softlockup_watchdog();
	tick_resume();
	hrtimers_resume();
}

namespace {

// Registered for the day a system sleep walks the system-core
// operations; nothing calls them before.
struct syscore_ops timekeeping_syscore_ops;

} // namespace

extern "C" int __init timekeeping_init_ops(void)
{
	timekeeping_syscore_ops.suspend = timekeeping_suspend;
	timekeeping_syscore_ops.resume = timekeeping_resume;
	register_syscore_ops(&timekeeping_syscore_ops);
	return 0;
}
device_initcall(timekeeping_init_ops);
