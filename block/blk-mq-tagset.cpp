// Tag sets: the maps of a set's hardware queues with their pre-allocated
// requests (allocated at the set's depth, halved until they fit), the
// CPU-to-queue maps, and the set's allocation, release and change of its
// number of hardware queues, with each queue's scheduler set aside while
// the queues are rebuilt.  The tags themselves are in blk-mq-tag.cpp.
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
