// The context a processor runs in: preemption, softirq, hardirq and NMI
// nesting counts packed into one word, the preempt_count of the running
// thread's thread_info.
//
//   bits  0-7   preemption disable depth
//   bits  8-15  softirq count: 0x100 while a softirq runs, 0x200 per
//               bottom-half disable
//   bits 16-19  hard-interrupt depth
//   bits 20-23  NMI depth
#pragma once

#include <asm/thread_info.h>
#include <ovrin/compiler.h>

#define PREEMPT_MASK 0x000000ff
#define SOFTIRQ_MASK 0x0000ff00
#define HARDIRQ_MASK 0x000f0000
#define NMI_MASK 0x00f00000
#define PREEMPT_OFFSET 0x00000001
#define SOFTIRQ_OFFSET 0x00000100
#define HARDIRQ_OFFSET 0x00010000
#define NMI_OFFSET 0x00100000
// Disabling bottom halves counts twice the running step, so that "a softirq
// is running" (the odd step) stays distinguishable from "disabled".
#define SOFTIRQ_DISABLE_OFFSET (2 * SOFTIRQ_OFFSET)

static_assert((PREEMPT_MASK | SOFTIRQ_MASK | HARDIRQ_MASK | NMI_MASK) == 0x00ffffff, "fields touch");

static __always_inline unsigned long preempt_count(void)
{
	return unsigned(READ_ONCE(current_thread_info()->preempt_count));
}

// Changing the count is only ever done by the context that owns it, and a
// context that interrupts it restores it before returning: no masking.
static __always_inline void __preempt_count_add(int val)
{
	current_thread_info()->preempt_count += val;
	barrier();
}

static __always_inline void __preempt_count_sub(int val)
{
	barrier();
	current_thread_info()->preempt_count -= val;
}

static __always_inline void preempt_count_set(int val)
{
	current_thread_info()->preempt_count = val;
}

#define hardirq_count() (preempt_count() & HARDIRQ_MASK)
#define softirq_count() (preempt_count() & SOFTIRQ_MASK)
#define irq_count() (preempt_count() & (HARDIRQ_MASK | SOFTIRQ_MASK | NMI_MASK))

// In any interrupt context (hard, soft, NMI) or with bottom halves off.
#define in_interrupt() irq_count()
#define in_irq() hardirq_count()
#define in_hardirq() hardirq_count()
#define in_softirq() softirq_count()
#define in_serving_softirq() (softirq_count() & SOFTIRQ_OFFSET)
#define in_nmi() (preempt_count() & NMI_MASK)
// Ordinary task context: neither an interrupt nor a running softirq.
#define in_task() (!(preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET)))
