// io.cost's period timer: each period it reads the latency and wait
// figures, moves the device's vrate by its busy level, spreads the
// spare budget of groups that use less than their share, and forgives
// debts that have been owed too long.
#include <ovrin/blk-iocost.h>

#include "blk-iocost-internal.h"

#include <ovrin/math.h>
#include <ovrin/printk.h>
#include <ovrin/trace_iocost.h>

namespace {

using ovrin::max;
using ovrin::min;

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

void ioc_lat_stat(struct ioc *ioc, u32 *missed_ppm, u32 *rq_wait_pct)
{
	struct ioc_pcpu_stat *st = ioc->pcpu_stat;
	for (int rw = RD; rw <= WR; rw++) {
		struct ioc_missed *m = &st->missed[rw];
		u32 met = READ_ONCE(m->nr_met), missed = READ_ONCE(m->nr_missed);
		u32 nr_met = met - m->last_met, nr_missed = missed - m->last_missed;
		m->last_met = met;
		m->last_missed = missed;
		missed_ppm[rw] =
			nr_met + nr_missed ? u32(div_up(u64(nr_missed) * MILLION, u64(nr_met) + nr_missed)) : 0;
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
	s64 new_hwi =
		div64_s64(s64(clamp<u32>(usage, 1, WEIGHT_ONE)) * WEIGHT_ONE, WEIGHT_ONE - WEIGHT_ONE / 2 + delta);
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
			iocg->child_adjusted_sum =
				div_up(iocg->child_active_sum * (WEIGHT_ONE - iocg->hweight_donating),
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
		u32 inuse =
			u32(div_up(parent->child_adjusted_sum * iocg->hweight_after_donation, parent->hweight_inuse));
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
		trace_event_unpatched(iocost_ioc_vrate_adj, ioc, atomic64_read(&ioc->vtime_rate), missed_ppm,
				      rq_wait_pct, nr_lagging, nr_shortages);
	}
}

} // namespace

extern "C" {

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
				TRACE_IOCG_PATH(inuse_shortage, iocg, &now, iocg->inuse, iocg->active, hw_inuse,
						new_hwi);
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

} // extern "C"
