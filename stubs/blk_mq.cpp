// Stand-in for the multi-queue layer until requests exist: no queue has
// a hardware context, so a bio that reaches it (a queue without a
// bio-based submit operation) is counted and completed with an I/O error,
// never reported done without its data; a plug never holds requests, a
// hardware queue has nothing to run, and a request's last reference stays
// with its owner.
// Freezing a queue kills its usage counter and waits for it to drain;
// unfreezing brings it back and wakes the waiters.
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/mutex.h>

#include "../block/blk.h"
#include "blk_mq.h"

extern "C" {

constinit struct stub_blk_mq_record stub_blk_mq = {};

blk_qc_t blk_mq_submit_bio(struct bio *bio)
{
	struct request_queue *q = bio->bi_disk->queue;
	stub_blk_mq.submitted++;
	stub_blk_mq.last_sector = bio->bi_iter.bi_sector;
	bio->bi_status = BLK_STATUS_IOERR;
	bio_endio(bio);
	blk_queue_exit(q);
	return BLK_QC_T_NONE;
}

void blk_mq_flush_plug_list(struct blk_plug *plug, bool)
{
	stub_blk_mq.plug_flushes++;
	INIT_LIST_HEAD(&plug->mq_list);
	plug->rq_count = 0;
}

void blk_freeze_queue_start(struct request_queue *q)
{
	ovrin::mutex_guard guard(q->mq_freeze_lock);
	if (++q->mq_freeze_depth == 1)
		percpu_ref_kill(&q->q_usage_counter);
}

void blk_freeze_queue(struct request_queue *q)
{
	blk_freeze_queue_start(q);
	wait_event(q->mq_freeze_wq, percpu_ref_is_zero(&q->q_usage_counter));
}

void blk_mq_freeze_queue(struct request_queue *q)
{
	blk_freeze_queue(q);
}

void blk_mq_unfreeze_queue(struct request_queue *q)
{
	ovrin::mutex_guard guard(q->mq_freeze_lock);
	if (--q->mq_freeze_depth == 0) {
		percpu_ref_resurrect(&q->q_usage_counter);
		wake_up_all(&q->mq_freeze_wq);
	}
}

} // extern "C"

extern "C" {

// No request lifecycle yet: a request whose last reference a tag walk
// drops stays with its owner; the drop is counted.
void blk_mq_put_rq_ref(struct request *rq)
{
	if (refcount_dec_and_test(&rq->ref))
		stub_blk_mq.requests_released++;
}

// No dispatch yet: quiescing has no dispatch to wait for.
void blk_mq_quiesce_queue(struct request_queue *q)
{
	blk_queue_flag_set(QUEUE_FLAG_QUIESCED, q);
}

void blk_mq_unquiesce_queue(struct request_queue *q)
{
	blk_queue_flag_clear(QUEUE_FLAG_QUIESCED, q);
}

// No dispatch yet: running a hardware queue has nothing to issue.
void blk_mq_run_hw_queue(struct blk_mq_hw_ctx *, bool)
{
	stub_blk_mq.queue_runs++;
}

} // extern "C"
