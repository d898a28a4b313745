// The multi-queue request life on memdisk: completion through the BLOCK
// softirq or directly, time-outs, the requeue list, freezing and
// quiescing, shared tag sets, per-queue allocation refusals, dispatch
// (plug limits, resource answers, error statuses, the histogram and the
// busy average), polling, and the completion of a request's bytes with
// the I/O statistics.
#include "mq_fixture.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/interrupt.h>

using namespace mqtest;

namespace {

// Answers queue_rq gives, one per call, before the driver's own.
blk_status_t answers[8];
unsigned nr_answers, next_answer;

blk_status_t scripted(struct memdisk *, struct request *, bool)
{
	if (next_answer < nr_answers)
		return answers[next_answer++];
	return BLK_STATUS_OK;
}

// The next queue_rq answers first (nothing: the driver's own).
void script(int nr = 0, blk_status_t first = BLK_STATUS_OK)
{
	nr_answers = unsigned(nr);
	next_answer = 0;
	answers[0] = first;
}

enum blk_eh_timer_return timeout_answer;
enum blk_eh_timer_return answer_timeout(struct memdisk *, struct request *)
{
	return timeout_answer;
}

struct request *held(struct memdisk *md, unsigned i)
{
	unsigned n = 0;
	struct request *rq;
	list_for_each_entry(rq, &md->deferred_rqs, queuelist) {
		if (n++ == i)
			return rq;
	}
	return nullptr;
}

} // namespace

// One hardware queue: the BLOCK softirq is raised for the first request
// on an empty list only, and ends them in order; two hardware queues, or
// a polled request, complete in the caller's context.
OVTEST(blk_mq, completion_through_the_softirq_or_directly)
{
	one_page pg;
	for (int two = 0; two < 2; two++) {
		struct memdisk *md = disk({.name = "mqc",
					   .capacity = 64,
					   .completion = MEMDISK_COMPLETE_DEFERRED,
					   .read_queue = two != 0});
		ASSERT_TRUE(!IS_ERR(md));
		EXPECT_EQ(md->disk->queue->nr_hw_queues, two ? 2u : 1u);
		struct ending e[2] = {};
		struct bio *bios[2];
		for (int i = 0; i < 2; i++) {
			bios[i] = sector_bio(md, REQ_OP_READ, sector_t(8 * i), 8, pg.page, &e[i]);
			submit_bio(bios[i]);
		}
		ASSERT_EQ(list_count(&md->deferred_rqs), 2u);
		struct request *rq0 = held(md, 0), *rq1 = held(md, 1);
		list_del_init(&rq0->queuelist);
		list_del_init(&rq1->queuelist);
		local_bh_disable();
		blk_mq_complete_request(rq0);
		const unsigned block = 1U << BLOCK_SOFTIRQ;
		EXPECT_EQ((local_softirq_pending() & block) != 0, !two);
		set_softirq_pending(local_softirq_pending() & ~block);
		blk_mq_complete_request(rq1);
		EXPECT_EQ(local_softirq_pending() & block, 0u);
		EXPECT_EQ(md->completes, two ? 2u : 0u);
		if (!two)
			raise_softirq_irqoff(BLOCK_SOFTIRQ);
		local_bh_enable();
		EXPECT_EQ(md->completes, 2u);
		EXPECT_EQ(e[0].calls + e[1].calls, 2);
		EXPECT_LT(e[0].order, e[1].order);
		for (struct bio *bio : bios)
			bio_put(bio);
		memdisk_destroy(md);
	}

	// A polled request never goes through the softirq.
	struct memdisk *md = disk({.name = "mqc", .capacity = 64, .completion = MEMDISK_COMPLETE_DEFERRED});
	struct request *rq = blk_mq_alloc_request(md->disk->queue, REQ_OP_READ | REQ_HIPRI, 0);
	ASSERT_TRUE(!IS_ERR(rq));
	EXPECT_FALSE(blk_mq_complete_request_remote(rq));
	EXPECT_EQ(blk_mq_rq_state(rq), MQ_RQ_COMPLETE);
	blk_mq_free_request(rq);
	EXPECT_TRUE(drained(md->disk->queue));
	memdisk_destroy(md);
}

// A deadline equal to jiffies has expired; a request the driver said
// DONE for is never timed out again; RESET re-arms; a scan that finds
// nothing in flight leaves the timer alone.
OVTEST(blk_mq, time_outs)
{
	one_page pg;
	struct memdisk *md = disk(
		{.name = "mqt", .capacity = 64, .completion = MEMDISK_COMPLETE_DEFERRED, .on_timeout = answer_timeout});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	EXPECT_EQ(q->rq_timeout, 7500u);
	struct ending e = {};
	struct bio *bio = sector_bio(md, REQ_OP_READ, 0, 8, pg.page, &e);
	submit_bio(bio);
	struct request *rq = held(md, 0);
	ASSERT_TRUE(rq != nullptr);
	EXPECT_EQ(rq->deadline, jiffies + 7500);

	// One tick early: not yet.
	rq->deadline = jiffies + 1;
	blk_mq_timeout_work(&q->timeout_work);
	EXPECT_EQ(md->timeouts, 0u);
	EXPECT_TRUE(timer_pending(&q->timeout));

	struct row {
		enum blk_eh_timer_return answer;
		unsigned after_second_scan;
	};
	static constexpr row rows[] = {{BLK_EH_RESET_TIMER, 2}, {BLK_EH_DONE, 1}};
	for (const row &r : rows) {
		md->timeouts = 0;
		timeout_answer = r.answer;
		rq->rq_flags &= ~RQF_TIMEOUT_HANDLED;
		rq->deadline = jiffies;
		blk_mq_timeout_work(&q->timeout_work);
		EXPECT_EQ(md->timeouts, 1u);
		if (r.answer == BLK_EH_RESET_TIMER)
			EXPECT_EQ(rq->deadline, jiffies + 7500);
		rq->deadline = jiffies;
		blk_mq_timeout_work(&q->timeout_work);
		EXPECT_EQ(md->timeouts, r.after_second_scan);
	}

	EXPECT_EQ(memdisk_complete_deferred(md), 1u);
	EXPECT_EQ(e.calls, 1);
	del_timer(&q->timeout);
	blk_mq_timeout_work(&q->timeout_work);
	EXPECT_FALSE(timer_pending(&q->timeout));
	bio_put(bio);
	memdisk_destroy(md);
}

// The requeue work: DONTPREP requests go to the dispatch list's tail;
// the others are inserted at the head of their software queue, before
// those added at the tail.
OVTEST(blk_mq, requeued_requests_keep_their_places)
{
	struct memdisk *md = disk({.name = "mqr", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	struct request *rqs[3];
	for (auto &rq : rqs) {
		rq = blk_mq_alloc_request(q, REQ_OP_WRITE, 0);
		ASSERT_TRUE(!IS_ERR(rq));
	}
	rqs[0]->rq_flags |= RQF_DONTPREP;
	blk_mq_add_to_requeue_list(rqs[1], false, false);
	blk_mq_add_to_requeue_list(rqs[0], false, false);
	blk_mq_add_to_requeue_list(rqs[2], true, false);
	EXPECT_TRUE(rqs[2]->rq_flags & RQF_SOFTBARRIER);
	blk_mq_quiesce_queue_nowait(q);
	blk_mq_requeue_work(&q->requeue_work.work);
	EXPECT_FALSE(rqs[2]->rq_flags & RQF_SOFTBARRIER);
	struct blk_mq_hw_ctx *hctx = hctx0(md);
	EXPECT_EQ(list_first_entry(&hctx->dispatch, struct request, queuelist), rqs[0]);
	EXPECT_EQ(list_count(&hctx->dispatch), 1u);
	struct list_head *sw = &q->queue_ctx[0].rq_lists[hctx->type];
	ASSERT_EQ(list_count(sw), 2u);
	EXPECT_EQ(list_first_entry(sw, struct request, queuelist), rqs[2]);
	EXPECT_EQ(list_last_entry(sw, struct request, queuelist), rqs[1]);
	// Unquiesced, the run hands all three to the driver.
	blk_mq_unquiesce_queue(q);
	settle();
	EXPECT_EQ(md->nr_ops, 3u);
	EXPECT_TRUE(drained(q));
	memdisk_destroy(md);
}

// Freezes nest; a quiesced queue dispatches nothing until unquiesced.
OVTEST(blk_mq, freezing_and_quiescing)
{
	one_page pg;
	struct memdisk *md = disk({.name = "mqf", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	blk_freeze_queue_start(q);
	blk_freeze_queue_start(q);
	EXPECT_GT(blk_mq_freeze_queue_wait_timeout(q, 1), 0);
	blk_mq_unfreeze_queue(q);
	EXPECT_EQ(blk_queue_enter(q, BLK_MQ_REQ_NOWAIT), -EBUSY);
	blk_mq_unfreeze_queue(q);
	EXPECT_EQ(blk_queue_enter(q, BLK_MQ_REQ_NOWAIT), 0);
	// Busy: a 1-tick wait times out.
	blk_freeze_queue_start(q);
	EXPECT_EQ(blk_mq_freeze_queue_wait_timeout(q, 0), 0);
	blk_queue_exit(q);
	blk_mq_unfreeze_queue(q);

	blk_mq_quiesce_queue(q);
	struct ending e = {};
	struct bio *bio = sector_bio(md, REQ_OP_WRITE, 0, 8, pg.page, &e);
	submit_bio(bio);
	blk_mq_run_hw_queue(hctx0(md), false);
	EXPECT_EQ(md->nr_ops, 0u);
	EXPECT_EQ(e.calls, 0);
	blk_mq_unquiesce_queue(q);
	settle();
	EXPECT_EQ(md->nr_ops, 1u);
	EXPECT_EQ(e.calls, 1);
	bio_put(bio);
	memdisk_destroy(md);
}

namespace {

blk_status_t plain_queue_rq(struct blk_mq_hw_ctx *, const struct blk_mq_queue_data *bd)
{
	blk_mq_start_request(bd->rq);
	blk_mq_end_request(bd->rq, BLK_STATUS_OK);
	return BLK_STATUS_OK;
}
constexpr struct blk_mq_ops plain_ops = {.queue_rq = plain_queue_rq};

} // namespace

// A second queue makes a tag set shared, for both queues; removing one
// unshares the other.  A set without a time-out gives 7500 ticks.
OVTEST(blk_mq, a_second_queue_shares_the_tag_set)
{
	memdisk_block_init();
	struct blk_mq_tag_set set = {};
	set.ops = &plain_ops;
	set.nr_hw_queues = 1;
	set.queue_depth = 8;
	set.numa_node = -1;
	ASSERT_EQ(blk_mq_alloc_tag_set(&set), 0);
	struct request_queue *a = blk_mq_init_queue(&set);
	ASSERT_TRUE(!IS_ERR(a));
	EXPECT_EQ(a->rq_timeout, 7500u);
	EXPECT_FALSE(a->queue_hw_ctx[0]->flags & BLK_MQ_F_TAG_QUEUE_SHARED);
	struct request_queue *b = blk_mq_init_queue(&set);
	ASSERT_TRUE(!IS_ERR(b));
	EXPECT_TRUE(set.flags & BLK_MQ_F_TAG_QUEUE_SHARED);
	EXPECT_TRUE(a->queue_hw_ctx[0]->flags & BLK_MQ_F_TAG_QUEUE_SHARED);
	EXPECT_TRUE(b->queue_hw_ctx[0]->flags & BLK_MQ_F_TAG_QUEUE_SHARED);
	blk_cleanup_queue(b);
	EXPECT_FALSE(set.flags & BLK_MQ_F_TAG_QUEUE_SHARED);
	EXPECT_FALSE(a->queue_hw_ctx[0]->flags & BLK_MQ_F_TAG_QUEUE_SHARED);
	blk_cleanup_queue(a);
	blk_mq_free_tag_set(&set);
}

// A request on one given hardware context: refused in order, nothing
// left held.
OVTEST(blk_mq, per_queue_allocation_refusals)
{
	struct memdisk *md = disk({.name = "mqa", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	const unsigned both = BLK_MQ_REQ_NOWAIT | BLK_MQ_REQ_RESERVED;
	EXPECT_EQ(PTR_ERR(blk_mq_alloc_request_hctx(q, REQ_OP_DRV_IN, BLK_MQ_REQ_NOWAIT, 0)), -EINVAL);
	EXPECT_EQ(PTR_ERR(blk_mq_alloc_request_hctx(q, REQ_OP_DRV_IN, both, 1)), -EIO);
	blk_freeze_queue_start(q);
	EXPECT_EQ(PTR_ERR(blk_mq_alloc_request_hctx(q, REQ_OP_DRV_IN, both, 0)), -EBUSY);
	blk_mq_unfreeze_queue(q);
	struct blk_mq_tags *tags = hctx0(md)->tags;
	hctx0(md)->tags = nullptr;
	EXPECT_EQ(PTR_ERR(blk_mq_alloc_request_hctx(q, REQ_OP_DRV_IN, both, 0)), -EXDEV);
	hctx0(md)->tags = tags;
	// memdisk keeps no reserved tags.
	EXPECT_EQ(PTR_ERR(blk_mq_alloc_request_hctx(q, REQ_OP_DRV_IN, both, 0)), -EWOULDBLOCK);
	EXPECT_TRUE(drained(q));
	// A plain one has no data yet.
	struct request *rq = blk_mq_alloc_request(q, REQ_OP_DRV_IN, 0);
	ASSERT_TRUE(!IS_ERR(rq));
	EXPECT_EQ(rq->__sector, sector_t(-1));
	EXPECT_EQ(rq->bio, nullptr);
	blk_mq_free_request(rq);
	EXPECT_TRUE(drained(q));
	memdisk_destroy(md);
}

// A plug flushes before its 33rd request (the 32nd joins), and after a
// request of 128 KiB.
OVTEST(blk_mq, plug_limits)
{
	one_page pg;
	struct memdisk *md = disk({.name = "mqp", .capacity = 2048, .max_sectors = 1024});
	ASSERT_TRUE(!IS_ERR(md));
	struct ending e[40] = {};
	struct bio *bios[40];
	struct blk_plug plug;
	blk_start_plug(&plug);
	for (unsigned i = 0; i < 33; i++) {
		// Gaps between them: nothing merges.
		bios[i] = sector_bio(md, REQ_OP_WRITE, sector_t(16 * i), 8, pg.page, &e[i]);
		submit_bio(bios[i]);
		EXPECT_EQ(md->nr_ops, i < 32 ? 0u : 32u);
	}
	EXPECT_EQ(plug.rq_count, 1);
	blk_finish_plug(&plug);
	EXPECT_EQ(md->nr_ops, 33u);

	struct page *big = alloc_pages(GFP_KERNEL, 5);
	struct bio *large = bio_alloc(GFP_KERNEL, 32);
	large->bi_disk = md->disk;
	large->bi_opf = REQ_OP_WRITE;
	large->bi_iter.bi_sector = 1024;
	for (unsigned i = 0; i < 32; i++)
		bio_add_page(large, big + i, PAGE_SIZE, 0);
	struct ending le = {};
	large->bi_private = &le;
	large->bi_end_io = record_ending;
	md->nr_ops = 0;
	blk_start_plug(&plug);
	submit_bio(large);
	EXPECT_EQ(md->nr_ops, 0u);
	bios[33] = sector_bio(md, REQ_OP_WRITE, 0, 8, pg.page, &e[33]);
	submit_bio(bios[33]);
	EXPECT_EQ(md->nr_ops, 1u);
	blk_finish_plug(&plug);
	EXPECT_EQ(md->nr_ops, 2u);
	EXPECT_EQ(le.calls, 1);
	for (unsigned i = 0; i < 34; i++) {
		EXPECT_EQ(e[i].calls, 1);
		bio_put(bios[i]);
	}
	bio_put(large);
	__free_pages(big, 5);
	EXPECT_TRUE(drained(md->disk->queue));
	memdisk_destroy(md);
}

// A queue run of three requests: DEV_RESOURCE on the first keeps all
// three, in order, without commit_rqs; ZONE_RESOURCE on the first lets
// the others go before it; an error status ends the request with IOERR
// in a run, but with its own status when issued directly.  The
// histogram counts runs by what they queued; the busy average rises on a
// busy run and decays.
OVTEST(blk_mq, dispatch_answers)
{
	one_page pg;
	struct row {
		const char *name;
		blk_status_t first;
		unsigned commits;	// commit_rqs calls of the first run
		unsigned long order[3]; // sectors as the driver finally saw them
		blk_status_t ended[3];
	};
	static constexpr row rows[] = {
		{"dev resource", BLK_STATUS_DEV_RESOURCE, 0, {0, 16, 32}, {0, 0, 0}},
		{"resource", BLK_STATUS_RESOURCE, 0, {0, 16, 32}, {0, 0, 0}},
		{"zone resource", BLK_STATUS_ZONE_RESOURCE, 1, {16, 32, 0}, {0, 0, 0}},
		{"target", BLK_STATUS_TARGET, 1, {16, 32, 0}, {BLK_STATUS_IOERR, 0, 0}},
	};
	for (const row &r : rows) {
		struct memdisk *md = disk({.name = "mqd", .capacity = 64, .commit_rqs = true, .on_queue_rq = scripted});
		ASSERT_TRUE(!IS_ERR(md));
		struct request_queue *q = md->disk->queue;
		struct blk_mq_hw_ctx *hctx = hctx0(md);
		struct ending e[3] = {};
		struct bio *bios[3];
		blk_mq_quiesce_queue_nowait(q);
		for (unsigned i = 0; i < 3; i++) {
			bios[i] = sector_bio(md, REQ_OP_WRITE, sector_t(16 * i), 8, pg.page, &e[i]);
			submit_bio(bios[i]);
		}
		script(1, r.first);
		blk_queue_flag_clear(QUEUE_FLAG_QUIESCED, q);
		blk_mq_run_hw_queue(hctx, false);
		EXPECT_EQ(md->commits, r.commits);
		if (r.first == BLK_STATUS_DEV_RESOURCE || r.first == BLK_STATUS_RESOURCE) {
			EXPECT_EQ(md->nr_ops, 0u);
			ASSERT_EQ(list_count(&hctx->dispatch), 3u);
			unsigned i = 0;
			struct request *rq;
			list_for_each_entry(rq, &hctx->dispatch, queuelist)
				EXPECT_EQ(blk_rq_pos(rq), sector_t(16 * i++));
			EXPECT_EQ(hctx->dispatched[0], 1ul);
			EXPECT_EQ(hctx->dispatch_busy, 2u);
		}
		for (int i = 0; i < 4; i++) {
			time_test::pass_jiffies(1);
			settle();
		}
		ASSERT_EQ(md->nr_ops, r.first == BLK_STATUS_TARGET ? 2u : 3u);
		for (unsigned i = 0; i < md->nr_ops; i++)
			EXPECT_EQ(md->log[i].sector, sector_t(r.order[i]));
		for (unsigned i = 0; i < 3; i++) {
			EXPECT_EQ(e[i].calls, 1);
			EXPECT_EQ(e[i].status, r.ended[i]);
			bio_put(bios[i]);
		}
		EXPECT_TRUE(list_empty(&hctx->dispatch));
		EXPECT_TRUE(drained(q));
		memdisk_destroy(md);
	}

	// Issued directly (an idle queue, no plug): the driver's own status.
	struct memdisk *md = disk({.name = "mqd", .capacity = 64, .on_queue_rq = scripted});
	struct ending e = {};
	struct bio *bio = sector_bio(md, REQ_OP_WRITE, 0, 8, pg.page, &e);
	script(1, BLK_STATUS_TARGET);
	submit_bio(bio);
	EXPECT_EQ(e.calls, 1);
	EXPECT_EQ(e.status, BLK_STATUS_TARGET);
	bio_put(bio);
	memdisk_destroy(md);
}

// The histogram: bucket 1 for a run of one, 3 for four, 6 for 32; the
// busy average 0 -> 2 -> 1 -> 0.
OVTEST(blk_mq, dispatch_histogram_and_busy_average)
{
	one_page pg;
	struct memdisk *md = disk({.name = "mqh", .capacity = 1024, .on_queue_rq = scripted});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	struct blk_mq_hw_ctx *hctx = hctx0(md);
	struct ending e[32] = {};
	struct bio *bios[32];
	script();
	static constexpr unsigned runs[] = {1, 4, 32};
	for (unsigned n : runs) {
		blk_mq_quiesce_queue_nowait(q);
		for (unsigned i = 0; i < n; i++) {
			bios[i] = sector_bio(md, REQ_OP_WRITE, sector_t(16 * i), 8, pg.page, &e[i]);
			submit_bio(bios[i]);
		}
		blk_queue_flag_clear(QUEUE_FLAG_QUIESCED, q);
		blk_mq_run_hw_queue(hctx, false);
		for (unsigned i = 0; i < n; i++)
			bio_put(bios[i]);
	}
	EXPECT_EQ(hctx->dispatched[1], 1ul);
	EXPECT_EQ(hctx->dispatched[3], 1ul);
	EXPECT_EQ(hctx->dispatched[6], 1ul);

	// A run the driver was too busy for, then idle runs.
	EXPECT_EQ(hctx->dispatch_busy, 0u);
	e[0] = {};
	e[1] = {};
	blk_mq_quiesce_queue_nowait(q);
	bios[0] = sector_bio(md, REQ_OP_WRITE, 0, 8, pg.page, &e[0]);
	submit_bio(bios[0]);
	script(1, BLK_STATUS_RESOURCE);
	blk_queue_flag_clear(QUEUE_FLAG_QUIESCED, q);
	blk_mq_run_hw_queue(hctx, false);
	EXPECT_EQ(hctx->dispatch_busy, 2u);
	settle();
	EXPECT_EQ(e[0].calls, 1);
	EXPECT_EQ(hctx->dispatch_busy, 1u);
	bios[1] = sector_bio(md, REQ_OP_WRITE, 0, 8, pg.page, &e[1]);
	submit_bio(bios[1]);
	settle();
	EXPECT_EQ(hctx->dispatch_busy, 0u);
	bio_put(bios[0]);
	bio_put(bios[1]);
	EXPECT_TRUE(drained(q));
	memdisk_destroy(md);
}

// Polling: the empty cookie, or a queue without POLL, never reaches the
// driver; a polled request ends when polled.
OVTEST(blk_mq, polling)
{
	one_page pg;
	struct memdisk *plain = disk({.name = "mqn", .capacity = 64});
	EXPECT_EQ(blk_poll(plain->disk->queue, 0x10000, true), 0);
	EXPECT_EQ(hctx0(plain)->poll_invoked, 0ul);
	memdisk_destroy(plain);

	struct memdisk *md = disk({.name = "mqo", .capacity = 64, .poll = true});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	EXPECT_TRUE(blk_queue_flag(q, QUEUE_FLAG_POLL));
	EXPECT_EQ(blk_poll(q, BLK_QC_T_NONE, true), 0);
	struct ending e = {};
	struct bio *bio = sector_bio(md, REQ_OP_READ | REQ_HIPRI, 0, 8, pg.page, &e);
	blk_qc_t cookie = submit_bio(bio);
	ASSERT_NE(cookie, BLK_QC_T_NONE);
	EXPECT_EQ(cookie >> 16, q->nr_hw_queues - 1);
	EXPECT_EQ(e.calls, 0);
	EXPECT_EQ(blk_poll(q, cookie, true), 1);
	EXPECT_EQ(e.calls, 1);
	EXPECT_EQ(q->queue_hw_ctx[q->nr_hw_queues - 1]->poll_success, 1ul);
	bio_put(bio);
	memdisk_destroy(md);
}

// A request of two 4 KiB bios completed with 6144 bytes: the first bio
// ends, the second advances; a failed quiet request marks its bios quiet.
OVTEST(blk_mq, partial_completion)
{
	one_page pg;
	struct memdisk *md = disk({.name = "mqu", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	struct ending e[2] = {};
	struct bio *b[2];
	for (int quiet = 0; quiet < 2; quiet++) {
		struct request *rq = blk_mq_alloc_request(md->disk->queue, REQ_OP_READ, 0);
		ASSERT_TRUE(!IS_ERR(rq));
		for (int i = 0; i < 2; i++) {
			e[i] = {};
			b[i] = sector_bio(md, REQ_OP_READ, sector_t(8 * i), 8, pg.page, &e[i]);
		}
		rq->bio = b[0];
		b[0]->bi_next = b[1];
		rq->biotail = b[1];
		rq->__sector = 0;
		rq->__data_len = 8192;
		if (quiet) {
			rq->rq_flags |= RQF_QUIET;
			EXPECT_FALSE(blk_update_request(rq, BLK_STATUS_IOERR, 8192));
			EXPECT_TRUE(bio_flagged(b[0], BIO_QUIET) && bio_flagged(b[1], BIO_QUIET));
			EXPECT_EQ(e[1].status, BLK_STATUS_IOERR);
		} else {
			EXPECT_TRUE(blk_update_request(rq, BLK_STATUS_OK, 6144));
			EXPECT_EQ(e[0].calls, 1);
			EXPECT_EQ(e[1].calls, 0);
			EXPECT_EQ(rq->__data_len, 2048u);
			EXPECT_EQ(rq->__sector, 12ull);
			EXPECT_EQ(b[1]->bi_iter.bi_size, 2048u);
			EXPECT_FALSE(blk_update_request(rq, BLK_STATUS_OK, 2048));
			EXPECT_EQ(rq->__data_len, 0u);
		}
		EXPECT_EQ(e[1].calls, 1);
		blk_mq_free_request(rq);
		bio_put(b[0]);
		bio_put(b[1]);
	}
	EXPECT_TRUE(drained(md->disk->queue));
	memdisk_destroy(md);
}

// io_ticks: I/Os starting in one tick add 1, an end 10 ticks after the
// last update adds 10; a partition's counts also go to the whole disk,
// its in-flight count only to the partition.
OVTEST(blk_mq, io_accounting)
{
	one_page pg;
	struct memdisk_config cfg = {
		.name = "mqs", .capacity = 64, .nr_parts = 3, .completion = MEMDISK_COMPLETE_DEFERRED};
	cfg.parts[0] = {0, 16, false};
	cfg.parts[1] = {16, 16, false};
	cfg.parts[2] = {32, 32, false};
	struct memdisk *md = disk(cfg);
	ASSERT_TRUE(!IS_ERR(md));
	struct hd_struct *part0 = &md->disk->part0, *part3 = __disk_get_part(md->disk, 3);
	time_test::pass_jiffies(1);
	struct ending e[2] = {};
	struct bio *bios[2];
	for (int i = 0; i < 2; i++) {
		bios[i] = sector_bio(md, REQ_OP_WRITE, sector_t(8 * i), 8, pg.page, &e[i]);
		submit_bio(bios[i]);
	}
	EXPECT_EQ(part0->dkstats.io_ticks, 1ul);
	time_test::pass_jiffies(10);
	EXPECT_EQ(memdisk_complete_deferred(md), 2u);
	EXPECT_EQ(part0->dkstats.io_ticks, 11ul);
	EXPECT_EQ(part0->dkstats.ios[STAT_WRITE], 2ul);
	EXPECT_EQ(part0->dkstats.sectors[STAT_WRITE], 16ul);

	struct bio *pb = sector_bio(md, REQ_OP_READ, 40, 8, pg.page, &e[0]);
	struct hd_struct *found = nullptr;
	unsigned long start = part_start_io_acct(md->disk, &found, pb);
	EXPECT_EQ(found, part3);
	EXPECT_EQ(part3->dkstats.ios[STAT_READ], 1ul);
	EXPECT_EQ(part0->dkstats.ios[STAT_READ], 1ul);
	EXPECT_EQ(atomic_read(&part3->dkstats.in_flight[0]), 1);
	EXPECT_EQ(atomic_read(&part0->dkstats.in_flight[0]), 0);
	part_end_io_acct(found, pb, start);
	EXPECT_EQ(atomic_read(&part3->dkstats.in_flight[0]), 0);
	bio_put(pb);
	for (struct bio *bio : bios)
		bio_put(bio);
	memdisk_destroy(md);
}

// The hardware queues of a set change under a live disk: reads move
// from their own queue to the shared one and back, data written before
// a change reads back after it, and a count below one changes nothing.
OVTEST(blk_mq, hardware_queue_count_changes)
{
	one_page out, in;
	struct memdisk *md = disk({.name = "mqn", .capacity = 64, .read_queue = true});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	auto io = [&](unsigned op, sector_t sector, struct page *page) {
		struct ending e = {};
		struct bio *bio = sector_bio(md, op, sector, 8, page, &e);
		submit_bio(bio);
		settle();
		EXPECT_EQ(e.calls, 1);
		EXPECT_EQ(e.status, BLK_STATUS_OK);
		bio_put(bio);
		return md->log[md->nr_ops - 1].hwq;
	};
	struct step {
		int count;
		unsigned queues;
		int read_hwq;
	};
	static constexpr step steps[] = {
		{2, 2, 1}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0}, {2, 2, 1}, {1, 1, 0},
	};
	u8 seed = 1;
	for (const step &s : steps) {
		// What the previous step wrote survives the change.
		if (seed > 1) {
			memset(page_address(in.page), 0, PAGE_SIZE);
			io(REQ_OP_READ, 8, in.page);
			EXPECT_EQ(memcmp(page_address(in.page), page_address(out.page), PAGE_SIZE), 0);
		}
		blk_mq_update_nr_hw_queues(&md->tag_set, s.count);
		EXPECT_EQ(q->nr_hw_queues, s.queues);
		EXPECT_EQ(md->tag_set.nr_hw_queues, s.queues);
		EXPECT_EQ(blk_queue_enter(q, BLK_MQ_REQ_NOWAIT), 0);
		blk_queue_exit(q);
		fill(out.page, seed++);
		EXPECT_EQ(io(REQ_OP_WRITE, 8, out.page), 0);
		memset(page_address(in.page), 0, PAGE_SIZE);
		EXPECT_EQ(io(REQ_OP_READ, 8, in.page), s.read_hwq);
		EXPECT_EQ(memcmp(page_address(in.page), page_address(out.page), PAGE_SIZE), 0);
	}
	EXPECT_TRUE(drained(q));
	memdisk_destroy(md);
}
