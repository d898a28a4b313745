// The multi-queue side of a request queue: its software and hardware
// contexts wired to the tag set's maps, the queue's membership of its set,
// freezing (no usage left) and quiescing (no dispatch running), CPU
// hot-plug, and the layer's boot set-up.
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/cpuhotplug.h>
#include <ovrin/delay.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/init.h>
#include <ovrin/interrupt.h>
#include <ovrin/mmzone.h>
#include <ovrin/printk.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>

#include "blk.h"

namespace {

constexpr gfp_t hctx_gfp = GFP_NOIO | __GFP_NOWARN | __GFP_NORETRY;

struct blk_mq_hw_ctx *blk_mq_map_queue_type(struct request_queue *q, unsigned int type, unsigned int cpu)
{
	return q->queue_hw_ctx[q->tag_set->map[type].mq_map[cpu]];
}

// The hardware queue's kobject frees it with its last reference.
void blk_mq_free_hctx(struct blk_mq_hw_ctx *hctx)
{
	kobject_put(&hctx->kobj);
}

struct blk_mq_hw_ctx *blk_mq_alloc_hctx(struct request_queue *q, struct blk_mq_tag_set *set, int node)
{
	size_t size = sizeof(struct blk_mq_hw_ctx);
	if (set->flags & BLK_MQ_F_BLOCKING)
		size += sizeof(struct srcu_struct);
	auto *hctx = static_cast<struct blk_mq_hw_ctx *>(kzalloc(size, hctx_gfp));
	if (!hctx)
		return nullptr;
	atomic_set(&hctx->nr_active, 0);
	atomic_set(&hctx->elevator_queued, 0);
	hctx->numa_node = unsigned(node == NUMA_NO_NODE ? set->numa_node : node);
	INIT_DELAYED_WORK(&hctx->run_work, blk_mq_run_work_fn);
	spin_lock_init(&hctx->lock);
	INIT_LIST_HEAD(&hctx->dispatch);
	hctx->queue = q;
	hctx->flags = set->flags & ~BLK_MQ_F_TAG_QUEUE_SHARED;
	INIT_LIST_HEAD(&hctx->hctx_list);
	hctx->ctxs = static_cast<struct blk_mq_ctx **>(kcalloc(NR_CPUS, sizeof(void *), hctx_gfp));
	if (!hctx->ctxs)
		goto free_hctx;
	if (sbitmap_init_node(&hctx->ctx_map, NR_CPUS, 3, hctx_gfp, node))
		goto free_ctxs;
	hctx->nr_ctx = 0;
	spin_lock_init(&hctx->dispatch_wait_lock);
	init_waitqueue_func_entry(&hctx->dispatch_wait, blk_mq_dispatch_wake);
	INIT_LIST_HEAD(&hctx->dispatch_wait.entry);
	hctx->fq = blk_alloc_flush_queue(node, int(set->cmd_size), hctx_gfp);
	if (!hctx->fq)
		goto free_map;
	if (set->flags & BLK_MQ_F_BLOCKING) {
		hctx->srcu = reinterpret_cast<struct srcu_struct *>(hctx + 1);
		if (init_srcu_struct(hctx->srcu))
			goto free_fq;
	}
	blk_mq_hctx_kobj_init(hctx);
	return hctx;
free_fq:
	blk_free_flush_queue(hctx->fq);
free_map:
	sbitmap_free(&hctx->ctx_map);
free_ctxs:
	kfree(hctx->ctxs);
free_hctx:
	kfree(hctx);
	return nullptr;
}

void blk_mq_remove_cpuhp(struct blk_mq_hw_ctx *hctx)
{
	if (!(hctx->flags & BLK_MQ_F_STACKING))
		cpuhp_state_remove_instance_nocalls(CPUHP_AP_BLK_MQ_ONLINE, &hctx->cpuhp_online);
	cpuhp_state_remove_instance_nocalls(CPUHP_BLK_MQ_DEAD, &hctx->cpuhp_dead);
}

int blk_mq_init_hctx(struct request_queue *, struct blk_mq_tag_set *set, struct blk_mq_hw_ctx *hctx,
		     unsigned int hctx_idx)
{
	hctx->queue_num = hctx_idx;
	if (!(hctx->flags & BLK_MQ_F_STACKING))
		cpuhp_state_add_instance_nocalls(CPUHP_AP_BLK_MQ_ONLINE, &hctx->cpuhp_online);
	cpuhp_state_add_instance_nocalls(CPUHP_BLK_MQ_DEAD, &hctx->cpuhp_dead);
	hctx->tags = set->tags[hctx_idx];
	if (set->ops->init_hctx && set->ops->init_hctx(hctx, set->driver_data, hctx_idx)) {
		blk_mq_remove_cpuhp(hctx);
		return -1;
	}
	return 0;
}

void blk_mq_exit_hctx(struct request_queue *q, struct blk_mq_tag_set *set, struct blk_mq_hw_ctx *hctx,
		      unsigned int hctx_idx)
{
	if (blk_mq_hw_queue_mapped(hctx))
		blk_mq_tag_idle(hctx);
	if (set->ops->exit_hctx)
		set->ops->exit_hctx(hctx, hctx_idx);
	blk_mq_remove_cpuhp(hctx);
	ovrin::spin_lock_irqsave_guard guard(q->unused_hctx_lock);
	list_add(&hctx->hctx_list, &q->unused_hctx_list);
}

struct blk_mq_hw_ctx *blk_mq_alloc_and_init_hctx(struct blk_mq_tag_set *set, struct request_queue *q,
						 unsigned int hctx_idx, int node)
{
	struct blk_mq_hw_ctx *hctx = nullptr, *tmp;
	{
		ovrin::spin_lock_irqsave_guard guard(q->unused_hctx_lock);
		list_for_each_entry(tmp, &q->unused_hctx_list, hctx_list) {
			if (int(tmp->numa_node) == node) {
				hctx = tmp;
				break;
			}
		}
		if (hctx)
			list_del_init(&hctx->hctx_list);
	}
	if (!hctx)
		hctx = blk_mq_alloc_hctx(q, set, node);
	if (!hctx)
		return nullptr;
	if (blk_mq_init_hctx(q, set, hctx, hctx_idx)) {
		blk_mq_free_hctx(hctx);
		return nullptr;
	}
	return hctx;
}

void queue_set_hctx_shared(struct request_queue *q, bool shared)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i) {
		if (shared)
			hctx->flags |= BLK_MQ_F_TAG_QUEUE_SHARED;
		else
			hctx->flags &= ~BLK_MQ_F_TAG_QUEUE_SHARED;
	}
}

void blk_mq_add_queue_tag_set(struct blk_mq_tag_set *set, struct request_queue *q)
{
	ovrin::mutex_guard guard(set->tag_list_lock);
	if (!list_empty(&set->tag_list) && !(set->flags & BLK_MQ_F_TAG_QUEUE_SHARED)) {
		set->flags |= BLK_MQ_F_TAG_QUEUE_SHARED;
		blk_mq_update_tag_set_shared(set, true);
	}
	if (set->flags & BLK_MQ_F_TAG_QUEUE_SHARED)
		queue_set_hctx_shared(q, true);
	list_add_tail(&q->tag_set_list, &set->tag_list);
}

void blk_mq_del_queue_tag_set(struct request_queue *q)
{
	struct blk_mq_tag_set *set = q->tag_set;
	{
		ovrin::mutex_guard guard(set->tag_list_lock);
		list_del(&q->tag_set_list);
		if (list_is_singular(&set->tag_list)) {
			set->flags &= ~BLK_MQ_F_TAG_QUEUE_SHARED;
			blk_mq_update_tag_set_shared(set, false);
		}
	}
	INIT_LIST_HEAD(&q->tag_set_list);
}

void blk_mq_init_cpu_queues(struct request_queue *q, unsigned int nr_hw_queues)
{
	struct blk_mq_tag_set *set = q->tag_set;
	for (unsigned int i = 0; i < NR_CPUS; i++) {
		struct blk_mq_ctx *ctx = &q->queue_ctx[i];
		ctx->cpu = i;
		spin_lock_init(&ctx->lock);
		for (auto &list : ctx->rq_lists)
			INIT_LIST_HEAD(&list);
		ctx->queue = q;
		if (nr_hw_queues > 1) {
			for (unsigned int j = 0; j < set->nr_maps; j++) {
				struct blk_mq_hw_ctx *hctx = blk_mq_map_queue_type(q, j, i);
				if (int(hctx->numa_node) == NUMA_NO_NODE)
					hctx->numa_node = 0;
			}
		}
	}
}

struct count_data {
	struct blk_mq_hw_ctx *hctx;
	bool has;
};

bool blk_mq_count_request(struct request *rq, void *data, bool)
{
	auto *cd = static_cast<struct count_data *>(data);
	if (rq->mq_hctx == cd->hctx) {
		cd->has = true;
		return false;
	}
	return true;
}

bool blk_mq_hctx_has_requests(struct blk_mq_hw_ctx *hctx)
{
	struct blk_mq_tags *tags = hctx->sched_tags ? hctx->sched_tags : hctx->tags;
	struct count_data cd = {hctx, false};
	blk_mq_all_tag_iter(tags, blk_mq_count_request, &cd);
	return cd.has;
}

int blk_mq_hctx_notify_online(unsigned int cpu, struct hlist_node *node)
{
	struct blk_mq_hw_ctx *hctx = hlist_entry_safe(node, struct blk_mq_hw_ctx, cpuhp_online);
	if (cpumask_test_cpu(cpu, &hctx->cpumask))
		clear_bit(BLK_MQ_S_INACTIVE, &hctx->state);
	return 0;
}

int blk_mq_hctx_notify_offline(unsigned int cpu, struct hlist_node *node)
{
	struct blk_mq_hw_ctx *hctx = hlist_entry_safe(node, struct blk_mq_hw_ctx, cpuhp_online);
	if (!cpumask_test_cpu(cpu, &hctx->cpumask))
		return 0;
	// One processor: it is the last online one of any mask holding it.
	set_bit(BLK_MQ_S_INACTIVE, &hctx->state);
	smp_mb__after_atomic();
	if (percpu_ref_tryget(&hctx->queue->q_usage_counter)) {
		while (blk_mq_hctx_has_requests(hctx))
			msleep(5);
		percpu_ref_put(&hctx->queue->q_usage_counter);
	}
	return 0;
}

int blk_mq_hctx_notify_dead(unsigned int cpu, struct hlist_node *node)
{
	struct blk_mq_hw_ctx *hctx = hlist_entry_safe(node, struct blk_mq_hw_ctx, cpuhp_dead);
	if (!cpumask_test_cpu(cpu, &hctx->cpumask))
		return 0;
	struct blk_mq_ctx *ctx = &hctx->queue->queue_ctx[cpu];
	LIST_HEAD(tmp);
	{
		ovrin::spin_lock_irqsave_guard guard(ctx->lock);
		if (!list_empty(&ctx->rq_lists[hctx->type])) {
			list_splice_init(&ctx->rq_lists[hctx->type], &tmp);
			sbitmap_clear_bit(&hctx->ctx_map, ctx->index_hw[hctx->type]);
		}
	}
	if (list_empty(&tmp))
		return 0;
	{
		ovrin::spin_lock_irqsave_guard guard(hctx->lock);
		list_splice_tail_init(&tmp, &hctx->dispatch);
	}
	blk_mq_run_hw_queue(hctx, true);
	return 0;
}

} // namespace

extern "C" {

void blk_mq_realloc_hw_ctxs(struct blk_mq_tag_set *set, struct request_queue *q)
{
	struct blk_mq_hw_ctx **hctxs = q->queue_hw_ctx;
	if (q->nr_hw_queues < set->nr_hw_queues) {
		auto **fresh =
			static_cast<struct blk_mq_hw_ctx **>(kcalloc(set->nr_hw_queues, sizeof(void *), GFP_KERNEL));
		if (!fresh)
			return;
		if (hctxs)
			memcpy(fresh, hctxs, q->nr_hw_queues * sizeof(void *));
		q->queue_hw_ctx = fresh;
		kfree(hctxs);
		hctxs = fresh;
	}
	ovrin::mutex_guard guard(q->sysfs_lock);
	unsigned int i, j, end;
	for (i = 0; i < set->nr_hw_queues; i++) {
		int node = blk_mq_hw_queue_to_node(&set->map[HCTX_TYPE_DEFAULT], i);
		if (hctxs[i] && int(hctxs[i]->numa_node) == node)
			continue;
		struct blk_mq_hw_ctx *hctx = blk_mq_alloc_and_init_hctx(set, q, i, node);
		if (hctx) {
			if (hctxs[i])
				blk_mq_exit_hctx(q, set, hctxs[i], i);
			hctxs[i] = hctx;
		} else if (hctxs[i]) {
			pr_warn("Allocate new hctx on node %d fails,\t\t\t\t\t\tfallback to previous one on node %d\n",
				node, int(hctxs[i]->numa_node));
		} else {
			break;
		}
	}
	if (i != set->nr_hw_queues) {
		j = q->nr_hw_queues;
		end = i;
	} else {
		j = i;
		end = q->nr_hw_queues;
		q->nr_hw_queues = set->nr_hw_queues;
	}
	for (; j < end; j++) {
		struct blk_mq_hw_ctx *hctx = hctxs[j];
		if (hctx) {
			if (hctx->tags)
				blk_mq_free_map_and_requests(set, j);
			blk_mq_exit_hctx(q, set, hctx, j);
			hctxs[j] = nullptr;
		}
	}
}

void blk_mq_map_swqueue(struct request_queue *q)
{
	struct blk_mq_tag_set *set = q->tag_set;
	struct blk_mq_hw_ctx *hctx;
	unsigned int i, j;
	queue_for_each_hw_ctx(q, hctx, i) {
		hctx->cpumask = {};
		hctx->nr_ctx = 0;
		hctx->dispatch_from = nullptr;
	}
	for (i = 0; i < NR_CPUS; i++) {
		struct blk_mq_ctx *ctx = &q->queue_ctx[i];
		for (j = 0; j < set->nr_maps; j++) {
			if (!set->map[j].nr_queues) {
				ctx->hctxs[j] = blk_mq_map_queue_type(q, HCTX_TYPE_DEFAULT, i);
				continue;
			}
			unsigned int hctx_idx = set->map[j].mq_map[i];
			// Queue 0 always has tags.
			if (!set->tags[hctx_idx] && !__blk_mq_alloc_map_and_request(set, int(hctx_idx)))
				set->map[j].mq_map[i] = 0;
			hctx = blk_mq_map_queue_type(q, j, i);
			ctx->hctxs[j] = hctx;
			// Two maps may share a hardware queue.
			if (cpumask_test_cpu(i, &hctx->cpumask))
				continue;
			cpumask_set_cpu(i, &hctx->cpumask);
			hctx->type = static_cast<unsigned short>(j);
			ctx->index_hw[hctx->type] = hctx->nr_ctx;
			hctx->ctxs[hctx->nr_ctx++] = ctx;
			BUG_ON(!hctx->nr_ctx);
		}
		for (; j < HCTX_MAX_TYPES; j++)
			ctx->hctxs[j] = blk_mq_map_queue_type(q, HCTX_TYPE_DEFAULT, i);
	}
	queue_for_each_hw_ctx(q, hctx, i) {
		if (!hctx->nr_ctx) {
			if (i && set->tags[i])
				blk_mq_free_map_and_requests(set, i);
			hctx->tags = nullptr;
			continue;
		}
		hctx->tags = set->tags[i];
		WARN_ON(!hctx->tags);
		sbitmap_resize(&hctx->ctx_map, hctx->nr_ctx);
		hctx->next_cpu = 0;
		hctx->next_cpu_batch = BLK_MQ_CPU_WORK_BATCH;
	}
}

struct request_queue *blk_mq_init_allocated_queue(struct blk_mq_tag_set *set, struct request_queue *q,
						  bool elevator_init)
{
	q->mq_ops = set->ops;
	q->poll_cb = blk_stat_alloc_callback(blk_mq_poll_stats_fn, blk_mq_poll_stats_bkt, BLK_MQ_POLL_STATS_BKTS, q);
	if (!q->poll_cb)
		goto err_exit;
	{
		auto *ctxs = static_cast<struct blk_mq_ctxs *>(kzalloc(sizeof(struct blk_mq_ctxs), GFP_KERNEL));
		if (!ctxs)
			goto err_poll;
		ctxs->queue_ctx =
			static_cast<struct blk_mq_ctx *>(kcalloc(NR_CPUS, sizeof(struct blk_mq_ctx), GFP_KERNEL));
		if (!ctxs->queue_ctx) {
			kfree(ctxs);
			goto err_poll;
		}
		int cpu;
		for_each_possible_cpu(cpu)
			per_cpu_ptr(ctxs->queue_ctx, cpu)->ctxs = ctxs;
		q->mq_kobj = &ctxs->kobj;
		q->queue_ctx = ctxs->queue_ctx;
		blk_mq_sysfs_init(q);
	}
	INIT_LIST_HEAD(&q->unused_hctx_list);
	spin_lock_init(&q->unused_hctx_lock);
	blk_mq_realloc_hw_ctxs(set, q);
	if (!q->nr_hw_queues)
		goto err_hctxs;
	INIT_WORK(&q->timeout_work, blk_mq_timeout_work);
	blk_queue_rq_timeout(q, set->timeout ? set->timeout : 30 * HZ);
	q->tag_set = set;
	blk_queue_flag_set(QUEUE_FLAG_IO_STAT, q);
	blk_queue_flag_set(QUEUE_FLAG_SAME_COMP, q);
	blk_queue_flag_set(QUEUE_FLAG_NOWAIT, q);
	if (set->nr_maps > HCTX_TYPE_POLL && set->map[HCTX_TYPE_POLL].nr_queues)
		blk_queue_flag_set(QUEUE_FLAG_POLL, q);
	q->sg_reserved_size = 0x7fffffff;
	INIT_DELAYED_WORK(&q->requeue_work, blk_mq_requeue_work);
	INIT_LIST_HEAD(&q->requeue_list);
	spin_lock_init(&q->requeue_lock);
	q->nr_requests = set->queue_depth;
	q->poll_nsec = BLK_MQ_POLL_CLASSIC;
	blk_mq_init_cpu_queues(q, set->nr_hw_queues);
	blk_mq_add_queue_tag_set(set, q);
	blk_mq_map_swqueue(q);
	if (elevator_init)
		elevator_init_mq(q);
	return q;

err_hctxs:
	kfree(q->queue_hw_ctx);
	q->queue_hw_ctx = nullptr;
	q->nr_hw_queues = 0;
	blk_mq_sysfs_deinit(q);
	q->queue_ctx = nullptr;
	q->mq_kobj = nullptr;
err_poll:
	blk_stat_free_callback(q->poll_cb);
	q->poll_cb = nullptr;
err_exit:
	q->mq_ops = nullptr;
	return static_cast<struct request_queue *>(ERR_PTR(-ENOMEM));
}
EXPORT_SYMBOL(blk_mq_init_allocated_queue);

struct request_queue *blk_mq_init_queue_data(struct blk_mq_tag_set *set, void *queuedata)
{
	struct request_queue *q = blk_alloc_queue(set->numa_node);
	if (!q)
		return static_cast<struct request_queue *>(ERR_PTR(-ENOMEM));
	q->queuedata = queuedata;
	struct request_queue *ret = blk_mq_init_allocated_queue(set, q, false);
	if (IS_ERR(ret)) {
		blk_cleanup_queue(q);
		return ret;
	}
	return q;
}
EXPORT_SYMBOL(blk_mq_init_queue_data);

struct request_queue *blk_mq_init_queue(struct blk_mq_tag_set *set)
{
	return blk_mq_init_queue_data(set, nullptr);
}
EXPORT_SYMBOL(blk_mq_init_queue);

struct request_queue *blk_mq_init_sq_queue(struct blk_mq_tag_set *set, const struct blk_mq_ops *ops,
					   unsigned int queue_depth, unsigned int set_flags)
{
	memset(set, 0, sizeof(*set));
	set->ops = ops;
	set->nr_hw_queues = 1;
	set->nr_maps = 1;
	set->queue_depth = queue_depth;
	set->numa_node = NUMA_NO_NODE;
	set->flags = set_flags;
	int ret = blk_mq_alloc_tag_set(set);
	if (ret)
		return static_cast<struct request_queue *>(ERR_PTR(ret));
	struct request_queue *q = blk_mq_init_queue(set);
	if (IS_ERR(q))
		blk_mq_free_tag_set(set);
	return q;
}
EXPORT_SYMBOL(blk_mq_init_sq_queue);

void blk_mq_exit_queue(struct request_queue *q)
{
	struct blk_mq_tag_set *set = q->tag_set;
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	blk_mq_debugfs_unregister_hctxs(q);
	queue_for_each_hw_ctx(q, hctx, i) {
		if (i == set->nr_hw_queues)
			break;
		if (hctx)
			blk_mq_exit_hctx(q, set, hctx, i);
	}
	blk_mq_del_queue_tag_set(q);
}

void blk_mq_release(struct request_queue *q)
{
	struct blk_mq_hw_ctx *hctx, *next;
	unsigned int i;
	queue_for_each_hw_ctx(q, hctx, i)
		WARN_ON_ONCE(hctx && list_empty(&hctx->hctx_list));
	list_for_each_entry_safe(hctx, next, &q->unused_hctx_list, hctx_list) {
		list_del_init(&hctx->hctx_list);
		blk_mq_free_hctx(hctx);
	}
	kfree(q->queue_hw_ctx);
	q->queue_hw_ctx = nullptr;
	blk_mq_sysfs_deinit(q);
	q->queue_ctx = nullptr;
	q->mq_kobj = nullptr;
	blk_stat_free_callback(q->poll_cb);
	q->poll_cb = nullptr;
}

void blk_freeze_queue_start(struct request_queue *q)
{
	{
		ovrin::mutex_guard guard(q->mq_freeze_lock);
		if (++q->mq_freeze_depth == 1)
			percpu_ref_kill(&q->q_usage_counter);
	}
	// Queued and plugged work drains.
	if (q->mq_ops)
		blk_mq_run_hw_queues(q, false);
}
EXPORT_SYMBOL_GPL(blk_freeze_queue_start);

void blk_mq_freeze_queue_wait(struct request_queue *q)
{
	cond_resched();
	wait_event(q->mq_freeze_wq, percpu_ref_is_zero(&q->q_usage_counter));
}
EXPORT_SYMBOL_GPL(blk_mq_freeze_queue_wait);

long blk_mq_freeze_queue_wait_timeout(struct request_queue *q, unsigned long timeout)
{
	return wait_event_timeout(q->mq_freeze_wq, percpu_ref_is_zero(&q->q_usage_counter), long(timeout));
}
EXPORT_SYMBOL_GPL(blk_mq_freeze_queue_wait_timeout);

void blk_freeze_queue(struct request_queue *q)
{
	blk_freeze_queue_start(q);
	blk_mq_freeze_queue_wait(q);
}

void blk_mq_freeze_queue(struct request_queue *q)
{
	blk_freeze_queue(q);
}
EXPORT_SYMBOL_GPL(blk_mq_freeze_queue);

void blk_mq_unfreeze_queue(struct request_queue *q)
{
	ovrin::mutex_guard guard(q->mq_freeze_lock);
	q->mq_freeze_depth--;
	WARN_ON_ONCE(q->mq_freeze_depth < 0);
	if (!q->mq_freeze_depth) {
		percpu_ref_resurrect(&q->q_usage_counter);
		wake_up_all(&q->mq_freeze_wq);
	}
}
EXPORT_SYMBOL_GPL(blk_mq_unfreeze_queue);

void blk_mq_quiesce_queue_nowait(struct request_queue *q)
{
	blk_queue_flag_set(QUEUE_FLAG_QUIESCED, q);
}
EXPORT_SYMBOL_GPL(blk_mq_quiesce_queue_nowait);

void blk_mq_quiesce_queue(struct request_queue *q)
{
	struct blk_mq_hw_ctx *hctx;
	unsigned int i;
	bool rcu = false;
	blk_mq_quiesce_queue_nowait(q);
	queue_for_each_hw_ctx(q, hctx, i) {
		if (hctx->flags & BLK_MQ_F_BLOCKING)
			synchronize_srcu(hctx->srcu);
		else
			rcu = true;
	}
	if (rcu)
		synchronize_rcu();
}
EXPORT_SYMBOL_GPL(blk_mq_quiesce_queue);

void blk_mq_unquiesce_queue(struct request_queue *q)
{
	blk_queue_flag_clear(QUEUE_FLAG_QUIESCED, q);
	blk_mq_run_hw_queues(q, true);
}
EXPORT_SYMBOL_GPL(blk_mq_unquiesce_queue);

int blk_mq_init(void)
{
	open_softirq(BLOCK_SOFTIRQ, blk_done_softirq);
	cpuhp_setup_state_nocalls(CPUHP_BLOCK_SOFTIRQ_DEAD, "block/softirq:dead", nullptr, blk_softirq_cpu_dead);
	cpuhp_setup_state_multi(CPUHP_BLK_MQ_DEAD, "block/mq:dead", nullptr, blk_mq_hctx_notify_dead);
	cpuhp_setup_state_multi(CPUHP_AP_BLK_MQ_ONLINE, "block/mq:online", blk_mq_hctx_notify_online,
				blk_mq_hctx_notify_offline);
	return 0;
}
subsys_initcall(blk_mq_init);

} // extern "C"
