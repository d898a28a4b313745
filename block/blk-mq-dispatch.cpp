// From the submitter to the driver: bios turned into requests (or merged),
// plugged, inserted or issued at once; hardware-queue runs that hand the
// software queues' requests to queue_rq with budgets, driver tags, the
// resource back-off and the busy average; and polling for completions.
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/hrtimer.h>
#include <ovrin/jiffies.h>
#include <ovrin/list_sort.h>
#include <ovrin/lock_held.h>
#include <ovrin/log2.h>
#include <ovrin/preempt.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/trace_block.h>

#include "blk.h"

// The polling statistics' bucket of a request: its direction plus twice
// the order of its size, the largest ones together in the last two.
int blk_mq_poll_stats_bkt(const struct request *rq)
{
	if (!rq->stats_sectors)
		return -1;
	int ddir = int(rq->cmd_flags & 1);
	int bucket = ddir + 2 * ilog2(rq->stats_sectors);
	if (bucket >= BLK_MQ_POLL_STATS_BKTS)
		return ddir + BLK_MQ_POLL_STATS_BKTS - 2;
	return bucket;
}

// A window's buckets that saw requests replace the queue's figures.
void blk_mq_poll_stats_fn(struct blk_stat_callback *cb)
{
	auto *q = static_cast<struct request_queue *>(cb->data);
	for (int bucket = 0; bucket < BLK_MQ_POLL_STATS_BKTS; bucket++) {
		if (cb->stat[bucket].nr_samples)
			q->poll_stat[bucket] = cb->stat[bucket];
	}
}

namespace {

// The dispatch guard that quiescing waits for.
struct [[nodiscard]] dispatch_guard {
	explicit dispatch_guard(struct blk_mq_hw_ctx *hctx) : hctx_(hctx)
	{
		if (hctx_->flags & BLK_MQ_F_BLOCKING)
			idx_ = srcu_read_lock(hctx_->srcu);
		else
			rcu_read_lock();
	}
	~dispatch_guard()
	{
		if (hctx_->flags & BLK_MQ_F_BLOCKING)
			srcu_read_unlock(hctx_->srcu, idx_);
		else
			rcu_read_unlock();
	}
	dispatch_guard(const dispatch_guard &) = delete;
	dispatch_guard &operator=(const dispatch_guard &) = delete;

private:
	struct blk_mq_hw_ctx *hctx_;
	int idx_ = 0;
};

blk_qc_t request_to_qc_t(struct blk_mq_hw_ctx *hctx, struct request *rq)
{
	if (rq->tag != int(BLK_MQ_NO_TAG))
		return unsigned(rq->tag) | (hctx->queue_num << 16);
	return unsigned(rq->internal_tag) | (hctx->queue_num << 16) | (1U << 31);
}

void blk_mq_update_dispatch_busy(struct blk_mq_hw_ctx *hctx, bool busy)
{
	unsigned int ewma = hctx->dispatch_busy;
	if (!ewma && !busy)
		return;
	ewma *= 7;
	if (busy)
		ewma += 16;
	ewma /= 8;
	hctx->dispatch_busy = ewma;
}

unsigned int queued_to_index(unsigned int queued)
{
	if (!queued)
		return 0;
	unsigned int i = unsigned(fls(int(queued)));
	return i < BLK_MQ_MAX_DISPATCH_ORDER - 1 ? i : BLK_MQ_MAX_DISPATCH_ORDER - 1;
}

int blk_mq_hctx_next_cpu(struct blk_mq_hw_ctx *hctx)
{
	if (hctx->queue->nr_hw_queues == 1)
		return WORK_CPU_UNBOUND;
	if (--hctx->next_cpu_batch <= 0 || !cpu_online(unsigned(hctx->next_cpu))) {
		// One processor: the next online one of the mask is the first.
		if (!cpumask_test_cpu(0, &hctx->cpumask))
			return WORK_CPU_UNBOUND;
		hctx->next_cpu = 0;
		hctx->next_cpu_batch = BLK_MQ_CPU_WORK_BATCH;
	}
	return hctx->next_cpu;
}

void __blk_mq_run_hw_queue(struct blk_mq_hw_ctx *hctx)
{
	if (!cpumask_test_cpu(0, &hctx->cpumask) && cpu_online(unsigned(hctx->next_cpu))) {
		pr_warn("run queue from wrong CPU %d, hctx %s\n", 0,
			cpumask_empty(&hctx->cpumask) ? "inactive" : "active");
		dump_stack();
	}
	WARN_ON_ONCE(in_interrupt());
	if (hctx->flags & BLK_MQ_F_BLOCKING)
		cond_resched();
	dispatch_guard guard(hctx);
	blk_mq_sched_dispatch_requests(hctx);
}

void __blk_mq_delay_run_hw_queue(struct blk_mq_hw_ctx *hctx, bool async, unsigned long msecs)
{
	if (unlikely(blk_mq_hctx_stopped(hctx)))
		return;
	if (!async && !(hctx->flags & BLK_MQ_F_BLOCKING) && cpumask_test_cpu(0, &hctx->cpumask)) {
		__blk_mq_run_hw_queue(hctx);
		return;
	}
	kblockd_mod_delayed_work_on(blk_mq_hctx_next_cpu(hctx), &hctx->run_work, msecs_to_jiffies(unsigned(msecs)));
}

// No driver tag: arrange to be run again when one is freed, and try once
// more.
bool blk_mq_mark_tag_wait(struct blk_mq_hw_ctx *hctx, struct request *rq)
{
	if (!(hctx->flags & BLK_MQ_F_TAG_QUEUE_SHARED)) {
		blk_mq_sched_mark_restart_hctx(hctx);
		return blk_mq_get_driver_tag(rq);
	}
	struct wait_queue_entry *wait = &hctx->dispatch_wait;
	if (!list_empty_careful(&wait->entry))
		return false;
	struct sbitmap_queue *sbq = hctx->tags->bitmap_tags;
	struct wait_queue_head *wq = &sbq_wait_ptr(sbq, &hctx->wait_index)->wait;
	ovrin::spin_lock_irqsave_guard wq_guard(wq->lock);
	ovrin::spin_lock_guard guard(hctx->dispatch_wait_lock);
	if (!list_empty(&wait->entry))
		return false;
	atomic_inc(&sbq->ws_active);
	wait->flags &= ~WQ_FLAG_EXCLUSIVE;
	__add_wait_queue(wq, wait);
	// A tag freed before the entry was queued woke nobody.
	if (!blk_mq_get_driver_tag(rq))
		return false;
	list_del_init(&wait->entry);
	atomic_dec(&sbq->ws_active);
	return true;
}

enum prep_dispatch {
	PREP_DISPATCH_OK,
	PREP_DISPATCH_NO_TAG,
	PREP_DISPATCH_NO_BUDGET,
};

enum prep_dispatch blk_mq_prep_dispatch_rq(struct request *rq, bool need_budget)
{
	struct blk_mq_hw_ctx *hctx = rq->mq_hctx;
	if (need_budget && !blk_mq_get_dispatch_budget(rq->q)) {
		blk_mq_put_driver_tag(rq);
		return PREP_DISPATCH_NO_BUDGET;
	}
	if (!blk_mq_get_driver_tag(rq) && !blk_mq_mark_tag_wait(hctx, rq)) {
		if (need_budget)
			blk_mq_put_dispatch_budget(rq->q);
		return PREP_DISPATCH_NO_TAG;
	}
	return PREP_DISPATCH_OK;
}

void blk_mq_handle_dev_resource(struct request *rq, struct list_head *list)
{
	struct request *next = list_first_entry_or_null(list, struct request, queuelist);
	// The next request may have been given a tag to compute "last".
	if (next)
		blk_mq_put_driver_tag(next);
	list_add(&rq->queuelist, list);
	__blk_mq_requeue_request(rq);
}

blk_status_t __blk_mq_issue_directly(struct blk_mq_hw_ctx *hctx, struct request *rq, blk_qc_t *cookie, bool last)
{
	struct request_queue *q = rq->q;
	struct blk_mq_queue_data bd = {.rq = rq, .last = last};
	blk_qc_t new_cookie = request_to_qc_t(hctx, rq);
	blk_status_t ret = q->mq_ops->queue_rq(hctx, &bd);
	switch (ret) {
	case BLK_STATUS_OK:
		blk_mq_update_dispatch_busy(hctx, false);
		*cookie = new_cookie;
		break;
	case BLK_STATUS_RESOURCE:
	case BLK_STATUS_DEV_RESOURCE:
		blk_mq_update_dispatch_busy(hctx, true);
		__blk_mq_requeue_request(rq);
		break;
	default:
		blk_mq_update_dispatch_busy(hctx, false);
		*cookie = BLK_QC_T_NONE;
		break;
	}
	return ret;
}

blk_status_t __blk_mq_try_issue_directly(struct blk_mq_hw_ctx *hctx, struct request *rq, blk_qc_t *cookie,
					 bool bypass_insert, bool last)
{
	struct request_queue *q = rq->q;
	bool run_queue = true;
	// A stopped or quiesced queue is not run from here: whoever stopped
	// it runs it again.
	if (blk_mq_hctx_stopped(hctx) || blk_queue_quiesced(q)) {
		run_queue = false;
		bypass_insert = false;
		goto insert;
	}
	if (q->elevator && !bypass_insert)
		goto insert;
	if (!blk_mq_get_dispatch_budget(q))
		goto insert;
	if (!blk_mq_get_driver_tag(rq)) {
		blk_mq_put_dispatch_budget(q);
		goto insert;
	}
	return __blk_mq_issue_directly(hctx, rq, cookie, last);
insert:
	if (bypass_insert)
		return BLK_STATUS_RESOURCE;
	blk_mq_sched_insert_request(rq, false, run_queue, false);
	return BLK_STATUS_OK;
}

bool is_resource(blk_status_t ret)
{
	return ret == BLK_STATUS_RESOURCE || ret == BLK_STATUS_DEV_RESOURCE;
}

void blk_add_rq_to_plug(struct blk_plug *plug, struct request *rq)
{
	list_add_tail(&rq->queuelist, &plug->mq_list);
	plug->rq_count++;
	if (!plug->multiple_queues && !list_is_singular(&plug->mq_list)) {
		struct request *first = list_first_entry(&plug->mq_list, struct request, queuelist);
		if (first->q != rq->q)
			plug->multiple_queues = true;
	}
}

int plug_rq_cmp(void *, const struct list_head *a, const struct list_head *b)
{
	struct request *rqa = container_of(a, struct request, queuelist);
	struct request *rqb = container_of(b, struct request, queuelist);
	if (rqa->mq_ctx != rqb->mq_ctx)
		return rqa->mq_ctx > rqb->mq_ctx;
	if (rqa->mq_hctx != rqb->mq_hctx)
		return rqa->mq_hctx > rqb->mq_hctx;
	return blk_rq_pos(rqa) > blk_rq_pos(rqb);
}

void blk_mq_bio_to_request(struct request *rq, struct bio *bio, unsigned int nr_segs)
{
	if (bio->bi_opf & REQ_RAHEAD)
		rq->cmd_flags |= REQ_FAILFAST_MASK;
	rq->__sector = bio->bi_iter.bi_sector;
	rq->write_hint = bio->bi_write_hint;
	rq->nr_phys_segments = static_cast<unsigned short>(nr_segs);
	rq->__data_len = bio->bi_iter.bi_size;
	rq->bio = rq->biotail = bio;
	if (unlikely(bio_integrity(bio)))
		rq->nr_integrity_segments = static_cast<unsigned short>(blk_rq_count_integrity_sg(rq->q, bio));
	rq->ioprio = bio->bi_ioprio;
	if (bio->bi_disk)
		rq->rq_disk = bio->bi_disk;
	blk_account_io_start(rq);
}

bool blk_mq_sched_bio_merge(struct request_queue *q, struct bio *bio, unsigned int nr_segs)
{
	if (blk_queue_flag(q, QUEUE_FLAG_NOMERGES) || !bio_mergeable(bio))
		return false;
	return __blk_mq_sched_bio_merge(q, bio, nr_segs);
}

// The hybrid step of polling: sleep half the expected service time
// before spinning on the driver.  True when the task slept.
bool blk_mq_poll_hybrid(struct request_queue *q, struct blk_mq_hw_ctx *hctx, blk_qc_t cookie)
{
	if (q->poll_nsec == BLK_MQ_POLL_CLASSIC)
		return false;
	// Scheduler tags never record their requests.
	if (cookie & (1U << 31))
		return false;
	struct request *rq = blk_mq_tag_to_rq(hctx->tags, cookie & 0xffff);
	if (!rq || (rq->rq_flags & RQF_MQ_POLL_SLEPT))
		return false;
	unsigned int nsecs;
	if (q->poll_nsec > 0) {
		nsecs = unsigned(q->poll_nsec);
	} else {
		if (!blk_queue_flag_test_and_set(QUEUE_FLAG_POLL_STATS, q)) {
			blk_stat_add_callback(q, q->poll_cb);
			return false;
		}
		int bucket = blk_mq_poll_stats_bkt(rq);
		if (bucket < 0 || !q->poll_stat[bucket].nr_samples)
			return false;
		nsecs = unsigned((q->poll_stat[bucket].mean + 1) / 2);
	}
	if (!nsecs)
		return false;
	rq->rq_flags |= RQF_MQ_POLL_SLEPT;
	struct hrtimer_sleeper hs;
	enum hrtimer_mode mode = HRTIMER_MODE_REL;
	ktime_t kt = ktime_t(nsecs);
	hrtimer_init_sleeper(&hs, CLOCK_MONOTONIC, mode);
	hrtimer_set_expires(&hs.timer, kt);
	do {
		if (blk_mq_rq_state(rq) == MQ_RQ_COMPLETE)
			break;
		set_current_state(TASK_UNINTERRUPTIBLE);
		hrtimer_sleeper_start_expires(&hs, mode);
		if (hs.task)
			io_schedule();
		hrtimer_cancel(&hs.timer);
		mode = HRTIMER_MODE_ABS;
	} while (hs.task && !signal_pending(current));
	__set_current_state(TASK_RUNNING);
	return true;
}

} // namespace

extern "C" {

int blk_mq_dispatch_wake(struct wait_queue_entry *wait, unsigned int, int, void *)
{
	struct blk_mq_hw_ctx *hctx = container_of(wait, struct blk_mq_hw_ctx, dispatch_wait);
	{
		ovrin::spin_lock_guard guard(hctx->dispatch_wait_lock);
		if (!list_empty(&wait->entry)) {
			list_del_init(&wait->entry);
			atomic_dec(&hctx->tags->bitmap_tags->ws_active);
		}
	}
	blk_mq_run_hw_queue(hctx, true);
	return 1;
}

bool blk_mq_hctx_stopped(struct blk_mq_hw_ctx *hctx)
{
	return test_bit(BLK_MQ_S_STOPPED, &hctx->state);
}

bool blk_mq_hctx_has_pending(struct blk_mq_hw_ctx *hctx)
{
	struct elevator_queue *e = hctx->queue->elevator;
	return !list_empty_careful(&hctx->dispatch) || sbitmap_any_bit_set(&hctx->ctx_map) ||
	       (e && e->type->ops.has_work && e->type->ops.has_work(hctx));
}

void blk_mq_run_hw_queue(struct blk_mq_hw_ctx *hctx, bool async)
{
	bool need_run;
	{
		dispatch_guard guard(hctx);
		need_run = !blk_queue_quiesced(hctx->queue) && blk_mq_hctx_has_pending(hctx);
	}
	if (need_run)
		__blk_mq_delay_run_hw_queue(hctx, async, 0);
}
EXPORT_SYMBOL(blk_mq_run_hw_queue);

void blk_mq_run_hw_queues(struct request_queue *q, bool async)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i) {
		if (!blk_mq_hctx_stopped(hctx))
			blk_mq_run_hw_queue(hctx, async);
	}
}
EXPORT_SYMBOL(blk_mq_run_hw_queues);

void blk_mq_delay_run_hw_queue(struct blk_mq_hw_ctx *hctx, unsigned long msecs)
{
	__blk_mq_delay_run_hw_queue(hctx, true, msecs);
}
EXPORT_SYMBOL(blk_mq_delay_run_hw_queue);

void blk_mq_delay_run_hw_queues(struct request_queue *q, unsigned long msecs)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i) {
		if (!blk_mq_hctx_stopped(hctx))
			blk_mq_delay_run_hw_queue(hctx, msecs);
	}
}
EXPORT_SYMBOL(blk_mq_delay_run_hw_queues);

bool blk_mq_queue_stopped(struct request_queue *q)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i) {
		if (blk_mq_hctx_stopped(hctx))
			return true;
	}
	return false;
}
EXPORT_SYMBOL(blk_mq_queue_stopped);

void blk_mq_stop_hw_queue(struct blk_mq_hw_ctx *hctx)
{
	cancel_delayed_work(&hctx->run_work);
	set_bit(BLK_MQ_S_STOPPED, &hctx->state);
}
EXPORT_SYMBOL(blk_mq_stop_hw_queue);

void blk_mq_stop_hw_queues(struct request_queue *q)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i)
		blk_mq_stop_hw_queue(hctx);
}
EXPORT_SYMBOL(blk_mq_stop_hw_queues);

void blk_mq_start_hw_queue(struct blk_mq_hw_ctx *hctx)
{
	clear_bit(BLK_MQ_S_STOPPED, &hctx->state);
	blk_mq_run_hw_queue(hctx, false);
}
EXPORT_SYMBOL(blk_mq_start_hw_queue);

void blk_mq_start_hw_queues(struct request_queue *q)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i)
		blk_mq_start_hw_queue(hctx);
}
EXPORT_SYMBOL(blk_mq_start_hw_queues);

void blk_mq_start_stopped_hw_queue(struct blk_mq_hw_ctx *hctx, bool async)
{
	if (!blk_mq_hctx_stopped(hctx))
		return;
	clear_bit(BLK_MQ_S_STOPPED, &hctx->state);
	blk_mq_run_hw_queue(hctx, async);
}
EXPORT_SYMBOL_GPL(blk_mq_start_stopped_hw_queue);

void blk_mq_start_stopped_hw_queues(struct request_queue *q, bool async)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i)
		blk_mq_start_stopped_hw_queue(hctx, async);
}
EXPORT_SYMBOL(blk_mq_start_stopped_hw_queues);

void blk_mq_run_work_fn(struct work_struct *work)
{
	struct blk_mq_hw_ctx *hctx = container_of(work, struct blk_mq_hw_ctx, run_work.work);
	if (blk_mq_hctx_stopped(hctx))
		return;
	__blk_mq_run_hw_queue(hctx);
}

void blk_mq_hctx_mark_pending(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *ctx)
{
	const unsigned int bit = ctx->index_hw[hctx->type];
	if (!sbitmap_test_bit(&hctx->ctx_map, bit))
		sbitmap_set_bit(&hctx->ctx_map, bit);
}

void __blk_mq_insert_request(struct blk_mq_hw_ctx *hctx, struct request *rq, bool at_head)
{
	struct blk_mq_ctx *ctx = rq->mq_ctx;
	lock_held(&ctx->lock);
	blk_mq_sched_request_inserted(rq);
	if (at_head)
		list_add(&rq->queuelist, &ctx->rq_lists[hctx->type]);
	else
		list_add_tail(&rq->queuelist, &ctx->rq_lists[hctx->type]);
	blk_mq_hctx_mark_pending(hctx, ctx);
}

void blk_mq_insert_requests(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *ctx, struct list_head *list)
{
	struct request *rq;
	list_for_each_entry(rq, list, queuelist) {
		BUG_ON(rq->mq_ctx != ctx);
		blk_mq_sched_request_inserted(rq);
	}
	ovrin::spin_lock_irqsave_guard guard(ctx->lock);
	list_splice_tail_init(list, &ctx->rq_lists[hctx->type]);
	blk_mq_hctx_mark_pending(hctx, ctx);
}

void blk_mq_request_bypass_insert(struct request *rq, bool at_head, bool run_queue)
{
	struct blk_mq_hw_ctx *hctx = rq->mq_hctx;
	{
		ovrin::spin_lock_irqsave_guard guard(hctx->lock);
		if (at_head)
			list_add(&rq->queuelist, &hctx->dispatch);
		else
			list_add_tail(&rq->queuelist, &hctx->dispatch);
	}
	if (run_queue)
		blk_mq_run_hw_queue(hctx, false);
}

void blk_mq_flush_busy_ctxs(struct blk_mq_hw_ctx *hctx, struct list_head *list)
{
	for (unsigned int bit = 0; bit < hctx->nr_ctx; bit++) {
		if (!sbitmap_test_bit(&hctx->ctx_map, bit))
			continue;
		struct blk_mq_ctx *ctx = hctx->ctxs[bit];
		ovrin::spin_lock_irqsave_guard guard(ctx->lock);
		list_splice_tail_init(&ctx->rq_lists[hctx->type], list);
		sbitmap_clear_bit(&hctx->ctx_map, bit);
	}
}
EXPORT_SYMBOL_GPL(blk_mq_flush_busy_ctxs);

struct request *blk_mq_dequeue_from_ctx(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *start)
{
	const unsigned int off = start ? start->index_hw[hctx->type] : 0;
	for (unsigned int n = 0; n < hctx->nr_ctx; n++) {
		unsigned int bit = (off + n) % hctx->nr_ctx;
		if (!sbitmap_test_bit(&hctx->ctx_map, bit))
			continue;
		struct blk_mq_ctx *ctx = hctx->ctxs[bit];
		struct list_head *list = &ctx->rq_lists[hctx->type];
		ovrin::spin_lock_irqsave_guard guard(ctx->lock);
		if (list_empty(list))
			continue;
		struct request *rq = list_first_entry(list, struct request, queuelist);
		list_del_init(&rq->queuelist);
		if (list_empty(list))
			sbitmap_clear_bit(&hctx->ctx_map, bit);
		return rq;
	}
	return nullptr;
}

bool blk_mq_dispatch_rq_list(struct blk_mq_hw_ctx *hctx, struct list_head *list, unsigned int nr_budgets)
{
	enum prep_dispatch prep = PREP_DISPATCH_OK;
	struct request_queue *q = hctx->queue;
	blk_status_t ret = BLK_STATUS_OK;
	LIST_HEAD(zone_list);
	bool needs_resource = false;
	unsigned int queued = 0, errors = 0;

	if (list_empty(list))
		return false;
	do {
		struct request *rq = list_first_entry(list, struct request, queuelist);
		WARN_ON_ONCE(hctx != rq->mq_hctx);
		prep = blk_mq_prep_dispatch_rq(rq, !nr_budgets);
		if (prep != PREP_DISPATCH_OK)
			break;
		list_del_init(&rq->queuelist);
		struct blk_mq_queue_data bd = {.rq = rq, .last = true};
		// The next request's tag is taken early: without one it cannot
		// follow in this run.
		if (!list_empty(list))
			bd.last = !blk_mq_get_driver_tag(list_first_entry(list, struct request, queuelist));
		if (nr_budgets)
			nr_budgets--;
		ret = q->mq_ops->queue_rq(hctx, &bd);
		switch (ret) {
		case BLK_STATUS_OK:
			queued++;
			break;
		case BLK_STATUS_RESOURCE:
			needs_resource = true;
			[[fallthrough]];
		case BLK_STATUS_DEV_RESOURCE:
			blk_mq_handle_dev_resource(rq, list);
			goto out;
		case BLK_STATUS_ZONE_RESOURCE:
			// Another zone may take the next request.
			__blk_mq_requeue_request(rq);
			list_add_tail(&rq->queuelist, &zone_list);
			needs_resource = true;
			break;
		default:
			errors++;
			blk_mq_end_request(rq, BLK_STATUS_IOERR);
		}
	} while (!list_empty(list));
out:
	list_splice_tail_init(&zone_list, list);
	hctx->dispatched[queued_to_index(queued)]++;
	// The driver was told more would come: it must start what it has.
	if ((!list_empty(list) || errors || needs_resource || ret == BLK_STATUS_DEV_RESOURCE) &&
	    q->mq_ops->commit_rqs && queued)
		q->mq_ops->commit_rqs(hctx);
	if (!list_empty(list)) {
		const bool no_tag = prep == PREP_DISPATCH_NO_TAG && (hctx->flags & BLK_MQ_F_TAG_QUEUE_SHARED);
		if (nr_budgets) {
			while (nr_budgets--)
				blk_mq_put_dispatch_budget(q);
		}
		{
			ovrin::spin_lock_irqsave_guard guard(hctx->lock);
			list_splice_tail_init(list, &hctx->dispatch);
		}
		// Pairs with the restart's clear-then-run: either it sees the
		// requests or we see the mark gone (one processor: the order
		// the compiler keeps is the order an interrupt sees).
		barrier();
		const bool needs_restart = test_bit(BLK_MQ_S_SCHED_RESTART, &hctx->state);
		if (prep == PREP_DISPATCH_NO_BUDGET)
			needs_resource = true;
		if (!needs_restart || (no_tag && list_empty_careful(&hctx->dispatch_wait.entry)))
			blk_mq_run_hw_queue(hctx, true);
		else if (needs_restart && needs_resource)
			blk_mq_delay_run_hw_queue(hctx, BLK_MQ_RESOURCE_DELAY);
		blk_mq_update_dispatch_busy(hctx, true);
		return false;
	}
	blk_mq_update_dispatch_busy(hctx, false);
	return (queued + errors) != 0;
}

void blk_mq_try_issue_directly(struct blk_mq_hw_ctx *hctx, struct request *rq, blk_qc_t *cookie)
{
	if (hctx->flags & BLK_MQ_F_BLOCKING)
		cond_resched();
	dispatch_guard guard(hctx);
	blk_status_t ret = __blk_mq_try_issue_directly(hctx, rq, cookie, false, true);
	if (is_resource(ret))
		blk_mq_request_bypass_insert(rq, false, true);
	else if (ret != BLK_STATUS_OK)
		blk_mq_end_request(rq, ret);
}

blk_status_t blk_mq_request_issue_directly(struct request *rq, bool last)
{
	struct blk_mq_hw_ctx *hctx = rq->mq_hctx;
	blk_qc_t unused = BLK_QC_T_NONE;
	dispatch_guard guard(hctx);
	return __blk_mq_try_issue_directly(hctx, rq, &unused, true, last);
}

void blk_mq_try_issue_list_directly(struct blk_mq_hw_ctx *hctx, struct list_head *list)
{
	unsigned int queued = 0, errors = 0;
	while (!list_empty(list)) {
		struct request *rq = list_first_entry(list, struct request, queuelist);
		list_del_init(&rq->queuelist);
		blk_status_t ret = blk_mq_request_issue_directly(rq, list_empty(list));
		if (ret == BLK_STATUS_OK) {
			queued++;
			continue;
		}
		errors++;
		if (is_resource(ret)) {
			blk_mq_request_bypass_insert(rq, false, list_empty(list));
			break;
		}
		blk_mq_end_request(rq, ret);
	}
	if ((!list_empty(list) || errors) && hctx->queue->mq_ops->commit_rqs && queued)
		hctx->queue->mq_ops->commit_rqs(hctx);
}

void blk_mq_flush_plug_list(struct blk_plug *plug, bool from_schedule)
{
	if (list_empty(&plug->mq_list))
		return;
	LIST_HEAD(list);
	list_splice_init(&plug->mq_list, &list);
	if (plug->rq_count > 2 && plug->multiple_queues)
		list_sort(nullptr, &list, plug_rq_cmp);
	plug->rq_count = 0;
	do {
		LIST_HEAD(rq_list);
		struct request *head_rq = list_first_entry(&list, struct request, queuelist);
		struct blk_mq_hw_ctx *this_hctx = head_rq->mq_hctx;
		struct blk_mq_ctx *this_ctx = head_rq->mq_ctx;
		unsigned int depth = 1;
		struct list_head *pos = &head_rq->queuelist;
		list_for_each_continue(pos, &list) {
			struct request *rq = list_entry(pos, struct request, queuelist);
			BUG_ON(!rq->q);
			if (rq->mq_hctx != this_hctx || rq->mq_ctx != this_ctx)
				break;
			depth++;
		}
		list_cut_before(&rq_list, &list, pos);
		trace_block_unplug(head_rq->q, depth, !from_schedule);
		blk_mq_sched_insert_requests(this_hctx, this_ctx, &rq_list, from_schedule);
	} while (!list_empty(&list));
}

blk_qc_t blk_mq_submit_bio(struct bio *bio)
{
	struct request_queue *q = bio->bi_disk->queue;
	const bool is_sync = op_is_sync(bio->bi_opf);
	const bool is_flush_fua = op_is_flush(bio->bi_opf);
	struct request *same_queue_rq = nullptr;
	unsigned int nr_segs;
	blk_qc_t cookie;
	struct blk_plug *plug;
	struct request *rq;
	struct blk_mq_alloc_data data = {.q = q, .flags = 0, .shallow_depth = 0, .cmd_flags = 0};

	if (unlikely(blk_queue_may_bounce(q))) {
		blk_queue_bounce(q, &bio);
		if (unlikely(!bio))
			goto queue_exit;
	}
	__blk_queue_split(&bio, &nr_segs);
	if (unlikely(q->integrity.profile) && !bio_integrity_prep(bio))
		goto queue_exit;
	if (!is_flush_fua && !blk_queue_flag(q, QUEUE_FLAG_NOMERGES) &&
	    blk_attempt_plug_merge(q, bio, nr_segs, &same_queue_rq))
		goto queue_exit;
	if (blk_mq_sched_bio_merge(q, bio, nr_segs))
		goto queue_exit;

	bio_set_flag(bio, BIO_TRACKED);
	rq_qos_throttle(q, bio);
	data.cmd_flags = bio->bi_opf;
	rq = __blk_mq_alloc_request(&data);
	if (unlikely(!rq)) {
		rq_qos_cleanup(q, bio);
		if (bio->bi_opf & REQ_NOWAIT) {
			bio_set_flag(bio, BIO_QUIET);
			bio->bi_status = BLK_STATUS_AGAIN;
			bio_endio(bio);
		}
		goto queue_exit;
	}
	trace_block_getrq(q, bio, int(bio->bi_opf));
	rq_qos_track(q, rq, bio);
	cookie = request_to_qc_t(data.hctx, rq);
	blk_mq_bio_to_request(rq, bio, nr_segs);

	plug = current->plug;
	if (unlikely(is_flush_fua)) {
		blk_insert_flush(rq);
		blk_mq_run_hw_queue(data.hctx, true);
	} else if (plug && (q->nr_hw_queues == 1 || (q->tag_set->flags & BLK_MQ_F_TAG_HCTX_SHARED) ||
			    q->mq_ops->commit_rqs || !blk_queue_flag(q, QUEUE_FLAG_NONROT))) {
		// Batched for the driver: flushed when long, or after a large
		// request.
		unsigned int request_count = plug->rq_count;
		struct request *last = nullptr;
		if (request_count)
			last = list_last_entry(&plug->mq_list, struct request, queuelist);
		else
			trace_block_plug(q);
		const unsigned int max = plug->multiple_queues ? 2 * BLK_MAX_REQUEST_COUNT : BLK_MAX_REQUEST_COUNT;
		if (request_count >= max || (last && blk_rq_bytes(last) >= BLK_PLUG_FLUSH_SIZE)) {
			blk_flush_plug_list(plug, false);
			trace_block_plug(q);
		}
		blk_add_rq_to_plug(plug, rq);
	} else if (q->elevator) {
		blk_mq_sched_insert_request(rq, false, true, true);
	} else if (plug && !blk_queue_flag(q, QUEUE_FLAG_NOMERGES)) {
		// At most one request of this queue waits in the plug: the
		// older one goes now.
		if (list_empty(&plug->mq_list))
			same_queue_rq = nullptr;
		if (same_queue_rq) {
			list_del_init(&same_queue_rq->queuelist);
			plug->rq_count--;
		}
		blk_add_rq_to_plug(plug, rq);
		trace_block_plug(q);
		if (same_queue_rq) {
			trace_block_unplug(q, 1, true);
			blk_mq_try_issue_directly(same_queue_rq->mq_hctx, same_queue_rq, &cookie);
		}
	} else if ((q->nr_hw_queues > 1 && is_sync) || !data.hctx->dispatch_busy) {
		blk_mq_try_issue_directly(data.hctx, rq, &cookie);
	} else {
		blk_mq_sched_insert_request(rq, false, true, true);
	}
	return cookie;

queue_exit:
	blk_queue_exit(q);
	return BLK_QC_T_NONE;
}

int blk_poll(struct request_queue *q, blk_qc_t cookie, bool spin)
{
	if (cookie == BLK_QC_T_NONE || !blk_queue_flag(q, QUEUE_FLAG_POLL))
		return 0;
	if (current->plug)
		blk_flush_plug_list(current->plug, false);
	struct blk_mq_hw_ctx *hctx = q->queue_hw_ctx[(cookie >> 16) & 0x7fff];
	if (blk_mq_poll_hybrid(q, hctx, cookie))
		return 1;
	hctx->poll_considered++;
	const long state = current->state;
	do {
		hctx->poll_invoked++;
		int ret = q->mq_ops->poll(hctx);
		if (ret > 0) {
			hctx->poll_success++;
			__set_current_state(TASK_RUNNING);
			return ret;
		}
		if (signal_pending_state(unsigned(state), current))
			__set_current_state(TASK_RUNNING);
		if (current->state == TASK_RUNNING)
			return 1;
		if (ret < 0 || !spin)
			break;
		barrier();
	} while (!need_resched());
	__set_current_state(TASK_RUNNING);
	return 0;
}
EXPORT_SYMBOL_GPL(blk_poll);

} // extern "C"
