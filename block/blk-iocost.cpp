// io.cost: the per-device state and its cost model, the groups' weights
// and hierarchical shares, charging bios on issue and merge, the
// completion accounting, the group policy's data and the cost fields of
// io.stat.  The period timer is in blk-iocost-timer.cpp, the cgroup files
// in blk-iocost-files.cpp.
#include <ovrin/blk-iocost.h>

#include "blk-iocost-internal.h"

#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/genhd.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/math64.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace_iocost.h>

namespace {

using ovrin::max;
using ovrin::min;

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

struct ioc *rqos_to_ioc(struct rq_qos *rqos)
{
	return container_of(rqos, struct ioc, rqos);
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
	case REQ_OP_READ:
		return pages * ioc->params.lcoefs[LCOEF_RPAGE];
	case REQ_OP_WRITE:
		return pages * ioc->params.lcoefs[LCOEF_WPAGE];
	default:
		return 0;
	}
}

void ioc_rqos_done(struct rq_qos *rqos, struct request *rq)
{
	struct ioc *ioc = rqos_to_ioc(rqos);
	if (!ioc->enabled || !rq->alloc_time_ns || !rq->start_time_ns)
		return;
	int pidx, rw;
	switch (req_op(rq)) {
	case REQ_OP_READ:
		pidx = QOS_RLAT;
		rw = RD;
		break;
	case REQ_OP_WRITE:
		pidx = QOS_WLAT;
		rw = WR;
		break;
	default:
		return;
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
	case REQ_OP_READ:
		base = LCOEF_RPAGE;
		break;
	case REQ_OP_WRITE:
		base = LCOEF_WPAGE;
		break;
	default:
		return 0;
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
