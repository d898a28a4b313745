// The signal calls: actions, the blocked mask and the helpers other calls
// use to swap it for their length, the pending set, the waits (pause,
// sigsuspend, rt_sigtimedwait), the alternate stack and restart_syscall.
//
// Each call checks its sizes and copies its input in before it changes
// anything, so bad input leaves the task as it was.
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/ktime.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/syscalls.h>
#include <ovrin/time.h>
#include <ovrin/uaccess.h>

#include "signal_internal.h"

namespace {

constexpr unsigned long KERNEL_ONLY = (1UL << (SIGKILL - 1)) | (1UL << (SIGSTOP - 1));

bool kernel_only(int sig)
{
	return sig == SIGKILL || sig == SIGSTOP;
}

unsigned long user_sp(void)
{
	return task_pt_regs(get_current())->ARM_sp;
}

// The flags word sigaltstack reports for a stack pointer.
int sas_ss_flags(unsigned long sp)
{
	struct task_struct *t = get_current();
	if (!t->sas_ss_size)
		return SS_DISABLE;
	return on_sig_stack(sp) ? SS_ONSTACK : 0;
}

// Sleeps until a signal (or work run like one) is pending.
void sleep_until_signalled(void)
{
	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		if (signal_pending(get_current()))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
}

// A wait's timeout: seconds not negative, nanoseconds below a second.
bool timespec_valid(const struct timespec64 *ts)
{
	return ts->tv_sec >= 0 && ts->tv_nsec >= 0 && ts->tv_nsec < NSEC_PER_SEC;
}

long do_sigaltstack(const stack_t *ss, stack_t *oss, unsigned long sp, size_t min_ss_size)
{
	struct task_struct *t = get_current();
	if (oss) {
		oss->ss_sp = user_ptr<void>(t->sas_ss_sp);
		oss->ss_size = t->sas_ss_size;
		oss->ss_flags = sas_ss_flags(sp) | int(t->sas_ss_flags & SS_AUTODISARM);
	}
	if (!ss)
		return 0;
	if (on_sig_stack(sp))
		return -EPERM;
	unsigned long ss_sp = ss->ss_sp.addr();
	size_t ss_size = ss->ss_size;
	const unsigned int ss_flags = unsigned(ss->ss_flags);
	const unsigned int mode = ss_flags & ~SS_AUTODISARM;
	if (mode != SS_DISABLE && mode != SS_ONSTACK && mode != 0)
		return -EINVAL;
	if (mode == SS_DISABLE) {
		ss_sp = 0;
		ss_size = 0;
	} else if (ss_size < min_ss_size) {
		return -ENOMEM;
	}
	t->sas_ss_sp = ss_sp;
	t->sas_ss_size = ss_size;
	t->sas_ss_flags = ss_flags;
	return 0;
}

long do_sigtimedwait(const sigset_t *which, kernel_siginfo_t *info, const struct timespec64 *ts)
{
	struct task_struct *tsk = get_current();
	ktime_t timeout = KTIME_MAX;
	if (ts) {
		if (!timespec_valid(ts))
			return -EINVAL;
		timeout = timespec64_to_ktime(*ts);
	}
	// The wanted signals are the ones the dequeue may take.
	sigset_t mask = *which;
	sigdelsetmask(&mask, KERNEL_ONLY);
	mask.sig[0] = ~mask.sig[0];
	mask.sig[1] = ~mask.sig[1];

	int ret = 0;
	spin_lock_irq(&tsk->sighand->siglock);
	int sig = dequeue_signal(tsk, &mask, info);
	if (!sig && timeout) {
		// Unblocked for the wait, whatever the mask says; the mask
		// comes back before anything is taken.
		tsk->real_blocked = tsk->blocked;
		tsk->blocked.sig[0] &= mask.sig[0];
		tsk->blocked.sig[1] &= mask.sig[1];
		recalc_sigpending();
		spin_unlock_irq(&tsk->sighand->siglock);

		__set_current_state(TASK_INTERRUPTIBLE);
		if (ts) {
			ret = schedule_hrtimeout_range(&timeout, tsk->timer_slack_ns, HRTIMER_MODE_REL);
		} else {
			if (!signal_pending(tsk))
				schedule();
			__set_current_state(TASK_RUNNING);
			ret = -EINTR;
		}

		spin_lock_irq(&tsk->sighand->siglock);
		__set_task_blocked(tsk, &tsk->real_blocked);
		sigemptyset(&tsk->real_blocked);
		sig = dequeue_signal(tsk, &mask, info);
	}
	spin_unlock_irq(&tsk->sighand->siglock);
	if (sig)
		return sig;
	return ret ? -EINTR : -EAGAIN;
}

// The common part of both rt_sigtimedwait calls.  The information goes
// to a buffer proven writable before the signal is taken, so that a bad
// pointer leaves the signal pending; should the buffer vanish between the
// proof and the copy, the signal goes back to the thread's queue.
long sigtimedwait_to_user(user_ptr<const sigset_t> uthese, user_ptr<struct siginfo> uinfo, const struct timespec64 *ts)
{
	sigset_t these;
	if (copy_from_user(&these, uthese, sizeof these))
		return -EFAULT;
	if (uinfo && clear_user(uinfo, sizeof(struct siginfo)))
		return -EFAULT;
	kernel_siginfo_t info;
	long ret = do_sigtimedwait(&these, &info, ts);
	if (ret > 0 && uinfo && copy_siginfo_to_user(uinfo, &info)) {
		send_sig_info(int(ret), &info, get_current());
		ret = -EFAULT;
	}
	return ret;
}

} // namespace

// ---- The blocked mask.

extern "C" void __set_task_blocked(struct task_struct *tsk, const sigset_t *newset)
{
	if (task_sigpending(tsk) && !thread_group_empty(tsk)) {
		// Shared signals this thread stops taking go to the others.
		sigset_t newblocked;
		newblocked.sig[0] = newset->sig[0] & ~tsk->blocked.sig[0];
		newblocked.sig[1] = newset->sig[1] & ~tsk->blocked.sig[1];
		signal_retarget_shared(tsk, &newblocked);
	}
	tsk->blocked = *newset;
	recalc_sigpending();
}

extern "C" void __set_current_blocked(const sigset_t *newset)
{
	struct task_struct *tsk = get_current();
	// Only the task itself writes its mask: reading it needs no lock.
	if (tsk->blocked.sig[0] == newset->sig[0] && tsk->blocked.sig[1] == newset->sig[1])
		return;
	spin_lock_irq(&tsk->sighand->siglock);
	__set_task_blocked(tsk, newset);
	spin_unlock_irq(&tsk->sighand->siglock);
}

extern "C" void set_current_blocked(sigset_t *newset)
{
	sigdelsetmask(newset, KERNEL_ONLY);
	__set_current_blocked(newset);
}

extern "C" int sigprocmask(int how, sigset_t *set, sigset_t *oldset)
{
	struct task_struct *tsk = get_current();
	if (oldset)
		*oldset = tsk->blocked;
	sigset_t newset = tsk->blocked;
	switch (how) {
	case SIG_BLOCK:
		newset.sig[0] |= set->sig[0];
		newset.sig[1] |= set->sig[1];
		break;
	case SIG_UNBLOCK:
		newset.sig[0] &= ~set->sig[0];
		newset.sig[1] &= ~set->sig[1];
		break;
	case SIG_SETMASK:
		newset = *set;
		break;
	default:
		return -EINVAL;
	}
	__set_current_blocked(&newset);
	return 0;
}

extern "C" int set_user_sigmask(user_ptr<const sigset_t> umask, size_t sigsetsize)
{
	if (!umask)
		return 0;
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	sigset_t kmask;
	if (copy_from_user(&kmask, umask, sizeof kmask))
		return -EFAULT;
	set_thread_flag(TIF_RESTORE_SIGMASK);
	get_current()->saved_sigmask = get_current()->blocked;
	set_current_blocked(&kmask);
	return 0;
}

extern "C" void restore_saved_sigmask(void)
{
	if (test_and_clear_thread_flag(TIF_RESTORE_SIGMASK))
		__set_current_blocked(&get_current()->saved_sigmask);
}

extern "C" void do_sigpending(sigset_t *set)
{
	struct task_struct *tsk = get_current();
	spin_lock_irq(&tsk->sighand->siglock);
	set->sig[0] = tsk->pending.signal.sig[0] | tsk->signal->shared_pending.signal.sig[0];
	set->sig[1] = tsk->pending.signal.sig[1] | tsk->signal->shared_pending.signal.sig[1];
	spin_unlock_irq(&tsk->sighand->siglock);
	set->sig[0] &= tsk->blocked.sig[0];
	set->sig[1] &= tsk->blocked.sig[1];
}

// ---- Actions.

extern "C" int do_sigaction(int sig, struct k_sigaction *act, struct k_sigaction *oact)
{
	struct task_struct *p = get_current();
	if (sig < 1 || sig > _NSIG || (act && kernel_only(sig)))
		return -EINVAL;
	struct k_sigaction *k = &p->sighand->action[sig - 1];
	spin_lock_irq(&p->sighand->siglock);
	if (oact)
		*oact = *k;
	if (act) {
		sigdelsetmask(&act->sa.sa_mask, KERNEL_ONLY);
		*k = *act;
		// An ignored signal leaves every queue at once, blocked or not.
		if (sig_handler_ignored(k->sa.sa_handler, sig)) {
			sigset_t mask;
			sigemptyset(&mask);
			sigaddset(&mask, sig);
			flush_sigqueue_mask(&mask, &p->signal->shared_pending);
			struct task_struct *t;
			for_each_thread(p, t)
				flush_sigqueue_mask(&mask, &t->pending);
		}
	}
	spin_unlock_irq(&p->sighand->siglock);
	return 0;
}

extern "C" long sys_rt_sigaction(int sig, user_ptr<const struct sigaction> act, user_ptr<struct sigaction> oact,
				 size_t sigsetsize)
{
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	struct k_sigaction new_sa, old_sa;
	if (act && copy_from_user(&new_sa.sa, act, sizeof new_sa.sa))
		return -EFAULT;
	// The old action goes out before the new one replaces it: a record
	// that cannot take it leaves the action as it was.
	if (act && oact) {
		int ret = do_sigaction(sig, nullptr, &old_sa);
		if (ret)
			return ret;
		if (copy_to_user(oact, &old_sa.sa, sizeof old_sa.sa))
			return -EFAULT;
	}
	int ret = do_sigaction(sig, act ? &new_sa : nullptr, oact ? &old_sa : nullptr);
	if (!ret && oact && copy_to_user(oact, &old_sa.sa, sizeof old_sa.sa))
		return -EFAULT;
	return ret;
}

extern "C" __cold long sys_sigaction(int sig, user_ptr<const struct old_sigaction> act,
				     user_ptr<struct old_sigaction> oact)
{
	struct k_sigaction new_ka = {}, old_ka;
	if (act) {
		struct old_sigaction o;
		if (copy_from_user(&o, act, sizeof o))
			return -EFAULT;
		new_ka.sa.sa_handler = o.sa_handler;
		new_ka.sa.sa_flags = o.sa_flags;
		new_ka.sa.sa_restorer = o.sa_restorer;
		new_ka.sa.sa_mask.sig[0] = o.sa_mask;
		new_ka.sa.sa_mask.sig[1] = 0;
	}
	auto copy_out = [&]() {
		struct old_sigaction o = {old_ka.sa.sa_handler, old_ka.sa.sa_mask.sig[0], old_ka.sa.sa_flags,
					  old_ka.sa.sa_restorer};
		return copy_to_user(oact, &o, sizeof o) ? -EFAULT : 0;
	};
	// As rt_sigaction: the old action out first.
	if (act && oact) {
		int ret = do_sigaction(sig, nullptr, &old_ka);
		if (!ret)
			ret = copy_out();
		if (ret)
			return ret;
	}
	int ret = do_sigaction(sig, act ? &new_ka : nullptr, oact ? &old_ka : nullptr);
	if (!ret && oact)
		ret = copy_out();
	return ret;
}

// ---- Masks and the pending set.

extern "C" long sys_rt_sigprocmask(int how, user_ptr<sigset_t> nset, user_ptr<sigset_t> oset, size_t sigsetsize)
{
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	sigset_t old_set = get_current()->blocked;
	sigset_t new_set;
	if (nset) {
		if (copy_from_user(&new_set, nset, sizeof new_set))
			return -EFAULT;
		if (how != SIG_BLOCK && how != SIG_UNBLOCK && how != SIG_SETMASK)
			return -EINVAL;
	}
	// The old mask goes out before the new one is set: a record that
	// cannot take it leaves the mask as it was.
	if (oset && copy_to_user(oset, &old_set, sizeof old_set))
		return -EFAULT;
	if (nset) {
		sigdelsetmask(&new_set, KERNEL_ONLY);
		return sigprocmask(how, &new_set, nullptr);
	}
	return 0;
}

extern "C" __cold long sys_sigprocmask(int how, user_ptr<old_sigset_t> nset, user_ptr<old_sigset_t> oset)
{
	old_sigset_t old_set = get_current()->blocked.sig[0];
	old_sigset_t new_set = 0;
	if (nset) {
		if (copy_from_user(&new_set, nset, sizeof new_set))
			return -EFAULT;
		if (how != SIG_BLOCK && how != SIG_UNBLOCK && how != SIG_SETMASK)
			return -EINVAL;
	}
	// As rt_sigprocmask: the old mask out first.
	if (oset && copy_to_user(oset, &old_set, sizeof old_set))
		return -EFAULT;
	if (nset) {
		sigset_t new_blocked = get_current()->blocked;
		switch (how) {
		case SIG_BLOCK:
			new_blocked.sig[0] |= new_set;
			break;
		case SIG_UNBLOCK:
			new_blocked.sig[0] &= ~new_set;
			break;
		case SIG_SETMASK:
			new_blocked.sig[0] = new_set;
			break;
		default:
			return -EINVAL;
		}
		set_current_blocked(&new_blocked);
	}
	return 0;
}

extern "C" long sys_rt_sigpending(user_ptr<sigset_t> uset, size_t sigsetsize)
{
	if (sigsetsize > sizeof(sigset_t))
		return -EINVAL;
	sigset_t set;
	do_sigpending(&set);
	return copy_to_user(uset, &set, sigsetsize) ? -EFAULT : 0;
}

extern "C" long sys_sigpending(user_ptr<old_sigset_t> uset)
{
	sigset_t set;
	do_sigpending(&set);
	return copy_to_user(uset, &set.sig[0], sizeof(old_sigset_t)) ? -EFAULT : 0;
}

// ---- Waits.

extern "C" long sigsuspend(sigset_t *set)
{
	struct task_struct *tsk = get_current();
	tsk->saved_sigmask = tsk->blocked;
	set_current_blocked(set);
	sleep_until_signalled();
	// The way out puts the saved mask back, unless a handler's frame
	// took it along.
	set_thread_flag(TIF_RESTORE_SIGMASK);
	return -ERESTARTNOHAND;
}

extern "C" long sys_rt_sigsuspend(user_ptr<const sigset_t> unewset, size_t sigsetsize)
{
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	sigset_t newset;
	if (copy_from_user(&newset, unewset, sizeof newset))
		return -EFAULT;
	return sigsuspend(&newset);
}

extern "C" long sys_sigsuspend(int, unsigned long, old_sigset_t mask)
{
	sigset_t blocked;
	blocked.sig[0] = mask;
	blocked.sig[1] = 0;
	return sigsuspend(&blocked);
}

extern "C" long sys_pause(void)
{
	sleep_until_signalled();
	return -ERESTARTNOHAND;
}

extern "C" long sys_rt_sigtimedwait(user_ptr<const sigset_t> uthese, user_ptr<struct siginfo> uinfo,
				    user_ptr<const struct __kernel_timespec> uts, size_t sigsetsize)
{
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	struct timespec64 ts;
	if (uts && get_timespec64(&ts, uts))
		return -EFAULT;
	return sigtimedwait_to_user(uthese, uinfo, uts ? &ts : nullptr);
}

extern "C" long sys_rt_sigtimedwait_time32(user_ptr<const sigset_t> uthese, user_ptr<struct siginfo> uinfo,
					   user_ptr<const struct old_timespec32> uts, size_t sigsetsize)
{
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	struct timespec64 ts;
	if (uts && get_old_timespec32(&ts, uts))
		return -EFAULT;
	return sigtimedwait_to_user(uthese, uinfo, uts ? &ts : nullptr);
}

// ---- The alternate stack.

extern "C" bool on_sig_stack(unsigned long sp)
{
	struct task_struct *t = get_current();
	// An auto-disarming stack is never "in use": a handler may nest on it.
	if (t->sas_ss_flags & SS_AUTODISARM)
		return false;
	return sp > t->sas_ss_sp && sp - t->sas_ss_sp <= t->sas_ss_size;
}

extern "C" long sys_sigaltstack(user_ptr<const stack_t> uss, user_ptr<stack_t> uoss)
{
	stack_t new_ss, old_ss;
	if (uss && copy_from_user(&new_ss, uss, sizeof new_ss))
		return -EFAULT;
	// The old settings go out before the new ones are taken: a record
	// that cannot take them leaves the stack as it was.
	if (uss && uoss) {
		do_sigaltstack(nullptr, &old_ss, user_sp(), MINSIGSTKSZ);
		if (copy_to_user(uoss, &old_ss, sizeof old_ss))
			return -EFAULT;
	}
	long err = do_sigaltstack(uss ? &new_ss : nullptr, uoss ? &old_ss : nullptr, user_sp(), MINSIGSTKSZ);
	if (!err && uoss && copy_to_user(uoss, &old_ss, sizeof old_ss))
		err = -EFAULT;
	return err;
}

extern "C" int __save_altstack(user_ptr<stack_t> uss, unsigned long)
{
	struct task_struct *t = get_current();
	int err = put_user(user_ptr<void>(t->sas_ss_sp), user_member(uss, ss_sp)) |
		  put_user(int(t->sas_ss_flags), user_member(uss, ss_flags)) |
		  put_user(size_t(t->sas_ss_size), user_member(uss, ss_size));
	if (err)
		return err;
	// Disarmed for the handler's length; its return puts the saved
	// settings back.
	if (t->sas_ss_flags & SS_AUTODISARM) {
		t->sas_ss_sp = 0;
		t->sas_ss_size = 0;
		t->sas_ss_flags = SS_DISABLE;
	}
	return 0;
}

extern "C" int restore_altstack(user_ptr<const stack_t> uss)
{
	stack_t new_ss;
	if (copy_from_user(&new_ss, uss, sizeof new_ss))
		return -EFAULT;
	// A frame with settings sigaltstack refuses keeps the current ones.
	(void)do_sigaltstack(&new_ss, nullptr, user_sp(), MINSIGSTKSZ);
	return 0;
}

// ---- Restarts.

extern "C" long do_no_restart_syscall(struct restart_block *)
{
	return -EINTR;
}

extern "C" long sys_restart_syscall(void)
{
	struct restart_block *restart = &get_current()->restart_block;
	return restart->fn(restart);
}
