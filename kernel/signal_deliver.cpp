// Delivery: taking signals off the queues on the way back to user space,
// job control (group stops and their reports to the parent), stops for a
// tracer, forced signals, and the start of a thread's exit.
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <ovrin/freezer.h>
#include <ovrin/cgroup.h>
#include <ovrin/task.h>
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/file.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/kstrtox.h>
#include <ovrin/mm_struct.h>
#include <ovrin/pid.h>
#include <ovrin/posix-timers.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/ratelimit.h>
#include <ovrin/jiffies.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/security.h>
#include <ovrin/task_work.h>
#include <ovrin/signal.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/syscalls.h>
#include <ovrin/uaccess.h>
#include <ovrin/wait_bit.h>
#include <ovrin/trace_signal.h>

#include "signal_internal.h"

namespace {

constexpr unsigned int TASK_STOPPED_STATE = TASK_WAKEKILL | __TASK_STOPPED;
constexpr unsigned int TASK_TRACED_STATE = TASK_WAKEKILL | __TASK_TRACED;
constexpr unsigned int PT_SEIZED_BIT = 0x10000;
// The event code of a group-stop trap.
constexpr int PTEV_STOP = 128;

void fill_fault_info(kernel_siginfo_t *info, int sig, int code, unsigned long addr)
{
	clear_siginfo(info);
	info->si_signo = sig;
	info->si_code = code;
	info->si_addr = user_ptr<void>(addr);
}

// Clears the pending stop bits; with JC_STOP_PENDING the consume and
// dequeued bits go as well.
void clear_jobctl_pending(struct task_struct *t, unsigned long mask)
{
	if (mask & JC_STOP_PENDING)
		mask |= JC_STOP_CONSUME | JC_STOP_DEQUEUED;
	t->jobctl &= ~mask;
	if (!(t->jobctl & JC_TRAP_MASK))
		clear_jobctl_trapping(t);
}

bool set_jobctl_pending(struct task_struct *t, unsigned long mask)
{
	if (unlikely(fatal_signal_pending(t) || (t->flags & PF_EXITING)))
		return false;
	if (mask & JC_STOP_SIGMASK)
		t->jobctl &= ~JC_STOP_SIGMASK;
	t->jobctl |= mask;
	return true;
}

bool group_exiting(struct task_struct *t)
{
	return t->signal->flags & SGF_GROUP_EXIT;
}

// Hands the group's pending signals that an exiting thread does not block
// to threads that can take them.
void retarget_shared_pending(struct task_struct *tsk, sigset_t *which)
{
	sigset_t retarget;
	retarget.sig[0] = tsk->signal->shared_pending.signal.sig[0] & which->sig[0];
	retarget.sig[1] = tsk->signal->shared_pending.signal.sig[1] & which->sig[1];
	if (sigisemptyset(&retarget))
		return;
	for (struct task_struct *t = next_thread(tsk); t != tsk; t = next_thread(t)) {
		if (t->flags & PF_EXITING)
			continue;
		if (!has_pending_signals(&retarget, &t->blocked))
			continue;
		retarget.sig[0] &= t->blocked.sig[0];
		retarget.sig[1] &= t->blocked.sig[1];
		if (!task_sigpending(t))
			signal_wake_up_state(t, 0);
		if (sigisemptyset(&retarget))
			break;
	}
}

void freezable_sleep(void)
{
	schedule();
	try_to_freeze();
}

// The job-control trap of a traced thread.
void do_jobctl_trap(void)
{
	struct task_struct *t = current;
	struct signal_struct *signal = t->signal;
	int signr = t->jobctl & JC_STOP_SIGMASK;
	if (t->ptrace & PT_SEIZED_BIT) {
		if (!signal->group_stop_count && !(signal->flags & SGF_STOP_STOPPED))
			signr = SIGTRAP;
		WARN_ON_ONCE(!signr);
		ptrace_do_notify(signr, signr | (PTEV_STOP << 8), CLD_STOPPED);
	} else {
		WARN_ON_ONCE(!signr);
		ptrace_stop(signr, CLD_STOPPED, 0, nullptr);
		t->exit_code = 0;
	}
}

// Only the freezer's trap bit: sleep frozen until the control group thaws.
void do_freezer_trap(void)
{
	if ((current->jobctl & (JC_PENDING_MASK | JC_TRAP_FREEZE)) != JC_TRAP_FREEZE) {
		spin_unlock_irq(&current->sighand->siglock);
		return;
	}
	__set_current_state(TASK_INTERRUPTIBLE);
	current_thread_info()->flags &= ~_TIF_SIGPENDING;
	spin_unlock_irq(&current->sighand->siglock);
	cgroup_enter_frozen();
	freezable_sleep();
	clear_thread_flag(TIF_NOTIFY_SIGNAL);
	task_work_run();
}

// Whether a traced thread may stop for its tracer (task-list lock held):
// not once the tracer has gone, nor while the thread's memory is being
// dumped and the tracer shares it (the tracer may be the dumper, waiting
// for this thread).
bool may_ptrace_stop(struct task_struct *t)
{
	if (!t->ptrace)
		return false;
	struct mm_struct *mm = t->mm;
	return !(mm && mm->core_state && mm == t->parent->mm);
}

// A traced thread stops and lets its tracer choose what it gets.
int ptrace_signal(int signr, kernel_siginfo_t *info)
{
	current->jobctl |= JC_STOP_DEQUEUED;
	ptrace_stop(signr, CLD_TRAPPED, 0, info);
	signr = current->exit_code;
	if (signr == 0)
		return 0;
	current->exit_code = 0;
	if (signr != info->si_signo) {
		clear_siginfo(info);
		info->si_signo = signr;
		info->si_code = SI_USER;
		// From the tracer, as this task knows it.
		struct task_struct *tracer = current->parent;
		info->si_pid = task_pid_vnr(tracer);
		info->si_uid = from_kuid_munged(current_cred()->user_ns, task_uid(tracer));
	}
	if (sigismember(&current->blocked, signr)) {
		send_signal(signr, info, current, PIDTYPE_PID);
		return 0;
	}
	return signr;
}

} // namespace

extern "C" bool sig_handler_ignored(__sighandler_t handler, int sig)
{
	return handler == SIG_IGN || (handler == SIG_DFL && sig_kernel_ignore(sig));
}

extern "C" void signal_retarget_shared(struct task_struct *tsk, sigset_t *which)
{
	retarget_shared_pending(tsk, which);
}

extern "C" bool task_set_jobctl_pending(struct task_struct *task, unsigned long mask)
{
	return set_jobctl_pending(task, mask);
}

extern "C" bool task_participate_group_stop(struct task_struct *task)
{
	struct signal_struct *sig = task->signal;
	bool consume = task->jobctl & JC_STOP_CONSUME;
	WARN_ON_ONCE(!(task->jobctl & JC_STOP_PENDING));
	clear_jobctl_pending(task, JC_STOP_PENDING);
	if (!consume)
		return false;
	if (!WARN_ON_ONCE(sig->group_stop_count == 0))
		sig->group_stop_count--;
	if (!sig->group_stop_count && !(sig->flags & SGF_STOP_STOPPED)) {
		// Only the stop state changes: an init stays unkillable.
		signal_set_stop_flags(sig, SGF_STOP_STOPPED);
		return true;
	}
	return false;
}

extern "C" void do_notify_parent_cldstop(struct task_struct *tsk, bool for_ptracer, int why)
{
	struct task_struct *parent;
	if (for_ptracer) {
		parent = tsk->parent;
	} else {
		tsk = tsk->group_leader;
		parent = tsk->real_parent;
	}
	kernel_siginfo_t info;
	clear_siginfo(&info);
	info.si_signo = SIGCHLD;
	info.si_code = why;
	// The ids as the receiver knows them.
	info.si_pid = __task_pid_nr_ns(tsk, PIDTYPE_PID, task_active_pid_ns(parent));
	info.si_uid = from_kuid_munged(task_cred_xxx(parent, user_ns), task_uid(tsk));
	info._sifields._sigchld._utime = long(nsec_to_clock_t(tsk->utime));
	info._sifields._sigchld._stime = long(nsec_to_clock_t(tsk->stime));
	switch (why) {
	case CLD_CONTINUED:
		info.si_status = SIGCONT;
		break;
	case CLD_STOPPED:
		info.si_status = tsk->signal->group_exit_code & 0x7f;
		break;
	case CLD_TRAPPED:
		info.si_status = tsk->exit_code & 0x7f;
		break;
	default:
		BUG();
	}
	unsigned long flags;
	struct sighand_struct *sighand = parent->sighand;
	spin_lock_irqsave(&sighand->siglock, flags);
	const struct k_sigaction *ka = &sighand->action[SIGCHLD - 1];
	if (ka->sa.sa_handler != SIG_IGN && !(ka->sa.sa_flags & SA_NOCLDSTOP))
		__group_send_sig_info(SIGCHLD, &info, parent);
	__wake_up_parent(tsk, parent);
	spin_unlock_irqrestore(&sighand->siglock, flags);
}

extern "C" void ptrace_stop(int exit_code, int why, int clear_code, kernel_siginfo_t *info)
{
	struct task_struct *t = current;
	set_current_state(TASK_TRACED_STATE);
	t->last_siginfo = info;
	t->exit_code = exit_code;
	bool gstop_done = false;
	if (why == CLD_STOPPED && (t->jobctl & JC_STOP_PENDING))
		gstop_done = task_participate_group_stop(t);
	clear_jobctl_pending(t, JC_TRAP_STOP);
	if (info && info->si_code >> 8 == PTEV_STOP)
		clear_jobctl_pending(t, JC_TRAP_NOTIFY);
	clear_jobctl_trapping(t);
	spin_unlock_irq(&t->sighand->siglock);

	unsigned long tl;
	spin_lock_irqsave(&tasklist_lock, tl);
	if (may_ptrace_stop(t)) {
		do_notify_parent_cldstop(t, true, why);
		if (gstop_done && t->parent != t->real_parent)
			do_notify_parent_cldstop(t, false, why);
		spin_unlock_irqrestore(&tasklist_lock, tl);
		cgroup_enter_frozen();
		freezable_sleep();
		cgroup_leave_frozen(true);
	} else {
		if (gstop_done)
			do_notify_parent_cldstop(t, false, why);
		__set_current_state(TASK_RUNNING);
		if (clear_code)
			t->exit_code = 0;
		spin_unlock_irqrestore(&tasklist_lock, tl);
	}

	spin_lock_irq(&t->sighand->siglock);
	t->last_siginfo = nullptr;
	t->jobctl &= ~JC_LISTENING;
	recalc_sigpending_tsk(t);
}

extern "C" void ptrace_do_notify(int signr, int exit_code, int why)
{
	kernel_siginfo_t info;
	clear_siginfo(&info);
	info.si_signo = signr;
	info.si_code = exit_code;
	// The task as it sees itself.
	info.si_pid = task_pid_vnr(current);
	info.si_uid = from_kuid_munged(current_cred()->user_ns, current_uid());
	ptrace_stop(exit_code, why, 1, &info);
}

extern "C" void ptrace_notify(int exit_code)
{
	BUG_ON((exit_code & (0x7f | ~0xffff)) != SIGTRAP);
	task_work_run();
	spin_lock_irq(&current->sighand->siglock);
	ptrace_do_notify(SIGTRAP, exit_code, CLD_TRAPPED);
	spin_unlock_irq(&current->sighand->siglock);
}

extern "C" bool do_signal_stop(int signr)
{
	struct task_struct *t = current;
	struct signal_struct *sig = t->signal;
	if (!(t->jobctl & JC_STOP_PENDING)) {
		WARN_ON_ONCE(signr & ~JC_STOP_SIGMASK);
		if (!(t->jobctl & JC_STOP_DEQUEUED) || group_exiting(t))
			return false;
		if (!(sig->flags & SGF_STOP_STOPPED))
			sig->group_exit_code = signr;
		sig->group_stop_count = 0;
		unsigned long gstop = JC_STOP_PENDING | JC_STOP_CONSUME | unsigned(signr);
		if (set_jobctl_pending(t, gstop))
			sig->group_stop_count++;
		for (struct task_struct *o = next_thread(t); o != t; o = next_thread(o)) {
			if (!(o->state & __TASK_STOPPED) && set_jobctl_pending(o, gstop)) {
				sig->group_stop_count++;
				if (likely(!(o->ptrace & PT_SEIZED_BIT)))
					signal_wake_up(o, false);
				else
					ptrace_trap_notify(o);
			}
		}
	}
	if (likely(!t->ptrace)) {
		int notify = 0;
		if (task_participate_group_stop(t))
			notify = CLD_STOPPED;
		set_current_state(TASK_STOPPED_STATE);
		spin_unlock_irq(&t->sighand->siglock);
		if (notify) {
			ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
			do_notify_parent_cldstop(t, false, notify);
		}
		cgroup_enter_frozen();
		freezable_sleep();
		return true;
	}
	set_jobctl_pending(t, JC_TRAP_STOP);
	return false;
}

extern "C" bool get_signal(struct ksignal *ksig)
{
	struct task_struct *t = current;
	struct sighand_struct *sighand = t->sighand;
	struct signal_struct *signal = t->signal;
	int signr;

	task_work_run();
	if (test_and_clear_thread_flag(TIF_NOTIFY_SIGNAL))
		task_work_run();
	if (!(current_thread_info()->flags & _TIF_SIGPENDING))
		return false;
	try_to_freeze();

relock:
	spin_lock_irq(&sighand->siglock);
	if (unlikely(signal->flags & (SGF_CLD_STOPPED | SGF_CLD_CONTINUED))) {
		int why = (signal->flags & SGF_CLD_CONTINUED) ? CLD_CONTINUED : CLD_STOPPED;
		signal->flags &= ~(SGF_CLD_STOPPED | SGF_CLD_CONTINUED);
		spin_unlock_irq(&sighand->siglock);
		{
			ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
			do_notify_parent_cldstop(t, false, why);
			struct task_struct *leader = t->group_leader;
			if (leader->ptrace && leader->parent->signal != leader->real_parent->signal)
				do_notify_parent_cldstop(leader, true, why);
		}
		goto relock;
	}

	if (group_exiting(t) || signal->group_exit_task) {
		signr = SIGKILL;
		clear_siginfo(&ksig->info);
		ksig->info.si_signo = SIGKILL;
		sigdelset(&t->pending.signal, SIGKILL);
		trace_event_unpatched(signal_deliver, SIGKILL, SIG_INFO_USER, &sighand->action[SIGKILL - 1]);
		recalc_sigpending();
		goto fatal;
	}

	for (;;) {
		struct k_sigaction *ka;
		if (unlikely(t->jobctl & JC_STOP_PENDING) && do_signal_stop(0))
			goto relock;
		if (unlikely(t->jobctl & (JC_TRAP_MASK | JC_TRAP_FREEZE))) {
			if (t->jobctl & JC_TRAP_MASK) {
				do_jobctl_trap();
				spin_unlock_irq(&sighand->siglock);
			} else {
				do_freezer_trap();
			}
			goto relock;
		}
		if (unlikely(t->frozen)) {
			spin_unlock_irq(&sighand->siglock);
			cgroup_leave_frozen(false);
			goto relock;
		}

		signr = dequeue_synchronous_signal(&ksig->info);
		if (!signr)
			signr = dequeue_signal(t, &t->blocked, &ksig->info);
		if (!signr)
			break;

		if (unlikely(t->ptrace) && signr != SIGKILL) {
			signr = ptrace_signal(signr, &ksig->info);
			if (!signr)
				continue;
		}

		ka = &sighand->action[signr - 1];
		trace_event_unpatched(signal_deliver, signr, &ksig->info, ka);
		if (ka->sa.sa_handler == SIG_IGN)
			continue;
		if (ka->sa.sa_handler != SIG_DFL) {
			ksig->ka = *ka;
			if (ka->sa.sa_flags & SA_RESETHAND)
				ka->sa.sa_handler = SIG_DFL;
			break;
		}

		if (sig_kernel_ignore(signr))
			continue;
		if (unlikely(signal->flags & SGF_UNKILLABLE) && !sig_kernel_only(signr))
			continue;

		if (sig_kernel_stop(signr)) {
			if (signr != SIGSTOP) {
				spin_unlock_irq(&sighand->siglock);
				if (is_current_pgrp_orphaned())
					goto relock;
				spin_lock_irq(&sighand->siglock);
			}
			if (likely(do_signal_stop(signr)))
				goto relock;
			continue;
		}

fatal:
		spin_unlock_irq(&sighand->siglock);
		if (unlikely(t->frozen))
			cgroup_leave_frozen(true);
		t->flags |= PF_SIGNALED;
		if (sig_kernel_coredump(signr)) {
			if (print_fatal_signals) {
				pr_info("potentially unexpected fatal signal %d.\n", signr);
				show_regs(task_pt_regs(t));
			}
			do_coredump(&ksig->info);
		}
		if (t->flags & PF_IO_WORKER) {
			ksig->sig = signr;
			return false;
		}
		do_group_exit(ksig->info.si_signo);
	}
	spin_unlock_irq(&sighand->siglock);
	ksig->sig = signr;
	return signr > 0;
}

extern "C" void signal_setup_done(int failed, struct ksignal *ksig, int stepping)
{
	if (failed) {
		force_sigsegv(ksig->sig);
		return;
	}
	clear_thread_flag(TIF_RESTORE_SIGMASK);
	sigset_t blocked;
	blocked.sig[0] = current->blocked.sig[0] | ksig->ka.sa.sa_mask.sig[0];
	blocked.sig[1] = current->blocked.sig[1] | ksig->ka.sa.sa_mask.sig[1];
	if (!(ksig->ka.sa.sa_flags & SA_NODEFER))
		sigaddset(&blocked, ksig->sig);
	set_current_blocked(&blocked);
	if (stepping)
		ptrace_notify(SIGTRAP);
}

extern "C" void exit_signals(struct task_struct *tsk)
{
	cgroup_threadgroup_change_begin(tsk);
	if (thread_group_empty(tsk) || group_exiting(tsk)) {
		tsk->flags |= PF_EXITING;
		cgroup_threadgroup_change_end(tsk);
		return;
	}
	spin_lock_irq(&tsk->sighand->siglock);
	tsk->flags |= PF_EXITING;
	cgroup_threadgroup_change_end(tsk);
	int notify = 0;
	if (task_sigpending(tsk)) {
		sigset_t unblocked;
		unblocked.sig[0] = ~tsk->blocked.sig[0];
		unblocked.sig[1] = ~tsk->blocked.sig[1];
		retarget_shared_pending(tsk, &unblocked);
		if ((tsk->jobctl & JC_STOP_PENDING) && task_participate_group_stop(tsk))
			notify = CLD_STOPPED;
	}
	spin_unlock_irq(&tsk->sighand->siglock);
	if (notify) {
		ovrin::spin_lock_irqsave_guard lock(tasklist_lock);
		do_notify_parent_cldstop(tsk, false, notify);
	}
}

// ---- The fault and kernel senders.

extern "C" int force_sig_fault_to_task(int sig, int code, user_ptr<void> addr, struct task_struct *t)
{
	kernel_siginfo_t info;
	fill_fault_info(&info, sig, code, addr.addr());
	return force_sig_info_to_task(&info, t);
}

extern "C" int force_sig_fault(int sig, int code, user_ptr<void> addr)
{
	return force_sig_fault_to_task(sig, code, addr, current);
}

extern "C" int send_sig_fault(int sig, int code, user_ptr<void> addr, struct task_struct *t)
{
	kernel_siginfo_t info;
	fill_fault_info(&info, sig, code, addr.addr());
	return send_sig_info(sig, &info, t);
}

namespace {

void fill_mceerr_info(kernel_siginfo_t *info, int code, user_ptr<void> addr, short lsb)
{
	WARN_ON(code != BUS_MEMERR_REQUIRED && code != BUS_MEMERR_OPTIONAL);
	fill_fault_info(info, SIGBUS, code, addr.addr());
	info->si_addr_lsb = lsb;
}

} // namespace

extern "C" int send_sig_mceerr(int code, user_ptr<void> addr, short lsb, struct task_struct *t)
{
	kernel_siginfo_t info;
	fill_mceerr_info(&info, code, addr, lsb);
	return send_sig_info(info.si_signo, &info, t);
}

extern "C" int force_sig_mceerr(int code, user_ptr<void> addr, short lsb)
{
	kernel_siginfo_t info;
	fill_mceerr_info(&info, code, addr, lsb);
	return force_sig_info(&info);
}

extern "C" int force_sig_bnderr(user_ptr<void> addr, user_ptr<void> lower, user_ptr<void> upper)
{
	kernel_siginfo_t info;
	fill_fault_info(&info, SIGSEGV, SEGV_BOUNDS, addr.addr());
	info.si_lower = lower;
	info.si_upper = upper;
	return force_sig_info(&info);
}

extern "C" int force_sig_pkuerr(user_ptr<void> addr, u32 pkey)
{
	kernel_siginfo_t info;
	fill_fault_info(&info, SIGSEGV, SEGV_PKEY, addr.addr());
	info.si_pkey = pkey;
	return force_sig_info(&info);
}

extern "C" int force_sig_ptrace_errno_trap(int errno_, user_ptr<void> addr)
{
	kernel_siginfo_t info;
	fill_fault_info(&info, SIGTRAP, TRAP_HWBREAK, addr.addr());
	info.si_errno = errno_;
	return force_sig_info(&info);
}

extern "C" void force_sig(int sig)
{
	kernel_siginfo_t info;
	clear_siginfo(&info);
	info.si_signo = sig;
	info.si_code = SICODE_KERNEL;
	force_sig_info_to_task(&info, current);
}

// A handler that could not be set up: a failing SIGSEGV handler goes back
// to the default so that the next attempt ends the task.
extern "C" void force_sigsegv(int sig)
{
	if (sig == SIGSEGV) {
		spin_lock_irq(&current->sighand->siglock);
		current->sighand->action[sig - 1].sa.sa_handler = SIG_DFL;
		spin_unlock_irq(&current->sighand->siglock);
	}
	force_sig(SIGSEGV);
}

extern "C" int send_sig(int sig, struct task_struct *p, int priv)
{
	return send_sig_info(sig, priv ? SIG_INFO_KERNEL : SIG_INFO_USER, p);
}
