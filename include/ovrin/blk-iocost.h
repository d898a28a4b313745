// io.cost: a proportional-share I/O controller.  Each device it is set up
// on gets an ioc: a linear cost model turns every bio into virtual time
// ("vtime"), the device's virtual clock runs at an adjustable rate, and a
// group (ioc_gq) may issue while its own vtime stays behind that clock by
// its hierarchical share.  A period timer moves the rate by latency
// targets, spreads spare budget and forgives debts.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/blk-cgroup.h>
#include <ovrin/blk-rq-qos.h>
#include <ovrin/hrtimer.h>
#include <ovrin/list.h>
#include <ovrin/seqlock.h>
#include <ovrin/spinlock.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

enum : u64 {
	VTIME_PER_SEC_SHIFT = 37,
	VTIME_PER_SEC = 1ULL << VTIME_PER_SEC_SHIFT,
	VTIME_PER_USEC = VTIME_PER_SEC / 1000000,
	VTIME_PER_NSEC = VTIME_PER_SEC / 1000000000,
	VRATE_MIN_PPM = 10000,
	VRATE_MAX_PPM = 100000000,
	VRATE_MIN = VTIME_PER_USEC * VRATE_MIN_PPM / 1000000,
	VRATE_CLAMP_ADJ_PCT = 4,
	AUTOP_CYCLE_NSEC = 10ULL * 1000000000,
	MILLION = 1000000,
	MIN_PERIOD = 1000,
	MAX_PERIOD = 1000000,
	MARGIN_MIN_PCT = 10,
	MARGIN_LOW_PCT = 20,
	MARGIN_TARGET_PCT = 50,
	TIMER_SLACK_PCT = 1,
	IOC_PAGE_SHIFT = 12,
	IOC_PAGE_SIZE = 1 << IOC_PAGE_SHIFT,
	IOC_SECT_TO_PAGE_SHIFT = IOC_PAGE_SHIFT - 9,
	LCOEF_RANDIO_PAGES = 4096,
	WEIGHT_ONE = 1 << 16,
	CGROUP_WEIGHT_MIN = 1,
	CGROUP_WEIGHT_DFL = 100,
	CGROUP_WEIGHT_MAX = 10000,
	INUSE_ADJ_STEP_PCT = 25,
	MIN_DELAY_THR_PCT = 500,
	MAX_DELAY_THR_PCT = 25000,
	MIN_DELAY = 250,
	MAX_DELAY = 250 * 1000,
	RQ_WAIT_BUSY_PCT = 5,
	UNBUSY_THR_PCT = 75,
	MAX_LAGGING_PERIODS = 10,
	DFGV_USAGE_PCT = 50,
	DFGV_PERIOD = 100 * 1000,
};

enum { QOS_RPPM, QOS_RLAT, QOS_WPPM, QOS_WLAT, QOS_MIN, QOS_MAX, NR_QOS_PARAMS };
enum {
	I_LCOEF_RBPS,
	I_LCOEF_RSEQIOPS,
	I_LCOEF_RRANDIOPS,
	I_LCOEF_WBPS,
	I_LCOEF_WSEQIOPS,
	I_LCOEF_WRANDIOPS,
	NR_I_LCOEFS
};
enum { LCOEF_RPAGE, LCOEF_RSEQIO, LCOEF_RRANDIO, LCOEF_WPAGE, LCOEF_WSEQIO, LCOEF_WRANDIO, NR_LCOEFS };
enum { AUTOP_INVALID, AUTOP_HDD, AUTOP_SSD_QD1, AUTOP_SSD_DFL, AUTOP_SSD_FAST };
enum ioc_running { IOC_IDLE, IOC_RUNNING, IOC_STOP };

struct ioc_params {
	u32 qos[NR_QOS_PARAMS];
	u64 i_lcoefs[NR_I_LCOEFS];
	u64 lcoefs[NR_LCOEFS];
	u32 too_fast_vrate_pct;
	u32 too_slow_vrate_pct;
};

struct ioc_margins {
	s64 min, low, target;
};

struct ioc_missed {
	u32 nr_met, nr_missed, last_met, last_missed;
};

struct ioc_pcpu_stat {
	struct ioc_missed missed[2];
	u64 rq_wait_ns;
	u64 last_rq_wait_ns;
};

struct ioc {
	struct rq_qos rqos;
	bool enabled;
	struct ioc_params params;
	struct ioc_margins margins;
	u32 period_us;
	u32 timer_slack_ns;
	u64 vrate_min, vrate_max;
	spinlock_t lock;
	struct timer_list timer;
	struct list_head active_iocgs;
	struct ioc_pcpu_stat *pcpu_stat;
	enum ioc_running running;
	atomic64_t vtime_rate;
	u64 vtime_base_rate;
	s64 vtime_err;
	seqcount_t period_seqcount;
	u64 period_at;
	u64 period_at_vtime;
	atomic64_t cur_period;
	int busy_level;
	bool weights_updated;
	atomic_t hweight_gen;
	u64 dfgv_period_at, dfgv_period_rem, dfgv_usage_us_sum;
	u64 autop_too_fast_at, autop_too_slow_at;
	int autop_idx;
	bool user_qos_params : 1;
	bool user_cost_model : 1;
};

struct iocg_stat {
	u64 usage_us, wait_us, indebt_us, indelay_us;
};

struct ioc_gq {
	struct blkg_policy_data pd;
	struct ioc *ioc;
	u32 cfg_weight, weight, active, inuse, last_inuse;
	s64 saved_margin;
	sector_t cursor;
	atomic64_t vtime;
	atomic64_t done_vtime;
	u64 abs_vdebt;
	u64 delay, delay_at;
	atomic64_t active_period;
	struct list_head active_list;
	u64 child_active_sum, child_inuse_sum, child_adjusted_sum;
	int hweight_gen;
	u32 hweight_active, hweight_inuse, hweight_donating, hweight_after_donation;
	struct list_head walk_list;
	struct list_head surplus_list;
	struct wait_queue_head waitq;
	struct hrtimer waitq_timer;
	u64 activated_at;
	// Absolute cost charged (one counter: one CPU on this build).
	atomic64_t abs_vusage;
	struct iocg_stat local_stat, desc_stat, last_stat;
	u64 last_stat_abs_vusage;
	u64 usage_delta_us;
	u64 wait_since, indebt_since, indelay_since;
	int level;
	struct ioc_gq *ancestors[];
};

struct ioc_cgrp {
	struct blkcg_policy_data cpd;
	unsigned int dfl_weight;
};

// A bio waiting for budget, on its submitter's stack.
struct iocg_wait {
	struct wait_queue_entry wait;
	struct bio *bio;
	u64 abs_cost;
	bool committed;
};

struct iocg_wake_ctx {
	struct ioc_gq *iocg;
	u32 hw_inuse;
	s64 vbudget;
};

struct ioc_now {
	u64 now_ns;
	u64 now;
	u64 vnow;
	u64 vrate;
};

__BEGIN_DECLS
extern struct blkcg_policy blkcg_policy_iocost;

int ioc_init(void);
void ioc_exit(void);
int blk_iocost_init(struct request_queue *q);
struct ioc *q_to_ioc(struct request_queue *q);
bool ioc_refresh_params(struct ioc *ioc, bool force);
void ioc_now(struct ioc *ioc, struct ioc_now *now);
void ioc_start_period(struct ioc *ioc, struct ioc_now *now);
u64 calc_vtime_cost_builtin(struct bio *bio, struct ioc_gq *iocg, bool is_merge);
u64 abs_cost_to_cost(u64 abs_cost, u32 hw_inuse);
void weight_updated(struct ioc_gq *iocg, struct ioc_now *now);
void propagate_weights(struct ioc_gq *iocg, u32 active, u32 inuse, bool save, struct ioc_now *now);
void __propagate_weights(struct ioc_gq *iocg, u32 active, u32 inuse, bool save, struct ioc_now *now);
void commit_weights(struct ioc *ioc);
void current_hweight(struct ioc_gq *iocg, u32 *hw_activep, u32 *hw_inusep);
u32 current_hweight_max(struct ioc_gq *iocg);
bool iocg_activate(struct ioc_gq *iocg, struct ioc_now *now);
bool iocg_is_idle(struct ioc_gq *iocg);
void iocg_kick_waitq(struct ioc_gq *iocg, bool pay_debt, struct ioc_now *now);
bool iocg_kick_delay(struct ioc_gq *iocg, struct ioc_now *now);
void iocg_incur_debt(struct ioc_gq *iocg, u64 abs_cost, struct ioc_now *now);
void ioc_timer_fn(struct timer_list *timer);
int iocg_wake_fn(struct wait_queue_entry *wq_entry, unsigned int mode, int flags, void *key);
__END_DECLS

inline struct ioc_gq *pd_to_iocg(struct blkg_policy_data *pd)
{
	return pd ? container_of(pd, struct ioc_gq, pd) : nullptr;
}

inline struct ioc_gq *blkg_to_iocg(struct blkcg_gq *blkg)
{
	return pd_to_iocg(blkg_to_pd(blkg, &blkcg_policy_iocost));
}

inline u64 cost_to_abs_cost(u64 cost, u32 hw_inuse)
{
	return (cost * hw_inuse + WEIGHT_ONE - 1) >> 16;
}
