// Inside the timekeeping core: the live timekeeper under its sequence
// count, the shadow copy the tick accumulates on, the fast readers'
// latches, and the operations that set the clock share with the tick.
#pragma once

#include <ovrin/seqlock.h>
#include <ovrin/clocksource.h>
#include <ovrin/timekeeper_internal.h>

struct file_operations;
struct timespec64;

// Updates of timekeeping_update: reset the NTP state, copy the live
// timekeeper back into the shadow one, the clock was set.
#define TK_UPD_NTP_RESET 1u
#define TK_UPD_SHADOW_COPY 2u
#define TK_UPD_CLOCK_SET 4u

enum timekeeping_adv_mode {
	TK_ADV_TICK,
	TK_ADV_FREQ,
};

struct tk_core_data {
	seqcount_t seq;
	struct timekeeper timekeeper;
};

// Two copies of a read base; the latch count's lowest bit names the one
// readers use.
struct tk_fast {
	seqcount_latch_t seq;
	struct tk_read_base base[2];
};

__BEGIN_DECLS
extern struct tk_core_data tk_core;
extern struct timekeeper shadow_timekeeper;
extern struct tk_fast tk_fast_mono;
extern struct tk_fast tk_fast_raw;
extern bool persistent_clock_exists;

void timekeeping_forward_now(struct timekeeper *tk);
void tk_set_wall_to_mono(struct timekeeper *tk, struct timespec64 wtm);
void tk_normalize_xtime(struct timekeeper *tk);
void timekeeping_update(struct timekeeper *tk, unsigned int action);
void tk_update_leap_state(struct timekeeper *tk);
void update_fast_timekeeper(const struct tk_read_base *tkr, struct tk_fast *tkf);
void timekeeping_advance(enum timekeeping_adv_mode mode);

// The time core's half of a system sleep: the clock is frozen at suspend
// and the sleep is added to the wall and boot clocks at resume.
int timekeeping_suspend(void);
void timekeeping_resume(void);
int timekeeping_init_ops(void);

// Counts a system sleep of that length in the "sleep_time" histogram.
void tk_debug_account_sleep_time(const struct timespec64 *t);
// The histogram's file: its header, then one line per non-empty bin.
extern const struct file_operations tk_debug_sleep_time_fops;
int tk_debug_sleep_time_init(void);
__END_DECLS

// The timekeeping files' shorthands for the live timekeeper and its
// clock (timekeeping.cpp, timekeeping_set.cpp, timekeeping_snapshot.cpp).
static inline struct timekeeper *live()
{
	return &tk_core.timekeeper;
}

static inline u64 tk_clock_read(const struct tk_read_base *tkr)
{
	struct clocksource *clock = READ_ONCE(tkr->clock);
	return clock->read(clock);
}

static inline u64 clocksource_delta(u64 now, u64 last, u64 mask)
{
	return (now - last) & mask;
}

static __always_inline u64 timekeeping_delta_to_ns(const struct tk_read_base *tkr, u64 delta)
{
	return (delta * tkr->mult + tkr->xtime_nsec) >> tkr->shift;
}

static __always_inline u64 timekeeping_get_ns(const struct tk_read_base *tkr)
{
	return timekeeping_delta_to_ns(tkr, clocksource_delta(tk_clock_read(tkr), tkr->cycle_last, tkr->mask));
}

// The shifted nanoseconds of the current second, as a timespec.
static inline struct timespec64 tk_xtime(const struct timekeeper *tk)
{
	return {time64_t(tk->xtime_sec), long(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift)};
}

static inline void tk_set_xtime(struct timekeeper *tk, const struct timespec64 *ts)
{
	tk->xtime_sec = u64(ts->tv_sec);
	tk->tkr_mono.xtime_nsec = u64(ts->tv_nsec) << tk->tkr_mono.shift;
}

static inline void tk_xtime_add(struct timekeeper *tk, const struct timespec64 *ts)
{
	tk->xtime_sec += u64(ts->tv_sec);
	tk->tkr_mono.xtime_nsec += u64(ts->tv_nsec) << tk->tkr_mono.shift;
	tk_normalize_xtime(tk);
}

static inline void tk_set_tai_offset(struct timekeeper *tk, s32 tai_offset)
{
	tk->tai_offset = tai_offset;
	tk->offs_tai = tk->offs_real + s64(tai_offset) * NSEC_PER_SEC;
}
// Readers start with this, and give up only when no writer ran meanwhile.
template <typename F>
inline auto read_tk(F read)
{
	unsigned int seq;
	decltype(read(live())) ret;
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = read(live());
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ret;
}
