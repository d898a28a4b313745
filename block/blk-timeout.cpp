// Request time-outs: a started request's deadline, and the queue's one
// shared timer, only ever moved earlier, rounded so that requests
// started close together share its expiry.
#include <ovrin/blk-mq.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/jiffies.h>
#include <ovrin/log2.h>
#include <ovrin/timer.h>

#include "blk.h"

namespace {

// The tick rounding mask: the next power of two of the tick rate, less 1.
constinit unsigned long blk_timeout_mask;

// A timer earlier by less than this stays where it is.
constexpr unsigned long BLK_TIMER_SLACK = HZ / 2;
constexpr unsigned long BLK_MAX_TIMEOUT = 5 * HZ;

} // namespace

extern "C" {

int blk_timeout_init(void)
{
	blk_timeout_mask = roundup_pow_of_two(HZ) - 1;
	return 0;
}
late_initcall(blk_timeout_init);

unsigned long blk_rq_timeout(unsigned long timeout)
{
	unsigned long maxt = jiffies + BLK_MAX_TIMEOUT + blk_timeout_mask + 1;
	if (long(timeout - maxt) > 0)
		return maxt;
	return timeout;
}

void blk_add_timer(struct request *rq)
{
	struct request_queue *q = rq->q;
	if (!rq->timeout)
		rq->timeout = q->rq_timeout;
	rq->rq_flags &= ~RQF_TIMEOUT_HANDLED;
	unsigned long deadline = jiffies + rq->timeout;
	WRITE_ONCE(rq->deadline, deadline);
	unsigned long expiry = blk_rq_timeout(deadline + blk_timeout_mask + 1);
	if (!timer_pending(&q->timeout) || long(expiry - q->timeout.expires) < 0) {
		unsigned long diff = q->timeout.expires - expiry;
		if (!timer_pending(&q->timeout) || diff >= BLK_TIMER_SLACK)
			mod_timer(&q->timeout, expiry);
	}
}

void blk_abort_request(struct request *rq)
{
	WRITE_ONCE(rq->deadline, jiffies);
	kblockd_schedule_work(&rq->q->timeout_work);
}
EXPORT_SYMBOL_GPL(blk_abort_request);

} // extern "C"
