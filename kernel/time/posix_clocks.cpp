// The POSIX clock calls on the high-resolution clocks: clock_gettime,
// clock_settime, clock_getres and clock_nanosleep, each looked up by clock
// id in one table.  Ids 0-11 name clocks but 10; the CPU-time clocks (2,
// 3 and the negative ids) and the alarm clocks (8, 9) are not kept here
// and are invalid until they are.
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/ktime.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>
#include <uapi/ovrin/time.h>

namespace {

struct k_clock {
	void (*get_timespec)(struct timespec64 *ts);
	// The tick's length for the coarse clocks, else the timers' resolution.
	bool coarse;
	// Only the wall clock can be set.
	bool settable;
	// The raw and coarse clocks carry no sleeps.
	bool nsleep;
};

void get_real(struct timespec64 *ts) { ktime_get_real_ts64(ts); }
void get_mono(struct timespec64 *ts) { ktime_get_ts64(ts); }
void get_raw(struct timespec64 *ts) { ktime_get_raw_ts64(ts); }
void get_coarse_real(struct timespec64 *ts) { ktime_get_coarse_real_ts64(ts); }
void get_coarse_mono(struct timespec64 *ts) { ktime_get_coarse_ts64(ts); }
void get_boot(struct timespec64 *ts) { *ts = ktime_to_timespec64(ktime_get_boottime()); }
void get_tai(struct timespec64 *ts) { *ts = ktime_to_timespec64(ktime_get_clocktai()); }

// Indexed by clock id.
constexpr k_clock posix_clocks[] = {
	/* CLOCK_REALTIME */ {.get_timespec = get_real, .coarse = false, .settable = true, .nsleep = true},
	/* CLOCK_MONOTONIC */ {.get_timespec = get_mono, .coarse = false, .settable = false, .nsleep = true},
	/* CLOCK_PROCESS_CPUTIME_ID */ {},
	/* CLOCK_THREAD_CPUTIME_ID */ {},
	/* CLOCK_MONOTONIC_RAW */ {.get_timespec = get_raw, .coarse = false, .settable = false, .nsleep = false},
	/* CLOCK_REALTIME_COARSE */ {.get_timespec = get_coarse_real, .coarse = true, .settable = false, .nsleep = false},
	/* CLOCK_MONOTONIC_COARSE */ {.get_timespec = get_coarse_mono, .coarse = true, .settable = false, .nsleep = false},
	/* CLOCK_BOOTTIME */ {.get_timespec = get_boot, .coarse = false, .settable = false, .nsleep = true},
	/* CLOCK_REALTIME_ALARM */ {},
	/* CLOCK_BOOTTIME_ALARM */ {},
	/* 10 */ {},
	/* CLOCK_TAI */ {.get_timespec = get_tai, .coarse = false, .settable = false, .nsleep = true},
};

// The clock an id names, or none.
const k_clock *clockid_to_kclock(clockid_t id)
{
	if (id < 0 || unsigned(id) >= ARRAY_SIZE(posix_clocks))
		return nullptr;
	const k_clock *kc = &posix_clocks[id];
	return kc->get_timespec ? kc : nullptr;
}

constexpr long TICK_NSEC_250HZ = 4000000;

int do_clock_gettime(clockid_t id, struct timespec64 *ts)
{
	const k_clock *kc = clockid_to_kclock(id);
	if (!kc)
		return -EINVAL;
	kc->get_timespec(ts);
	return 0;
}

int do_clock_getres(clockid_t id, struct timespec64 *ts)
{
	const k_clock *kc = clockid_to_kclock(id);
	if (!kc)
		return -EINVAL;
	*ts = {.tv_sec = 0, .tv_nsec = kc->coarse ? TICK_NSEC_250HZ : long(hrtimer_resolution)};
	return 0;
}

int do_clock_settime(clockid_t id, const struct timespec64 *ts)
{
	const k_clock *kc = clockid_to_kclock(id);
	if (!kc || !kc->settable)
		return -EINVAL;
	return do_sys_settimeofday64(ts, nullptr);
}

// Checks the clock and sets the restart record up; the request is read
// and checked by the caller in between.
int clock_nanosleep_clock(clockid_t id)
{
	const k_clock *kc = clockid_to_kclock(id);
	if (!kc)
		return -EINVAL;
	return kc->nsleep ? 0 : -EOPNOTSUPP;
}

long clock_nanosleep_common(clockid_t id, int flags, const struct timespec64 *t)
{
	return hrtimer_nanosleep(timespec64_to_ktime(*t), (flags & TIMER_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL,
				 id);
}

} // namespace

extern "C" long sys_clock_gettime(clockid_t which_clock, user_ptr<struct __kernel_timespec> tp)
{
	struct timespec64 ts;
	int err = do_clock_gettime(which_clock, &ts);
	if (!err && put_timespec64(&ts, tp))
		err = -EFAULT;
	return err;
}

extern "C" long sys_clock_gettime32(clockid_t which_clock, user_ptr<struct old_timespec32> tp)
{
	struct timespec64 ts;
	int err = do_clock_gettime(which_clock, &ts);
	if (!err && put_old_timespec32(&ts, tp))
		err = -EFAULT;
	return err;
}

extern "C" long sys_clock_getres(clockid_t which_clock, user_ptr<struct __kernel_timespec> tp)
{
	struct timespec64 ts;
	int err = do_clock_getres(which_clock, &ts);
	if (!err && tp && put_timespec64(&ts, tp))
		err = -EFAULT;
	return err;
}

extern "C" long sys_clock_getres_time32(clockid_t which_clock, user_ptr<struct old_timespec32> tp)
{
	struct timespec64 ts;
	int err = do_clock_getres(which_clock, &ts);
	if (!err && tp && put_old_timespec32(&ts, tp))
		err = -EFAULT;
	return err;
}

extern "C" long sys_clock_settime(clockid_t which_clock, user_ptr<const struct __kernel_timespec> tp)
{
	const k_clock *kc = clockid_to_kclock(which_clock);
	if (!kc || !kc->settable)
		return -EINVAL;
	struct timespec64 ts;
	if (get_timespec64(&ts, tp))
		return -EFAULT;
	return do_clock_settime(which_clock, &ts);
}

extern "C" long sys_clock_settime32(clockid_t which_clock, user_ptr<const struct old_timespec32> tp)
{
	const k_clock *kc = clockid_to_kclock(which_clock);
	if (!kc || !kc->settable)
		return -EINVAL;
	struct timespec64 ts;
	if (get_old_timespec32(&ts, tp))
		return -EFAULT;
	return do_clock_settime(which_clock, &ts);
}

extern "C" long sys_clock_nanosleep(clockid_t which_clock, int flags, user_ptr<const struct __kernel_timespec> rqtp,
				    user_ptr<struct __kernel_timespec> rmtp)
{
	int err = clock_nanosleep_clock(which_clock);
	if (err)
		return err;
	struct timespec64 t;
	if (get_timespec64(&t, rqtp))
		return -EFAULT;
	if (!timespec64_valid(&t))
		return -EINVAL;
	// An absolute sleep has no time left to report.
	if (flags & TIMER_ABSTIME)
		rmtp = {};
	struct restart_block *restart = &current->restart_block;
	restart->fn = do_no_restart_syscall;
	restart->nanosleep.type = rmtp ? TT_NATIVE : TT_NONE;
	restart->nanosleep.rmtp = rmtp;
	return clock_nanosleep_common(which_clock, flags, &t);
}

extern "C" long sys_clock_nanosleep_time32(clockid_t which_clock, int flags,
					   user_ptr<const struct old_timespec32> rqtp,
					   user_ptr<struct old_timespec32> rmtp)
{
	int err = clock_nanosleep_clock(which_clock);
	if (err)
		return err;
	struct timespec64 t;
	if (get_old_timespec32(&t, rqtp))
		return -EFAULT;
	if (!timespec64_valid(&t))
		return -EINVAL;
	if (flags & TIMER_ABSTIME)
		rmtp = {};
	struct restart_block *restart = &current->restart_block;
	restart->fn = do_no_restart_syscall;
	restart->nanosleep.type = rmtp ? TT_COMPAT : TT_NONE;
	restart->nanosleep.compat_rmtp = rmtp;
	return clock_nanosleep_common(which_clock, flags, &t);
}
