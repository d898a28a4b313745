// The context a processor runs in: preemption, softirq, hardirq and NMI
// nesting counts packed into one word.
#pragma once

#include <asm/thread_info.h>
#include <ovrin/compiler.h>

#define PREEMPT_MASK 0x000000ff
#define SOFTIRQ_MASK 0x0000ff00
#define HARDIRQ_MASK 0x000f0000
#define NMI_MASK 0x00f00000
#define SOFTIRQ_OFFSET 0x00000100
#define HARDIRQ_OFFSET 0x00010000
#define NMI_OFFSET 0x00100000

// The count of the running thread, kept in its thread_info.
static __always_inline unsigned long preempt_count(void)
{
	return static_cast<unsigned long>(current_thread_info()->preempt_count);
}

#define in_irq() (preempt_count() & HARDIRQ_MASK)
#define in_serving_softirq() (preempt_count() & SOFTIRQ_OFFSET)
#define in_nmi() (preempt_count() & NMI_MASK)
