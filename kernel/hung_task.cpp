// The hung-task detector: khungtaskd wakes every check period and reports
// threads that have sat in uninterruptible sleep, never switched, for
// longer than the timeout; it may panic instead.  Its settings are rows of
// /proc/sys/kernel.
#include <ovrin/atomic.h>
#include <ovrin/errno.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kthread.h>
#include <ovrin/nmi.h>
#include <ovrin/notifier.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/sched_signal.h>
#include <ovrin/sysctl.h>
#include <ovrin/trace_sched.h>
#include <ovrin/utsname.h>

extern "C" {
unsigned long sysctl_hung_task_timeout_secs;
unsigned long sysctl_hung_task_check_interval_secs;
int sysctl_hung_task_check_count;
unsigned int sysctl_hung_task_panic;
int sysctl_hung_task_warnings;
struct task_struct *hung_task_watchdog_task;
}

BSS_INIT_WORD(hung_task_timeout, &sysctl_hung_task_timeout_secs, 120);
BSS_INIT_WORD(hung_task_check_count, reinterpret_cast<unsigned long *>(&sysctl_hung_task_check_count), 32768);
BSS_INIT_WORD(hung_task_warnings, reinterpret_cast<unsigned long *>(&sysctl_hung_task_warnings), 10);

namespace {

// How long the walk may hold the read-side section before it lets others
// run.
constexpr unsigned long HUNG_TASK_LOCK_BREAK = HZ / 10;

// Set once the system panicked: a dying system reports nothing more.
int did_panic;
atomic_t reset_hung_task;
bool hung_task_show_lock;
bool hung_task_show_all_bt;
bool hung_task_call_panic;
struct notifier_block panic_block;

int hung_task_panic_notify(struct notifier_block *, unsigned long, void *)
{
	did_panic = 1;
	return NOTIFY_DONE;
}

bool task_alive(struct task_struct *t)
{
	return t->thread_pid != nullptr;
}

void check_hung_task(struct task_struct *t, unsigned long timeout)
{
	// A frozen thread sleeps on purpose.
	if (unlikely(t->flags & (PF_FROZEN | PF_FREEZER_SKIP)))
		return;
	unsigned long switch_count = t->nvcsw + t->nivcsw;
	// A thread that never ran has nothing to report yet.
	if (unlikely(!switch_count))
		return;
	if (switch_count != t->last_switch_count) {
		t->last_switch_count = switch_count;
		t->last_switch_time = jiffies;
		return;
	}
	if (time_is_after_jiffies(t->last_switch_time + timeout * HZ))
		return;
	trace_event_unpatched(sched_process_hang, t);

	if (sysctl_hung_task_panic) {
		console_verbose();
		hung_task_show_lock = true;
		hung_task_call_panic = true;
	}
	if (sysctl_hung_task_warnings) {
		if (sysctl_hung_task_warnings > 0)
			sysctl_hung_task_warnings--;
		int version_len = 0;
		while (uts_version[version_len] && uts_version[version_len] != ' ')
			version_len++;
		pr_err("INFO: task %s:%d blocked for more than %ld seconds.\n", t->comm, task_pid_nr(t),
		       long((jiffies - t->last_switch_time) / HZ));
		pr_err("      %s %s %.*s%s\n", print_tainted(), uts_release, version_len, uts_version,
		       uts_package_version);
		pr_err("\"echo 0 > /proc/sys/kernel/hung_task_timeout_secs\" disables this message.\n");
		sched_show_task(t);
		hung_task_show_lock = true;
	}
	// Reporting may itself take long.
	touch_softlockup_watchdog();
}

// Lets others run in the middle of the walk; false when the process or
// thread it stands on went away meanwhile, as the walk cannot go on from
// there.
bool rcu_lock_break(struct task_struct *g, struct task_struct *t)
{
	get_task_struct(g);
	get_task_struct(t);
	rcu_read_unlock();
	cond_resched();
	rcu_read_lock();
	bool can_cont = task_alive(g) && task_alive(t);
	put_task_struct(t);
	put_task_struct(g);
	return can_cont;
}

// The time left before the next check, in jiffies.
long hung_timeout_jiffies(unsigned long last_checked, unsigned long timeout)
{
	return timeout ? long(last_checked - jiffies + timeout * HZ) : MAX_SCHEDULE_TIMEOUT;
}

int watchdog(void *)
{
	unsigned long hung_last_checked = jiffies;
	set_user_nice(current, 0);
	for (;;) {
		unsigned long timeout = READ_ONCE(sysctl_hung_task_timeout_secs);
		unsigned long interval = READ_ONCE(sysctl_hung_task_check_interval_secs);
		if (!interval || interval > timeout)
			interval = timeout;
		long t = hung_timeout_jiffies(hung_last_checked, interval);
		if (t <= 0) {
			if (!atomic_xchg(&reset_hung_task, 0))
				check_hung_uninterruptible_tasks(timeout);
			hung_last_checked = jiffies;
			continue;
		}
		schedule_timeout_interruptible(t);
	}
	return 0;
}

} // namespace

extern "C" {

void check_hung_uninterruptible_tasks(unsigned long timeout)
{
	if (test_taint(TAINT_DIE) || did_panic)
		return;
	int max_count = sysctl_hung_task_check_count;
	unsigned long last_break = jiffies;
	hung_task_show_lock = false;
	rcu_read_lock();
	struct task_struct *g, *t;
	for_each_process(g) {
		for_each_thread(g, t) {
			if (!max_count--)
				goto unlock;
			if (time_after(jiffies, last_break + HUNG_TASK_LOCK_BREAK)) {
				if (!rcu_lock_break(g, t))
					goto unlock;
				last_break = jiffies;
			}
			// Exactly uninterruptible: a killable sleep can end.
			if (t->state == TASK_UNINTERRUPTIBLE)
				check_hung_task(t, timeout);
		}
	}
unlock:
	rcu_read_unlock();
	// One processor: nothing else to dump.
	hung_task_show_all_bt = false;
	if (hung_task_call_panic)
		panic("hung_task: blocked tasks");
}

void reset_hung_task_detector(void)
{
	atomic_set(&reset_hung_task, 1);
}

int proc_dohung_task_timeout_secs(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret = proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	// Without khungtaskd there is nothing to wake; the setting stays for
	// the record.
	if (hung_task_watchdog_task)
		wake_up_process(hung_task_watchdog_task);
	return ret;
}

int __init hung_task_init(void)
{
	panic_block.notifier_call = hung_task_panic_notify;
	atomic_notifier_chain_register(&panic_notifier_list, &panic_block);
	struct task_struct *t = kthread_run(watchdog, nullptr, "khungtaskd");
	if (IS_ERR(t)) {
		pr_err("hung_task: khungtaskd not started (%ld): hung tasks go unreported\n", PTR_ERR(t));
		return 0;
	}
	hung_task_watchdog_task = t;
	return 0;
}

} // extern "C"

subsys_initcall(hung_task_init);
