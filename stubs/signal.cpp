// Stand-in for the signal core until process management is built: signals
// raised on the current task are recorded (the last one, and a count) and
// set the signal-pending bit of the current thread (whether one is pending
// for a sleep is the scheduler stand-in's per-task state); ending a task
// panics (a test may make it record and return).  get_signal reports one
// signal a test armed, and otherwise none (a test may watch a pending
// signal's default action end the task); the blocked mask and alternate
// stack live in the task record.
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <ovrin/panic.h>
#include <asm/uaccess.h>
#include <ovrin/errno.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>
#include <ovrin/string.h>

#include "signal.h"

extern "C" {

constinit struct stub_signal_record stub_signal = {};

__weak int force_sig_fault(int sig, int code, user_ptr<void> addr)
{
	stub_signal.sig = sig;
	stub_signal.code = code;
	stub_signal.addr = addr.addr();
	stub_signal.count++;
	current_thread_info()->flags |= _TIF_SIGPENDING;
	return 0;
}

__weak void force_sig(int sig)
{
	force_sig_fault(sig, 0, user_ptr<void>());
}

__weak int send_sig(int sig, struct task_struct *, int)
{
	force_sig_fault(sig, 0, user_ptr<void>());
	return 0;
}

// There is no task to end but the boot code: that is fatal, unless a test
// asked to watch the call and carry on.
constinit bool stub_task_dead_returns = false;

__weak void make_task_dead(int signr)
{
	stub_signal.dead_signr = signr;
	if (!stub_task_dead_returns)
		panic("Attempted to kill the boot task (signal %d)", signr);
}

__weak void blkcg_maybe_throttle_current(void) {}

struct ksignal stub_signal_next;
bool stub_signal_armed;

__weak bool get_signal(struct ksignal *ksig)
{
	// Whatever happens, nothing is left pending afterwards.
	struct thread_info *ti = current_thread_info();
	bool pending = ti->flags & (_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL);
	ti->flags &= ~(_TIF_SIGPENDING | _TIF_NOTIFY_SIGNAL);
	if (!stub_signal_armed) {
		if (pending && stub_signal.deliver) {
			auto *top = reinterpret_cast<char *>(ti) + THREAD_START_SP;
			stub_signal.deliver(reinterpret_cast<struct pt_regs *>(top) - 1);
		}
		return false;
	}
	stub_signal_armed = false;
	*ksig = stub_signal_next;
	return true;
}

__weak void __set_current_blocked(const sigset_t *set)
{
	get_current()->blocked = *set;
}

__weak void set_current_blocked(sigset_t *set)
{
	sigdelsetmask(set, sigmask(SIGKILL) | sigmask(SIGSTOP));
	__set_current_blocked(set);
}

__weak void signal_setup_done(int failed, struct ksignal *ksig, int)
{
	if (failed) {
		force_sig(SIGSEGV);
		return;
	}
	sigset_t blocked = get_current()->blocked;
	for (int i = 0; i < _NSIG_WORDS; i++)
		blocked.sig[i] |= ksig->ka.sa.sa_mask.sig[i];
	if (!(ksig->ka.sa.sa_flags & SA_NODEFER))
		blocked.sig[(ksig->sig - 1) / _NSIG_BPW] |= 1UL << ((ksig->sig - 1) % _NSIG_BPW);
	set_current_blocked(&blocked);
	clear_thread_flag(TIF_RESTORE_SIGMASK);
}

__weak int __save_altstack(user_ptr<stack_t> uss, unsigned long)
{
	struct task_struct *t = get_current();
	int err = put_user(user_ptr<void>(t->sas_ss_sp), user_member(uss, ss_sp)) |
		  put_user(int(t->sas_ss_flags), user_member(uss, ss_flags)) |
		  put_user(size_t(t->sas_ss_size), user_member(uss, ss_size));
	if (err)
		return err;
	if (t->sas_ss_flags & SS_AUTODISARM) {
		t->sas_ss_sp = 0;
		t->sas_ss_size = 0;
		t->sas_ss_flags = SS_DISABLE;
	}
	return 0;
}

__weak int restore_altstack(user_ptr<const stack_t> uss)
{
	stack_t st;
	if (copy_from_user(&st, uss, sizeof(st)))
		return -EFAULT;
	struct task_struct *t = get_current();
	t->sas_ss_sp = st.ss_sp.addr();
	t->sas_ss_size = st.ss_size;
	t->sas_ss_flags = st.ss_flags;
	return 0;
}

__weak long do_no_restart_syscall(struct restart_block *)
{
	return -EINTR;
}

__weak void restore_saved_sigmask(void)
{
	if (test_and_clear_thread_flag(TIF_RESTORE_SIGMASK))
		__set_current_blocked(&get_current()->saved_sigmask);
}

__weak int set_user_sigmask(user_ptr<const sigset_t> umask, size_t sigsetsize)
{
	if (!umask)
		return 0;
	if (sigsetsize != sizeof(sigset_t))
		return -EINVAL;
	sigset_t kmask;
	if (copy_from_user(&kmask, umask, sizeof(sigset_t)))
		return -EFAULT;
	struct task_struct *t = get_current();
	t->saved_sigmask = t->blocked;
	set_current_blocked(&kmask);
	set_thread_flag(TIF_RESTORE_SIGMASK);
	return 0;
}
}
