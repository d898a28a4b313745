// The three interval timers of a process (getitimer, setitimer):
// ITIMER_REAL on a monotonic hrtimer that sends SIGALRM and, when
// periodic, runs again once the signal is taken; ITIMER_VIRTUAL and
// ITIMER_PROF as CPU-time expiries that the CPU-time timer code checks
// at every tick (kernel/time/posix_cpu_timers.cpp).
//
// A process's timers are read and changed with interrupts off, which
// orders them against the expiry, the tick and the signal dequeue on
// this single processor.
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/irqflags.h>
#include <ovrin/ktime.h>
#include <ovrin/posix-timers.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/trace_itimer.h>
#include <ovrin/uaccess.h>
#include <uapi/ovrin/time.h>

namespace {

// One tick at 250 Hz: what an expired CPU-time timer that has not fired
// yet reads, and what a new one is pushed back by.
constexpr u64 CPU_ITIMER_TICK_NS = 4000000;

// The CPU-time sample a timer of this kind counts: [0] user plus system
// time, [1] user time.
u64 cpu_itimer_sample(struct task_struct *tsk, unsigned int kind)
{
	struct task_cputime t;
	thread_group_cputime(tsk, &t);
	return kind == 0 ? t.utime + t.stime : t.utime;
}

// An armed real timer never reads as disarmed: a passed expiry that has
// not run yet is a microsecond away.
struct timespec64 itimer_get_remtime(const struct hrtimer *timer)
{
	ktime_t rem = __hrtimer_get_remaining(timer, true);
	if (hrtimer_active(timer)) {
		if (rem <= 0)
			rem = NSEC_PER_USEC;
	} else {
		rem = 0;
	}
	return ktime_to_timespec64(rem);
}

void get_cpu_itimer(struct task_struct *tsk, unsigned int kind, struct itimerspec64 *value)
{
	u64 sample = cpu_itimer_sample(tsk, kind);
	u64 val, interval;
	{
		ovrin::irq_save_guard irqs;
		struct cpu_itimer *it = &tsk->signal->it[kind];
		val = it->expires;
		interval = it->incr;
	}
	if (val)
		val = val < sample ? CPU_ITIMER_TICK_NS : val - sample;
	value->it_value = ns_to_timespec64(s64(val));
	value->it_interval = ns_to_timespec64(s64(interval));
}

int do_getitimer(int which, struct itimerspec64 *value)
{
	struct task_struct *tsk = current;
	switch (which) {
	case ITIMER_REAL: {
		ovrin::irq_save_guard irqs;
		value->it_value = itimer_get_remtime(&tsk->signal->real_timer);
		value->it_interval = ktime_to_timespec64(tsk->signal->it_real_incr);
		return 0;
	}
	case ITIMER_VIRTUAL:
		get_cpu_itimer(tsk, 1, value);
		return 0;
	case ITIMER_PROF:
		get_cpu_itimer(tsk, 0, value);
		return 0;
	default:
		return -EINVAL;
	}
}

int put_itimerval(user_ptr<struct __kernel_old_itimerval> o, const struct itimerspec64 *i)
{
	struct __kernel_old_itimerval v = {
		.it_interval = {.tv_sec = long(i->it_interval.tv_sec), .tv_usec = i->it_interval.tv_nsec / 1000},
		.it_value = {.tv_sec = long(i->it_value.tv_sec), .tv_usec = i->it_value.tv_nsec / 1000},
	};
	return copy_to_user(o, &v, sizeof v) ? -EFAULT : 0;
}

bool itimerval_part_valid(const struct __kernel_old_timeval *tv)
{
	return tv->tv_sec >= 0 && tv->tv_usec >= 0 && tv->tv_usec < long(USEC_PER_SEC);
}

int get_itimerval(struct itimerspec64 *o, user_ptr<const struct __kernel_old_itimerval> i)
{
	struct __kernel_old_itimerval v;
	if (copy_from_user(&v, i, sizeof v))
		return -EFAULT;
	if (!itimerval_part_valid(&v.it_value) || !itimerval_part_valid(&v.it_interval))
		return -EINVAL;
	o->it_interval = {.tv_sec = v.it_interval.tv_sec, .tv_nsec = v.it_interval.tv_usec * long(NSEC_PER_USEC)};
	o->it_value = {.tv_sec = v.it_value.tv_sec, .tv_nsec = v.it_value.tv_usec * long(NSEC_PER_USEC)};
	return 0;
}

void set_real_itimer(struct signal_struct *sig, const struct itimerspec64 *value, struct itimerspec64 *ovalue)
{
	struct hrtimer *timer = &sig->real_timer;
	for (;;) {
		ovrin::irq_save_guard irqs;
		if (ovalue) {
			ovalue->it_value = itimer_get_remtime(timer);
			ovalue->it_interval = ktime_to_timespec64(sig->it_real_incr);
		}
		// An expiry in progress would overwrite what we set: let it end.
		if (hrtimer_try_to_cancel(timer) < 0)
			continue;
		trace_event_unpatched(itimer_state, ITIMER_REAL, value, 0ULL);
		ktime_t expires = timespec64_to_ktime(value->it_value);
		if (expires != 0) {
			sig->it_real_incr = timespec64_to_ktime(value->it_interval);
			hrtimer_start(timer, expires, HRTIMER_MODE_REL);
		} else {
			sig->it_real_incr = 0;
		}
		return;
	}
}

void set_cpu_itimer(struct task_struct *tsk, unsigned int kind, const struct itimerspec64 *value,
		    struct itimerspec64 *ovalue)
{
	u64 nval = u64(timespec64_to_ktime(value->it_value));
	u64 ninterval = u64(timespec64_to_ktime(value->it_interval));
	u64 sample = cpu_itimer_sample(tsk, kind);
	u64 oval, ointerval;
	{
		ovrin::irq_save_guard irqs;
		struct cpu_itimer *it = &tsk->signal->it[kind];
		oval = it->expires;
		ointerval = it->incr;
		// A new expiry counts from now and a tick later, as the tick is
		// what checks it; an old one reads as what is left, at least a
		// tick.
		if (nval)
			nval = ktime_add_safe(ktime_t(nval + CPU_ITIMER_TICK_NS), ktime_t(sample));
		if (oval)
			oval = oval <= sample ? CPU_ITIMER_TICK_NS : oval - sample;
		it->expires = nval;
		it->incr = ninterval;
		trace_event_unpatched(itimer_state, kind ? ITIMER_VIRTUAL : ITIMER_PROF, value,
				      static_cast<unsigned long long>(nval));
		// The tick checks it from now on.
		if (nval)
			set_process_cpu_timer(tsk, kind, &nval, nullptr);
	}
	if (ovalue) {
		ovalue->it_value = ns_to_timespec64(s64(oval));
		ovalue->it_interval = ns_to_timespec64(s64(ointerval));
	}
}

int do_setitimer(int which, const struct itimerspec64 *value, struct itimerspec64 *ovalue)
{
	struct task_struct *tsk = current;
	switch (which) {
	case ITIMER_REAL:
		set_real_itimer(tsk->signal, value, ovalue);
		return 0;
	case ITIMER_VIRTUAL:
		set_cpu_itimer(tsk, 1, value, ovalue);
		return 0;
	case ITIMER_PROF:
		set_cpu_itimer(tsk, 0, value, ovalue);
		return 0;
	default:
		return -EINVAL;
	}
}

} // namespace

extern "C" enum hrtimer_restart it_real_fn(struct hrtimer *timer)
{
	struct signal_struct *sig = container_of(timer, struct signal_struct, real_timer);
	trace_event_unpatched(itimer_expire, ITIMER_REAL, sig->pids[PIDTYPE_TGID], 0ULL);
	kill_pid_info(SIGALRM, SIG_INFO_KERNEL, sig->pids[PIDTYPE_TGID]);
	return HRTIMER_NORESTART;
}

extern "C" void itimer_real_rearm(struct signal_struct *sig)
{
	struct hrtimer *tmr = &sig->real_timer;
	if (!hrtimer_is_queued(tmr) && sig->it_real_incr != 0) {
		hrtimer_forward(tmr, tmr->base->get_time(), sig->it_real_incr);
		hrtimer_start_expires(tmr, HRTIMER_MODE_ABS);
	}
}

extern "C" long sys_getitimer(int which, user_ptr<struct __kernel_old_itimerval> value)
{
	struct itimerspec64 get = {};
	int error = do_getitimer(which, &get);
	if (!error)
		error = put_itimerval(value, &get);
	return error;
}

extern "C" long sys_setitimer(int which, user_ptr<const struct __kernel_old_itimerval> value,
			      user_ptr<struct __kernel_old_itimerval> ovalue)
{
	struct itimerspec64 set = {}, get = {};
	if (value) {
		int error = get_itimerval(&set, value);
		if (error)
			return error;
	} else {
		char comm[16];
		pr_warn_once("%s calls setitimer() with new_value NULL pointer. Misfeature support will be removed\n",
			     __get_task_comm(comm, sizeof comm, current));
	}
	int error = do_setitimer(which, &set, ovalue ? &get : nullptr);
	if (error || !ovalue)
		return error;
	return put_itimerval(ovalue, &get);
}
