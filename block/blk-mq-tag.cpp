// Tags: the per-hardware-queue tag maps (normal and reserved bitmaps with
// the pre-allocated request of each tag), getting and putting tags with
// fair sharing of a set between active queues, driver tags taken at
// dispatch, walks over the requests that hold tags, and depth changes.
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

constexpr unsigned int order_to_size(unsigned int order)
{
	return unsigned(PAGE_SIZE) << order;
}

unsigned int rq_size_of(const struct blk_mq_tag_set *set)
{
	return (sizeof(struct request) + set->cmd_size + 31) & ~31U;
}

int hctx_node(struct blk_mq_tag_set *set, unsigned int hctx_idx)
{
	int node = blk_mq_hw_queue_to_node(&set->map[HCTX_TYPE_DEFAULT], hctx_idx);
	return node == -1 ? set->numa_node : node;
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

void free_map_and_requests_all(struct blk_mq_tag_set *set, unsigned int upto)
{
	while (upto--)
		blk_mq_free_map_and_requests(set, upto);
}

int alloc_map_and_requests(struct blk_mq_tag_set *set)
{
	unsigned int depth = set->queue_depth;
	for (;;) {
		unsigned int i;
		for (i = 0; i < set->nr_hw_queues; i++) {
			if (!__blk_mq_alloc_map_and_request(set, int(i)))
				break;
			cond_resched();
		}
		if (i == set->nr_hw_queues)
			break;
		free_map_and_requests_all(set, i);
		set->queue_depth >>= 1;
		if (set->queue_depth < set->reserved_tags + BLK_MQ_TAG_MIN) {
			pr_err("blk-mq: failed to allocate request map\n");
			return -ENOMEM;
		}
	}
	if (depth != set->queue_depth)
		pr_info("blk-mq: reduced tag depth (%u -> %u)\n", depth, set->queue_depth);
	return 0;
}

int update_queue_map(struct blk_mq_tag_set *set)
{
	if (set->nr_maps == 1)
		set->map[HCTX_TYPE_DEFAULT].nr_queues = set->nr_hw_queues;
	if (set->ops->map_queues) {
		for (unsigned int i = 0; i < set->nr_maps; i++) {
			struct blk_mq_queue_map *m = &set->map[i];
			for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
				m->mq_map[cpu] = 0;
		}
		return set->ops->map_queues(set);
	}
	BUG_ON(set->nr_maps > 1);
	return blk_mq_map_queues(&set->map[HCTX_TYPE_DEFAULT]);
}

void free_maps(struct blk_mq_tag_set *set)
{
	for (unsigned int i = 0; i < set->nr_maps; i++) {
		kfree(set->map[i].mq_map);
		set->map[i].mq_map = nullptr;
	}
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

struct blk_mq_tags *blk_mq_alloc_rq_map(struct blk_mq_tag_set *set, unsigned int hctx_idx, unsigned int nr_tags,
					unsigned int reserved_tags, unsigned int flags)
{
	int node = hctx_node(set, hctx_idx);
	struct blk_mq_tags *tags = blk_mq_init_tags(nr_tags, reserved_tags, node, flags);
	if (!tags)
		return nullptr;
	const gfp_t gfp = GFP_NOIO | __GFP_NOWARN | __GFP_NORETRY;
	tags->rqs = static_cast<struct request **>(kcalloc(nr_tags, sizeof(struct request *), gfp));
	if (!tags->rqs) {
		blk_mq_free_tags(tags, flags);
		return nullptr;
	}
	tags->static_rqs = static_cast<struct request **>(kcalloc(nr_tags, sizeof(struct request *), gfp));
	if (!tags->static_rqs) {
		kfree(tags->rqs);
		blk_mq_free_tags(tags, flags);
		return nullptr;
	}
	return tags;
}

void blk_mq_free_rq_map(struct blk_mq_tags *tags, unsigned int flags)
{
	kfree(tags->rqs);
	tags->rqs = nullptr;
	kfree(tags->static_rqs);
	tags->static_rqs = nullptr;
	blk_mq_free_tags(tags, flags);
}

void blk_mq_free_rqs(struct blk_mq_tag_set *set, struct blk_mq_tags *tags, unsigned int hctx_idx)
{
	if (tags->rqs && set->ops->exit_request) {
		for (unsigned int i = 0; i < tags->nr_tags; i++) {
			struct request *rq = tags->static_rqs[i];
			if (!rq)
				continue;
			set->ops->exit_request(set, rq, hctx_idx);
			tags->static_rqs[i] = nullptr;
		}
	}
	// No driver tag may keep pointing into the runs about to go.
	struct blk_mq_tags *drv_tags = set->tags ? set->tags[hctx_idx] : nullptr;
	struct page *page;
	if (drv_tags && drv_tags->rqs) {
		list_for_each_entry(page, &tags->page_list, lru) {
			unsigned long start = reinterpret_cast<unsigned long>(page_address(page));
			unsigned long end = start + order_to_size(unsigned(page_private(page)));
			for (unsigned int i = 0; i < drv_tags->nr_tags; i++) {
				struct request *rq = drv_tags->rqs[i];
				unsigned long at = reinterpret_cast<unsigned long>(rq);
				if (at >= start && at < end) {
					WARN_ON_ONCE(refcount_read(&rq->ref) != 0);
					cmpxchg(&drv_tags->rqs[i], rq, static_cast<struct request *>(nullptr));
				}
			}
		}
		// A walk still holding a pointer finishes under this lock.
		ovrin::spin_lock_irqsave_guard guard(drv_tags->lock);
	}
	while (!list_empty(&tags->page_list)) {
		page = list_first_entry(&tags->page_list, struct page, lru);
		list_del_init(&page->lru);
		__free_pages(page, unsigned(page_private(page)));
	}
}

int blk_mq_alloc_rqs(struct blk_mq_tag_set *set, struct blk_mq_tags *tags, unsigned int hctx_idx, unsigned int depth)
{
	const unsigned int rq_size = rq_size_of(set);
	const int node = hctx_node(set, hctx_idx);
	size_t left = size_t(rq_size) * depth;
	INIT_LIST_HEAD(&tags->page_list);
	for (unsigned int i = 0; i < depth;) {
		unsigned int this_order = 4;
		while (this_order && left < order_to_size(this_order - 1))
			this_order--;
		struct page *page;
		for (;;) {
			page = alloc_pages_node(node, GFP_NOIO | __GFP_NOWARN | __GFP_NORETRY | __GFP_ZERO, this_order);
			if (page)
				break;
			if (!this_order--)
				break;
			if (order_to_size(this_order) < rq_size)
				break;
		}
		if (!page)
			goto fail;
		set_page_private(page, this_order);
		list_add_tail(&page->lru, &tags->page_list);
		u8 *p = static_cast<u8 *>(page_address(page));
		unsigned int to_do = order_to_size(this_order) / rq_size;
		if (to_do > depth - i)
			to_do = depth - i;
		left -= size_t(to_do) * rq_size;
		for (unsigned int j = 0; j < to_do; j++, i++, p += rq_size) {
			struct request *rq = reinterpret_cast<struct request *>(p);
			tags->static_rqs[i] = rq;
			if (set->ops->init_request && set->ops->init_request(set, rq, hctx_idx, unsigned(node))) {
				tags->static_rqs[i] = nullptr;
				goto fail;
			}
			WRITE_ONCE(rq->state, MQ_RQ_IDLE);
		}
	}
	return 0;
fail:
	blk_mq_free_rqs(set, tags, hctx_idx);
	return -ENOMEM;
}

bool __blk_mq_alloc_map_and_request(struct blk_mq_tag_set *set, int hctx_idx)
{
	unsigned int flags = set->flags;
	set->tags[hctx_idx] = blk_mq_alloc_rq_map(set, unsigned(hctx_idx), set->queue_depth, set->reserved_tags, flags);
	if (!set->tags[hctx_idx])
		return false;
	if (!blk_mq_alloc_rqs(set, set->tags[hctx_idx], unsigned(hctx_idx), set->queue_depth))
		return true;
	blk_mq_free_rq_map(set->tags[hctx_idx], flags);
	set->tags[hctx_idx] = nullptr;
	return false;
}

void blk_mq_free_map_and_requests(struct blk_mq_tag_set *set, unsigned int hctx_idx)
{
	if (set->tags && set->tags[hctx_idx]) {
		blk_mq_free_rqs(set, set->tags[hctx_idx], hctx_idx);
		blk_mq_free_rq_map(set->tags[hctx_idx], set->flags);
		set->tags[hctx_idx] = nullptr;
	}
}

int blk_mq_map_queues(struct blk_mq_queue_map *qmap)
{
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		qmap->mq_map[cpu] = ~0U;
	unsigned int k = 0;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++, k++)
		qmap->mq_map[cpu] = qmap->queue_offset + k % qmap->nr_queues;
	return 0;
}
EXPORT_SYMBOL_GPL(blk_mq_map_queues);

int blk_mq_hw_queue_to_node(struct blk_mq_queue_map *qmap, unsigned int index)
{
	if (!qmap->mq_map)
		return -1;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++) {
		if (qmap->mq_map[cpu] == index)
			return 0;
	}
	return -1;
}

} // extern "C"

namespace {

// A queue's scheduler type, kept while the queue runs without one.
struct blk_mq_qe_pair {
	struct list_head node;
	struct request_queue *q;
	struct elevator_type *type;
};

bool blk_mq_elv_switch_none(struct list_head *head, struct request_queue *q)
{
	if (!q->elevator)
		return true;
	auto *qe = static_cast<struct blk_mq_qe_pair *>(kmalloc(sizeof(struct blk_mq_qe_pair), GFP_NOIO));
	if (!qe)
		return false;
	INIT_LIST_HEAD(&qe->node);
	qe->q = q;
	qe->type = q->elevator->type;
	list_add(&qe->node, head);
	ovrin::mutex_guard guard(q->sysfs_lock);
	// The type's module stays while the queue runs without it.
	__module_get(qe->type->elevator_owner);
	elevator_switch_mq(q, nullptr);
	return true;
}

void blk_mq_elv_switch_back(struct list_head *head, struct request_queue *q)
{
	struct blk_mq_qe_pair *qe, *found = nullptr;
	list_for_each_entry(qe, head, node) {
		if (qe->q == q) {
			found = qe;
			break;
		}
	}
	if (!found)
		return;
	list_del(&found->node);
	struct elevator_type *t = found->type;
	kfree(found);
	ovrin::mutex_guard guard(q->sysfs_lock);
	// The reference taken at the switch goes with the new scheduler.
	elevator_switch_mq(q, t);
}

} // namespace

extern "C" {

__cold void blk_mq_update_nr_hw_queues(struct blk_mq_tag_set *set, int nr_hw_queues)
{
	ovrin::mutex_guard guard(set->tag_list_lock);
	struct request_queue *q;
	// Unsigned on purpose: a negative count is cut down too.
	if (set->nr_maps == 1 && unsigned(nr_hw_queues) > NR_CPUS)
		nr_hw_queues = NR_CPUS;
	if (nr_hw_queues < 1 || (set->nr_maps == 1 && unsigned(nr_hw_queues) == set->nr_hw_queues))
		return;
	list_for_each_entry(q, &set->tag_list, tag_set_list)
		blk_mq_freeze_queue(q);
	// Schedulers and the hardware queues' sysfs entries go while the
	// contexts change and come back after.
	LIST_HEAD(head);
	list_for_each_entry(q, &set->tag_list, tag_set_list) {
		if (!blk_mq_elv_switch_none(&head, q))
			goto switch_back;
	}
	list_for_each_entry(q, &set->tag_list, tag_set_list) {
		blk_mq_debugfs_unregister_hctxs(q);
		blk_mq_sysfs_unregister(q);
	}
	{
		const unsigned int prev_nr_hw_queues = set->nr_hw_queues;
		if (unsigned(nr_hw_queues) > set->nr_hw_queues) {
			auto **tags = static_cast<struct blk_mq_tags **>(
				kcalloc(unsigned(nr_hw_queues), sizeof(struct blk_mq_tags *), GFP_KERNEL));
			if (!tags)
				goto reregister;
			memcpy(tags, set->tags, set->nr_hw_queues * sizeof(struct blk_mq_tags *));
			kfree(set->tags);
			set->tags = tags;
		}
		set->nr_hw_queues = unsigned(nr_hw_queues);
fallback:
		update_queue_map(set);
		list_for_each_entry(q, &set->tag_list, tag_set_list) {
			blk_mq_realloc_hw_ctxs(set, q);
			if (q->nr_hw_queues != set->nr_hw_queues) {
				pr_warn("Increasing nr_hw_queues to %d fails, fallback to %d\n", nr_hw_queues,
					prev_nr_hw_queues);
				set->nr_hw_queues = prev_nr_hw_queues;
				blk_mq_map_queues(&set->map[HCTX_TYPE_DEFAULT]);
				goto fallback;
			}
			blk_mq_map_swqueue(q);
		}
	}
reregister:
	list_for_each_entry(q, &set->tag_list, tag_set_list) {
		blk_mq_sysfs_register(q);
		blk_mq_debugfs_register_hctxs(q);
	}
switch_back:
	list_for_each_entry(q, &set->tag_list, tag_set_list)
		blk_mq_elv_switch_back(&head, q);
	list_for_each_entry(q, &set->tag_list, tag_set_list)
		blk_mq_unfreeze_queue(q);
}
EXPORT_SYMBOL_GPL(blk_mq_update_nr_hw_queues);

int blk_mq_alloc_tag_set(struct blk_mq_tag_set *set)
{
	int ret;
	// Refused before anything is allocated.
	if (!set->nr_hw_queues)
		return -EINVAL;
	if (!set->queue_depth)
		return -EINVAL;
	if (set->queue_depth < set->reserved_tags + BLK_MQ_TAG_MIN)
		return -EINVAL;
	if (!set->ops || !set->ops->queue_rq)
		return -EINVAL;
	if (!set->ops->get_budget ^ !set->ops->put_budget)
		return -EINVAL;
	if (set->queue_depth > BLK_MQ_MAX_DEPTH) {
		pr_info("blk-mq: reduced tag depth to %u\n", BLK_MQ_MAX_DEPTH);
		set->queue_depth = BLK_MQ_MAX_DEPTH;
	}
	if (!set->nr_maps)
		set->nr_maps = 1;
	else if (set->nr_maps > HCTX_MAX_TYPES)
		return -EINVAL;
	if (set->nr_maps == 1 && set->nr_hw_queues > NR_CPUS)
		set->nr_hw_queues = NR_CPUS;

	set->tags = static_cast<struct blk_mq_tags **>(
		kcalloc(set->nr_hw_queues, sizeof(struct blk_mq_tags *), GFP_KERNEL));
	if (!set->tags)
		return -ENOMEM;
	for (unsigned int i = 0; i < set->nr_maps; i++) {
		set->map[i].mq_map = static_cast<unsigned int *>(kcalloc(NR_CPUS, sizeof(unsigned int), GFP_KERNEL));
		if (!set->map[i].mq_map) {
			ret = -ENOMEM;
			goto out_free_mq_map;
		}
		set->map[i].nr_queues = set->nr_hw_queues;
	}
	ret = update_queue_map(set);
	if (ret)
		goto out_free_mq_map;
	ret = alloc_map_and_requests(set);
	if (ret)
		goto out_free_mq_map;
	if (set->flags & BLK_MQ_F_TAG_HCTX_SHARED) {
		atomic_set(&set->active_queues_shared_sbitmap, 0);
		if (blk_mq_init_shared_sbitmap(set, set->flags)) {
			ret = -ENOMEM;
			free_map_and_requests_all(set, set->nr_hw_queues);
			goto out_free_mq_map;
		}
	}
	mutex_init(&set->tag_list_lock);
	INIT_LIST_HEAD(&set->tag_list);
	return 0;

out_free_mq_map:
	free_maps(set);
	kfree(set->tags);
	set->tags = nullptr;
	return ret;
}
EXPORT_SYMBOL(blk_mq_alloc_tag_set);

void blk_mq_free_tag_set(struct blk_mq_tag_set *set)
{
	for (unsigned int i = 0; i < set->nr_hw_queues; i++)
		blk_mq_free_map_and_requests(set, i);
	if (set->flags & BLK_MQ_F_TAG_HCTX_SHARED)
		blk_mq_exit_shared_sbitmap(set);
	free_maps(set);
	kfree(set->tags);
	set->tags = nullptr;
}
EXPORT_SYMBOL(blk_mq_free_tag_set);

} // extern "C"
