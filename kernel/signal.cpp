// Signal state: pending queues, handler tables and the pending flag.
#include <asm/thread_info.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/signal.h>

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

extern "C" void task_join_group_stop(struct task_struct *task)
{
	struct signal_struct *sig = current->signal;
	unsigned long mask = current->jobctl & JC_STOP_SIGMASK;
	if (sig->group_stop_count) {
		sig->group_stop_count++;
		task->jobctl = (task->jobctl & ~JC_STOP_SIGMASK) | mask | JC_STOP_PENDING | JC_STOP_CONSUME;
	} else if (sig->flags & SGF_STOP_STOPPED) {
		task->jobctl = (task->jobctl & ~JC_STOP_SIGMASK) | mask | JC_STOP_PENDING;
	}
}

extern "C" void recalc_sigpending(void)
{
}
