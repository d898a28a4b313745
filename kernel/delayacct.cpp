// Delay accounting: per task, the time spent waiting for block I/O, for
// swap-in, for reclaim and for pages evicted while still in use, with the
// counts of such waits; the scheduler keeps the run-queue delay itself
// while this is on.  Totals are changed with interrupts disabled: an I/O
// wait ends from the wake-up path.
#include <ovrin/delayacct.h>
#include <ovrin/init.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/timekeeping.h>
#include <uapi/ovrin/taskstats.h>

extern "C" {
constinit int delayacct_on = 1;
}

namespace {

constinit struct kmem_cache *delayacct_cache = nullptr;

int __init delayacct_setup_disable(char *)
{
	delayacct_on = 0;
	return 1;
}

// Adds the interval since *start to *total and counts it, when it is not
// empty.
void delayacct_end(u64 *start, u64 *total, u32 *count)
{
	s64 ns = s64(ktime_get_ns() - *start);
	if (ns > 0) {
		ovrin::irq_save_guard irqs;
		*total += u64(ns);
		(*count)++;
	}
}

// A sum that wraps below its old value becomes 0: a total of 0 with a
// count reports the overflow.
u64 add_saturating_zero(u64 total, u64 add)
{
	u64 sum = total + add;
	return sum < total ? 0 : sum;
}

} // namespace

__setup("nodelayacct", delayacct_setup_disable);

extern "C" {

void delayacct_init(void)
{
	delayacct_cache = kmem_cache_create("task_delay_info", sizeof(struct task_delay_info), 8, SLAB_PANIC, nullptr);
	__delayacct_tsk_init(&init_task);
}

void __delayacct_tsk_init(struct task_struct *tsk)
{
	tsk->delays = nullptr;
	if (delayacct_on && delayacct_cache)
		tsk->delays = static_cast<struct task_delay_info *>(kmem_cache_zalloc(delayacct_cache, GFP_KERNEL));
}

void delayacct_tsk_free(struct task_struct *tsk)
{
	if (tsk->delays && delayacct_cache)
		kmem_cache_free(delayacct_cache, tsk->delays);
	tsk->delays = nullptr;
}

void __delayacct_blkio_start(void)
{
	current->delays->blkio_start = ktime_get_ns();
}

void __delayacct_blkio_end(struct task_struct *p)
{
	struct task_delay_info *delays = p->delays;
	if (delays->flags & DELAYACCT_PF_SWAPIN)
		delayacct_end(&delays->blkio_start, &delays->swapin_delay, &delays->swapin_count);
	else
		delayacct_end(&delays->blkio_start, &delays->blkio_delay, &delays->blkio_count);
}

void __delayacct_freepages_start(void)
{
	if (current->delays)
		current->delays->freepages_start = ktime_get_ns();
}

void __delayacct_freepages_end(void)
{
	if (current->delays)
		delayacct_end(&current->delays->freepages_start, &current->delays->freepages_delay,
			      &current->delays->freepages_count);
}

void __delayacct_thrashing_start(void)
{
	if (current->delays)
		current->delays->thrashing_start = ktime_get_ns();
}

void __delayacct_thrashing_end(void)
{
	if (current->delays)
		delayacct_end(&current->delays->thrashing_start, &current->delays->thrashing_delay,
			      &current->delays->thrashing_count);
}

void delayacct_set_flag(int flag)
{
	if (current->delays)
		current->delays->flags |= u32(flag);
}

void delayacct_clear_flag(int flag)
{
	if (current->delays)
		current->delays->flags &= ~u32(flag);
}

void delayacct_add_tsk(struct taskstats *d, struct task_struct *tsk)
{
	if (!delayacct_on || !tsk->delays)
		return;
	u64 utime, stime;
	task_cputime_adjusted(tsk, &utime, &stime);
	d->cpu_run_real_total = add_saturating_zero(d->cpu_run_real_total, utime + stime);
	d->cpu_scaled_run_real_total = add_saturating_zero(d->cpu_scaled_run_real_total, utime + stime);
	d->cpu_count += tsk->sched_info.pcount;
	d->cpu_delay_total = add_saturating_zero(d->cpu_delay_total, tsk->sched_info.run_delay);
	d->cpu_run_virtual_total = add_saturating_zero(d->cpu_run_virtual_total, tsk->se.sum_exec_runtime);

	ovrin::irq_save_guard irqs;
	struct task_delay_info *dl = tsk->delays;
	d->blkio_delay_total = add_saturating_zero(d->blkio_delay_total, dl->blkio_delay);
	d->swapin_delay_total = add_saturating_zero(d->swapin_delay_total, dl->swapin_delay);
	d->freepages_delay_total = add_saturating_zero(d->freepages_delay_total, dl->freepages_delay);
	d->thrashing_delay_total = add_saturating_zero(d->thrashing_delay_total, dl->thrashing_delay);
	d->blkio_count += dl->blkio_count;
	d->swapin_count += dl->swapin_count;
	d->freepages_count += dl->freepages_count;
	d->thrashing_count += dl->thrashing_count;
}

u64 __delayacct_blkio_ticks(struct task_struct *tsk)
{
	if (!tsk->delays)
		return 0;
	ovrin::irq_save_guard irqs;
	return nsec_to_clock_t(tsk->delays->blkio_delay + tsk->delays->swapin_delay);
}

} // extern "C"
