// POSIX per-process timers: timer_create, timer_settime, timer_gettime,
// timer_getoverrun and timer_delete, the id hash that finds a process's
// timer, expiry on a high-resolution timer with the signal sent through
// the timer's own queue entry (so that an expiry never allocates), and
// the re-arm when a periodic timer's signal is taken.
//
// A periodic timer whose signal is still queued does not run: the missed
// periods are counted when the signal is taken, so a tiny interval cannot
// flood the system with expiries.
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/ktime.h>
#include <ovrin/pid.h>
#include <ovrin/posix-timers.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/uaccess.h>

#include "posix_timers_internal.h"

extern "C" {
constinit struct kmem_cache *posix_timers_cache;
}

namespace {

constexpr unsigned int TIMER_HASH_BITS = 9;
constinit struct hlist_head posix_timers_hashtable[1 << TIMER_HASH_BITS];
constinit spinlock_t hash_lock = __SPIN_LOCK_UNLOCKED(hash_lock);

// One tick at 250 Hz: the shortest period an ignored timer re-arms with.
constexpr ktime_t TICK_NSEC_250HZ = 4000000;
constexpr s64 OVERRUN_MAX = 0x7fffffff;

unsigned int hash(const struct signal_struct *sig, unsigned int nr)
{
	return (u32(reinterpret_cast<unsigned long>(sig) ^ nr) * 0x61C88647u) >> (32 - TIMER_HASH_BITS);
}

struct k_itimer *__posix_timers_find(struct hlist_head *head, const struct signal_struct *sig, timer_t id)
{
	struct k_itimer *timer;
	hlist_for_each_entry(timer, head, t_hash) {
		if (timer->it_signal == sig && timer->it_id == id)
			return timer;
	}
	return nullptr;
}

// Ids count up per process from 0 and wrap at 2^31, skipping those in use.
int posix_timer_add(struct k_itimer *timer)
{
	struct signal_struct *sig = current->signal;
	for (unsigned long cnt = 0; cnt <= 0x7fffffffUL; cnt++) {
		ovrin::spin_lock_irqsave_guard lock(hash_lock);
		timer_t id = timer_t(sig->next_posix_timer_id);
		sig->next_posix_timer_id = (sig->next_posix_timer_id + 1) & 0x7fffffff;
		struct hlist_head *head = &posix_timers_hashtable[hash(sig, unsigned(id))];
		if (!__posix_timers_find(head, sig, id)) {
			// Hashed under the creator's process until it_signal is set,
			// so that no look-up finds it half made.
			timer->it_signal = sig;
			timer->it_id = id;
			hlist_add_head(&timer->t_hash, head);
			return id;
		}
	}
	return -EAGAIN;
}

void k_itimer_rcu_free(struct callback_head *head)
{
	struct k_itimer *tmr = container_of(head, struct k_itimer, rcu);
	kmem_cache_free(posix_timers_cache, tmr);
}

struct k_itimer *alloc_posix_timer()
{
	auto *tmr = static_cast<struct k_itimer *>(kmem_cache_zalloc(posix_timers_cache, GFP_KERNEL));
	if (!tmr)
		return nullptr;
	tmr->sigq = sigqueue_alloc();
	if (!tmr->sigq) {
		kmem_cache_free(posix_timers_cache, tmr);
		return nullptr;
	}
	memset(&tmr->sigq->info, 0, sizeof tmr->sigq->info);
	spin_lock_init(&tmr->it_lock);
	INIT_LIST_HEAD(&tmr->list);
	return tmr;
}

void posix_timer_unhash(struct k_itimer *tmr)
{
	ovrin::spin_lock_irqsave_guard lock(hash_lock);
	hlist_del_init(&tmr->t_hash);
}

void release_posix_timer(struct k_itimer *tmr, bool hashed)
{
	if (hashed)
		posix_timer_unhash(tmr);
	put_pid(tmr->it_pid);
	sigqueue_free(tmr->sigq);
	call_rcu(&tmr->rcu, k_itimer_rcu_free);
}

// The pid an event's signal goes to, referenced, or null for a bad event.
struct pid *good_sigevent(const sigevent_t *event)
{
	struct pid *pid = task_tgid(current);
	switch (event->sigev_notify) {
	case SIGEV_SIGNAL | SIGEV_THREAD_ID: {
		pid = find_vpid(event->_sigev_un._tid);
		struct task_struct *t = pid_task(pid, PIDTYPE_PID);
		if (!t || !same_thread_group(t, current))
			return nullptr;
		[[fallthrough]];
	}
	case SIGEV_SIGNAL:
	case SIGEV_THREAD:
		if (event->sigev_signo <= 0 || event->sigev_signo > _NSIG)
			return nullptr;
		[[fallthrough]];
	case SIGEV_NONE:
		return get_pid(pid);
	default:
		return nullptr;
	}
}

int do_timer_create(clockid_t which_clock, const sigevent_t *event, user_ptr<timer_t> created_timer_id)
{
	const struct k_clock *kc = clockid_to_kclock(which_clock);
	if (!kc)
		return -EINVAL;
	if (!kc->timer_create)
		return -EOPNOTSUPP;
	struct k_itimer *new_timer = alloc_posix_timer();
	if (!new_timer)
		return -EAGAIN;
	int new_timer_id = posix_timer_add(new_timer);
	if (new_timer_id < 0) {
		release_posix_timer(new_timer, false);
		return new_timer_id;
	}
	new_timer->it_clock = which_clock;
	new_timer->kclock = kc;
	new_timer->it_overrun = -1;

	kernel_siginfo_t *info = &new_timer->sigq->info;
	if (event) {
		rcu_read_lock();
		new_timer->it_pid = good_sigevent(event);
		rcu_read_unlock();
		if (!new_timer->it_pid) {
			release_posix_timer(new_timer, true);
			return -EINVAL;
		}
		new_timer->it_sigev_notify = event->sigev_notify;
		info->si_signo = event->sigev_signo;
		info->si_value = event->sigev_value;
	} else {
		new_timer->it_sigev_notify = SIGEV_SIGNAL;
		info->si_signo = SIGALRM;
		info->si_value.sival_int = new_timer->it_id;
		new_timer->it_pid = get_pid(task_tgid(current));
	}
	info->si_tid = new_timer->it_id;
	info->si_code = SI_TIMER;

	int error = 0;
	if (copy_to_user(created_timer_id, &new_timer_id, sizeof new_timer_id))
		error = -EFAULT;
	else
		error = kc->timer_create(new_timer);
	if (error) {
		release_posix_timer(new_timer, true);
		return error;
	}

	ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
	// Reachable by look-ups from here on.
	WRITE_ONCE(new_timer->it_signal, current->signal);
	list_add(&new_timer->list, &current->signal->posix_timers);
	return 0;
}

// The caller's timer with that id, locked (interrupts off, the previous
// state in *flags), or null.
struct k_itimer *__lock_timer(timer_t timer_id, unsigned long *flags)
{
	if (timer_id < 0)
		return nullptr;
	struct signal_struct *sig = current->signal;
	rcu_read_lock();
	struct k_itimer *timr =
		__posix_timers_find(&posix_timers_hashtable[hash(sig, unsigned(timer_id))], sig, timer_id);
	if (timr) {
		spin_lock_irqsave(&timr->it_lock, *flags);
		if (timr->it_signal == sig && !list_empty(&timr->list)) {
			rcu_read_unlock();
			return timr;
		}
		spin_unlock_irqrestore(&timr->it_lock, *flags);
	}
	rcu_read_unlock();
	return nullptr;
}

void unlock_timer(struct k_itimer *timr, unsigned long flags)
{
	spin_unlock_irqrestore(&timr->it_lock, flags);
}

// Unlocks, waits for a running expiry and locks the timer again; it may
// have gone meanwhile.
struct k_itimer *timer_wait_running(struct k_itimer *timer, unsigned long *flags)
{
	const struct k_clock *kc = READ_ONCE(timer->kclock);
	timer_t timer_id = READ_ONCE(timer->it_id);
	rcu_read_lock();
	unlock_timer(timer, *flags);
	if (!WARN_ON_ONCE(!kc->timer_wait_running))
		kc->timer_wait_running(timer);
	rcu_read_unlock();
	return __lock_timer(timer_id, flags);
}

int do_timer_gettime(timer_t timer_id, struct itimerspec64 *setting)
{
	*setting = {};
	unsigned long flags;
	struct k_itimer *timr = __lock_timer(timer_id, &flags);
	if (!timr)
		return -EINVAL;
	int ret = 0;
	const struct k_clock *kc = timr->kclock;
	if (WARN_ON_ONCE(!kc || !kc->timer_get))
		ret = -EINVAL;
	else
		kc->timer_get(timr, setting);
	unlock_timer(timr, flags);
	return ret;
}

int do_timer_settime(timer_t timer_id, int tmr_flags, struct itimerspec64 *new_spec64, struct itimerspec64 *old_spec64)
{
	if (!timespec64_valid(&new_spec64->it_interval) || !timespec64_valid(&new_spec64->it_value))
		return -EINVAL;
	if (old_spec64)
		*old_spec64 = {};
	unsigned long flags;
	struct k_itimer *timr = __lock_timer(timer_id, &flags);
	for (;;) {
		if (!timr)
			return -EINVAL;
		const struct k_clock *kc = timr->kclock;
		int error;
		if (WARN_ON_ONCE(!kc || !kc->timer_set))
			error = -EINVAL;
		else
			error = kc->timer_set(timr, tmr_flags, new_spec64, old_spec64);
		if (error != TIMER_RETRY) {
			unlock_timer(timr, flags);
			return error;
		}
		// The old setting was read on the first attempt.
		old_spec64 = nullptr;
		timr = timer_wait_running(timr, &flags);
	}
}

int timer_delete_hook(struct k_itimer *timer)
{
	const struct k_clock *kc = timer->kclock;
	if (WARN_ON_ONCE(!kc || !kc->timer_del))
		return -EINVAL;
	return kc->timer_del(timer);
}

// The timer is locked and its deletion succeeded: no look-up finds it
// any more.
void posix_timer_unlink(struct k_itimer *timer)
{
	{
		ovrin::spin_lock_irqsave_guard lock(current->sighand->siglock);
		list_del_init(&timer->list);
	}
	WRITE_ONCE(timer->it_signal, nullptr);
}

} // namespace

extern "C" int __init init_posix_timers(void)
{
	posix_timers_cache = kmem_cache_create("posix_timers_cache", sizeof(struct k_itimer), 0, SLAB_PANIC, nullptr);
	return 0;
}
device_initcall(init_posix_timers);

extern "C" int posix_timer_event(struct k_itimer *timr, int si_private)
{
	timr->sigq->info.si_sys_private = si_private;
	enum pid_type type = (timr->it_sigev_notify & SIGEV_THREAD_ID) ? PIDTYPE_PID : PIDTYPE_TGID;
	int ret = send_sigqueue(timr->sigq, timr->it_pid, type);
	// Only an ignored signal counts as not sent.
	return ret > 0;
}

extern "C" enum hrtimer_restart posix_timer_fn(struct hrtimer *timer)
{
	struct k_itimer *timr = container_of(timer, struct k_itimer, it.real.timer);
	enum hrtimer_restart ret = HRTIMER_NORESTART;
	ovrin::spin_lock_irqsave_guard lock(timr->it_lock);
	timr->it_active = 0;
	int si_private = 0;
	if (timr->it_interval != 0)
		si_private = ++timr->it_requeue_pending;
	if (posix_timer_event(timr, si_private) && timr->it_interval != 0) {
		// Ignored: no dequeue will re-arm it, so it runs on here, at
		// most once a tick.
		ktime_t now = hrtimer_cb_get_time(timer);
		if (timr->it_interval < TICK_NSEC_250HZ)
			now += TICK_NSEC_250HZ;
		timr->it_overrun += s64(hrtimer_forward(timer, now, timr->it_interval));
		ret = HRTIMER_RESTART;
		++timr->it_requeue_pending;
		timr->it_active = 1;
	}
	return ret;
}

extern "C" void posixtimer_rearm(struct siginfo *info)
{
	unsigned long flags;
	struct k_itimer *timr = __lock_timer(info->si_tid, &flags);
	if (!timr)
		return;
	if (timr->it_interval && timr->it_requeue_pending == info->si_sys_private) {
		timr->kclock->timer_rearm(timr);
		timr->it_active = 1;
		timr->it_overrun_last = timr->it_overrun;
		timr->it_overrun = -1;
		++timr->it_requeue_pending;
		s64 overrun = timr->it_overrun_last + s64(info->si_overrun);
		info->si_overrun = int(overrun > OVERRUN_MAX ? OVERRUN_MAX : overrun);
	}
	unlock_timer(timr, flags);
}

extern "C" int common_timer_create(struct k_itimer *new_timer)
{
	hrtimer_init(&new_timer->it.real.timer, new_timer->it_clock, HRTIMER_MODE_ABS);
	return 0;
}

extern "C" void common_hrtimer_rearm(struct k_itimer *timr)
{
	struct hrtimer *timer = &timr->it.real.timer;
	timr->it_overrun += s64(hrtimer_forward(timer, hrtimer_cb_get_time(timer), timr->it_interval));
	hrtimer_start_expires(timer, HRTIMER_MODE_ABS);
}

extern "C" s64 common_hrtimer_forward(struct k_itimer *timr, ktime_t now)
{
	return s64(hrtimer_forward(&timr->it.real.timer, now, timr->it_interval));
}

extern "C" ktime_t common_hrtimer_remaining(struct k_itimer *timr, ktime_t now)
{
	return hrtimer_get_expires(&timr->it.real.timer) - now;
}

extern "C" int common_hrtimer_try_to_cancel(struct k_itimer *timr)
{
	return hrtimer_try_to_cancel(&timr->it.real.timer);
}

extern "C" void common_timer_wait_running(struct k_itimer *)
{
}

extern "C" void common_timer_get(struct k_itimer *timr, struct itimerspec64 *cur_setting)
{
	const struct k_clock *kc = timr->kclock;
	bool sig_none = timr->it_sigev_notify == SIGEV_NONE;
	ktime_t iv = timr->it_interval;
	if (iv)
		cur_setting->it_interval = ktime_to_timespec64(iv);
	else if (!timr->it_active && !sig_none)
		return;
	ktime_t now = kc->clock_get_ktime(timr->it_clock);
	// A periodic timer whose signal is queued, or that sends none, is
	// moved past now to read what is left of the current period.
	if (iv && ((timr->it_requeue_pending & 1) || sig_none))
		timr->it_overrun += kc->timer_forward(timr, now);
	ktime_t remaining = kc->timer_remaining(timr, now);
	if (remaining <= 0) {
		// An expiry that has passed but not fired yet is still armed.
		if (!sig_none)
			cur_setting->it_value.tv_nsec = 1;
	} else {
		cur_setting->it_value = ktime_to_timespec64(remaining);
	}
}

extern "C" void common_hrtimer_arm(struct k_itimer *timr, ktime_t expires, bool absolute, bool sigev_none)
{
	struct hrtimer *timer = &timr->it.real.timer;
	// A relative real-time timer runs on the monotonic clock, so that
	// setting the clock does not move it.
	if (timr->it_clock == CLOCK_REALTIME)
		timr->kclock = absolute ? &clock_realtime : &clock_monotonic;
	hrtimer_init(timer, timr->it_clock, absolute ? HRTIMER_MODE_ABS : HRTIMER_MODE_REL);
	timer->function = posix_timer_fn;
	if (!absolute)
		expires = ktime_add_safe(expires, timer->base->get_time());
	hrtimer_set_expires(timer, expires);
	if (!sigev_none)
		hrtimer_start_expires(timer, HRTIMER_MODE_ABS);
}

extern "C" int common_timer_set(struct k_itimer *timr, int flags, struct itimerspec64 *new_setting,
				struct itimerspec64 *old_setting)
{
	const struct k_clock *kc = timr->kclock;
	if (old_setting)
		common_timer_get(timr, old_setting);
	// A running expiry must not re-arm what is being replaced.
	timr->it_interval = 0;
	if (kc->timer_try_to_cancel(timr) < 0)
		return TIMER_RETRY;
	timr->it_active = 0;
	// A new generation: a signal still queued from the old setting is
	// delivered but does not re-arm.
	timr->it_requeue_pending = (timr->it_requeue_pending + 2) & ~1;
	timr->it_overrun_last = 0;
	if (!new_setting->it_value.tv_sec && !new_setting->it_value.tv_nsec) {
		// Disarmed as when made: a timer without a signal, whose state
		// is read from its expiry, has none left.
		if (kc == &alarm_clock)
			timr->it.alarm.alarmtimer.node.expires = 0;
		else
			hrtimer_set_expires(&timr->it.real.timer, 0);
		return 0;
	}
	timr->it_interval = timespec64_to_ktime(new_setting->it_interval);
	ktime_t expires = timespec64_to_ktime(new_setting->it_value);
	bool sigev_none = timr->it_sigev_notify == SIGEV_NONE;
	kc->timer_arm(timr, expires, flags & TIMER_ABSTIME, sigev_none);
	timr->it_active = !sigev_none;
	return 0;
}

extern "C" int common_timer_del(struct k_itimer *timer)
{
	const struct k_clock *kc = timer->kclock;
	timer->it_interval = 0;
	if (kc->timer_try_to_cancel(timer) < 0)
		return TIMER_RETRY;
	timer->it_active = 0;
	return 0;
}

extern "C" void exit_itimers(struct task_struct *tsk)
{
	struct signal_struct *sig = tsk->signal;
	if (list_empty(&sig->posix_timers))
		return;
	LIST_HEAD(timers);
	{
		// A reader of the process's timers sees none from here on.
		ovrin::spin_lock_irqsave_guard lock(tsk->sighand->siglock);
		list_replace_init(&sig->posix_timers, &timers);
	}
	while (!list_empty(&timers)) {
		struct k_itimer *timer = list_first_entry(&timers, struct k_itimer, list);
		unsigned long flags;
		spin_lock_irqsave(&timer->it_lock, flags);
		while (timer_delete_hook(timer) == TIMER_RETRY) {
			// Only this process reaches the timer: it cannot go meanwhile.
			const struct k_clock *kc = timer->kclock;
			spin_unlock_irqrestore(&timer->it_lock, flags);
			kc->timer_wait_running(timer);
			spin_lock_irqsave(&timer->it_lock, flags);
		}
		list_del_init(&timer->list);
		WRITE_ONCE(timer->it_signal, nullptr);
		spin_unlock_irqrestore(&timer->it_lock, flags);
		release_posix_timer(timer, true);
	}
}

extern "C" long sys_timer_create(clockid_t which_clock, user_ptr<struct sigevent> timer_event_spec,
				 user_ptr<timer_t> created_timer_id)
{
	if (timer_event_spec) {
		sigevent_t event;
		if (copy_from_user(&event, timer_event_spec, sizeof event))
			return -EFAULT;
		return do_timer_create(which_clock, &event, created_timer_id);
	}
	return do_timer_create(which_clock, nullptr, created_timer_id);
}

namespace {

// The calls with 64-bit and with 32-bit time differ only in the record.
template <class Rec, int (*put)(const struct itimerspec64 *, user_ptr<Rec>)>
long timer_gettime_of(timer_t timer_id, user_ptr<Rec> setting)
{
	struct itimerspec64 cur_setting;
	int ret = do_timer_gettime(timer_id, &cur_setting);
	if (!ret && put(&cur_setting, setting))
		ret = -EFAULT;
	return ret;
}

template <class Rec, int (*get)(struct itimerspec64 *, user_ptr<const Rec>),
	  int (*put)(const struct itimerspec64 *, user_ptr<Rec>)>
long timer_settime_of(timer_t timer_id, int flags, user_ptr<const Rec> new_setting, user_ptr<Rec> old_setting)
{
	if (!new_setting)
		return -EINVAL;
	struct itimerspec64 new_spec, old_spec;
	if (get(&new_spec, new_setting))
		return -EFAULT;
	int error = do_timer_settime(timer_id, flags, &new_spec, old_setting ? &old_spec : nullptr);
	if (!error && old_setting && put(&old_spec, old_setting))
		error = -EFAULT;
	return error;
}

} // namespace

extern "C" long sys_timer_gettime(timer_t timer_id, user_ptr<struct __kernel_itimerspec> setting)
{
	return timer_gettime_of<struct __kernel_itimerspec, put_itimerspec64>(timer_id, setting);
}

extern "C" long sys_timer_gettime32(timer_t timer_id, user_ptr<struct old_itimerspec32> setting)
{
	return timer_gettime_of<struct old_itimerspec32, put_old_itimerspec32>(timer_id, setting);
}

extern "C" long sys_timer_getoverrun(timer_t timer_id)
{
	unsigned long flags;
	struct k_itimer *timr = __lock_timer(timer_id, &flags);
	if (!timr)
		return -EINVAL;
	s64 overrun = timr->it_overrun_last;
	unlock_timer(timr, flags);
	return long(overrun > OVERRUN_MAX ? OVERRUN_MAX : overrun);
}

extern "C" long sys_timer_settime(timer_t timer_id, int flags, user_ptr<const struct __kernel_itimerspec> new_setting,
				  user_ptr<struct __kernel_itimerspec> old_setting)
{
	return timer_settime_of<struct __kernel_itimerspec, get_itimerspec64, put_itimerspec64>(
		timer_id, flags, new_setting, old_setting);
}

extern "C" long sys_timer_settime32(timer_t timer_id, int flags, user_ptr<const struct old_itimerspec32> new_setting,
				    user_ptr<struct old_itimerspec32> old_setting)
{
	return timer_settime_of<struct old_itimerspec32, get_old_itimerspec32, put_old_itimerspec32>(
		timer_id, flags, new_setting, old_setting);
}

extern "C" long sys_timer_delete(timer_t timer_id)
{
	unsigned long flags;
	struct k_itimer *timer = __lock_timer(timer_id, &flags);
	for (;;) {
		if (!timer)
			return -EINVAL;
		int ret = timer_delete_hook(timer);
		if (ret != TIMER_RETRY) {
			if (ret) {
				unlock_timer(timer, flags);
				return ret;
			}
			break;
		}
		timer = timer_wait_running(timer, &flags);
	}
	posix_timer_unlink(timer);
	unlock_timer(timer, flags);
	release_posix_timer(timer, true);
	return 0;
}
