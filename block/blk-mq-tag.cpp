// Tags: the per-hardware-queue tag maps (normal and reserved bitmaps with
// the pre-allocated request of each tag), getting and putting tags with
// fair sharing of a set between active queues, driver tags taken at
// dispatch, walks over the requests that hold tags, and depth changes.
// The tag sets that hold the maps are in blk-mq-tagset.cpp.
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/delay.h>
#include <ovrin/export.h>
#include <ovrin/gfp.h>
#include <ovrin/mm.h>
#include <ovrin/module.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "blk.h"

namespace {

// An active queue may hold its share of a shared set's tags: at least 4,
// else the bitmap's depth over the users, rounded up.
__always_inline bool hctx_may_queue(struct blk_mq_hw_ctx *hctx, struct sbitmap_queue *bt)
{
	if (!hctx || !(hctx->flags & BLK_MQ_F_TAG_QUEUE_SHARED))
		return true;
	if (bt->sb.depth == 1)
		return true;
	unsigned int users;
	if (hctx->flags & BLK_MQ_F_TAG_HCTX_SHARED) {
		struct request_queue *q = hctx->queue;
		if (!blk_queue_flag(q, QUEUE_FLAG_HCTX_ACTIVE))
			return true;
		users = unsigned(atomic_read(&q->tag_set->active_queues_shared_sbitmap));
	} else {
		if (!test_bit(BLK_MQ_S_TAG_ACTIVE, &hctx->state))
			return true;
		users = unsigned(atomic_read(&hctx->tags->active_queues));
	}
	if (!users)
		return true;
	unsigned int depth = (bt->sb.depth + users - 1) / users;
	if (depth < 4)
		depth = 4;
	int active = (hctx->flags & BLK_MQ_F_TAG_HCTX_SHARED)
			     ? atomic_read(&hctx->queue->nr_active_requests_shared_sbitmap)
			     : atomic_read(&hctx->nr_active);
	return unsigned(active) < depth;
}

atomic_t *active_requests(struct blk_mq_hw_ctx *hctx)
{
	return (hctx->flags & BLK_MQ_F_TAG_HCTX_SHARED) ? &hctx->queue->nr_active_requests_shared_sbitmap
							: &hctx->nr_active;
}

struct blk_mq_tags *tags_from_data(struct blk_mq_alloc_data *data)
{
	return data->q->elevator ? data->hctx->sched_tags : data->hctx->tags;
}

__always_inline int __blk_mq_get_tag(struct blk_mq_alloc_data *data, struct sbitmap_queue *bt)
{
	if (!(data->flags & BLK_MQ_REQ_RESERVED) && !data->q->elevator && !hctx_may_queue(data->hctx, bt))
		return -1;
	if (data->shallow_depth)
		return __sbitmap_queue_get_shallow(bt, data->shallow_depth);
	return __sbitmap_queue_get(bt);
}

// The slow path of an allocation that may wait: kept out of line, so
// that the common case sets up no wait entry.
noinline int wait_for_tag(struct blk_mq_alloc_data *data, struct sbitmap_queue *bt)
{
	DEFINE_SBQ_WAIT(wait);
	struct sbq_wait_state *ws = data->hctx ? sbq_wait_ptr(bt, &data->hctx->wait_index) : &bt->ws[0];
	int tag;
	for (;;) {
		// Pending submissions may drain and free tags.
		if (data->hctx)
			blk_mq_run_hw_queue(data->hctx, false);
		tag = __blk_mq_get_tag(data, bt);
		if (tag != -1)
			break;
		sbitmap_prepare_to_wait(bt, ws, &wait, TASK_UNINTERRUPTIBLE);
		tag = __blk_mq_get_tag(data, bt);
		if (tag != -1)
			break;
		io_schedule();
		sbitmap_finish_wait(bt, ws, &wait);
		// One processor: the contexts cannot have moved, so the bitmap
		// is the same one.
		ws = data->hctx ? sbq_wait_ptr(bt, &data->hctx->wait_index) : &bt->ws[0];
	}
	sbitmap_finish_wait(bt, ws, &wait);
	return tag;
}

int bt_alloc(struct sbitmap_queue *bt, unsigned int depth, bool round_robin, int node)
{
	return sbitmap_queue_init_node(bt, depth, -1, round_robin, GFP_KERNEL, node);
}

int init_bitmaps(struct sbitmap_queue *normal, struct sbitmap_queue *reserved, unsigned int depth,
		 unsigned int nr_reserved, int node, unsigned int alloc_policy)
{
	const bool rr = alloc_policy == BLK_TAG_ALLOC_RR;
	if (bt_alloc(normal, depth - nr_reserved, rr, node))
		return -ENOMEM;
	if (bt_alloc(reserved, nr_reserved, rr, node)) {
		sbitmap_queue_free(normal);
		return -ENOMEM;
	}
	return 0;
}

// Walks the set bits of one bitmap; a false answer of the callback stops
// this bitmap's walk.
void bt_tags_for_each(struct blk_mq_tags *tags, struct sbitmap_queue *bt, busy_tag_iter_fn *fn, void *priv,
		      unsigned int flags)
{
	const bool reserved = flags & BT_TAG_ITER_RESERVED;
	if (!tags->rqs)
		return;
	unsigned int offset = reserved ? 0 : tags->nr_reserved_tags;
	for (unsigned int bit = 0; bit < bt->sb.depth; bit++) {
		struct sbitmap_word *w = &bt->sb.map[SB_NR_TO_INDEX(&bt->sb, bit)];
		unsigned int b = SB_NR_TO_BIT(&bt->sb, bit);
		if (!((w->word & ~w->cleared) & (1UL << b)))
			continue;
		unsigned int tag = bit + offset;
		struct request *rq;
		if (flags & BT_TAG_ITER_STATIC_RQS) {
			rq = tags->static_rqs[tag];
			if (!rq)
				continue;
		} else {
			ovrin::spin_lock_irqsave_guard guard(tags->lock);
			rq = tags->rqs[tag];
			if (!rq || rq->tag != int(tag) || !refcount_inc_not_zero(&rq->ref))
				continue;
		}
		bool more = true;
		if (!(flags & BT_TAG_ITER_STARTED) || blk_mq_request_started(rq))
			more = fn(rq, priv, reserved);
		if (!(flags & BT_TAG_ITER_STATIC_RQS))
			blk_mq_put_rq_ref(rq);
		if (!more)
			break;
	}
}

void busy_tag_iter(struct blk_mq_tags *tags, busy_tag_iter_fn *fn, void *priv, unsigned int flags)
{
	if (tags->nr_reserved_tags)
		bt_tags_for_each(tags, tags->breserved_tags, fn, priv, flags | BT_TAG_ITER_RESERVED);
	bt_tags_for_each(tags, tags->bitmap_tags, fn, priv, flags);
}

struct queue_iter {
	struct blk_mq_hw_ctx *hctx;
	busy_iter_fn *fn;
	void *priv;
};

// Tags may be shared with other queues: only this queue's requests on
// this context count.
bool queue_iter_one(struct request *rq, void *data, bool reserved)
{
	auto *it = static_cast<struct queue_iter *>(data);
	if (rq->q != it->hctx->queue || rq->mq_hctx != it->hctx)
		return true;
	return it->fn(it->hctx, rq, it->priv, reserved);
}

bool count_completed(struct request *rq, void *priv, bool)
{
	if (READ_ONCE(rq->state) == MQ_RQ_COMPLETE)
		(*static_cast<unsigned *>(priv))++;
	return true;
}

} // namespace

extern "C" {

void blk_mq_put_tag(struct blk_mq_tags *tags, struct blk_mq_ctx *ctx, unsigned int tag)
{
	unsigned int cpu = ctx ? ctx->cpu : 0;
	if (!blk_mq_tag_is_reserved(tags, tag)) {
		unsigned int real = tag - tags->nr_reserved_tags;
		BUG_ON(real >= tags->nr_tags);
		sbitmap_queue_clear(tags->bitmap_tags, real, cpu);
	} else {
		sbitmap_queue_clear(tags->breserved_tags, tag, cpu);
	}
}

unsigned int blk_mq_get_tag(struct blk_mq_alloc_data *data)
{
	struct blk_mq_tags *tags = tags_from_data(data);
	struct sbitmap_queue *bt;
	unsigned int tag_offset;
	int tag;

	if (data->flags & BLK_MQ_REQ_RESERVED) {
		if (unlikely(!tags->nr_reserved_tags)) {
			WARN_ON_ONCE(1);
			return BLK_MQ_NO_TAG;
		}
		bt = tags->breserved_tags;
		tag_offset = 0;
	} else {
		bt = tags->bitmap_tags;
		tag_offset = tags->nr_reserved_tags;
	}

	tag = __blk_mq_get_tag(data, bt);
	if (tag != -1)
		goto found_tag;
	if (data->flags & BLK_MQ_REQ_NOWAIT)
		return BLK_MQ_NO_TAG;

	tag = wait_for_tag(data, bt);

found_tag:
	if (data->hctx && unlikely(test_bit(BLK_MQ_S_INACTIVE, &data->hctx->state))) {
		blk_mq_put_tag(tags, data->ctx, unsigned(tag) + tag_offset);
		return BLK_MQ_NO_TAG;
	}
	return unsigned(tag) + tag_offset;
}

bool __blk_mq_tag_busy(struct blk_mq_hw_ctx *hctx)
{
	if (hctx->flags & BLK_MQ_F_TAG_HCTX_SHARED) {
		struct request_queue *q = hctx->queue;
		if (!blk_queue_flag(q, QUEUE_FLAG_HCTX_ACTIVE) &&
		    !blk_queue_flag_test_and_set(QUEUE_FLAG_HCTX_ACTIVE, q))
			atomic_inc(&q->tag_set->active_queues_shared_sbitmap);
	} else {
		if (!test_bit(BLK_MQ_S_TAG_ACTIVE, &hctx->state) &&
		    !test_and_set_bit(BLK_MQ_S_TAG_ACTIVE, &hctx->state))
			atomic_inc(&hctx->tags->active_queues);
	}
	return true;
}

void blk_mq_tag_wakeup_all(struct blk_mq_tags *tags, bool include_reserve)
{
	sbitmap_queue_wake_all(tags->bitmap_tags);
	if (include_reserve)
		sbitmap_queue_wake_all(tags->breserved_tags);
}

void __blk_mq_tag_idle(struct blk_mq_hw_ctx *hctx)
{
	struct blk_mq_tags *tags = hctx->tags;
	if (hctx->flags & BLK_MQ_F_TAG_HCTX_SHARED) {
		struct request_queue *q = hctx->queue;
		if (!test_and_clear_bit(QUEUE_FLAG_HCTX_ACTIVE, &q->queue_flags))
			return;
		atomic_dec(&q->tag_set->active_queues_shared_sbitmap);
	} else {
		if (!test_and_clear_bit(BLK_MQ_S_TAG_ACTIVE, &hctx->state))
			return;
		atomic_dec(&tags->active_queues);
	}
	blk_mq_tag_wakeup_all(tags, false);
}

bool blk_mq_get_driver_tag(struct request *rq)
{
	struct blk_mq_hw_ctx *hctx = rq->mq_hctx;
	if (rq->tag == int(BLK_MQ_NO_TAG)) {
		struct blk_mq_tags *tags = hctx->tags;
		struct sbitmap_queue *bt = tags->bitmap_tags;
		unsigned int tag_offset = tags->nr_reserved_tags;
		blk_mq_tag_busy(hctx);
		// A reserved scheduler tag gets a reserved driver tag, whatever
		// the share.
		if (hctx->sched_tags && unsigned(rq->internal_tag) < hctx->sched_tags->nr_reserved_tags) {
			bt = tags->breserved_tags;
			tag_offset = 0;
		} else if (!hctx_may_queue(hctx, bt)) {
			return false;
		}
		int tag = __sbitmap_queue_get(bt);
		if (tag == -1)
			return false;
		rq->tag = tag + int(tag_offset);
	}
	if ((hctx->flags & BLK_MQ_F_TAG_QUEUE_SHARED) && !(rq->rq_flags & RQF_MQ_INFLIGHT)) {
		rq->rq_flags |= RQF_MQ_INFLIGHT;
		atomic_inc(active_requests(hctx));
	}
	hctx->tags->rqs[rq->tag] = rq;
	return true;
}

void blk_mq_put_driver_tag(struct request *rq)
{
	struct blk_mq_hw_ctx *hctx = rq->mq_hctx;
	if (rq->tag == int(BLK_MQ_NO_TAG) || rq->internal_tag == int(BLK_MQ_NO_TAG))
		return;
	blk_mq_put_tag(hctx->tags, rq->mq_ctx, unsigned(rq->tag));
	rq->tag = int(BLK_MQ_NO_TAG);
	if (rq->rq_flags & RQF_MQ_INFLIGHT) {
		rq->rq_flags &= ~RQF_MQ_INFLIGHT;
		atomic_dec(active_requests(hctx));
	}
}

void blk_mq_all_tag_iter(struct blk_mq_tags *tags, busy_tag_iter_fn *fn, void *priv)
{
	busy_tag_iter(tags, fn, priv, BT_TAG_ITER_STATIC_RQS);
}

void blk_mq_tagset_busy_iter(struct blk_mq_tag_set *set, busy_tag_iter_fn *fn, void *priv)
{
	for (unsigned int i = 0; i < set->nr_hw_queues; i++) {
		if (set->tags && set->tags[i])
			busy_tag_iter(set->tags[i], fn, priv, BT_TAG_ITER_STARTED);
	}
}
EXPORT_SYMBOL(blk_mq_tagset_busy_iter);

void blk_mq_queue_tag_busy_iter(struct request_queue *q, busy_iter_fn *fn, void *priv)
{
	// A frozen or dying queue is being changed: nothing to walk.
	if (!percpu_ref_tryget(&q->q_usage_counter))
		return;
	for (unsigned int i = 0; i < q->nr_hw_queues; i++) {
		struct blk_mq_hw_ctx *hctx = q->queue_hw_ctx[i];
		if (!hctx || !blk_mq_hw_queue_mapped(hctx))
			continue;
		struct queue_iter it = {hctx, fn, priv};
		busy_tag_iter(hctx->tags, queue_iter_one, &it, 0);
	}
	blk_queue_exit(q);
}

void blk_mq_wake_waiters(struct request_queue *q)
{
	for (unsigned int i = 0; i < q->nr_hw_queues; i++) {
		struct blk_mq_hw_ctx *hctx = q->queue_hw_ctx[i];
		if (hctx && blk_mq_hw_queue_mapped(hctx))
			blk_mq_tag_wakeup_all(hctx->tags, true);
	}
}

void blk_mq_update_tag_set_shared(struct blk_mq_tag_set *set, bool shared)
{
	struct request_queue *q;
	list_for_each_entry(q, &set->tag_list, tag_set_list) {
		blk_mq_freeze_queue(q);
		for (unsigned int i = 0; i < q->nr_hw_queues; i++) {
			struct blk_mq_hw_ctx *hctx = q->queue_hw_ctx[i];
			if (!hctx)
				continue;
			if (shared)
				hctx->flags |= BLK_MQ_F_TAG_QUEUE_SHARED;
			else
				hctx->flags &= ~BLK_MQ_F_TAG_QUEUE_SHARED;
		}
		blk_mq_unfreeze_queue(q);
	}
}

__cold int blk_mq_update_nr_requests(struct request_queue *q, unsigned int nr)
{
	struct blk_mq_tag_set *set = q->tag_set;
	int ret = 0;
	if (!set)
		return -EINVAL;
	if (q->nr_requests == nr)
		return 0;
	blk_mq_freeze_queue(q);
	blk_mq_quiesce_queue(q);
	for (unsigned int i = 0; i < q->nr_hw_queues; i++) {
		struct blk_mq_hw_ctx *hctx = q->queue_hw_ctx[i];
		if (!hctx || !hctx->tags)
			continue;
		// Contexts changed before a failure keep their new depth.
		if (!hctx->sched_tags) {
			ret = blk_mq_tag_update_depth(hctx, &hctx->tags, nr, false);
			if (!ret && (set->flags & BLK_MQ_F_TAG_HCTX_SHARED))
				blk_mq_tag_resize_shared_sbitmap(set, nr);
		} else {
			ret = blk_mq_tag_update_depth(hctx, &hctx->sched_tags, nr, true);
		}
		if (ret)
			break;
	}
	if (!ret)
		q->nr_requests = nr;
	blk_mq_unquiesce_queue(q);
	blk_mq_unfreeze_queue(q);
	return ret;
}

void blk_mq_tagset_wait_completed_request(struct blk_mq_tag_set *set)
{
	for (;;) {
		unsigned count = 0;
		blk_mq_tagset_busy_iter(set, count_completed, &count);
		if (!count)
			break;
		msleep(5);
	}
}
EXPORT_SYMBOL(blk_mq_tagset_wait_completed_request);

struct request *blk_mq_tag_to_rq(struct blk_mq_tags *tags, unsigned int tag)
{
	if (tag < tags->nr_tags)
		return tags->rqs[tag];
	return nullptr;
}
EXPORT_SYMBOL(blk_mq_tag_to_rq);

u32 blk_mq_unique_tag(struct request *rq)
{
	return (rq->mq_hctx->queue_num << BLK_MQ_UNIQUE_TAG_BITS) | (unsigned(rq->tag) & BLK_MQ_UNIQUE_TAG_MASK);
}
EXPORT_SYMBOL(blk_mq_unique_tag);

struct blk_mq_tags *blk_mq_init_tags(unsigned int total_tags, unsigned int reserved_tags, int node, unsigned int flags)
{
	if (total_tags > BLK_MQ_TAG_MAX) {
		pr_err("blk-mq: tag depth too large\n");
		return nullptr;
	}
	auto *tags = static_cast<struct blk_mq_tags *>(kzalloc(sizeof(struct blk_mq_tags), GFP_KERNEL));
	if (!tags)
		return nullptr;
	tags->nr_tags = total_tags;
	tags->nr_reserved_tags = reserved_tags;
	spin_lock_init(&tags->lock);
	INIT_LIST_HEAD(&tags->page_list);
	if (flags & BLK_MQ_F_TAG_HCTX_SHARED)
		return tags;
	if (init_bitmaps(&tags->__bitmap_tags, &tags->__breserved_tags, total_tags, reserved_tags, node,
			 BLK_MQ_FLAG_TO_ALLOC_POLICY(flags))) {
		kfree(tags);
		return nullptr;
	}
	tags->bitmap_tags = &tags->__bitmap_tags;
	tags->breserved_tags = &tags->__breserved_tags;
	return tags;
}

void blk_mq_free_tags(struct blk_mq_tags *tags, unsigned int flags)
{
	if (!(flags & BLK_MQ_F_TAG_HCTX_SHARED)) {
		sbitmap_queue_free(&tags->__bitmap_tags);
		sbitmap_queue_free(&tags->__breserved_tags);
	}
	kfree(tags);
}

__cold int blk_mq_init_shared_sbitmap(struct blk_mq_tag_set *set, unsigned int flags)
{
	if (init_bitmaps(&set->__bitmap_tags, &set->__breserved_tags, set->queue_depth, set->reserved_tags,
			 set->numa_node, BLK_MQ_FLAG_TO_ALLOC_POLICY(flags)))
		return -ENOMEM;
	for (unsigned int i = 0; i < set->nr_hw_queues; i++) {
		struct blk_mq_tags *tags = set->tags[i];
		tags->bitmap_tags = &set->__bitmap_tags;
		tags->breserved_tags = &set->__breserved_tags;
	}
	return 0;
}

__cold void blk_mq_exit_shared_sbitmap(struct blk_mq_tag_set *set)
{
	sbitmap_queue_free(&set->__bitmap_tags);
	sbitmap_queue_free(&set->__breserved_tags);
}

__cold void blk_mq_tag_resize_shared_sbitmap(struct blk_mq_tag_set *set, unsigned int size)
{
	sbitmap_queue_resize(&set->__bitmap_tags, size - set->reserved_tags);
}

int blk_mq_tag_update_depth(struct blk_mq_hw_ctx *hctx, struct blk_mq_tags **tagsptr, unsigned int tdepth,
			    bool can_grow)
{
	struct blk_mq_tags *tags = *tagsptr;
	if (tdepth <= tags->nr_reserved_tags)
		return -EINVAL;
	if (tdepth > tags->nr_tags) {
		struct blk_mq_tag_set *set = hctx->queue->tag_set;
		if (!can_grow)
			return -EINVAL;
		if (tdepth > BLKDEV_MAX_SCHED_DEPTH)
			return -EINVAL;
		struct blk_mq_tags *new_tags = blk_mq_alloc_rq_map(set, hctx->queue_num, tdepth, tags->nr_reserved_tags,
								   set->flags & ~BLK_MQ_F_TAG_HCTX_SHARED);
		if (!new_tags)
			return -ENOMEM;
		if (blk_mq_alloc_rqs(set, new_tags, hctx->queue_num, tdepth)) {
			blk_mq_free_rq_map(new_tags, set->flags & ~BLK_MQ_F_TAG_HCTX_SHARED);
			return -ENOMEM;
		}
		blk_mq_free_rqs(set, *tagsptr, hctx->queue_num);
		blk_mq_free_rq_map(*tagsptr, set->flags & ~BLK_MQ_F_TAG_HCTX_SHARED);
		*tagsptr = new_tags;
	} else {
		sbitmap_queue_resize(tags->bitmap_tags, tdepth - tags->nr_reserved_tags);
	}
	return 0;
}

} // extern "C"
