// Flush sequencing: a write that must be durable on a device with a
// volatile write cache is cut into up to three steps (flush before, the
// data, flush after when the device cannot force a write to media
// itself), run in order.  Each hardware context keeps one flush request,
// and one flush serves every request waiting at a flush step.
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/jiffies.h>
#include <ovrin/math.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/timekeeping.h>

#include "blk.h"

namespace {

enum {
	REQ_FSEQ_PREFLUSH = 1U << 0,
	REQ_FSEQ_DATA = 1U << 1,
	REQ_FSEQ_POSTFLUSH = 1U << 2,
	REQ_FSEQ_DONE = 1U << 3,
	REQ_FSEQ_ACTIONS = REQ_FSEQ_PREFLUSH | REQ_FSEQ_DATA | REQ_FSEQ_POSTFLUSH,
};

// A flush waiting for data in flight goes anyway after this long.
constexpr unsigned long FLUSH_PENDING_TIMEOUT = 5 * HZ;

constexpr size_t flush_rq_align = 32;

unsigned int blk_flush_policy(unsigned long fflags, struct request *rq)
{
	unsigned int policy = 0;
	if (blk_rq_sectors(rq))
		policy |= REQ_FSEQ_DATA;
	if (fflags & (1UL << QUEUE_FLAG_WC)) {
		if (rq->cmd_flags & REQ_PREFLUSH)
			policy |= REQ_FSEQ_PREFLUSH;
		if (!(fflags & (1UL << QUEUE_FLAG_FUA)) && (rq->cmd_flags & REQ_FUA))
			policy |= REQ_FSEQ_POSTFLUSH;
	}
	return policy;
}

unsigned int blk_flush_cur_seq(struct request *rq)
{
	return 1U << __builtin_ctz(~rq->flush.seq);
}

void blk_flush_restore_request(struct request *rq)
{
	// The data step ended the bio's bytes but kept the bio: it ends
	// with the request.
	rq->bio = rq->biotail;
	rq->rq_flags &= ~RQF_FLUSH_SEQ;
	rq->end_io = rq->flush.saved_end_io;
}

void blk_flush_queue_rq(struct request *rq, bool add_front)
{
	blk_mq_add_to_requeue_list(rq, add_front, true);
}

void blk_kick_flush(struct request_queue *q, struct blk_flush_queue *fq, unsigned int flags);

// Lock held.
void blk_flush_complete_seq(struct request *rq, struct blk_flush_queue *fq, unsigned int seq, blk_status_t error)
{
	struct request_queue *q = rq->q;
	struct list_head *pending = &fq->flush_queue[fq->flush_pending_idx];
	unsigned int cmd_flags;

	BUG_ON(rq->flush.seq & seq);
	rq->flush.seq |= seq;
	cmd_flags = rq->cmd_flags;
	if (likely(!error))
		seq = blk_flush_cur_seq(rq);
	else
		seq = REQ_FSEQ_DONE;

	switch (seq) {
	case REQ_FSEQ_PREFLUSH:
	case REQ_FSEQ_POSTFLUSH:
		if (list_empty(pending))
			fq->flush_pending_since = jiffies;
		list_move_tail(&rq->flush.list, pending);
		break;
	case REQ_FSEQ_DATA:
		list_move_tail(&rq->flush.list, &fq->flush_data_in_flight);
		blk_flush_queue_rq(rq, true);
		break;
	case REQ_FSEQ_DONE:
		BUG_ON(!list_empty(&rq->queuelist));
		list_del_init(&rq->flush.list);
		blk_flush_restore_request(rq);
		blk_mq_end_request(rq, error);
		break;
	default:
		BUG();
	}
	blk_kick_flush(q, fq, cmd_flags);
}

// Lock held.
void blk_kick_flush(struct request_queue *q, struct blk_flush_queue *fq, unsigned int flags)
{
	struct list_head *pending = &fq->flush_queue[fq->flush_pending_idx];
	struct request *first_rq = list_first_entry(pending, struct request, flush.list);
	struct request *flush_rq = fq->flush_rq;

	if (fq->flush_pending_idx != fq->flush_running_idx || list_empty(pending))
		return;
	// Data on its way first, but not for ever.
	if (!list_empty(&fq->flush_data_in_flight) &&
	    time_before(jiffies, fq->flush_pending_since + FLUSH_PENDING_TIMEOUT))
		return;

	fq->flush_pending_idx ^= 1;
	blk_rq_init(q, flush_rq);
	flush_rq->mq_ctx = first_rq->mq_ctx;
	flush_rq->mq_hctx = first_rq->mq_hctx;
	if (!q->elevator) {
		// The data request's driver tag, already counted as active.
		flush_rq->tag = first_rq->tag;
		flush_rq->rq_flags |= RQF_MQ_INFLIGHT;
	} else {
		flush_rq->internal_tag = first_rq->internal_tag;
	}
	flush_rq->cmd_flags = REQ_OP_FLUSH | REQ_PREFLUSH;
	flush_rq->cmd_flags |= flags & (REQ_FAILFAST_MASK | REQ_DRV);
	flush_rq->rq_flags |= RQF_FLUSH_SEQ;
	flush_rq->rq_disk = first_rq->rq_disk;
	flush_rq->end_io = flush_end_io;
	refcount_set(&flush_rq->ref, 1);
	blk_flush_queue_rq(flush_rq, false);
}

} // namespace

extern "C" {

void flush_end_io(struct request *flush_rq, blk_status_t error)
{
	struct request_queue *q = flush_rq->q;
	struct blk_mq_hw_ctx *hctx = flush_rq->mq_hctx;
	struct blk_flush_queue *fq = hctx->fq;
	struct request *rq, *n;

	ovrin::spin_lock_irqsave_guard guard(fq->mq_flush_lock);
	if (!refcount_dec_and_test(&flush_rq->ref)) {
		fq->rq_status = error;
		return;
	}
	if (flush_rq->rq_disk) {
		struct disk_stats *s = &flush_rq->rq_disk->part0.dkstats;
		s->ios[STAT_FLUSH]++;
		s->nsecs[STAT_FLUSH] += ktime_get_ns() - flush_rq->start_time_ns;
	}
	WRITE_ONCE(flush_rq->state, MQ_RQ_IDLE);
	if (fq->rq_status != BLK_STATUS_OK) {
		error = fq->rq_status;
		fq->rq_status = BLK_STATUS_OK;
	}
	if (!q->elevator) {
		flush_rq->tag = int(BLK_MQ_NO_TAG);
	} else {
		blk_mq_put_driver_tag(flush_rq);
		flush_rq->internal_tag = int(BLK_MQ_NO_TAG);
	}

	struct list_head *running = &fq->flush_queue[fq->flush_running_idx];
	BUG_ON(fq->flush_pending_idx == fq->flush_running_idx);
	fq->flush_running_idx ^= 1;
	list_for_each_entry_safe(rq, n, running, flush.list) {
		unsigned int seq = blk_flush_cur_seq(rq);
		BUG_ON(seq != REQ_FSEQ_PREFLUSH && seq != REQ_FSEQ_POSTFLUSH);
		blk_flush_complete_seq(rq, fq, seq, error);
	}
}

bool is_flush_rq(struct request *rq)
{
	return rq->end_io == flush_end_io;
}

void mq_flush_data_end_io(struct request *rq, blk_status_t error)
{
	struct request_queue *q = rq->q;
	struct blk_mq_hw_ctx *hctx = rq->mq_hctx;
	struct blk_flush_queue *fq = hctx->fq;

	if (q->elevator) {
		WARN_ON(rq->tag < 0);
		blk_mq_put_driver_tag(rq);
	}
	{
		ovrin::spin_lock_irqsave_guard guard(fq->mq_flush_lock);
		blk_flush_complete_seq(rq, fq, REQ_FSEQ_DATA, error);
	}
	blk_mq_sched_restart(hctx);
}

void blk_insert_flush(struct request *rq)
{
	struct request_queue *q = rq->q;
	unsigned long fflags = q->queue_flags;
	unsigned int policy = blk_flush_policy(fflags, rq);
	struct blk_flush_queue *fq = rq->mq_hctx->fq;

	rq->cmd_flags &= ~REQ_PREFLUSH;
	if (!(fflags & (1UL << QUEUE_FLAG_FUA)))
		rq->cmd_flags &= ~REQ_FUA;
	rq->cmd_flags |= REQ_SYNC;

	// Nothing to flush and no data: done.
	if (!policy) {
		blk_mq_end_request(rq, BLK_STATUS_OK);
		return;
	}
	BUG_ON(rq->bio != rq->biotail);

	// Data alone: straight to the driver, past any scheduler.
	if ((policy & REQ_FSEQ_DATA) && !(policy & (REQ_FSEQ_PREFLUSH | REQ_FSEQ_POSTFLUSH))) {
		blk_mq_request_bypass_insert(rq, false, false);
		return;
	}

	memset(&rq->flush, 0, sizeof(rq->flush));
	INIT_LIST_HEAD(&rq->flush.list);
	rq->rq_flags |= RQF_FLUSH_SEQ;
	rq->flush.saved_end_io = rq->end_io;
	rq->end_io = mq_flush_data_end_io;

	ovrin::spin_lock_irqsave_guard guard(fq->mq_flush_lock);
	blk_flush_complete_seq(rq, fq, REQ_FSEQ_ACTIONS & ~policy, BLK_STATUS_OK);
}

int blkdev_issue_flush(struct block_device *bdev)
{
	struct bio *bio = bio_alloc(GFP_KERNEL, 0);
	bio_set_dev(bio, bdev);
	bio->bi_opf = REQ_OP_WRITE | REQ_PREFLUSH;
	int ret = submit_bio_wait(bio);
	bio_put(bio);
	return ret;
}
EXPORT_SYMBOL(blkdev_issue_flush);

struct blk_flush_queue *blk_alloc_flush_queue(int, int cmd_size, gfp_t flags)
{
	// One node: where it lives is not asked.
	auto *fq = static_cast<struct blk_flush_queue *>(kzalloc(sizeof(struct blk_flush_queue), flags));
	if (!fq)
		return nullptr;
	spin_lock_init(&fq->mq_flush_lock);
	size_t rq_sz = round_up(sizeof(struct request) + size_t(cmd_size), flush_rq_align);
	fq->flush_rq = static_cast<struct request *>(kzalloc(rq_sz, flags));
	if (!fq->flush_rq) {
		kfree(fq);
		return nullptr;
	}
	INIT_LIST_HEAD(&fq->flush_queue[0]);
	INIT_LIST_HEAD(&fq->flush_queue[1]);
	INIT_LIST_HEAD(&fq->flush_data_in_flight);
	return fq;
}

void blk_free_flush_queue(struct blk_flush_queue *fq)
{
	if (!fq)
		return;
	kfree(fq->flush_rq);
	kfree(fq);
}

} // extern "C"
