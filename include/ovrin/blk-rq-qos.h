// The request QoS chain: policies a queue calls at fixed points of a bio's
// and a request's life, the in-flight wait they share, and the depth that
// scales up and down in steps.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/blkdev.h>
#include <ovrin/compiler.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>

struct bio;
struct request;
struct dentry;
struct blk_mq_debugfs_attr;

enum rq_qos_id {
	RQ_QOS_WBT,
	RQ_QOS_LATENCY,
	RQ_QOS_COST,
};

struct rq_wait {
	struct wait_queue_head wait;
	atomic_t inflight;
};

struct rq_qos_ops;

struct rq_qos {
	const struct rq_qos_ops *ops;
	struct request_queue *q;
	enum rq_qos_id id;
	struct rq_qos *next;
	struct dentry *debugfs_dir;
};

struct rq_qos_ops {
	void (*throttle)(struct rq_qos *rqos, struct bio *bio);
	void (*track)(struct rq_qos *rqos, struct request *rq, struct bio *bio);
	void (*merge)(struct rq_qos *rqos, struct request *rq, struct bio *bio);
	void (*issue)(struct rq_qos *rqos, struct request *rq);
	void (*requeue)(struct rq_qos *rqos, struct request *rq);
	void (*done)(struct rq_qos *rqos, struct request *rq);
	void (*done_bio)(struct rq_qos *rqos, struct bio *bio);
	void (*cleanup)(struct rq_qos *rqos, struct bio *bio);
	void (*queue_depth_changed)(struct rq_qos *rqos);
	void (*exit)(struct rq_qos *rqos);
	const struct blk_mq_debugfs_attr *debugfs_attrs;
};

// A depth scaled in steps: step 0 is the default, positive steps halve
// it, negative ones double it up to three quarters of the device's depth.
struct rq_depth {
	unsigned int max_depth;
	int scale_step;
	bool scaled_max;
	unsigned int queue_depth;
	unsigned int default_depth;
};

typedef bool(acquire_inflight_cb_t)(struct rq_wait *rqw, void *private_data);
typedef void(cleanup_cb_t)(struct rq_wait *rqw, void *private_data);

__BEGIN_DECLS
void __rq_qos_throttle(struct rq_qos *rqos, struct bio *bio);
void __rq_qos_track(struct rq_qos *rqos, struct request *rq, struct bio *bio);
void __rq_qos_merge(struct rq_qos *rqos, struct request *rq, struct bio *bio);
void __rq_qos_issue(struct rq_qos *rqos, struct request *rq);
void __rq_qos_requeue(struct rq_qos *rqos, struct request *rq);
void __rq_qos_done(struct rq_qos *rqos, struct request *rq);
void __rq_qos_done_bio(struct rq_qos *rqos, struct bio *bio);
void __rq_qos_cleanup(struct rq_qos *rqos, struct bio *bio);
void __rq_qos_queue_depth_changed(struct rq_qos *rqos);
void rq_qos_exit(struct request_queue *q);
bool rq_wait_inc_below(struct rq_wait *rq_wait, unsigned int limit);
void rq_qos_wait(struct rq_wait *rqw, void *private_data, acquire_inflight_cb_t *acquire_inflight_cb,
		 cleanup_cb_t *cleanup_cb);
bool rq_depth_calc_max_depth(struct rq_depth *rqd);
bool rq_depth_scale_up(struct rq_depth *rqd);
bool rq_depth_scale_down(struct rq_depth *rqd, bool hard_throttle);
// Links a policy at the head of its queue's chain (the queue frozen
// meanwhile), or unlinks it.
void rq_qos_add(struct request_queue *q, struct rq_qos *rqos);
void rq_qos_del(struct request_queue *q, struct rq_qos *rqos);
__END_DECLS

inline struct rq_qos *rq_qos_id(struct request_queue *q, enum rq_qos_id id)
{
	struct rq_qos *rqos;
	for (rqos = q->rq_qos; rqos; rqos = rqos->next) {
		if (rqos->id == id)
			break;
	}
	return rqos;
}

inline void rq_wait_init(struct rq_wait *rq_wait)
{
	atomic_set(&rq_wait->inflight, 0);
	init_waitqueue_head(&rq_wait->wait);
}

// The callers' side: nothing is walked on a queue without policies.
inline void rq_qos_throttle(struct request_queue *q, struct bio *bio)
{
	if (q->rq_qos)
		__rq_qos_throttle(q->rq_qos, bio);
}

inline void rq_qos_track(struct request_queue *q, struct request *rq, struct bio *bio)
{
	if (q->rq_qos)
		__rq_qos_track(q->rq_qos, rq, bio);
}

inline void rq_qos_merge(struct request_queue *q, struct request *rq, struct bio *bio)
{
	if (q->rq_qos)
		__rq_qos_merge(q->rq_qos, rq, bio);
}

inline void rq_qos_issue(struct request_queue *q, struct request *rq)
{
	if (q->rq_qos)
		__rq_qos_issue(q->rq_qos, rq);
}

inline void rq_qos_requeue(struct request_queue *q, struct request *rq)
{
	if (q->rq_qos)
		__rq_qos_requeue(q->rq_qos, rq);
}

inline void rq_qos_done(struct request_queue *q, struct request *rq)
{
	if (q->rq_qos)
		__rq_qos_done(q->rq_qos, rq);
}

inline void rq_qos_done_bio(struct request_queue *q, struct bio *bio)
{
	if (q->rq_qos)
		__rq_qos_done_bio(q->rq_qos, bio);
}

inline void rq_qos_cleanup(struct request_queue *q, struct bio *bio)
{
	if (q->rq_qos)
		__rq_qos_cleanup(q->rq_qos, bio);
}

inline void rq_qos_queue_depth_changed(struct request_queue *q)
{
	if (q->rq_qos)
		__rq_qos_queue_depth_changed(q->rq_qos);
}
