// CPU-time clocks and timers: the clocks of a thread's or a process's
// processor time (clock ids (~pid << 3) | kind, +4 for a thread), timers
// that expire when such a clock reaches a value, queued per thread and
// per process with the earliest expiry of each kind cached, and the tick
// check that fires them and enforces the CPU-time limits (SIGXCPU each
// second past the soft limit, SIGKILL at the hard one).  It also expires
// the profiling and virtual interval timers, and sleeps on a CPU clock.
//
// With nothing armed the tick costs three comparisons against all-ones
// caches and one flag test: the process's run time is summed in atomic
// counters only while a process timer, interval timer or limit needs it.
#include <asm/param.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/irqflags.h>
#include <ovrin/ktime.h>
#include <ovrin/pid.h>
#include <ovrin/posix-timers.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/resource.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/trace_itimer.h>

#include "posix_timers_internal.h"

namespace {

// One tick at 250 Hz.
constexpr u64 TICK_NSEC_250HZ = 4000000;
// The 20th timer looked at in one queue waits for the next tick: a tick
// fires at most 19 timers of a queue.
constexpr unsigned int COLLECT_BATCH_LIMIT = 20;
constexpr u64 NONE = ~0ULL;

enum pid_type clock_pid_type(clockid_t clock)
{
	return cpuclock_perthread(clock) ? PIDTYPE_PID : PIDTYPE_TGID;
}

// The pid a CPU clock measures, or none: a thread clock only of the
// caller's own process, a process clock only of a process leader.
struct pid *pid_for_clock(clockid_t clock, bool gettime)
{
	bool thread = cpuclock_perthread(clock);
	pid_t upid = cpuclock_id(clock);
	if (cpuclock_kind(clock) >= CPUTIME_KIND_MAX)
		return nullptr;
	if (upid == 0)
		return thread ? task_pid(current) : task_tgid(current);
	struct pid *pid = find_vpid(upid);
	if (!pid)
		return nullptr;
	if (thread) {
		struct task_struct *tsk = pid_task(pid, PIDTYPE_PID);
		return tsk && same_thread_group(tsk, current) ? pid : nullptr;
	}
	// A thread's own id reads its process's clock.
	if (gettime && pid == task_pid(current))
		return task_tgid(current);
	return pid_task(pid, PIDTYPE_TGID) ? pid : nullptr;
}

int validate_clock_permissions(clockid_t clock)
{
	rcu_read_lock();
	int ret = pid_for_clock(clock, false) ? 0 : -EINVAL;
	rcu_read_unlock();
	return ret;
}

u64 cpu_timer_getexpires(const struct cpu_timer *ctmr)
{
	return u64(ctmr->node.expires);
}

void cpu_timer_setexpires(struct cpu_timer *ctmr, u64 exp)
{
	ctmr->node.expires = ktime_t(exp);
}

bool cpu_timer_enqueue(struct timerqueue_head *head, struct cpu_timer *ctmr)
{
	ctmr->head = head;
	return timerqueue_add(head, &ctmr->node);
}

void cpu_timer_dequeue(struct cpu_timer *ctmr)
{
	if (ctmr->head) {
		timerqueue_del(ctmr->head, &ctmr->node);
		ctmr->head = nullptr;
	}
}

struct task_struct *cpu_timer_task(const struct k_itimer *timer)
{
	return pid_task(timer->it.cpu.pid, clock_pid_type(timer->it_clock));
}

void store_samples(u64 *samples, u64 stime, u64 utime, u64 rtime)
{
	samples[CPUTIME_KIND_PROF] = stime + utime;
	samples[CPUTIME_KIND_VIRT] = utime;
	samples[CPUTIME_KIND_SCHED] = rtime;
}

void task_sample_cputime(struct task_struct *p, u64 *samples)
{
	store_samples(samples, p->stime, p->utime, p->se.sum_exec_runtime);
}

u64 cpu_clock_sample(unsigned int kind, struct task_struct *p)
{
	switch (kind) {
	case CPUTIME_KIND_SCHED:
		return task_sched_runtime(p);
	case CPUTIME_KIND_PROF:
		return p->utime + p->stime;
	case CPUTIME_KIND_VIRT:
		return p->utime;
	default:
		WARN_ON_ONCE(true);
		return 0;
	}
}

void proc_sample_cputime_atomic(struct task_cputime_atomic *at, u64 *samples)
{
	store_samples(samples, u64(atomic64_read(&at->stime)), u64(atomic64_read(&at->utime)),
		      u64(atomic64_read(&at->sum_exec_runtime)));
}

// Raises a counter to at least sum; it is never lowered.
void __update_gt_cputime(atomic64_t *cputime, u64 sum)
{
	ovrin::irq_save_guard irqs;
	if (u64(atomic64_read(cputime)) < sum)
		atomic64_set(cputime, s64(sum));
}

void thread_group_start_cputime(struct task_struct *tsk, u64 *samples)
{
	struct thread_group_cputimer *cputimer = &tsk->signal->cputimer;
	struct posix_cputimers *pct = &tsk->signal->posix_cputimers;
	if (!READ_ONCE(pct->timers_active)) {
		struct task_cputime sum;
		thread_group_cputime(tsk, &sum);
		__update_gt_cputime(&cputimer->cputime_atomic.utime, sum.utime);
		__update_gt_cputime(&cputimer->cputime_atomic.stime, sum.stime);
		__update_gt_cputime(&cputimer->cputime_atomic.sum_exec_runtime, sum.sum_exec_runtime);
		WRITE_ONCE(pct->timers_active, 1);
	}
	proc_sample_cputime_atomic(&cputimer->cputime_atomic, samples);
}

// A process's clock; start switches the group accounting on, a plain
// read sums the threads without it.
u64 cpu_clock_sample_group(unsigned int kind, struct task_struct *p, bool start)
{
	struct thread_group_cputimer *cputimer = &p->signal->cputimer;
	struct posix_cputimers *pct = &p->signal->posix_cputimers;
	u64 samples[CPUTIME_KIND_MAX];
	if (!READ_ONCE(pct->timers_active)) {
		if (start) {
			thread_group_start_cputime(p, samples);
		} else {
			struct task_cputime ct;
			thread_group_cputime(p, &ct);
			store_samples(samples, ct.stime, ct.utime, ct.sum_exec_runtime);
		}
	} else {
		proc_sample_cputime_atomic(&cputimer->cputime_atomic, samples);
	}
	return samples[kind];
}

int posix_cpu_clock_getres(const clockid_t which_clock, struct timespec64 *tp)
{
	int error = validate_clock_permissions(which_clock);
	if (!error) {
		tp->tv_sec = 0;
		tp->tv_nsec = cpuclock_kind(which_clock) == CPUTIME_KIND_SCHED ? 1 : long(TICK_NSEC_250HZ);
	}
	return error;
}

int posix_cpu_clock_set(const clockid_t clock, const struct timespec64 *)
{
	int error = validate_clock_permissions(clock);
	// CPU time is counted, not set.
	return error ? error : -EPERM;
}

int posix_cpu_clock_get(const clockid_t clock, struct timespec64 *tp)
{
	unsigned int kind = cpuclock_kind(clock);
	rcu_read_lock();
	struct pid *pid = pid_for_clock(clock, true);
	struct task_struct *tsk = pid ? pid_task(pid, clock_pid_type(clock)) : nullptr;
	if (!tsk) {
		rcu_read_unlock();
		return -EINVAL;
	}
	u64 t = cpuclock_perthread(clock) ? cpu_clock_sample(kind, tsk) : cpu_clock_sample_group(kind, tsk, false);
	rcu_read_unlock();
	*tp = ns_to_timespec64(s64(t));
	return 0;
}

int posix_cpu_timer_create(struct k_itimer *new_timer)
{
	rcu_read_lock();
	struct pid *pid = pid_for_clock(new_timer->it_clock, false);
	if (!pid) {
		rcu_read_unlock();
		return -EINVAL;
	}
	new_timer->kclock = &clock_posix_cpu;
	timerqueue_init(&new_timer->it.cpu.node);
	new_timer->it.cpu.head = nullptr;
	INIT_LIST_HEAD(&new_timer->it.cpu.elist);
	new_timer->it.cpu.pid = get_pid(pid);
	rcu_read_unlock();
	return 0;
}

struct posix_cputimer_base *timer_base(struct k_itimer *timer, struct task_struct *tsk)
{
	unsigned int kind = cpuclock_kind(timer->it_clock);
	if (cpuclock_perthread(timer->it_clock))
		return tsk->posix_cputimers.bases + kind;
	return tsk->signal->posix_cputimers.bases + kind;
}

// Queues the timer on its base (the handler lock held) and lowers the
// base's cached earliest expiry.
void arm_timer(struct k_itimer *timer, struct task_struct *p)
{
	struct posix_cputimer_base *base = timer_base(timer, p);
	struct cpu_timer *ctmr = &timer->it.cpu;
	u64 newexp = cpu_timer_getexpires(ctmr);
	if (!cpu_timer_enqueue(&base->tqhead, ctmr))
		return;
	if (newexp < base->nextevt)
		base->nextevt = newexp;
}

// Moves a periodic timer's expiry to the first one after now, counting
// the periods skipped, by doubling and halving steps so that neither a
// long gap costs a loop per period nor the step overflows.
void bump_cpu_timer(struct k_itimer *timer, u64 now)
{
	struct cpu_timer *ctmr = &timer->it.cpu;
	u64 expires = cpu_timer_getexpires(ctmr);
	if (!timer->it_interval || now < expires)
		return;
	u64 incr = u64(timer->it_interval);
	u64 delta = now + incr - expires;
	int i;
	for (i = 0; incr < delta - incr; i++)
		incr <<= 1;
	for (; i >= 0; incr >>= 1, i--) {
		if (delta < incr)
			continue;
		expires += incr;
		timer->it_overrun += 1LL << i;
		delta -= incr;
	}
	cpu_timer_setexpires(ctmr, expires);
}

void posix_cpu_timer_rearm(struct k_itimer *timer)
{
	rcu_read_lock();
	struct task_struct *p = cpu_timer_task(timer);
	unsigned long flags;
	if (p && __lock_task_sighand(p, &flags)) {
		unsigned int kind = cpuclock_kind(timer->it_clock);
		u64 now = cpuclock_perthread(timer->it_clock) ? cpu_clock_sample(kind, p)
							      : cpu_clock_sample_group(kind, p, true);
		bump_cpu_timer(timer, now);
		arm_timer(timer, p);
		spin_unlock_irqrestore(&p->sighand->siglock, flags);
	}
	rcu_read_unlock();
}

// Under the timer's lock.
void cpu_timer_fire(struct k_itimer *timer)
{
	struct cpu_timer *ctmr = &timer->it.cpu;
	if ((timer->it_sigev_notify & ~SIGEV_THREAD_ID) == SIGEV_NONE) {
		cpu_timer_setexpires(ctmr, 0);
	} else if (unlikely(!timer->sigq)) {
		// The sleeper's own timer: wake it.
		wake_up_process(timer->it_process);
		cpu_timer_setexpires(ctmr, 0);
	} else if (!timer->it_interval) {
		posix_timer_event(timer, 0);
		cpu_timer_setexpires(ctmr, 0);
	} else if (posix_timer_event(timer, ++timer->it_requeue_pending)) {
		// Ignored: no dequeue will re-arm it.
		posix_cpu_timer_rearm(timer);
		++timer->it_requeue_pending;
	}
}

int posix_cpu_timer_del(struct k_itimer *timer)
{
	struct cpu_timer *ctmr = &timer->it.cpu;
	int ret = 0;
	rcu_read_lock();
	struct task_struct *p = cpu_timer_task(timer);
	if (p) {
		unsigned long flags;
		if (!__lock_task_sighand(p, &flags)) {
			// Reaped: its exit took the timer off its queue.
			WARN_ON_ONCE(ctmr->head || timerqueue_node_queued(&ctmr->node));
		} else {
			if (ctmr->firing)
				ret = TIMER_RETRY;
			else
				cpu_timer_dequeue(ctmr);
			spin_unlock_irqrestore(&p->sighand->siglock, flags);
		}
	}
	rcu_read_unlock();
	if (!ret) {
		put_pid(ctmr->pid);
		ctmr->pid = nullptr;
	}
	return ret;
}

int posix_cpu_timer_set(struct k_itimer *timer, int timer_flags, struct itimerspec64 *new_setting,
			struct itimerspec64 *old)
{
	unsigned int kind = cpuclock_kind(timer->it_clock);
	bool thread = cpuclock_perthread(timer->it_clock);
	struct cpu_timer *ctmr = &timer->it.cpu;
	int ret = 0;
	rcu_read_lock();
	struct task_struct *p = cpu_timer_task(timer);
	if (!p) {
		rcu_read_unlock();
		return -ESRCH;
	}
	u64 new_expires = u64(timespec64_to_ktime(new_setting->it_value));
	unsigned long flags;
	if (!__lock_task_sighand(p, &flags)) {
		rcu_read_unlock();
		return -ESRCH;
	}
	u64 old_incr = u64(timer->it_interval);
	u64 old_expires = cpu_timer_getexpires(ctmr);
	if (unlikely(ctmr->firing)) {
		// The tick is about to fire it: it must not now.
		ctmr->firing = -1;
		ret = TIMER_RETRY;
	} else {
		cpu_timer_dequeue(ctmr);
	}
	u64 now = thread ? cpu_clock_sample(kind, p) : cpu_clock_sample_group(kind, p, true);
	if (old) {
		if (old_expires == 0) {
			old->it_value = {};
		} else {
			bump_cpu_timer(timer, now);
			old_expires = cpu_timer_getexpires(ctmr);
			if (old_expires > now)
				old->it_value = ns_to_timespec64(s64(old_expires - now));
			else
				old->it_value = {.tv_sec = 0, .tv_nsec = 1};
		}
	}
	if (unlikely(ret)) {
		spin_unlock_irqrestore(&p->sighand->siglock, flags);
	} else {
		if (new_expires != 0 && !(timer_flags & TIMER_ABSTIME))
			new_expires = u64(ktime_add_safe(ktime_t(new_expires), ktime_t(now)));
		cpu_timer_setexpires(ctmr, new_expires);
		if (new_expires != 0 && now < new_expires)
			arm_timer(timer, p);
		spin_unlock_irqrestore(&p->sighand->siglock, flags);

		timer->it_interval = timespec64_to_ktime(new_setting->it_interval);
		timer->it_requeue_pending = (timer->it_requeue_pending + 2) & ~1;
		timer->it_overrun_last = 0;
		timer->it_overrun = -1;
		// Already passed: it fires now, even if the target never runs
		// again.
		if (new_expires != 0 && !(now < new_expires))
			cpu_timer_fire(timer);
	}
	rcu_read_unlock();
	if (old)
		old->it_interval = ns_to_timespec64(s64(old_incr));
	return ret;
}

void posix_cpu_timer_get(struct k_itimer *timer, struct itimerspec64 *itp)
{
	unsigned int kind = cpuclock_kind(timer->it_clock);
	struct cpu_timer *ctmr = &timer->it.cpu;
	rcu_read_lock();
	struct task_struct *p = cpu_timer_task(timer);
	if (!p) {
		rcu_read_unlock();
		return;
	}
	itp->it_interval = ktime_to_timespec64(timer->it_interval);
	u64 expires = cpu_timer_getexpires(ctmr);
	if (expires) {
		u64 now = cpuclock_perthread(timer->it_clock) ? cpu_clock_sample(kind, p)
							      : cpu_clock_sample_group(kind, p, false);
		if (now < expires)
			itp->it_value = ns_to_timespec64(s64(expires - now));
		else
			itp->it_value = {.tv_sec = 0, .tv_nsec = 1};
	}
	rcu_read_unlock();
}

void posix_cpu_timer_wait_running(struct k_itimer *)
{
}

// Takes the expired timers of a queue (at most COLLECT_BATCH_LIMIT - 1)
// onto the firing list; the next expiry, or all ones.
u64 collect_timerqueue(struct timerqueue_head *head, struct list_head *firing, u64 now)
{
	struct timerqueue_node *next;
	unsigned int i = 0;
	while ((next = timerqueue_getnext(head))) {
		struct cpu_timer *ctmr = container_of(next, struct cpu_timer, node);
		u64 expires = cpu_timer_getexpires(ctmr);
		if (++i == COLLECT_BATCH_LIMIT || now < expires)
			return expires;
		ctmr->firing = 1;
		ctmr->handling = current;
		cpu_timer_dequeue(ctmr);
		list_add_tail(&ctmr->elist, firing);
	}
	return NONE;
}

void collect_posix_cputimers(struct posix_cputimers *pct, u64 *samples, struct list_head *firing)
{
	for (unsigned int i = 0; i < CPUTIME_KIND_MAX; i++)
		pct->bases[i].nextevt = collect_timerqueue(&pct->bases[i].tqhead, firing, samples[i]);
}

// Sends a limit's signal to the current process, saying why when fatal
// signals are reported.
bool check_rlimit(u64 time, u64 limit, int signo, bool rt, bool hard)
{
	if (time < limit)
		return false;
	if (print_fatal_signals) {
		pr_info("%s Watchdog Timeout (%s): %s[%d]\n", rt ? "RT" : "CPU", hard ? "hard" : "soft", current->comm,
			task_pid_nr(current));
	}
	__group_send_sig_info(signo, SIG_INFO_KERNEL, current);
	return true;
}

bool expiry_cache_is_inactive(const struct posix_cputimers *pct)
{
	return !(~pct->bases[CPUTIME_KIND_PROF].nextevt | ~pct->bases[CPUTIME_KIND_VIRT].nextevt |
		 ~pct->bases[CPUTIME_KIND_SCHED].nextevt);
}

bool task_cputimers_expired(const u64 *samples, const struct posix_cputimers *pct)
{
	for (unsigned int i = 0; i < CPUTIME_KIND_MAX; i++) {
		if (samples[i] >= pct->bases[i].nextevt)
			return true;
	}
	return false;
}

void check_thread_timers(struct task_struct *tsk, struct list_head *firing)
{
	struct posix_cputimers *pct = &tsk->posix_cputimers;
	if (tsk->policy == SCHED_DEADLINE && tsk->dl.dl_overrun) {
		tsk->dl.dl_overrun = 0;
		__group_send_sig_info(SIGXCPU, SIG_INFO_KERNEL, tsk);
	}
	if (expiry_cache_is_inactive(pct))
		return;
	u64 samples[CPUTIME_KIND_MAX];
	task_sample_cputime(tsk, samples);
	collect_posix_cputimers(pct, samples, firing);

	unsigned long soft = task_rlimit(tsk, RLIMIT_RTTIME);
	if (soft != RLIM_INFINITY) {
		// Real-time run time, in microseconds of ticks.
		u64 rttime = u64(tsk->rt.timeout) * (USEC_PER_SEC / HZ);
		unsigned long hard = rlimit_max(RLIMIT_RTTIME);
		if (hard != RLIM_INFINITY && check_rlimit(rttime, hard, SIGKILL, true, true))
			return;
		if (check_rlimit(rttime, soft, SIGXCPU, true, false))
			tsk->signal->rlim[RLIMIT_RTTIME].rlim_cur = soft + USEC_PER_SEC;
	}
}

void check_cpu_itimer(struct task_struct *tsk, struct cpu_itimer *it, u64 *expires, u64 cur_time, int signo)
{
	if (!it->expires)
		return;
	if (cur_time >= it->expires) {
		if (it->incr)
			it->expires += it->incr;
		else
			it->expires = 0;
		trace_event_unpatched(itimer_expire, signo == SIGPROF ? ITIMER_PROF : ITIMER_VIRTUAL, task_tgid(tsk),
				      static_cast<unsigned long long>(cur_time));
		__group_send_sig_info(signo, SIG_INFO_KERNEL, tsk);
	}
	if (it->expires && it->expires < *expires)
		*expires = it->expires;
}

void check_process_timers(struct task_struct *tsk, struct list_head *firing)
{
	struct signal_struct *const sig = tsk->signal;
	struct posix_cputimers *pct = &sig->posix_cputimers;
	if (!READ_ONCE(pct->timers_active) || pct->expiry_active)
		return;
	pct->expiry_active = 1;
	u64 samples[CPUTIME_KIND_MAX];
	proc_sample_cputime_atomic(&sig->cputimer.cputime_atomic, samples);
	collect_posix_cputimers(pct, samples, firing);
	check_cpu_itimer(tsk, &sig->it[CPUTIME_KIND_PROF], &pct->bases[CPUTIME_KIND_PROF].nextevt,
			 samples[CPUTIME_KIND_PROF], SIGPROF);
	check_cpu_itimer(tsk, &sig->it[CPUTIME_KIND_VIRT], &pct->bases[CPUTIME_KIND_VIRT].nextevt,
			 samples[CPUTIME_KIND_VIRT], SIGVTALRM);

	unsigned long soft = task_rlimit(tsk, RLIMIT_CPU);
	if (soft != RLIM_INFINITY) {
		u64 softns = u64(soft) * NSEC_PER_SEC;
		unsigned long hard = rlimit_max(RLIMIT_CPU);
		u64 ptime = samples[CPUTIME_KIND_PROF];
		if (hard != RLIM_INFINITY && check_rlimit(ptime, u64(hard) * NSEC_PER_SEC, SIGKILL, false, true)) {
			pct->expiry_active = 0;
			return;
		}
		if (check_rlimit(ptime, softns, SIGXCPU, false, false)) {
			// One more second before the next warning.
			sig->rlim[RLIMIT_CPU].rlim_cur = soft + 1;
			softns += NSEC_PER_SEC;
		}
		if (softns < pct->bases[CPUTIME_KIND_PROF].nextevt)
			pct->bases[CPUTIME_KIND_PROF].nextevt = softns;
	}
	if (expiry_cache_is_inactive(pct))
		WRITE_ONCE(pct->timers_active, 0);
	pct->expiry_active = 0;
}

bool fastpath_timer_check(struct task_struct *tsk)
{
	struct posix_cputimers *pct = &tsk->posix_cputimers;
	if (!expiry_cache_is_inactive(pct)) {
		u64 samples[CPUTIME_KIND_MAX];
		task_sample_cputime(tsk, samples);
		if (task_cputimers_expired(samples, pct))
			return true;
	}
	struct signal_struct *sig = tsk->signal;
	pct = &sig->posix_cputimers;
	if (READ_ONCE(pct->timers_active) && !READ_ONCE(pct->expiry_active)) {
		u64 samples[CPUTIME_KIND_MAX];
		proc_sample_cputime_atomic(&sig->cputimer.cputime_atomic, samples);
		if (task_cputimers_expired(samples, pct))
			return true;
	}
	return tsk->policy == SCHED_DEADLINE && tsk->dl.dl_overrun;
}

// Empties a set of queues at exit; the timers live on until deleted.
void cleanup_timers(struct posix_cputimers *pct)
{
	for (struct posix_cputimer_base &base : pct->bases) {
		struct timerqueue_node *node;
		while ((node = timerqueue_getnext(&base.tqhead)))
			cpu_timer_dequeue(container_of(node, struct cpu_timer, node));
	}
}

int do_cpu_nanosleep(const clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	struct k_itimer timer = {};
	timer.it_clock = which_clock;
	timer.it_overrun = -1;
	spin_lock_init(&timer.it_lock);
	int error = posix_cpu_timer_create(&timer);
	timer.it_process = current;
	if (error)
		return error;
	struct itimerspec64 it = {.it_interval = {}, .it_value = *rqtp};
	{
		ovrin::irq_save_guard irqs;
		spin_lock(&timer.it_lock);
		error = posix_cpu_timer_set(&timer, flags, &it, nullptr);
		spin_unlock(&timer.it_lock);
	}
	if (error) {
		put_pid(timer.it.cpu.pid);
		return error;
	}
	unsigned long irqflags = arch_local_irq_save();
	while (!signal_pending(current)) {
		if (cpu_timer_getexpires(&timer.it.cpu) == 0) {
			// Fired: the time is up.
			posix_cpu_timer_del(&timer);
			arch_local_irq_restore(irqflags);
			return 0;
		}
		__set_current_state(TASK_INTERRUPTIBLE);
		arch_local_irq_restore(irqflags);
		schedule();
		irqflags = arch_local_irq_save();
	}
	// Interrupted: disarm, reading what is left.
	u64 expires = cpu_timer_getexpires(&timer.it.cpu);
	struct itimerspec64 zero = {}, left;
	spin_lock(&timer.it_lock);
	while (posix_cpu_timer_set(&timer, 0, &zero, &left) == TIMER_RETRY) {
		spin_unlock(&timer.it_lock);
		arch_local_irq_restore(irqflags);
		irqflags = arch_local_irq_save();
		spin_lock(&timer.it_lock);
	}
	while (posix_cpu_timer_del(&timer) == TIMER_RETRY) {
		spin_unlock(&timer.it_lock);
		arch_local_irq_restore(irqflags);
		irqflags = arch_local_irq_save();
		spin_lock(&timer.it_lock);
	}
	spin_unlock(&timer.it_lock);
	arch_local_irq_restore(irqflags);
	if (left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0)
		return 0;
	struct restart_block *restart = &current->restart_block;
	restart->nanosleep.expires = s64(expires);
	if (restart->nanosleep.type != TT_NONE)
		return nanosleep_copyout(restart, &left.it_value);
	return -ERESTART_RESTARTBLOCK;
}

int posix_cpu_nsleep(const clockid_t which_clock, int flags, const struct timespec64 *rqtp)
{
	// A thread cannot wait for its own CPU time.
	if (cpuclock_perthread(which_clock) &&
	    (cpuclock_id(which_clock) == 0 || cpuclock_id(which_clock) == task_pid_vnr(current)))
		return -EINVAL;
	int error = do_cpu_nanosleep(which_clock, flags, rqtp);
	if (error == -ERESTART_RESTARTBLOCK) {
		if (flags & TIMER_ABSTIME)
			return -ERESTARTNOHAND;
		struct restart_block *restart = &current->restart_block;
		restart->fn = posix_cpu_nsleep_restart;
		restart->nanosleep.clockid = which_clock;
	}
	return error;
}

int process_cpu_clock_getres(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_getres(PROCESS_CLOCK, tp);
}

int process_cpu_clock_get(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_get(PROCESS_CLOCK, tp);
}

int process_cpu_timer_create(struct k_itimer *timer)
{
	timer->it_clock = PROCESS_CLOCK;
	return posix_cpu_timer_create(timer);
}

int process_cpu_nsleep(const clockid_t, int flags, const struct timespec64 *rqtp)
{
	return posix_cpu_nsleep(PROCESS_CLOCK, flags, rqtp);
}

int thread_cpu_clock_getres(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_getres(THREAD_CLOCK, tp);
}

int thread_cpu_clock_get(const clockid_t, struct timespec64 *tp)
{
	return posix_cpu_clock_get(THREAD_CLOCK, tp);
}

int thread_cpu_timer_create(struct k_itimer *timer)
{
	timer->it_clock = THREAD_CLOCK;
	return posix_cpu_timer_create(timer);
}

} // namespace

extern "C" {

const struct k_clock clock_posix_cpu = {
	.clock_getres = posix_cpu_clock_getres,
	.clock_set = posix_cpu_clock_set,
	.clock_get_timespec = posix_cpu_clock_get,
	.timer_create = posix_cpu_timer_create,
	.nsleep = posix_cpu_nsleep,
	.timer_set = posix_cpu_timer_set,
	.timer_del = posix_cpu_timer_del,
	.timer_get = posix_cpu_timer_get,
	.timer_rearm = posix_cpu_timer_rearm,
	.timer_wait_running = posix_cpu_timer_wait_running,
};

const struct k_clock clock_process = {
	.clock_getres = process_cpu_clock_getres,
	.clock_get_timespec = process_cpu_clock_get,
	.timer_create = process_cpu_timer_create,
	.nsleep = process_cpu_nsleep,
};

const struct k_clock clock_thread = {
	.clock_getres = thread_cpu_clock_getres,
	.clock_get_timespec = thread_cpu_clock_get,
	.timer_create = thread_cpu_timer_create,
};

long posix_cpu_nsleep_restart(struct restart_block *restart_block)
{
	clockid_t clockid = restart_block->nanosleep.clockid;
	struct timespec64 t = ns_to_timespec64(restart_block->nanosleep.expires);
	return do_cpu_nanosleep(clockid, TIMER_ABSTIME, &t);
}

void posix_cputimers_group_init(struct posix_cputimers *pct, u64 cpu_limit)
{
	posix_cputimers_init(pct);
	if (cpu_limit != RLIM_INFINITY) {
		pct->bases[CPUTIME_KIND_PROF].nextevt = cpu_limit * NSEC_PER_SEC;
		pct->timers_active = 1;
	}
}

void thread_group_sample_cputime(struct task_struct *tsk, u64 *samples)
{
	struct thread_group_cputimer *cputimer = &tsk->signal->cputimer;
	WARN_ON_ONCE(!tsk->signal->posix_cputimers.timers_active);
	proc_sample_cputime_atomic(&cputimer->cputime_atomic, samples);
}

void set_process_cpu_timer(struct task_struct *tsk, unsigned int clkid, u64 *newval, u64 *oldval)
{
	if (WARN_ON_ONCE(clkid >= CPUTIME_KIND_SCHED))
		return;
	u64 now = cpu_clock_sample_group(clkid, tsk, true);
	if (oldval) {
		// An old absolute expiry reads as what is left, at least a tick.
		if (*oldval) {
			if (*oldval <= now)
				*oldval = TICK_NSEC_250HZ;
			else
				*oldval -= now;
		}
		if (*newval == 0)
			return;
		*newval += now;
	}
	u64 *nextevt = &tsk->signal->posix_cputimers.bases[clkid].nextevt;
	if (*newval < *nextevt)
		*nextevt = *newval;
}

void update_rlimit_cpu(struct task_struct *task, unsigned long rlim_new)
{
	u64 nsecs = u64(rlim_new) * NSEC_PER_SEC;
	ovrin::irq_save_guard irqs;
	set_process_cpu_timer(task, CPUTIME_KIND_PROF, &nsecs, nullptr);
}

void account_group_user_time(struct task_struct *tsk, u64 cputime)
{
	struct signal_struct *sig = tsk->signal;
	if (sig && READ_ONCE(sig->posix_cputimers.timers_active))
		atomic64_add(s64(cputime), &sig->cputimer.cputime_atomic.utime);
}

void account_group_system_time(struct task_struct *tsk, u64 cputime)
{
	struct signal_struct *sig = tsk->signal;
	if (sig && READ_ONCE(sig->posix_cputimers.timers_active))
		atomic64_add(s64(cputime), &sig->cputimer.cputime_atomic.stime);
}

void account_group_exec_runtime(struct task_struct *tsk, u64 ns)
{
	struct signal_struct *sig = tsk->signal;
	if (sig && READ_ONCE(sig->posix_cputimers.timers_active))
		atomic64_add(s64(ns), &sig->cputimer.cputime_atomic.sum_exec_runtime);
}

void posix_cpu_timers_exit(struct task_struct *tsk)
{
	cleanup_timers(&tsk->posix_cputimers);
}

void posix_cpu_timers_exit_group(struct task_struct *tsk)
{
	cleanup_timers(&tsk->signal->posix_cputimers);
}

void run_posix_cpu_timers(void)
{
	struct task_struct *tsk = current;
	// The idle task and a task half made or half gone have nothing here.
	if (!tsk->signal || !tsk->sighand)
		return;
	if (!fastpath_timer_check(tsk))
		return;
	unsigned long flags;
	if (!__lock_task_sighand(tsk, &flags))
		return;
	LIST_HEAD(firing);
	check_thread_timers(tsk, &firing);
	check_process_timers(tsk, &firing);
	spin_unlock_irqrestore(&tsk->sighand->siglock, flags);

	// Each timer is fired under its own lock; a timer_settime that came
	// in between took the expiry over (firing -1).
	struct cpu_timer *ctmr, *next;
	list_for_each_entry_safe(ctmr, next, &firing, elist) {
		struct k_itimer *timer = container_of(ctmr, struct k_itimer, it.cpu);
		spin_lock(&timer->it_lock);
		list_del_init(&ctmr->elist);
		int cpu_firing = ctmr->firing;
		ctmr->firing = 0;
		if (likely(cpu_firing >= 0))
			cpu_timer_fire(timer);
		ctmr->handling = nullptr;
		spin_unlock(&timer->it_lock);
	}
}

} // extern "C"
