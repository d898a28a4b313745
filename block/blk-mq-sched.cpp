// How a hardware-queue run finds its requests, and where new ones go:
// the dispatch list first, then the I/O scheduler when one is attached,
// else the software queues, all at once on an idle device and one at a
// time, round-robin, on a busy one; merges through the scheduler or into
// the software queue; the restart mark that a freed request consumes;
// attaching and detaching a scheduler with its own tags.
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/iocontext.h>
#include <ovrin/jiffies.h>
#include <ovrin/list_sort.h>
#include <ovrin/sched.h>
#include <ovrin/trace_block.h>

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

// A run longer than this hands the rest to the block work queue.
constexpr unsigned long BLK_MQ_SCHED_MAX_RUN = HZ;

int sched_rq_cmp(void *, const struct list_head *a, const struct list_head *b)
{
	struct blk_mq_hw_ctx *ha = container_of(a, struct request, queuelist)->mq_hctx;
	struct blk_mq_hw_ctx *hb = container_of(b, struct request, queuelist)->mq_hctx;
	return ha > hb;
}

// Sends each run of one hardware context's requests to it.
bool blk_mq_dispatch_hctx_list(struct list_head *rq_list)
{
	struct blk_mq_hw_ctx *hctx = list_first_entry(rq_list, struct request, queuelist)->mq_hctx;
	struct request *rq;
	LIST_HEAD(hctx_list);
	unsigned int count = 0;
	list_for_each_entry(rq, rq_list, queuelist) {
		if (rq->mq_hctx != hctx) {
			list_cut_before(&hctx_list, rq_list, &rq->queuelist);
			goto dispatch;
		}
		count++;
	}
	list_splice_tail_init(rq_list, &hctx_list);
dispatch:
	return blk_mq_dispatch_rq_list(hctx, &hctx_list, count);
}

// One batch from the scheduler: 1 when it made progress, 0 when not,
// -EAGAIN when the dispatch list filled meanwhile.
int __blk_mq_do_dispatch_sched(struct blk_mq_hw_ctx *hctx)
{
	struct request_queue *q = hctx->queue;
	struct elevator_queue *e = q->elevator;
	bool multi_hctxs = false, run_queue = false, dispatched = false, busy = false;
	unsigned int max_dispatch = hctx->dispatch_busy ? 1 : unsigned(q->nr_requests);
	unsigned int count = 0;
	LIST_HEAD(rq_list);
	do {
		if (e->type->ops.has_work && !e->type->ops.has_work(hctx))
			break;
		if (!list_empty_careful(&hctx->dispatch)) {
			busy = true;
			break;
		}
		if (!blk_mq_get_dispatch_budget(q))
			break;
		struct request *rq = e->type->ops.dispatch_request(hctx);
		if (!rq) {
			blk_mq_put_dispatch_budget(q);
			run_queue = true;
			break;
		}
		list_add_tail(&rq->queuelist, &rq_list);
		if (rq->mq_hctx != hctx)
			multi_hctxs = true;
	} while (++count < max_dispatch);
	if (!count) {
		if (run_queue)
			blk_mq_delay_run_hw_queues(q, BLK_MQ_BUDGET_DELAY);
	} else if (multi_hctxs) {
		list_sort(nullptr, &rq_list, sched_rq_cmp);
		do {
			dispatched |= blk_mq_dispatch_hctx_list(&rq_list);
		} while (!list_empty(&rq_list));
	} else {
		dispatched = blk_mq_dispatch_rq_list(hctx, &rq_list, count);
	}
	if (busy)
		return -EAGAIN;
	return dispatched ? 1 : 0;
}

int blk_mq_do_dispatch_sched(struct blk_mq_hw_ctx *hctx)
{
	unsigned long end = jiffies + BLK_MQ_SCHED_MAX_RUN;
	int ret;
	while ((ret = __blk_mq_do_dispatch_sched(hctx)) == 1) {
		if (need_resched() || time_is_before_jiffies(end)) {
			blk_mq_delay_run_hw_queue(hctx, 0);
			break;
		}
	}
	return ret;
}

int __blk_mq_sched_dispatch_requests(struct blk_mq_hw_ctx *hctx)
{
	struct request_queue *q = hctx->queue;
	const bool has_sched_dispatch = q->elevator && q->elevator->type->ops.dispatch_request;
	LIST_HEAD(rq_list);
	int ret = 0;
	if (!list_empty_careful(&hctx->dispatch)) {
		ovrin::spin_lock_irqsave_guard guard(hctx->lock);
		list_splice_init(&hctx->dispatch, &rq_list);
	}
	if (!list_empty(&rq_list)) {
		// Leftovers first; a freed request restarts us if they stay.
		blk_mq_sched_mark_restart_hctx(hctx);
		if (blk_mq_dispatch_rq_list(hctx, &rq_list, 0)) {
			if (has_sched_dispatch)
				ret = blk_mq_do_dispatch_sched(hctx);
			else
				ret = blk_mq_do_dispatch_ctx(hctx);
		}
	} else if (has_sched_dispatch) {
		ret = blk_mq_do_dispatch_sched(hctx);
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
	struct elevator_queue *e = q->elevator;
	if (e && e->type->ops.bio_merge)
		return e->type->ops.bio_merge(q, bio, nr_segs);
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

void blk_mq_sched_request_inserted(struct request *rq)
{
	trace_block_rq_insert(rq->q, rq);
}
EXPORT_SYMBOL_GPL(blk_mq_sched_request_inserted);

void blk_mq_sched_insert_request(struct request *rq, bool at_head, bool run_queue, bool async)
{
	struct request_queue *q = rq->q;
	struct elevator_queue *e = q->elevator;
	struct blk_mq_ctx *ctx = rq->mq_ctx;
	struct blk_mq_hw_ctx *hctx = rq->mq_hctx;
	WARN_ON(e && rq->tag != int(BLK_MQ_NO_TAG));
	if (blk_mq_sched_bypass_insert(rq)) {
		// A flush sequence's step always goes first.
		if (rq->rq_flags & RQF_FLUSH_SEQ)
			at_head = true;
		blk_mq_request_bypass_insert(rq, at_head, false);
	} else if (e && e->type->ops.insert_requests) {
		LIST_HEAD(list);
		rq->rq_flags |= RQF_SORTED;
		list_add(&rq->queuelist, &list);
		e->type->ops.insert_requests(hctx, &list, at_head);
	} else {
		if (e)
			rq->rq_flags |= RQF_SORTED;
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
	struct elevator_queue *e = q->elevator;
	// The last request may complete and let the queue go under us.
	percpu_ref_get(&q->q_usage_counter);
	if (e && e->type->ops.insert_requests) {
		e->type->ops.insert_requests(hctx, list, false);
	} else if (!hctx->dispatch_busy && !e && !run_queue_async) {
		blk_mq_try_issue_list_directly(hctx, list);
		if (list_empty(list))
			goto out;
	}
	if (!list_empty(list))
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

bool blk_mq_sched_try_insert_merge(struct request_queue *q, struct request *rq)
{
	if (!rq_mergeable(rq))
		return false;
	return elv_attempt_insert_merge(q, rq);
}
EXPORT_SYMBOL_GPL(blk_mq_sched_try_insert_merge);

// The submitting task's record for this queue, made on first use, with a
// reference on its context; a task without a context (or short of
// memory) leaves the request without one.
void blk_mq_sched_assign_ioc(struct request *rq)
{
	struct request_queue *q = rq->q;
	auto *ioc = static_cast<struct io_context *>(current->io_context);
	if (!ioc)
		return;
	struct io_cq *icq;
	{
		ovrin::spin_lock_irqsave_guard guard(q->queue_lock);
		icq = ioc_lookup_icq(ioc, q);
	}
	if (!icq) {
		icq = ioc_create_icq(ioc, q, GFP_ATOMIC);
		if (!icq)
			return;
	}
	get_io_context(icq->ioc);
	rq->elv.icq = icq;
}

void blk_mq_sched_free_requests(struct request_queue *q)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i) {
		if (hctx->sched_tags)
			blk_mq_free_rqs(q->tag_set, hctx->sched_tags, i);
	}
}

void blk_mq_sched_tags_teardown(struct request_queue *q)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i) {
		if (hctx->sched_tags) {
			blk_mq_free_rq_map(hctx->sched_tags, unsigned(hctx->flags) & ~BLK_MQ_F_TAG_HCTX_SHARED);
			hctx->sched_tags = nullptr;
		}
	}
}

int blk_mq_init_sched(struct request_queue *q, struct elevator_type *e)
{
	struct blk_mq_tag_set *set = q->tag_set;
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	int ret;
	if (!e) {
		q->elevator = nullptr;
		q->nr_requests = set->queue_depth;
		return 0;
	}
	q->nr_requests = 2 * (set->queue_depth < BLKDEV_MAX_RQ ? set->queue_depth : BLKDEV_MAX_RQ);
	const unsigned int flags = set->flags & ~BLK_MQ_F_TAG_HCTX_SHARED;
	queue_for_each_hw_ctx(q, hctx, i) {
		hctx->sched_tags = blk_mq_alloc_rq_map(set, i, unsigned(q->nr_requests), set->reserved_tags, flags);
		if (!hctx->sched_tags) {
			ret = -ENOMEM;
			goto err;
		}
		ret = blk_mq_alloc_rqs(set, hctx->sched_tags, i, unsigned(q->nr_requests));
		if (ret) {
			blk_mq_free_rq_map(hctx->sched_tags, flags);
			hctx->sched_tags = nullptr;
			goto err;
		}
	}
	ret = e->ops.init_sched(q, e);
	if (ret)
		goto err;
	queue_for_each_hw_ctx(q, hctx, i) {
		if (e->ops.init_hctx) {
			ret = e->ops.init_hctx(hctx, i);
			if (ret) {
				struct elevator_queue *eq = q->elevator;
				blk_mq_sched_free_requests(q);
				blk_mq_exit_sched(q, eq);
				kobject_put(&eq->kobj);
				return ret;
			}
		}
	}
	return 0;
err:
	blk_mq_sched_free_requests(q);
	blk_mq_sched_tags_teardown(q);
	q->elevator = nullptr;
	return ret;
}

void blk_mq_exit_sched(struct request_queue *q, struct elevator_queue *e)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i) {
		if (e->type->ops.exit_hctx && hctx->sched_data) {
			e->type->ops.exit_hctx(hctx, i);
			hctx->sched_data = nullptr;
		}
	}
	if (e->type->ops.exit_sched)
		e->type->ops.exit_sched(e);
	blk_mq_sched_tags_teardown(q);
	q->elevator = nullptr;
}

} // extern "C"
