// Tag sets and tags: sets refused before anything is allocated, the depth
// limit and the halving on shortage, fair shares of a shared set, depth
// changes of scheduler and driver tags, reserved driver tags for reserved
// scheduler tags, unique tags and the busy walks.
#include "block_fixture.h"
#include "../mm/slab_hooks.h"

#include <ovrin/blk-mq.h>
#include <ovrin/errno.h>
#include <ovrin/slab.h>

using namespace blocktest;

namespace {

blk_status_t queue_rq(struct blk_mq_hw_ctx *, const struct blk_mq_queue_data *)
{
	return BLK_STATUS_OK;
}
bool get_budget(struct request_queue *)
{
	return true;
}

// Requests alive (made and not yet torn down), and how many may be: the
// next one past the limit fails, as memory running out would.
int live_requests;
int request_limit;
int init_request(struct blk_mq_tag_set *, struct request *, unsigned int, unsigned int)
{
	if (request_limit && live_requests >= request_limit)
		return -ENOMEM;
	live_requests++;
	return 0;
}
void exit_request(struct blk_mq_tag_set *, struct request *, unsigned int)
{
	live_requests--;
}

constexpr struct blk_mq_ops ops = {
	.queue_rq = queue_rq,
	.init_request = init_request,
	.exit_request = exit_request,
};
constexpr struct blk_mq_ops budget_half = {.queue_rq = queue_rq, .get_budget = get_budget};
constexpr struct blk_mq_ops no_queue_rq = {.init_request = init_request};

struct blk_mq_tag_set make_set(unsigned depth, unsigned reserved = 0, unsigned flags = 0)
{
	struct blk_mq_tag_set set = {};
	set.ops = &ops;
	set.nr_hw_queues = 1;
	set.queue_depth = depth;
	set.reserved_tags = reserved;
	set.numa_node = -1;
	set.flags = flags;
	return set;
}

} // namespace

OVTEST(blk_mq_tags, bad_sets_are_refused_before_any_allocation)
{
	struct row {
		unsigned hw_queues, depth, reserved, maps;
		const struct blk_mq_ops *ops;
		int result;
	};
	static constexpr row rows[] = {
		{0, 64, 0, 1, &ops, -EINVAL},	      {1, 0, 0, 1, &ops, -EINVAL},
		{1, 4, 4, 1, &ops, -EINVAL},	      {1, 5, 4, 1, &ops, 0},
		{1, 64, 0, 1, &no_queue_rq, -EINVAL}, {1, 64, 0, 1, &budget_half, -EINVAL},
		{1, 64, 0, 4, &ops, -EINVAL},
	};
	live_requests = request_limit = 0;
	for (const row &r : rows) {
		struct blk_mq_tag_set set = make_set(r.depth, r.reserved);
		set.nr_hw_queues = r.hw_queues;
		set.nr_maps = r.maps;
		set.ops = r.ops;
		long before = stub_slab_outstanding();
		EXPECT_EQ(blk_mq_alloc_tag_set(&set), r.result);
		if (r.result) {
			EXPECT_EQ(set.tags, nullptr);
			EXPECT_EQ(stub_slab_outstanding(), before);
		} else {
			EXPECT_EQ(set.tags[0]->nr_tags, r.depth);
			EXPECT_EQ(set.tags[0]->nr_reserved_tags, r.reserved);
			blk_mq_free_tag_set(&set);
		}
	}
	EXPECT_EQ(live_requests, 0);
}

OVTEST(blk_mq_tags, depths_above_the_limit_and_shortage)
{
	live_requests = request_limit = 0;
	struct blk_mq_tag_set set = make_set(20000);
	ovtest_capture_start();
	ASSERT_EQ(blk_mq_alloc_tag_set(&set), 0);
	EXPECT_LOGGED("blk-mq: reduced tag depth to 10240");
	EXPECT_EQ(set.queue_depth, 10240u);
	EXPECT_EQ(live_requests, 10240);
	EXPECT_EQ(set.nr_maps, 1u);
	blk_mq_free_tag_set(&set);
	EXPECT_EQ(live_requests, 0);

	// Room for 300 requests: 1024 and 512 fail, 256 fits.
	request_limit = 300;
	set = make_set(1024, 2);
	set.nr_hw_queues = 2; // one map on one processor: one queue
	ovtest_capture_start();
	ASSERT_EQ(blk_mq_alloc_tag_set(&set), 0);
	EXPECT_LOGGED("blk-mq: reduced tag depth (1024 -> 256)");
	EXPECT_EQ(set.queue_depth, 256u);
	EXPECT_EQ(set.nr_hw_queues, 1u);
	EXPECT_EQ(live_requests, 256);
	EXPECT_EQ(set.tags[0]->nr_tags, 256u);
	blk_mq_free_tag_set(&set);

	// Room for 2: halving below the reserved tags and one gives up.
	request_limit = 2;
	set = make_set(16, 2);
	ovtest_capture_start();
	EXPECT_EQ(blk_mq_alloc_tag_set(&set), -ENOMEM);
	EXPECT_LOGGED("blk-mq: failed to allocate request map");
	EXPECT_EQ(set.tags, nullptr);
	EXPECT_EQ(live_requests, 0);
	request_limit = 0;
}

namespace {

// A queue on the set with some hardware contexts sharing its driver tags.
struct shared_fixture {
	struct blk_mq_tag_set set;
	struct request_queue *q;
	struct blk_mq_hw_ctx hctx[8];
	struct blk_mq_ctx ctx;

	shared_fixture(unsigned depth, unsigned reserved = 0)
	{
		live_requests = request_limit = 0;
		memdisk_block_init();
		set = make_set(depth, reserved);
		BUG_ON(blk_mq_alloc_tag_set(&set));
		q = blk_alloc_queue(-1);
		q->tag_set = &set;
		ctx = {};
		for (auto &h : hctx) {
			h = {};
			// Nothing waits for dispatch: runs find no work.
			INIT_LIST_HEAD(&h.dispatch);
			h.flags = BLK_MQ_F_TAG_QUEUE_SHARED;
			h.tags = set.tags[0];
			h.queue = q;
		}
	}
	~shared_fixture()
	{
		blk_cleanup_queue(q);
		blk_mq_free_tag_set(&set);
	}
	// Driver tags the context gets for fresh requests until refused.
	unsigned fill(struct blk_mq_hw_ctx *h, unsigned from)
	{
		unsigned n = 0;
		for (unsigned i = from; i < set.queue_depth; i++) {
			struct request *rq = set.tags[0]->static_rqs[i];
			rq->tag = rq->internal_tag = int(BLK_MQ_NO_TAG);
			rq->mq_hctx = h;
			rq->mq_ctx = &ctx;
			if (!blk_mq_get_driver_tag(rq))
				break;
			n++;
		}
		return n;
	}
};

} // namespace

// Each active queue of a shared set holds its share: 64 tags over three
// users is 22, 16 over eight still 4, one tag has no limit; when a user
// goes idle the others' share grows.
OVTEST(blk_mq_tags, fair_shares_of_a_shared_set)
{
	struct row {
		unsigned depth, users, share;
	};
	static constexpr row rows[] = {{64, 3, 22}, {16, 8, 4}, {1, 4, 1}, {64, 1, 64}};
	for (const row &r : rows) {
		shared_fixture f(r.depth);
		for (unsigned u = 0; u < r.users; u++)
			EXPECT_TRUE(blk_mq_tag_busy(&f.hctx[u]));
		EXPECT_EQ(unsigned(atomic_read(&f.set.tags[0]->active_queues)), r.users);
		EXPECT_EQ(f.fill(&f.hctx[0], 0), r.share);
		EXPECT_EQ(unsigned(atomic_read(&f.hctx[0].nr_active)), r.share);
		if (r.users == 3) {
			// Two users left: a share of 32.
			blk_mq_tag_idle(&f.hctx[2]);
			EXPECT_EQ(unsigned(atomic_read(&f.set.tags[0]->active_queues)), 2u);
			EXPECT_EQ(f.fill(&f.hctx[0], r.share), 32 - r.share);
			blk_mq_tag_idle(&f.hctx[2]); // counted once
			EXPECT_EQ(unsigned(atomic_read(&f.set.tags[0]->active_queues)), 2u);
		}
	}
}

// With a scheduler, a request whose scheduler tag is reserved gets a
// reserved driver tag even when its queue has used up its share.
OVTEST(blk_mq_tags, a_reserved_scheduler_tag_gets_a_reserved_driver_tag)
{
	shared_fixture f(18, 2);
	struct blk_mq_tags *sched = blk_mq_alloc_rq_map(&f.set, 0, 8, 1, 0);
	ASSERT_TRUE(sched != nullptr);
	f.hctx[0].sched_tags = sched;
	for (unsigned u = 0; u < 4; u++)
		blk_mq_tag_busy(&f.hctx[u]);
	// 16 normal tags over four users: 4 each; the fill's requests have
	// no scheduler tag, so they hold driver tags for good.
	EXPECT_EQ(f.fill(&f.hctx[0], 2), 4u);
	struct request *rq = f.set.tags[0]->static_rqs[0];
	rq->mq_hctx = &f.hctx[0];
	rq->mq_ctx = &f.ctx;
	rq->internal_tag = int(BLK_MQ_NO_TAG);
	rq->tag = int(BLK_MQ_NO_TAG);
	rq->internal_tag = 1; // a normal scheduler tag: refused
	EXPECT_FALSE(blk_mq_get_driver_tag(rq));
	rq->internal_tag = 0; // the reserved one
	ASSERT_TRUE(blk_mq_get_driver_tag(rq));
	EXPECT_LT(unsigned(rq->tag), 2u);
	EXPECT_EQ(blk_mq_tag_to_rq(f.set.tags[0], unsigned(rq->tag)), rq);
	blk_mq_put_driver_tag(rq);
	EXPECT_EQ(rq->tag, int(BLK_MQ_NO_TAG));
	EXPECT_EQ(blk_mq_tag_to_rq(f.set.tags[0], f.set.tags[0]->nr_tags), nullptr);
	blk_mq_free_rqs(&f.set, sched, 0);
	blk_mq_free_rq_map(sched, 0);
}

// Scheduler tags grow up to 2048 (their requests made anew); driver tags
// never grow, and shrinking only resizes the bitmap.
OVTEST(blk_mq_tags, depth_changes)
{
	shared_fixture f(64, 1);
	struct blk_mq_hw_ctx *h = &f.hctx[0];
	struct blk_mq_tags *sched = blk_mq_alloc_rq_map(&f.set, 0, 256, 1, 0);
	ASSERT_TRUE(sched != nullptr);
	ASSERT_EQ(blk_mq_alloc_rqs(&f.set, sched, 0, 256), 0);
	int before = live_requests;
	EXPECT_EQ(blk_mq_tag_update_depth(h, &sched, 2049, true), -EINVAL);
	EXPECT_EQ(blk_mq_tag_update_depth(h, &sched, 2048, true), 0);
	EXPECT_EQ(sched->nr_tags, 2048u);
	EXPECT_EQ(live_requests, before - 256 + 2048);
	EXPECT_EQ(blk_mq_tag_update_depth(h, &sched, 1, true), -EINVAL);
	blk_mq_free_rqs(&f.set, sched, 0);
	blk_mq_free_rq_map(sched, 0);

	struct blk_mq_tags *drv = f.set.tags[0];
	EXPECT_EQ(blk_mq_tag_update_depth(h, &f.set.tags[0], 65, false), -EINVAL);
	EXPECT_EQ(blk_mq_tag_update_depth(h, &f.set.tags[0], 65, true), 0); // grows as scheduler tags would
	EXPECT_NE(f.set.tags[0], drv);
	drv = f.set.tags[0];
	EXPECT_EQ(blk_mq_tag_update_depth(h, &f.set.tags[0], 33, false), 0);
	EXPECT_EQ(f.set.tags[0], drv);
	EXPECT_EQ(drv->bitmap_tags->sb.depth, 32u);
	EXPECT_EQ(drv->nr_tags, 65u);
}

namespace {
unsigned seen_reserved, seen_normal;
bool stop_at_first(struct request *, void *, bool reserved)
{
	(reserved ? seen_reserved : seen_normal)++;
	return false;
}
bool count_all(struct request *, void *, bool reserved)
{
	(reserved ? seen_reserved : seen_normal)++;
	return true;
}
} // namespace

// A walk stopped on the reserved bitmap still walks the normal one; the
// set-wide walk sees only started requests.
OVTEST(blk_mq_tags, walks_and_unique_tags)
{
	shared_fixture f(16, 2);
	struct blk_mq_hw_ctx *h = &f.hctx[0];
	h->flags = 0;
	h->queue_num = 2;
	struct blk_mq_tags *tags = f.set.tags[0];
	// Two reserved tags and two normal ones, the last of them not started.
	unsigned held[4];
	for (int i = 0; i < 4; i++) {
		struct blk_mq_alloc_data data = {.q = f.q,
						 .flags = i < 2 ? BLK_MQ_REQ_RESERVED : 0u,
						 .shallow_depth = 0,
						 .cmd_flags = 0,
						 .ctx = &f.ctx,
						 .hctx = h};
		unsigned tag = blk_mq_get_tag(&data);
		ASSERT_NE(tag, BLK_MQ_NO_TAG);
		EXPECT_EQ(tag < 2, i < 2);
		held[i] = tag;
		struct request *rq = tags->static_rqs[tag];
		rq->tag = int(tag);
		rq->mq_hctx = h;
		refcount_set(&rq->ref, 1);
		rq->state = i == 3 ? MQ_RQ_IDLE : MQ_RQ_IN_FLIGHT;
		tags->rqs[tag] = rq;
	}
	seen_reserved = seen_normal = 0;
	blk_mq_all_tag_iter(tags, stop_at_first, nullptr);
	EXPECT_EQ(seen_reserved, 1u);
	EXPECT_EQ(seen_normal, 1u);
	seen_reserved = seen_normal = 0;
	blk_mq_tagset_busy_iter(&f.set, count_all, nullptr);
	EXPECT_EQ(seen_reserved, 2u);
	EXPECT_EQ(seen_normal, 1u); // the idle one is left out
	struct request *rq = tags->rqs[held[2]];
	ASSERT_TRUE(rq != nullptr);
	EXPECT_EQ(blk_mq_unique_tag(rq), (2u << 16) | held[2]);
	EXPECT_EQ(blk_mq_unique_tag_to_hwq(blk_mq_unique_tag(rq)), 2);
	blk_mq_tagset_wait_completed_request(&f.set);
	// No-wait allocations stop when the normal tags run out.
	unsigned got = 0;
	for (;;) {
		struct blk_mq_alloc_data data = {.q = f.q,
						 .flags = BLK_MQ_REQ_NOWAIT,
						 .shallow_depth = 0,
						 .cmd_flags = 0,
						 .ctx = &f.ctx,
						 .hctx = h};
		if (blk_mq_get_tag(&data) == BLK_MQ_NO_TAG)
			break;
		got++;
	}
	EXPECT_EQ(got, 14u - 2u);
	for (unsigned tag : held) {
		refcount_set(&tags->rqs[tag]->ref, 0);
		tags->rqs[tag] = nullptr;
	}
}

namespace {
unsigned queue_seen;
bool count_queue(struct blk_mq_hw_ctx *, struct request *, void *, bool)
{
	queue_seen++;
	return true;
}
} // namespace

// The queue's "nr_requests": driver tags only shrink, scheduler tags grow
// up to 2048, a refused value leaves the old one; a queue's walk sees its
// own requests only, and none while it is frozen.
OVTEST(blk_mq_tags, nr_requests_and_the_queue_walk)
{
	memdisk_block_init();
	struct request_queue *bare = blk_alloc_queue(-1);
	EXPECT_EQ(blk_mq_update_nr_requests(bare, 64), -EINVAL);
	blk_cleanup_queue(bare);

	shared_fixture f(64, 1);
	struct blk_mq_hw_ctx *h = &f.hctx[0];
	struct blk_mq_hw_ctx *hctxs[1] = {h};
	h->flags = 0;
	h->nr_ctx = 1;
	f.q->queue_hw_ctx = hctxs;
	f.q->nr_hw_queues = 1;
	f.q->nr_requests = 64;
	EXPECT_EQ(blk_mq_update_nr_requests(f.q, 64), 0);
	EXPECT_EQ(blk_mq_update_nr_requests(f.q, 32), 0);
	EXPECT_EQ(f.q->nr_requests, 32ul);
	EXPECT_EQ(h->tags->bitmap_tags->sb.depth, 31u);
	EXPECT_EQ(blk_mq_update_nr_requests(f.q, 65), -EINVAL);
	EXPECT_EQ(f.q->nr_requests, 32ul);
	EXPECT_FALSE(blk_queue_flag(f.q, QUEUE_FLAG_QUIESCED));

	// Two requests hold driver tags: one of this queue, one of another.
	struct request_queue *other = blk_alloc_queue(-1);
	struct request *mine = h->tags->static_rqs[5], *theirs = h->tags->static_rqs[6];
	struct blk_mq_alloc_data data = {
		.q = f.q, .flags = 0, .shallow_depth = 0, .cmd_flags = 0, .ctx = &f.ctx, .hctx = h};
	struct request *rqs[2] = {mine, theirs};
	for (struct request *rq : rqs) {
		rq->tag = int(blk_mq_get_tag(&data));
		rq->q = rq == mine ? f.q : other;
		rq->mq_hctx = h;
		refcount_set(&rq->ref, 1);
		h->tags->rqs[rq->tag] = rq;
	}
	queue_seen = 0;
	blk_mq_queue_tag_busy_iter(f.q, count_queue, nullptr);
	EXPECT_EQ(queue_seen, 1u);
	blk_freeze_queue_start(f.q);
	queue_seen = 0;
	blk_mq_queue_tag_busy_iter(f.q, count_queue, nullptr);
	EXPECT_EQ(queue_seen, 0u);
	blk_mq_unfreeze_queue(f.q);
	for (struct request *rq : rqs) {
		h->tags->rqs[rq->tag] = nullptr;
		refcount_set(&rq->ref, 0);
	}
	blk_cleanup_queue(other);

	// With a scheduler the scheduler tags change, up to 2048.
	struct blk_mq_tags *sched = blk_mq_alloc_rq_map(&f.set, 0, 128, 0, 0);
	ASSERT_TRUE(sched != nullptr);
	ASSERT_EQ(blk_mq_alloc_rqs(&f.set, sched, 0, 128), 0);
	h->sched_tags = sched;
	EXPECT_EQ(blk_mq_update_nr_requests(f.q, 2049), -EINVAL);
	EXPECT_EQ(f.q->nr_requests, 32ul);
	EXPECT_EQ(blk_mq_update_nr_requests(f.q, 2048), 0);
	EXPECT_EQ(h->sched_tags->nr_tags, 2048u);
	EXPECT_EQ(f.q->nr_requests, 2048ul);
	blk_mq_free_rqs(&f.set, h->sched_tags, 0);
	blk_mq_free_rq_map(h->sched_tags, 0);
	f.q->queue_hw_ctx = nullptr;
	f.q->nr_hw_queues = 0;
}
