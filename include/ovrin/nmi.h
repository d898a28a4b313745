// Lock-up detectors: the hung-task detector (khungtaskd, tasks stuck in
// uninterruptible sleep) and the soft-lockup watchdog (a processor that
// kernel code keeps from running anything else), their settings under
// /proc/sys/kernel and what long-running kernel paths tell them.  There
// is no hard-lockup (NMI) detector on this platform.
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/hrtimer.h>
#include <ovrin/types.h>

struct ctl_table;

// The bits of watchdog_enabled.
#define NMI_WATCHDOG_ENABLED_BIT 0
#define SOFT_WATCHDOG_ENABLED_BIT 1
#define NMI_WATCHDOG_ENABLED (1UL << NMI_WATCHDOG_ENABLED_BIT)
#define SOFT_WATCHDOG_ENABLED (1UL << SOFT_WATCHDOG_ENABLED_BIT)

// The largest period the hung-task settings take, in seconds: the
// largest long divided by the tick rate.
#define HUNG_TASK_TIMEOUT_MAX 8589934UL

__BEGIN_DECLS
// Tells the soft-lockup watchdog that this processor is making progress.
void touch_softlockup_watchdog(void);
// The same from the tick, which a stopped tick may have kept silent.
void touch_softlockup_watchdog_sched(void);
void touch_softlockup_watchdog_sync(void);
void touch_all_softlockup_watchdogs(void);

// Hung-task detector settings (seconds; 0 disables; the interval 0 means
// the timeout) and state.
extern unsigned long sysctl_hung_task_timeout_secs;
extern unsigned long sysctl_hung_task_check_interval_secs;
extern int sysctl_hung_task_check_count;
extern unsigned int sysctl_hung_task_panic;
// Reports left: -1 unlimited, 0 none.
extern int sysctl_hung_task_warnings;
// khungtaskd, or null when it could not be made.
extern struct task_struct *hung_task_watchdog_task;
int hung_task_init(void);
// Skips the next due check (after a long stop of the whole system).
void reset_hung_task_detector(void);
// One pass over every thread with this timeout (seconds).
void check_hung_uninterruptible_tasks(unsigned long timeout);
// The unsigned-long handler of the two periods: a write wakes khungtaskd
// so that the new period holds at once.
int proc_dohung_task_timeout_secs(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

// Soft-lockup watchdog settings and state.
extern int watchdog_user_enabled;
extern int soft_watchdog_user_enabled;
extern int nmi_watchdog_user_enabled;
extern int softlockup_panic;
extern int watchdog_thresh;
extern unsigned long watchdog_enabled;
// The watchdog timer's period, nanoseconds.
extern u64 sample_period;
// lockup_detector_init is the start-up sequence's (start_kernel.h).
void lockup_detector_reconfigure(void);
void lockup_detector_cleanup(void);
void lockup_detector_soft_poweroff(void);
int lockup_detector_online_cpu(unsigned int cpu);
int lockup_detector_offline_cpu(unsigned int cpu);
bool is_hardlockup(void);
// The watchdog timer's expiry (hard-interrupt context).
enum hrtimer_restart watchdog_timer_fn(struct hrtimer *hrtimer);
// Whether the watchdog timer of this processor is running.
bool watchdog_timer_active(void);
int proc_watchdog(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_nmi_watchdog(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_soft_watchdog(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_watchdog_thresh(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int proc_watchdog_cpumask(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
__END_DECLS
