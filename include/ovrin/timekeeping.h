// The system clocks, read from the timekeeper: monotonic (since boot,
// stops in suspend), raw monotonic (not steered by NTP), real (wall
// clock), boot (monotonic plus time suspended) and TAI.  Readers never
// block; the fast forms are safe from any context, even inside an
// interrupted update.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ktime.h>
#include <ovrin/time64.h>
#include <ovrin/types.h>

struct clocksource;
struct notifier_block;

enum tk_offsets {
	TK_OFFS_REAL,
	TK_OFFS_BOOT,
	TK_OFFS_TAI,
	TK_OFFS_MAX,
};

struct ktime_timestamps {
	u64 mono;
	u64 boot;
	u64 real;
};

// The system clocks and the counter at one instant, for correlating
// device time stamps later.
struct system_time_snapshot {
	u64 cycles;
	ktime_t real;
	ktime_t raw;
	unsigned int clock_was_set_seq;
	u8 cs_was_changed_seq;
};

// A counter value as a device captured it, and the clock source counting.
struct system_counterval_t {
	u64 cycles;
	struct clocksource *cs;
};

// A device's time and the system's at the same instant.
struct system_device_crosststamp {
	ktime_t device;
	ktime_t sys_realtime;
	ktime_t sys_monoraw;
};

__BEGIN_DECLS
ktime_t ktime_get(void);
ktime_t ktime_get_with_offset(enum tk_offsets offs);
ktime_t ktime_get_coarse_with_offset(enum tk_offsets offs);
ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs);
ktime_t ktime_get_raw(void);
void ktime_get_real_ts64(struct timespec64 *ts);
void ktime_get_ts64(struct timespec64 *ts);
void ktime_get_raw_ts64(struct timespec64 *ts);
void ktime_get_coarse_real_ts64(struct timespec64 *ts);
void ktime_get_coarse_ts64(struct timespec64 *ts);
time64_t ktime_get_seconds(void);
time64_t ktime_get_real_seconds(void);
time64_t __ktime_get_real_seconds(void);
u32 ktime_get_resolution_ns(void);
void getboottime64(struct timespec64 *ts);
// Monotonic now; the offsets are copied out only when *cwsseq differs
// from the clock-set count, which is then stored there.
ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot, ktime_t *offs_tai);
bool timekeeping_valid_for_hres(void);
u64 timekeeping_max_deferment(void);

u64 ktime_get_mono_fast_ns(void);
u64 ktime_get_raw_fast_ns(void);
u64 ktime_get_boot_fast_ns(void);
u64 ktime_get_real_fast_ns(void);
void ktime_get_fast_timestamps(struct ktime_timestamps *snap);

// The tick's calls.
void update_wall_time(void);
void do_timer(unsigned long ticks);
void xtime_update(unsigned long ticks);
// 0 when cs now drives timekeeping, -1 otherwise.
int timekeeping_notify(struct clocksource *cs);
void timekeeping_init(void);

int pvclock_gtod_register_notifier(struct notifier_block *nb);
int pvclock_gtod_unregister_notifier(struct notifier_block *nb);

// Setting the clock: 0 or -EINVAL.
int do_settimeofday64(const struct timespec64 *ts);
int timekeeping_inject_offset(const struct timespec64 *ts);
// The first settimeofday with a zone: the persistent clock kept local time.
void timekeeping_warp_clock(void);

extern int timekeeping_suspended;
extern int persistent_clock_is_local;
void ktime_get_snapshot(struct system_time_snapshot *systime_snapshot);
// Correlates a device time with system time: get_time_fn captures both
// the device's time and the system counter.  A capture older than the
// last tick is interpolated from history (a snapshot taken before it).
// 0, -ENODEV (the counter is not the current clock source), -EINVAL (no
// history covers the capture), -EOVERFLOW or the capture's own error.
int get_device_system_crosststamp(int (*get_time_fn)(ktime_t *device_time,
						     struct system_counterval_t *system_counterval, void *ctx),
				  void *ctx, struct system_time_snapshot *history,
				  struct system_device_crosststamp *xtstamp);
__END_DECLS

inline ktime_t ktime_get_real(void)
{
	return ktime_get_with_offset(TK_OFFS_REAL);
}

inline ktime_t ktime_get_boottime(void)
{
	return ktime_get_with_offset(TK_OFFS_BOOT);
}

inline ktime_t ktime_get_clocktai(void)
{
	return ktime_get_with_offset(TK_OFFS_TAI);
}

inline ktime_t ktime_get_coarse_real(void)
{
	return ktime_get_coarse_with_offset(TK_OFFS_REAL);
}

inline u64 ktime_get_ns(void)
{
	return u64(ktime_get());
}

inline u64 ktime_get_real_ns(void)
{
	return u64(ktime_get_real());
}

inline u64 ktime_get_boottime_ns(void)
{
	return u64(ktime_get_boottime());
}

inline u64 ktime_get_raw_ns(void)
{
	return u64(ktime_get_raw());
}
