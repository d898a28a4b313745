// Requests of the multi-queue layer: allocation on a tag, start, the two
// halves of completion (the BLOCK softirq for single-queue devices), end,
// free, the requeue list, the time-out scan and the counts of requests in
// flight.
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/delay.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/iocontext.h>
#include <ovrin/interrupt.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/random.h>
#include <ovrin/timekeeping.h>
#include <ovrin/timer.h>
#include <ovrin/trace_block.h>

#include "blk.h"

namespace {

// Requests whose completion waits for the BLOCK softirq (one processor:
// one list); interrupts off guard it.
constinit struct list_head blk_cpu_done = LIST_HEAD_INIT(blk_cpu_done);

void blk_mq_dec_active_requests(struct blk_mq_hw_ctx *hctx)
{
	if (hctx->flags & BLK_MQ_F_TAG_HCTX_SHARED)
		atomic_dec(&hctx->queue->nr_active_requests_shared_sbitmap);
	else
		atomic_dec(&hctx->nr_active);
}

void blk_mq_rq_timed_out(struct request *rq, bool reserved)
{
	const struct blk_mq_ops *ops = rq->q->mq_ops;
	if (ops->timeout) {
		enum blk_eh_timer_return ret = ops->timeout(rq, reserved);
		if (ret == BLK_EH_DONE)
			return;
		WARN_ON_ONCE(ret != BLK_EH_RESET_TIMER);
	}
	blk_add_timer(rq);
}

bool blk_mq_check_expired(struct blk_mq_hw_ctx *, struct request *rq, void *priv, bool reserved)
{
	auto *next = static_cast<unsigned long *>(priv);
	if (blk_mq_rq_state(rq) != MQ_RQ_IN_FLIGHT || (rq->rq_flags & RQF_TIMEOUT_HANDLED))
		return true;
	unsigned long deadline = READ_ONCE(rq->deadline);
	if (long(jiffies - deadline) >= 0) {
		rq->rq_flags |= RQF_TIMEOUT_HANDLED;
		blk_mq_rq_timed_out(rq, reserved);
	} else if (!*next || long(*next - deadline) > 0) {
		*next = deadline;
	}
	return true;
}

struct mq_inflight {
	struct hd_struct *part;
	unsigned int inflight[2];
};

bool blk_mq_check_inflight(struct blk_mq_hw_ctx *, struct request *rq, void *priv, bool)
{
	auto *mi = static_cast<struct mq_inflight *>(priv);
	if ((!mi->part->partno || rq->part == mi->part) && blk_mq_rq_state(rq) == MQ_RQ_IN_FLIGHT)
		mi->inflight[rq_data_dir_write(rq)]++;
	return true;
}

bool blk_mq_rq_inflight(struct blk_mq_hw_ctx *, struct request *rq, void *priv, bool)
{
	if (blk_mq_rq_state(rq) != MQ_RQ_IDLE) {
		*static_cast<bool *>(priv) = true;
		return false;
	}
	return true;
}

} // namespace

extern "C" {

struct request *blk_mq_rq_ctx_init(struct blk_mq_alloc_data *data, unsigned int tag, u64 alloc_time_ns)
{
	struct request_queue *q = data->q;
	struct blk_mq_tags *tags = q->elevator ? data->hctx->sched_tags : data->hctx->tags;
	struct request *rq = tags->static_rqs[tag];

	if (q->elevator) {
		rq->tag = int(BLK_MQ_NO_TAG);
		rq->internal_tag = int(tag);
	} else {
		rq->tag = int(tag);
		rq->internal_tag = int(BLK_MQ_NO_TAG);
	}
	rq->q = q;
	rq->mq_ctx = data->ctx;
	rq->mq_hctx = data->hctx;
	rq->rq_flags = (data->flags & BLK_MQ_REQ_PM) ? RQF_PM : 0;
	rq->cmd_flags = data->cmd_flags;
	if (blk_queue_flag(q, QUEUE_FLAG_IO_STAT))
		rq->rq_flags |= RQF_IO_STAT;
	INIT_LIST_HEAD(&rq->queuelist);
	INIT_HLIST_NODE(&rq->hash);
	RB_CLEAR_NODE(&rq->rb_node);
	rq->rq_disk = nullptr;
	rq->part = nullptr;
	rq->alloc_time_ns = alloc_time_ns;
	rq->start_time_ns = blk_mq_need_time_stamp(rq) ? ktime_get_ns() : 0;
	rq->io_start_time_ns = 0;
	rq->stats_sectors = 0;
	rq->nr_phys_segments = 0;
	rq->nr_integrity_segments = 0;
	rq->timeout = 0;
	rq->deadline = 0;
	rq->end_io = nullptr;
	rq->end_io_data = nullptr;
	data->ctx->rq_dispatched[op_is_sync(data->cmd_flags)]++;
	refcount_set(&rq->ref, 1);
	if (!op_is_flush(data->cmd_flags)) {
		struct elevator_queue *e = q->elevator;
		rq->elv.icq = nullptr;
		if (e && e->type->ops.prepare_request) {
			if (e->type->icq_cache)
				blk_mq_sched_assign_ioc(rq);
			e->type->ops.prepare_request(rq);
			rq->rq_flags |= RQF_ELVPRIV;
		}
	}
	data->hctx->queued++;
	return rq;
}

struct request *__blk_mq_alloc_request(struct blk_mq_alloc_data *data)
{
	struct request_queue *q = data->q;
	u64 alloc_time_ns = blk_queue_flag(q, QUEUE_FLAG_RQ_ALLOC_TIME) ? ktime_get_ns() : 0;
	if (data->cmd_flags & REQ_NOWAIT)
		data->flags |= BLK_MQ_REQ_NOWAIT;
	// The scheduler may keep some tags back from this kind of request.
	struct elevator_queue *e = q->elevator;
	if (e && !op_is_flush(data->cmd_flags) && e->type->ops.limit_depth && !(data->flags & BLK_MQ_REQ_RESERVED))
		e->type->ops.limit_depth(data->cmd_flags, data);
	for (;;) {
		data->ctx = blk_mq_get_ctx(q);
		data->hctx = blk_mq_map_queue(data->cmd_flags, data->ctx);
		if (!q->elevator)
			blk_mq_tag_busy(data->hctx);
		unsigned int tag = blk_mq_get_tag(data);
		if (tag != BLK_MQ_NO_TAG)
			return blk_mq_rq_ctx_init(data, tag, alloc_time_ns);
		if (data->flags & BLK_MQ_REQ_NOWAIT)
			return nullptr;
		// The context went inactive while we slept: try again where
		// the task runs now.
		msleep(3);
	}
}

struct request *blk_mq_alloc_request(struct request_queue *q, unsigned int op, unsigned int flags)
{
	struct blk_mq_alloc_data data = {.q = q, .flags = flags, .shallow_depth = 0, .cmd_flags = op};
	int ret = blk_queue_enter(q, flags);
	if (ret)
		return static_cast<struct request *>(ERR_PTR(ret));
	struct request *rq = __blk_mq_alloc_request(&data);
	if (!rq) {
		blk_queue_exit(q);
		return static_cast<struct request *>(ERR_PTR(-EWOULDBLOCK));
	}
	rq->__data_len = 0;
	rq->__sector = sector_t(-1);
	rq->bio = rq->biotail = nullptr;
	return rq;
}
EXPORT_SYMBOL(blk_mq_alloc_request);

struct request *blk_mq_alloc_request_hctx(struct request_queue *q, unsigned int op, unsigned int flags,
					  unsigned int hctx_idx)
{
	struct blk_mq_alloc_data data = {.q = q, .flags = flags, .shallow_depth = 0, .cmd_flags = op};
	u64 alloc_time_ns = blk_queue_flag(q, QUEUE_FLAG_RQ_ALLOC_TIME) ? ktime_get_ns() : 0;
	// Only a driver's reserved per-queue command, and never waiting: the
	// task could not move to the context's processor.
	if (WARN_ON_ONCE(!(flags & BLK_MQ_REQ_NOWAIT) || !(flags & BLK_MQ_REQ_RESERVED)))
		return static_cast<struct request *>(ERR_PTR(-EINVAL));
	if (hctx_idx >= q->nr_hw_queues)
		return static_cast<struct request *>(ERR_PTR(-EIO));
	int ret = blk_queue_enter(q, flags);
	if (ret)
		return static_cast<struct request *>(ERR_PTR(ret));
	ret = -EXDEV;
	data.hctx = q->queue_hw_ctx[hctx_idx];
	if (!blk_mq_hw_queue_mapped(data.hctx))
		goto out_queue_exit;
	data.ctx = &q->queue_ctx[0];
	if (!q->elevator)
		blk_mq_tag_busy(data.hctx);
	ret = -EWOULDBLOCK;
	{
		unsigned int tag = blk_mq_get_tag(&data);
		if (tag == BLK_MQ_NO_TAG)
			goto out_queue_exit;
		return blk_mq_rq_ctx_init(&data, tag, alloc_time_ns);
	}
out_queue_exit:
	blk_queue_exit(q);
	return static_cast<struct request *>(ERR_PTR(ret));
}
EXPORT_SYMBOL_GPL(blk_mq_alloc_request_hctx);

void __blk_mq_free_request(struct request *rq)
{
	struct request_queue *q = rq->q;
	struct blk_mq_ctx *ctx = rq->mq_ctx;
	struct blk_mq_hw_ctx *hctx = rq->mq_hctx;
	const int sched_tag = rq->internal_tag;
	rq->mq_hctx = nullptr;
	// The partition the accounting found keeps a reference until here.
	if (rq->part) {
		hd_struct_put(rq->part);
		rq->part = nullptr;
	}
	if (rq->tag != int(BLK_MQ_NO_TAG))
		blk_mq_put_tag(hctx->tags, ctx, unsigned(rq->tag));
	if (sched_tag != int(BLK_MQ_NO_TAG))
		blk_mq_put_tag(hctx->sched_tags, ctx, unsigned(sched_tag));
	blk_mq_sched_restart(hctx);
	blk_queue_exit(q);
}

void blk_mq_free_request(struct request *rq)
{
	struct blk_mq_ctx *ctx = rq->mq_ctx;
	struct blk_mq_hw_ctx *hctx = rq->mq_hctx;
	struct request_queue *q = rq->q;
	if (rq->rq_flags & RQF_ELVPRIV) {
		struct elevator_queue *e = q->elevator;
		if (e && e->type->ops.finish_request)
			e->type->ops.finish_request(rq);
		if (rq->elv.icq) {
			put_io_context(rq->elv.icq->ioc);
			rq->elv.icq = nullptr;
		}
	}
	ctx->rq_completed[op_is_sync(rq->cmd_flags)]++;
	if (rq->rq_flags & RQF_MQ_INFLIGHT) {
		rq->rq_flags &= ~RQF_MQ_INFLIGHT;
		blk_mq_dec_active_requests(hctx);
	}
	rq_qos_done(q, rq);
	WRITE_ONCE(rq->state, MQ_RQ_IDLE);
	if (refcount_dec_and_test(&rq->ref))
		__blk_mq_free_request(rq);
}
EXPORT_SYMBOL_GPL(blk_mq_free_request);

// A flush request is never freed: dropping its reference runs its end,
// which finishes it when that was the last.
void blk_mq_put_rq_ref(struct request *rq)
{
	if (is_flush_rq(rq))
		rq->end_io(rq, BLK_STATUS_OK);
	else if (refcount_dec_and_test(&rq->ref))
		__blk_mq_free_request(rq);
}

void blk_mq_start_request(struct request *rq)
{
	struct request_queue *q = rq->q;
	trace_block_rq_issue(q, rq);
	if (blk_queue_flag(q, QUEUE_FLAG_STATS)) {
		rq->io_start_time_ns = ktime_get_ns();
		rq->stats_sectors = static_cast<unsigned short>(blk_rq_sectors(rq));
		rq->rq_flags |= RQF_STATS;
		rq_qos_issue(q, rq);
	}
	WARN_ON_ONCE(blk_mq_rq_state(rq) != MQ_RQ_IDLE);
	if (unlikely(rq->cmd_flags & REQ_INTEGRITY) && req_op(rq) == REQ_OP_WRITE)
		q->integrity.profile->prepare_fn(rq);
	// The timer before the state: a scan that sees the request in
	// flight sees its deadline.
	blk_add_timer(rq);
	WRITE_ONCE(rq->state, MQ_RQ_IN_FLIGHT);
}
EXPORT_SYMBOL(blk_mq_start_request);

bool blk_mq_complete_request_remote(struct request *rq)
{
	WRITE_ONCE(rq->state, MQ_RQ_COMPLETE);
	// Polled requests complete in the poller's context; several queues
	// complete where their interrupt came in.
	if (rq->cmd_flags & REQ_HIPRI)
		return false;
	if (rq->q->nr_hw_queues > 1)
		return false;
	ovrin::irq_save_guard guard;
	list_add_tail(&rq->ipi_list, &blk_cpu_done);
	// A softirq is already due for an older request on the list.
	if (blk_cpu_done.next == &rq->ipi_list)
		raise_softirq_irqoff(BLOCK_SOFTIRQ);
	return true;
}
EXPORT_SYMBOL_GPL(blk_mq_complete_request_remote);

void blk_mq_complete_request(struct request *rq)
{
	if (!blk_mq_complete_request_remote(rq))
		rq->q->mq_ops->complete(rq);
}
EXPORT_SYMBOL(blk_mq_complete_request);

void blk_done_softirq(struct softirq_action *)
{
	LIST_HEAD(local);
	struct list_head *first, *last;
	{
		ovrin::irq_save_guard guard;
		if (list_empty(&blk_cpu_done))
			return;
		first = blk_cpu_done.next;
		last = blk_cpu_done.prev;
		INIT_LIST_HEAD(&blk_cpu_done);
	}
	local.next = first;
	local.prev = last;
	first->prev = &local;
	last->next = &local;
	while (!list_empty(&local)) {
		struct request *rq = list_first_entry(&local, struct request, ipi_list);
		list_del_init(&rq->ipi_list);
		rq->q->mq_ops->complete(rq);
	}
}

// One processor: the list stays where it is, and a dead processor never
// held one of its own.
int blk_softirq_cpu_dead(unsigned int)
{
	ovrin::irq_save_guard guard;
	if (!list_empty(&blk_cpu_done))
		raise_softirq_irqoff(BLOCK_SOFTIRQ);
	return 0;
}

void __blk_mq_end_request(struct request *rq, blk_status_t error)
{
	u64 now = blk_mq_need_time_stamp(rq) ? ktime_get_ns() : 0;
	if (rq->rq_flags & RQF_STATS) {
		struct request_queue *q = rq->q;
		if (blk_queue_flag(q, QUEUE_FLAG_POLL_STATS) && !blk_stat_is_active(q->poll_cb))
			mod_timer(&q->poll_cb->timer, jiffies + HZ / 10);
		blk_stat_add(rq, now);
	}
	struct elevator_queue *e = rq->q->elevator;
	if (e && e->type->ops.completed_request)
		e->type->ops.completed_request(rq, now);
	blk_account_io_done(rq, now);
	if (rq->rq_disk && blk_queue_flag(rq->q, QUEUE_FLAG_ADD_RANDOM))
		add_disk_randomness(rq->rq_disk);
	if (rq->end_io) {
		rq_qos_done(rq->q, rq);
		rq->end_io(rq, error);
	} else
		blk_mq_free_request(rq);
}
EXPORT_SYMBOL(__blk_mq_end_request);

void blk_mq_end_request(struct request *rq, blk_status_t error)
{
	if (blk_update_request(rq, error, blk_rq_bytes(rq)))
		BUG();
	__blk_mq_end_request(rq, error);
}
EXPORT_SYMBOL(blk_mq_end_request);

void __blk_mq_requeue_request(struct request *rq)
{
	blk_mq_put_driver_tag(rq);
	trace_block_rq_requeue(rq->q, rq);
	rq_qos_requeue(rq->q, rq);
	if (blk_mq_request_started(rq)) {
		WRITE_ONCE(rq->state, MQ_RQ_IDLE);
		rq->rq_flags &= ~RQF_TIMEOUT_HANDLED;
	}
}

void blk_mq_requeue_request(struct request *rq, bool kick_requeue_list)
{
	__blk_mq_requeue_request(rq);
	struct elevator_queue *e = rq->q->elevator;
	if ((rq->rq_flags & RQF_ELVPRIV) && e && e->type->ops.requeue_request)
		e->type->ops.requeue_request(rq);
	blk_mq_add_to_requeue_list(rq, true, kick_requeue_list);
}
EXPORT_SYMBOL(blk_mq_requeue_request);

void blk_mq_add_to_requeue_list(struct request *rq, bool at_head, bool kick_requeue_list)
{
	struct request_queue *q = rq->q;
	// One already waiting at the head would be linked twice.
	BUG_ON(rq->rq_flags & RQF_SOFTBARRIER);
	{
		ovrin::spin_lock_irqsave_guard guard(q->requeue_lock);
		if (at_head) {
			rq->rq_flags |= RQF_SOFTBARRIER;
			list_add(&rq->queuelist, &q->requeue_list);
		} else {
			list_add_tail(&rq->queuelist, &q->requeue_list);
		}
	}
	if (kick_requeue_list)
		blk_mq_kick_requeue_list(q);
}

void blk_mq_kick_requeue_list(struct request_queue *q)
{
	kblockd_mod_delayed_work_on(WORK_CPU_UNBOUND, &q->requeue_work, 0);
}
EXPORT_SYMBOL(blk_mq_kick_requeue_list);

void blk_mq_delay_kick_requeue_list(struct request_queue *q, unsigned long msecs)
{
	kblockd_mod_delayed_work_on(WORK_CPU_UNBOUND, &q->requeue_work, msecs_to_jiffies(unsigned(msecs)));
}
EXPORT_SYMBOL(blk_mq_delay_kick_requeue_list);

void blk_mq_requeue_work(struct work_struct *work)
{
	struct request_queue *q = container_of(work, struct request_queue, requeue_work.work);
	LIST_HEAD(rq_list);
	struct request *rq, *next;
	{
		ovrin::spin_lock_irqsave_guard guard(q->requeue_lock);
		list_splice_init(&q->requeue_list, &rq_list);
	}
	list_for_each_entry_safe(rq, next, &rq_list, queuelist) {
		if (!(rq->rq_flags & (RQF_SOFTBARRIER | RQF_DONTPREP)))
			continue;
		rq->rq_flags &= ~RQF_SOFTBARRIER;
		list_del_init(&rq->queuelist);
		// Prepared by the driver already: straight back to it.
		if (rq->rq_flags & RQF_DONTPREP)
			blk_mq_request_bypass_insert(rq, false, false);
		else
			blk_mq_sched_insert_request(rq, true, false, false);
	}
	while (!list_empty(&rq_list)) {
		rq = list_first_entry(&rq_list, struct request, queuelist);
		list_del_init(&rq->queuelist);
		blk_mq_sched_insert_request(rq, false, false, false);
	}
	blk_mq_run_hw_queues(q, false);
}

void blk_mq_timeout_work(struct work_struct *work)
{
	struct request_queue *q = container_of(work, struct request_queue, timeout_work);
	unsigned long next = 0;
	// A queue drained by a freeze has nothing in flight.
	if (!percpu_ref_tryget(&q->q_usage_counter))
		return;
	blk_mq_queue_tag_busy_iter(q, blk_mq_check_expired, &next);
	if (next) {
		mod_timer(&q->timeout, next);
	} else {
		struct blk_mq_hw_ctx *hctx;
		unsigned int i;
		queue_for_each_hw_ctx(q, hctx, i) {
			if (blk_mq_hw_queue_mapped(hctx))
				blk_mq_tag_idle(hctx);
		}
	}
	blk_queue_exit(q);
}

unsigned int blk_mq_in_flight(struct request_queue *q, struct hd_struct *part)
{
	struct mq_inflight mi = {.part = part, .inflight = {0, 0}};
	blk_mq_queue_tag_busy_iter(q, blk_mq_check_inflight, &mi);
	return mi.inflight[0] + mi.inflight[1];
}

void blk_mq_in_flight_rw(struct request_queue *q, struct hd_struct *part, unsigned int inflight[2])
{
	struct mq_inflight mi = {.part = part, .inflight = {0, 0}};
	blk_mq_queue_tag_busy_iter(q, blk_mq_check_inflight, &mi);
	inflight[0] = mi.inflight[0];
	inflight[1] = mi.inflight[1];
}

bool blk_mq_queue_inflight(struct request_queue *q)
{
	bool busy = false;
	blk_mq_queue_tag_busy_iter(q, blk_mq_rq_inflight, &busy);
	return busy;
}
EXPORT_SYMBOL_GPL(blk_mq_queue_inflight);

int blk_mq_rq_cpu(struct request *rq)
{
	return int(rq->mq_ctx->cpu);
}
EXPORT_SYMBOL(blk_mq_rq_cpu);

} // extern "C"
