// io.cost: the per-device state and its cost model, the groups' weights
// and hierarchical shares, charging bios on issue and merge, the
// completion accounting, and the period timer that moves the device's
// vrate, spreads spare budget and forgives debts.  Files: io.cost.qos and
// io.cost.model in the root group, io.weight outside it, and the cost
// fields of io.stat.
#include <ovrin/blk-iocost.h>

#include <ovrin/blk-mq.h>
#include <ovrin/blk-stat.h>
#include <ovrin/blkdev.h>
#include <ovrin/ctype.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/genhd.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/kernfs.h>
#include <ovrin/kstrtox.h>
#include <ovrin/math.h>
#include <ovrin/math64.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace_iocost.h>

namespace {

using ovrin::max;
using ovrin::min;

template <class T> constexpr T clamp(T v, T lo, T hi)
{
	return v < lo ? lo : v > hi ? hi : v;
}

enum { RD, WR };

// Automatic parameters per device class: rlat, wlat, then the six model
// values, then the "too fast" and "too slow" vrate percentages.
struct autop_row {
	u32 rlat, wlat;
	u64 lcoefs[NR_I_LCOEFS];
	u32 too_fast, too_slow;
};

constexpr autop_row autop[] = {
	{},
	{250000, 250000, {174019176, 41708, 370, 178075866, 42705, 378}, 0, 0},
	{25000, 25000, {245855193, 61575, 6946, 141365009, 33716, 26796}, 0, 0},
	{25000, 25000, {488636629, 8932, 8518, 427891549, 28755, 21940}, 500, 0},
	{5000, 5000, {3102524156, 724816, 778122, 1742780862, 425702, 443193}, 0, 10},
};

// Percent per period by which the vrate moves at a busy level.
u32 vrate_adj_pct(int level)
{
	if (level < 4)
		return 0;
	if (level < 20)
		return 1;
	if (level < 36)
		return 2;
	if (level < 44)
		return 4;
	if (level < 52)
		return 8;
	return 16;
}

u64 div_up(u64 a, u64 b)
{
	return div64_u64(a + b - 1, b);
}

s64 abs64(s64 v)
{
	return v < 0 ? -v : v;
}

struct ioc *rqos_to_ioc(struct rq_qos *rqos)
{
	return container_of(rqos, struct ioc, rqos);
}

struct ioc_cgrp *blkcg_to_iocc(struct blkcg *blkcg)
{
	struct blkcg_policy_data *cpd = blkcg_to_cpd(blkcg, &blkcg_policy_iocost);
	return cpd ? container_of(cpd, struct ioc_cgrp, cpd) : nullptr;
}

struct blkcg_gq *iocg_to_blkg(struct ioc_gq *iocg)
{
	return iocg->pd.blkg;
}

int ioc_autop_idx(struct ioc *ioc)
{
	struct request_queue *q = ioc->rqos.q;
	int idx = ioc->autop_idx;
	if (!blk_queue_flag(q, QUEUE_FLAG_NONROT))
		return AUTOP_HDD;
	unsigned long depth = q->queue_depth ? q->queue_depth : q->nr_requests;
	if (depth == 1)
		return AUTOP_SSD_QD1;
	if (idx < AUTOP_SSD_DFL)
		return AUTOP_SSD_DFL;
	if (ioc->user_qos_params || ioc->user_cost_model)
		return idx;
	const autop_row &p = autop[idx];
	u32 vrate_pct = u32(div64_u64(ioc->vtime_base_rate * 100, VTIME_PER_USEC));
	u64 now_ns = ktime_get_ns();
	if (p.too_fast && vrate_pct >= p.too_fast) {
		if (!ioc->autop_too_fast_at)
			ioc->autop_too_fast_at = now_ns;
		if (now_ns - ioc->autop_too_fast_at >= AUTOP_CYCLE_NSEC)
			return idx + 1;
	} else {
		ioc->autop_too_fast_at = 0;
	}
	if (p.too_slow && vrate_pct <= p.too_slow) {
		if (!ioc->autop_too_slow_at)
			ioc->autop_too_slow_at = now_ns;
		if (now_ns - ioc->autop_too_slow_at >= AUTOP_CYCLE_NSEC)
			return idx - 1;
	} else {
		ioc->autop_too_slow_at = 0;
	}
	return idx;
}

// A page's vtime at the stated bandwidth, and what each I/O costs beyond
// it at the stated IOPS.
void calc_lcoefs(u64 bps, u64 seqiops, u64 randiops, u64 *page, u64 *seqio, u64 *randio)
{
	*page = *seqio = *randio = 0;
	if (bps) {
		u64 pages = div_up(bps, IOC_PAGE_SIZE);
		*page = pages ? div_up(VTIME_PER_SEC, pages) : 1;
	}
	if (seqiops) {
		u64 v = div_up(VTIME_PER_SEC, seqiops);
		*seqio = v > *page ? v - *page : 0;
	}
	if (randiops) {
		u64 v = div_up(VTIME_PER_SEC, randiops);
		*randio = v > *page ? v - *page : 0;
	}
}

void ioc_refresh_margins(struct ioc *ioc)
{
	u32 p = ioc->period_us;
	u64 r = ioc->vtime_base_rate;
	ioc->margins.min = s64(u64(p * MARGIN_MIN_PCT / 100) * r);
	ioc->margins.low = s64(u64(p * MARGIN_LOW_PCT / 100) * r);
	ioc->margins.target = s64(u64(p * MARGIN_TARGET_PCT / 100) * r);
}

void ioc_refresh_period_us(struct ioc *ioc)
{
	u32 ppm, lat;
	if (ioc->params.qos[QOS_RLAT] >= ioc->params.qos[QOS_WLAT]) {
		ppm = ioc->params.qos[QOS_RPPM];
		lat = ioc->params.qos[QOS_RLAT];
	} else {
		ppm = ioc->params.qos[QOS_WPPM];
		lat = ioc->params.qos[QOS_WLAT];
	}
	u32 multi = ppm ? max<u32>((MILLION - ppm) / 50000, 2) : 2;
	ioc->period_us = u32(clamp<u64>(u64(multi) * lat, MIN_PERIOD, MAX_PERIOD));
	ioc->timer_slack_ns = u32(div64_u64(u64(ioc->period_us) * NSEC_PER_USEC * TIMER_SLACK_PCT, 100));
	ioc_refresh_margins(ioc);
}

void iocg_lock(struct ioc_gq *iocg, bool lock_ioc, unsigned long *flags)
{
	if (lock_ioc) {
		spin_lock_irqsave(&iocg->ioc->lock, *flags);
		spin_lock(&iocg->waitq.lock);
	} else {
		spin_lock_irqsave(&iocg->waitq.lock, *flags);
	}
}

void iocg_unlock(struct ioc_gq *iocg, bool unlock_ioc, unsigned long *flags)
{
	if (unlock_ioc) {
		spin_unlock(&iocg->waitq.lock);
		spin_unlock_irqrestore(&iocg->ioc->lock, *flags);
	} else {
		spin_unlock_irqrestore(&iocg->waitq.lock, *flags);
	}
}

void iocg_commit_bio(struct ioc_gq *iocg, struct bio *bio, u64 abs_cost, u64 cost)
{
	bio->bi_iocost_cost = cost;
	atomic64_add(s64(cost), &iocg->vtime);
	atomic64_add(s64(abs_cost), &iocg->abs_vusage);
}

void blkcg_set_delay(struct blkcg_gq *blkg, u64 delay_ns)
{
	if (!atomic_read(&blkg->use_delay))
		atomic_set(&blkg->use_delay, -1);
	atomic64_set(&blkg->delay_nsec, s64(delay_ns));
}

void blkcg_clear_delay(struct blkcg_gq *blkg)
{
	if (atomic_read(&blkg->use_delay))
		atomic_set(&blkg->use_delay, 0);
}

// An open interval since *since, added to *sum up to now.
void close_interval(u64 *since, u64 *sum, u64 now, bool reopen)
{
	if (*since) {
		*sum += now - *since;
		*since = reopen ? now : 0;
	}
}

void iocg_pay_debt(struct ioc_gq *iocg, u64 abs_vpay, struct ioc_now *now)
{
	WARN_ON_ONCE(list_empty(&iocg->active_list) && iocg->pd.online);
	WARN_ON_ONCE(iocg->inuse > 1);
	iocg->abs_vdebt -= min(abs_vpay, iocg->abs_vdebt);
	if (!iocg->abs_vdebt) {
		close_interval(&iocg->indebt_since, &iocg->local_stat.indebt_us, now->now, false);
		propagate_weights(iocg, iocg->active, iocg->last_inuse, false, now);
	}
}

enum hrtimer_restart iocg_waitq_timer_fn(struct hrtimer *timer)
{
	struct ioc_gq *iocg = container_of(timer, struct ioc_gq, waitq_timer);
	bool pay_debt = READ_ONCE(iocg->abs_vdebt);
	struct ioc_now now;
	unsigned long flags;
	ioc_now(iocg->ioc, &now);
	iocg_lock(iocg, pay_debt, &flags);
	iocg_kick_waitq(iocg, pay_debt, &now);
	iocg_unlock(iocg, pay_debt, &flags);
	return HRTIMER_NORESTART;
}

// Raises a group's inuse in steps while its budget is low, and gives the
// bio's cost at the resulting share.
u64 adjust_inuse_and_calc_cost(struct ioc_gq *iocg, u64 vtime, u64 abs_cost, struct ioc_now *now)
{
	struct ioc *ioc = iocg->ioc;
	struct ioc_margins *margins = &ioc->margins;
	u32 hwi;
	current_hweight(iocg, nullptr, &hwi);
	u32 old_hwi = hwi;
	u64 cost = abs_cost_to_cost(abs_cost, hwi);
	s64 margin = s64(now->vnow - vtime - cost);
	if (iocg->abs_vdebt)
		return cost;
	if (margin >= iocg->saved_margin || margin >= margins->low || iocg->inuse == iocg->active)
		return cost;
	unsigned long flags;
	spin_lock_irqsave(&ioc->lock, flags);
	if (iocg->abs_vdebt || list_empty(&iocg->active_list)) {
		spin_unlock_irqrestore(&ioc->lock, flags);
		return cost;
	}
	u32 old_inuse = iocg->inuse;
	u32 adj_step = u32(div_up(u64(iocg->active) * INUSE_ADJ_STEP_PCT, 100));
	u32 new_inuse = iocg->inuse;
	do {
		new_inuse = new_inuse + adj_step;
		propagate_weights(iocg, iocg->active, new_inuse, true, now);
		current_hweight(iocg, nullptr, &hwi);
		cost = abs_cost_to_cost(abs_cost, hwi);
	} while (time_after64(vtime + cost, now->vnow) && iocg->inuse != iocg->active);
	spin_unlock_irqrestore(&ioc->lock, flags);
	TRACE_IOCG_PATH(inuse_adjust, iocg, now, old_inuse, iocg->inuse, old_hwi, hwi);
	return cost;
}

bool ioc_bypass(struct ioc_gq *iocg)
{
	return !iocg || !iocg->ioc->enabled || !iocg->level;
}

u64 bio_iocg_cost(struct bio *bio, struct ioc_gq **iocgp, bool is_merge)
{
	struct ioc_gq *iocg = bio->bi_blkg ? blkg_to_iocg(bio->bi_blkg) : nullptr;
	*iocgp = iocg;
	if (ioc_bypass(iocg))
		return 0;
	return calc_vtime_cost_builtin(bio, iocg, is_merge);
}

// The debt path of a bio that must not wait, and of an unpaid merge.
void iocg_charge_debt(struct ioc_gq *iocg, struct bio *bio, u64 abs_cost, struct ioc_now *now)
{
	iocg_incur_debt(iocg, abs_cost, now);
	if (iocg_kick_delay(iocg, now))
		blkcg_schedule_throttle(iocg->ioc->rqos.q, (bio->bi_opf & REQ_SWAP) == REQ_SWAP);
}

void ioc_rqos_throttle(struct rq_qos *rqos, struct bio *bio)
{
	struct ioc_gq *iocg;
	u64 abs_cost = bio_iocg_cost(bio, &iocg, false);
	if (!abs_cost)
		return;
	struct ioc_now now;
	if (!iocg_activate(iocg, &now))
		return;
	iocg->cursor = bio_end_sector(bio);
	u64 vtime = u64(atomic64_read(&iocg->vtime));
	u64 cost = adjust_inuse_and_calc_cost(iocg, vtime, abs_cost, &now);
	if (!waitqueue_active(&iocg->waitq) && !iocg->abs_vdebt && !time_after64(vtime + cost, now.vnow)) {
		iocg_commit_bio(iocg, bio, abs_cost, cost);
		return;
	}
	bool use_debt = (bio->bi_opf & (REQ_META | REQ_SWAP)) || fatal_signal_pending(current);
	bool ioc_locked = use_debt || READ_ONCE(iocg->abs_vdebt);
	unsigned long flags;
	struct iocg_wait wait;
retry_lock:
	iocg_lock(iocg, ioc_locked, &flags);
	if (list_empty(&iocg->active_list)) {
		iocg_unlock(iocg, ioc_locked, &flags);
		iocg_commit_bio(iocg, bio, abs_cost, cost);
		return;
	}
	if (use_debt) {
		iocg_charge_debt(iocg, bio, abs_cost, &now);
		iocg_unlock(iocg, ioc_locked, &flags);
		return;
	}
	if (!iocg->abs_vdebt && iocg->inuse != iocg->active) {
		if (!ioc_locked) {
			iocg_unlock(iocg, false, &flags);
			ioc_locked = true;
			goto retry_lock;
		}
		propagate_weights(iocg, iocg->active, iocg->active, true, &now);
	}
	init_waitqueue_func_entry(&wait.wait, iocg_wake_fn);
	wait.wait.private_ = current;
	wait.bio = bio;
	wait.abs_cost = abs_cost;
	wait.committed = false;
	__add_wait_queue_entry_tail(&iocg->waitq, &wait.wait);
	iocg_kick_waitq(iocg, ioc_locked, &now);
	iocg_unlock(iocg, ioc_locked, &flags);
	while (true) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(wait.committed))
			break;
		io_schedule();
	}
	finish_wait(&iocg->waitq, &wait.wait);
}

void ioc_rqos_merge(struct rq_qos *rqos, struct request *rq, struct bio *bio)
{
	struct ioc_gq *iocg;
	u64 abs_cost = bio_iocg_cost(bio, &iocg, true);
	if (!abs_cost)
		return;
	struct ioc_now now;
	ioc_now(iocg->ioc, &now);
	u64 vtime = u64(atomic64_read(&iocg->vtime));
	u64 cost = adjust_inuse_and_calc_cost(iocg, vtime, abs_cost, &now);
	sector_t bio_end = bio_end_sector(bio);
	if (blk_rq_pos(rq) < bio_end && blk_rq_pos(rq) + blk_rq_sectors(rq) == iocg->cursor)
		iocg->cursor = bio_end;
	if (rq->bio && rq->bio->bi_iocost_cost && !time_after64(vtime + cost, now.vnow)) {
		iocg_commit_bio(iocg, bio, abs_cost, cost);
		return;
	}
	unsigned long flags;
	spin_lock_irqsave(&iocg->ioc->lock, flags);
	spin_lock(&iocg->waitq.lock);
	if (!list_empty(&iocg->active_list))
		iocg_charge_debt(iocg, bio, abs_cost, &now);
	else
		iocg_commit_bio(iocg, bio, abs_cost, cost);
	spin_unlock(&iocg->waitq.lock);
	spin_unlock_irqrestore(&iocg->ioc->lock, flags);
}

void ioc_rqos_done_bio(struct rq_qos *, struct bio *bio)
{
	struct ioc_gq *iocg = bio->bi_blkg ? blkg_to_iocg(bio->bi_blkg) : nullptr;
	if (iocg && bio->bi_iocost_cost)
		atomic64_add(s64(bio->bi_iocost_cost), &iocg->done_vtime);
}

u64 calc_size_vtime_cost(struct request *rq, struct ioc *ioc)
{
	u64 pages = rq->stats_sectors >> IOC_SECT_TO_PAGE_SHIFT;
	switch (req_op(rq)) {
	case REQ_OP_READ: return pages * ioc->params.lcoefs[LCOEF_RPAGE];
	case REQ_OP_WRITE: return pages * ioc->params.lcoefs[LCOEF_WPAGE];
	default: return 0;
	}
}

void ioc_rqos_done(struct rq_qos *rqos, struct request *rq)
{
	struct ioc *ioc = rqos_to_ioc(rqos);
	if (!ioc->enabled || !rq->alloc_time_ns || !rq->start_time_ns)
		return;
	int pidx, rw;
	switch (req_op(rq)) {
	case REQ_OP_READ: pidx = QOS_RLAT; rw = RD; break;
	case REQ_OP_WRITE: pidx = QOS_WLAT; rw = WR; break;
	default: return;
	}
	u64 on_q_ns = ktime_get_ns() - rq->alloc_time_ns;
	u64 rq_wait_ns = rq->start_time_ns - rq->alloc_time_ns;
	u64 size_nsec = div_u64(calc_size_vtime_cost(rq, ioc), VTIME_PER_NSEC);
	struct ioc_pcpu_stat *st = ioc->pcpu_stat;
	if (on_q_ns <= size_nsec || on_q_ns - size_nsec <= u64(ioc->params.qos[pidx]) * NSEC_PER_USEC)
		WRITE_ONCE(st->missed[rw].nr_met, st->missed[rw].nr_met + 1);
	else
		WRITE_ONCE(st->missed[rw].nr_missed, st->missed[rw].nr_missed + 1);
	WRITE_ONCE(st->rq_wait_ns, st->rq_wait_ns + rq_wait_ns);
}

void ioc_rqos_queue_depth_changed(struct rq_qos *rqos)
{
	struct ioc *ioc = rqos_to_ioc(rqos);
	unsigned long flags;
	spin_lock_irqsave(&ioc->lock, flags);
	ioc_refresh_params(ioc, false);
	spin_unlock_irqrestore(&ioc->lock, flags);
}

void ioc_rqos_exit(struct rq_qos *rqos)
{
	struct ioc *ioc = rqos_to_ioc(rqos);
	blkcg_deactivate_policy(rqos->q, &blkcg_policy_iocost);
	unsigned long flags;
	spin_lock_irqsave(&ioc->lock, flags);
	ioc->running = IOC_STOP;
	spin_unlock_irqrestore(&ioc->lock, flags);
	del_timer_sync(&ioc->timer);
	kfree(ioc->pcpu_stat);
	kfree(ioc);
}

constinit const struct rq_qos_ops ioc_rqos_ops = {
	.throttle = ioc_rqos_throttle,
	.merge = ioc_rqos_merge,
	.done = ioc_rqos_done,
	.done_bio = ioc_rqos_done_bio,
	.queue_depth_changed = ioc_rqos_queue_depth_changed,
	.exit = ioc_rqos_exit,
};

// The period timer's pieces.

void ioc_lat_stat(struct ioc *ioc, u32 *missed_ppm, u32 *rq_wait_pct)
{
	struct ioc_pcpu_stat *st = ioc->pcpu_stat;
	for (int rw = RD; rw <= WR; rw++) {
		struct ioc_missed *m = &st->missed[rw];
		u32 met = READ_ONCE(m->nr_met), missed = READ_ONCE(m->nr_missed);
		u32 nr_met = met - m->last_met, nr_missed = missed - m->last_missed;
		m->last_met = met;
		m->last_missed = missed;
		missed_ppm[rw] = nr_met + nr_missed ? u32(div_up(u64(nr_missed) * MILLION, u64(nr_met) + nr_missed)) : 0;
	}
	u64 wait = READ_ONCE(st->rq_wait_ns);
	u64 rq_wait_ns = wait - st->last_rq_wait_ns;
	st->last_rq_wait_ns = wait;
	*rq_wait_pct = u32(div64_u64(rq_wait_ns * 100, u64(ioc->period_us) * NSEC_PER_USEC));
}

void iocg_build_inner_walk(struct ioc_gq *iocg, struct list_head *inner_walk)
{
	WARN_ON_ONCE(!list_empty(&iocg->walk_list));
	int lvl;
	for (lvl = iocg->level - 1; lvl >= 0; lvl--)
		if (!list_empty(&iocg->ancestors[lvl]->walk_list))
			break;
	for (lvl++; lvl < iocg->level; lvl++)
		list_add_tail(&iocg->ancestors[lvl]->walk_list, inner_walk);
}

void iocg_flush_stat_one(struct ioc_gq *iocg, struct ioc_now *)
{
	struct ioc *ioc = iocg->ioc;
	u64 abs_vusage = u64(atomic64_read(&iocg->abs_vusage));
	iocg->usage_delta_us = div64_u64(abs_vusage - iocg->last_stat_abs_vusage, ioc->vtime_base_rate);
	iocg->last_stat_abs_vusage = abs_vusage;
	iocg->local_stat.usage_us += iocg->usage_delta_us;
	static constexpr u64 iocg_stat::*fields[] = {&iocg_stat::usage_us, &iocg_stat::wait_us, &iocg_stat::indebt_us,
						     &iocg_stat::indelay_us};
	struct iocg_stat *ps = iocg->level > 0 ? &iocg->ancestors[iocg->level - 1]->desc_stat : nullptr;
	for (auto f : fields) {
		u64 nw = iocg->local_stat.*f + iocg->desc_stat.*f;
		if (ps)
			ps->*f += nw - iocg->last_stat.*f;
		iocg->last_stat.*f = nw;
	}
}

void iocg_flush_stat(struct list_head *target_iocgs, struct ioc_now *now)
{
	LIST_HEAD(inner_walk);
	struct ioc_gq *iocg, *tiocg;
	list_for_each_entry(iocg, target_iocgs, active_list) {
		iocg_flush_stat_one(iocg, now);
		iocg_build_inner_walk(iocg, &inner_walk);
	}
	list_for_each_entry_safe_reverse(iocg, tiocg, &inner_walk, walk_list) {
		iocg_flush_stat_one(iocg, now);
		list_del_init(&iocg->walk_list);
	}
}

u32 hweight_after_donation(struct ioc_gq *iocg, u32 old_hwi, u32 hwm, u32 usage, struct ioc_now *now)
{
	struct ioc *ioc = iocg->ioc;
	u64 vtime = u64(atomic64_read(&iocg->vtime));
	if (iocg->abs_vdebt)
		return 1;
	if (waitqueue_active(&iocg->waitq) || time_after64(vtime, now->vnow - ioc->margins.min))
		return hwm;
	s64 excess = s64(now->vnow - vtime) - ioc->margins.target;
	if (excess > 0) {
		atomic64_add(excess, &iocg->vtime);
		atomic64_add(excess, &iocg->done_vtime);
		vtime += u64(excess);
		ioc->vtime_err -= s64(div64_u64(u64(excess) * old_hwi, WEIGHT_ONE));
	}
	s64 delta = div64_s64(s64(WEIGHT_ONE) * s64(now->vnow - vtime), s64(now->vnow - ioc->period_at_vtime));
	s64 new_hwi = div64_s64(s64(clamp<u32>(usage, 1, WEIGHT_ONE)) * WEIGHT_ONE, WEIGHT_ONE - WEIGHT_ONE / 2 + delta);
	return u32(clamp<s64>(new_hwi, 1, hwm));
}

void transfer_surpluses(struct list_head *surpluses, struct ioc_now *now)
{
	LIST_HEAD(over_hwa);
	LIST_HEAD(inner_walk);
	struct ioc_gq *iocg, *tiocg, *root_iocg;
	u32 after_sum = 0, over_sum = 0;
	list_for_each_entry(iocg, surpluses, surplus_list) {
		u32 hwa;
		current_hweight(iocg, &hwa, nullptr);
		after_sum += iocg->hweight_after_donation;
		if (iocg->hweight_after_donation > hwa) {
			over_sum += iocg->hweight_after_donation;
			list_add(&iocg->walk_list, &over_hwa);
		}
	}
	if (after_sum >= WEIGHT_ONE) {
		u32 over_delta = after_sum - (WEIGHT_ONE - 1);
		WARN_ON_ONCE(over_sum <= over_delta);
		u32 over_target = over_sum - over_delta;
		list_for_each_entry_safe(iocg, tiocg, &over_hwa, walk_list) {
			if (over_sum)
				iocg->hweight_after_donation =
					u32(div_u64(u64(iocg->hweight_after_donation) * over_target, over_sum));
			list_del_init(&iocg->walk_list);
		}
	} else {
		list_for_each_entry_safe(iocg, tiocg, &over_hwa, walk_list)
			list_del_init(&iocg->walk_list);
	}
	list_for_each_entry(iocg, surpluses, surplus_list)
		iocg_build_inner_walk(iocg, &inner_walk);
	if (list_empty(&inner_walk))
		return;
	root_iocg = list_first_entry(&inner_walk, struct ioc_gq, walk_list);
	WARN_ON_ONCE(root_iocg->level > 0);
	list_for_each_entry(iocg, &inner_walk, walk_list) {
		iocg->child_adjusted_sum = 0;
		iocg->hweight_donating = 0;
		iocg->hweight_after_donation = 0;
	}
	list_for_each_entry(iocg, surpluses, surplus_list) {
		struct ioc_gq *parent = iocg->ancestors[iocg->level - 1];
		parent->hweight_donating += iocg->hweight_donating;
		parent->hweight_after_donation += iocg->hweight_after_donation;
	}
	list_for_each_entry_reverse(iocg, &inner_walk, walk_list) {
		if (iocg->level > 0) {
			struct ioc_gq *parent = iocg->ancestors[iocg->level - 1];
			parent->hweight_donating += iocg->hweight_donating;
			parent->hweight_after_donation += iocg->hweight_after_donation;
		}
	}
	list_for_each_entry(iocg, &inner_walk, walk_list) {
		if (iocg->level) {
			struct ioc_gq *parent = iocg->ancestors[iocg->level - 1];
			iocg->hweight_active =
				u32(div_up(u64(parent->hweight_active) * iocg->active, parent->child_active_sum));
		}
		iocg->hweight_donating = min(iocg->hweight_donating, iocg->hweight_active);
		iocg->hweight_after_donation = min(iocg->hweight_after_donation, iocg->hweight_donating - 1);
		if (WARN_ON_ONCE(iocg->hweight_active <= 1 || iocg->hweight_donating <= 1 ||
				 iocg->hweight_after_donation == 0)) {
			pr_warn("iocg: invalid donation weights in ");
			pr_cont_kernfs_path(iocg_to_blkg(iocg)->blkcg->css.cgroup->kn);
			pr_cont(": active=%u donating=%u after=%u\n", iocg->hweight_active, iocg->hweight_donating,
				iocg->hweight_after_donation);
		}
	}
	u32 gamma = u32(div_up(u64(WEIGHT_ONE - root_iocg->hweight_after_donation) * WEIGHT_ONE,
			       WEIGHT_ONE - min<u32>(root_iocg->hweight_donating, WEIGHT_ONE - 1)));
	list_for_each_entry(iocg, &inner_walk, walk_list) {
		if (!iocg->level) {
			iocg->child_adjusted_sum = div_up(iocg->child_active_sum * (WEIGHT_ONE - iocg->hweight_donating),
							  WEIGHT_ONE - iocg->hweight_after_donation);
			continue;
		}
		struct ioc_gq *parent = iocg->ancestors[iocg->level - 1];
		iocg->hweight_inuse =
			u32(div_up(u64(gamma) * (iocg->hweight_active - iocg->hweight_donating), WEIGHT_ONE) +
			    iocg->hweight_after_donation);
		u64 inuse = div_up(parent->child_adjusted_sum * iocg->hweight_inuse, parent->hweight_inuse);
		u64 st = div_up(iocg->child_active_sum * iocg->hweight_donating, iocg->hweight_active);
		u64 sf = iocg->child_active_sum - st;
		u64 wpt = div_up(u64(iocg->active) * iocg->hweight_donating, iocg->hweight_active);
		u64 wptp = div_up(inuse * iocg->hweight_after_donation, iocg->hweight_inuse);
		iocg->child_adjusted_sum = sf + (wpt ? div_up(st * wptp, wpt) : 0);
	}
	list_for_each_entry(iocg, surpluses, surplus_list) {
		struct ioc_gq *parent = iocg->ancestors[iocg->level - 1];
		if (iocg->abs_vdebt) {
			WARN_ON_ONCE(iocg->inuse > 1);
			continue;
		}
		u32 inuse = u32(div_up(parent->child_adjusted_sum * iocg->hweight_after_donation, parent->hweight_inuse));
		TRACE_IOCG_PATH(inuse_transfer, iocg, now, iocg->inuse, inuse, iocg->hweight_inuse,
					    iocg->hweight_after_donation);
		__propagate_weights(iocg, iocg->active, inuse, true, now);
	}
	list_for_each_entry_safe(iocg, tiocg, &inner_walk, walk_list)
		list_del_init(&iocg->walk_list);
}

void ioc_forgive_debts(struct ioc *ioc, u64 usage_us_sum, int nr_debtors, struct ioc_now *now)
{
	if (!nr_debtors) {
		ioc->dfgv_period_at = now->now;
		ioc->dfgv_period_rem = 0;
		ioc->dfgv_usage_us_sum = 0;
		return;
	}
	if (ioc->busy_level > 0)
		usage_us_sum = max<u64>(usage_us_sum, ioc->period_us);
	ioc->dfgv_usage_us_sum += usage_us_sum;
	if (time_before64(now->now, ioc->dfgv_period_at + DFGV_PERIOD))
		return;
	u64 dur = now->now - ioc->dfgv_period_at;
	u64 usage_pct = div64_u64(100 * ioc->dfgv_usage_us_sum, dur);
	ioc->dfgv_period_at = now->now;
	ioc->dfgv_usage_us_sum = 0;
	if (usage_pct > DFGV_USAGE_PCT) {
		ioc->dfgv_period_rem = 0;
		return;
	}
	u64 total = dur + ioc->dfgv_period_rem;
	u64 nr_cycles = div64_u64(total, DFGV_PERIOD);
	ioc->dfgv_period_rem = total - nr_cycles * DFGV_PERIOD;
	struct ioc_gq *iocg;
	list_for_each_entry(iocg, &ioc->active_iocgs, active_list) {
		if (!iocg->abs_vdebt && !iocg->delay)
			continue;
		spin_lock(&iocg->waitq.lock);
		u64 old_debt = iocg->abs_vdebt, old_delay = iocg->delay;
		unsigned shift = unsigned(min<u64>(nr_cycles, 31));
		if (iocg->abs_vdebt)
			iocg->abs_vdebt = (iocg->abs_vdebt >> shift) ?: 1;
		if (iocg->delay)
			iocg->delay = (iocg->delay >> shift) ?: 1;
		iocg_kick_waitq(iocg, true, now);
		TRACE_IOCG_PATH(iocg_forgive_debt, iocg, now, usage_pct, old_debt, iocg->abs_vdebt, old_delay,
					       iocg->delay);
		spin_unlock(&iocg->waitq.lock);
	}
}

void ioc_refresh_vrate(struct ioc *ioc, struct ioc_now *now)
{
	s64 pleft = s64(ioc->period_at + ioc->period_us - now->now);
	s64 vperiod = s64(ioc->period_us * ioc->vtime_base_rate);
	if (pleft > 0) {
		s64 vcomp = -div64_s64(ioc->vtime_err, pleft);
		vcomp = clamp<s64>(vcomp, -s64(ioc->vtime_base_rate / 2), s64(ioc->vtime_base_rate));
		ioc->vtime_err += vcomp * pleft;
		atomic64_set(&ioc->vtime_rate, s64(ioc->vtime_base_rate) + vcomp);
	}
	ioc->vtime_err = clamp<s64>(ioc->vtime_err, -vperiod, vperiod);
}

void ioc_adjust_base_vrate(struct ioc *ioc, u32 rq_wait_pct, int nr_lagging, int nr_shortages, int prev_busy_level,
			   u32 *missed_ppm)
{
	u64 vrate = ioc->vtime_base_rate;
	u64 vrate_min = ioc->vrate_min, vrate_max = ioc->vrate_max;
	if (ioc->busy_level > 0 || (ioc->busy_level < 0 && !nr_lagging)) {
		if (rq_wait_pct > RQ_WAIT_BUSY_PCT)
			vrate_min = VRATE_MIN;
		if (vrate < vrate_min) {
			vrate = min(div64_u64(vrate * (100 + VRATE_CLAMP_ADJ_PCT), 100), vrate_min);
		} else if (vrate > vrate_max) {
			vrate = max(div64_u64(vrate * (100 - VRATE_CLAMP_ADJ_PCT), 100), vrate_max);
		} else {
			int idx = int(min<s64>(abs64(ioc->busy_level), 52));
			u32 adj = vrate_adj_pct(idx);
			if (ioc->busy_level > 0)
				vrate = div_up(vrate * (100 - adj), 100);
			else
				vrate = div_up(vrate * (100 + adj), 100);
			vrate = clamp(vrate, vrate_min, vrate_max);
		}
		trace_event_unpatched(iocost_ioc_vrate_adj, ioc, vrate, missed_ppm, rq_wait_pct, nr_lagging,
				      nr_shortages);
		ioc->vtime_base_rate = vrate;
		ioc_refresh_margins(ioc);
	} else if (ioc->busy_level != prev_busy_level || nr_lagging) {
		trace_event_unpatched(iocost_ioc_vrate_adj, ioc, atomic64_read(&ioc->vtime_rate), missed_ppm, rq_wait_pct,
				      nr_lagging, nr_shortages);
	}
}

struct blkg_policy_data *ioc_pd_alloc(gfp_t gfp, struct request_queue *, struct blkcg *blkcg)
{
	int levels = blkcg->css.cgroup->level + 1;
	size_t size = sizeof(struct ioc_gq) + size_t(levels) * sizeof(struct ioc_gq *);
	auto *iocg = static_cast<struct ioc_gq *>(kzalloc(size, gfp));
	return iocg ? &iocg->pd : nullptr;
}

void ioc_pd_init(struct blkg_policy_data *pd)
{
	struct ioc_gq *iocg = pd_to_iocg(pd);
	struct blkcg_gq *blkg = pd_to_blkg(&iocg->pd);
	struct ioc *ioc = q_to_ioc(blkg->q);
	struct ioc_now now;
	ioc_now(ioc, &now);
	iocg->ioc = ioc;
	atomic64_set(&iocg->vtime, s64(now.vnow));
	atomic64_set(&iocg->done_vtime, s64(now.vnow));
	atomic64_set(&iocg->active_period, atomic64_read(&ioc->cur_period));
	INIT_LIST_HEAD(&iocg->active_list);
	INIT_LIST_HEAD(&iocg->walk_list);
	INIT_LIST_HEAD(&iocg->surplus_list);
	iocg->hweight_active = WEIGHT_ONE;
	iocg->hweight_inuse = WEIGHT_ONE;
	init_waitqueue_head(&iocg->waitq);
	hrtimer_init(&iocg->waitq_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
	iocg->waitq_timer.function = iocg_waitq_timer_fn;
	iocg->level = blkg->blkcg->css.cgroup->level;
	for (struct blkcg_gq *tblkg = blkg; tblkg; tblkg = tblkg->parent)
		iocg->ancestors[tblkg->blkcg->css.cgroup->level] = blkg_to_iocg(tblkg);
	unsigned long flags;
	spin_lock_irqsave(&ioc->lock, flags);
	weight_updated(iocg, &now);
	spin_unlock_irqrestore(&ioc->lock, flags);
}

void ioc_pd_free(struct blkg_policy_data *pd)
{
	struct ioc_gq *iocg = pd_to_iocg(pd);
	struct ioc *ioc = iocg->ioc;
	if (ioc) {
		unsigned long flags;
		spin_lock_irqsave(&ioc->lock, flags);
		if (!list_empty(&iocg->active_list)) {
			struct ioc_now now;
			ioc_now(ioc, &now);
			propagate_weights(iocg, 0, 0, false, &now);
			list_del_init(&iocg->active_list);
		}
		WARN_ON_ONCE(!list_empty(&iocg->walk_list));
		WARN_ON_ONCE(!list_empty(&iocg->surplus_list));
		spin_unlock_irqrestore(&ioc->lock, flags);
		hrtimer_cancel(&iocg->waitq_timer);
	}
	kfree(iocg);
}

size_t ioc_pd_stat(struct blkg_policy_data *pd, char *buf, size_t size)
{
	struct ioc_gq *iocg = pd_to_iocg(pd);
	struct ioc *ioc = iocg->ioc;
	size_t pos = 0;
	if (!ioc->enabled)
		return 0;
	if (iocg->level == 0) {
		unsigned vp10k = unsigned(div64_u64(ioc->vtime_base_rate * 10000 + VTIME_PER_USEC / 2, VTIME_PER_USEC));
		pos += size_t(scnprintf(buf + pos, size - pos, " cost.vrate=%u.%02u", vp10k / 100, vp10k % 100));
	}
	pos += size_t(scnprintf(buf + pos, size - pos, " cost.usage=%llu", iocg->last_stat.usage_us));
	if (blkcg_debug_stats)
		pos += size_t(scnprintf(buf + pos, size - pos, " cost.wait=%llu cost.indebt=%llu cost.indelay=%llu",
					iocg->last_stat.wait_us, iocg->last_stat.indebt_us,
					iocg->last_stat.indelay_us));
	return pos;
}

struct blkcg_policy_data *ioc_cpd_alloc(gfp_t gfp)
{
	auto *iocc = static_cast<struct ioc_cgrp *>(kzalloc(sizeof(struct ioc_cgrp), gfp));
	if (!iocc)
		return nullptr;
	iocc->dfl_weight = CGROUP_WEIGHT_DFL * WEIGHT_ONE;
	return &iocc->cpd;
}

void ioc_cpd_free(struct blkcg_policy_data *cpd)
{
	kfree(container_of(cpd, struct ioc_cgrp, cpd));
}

const struct cftype *seq_cft(struct seq_file *sf)
{
	return static_cast<const struct cftype *>(static_cast<struct kernfs_open_file *>(sf->private_)->kn->priv);
}

u64 ioc_weight_prfill(struct seq_file *sf, struct blkg_policy_data *pd, int)
{
	const char *dname = blkg_dev_name(pd->blkg);
	struct ioc_gq *iocg = pd_to_iocg(pd);
	if (dname && iocg->cfg_weight)
		seq_printf(sf, "%s %u\n", dname, unsigned(iocg->cfg_weight / WEIGHT_ONE));
	return 0;
}

int ioc_weight_show(struct seq_file *sf, void *)
{
	struct blkcg *blkcg = css_to_blkcg(seq_css(sf));
	struct ioc_cgrp *iocc = blkcg_to_iocc(blkcg);
	seq_printf(sf, "default %u\n", unsigned(iocc->dfl_weight / WEIGHT_ONE));
	blkcg_print_blkgs(sf, blkcg, ioc_weight_prfill, &blkcg_policy_iocost, 0, false);
	return 0;
}

// A weight of 1..10000 from the front of buf (and nothing but blanks
// after it), or 0.
u32 parse_weight(const char *buf)
{
	unsigned v;
	char tail;
	int n = sscanf(buf, "%u%c", &v, &tail);
	if (n < 1 || (n == 2 && !strchr(" \t\n", tail)) || v < CGROUP_WEIGHT_MIN || v > CGROUP_WEIGHT_MAX)
		return 0;
	return v;
}

ssize_t ioc_weight_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	struct blkcg *blkcg = css_to_blkcg(of_css(of));
	struct ioc_cgrp *iocc = blkcg_to_iocc(blkcg);
	if (!strchr(buf, ':')) {
		if (!strncmp(buf, "default", 7))
			buf += 7;
		u32 v = parse_weight(skip_spaces(buf));
		if (!v)
			return -EINVAL;
		spin_lock_irq(&blkcg->lock);
		iocc->dfl_weight = v * WEIGHT_ONE;
		struct blkcg_gq *blkg;
		hlist_for_each_entry(blkg, &blkcg->blkg_list, blkcg_node) {
			struct ioc_gq *iocg = blkg_to_iocg(blkg);
			if (iocg) {
				spin_lock(&iocg->ioc->lock);
				struct ioc_now now;
				ioc_now(iocg->ioc, &now);
				weight_updated(iocg, &now);
				spin_unlock(&iocg->ioc->lock);
			}
		}
		spin_unlock_irq(&blkcg->lock);
		return ssize_t(nbytes);
	}
	struct blkg_conf_ctx ctx;
	int ret = blkg_conf_prep(blkcg, &blkcg_policy_iocost, buf, &ctx);
	if (ret)
		return ret;
	struct ioc_gq *iocg = blkg_to_iocg(ctx.blkg);
	char *body = skip_spaces(ctx.body);
	u32 v = 0;
	if (!strncmp(body, "default", 7) && (!body[7] || isspace(body[7])))
		v = 0;
	else if (!(v = parse_weight(body)))
		ret = -EINVAL;
	if (!ret) {
		spin_lock(&iocg->ioc->lock);
		iocg->cfg_weight = v * WEIGHT_ONE;
		struct ioc_now now;
		ioc_now(iocg->ioc, &now);
		weight_updated(iocg, &now);
		spin_unlock(&iocg->ioc->lock);
	}
	blkg_conf_finish(&ctx);
	return ret ?: ssize_t(nbytes);
}

u64 ioc_qos_prfill(struct seq_file *sf, struct blkg_policy_data *pd, int)
{
	const char *dname = blkg_dev_name(pd->blkg);
	struct ioc *ioc = pd_to_iocg(pd)->ioc;
	if (!dname)
		return 0;
	const u32 *qos = ioc->params.qos;
	seq_printf(sf, "%s enable=%d ctrl=%s rpct=%u.%02u rlat=%u wpct=%u.%02u wlat=%u min=%u.%02u max=%u.%02u\n",
		   dname, ioc->enabled, ioc->user_qos_params ? "user" : "auto", qos[QOS_RPPM] / 10000,
		   qos[QOS_RPPM] % 10000 / 100, qos[QOS_RLAT], qos[QOS_WPPM] / 10000, qos[QOS_WPPM] % 10000 / 100,
		   qos[QOS_WLAT], qos[QOS_MIN] / 10000, qos[QOS_MIN] % 10000 / 100, qos[QOS_MAX] / 10000,
		   qos[QOS_MAX] % 10000 / 100);
	return 0;
}

u64 ioc_cost_model_prfill(struct seq_file *sf, struct blkg_policy_data *pd, int)
{
	const char *dname = blkg_dev_name(pd->blkg);
	struct ioc *ioc = pd_to_iocg(pd)->ioc;
	if (!dname)
		return 0;
	const u64 *u = ioc->params.i_lcoefs;
	seq_printf(sf,
		   "%s ctrl=%s model=linear rbps=%llu rseqiops=%llu rrandiops=%llu wbps=%llu wseqiops=%llu "
		   "wrandiops=%llu\n",
		   dname, ioc->user_cost_model ? "user" : "auto", u[0], u[1], u[2], u[3], u[4], u[5]);
	return 0;
}

int ioc_qos_show(struct seq_file *sf, void *)
{
	blkcg_print_blkgs(sf, css_to_blkcg(seq_css(sf)),
			  seq_cft(sf)->private_ ? ioc_cost_model_prfill : ioc_qos_prfill, &blkcg_policy_iocost, 0,
			  false);
	return 0;
}

// The value of word after "key=", or null.
const char *key_arg(const char *word, const char *key)
{
	size_t n = strlen(key);
	return strncmp(word, key, n) ? nullptr : word + n;
}

// "ctrl=": automatic or user values.
int ctrl_arg(const char *a, bool *user)
{
	if (!strcmp(a, "auto"))
		*user = false;
	else if (!strcmp(a, "user"))
		*user = true;
	else
		return -EINVAL;
	return 0;
}

// A decimal percentage with up to two fraction digits, in hundredths.
int parse_pct(const char *arg, s64 *v)
{
	if (strlen(arg) > 31)
		return -EINVAL;
	return cgroup_parse_float(arg, 2, v);
}

// One word of io.cost.qos over qos[] and the enable and user flags.
int ioc_qos_word(const char *w, u32 *qos, bool *enable, bool *user)
{
	static constexpr const char *keys[NR_QOS_PARAMS] = {"rpct=", "rlat=", "wpct=", "wlat=", "min=", "max="};
	const char *a;
	unsigned long long v;
	if ((a = key_arg(w, "enable="))) {
		if (kstrtoull(a, 10, &v))
			return -EINVAL;
		*enable = v;
		return 0;
	}
	if ((a = key_arg(w, "ctrl=")))
		return ctrl_arg(a, user);
	for (int i = 0; i < NR_QOS_PARAMS; i++) {
		if (!(a = key_arg(w, keys[i])))
			continue;
		if (i == QOS_RLAT || i == QOS_WLAT) {
			if (kstrtoull(a, 10, &v))
				return -EINVAL;
			qos[i] = u32(v);
		} else {
			s64 pct;
			if (parse_pct(a, &pct) || pct < 0)
				return -EINVAL;
			if (i < QOS_MIN) {
				if (pct > 10000)
					return -EINVAL;
				qos[i] = u32(pct * 100);
			} else {
				qos[i] = u32(clamp<s64>(pct * 100, VRATE_MIN_PPM, VRATE_MAX_PPM));
			}
		}
		*user = true;
		return 0;
	}
	return -EINVAL;
}

// One word of io.cost.model over the six values and the user flag.
int ioc_model_word(const char *w, u64 *u, bool *user)
{
	static constexpr const char *keys[NR_I_LCOEFS] = {"rbps=", "rseqiops=", "rrandiops=",
							  "wbps=", "wseqiops=", "wrandiops="};
	const char *a;
	if ((a = key_arg(w, "ctrl=")))
		return ctrl_arg(a, user);
	if ((a = key_arg(w, "model=")))
		return strcmp(a, "linear") ? -EINVAL : 0;
	for (int i = 0; i < NR_I_LCOEFS; i++) {
		if (!(a = key_arg(w, keys[i])))
			continue;
		unsigned long long v;
		if (kstrtoull(a, 10, &v))
			return -EINVAL;
		u[i] = v;
		*user = true;
		return 0;
	}
	return -EINVAL;
}

// The two root files: parse against a copy, apply under the lock.
ssize_t ioc_root_write(struct kernfs_open_file *of, char *input, size_t nbytes, loff_t)
{
	bool model = static_cast<const struct cftype *>(of->kn->priv)->private_;
	struct gendisk *disk = blkcg_conf_get_disk(&input);
	if (IS_ERR(disk))
		return PTR_ERR(disk);
	struct ioc *ioc = q_to_ioc(disk->queue);
	int ret = 0;
	if (!ioc) {
		ret = blk_iocost_init(disk->queue);
		if (ret)
			goto out;
		ioc = q_to_ioc(disk->queue);
	}
	{
		u32 qos[NR_QOS_PARAMS];
		u64 u[NR_I_LCOEFS];
		bool enable, user;
		spin_lock_irq(&ioc->lock);
		memcpy(qos, ioc->params.qos, sizeof qos);
		memcpy(u, ioc->params.i_lcoefs, sizeof u);
		enable = ioc->enabled;
		user = model ? ioc->user_cost_model : ioc->user_qos_params;
		spin_unlock_irq(&ioc->lock);
		char *p;
		while ((p = strsep(&input, " \t\n"))) {
			if (!*p)
				continue;
			ret = model ? ioc_model_word(p, u, &user) : ioc_qos_word(p, qos, &enable, &user);
			if (ret)
				goto out;
		}
		if (!model && qos[QOS_MIN] > qos[QOS_MAX]) {
			ret = -EINVAL;
			goto out;
		}
		struct request_queue *q = disk->queue;
		spin_lock_irq(&ioc->lock);
		if (model) {
			if (user)
				memcpy(ioc->params.i_lcoefs, u, sizeof u);
			ioc->user_cost_model = user;
		} else {
			if (enable) {
				blk_stat_enable_accounting(q);
				blk_queue_flag_set(QUEUE_FLAG_RQ_ALLOC_TIME, q);
			} else {
				blk_queue_flag_clear(QUEUE_FLAG_RQ_ALLOC_TIME, q);
			}
			ioc->enabled = enable;
			if (user)
				memcpy(ioc->params.qos, qos, sizeof qos);
			ioc->user_qos_params = user;
		}
		ioc_refresh_params(ioc, true);
		spin_unlock_irq(&ioc->lock);
	}
out:
	put_disk_and_module(disk);
	return ret ?: ssize_t(nbytes);
}

constinit const struct cftype ioc_files[] = {
	{.name = "weight", .flags = CFTYPE_NOT_ON_ROOT, .ss = &io_cgrp_subsys, .seq_show = ioc_weight_show,
	 .write = ioc_weight_write},
	{.name = "cost.qos", .private_ = 0, .flags = CFTYPE_ONLY_ON_ROOT, .ss = &io_cgrp_subsys,
	 .seq_show = ioc_qos_show, .write = ioc_root_write},
	{.name = "cost.model", .private_ = 1, .flags = CFTYPE_ONLY_ON_ROOT, .ss = &io_cgrp_subsys,
	 .seq_show = ioc_qos_show, .write = ioc_root_write},
	{},
};

} // namespace

extern "C" {

int iocg_wake_fn(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key)
{
	auto *wait = container_of(wq_entry, struct iocg_wait, wait);
	auto *ctx = static_cast<struct iocg_wake_ctx *>(key);
	u64 cost = abs_cost_to_cost(wait->abs_cost, ctx->hw_inuse);
	ctx->vbudget -= s64(cost);
	if (ctx->vbudget < 0)
		return -1;
	iocg_commit_bio(ctx->iocg, wait->bio, wait->abs_cost, cost);
	wait->committed = true;
	default_wake_function(wq_entry, mode, flags, key);
	list_del_init(&wq_entry->entry);
	return 0;
}

constinit struct blkcg_policy blkcg_policy_iocost = {
	.dfl_cftypes = ioc_files,
	.cpd_alloc_fn = ioc_cpd_alloc,
	.cpd_free_fn = ioc_cpd_free,
	.pd_alloc_fn = ioc_pd_alloc,
	.pd_init_fn = ioc_pd_init,
	.pd_free_fn = ioc_pd_free,
	.pd_stat_fn = ioc_pd_stat,
};

struct ioc *q_to_ioc(struct request_queue *q)
{
	struct rq_qos *rqos = rq_qos_id(q, RQ_QOS_COST);
	return rqos ? rqos_to_ioc(rqos) : nullptr;
}

bool ioc_refresh_params(struct ioc *ioc, bool force)
{
	int idx = ioc_autop_idx(ioc);
	if (idx == ioc->autop_idx && !force)
		return false;
	if (idx != ioc->autop_idx)
		atomic64_set(&ioc->vtime_rate, VTIME_PER_USEC);
	ioc->autop_idx = idx;
	ioc->autop_too_fast_at = 0;
	ioc->autop_too_slow_at = 0;
	const autop_row &p = autop[idx];
	if (!ioc->user_qos_params) {
		u32 *qos = ioc->params.qos;
		qos[QOS_RPPM] = qos[QOS_WPPM] = 0;
		qos[QOS_RLAT] = p.rlat;
		qos[QOS_WLAT] = p.wlat;
		qos[QOS_MIN] = idx ? u32(VRATE_MIN_PPM) : 0;
		qos[QOS_MAX] = idx ? u32(VRATE_MAX_PPM) : 0;
	}
	if (!ioc->user_cost_model)
		memcpy(ioc->params.i_lcoefs, p.lcoefs, sizeof p.lcoefs);
	ioc->params.too_fast_vrate_pct = p.too_fast;
	ioc->params.too_slow_vrate_pct = p.too_slow;
	ioc_refresh_period_us(ioc);
	const u64 *u = ioc->params.i_lcoefs;
	u64 *c = ioc->params.lcoefs;
	calc_lcoefs(u[I_LCOEF_RBPS], u[I_LCOEF_RSEQIOPS], u[I_LCOEF_RRANDIOPS], &c[LCOEF_RPAGE], &c[LCOEF_RSEQIO],
		    &c[LCOEF_RRANDIO]);
	calc_lcoefs(u[I_LCOEF_WBPS], u[I_LCOEF_WSEQIOPS], u[I_LCOEF_WRANDIOPS], &c[LCOEF_WPAGE], &c[LCOEF_WSEQIO],
		    &c[LCOEF_WRANDIO]);
	ioc->vrate_min = div_up(u64(ioc->params.qos[QOS_MIN]) * VTIME_PER_USEC, MILLION);
	ioc->vrate_max = div64_u64(u64(ioc->params.qos[QOS_MAX]) * VTIME_PER_USEC, MILLION);
	return true;
}

void ioc_now(struct ioc *ioc, struct ioc_now *now)
{
	now->now_ns = ktime_get_ns();
	now->now = div_u64(now->now_ns, NSEC_PER_USEC);
	now->vrate = u64(atomic64_read(&ioc->vtime_rate));
	unsigned seq;
	do {
		seq = read_seqcount_begin(&ioc->period_seqcount);
		now->vnow = ioc->period_at_vtime + (now->now - ioc->period_at) * now->vrate;
	} while (read_seqcount_retry(&ioc->period_seqcount, seq));
}

void ioc_start_period(struct ioc *ioc, struct ioc_now *now)
{
	WARN_ON_ONCE(ioc->running != IOC_RUNNING);
	write_seqcount_begin(&ioc->period_seqcount);
	ioc->period_at = now->now;
	ioc->period_at_vtime = now->vnow;
	write_seqcount_end(&ioc->period_seqcount);
	ioc->timer.expires = jiffies + __usecs_to_jiffies(ioc->period_us);
	add_timer(&ioc->timer);
}

u64 calc_vtime_cost_builtin(struct bio *bio, struct ioc_gq *iocg, bool is_merge)
{
	const u64 *c = iocg->ioc->params.lcoefs;
	int base;
	switch (bio_op(bio)) {
	case REQ_OP_READ: base = LCOEF_RPAGE; break;
	case REQ_OP_WRITE: base = LCOEF_WPAGE; break;
	default: return 0;
	}
	u64 pages = max<u64>(bio->bi_iter.bi_size >> IOC_PAGE_SHIFT, 1);
	u64 seek_pages = 0;
	if (iocg->cursor) {
		s64 d = s64(bio->bi_iter.bi_sector - iocg->cursor);
		seek_pages = u64(d < 0 ? -d : d) >> IOC_SECT_TO_PAGE_SHIFT;
	}
	u64 cost = pages * c[base];
	if (!is_merge)
		cost += seek_pages > LCOEF_RANDIO_PAGES ? c[base + 2] : c[base + 1];
	return cost;
}

u64 abs_cost_to_cost(u64 abs_cost, u32 hw_inuse)
{
	// A group alone on its device (the common case) pays its cost.
	if (hw_inuse == WEIGHT_ONE)
		return abs_cost;
	return div_u64(abs_cost * WEIGHT_ONE + hw_inuse - 1, hw_inuse);
}

int blk_iocost_init(struct request_queue *q)
{
	auto *ioc = static_cast<struct ioc *>(kzalloc(sizeof(struct ioc), GFP_KERNEL));
	if (!ioc)
		return -ENOMEM;
	ioc->pcpu_stat = static_cast<struct ioc_pcpu_stat *>(kzalloc(sizeof(struct ioc_pcpu_stat), GFP_KERNEL));
	if (!ioc->pcpu_stat) {
		kfree(ioc);
		return -ENOMEM;
	}
	ioc->rqos.id = RQ_QOS_COST;
	ioc->rqos.ops = &ioc_rqos_ops;
	ioc->rqos.q = q;
	spin_lock_init(&ioc->lock);
	timer_setup(&ioc->timer, ioc_timer_fn, 0);
	INIT_LIST_HEAD(&ioc->active_iocgs);
	ioc->running = IOC_IDLE;
	ioc->vtime_base_rate = VTIME_PER_USEC;
	atomic64_set(&ioc->vtime_rate, VTIME_PER_USEC);
	ioc->period_at = div_u64(ktime_get_ns(), NSEC_PER_USEC);
	spin_lock_irq(&ioc->lock);
	ioc->autop_idx = AUTOP_INVALID;
	ioc_refresh_params(ioc, true);
	spin_unlock_irq(&ioc->lock);
	rq_qos_add(q, &ioc->rqos);
	int ret = blkcg_activate_policy(q, &blkcg_policy_iocost);
	if (ret) {
		rq_qos_del(q, &ioc->rqos);
		kfree(ioc->pcpu_stat);
		kfree(ioc);
	}
	return ret;
}

void weight_updated(struct ioc_gq *iocg, struct ioc_now *now)
{
	struct ioc_cgrp *iocc = blkcg_to_iocc(iocg_to_blkg(iocg)->blkcg);
	u32 weight = iocg->cfg_weight ?: iocc->dfl_weight;
	if (weight != iocg->weight && iocg->active)
		propagate_weights(iocg, weight, iocg->inuse, true, now);
	iocg->weight = weight;
}

void __propagate_weights(struct ioc_gq *iocg, u32 active, u32 inuse, bool save, struct ioc_now *now)
{
	struct ioc *ioc = iocg->ioc;
	if (list_empty(&iocg->active_list) && iocg->child_active_sum)
		inuse = u32(div_up(u64(active) * iocg->child_inuse_sum, iocg->child_active_sum));
	else
		inuse = clamp<u32>(inuse, 1, active);
	iocg->last_inuse = iocg->inuse;
	if (save)
		iocg->saved_margin = s64(now->vnow - u64(atomic64_read(&iocg->vtime)));
	if (active == iocg->active && inuse == iocg->inuse)
		return;
	for (int lvl = iocg->level - 1; lvl >= 0; lvl--) {
		struct ioc_gq *parent = iocg->ancestors[lvl], *child = iocg->ancestors[lvl + 1];
		u32 parent_active = 0, parent_inuse = 0;
		parent->child_active_sum += u64(s64(s32(active - child->active)));
		parent->child_inuse_sum += u64(s64(s32(inuse - child->inuse)));
		child->active = active;
		child->inuse = inuse;
		if (parent->child_active_sum) {
			parent_active = parent->weight;
			parent_inuse =
				u32(div_up(u64(parent_active) * parent->child_inuse_sum, parent->child_active_sum));
		}
		if (parent_active == parent->active && parent_inuse == parent->inuse)
			break;
		active = parent_active;
		inuse = parent_inuse;
	}
	ioc->weights_updated = true;
}

void commit_weights(struct ioc *ioc)
{
	if (ioc->weights_updated) {
		barrier();
		atomic_inc(&ioc->hweight_gen);
		ioc->weights_updated = false;
	}
}

void propagate_weights(struct ioc_gq *iocg, u32 active, u32 inuse, bool save, struct ioc_now *now)
{
	__propagate_weights(iocg, active, inuse, save, now);
	commit_weights(iocg->ioc);
}

void current_hweight(struct ioc_gq *iocg, u32 *hw_activep, u32 *hw_inusep)
{
	struct ioc *ioc = iocg->ioc;
	int ioc_gen = atomic_read(&ioc->hweight_gen);
	if (ioc_gen != iocg->hweight_gen) {
		barrier();
		u64 hwa = WEIGHT_ONE, hwi = WEIGHT_ONE;
		for (int lvl = 0; lvl <= iocg->level - 1; lvl++) {
			struct ioc_gq *parent = iocg->ancestors[lvl], *child = iocg->ancestors[lvl + 1];
			u64 active_sum = READ_ONCE(parent->child_active_sum);
			u64 inuse_sum = READ_ONCE(parent->child_inuse_sum);
			u32 active = READ_ONCE(child->active), inuse = READ_ONCE(child->inuse);
			if (!active_sum || !inuse_sum)
				continue;
			hwa = div64_u64(hwa * active, max<u64>(active, active_sum));
			hwi = div64_u64(hwi * inuse, max<u64>(inuse, inuse_sum));
		}
		iocg->hweight_active = u32(max<u64>(hwa, 1));
		iocg->hweight_inuse = u32(max<u64>(hwi, 1));
		iocg->hweight_gen = ioc_gen;
	}
	if (hw_activep)
		*hw_activep = iocg->hweight_active;
	if (hw_inusep)
		*hw_inusep = iocg->hweight_inuse;
}

u32 current_hweight_max(struct ioc_gq *iocg)
{
	u32 hwm = WEIGHT_ONE, inuse = iocg->active;
	for (int lvl = iocg->level - 1; lvl >= 0; lvl--) {
		struct ioc_gq *parent = iocg->ancestors[lvl], *child = iocg->ancestors[lvl + 1];
		u64 child_inuse_sum = parent->child_inuse_sum + inuse - child->inuse;
		hwm = u32(div64_u64(u64(hwm) * inuse, child_inuse_sum));
		inuse = u32(div_up(u64(parent->active) * child_inuse_sum, parent->child_active_sum));
	}
	return max<u32>(hwm, 1);
}

bool iocg_activate(struct ioc_gq *iocg, struct ioc_now *now)
{
	struct ioc *ioc = iocg->ioc;
	s64 cur_period = atomic64_read(&ioc->cur_period);
	if (!list_empty(&iocg->active_list)) {
		ioc_now(ioc, now);
		if (atomic64_read(&iocg->active_period) != cur_period)
			atomic64_set(&iocg->active_period, cur_period);
		return true;
	}
	if (iocg->child_active_sum)
		return false;
	unsigned long flags;
	spin_lock_irqsave(&ioc->lock, flags);
	ioc_now(ioc, now);
	cur_period = atomic64_read(&ioc->cur_period);
	s64 last_period = atomic64_read(&iocg->active_period);
	atomic64_set(&iocg->active_period, cur_period);
	bool ret = true;
	if (!list_empty(&iocg->active_list))
		goto out;
	for (int i = iocg->level - 1; i > 0; i--)
		if (!list_empty(&iocg->ancestors[i]->active_list)) {
			ret = false;
			goto out;
		}
	if (iocg->child_active_sum) {
		ret = false;
		goto out;
	}
	{
		u64 vtarget = now->vnow - ioc->margins.target;
		u64 vtime = u64(atomic64_read(&iocg->vtime));
		atomic64_add(s64(vtarget - vtime), &iocg->vtime);
		atomic64_add(s64(vtarget - vtime), &iocg->done_vtime);
		iocg->hweight_gen = atomic_read(&ioc->hweight_gen) - 1;
		list_add(&iocg->active_list, &ioc->active_iocgs);
		propagate_weights(iocg, iocg->weight, iocg->last_inuse ?: iocg->weight, true, now);
		TRACE_IOCG_PATH(iocg_activate, iocg, now, last_period, cur_period, vtime);
		iocg->activated_at = now->now;
		if (ioc->running == IOC_IDLE) {
			ioc->running = IOC_RUNNING;
			ioc->dfgv_period_at = now->now;
			ioc->dfgv_period_rem = 0;
			ioc_start_period(ioc, now);
		}
	}
out:
	spin_unlock_irqrestore(&ioc->lock, flags);
	return ret;
}

bool iocg_is_idle(struct ioc_gq *iocg)
{
	struct ioc *ioc = iocg->ioc;
	if (atomic64_read(&iocg->active_period) == atomic64_read(&ioc->cur_period))
		return false;
	if (atomic64_read(&iocg->done_vtime) != atomic64_read(&iocg->vtime))
		return false;
	return true;
}

void iocg_incur_debt(struct ioc_gq *iocg, u64 abs_cost, struct ioc_now *now)
{
	WARN_ON_ONCE(list_empty(&iocg->active_list));
	if (!iocg->abs_vdebt && abs_cost) {
		iocg->indebt_since = now->now;
		propagate_weights(iocg, iocg->active, 0, false, now);
	}
	iocg->abs_vdebt += abs_cost;
	atomic64_add(s64(abs_cost), &iocg->abs_vusage);
}

bool iocg_kick_delay(struct ioc_gq *iocg, struct ioc_now *now)
{
	struct ioc *ioc = iocg->ioc;
	struct blkcg_gq *blkg = iocg_to_blkg(iocg);
	if (time_before64(now->now, iocg->delay_at))
		return false;
	u64 tdelta = now->now - iocg->delay_at;
	u64 shift = div64_u64(tdelta, USEC_PER_SEC);
	u64 delay = iocg->delay && shift < 32 ? iocg->delay >> shift : 0;
	u32 hwa;
	current_hweight(iocg, &hwa, nullptr);
	s64 vover = s64(u64(atomic64_read(&iocg->vtime)) + abs_cost_to_cost(iocg->abs_vdebt, hwa) - now->vnow);
	s64 vover_pct = div64_s64(100 * vover, s64(ioc->period_us * ioc->vtime_base_rate));
	u64 new_delay;
	if (vover_pct <= s64(MIN_DELAY_THR_PCT))
		new_delay = 0;
	else if (vover_pct >= s64(MAX_DELAY_THR_PCT))
		new_delay = MAX_DELAY;
	else
		new_delay = MIN_DELAY + div_u64(u64(MAX_DELAY - MIN_DELAY) * u64(vover_pct - MIN_DELAY_THR_PCT),
						u32(MAX_DELAY_THR_PCT - MIN_DELAY_THR_PCT));
	if (new_delay > delay) {
		iocg->delay = new_delay;
		iocg->delay_at = now->now;
		delay = new_delay;
	}
	if (delay >= MIN_DELAY) {
		if (!iocg->indelay_since)
			iocg->indelay_since = now->now;
		blkcg_set_delay(blkg, delay * NSEC_PER_USEC);
		return true;
	}
	close_interval(&iocg->indelay_since, &iocg->local_stat.indelay_us, now->now, false);
	iocg->delay = 0;
	blkcg_clear_delay(blkg);
	return false;
}

void iocg_kick_waitq(struct ioc_gq *iocg, bool pay_debt, struct ioc_now *now)
{
	struct ioc *ioc = iocg->ioc;
	struct iocg_wake_ctx ctx = {.iocg = iocg};
	u32 hwa;
	current_hweight(iocg, &hwa, nullptr);
	s64 vbudget = s64(now->vnow - u64(atomic64_read(&iocg->vtime)));
	if (pay_debt && iocg->abs_vdebt && vbudget > 0) {
		u64 abs_vbudget = div_up(u64(vbudget) * hwa, WEIGHT_ONE);
		u64 abs_vpay = min(abs_vbudget, iocg->abs_vdebt);
		u64 vpay = abs_cost_to_cost(abs_vpay, hwa);
		atomic64_add(s64(vpay), &iocg->vtime);
		atomic64_add(s64(vpay), &iocg->done_vtime);
		iocg_pay_debt(iocg, abs_vpay, now);
		vbudget -= s64(vpay);
	}
	if (iocg->abs_vdebt || iocg->delay)
		iocg_kick_delay(iocg, now);
	if (iocg->abs_vdebt) {
		s64 vdebt = s64(abs_cost_to_cost(iocg->abs_vdebt, hwa));
		vbudget = min<s64>(vbudget - vdebt, 0);
	}
	current_hweight(iocg, nullptr, &ctx.hw_inuse);
	ctx.vbudget = vbudget;
	__wake_up_locked_key(&iocg->waitq, TASK_NORMAL, &ctx);
	if (!waitqueue_active(&iocg->waitq)) {
		close_interval(&iocg->wait_since, &iocg->local_stat.wait_us, now->now, false);
		return;
	}
	if (!iocg->wait_since)
		iocg->wait_since = now->now;
	if (WARN_ON_ONCE(ctx.vbudget >= 0))
		return;
	u64 vshortage = u64(-ctx.vbudget);
	u64 expires = now->now_ns + div_up(vshortage, ioc->vtime_base_rate) * NSEC_PER_USEC + ioc->timer_slack_ns;
	u64 oexpires = u64(ktime_to_ns(hrtimer_get_softexpires(&iocg->waitq_timer)));
	if (hrtimer_is_queued(&iocg->waitq_timer) && abs64(s64(oexpires - expires)) <= s64(ioc->timer_slack_ns))
		return;
	hrtimer_start_range_ns(&iocg->waitq_timer, ns_to_ktime(expires), ioc->timer_slack_ns, HRTIMER_MODE_ABS);
}

void ioc_timer_fn(struct timer_list *timer)
{
	struct ioc *ioc = from_timer(ioc, timer, timer);
	struct ioc_gq *iocg, *tiocg;
	struct ioc_now now;
	LIST_HEAD(surpluses);
	int nr_debtors = 0, nr_shortages = 0, nr_lagging = 0;
	u64 usage_us_sum = 0;
	u32 ppm_rthr = MILLION - ioc->params.qos[QOS_RPPM];
	u32 ppm_wthr = MILLION - ioc->params.qos[QOS_WPPM];
	u32 missed_ppm[2], rq_wait_pct;
	int prev_busy_level;
	ioc_lat_stat(ioc, missed_ppm, &rq_wait_pct);
	spin_lock_irq(&ioc->lock);
	ioc_now(ioc, &now);
	u64 period_vtime = now.vnow - ioc->period_at_vtime;
	if (WARN_ON_ONCE(!period_vtime)) {
		spin_unlock_irq(&ioc->lock);
		return;
	}
	list_for_each_entry_safe(iocg, tiocg, &ioc->active_iocgs, active_list) {
		if (!waitqueue_active(&iocg->waitq) && !iocg->abs_vdebt && !iocg->delay && !iocg_is_idle(iocg))
			continue;
		spin_lock(&iocg->waitq.lock);
		close_interval(&iocg->wait_since, &iocg->local_stat.wait_us, now.now, true);
		close_interval(&iocg->indebt_since, &iocg->local_stat.indebt_us, now.now, true);
		close_interval(&iocg->indelay_since, &iocg->local_stat.indelay_us, now.now, true);
		if (waitqueue_active(&iocg->waitq) || iocg->abs_vdebt || iocg->delay) {
			iocg_kick_waitq(iocg, true, &now);
			if (iocg->abs_vdebt || iocg->delay)
				nr_debtors++;
		} else if (iocg_is_idle(iocg)) {
			u64 vtime = u64(atomic64_read(&iocg->vtime));
			s64 excess = s64(now.vnow - vtime - u64(ioc->margins.target));
			if (excess > 0) {
				u32 old_hwi;
				current_hweight(iocg, nullptr, &old_hwi);
				ioc->vtime_err -= s64(div64_u64(u64(excess) * old_hwi, WEIGHT_ONE));
			}
			__propagate_weights(iocg, 0, 0, false, &now);
			list_del_init(&iocg->active_list);
		}
		spin_unlock(&iocg->waitq.lock);
	}
	commit_weights(ioc);
	iocg_flush_stat(&ioc->active_iocgs, &now);
	list_for_each_entry(iocg, &ioc->active_iocgs, active_list) {
		u64 vdone = u64(atomic64_read(&iocg->done_vtime));
		u64 vtime = u64(atomic64_read(&iocg->vtime));
		u32 hw_active, hw_inuse;
		current_hweight(iocg, &hw_active, &hw_inuse);
		if ((ppm_rthr != MILLION || ppm_wthr != MILLION) && !atomic_read(&iocg_to_blkg(iocg)->use_delay) &&
		    time_after64(vtime, vdone) && time_after64(vtime, now.vnow - MAX_LAGGING_PERIODS * period_vtime) &&
		    time_before64(vdone, now.vnow - period_vtime))
			nr_lagging++;
		u64 usage_us = iocg->usage_delta_us;
		usage_us_sum += usage_us;
		if (vdone != vtime) {
			u64 inflight_us = div_up(cost_to_abs_cost(vtime - vdone, hw_inuse), ioc->vtime_base_rate);
			usage_us = max(usage_us, inflight_us);
		}
		u64 usage_dur = time_after64(iocg->activated_at, ioc->period_at) ? now.now - iocg->activated_at
										  : now.now - ioc->period_at;
		usage_dur = max<u64>(usage_dur, 1);
		u32 usage = u32(div_up(usage_us * WEIGHT_ONE, usage_dur));
		WARN_ON_ONCE(!list_empty(&iocg->surplus_list));
		if (hw_inuse < hw_active ||
		    (!waitqueue_active(&iocg->waitq) && time_before64(vtime, now.vnow - u64(ioc->margins.low)))) {
			u32 hwm = current_hweight_max(iocg);
			u32 new_hwi = hweight_after_donation(iocg, hw_inuse, hwm, usage, &now);
			if (new_hwi < hwm && hw_active >= 2) {
				iocg->hweight_donating = hw_active;
				iocg->hweight_after_donation = new_hwi;
				list_add(&iocg->surplus_list, &surpluses);
			} else if (!iocg->abs_vdebt) {
				TRACE_IOCG_PATH(inuse_shortage, iocg, &now, iocg->inuse, iocg->active, hw_inuse, new_hwi);
				__propagate_weights(iocg, iocg->active, iocg->active, true, &now);
				nr_shortages++;
			}
		} else {
			nr_shortages++;
		}
	}
	if (!list_empty(&surpluses) && nr_shortages)
		transfer_surpluses(&surpluses, &now);
	commit_weights(ioc);
	list_for_each_entry_safe(iocg, tiocg, &surpluses, surplus_list)
		list_del_init(&iocg->surplus_list);
	prev_busy_level = ioc->busy_level;
	if (rq_wait_pct > RQ_WAIT_BUSY_PCT || missed_ppm[RD] > ppm_rthr || missed_ppm[WR] > ppm_wthr) {
		ioc->busy_level = max(ioc->busy_level, 0) + 1;
	} else if (rq_wait_pct <= RQ_WAIT_BUSY_PCT * UNBUSY_THR_PCT / 100 &&
		   missed_ppm[RD] <= ppm_rthr * UNBUSY_THR_PCT / 100 &&
		   missed_ppm[WR] <= ppm_wthr * UNBUSY_THR_PCT / 100) {
		if (nr_shortages) {
			ioc->busy_level = min(ioc->busy_level, 0);
			if (!nr_lagging)
				ioc->busy_level--;
		} else {
			ioc->busy_level = 0;
		}
	} else {
		ioc->busy_level = 0;
	}
	ioc->busy_level = clamp(ioc->busy_level, -1000, 1000);
	ioc_adjust_base_vrate(ioc, rq_wait_pct, nr_lagging, nr_shortages, prev_busy_level, missed_ppm);
	ioc_refresh_params(ioc, false);
	ioc_forgive_debts(ioc, usage_us_sum, nr_debtors, &now);
	atomic64_inc(&ioc->cur_period);
	if (ioc->running != IOC_STOP) {
		if (!list_empty(&ioc->active_iocgs)) {
			ioc_start_period(ioc, &now);
		} else {
			ioc->busy_level = 0;
			ioc->vtime_err = 0;
			ioc->running = IOC_IDLE;
		}
		ioc_refresh_vrate(ioc, &now);
	}
	spin_unlock_irq(&ioc->lock);
}

int ioc_init(void)
{
	return blkcg_policy_register(&blkcg_policy_iocost);
}
device_initcall(ioc_init);

void ioc_exit(void)
{
	blkcg_policy_unregister(&blkcg_policy_iocost);
}

} // extern "C"
