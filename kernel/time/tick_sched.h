// Inside the tick: the record of the CPU's tick emulation and tickless
// idle, for the timer list file and the tests.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/hrtimer.h>
#include <ovrin/ktime.h>
#include <ovrin/types.h>

enum tick_nohz_mode {
	NOHZ_MODE_INACTIVE,
	NOHZ_MODE_LOWRES,
	NOHZ_MODE_HIGHRES,
};

enum tick_dep_bits {
	TICK_DEP_BIT_POSIX_TIMER = 0,
	TICK_DEP_BIT_PERF_EVENTS = 1,
	TICK_DEP_BIT_SCHED = 2,
	TICK_DEP_BIT_CLOCK_UNSTABLE = 3,
	TICK_DEP_BIT_RCU = 4,
	TICK_DEP_BIT_RCU_EXP = 5,
};

// Everything runs on the one CPU with interrupts off: idle entry and exit
// disable them, the tick and interrupt entry run in interrupt context.
struct tick_sched {
	// The tick in high-resolution mode; in low-resolution tickless mode
	// only its expiry is used, as the time of the next tick.
	struct hrtimer sched_timer;
	// Bit 0: a one-shot device or a new clock source appeared.
	unsigned long check_clocks;
	enum tick_nohz_mode nohz_mode;
	unsigned int inidle : 1;
	unsigned int tick_stopped : 1;
	unsigned int idle_active : 1;
	unsigned int do_timer_last : 1;
	unsigned int got_idle_tick : 1;
	// sched_timer's expiry when the tick stopped: the restart keeps the grid.
	ktime_t last_tick;
	// The event programmed while stopped; 0 makes the next stop reprogram.
	ktime_t next_tick;
	unsigned long idle_jiffies;
	unsigned long idle_calls;
	unsigned long idle_sleeps;
	ktime_t idle_entrytime;
	ktime_t idle_waketime;
	ktime_t idle_exittime;
	ktime_t idle_sleeptime;
	ktime_t iowait_sleeptime;
	unsigned long last_jiffies;
	// The next event the last computation found (0: keep the tick), and
	// its base: non-zero while that result has not been used.
	u64 timer_expires;
	u64 timer_expires_base;
	u64 next_timer;
	ktime_t idle_expires;
	atomic_t tick_dep_mask;
	unsigned long last_tick_jiffies;
	unsigned int stalled_jiffies;
};

__BEGIN_DECLS
extern struct tick_sched tick_cpu_sched;
// The time of the last jiffies update, on the tick grid; under jiffies_seq.
extern ktime_t last_jiffies_update;
// Bit 0: tickless mode has been activated.
extern unsigned long tick_nohz_active;
extern int sched_skew_tick;
struct tick_sched *tick_get_tick_sched(int cpu);
// Catches jiffies up to now: the ticks missed in one do_timer.
void tick_do_update_jiffies64(ktime_t now);
// The device handler of low-resolution tickless mode.
void tick_nohz_handler(struct clock_event_device *dev);
enum hrtimer_restart tick_sched_timer(struct hrtimer *timer);
__END_DECLS
