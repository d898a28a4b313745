// io.cost on memdisks and cgroups of the default hierarchy: the device
// class's period and coefficients, the qos and model files, what a bio
// costs, hierarchical weights, io.stat's cost fields, waiters and debt,
// merges, delays, the vrate over busy periods and debts forgiven.
#include "blkcg_fixture.h"
#include "block_fixture.h"
#include "ovtest.h"

#include "../../../block/blk-throttle.h"
#include "../../../kernel/cgroup/cgroup-internal.h"
#include "../image/image.h"
#include "../kernel/actors.h"
#include "../kernel/time/pass_time.h"
#include "../kernel/time/time_fixture.h"

#include <stubs/sched.h>

#include <ovrin/backing-dev.h>
#include <ovrin/blk-cgroup.h>
#include <ovrin/blk-iocost.h>
#include <ovrin/signal.h>
#include <ovrin/errno.h>
#include <ovrin/kernfs.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>

using namespace blkcgtest;

OVTEST(iocost, the_device_class_picks_the_period_and_the_cost_coefficients)
{
	struct row {
		bool nonrot;
		unsigned depth;
		u32 period_us;
		u64 rpage, rseqio, rrandio;
	} rows[] = {
		{false, 0, 500000, 3234924, 60342, 368221708},
		{true, 1, 50000, 2289734, 0, 17497044},
		{true, 0, 50000, 1152074, 14235181, 14983047},
	};
	for (auto &r : rows) {
		cost_disk d({.capacity = 64, .queue_depth = r.depth, .nonrot = r.nonrot});
		ASSERT_TRUE(d.ioc != nullptr);
		EXPECT_EQ(d.ioc->period_us, r.period_us);
		EXPECT_EQ(d.ioc->params.lcoefs[LCOEF_RPAGE], r.rpage);
		EXPECT_EQ(d.ioc->params.lcoefs[LCOEF_RSEQIO], r.rseqio);
		EXPECT_EQ(d.ioc->params.lcoefs[LCOEF_RRANDIO], r.rrandio);
		EXPECT_EQ(d.ioc->vrate_min, 1375u);
		EXPECT_EQ(d.ioc->vrate_max, 13743800u);
		// A target's percentile stretches the period; no latency at all
		// gives the shortest.
		struct {
			const char *qos;
			u32 period_us;
		} periods[] = {
			{"rpct=90 rlat=10000 wpct=90 wlat=10000", 20000},
			{"rpct=50 wpct=50", 100000},
			{"rlat=0 wlat=0", 1000},
			{"ctrl=auto", r.period_us},
		};
		for (auto &p : periods) {
			EXPECT_GT(d.write("io.cost.qos", p.qos), 0);
			EXPECT_EQ(d.ioc->period_us, p.period_us);
		}
		// The margins follow the period at 100 %.
		EXPECT_EQ(d.ioc->margins.target, s64(r.period_us / 2) * s64(VTIME_PER_USEC));
	}
}

OVTEST(iocost, qos_and_model_writes_apply_whole_or_change_nothing)
{
	cost_disk d({.capacity = 64});
	ASSERT_TRUE(d.ioc != nullptr);
	struct ioc *ioc = d.ioc;
	struct row {
		const char *file, *body;
		int err;
		const u32 *field; // checked after the write
		u64 want;
	} rows[] = {
		{"io.cost.qos", "rpct=100", 0, &ioc->params.qos[QOS_RPPM], 1000000},
		{"io.cost.qos", "rpct=100.01", -EINVAL, &ioc->params.qos[QOS_RPPM], 1000000},
		{"io.cost.qos", "min=0.5", 0, &ioc->params.qos[QOS_MIN], 10000},
		{"io.cost.qos", "max=20000", 0, &ioc->params.qos[QOS_MAX], 100000000},
		{"io.cost.qos", "min=50 max=40", -EINVAL, &ioc->params.qos[QOS_MAX], 100000000},
		{"io.cost.qos", "min=-1", -EINVAL, &ioc->params.qos[QOS_MIN], 10000},
		{"io.cost.qos", "rlat=5 bogus=1", -EINVAL, &ioc->params.qos[QOS_RLAT], 250000},
		{"io.cost.qos", "rlat=5\tctrl=maybe", -EINVAL, &ioc->params.qos[QOS_RLAT], 250000},
		{"io.cost.qos", "rlat=5", 0, &ioc->params.qos[QOS_RLAT], 5},
		{"io.cost.qos", "ctrl=auto", 0, &ioc->params.qos[QOS_RLAT], 250000},
		{"io.cost.model", "model=quadratic", -EINVAL, nullptr, 0},
		{"io.cost.model", "rbps=abc", -EINVAL, nullptr, 0},
		{"io.cost.model", "rbps=4096000 rseqiops=100 bogus", -EINVAL, nullptr, 0},
	};
	for (auto &r : rows) {
		ssize_t ret = d.write(r.file, r.body);
		EXPECT_EQ(ret < 0 ? int(ret) : 0, r.err);
		if (r.field)
			EXPECT_EQ(u64(*r.field), r.want);
	}
	EXPECT_FALSE(ioc->user_qos_params);
	EXPECT_FALSE(ioc->user_cost_model);
	EXPECT_EQ(ioc->params.i_lcoefs[I_LCOEF_RBPS], 174019176u);

	// A user model: a page at 1000 pages a second, and auto again.
	EXPECT_GT(d.write("io.cost.model", "ctrl=user model=linear rbps=4096000"), 0);
	EXPECT_TRUE(ioc->user_cost_model);
	EXPECT_EQ(ioc->params.lcoefs[LCOEF_RPAGE], 137438954u);
	char want[160];
	snprintf(want, sizeof want,
		 "%s ctrl=user model=linear rbps=4096000 rseqiops=41708 rrandiops=370 wbps=178075866 "
		 "wseqiops=42705 wrandiops=378\n",
		 d.dev);
	cg_file model(&cgrp_dfl_root.cgrp, "io.cost.model");
	EXPECT_TRUE(strstr(model.read(), want) != nullptr);
	EXPECT_GT(d.write("io.cost.model", "ctrl=auto"), 0);
	EXPECT_EQ(ioc->params.lcoefs[LCOEF_RPAGE], 3234924u);

	snprintf(want, sizeof want,
		 "%s enable=1 ctrl=auto rpct=0.00 rlat=250000 wpct=0.00 wlat=250000 min=1.00 max=10000.00\n", d.dev);
	cg_file qos(&cgrp_dfl_root.cgrp, "io.cost.qos");
	EXPECT_TRUE(strstr(qos.read(), want) != nullptr);

	// A partition or an unknown device is refused before anything is set
	// up.
	char line[64];
	snprintf(line, sizeof line, "%u:%u enable=1", MAJOR(disk_devt(d.md->disk)), MINOR(disk_devt(d.md->disk)) + 200);
	EXPECT_EQ(qos.write(line), -ENODEV);
	EXPECT_EQ(qos.write("enable=1"), -EINVAL);
}

OVTEST(iocost, a_bio_costs_its_pages_and_a_sequential_or_random_base)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	cost_disk d({.capacity = 1 << 16});
	ASSERT_TRUE(d.ioc != nullptr);
	struct ioc_gq *iocg = d.iocg(g3.c);
	ASSERT_TRUE(iocg != nullptr);
	const u64 *c = d.ioc->params.lcoefs;
	const sector_t mib16 = 32768;
	struct row {
		unsigned op;
		sector_t cursor, sector;
		unsigned bytes;
		bool merge;
		u64 want;
	} rows[] = {
		// The group's first bio pays the sequential base; half a page
		// is a page.
		{REQ_OP_READ, 0, 4 * mib16, 512, false, c[LCOEF_RPAGE] + c[LCOEF_RSEQIO]},
		{REQ_OP_READ, 8, 8 + mib16 + 8, 4096, false, c[LCOEF_RPAGE] + c[LCOEF_RRANDIO]},
		{REQ_OP_READ, 8 + mib16, 8, 4096, false, c[LCOEF_RPAGE] + c[LCOEF_RSEQIO]},
		{REQ_OP_READ, 8, 8 + 4 * mib16, 4096, true, c[LCOEF_RPAGE]},
		{REQ_OP_WRITE, 8, 16, 8192 + 511, false, 2 * c[LCOEF_WPAGE] + c[LCOEF_WSEQIO]},
		{REQ_OP_DISCARD, 8, 16, 4096, false, 0},
	};
	for (auto &r : rows) {
		struct blocktest::ended e = {};
		struct bio *bio = make_sized_bio(d.md, r.op, r.sector, r.bytes, &e);
		iocg->cursor = r.cursor;
		EXPECT_EQ(calc_vtime_cost_builtin(bio, iocg, r.merge), r.want);
		bio_put(bio);
	}
	EXPECT_EQ(abs_cost_to_cost(1000, 16384), 4000u);
	EXPECT_EQ(abs_cost_to_cost(1001, 49152), 1335u);
	EXPECT_EQ(cost_to_abs_cost(1335, 49152), 1002u);
}

OVTEST(iocost, weights_combine_into_hierarchical_shares)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.b != nullptr && g3.c != nullptr);
	cost_disk d({.capacity = 64});
	ASSERT_TRUE(d.ioc != nullptr);
	cg_file wb(g3.b, "io.weight"), wc(g3.c, "io.weight");
	ASSERT_TRUE(wb.cft != nullptr);
	struct {
		const char *line;
		ssize_t ret;
	} writes[] = {{"default 50", 10}, {"0", -EINVAL}, {"10001", -EINVAL}, {"default x", -EINVAL},
		      {"10000", 5},	  {"1", 1},	  {"100", 3}};
	for (auto &w : writes) {
		EXPECT_EQ(wb.write(w.line), w.ret);
	}
	EXPECT_STREQ(wb.read(), "default 100\n");
	EXPECT_EQ(wc.write("300"), 3);

	struct ioc_gq *a = d.iocg(g3.a), *b = d.iocg(g3.b), *c = d.iocg(g3.c);
	ASSERT_TRUE(a && b && c);
	EXPECT_EQ(c->weight, 300u * WEIGHT_ONE);
	struct ioc_now now;
	u32 hwa, hwi;
	// Alone, b has the whole device whatever its weight.
	EXPECT_TRUE(iocg_activate(b, &now));
	current_hweight(b, &hwa, &hwi);
	EXPECT_EQ(hwa, u32(WEIGHT_ONE));
	EXPECT_EQ(hwi, u32(WEIGHT_ONE));
	// Its parent, active through it, is not activated itself.
	EXPECT_FALSE(iocg_activate(a, &now));
	EXPECT_TRUE(list_empty(&a->active_list));
	EXPECT_TRUE(iocg_activate(c, &now));
	current_hweight(b, &hwa, nullptr);
	EXPECT_EQ(hwa, 16384u);
	current_hweight(c, &hwa, nullptr);
	EXPECT_EQ(hwa, 49152u);
	// The activation started c at the target margin of budget.
	EXPECT_EQ(s64(now.vnow - u64(atomic64_read(&c->vtime))), d.ioc->margins.target);
	// A device line sets that device's weight and "default" follows the
	// cgroup's again; the shares move at once for an active group.
	char line[48];
	snprintf(line, sizeof line, "%s 100", d.dev);
	EXPECT_GT(wc.write(line), 0);
	char want[48];
	snprintf(want, sizeof want, "default 300\n%s 100\n", d.dev);
	EXPECT_STREQ(wc.read(), want);
	current_hweight(c, &hwa, nullptr);
	EXPECT_EQ(hwa, 32768u);
	snprintf(line, sizeof line, "%s 0", d.dev);
	EXPECT_EQ(wc.write(line), -EINVAL);
	snprintf(line, sizeof line, "%s default", d.dev);
	EXPECT_GT(wc.write(line), 0);
	EXPECT_STREQ(wc.read(), "default 300\n");
	current_hweight(c, &hwa, nullptr);
	EXPECT_EQ(hwa, 49152u);
	EXPECT_EQ(wc.write("100"), 3);
}

OVTEST(iocost, io_stat_shows_the_cost_fields_only_while_enabled)
{
	cost_disk d({.capacity = 64}, "ctrl=auto");
	ASSERT_TRUE(d.ioc != nullptr);
	struct blkg_policy_data *pd = blkg_to_pd(d.md->disk->queue->root_blkg, &blkcg_policy_iocost);
	ASSERT_TRUE(pd != nullptr);
	char buf[128];
	EXPECT_EQ(blkcg_policy_iocost.pd_stat_fn(pd, buf, sizeof buf), 0u);
	ASSERT_TRUE(d.write("io.cost.qos", "enable=1") > 0);
	struct {
		u64 vrate;
		const char *want;
	} rows[] = {
		{VTIME_PER_USEC, " cost.vrate=100.00 cost.usage=0"},
		{VTIME_PER_USEC * 3 / 2, " cost.vrate=150.00 cost.usage=0"},
		{VTIME_PER_USEC / 3, " cost.vrate=33.33 cost.usage=0"},
	};
	for (auto &r : rows) {
		d.ioc->vtime_base_rate = r.vrate;
		size_t n = blkcg_policy_iocost.pd_stat_fn(pd, buf, sizeof buf);
		buf[n] = '\0';
		EXPECT_STREQ(buf, r.want);
	}
	d.ioc->vtime_base_rate = VTIME_PER_USEC;
}

OVTEST(iocost, waiters_are_woken_in_order_while_the_budget_lasts)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	cost_disk d({.capacity = 64});
	ASSERT_TRUE(d.ioc != nullptr);
	struct ioc_gq *iocg = d.iocg(g3.c);
	struct ioc_now now;
	ASSERT_TRUE(iocg_activate(iocg, &now));
	now.now += 1000;
	s64 budget = d.ioc->margins.target;
	// A waiter larger than the budget at the head holds a small one
	// behind it.
	struct iocg_wait w[2] = {};
	u64 costs[2] = {u64(budget) + 1000, 1000};
	struct bio *bios[2];
	for (int i = 0; i < 2; i++) {
		bios[i] = make_bio(d.md, REQ_OP_WRITE, 0);
		init_waitqueue_func_entry(&w[i].wait, iocg_wake_fn);
		w[i].wait.private_ = current;
		w[i].bio = bios[i];
		w[i].abs_cost = costs[i];
		__add_wait_queue_entry_tail(&iocg->waitq, &w[i].wait);
	}
	spin_lock_irq(&iocg->waitq.lock);
	iocg_kick_waitq(iocg, false, &now);
	spin_unlock_irq(&iocg->waitq.lock);
	EXPECT_FALSE(w[0].committed);
	EXPECT_FALSE(w[1].committed);
	EXPECT_TRUE(hrtimer_is_queued(&iocg->waitq_timer));
	EXPECT_NE(iocg->wait_since, 0u);
	// The clock moves on by what the head lacks: both go, in order, and
	// each is charged.
	now.vnow += 1000;
	now.now += 1;
	spin_lock_irq(&iocg->waitq.lock);
	iocg_kick_waitq(iocg, false, &now);
	spin_unlock_irq(&iocg->waitq.lock);
	EXPECT_TRUE(w[0].committed);
	EXPECT_FALSE(w[1].committed);
	now.vnow += 1000;
	spin_lock_irq(&iocg->waitq.lock);
	iocg_kick_waitq(iocg, false, &now);
	spin_unlock_irq(&iocg->waitq.lock);
	EXPECT_TRUE(w[1].committed);
	EXPECT_EQ(bios[0]->bi_iocost_cost, costs[0]);
	EXPECT_EQ(bios[1]->bi_iocost_cost, costs[1]);
	EXPECT_FALSE(waitqueue_active(&iocg->waitq));
	EXPECT_EQ(iocg->wait_since, 0u);
	EXPECT_EQ(iocg->local_stat.wait_us, 1u);
	hrtimer_cancel(&iocg->waitq_timer);
	bio_put(bios[0]);
	bio_put(bios[1]);
}

OVTEST(iocost, bios_that_must_not_wait_are_issued_as_debt)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	struct row {
		unsigned flags;
		bool kill;
	} rows[] = {{REQ_META, false}, {REQ_SWAP, false}, {0, true}};
	// The debt's start is stamped with the time: not 0.
	time_test::pass_jiffies(HZ);
	struct page *page = alloc_page(GFP_KERNEL);
	for (auto &r : rows) {
		cost_disk d({.capacity = 64});
		ASSERT_TRUE(d.ioc != nullptr);
		struct bio *bio = make_bio(d.md, REQ_OP_WRITE, 0, &page, 1);
		bio_associate_blkg_from_css(bio, &io_of(g3.c)->css);
		EXPECT_EQ(submit_bio_wait(bio), 0);
		// Charged from the budget at once.
		EXPECT_NE(bio->bi_iocost_cost, 0u);
		bio_put(bio);
		struct ioc_gq *iocg = d.iocg(g3.c);
		ASSERT_TRUE(!list_empty(&iocg->active_list));
		// No budget left at all.
		atomic64_set(&iocg->vtime, s64(now_of(d.ioc).vnow + VTIME_PER_SEC));
		bio = make_bio(d.md, REQ_OP_WRITE, 8, &page, 1);
		bio->bi_opf |= r.flags;
		bio_associate_blkg_from_css(bio, &io_of(g3.c)->css);
		if (r.kill)
			stub_set_signal(current, true, true);
		EXPECT_EQ(submit_bio_wait(bio), 0);
		if (r.kill)
			stub_set_signal(current, false, false);
		EXPECT_EQ(bio->bi_iocost_cost, 0u);
		EXPECT_EQ(iocg->abs_vdebt, d.ioc->params.lcoefs[LCOEF_WPAGE] + d.ioc->params.lcoefs[LCOEF_WSEQIO]);
		// The debtor gives its share away until it has paid.
		EXPECT_EQ(iocg->inuse, 1u);
		EXPECT_NE(iocg->indebt_since, 0u);
		bio_put(bio);
	}
	__free_page(page);
}

OVTEST(iocost, a_merge_into_an_uncharged_request_becomes_debt)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	struct row {
		u64 first_cost; // what the request's first bio was charged
		bool debt;
	} rows[] = {{1, false}, {0, true}};
	for (auto &r : rows) {
		cost_disk d({.capacity = 64});
		ASSERT_TRUE(d.ioc != nullptr);
		struct ioc_gq *iocg = d.iocg(g3.c);
		struct ioc_now now;
		ASSERT_TRUE(iocg_activate(iocg, &now));
		// A request of sectors 0-7 ending at the group's cursor, and a
		// bio of 8-15 merged at its back.
		struct bio *first = make_bio(d.md, REQ_OP_WRITE, 0);
		first->bi_iocost_cost = r.first_cost;
		struct request rq = {};
		rq.__sector = 0;
		rq.__data_len = 4096;
		rq.bio = first;
		iocg->cursor = 8;
		struct bio *bio = make_bio(d.md, REQ_OP_WRITE, 8);
		bio->bi_iter.bi_size = 4096;
		bio_associate_blkg_from_css(bio, &io_of(g3.c)->css);
		d.ioc->rqos.ops->merge(&d.ioc->rqos, &rq, bio);
		EXPECT_EQ(iocg->cursor, 16u);
		// A merge pays no I/O base, only its page.
		u64 page = d.ioc->params.lcoefs[LCOEF_WPAGE];
		EXPECT_EQ(bio->bi_iocost_cost, r.debt ? 0 : page);
		EXPECT_EQ(iocg->abs_vdebt, r.debt ? page : 0);
		bio_put(bio);
		bio_put(first);
	}
}

OVTEST(iocost, a_group_far_ahead_of_the_clock_is_delayed_and_the_delay_decays)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	cost_disk d({.capacity = 64});
	ASSERT_TRUE(d.ioc != nullptr);
	struct ioc_gq *iocg = d.iocg(g3.c);
	struct ioc_now now;
	ASSERT_TRUE(iocg_activate(iocg, &now));
	struct blkcg_gq *blkg = iocg->pd.blkg;
	u64 period_vtime = u64(d.ioc->period_us) * d.ioc->vtime_base_rate;
	struct row {
		u64 periods_ahead; // in hundredths
		u64 delay;
	} rows[] = {
		{500, 0},
		{600, 250 + 249750 * 100 / 24500},
		{25000, 250000},
		{90000, 250000},
	};
	for (auto &r : rows) {
		iocg->delay = 0;
		iocg->delay_at = 0;
		atomic_set(&blkg->use_delay, 0);
		atomic64_set(&iocg->vtime, s64(now.vnow));
		iocg->abs_vdebt = period_vtime * r.periods_ahead / 100;
		EXPECT_EQ(iocg_kick_delay(iocg, &now), r.delay != 0);
		EXPECT_EQ(iocg->delay, r.delay);
		EXPECT_EQ(atomic_read(&blkg->use_delay), r.delay ? -1 : 0);
		if (r.delay)
			EXPECT_EQ(u64(atomic64_read(&blkg->delay_nsec)), r.delay * 1000);
	}
	// Once the debt is gone the delay halves every second, and ends
	// below 250 µs.
	iocg->abs_vdebt = 0;
	now.now += 1000000;
	EXPECT_TRUE(iocg_kick_delay(iocg, &now));
	EXPECT_EQ(u64(atomic64_read(&blkg->delay_nsec)), 125000u * 1000);
	now.now += 10 * 1000000;
	EXPECT_FALSE(iocg_kick_delay(iocg, &now));
	EXPECT_EQ(iocg->delay, 0u);
	EXPECT_EQ(atomic_read(&blkg->use_delay), 0);
	EXPECT_EQ(iocg->indelay_since, 0u);
	EXPECT_NE(iocg->local_stat.indelay_us, 0u);
}

namespace {

// One period of the device goes by and its timer runs (the wheel may
// run it up to 8 ticks late).
void pass_period(struct ioc *ioc)
{
	time_test::pass_jiffies(usecs_to_jiffies(ioc->period_us) + 8);
}

} // namespace

OVTEST(iocost, busy_periods_step_the_vrate_down_and_an_idle_end_stops_the_timer)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	cost_disk d({.capacity = 64});
	ASSERT_TRUE(d.ioc != nullptr);
	struct ioc *ioc = d.ioc;
	struct ioc_gq *iocg = d.iocg(g3.c);
	struct ioc_now now;
	ASSERT_TRUE(iocg_activate(iocg, &now));
	EXPECT_EQ(ioc->running, IOC_RUNNING);
	// Requests waited a fifth of every period for allocation: the level
	// climbs by one per period and the vrate falls by the step table.
	struct {
		int level;
		u64 vrate;
	} checks[] = {{3, 137438}, {4, 136064}, {19, 117027}, {20, 114687},
		      {36, 81324}, {44, 56225}, {52, 26349},  {53, 22134}};
	unsigned next = 0;
	for (int level = 1; level <= 53; level++) {
		atomic64_set(&iocg->active_period, atomic64_read(&ioc->cur_period));
		ioc->pcpu_stat->rq_wait_ns += u64(ioc->period_us) * 1000 / 5;
		pass_period(ioc);
		ASSERT_EQ(ioc->busy_level, level);
		if (next < ARRAY_SIZE(checks) && checks[next].level == level) {
			EXPECT_EQ(ioc->vtime_base_rate, checks[next].vrate);
			next++;
		}
	}
	EXPECT_EQ(next, ARRAY_SIZE(checks));
	EXPECT_TRUE(timer_pending(&ioc->timer));
	// A period with no issue and nothing in flight: the group leaves,
	// the device goes idle and the timer is not armed again.
	pass_period(ioc);
	EXPECT_TRUE(list_empty(&iocg->active_list));
	EXPECT_EQ(iocg->active, 0u);
	EXPECT_EQ(ioc->running, IOC_IDLE);
	EXPECT_EQ(ioc->busy_level, 0);
	EXPECT_FALSE(timer_pending(&ioc->timer));
	// The base vrate outlives the idle time.
	EXPECT_EQ(ioc->vtime_base_rate, 22134u);
}

OVTEST(iocost, debts_are_forgiven_by_halves_only_while_the_device_is_lightly_used)
{
	struct tree &g3 = groups();
	ASSERT_TRUE(g3.c != nullptr);
	struct row {
		u64 earlier_usage_us; // already counted in the forgiveness window
		bool forgiven;
	} rows[] = {{0, true}, {400000, false}};
	for (auto &r : rows) {
		cost_disk d({.capacity = 64});
		ASSERT_TRUE(d.ioc != nullptr);
		struct ioc *ioc = d.ioc;
		struct ioc_gq *iocg = d.iocg(g3.c);
		struct ioc_now now;
		ASSERT_TRUE(iocg_activate(iocg, &now));
		const u64 debt = 1 << 20;
		spin_lock_irq(&ioc->lock);
		spin_lock(&iocg->waitq.lock);
		iocg_incur_debt(iocg, debt, &now);
		spin_unlock(&iocg->waitq.lock);
		spin_unlock_irq(&ioc->lock);
		EXPECT_EQ(iocg->inuse, 1u);
		// Two periods ahead of the clock: nothing is paid at this end.
		atomic64_set(&iocg->vtime, s64(now.vnow + 2 * u64(ioc->period_us) * ioc->vtime_base_rate));
		ioc->dfgv_usage_us_sum = r.earlier_usage_us;
		pass_period(ioc);
		EXPECT_EQ(ioc->running, IOC_RUNNING);
		// Half a second of light use halves the debt five times.
		EXPECT_EQ(iocg->abs_vdebt, r.forgiven ? debt >> 5 : debt);
		EXPECT_EQ(ioc->dfgv_usage_us_sum, 0u);
	}
}
