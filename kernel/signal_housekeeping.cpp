// Signal housekeeping outside the send and delivery paths: the queues
// and handlers a task gives up (at exec, as a kernel thread), the timers'
// signals an exec drops, the handler a kernel thread sets for itself, the
// stop state of a group, and whether a signal would find a handler.
#include <asm/thread_info.h>
#include <ovrin/bug.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>
#include <ovrin/spinlock.h>

namespace {

// Frees the entries a POSIX timer queued; a number stays pending when an
// entry of another origin remains for it, or when it was pending with no
// entry at all.
void flush_timer_entries(struct sigpending *pending)
{
	sigset_t signal = pending->signal, retain;
	sigemptyset(&retain);
	struct sigqueue *q, *n;
	list_for_each_entry_safe(q, n, &pending->list, list) {
		int sig = q->info.si_signo;
		if (q->info.si_code != SI_TIMER) {
			sigaddset(&retain, sig);
		} else {
			sigdelset(&signal, sig);
			list_del_init(&q->list);
			__sigqueue_free(q);
		}
	}
	for (size_t i = 0; i < ARRAY_SIZE(signal.sig); i++)
		pending->signal.sig[i] = signal.sig[i] | retain.sig[i];
}

} // namespace

extern "C" void flush_signals(struct task_struct *t)
{
	unsigned long flags;
	spin_lock_irqsave(&t->sighand->siglock, flags);
	task_thread_info(t)->flags &= ~_TIF_SIGPENDING;
	flush_sigqueue(&t->pending);
	flush_sigqueue(&t->signal->shared_pending);
	spin_unlock_irqrestore(&t->sighand->siglock, flags);
}

extern "C" void ignore_signals(struct task_struct *t)
{
	for (int i = 0; i < _NSIG; i++)
		t->sighand->action[i].sa.sa_handler = SIG_IGN;
	flush_signals(t);
}

extern "C" void flush_signal_handlers(struct task_struct *t, int force_default)
{
	struct k_sigaction *ka = t->sighand->action;
	for (int i = 0; i < _NSIG; i++, ka++) {
		if (force_default || ka->sa.sa_handler != SIG_IGN)
			ka->sa.sa_handler = SIG_DFL;
		ka->sa.sa_flags = 0;
		ka->sa.sa_restorer = nullptr;
		sigemptyset(&ka->sa.sa_mask);
	}
}

extern "C" void flush_itimer_signals(void)
{
	struct task_struct *tsk = current;
	ovrin::spin_lock_irqsave_guard lock(tsk->sighand->siglock);
	flush_timer_entries(&tsk->pending);
	flush_timer_entries(&tsk->signal->shared_pending);
}

extern "C" void kernel_sigaction(int sig, __sighandler_t action)
{
	struct task_struct *tsk = current;
	ovrin::spin_lock_irqsave_guard lock(tsk->sighand->siglock);
	tsk->sighand->action[sig - 1].sa.sa_handler = action;
	if (action != SIG_IGN)
		return;
	// What is already queued is ignored too.
	sigset_t mask;
	sigemptyset(&mask);
	sigaddset(&mask, sig);
	flush_sigqueue_mask(&mask, &tsk->signal->shared_pending);
	flush_sigqueue_mask(&mask, &tsk->pending);
	recalc_sigpending();
}

extern "C" void signal_set_stop_flags(struct signal_struct *sig, unsigned int flags)
{
	WARN_ON(sig->flags & (SGF_GROUP_EXIT | SGF_GROUP_COREDUMP));
	sig->flags = (sig->flags & ~SGF_STOP_MASK) | flags;
}

extern "C" bool unhandled_signal(struct task_struct *tsk, int sig)
{
	__sighandler_t handler = tsk->sighand->action[sig - 1].sa.sa_handler;
	if (is_global_init(tsk))
		return true;
	if (handler != SIG_IGN && handler != SIG_DFL)
		return false;
	// A tracer decides for a traced task.
	return !tsk->ptrace;
}
