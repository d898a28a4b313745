// The queue's one time-out timer: a request's deadline from its own
// time-out or the queue's 7500 ticks, the timer never set more than
// 1250 ticks (plus the rounding) ahead, and moved only when a request
// needs it at least half a second earlier.
#include "mq_fixture.h"

#include <ovrin/err.h>
#include <ovrin/jiffies.h>
#include <ovrin/timer.h>

using namespace mqtest;

OVTEST(blk_timeout, deadlines_and_the_shared_timer)
{
	struct memdisk *md = disk({.name = "tmo", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	del_timer(&q->timeout);
	static const struct {
		unsigned timeout; // the request's (0: the queue's)
		long deadline;	  // after now
		long expires;	  // the timer after now
	} rows[] = {
		{0, 7500, 1250 + 256},	  // capped
		{2000, 2000, 1250 + 256}, // later than the timer: left alone
		{100, 100, 356},	  // far earlier: moved
		{1, 1, 356},		  // earlier by less than 125: left alone
		{0, 7500, 356},
	};
	struct request *rqs[5];
	unsigned i = 0;
	for (const auto &r : rows) {
		rqs[i] = blk_mq_alloc_request(q, REQ_OP_READ, 0);
		ASSERT_TRUE(!IS_ERR(rqs[i]));
		rqs[i]->timeout = r.timeout;
		unsigned long now = jiffies;
		blk_add_timer(rqs[i]);
		EXPECT_EQ(long(rqs[i]->deadline - now), r.deadline);
		EXPECT_EQ(rqs[i]->timeout, r.timeout ? r.timeout : 7500u);
		EXPECT_TRUE(timer_pending(&q->timeout));
		EXPECT_EQ(long(q->timeout.expires - now), r.expires);
		i++;
	}
	del_timer(&q->timeout);
	for (struct request *rq : rqs)
		blk_mq_free_request(rq);
	memdisk_destroy(md);
}
