// The writers' throttle: where a dirtying task pauses and for how long
// (nothing below the free-run ceiling, the longest pause at the limit, a
// pause that keeps the device's rate at the set point, time spent elsewhere
// credited), the position ratio and its strict-limit doubling, the write
// bandwidth estimate from completed pages over time, the devices' shares of
// the threshold from their completions and ratios, and a throttled writer
// that sleeps until writeback catches up or it is killed.
#include "ovtest.h"
#include "../kernel/actors.h"

#include "../../../mm/internal.h"

#include <ovrin/backing-dev.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/jiffies.h>
#include <ovrin/rculist.h>
#include <ovrin/sched.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/vmstat.h>
#include <ovrin/workqueue.h>
#include <ovrin/writeback.h>
#include <stubs/sched.h>

namespace {

// Thresholds of the fixture, in pages: the free-run ceiling is 750, the
// set point 875.
constexpr unsigned long THRESH = 1000, BG_THRESH = 500;
// A slow device: 1 MiB a second.
constexpr unsigned long SLOW_BW = 256;
// How late the timer wheel may run a timer seconds away.
constexpr unsigned long TIMER_SLACK = 64;

void set_node_stat(enum node_stat_item item, unsigned long value)
{
	mod_node_page_state(NODE_DATA(0), item, long(value) - long(global_node_page_state(item)));
}

// A writeback-capable device that did all recent writing, with fixed
// thresholds (set in bytes), the global dirty count and the device's own
// dirty pages under the test's control; everything it changed is put
// back when it goes.
struct throttle_env {
	struct backing_dev_info bdi;
	struct super_block sb;
	struct inode inode;
	struct address_space mapping;

	unsigned long saved_bytes, saved_bg_bytes, saved_dirty_limit, saved_file_dirty, saved_writeback;
	struct fprop_global saved_completions;
	int saved_nr_dirtied, saved_pause;
	unsigned long saved_paused_when;

	explicit throttle_env(unsigned caps = 0)
	    : bdi{}, sb{}, inode{}, mapping{}, saved_bytes(vm_dirty_bytes), saved_bg_bytes(dirty_background_bytes),
	      saved_dirty_limit(global_wb_domain.dirty_limit), saved_file_dirty(global_node_page_state(NR_FILE_DIRTY)),
	      saved_writeback(global_node_page_state(NR_WRITEBACK)), saved_completions(global_wb_domain.completions),
	      saved_nr_dirtied(current->nr_dirtied), saved_pause(current->nr_dirtied_pause),
	      saved_paused_when(current->dirty_paused_when)
	{
		bdi_init(&bdi);
		bdi.capabilities = BDI_CAP_WRITEBACK | BDI_CAP_WRITEBACK_ACCT | caps;
		set_bandwidth(SLOW_BW);
		bdi.wb.bw_time_stamp = jiffies; // no bandwidth update during a look
		sb.s_bdi = &bdi;
		inode.i_sb = &sb;
		mapping.host = &inode;
		inode.i_mapping = &mapping;
		vm_dirty_bytes = THRESH * PAGE_SIZE;
		dirty_background_bytes = BG_THRESH * PAGE_SIZE;
		global_wb_domain.dirty_limit = 0;
		set_node_stat(NR_WRITEBACK, 0);
		fprop_global_init(&global_wb_domain.completions, GFP_KERNEL);
		own_all_completions();
	}
	~throttle_env()
	{
		del_timer_sync(&bdi.laptop_mode_wb_timer);
		cancel_delayed_work(&bdi.wb.dwork);
		vm_dirty_bytes = saved_bytes;
		dirty_background_bytes = saved_bg_bytes;
		global_wb_domain.dirty_limit = saved_dirty_limit;
		global_wb_domain.completions = saved_completions;
		set_node_stat(NR_FILE_DIRTY, saved_file_dirty);
		set_node_stat(NR_WRITEBACK, saved_writeback);
		current->nr_dirtied = saved_nr_dirtied;
		current->nr_dirtied_pause = saved_pause;
		current->dirty_paused_when = saved_paused_when;
	}
	throttle_env(const throttle_env &) = delete;
	throttle_env &operator=(const throttle_env &) = delete;

	void set_bandwidth(unsigned long bw)
	{
		bdi.wb.write_bandwidth = bdi.wb.avg_write_bandwidth = bw;
		bdi.wb.dirty_ratelimit = bdi.wb.balanced_dirty_ratelimit = bw;
	}
	// The device's share of the completions is all of them.
	void own_all_completions()
	{
		__wb_writeout_inc(&bdi.wb);
		global_wb_domain.completions.events = bdi.wb.completions.events;
	}
	// Whether the device's flusher was woken since the last look: queued
	// to run, or (if it ran: the device says it holds dirty I/O) armed
	// again for its next period.
	bool flusher_kicked()
	{
		bool kicked = delayed_work_pending(&bdi.wb.dwork);
		cancel_delayed_work(&bdi.wb.dwork);
		return kicked;
	}
	void holds_dirty_io(bool on)
	{
		if (on)
			set_bit(WB_has_dirty_io, &bdi.wb.state);
		else
			clear_bit(WB_has_dirty_io, &bdi.wb.state);
		atomic_long_set(&bdi.tot_write_bandwidth, on ? long(bdi.wb.avg_write_bandwidth) : 0);
	}
	// Dirty plus writeback pages of everyone, and of the device.
	void set_dirty(unsigned long global, unsigned long wb)
	{
		set_node_stat(NR_FILE_DIRTY, global);
		atomic_long_set(&bdi.wb.stat[WB_RECLAIMABLE], long(wb));
	}
};

} // namespace

OVTEST(dirty_throttle, position_ratio_polynomial)
{
	static const struct {
		const char *row;
		unsigned long setpoint, dirty, limit;
		long long want;
	} cases[] = {
		{"at the set point: 1.0", 875, 875, 1000, 1024},
		{"at the limit: 0", 875, 1000, 1000, 0},
		{"halfway up: about 1 - 1/8", 875, 937, 1000, 899},
		{"halfway down: about 1 + 1/8", 875, 813, 1000, 1148},
		{"far below: at most 2.0", 875, 0, 1000, 2048},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		EXPECT_EQ(pos_ratio_polynom(c.setpoint, c.dirty, c.limit), c.want);
	}
}

// The strictly limited device follows its own share: with fewer than 8
// dirty pages of its own it doubles the global ratio (at most 2.0), at
// its share it stops; the ordinary device ignores its low count there
// only through the reserve area.
OVTEST(dirty_throttle, strict_limit_position)
{
	static const struct {
		const char *row;
		bool strict;
		unsigned long dirty, wb_dirty, wb_thresh;
		unsigned long want;
	} cases[] = {
		{"strict, 7 pages of its own: twice the global ratio", true, 937, 7, 1000, 2 * 899},
		{"strict, 7 pages, far below: capped at 2.0", true, 800, 7, 1000, 2048},
		{"strict, at its share: 0", true, 937, 1000, 1000, 0},
		{"strict, no share: 0", true, 937, 8, 0, 0},
		{"global limit reached: 0 for both", false, 1000, 7, 1000, 0},
		{"global limit reached, strict", true, 1000, 7, 1000, 0},
	};
	throttle_env env(0);
	for (const auto &c : cases) {
		t->context = c.row;
		env.bdi.capabilities = BDI_CAP_WRITEBACK | (c.strict ? BDI_CAP_STRICTLIMIT : 0);
		struct dirty_throttle_control dtc = {.wb = &env.bdi.wb,
						     .wb_completions = &env.bdi.wb.completions,
						     .dirty = c.dirty,
						     .thresh = THRESH,
						     .bg_thresh = BG_THRESH,
						     .wb_dirty = c.wb_dirty,
						     .wb_thresh = c.wb_thresh,
						     .wb_bg_thresh = c.wb_thresh / 2};
		wb_position_ratio(&dtc);
		EXPECT_EQ(dtc.pos_ratio, c.want);
	}
}

// One look of a task that dirtied 32 pages on a slow device (256 pages a
// second) that holds every dirty page.
OVTEST(dirty_throttle, pause_computation)
{
	static const struct {
		const char *row;
		unsigned long dirty;
		unsigned long paused_ago; // 0: never paused
		long want_pause;
		unsigned long want_task_ratelimit;
		int want_next_look; // nr_dirtied_pause afterwards (-1: not checked)
	} cases[] = {
		// Below the ceiling: no pause, the next look after about the
		// square root of the headroom.
		{"far below the free-run ceiling", 100, 0, 0, 0, 1 << 4},
		{"at the free-run ceiling", 750, 0, 0, 0, 1 << 3},
		// At the set point the task may dirty as fast as the device
		// writes: 32 pages at 255 a second take 31 jiffies.
		{"at the set point", 875, 0, 31, 255, -1},
		// At and over the limit the rate is 0: the longest pause.
		{"at the limit", 1000, 0, 50, 0, -1},
		{"over the limit", 1500, 0, 50, 0, -1},
		// Time spent since the last pause is credited: 20 of 31 jiffies
		// already passed, so 11 are left, short enough to be owed.
		{"credited: too short to sleep", 875, 20, 0, 255, -1},
		// More than a second behind: the debt is forgiven.
		{"over a second behind", 875, 2 * HZ, 0, 255, -1},
	};
	throttle_env env;
	for (const auto &c : cases) {
		t->context = c.row;
		env.set_dirty(c.dirty, c.dirty);
		current->nr_dirtied = 32;
		current->nr_dirtied_pause = 32;
		current->dirty_paused_when = c.paused_ago ? jiffies - c.paused_ago : 0;
		struct dirty_look look = {};
		dirty_throttle_look(&env.bdi.wb, 32, jiffies, &look);
		EXPECT_EQ(look.pause, c.want_pause);
		if (c.want_pause == 0 && c.dirty <= 750) {
			EXPECT_EQ(current->nr_dirtied_pause, c.want_next_look);
			EXPECT_EQ(current->nr_dirtied, 0);
			EXPECT_EQ(current->dirty_paused_when, jiffies);
			continue;
		}
		EXPECT_EQ(look.task_ratelimit, c.want_task_ratelimit);
		if (c.want_pause == 0) {
			// Owed: nothing slept, the pause is paid by a later one.
			EXPECT_EQ(current->nr_dirtied, 0);
			if (c.paused_ago > HZ)
				EXPECT_EQ(current->dirty_paused_when, jiffies);
			else
				EXPECT_EQ(current->dirty_paused_when,
					  jiffies - c.paused_ago + (unsigned long)look.period);
		}
	}
}

// A fast device gives short pauses: its longest pause is what it writes
// its dirty pages in, however far over the limit.
OVTEST(dirty_throttle, longest_pause_follows_the_device)
{
	throttle_env env;
	env.set_bandwidth(25600);
	env.set_dirty(1500, 1500);
	struct dirty_look look = {};
	dirty_throttle_look(&env.bdi.wb, 32, jiffies, &look);
	EXPECT_EQ(look.task_ratelimit, 0UL);
	EXPECT_EQ(look.pause, 2L); // 1500 / (1 + 25600/32) + 1
}

// A real-time writer's thresholds: a quarter more, and a thirty-second of
// the domain's smoothed limit on top.
OVTEST(dirty_throttle, real_time_bonus)
{
	const int prio = current->prio;
	const unsigned long limit = global_wb_domain.dirty_limit;
	global_wb_domain.dirty_limit = 32000;
	current->prio = 50;
	unsigned long bg = 0, thresh = 0;
	domain_dirty_limits(100000, &bg, &thresh);
	current->prio = prio;
	global_wb_domain.dirty_limit = limit;
	EXPECT_EQ(thresh, 19995UL + 19995 / 4 + 1000);
	EXPECT_EQ(bg, 9985UL + 9985 / 4 + 1000);
}

// The bandwidth from the pages completed between two samples.
OVTEST(dirty_throttle, write_bandwidth_samples)
{
	static const struct {
		const char *row;
		unsigned long written, elapsed;
		bool idle_before_start; // the last sample is older than the pass
		unsigned long want_bw, want_avg;
		bool sampled; // the stamps moved on
	} cases[] = {
		// Over a long sample the bandwidth is what was written.
		{"long sample: 1000 pages in 5 s", 1000, 5 * HZ, false, 200, 200, true},
		{"long sample, nothing written: at least 1", 0, 5 * HZ, false, 0, 1, true},
		// A shorter one is weighed against the old estimate: a second of
		// 500 pages against 25600 gives 19472; the average waits until
		// the two agree.
		{"one second", 500, HZ, false, 19472, 25600, true},
		{"too soon: nothing", 500, 49, false, 25600, 25600, false},
		{"after an idle spell: only the sample", 500, 2 * HZ, true, 25600, 25600, true},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		throttle_env env;
		env.set_bandwidth(25600);
		struct bdi_writeback *wb = &env.bdi.wb;
		wb->written_stamp = (unsigned long)wb_stat(wb, WB_WRITTEN);
		unsigned long stamp = jiffies;
		wb->bw_time_stamp = stamp;
		for (unsigned long i = 0; i < c.written; i++)
			wb_writeout_inc(wb);
		time_test::pass_jiffies(c.elapsed);
		wb_update_bandwidth(wb, c.idle_before_start ? stamp + 1 : stamp);
		EXPECT_EQ(wb->write_bandwidth, c.want_bw);
		EXPECT_EQ(wb->avg_write_bandwidth, c.want_avg);
		EXPECT_EQ(wb->bw_time_stamp, c.sampled ? jiffies : stamp);
		EXPECT_EQ(wb->written_stamp == (unsigned long)wb_stat(wb, WB_WRITTEN), c.sampled);
	}
}

// A device that writes 500 pages a second for long enough: the estimate
// and its average both settle there, from 100 MiB/s.
OVTEST(dirty_throttle, write_bandwidth_settles)
{
	throttle_env env;
	env.set_bandwidth(25600);
	struct bdi_writeback *wb = &env.bdi.wb;
	wb->written_stamp = (unsigned long)wb_stat(wb, WB_WRITTEN);
	for (int sample = 0; sample < 400; sample++) {
		unsigned long start = jiffies;
		wb->bw_time_stamp = start;
		for (int i = 0; i < 100; i++)
			wb_writeout_inc(wb);
		time_test::pass_jiffies(HZ / 5);
		wb_update_bandwidth(wb, start);
		EXPECT_GE(wb->avg_write_bandwidth, wb->write_bandwidth); // it only comes down
	}
	EXPECT_GE(wb->write_bandwidth, 499UL);
	EXPECT_LE(wb->write_bandwidth, 501UL);
	EXPECT_GE(wb->avg_write_bandwidth, 499UL);
	EXPECT_LE(wb->avg_write_bandwidth, 507UL); // steps of an eighth stop 7 short
}

// Two devices share the threshold by their completions, 3 to 1, within
// what is reserved for and allowed to each.
OVTEST(dirty_throttle, device_shares)
{
	static const struct {
		const char *row;
		unsigned a_min, a_max, b_min, b_max;
		unsigned long want_a, want_b;
	} cases[] = {
		{"by completions", 0, 100, 0, 100, 750, 250},
		// B's reserve of 20 % is set aside first: A gets 3/4 of the
		// other 80 %, B 1/4 of it plus its 20 %.
		{"B reserves 20 %", 0, 100, 20, 100, 600, 400},
		{"A allowed half", 0, 50, 0, 100, 500, 250},
		{"A allowed 10 %, reserved 10 %", 10, 10, 0, 100, 100, 225},
	};
	const unsigned long thresh = 1000;
	for (const auto &c : cases) {
		t->context = c.row;
		throttle_env a;
		struct backing_dev_info b = {};
		bdi_init(&b);
		b.capabilities = BDI_CAP_WRITEBACK | BDI_CAP_WRITEBACK_ACCT;
		fprop_global_init(&global_wb_domain.completions, GFP_KERNEL);
		fprop_local_init_percpu(&a.bdi.wb.completions, GFP_KERNEL);
		for (int i = 0; i < 3000; i++)
			__wb_writeout_inc(&a.bdi.wb);
		for (int i = 0; i < 1000; i++)
			__wb_writeout_inc(&b.wb);
		global_wb_domain.completions.events--; // exactly 4000
		ASSERT_EQ(bdi_set_max_ratio(&a.bdi, c.a_max), 0);
		ASSERT_EQ(bdi_set_min_ratio(&a.bdi, c.a_min), 0);
		ASSERT_EQ(bdi_set_max_ratio(&b, c.b_max), 0);
		ASSERT_EQ(bdi_set_min_ratio(&b, c.b_min), 0);
		EXPECT_EQ(wb_calc_thresh(&a.bdi.wb, thresh), c.want_a);
		EXPECT_EQ(wb_calc_thresh(&b.wb, thresh), c.want_b);
		bdi_set_min_ratio(&a.bdi, 0);
		bdi_set_min_ratio(&b, 0);
		del_timer_sync(&b.laptop_mode_wb_timer);
	}
	EXPECT_EQ(bdi_min_ratio_sum(), 0U);
}

// A device allowed a quarter counts completions only up to a quarter of
// them, however much it writes beside another device.
OVTEST(dirty_throttle, allowance_caps_counted_completions)
{
	throttle_env a;
	struct backing_dev_info b = {};
	bdi_init(&b);
	fprop_global_init(&global_wb_domain.completions, GFP_KERNEL);
	fprop_local_init_percpu(&a.bdi.wb.completions, GFP_KERNEL);
	ASSERT_EQ(bdi_set_max_ratio(&a.bdi, 25), 0);
	EXPECT_EQ(a.bdi.max_prop_frac, 256U);
	for (int i = 0; i < 1000; i++) {
		__wb_writeout_inc(&a.bdi.wb);
		__wb_writeout_inc(&b.wb);
	}
	unsigned long num = 0, den = 0;
	fprop_fraction_percpu(&global_wb_domain.completions, &a.bdi.wb.completions, &num, &den);
	EXPECT_LE(num * 4, den + 4);
	EXPECT_GE(num * 5, den);
	EXPECT_EQ((unsigned long)wb_stat(&a.bdi.wb, WB_WRITTEN), 1001UL); // every write still counted
	del_timer_sync(&b.laptop_mode_wb_timer);
}

OVTEST(dirty_throttle, ratio_errors_change_nothing)
{
	throttle_env a;
	struct backing_dev_info b = {};
	bdi_init(&b);
	ASSERT_EQ(bdi_set_min_ratio(&a.bdi, 60), 0);
	static const struct {
		const char *row;
		bool on_b, min;
		unsigned ratio;
		int want;
	} cases[] = {
		{"allowance over 100", true, false, 101, -EINVAL},
		{"the reserves would sum to 100", true, true, 40, -EINVAL},
		{"the reserves sum to 99", true, true, 39, 0},
		{"allowance below the reserve", false, false, 59, -EINVAL},
		{"the same reserve again", true, true, 39, 0},
		{"allowance at the reserve", false, false, 60, 0},
		{"reserve above it", false, true, 61, -EINVAL},
	};
	for (const auto &c : cases) {
		t->context = c.row;
		struct backing_dev_info *bdi = c.on_b ? &b : &a.bdi;
		unsigned before_min = bdi->min_ratio, before_max = bdi->max_ratio, before_sum = bdi_min_ratio_sum();
		int ret = c.min ? bdi_set_min_ratio(bdi, c.ratio) : bdi_set_max_ratio(bdi, c.ratio);
		EXPECT_EQ(ret, c.want);
		if (ret) {
			EXPECT_EQ(bdi->min_ratio, before_min);
			EXPECT_EQ(bdi->max_ratio, before_max);
			EXPECT_EQ(bdi_min_ratio_sum(), before_sum);
		}
	}
	EXPECT_EQ(bdi_min_ratio_sum(), 99U);
	bdi_set_min_ratio(&a.bdi, 0);
	bdi_set_min_ratio(&b, 0);
	EXPECT_EQ(bdi_min_ratio_sum(), 0U);
	del_timer_sync(&b.laptop_mode_wb_timer);
}

// The check happens every nr_dirtied_pause pages of the task, every 8
// while its device is over its share, and for anyone once ratelimit_pages
// pages were dirtied without a check; pages of exited tasks are paid by
// the next dirtier.
OVTEST(dirty_throttle, when_a_dirtier_looks)
{
	static const struct {
		const char *row;
		int nr_dirtied, pause_every, leaks;
		int bdp;
		bool exceeded;
		bool want_look;
		int want_leaks;
	} cases[] = {
		{"below its interval", 31, 32, 0, 0, false, false, 0},
		{"at its interval", 32, 32, 0, 0, false, true, 0},
		{"over its share: every 8", 8, 32, 0, 0, true, true, 0},
		{"many dirtiers unchecked", 1, 32, 0, 32, false, true, 0},
		{"leaks paid up to the interval", 30, 32, 5, 0, false, true, 3},
		{"leaks paid, not enough", 20, 32, 5, 0, false, false, 0},
	};
	throttle_env env;
	env.set_dirty(100, 100); // below the ceiling: a look only resets
	const unsigned long saved_ratelimit = ratelimit_pages;
	ratelimit_pages = 32;
	for (const auto &c : cases) {
		t->context = c.row;
		current->nr_dirtied = c.nr_dirtied;
		current->nr_dirtied_pause = c.pause_every;
		current->dirty_paused_when = 0;
		dirty_throttle_leaks = c.leaks;
		bdp_ratelimits = c.bdp;
		env.bdi.wb.dirty_exceeded = c.exceeded;
		balance_dirty_pages_ratelimited(&env.mapping);
		// A look below the ceiling starts the count again.
		EXPECT_EQ(current->nr_dirtied == 0, c.want_look);
		EXPECT_EQ(dirty_throttle_leaks, c.want_leaks);
		if (!c.want_look)
			EXPECT_EQ(current->nr_dirtied, c.nr_dirtied + c.leaks);
	}
	dirty_throttle_leaks = 0;
	bdp_ratelimits = 0;
	ratelimit_pages = saved_ratelimit;
	// A device that cannot write back is never looked at.
	current->nr_dirtied = 64;
	env.bdi.capabilities = 0;
	balance_dirty_pages_ratelimited(&env.mapping);
	EXPECT_EQ(current->nr_dirtied, 64);
}

namespace {

throttle_env *scene_env;

void write_a_page()
{
	current->nr_dirtied = 32;
	current->nr_dirtied_pause = 32;
	current->dirty_paused_when = 0;
	balance_dirty_pages_ratelimited(&scene_env->mapping);
}

} // namespace

// Over the limit a writer sleeps the longest pause again and again, and
// goes on once writeback brings the dirty pages under the ceiling; the
// device is asked for background writeback and marked over its share.
OVTEST(dirty_throttle, writer_waits_for_writeback)
{
	// The timer wheel catches up with time other tests moved on.
	time_test::run_timers();
	throttle_env env;
	scene_env = &env;
	env.set_dirty(1200, 1200);
	set_bit(WB_registered, &env.bdi.wb.state);
	env.holds_dirty_io(true);
	actors::scene s;
	s.run(s.A, write_a_page);
	EXPECT_TRUE(s.A.busy());
	EXPECT_TRUE(env.flusher_kicked());
	EXPECT_EQ(env.bdi.wb.dirty_exceeded, 1);
	EXPECT_EQ(s.A.state(), unsigned(TASK_KILLABLE));
	const unsigned long first_sleep = env.bdi.wb.dirty_sleep;
	actors::pass_ticks(60);
	EXPECT_TRUE(s.A.busy()); // looked again, still over: asleep again
	EXPECT_NE(env.bdi.wb.dirty_sleep, first_sleep);
	env.set_dirty(600, 600);
	actors::pass_ticks(60); // at most one longest pause later
	EXPECT_FALSE(s.A.busy());
	EXPECT_EQ(s.A.task->nr_dirtied, 0);
	EXPECT_EQ(s.A.task->nr_dirtied_pause, 1 << 4); // about the root of 1000 - 600
	clear_bit(WB_registered, &env.bdi.wb.state);
	env.holds_dirty_io(false);
}

OVTEST(dirty_throttle, kill_ends_the_pause)
{
	// The timer wheel catches up with time other tests moved on.
	time_test::run_timers();
	throttle_env env;
	scene_env = &env;
	env.set_dirty(1200, 1200);
	actors::scene s;
	s.run(s.A, write_a_page);
	ASSERT_TRUE(s.A.busy());
	stub_set_signal(s.A, false, true);
	wake_up_state(s.A, TASK_KILLABLE);
	actors::settle();
	EXPECT_FALSE(s.A.busy());
	stub_set_signal(s.A, false, false);
}

// The completions are halved every 3 s while they come in: a device that
// wrote before the period counts half as much as one that wrote after it.
// With nothing left to age the timer stops until the next completion.
OVTEST(dirty_throttle, completions_age_every_three_seconds)
{
	time_test::run_timers();
	throttle_env a;
	struct backing_dev_info b = {};
	bdi_init(&b);
	del_timer_sync(&global_wb_domain.period_timer);
	global_wb_domain.period_time = 0;
	fprop_global_init(&global_wb_domain.completions, GFP_KERNEL);
	fprop_local_init_percpu(&a.bdi.wb.completions, GFP_KERNEL);
	for (int i = 0; i < 1000; i++)
		__wb_writeout_inc(&a.bdi.wb);
	const unsigned long first = global_wb_domain.period_time;
	EXPECT_EQ(first, jiffies + 3 * HZ);
	EXPECT_TRUE(timer_pending(&global_wb_domain.period_timer));
	time_test::pass_jiffies(3 * HZ + TIMER_SLACK);
	for (int i = 0; i < 1000; i++)
		__wb_writeout_inc(&b.wb);
	EXPECT_EQ(wb_calc_thresh(&a.bdi.wb, 900), 300UL);
	EXPECT_EQ(wb_calc_thresh(&b.wb, 900), 600UL);
	EXPECT_EQ(global_wb_domain.period_time, first + 3 * HZ);
	EXPECT_TRUE(timer_pending(&global_wb_domain.period_timer));
	// Periods missed (the timer ran late) are aged at once: the aging due
	// 3 s on runs two periods late, and ages three.
	const unsigned period = global_wb_domain.completions.period;
	time_test::pass_jiffies(3 * 3 * HZ);
	EXPECT_EQ(global_wb_domain.completions.period, period + 3);
	EXPECT_EQ(global_wb_domain.period_time, first + 4 * 3 * HZ);
	// A quiet spell: halved every period until nothing is left, then the
	// timer rests.
	for (int i = 0; i < 20 && global_wb_domain.period_time; i++)
		time_test::pass_jiffies(3 * HZ + TIMER_SLACK);
	EXPECT_EQ(global_wb_domain.period_time, 0UL);
	EXPECT_FALSE(timer_pending(&global_wb_domain.period_timer));
	EXPECT_EQ(wb_calc_thresh(&b.wb, 900), 0UL);
	del_timer_sync(&b.laptop_mode_wb_timer);
}

// The flusher's background check counts dirty pages only (not those
// under writeback), globally against the background threshold and for
// the device against its share of it.
OVTEST(dirty_throttle, over_background_threshold)
{
	static const struct {
		const char *row;
		unsigned long dirty, writeback, wb_reclaimable;
		bool want;
	} cases[] = {
		{"over the background threshold", 501, 0, 0, true},	{"at it", 500, 0, 0, false},
		{"under writeback does not count", 400, 500, 0, false}, {"the device over its half", 400, 0, 251, true},
		{"the device at its half", 400, 0, 250, false},
	};
	throttle_env env;
	ASSERT_EQ(bdi_set_max_ratio(&env.bdi, 50), 0);
	for (const auto &c : cases) {
		t->context = c.row;
		set_node_stat(NR_FILE_DIRTY, c.dirty);
		set_node_stat(NR_WRITEBACK, c.writeback);
		atomic_long_set(&env.bdi.wb.stat[WB_RECLAIMABLE], long(c.wb_reclaimable));
		EXPECT_EQ(wb_over_bg_thresh(&env.bdi.wb), c.want);
	}
}

// After a look in the free run, the throttle asks for background
// writeback when the dirty pages are over the background threshold,
// unless writeback already runs or laptop mode keeps the disk quiet.
OVTEST(dirty_throttle, background_writeback_from_the_throttle)
{
	static const struct {
		const char *row;
		unsigned long dirty;
		bool running;
		int laptop;
		unsigned want_wakeups;
	} cases[] = {
		{"over the background threshold", 600, false, 0, 1},
		{"below it", 400, false, 0, 0},
		{"writeback running", 600, true, 0, 0},
		{"laptop mode", 600, false, 5 * HZ, 0},
	};
	throttle_env env;
	set_bit(WB_registered, &env.bdi.wb.state);
	env.holds_dirty_io(true);
	const int saved_laptop = laptop_mode;
	for (const auto &c : cases) {
		t->context = c.row;
		env.set_dirty(c.dirty, c.dirty);
		if (c.running)
			set_bit(WB_writeback_running, &env.bdi.wb.state);
		else
			clear_bit(WB_writeback_running, &env.bdi.wb.state);
		laptop_mode = c.laptop;
		current->nr_dirtied = 32;
		current->nr_dirtied_pause = 32;
		env.flusher_kicked();
		balance_dirty_pages_ratelimited(&env.mapping);
		EXPECT_EQ(current->nr_dirtied, 0); // looked, in the free run
		EXPECT_EQ(env.flusher_kicked(), c.want_wakeups != 0);
	}
	laptop_mode = saved_laptop;
	env.holds_dirty_io(false);
	env.bdi.wb.state = 0;
}

// Laptop mode: the device is flushed laptop_mode jiffies after its last
// I/O (each I/O pushes the flush back), only if it holds dirty inodes; a
// full sync cancels every device's flush.
OVTEST(dirty_throttle, laptop_mode_flush)
{
	time_test::run_timers();
	throttle_env env;
	struct bdi_writeback *wb = &env.bdi.wb;
	set_bit(WB_registered, &wb->state);
	env.holds_dirty_io(true);
	list_add_tail(&env.bdi.bdi_list, &bdi_list);
	const int saved_laptop = laptop_mode;
	laptop_mode = 5 * HZ;
	laptop_io_completion(&env.bdi);
	time_test::pass_jiffies(3 * HZ);
	laptop_io_completion(&env.bdi);
	time_test::pass_jiffies(3 * HZ);
	EXPECT_FALSE(env.flusher_kicked()); // 3 s after the last I/O
	time_test::pass_jiffies(2 * HZ + TIMER_SLACK);
	EXPECT_TRUE(env.flusher_kicked());
	EXPECT_TRUE(test_bit(WB_start_all, &wb->state));
	clear_bit(WB_start_all, &wb->state);

	laptop_io_completion(&env.bdi);
	laptop_sync_completion();
	EXPECT_FALSE(timer_pending(&env.bdi.laptop_mode_wb_timer));
	time_test::pass_jiffies(6 * HZ);
	EXPECT_FALSE(env.flusher_kicked());

	env.holds_dirty_io(false);
	laptop_io_completion(&env.bdi);
	time_test::pass_jiffies(6 * HZ);
	EXPECT_FALSE(env.flusher_kicked()); // nothing dirty to flush
	EXPECT_FALSE(test_bit(WB_start_all, &wb->state));

	list_del_init(&env.bdi.bdi_list);
	laptop_mode = saved_laptop;
	wb->state = 0;
}

// A new non-zero flusher period wakes the flushers at once; 0 (periodic
// flushing off) and the same value again do not.
OVTEST(dirty_throttle, flusher_period_sysctl)
{
	static const struct {
		const char *row;
		const char *text;
		unsigned want_wakeups;
	} cases[] = {
		{"a new period", "700", 1},
		{"the same again", "700", 0},
		{"off", "0", 0},
		{"back on", "500", 1},
	};
	struct ctl_table row = {.procname = "dirty_writeback_centisecs",
				.data = &dirty_writeback_interval,
				.maxlen = sizeof(dirty_writeback_interval),
				.mode = 0644,
				.proc_handler = dirty_writeback_centisecs_handler};
	const unsigned saved = dirty_writeback_interval;
	throttle_env env;
	set_bit(WB_registered, &env.bdi.wb.state);
	env.holds_dirty_io(true);
	list_add_tail_rcu(&env.bdi.bdi_list, &bdi_list);
	for (const auto &c : cases) {
		t->context = c.row;
		char buf[8];
		size_t len = strlen(c.text);
		memcpy(buf, c.text, len + 1);
		loff_t pos = 0;
		clear_bit(WB_start_all, &env.bdi.wb.state);
		EXPECT_EQ(row.proc_handler(&row, 1, buf, &len, &pos), 0);
		EXPECT_EQ(env.flusher_kicked(), c.want_wakeups != 0);
		EXPECT_EQ(test_bit(WB_start_all, &env.bdi.wb.state), c.want_wakeups != 0);
	}
	list_del_init(&env.bdi.bdi_list);
	env.holds_dirty_io(false);
	env.bdi.wb.state = 0;
	dirty_writeback_interval = saved;
}
