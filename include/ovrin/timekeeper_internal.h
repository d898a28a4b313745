// The timekeeper: the state from which every system clock is read, as the
// timekeeping core keeps it and hands it to its notifier chain.
#pragma once

#include <ovrin/ktime.h>
#include <ovrin/time64.h>
#include <ovrin/types.h>

struct clocksource;

// One clock domain's reading rule: the value at cycle_last plus the
// cycles since then, times mult, shifted.
struct tk_read_base {
	struct clocksource *clock;
	u64 mask;
	u64 cycle_last;
	u32 mult;
	u32 shift;
	// Nanoseconds of the current second, shifted left by shift.
	u64 xtime_nsec;
	ktime_t base;
	u64 base_real;
};

struct timekeeper {
	struct tk_read_base tkr_mono;
	struct tk_read_base tkr_raw;
	u64 xtime_sec;
	unsigned long ktime_sec;
	// Monotonic minus real; never positive.
	struct timespec64 wall_to_monotonic;
	ktime_t offs_real;
	ktime_t offs_boot;
	ktime_t offs_tai;
	s32 tai_offset;
	unsigned int clock_was_set_seq;
	u8 cs_was_changed_seq;
	ktime_t next_leap_ktime;
	u64 raw_sec;
	struct timespec64 monotonic_to_boot;
	// Cycles of one tick, and the shifted nanoseconds they accumulate.
	u64 cycle_interval;
	u64 xtime_interval;
	s64 xtime_remainder;
	u64 raw_interval;
	u64 ntp_tick;
	s64 ntp_error;
	u32 ntp_error_shift;
	u32 ntp_err_mult;
	u32 skip_second_overflow;
};
