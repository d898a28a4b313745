// The soft-lockup watchdog: a timer on the processor queues a small work
// item every sample period and looks at when the last one ran; when no
// work item (or touch) has refreshed the stamp for twice the threshold,
// kernel code has kept the processor from everything else, and it says
// so.  Its settings under /proc/sys/kernel and on the command line.
#include <ovrin/bug.h>
#include <ovrin/completion.h>
#include <ovrin/cpumask.h>
#include <ovrin/errno.h>
#include <ovrin/hrtimer.h>
#include <ovrin/init.h>
#include <ovrin/irqdesc.h>
#include <ovrin/jiffies.h>
#include <ovrin/ktime.h>
#include <ovrin/kstrtox.h>
#include <ovrin/lock_held.h>
#include <ovrin/lock_held.h>
#include <ovrin/module.h>
#include <ovrin/mutex.h>
#include <ovrin/nmi.h>
#include <ovrin/panic.h>
#include <ovrin/percpu.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/sched_clock.h>
#include <ovrin/smp.h>
#include <ovrin/sprintf.h>
#include <ovrin/start_kernel.h>
#include <ovrin/sysctl.h>
#include <ovrin/workqueue.h>

#include <asm/traps.h>

extern "C" {
int watchdog_user_enabled;
int soft_watchdog_user_enabled;
int nmi_watchdog_user_enabled;
int softlockup_panic;
int watchdog_thresh;
unsigned long watchdog_enabled;
u64 sample_period;
}

BSS_INIT_WORD(watchdog_user_enabled, reinterpret_cast<unsigned long *>(&watchdog_user_enabled), 1);
BSS_INIT_WORD(soft_watchdog_user_enabled, reinterpret_cast<unsigned long *>(&soft_watchdog_user_enabled), 1);
BSS_INIT_WORD(watchdog_thresh, reinterpret_cast<unsigned long *>(&watchdog_thresh), 10);

namespace {

// The stamp's value that makes the next expiry skip its check.
constexpr unsigned long SOFTLOCKUP_RESET = ~0UL;
// The thresholds the setting takes, in seconds.
constexpr int WATCHDOG_THRESH_MAX = 60;

// No NMI source on this platform: its probe fails.
constexpr bool nmi_watchdog_available = false;

bool softlockup_initialized;
struct cpumask watchdog_cpumask;
struct cpumask watchdog_allowed_mask;
constinit struct mutex watchdog_mutex;

// The processor's own state (there is one).
unsigned long watchdog_touch_ts;
unsigned long hrtimer_interrupts;
unsigned long hrtimer_interrupts_saved;
struct completion softlockup_completion;
struct work_struct softlockup_work;
bool softlockup_touch_sync;
struct hrtimer watchdog_hrtimer;
bool watchdog_running;

} // namespace

BSS_INIT_LIST_HEAD(watchdog_mutex_waiters, &watchdog_mutex.wait_list);

namespace {

// Seconds, roughly: the running clock in units of 2^30 ns.
unsigned long get_timestamp()
{
	return static_cast<unsigned long>(running_clock() >> 30);
}

void update_touch_ts()
{
	WRITE_ONCE(watchdog_touch_ts, get_timestamp());
}

void set_sample_period()
{
	// Five samples per threshold of the two that make a lockup.
	sample_period = u64(watchdog_thresh) * 2 * (NSEC_PER_SEC / 5);
}

void lockup_detector_update_enable()
{
	watchdog_enabled = 0;
	if (!watchdog_user_enabled)
		return;
	if (nmi_watchdog_available && nmi_watchdog_user_enabled)
		watchdog_enabled |= NMI_WATCHDOG_ENABLED;
	if (soft_watchdog_user_enabled)
		watchdog_enabled |= SOFT_WATCHDOG_ENABLED;
}

// Seconds since the stamp when past the lockup threshold, else 0.
unsigned int is_softlockup(unsigned long touch_ts)
{
	unsigned long now = get_timestamp();
	if ((watchdog_enabled & SOFT_WATCHDOG_ENABLED) && watchdog_thresh &&
	    time_after(now, touch_ts + static_cast<unsigned long>(watchdog_thresh) * 2))
		return unsigned(now - touch_ts);
	return 0;
}

// Runs only when ordinary process-context work gets the processor.
void softlockup_fn(struct work_struct *)
{
	update_touch_ts();
	complete(&softlockup_completion);
}

void watchdog_enable(unsigned int cpu)
{
	WARN_ON_ONCE(cpu != unsigned(smp_processor_id()));
	init_completion(&softlockup_completion);
	// So that the first expiry queues work.
	complete(&softlockup_completion);
	INIT_WORK(&softlockup_work, softlockup_fn);
	hrtimer_init(&watchdog_hrtimer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_HARD);
	watchdog_hrtimer.function = watchdog_timer_fn;
	hrtimer_start(&watchdog_hrtimer, ns_to_ktime(sample_period), HRTIMER_MODE_REL_PINNED_HARD);
	watchdog_running = true;
	update_touch_ts();
}

void watchdog_disable(unsigned int cpu)
{
	WARN_ON_ONCE(cpu != unsigned(smp_processor_id()));
	hrtimer_cancel(&watchdog_hrtimer);
	watchdog_running = false;
	// No queued work may outlive the watchdog.
	wait_for_completion(&softlockup_completion);
}

int softlockup_stop_fn(void *)
{
	watchdog_disable(unsigned(smp_processor_id()));
	return 0;
}

int softlockup_start_fn(void *)
{
	watchdog_enable(unsigned(smp_processor_id()));
	return 0;
}

void softlockup_stop_all()
{
	if (cpumask_empty(&watchdog_allowed_mask))
		return;
	smp_call_on_cpu(0, softlockup_stop_fn, nullptr, false);
	watchdog_allowed_mask.bits[0] = 0;
}

void softlockup_start_all()
{
	cpumask_copy(&watchdog_allowed_mask, &watchdog_cpumask);
	if (cpumask_test_cpu(0, &watchdog_allowed_mask))
		smp_call_on_cpu(0, softlockup_start_fn, nullptr, false);
}

void __lockup_detector_reconfigure()
{
	lock_held(&watchdog_mutex);
	if (softlockup_initialized)
		softlockup_stop_all();
	set_sample_period();
	lockup_detector_update_enable();
	if (watchdog_enabled && watchdog_thresh)
		softlockup_start_all();
}

void proc_watchdog_update()
{
	watchdog_cpumask.bits[0] &= cpu_possible_mask->bits[0];
	__lockup_detector_reconfigure();
}

// The three switches share this: a read shows whether any of the
// switch's bits is in effect; a write that changes the value reconfigures.
int proc_watchdog_common(unsigned long which, struct ctl_table *table, int write, void *buffer, size_t *lenp,
			 loff_t *ppos)
{
	int *param = static_cast<int *>(table->data);
	ovrin::mutex_guard lock(watchdog_mutex);
	if (!write) {
		*param = (watchdog_enabled & which) != 0;
		return proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	}
	int old = READ_ONCE(*param);
	int err = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (!err && old != READ_ONCE(*param))
		proc_watchdog_update();
	return err;
}

int __init nowatchdog_setup(char *)
{
	watchdog_user_enabled = 0;
	return 1;
}
__setup("nowatchdog", nowatchdog_setup);

int __init nosoftlockup_setup(char *)
{
	soft_watchdog_user_enabled = 0;
	return 1;
}
__setup("nosoftlockup", nosoftlockup_setup);

int __init softlockup_panic_setup(char *str)
{
	softlockup_panic = int(simple_strtoul(str, nullptr, 0));
	return 1;
}
__setup("softlockup_panic=", softlockup_panic_setup);

// A threshold the setting itself would refuse is refused here too: a
// negative one would report a lockup at every sample.
int __init watchdog_thresh_setup(char *str)
{
	int thresh;
	if (kstrtoint(str, 0, &thresh) || thresh < 0 || thresh > WATCHDOG_THRESH_MAX)
		pr_warn("watchdog: watchdog_thresh=%s is not a number from 0 to %d, keeping %d\n", str,
			WATCHDOG_THRESH_MAX, watchdog_thresh);
	else
		watchdog_thresh = thresh;
	return 1;
}
__setup("watchdog_thresh=", watchdog_thresh_setup);

} // namespace

extern "C" {

void touch_softlockup_watchdog_sched(void)
{
	WRITE_ONCE(watchdog_touch_ts, SOFTLOCKUP_RESET);
}

void touch_softlockup_watchdog(void)
{
	touch_softlockup_watchdog_sched();
}

void touch_all_softlockup_watchdogs(void)
{
	touch_softlockup_watchdog_sched();
}

void touch_softlockup_watchdog_sync(void)
{
	softlockup_touch_sync = true;
	touch_softlockup_watchdog_sched();
}

enum hrtimer_restart watchdog_timer_fn(struct hrtimer *hrtimer)
{
	unsigned long touch_ts = READ_ONCE(watchdog_touch_ts);
	if (!watchdog_enabled)
		return HRTIMER_NORESTART;
	hrtimer_interrupts++;
	// The stamp moves only when this work item gets to run.
	if (completion_done(&softlockup_completion)) {
		reinit_completion(&softlockup_completion);
		queue_work_on(smp_processor_id(), system_wq, &softlockup_work);
	}
	hrtimer_forward_now(hrtimer, ns_to_ktime(sample_period));

	if (touch_ts == SOFTLOCKUP_RESET) {
		softlockup_touch_sync = false;
		update_touch_ts();
		return HRTIMER_RESTART;
	}
	unsigned int duration = is_softlockup(touch_ts);
	if (unlikely(duration)) {
		// The next report needs another full threshold.
		update_touch_ts();
		pr_emerg("watchdog: BUG: soft lockup - CPU#%d stuck for %us! [%s:%d]\n", smp_processor_id(), duration,
			 current->comm, task_pid_nr(current));
		print_modules();
		struct pt_regs *regs = get_irq_regs();
		if (regs)
			show_regs(regs);
		else
			dump_stack();
		add_taint(TAINT_SOFTLOCKUP, LOCKDEP_STILL_OK);
		if (softlockup_panic)
			panic("softlockup: hung tasks");
	}
	return HRTIMER_RESTART;
}

bool watchdog_timer_active(void)
{
	return watchdog_running;
}

bool is_hardlockup(void)
{
	unsigned long hrint = hrtimer_interrupts;
	if (hrtimer_interrupts_saved == hrint)
		return true;
	hrtimer_interrupts_saved = hrint;
	return false;
}

void lockup_detector_reconfigure(void)
{
	ovrin::mutex_guard lock(watchdog_mutex);
	__lockup_detector_reconfigure();
}

void lockup_detector_cleanup(void)
{
	ovrin::mutex_guard lock(watchdog_mutex);
}

void lockup_detector_soft_poweroff(void)
{
	watchdog_enabled = 0;
}

int lockup_detector_online_cpu(unsigned int cpu)
{
	if (cpumask_test_cpu(cpu, &watchdog_allowed_mask))
		watchdog_enable(cpu);
	return 0;
}

int lockup_detector_offline_cpu(unsigned int cpu)
{
	if (cpumask_test_cpu(cpu, &watchdog_allowed_mask))
		watchdog_disable(cpu);
	return 0;
}

void __init lockup_detector_init(void)
{
	cpumask_copy(&watchdog_cpumask, cpu_possible_mask);
	ovrin::mutex_guard lock(watchdog_mutex);
	__lockup_detector_reconfigure();
	softlockup_initialized = true;
}

int proc_watchdog(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return proc_watchdog_common(NMI_WATCHDOG_ENABLED | SOFT_WATCHDOG_ENABLED, table, write, buffer, lenp, ppos);
}

int proc_nmi_watchdog(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (!nmi_watchdog_available && write)
		return -ENOTSUPP;
	return proc_watchdog_common(NMI_WATCHDOG_ENABLED, table, write, buffer, lenp, ppos);
}

int proc_soft_watchdog(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	return proc_watchdog_common(SOFT_WATCHDOG_ENABLED, table, write, buffer, lenp, ppos);
}

int proc_watchdog_thresh(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	ovrin::mutex_guard lock(watchdog_mutex);
	int old = READ_ONCE(watchdog_thresh);
	int err = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (!err && write && old != READ_ONCE(watchdog_thresh))
		proc_watchdog_update();
	return err;
}

int proc_watchdog_cpumask(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	unsigned long *bits = watchdog_cpumask.bits;
	struct ctl_table t = *table;
	t.data = &bits;
	t.maxlen = NR_CPUS;
	ovrin::mutex_guard lock(watchdog_mutex);
	int err = proc_do_large_bitmap(&t, write, buffer, lenp, ppos);
	if (!err && write)
		proc_watchdog_update();
	return err;
}

} // extern "C"
