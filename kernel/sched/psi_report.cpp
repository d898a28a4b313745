// Pressure-stall reports: the running averages folded from each group's
// time buckets on a 2-second grid, the totals and averages printed by
// /proc/pressure/{io,memory,cpu} and the cgroup pressure files, triggers
// ("some|full <threshold µs> <window µs>") watched by a "psimon" thread
// while any exists, and the groups of cgroups.  The "psi=" boot option
// switches all of it off.
#include "sched.h"

#include <ovrin/cgroup_subsys.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/kstrtox.h>
#include <ovrin/kthread.h>
#include <ovrin/loadavg.h>
#include <ovrin/math64.h>
#include <ovrin/poll.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/psi.h>
#include <ovrin/rcupdate.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/uaccess.h>

extern "C" {
constinit u64 psi_period;
}

namespace {

// 2048 × e^(−2 s / window) for the 10 s, 60 s and 300 s averages.
constexpr unsigned long EXP_10s = 1677, EXP_60s = 1981, EXP_300s = 2034;
constexpr u64 WINDOW_MIN_US = 500000, WINDOW_MAX_US = 10000000;
constexpr u64 UPDATES_PER_WINDOW = 10;

void poll_timer_fn(struct timer_list *t);

void group_init(struct psi_group *group)
{
	group->avg_last_update = sched_clock();
	group->avg_next_update = group->avg_last_update + psi_period;
	INIT_DELAYED_WORK(&group->avgs_work, psi_avgs_work);
	mutex_init(&group->avgs_lock);
	mutex_init(&group->trigger_lock);
	INIT_LIST_HEAD(&group->triggers);
	memset(group->nr_triggers, 0, sizeof group->nr_triggers);
	group->poll_states = 0;
	group->poll_min_period = U32_MAX;
	memset(group->polling_total, 0, sizeof group->polling_total);
	group->polling_next_update = ULLONG_MAX;
	group->polling_until = 0;
	init_waitqueue_head(&group->poll_wait);
	timer_setup(&group->poll_timer, poll_timer_fn, 0);
	WRITE_ONCE(group->poll_task, nullptr);
}

// The states' time since the aggregator's last look, weighted by the
// CPU's non-idle time (one CPU: a stretch under a tick of non-idle time
// counts nothing).  Returns the states that moved.
u32 collect_percpu_times(struct psi_group *group, enum psi_aggregators aggregator)
{
	struct psi_group_cpu *gc = &group->pcpu;
	u64 times[NR_PSI_STATES];
	u32 state_mask;
	u64 now, start;
	// Writers change these with interrupts off, under the run-queue lock.
	unsigned long flags = arch_local_irq_save();
	now = sched_clock();
	memcpy(times, gc->times, sizeof times);
	state_mask = gc->state_mask;
	start = gc->state_start;
	arch_local_irq_restore(flags);

	u64 deltas[NR_PSI_STATES];
	u32 changed = 0;
	for (int s = 0; s < NR_PSI_STATES; s++) {
		if (state_mask & (1u << s))
			times[s] += now - start;
		deltas[s] = times[s] - gc->times_prev[aggregator][s];
		gc->times_prev[aggregator][s] = times[s];
		if (deltas[s])
			changed |= 1u << s;
	}
	u32 nonidle = u32(nsecs_to_jiffies(deltas[PSI_NONIDLE]));
	for (int s = 0; s < NR_PSI_STALLS; s++)
		group->total[aggregator][s] += nonidle ? deltas[s] : 0;
	return changed;
}

void calc_avgs(unsigned long avg[3], u64 missed, u64 time, u64 period)
{
	static constexpr unsigned long factors[3] = {EXP_10s, EXP_60s, EXP_300s};
	if (missed)
		for (int w = 0; w < 3; w++)
			avg[w] = calc_load_n(avg[w], factors[w], 0, unsigned(missed));
	u32 pct = u32(div64_u64(time * 100, period)) * FIXED_1;
	for (int w = 0; w < 3; w++)
		avg[w] = calc_load(avg[w], factors[w], pct);
}

// Folds the stall time since the last update into the averages; periods
// missed while the clock was stopped decay them in one step.  Returns the
// next due time on the grid.
u64 update_averages(struct psi_group *group, u64 now)
{
	u64 expires = group->avg_next_update;
	u64 missed = 0;
	if (now - expires >= psi_period)
		missed = div64_u64(now - expires, psi_period);
	u64 next = expires + (1 + missed) * psi_period;
	u64 period = now - (group->avg_last_update + missed * psi_period);
	group->avg_last_update = now;
	for (int s = 0; s < NR_PSI_STALLS; s++) {
		// What a stall longer than the period left over waits for the
		// next one: taken whole before the cap, never cut to 32 bits.
		u64 sample = group->total[PSI_AVGS][s] - group->avg_total[s];
		if (sample > period)
			sample = period;
		group->avg_total[s] += sample;
		calc_avgs(group->avg[s], missed, sample, period);
	}
	return next;
}

void poll_timer_fn(struct timer_list *t)
{
	struct psi_group *group = from_timer(group, t, poll_timer);
	atomic_set(&group->poll_wakeup, 1);
	wake_up_interruptible(&group->poll_wait);
}

void window_reset(struct psi_window *win, u64 now, u64 value, u64 prev_growth)
{
	win->start_time = now;
	win->start_value = value;
	win->prev_growth = prev_growth;
}

// Stall growth over the last window: this window's so far plus the share
// of the previous one it still overlaps.
u64 window_update(struct psi_window *win, u64 now, u64 value)
{
	u64 elapsed = now - win->start_time;
	u64 growth = value - win->start_value;
	if (elapsed > win->size) {
		window_reset(win, now, value, growth);
	} else {
		u32 remaining = u32(win->size - elapsed);
		growth += div64_u64(win->prev_growth * remaining, win->size);
	}
	return growth;
}

void init_triggers(struct psi_group *group, u64 now)
{
	struct psi_trigger *t;
	list_for_each_entry(t, &group->triggers, node)
		window_reset(&t->win, now, group->total[PSI_POLL][t->state], 0);
	memcpy(group->polling_total, group->total[PSI_POLL], sizeof group->polling_total);
	group->polling_next_update = now + group->poll_min_period;
}

u64 update_triggers(struct psi_group *group, u64 now)
{
	bool new_stall = false;
	u64 *total = group->total[PSI_POLL];
	struct psi_trigger *t;
	list_for_each_entry(t, &group->triggers, node) {
		if (group->polling_total[t->state] == total[t->state])
			continue;
		new_stall = true;
		u64 growth = window_update(&t->win, now, total[t->state]);
		if (growth < t->threshold)
			continue;
		// At most one event per window.
		if (now < t->last_event_time + t->win.size)
			continue;
		if (cmpxchg(&t->event, 0, 1) == 0)
			wake_up_interruptible(&t->event_wait);
		t->last_event_time = now;
	}
	if (new_stall)
		memcpy(group->polling_total, total, sizeof group->polling_total);
	return now + group->poll_min_period;
}

void psi_poll_work(struct psi_group *group)
{
	ovrin::mutex_guard guard(group->trigger_lock);
	u64 now = sched_clock();
	u32 changed = collect_percpu_times(group, PSI_POLL);
	if (changed & group->poll_states) {
		if (now > group->polling_until)
			init_triggers(group, now);
		// Keep polling for ten updates after each new stall.
		group->polling_until = now + group->poll_min_period * UPDATES_PER_WINDOW;
	}
	if (now > group->polling_until) {
		group->polling_next_update = ULLONG_MAX;
		return;
	}
	if (now >= group->polling_next_update)
		group->polling_next_update = update_triggers(group, now);
	psi_schedule_poll_work(group, nsecs_to_jiffies(group->polling_next_update - now) + 1);
}

int psi_poll_worker(void *data)
{
	auto *group = static_cast<struct psi_group *>(data);
	sched_set_fifo_low(current);
	for (;;) {
		cond_resched();
		wait_event_interruptible(group->poll_wait,
					 atomic_cmpxchg(&group->poll_wakeup, 1, 0) == 1 || kthread_should_stop());
		if (kthread_should_stop())
			break;
		psi_poll_work(group);
	}
	return 0;
}

int setup_psi(char *str)
{
	bool enable;
	if (kstrtobool(str, &enable))
		return 0;
	psi_enable = enable;
	return 1;
}

// The /proc files: one trigger per open file, kept as the sequence
// file's private data.
template <enum psi_res res>
int psi_res_show(struct seq_file *m, void *)
{
	return psi_show(m, &psi_system, res);
}

template <enum psi_res res>
int psi_res_open(struct inode *, struct file *file)
{
	return single_open(file, psi_res_show<res>, nullptr);
}

ssize_t psi_write(struct file *file, user_ptr<const char> user_buf, size_t nbytes, enum psi_res res)
{
	if (psi_disabled)
		return -EOPNOTSUPP;
	if (!nbytes)
		return -EINVAL;
	// The last byte copied is cut for the terminator: the text is
	// expected to end in a newline.
	char buf[32];
	size_t buf_size = ovrin::min(nbytes, sizeof buf);
	if (copy_from_user(buf, user_buf, buf_size))
		return -EFAULT;
	buf[buf_size - 1] = '\0';
	auto *seq = static_cast<struct seq_file *>(file->private_data);
	ovrin::mutex_guard guard(seq->lock);
	if (seq->private_)
		return -EBUSY;
	struct psi_trigger *t = psi_trigger_create(&psi_system, buf, nbytes, res);
	if (IS_ERR(t))
		return PTR_ERR(t);
	WRITE_ONCE(seq->private_, static_cast<void *>(t));
	return ssize_t(nbytes);
}

template <enum psi_res res>
ssize_t psi_res_write(struct file *file, user_ptr<const char> buf, size_t n, loff_t *)
{
	return psi_write(file, buf, n, res);
}

__poll_t psi_fop_poll(struct file *file, struct poll_table_struct *wait)
{
	auto *seq = static_cast<struct seq_file *>(file->private_data);
	return psi_trigger_poll(reinterpret_cast<struct psi_trigger **>(&seq->private_), file, wait);
}

int psi_fop_release(struct inode *inode, struct file *file)
{
	auto *seq = static_cast<struct seq_file *>(file->private_data);
	psi_trigger_destroy(static_cast<struct psi_trigger *>(seq->private_));
	return single_release(inode, file);
}

template <enum psi_res res>
constexpr struct proc_ops psi_proc_ops = {
	.proc_open = psi_res_open<res>,
	.proc_read = seq_read,
	.proc_write = psi_res_write<res>,
	.proc_lseek = seq_lseek,
	.proc_release = psi_fop_release,
	.proc_poll = psi_fop_poll,
};

int psi_proc_init(void)
{
	if (!psi_enable)
		return 0;
	proc_mkdir("pressure", nullptr);
	proc_create("pressure/io", 0, nullptr, &psi_proc_ops<PSI_IO>);
	proc_create("pressure/memory", 0, nullptr, &psi_proc_ops<PSI_MEM>);
	proc_create("pressure/cpu", 0, nullptr, &psi_proc_ops<PSI_CPU>);
	return 0;
}

} // namespace

extern "C" void psi_init(void)
{
	if (!psi_enable) {
		psi_disabled = true;
		return;
	}
	psi_period = u64(PSI_FREQ) * TICK_NSEC;
	group_init(&psi_system);
}

extern "C" void psi_avgs_work(struct work_struct *work)
{
	struct delayed_work *dwork = to_delayed_work(work);
	struct psi_group *group = container_of(dwork, struct psi_group, avgs_work);
	ovrin::mutex_guard guard(group->avgs_lock);
	u64 now = sched_clock();
	u32 changed = collect_percpu_times(group, PSI_AVGS);
	if (now >= group->avg_next_update)
		group->avg_next_update = update_averages(group, now);
	// An idle period stops the clock until the next task change.
	if (changed & (1u << PSI_NONIDLE))
		schedule_delayed_work(dwork, nsecs_to_jiffies(group->avg_next_update - now) + 1);
}

extern "C" int psi_show(struct seq_file *m, struct psi_group *group, enum psi_res res)
{
	if (psi_disabled)
		return -EOPNOTSUPP;
	{
		ovrin::mutex_guard guard(group->avgs_lock);
		u64 now = sched_clock();
		collect_percpu_times(group, PSI_AVGS);
		if (now >= group->avg_next_update)
			group->avg_next_update = update_averages(group, now);
	}
	for (int full = 0; full < 2 - (res == PSI_CPU); full++) {
		const unsigned long *avg = group->avg[res * 2 + full];
		u64 total = div_u64(group->total[PSI_AVGS][res * 2 + full], NSEC_PER_USEC);
		seq_printf(m, "%s avg10=%lu.%02lu avg60=%lu.%02lu avg300=%lu.%02lu total=%llu\n",
			   full ? "full" : "some", LOAD_INT(avg[0]), LOAD_FRAC(avg[0]), LOAD_INT(avg[1]),
			   LOAD_FRAC(avg[1]), LOAD_INT(avg[2]), LOAD_FRAC(avg[2]), total);
	}
	return 0;
}

extern "C" struct psi_trigger *psi_trigger_create(struct psi_group *group, char *buf, size_t, enum psi_res res)
{
	if (psi_disabled)
		return static_cast<struct psi_trigger *>(ERR_PTR(-EOPNOTSUPP));
	unsigned int threshold_us, window_us;
	int state;
	if (sscanf(buf, "some %u %u", &threshold_us, &window_us) == 2)
		state = PSI_IO_SOME + res * 2;
	else if (sscanf(buf, "full %u %u", &threshold_us, &window_us) == 2)
		state = PSI_IO_FULL + res * 2;
	else
		return static_cast<struct psi_trigger *>(ERR_PTR(-EINVAL));
	if (state >= PSI_NONIDLE)
		return static_cast<struct psi_trigger *>(ERR_PTR(-EINVAL));
	if (window_us < WINDOW_MIN_US || window_us > WINDOW_MAX_US)
		return static_cast<struct psi_trigger *>(ERR_PTR(-EINVAL));
	if (threshold_us == 0 || threshold_us > window_us)
		return static_cast<struct psi_trigger *>(ERR_PTR(-EINVAL));

	auto *t = static_cast<struct psi_trigger *>(kzalloc(sizeof(struct psi_trigger), GFP_KERNEL));
	if (!t)
		return static_cast<struct psi_trigger *>(ERR_PTR(-ENOMEM));
	t->group = group;
	t->state = static_cast<enum psi_states>(state);
	t->threshold = u64(threshold_us) * NSEC_PER_USEC;
	t->win.size = u64(window_us) * NSEC_PER_USEC;
	init_waitqueue_head(&t->event_wait);

	ovrin::mutex_guard guard(group->trigger_lock);
	if (!READ_ONCE(group->poll_task)) {
		struct task_struct *task = kthread_create(psi_poll_worker, group, "psimon");
		if (IS_ERR(task)) {
			kfree(t);
			return static_cast<struct psi_trigger *>(static_cast<void *>(task));
		}
		atomic_set(&group->poll_wakeup, 0);
		wake_up_process(task);
		WRITE_ONCE(group->poll_task, task);
	}
	list_add(&t->node, &group->triggers);
	group->poll_min_period = ovrin::min(group->poll_min_period, div64_u64(t->win.size, UPDATES_PER_WINDOW));
	group->nr_triggers[t->state]++;
	group->poll_states |= 1u << t->state;
	return t;
}

extern "C" void psi_trigger_destroy(struct psi_trigger *t)
{
	if (!t)
		return;
	struct psi_group *group = t->group;
	// Pollers must not wait on a freed queue.
	if (waitqueue_active(&t->event_wait))
		__wake_up_pollfree(&t->event_wait);

	struct task_struct *task_to_destroy = nullptr;
	{
		ovrin::mutex_guard guard(group->trigger_lock);
		if (!list_empty(&t->node)) {
			list_del(&t->node);
			if (!--group->nr_triggers[t->state])
				group->poll_states &= ~(1u << t->state);
			u64 period = ULLONG_MAX;
			struct psi_trigger *tmp;
			list_for_each_entry(tmp, &group->triggers, node)
				period = ovrin::min(period, div64_u64(tmp->win.size, UPDATES_PER_WINDOW));
			group->poll_min_period = period;
			if (!group->poll_states) {
				group->polling_until = 0;
				task_to_destroy = READ_ONCE(group->poll_task);
				WRITE_ONCE(group->poll_task, nullptr);
				del_timer(&group->poll_timer);
			}
		}
	}
	// The hot path may still be looking at the thread it read.
	synchronize_rcu();
	if (task_to_destroy)
		kthread_stop(task_to_destroy);
	kfree(t);
}

extern "C" unsigned int psi_trigger_poll(struct psi_trigger **trigger_ptr, struct file *file,
					 struct poll_table_struct *wait)
{
	unsigned int ret = POLLMASK_DEFAULT;
	if (psi_disabled)
		return ret | POLLMASK_ERR | POLLMASK_PRI;
	struct psi_trigger *t = READ_ONCE(*trigger_ptr);
	if (!t)
		return ret | POLLMASK_ERR | POLLMASK_PRI;
	poll_wait(file, &t->event_wait, wait);
	if (cmpxchg(&t->event, 1, 0) == 1)
		ret |= POLLMASK_PRI;
	return ret;
}

extern "C" int psi_cgroup_alloc(struct cgroup *cgrp)
{
	if (psi_disabled)
		return 0;
	auto *group = static_cast<struct psi_group *>(kzalloc(sizeof(struct psi_group), GFP_KERNEL));
	if (!group)
		return -ENOMEM;
	group_init(group);
	cgrp->psi = group;
	return 0;
}

extern "C" void psi_cgroup_free(struct cgroup *cgrp)
{
	struct psi_group *group = cgrp->psi;
	if (psi_disabled || !group)
		return;
	cancel_delayed_work_sync(&group->avgs_work);
	WARN_ONCE(group->poll_states, "psi: trigger leak\n");
	cgrp->psi = nullptr;
	kfree(group);
}

__setup("psi=", setup_psi);
device_initcall(psi_proc_init);
