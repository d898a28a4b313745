// Scheduling policy calls: reading and changing a task's policy,
// priority, nice value and affinity, yielding, and the task dump.  Every
// change goes through __sched_setscheduler, which checks the request and
// the caller's rights, admits deadline bandwidth and moves the task
// between classes under the run-queue lock.
#include "sched.h"

#include <asm/traps.h>
#include <ovrin/cpumask.h>
#include <ovrin/cred.h>
#include <ovrin/errno.h>
#include <ovrin/jiffies.h>
#include <ovrin/nmi.h>
#include <ovrin/pid.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/resource.h>
#include <ovrin/rtmutex.h>
#include <ovrin/sched_debug.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/spinlock.h>
#include <ovrin/syscalls.h>
#include <ovrin/task.h>
#include <ovrin/time.h>
#include <ovrin/uaccess.h>

#include <uapi/ovrin/sched.h>

namespace {

constexpr u64 SCHED_FLAG_SUGOV = 0x10000000;
constexpr int SETPARAM_POLICY = -1;
constexpr unsigned int MAX_USER_RT_PRIO = 100;
// The largest record a caller may claim to know (a page).
constexpr u32 ATTR_SIZE_MAX = 4096;

bool valid_policy(int policy)
{
	return policy == SCHED_NORMAL || policy == SCHED_FIFO || policy == SCHED_RR || policy == SCHED_BATCH ||
	       policy == SCHED_IDLE || policy == SCHED_DEADLINE;
}

bool check_same_owner(struct task_struct *p)
{
	const struct cred *cred = current_cred();
	const struct cred *pcred = READ_ONCE(p->real_cred);
	return uid_eq(cred->euid, pcred->euid) || uid_eq(cred->euid, pcred->uid);
}

int normal_prio_of(struct task_struct *p)
{
	if (task_has_dl_policy(p))
		return MAX_DL_PRIO - 1;
	if (task_has_rt_policy(p))
		return MAX_RT_PRIO - 1 - static_cast<int>(p->rt_priority);
	return p->static_prio;
}

// The rules for an unprivileged caller (no CAP_SYS_NICE).
int check_user_rights(struct task_struct *p, const struct sched_attr *attr, int policy, bool reset_on_fork)
{
	if (capable(CAP_SYS_NICE))
		return 0;
	unsigned int upolicy = static_cast<unsigned int>(policy);
	if (fair_policy(upolicy) && attr->sched_nice < task_nice(p) && !can_nice(p, attr->sched_nice))
		return -EPERM;
	if (rt_policy(upolicy)) {
		unsigned long rlim = task_rlimit(p, RLIMIT_RTPRIO);
		if (upolicy != p->policy && !rlim)
			return -EPERM;
		if (attr->sched_priority > p->rt_priority && attr->sched_priority > rlim)
			return -EPERM;
	}
	if (dl_policy(upolicy))
		return -EPERM;
	if (idle_policy(p->policy) && !idle_policy(upolicy) && !can_nice(p, task_nice(p)))
		return -EPERM;
	if (!check_same_owner(p))
		return -EPERM;
	if (p->sched_reset_on_fork && !reset_on_fork)
		return -EPERM;
	return 0;
}

// The entity p runs on in the deadline class while donor (or none) lends
// it its priority: what the donor runs on, when p has no reservation of its
// own or the donor is due sooner; else its own.
struct sched_dl_entity *dl_entity_for(struct task_struct *p, struct task_struct *donor)
{
	if (donor && dl_prio(donor->prio) &&
	    (!dl_prio(p->normal_prio) || dl_time_before(donor->dl.deadline, p->dl.deadline)))
		return donor->dl.pi_se;
	return &p->dl;
}

void set_params(struct task_struct *p, const struct sched_attr *attr)
{
	int policy = static_cast<int>(attr->sched_policy);
	if (policy == SETPARAM_POLICY)
		policy = static_cast<int>(p->policy);
	p->policy = static_cast<unsigned int>(policy);
	if (dl_policy(p->policy))
		__setparam_dl(p, attr);
	else if (fair_policy(p->policy))
		p->static_prio = NICE_TO_PRIO(attr->sched_nice);
	p->rt_priority = attr->sched_priority;
	p->normal_prio = normal_prio_of(p);
	set_load_weight(p);
}

// pi: the task may hold real-time mutexes, so it keeps what its donor
// lends it and its lock chain hears of the change.
int __sched_setscheduler(struct task_struct *p, const struct sched_attr *attr, bool user, bool pi)
{
	int oldpolicy = -1, policy;
	bool reset_on_fork;

	BUG_ON(pi && in_interrupt());

recheck:
	policy = static_cast<int>(attr->sched_policy);
	if (policy < 0) {
		reset_on_fork = p->sched_reset_on_fork;
		policy = oldpolicy = static_cast<int>(p->policy);
	} else {
		reset_on_fork = attr->sched_flags & SCHED_FLAG_RESET_ON_FORK;
		if (!valid_policy(policy))
			return -EINVAL;
	}
	if (attr->sched_flags & ~(SCHED_FLAG_ALL | SCHED_FLAG_SUGOV))
		return -EINVAL;
	if (attr->sched_priority > MAX_RT_PRIO - 1)
		return -EINVAL;
	unsigned int upolicy = static_cast<unsigned int>(policy);
	if (dl_policy(upolicy) && !__checkparam_dl(attr))
		return -EINVAL;
	if (rt_policy(upolicy) != (attr->sched_priority != 0))
		return -EINVAL;

	if (user) {
		int err = check_user_rights(p, attr, policy, reset_on_fork);
		if (err)
			return err;
		if (attr->sched_flags & SCHED_FLAG_SUGOV)
			return -EINVAL;
		err = security_task_setscheduler(p);
		if (err)
			return err;
	}
	if (attr->sched_flags & SCHED_FLAG_UTIL_CLAMP)
		return -EOPNOTSUPP;

	struct rq_flags rf;
	struct rq *rq = task_rq_lock(p, &rf);
	update_rq_clock(rq);

	if (rq->stop == p) {
		task_rq_unlock(rq, p, &rf);
		return -EINVAL;
	}
	if (upolicy == p->policy) {
		bool same = true;
		if (fair_policy(upolicy) && attr->sched_nice != task_nice(p))
			same = false;
		if (rt_policy(upolicy) && attr->sched_priority != p->rt_priority)
			same = false;
		if (dl_policy(upolicy) && dl_param_changed(p, attr))
			same = false;
		if (same) {
			p->sched_reset_on_fork = reset_on_fork;
			task_rq_unlock(rq, p, &rf);
			return 0;
		}
	}
	if (unlikely(oldpolicy != -1 && oldpolicy != static_cast<int>(p->policy))) {
		oldpolicy = -1;
		task_rq_unlock(rq, p, &rf);
		goto recheck;
	}
	// Kept parameters keep the policy too: nothing to admit or give back.
	bool keep_params = attr->sched_flags & SCHED_FLAG_KEEP_PARAMS;
	if (!keep_params && (dl_policy(upolicy) || dl_prio(p->prio)) && sched_dl_overflow(p, policy, attr)) {
		task_rq_unlock(rq, p, &rf);
		return -EBUSY;
	}

	p->sched_reset_on_fork = reset_on_fork;
	int oldprio = p->prio;
	int newprio = dl_policy(upolicy)   ? MAX_DL_PRIO - 1
		      : rt_policy(upolicy) ? MAX_RT_PRIO - 1 - static_cast<int>(attr->sched_priority)
					   : NICE_TO_PRIO(attr->sched_nice);
	struct task_struct *donor = pi ? p->pi_top_task : nullptr;
	if (donor && donor->prio < newprio)
		newprio = donor->prio;

	bool queued = task_on_rq_queued(p);
	bool running = task_running(rq, p);
	int queue_flags = DEQUEUE_SAVE | DEQUEUE_MOVE | DEQUEUE_NOCLOCK;
	if (pi && newprio == oldprio)
		queue_flags &= ~DEQUEUE_MOVE;
	if (queued)
		dequeue_task(rq, p, queue_flags);
	if (running)
		put_prev_task(rq, p);

	const struct sched_class *prev_class = p->sched_class;
	if (!keep_params) {
		bool was_dl = task_has_dl_policy(p);
		set_params(p, attr);
		// A new reservation starts an instance of its own: the entity's
		// deadline and runtime are what a boost, an earlier reservation
		// or the parent it was copied from left there.
		if (!was_dl && task_has_dl_policy(p)) {
			p->dl.deadline = rq_clock(rq) + p->dl.dl_deadline;
			p->dl.runtime = static_cast<s64>(p->dl.dl_runtime);
		}
		if (dl_prio(newprio)) {
			// A boost that goes on decides again what the task runs
			// on: its own reservation may be new, or gone.
			struct sched_dl_entity *pi_se = dl_entity_for(p, donor);
			if (pi_se != p->dl.pi_se && pi_se != &p->dl)
				queue_flags |= ENQUEUE_REPLENISH;
			p->dl.pi_se = pi_se;
			p->sched_class = &dl_sched_class;
			if (prev_class == &dl_sched_class)
				dl_policy_changed_boosted(rq, p, was_dl);
		} else {
			p->dl.pi_se = &p->dl;
			p->sched_class = rt_prio(newprio) ? &rt_sched_class : &fair_sched_class;
		}
		p->prio = newprio;
	}

	if (queued) {
		if (oldprio < p->prio)
			queue_flags |= ENQUEUE_HEAD;
		enqueue_task(rq, p, queue_flags);
	}
	if (running)
		set_next_task(rq, p);
	check_class_changed(rq, p, prev_class, oldprio);
	task_rq_unlock(rq, p, &rf);
	if (pi)
		rt_mutex_adjust_pi(p);
	return 0;
}

int setscheduler(struct task_struct *p, int policy, const struct sched_param *param, bool check)
{
	struct sched_attr attr = {};
	attr.sched_policy = static_cast<u32>(policy);
	attr.sched_priority = static_cast<u32>(param->sched_priority);
	attr.sched_nice = task_nice(p);
	if (policy >= 0 && (policy & SCHED_RESET_ON_FORK)) {
		attr.sched_flags |= SCHED_FLAG_RESET_ON_FORK;
		attr.sched_policy = static_cast<u32>(policy & ~SCHED_RESET_ON_FORK);
	}
	return __sched_setscheduler(p, &attr, check, true);
}

// The task a pid names (0: the caller), with a reference; null if none.
struct task_struct *find_get_task(pid_t pid)
{
	rcu_read_lock();
	struct task_struct *p = pid ? find_task_by_vpid(pid) : current;
	if (p)
		get_task_struct(p);
	rcu_read_unlock();
	return p;
}

// Drops the task reference on every way out.
struct task_ref {
	struct task_struct *p;
	explicit task_ref(pid_t pid) : p(find_get_task(pid)) {}
	~task_ref()
	{
		if (p)
			put_task_struct(p);
	}
	task_ref(const task_ref &) = delete;
	task_ref &operator=(const task_ref &) = delete;
	// -ESRCH without a task, else what the security layer says of reading
	// its scheduling state.
	int may_read() const { return p ? security_task_getscheduler(p) : -ESRCH; }
};

long do_sched_setscheduler(pid_t pid, int policy, user_ptr<const struct sched_param> uparam)
{
	struct sched_param param;
	if (!uparam || pid < 0)
		return -EINVAL;
	if (copy_from_user(&param, uparam, sizeof param))
		return -EFAULT;
	task_ref t(pid);
	if (!t.p)
		return -ESRCH;
	return setscheduler(t.p, policy, &param, true);
}

// Copies in a sched_attr of any size the caller knows: a larger one must
// be zero past what this system knows.
int sched_copy_attr(user_ptr<struct sched_attr> uattr, struct sched_attr *attr)
{
	u32 size;
	*attr = {};
	if (get_user(size, user_member(uattr, size)))
		return -EFAULT;
	if (!size)
		size = SCHED_ATTR_SIZE_VER0;
	if (size < SCHED_ATTR_SIZE_VER0 || size > ATTR_SIZE_MAX)
		goto too_big;
	if (size > sizeof *attr) {
		user_ptr<const unsigned char> tail = uattr.cast<const unsigned char>() + sizeof *attr;
		for (u32 i = 0; i < size - sizeof *attr; i++) {
			unsigned char c;
			if (get_user(c, tail + i))
				return -EFAULT;
			if (c)
				goto too_big;
		}
	}
	if (copy_from_user(attr, uattr, size < sizeof *attr ? size : sizeof *attr))
		return -EFAULT;
	attr->size = size;
	if ((attr->sched_flags & SCHED_FLAG_UTIL_CLAMP) && size < SCHED_ATTR_SIZE_VER1)
		return -EINVAL;
	if (attr->sched_nice < MIN_NICE)
		attr->sched_nice = MIN_NICE;
	if (attr->sched_nice > MAX_NICE)
		attr->sched_nice = MAX_NICE;
	return 0;

too_big:
	put_user(static_cast<u32>(sizeof *attr), user_member(uattr, size));
	return -E2BIG;
}

long rr_interval(pid_t pid, struct timespec64 *t)
{
	if (pid < 0)
		return -EINVAL;
	task_ref task(pid);
	if (int err = task.may_read())
		return err;
	struct rq_flags rf;
	struct rq *rq = task_rq_lock(task.p, &rf);
	unsigned int slice = 0;
	if (task.p->sched_class->get_rr_interval)
		slice = task.p->sched_class->get_rr_interval(rq, task.p);
	task_rq_unlock(rq, task.p, &rf);
	jiffies_to_timespec64(slice, t);
	return 0;
}

void do_sched_yield()
{
	struct rq_flags rf;
	struct rq *rq = this_rq();
	rq_lock_irqsave(rq, &rf);
	rq->curr->sched_class->yield_task(rq);
	rq_unlock_irqrestore(rq, &rf);
	schedule();
}

} // namespace

// The letter of the task's state in reports.
extern "C" char task_state_letter(struct task_struct *p)
{
	unsigned int state = (static_cast<unsigned int>(p->state) | static_cast<unsigned int>(p->exit_state)) & 0x7f;
	unsigned int idx = state ? static_cast<unsigned int>(fls(state)) : 0;
	if (p->state == (TASK_IDLE))
		idx = 8;
	return "RSDTtXZPI"[idx];
}

extern "C" int sched_setscheduler(struct task_struct *p, int policy, const struct sched_param *param)
{
	return setscheduler(p, policy, param, true);
}

extern "C" int sched_setscheduler_nocheck(struct task_struct *p, int policy, const struct sched_param *param)
{
	return setscheduler(p, policy, param, false);
}

extern "C" int sched_setattr(struct task_struct *p, const struct sched_attr *attr)
{
	return __sched_setscheduler(p, attr, true, true);
}

extern "C" int sched_setattr_nocheck(struct task_struct *p, const struct sched_attr *attr)
{
	return __sched_setscheduler(p, attr, false, true);
}

extern "C" void rt_mutex_setprio(struct task_struct *p, struct task_struct *pi_task)
{
	int prio = p->normal_prio;
	if (pi_task && pi_task->prio < prio)
		prio = pi_task->prio;
	if (p->pi_top_task == pi_task && prio == p->prio && !dl_prio(prio))
		return;

	struct rq_flags rf;
	struct rq *rq = __task_rq_lock(p, &rf);
	update_rq_clock(rq);
	p->pi_top_task = pi_task;
	if (prio == p->prio && !dl_prio(prio))
		goto out;
	if (unlikely(is_idle_task(p))) {
		// The idle task never waits for a lock and never gets a boost.
		WARN_ON(p != rq->curr);
		WARN_ON(p->pi_blocked_on);
		goto out;
	}
	trace_sched_pi_setprio(p, pi_task);
	{
		int oldprio = p->prio;
		int queue_flag = DEQUEUE_SAVE | DEQUEUE_MOVE | DEQUEUE_NOCLOCK;
		if (oldprio == prio)
			queue_flag &= ~DEQUEUE_MOVE;
		bool queued = task_on_rq_queued(p);
		bool running = task_running(rq, p);
		if (queued)
			dequeue_task(rq, p, queue_flag);
		if (running)
			put_prev_task(rq, p);

		const struct sched_class *prev_class = p->sched_class;
		if (dl_prio(prio)) {
			// A task without a reservation of its own, or one whose
			// donor is due sooner, runs on the donor's.
			p->dl.pi_se = dl_entity_for(p, pi_task);
			if (p->dl.pi_se != &p->dl)
				queue_flag |= ENQUEUE_REPLENISH;
			if (prev_class != &dl_sched_class)
				dl_drop_pending_release(rq, p);
			p->sched_class = &dl_sched_class;
		} else if (rt_prio(prio)) {
			if (dl_prio(oldprio))
				p->dl.pi_se = &p->dl;
			// Losing priority: first in its new list.
			if (oldprio < prio)
				queue_flag |= ENQUEUE_HEAD;
			p->sched_class = &rt_sched_class;
		} else {
			if (dl_prio(oldprio))
				p->dl.pi_se = &p->dl;
			if (rt_prio(oldprio))
				p->rt.timeout = 0;
			p->sched_class = &fair_sched_class;
		}
		p->prio = prio;
		if (queued)
			enqueue_task(rq, p, queue_flag);
		if (running)
			set_next_task(rq, p);
		check_class_changed(rq, p, prev_class, oldprio);
	}
out:
	__task_rq_unlock(rq, &rf);
}

extern "C" void sched_set_fifo(struct task_struct *p)
{
	struct sched_param sp = {.sched_priority = MAX_RT_PRIO / 2};
	WARN_ON_ONCE(sched_setscheduler_nocheck(p, SCHED_FIFO, &sp) != 0);
}

extern "C" void sched_set_fifo_low(struct task_struct *p)
{
	struct sched_param sp = {.sched_priority = 1};
	WARN_ON_ONCE(sched_setscheduler_nocheck(p, SCHED_FIFO, &sp) != 0);
}

extern "C" void sched_set_normal(struct task_struct *p, int nice)
{
	struct sched_attr attr = {};
	attr.sched_policy = SCHED_NORMAL;
	attr.sched_nice = nice;
	WARN_ON_ONCE(sched_setattr_nocheck(p, &attr) != 0);
}

// SysRq's reset: a fair user task below nice 0 is reniced to 0; every
// other user task (real-time, deadline, batch, idle or a positive nice)
// gets the normal policy with nice 0.
extern "C" void normalize_rt_tasks(void)
{
	struct sched_attr attr = {};
	attr.sched_policy = SCHED_NORMAL;
	ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
	struct task_struct *g, *p;
	for_each_process(g) {
		for_each_thread(g, p) {
			if (p->flags & PF_KTHREAD)
				continue;
			p->se.exec_start = 0;
			if (!dl_prio(p->prio) && !rt_prio(p->prio) && task_nice(p) < 0) {
				set_user_nice(p, 0);
				continue;
			}
			__sched_setscheduler(p, &attr, false, false);
		}
	}
}

extern "C" void yield(void)
{
	__set_current_state(TASK_RUNNING);
	do_sched_yield();
}

extern "C" int yield_to(struct task_struct *p, bool preempt)
{
	// One processor: there is no other CPU's current task to preempt.
	(void)preempt;
	struct task_struct *curr = current;
	struct rq_flags rf;
	struct rq *rq = this_rq();
	int yielded = 0;
	rq_lock_irqsave(rq, &rf);
	if (rq->nr_running == 1)
		yielded = -ESRCH;
	else if (curr->sched_class->yield_to_task && p->sched_class == curr->sched_class && !task_running(rq, p) &&
		 p->state == TASK_RUNNING)
		yielded = rq->curr->sched_class->yield_to_task(rq, p);
	rq_unlock_irqrestore(rq, &rf);
	if (yielded > 0)
		schedule();
	return yielded;
}

extern "C" void sched_show_task(struct task_struct *p)
{
	if (!task_stack_page(p))
		return;
	char comm[sizeof p->comm];
	printk(KERN_INFO "task:%-15.15s state:%c", __get_task_comm(comm, sizeof comm, p), task_state_letter(p));
	if (p->state == TASK_RUNNING)
		pr_cont("  running task    ");
	pid_t ppid = 0;
	rcu_read_lock();
	if (p->thread_pid && p->real_parent)
		ppid = task_pid_nr(p->real_parent);
	rcu_read_unlock();
	pr_cont(" stack:%5lu pid:%5d ppid:%6d flags:0x%08lx\n", 0ul, task_pid_nr(p), ppid, task_thread_info(p)->flags);
	show_stack(p, nullptr, KERN_INFO);
}

// Every task's line and stack, or those whose state shares a bit with the
// filter (an idle sleep does not count as uninterruptible).
extern "C" void show_state_filter(unsigned long state_filter)
{
	rcu_read_lock();
	struct task_struct *g, *p;
	for_each_process(g) {
		for_each_thread(g, p) {
			// A long dump is not a lockup.
			touch_softlockup_watchdog();
			unsigned long state = static_cast<unsigned long>(p->state);
			if (state_filter == TASK_UNINTERRUPTIBLE && state == TASK_IDLE)
				continue;
			if (!state_filter || (state & state_filter))
				sched_show_task(p);
		}
	}
	rcu_read_unlock();
	if (!state_filter)
		sysrq_sched_debug_show();
}

extern "C" long sys_nice(int increment)
{
	if (increment < -40)
		increment = -40;
	if (increment > 40)
		increment = 40;
	int nice = task_nice(current) + increment;
	if (nice < MIN_NICE)
		nice = MIN_NICE;
	if (nice > MAX_NICE)
		nice = MAX_NICE;
	if (increment < 0 && !can_nice(current, nice))
		return -EPERM;
	int err = security_task_setnice(current, nice);
	if (err)
		return err;
	set_user_nice(current, nice);
	return 0;
}

extern "C" long sys_sched_setscheduler(pid_t pid, int policy, user_ptr<const struct sched_param> param)
{
	if (policy < 0)
		return -EINVAL;
	return do_sched_setscheduler(pid, policy, param);
}

extern "C" long sys_sched_setparam(pid_t pid, user_ptr<const struct sched_param> param)
{
	return do_sched_setscheduler(pid, SETPARAM_POLICY, param);
}

extern "C" long sys_sched_setattr(pid_t pid, user_ptr<struct sched_attr> uattr, unsigned int flags)
{
	struct sched_attr attr;
	if (!uattr || pid < 0 || flags)
		return -EINVAL;
	int err = sched_copy_attr(uattr, &attr);
	if (err)
		return err;
	if (static_cast<int>(attr.sched_policy) < 0)
		return -EINVAL;
	if (attr.sched_flags & SCHED_FLAG_KEEP_POLICY)
		attr.sched_policy = static_cast<u32>(SETPARAM_POLICY);
	task_ref t(pid);
	if (!t.p)
		return -ESRCH;
	return sched_setattr(t.p, &attr);
}

extern "C" long sys_sched_getscheduler(pid_t pid)
{
	if (pid < 0)
		return -EINVAL;
	task_ref t(pid);
	if (int err = t.may_read())
		return err;
	return static_cast<long>(t.p->policy) | (t.p->sched_reset_on_fork ? SCHED_RESET_ON_FORK : 0);
}

extern "C" long sys_sched_getparam(pid_t pid, user_ptr<struct sched_param> param)
{
	if (!param || pid < 0)
		return -EINVAL;
	struct sched_param lp = {};
	{
		task_ref t(pid);
		if (int err = t.may_read())
			return err;
		if (task_has_rt_policy(t.p))
			lp.sched_priority = static_cast<int>(t.p->rt_priority);
	}
	return copy_to_user(param, &lp, sizeof lp) ? -EFAULT : 0;
}

extern "C" long sys_sched_getattr(pid_t pid, user_ptr<struct sched_attr> uattr, unsigned int usize, unsigned int flags)
{
	if (!uattr || pid < 0 || usize < SCHED_ATTR_SIZE_VER0 || usize > ATTR_SIZE_MAX || flags)
		return -EINVAL;
	struct sched_attr kattr = {};
	{
		task_ref t(pid);
		if (int err = t.may_read())
			return err;
		kattr.sched_policy = t.p->policy;
		if (t.p->sched_reset_on_fork)
			kattr.sched_flags |= SCHED_FLAG_RESET_ON_FORK;
		if (task_has_dl_policy(t.p))
			__getparam_dl(t.p, &kattr);
		else if (task_has_rt_policy(t.p))
			kattr.sched_priority = t.p->rt_priority;
		else
			kattr.sched_nice = task_nice(t.p);
	}
	if (!access_ok(uattr, usize))
		return -EFAULT;
	u32 size = usize < sizeof kattr ? usize : sizeof kattr;
	kattr.size = size;
	return copy_to_user(uattr, &kattr, size) ? -EFAULT : 0;
}

extern "C" long sys_sched_yield(void)
{
	do_sched_yield();
	return 0;
}

extern "C" long sys_sched_get_priority_max(int policy)
{
	if (policy == SCHED_FIFO || policy == SCHED_RR)
		return MAX_USER_RT_PRIO - 1;
	if (policy == SCHED_NORMAL || policy == SCHED_BATCH || policy == SCHED_IDLE || policy == SCHED_DEADLINE)
		return 0;
	return -EINVAL;
}

extern "C" long sys_sched_get_priority_min(int policy)
{
	if (policy == SCHED_FIFO || policy == SCHED_RR)
		return 1;
	if (policy == SCHED_NORMAL || policy == SCHED_BATCH || policy == SCHED_IDLE || policy == SCHED_DEADLINE)
		return 0;
	return -EINVAL;
}

extern "C" long sys_sched_rr_get_interval(pid_t pid, user_ptr<struct __kernel_timespec> interval)
{
	struct timespec64 t;
	long ret = rr_interval(pid, &t);
	if (ret == 0)
		ret = put_timespec64(&t, interval);
	return ret;
}

extern "C" long sys_sched_rr_get_interval_time32(pid_t pid, user_ptr<struct old_timespec32> interval)
{
	struct timespec64 t;
	long ret = rr_interval(pid, &t);
	if (ret == 0)
		ret = put_old_timespec32(&t, interval);
	return ret;
}

extern "C" long sys_sched_setaffinity(pid_t pid, unsigned int len, user_ptr<const unsigned long> umask)
{
	unsigned long mask = 0;
	if (copy_from_user(&mask, umask, len < sizeof mask ? len : sizeof mask))
		return -EFAULT;
	task_ref t(pid);
	if (!t.p)
		return -ESRCH;
	if (t.p->flags & PF_NO_SETAFFINITY)
		return -EINVAL;
	if (!check_same_owner(t.p)) {
		const struct cred *pcred = READ_ONCE(t.p->real_cred);
		if (!ns_capable(pcred->user_ns ? pcred->user_ns : &init_user_ns, CAP_SYS_NICE))
			return -EPERM;
	}
	int err = security_task_setscheduler(t.p);
	if (err)
		return err;
	// One CPU: the task stays on CPU 0 whatever else the mask names.
	if (!(mask & cpu_possible_mask->bits[0] & 1ul))
		return -EINVAL;
	return 0;
}

extern "C" long sys_sched_getaffinity(pid_t pid, unsigned int len, user_ptr<unsigned long> umask)
{
	if ((len * 8) == 0 || (len & (sizeof(unsigned long) - 1)))
		return -EINVAL;
	unsigned long mask;
	{
		task_ref t(pid);
		if (int err = t.may_read())
			return err;
		unsigned long flags = arch_local_irq_save();
		mask = t.p->cpus_mask & cpu_active_mask->bits[0];
		arch_local_irq_restore(flags);
	}
	unsigned int size = len < sizeof mask ? len : sizeof mask;
	return copy_to_user(umask, &mask, size) ? -EFAULT : static_cast<long>(size);
}
