// High-resolution timers: a callback at a nanosecond time of the
// monotonic, real, boot or TAI clock, run in hard-interrupt context or,
// with the soft mode, in the HRTIMER softirq.
//
// The earliest timer programs the tick device in one-shot mode once the
// system runs in high-resolution mode; until then the queues are run once
// per tick.  A timer is removed before its callback runs, so the callback
// may restart it (or return HRTIMER_RESTART after hrtimer_forward).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/ktime.h>
#include <ovrin/seqlock.h>
#include <ovrin/time_types.h>
#include <ovrin/timerqueue.h>
#include <ovrin/types.h>

struct hrtimer_clock_base;
struct hrtimer_cpu_base;
struct clock_event_device;
struct task_struct;

enum hrtimer_mode {
	HRTIMER_MODE_ABS = 0x00,
	HRTIMER_MODE_REL = 0x01,
	HRTIMER_MODE_PINNED = 0x02,
	HRTIMER_MODE_SOFT = 0x04,
	HRTIMER_MODE_HARD = 0x08,

	HRTIMER_MODE_ABS_PINNED = HRTIMER_MODE_ABS | HRTIMER_MODE_PINNED,
	HRTIMER_MODE_REL_PINNED = HRTIMER_MODE_REL | HRTIMER_MODE_PINNED,
	HRTIMER_MODE_ABS_SOFT = HRTIMER_MODE_ABS | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_REL_SOFT = HRTIMER_MODE_REL | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_ABS_PINNED_SOFT = HRTIMER_MODE_ABS_PINNED | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_REL_PINNED_SOFT = HRTIMER_MODE_REL_PINNED | HRTIMER_MODE_SOFT,
	HRTIMER_MODE_ABS_HARD = HRTIMER_MODE_ABS | HRTIMER_MODE_HARD,
	HRTIMER_MODE_REL_HARD = HRTIMER_MODE_REL | HRTIMER_MODE_HARD,
	HRTIMER_MODE_ABS_PINNED_HARD = HRTIMER_MODE_ABS_PINNED | HRTIMER_MODE_HARD,
	HRTIMER_MODE_REL_PINNED_HARD = HRTIMER_MODE_REL_PINNED | HRTIMER_MODE_HARD,
};

enum hrtimer_restart {
	HRTIMER_NORESTART = 0,
	HRTIMER_RESTART = 1,
};

#define HRTIMER_STATE_INACTIVE 0x00
#define HRTIMER_STATE_ENQUEUED 0x01

struct hrtimer {
	// node.expires is the hard expiry, the latest time to fire.
	struct timerqueue_node node;
	// The earliest time it may fire.
	ktime_t _softexpires;
	enum hrtimer_restart (*function)(struct hrtimer *);
	struct hrtimer_clock_base *base;
	u8 state;
	u8 is_rel;
	u8 is_soft;
	u8 is_hard;
};

struct hrtimer_sleeper {
	struct hrtimer timer;
	// Cleared by the expiry: NULL after the sleep means the time ran out.
	struct task_struct *task;
};

enum hrtimer_base_type {
	HRTIMER_BASE_MONOTONIC,
	HRTIMER_BASE_REALTIME,
	HRTIMER_BASE_BOOTTIME,
	HRTIMER_BASE_TAI,
	HRTIMER_BASE_MONOTONIC_SOFT,
	HRTIMER_BASE_REALTIME_SOFT,
	HRTIMER_BASE_BOOTTIME_SOFT,
	HRTIMER_BASE_TAI_SOFT,
	HRTIMER_MAX_CLOCK_BASES,
};

#define HRTIMER_ACTIVE_HARD 0x0fU
#define HRTIMER_ACTIVE_SOFT 0xf0U
#define HRTIMER_ACTIVE_ALL 0xffU

struct hrtimer_clock_base {
	struct hrtimer_cpu_base *cpu_base;
	unsigned int index;
	clockid_t clockid;
	// Changes twice around every change of running.
	seqcount_t seq;
	struct hrtimer *running;
	struct timerqueue_head active;
	ktime_t (*get_time)(void);
	// This clock minus the monotonic clock.
	ktime_t offset;
};

struct hrtimer_cpu_base {
	unsigned int lock;
	unsigned int cpu;
	unsigned int active_bases;
	unsigned int clock_was_set_seq;
	unsigned int hres_active : 1;
	unsigned int in_hrtirq : 1;
	unsigned int hang_detected : 1;
	unsigned int softirq_activated : 1;
	unsigned int online : 1;
	unsigned int nr_events;
	unsigned short nr_retries;
	unsigned short nr_hangs;
	unsigned int max_hang_time;
	ktime_t expires_next;
	struct hrtimer *next_timer;
	ktime_t softirq_expires_next;
	struct hrtimer *softirq_next_timer;
	struct hrtimer_clock_base clock_base[HRTIMER_MAX_CLOCK_BASES];
};

__BEGIN_DECLS
extern struct hrtimer_cpu_base hrtimer_bases;
// 4,000,000 ns (one tick) until high resolution is active, then 1.
extern unsigned int hrtimer_resolution;
extern bool hrtimer_hres_enabled;

void hrtimer_init(struct hrtimer *timer, clockid_t clock_id, enum hrtimer_mode mode);
void hrtimer_init_sleeper(struct hrtimer_sleeper *sl, clockid_t clock_id, enum hrtimer_mode mode);
void hrtimer_start_range_ns(struct hrtimer *timer, ktime_t tim, u64 range_ns, enum hrtimer_mode mode);
void hrtimer_sleeper_start_expires(struct hrtimer_sleeper *sl, enum hrtimer_mode mode);
// 1 removed, 0 was not active, -1 its callback runs now.
int hrtimer_try_to_cancel(struct hrtimer *timer);
// Waits for a running callback; whether the timer was queued.  Never from
// the timer's own callback.
int hrtimer_cancel(struct hrtimer *timer);
// Queued or its callback running.
bool hrtimer_active(const struct hrtimer *timer);
// Moves the expiry past now by whole intervals: how many.
u64 hrtimer_forward(struct hrtimer *timer, ktime_t now, ktime_t interval);
// Starts the timer at from, moved past now by whole intervals as
// hrtimer_forward moves an expiry (with no slack).  The timer may be
// queued: it moves to its new place with one programming of the device,
// where a cancel before the start programs it twice.
void hrtimer_start_forwarded(struct hrtimer *timer, ktime_t from, ktime_t now, ktime_t interval,
			     enum hrtimer_mode mode);
ktime_t __hrtimer_get_remaining(const struct hrtimer *timer, bool adjust);
u64 hrtimer_get_next_event(void);
u64 hrtimer_next_event_without(const struct hrtimer *exclude);
enum hrtimer_restart hrtimer_wakeup(struct hrtimer *timer);

void hrtimer_interrupt(struct clock_event_device *dev);
void hrtimer_run_queues(void);
void clock_was_set(void);
void clock_was_set_delayed(void);
void hrtimers_resume(void);
void hrtimers_init(void);
// Sleeps, in the state the caller set, until the absolute or relative
// time *expires on clock_id (plus up to delta of slack; none for a
// real-time task): 0 when the time came (at once for a time of 0),
// -EINTR when woken before.  A null expires sleeps until woken (-EINTR).
// The forms without a clock use the monotonic one (kernel/time/nanosleep.cpp).
int schedule_hrtimeout_range_clock(ktime_t *expires, u64 delta, enum hrtimer_mode mode, clockid_t clock_id);
int schedule_hrtimeout_range(ktime_t *expires, u64 delta, enum hrtimer_mode mode);
int schedule_hrtimeout(ktime_t *expires, enum hrtimer_mode mode);
// The sleep of nanosleep and clock_nanosleep until rqtp (absolute or
// relative to clockid): 0 when it came, else a restart code; a relative
// sleep resumes through the task's restart record.
struct restart_block;
long hrtimer_nanosleep(ktime_t rqtp, enum hrtimer_mode mode, clockid_t clockid);
long hrtimer_nanosleep_restart(struct restart_block *restart);
int do_nanosleep(struct hrtimer_sleeper *t, enum hrtimer_mode mode);
// Writes the time left as the restart record asks; -ERESTART_RESTARTBLOCK
// or -EFAULT.
struct timespec64;
int nanosleep_copyout(struct restart_block *restart, struct timespec64 *ts);
int hrtimers_prepare_cpu(unsigned int cpu);
int hrtimers_cpu_starting(unsigned int cpu);
__END_DECLS

inline void hrtimer_start(struct hrtimer *timer, ktime_t tim, enum hrtimer_mode mode)
{
	hrtimer_start_range_ns(timer, tim, 0, mode);
}

inline void hrtimer_set_expires(struct hrtimer *timer, ktime_t time)
{
	timer->node.expires = time;
	timer->_softexpires = time;
}

inline void hrtimer_set_expires_range_ns(struct hrtimer *timer, ktime_t time, u64 delta)
{
	timer->_softexpires = time;
	timer->node.expires = ktime_add_safe(time, ktime_t(delta));
}

inline ktime_t hrtimer_get_expires(const struct hrtimer *timer)
{
	return timer->node.expires;
}

inline ktime_t hrtimer_get_softexpires(const struct hrtimer *timer)
{
	return timer->_softexpires;
}

inline void hrtimer_start_expires(struct hrtimer *timer, enum hrtimer_mode mode)
{
	ktime_t soft = timer->_softexpires;
	u64 delta = u64(timer->node.expires - soft);
	hrtimer_start_range_ns(timer, soft, delta, mode);
}

inline bool hrtimer_is_queued(const struct hrtimer *timer)
{
	return READ_ONCE(timer->state) & HRTIMER_STATE_ENQUEUED;
}

inline ktime_t hrtimer_get_remaining(const struct hrtimer *timer)
{
	return __hrtimer_get_remaining(timer, false);
}

inline ktime_t hrtimer_cb_get_time(const struct hrtimer *timer)
{
	return timer->base->get_time();
}

// Forwards from the timer's own clock's current time.
inline u64 hrtimer_forward_now(struct hrtimer *timer, ktime_t interval)
{
	return hrtimer_forward(timer, timer->base->get_time(), interval);
}
