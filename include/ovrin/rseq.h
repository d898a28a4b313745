// Restartable sequences as the return to user space meets them: a thread
// that registered a record has its CPU written there, and a section it
// was preempted or signalled in is aborted, before it runs user code
// again.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/sched.h>

struct ksignal;
struct pt_regs;

__BEGIN_DECLS
// The fix-up of the return to user space (ksig null), or of a signal's
// delivery before its frame is built.
void __rseq_handle_notify_resume(struct ksignal *ksig, struct pt_regs *regs);
__END_DECLS

inline void rseq_handle_notify_resume(struct ksignal *ksig, struct pt_regs *regs)
{
	if (current->rseq)
		__rseq_handle_notify_resume(ksig, regs);
}

inline void rseq_signal_deliver(struct ksignal *ksig, struct pt_regs *regs)
{
	if (!current->rseq)
		return;
	current->rseq_event_mask |= 1u << RSEQ_EVENT_SIGNAL_BIT;
	__rseq_handle_notify_resume(ksig, regs);
}
