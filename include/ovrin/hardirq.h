// Entering and leaving hard-interrupt context: the hard-interrupt count,
// the idle tick's catch-up on entry and the softirqs run on the way out.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/preempt.h>

__BEGIN_DECLS
// Called with IRQs masked around every interrupt's handling.
void irq_enter(void);
void irq_enter_rcu(void);
// Leaves hard-interrupt context and runs the pending softirqs (or leaves
// them to ksoftirqd) once no interrupt context is left.
void irq_exit(void);
void irq_exit_rcu(void);
__END_DECLS
