// Request statistics: each registered callback sorts completed requests
// into its buckets while its window timer runs, and gets the folded
// figures when the window ends.
#include <ovrin/blk-stat.h>
#include <ovrin/blk-mq.h>
#include <ovrin/bug.h>
#include <ovrin/export.h>
#include <ovrin/math.h>
#include <ovrin/math64.h>
#include <ovrin/percpu.h>
#include <ovrin/rculist.h>
#include <ovrin/slab.h>

#include "blk.h"

void blk_rq_stat_init(struct blk_rq_stat *stat)
{
	stat->min = ~0ULL;
	stat->max = 0;
	stat->mean = 0;
	stat->batch = 0;
	stat->nr_samples = 0;
}

// src's share is its batch sum; its mean is never set on the sample side.
void blk_rq_stat_sum(struct blk_rq_stat *dst, struct blk_rq_stat *src)
{
	if (u32(dst->nr_samples + src->nr_samples) <= dst->nr_samples)
		return;
	dst->min = ovrin::min(dst->min, src->min);
	dst->max = ovrin::max(dst->max, src->max);
	dst->mean = div_u64(src->batch + dst->mean * dst->nr_samples, dst->nr_samples + src->nr_samples);
	dst->nr_samples += src->nr_samples;
}

void blk_rq_stat_add(struct blk_rq_stat *stat, u64 value)
{
	stat->min = ovrin::min(stat->min, value);
	stat->max = ovrin::max(stat->max, value);
	stat->batch += value;
	stat->nr_samples++;
}

void blk_stat_add(struct request *rq, u64 now)
{
	struct request_queue *q = rq->q;
	u64 value = now >= rq->io_start_time_ns ? now - rq->io_start_time_ns : 0;
	rcu_read_lock();
	struct blk_stat_callback *cb;
	list_for_each_entry_rcu(cb, &q->stats->callbacks, list) {
		if (!blk_stat_is_active(cb))
			continue;
		int bucket = cb->bucket_fn(rq);
		if (bucket < 0)
			continue;
		blk_rq_stat_add(&this_cpu_ptr(cb->cpu_stat)[bucket], value);
	}
	rcu_read_unlock();
}

static void blk_stat_timer_fn(struct timer_list *t)
{
	struct blk_stat_callback *cb = container_of(t, struct blk_stat_callback, timer);
	for (unsigned int bucket = 0; bucket < cb->buckets; bucket++)
		blk_rq_stat_init(&cb->stat[bucket]);
	int cpu;
	for_each_possible_cpu(cpu) {
		struct blk_rq_stat *cpu_stat = per_cpu_ptr(cb->cpu_stat, cpu);
		for (unsigned int bucket = 0; bucket < cb->buckets; bucket++) {
			blk_rq_stat_sum(&cb->stat[bucket], &cpu_stat[bucket]);
			blk_rq_stat_init(&cpu_stat[bucket]);
		}
	}
	cb->timer_fn(cb);
}

struct blk_stat_callback *blk_stat_alloc_callback(void (*timer_fn)(struct blk_stat_callback *),
						  int (*bucket_fn)(const struct request *), unsigned int buckets,
						  void *data)
{
	auto *cb = static_cast<struct blk_stat_callback *>(kmalloc(sizeof(struct blk_stat_callback), GFP_KERNEL));
	if (!cb)
		return nullptr;
	size_t bytes;
	if (__builtin_mul_overflow(size_t(buckets), sizeof(struct blk_rq_stat), &bytes)) {
		kfree(cb);
		return nullptr;
	}
	cb->stat = static_cast<struct blk_rq_stat *>(kmalloc(bytes, GFP_KERNEL));
	if (!cb->stat) {
		kfree(cb);
		return nullptr;
	}
	cb->cpu_stat = static_cast<struct blk_rq_stat *>(__alloc_percpu(bytes, alignof(u64)));
	if (!cb->cpu_stat) {
		kfree(cb->stat);
		kfree(cb);
		return nullptr;
	}
	cb->timer_fn = timer_fn;
	cb->bucket_fn = bucket_fn;
	cb->data = data;
	cb->buckets = buckets;
	timer_setup(&cb->timer, blk_stat_timer_fn, 0);
	return cb;
}

void blk_stat_add_callback(struct request_queue *q, struct blk_stat_callback *cb)
{
	int cpu;
	for_each_possible_cpu(cpu) {
		struct blk_rq_stat *cpu_stat = per_cpu_ptr(cb->cpu_stat, cpu);
		for (unsigned int bucket = 0; bucket < cb->buckets; bucket++)
			blk_rq_stat_init(&cpu_stat[bucket]);
	}
	ovrin::spin_lock_irqsave_guard guard(q->stats->lock);
	list_add_tail_rcu(&cb->list, &q->stats->callbacks);
	blk_queue_flag_set(QUEUE_FLAG_STATS, q);
}

void blk_stat_remove_callback(struct request_queue *q, struct blk_stat_callback *cb)
{
	{
		ovrin::spin_lock_irqsave_guard guard(q->stats->lock);
		list_del_rcu(&cb->list);
		if (list_empty(&q->stats->callbacks) && !q->stats->enable_accounting)
			blk_queue_flag_clear(QUEUE_FLAG_STATS, q);
	}
	timer_delete_sync(&cb->timer);
}

static void blk_stat_free_callback_rcu(struct callback_head *head)
{
	struct blk_stat_callback *cb = container_of(head, struct blk_stat_callback, rcu);
	free_percpu(cb->cpu_stat);
	kfree(cb->stat);
	kfree(cb);
}

void blk_stat_free_callback(struct blk_stat_callback *cb)
{
	if (cb)
		call_rcu(&cb->rcu, blk_stat_free_callback_rcu);
}

void blk_stat_enable_accounting(struct request_queue *q)
{
	ovrin::spin_lock_irqsave_guard guard(q->stats->lock);
	q->stats->enable_accounting = true;
	blk_queue_flag_set(QUEUE_FLAG_STATS, q);
}
EXPORT_SYMBOL_GPL(blk_stat_enable_accounting);

struct blk_queue_stats *blk_alloc_queue_stats(void)
{
	auto *stats = static_cast<struct blk_queue_stats *>(kmalloc(sizeof(struct blk_queue_stats), GFP_KERNEL));
	if (!stats)
		return nullptr;
	INIT_LIST_HEAD(&stats->callbacks);
	spin_lock_init(&stats->lock);
	stats->enable_accounting = false;
	return stats;
}

void blk_free_queue_stats(struct blk_queue_stats *stats)
{
	if (!stats)
		return;
	WARN_ON(!list_empty(&stats->callbacks));
	kfree(stats);
}
