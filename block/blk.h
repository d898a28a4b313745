// The block layer's internals, shared between its files.
#pragma once

#include <ovrin/blk-cgroup.h>
#include <ovrin/blk-mq.h>
#include <ovrin/blkdev.h>
#include <ovrin/blk-rq-qos.h>
#include <ovrin/blk-stat.h>
#include <ovrin/elevator.h>
#include <ovrin/genhd.h>

struct softirq_action;
struct blkcg_policy;
struct mutex;

// A dispatch that found the driver short of resources retries after this
// many milliseconds.
#define BLK_MQ_RESOURCE_DELAY 3
// Plug flushes: at this many requests (twice as many over several
// queues), or after a request this long.
#define BLK_MAX_REQUEST_COUNT 32
#define BLK_PLUG_FLUSH_SIZE (128U * 1024)
#define BLK_MQ_POLL_CLASSIC -1

__BEGIN_DECLS
// The message name of a status ("<null>" past the table).
const char *blk_status_name(blk_status_t status);
// The registered control-group policies by id, and the mutex that
// guards them with every cgroup's policy data.
extern struct blkcg_policy *blkcg_policy[5];
extern struct mutex blkcg_pol_mutex;
// The io.max throttle: its state of a queue, made with the queue's root
// group and torn down with it; true when it keeps the bio to submit it
// later; a split bio's extra parts charged as I/Os.
int blk_throtl_init(struct request_queue *q);
void blk_throtl_exit(struct request_queue *q);
void blk_throtl_register_queue(struct request_queue *q);
bool blk_throtl_bio(struct bio *bio);
void blk_throtl_charge_bio_split(struct bio *bio);
// The DMA-zone pool of bounce pages (made once), and the normal pool
// (made at boot on machines with high memory).
int init_emergency_isa_pool(void);
int init_emergency_pool(void);
// Replaces *bio by a clone whose pages the device reaches (splitting a
// long file-system bio first).  When no clone can be made the bio is
// completed with BLK_STATUS_RESOURCE and *bio becomes null.
void blk_queue_bounce(struct request_queue *q, struct bio **bio);
// Flush sequencing: a request carrying a cache flush or FUA, the
// flush queue of each hardware context and its one flush request.
void blk_insert_flush(struct request *rq);
struct blk_flush_queue *blk_alloc_flush_queue(int node, int cmd_size, gfp_t flags);
void blk_free_flush_queue(struct blk_flush_queue *fq);
bool is_flush_rq(struct request *rq);
void flush_end_io(struct request *flush_rq, blk_status_t error);
void mq_flush_data_end_io(struct request *rq, blk_status_t error);

// Time-outs: a started request's deadline, and the queue's timer.
void blk_add_timer(struct request *rq);
unsigned long blk_rq_timeout(unsigned long timeout);
void blk_abort_request(struct request *rq);
int blk_timeout_init(void);

// The multi-queue core's internals.
int blk_mq_init(void);
void blk_mq_timeout_work(struct work_struct *work);
void blk_mq_requeue_work(struct work_struct *work);
void blk_done_softirq(struct softirq_action *action);
int blk_softirq_cpu_dead(unsigned int cpu);
void blk_mq_run_work_fn(struct work_struct *work);
// Hybrid polling's statistics: a request's bucket, and a window's end.
int blk_mq_poll_stats_bkt(const struct request *rq);
void blk_mq_poll_stats_fn(struct blk_stat_callback *cb);
// A freed tag wakes a hardware context that waited for one.
int blk_mq_dispatch_wake(struct wait_queue_entry *wait, unsigned int mode, int flags, void *key);
void blk_mq_exit_queue(struct request_queue *q);
void blk_mq_release(struct request_queue *q);
void blk_mq_realloc_hw_ctxs(struct blk_mq_tag_set *set, struct request_queue *q);
void blk_mq_map_swqueue(struct request_queue *q);
struct request *__blk_mq_alloc_request(struct blk_mq_alloc_data *data);
struct request *blk_mq_rq_ctx_init(struct blk_mq_alloc_data *data, unsigned int tag, u64 alloc_time_ns);
void __blk_mq_requeue_request(struct request *rq);
void blk_mq_flush_plug_list(struct blk_plug *plug, bool from_schedule);
void blk_mq_request_bypass_insert(struct request *rq, bool at_head, bool run_queue);
void __blk_mq_insert_request(struct blk_mq_hw_ctx *hctx, struct request *rq, bool at_head);
void blk_mq_insert_requests(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *ctx, struct list_head *list);
void blk_mq_hctx_mark_pending(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *ctx);
bool blk_mq_dispatch_rq_list(struct blk_mq_hw_ctx *hctx, struct list_head *list, unsigned int nr_budgets);
struct request *blk_mq_dequeue_from_ctx(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *start);
void blk_mq_try_issue_directly(struct blk_mq_hw_ctx *hctx, struct request *rq, blk_qc_t *cookie);
blk_status_t blk_mq_request_issue_directly(struct request *rq, bool last);
void blk_mq_try_issue_list_directly(struct blk_mq_hw_ctx *hctx, struct list_head *list);
bool blk_mq_hctx_has_pending(struct blk_mq_hw_ctx *hctx);

// The scheduler glue: queues with and without an I/O scheduler.
void blk_mq_sched_dispatch_requests(struct blk_mq_hw_ctx *hctx);
bool __blk_mq_sched_bio_merge(struct request_queue *q, struct bio *bio, unsigned int nr_segs);
void blk_mq_sched_insert_request(struct request *rq, bool at_head, bool run_queue, bool async);
void blk_mq_sched_insert_requests(struct blk_mq_hw_ctx *hctx, struct blk_mq_ctx *ctx, struct list_head *list,
				  bool run_queue_async);
void blk_mq_sched_mark_restart_hctx(struct blk_mq_hw_ctx *hctx);
void blk_mq_sched_restart(struct blk_mq_hw_ctx *hctx);
void blk_mq_sched_request_inserted(struct request *rq);
bool blk_mq_sched_try_insert_merge(struct request_queue *q, struct request *rq);
void blk_mq_sched_assign_ioc(struct request *rq);
int blk_mq_init_sched(struct request_queue *q, struct elevator_type *e);
void blk_mq_exit_sched(struct request_queue *q, struct elevator_queue *e);
void blk_mq_sched_free_requests(struct request_queue *q);
void blk_mq_sched_tags_teardown(struct request_queue *q);
// Drops every link between I/O contexts and the queue.
void ioc_clear_queue(struct request_queue *q);
// The I/O contexts' cache, at start-up.
int blk_ioc_init(void);

// Splitting and merging.
void __blk_queue_split(struct bio **bio, unsigned int *nr_segs);
unsigned int blk_rq_get_max_sectors(struct request *rq, sector_t offset);
int ll_back_merge_fn(struct request *req, struct bio *bio, unsigned int nr_segs);
void blk_rq_set_mixed_merge(struct request *rq);
struct request *attempt_merge(struct request_queue *q, struct request *req, struct request *next);
int blk_attempt_req_merge(struct request_queue *q, struct request *rq, struct request *next);
bool blk_rq_merge_ok(struct request *rq, struct bio *bio);
int blk_try_merge(struct request *rq, struct bio *bio);
bool blk_bio_list_merge(struct request_queue *q, struct list_head *list, struct bio *bio, unsigned int nr_segs);
bool blk_attempt_plug_merge(struct request_queue *q, struct bio *bio, unsigned int nr_segs,
			    struct request **same_queue_rq);

// I/O accounting of requests.
void blk_account_io_start(struct request *rq);
void blk_account_io_done(struct request *rq, u64 now);
// The queue's sysfs directory, and the disk's integrity directory.
int blk_register_queue(struct gendisk *disk);
extern const struct sysfs_ops queue_sysfs_ops;
ssize_t queue_attr_show(struct kobject *kobj, struct attribute *attr, char *page);
ssize_t queue_attr_store(struct kobject *kobj, struct attribute *attr, const char *page, size_t length);
// The queue's debugfs views.
void blk_mq_debugfs_register(struct request_queue *q);
void blk_mq_debugfs_unregister(struct request_queue *q);
void blk_mq_debugfs_register_hctx(struct request_queue *q, struct blk_mq_hw_ctx *hctx);
void blk_mq_debugfs_unregister_hctx(struct blk_mq_hw_ctx *hctx);
void blk_mq_debugfs_register_hctxs(struct request_queue *q);
void blk_mq_debugfs_unregister_hctxs(struct request_queue *q);
void blk_mq_debugfs_register_sched(struct request_queue *q);
void blk_mq_debugfs_unregister_sched(struct request_queue *q);
void blk_mq_debugfs_register_sched_hctx(struct request_queue *q, struct blk_mq_hw_ctx *hctx);
void blk_mq_debugfs_unregister_sched_hctx(struct blk_mq_hw_ctx *hctx);
void blk_mq_debugfs_register_rqos(struct rq_qos *rqos);
void blk_mq_debugfs_unregister_rqos(struct rq_qos *rqos);
void blk_mq_debugfs_unregister_queue_rqos(struct request_queue *q);
void blk_unregister_queue(struct gendisk *disk);
void blk_integrity_add(struct gendisk *disk);
void blk_integrity_del(struct gendisk *disk);
// The "mq" tree of a queue's sysfs directory.
void blk_mq_sysfs_init(struct request_queue *q);
void blk_mq_sysfs_deinit(struct request_queue *q);
void blk_mq_hctx_kobj_init(struct blk_mq_hw_ctx *hctx);
int __blk_mq_register_dev(struct device *dev, struct request_queue *q);
void blk_mq_unregister_dev(struct device *dev, struct request_queue *q);
int blk_mq_sysfs_register(struct request_queue *q);
void blk_mq_sysfs_unregister(struct request_queue *q);
int blk_mq_register_hctx(struct blk_mq_hw_ctx *hctx);
void blk_mq_unregister_hctx(struct blk_mq_hw_ctx *hctx);
// The sysfs attribute groups of disks and partitions.
extern const struct attribute_group *const disk_attr_groups[];
extern const struct attribute_group *const part_attr_groups[];
__END_DECLS

// Whether bios to the queue may need bounce pages: the device does not
// reach all memory.
inline bool blk_queue_may_bounce(const struct request_queue *q)
{
	return (q->bounce_gfp & GFP_DMA) || q->limits.bounce_pfn < blk_max_pfn;
}

// Each hardware context's flush queue: requests waiting for the next
// flush (pending) and for the one in flight (running), the ones whose
// data is on its way, and the flush request all of them share.
struct blk_flush_queue {
	unsigned int flush_pending_idx : 1;
	unsigned int flush_running_idx : 1;
	blk_status_t rq_status;
	unsigned long flush_pending_since;
	struct list_head flush_queue[2];
	struct list_head flush_data_in_flight;
	struct request *flush_rq;
	spinlock_t mq_flush_lock;
};

// Merge kinds.
enum elv_merge {
	ELEVATOR_NO_MERGE = 0,
	ELEVATOR_FRONT_MERGE = 1,
	ELEVATOR_BACK_MERGE = 2,
	ELEVATOR_DISCARD_MERGE = 3,
};

enum bio_merge_status {
	BIO_MERGE_OK,
	BIO_MERGE_NONE,
	BIO_MERGE_FAILED,
};

// The current processor's software context (one processor).
inline struct blk_mq_ctx *blk_mq_get_ctx(struct request_queue *q)
{
	return &q->queue_ctx[0];
}

inline enum hctx_type blk_mq_hctx_type_of(unsigned int flags)
{
	if (flags & REQ_HIPRI)
		return HCTX_TYPE_POLL;
	if ((flags & REQ_OP_MASK) == REQ_OP_READ)
		return HCTX_TYPE_READ;
	return HCTX_TYPE_DEFAULT;
}

inline struct blk_mq_hw_ctx *blk_mq_map_queue(unsigned int flags, struct blk_mq_ctx *ctx)
{
	return ctx->hctxs[blk_mq_hctx_type_of(flags)];
}

inline bool blk_queue_quiesced(const struct request_queue *q)
{
	return blk_queue_flag(q, QUEUE_FLAG_QUIESCED);
}

inline bool blk_mq_need_time_stamp(const struct request *rq)
{
	return (rq->rq_flags & (RQF_IO_STAT | RQF_STATS)) || rq->q->elevator;
}

inline bool blk_mq_get_dispatch_budget(struct request_queue *q)
{
	if (q->mq_ops->get_budget)
		return q->mq_ops->get_budget(q);
	return true;
}

inline void blk_mq_put_dispatch_budget(struct request_queue *q)
{
	if (q->mq_ops->put_budget)
		q->mq_ops->put_budget(q);
}

inline bool blk_rq_is_mergeable_op(unsigned int op)
{
	op &= REQ_OP_MASK;
	return op != REQ_OP_FLUSH && op != REQ_OP_WRITE_ZEROES && op != REQ_OP_ZONE_APPEND;
}

// A queued request that may still take others.
inline bool rq_mergeable(const struct request *rq)
{
	if (blk_rq_is_passthrough(rq) || !blk_rq_is_mergeable_op(rq->cmd_flags))
		return false;
	if (rq->cmd_flags & (REQ_NOMERGE | REQ_FUA | REQ_PREFLUSH))
		return false;
	return !(rq->rq_flags & (RQF_STARTED | RQF_SOFTBARRIER | RQF_FLUSH_SEQ | RQF_SPECIAL_PAYLOAD));
}

inline bool bio_mergeable(const struct bio *bio)
{
	return !(bio->bi_opf & (REQ_NOMERGE | REQ_FUA | REQ_PREFLUSH));
}

inline enum stat_group op_stat_group(unsigned int op)
{
	op &= REQ_OP_MASK;
	if (op == REQ_OP_DISCARD)
		return STAT_DISCARD;
	return (op & 1) ? STAT_WRITE : STAT_READ;
}

#define queue_for_each_hw_ctx(q, hctx, i)                  \
	for ((i) = 0; (i) < (q)->nr_hw_queues && ({        \
			      hctx = (q)->queue_hw_ctx[i]; \
			      1;                           \
		      });                                  \
	     (i)++)

#define hctx_for_each_ctx(hctx, ctx, i)                \
	for ((i) = 0; (i) < (hctx)->nr_ctx && ({       \
			      ctx = (hctx)->ctxs[(i)]; \
			      1;                       \
		      });                              \
	     (i)++)
