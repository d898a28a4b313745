// Per-CPU event counts: interrupts handled and softirq vectors run, as
// /proc/stat and /proc/softirqs show them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/interrupt.h>

struct kernel_stat {
	unsigned long irqs_sum;
	unsigned int softirqs[NR_SOFTIRQS];
};

__BEGIN_DECLS
extern struct kernel_stat kstat;
__END_DECLS

static inline void kstat_incr_softirqs_this_cpu(unsigned int irq)
{
	kstat.softirqs[irq]++;
}
static inline unsigned int kstat_softirqs_cpu(unsigned int irq, int cpu)
{
	(void)cpu;
	return kstat.softirqs[irq];
}
