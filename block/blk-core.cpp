// The request queue's life (allocation, references, entry and exit with
// the pm-only and dying states, shutdown), the block status codes, the
// kblockd workqueue and the block layer's boot set-up.
#include <ovrin/backing-dev.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/blktrace.h>
#include <ovrin/bug.h>
#include <ovrin/debugfs.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/idr.h>
#include <ovrin/panic.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/trace_block.h>

#include "blk.h"

namespace {

DEFINE_IDA(blk_queue_ida);

struct blk_error_row {
	int errno_;
	const char *name;
};

// By status code.  Code 14 (a zoned device out of resources) has the
// errno of a busy device: a row of zeroes would report the failed I/O as
// a success.
constexpr blk_error_row blk_errors[] = {
	{0, ""},
	{-EOPNOTSUPP, "operation not supported"},
	{-ETIMEDOUT, "timeout"},
	{-ENOSPC, "critical space allocation"},
	{-ENOLINK, "recoverable transport"},
	{-EREMOTEIO, "critical target"},
	{-EBADE, "critical nexus"},
	{-ENODATA, "critical medium"},
	{-EILSEQ, "protection"},
	{-ENOMEM, "kernel resource"},
	{-EIO, "I/O"},
	{-EREMCHG, "dm internal retry"},
	{-EAGAIN, "nonblocking retry"},
	{-EBUSY, "device resource"},
	{-EBUSY, "zone resource"},
	{-ETOOMANYREFS, "open zones exceeded"},
	{-EOVERFLOW, "active zones exceeded"},
};

const char *blk_op_name(unsigned int op)
{
	switch (op) {
	case REQ_OP_READ:
		return "READ";
	case REQ_OP_WRITE:
		return "WRITE";
	case REQ_OP_FLUSH:
		return "FLUSH";
	case REQ_OP_DISCARD:
		return "DISCARD";
	case REQ_OP_SECURE_ERASE:
		return "SECURE_ERASE";
	case REQ_OP_WRITE_SAME:
		return "WRITE_SAME";
	case REQ_OP_WRITE_ZEROES:
		return "WRITE_ZEROES";
	case REQ_OP_ZONE_OPEN:
		return "ZONE_OPEN";
	case REQ_OP_ZONE_CLOSE:
		return "ZONE_CLOSE";
	case REQ_OP_ZONE_FINISH:
		return "ZONE_FINISH";
	case REQ_OP_ZONE_APPEND:
		return "ZONE_APPEND";
	case REQ_OP_ZONE_RESET:
		return "ZONE_RESET";
	case REQ_OP_ZONE_RESET_ALL:
		return "ZONE_RESET_ALL";
	case REQ_OP_SCSI_IN:
		return "SCSI_IN";
	case REQ_OP_SCSI_OUT:
		return "SCSI_OUT";
	case REQ_OP_DRV_IN:
		return "DRV_IN";
	case REQ_OP_DRV_OUT:
		return "DRV_OUT";
	default:
		return nullptr;
	}
}

void blk_queue_usage_counter_release(struct percpu_ref *ref)
{
	struct request_queue *q = container_of(ref, struct request_queue, q_usage_counter);
	wake_up_all(&q->mq_freeze_wq);
}

void blk_rq_timed_out_timer(struct timer_list *t)
{
	struct request_queue *q = container_of(t, struct request_queue, timeout);
	kblockd_schedule_work(&q->timeout_work);
}

void blk_timeout_work(struct work_struct *)
{
}

void blk_release_queue(struct kobject *kobj)
{
	struct request_queue *q = container_of(kobj, struct request_queue, kobj);
	blkcg_exit_queue(q);
	if (blk_queue_flag(q, QUEUE_FLAG_POLL_STATS))
		blk_stat_remove_callback(q, q->poll_cb);
	if (q->elevator) {
		ioc_clear_queue(q);
		__elevator_exit(q, q->elevator);
	}
	if (q->mq_ops)
		blk_mq_release(q);
	blk_free_queue_stats(q->stats);
	percpu_ref_exit(&q->q_usage_counter);
	bdi_put(q->backing_dev_info);
	bioset_exit(&q->bio_split);
	blk_trace_shutdown(q);
	{
		ovrin::mutex_guard guard(q->debugfs_mutex);
		debugfs_remove(q->debugfs_dir);
		q->debugfs_dir = nullptr;
	}
	if (q->mq_ops)
		blk_mq_debugfs_unregister(q);
	ida_free(&blk_queue_ida, unsigned(q->id));
	kmem_cache_free(blk_requestq_cachep, q);
}

constexpr struct kobj_type blk_queue_ktype = {
	.release = blk_release_queue,
	.sysfs_ops = &queue_sysfs_ops,
};

} // namespace

extern "C" {

constinit struct workqueue_struct *kblockd_workqueue;
constinit struct kmem_cache *blk_requestq_cachep;
constinit struct dentry *blk_debugfs_root;

void blk_queue_flag_set(unsigned int flag, struct request_queue *q)
{
	set_bit(flag, &q->queue_flags);
}
EXPORT_SYMBOL(blk_queue_flag_set);

void blk_queue_flag_clear(unsigned int flag, struct request_queue *q)
{
	clear_bit(flag, &q->queue_flags);
}
EXPORT_SYMBOL(blk_queue_flag_clear);

bool blk_queue_flag_test_and_set(unsigned int flag, struct request_queue *q)
{
	return test_and_set_bit(flag, &q->queue_flags);
}
EXPORT_SYMBOL_GPL(blk_queue_flag_test_and_set);

const char *blk_op_str(unsigned int op)
{
	const char *name = blk_op_name(op);
	return name ? name : "UNKNOWN";
}
EXPORT_SYMBOL_GPL(blk_op_str);

int blk_status_to_errno(blk_status_t status)
{
	if (WARN_ON_ONCE(status >= ARRAY_SIZE(blk_errors)))
		return -EIO;
	return blk_errors[status].errno_;
}
EXPORT_SYMBOL_GPL(blk_status_to_errno);

blk_status_t errno_to_blk_status(int errno_)
{
	for (unsigned i = 0; i < ARRAY_SIZE(blk_errors); i++) {
		if (blk_errors[i].errno_ == errno_)
			return blk_status_t(i);
	}
	return BLK_STATUS_IOERR;
}
EXPORT_SYMBOL_GPL(errno_to_blk_status);

const char *blk_status_name(blk_status_t status)
{
	return status < ARRAY_SIZE(blk_errors) ? blk_errors[status].name : "<null>";
}

bool blk_get_queue(struct request_queue *q)
{
	if (likely(!blk_queue_flag(q, QUEUE_FLAG_DYING))) {
		kobject_get(&q->kobj);
		return true;
	}
	return false;
}
EXPORT_SYMBOL(blk_get_queue);

void blk_put_queue(struct request_queue *q)
{
	kobject_put(&q->kobj);
}
EXPORT_SYMBOL(blk_put_queue);

void blk_set_pm_only(struct request_queue *q)
{
	atomic_inc(&q->pm_only);
}
EXPORT_SYMBOL_GPL(blk_set_pm_only);

void blk_clear_pm_only(struct request_queue *q)
{
	int pm_only = atomic_dec_return(&q->pm_only);
	WARN_ON_ONCE(pm_only < 0);
	if (pm_only == 0)
		wake_up_all(&q->mq_freeze_wq);
}
EXPORT_SYMBOL_GPL(blk_clear_pm_only);

void blk_set_queue_dying(struct request_queue *q)
{
	blk_queue_flag_set(QUEUE_FLAG_DYING, q);
	// Entries that wait from now on see the queue dying.
	blk_freeze_queue_start(q);
	if (q->mq_ops)
		blk_mq_wake_waiters(q);
	wake_up_all(&q->mq_freeze_wq);
}
EXPORT_SYMBOL_GPL(blk_set_queue_dying);

void blk_sync_queue(struct request_queue *q)
{
	del_timer_sync(&q->timeout);
	cancel_work_sync(&q->timeout_work);
	if (q->mq_ops) {
		struct blk_mq_hw_ctx *hctx;
		unsigned int i;
		cancel_delayed_work_sync(&q->requeue_work);
		queue_for_each_hw_ctx(q, hctx, i)
			cancel_delayed_work_sync(&hctx->run_work);
	}
}
EXPORT_SYMBOL(blk_sync_queue);

void blk_cleanup_queue(struct request_queue *q)
{
	WARN_ON_ONCE(blk_queue_flag(q, QUEUE_FLAG_REGISTERED));
	blk_set_queue_dying(q);
	blk_queue_flag_set(QUEUE_FLAG_NOMERGES, q);
	blk_queue_flag_set(QUEUE_FLAG_NOXMERGES, q);
	blk_freeze_queue(q);
	rq_qos_exit(q);
	blk_queue_flag_set(QUEUE_FLAG_DEAD, q);
	blk_sync_queue(q);
	blk_flush_integrity();
	if (q->mq_ops)
		blk_mq_exit_queue(q);
	// The scheduler's requests need the tag set, which may go before
	// the queue does.
	{
		ovrin::mutex_guard guard(q->sysfs_lock);
		if (q->elevator)
			blk_mq_sched_free_requests(q);
	}
	blk_put_queue(q);
}
EXPORT_SYMBOL(blk_cleanup_queue);

int blk_queue_enter(struct request_queue *q, unsigned int flags)
{
	const bool pm = flags & BLK_MQ_REQ_PM;
	for (;;) {
		if (percpu_ref_tryget_live(&q->q_usage_counter)) {
			if (pm || !atomic_read(&q->pm_only))
				return 0;
			percpu_ref_put(&q->q_usage_counter);
		}
		if (flags & BLK_MQ_REQ_NOWAIT)
			return -EBUSY;
		cond_resched();
		wait_event(q->mq_freeze_wq, (!READ_ONCE(q->mq_freeze_depth) && (pm || !atomic_read(&q->pm_only))) ||
						    blk_queue_flag(q, QUEUE_FLAG_DYING));
		if (blk_queue_flag(q, QUEUE_FLAG_DYING))
			return -ENODEV;
	}
}

void blk_queue_exit(struct request_queue *q)
{
	percpu_ref_put(&q->q_usage_counter);
}

struct request_queue *blk_alloc_queue(int node_id)
{
	struct request_queue *q =
		static_cast<struct request_queue *>(kmem_cache_zalloc(blk_requestq_cachep, GFP_KERNEL));
	if (!q)
		return nullptr;
	q->last_merge = nullptr;
	q->id = ida_alloc(&blk_queue_ida, GFP_KERNEL);
	if (q->id < 0)
		goto fail_q;
	if (bioset_init(&q->bio_split, 2, 0, BIOSET_NEED_BVECS))
		goto fail_id;
	q->backing_dev_info = bdi_alloc(node_id);
	if (!q->backing_dev_info)
		goto fail_split;
	q->stats = blk_alloc_queue_stats();
	if (!q->stats)
		goto fail_bdi;
	q->node = node_id;
	atomic_set(&q->nr_active_requests_shared_sbitmap, 0);
	timer_setup(&q->timeout, blk_rq_timed_out_timer, 0);
	INIT_WORK(&q->timeout_work, blk_timeout_work);
	INIT_LIST_HEAD(&q->tag_set_list);
	INIT_LIST_HEAD(&q->icq_list);
	kobject_init(&q->kobj, &blk_queue_ktype);
	mutex_init(&q->debugfs_mutex);
	mutex_init(&q->sysfs_lock);
	mutex_init(&q->sysfs_dir_lock);
	spin_lock_init(&q->queue_lock);
	init_waitqueue_head(&q->mq_freeze_wq);
	mutex_init(&q->mq_freeze_lock);
	// In atomic mode: a freeze's kill is then immediate.
	if (percpu_ref_init(&q->q_usage_counter, blk_queue_usage_counter_release, PERCPU_REF_INIT_ATOMIC, GFP_KERNEL))
		goto fail_stats;
	if (blkcg_init_queue(q))
		goto fail_ref;
	blk_queue_dma_alignment(q, 511);
	blk_set_default_limits(&q->limits);
	q->nr_requests = 128;
	return q;

fail_ref:
	percpu_ref_exit(&q->q_usage_counter);
fail_stats:
	blk_free_queue_stats(q->stats);
fail_bdi:
	bdi_put(q->backing_dev_info);
fail_split:
	bioset_exit(&q->bio_split);
fail_id:
	ida_free(&blk_queue_ida, unsigned(q->id));
fail_q:
	kmem_cache_free(blk_requestq_cachep, q);
	return nullptr;
}
EXPORT_SYMBOL(blk_alloc_queue);

bool kblockd_schedule_work(struct work_struct *work)
{
	return queue_work(kblockd_workqueue, work);
}
EXPORT_SYMBOL(kblockd_schedule_work);

bool kblockd_mod_delayed_work_on(int cpu, struct delayed_work *dwork, unsigned long delay)
{
	return mod_delayed_work_on(cpu, kblockd_workqueue, dwork, delay);
}
EXPORT_SYMBOL(kblockd_mod_delayed_work_on);

int blk_dev_init(void)
{
	kblockd_workqueue = alloc_workqueue("kblockd", WQ_MEM_RECLAIM | WQ_HIGHPRI, 0);
	if (!kblockd_workqueue)
		panic("Failed to create kblockd\n");
	blk_requestq_cachep = kmem_cache_create("request_queue", sizeof(struct request_queue), 0, SLAB_PANIC, nullptr);
	blk_debugfs_root = debugfs_create_dir("block", nullptr);
	return 0;
}

} // extern "C"

// The "block" trace points (events: kernel/trace/events_block.cpp).
DEFINE_TRACEPOINT(block_touch_buffer);
DEFINE_TRACEPOINT_ITER(block_touch_buffer, (struct buffer_head * bh), (bh))
DEFINE_TRACEPOINT(block_dirty_buffer);
DEFINE_TRACEPOINT_ITER(block_dirty_buffer, (struct buffer_head * bh), (bh))
DEFINE_TRACEPOINT(block_rq_requeue);
DEFINE_TRACEPOINT_ITER(block_rq_requeue, (struct request_queue * q, struct request *rq), (q, rq))
DEFINE_TRACEPOINT(block_rq_complete);
DEFINE_TRACEPOINT_ITER(block_rq_complete, (struct request * rq, int error, unsigned int nr_bytes),
		       (rq, error, nr_bytes))
DEFINE_TRACEPOINT(block_rq_insert);
DEFINE_TRACEPOINT_ITER(block_rq_insert, (struct request_queue * q, struct request *rq), (q, rq))
DEFINE_TRACEPOINT(block_rq_issue);
DEFINE_TRACEPOINT_ITER(block_rq_issue, (struct request_queue * q, struct request *rq), (q, rq))
DEFINE_TRACEPOINT(block_rq_merge);
DEFINE_TRACEPOINT_ITER(block_rq_merge, (struct request_queue * q, struct request *rq), (q, rq))
DEFINE_TRACEPOINT(block_bio_bounce);
DEFINE_TRACEPOINT_ITER(block_bio_bounce, (struct request_queue * q, struct bio *bio), (q, bio))
DEFINE_TRACEPOINT(block_bio_complete);
DEFINE_TRACEPOINT_ITER(block_bio_complete, (struct request_queue * q, struct bio *bio), (q, bio))
DEFINE_TRACEPOINT(block_bio_backmerge);
DEFINE_TRACEPOINT_ITER(block_bio_backmerge, (struct request_queue * q, struct request *rq, struct bio *bio),
		       (q, rq, bio))
DEFINE_TRACEPOINT(block_bio_frontmerge);
DEFINE_TRACEPOINT_ITER(block_bio_frontmerge, (struct request_queue * q, struct request *rq, struct bio *bio),
		       (q, rq, bio))
DEFINE_TRACEPOINT(block_bio_queue);
DEFINE_TRACEPOINT_ITER(block_bio_queue, (struct request_queue * q, struct bio *bio), (q, bio))
DEFINE_TRACEPOINT(block_getrq);
DEFINE_TRACEPOINT_ITER(block_getrq, (struct request_queue * q, struct bio *bio, int rw), (q, bio, rw))
DEFINE_TRACEPOINT(block_sleeprq);
DEFINE_TRACEPOINT_ITER(block_sleeprq, (struct request_queue * q, struct bio *bio, int rw), (q, bio, rw))
DEFINE_TRACEPOINT(block_plug);
DEFINE_TRACEPOINT_ITER(block_plug, (struct request_queue * q), (q))
DEFINE_TRACEPOINT(block_unplug);
DEFINE_TRACEPOINT_ITER(block_unplug, (struct request_queue * q, unsigned int depth, bool explicit_unplug),
		       (q, depth, explicit_unplug))
DEFINE_TRACEPOINT(block_split);
DEFINE_TRACEPOINT_ITER(block_split, (struct request_queue * q, struct bio *bio, unsigned int new_sector),
		       (q, bio, new_sector))
DEFINE_TRACEPOINT(block_bio_remap);
DEFINE_TRACEPOINT_ITER(block_bio_remap, (struct request_queue * q, struct bio *bio, dev_t dev, u64 from),
		       (q, bio, dev, from))
DEFINE_TRACEPOINT(block_rq_remap);
DEFINE_TRACEPOINT_ITER(block_rq_remap, (struct request_queue * q, struct request *rq, dev_t dev, u64 from),
		       (q, rq, dev, from))
EXPORT_SYMBOL_GPL(__traceiter_block_bio_complete);
EXPORT_SYMBOL_GPL(__traceiter_block_unplug);
EXPORT_SYMBOL_GPL(__traceiter_block_split);
EXPORT_SYMBOL_GPL(__traceiter_block_bio_remap);
EXPORT_SYMBOL_GPL(__traceiter_block_rq_remap);
