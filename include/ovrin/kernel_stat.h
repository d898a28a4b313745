// Per-CPU statistics: interrupts handled and softirq vectors run (as
// /proc/stat and /proc/softirqs show them), and CPU time by kind, charged a
// tick at a time from the timer interrupt.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/interrupt.h>
#include <ovrin/jiffies.h>
#include <ovrin/types.h>

struct kernel_stat {
	unsigned long irqs_sum;
	unsigned int softirqs[NR_SOFTIRQS];
};

__BEGIN_DECLS
extern struct kernel_stat kstat;
__END_DECLS

inline void kstat_incr_softirqs_this_cpu(unsigned int irq)
{
	kstat.softirqs[irq]++;
}
inline unsigned int kstat_softirqs_cpu(unsigned int irq, int cpu)
{
	(void)cpu;
	return kstat.softirqs[irq];
}

enum cpu_usage_stat {
	CPUTIME_USER,
	CPUTIME_NICE,
	CPUTIME_SYSTEM,
	CPUTIME_SOFTIRQ,
	CPUTIME_IRQ,
	CPUTIME_IDLE,
	CPUTIME_IOWAIT,
	CPUTIME_STEAL,
	CPUTIME_GUEST,
	CPUTIME_GUEST_NICE,
	NR_STATS,
};

// Nanoseconds of each kind.
struct kernel_cpustat {
	u64 cpustat[NR_STATS];
};

struct task_struct;

__BEGIN_DECLS
extern struct kernel_cpustat kernel_cpustat;

// Charges one tick to the task: user (the tick interrupted user mode),
// system, or idle time.
void account_process_tick(struct task_struct *p, int user_tick);
void account_idle_ticks(unsigned long ticks);
void account_user_time(struct task_struct *p, u64 cputime);
void account_system_time(struct task_struct *p, int hardirq_offset, u64 cputime);
void account_system_index_time(struct task_struct *p, u64 cputime, enum cpu_usage_stat index);
void account_guest_time(struct task_struct *p, u64 cputime);
void account_idle_time(u64 cputime);
void account_steal_time(u64 cputime);
void task_group_account_field(struct task_struct *p, int index, u64 tmp);
__END_DECLS

#define kcpustat_this_cpu (&kernel_cpustat)
