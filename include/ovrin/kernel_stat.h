// Per-CPU event counts: interrupts handled and softirq vectors run, as
// /proc/stat and /proc/softirqs show them.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/interrupt.h>

struct kernel_stat {
	unsigned long irqs_sum;
	unsigned int softirqs[NR_SOFTIRQS];
};

struct task_struct;

__BEGIN_DECLS
extern struct kernel_stat kstat;
// Charges one tick to the task: user (the tick interrupted user mode),
// system, or idle time.
void account_process_tick(struct task_struct *p, int user_tick);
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
