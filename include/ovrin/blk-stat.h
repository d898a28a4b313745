// Request statistics: completion latencies of a queue's requests, sorted
// into a consumer's buckets and folded at the end of each time window.
#pragma once

#include <ovrin/blkdev.h>
#include <ovrin/compiler.h>
#include <ovrin/jiffies.h>
#include <ovrin/list.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>

struct request;

// One registered consumer: a bucket function, one accumulator per bucket
// (where samples go, and the folded result of the last window), and the
// window timer whose end calls timer_fn.  Samples are taken only while
// the timer is pending.
struct blk_stat_callback {
	struct list_head list;
	struct timer_list timer;
	struct blk_rq_stat *cpu_stat;
	int (*bucket_fn)(const struct request *rq);
	unsigned int buckets;
	struct blk_rq_stat *stat;
	void (*timer_fn)(struct blk_stat_callback *cb);
	void *data;
	struct callback_head rcu;
};

// A queue's consumers.  Accounting, once asked for, keeps the queue's
// STATS flag set for good.
struct blk_queue_stats {
	struct list_head callbacks;
	spinlock_t lock;
	bool enable_accounting;
};

__BEGIN_DECLS
void blk_rq_stat_init(struct blk_rq_stat *stat);
void blk_rq_stat_add(struct blk_rq_stat *stat, u64 value);
void blk_rq_stat_sum(struct blk_rq_stat *dst, struct blk_rq_stat *src);
void blk_stat_add(struct request *rq, u64 now);
struct blk_stat_callback *blk_stat_alloc_callback(void (*timer_fn)(struct blk_stat_callback *),
						  int (*bucket_fn)(const struct request *), unsigned int buckets,
						  void *data);
void blk_stat_add_callback(struct request_queue *q, struct blk_stat_callback *cb);
void blk_stat_remove_callback(struct request_queue *q, struct blk_stat_callback *cb);
void blk_stat_free_callback(struct blk_stat_callback *cb);
void blk_stat_enable_accounting(struct request_queue *q);
struct blk_queue_stats *blk_alloc_queue_stats(void);
void blk_free_queue_stats(struct blk_queue_stats *stats);
__END_DECLS

inline void blk_stat_activate_nsecs(struct blk_stat_callback *cb, u64 nsecs)
{
	mod_timer(&cb->timer, jiffies + nsecs_to_jiffies(nsecs));
}

inline bool blk_stat_is_active(struct blk_stat_callback *cb)
{
	return timer_pending(&cb->timer);
}

inline void blk_stat_deactivate(struct blk_stat_callback *cb)
{
	timer_delete_sync(&cb->timer);
}
