// The writers' throttle: a task that dirties page-cache pages looks at the
// dirty limits every few pages and, above the free-run ceiling, sleeps long
// enough that it dirties no faster than its device's rate limit scaled by
// how far the dirty count stands from its set point.  The device's write
// bandwidth is estimated from its completed writes, and its rate limit
// follows the balance between what it writes and what its tasks dirty.
#include <ovrin/backing-dev.h>
#include <ovrin/blkdev.h>
#include <ovrin/bug.h>
#include <ovrin/fs.h>
#include <ovrin/jiffies.h>
#include <ovrin/log2.h>
#include <ovrin/math.h>
#include <ovrin/math64.h>
#include <ovrin/mm.h>
#include <ovrin/sched.h>
#include <ovrin/trace_writeback_dirty.h>
#include <ovrin/vmstat.h>
#include <ovrin/writeback.h>

#include "internal.h"

using ovrin::max;
using ovrin::min;

namespace {

// The bandwidth is re-estimated at most this often (200 ms).
constexpr unsigned long BANDWIDTH_INTERVAL = HZ / 5;
// The longest sleep of one look.
constexpr long MAX_PAUSE = HZ / 5;
// The averaging period of the write bandwidth (a power of two: 1024).
constexpr unsigned long BANDWIDTH_PERIOD = 1024;
static_assert(BANDWIDTH_PERIOD >= 3 * HZ && BANDWIDTH_PERIOD / 2 < 3 * HZ);
// A task paused for short stretches looks again after at least this many
// pages.
constexpr unsigned long DIRTY_POLL_THRESH = 32;
// The fixed point of the rate computations.
constexpr unsigned RATELIMIT_CALC_SHIFT = 10;
// Below this many dirty pages a strictly limited device is not throttled
// for its own count.
constexpr unsigned long WB_DIRTY_FLOOR = 8;

unsigned long dirty_freerun_ceiling(unsigned long thresh, unsigned long bg_thresh)
{
	return (thresh + bg_thresh) / 2;
}

unsigned long hard_dirty_limit(unsigned long thresh)
{
	return max(thresh, READ_ONCE(global_wb_domain.dirty_limit));
}

bool strictlimit(struct bdi_writeback *wb)
{
	return wb->bdi->capabilities & BDI_CAP_STRICTLIMIT;
}

bool writeback_in_progress(struct bdi_writeback *wb)
{
	return test_bit(WB_writeback_running, &wb->state);
}

// Below the free-run ceiling: look again after about the square root of
// the headroom.
int dirty_poll_interval(unsigned long dirty, unsigned long thresh)
{
	if (thresh > dirty)
		return 1 << (ilog2(thresh - dirty) >> 1);
	return 1;
}

// The domain's smoothed limit: up to the threshold at once, down toward
// max(threshold, dirty) by a thirty-second per update.
void update_dirty_limit(struct dirty_throttle_control *dtc)
{
	struct wb_domain *dom = &global_wb_domain;
	unsigned long thresh = dtc->thresh;
	unsigned long limit = dom->dirty_limit;
	if (limit < thresh) {
		dom->dirty_limit = thresh;
		return;
	}
	thresh = max(thresh, dtc->dirty);
	if (limit > thresh)
		dom->dirty_limit = limit - ((limit - thresh) >> 5);
}

void domain_update_bandwidth(struct dirty_throttle_control *dtc, unsigned long now)
{
	struct wb_domain *dom = &global_wb_domain;
	if (time_before(now, dom->dirty_limit_tstamp + BANDWIDTH_INTERVAL))
		return;
	ovrin::spin_lock_guard lock(dom->lock);
	if (time_after_eq(now, dom->dirty_limit_tstamp + BANDWIDTH_INTERVAL)) {
		update_dirty_limit(dtc);
		dom->dirty_limit_tstamp = now;
	}
}

// The rate limit moves toward the balanced rate (what the device writes
// divided among the dirtying), by steps that shrink as they come close,
// and only while the dirty count stands on the side of the set point that
// asks for the move.
void wb_update_dirty_ratelimit(struct dirty_throttle_control *dtc, unsigned long dirtied, unsigned long elapsed)
{
	struct bdi_writeback *wb = dtc->wb;
	unsigned long dirty = dtc->dirty;
	unsigned long freerun = dirty_freerun_ceiling(dtc->thresh, dtc->bg_thresh);
	unsigned long limit = hard_dirty_limit(dtc->thresh);
	unsigned long setpoint = (freerun + limit) / 2;
	unsigned long write_bw = wb->avg_write_bandwidth;
	unsigned long dirty_ratelimit = wb->dirty_ratelimit;

	unsigned long dirty_rate = (unsigned long)(u64(dirtied - wb->dirtied_stamp) * HZ / elapsed);
	unsigned long task_ratelimit = (unsigned long)((u64)dirty_ratelimit * dtc->pos_ratio >> RATELIMIT_CALC_SHIFT);
	task_ratelimit++; // never 0: the balance below needs a rate
	u64 balanced = div_u64((u64)task_ratelimit * write_bw, u32(dirty_rate | 1));
	unsigned long balanced_dirty_ratelimit = balanced > write_bw ? write_bw : (unsigned long)balanced;

	if (strictlimit(wb)) {
		dirty = dtc->wb_dirty;
		if (dtc->wb_dirty < WB_DIRTY_FLOOR)
			setpoint = dtc->wb_dirty + 1;
		else
			setpoint = (dtc->wb_thresh + dtc->wb_bg_thresh) / 2;
	}

	unsigned long step = 0;
	if (dirty < setpoint) {
		unsigned long x = min(min(wb->balanced_dirty_ratelimit, balanced_dirty_ratelimit), task_ratelimit);
		if (dirty_ratelimit < x)
			step = x - dirty_ratelimit;
	} else {
		unsigned long x = max(max(wb->balanced_dirty_ratelimit, balanced_dirty_ratelimit), task_ratelimit);
		if (dirty_ratelimit > x)
			step = dirty_ratelimit - x;
	}
	unsigned long shift = dirty_ratelimit / (2 * step + 1);
	if (shift < BITS_PER_LONG)
		step = DIV_ROUND_UP(step >> shift, 8);
	else
		step = 0;
	if (dirty_ratelimit < balanced_dirty_ratelimit)
		dirty_ratelimit += step;
	else
		dirty_ratelimit -= step;

	WRITE_ONCE(wb->dirty_ratelimit, max(dirty_ratelimit, 1UL));
	wb->balanced_dirty_ratelimit = balanced_dirty_ratelimit;
	trace_bdi_dirty_ratelimit(wb, dirty_rate, task_ratelimit);
}

// The write bandwidth over the last period, and its average, which moves
// only when the estimate and the average agree on the direction.
void wb_update_write_bandwidth(struct bdi_writeback *wb, unsigned long elapsed, unsigned long written)
{
	unsigned long avg = wb->avg_write_bandwidth;
	unsigned long old = wb->write_bandwidth;
	u64 bw = (u64)(written - min(written, wb->written_stamp)) * HZ;
	if (elapsed > BANDWIDTH_PERIOD) {
		bw = div_u64(bw, u32(elapsed));
		avg = (unsigned long)bw;
	} else {
		bw += (u64)wb->write_bandwidth * (BANDWIDTH_PERIOD - elapsed);
		bw >>= ilog2(BANDWIDTH_PERIOD);
		if (avg > old && old >= (unsigned long)bw)
			avg -= (avg - old) >> 3;
		if (avg < old && old <= (unsigned long)bw)
			avg += (old - avg) >> 3;
	}
	avg = max(avg, 1UL);
	if (test_bit(WB_has_dirty_io, &wb->state)) {
		long delta = long(avg) - long(wb->avg_write_bandwidth);
		WARN_ON_ONCE(atomic_long_add_return(delta, &wb->bdi->tot_write_bandwidth) <= 0);
	}
	WRITE_ONCE(wb->write_bandwidth, (unsigned long)bw);
	WRITE_ONCE(wb->avg_write_bandwidth, avg);
}

// The longest pause: what the device writes in the time its dirty pages
// take, at most 200 ms.
long wb_max_pause(struct bdi_writeback *wb, unsigned long wb_dirty)
{
	unsigned long bw = READ_ONCE(wb->avg_write_bandwidth);
	unsigned long t = wb_dirty / (1 + bw / roundup_pow_of_two(1 + HZ / 8));
	t++;
	return (long)min(t, (unsigned long)MAX_PAUSE);
}

// The shortest worthwhile pause, and the pages to dirty before the next
// look: long enough pauses that a task looks rarely, short enough that the
// device never runs dry.
long wb_min_pause(struct bdi_writeback *wb, long max_pause, unsigned long task_ratelimit, unsigned long dirty_ratelimit,
		  int *nr_dirtied_pause)
{
	long hi = ilog2(READ_ONCE(wb->avg_write_bandwidth));
	long lo = ilog2(READ_ONCE(wb->dirty_ratelimit));
	long t = max(1, HZ / 100);
	// A device much faster than its dirtiers takes longer pauses.
	if (hi > lo)
		t += (hi - lo) * (10 * HZ) / 1024;
	t = min(t, 1 + max_pause / 2);
	long pages = long(dirty_ratelimit * (unsigned long)t / roundup_pow_of_two(HZ));
	if (pages < long(DIRTY_POLL_THRESH)) {
		t = max_pause;
		pages = long(dirty_ratelimit * (unsigned long)t / roundup_pow_of_two(HZ));
		if (pages > long(DIRTY_POLL_THRESH)) {
			pages = DIRTY_POLL_THRESH;
			t = long(HZ * DIRTY_POLL_THRESH / dirty_ratelimit);
		}
	}
	long pause = long(HZ * (unsigned long)pages / (task_ratelimit + 1));
	if (pause > max_pause) {
		t = max_pause;
		pages = long(task_ratelimit * (unsigned long)t / roundup_pow_of_two(HZ));
	}
	*nr_dirtied_pause = int(pages);
	return pages >= long(DIRTY_POLL_THRESH) ? 1 + t / 2 : t;
}

void free_run(unsigned long now, unsigned long dirty, unsigned long thresh, struct dirty_look *look)
{
	current->dirty_paused_when = now;
	current->nr_dirtied = 0;
	current->nr_dirtied_pause = dirty_poll_interval(dirty, thresh);
	look->pause = 0;
}

// Out of line: the check that calls it is on every dirtying path.
noinline void balance_dirty_pages(struct bdi_writeback *wb, unsigned long pages_dirtied)
{
	unsigned long start_time = jiffies;
	struct dirty_look look = {};
	for (;;) {
		dirty_throttle_look(wb, pages_dirtied, start_time, &look);
		if (look.pause <= 0)
			break;
		__set_current_state(TASK_KILLABLE);
		wb->dirty_sleep = look.now;
		io_schedule_timeout(look.pause);
		current->dirty_paused_when = look.now + (unsigned long)look.pause;
		current->nr_dirtied = 0;
		current->nr_dirtied_pause = look.pages;
		// A task with a rate to keep has kept it; one with none looks
		// again until its device has drained (or it is killed).
		if (look.task_ratelimit)
			break;
		if (look.wb_dirty <= 1)
			break;
		if (fatal_signal_pending(current))
			break;
	}
	if (!look.dirty_exceeded && wb->dirty_exceeded)
		wb->dirty_exceeded = 0;
	if (writeback_in_progress(wb))
		return;
	// In laptop mode the disk spins up for the periodic or the laptop
	// flush only.
	if (laptop_mode)
		return;
	if (look.nr_reclaimable > look.bg_thresh)
		wb_start_background_writeback(wb);
}

} // namespace

extern "C" {

// Beside the check that reads them all, so that one base address serves.
constinit int bdp_ratelimits;
constinit int dirty_throttle_leaks;
constinit unsigned long ratelimit_pages = 32;

void wb_dirty_limits(struct dirty_throttle_control *dtc)
{
	struct bdi_writeback *wb = dtc->wb;
	dtc->wb_thresh = wb_calc_thresh(wb, dtc->thresh);
	dtc->wb_bg_thresh =
		dtc->thresh ? (unsigned long)div_u64((u64)dtc->wb_thresh * dtc->bg_thresh, u32(dtc->thresh)) : 0;
	dtc->wb_dirty = (unsigned long)(wb_stat(wb, WB_RECLAIMABLE) + wb_stat(wb, WB_WRITEBACK));
}

long long pos_ratio_polynom(unsigned long setpoint, unsigned long dirty, unsigned long limit)
{
	long x = long(div64_s64(((s64)setpoint - (s64)dirty) << RATELIMIT_CALC_SHIFT, (s64)((limit - setpoint) | 1)));
	long long pos_ratio = x;
	pos_ratio = pos_ratio * x >> RATELIMIT_CALC_SHIFT;
	pos_ratio = pos_ratio * x >> RATELIMIT_CALC_SHIFT;
	pos_ratio += 1 << RATELIMIT_CALC_SHIFT;
	if (pos_ratio < 0)
		return 0;
	return min(pos_ratio, 2LL << RATELIMIT_CALC_SHIFT);
}

// The position ratio: the global polynomial around the set point halfway
// between the free-run ceiling and the limit, then scaled by where the
// writeback's own dirty pages stand against its share (a line through its
// set point, steeper for a slow device; more for a device far below its
// share).  A strictly limited device follows its own share only.
void wb_position_ratio(struct dirty_throttle_control *dtc)
{
	struct bdi_writeback *wb = dtc->wb;
	unsigned long write_bw = READ_ONCE(wb->avg_write_bandwidth);
	unsigned long freerun = dirty_freerun_ceiling(dtc->thresh, dtc->bg_thresh);
	unsigned long limit = hard_dirty_limit(dtc->thresh);
	unsigned long wb_thresh = dtc->wb_thresh;
	dtc->pos_ratio = 0;
	if (unlikely(dtc->dirty >= limit))
		return;
	unsigned long setpoint = (freerun + limit) / 2;
	long long pos_ratio = pos_ratio_polynom(setpoint, dtc->dirty, limit);

	if (unlikely(strictlimit(wb))) {
		if (dtc->wb_dirty < WB_DIRTY_FLOOR) {
			dtc->pos_ratio = (unsigned long)min(pos_ratio * 2, 2LL << RATELIMIT_CALC_SHIFT);
			return;
		}
		if (dtc->wb_dirty >= wb_thresh)
			return;
		unsigned long wb_setpoint = dirty_freerun_ceiling(wb_thresh, dtc->wb_bg_thresh);
		if (wb_setpoint == 0 || wb_setpoint == wb_thresh)
			return;
		long long wb_pos_ratio = pos_ratio_polynom(wb_setpoint, dtc->wb_dirty, wb_thresh);
		dtc->pos_ratio = (unsigned long)min(pos_ratio, wb_pos_ratio);
		return;
	}

	// A share too small to control around (a device that only began to
	// write) counts as an eighth of the headroom.
	wb_thresh = min(wb_thresh, dtc->thresh);
	wb_thresh = max(wb_thresh, (limit - dtc->dirty) / 8);
	u64 x = div_u64((u64)wb_thresh << 16, u32(dtc->thresh | 1));
	unsigned long wb_setpoint = (unsigned long)((u64)setpoint * x >> 16);
	unsigned long span = (unsigned long)((u64)(dtc->thresh - wb_thresh + 8 * write_bw) * x >> 16);
	unsigned long x_intercept = wb_setpoint + span;
	if (dtc->wb_dirty < x_intercept - span / 4)
		pos_ratio = (long long)div64_u64((u64)pos_ratio * (x_intercept - dtc->wb_dirty), (u64)(span | 1));
	else
		pos_ratio /= 4;
	// The reserve area: a device well below its share is sped up, so that
	// it keeps enough dirty pages to write efficiently.
	x_intercept = wb_thresh / 2;
	if (dtc->wb_dirty < x_intercept) {
		if (dtc->wb_dirty > x_intercept / 8)
			pos_ratio = (long long)div64_u64((u64)pos_ratio * x_intercept, (u64)dtc->wb_dirty);
		else
			pos_ratio *= 8;
	}
	dtc->pos_ratio = (unsigned long)pos_ratio;
}

void __wb_update_bandwidth(struct dirty_throttle_control *dtc, unsigned long start_time, bool update_ratelimit)
{
	struct bdi_writeback *wb = dtc->wb;
	unsigned long now = jiffies;
	unsigned long elapsed = now - wb->bw_time_stamp;
	if (elapsed < BANDWIDTH_INTERVAL)
		return;
	unsigned long dirtied = (unsigned long)wb_stat(wb, WB_DIRTIED);
	unsigned long written = (unsigned long)wb_stat(wb, WB_WRITTEN);
	// After more than a second of idleness only the counts are taken: the
	// idle time says nothing of the bandwidth.
	if (!(elapsed > HZ && time_before(wb->bw_time_stamp, start_time))) {
		if (update_ratelimit) {
			domain_update_bandwidth(dtc, now);
			wb_update_dirty_ratelimit(dtc, dirtied, elapsed);
		}
		wb_update_write_bandwidth(wb, elapsed, written);
	}
	wb->dirtied_stamp = dirtied;
	wb->written_stamp = written;
	wb->bw_time_stamp = now;
}

void wb_update_bandwidth(struct bdi_writeback *wb, unsigned long start_time)
{
	struct dirty_throttle_control dtc = {.wb = wb, .wb_completions = &wb->completions};
	ovrin::spin_lock_guard lock(wb->list_lock);
	__wb_update_bandwidth(&dtc, start_time, false);
}

void dirty_throttle_look(struct bdi_writeback *wb, unsigned long pages_dirtied, unsigned long start_time,
			 struct dirty_look *look)
{
	struct dirty_throttle_control gdtc = {.wb = wb, .wb_completions = &wb->completions};
	bool strict = strictlimit(wb);
	unsigned long now = jiffies;

	look->nr_reclaimable = global_node_page_state(NR_FILE_DIRTY);
	gdtc.avail = global_dirtyable_memory();
	gdtc.dirty = look->nr_reclaimable + global_node_page_state(NR_WRITEBACK);
	domain_dirty_limits(gdtc.avail, &gdtc.bg_thresh, &gdtc.thresh);
	look->bg_thresh = gdtc.bg_thresh;

	unsigned long dirty, thresh, bg_thresh;
	if (unlikely(strict)) {
		wb_dirty_limits(&gdtc);
		dirty = gdtc.wb_dirty;
		thresh = gdtc.wb_thresh;
		bg_thresh = gdtc.wb_bg_thresh;
	} else {
		dirty = gdtc.dirty;
		thresh = gdtc.thresh;
		bg_thresh = gdtc.bg_thresh;
	}
	look->wb_dirty = gdtc.wb_dirty;
	// Below the free-run ceiling nothing is throttled: the task only
	// looks again after a while.
	if (dirty <= dirty_freerun_ceiling(thresh, bg_thresh)) {
		free_run(now, dirty, thresh, look);
		return;
	}
	if (unlikely(!writeback_in_progress(wb)))
		wb_start_background_writeback(wb);

	if (!strict) {
		wb_dirty_limits(&gdtc);
		look->wb_dirty = gdtc.wb_dirty;
		// A task that writes for others (a file system's server) waits
		// only for its own device.
		if ((current->flags & PF_LOCAL_THROTTLE) &&
		    gdtc.wb_dirty < dirty_freerun_ceiling(gdtc.wb_thresh, gdtc.wb_bg_thresh)) {
			free_run(now, gdtc.dirty, gdtc.thresh, look);
			return;
		}
	}

	look->dirty_exceeded = gdtc.wb_dirty > gdtc.wb_thresh && (gdtc.dirty > gdtc.thresh || strict);
	wb_position_ratio(&gdtc);
	if (look->dirty_exceeded && !wb->dirty_exceeded)
		wb->dirty_exceeded = 1;

	if (time_is_before_jiffies(wb->bw_time_stamp + BANDWIDTH_INTERVAL)) {
		ovrin::spin_lock_guard lock(wb->list_lock);
		__wb_update_bandwidth(&gdtc, start_time, true);
	}

	unsigned long dirty_ratelimit = READ_ONCE(wb->dirty_ratelimit);
	unsigned long task_ratelimit = (unsigned long)((u64)dirty_ratelimit * gdtc.pos_ratio >> RATELIMIT_CALC_SHIFT);
	long max_pause = wb_max_pause(wb, gdtc.wb_dirty);
	long min_pause = wb_min_pause(wb, max_pause, task_ratelimit, dirty_ratelimit, &look->pages);
	look->task_ratelimit = task_ratelimit;

	long period, pause;
	if (unlikely(task_ratelimit == 0)) {
		period = max_pause;
		pause = max_pause;
	} else {
		period = long(HZ * pages_dirtied / task_ratelimit);
		pause = period;
		// Time spent elsewhere since the last pause counts.
		if (current->dirty_paused_when)
			pause -= long(now - current->dirty_paused_when);
		// Too short a pause is not worth the sleep: the task is credited
		// with it and pays it with a later one.
		if (pause < min_pause) {
			trace_balance_dirty_pages(wb, gdtc.thresh, gdtc.bg_thresh, gdtc.dirty, gdtc.wb_thresh,
						  gdtc.wb_dirty, dirty_ratelimit, task_ratelimit, pages_dirtied, period,
						  min(pause, 0L), start_time);
			if (pause < -HZ) {
				current->dirty_paused_when = now;
				current->nr_dirtied = 0;
			} else if (period) {
				current->dirty_paused_when += (unsigned long)period;
				current->nr_dirtied = 0;
			} else if (current->nr_dirtied_pause <= int(pages_dirtied)) {
				current->nr_dirtied_pause += int(pages_dirtied);
			}
			look->period = period;
			look->pause = 0;
			return;
		}
		if (unlikely(pause > max_pause)) {
			// The part over the longest pause is left owing.
			now += (unsigned long)min(pause - max_pause, max_pause);
			pause = max_pause;
		}
	}
	trace_balance_dirty_pages(wb, gdtc.thresh, gdtc.bg_thresh, gdtc.dirty, gdtc.wb_thresh, gdtc.wb_dirty,
				  dirty_ratelimit, task_ratelimit, pages_dirtied, period, pause, start_time);
	look->period = period;
	look->pause = pause;
	look->now = now;
}

void balance_dirty_pages_ratelimited(struct address_space *mapping)
{
	// A file's device is its super block's, as inode_to_bdi answers, read
	// here without the call: this runs for every page dirtied.  A block
	// device's own inode answers its disk's, not its super block's.
	struct inode *host = mapping->host;
	struct backing_dev_info *bdi;
	if (likely(host && host->i_sb && host->i_sb->s_bdi && host->i_sb != blockdev_superblock))
		bdi = host->i_sb->s_bdi;
	else
		bdi = inode_to_bdi(host);
	if (!(bdi->capabilities & BDI_CAP_WRITEBACK))
		return;
	struct bdi_writeback *wb = &bdi->wb;
	struct task_struct *tsk = current;
	int ratelimit = tsk->nr_dirtied_pause;
	// A device over its share is looked at every few pages.
	if (unlikely(wb->dirty_exceeded))
		ratelimit = min(ratelimit, 32 >> (PAGE_SHIFT - 10));
	// Many tasks that each dirty a little still get looked at: after
	// ratelimit_pages pages dirtied by anyone, the next dirtier looks.
	if (tsk->nr_dirtied >= ratelimit) {
		bdp_ratelimits = 0;
	} else if (unlikely(bdp_ratelimits >= int(ratelimit_pages))) {
		bdp_ratelimits = 0;
		ratelimit = 0;
	}
	// Pages dirtied by tasks that exited unpaid are paid by the living.
	if (unlikely(dirty_throttle_leaks > 0) && tsk->nr_dirtied < ratelimit) {
		int nr_pages = min(dirty_throttle_leaks, ratelimit - tsk->nr_dirtied);
		dirty_throttle_leaks -= nr_pages;
		tsk->nr_dirtied += nr_pages;
	}
	if (unlikely(tsk->nr_dirtied >= ratelimit))
		balance_dirty_pages(wb, (unsigned long)tsk->nr_dirtied);
}

} // extern "C"
