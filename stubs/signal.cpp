// Stand-in for the signal system calls and the end of a task after an
// oops until they are built: ending a task panics (a test may make it
// record and return); the blocked mask and alternate stack live in the
// task record.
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

constinit int stub_task_dead_signr = 0;

// There is no task to end but the boot code: that is fatal, unless a test
// asked to watch the call and carry on.
constinit bool stub_task_dead_returns = false;

__weak void make_task_dead(int signr)
{
	stub_task_dead_signr = signr;
	if (!stub_task_dead_returns)
		panic("Attempted to kill the boot task (signal %d)", signr);
}

__weak void blkcg_maybe_throttle_current(void) {}

__weak void __set_current_blocked(const sigset_t *set)
{
	get_current()->blocked = *set;
}

__weak void set_current_blocked(sigset_t *set)
{
	sigdelsetmask(set, sigmask(SIGKILL) | sigmask(SIGSTOP));
	__set_current_blocked(set);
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
