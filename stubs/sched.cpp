// A test hook that makes signals pending without a sender.
#include <ovrin/compiler.h>
#include <ovrin/irqflags.h>
#include <ovrin/sched.h>
#include <ovrin/signal.h>

#include "sched.h"

// A test's pending signals, in the real state: SIGUSR1 for any signal,
// SIGKILL for a fatal one.
extern "C" void stub_set_signal(struct task_struct *p, bool pending, bool kill)
{
	unsigned long flags = arch_local_irq_save();
	sigdelset(&p->pending.signal, SIGUSR1);
	sigdelset(&p->pending.signal, SIGKILL);
	if (pending || kill)
		sigaddset(&p->pending.signal, kill ? SIGKILL : SIGUSR1);
	if (pending || kill)
		task_thread_info(p)->flags |= _TIF_SIGPENDING;
	else
		task_thread_info(p)->flags &= ~_TIF_SIGPENDING;
	arch_local_irq_restore(flags);
}
