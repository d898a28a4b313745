// A small I/O scheduler for the tests (none is delivered): requests in
// arrival order on one list per queue, insert-merged where the framework
// finds a neighbour, counted as they come and go, each request marked
// while the scheduler holds its per-request state.
#pragma once

#include <ovrin/blk-mq.h>
#include <ovrin/elevator.h>
#include <ovrin/slab.h>
#include <ovrin/spinlock.h>

#include "../../../block/blk.h"

namespace fifo_elv {

struct fifo_data {
	spinlock_t lock;
	struct list_head list;
	unsigned inserted, dispatched, merged, bio_merged;
};

struct counts {
	unsigned inits, exits, hctx_inits, hctx_exits;
	int fail_init_hctx; // the answer of init_hctx
	bool bio_merges;    // bios merge through the framework's helper
	// The per-request hooks: how often each ran, and how often finish or
	// requeue met a request prepare never saw (or saw finished).
	unsigned prepared, finished, completed, requeued, strays;
	struct request *last_completed;
	// Tags a request may take from each word of the scheduler's bitmap
	// (0: all), and how often the limit was asked.
	unsigned shallow, limited;
	bool completed_before_finish; // the last completed request was not finished yet
};
inline struct counts counts;

inline int fifo_init_sched(struct request_queue *q, struct elevator_type *e)
{
	struct elevator_queue *eq = elevator_alloc(q, e);
	if (!eq)
		return -ENOMEM;
	auto *fd = static_cast<struct fifo_data *>(kzalloc(sizeof(struct fifo_data), GFP_KERNEL));
	if (!fd) {
		kobject_put(&eq->kobj);
		return -ENOMEM;
	}
	spin_lock_init(&fd->lock);
	INIT_LIST_HEAD(&fd->list);
	eq->elevator_data = fd;
	q->elevator = eq;
	counts.inits++;
	return 0;
}

inline void fifo_exit_sched(struct elevator_queue *eq)
{
	kfree(eq->elevator_data);
	counts.exits++;
}

inline int fifo_init_hctx(struct blk_mq_hw_ctx *hctx, unsigned int)
{
	if (counts.fail_init_hctx)
		return counts.fail_init_hctx;
	hctx->sched_data = hctx;
	if (counts.shallow)
		sbitmap_queue_min_shallow_depth(hctx->sched_tags->bitmap_tags, counts.shallow);
	counts.hctx_inits++;
	return 0;
}

inline void fifo_exit_hctx(struct blk_mq_hw_ctx *, unsigned int)
{
	counts.hctx_exits++;
}

inline struct fifo_data *fifo_of(struct request_queue *q)
{
	return static_cast<struct fifo_data *>(q->elevator->elevator_data);
}

inline void fifo_insert(struct blk_mq_hw_ctx *hctx, struct list_head *list, bool at_head)
{
	struct request_queue *q = hctx->queue;
	struct fifo_data *fd = fifo_of(q);
	ovrin::spin_lock_irqsave_guard guard(fd->lock);
	while (!list_empty(list)) {
		struct request *rq = list_first_entry(list, struct request, queuelist);
		list_del_init(&rq->queuelist);
		fd->inserted++;
		// A request merged into a neighbour is gone already.
		if (blk_mq_sched_try_insert_merge(q, rq)) {
			fd->merged++;
			continue;
		}
		if (at_head)
			list_add(&rq->queuelist, &fd->list);
		else
			list_add_tail(&rq->queuelist, &fd->list);
		if (rq_mergeable(rq)) {
			elv_rqhash_add(q, rq);
			if (!q->last_merge)
				q->last_merge = rq;
		}
	}
}

inline bool fifo_bio_merge(struct request_queue *q, struct bio *bio, unsigned int nr_segs)
{
	if (!counts.bio_merges)
		return false;
	struct fifo_data *fd = fifo_of(q);
	struct request *free = nullptr;
	bool merged;
	{
		ovrin::spin_lock_irqsave_guard guard(fd->lock);
		merged = blk_mq_sched_try_merge(q, bio, nr_segs, &free);
		fd->bio_merged += merged;
	}
	if (free)
		blk_mq_free_request(free);
	return merged;
}

inline struct request *fifo_dispatch(struct blk_mq_hw_ctx *hctx)
{
	struct request_queue *q = hctx->queue;
	struct fifo_data *fd = fifo_of(q);
	ovrin::spin_lock_irqsave_guard guard(fd->lock);
	if (list_empty(&fd->list))
		return nullptr;
	struct request *rq = list_first_entry(&fd->list, struct request, queuelist);
	list_del_init(&rq->queuelist);
	elv_rqhash_del(q, rq);
	if (q->last_merge == rq)
		q->last_merge = nullptr;
	fd->dispatched++;
	return rq;
}

inline bool fifo_has_work(struct blk_mq_hw_ctx *hctx)
{
	return !list_empty_careful(&fifo_of(hctx->queue)->list);
}

inline void fifo_requests_merged(struct request_queue *q, struct request *, struct request *next)
{
	// The merged-away request leaves the list and the hash.
	list_del_init(&next->queuelist);
	elv_rqhash_del(q, next);
}

inline void fifo_limit_depth(unsigned int, struct blk_mq_alloc_data *data)
{
	counts.limited++;
	data->shallow_depth = counts.shallow;
}

// A prepared request carries the scheduler's mark until it is finished.
inline void *prepared_mark()
{
	return &counts;
}

inline void fifo_prepare(struct request *rq)
{
	counts.prepared++;
	rq->elv.priv[0] = prepared_mark();
}

inline void fifo_finish(struct request *rq)
{
	counts.finished++;
	if (rq->elv.priv[0] != prepared_mark())
		counts.strays++;
	rq->elv.priv[0] = nullptr;
}

inline void fifo_completed(struct request *rq, u64)
{
	counts.completed++;
	counts.last_completed = rq;
	counts.completed_before_finish = rq->elv.priv[0] == prepared_mark();
}

inline void fifo_requeue(struct request *rq)
{
	counts.requeued++;
	if (rq->elv.priv[0] != prepared_mark())
		counts.strays++;
}

inline struct elevator_type fifo_type(const char *name)
{
	struct elevator_type e = {};
	e.ops.init_sched = fifo_init_sched;
	e.ops.exit_sched = fifo_exit_sched;
	e.ops.init_hctx = fifo_init_hctx;
	e.ops.exit_hctx = fifo_exit_hctx;
	e.ops.requests_merged = fifo_requests_merged;
	e.ops.insert_requests = fifo_insert;
	e.ops.bio_merge = fifo_bio_merge;
	e.ops.dispatch_request = fifo_dispatch;
	e.ops.has_work = fifo_has_work;
	e.ops.limit_depth = fifo_limit_depth;
	e.ops.prepare_request = fifo_prepare;
	e.ops.finish_request = fifo_finish;
	e.ops.completed_request = fifo_completed;
	e.ops.requeue_request = fifo_requeue;
	e.elevator_name = name;
	INIT_LIST_HEAD(&e.list);
	return e;
}

// Registered for a test's life.
struct registered {
	struct elevator_type type;
	int error;
	explicit registered(const char *name) : type(fifo_type(name)) { error = elv_register(&type); }
	~registered()
	{
		if (!error)
			elv_unregister(&type);
	}
	registered(const registered &) = delete;
	registered &operator=(const registered &) = delete;
};

} // namespace fifo_elv
