// Writeback throttling: a QoS policy that admits buffered writes and
// discards against limits derived from a stepped depth, and moves the
// step by the read latencies each statistics window saw.
#include <ovrin/blk-wbt.h>
#include <ovrin/blk-mq-debugfs.h>
#include <ovrin/seq_file.h>
#include <ovrin/backing-dev.h>
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/math64.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/timekeeping.h>
#include <ovrin/trace_wbt.h>
#include <ovrin/uio.h>

#include "blk.h"

static inline bool current_is_kswapd(void)
{
	return current->flags & PF_KSWAPD;
}

static inline void wbt_clear_state(struct request *rq)
{
	rq->wbt_flags = 0;
}

static inline enum wbt_flags wbt_flags(struct request *rq)
{
	return static_cast<enum wbt_flags>(rq->wbt_flags);
}

static inline bool wbt_is_tracked(struct request *rq)
{
	return rq->wbt_flags & WBT_TRACKED;
}

static inline bool wbt_is_read(struct request *rq)
{
	return rq->wbt_flags & WBT_READ;
}

static inline bool rwb_enabled(struct rq_wb *rwb)
{
	return rwb && rwb->enable_state != WBT_STATE_OFF_DEFAULT && rwb->wb_normal != 0;
}

static void wb_timestamp(struct rq_wb *rwb, unsigned long *var)
{
	if (rwb_enabled(rwb)) {
		const unsigned long cur = jiffies;
		if (cur != *var)
			*var = cur;
	}
}

// A writer slept in dirty-page balancing within the last second.
static bool wb_recent_wait(struct rq_wb *rwb)
{
	struct bdi_writeback *wb = &rwb->rqos.q->backing_dev_info->wb;
	return time_before(jiffies, wb->dirty_sleep + HZ);
}

static inline struct rq_wait *get_rq_wait(struct rq_wb *rwb, enum wbt_flags wb_acct)
{
	if (wb_acct & WBT_KSWAPD)
		return &rwb->rq_wait[WBT_RWQ_KSWAPD];
	if (wb_acct & WBT_DISCARD)
		return &rwb->rq_wait[WBT_RWQ_DISCARD];
	return &rwb->rq_wait[WBT_RWQ_BG];
}

static void rwb_wake_all(struct rq_wb *rwb)
{
	for (int i = 0; i < WBT_NUM_RWQ; i++) {
		struct rq_wait *rqw = &rwb->rq_wait[i];
		if (waitqueue_active(&rqw->wait))
			wake_up_all(&rqw->wait);
	}
}

static void wbt_rqw_done(struct rq_wb *rwb, struct rq_wait *rqw, enum wbt_flags wb_acct)
{
	int inflight = atomic_dec_return(&rqw->inflight);
	if (unlikely(!rwb_enabled(rwb))) {
		rwb_wake_all(rwb);
		return;
	}
	int limit;
	if (wb_acct & WBT_DISCARD)
		limit = int(rwb->wb_background);
	else if (rwb->wc && !wb_recent_wait(rwb))
		limit = 0;
	else
		limit = int(rwb->wb_normal);
	// Nothing to do while we are above the limit.
	if (inflight && inflight >= limit)
		return;
	if (waitqueue_active(&rqw->wait)) {
		int diff = limit - inflight;
		if (!inflight || unsigned(diff) >= rwb->wb_background / 2)
			wake_up_all(&rqw->wait);
	}
}

static void __wbt_done(struct rq_qos *rqos, enum wbt_flags wb_acct)
{
	if (!(wb_acct & WBT_TRACKED))
		return;
	struct rq_wb *rwb = RQWB(rqos);
	wbt_rqw_done(rwb, get_rq_wait(rwb, wb_acct), wb_acct);
}

static void wbt_done(struct rq_qos *rqos, struct request *rq)
{
	struct rq_wb *rwb = RQWB(rqos);
	if (!wbt_is_tracked(rq)) {
		if (rwb->sync_cookie == rq) {
			rwb->sync_issue = 0;
			rwb->sync_cookie = nullptr;
		}
		if (wbt_is_read(rq))
			wb_timestamp(rwb, &rwb->last_comp);
	} else {
		WARN_ON_ONCE(rq == rwb->sync_cookie);
		__wbt_done(rqos, wbt_flags(rq));
	}
	wbt_clear_state(rq);
}

static inline bool stat_sample_valid(struct blk_rq_stat *stat)
{
	return stat[READ].nr_samples >= 1 && stat[WRITE].nr_samples >= RWB_MIN_WRITE_SAMPLES;
}

static u64 rwb_sync_issue_lat(struct rq_wb *rwb)
{
	u64 issue = READ_ONCE(rwb->sync_issue);
	if (!issue || !rwb->sync_cookie)
		return 0;
	return ktime_get_ns() - issue;
}

static int latency_exceeded(struct rq_wb *rwb, struct blk_rq_stat *stat)
{
	struct backing_dev_info *bdi = rwb->rqos.q->backing_dev_info;
	struct rq_depth *rqd = &rwb->rq_depth;
	// A read still in flight past the window, or past the target while no
	// read completed, exceeds the target on its own.
	u64 thislat = rwb_sync_issue_lat(rwb);
	if (thislat > rwb->cur_win_nsec || (thislat > rwb->min_lat_nsec && !stat[READ].nr_samples)) {
		trace_wbt_lat(bdi, (unsigned long)thislat);
		return LAT_EXCEEDED;
	}
	if (!stat_sample_valid(stat)) {
		if (stat[WRITE].nr_samples || wb_recent_wait(rwb) || wbt_inflight(rwb))
			return LAT_UNKNOWN_WRITES;
		return LAT_UNKNOWN;
	}
	if (stat[READ].min > rwb->min_lat_nsec) {
		trace_wbt_lat(bdi, (unsigned long)stat[READ].min);
		trace_wbt_stat(bdi, stat);
		return LAT_EXCEEDED;
	}
	if (rqd->scale_step)
		trace_wbt_stat(bdi, stat);
	return LAT_OK;
}

static void rwb_trace_step(struct rq_wb *rwb, const char *msg)
{
	struct rq_depth *rqd = &rwb->rq_depth;
	trace_wbt_step(rwb->rqos.q->backing_dev_info, msg, rqd->scale_step, (unsigned long)rwb->cur_win_nsec,
		       rwb->wb_background, rwb->wb_normal, rqd->max_depth);
}

static void calc_wb_limits(struct rq_wb *rwb)
{
	if (rwb->min_lat_nsec == 0) {
		rwb->wb_normal = rwb->wb_background = 0;
	} else if (rwb->rq_depth.max_depth <= 2) {
		rwb->wb_normal = rwb->rq_depth.max_depth;
		rwb->wb_background = 1;
	} else {
		rwb->wb_normal = (rwb->rq_depth.max_depth + 1) / 2;
		rwb->wb_background = (rwb->rq_depth.max_depth + 3) / 4;
	}
}

static void scale_up(struct rq_wb *rwb)
{
	if (!rq_depth_scale_up(&rwb->rq_depth))
		return;
	calc_wb_limits(rwb);
	rwb->unknown_cnt = 0;
	rwb_wake_all(rwb);
	rwb_trace_step(rwb, "scale up");
}

static void scale_down(struct rq_wb *rwb, bool hard_throttle)
{
	if (!rq_depth_scale_down(&rwb->rq_depth, hard_throttle))
		return;
	calc_wb_limits(rwb);
	rwb->unknown_cnt = 0;
	rwb_trace_step(rwb, "scale down");
}

static void rwb_arm_timer(struct rq_wb *rwb)
{
	struct rq_depth *rqd = &rwb->rq_depth;
	if (rqd->scale_step > 0) {
		// The window shrinks with the square root of the step, so that
		// a throttled device is looked at more often.
		rwb->cur_win_nsec =
			div_u64(rwb->win_nsec << 4, u32(int_sqrt((unsigned long)((rqd->scale_step + 1) << 8))));
	} else {
		rwb->cur_win_nsec = rwb->win_nsec;
	}
	blk_stat_activate_nsecs(rwb->cb, rwb->cur_win_nsec);
}

static void wb_timer_fn(struct blk_stat_callback *cb)
{
	auto *rwb = static_cast<struct rq_wb *>(cb->data);
	struct rq_depth *rqd = &rwb->rq_depth;
	unsigned int inflight = wbt_inflight(rwb);
	int status = latency_exceeded(rwb, cb->stat);
	trace_wbt_timer(rwb->rqos.q->backing_dev_info, unsigned(status), rqd->scale_step, inflight);
	switch (status) {
	case LAT_EXCEEDED:
		scale_down(rwb, true);
		break;
	case LAT_OK:
	case LAT_UNKNOWN_WRITES:
		scale_up(rwb);
		break;
	case LAT_UNKNOWN:
		if (++rwb->unknown_cnt < RWB_UNKNOWN_BUMP)
			break;
		// Without a usable mix for a while, drift back to the default.
		if (rqd->scale_step > 0)
			scale_up(rwb);
		else if (rqd->scale_step < 0)
			scale_down(rwb, false);
		break;
	default:
		break;
	}
	// Re-arm while throttled or busy; else the next tracked bio arms it.
	if (rqd->scale_step || inflight)
		rwb_arm_timer(rwb);
}

static void wbt_update_limits_rwb(struct rq_wb *rwb)
{
	struct rq_depth *rqd = &rwb->rq_depth;
	rqd->scale_step = 0;
	rqd->scaled_max = false;
	rq_depth_calc_max_depth(rqd);
	calc_wb_limits(rwb);
	rwb_wake_all(rwb);
}

void wbt_update_limits(struct request_queue *q)
{
	struct rq_qos *rqos = wbt_rq_qos(q);
	if (rqos)
		wbt_update_limits_rwb(RQWB(rqos));
}

u64 wbt_get_min_lat(struct request_queue *q)
{
	struct rq_qos *rqos = wbt_rq_qos(q);
	return rqos ? RQWB(rqos)->min_lat_nsec : 0;
}

void wbt_set_min_lat(struct request_queue *q, u64 val)
{
	struct rq_qos *rqos = wbt_rq_qos(q);
	if (!rqos)
		return;
	RQWB(rqos)->min_lat_nsec = (unsigned long)val;
	RQWB(rqos)->enable_state = WBT_STATE_ON_MANUAL;
	wbt_update_limits_rwb(RQWB(rqos));
}

void wbt_set_write_cache(struct request_queue *q, bool write_cache_on)
{
	struct rq_qos *rqos = wbt_rq_qos(q);
	if (rqos)
		RQWB(rqos)->wc = write_cache_on;
}

static bool close_io(struct rq_wb *rwb)
{
	const unsigned long now = jiffies;
	return time_before(now, rwb->last_issue + HZ / 10) || time_before(now, rwb->last_comp + HZ / 10);
}

#define REQ_HIPRIO (REQ_SYNC | REQ_META | REQ_PRIO)

static inline unsigned int get_limit(struct rq_wb *rwb, unsigned long rw)
{
	// Disabled: admit all; completions still count down.
	if (!rwb_enabled(rwb))
		return UINT_MAX;
	if ((rw & REQ_OP_MASK) == REQ_OP_DISCARD)
		return rwb->wb_background;
	// Sync and metadata writes, a writer waiting on dirty pages and
	// kswapd get the full depth; background work, or any write while
	// other I/O goes on, the background limit.
	if ((rw & REQ_HIPRIO) || wb_recent_wait(rwb) || current_is_kswapd())
		return rwb->rq_depth.max_depth;
	if ((rw & REQ_BACKGROUND) || close_io(rwb))
		return rwb->wb_background;
	return rwb->wb_normal;
}

namespace {

struct wbt_wait_data {
	struct rq_wb *rwb;
	enum wbt_flags wb_acct;
	unsigned long rw;
};

} // namespace

static bool wbt_inflight_cb(struct rq_wait *rqw, void *private_data)
{
	auto *data = static_cast<struct wbt_wait_data *>(private_data);
	return rq_wait_inc_below(rqw, get_limit(data->rwb, data->rw));
}

static __cold void wbt_cleanup_cb(struct rq_wait *rqw, void *private_data)
{
	auto *data = static_cast<struct wbt_wait_data *>(private_data);
	wbt_rqw_done(data->rwb, rqw, data->wb_acct);
}

static enum wbt_flags bio_to_wbt_flags(struct rq_wb *rwb, struct bio *bio)
{
	int flags = 0;
	if (!rwb_enabled(rwb))
		return static_cast<enum wbt_flags>(0);
	switch (bio_op(bio)) {
	case REQ_OP_READ:
		flags = WBT_READ;
		break;
	case REQ_OP_WRITE:
		// Sync writes that say no more are coming are not held back.
		if ((bio->bi_opf & (REQ_SYNC | REQ_IDLE)) == (REQ_SYNC | REQ_IDLE))
			break;
		flags = WBT_TRACKED;
		if (current_is_kswapd())
			flags |= WBT_KSWAPD;
		break;
	case REQ_OP_DISCARD:
		flags = WBT_TRACKED | WBT_DISCARD;
		if (current_is_kswapd())
			flags |= WBT_KSWAPD;
		break;
	default:
		break;
	}
	return static_cast<enum wbt_flags>(flags);
}

static __cold void wbt_cleanup(struct rq_qos *rqos, struct bio *bio)
{
	struct rq_wb *rwb = RQWB(rqos);
	__wbt_done(rqos, bio_to_wbt_flags(rwb, bio));
}

static void wbt_wait(struct rq_qos *rqos, struct bio *bio)
{
	struct rq_wb *rwb = RQWB(rqos);
	enum wbt_flags flags = bio_to_wbt_flags(rwb, bio);
	if (!(flags & WBT_TRACKED)) {
		if (flags & WBT_READ)
			wb_timestamp(rwb, &rwb->last_issue);
		return;
	}
	struct wbt_wait_data data = {.rwb = rwb, .wb_acct = flags, .rw = bio->bi_opf};
	rq_qos_wait(get_rq_wait(rwb, flags), &data, wbt_inflight_cb, wbt_cleanup_cb);
	if (!blk_stat_is_active(rwb->cb))
		rwb_arm_timer(rwb);
}

static void wbt_track(struct rq_qos *rqos, struct request *rq, struct bio *bio)
{
	struct rq_wb *rwb = RQWB(rqos);
	rq->wbt_flags = static_cast<unsigned short>(rq->wbt_flags | bio_to_wbt_flags(rwb, bio));
}

static void wbt_issue(struct rq_qos *rqos, struct request *rq)
{
	struct rq_wb *rwb = RQWB(rqos);
	if (!rwb_enabled(rwb))
		return;
	// Track one read in flight to catch one that takes too long.
	if (wbt_is_read(rq) && !rwb->sync_issue) {
		rwb->sync_cookie = rq;
		rwb->sync_issue = rq->io_start_time_ns;
	}
}

static void wbt_requeue(struct rq_qos *rqos, struct request *rq)
{
	struct rq_wb *rwb = RQWB(rqos);
	if (!rwb_enabled(rwb))
		return;
	if (rq == rwb->sync_cookie) {
		rwb->sync_issue = 0;
		rwb->sync_cookie = nullptr;
	}
}

static void wbt_queue_depth_changed(struct rq_qos *rqos)
{
	struct request_queue *q = rqos->q;
	RQWB(rqos)->rq_depth.queue_depth = q->queue_depth ? q->queue_depth : unsigned(q->nr_requests);
	wbt_update_limits_rwb(RQWB(rqos));
}

static void wbt_exit(struct rq_qos *rqos)
{
	struct rq_wb *rwb = RQWB(rqos);
	blk_stat_remove_callback(rqos->q, rwb->cb);
	blk_stat_free_callback(rwb->cb);
	kfree(rwb);
}

// A scheduler that throttles writes itself turns the default off.
void wbt_disable_default(struct request_queue *q)
{
	struct rq_qos *rqos = wbt_rq_qos(q);
	if (!rqos)
		return;
	struct rq_wb *rwb = RQWB(rqos);
	if (rwb->enable_state == WBT_STATE_ON_DEFAULT) {
		blk_stat_deactivate(rwb->cb);
		rwb->enable_state = WBT_STATE_OFF_DEFAULT;
	}
}
EXPORT_SYMBOL_GPL(wbt_disable_default);

void wbt_enable_default(struct request_queue *q)
{
	struct rq_qos *rqos = wbt_rq_qos(q);
	if (rqos) {
		if (RQWB(rqos)->enable_state == WBT_STATE_OFF_DEFAULT)
			RQWB(rqos)->enable_state = WBT_STATE_ON_DEFAULT;
		return;
	}
	if (!blk_queue_flag(q, QUEUE_FLAG_REGISTERED))
		return;
	if (q->mq_ops)
		wbt_init(q);
}
EXPORT_SYMBOL_GPL(wbt_enable_default);

u64 wbt_default_latency_nsec(struct request_queue *q)
{
	// Two milliseconds on a device that does not seek, 75 on a rotating
	// one.
	if (blk_queue_flag(q, QUEUE_FLAG_NONROT))
		return 2000000ULL;
	return 75000000ULL;
}

static int wbt_data_dir(const struct request *rq)
{
	const unsigned int op = req_op(rq);
	if (op == REQ_OP_READ)
		return READ;
	if (op & 1)
		return WRITE;
	// Neither read nor write: not counted.
	return -1;
}

static struct rq_wb *debugfs_rwb(void *data)
{
	return RQWB(static_cast<struct rq_qos *>(data));
}

static __cold int wbt_curr_win_nsec_show(void *data, struct seq_file *m)
{
	seq_printf(m, "%llu\n", debugfs_rwb(data)->cur_win_nsec);
	return 0;
}

static __cold int wbt_enabled_show(void *data, struct seq_file *m)
{
	seq_printf(m, "%d\n", debugfs_rwb(data)->enable_state);
	return 0;
}

static __cold int wbt_id_show(void *data, struct seq_file *m)
{
	seq_printf(m, "%u\n", unsigned(static_cast<struct rq_qos *>(data)->id));
	return 0;
}

static __cold int wbt_inflight_show(void *data, struct seq_file *m)
{
	struct rq_wb *rwb = debugfs_rwb(data);
	for (int i = 0; i < WBT_NUM_RWQ; i++)
		seq_printf(m, "%d: inflight %d\n", i, atomic_read(&rwb->rq_wait[i].inflight));
	return 0;
}

static __cold int wbt_min_lat_nsec_show(void *data, struct seq_file *m)
{
	seq_printf(m, "%lu\n", debugfs_rwb(data)->min_lat_nsec);
	return 0;
}

static __cold int wbt_unknown_cnt_show(void *data, struct seq_file *m)
{
	seq_printf(m, "%u\n", debugfs_rwb(data)->unknown_cnt);
	return 0;
}

static __cold int wbt_normal_show(void *data, struct seq_file *m)
{
	seq_printf(m, "%u\n", debugfs_rwb(data)->wb_normal);
	return 0;
}

static __cold int wbt_background_show(void *data, struct seq_file *m)
{
	seq_printf(m, "%u\n", debugfs_rwb(data)->wb_background);
	return 0;
}

constexpr struct blk_mq_debugfs_attr wbt_debugfs_attrs[] = {
	{.name = "curr_win_nsec", .mode = 0400, .show = wbt_curr_win_nsec_show},
	{.name = "enabled", .mode = 0400, .show = wbt_enabled_show},
	{.name = "id", .mode = 0400, .show = wbt_id_show},
	{.name = "inflight", .mode = 0400, .show = wbt_inflight_show},
	{.name = "min_lat_nsec", .mode = 0400, .show = wbt_min_lat_nsec_show},
	{.name = "unknown_cnt", .mode = 0400, .show = wbt_unknown_cnt_show},
	{.name = "wb_normal", .mode = 0400, .show = wbt_normal_show},
	{.name = "wb_background", .mode = 0400, .show = wbt_background_show},
	{},
};

constexpr struct rq_qos_ops wbt_rqos_ops = {
	.throttle = wbt_wait,
	.track = wbt_track,
	.merge = nullptr,
	.issue = wbt_issue,
	.requeue = wbt_requeue,
	.done = wbt_done,
	.done_bio = nullptr,
	.cleanup = wbt_cleanup,
	.queue_depth_changed = wbt_queue_depth_changed,
	.exit = wbt_exit,
	.debugfs_attrs = wbt_debugfs_attrs,
};

int wbt_init(struct request_queue *q)
{
	auto *rwb = static_cast<struct rq_wb *>(kzalloc(sizeof(struct rq_wb), GFP_KERNEL));
	if (!rwb)
		return -ENOMEM;
	rwb->cb = blk_stat_alloc_callback(wb_timer_fn, wbt_data_dir, 2, rwb);
	if (!rwb->cb) {
		kfree(rwb);
		return -ENOMEM;
	}
	for (int i = 0; i < WBT_NUM_RWQ; i++)
		rq_wait_init(&rwb->rq_wait[i]);
	rwb->rqos.id = RQ_QOS_WBT;
	rwb->rqos.ops = &wbt_rqos_ops;
	rwb->rqos.q = q;
	rwb->last_comp = rwb->last_issue = jiffies;
	rwb->win_nsec = RWB_WINDOW_NSEC;
	rwb->enable_state = WBT_STATE_ON_DEFAULT;
	rwb->wc = blk_queue_flag(q, QUEUE_FLAG_WC);
	rwb->rq_depth.default_depth = RWB_DEF_DEPTH;
	rwb->min_lat_nsec = (unsigned long)wbt_default_latency_nsec(q);
	wbt_queue_depth_changed(&rwb->rqos);
	rq_qos_add(q, &rwb->rqos);
	blk_stat_add_callback(q, rwb->cb);
	return 0;
}
