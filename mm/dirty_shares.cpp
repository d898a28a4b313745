// How the dirty limit is shared among the devices: each device's part of
// the recently completed page writes (aged every 3 s), bounded by the
// share reserved for it and the share it is allowed (its ratios, set with
// the device's own calls); the flusher's
// background check; laptop mode's delayed flushes; and the start-up of the
// domain and the checking interval.
#include <ovrin/backing-dev.h>
#include <ovrin/bug.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/math64.h>
#include <ovrin/mm.h>
#include <ovrin/rculist.h>
#include <ovrin/rcupdate.h>
#include <ovrin/string.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>

#include "internal.h"

using ovrin::max;
using ovrin::min;

namespace {

// The completions are aged by half every this many jiffies.
constexpr unsigned long VM_COMPLETIONS_PERIOD_LEN = 3 * HZ;

// The time of the next aging (never 0: that means stopped).
unsigned long wp_next_time(unsigned long cur_time)
{
	cur_time += VM_COMPLETIONS_PERIOD_LEN;
	return cur_time ? cur_time : 1;
}

void writeout_period(struct timer_list *t)
{
	struct wb_domain *dom = from_timer(dom, t, period_timer);
	int miss_periods = int((jiffies - dom->period_time) / VM_COMPLETIONS_PERIOD_LEN);
	if (fprop_new_period(&dom->completions, miss_periods + 1)) {
		dom->period_time =
			wp_next_time(dom->period_time + (unsigned long)miss_periods * VM_COMPLETIONS_PERIOD_LEN);
		mod_timer(&dom->period_timer, dom->period_time);
	} else {
		// Nothing left to age: the timer rests until the next completion.
		dom->period_time = 0;
	}
}

unsigned long __wb_calc_thresh(struct dirty_throttle_control *dtc)
{
	struct backing_dev_info *bdi = dtc->wb->bdi;
	unsigned long thresh = dtc->thresh;
	unsigned long numerator, denominator;
	fprop_fraction_percpu(&global_wb_domain.completions, dtc->wb_completions, &numerator, &denominator);
	u64 wb_thresh = (u64)thresh * (100 - bdi_min_ratio_sum()) / 100;
	wb_thresh = div64_u64(wb_thresh * numerator, denominator);
	wb_thresh += (u64)thresh * bdi->min_ratio / 100;
	u64 cap = (u64)thresh * bdi->max_ratio / 100;
	return (unsigned long)min(wb_thresh, cap);
}

int page_writeback_cpu_online(unsigned int)
{
	writeback_set_ratelimit();
	return 0;
}

} // namespace

extern "C" {

constinit struct wb_domain global_wb_domain;

int wb_domain_init(struct wb_domain *dom, gfp_t gfp)
{
	memset(dom, 0, sizeof(*dom));
	spin_lock_init(&dom->lock);
	timer_setup(&dom->period_timer, writeout_period, TIMER_DEFERRABLE);
	dom->dirty_limit_tstamp = jiffies;
	return fprop_global_init(&dom->completions, gfp);
}

void __wb_writeout_inc(struct bdi_writeback *wb)
{
	struct wb_domain *dom = &global_wb_domain;
	inc_wb_stat(wb, WB_WRITTEN);
	__fprop_inc_percpu_max(&dom->completions, &wb->completions, int(wb->bdi->max_prop_frac));
	// The first completion after a quiet spell restarts the aging.
	if (unlikely(!dom->period_time)) {
		dom->period_time = wp_next_time(jiffies);
		mod_timer(&dom->period_timer, dom->period_time);
	}
}

void wb_writeout_inc(struct bdi_writeback *wb)
{
	ovrin::irq_save_guard irq;
	__wb_writeout_inc(wb);
}

unsigned long wb_calc_thresh(struct bdi_writeback *wb, unsigned long thresh)
{
	struct dirty_throttle_control dtc = {.wb = wb, .wb_completions = &wb->completions, .thresh = thresh};
	return __wb_calc_thresh(&dtc);
}

bool wb_over_bg_thresh(struct bdi_writeback *wb)
{
	unsigned long bg_thresh, thresh;
	// Pages already under writeback are on their way: only the dirty ones
	// count.
	unsigned long dirty = global_node_page_state(NR_FILE_DIRTY);
	domain_dirty_limits(global_dirtyable_memory(), &bg_thresh, &thresh);
	if (dirty > bg_thresh)
		return true;
	return (unsigned long)wb_stat(wb, WB_RECLAIMABLE) > wb_calc_thresh(wb, bg_thresh);
}

void laptop_mode_timer_fn(struct timer_list *t)
{
	struct backing_dev_info *bdi = from_timer(bdi, t, laptop_mode_wb_timer);
	wakeup_flusher_threads_bdi(bdi, WB_REASON_LAPTOP_TIMER);
}

void laptop_io_completion(struct backing_dev_info *info)
{
	mod_timer(&info->laptop_mode_wb_timer, jiffies + (unsigned long)laptop_mode);
}

void laptop_sync_completion(void)
{
	struct backing_dev_info *bdi;
	rcu_read_lock();
	list_for_each_entry_rcu(bdi, &bdi_list, bdi_list)
		del_timer(&bdi->laptop_mode_wb_timer);
	rcu_read_unlock();
}

void page_writeback_init(void)
{
	BUG_ON(wb_domain_init(&global_wb_domain, GFP_KERNEL));
	cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "mm/writeback:online", page_writeback_cpu_online, nullptr);
	cpuhp_setup_state(CPUHP_MM_WRITEBACK_DEAD, "mm/writeback:dead", nullptr, page_writeback_cpu_online);
}

} // extern "C"
