// The request QoS chain: the walkers over a queue's policies, their
// teardown, the in-flight wait the policies share and the stepped depth.
#include <ovrin/blk-rq-qos.h>
#include <ovrin/blk-mq.h>
#include <ovrin/math.h>
#include <ovrin/sched.h>

#include "blk.h"

// Each walker calls the hook of every policy from rqos on that fills it.
#define RQ_QOS_WALK(slot, ...)                                        \
	do {                                                          \
		for (; rqos; rqos = rqos->next) {                     \
			if (rqos->ops->slot)                          \
				rqos->ops->slot(rqos, ##__VA_ARGS__); \
		}                                                     \
	} while (0)

void __rq_qos_throttle(struct rq_qos *rqos, struct bio *bio)
{
	RQ_QOS_WALK(throttle, bio);
}

void __rq_qos_track(struct rq_qos *rqos, struct request *rq, struct bio *bio)
{
	RQ_QOS_WALK(track, rq, bio);
}

void __rq_qos_merge(struct rq_qos *rqos, struct request *rq, struct bio *bio)
{
	RQ_QOS_WALK(merge, rq, bio);
}

void __rq_qos_issue(struct rq_qos *rqos, struct request *rq)
{
	RQ_QOS_WALK(issue, rq);
}

void __rq_qos_requeue(struct rq_qos *rqos, struct request *rq)
{
	RQ_QOS_WALK(requeue, rq);
}

void __rq_qos_done(struct rq_qos *rqos, struct request *rq)
{
	RQ_QOS_WALK(done, rq);
}

void __rq_qos_done_bio(struct rq_qos *rqos, struct bio *bio)
{
	RQ_QOS_WALK(done_bio, bio);
}

__cold void __rq_qos_cleanup(struct rq_qos *rqos, struct bio *bio)
{
	RQ_QOS_WALK(cleanup, bio);
}

void __rq_qos_queue_depth_changed(struct rq_qos *rqos)
{
	RQ_QOS_WALK(queue_depth_changed);
}

void rq_qos_add(struct request_queue *q, struct rq_qos *rqos)
{
	blk_mq_freeze_queue(q);
	{
		ovrin::spin_lock_irqsave_guard guard(q->queue_lock);
		rqos->next = q->rq_qos;
		q->rq_qos = rqos;
	}
	blk_mq_unfreeze_queue(q);
	if (rqos->ops->debugfs_attrs) {
		ovrin::mutex_guard guard(q->debugfs_mutex);
		blk_mq_debugfs_register_rqos(rqos);
	}
}

void rq_qos_del(struct request_queue *q, struct rq_qos *rqos)
{
	blk_mq_freeze_queue(q);
	{
		ovrin::spin_lock_irqsave_guard guard(q->queue_lock);
		for (struct rq_qos **cur = &q->rq_qos; *cur; cur = &(*cur)->next) {
			if (*cur == rqos) {
				*cur = rqos->next;
				break;
			}
		}
	}
	blk_mq_unfreeze_queue(q);
	ovrin::mutex_guard guard(q->debugfs_mutex);
	blk_mq_debugfs_unregister_rqos(rqos);
}

void rq_qos_exit(struct request_queue *q)
{
	{
		ovrin::mutex_guard guard(q->debugfs_mutex);
		blk_mq_debugfs_unregister_queue_rqos(q);
	}
	while (q->rq_qos) {
		struct rq_qos *rqos = q->rq_qos;
		q->rq_qos = rqos->next;
		rqos->ops->exit(rqos);
	}
}

bool rq_wait_inc_below(struct rq_wait *rq_wait, unsigned int limit)
{
	int cur = atomic_read(&rq_wait->inflight);
	do {
		if (unsigned(cur) >= limit)
			return false;
	} while (!atomic_try_cmpxchg(&rq_wait->inflight, &cur, cur + 1));
	return true;
}

namespace {

struct rq_qos_wait_data {
	struct wait_queue_entry wq;
	struct task_struct *task;
	struct rq_wait *rqw;
	acquire_inflight_cb_t *cb;
	void *private_data;
	bool got_token;
};

} // namespace

// A waker takes a slot for each waiter in turn and stops at the first it
// cannot serve, so nobody overtakes an earlier waiter.
static int rq_qos_wake_function(struct wait_queue_entry *curr, unsigned int, int, void *)
{
	auto *data = container_of(curr, struct rq_qos_wait_data, wq);
	if (!data->cb(data->rqw, data->private_data))
		return -1;
	data->got_token = true;
	wake_up_process(data->task);
	list_del_init(&curr->entry);
	return 1;
}

void rq_qos_wait(struct rq_wait *rqw, void *private_data, acquire_inflight_cb_t *acquire_inflight_cb,
		 cleanup_cb_t *cleanup_cb)
{
	struct rq_qos_wait_data data = {
		.wq =
			{
				.flags = 0,
				.private_ = current,
				.func = rq_qos_wake_function,
				.entry = LIST_HEAD_INIT(data.wq.entry),
			},
		.task = current,
		.rqw = rqw,
		.cb = acquire_inflight_cb,
		.private_data = private_data,
		.got_token = false,
	};
	bool has_sleeper = waitqueue_active(&rqw->wait);
	if (!has_sleeper && acquire_inflight_cb(rqw, private_data))
		return;
	has_sleeper = !prepare_to_wait_exclusive(&rqw->wait, &data.wq, TASK_UNINTERRUPTIBLE);
	do {
		if (data.got_token)
			break;
		if (!has_sleeper && acquire_inflight_cb(rqw, private_data)) {
			finish_wait(&rqw->wait, &data.wq);
			// A waker took a slot for us meanwhile: one is too many.
			if (data.got_token)
				cleanup_cb(rqw, private_data);
			break;
		}
		io_schedule();
		has_sleeper = true;
		set_current_state(TASK_UNINTERRUPTIBLE);
	} while (true);
	finish_wait(&rqw->wait, &data.wq);
}

bool rq_depth_calc_max_depth(struct rq_depth *rqd)
{
	unsigned int depth;
	bool ret = false;
	if (rqd->queue_depth == 1) {
		if (rqd->scale_step > 0) {
			rqd->max_depth = 1;
		} else {
			rqd->max_depth = 2;
			ret = true;
		}
		return ret;
	}
	depth = ovrin::min(rqd->default_depth, rqd->queue_depth);
	if (rqd->scale_step > 0) {
		depth = 1 + ((depth - 1) >> ovrin::min(31, rqd->scale_step));
	} else if (rqd->scale_step < 0) {
		unsigned int maxd = 3 * rqd->queue_depth / 4;
		depth = 1 + ((depth - 1) << -rqd->scale_step);
		if (depth > maxd) {
			depth = maxd;
			ret = true;
		}
	}
	rqd->max_depth = depth;
	return ret;
}

bool rq_depth_scale_up(struct rq_depth *rqd)
{
	if (rqd->scaled_max)
		return false;
	rqd->scale_step--;
	rqd->scaled_max = rq_depth_calc_max_depth(rqd);
	return true;
}

bool rq_depth_scale_down(struct rq_depth *rqd, bool hard_throttle)
{
	if (rqd->max_depth == 1)
		return false;
	if (rqd->scale_step < 0 && hard_throttle)
		rqd->scale_step = 0;
	else
		rqd->scale_step++;
	rqd->scaled_max = false;
	rq_depth_calc_max_depth(rqd);
	return true;
}
