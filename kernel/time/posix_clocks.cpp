// The POSIX clock calls: clock_gettime, clock_settime, clock_getres,
// clock_adjtime and clock_nanosleep, each dispatched by clock id through a table of clock
// operations.  Ids 0-11 name clocks but 10; a negative id names a CPU-time
// clock (or, when its low three bits are 3, a clock descriptor, which
// this system has none of).  The alarm clocks (8, 9) are not kept here
// and are invalid until they are.
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/ktime.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timex.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/time.h>
#include <uapi/ovrin/timex.h>

#include "posix_timers_internal.h"

namespace {

constexpr long TICK_NSEC_250HZ = 4000000;

int posix_get_hrtimer_res(clockid_t, struct timespec64 *tp)
{
	*tp = {.tv_sec = 0, .tv_nsec = long(hrtimer_resolution)};
	return 0;
}

int posix_get_coarse_res(clockid_t, struct timespec64 *tp)
{
	*tp = {.tv_sec = 0, .tv_nsec = TICK_NSEC_250HZ};
	return 0;
}

int posix_clock_realtime_set(clockid_t, const struct timespec64 *tp)
{
	return do_sys_settimeofday64(tp, nullptr);
}

int posix_clock_realtime_adj(clockid_t, struct __kernel_timex *t)
{
	return do_adjtimex(t);
}

int posix_get_realtime_timespec(clockid_t, struct timespec64 *tp)
{
	ktime_get_real_ts64(tp);
	return 0;
}

ktime_t posix_get_realtime_ktime(clockid_t)
{
	return ktime_get_real();
}

int posix_get_monotonic_timespec(clockid_t, struct timespec64 *tp)
{
	ktime_get_ts64(tp);
	return 0;
}

ktime_t posix_get_monotonic_ktime(clockid_t)
{
	return ktime_get();
}

int posix_get_monotonic_raw(clockid_t, struct timespec64 *tp)
{
	ktime_get_raw_ts64(tp);
	return 0;
}

int posix_get_realtime_coarse(clockid_t, struct timespec64 *tp)
{
	ktime_get_coarse_real_ts64(tp);
	return 0;
}

int posix_get_monotonic_coarse(clockid_t, struct timespec64 *tp)
{
	ktime_get_coarse_ts64(tp);
	return 0;
}

int posix_get_boottime_timespec(clockid_t, struct timespec64 *tp)
{
	*tp = ktime_to_timespec64(ktime_get_boottime());
	return 0;
}

ktime_t posix_get_boottime_ktime(clockid_t)
{
	return ktime_get_boottime();
}

int posix_get_tai_timespec(clockid_t, struct timespec64 *tp)
{
	*tp = ktime_to_timespec64(ktime_get_clocktai());
	return 0;
}

ktime_t posix_get_tai_ktime(clockid_t)
{
	return ktime_get_clocktai();
}

int common_nsleep(clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	return int(hrtimer_nanosleep(timespec64_to_ktime(*rqtp),
				     (flags & TIMER_ABSTIME) ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL, which_clock));
}

// With no time namespaces, a sleep on a namespaced clock is a plain one.
int common_nsleep_timens(clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	return common_nsleep(which_clock, flags, rqtp);
}

// The timer operations of the clocks that carry timers, around their
// sleep (the table's order).
#define COMMON_TIMER_CREATE .timer_create = common_timer_create
#define COMMON_TIMER_OPS                                                                                  \
	.timer_set = common_timer_set, .timer_del = common_timer_del, .timer_get = common_timer_get,      \
	.timer_rearm = common_hrtimer_rearm, .timer_forward = common_hrtimer_forward,                     \
	.timer_remaining = common_hrtimer_remaining, .timer_try_to_cancel = common_hrtimer_try_to_cancel, \
	.timer_arm = common_hrtimer_arm, .timer_wait_running = common_timer_wait_running

constexpr struct k_clock clock_realtime_coarse = {
	.clock_getres = posix_get_coarse_res,
	.clock_get_timespec = posix_get_realtime_coarse,
};

constexpr struct k_clock clock_monotonic_coarse = {
	.clock_getres = posix_get_coarse_res,
	.clock_get_timespec = posix_get_monotonic_coarse,
};

constexpr struct k_clock clock_monotonic_raw = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_monotonic_raw,
};

constexpr struct k_clock clock_boottime = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_boottime_timespec,
	.clock_get_ktime = posix_get_boottime_ktime,
	COMMON_TIMER_CREATE,
	.nsleep = common_nsleep_timens,
	COMMON_TIMER_OPS,
};

constexpr struct k_clock clock_tai = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_tai_timespec,
	.clock_get_ktime = posix_get_tai_ktime,
	COMMON_TIMER_CREATE,
	.nsleep = common_nsleep,
	COMMON_TIMER_OPS,
};

} // namespace

extern "C" {

const struct k_clock clock_realtime = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_set = posix_clock_realtime_set,
	.clock_get_timespec = posix_get_realtime_timespec,
	.clock_get_ktime = posix_get_realtime_ktime,
	.clock_adj = posix_clock_realtime_adj,
	COMMON_TIMER_CREATE,
	.nsleep = common_nsleep,
	COMMON_TIMER_OPS,
};

const struct k_clock clock_monotonic = {
	.clock_getres = posix_get_hrtimer_res,
	.clock_get_timespec = posix_get_monotonic_timespec,
	.clock_get_ktime = posix_get_monotonic_ktime,
	COMMON_TIMER_CREATE,
	.nsleep = common_nsleep_timens,
	COMMON_TIMER_OPS,
};

} // extern "C"

namespace {

// Indexed by clock id; id 10 has no operations.
constexpr const struct k_clock *posix_clocks[] = {
	&clock_realtime,
	&clock_monotonic,
	&clock_process,
	&clock_thread,
	&clock_monotonic_raw,
	&clock_realtime_coarse,
	&clock_monotonic_coarse,
	&clock_boottime,
	&alarm_clock,
	&alarm_clock,
	nullptr,
	&clock_tai,
};

} // namespace

extern "C" const struct k_clock *clockid_to_kclock(const clockid_t id)
{
	if (id < 0)
		return (id & CPUTIME_KIND_MASK) == CPUTIME_KIND_FD ? &clock_posix_dynamic : &clock_posix_cpu;
	if (unsigned(id) >= ARRAY_SIZE(posix_clocks))
		return nullptr;
	return posix_clocks[id];
}

namespace {

int do_clock_gettime(clockid_t id, struct timespec64 *ts)
{
	const struct k_clock *kc = clockid_to_kclock(id);
	if (!kc)
		return -EINVAL;
	return kc->clock_get_timespec(id, ts);
}

int do_clock_getres(clockid_t id, struct timespec64 *ts)
{
	const struct k_clock *kc = clockid_to_kclock(id);
	if (!kc)
		return -EINVAL;
	return kc->clock_getres(id, ts);
}

// The clock's operations, or null when the id names no clock that can
// be set.
const struct k_clock *settable_clock(clockid_t id)
{
	const struct k_clock *kc = clockid_to_kclock(id);
	return kc && kc->clock_set ? kc : nullptr;
}

// Checks the clock before the request is read.
const struct k_clock *nsleep_clock(clockid_t id, int *err)
{
	const struct k_clock *kc = clockid_to_kclock(id);
	*err = !kc ? -EINVAL : !kc->nsleep ? -EOPNOTSUPP : 0;
	return *err ? nullptr : kc;
}

int do_clock_adjtime(clockid_t which_clock, struct __kernel_timex *ktx)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	if (!kc)
		return -EINVAL;
	if (!kc->clock_adj)
		return -EOPNOTSUPP;
	return kc->clock_adj(which_clock, ktx);
}

// The 32-bit record: every field sign-extended but the TAI offset, which
// is not read.
int get_old_timex32(struct __kernel_timex *txc, user_ptr<const struct old_timex32> utp)
{
	struct old_timex32 tx32;
	if (copy_from_user(&tx32, utp, sizeof tx32))
		return -EFAULT;
	*txc = {};
	txc->modes = tx32.modes;
	txc->offset = tx32.offset;
	txc->freq = tx32.freq;
	txc->maxerror = tx32.maxerror;
	txc->esterror = tx32.esterror;
	txc->status = tx32.status;
	txc->constant = tx32.constant;
	txc->precision = tx32.precision;
	txc->tolerance = tx32.tolerance;
	txc->time.tv_sec = tx32.time.tv_sec;
	txc->time.tv_usec = tx32.time.tv_usec;
	txc->tick = tx32.tick;
	txc->ppsfreq = tx32.ppsfreq;
	txc->jitter = tx32.jitter;
	txc->shift = tx32.shift;
	txc->stabil = tx32.stabil;
	txc->jitcnt = tx32.jitcnt;
	txc->calcnt = tx32.calcnt;
	txc->errcnt = tx32.errcnt;
	txc->stbcnt = tx32.stbcnt;
	return 0;
}

int put_old_timex32(user_ptr<struct old_timex32> utp, const struct __kernel_timex *txc)
{
	struct old_timex32 tx32 = {};
	tx32.modes = txc->modes;
	tx32.offset = __s32(txc->offset);
	tx32.freq = __s32(txc->freq);
	tx32.maxerror = __s32(txc->maxerror);
	tx32.esterror = __s32(txc->esterror);
	tx32.status = txc->status;
	tx32.constant = __s32(txc->constant);
	tx32.precision = __s32(txc->precision);
	tx32.tolerance = __s32(txc->tolerance);
	tx32.time.tv_sec = __s32(txc->time.tv_sec);
	tx32.time.tv_usec = __s32(txc->time.tv_usec);
	tx32.tick = __s32(txc->tick);
	tx32.ppsfreq = __s32(txc->ppsfreq);
	tx32.jitter = __s32(txc->jitter);
	tx32.shift = txc->shift;
	tx32.stabil = __s32(txc->stabil);
	tx32.jitcnt = __s32(txc->jitcnt);
	tx32.calcnt = __s32(txc->calcnt);
	tx32.errcnt = __s32(txc->errcnt);
	tx32.stbcnt = __s32(txc->stbcnt);
	tx32.tai = txc->tai;
	return copy_to_user(utp, &tx32, sizeof tx32) ? -EFAULT : 0;
}

} // namespace

extern "C" long sys_clock_adjtime(clockid_t which_clock, user_ptr<struct __kernel_timex> utx)
{
	struct __kernel_timex ktx;
	if (copy_from_user(&ktx, utx, sizeof ktx))
		return -EFAULT;
	int err = do_clock_adjtime(which_clock, &ktx);
	if (err >= 0 && copy_to_user(utx, &ktx, sizeof ktx))
		return -EFAULT;
	return err;
}

// The record goes back also with an error: the reply part is filled in
// either way.  A record that cannot be written back is refused before the
// request changes anything (its own bytes are written back as a probe).
extern "C" long sys_adjtimex_time32(user_ptr<struct old_timex32> utp)
{
	struct old_timex32 raw;
	if (copy_from_user(&raw, utp, sizeof raw) || copy_to_user(utp, &raw, sizeof raw))
		return -EFAULT;
	struct __kernel_timex txc;
	int err = get_old_timex32(&txc, utp);
	if (err)
		return err;
	int ret = do_adjtimex(&txc);
	err = put_old_timex32(utp, &txc);
	return err ? err : ret;
}

extern "C" long sys_clock_adjtime32(clockid_t which_clock, user_ptr<struct old_timex32> utp)
{
	struct __kernel_timex ktx;
	int err = get_old_timex32(&ktx, utp);
	if (err)
		return err;
	err = do_clock_adjtime(which_clock, &ktx);
	if (err >= 0 && put_old_timex32(utp, &ktx))
		return -EFAULT;
	return err;
}

namespace {

// The two layouts of a time in user memory the clock calls take: the
// 64-bit one and the old 32-bit one.  Each call is written once over them.
template <class T>
struct user_time;

template <>
struct user_time<struct __kernel_timespec> {
	static int get(struct timespec64 *ts, user_ptr<const struct __kernel_timespec> u)
	{
		return get_timespec64(ts, u);
	}
	static int put(const struct timespec64 *ts, user_ptr<struct __kernel_timespec> u)
	{
		return put_timespec64(ts, u);
	}
	// Where a restarted sleep writes the time it has left.
	static void remember(struct restart_block *restart, user_ptr<struct __kernel_timespec> rmtp)
	{
		restart->nanosleep.type = rmtp ? TT_NATIVE : TT_NONE;
		restart->nanosleep.rmtp = rmtp;
	}
};

template <>
struct user_time<struct old_timespec32> {
	static int get(struct timespec64 *ts, user_ptr<const struct old_timespec32> u)
	{
		return get_old_timespec32(ts, u);
	}
	static int put(const struct timespec64 *ts, user_ptr<struct old_timespec32> u)
	{
		return put_old_timespec32(ts, u);
	}
	static void remember(struct restart_block *restart, user_ptr<struct old_timespec32> rmtp)
	{
		restart->nanosleep.type = rmtp ? TT_COMPAT : TT_NONE;
		restart->nanosleep.compat_rmtp = rmtp;
	}
};

template <class T>
long clock_gettime_as(clockid_t which_clock, user_ptr<T> tp)
{
	struct timespec64 ts;
	int err = do_clock_gettime(which_clock, &ts);
	if (!err && user_time<T>::put(&ts, tp))
		err = -EFAULT;
	return err;
}

// A null record asks only whether the clock exists.
template <class T>
long clock_getres_as(clockid_t which_clock, user_ptr<T> tp)
{
	struct timespec64 ts;
	int err = do_clock_getres(which_clock, &ts);
	if (!err && tp && user_time<T>::put(&ts, tp))
		err = -EFAULT;
	return err;
}

template <class T>
long clock_settime_as(clockid_t which_clock, user_ptr<const T> tp)
{
	const struct k_clock *kc = settable_clock(which_clock);
	if (!kc)
		return -EINVAL;
	struct timespec64 ts;
	if (user_time<T>::get(&ts, tp))
		return -EFAULT;
	return kc->clock_set(which_clock, &ts);
}

template <class T>
long clock_nanosleep_as(clockid_t which_clock, int flags, user_ptr<const T> rqtp, user_ptr<T> rmtp)
{
	int err;
	const struct k_clock *kc = nsleep_clock(which_clock, &err);
	if (!kc)
		return err;
	struct timespec64 t;
	if (user_time<T>::get(&t, rqtp))
		return -EFAULT;
	if (!timespec64_valid(&t))
		return -EINVAL;
	// An absolute sleep has no time left to report.
	if (flags & TIMER_ABSTIME)
		rmtp = {};
	struct restart_block *restart = &current->restart_block;
	restart->fn = do_no_restart_syscall;
	user_time<T>::remember(restart, rmtp);
	return kc->nsleep(which_clock, flags, &t);
}

} // namespace

extern "C" long sys_clock_gettime(clockid_t which_clock, user_ptr<struct __kernel_timespec> tp)
{
	return clock_gettime_as(which_clock, tp);
}

extern "C" long sys_clock_gettime32(clockid_t which_clock, user_ptr<struct old_timespec32> tp)
{
	return clock_gettime_as(which_clock, tp);
}

extern "C" long sys_clock_getres(clockid_t which_clock, user_ptr<struct __kernel_timespec> tp)
{
	return clock_getres_as(which_clock, tp);
}

extern "C" long sys_clock_getres_time32(clockid_t which_clock, user_ptr<struct old_timespec32> tp)
{
	return clock_getres_as(which_clock, tp);
}

extern "C" long sys_clock_settime(clockid_t which_clock, user_ptr<const struct __kernel_timespec> tp)
{
	return clock_settime_as(which_clock, tp);
}

extern "C" long sys_clock_settime32(clockid_t which_clock, user_ptr<const struct old_timespec32> tp)
{
	return clock_settime_as(which_clock, tp);
}

extern "C" long sys_clock_nanosleep(clockid_t which_clock, int flags, user_ptr<const struct __kernel_timespec> rqtp,
				    user_ptr<struct __kernel_timespec> rmtp)
{
	return clock_nanosleep_as(which_clock, flags, rqtp, rmtp);
}

extern "C" long sys_clock_nanosleep_time32(clockid_t which_clock, int flags, user_ptr<const struct old_timespec32> rqtp,
					   user_ptr<struct old_timespec32> rmtp)
{
	return clock_nanosleep_as(which_clock, flags, rqtp, rmtp);
}
