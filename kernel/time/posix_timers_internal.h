// The clock operations behind the POSIX clock and timer calls, one table
// per clock, and the timer functions the tables share.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ktime.h>
#include <ovrin/posix-timers.h>
#include <ovrin/time64.h>

// What timer_set and timer_del answer while the expiry function runs:
// the caller waits for it and tries again.
#define TIMER_RETRY 1

struct __kernel_timex;
struct restart_block;

struct k_clock {
	int (*clock_getres)(const clockid_t which_clock, struct timespec64 *tp);
	int (*clock_set)(const clockid_t which_clock, const struct timespec64 *tp);
	int (*clock_get_timespec)(const clockid_t which_clock, struct timespec64 *tp);
	ktime_t (*clock_get_ktime)(const clockid_t which_clock);
	int (*clock_adj)(const clockid_t which_clock, struct __kernel_timex *tx);
	int (*timer_create)(struct k_itimer *timer);
	int (*nsleep)(const clockid_t which_clock, int flags, const struct timespec64 *rqtp);
	int (*timer_set)(struct k_itimer *timr, int flags, struct itimerspec64 *new_setting,
			 struct itimerspec64 *old_setting);
	int (*timer_del)(struct k_itimer *timr);
	void (*timer_get)(struct k_itimer *timr, struct itimerspec64 *cur_setting);
	void (*timer_rearm)(struct k_itimer *timr);
	s64 (*timer_forward)(struct k_itimer *timr, ktime_t now);
	ktime_t (*timer_remaining)(struct k_itimer *timr, ktime_t now);
	int (*timer_try_to_cancel)(struct k_itimer *timr);
	void (*timer_arm)(struct k_itimer *timr, ktime_t expires, bool absolute, bool sigev_none);
	void (*timer_wait_running)(struct k_itimer *timr);
};

__BEGIN_DECLS
extern const struct k_clock clock_posix_cpu;
// The clocks of open descriptors of dynamic POSIX clocks.
extern const struct k_clock clock_posix_dynamic;
extern const struct k_clock clock_process;
extern const struct k_clock clock_thread;
extern const struct k_clock clock_realtime;
extern const struct k_clock clock_monotonic;
// The alarm clocks: real-time and boot-time alarms.
extern const struct k_clock alarm_clock;

// The operations of a clock id, or none.
const struct k_clock *clockid_to_kclock(const clockid_t id);

// The timer operations the high-resolution clocks share.
int common_timer_create(struct k_itimer *new_timer);
int common_timer_set(struct k_itimer *timr, int flags, struct itimerspec64 *new_setting,
		     struct itimerspec64 *old_setting);
int common_timer_del(struct k_itimer *timer);
void common_timer_get(struct k_itimer *timr, struct itimerspec64 *cur_setting);
void common_hrtimer_rearm(struct k_itimer *timr);
s64 common_hrtimer_forward(struct k_itimer *timr, ktime_t now);
ktime_t common_hrtimer_remaining(struct k_itimer *timr, ktime_t now);
int common_hrtimer_try_to_cancel(struct k_itimer *timr);
void common_hrtimer_arm(struct k_itimer *timr, ktime_t expires, bool absolute, bool sigev_none);
void common_timer_wait_running(struct k_itimer *timer);
enum hrtimer_restart posix_timer_fn(struct hrtimer *timer);

// A CPU-clock sleep goes on after a signal through its restart record.
long posix_cpu_nsleep_restart(struct restart_block *restart_block);
__END_DECLS
