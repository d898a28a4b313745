// How a hardware-queue run finds its requests, and where new ones go,
// for queues without an I/O scheduler (none is built): the dispatch list
// first, then the software queues, all at once on an idle device and one
// at a time, round-robin, on a busy one; merges into the software queue;
// the restart mark that a freed request consumes.
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>

#include "blk.h"

namespace {

constexpr unsigned long BLK_MQ_BUDGET_DELAY = 3;

struct blk_mq_ctx *blk_mq_next_ctx(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *ctx)
{
	unsigned short idx = ctx->index_hw[hctx->type];
	if (++idx == hctx->nr_ctx)
		idx = 0;
	return hctx->ctxs[idx];
}

// One request at a time while the device is busy; -EAGAIN when the
// dispatch list filled again.
int blk_mq_do_dispatch_ctx(struct blk_mq_hw_ctx *hctx)
{
	struct request_queue *q = hctx->queue;
	LIST_HEAD(rq_list);
	struct blk_mq_ctx *ctx = READ_ONCE(hctx->dispatch_from);
	int ret = 0;
	struct request *rq;
	do {
		if (!list_empty_careful(&hctx->dispatch)) {
			ret = -EAGAIN;
			break;
		}
		if (!sbitmap_any_bit_set(&hctx->ctx_map))
			break;
		if (!blk_mq_get_dispatch_budget(q))
			break;
		rq = blk_mq_dequeue_from_ctx(hctx, ctx);
		if (!rq) {
			blk_mq_put_dispatch_budget(q);
			blk_mq_delay_run_hw_queues(q, BLK_MQ_BUDGET_DELAY);
			break;
		}
		list_add(&rq->queuelist, &rq_list);
		ctx = blk_mq_next_ctx(hctx, rq->mq_ctx);
	} while (blk_mq_dispatch_rq_list(rq->mq_hctx, &rq_list, 1));
	WRITE_ONCE(hctx->dispatch_from, ctx);
	return ret;
}

int __blk_mq_sched_dispatch_requests(struct blk_mq_hw_ctx *hctx)
{
	LIST_HEAD(rq_list);
	int ret = 0;
	if (!list_empty_careful(&hctx->dispatch)) {
		ovrin::spin_lock_irqsave_guard guard(hctx->lock);
		list_splice_init(&hctx->dispatch, &rq_list);
	}
	if (!list_empty(&rq_list)) {
		// Leftovers first; a freed request restarts us if they stay.
		blk_mq_sched_mark_restart_hctx(hctx);
		if (blk_mq_dispatch_rq_list(hctx, &rq_list, 0))
			ret = blk_mq_do_dispatch_ctx(hctx);
	} else if (hctx->dispatch_busy) {
		ret = blk_mq_do_dispatch_ctx(hctx);
	} else {
		blk_mq_flush_busy_ctxs(hctx, &rq_list);
		blk_mq_dispatch_rq_list(hctx, &rq_list, 0);
	}
	return ret;
}

bool blk_mq_sched_bypass_insert(struct request *rq)
{
	return (rq->rq_flags & RQF_FLUSH_SEQ) || blk_rq_is_passthrough(rq);
}

} // namespace

extern "C" {

void blk_mq_sched_dispatch_requests(struct blk_mq_hw_ctx *hctx)
{
	struct request_queue *q = hctx->queue;
	if (unlikely(blk_mq_hctx_stopped(hctx) || blk_queue_quiesced(q)))
		return;
	hctx->run++;
	if (__blk_mq_sched_dispatch_requests(hctx) == -EAGAIN) {
		if (__blk_mq_sched_dispatch_requests(hctx) == -EAGAIN)
			blk_mq_run_hw_queue(hctx, true);
	}
}

bool __blk_mq_sched_bio_merge(struct request_queue *q, struct bio *bio, unsigned int nr_segs)
{
	struct blk_mq_ctx *ctx = blk_mq_get_ctx(q);
	struct blk_mq_hw_ctx *hctx = blk_mq_map_queue(bio->bi_opf, ctx);
	struct list_head *list = &ctx->rq_lists[hctx->type];
	if (!(hctx->flags & BLK_MQ_F_SHOULD_MERGE) || list_empty_careful(list))
		return false;
	ovrin::spin_lock_irqsave_guard guard(ctx->lock);
	if (!blk_bio_list_merge(q, list, bio, nr_segs))
		return false;
	ctx->rq_merged++;
	return true;
}

void blk_mq_sched_request_inserted(struct request *) {}
EXPORT_SYMBOL_GPL(blk_mq_sched_request_inserted);

void blk_mq_sched_insert_request(struct request *rq, bool at_head, bool run_queue, bool async)
{
	struct blk_mq_ctx *ctx = rq->mq_ctx;
	struct blk_mq_hw_ctx *hctx = rq->mq_hctx;
	if (blk_mq_sched_bypass_insert(rq)) {
		// A flush sequence's step always goes first.
		if (rq->rq_flags & RQF_FLUSH_SEQ)
			at_head = true;
		blk_mq_request_bypass_insert(rq, at_head, false);
	} else {
		ovrin::spin_lock_irqsave_guard guard(ctx->lock);
		__blk_mq_insert_request(hctx, rq, at_head);
	}
	if (run_queue)
		blk_mq_run_hw_queue(hctx, async);
}

void blk_mq_sched_insert_requests(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *ctx, struct list_head *list,
				  bool run_queue_async)
{
	struct request_queue *q = hctx->queue;
	// The last request may complete and let the queue go under us.
	percpu_ref_get(&q->q_usage_counter);
	if (!hctx->dispatch_busy && !q->elevator && !run_queue_async) {
		blk_mq_try_issue_list_directly(hctx, list);
		if (list_empty(list))
			goto out;
	}
	blk_mq_insert_requests(hctx, ctx, list);
	blk_mq_run_hw_queue(hctx, run_queue_async);
out:
	percpu_ref_put(&q->q_usage_counter);
}

void blk_mq_sched_mark_restart_hctx(struct blk_mq_hw_ctx *hctx)
{
	if (!test_bit(BLK_MQ_S_SCHED_RESTART, &hctx->state))
		set_bit(BLK_MQ_S_SCHED_RESTART, &hctx->state);
}
EXPORT_SYMBOL_GPL(blk_mq_sched_mark_restart_hctx);

void blk_mq_sched_restart(struct blk_mq_hw_ctx *hctx)
{
	if (!test_bit(BLK_MQ_S_SCHED_RESTART, &hctx->state))
		return;
	clear_bit(BLK_MQ_S_SCHED_RESTART, &hctx->state);
	// Pairs with the dispatcher's barrier after its append.
	barrier();
	blk_mq_run_hw_queue(hctx, true);
}

} // extern "C"
