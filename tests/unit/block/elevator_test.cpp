// The I/O scheduler framework with the tests' FIFO scheduler on memdisk:
// registration and its refusals, the "scheduler" file (unknown names,
// "none", long names, the same name again), the default for one hardware
// queue, the scheduler's depth, requests through it (pass-through past
// it, insert merges and the ones never merged), the per-request hooks
// (depth limit, prepare, completion, finish, requeue), a queue-count change with it
// attached, and the request hash.
#include "fifo_elevator.h"
#include "in_thread.h"
#include "mq_fixture.h"
#include "../drivers/base/dm_fixture.h"
#include "../image/image.h"

#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/string.h>

using namespace mqtest;
using namespace fifo_elv;

namespace {

// The file's text (kept until the next call).
const char *show(struct request_queue *q)
{
	static char page[PAGE_SIZE];
	ssize_t n = elv_iosched_show(q, page);
	page[n > 0 ? n : 0] = 0;
	return page;
}

ssize_t store(struct request_queue *q, const char *text)
{
	return elv_iosched_store(q, text, strlen(text));
}

const char *type_name(struct request_queue *q)
{
	return q->elevator ? q->elevator->type->elevator_name : "none";
}

} // namespace

// A type needs a large enough, aligned context record and a free name.
OVTEST(elevator, registration_refusals)
{
	registered a("fifo");
	EXPECT_EQ(a.error, 0);
	registered b("fifo");
	EXPECT_EQ(b.error, -EBUSY);

	static const struct {
		size_t size, align;
		int error;
	} rows[] = {
		{27, 4, -EINVAL},
		{28, 2, -EINVAL},
	};
	for (const auto &r : rows) {
		struct elevator_type e = fifo_type("fifo-icq");
		e.icq_size = r.size;
		e.icq_align = r.align;
		EXPECT_EQ(elv_register(&e), r.error);
		EXPECT_TRUE(e.icq_cache == nullptr);
	}
}

// What the "scheduler" file shows and what a write of it changes.
OVTEST(elevator, the_scheduler_file)
{
	// The disk's queue is registered once the disk is in sysfs.
	dmtest::ready();
	struct memdisk *md = disk({.name = "elv", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	// Adding the disk registered its queue; an unregistered one has no
	// scheduler to switch.
	EXPECT_TRUE(blk_queue_flag(q, QUEUE_FLAG_REGISTERED));
	blk_queue_flag_clear(QUEUE_FLAG_REGISTERED, q);
	EXPECT_EQ(store(q, "fifo"), -ENOENT);
	blk_queue_flag_set(QUEUE_FLAG_REGISTERED, q);
	EXPECT_STREQ(show(q), "[none] \n");

	// Unknown: one module request, then refused; nothing changes.
	unsigned before = unit_module_request_count;
	EXPECT_EQ(store(q, "nosuch\n"), -EINVAL);
	EXPECT_EQ(unit_module_request_count, before + 1);
	EXPECT_STREQ(unit_module_requests[before % 8], "nosuch-iosched");
	EXPECT_STREQ(show(q), "[none] \n");
	// Anything beginning with "none" is none.
	EXPECT_EQ(store(q, "none"), 4);
	EXPECT_EQ(store(q, "nonesense"), 9);
	EXPECT_EQ(q->elevator, nullptr);

	counts = {};
	{
		registered fifo("fifo");
		registered longer("fifoabcdefghijk");
		EXPECT_STREQ(show(q), "[none] fifo fifoabcdefghijk \n");
		EXPECT_EQ(store(q, "fifo\n"), 5);
		EXPECT_STREQ(show(q), "[fifo] fifoabcdefghijk none\n");
		EXPECT_EQ(q->nr_requests, 128ul);
		// The same name again keeps it; with a leading blank it is
		// attached afresh.
		EXPECT_EQ(store(q, "fifo"), 4);
		EXPECT_EQ(counts.inits, 1u);
		EXPECT_EQ(store(q, " fifo"), 5);
		EXPECT_EQ(counts.inits, 2u);
		EXPECT_EQ(counts.exits, 1u);
		EXPECT_STREQ(type_name(q), "fifo");
		// Twenty characters: the first fifteen name the scheduler.
		EXPECT_EQ(store(q, "fifoabcdefghijklmnop"), 20);
		EXPECT_STREQ(type_name(q), "fifoabcdefghijk");
		EXPECT_EQ(store(q, "none"), 4);
		EXPECT_EQ(q->elevator, nullptr);
		EXPECT_EQ(q->nr_requests, 64ul);
		EXPECT_EQ(counts.exits, 3u);
		EXPECT_EQ(counts.hctx_inits, counts.hctx_exits);
	}
	EXPECT_EQ(unit_module_request_count, before + 1);
	memdisk_destroy(md);
}

// A failing context set-up leaves the queue without a scheduler.
OVTEST(elevator, a_failed_attach_leaves_none)
{
	struct memdisk *md = disk({.name = "elv", .capacity = 64});
	struct request_queue *q = md->disk->queue;
	// Registered or not (the disk is in sysfs only once the driver model
	// is up), the queue's scheduler may be switched.
	bool registered_by_disk = blk_queue_flag(q, QUEUE_FLAG_REGISTERED);
	blk_queue_flag_set(QUEUE_FLAG_REGISTERED, q);
	counts = {};
	counts.fail_init_hctx = -ENOMEM;
	{
		registered fifo("fifo");
		EXPECT_EQ(store(q, "fifo"), -ENOMEM);
		EXPECT_EQ(q->elevator, nullptr);
		EXPECT_EQ(counts.exits, 1u);
		EXPECT_TRUE(q->queue_hw_ctx[0]->sched_tags == nullptr);
	}
	counts = {};
	if (!registered_by_disk)
		blk_queue_flag_clear(QUEUE_FLAG_REGISTERED, q);
	memdisk_destroy(md);
}

// The default: a scheduler called mq-deadline, for one hardware queue
// only, and never loaded for it.
OVTEST(elevator, default_for_one_hardware_queue)
{
	registered deadline("mq-deadline");
	unsigned before = unit_module_request_count;
	struct memdisk *one = disk({.name = "elv1", .capacity = 64});
	struct memdisk *two = disk({.name = "elv2", .capacity = 64, .read_queue = true});
	ASSERT_TRUE(!IS_ERR(one) && !IS_ERR(two));
	EXPECT_STREQ(type_name(one->disk->queue), "mq-deadline");
	EXPECT_EQ(two->disk->queue->nr_hw_queues, 2u);
	EXPECT_STREQ(type_name(two->disk->queue), "none");
	memdisk_destroy(one);
	memdisk_destroy(two);
	EXPECT_EQ(unit_module_request_count, before);
}

// Scheduler tags: twice the depth, counting at most 128 of it; the
// device's depth again once it goes.
OVTEST(elevator, scheduler_depth)
{
	registered fifo("fifo");
	static const struct {
		unsigned depth;
		unsigned long nr_requests;
	} rows[] = {{64, 128}, {256, 256}, {2, 4}};
	for (const auto &r : rows) {
		struct memdisk *md = disk({.name = "elvd", .capacity = 64, .queue_depth = r.depth});
		ASSERT_TRUE(!IS_ERR(md));
		struct request_queue *q = md->disk->queue;
		EXPECT_EQ(elevator_switch(q, &fifo.type), 0);
		EXPECT_EQ(q->nr_requests, r.nr_requests);
		EXPECT_EQ(q->queue_hw_ctx[0]->sched_tags->nr_tags, unsigned(r.nr_requests));
		EXPECT_EQ(elevator_switch(q, nullptr), 0);
		EXPECT_EQ(q->nr_requests, (unsigned long)r.depth);
		EXPECT_TRUE(q->queue_hw_ctx[0]->sched_tags == nullptr);
		memdisk_destroy(md);
	}
}

// Adjacent writes queued behind a stopped queue become one request in
// the scheduler; a pass-through request goes past it, unsorted.
OVTEST(elevator, requests_through_the_scheduler)
{
	registered fifo("fifo");
	one_page pg;
	fill(pg.page, 3);
	struct memdisk *md = disk({.name = "elvr", .capacity = 64, .completion = MEMDISK_COMPLETE_DEFERRED});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	ASSERT_EQ(elevator_switch(q, &fifo.type), 0);
	struct fifo_data *fd = fifo_of(q);

	blk_mq_stop_hw_queues(q);
	struct ending e[2] = {};
	struct bio *bios[2];
	for (int i = 0; i < 2; i++) {
		bios[i] = sector_bio(md, REQ_OP_WRITE, sector_t(8 * i), 8, pg.page, &e[i]);
		submit_bio(bios[i]);
		settle();
	}
	EXPECT_EQ(fd->inserted, 2u);
	EXPECT_EQ(fd->merged, 1u);

	// Pass-through: onto the dispatch list, never the scheduler's.
	struct request *rq = blk_mq_alloc_request(q, REQ_OP_DRV_IN, 0);
	ASSERT_TRUE(!IS_ERR(rq));
	blk_execute_rq_nowait(q, md->disk, rq, 0, nullptr);
	EXPECT_EQ(fd->inserted, 2u);
	EXPECT_FALSE(rq->rq_flags & RQF_SORTED);
	EXPECT_EQ(list_count(&q->queue_hw_ctx[0]->dispatch), 1u);

	blk_mq_start_stopped_hw_queues(q, false);
	for (int round = 0; round < 8 && (!e[0].calls || !e[1].calls); round++) {
		settle();
		memdisk_complete_deferred(md);
	}
	settle();
	memdisk_complete_deferred(md);
	ASSERT_EQ(md->nr_ops, 2u);
	EXPECT_EQ(md->log[0].op, u8(REQ_OP_DRV_IN));
	EXPECT_EQ(md->log[1].op, u8(REQ_OP_WRITE));
	EXPECT_EQ(md->log[1].bytes, 8192u);
	EXPECT_EQ(fd->dispatched, 1u);
	for (int i = 0; i < 2; i++) {
		EXPECT_EQ(e[i].calls, 1);
		EXPECT_EQ(e[i].status, BLK_STATUS_OK);
		bio_put(bios[i]);
	}
	EXPECT_EQ(memcmp(memdisk_sector(md, 8), page_address(pg.page), 4096), 0);
	EXPECT_EQ(elevator_switch(q, nullptr), 0);
	EXPECT_TRUE(drained(q));
	memdisk_destroy(md);
}

// Bios merge into queued requests through the scheduler's helper: at a
// request's end and at its start, the scheduler's hash and last merge
// finding them.
OVTEST(elevator, bios_merged_through_the_scheduler)
{
	registered fifo("fifo");
	one_page pg;
	fill(pg.page, 9);
	struct memdisk *md = disk({.name = "elvb", .capacity = 64, .completion = MEMDISK_COMPLETE_DEFERRED});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	counts = {};
	counts.bio_merges = true;
	ASSERT_EQ(elevator_switch(q, &fifo.type), 0);
	struct fifo_data *fd = fifo_of(q);
	blk_mq_stop_hw_queues(q);
	// 8..15 first, then 16..23 at its end, then 0..7 at its start.
	static const sector_t at[] = {8, 16, 0};
	struct ending e[3] = {};
	struct bio *bios[3];
	for (int i = 0; i < 3; i++) {
		bios[i] = sector_bio(md, REQ_OP_WRITE, at[i], 8, pg.page, &e[i]);
		submit_bio(bios[i]);
		settle();
	}
	EXPECT_EQ(fd->inserted, 1u);
	EXPECT_EQ(fd->bio_merged, 2u);
	blk_mq_start_stopped_hw_queues(q, false);
	for (int round = 0; round < 8 && !(e[0].calls && e[1].calls && e[2].calls); round++) {
		settle();
		memdisk_complete_deferred(md);
	}
	ASSERT_EQ(md->nr_ops, 1u);
	EXPECT_EQ(md->log[0].sector, sector_t(0));
	EXPECT_EQ(md->log[0].bytes, 3u * 4096);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(e[i].calls, 1);
		bio_put(bios[i]);
	}
	counts = {};
	EXPECT_EQ(elevator_switch(q, nullptr), 0);
	EXPECT_TRUE(drained(q));
	memdisk_destroy(md);
}

// A write-zeroes request, one with a special payload, and a flush never
// take part in an insert merge.
OVTEST(elevator, requests_never_insert_merged)
{
	registered fifo("fifo");
	struct memdisk *md = disk({.name = "elvn", .capacity = 64});
	struct request_queue *q = md->disk->queue;
	ASSERT_EQ(elevator_switch(q, &fifo.type), 0);
	static const struct {
		unsigned op;
		req_flags_t flags;
	} rows[] = {
		{REQ_OP_WRITE_ZEROES, 0}, {REQ_OP_WRITE, RQF_SPECIAL_PAYLOAD},
		{REQ_OP_FLUSH, 0},	  {REQ_OP_WRITE | REQ_FUA, 0},
		{REQ_OP_DRV_OUT, 0},
	};
	struct request *held = blk_mq_alloc_request(q, REQ_OP_WRITE, 0);
	ASSERT_TRUE(!IS_ERR(held));
	held->__sector = 0;
	held->__data_len = 4096;
	elv_rqhash_add(q, held);
	for (const auto &r : rows) {
		struct request *rq = blk_mq_alloc_request(q, r.op, 0);
		ASSERT_TRUE(!IS_ERR(rq));
		rq->rq_flags |= r.flags;
		rq->__sector = 8;
		rq->__data_len = 4096;
		EXPECT_FALSE(blk_mq_sched_try_insert_merge(q, rq));
		rq->rq_flags &= ~r.flags;
		blk_mq_free_request(rq);
	}
	EXPECT_TRUE(elv_rqhash_find(q, 8) == held);
	elv_rqhash_del(q, held);
	blk_mq_free_request(held);
	EXPECT_EQ(elevator_switch(q, nullptr), 0);
	memdisk_destroy(md);
}

// The scheduler's per-request hooks: a request it prepares is
// completed, then finished, once; flush-sequence requests never reach
// it; a pass-through request's completion comes before its owner frees
// it.
OVTEST(elevator, per_request_hooks)
{
	registered fifo("fifo");
	one_page pg;
	fill(pg.page, 5);
	struct memdisk *md = disk({.name = "elvh", .capacity = 64, .write_cache = true});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	ASSERT_EQ(elevator_switch(q, &fifo.type), 0);

	static const struct {
		unsigned op;
		unsigned sectors;
		unsigned prepared;
	} rows[] = {
		{REQ_OP_WRITE, 8, 1},
		{REQ_OP_READ, 4, 1},
		{REQ_OP_WRITE | REQ_PREFLUSH | REQ_FUA, 8, 0},
		{REQ_OP_WRITE | REQ_PREFLUSH, 0, 0},
	};
	for (const auto &r : rows) {
		counts = {};
		struct ending e = {};
		struct bio *bio = sector_bio(md, r.op, 8, r.sectors, pg.page, &e);
		submit_bio(bio);
		for (int round = 0; round < 8 && !e.calls; round++)
			settle();
		EXPECT_EQ(e.calls, 1);
		EXPECT_EQ(e.status, BLK_STATUS_OK);
		EXPECT_EQ(counts.prepared, r.prepared);
		EXPECT_EQ(counts.finished, r.prepared);
		EXPECT_EQ(counts.strays, 0u);
		if (r.prepared) {
			EXPECT_EQ(counts.completed, 1u);
			EXPECT_TRUE(counts.completed_before_finish);
		}
		bio_put(bio);
	}

	// Pass-through: prepared when allocated, completed before the end
	// function, finished when its owner frees it.
	counts = {};
	struct request *rq = blk_mq_alloc_request(q, REQ_OP_DRV_IN, 0);
	ASSERT_TRUE(!IS_ERR(rq));
	EXPECT_EQ(counts.prepared, 1u);
	EXPECT_TRUE(rq->rq_flags & RQF_ELVPRIV);
	static struct {
		unsigned completed_then, finished_then;
	} at_end;
	at_end = {~0u, ~0u};
	blk_execute_rq_nowait(q, md->disk, rq, 0, [](struct request *done, blk_status_t) {
		at_end = {counts.completed, counts.finished};
		blk_mq_free_request(done);
	});
	for (int round = 0; round < 8 && at_end.completed_then == ~0u; round++)
		settle();
	EXPECT_EQ(at_end.completed_then, 1u);
	EXPECT_EQ(at_end.finished_then, 0u);
	EXPECT_EQ(counts.finished, 1u);
	EXPECT_EQ(counts.strays, 0u);
	counts = {};
	EXPECT_EQ(elevator_switch(q, nullptr), 0);
	EXPECT_TRUE(drained(q));
	memdisk_destroy(md);
}

// The scheduler limits how deep a request may reach into its tags: one
// tag from each word of the bitmap here; a flush-sequence request is not
// limited.
OVTEST(elevator, a_scheduler_limits_the_depth)
{
	registered fifo("fifo");
	struct memdisk *md = disk({.name = "elvl", .capacity = 64});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	counts = {};
	counts.shallow = 1;
	ASSERT_EQ(elevator_switch(q, &fifo.type), 0);
	const unsigned words = q->queue_hw_ctx[0]->sched_tags->bitmap_tags->sb.map_nr;
	ASSERT_TRUE(words > 0 && words < q->nr_requests);
	struct request *held[64];
	unsigned n = 0;
	while (n < 64) {
		struct request *rq = blk_mq_alloc_request(q, REQ_OP_WRITE, BLK_MQ_REQ_NOWAIT);
		if (IS_ERR(rq))
			break;
		held[n++] = rq;
	}
	EXPECT_EQ(n, words);
	EXPECT_EQ(counts.limited, words + 1);
	struct request *fua = blk_mq_alloc_request(q, REQ_OP_WRITE | REQ_FUA, BLK_MQ_REQ_NOWAIT);
	EXPECT_TRUE(!IS_ERR(fua));
	EXPECT_EQ(counts.limited, words + 1);
	if (!IS_ERR(fua))
		blk_mq_free_request(fua);
	while (n)
		blk_mq_free_request(held[--n]);
	counts = {};
	EXPECT_EQ(elevator_switch(q, nullptr), 0);
	EXPECT_TRUE(drained(q));
	memdisk_destroy(md);
}

// A driver gives a started request back: the scheduler hears of the
// requeue with its state still in place, takes the request again, and
// finishes it once when it ends at last.
OVTEST(elevator, a_requeued_request_keeps_its_scheduler_state)
{
	registered fifo("fifo");
	one_page pg;
	fill(pg.page, 6);
	struct memdisk *md = disk({.name = "elvk", .capacity = 64, .completion = MEMDISK_COMPLETE_DEFERRED});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	ASSERT_EQ(elevator_switch(q, &fifo.type), 0);
	struct fifo_data *fd = fifo_of(q);
	counts = {};
	struct ending e = {};
	struct bio *bio = sector_bio(md, REQ_OP_WRITE, 16, 8, pg.page, &e);
	submit_bio(bio);
	settle();
	ASSERT_EQ(md->nr_ops, 1u);
	ASSERT_TRUE(!list_empty(&md->deferred_rqs));
	struct request *rq = list_first_entry(&md->deferred_rqs, struct request, queuelist);
	list_del_init(&rq->queuelist);
	blk_mq_requeue_request(rq, true);
	EXPECT_EQ(counts.requeued, 1u);
	EXPECT_EQ(counts.strays, 0u);
	for (int round = 0; round < 8 && md->nr_ops < 2; round++)
		settle();
	EXPECT_EQ(md->nr_ops, 2u);
	EXPECT_EQ(fd->inserted, 2u);
	EXPECT_EQ(fd->dispatched, 2u);
	EXPECT_EQ(counts.finished, 0u);
	for (int round = 0; round < 8 && !e.calls; round++) {
		memdisk_complete_deferred(md);
		settle();
	}
	EXPECT_EQ(e.calls, 1);
	EXPECT_EQ(e.status, BLK_STATUS_OK);
	EXPECT_EQ(counts.prepared, 1u);
	EXPECT_EQ(counts.completed, 1u);
	EXPECT_EQ(counts.finished, 1u);
	EXPECT_EQ(counts.strays, 0u);
	EXPECT_EQ(memcmp(memdisk_sector(md, 16), page_address(pg.page), 4096), 0);
	bio_put(bio);
	counts = {};
	EXPECT_EQ(elevator_switch(q, nullptr), 0);
	EXPECT_TRUE(drained(q));
	memdisk_destroy(md);
}

// The hash finds a request by its end; one that stopped taking merges
// is dropped from it on the way.
OVTEST(elevator, request_hash)
{
	registered fifo("fifo");
	struct memdisk *md = disk({.name = "elvh", .capacity = 64});
	struct request_queue *q = md->disk->queue;
	ASSERT_EQ(elevator_switch(q, &fifo.type), 0);
	struct request *rqs[3];
	// Ends 8, 8 + 64 (another bucket's or the same: the end decides).
	static const sector_t starts[] = {0, 64, 200};
	for (int i = 0; i < 3; i++) {
		rqs[i] = blk_mq_alloc_request(q, REQ_OP_WRITE, 0);
		ASSERT_TRUE(!IS_ERR(rqs[i]));
		rqs[i]->__sector = starts[i];
		rqs[i]->__data_len = 4096;
		elv_rqhash_add(q, rqs[i]);
		EXPECT_TRUE(rqs[i]->rq_flags & RQF_HASHED);
	}
	EXPECT_TRUE(elv_rqhash_find(q, 8) == rqs[0]);
	EXPECT_TRUE(elv_rqhash_find(q, 72) == rqs[1]);
	EXPECT_TRUE(elv_rqhash_find(q, 0) == nullptr);
	// Grown at its end: found at the new end only.
	rqs[1]->__data_len = 8192;
	elv_rqhash_reposition(q, rqs[1]);
	EXPECT_TRUE(elv_rqhash_find(q, 72) == nullptr);
	EXPECT_TRUE(elv_rqhash_find(q, 80) == rqs[1]);
	rqs[2]->cmd_flags |= REQ_NOMERGE;
	EXPECT_TRUE(elv_rqhash_find(q, 208) == nullptr);
	EXPECT_FALSE(rqs[2]->rq_flags & RQF_HASHED);
	for (struct request *rq : rqs) {
		elv_rqhash_del(q, rq);
		blk_mq_free_request(rq);
	}
	EXPECT_EQ(elevator_switch(q, nullptr), 0);
	memdisk_destroy(md);
}

// Sector trees: in order, equal starts after, exact look-up.
OVTEST(elevator, sector_trees)
{
	struct request rqs[4] = {};
	static const sector_t starts[] = {40, 8, 40, 100};
	struct rb_root root = RB_ROOT;
	for (int i = 0; i < 4; i++) {
		rqs[i].__sector = starts[i];
		elv_rb_add(&root, &rqs[i]);
	}
	EXPECT_TRUE(elv_rb_find(&root, 100) == &rqs[3]);
	EXPECT_TRUE(elv_rb_find(&root, 41) == nullptr);
	EXPECT_TRUE(elv_rb_latter_request(nullptr, &rqs[1]) == &rqs[0]);
	EXPECT_TRUE(elv_rb_latter_request(nullptr, &rqs[0]) == &rqs[2]);
	EXPECT_TRUE(elv_rb_former_request(nullptr, &rqs[1]) == nullptr);
	elv_rb_del(&root, &rqs[0]);
	EXPECT_TRUE(RB_EMPTY_NODE(&rqs[0].rb_node));
	EXPECT_TRUE(elv_rb_former_request(nullptr, &rqs[2]) == &rqs[1]);
}

// The queue count changes with the scheduler attached: it goes while
// the contexts change and comes back with tags on every context.
OVTEST(elevator, hardware_queue_count_change)
{
	registered fifo("fifo");
	one_page pg;
	struct memdisk *md = disk({.name = "elvq", .capacity = 64, .read_queue = true});
	ASSERT_TRUE(!IS_ERR(md));
	struct request_queue *q = md->disk->queue;
	ASSERT_EQ(q->nr_hw_queues, 2u);
	ASSERT_EQ(elevator_switch(q, &fifo.type), 0);
	counts = {};
	blk_mq_update_nr_hw_queues(&md->tag_set, 1);
	EXPECT_EQ(q->nr_hw_queues, 1u);
	EXPECT_STREQ(type_name(q), "fifo");
	EXPECT_EQ(counts.exits, 1u);
	EXPECT_EQ(counts.inits, 1u);
	for (unsigned i = 0; i < q->nr_hw_queues; i++)
		EXPECT_TRUE(q->queue_hw_ctx[i]->sched_tags != nullptr);
	struct ending e = {};
	struct bio *bio = sector_bio(md, REQ_OP_WRITE, 0, 8, pg.page, &e);
	submit_bio(bio);
	for (int round = 0; round < 8 && !e.calls; round++)
		settle();
	EXPECT_EQ(e.calls, 1);
	EXPECT_EQ(fifo_of(q)->dispatched, 1u);
	bio_put(bio);
	EXPECT_EQ(elevator_switch(q, nullptr), 0);
	memdisk_destroy(md);
}
