// Inside the timekeeping core: the live timekeeper under its sequence
// count, the shadow copy the tick accumulates on, the fast readers'
// latches, and the operations that set the clock share with the tick.
#pragma once

#include <ovrin/seqlock.h>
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
