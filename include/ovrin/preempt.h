// The context a processor runs in: preemption, softirq, hardirq and NMI
// nesting counts packed into one word.
#pragma once

#include <ovrin/compiler.h>

#define PREEMPT_MASK 0x000000ff
#define SOFTIRQ_MASK 0x0000ff00
#define HARDIRQ_MASK 0x000f0000
#define NMI_MASK 0x00f00000
#define SOFTIRQ_OFFSET 0x00000100
#define HARDIRQ_OFFSET 0x00010000
#define NMI_OFFSET 0x00100000

__BEGIN_DECLS
unsigned long preempt_count(void);
__END_DECLS

#define in_irq() (preempt_count() & HARDIRQ_MASK)
#define in_serving_softirq() (preempt_count() & SOFTIRQ_OFFSET)
#define in_nmi() (preempt_count() & NMI_MASK)
