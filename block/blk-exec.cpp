// Executing a prepared pass-through request: into its queue past any
// scheduler, and either told through a callback when it ends or waited
// for.
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/completion.h>
#include <ovrin/export.h>
#include <ovrin/irqflags.h>
#include <ovrin/jiffies.h>
#include <ovrin/nmi.h>

#include "blk.h"

namespace {

void blk_end_sync_rq(struct request *rq, blk_status_t)
{
	auto *waiting = static_cast<struct completion *>(rq->end_io_data);
	rq->end_io_data = nullptr;
	complete(waiting);
}

} // namespace

extern "C" {

void blk_execute_rq_nowait(struct request_queue *, struct gendisk *bd_disk, struct request *rq, int at_head,
			   rq_end_io_fn *done)
{
	WARN_ON(irqs_disabled());
	WARN_ON(!blk_rq_is_passthrough(rq));
	rq->rq_disk = bd_disk;
	rq->end_io = done;
	blk_account_io_start(rq);
	blk_mq_sched_insert_request(rq, at_head != 0, true, false);
}
EXPORT_SYMBOL_GPL(blk_execute_rq_nowait);

void blk_execute_rq(struct request_queue *q, struct gendisk *bd_disk, struct request *rq, int at_head)
{
	DECLARE_COMPLETION(wait);
	rq->end_io_data = &wait;
	blk_execute_rq_nowait(q, bd_disk, rq, at_head, blk_end_sync_rq);
	// Waiting in slices keeps the hung-task watch quiet.
	unsigned long hang_check = sysctl_hung_task_timeout_secs;
	if (hang_check) {
		while (!wait_for_completion_io_timeout(&wait, hang_check * (HZ / 2)))
			;
	} else {
		wait_for_completion_io(&wait);
	}
}
EXPORT_SYMBOL(blk_execute_rq);

} // extern "C"
