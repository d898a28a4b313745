// The multi-queue block layer's records (requests, software and hardware
// contexts, the driver's operations) and its tag sets: the hardware queues
// a driver describes once, their tag bitmaps and pre-allocated requests.
#pragma once

#include <ovrin/blkdev.h>
#include <ovrin/compiler.h>
#include <ovrin/cpumask.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rbtree.h>
#include <ovrin/refcount.h>
#include <ovrin/sbitmap.h>
#include <ovrin/spinlock.h>
#include <ovrin/srcu.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>

struct seq_file;

struct blk_mq_tags;
struct blk_mq_hw_ctx;
struct blk_mq_ctx;
struct blk_mq_tag_set;
struct blk_flush_queue;
struct io_cq;
struct request;
struct scatterlist;

typedef u32 req_flags_t;

// Request flags (rq_flags), by bit.
#define RQF_SORTED (1U << 0)
#define RQF_STARTED (1U << 1)
#define RQF_SOFTBARRIER (1U << 3)
#define RQF_FLUSH_SEQ (1U << 4)
#define RQF_MIXED_MERGE (1U << 5)
#define RQF_MQ_INFLIGHT (1U << 6)
#define RQF_DONTPREP (1U << 7)
#define RQF_FAILED (1U << 10)
#define RQF_QUIET (1U << 11)
#define RQF_ELVPRIV (1U << 12)
#define RQF_IO_STAT (1U << 13)
#define RQF_ALLOCED (1U << 14)
#define RQF_PM (1U << 15)
#define RQF_HASHED (1U << 16)
#define RQF_STATS (1U << 17)
#define RQF_SPECIAL_PAYLOAD (1U << 18)
#define RQF_ZONE_WRITE_LOCKED (1U << 19)
#define RQF_MQ_POLL_SLEPT (1U << 20)
#define RQF_TIMEOUT_HANDLED (1U << 21)

enum mq_rq_state {
	MQ_RQ_IDLE = 0,
	MQ_RQ_IN_FLIGHT = 1,
	MQ_RQ_COMPLETE = 2,
};

enum hctx_type {
	HCTX_TYPE_DEFAULT,
	HCTX_TYPE_READ,
	HCTX_TYPE_POLL,
	HCTX_MAX_TYPES,
};

typedef void(rq_end_io_fn)(struct request *, blk_status_t);

struct request {
	struct request_queue *q;
	struct blk_mq_ctx *mq_ctx;
	struct blk_mq_hw_ctx *mq_hctx;
	unsigned int cmd_flags;
	req_flags_t rq_flags;
	int tag;
	int internal_tag;
	unsigned int __data_len;
	sector_t __sector;
	struct bio *bio;
	struct bio *biotail;
	struct list_head queuelist;
	union {
		struct hlist_node hash;
		struct list_head ipi_list;
	};
	union {
		struct rb_node rb_node;
		struct bio_vec special_vec;
		void *completion_data;
		int error_count;
	};
	union {
		struct {
			struct io_cq *icq;
			void *priv[2];
		} elv;
		struct {
			unsigned int seq;
			struct list_head list;
			rq_end_io_fn *saved_end_io;
		} flush;
	};
	struct gendisk *rq_disk;
	struct hd_struct *part;
	u64 alloc_time_ns;
	u64 start_time_ns;
	u64 io_start_time_ns;
	unsigned short wbt_flags;
	unsigned short stats_sectors;
	unsigned short nr_phys_segments;
	unsigned short nr_integrity_segments;
	unsigned short write_hint;
	unsigned short ioprio;
	enum mq_rq_state state;
	refcount_t ref;
	unsigned int timeout;
	unsigned long deadline;
	u64 fifo_time;
	rq_end_io_fn *end_io;
	void *end_io_data;
};

// The driver's command area lies right behind the request.
inline void *blk_mq_rq_to_pdu(struct request *rq)
{
	return rq + 1;
}

inline bool blk_mq_request_started(const struct request *rq)
{
	return READ_ONCE(rq->state) != MQ_RQ_IDLE;
}

struct blk_mq_ctx {
	spinlock_t lock;
	struct list_head rq_lists[HCTX_MAX_TYPES];
	unsigned int cpu;
	unsigned short index_hw[HCTX_MAX_TYPES];
	struct blk_mq_hw_ctx *hctxs[HCTX_MAX_TYPES];
	unsigned long rq_dispatched[2];
	unsigned long rq_merged;
	unsigned long rq_completed[2];
	struct request_queue *queue;
	// The "cpu%u" directory under its hardware queue's; it holds a
	// reference on the queue's "mq" object.
	struct blk_mq_ctxs *ctxs;
	struct kobject kobj;
};

// The software contexts of a queue and the "mq" directory whose last
// reference frees them.
struct blk_mq_ctxs {
	struct kobject kobj;
	struct blk_mq_ctx *queue_ctx;
};

// Buckets of a hardware context's histogram of requests queued per run.
#define BLK_MQ_MAX_DISPATCH_ORDER 7
// Runs of run_work on one CPU before it moves on.
#define BLK_MQ_CPU_WORK_BATCH 8

// State bits of a hardware context.
enum {
	BLK_MQ_S_STOPPED = 0,
	BLK_MQ_S_TAG_ACTIVE = 1,
	BLK_MQ_S_SCHED_RESTART = 2,
	BLK_MQ_S_INACTIVE = 3,
};

// Flags of hardware contexts and tag sets.
#define BLK_MQ_F_SHOULD_MERGE (1U << 0)
#define BLK_MQ_F_TAG_QUEUE_SHARED (1U << 1)
#define BLK_MQ_F_STACKING (1U << 2)
#define BLK_MQ_F_TAG_HCTX_SHARED (1U << 3)
#define BLK_MQ_F_BLOCKING (1U << 5)
#define BLK_MQ_F_NO_SCHED (1U << 6)
#define BLK_MQ_F_ALLOC_POLICY_START_BIT 8
#define BLK_MQ_F_ALLOC_POLICY_BITS 1
#define BLK_TAG_ALLOC_FIFO 0
#define BLK_TAG_ALLOC_RR 1
#define BLK_MQ_FLAG_TO_ALLOC_POLICY(flags) (((flags) >> BLK_MQ_F_ALLOC_POLICY_START_BIT) & 1)

struct blk_mq_hw_ctx {
	// lock guards dispatch.
	spinlock_t lock;
	struct list_head dispatch;
	unsigned long state;
	struct delayed_work run_work;
	cpumask_t cpumask;
	int next_cpu;
	int next_cpu_batch;
	unsigned long flags;
	void *sched_data;
	struct request_queue *queue;
	struct blk_flush_queue *fq;
	void *driver_data;
	// One bit per mapped software context with pending requests.
	struct sbitmap ctx_map;
	struct blk_mq_ctx *dispatch_from;
	unsigned int dispatch_busy;
	unsigned short type;
	unsigned short nr_ctx;
	struct blk_mq_ctx **ctxs;
	// dispatch_wait_lock guards dispatch_wait.
	spinlock_t dispatch_wait_lock;
	struct wait_queue_entry dispatch_wait;
	atomic_t wait_index;
	struct blk_mq_tags *tags;
	struct blk_mq_tags *sched_tags;
	unsigned long queued;
	unsigned long run;
	unsigned long dispatched[BLK_MQ_MAX_DISPATCH_ORDER];
	unsigned int numa_node;
	unsigned int queue_num;
	atomic_t nr_active;
	atomic_t elevator_queued;
	struct hlist_node cpuhp_online;
	struct hlist_node cpuhp_dead;
	unsigned long poll_considered;
	unsigned long poll_invoked;
	unsigned long poll_success;
	// Link in the queue's unused contexts.
	struct list_head hctx_list;
	// With BLK_MQ_F_BLOCKING: the dispatch guard, right behind the context.
	struct srcu_struct *srcu;
	// Its directory under "mq"; the last reference frees the context.
	struct kobject kobj;
	struct dentry *debugfs_dir;
	struct dentry *sched_debugfs_dir;
};

struct blk_mq_queue_data {
	struct request *rq;
	bool last;
};

enum blk_eh_timer_return {
	BLK_EH_DONE,
	BLK_EH_RESET_TIMER,
};

struct blk_mq_ops {
	blk_status_t (*queue_rq)(struct blk_mq_hw_ctx *hctx, const struct blk_mq_queue_data *bd);
	void (*commit_rqs)(struct blk_mq_hw_ctx *hctx);
	bool (*get_budget)(struct request_queue *q);
	void (*put_budget)(struct request_queue *q);
	enum blk_eh_timer_return (*timeout)(struct request *rq, bool reserved);
	int (*poll)(struct blk_mq_hw_ctx *hctx);
	void (*complete)(struct request *rq);
	int (*init_hctx)(struct blk_mq_hw_ctx *hctx, void *data, unsigned int index);
	void (*exit_hctx)(struct blk_mq_hw_ctx *hctx, unsigned int index);
	int (*init_request)(struct blk_mq_tag_set *set, struct request *rq, unsigned int hctx_idx,
			    unsigned int numa_node);
	void (*exit_request)(struct blk_mq_tag_set *set, struct request *rq, unsigned int hctx_idx);
	void (*initialize_rq_fn)(struct request *rq);
	void (*cleanup_rq)(struct request *rq);
	bool (*busy)(struct request_queue *q);
	int (*map_queues)(struct blk_mq_tag_set *set);
	// The driver's part of a request's line in the debugfs views.
	void (*show_rq)(struct seq_file *m, struct request *rq);
};

// What an allocation works with: the queue, its flags, and the contexts
// the tag comes from.
struct blk_mq_alloc_data {
	struct request_queue *q;
	unsigned int flags; // BLK_MQ_REQ_*
	unsigned int shallow_depth;
	unsigned int cmd_flags;
	struct blk_mq_ctx *ctx;
	struct blk_mq_hw_ctx *hctx;
};

#define BLK_MQ_REQ_RESERVED (1U << 1)

struct blk_mq_queue_map {
	unsigned int *mq_map;
	unsigned int nr_queues;
	unsigned int queue_offset;
};

struct blk_mq_tag_set {
	struct blk_mq_queue_map map[HCTX_MAX_TYPES];
	unsigned int nr_maps;
	const struct blk_mq_ops *ops;
	unsigned int nr_hw_queues;
	unsigned int queue_depth;
	unsigned int reserved_tags;
	unsigned int cmd_size;
	int numa_node;
	unsigned int timeout;
	unsigned int flags;
	void *driver_data;
	atomic_t active_queues_shared_sbitmap;
	struct sbitmap_queue __bitmap_tags;
	struct sbitmap_queue __breserved_tags;
	struct blk_mq_tags **tags;
	struct mutex tag_list_lock;
	struct list_head tag_list;
};

struct blk_mq_tags {
	unsigned int nr_tags;
	unsigned int nr_reserved_tags;
	atomic_t active_queues;
	struct sbitmap_queue *bitmap_tags;
	struct sbitmap_queue *breserved_tags;
	struct sbitmap_queue __bitmap_tags;
	struct sbitmap_queue __breserved_tags;
	struct request **rqs;
	struct request **static_rqs;
	struct list_head page_list;
	spinlock_t lock;
};

#define BLK_MQ_MAX_DEPTH 10240
#define BLK_MQ_TAG_MIN 1
#define BLK_MQ_TAG_MAX (0xFFFFFFFFU - 1)
#define BLK_MQ_NO_TAG 0xFFFFFFFFU
#define BLK_MQ_UNIQUE_TAG_BITS 16
#define BLK_MQ_UNIQUE_TAG_MASK ((1U << BLK_MQ_UNIQUE_TAG_BITS) - 1)
// A scheduler gets twice the device's depth, counting at most this much.
#define BLKDEV_MAX_RQ 128
// The largest scheduler-tag depth nr_requests may grow to.
#define BLKDEV_MAX_SCHED_DEPTH 2048

// Tag walks.
#define BT_TAG_ITER_RESERVED (1U << 0)
#define BT_TAG_ITER_STARTED (1U << 1)
#define BT_TAG_ITER_STATIC_RQS (1U << 2)

typedef bool(busy_iter_fn)(struct blk_mq_hw_ctx *hctx, struct request *rq, void *priv, bool reserved);
typedef bool(busy_tag_iter_fn)(struct request *rq, void *priv, bool reserved);

__BEGIN_DECLS
int blk_mq_alloc_tag_set(struct blk_mq_tag_set *set);
// Changes how many hardware queues the set and all its queues have, with
// the queues frozen meanwhile.
void blk_mq_update_nr_hw_queues(struct blk_mq_tag_set *set, int nr_hw_queues);
void blk_mq_free_tag_set(struct blk_mq_tag_set *set);

struct blk_mq_tags *blk_mq_alloc_rq_map(struct blk_mq_tag_set *set, unsigned int hctx_idx, unsigned int nr_tags,
					unsigned int reserved_tags, unsigned int flags);
int blk_mq_alloc_rqs(struct blk_mq_tag_set *set, struct blk_mq_tags *tags, unsigned int hctx_idx, unsigned int depth);
void blk_mq_free_rqs(struct blk_mq_tag_set *set, struct blk_mq_tags *tags, unsigned int hctx_idx);
void blk_mq_free_rq_map(struct blk_mq_tags *tags, unsigned int flags);
void blk_mq_free_map_and_requests(struct blk_mq_tag_set *set, unsigned int hctx_idx);
bool __blk_mq_alloc_map_and_request(struct blk_mq_tag_set *set, int hctx_idx);
struct blk_mq_tags *blk_mq_init_tags(unsigned int nr_tags, unsigned int reserved_tags, int node, unsigned int flags);
void blk_mq_free_tags(struct blk_mq_tags *tags, unsigned int flags);
int blk_mq_init_shared_sbitmap(struct blk_mq_tag_set *set, unsigned int flags);
void blk_mq_exit_shared_sbitmap(struct blk_mq_tag_set *set);
int blk_mq_tag_update_depth(struct blk_mq_hw_ctx *hctx, struct blk_mq_tags **tagsptr, unsigned int depth,
			    bool can_grow);
void blk_mq_tag_resize_shared_sbitmap(struct blk_mq_tag_set *set, unsigned int size);

unsigned int blk_mq_get_tag(struct blk_mq_alloc_data *data);
void blk_mq_put_tag(struct blk_mq_tags *tags, struct blk_mq_ctx *ctx, unsigned int tag);
bool blk_mq_get_driver_tag(struct request *rq);
void blk_mq_put_driver_tag(struct request *rq);
bool __blk_mq_tag_busy(struct blk_mq_hw_ctx *hctx);
void __blk_mq_tag_idle(struct blk_mq_hw_ctx *hctx);
void blk_mq_tag_wakeup_all(struct blk_mq_tags *tags, bool include_reserve);

void blk_mq_all_tag_iter(struct blk_mq_tags *tags, busy_tag_iter_fn *fn, void *priv);
void blk_mq_tagset_busy_iter(struct blk_mq_tag_set *set, busy_tag_iter_fn *fn, void *priv);
void blk_mq_tagset_wait_completed_request(struct blk_mq_tag_set *set);
struct request *blk_mq_tag_to_rq(struct blk_mq_tags *tags, unsigned int tag);
u32 blk_mq_unique_tag(struct request *rq);

// Every request of the queue holding a driver tag, on each mapped
// hardware context; nothing while the queue cannot be entered.
void blk_mq_queue_tag_busy_iter(struct request_queue *q, busy_iter_fn *fn, void *priv);
void blk_mq_wake_waiters(struct request_queue *q);
void blk_mq_update_tag_set_shared(struct blk_mq_tag_set *set, bool shared);
// The queue's "nr_requests": 0, -EINVAL or -ENOMEM.
int blk_mq_update_nr_requests(struct request_queue *q, unsigned int nr);
// Stops and restarts dispatch (the queue set-up's).
void blk_mq_quiesce_queue(struct request_queue *q);
void blk_mq_unquiesce_queue(struct request_queue *q);

int blk_mq_map_queues(struct blk_mq_queue_map *qmap);
int blk_mq_hw_queue_to_node(struct blk_mq_queue_map *qmap, unsigned int index);
// Each CPU to the queue whose interrupt vector (the queue's index plus
// offset) is steered to it, the last such queue when several are; every
// CPU to queue 0 when a vector has no mask.  Always 0.
struct pci_dev;
int blk_mq_pci_map_queues(struct blk_mq_queue_map *qmap, struct pci_dev *pdev, int offset);
// The same for a virtio device's virtqueue vectors and an RDMA device's
// completion vectors (first_vec the first queue's); a device or vector
// without a mask gets the default map (blk_mq_map_queues).  Always 0.
struct virtio_device;
struct ib_device;
int blk_mq_virtio_map_queues(struct blk_mq_queue_map *qmap, struct virtio_device *vdev, int first_vec);
int blk_mq_rdma_map_queues(struct blk_mq_queue_map *qmap, struct ib_device *dev, int first_vec);

// Requests: allocation (a request or an error pointer), their life from
// start to end or requeue, and the counts of those in flight.
struct request *blk_mq_alloc_request(struct request_queue *q, unsigned int op, unsigned int flags);
struct request *blk_mq_alloc_request_hctx(struct request_queue *q, unsigned int op, unsigned int flags,
					  unsigned int hctx_idx);
void blk_mq_start_request(struct request *rq);
void blk_mq_complete_request(struct request *rq);
// True when completion went to the BLOCK softirq; else the caller
// completes.
bool blk_mq_complete_request_remote(struct request *rq);
void blk_mq_end_request(struct request *rq, blk_status_t error);
void __blk_mq_end_request(struct request *rq, blk_status_t error);
void blk_mq_free_request(struct request *rq);
void __blk_mq_free_request(struct request *rq);
// A request's last reference dropped by a tag walk.
void blk_mq_put_rq_ref(struct request *rq);
void blk_mq_requeue_request(struct request *rq, bool kick_requeue_list);
void blk_mq_add_to_requeue_list(struct request *rq, bool at_head, bool kick_requeue_list);
void blk_mq_kick_requeue_list(struct request_queue *q);
void blk_mq_delay_kick_requeue_list(struct request_queue *q, unsigned long msecs);
unsigned int blk_mq_in_flight(struct request_queue *q, struct hd_struct *part);
void blk_mq_in_flight_rw(struct request_queue *q, struct hd_struct *part, unsigned int inflight[2]);
bool blk_mq_queue_inflight(struct request_queue *q);
int blk_mq_rq_cpu(struct request *rq);

// Hardware-queue runs, stops and starts.
void blk_mq_run_hw_queue(struct blk_mq_hw_ctx *hctx, bool async);
void blk_mq_run_hw_queues(struct request_queue *q, bool async);
void blk_mq_delay_run_hw_queue(struct blk_mq_hw_ctx *hctx, unsigned long msecs);
void blk_mq_delay_run_hw_queues(struct request_queue *q, unsigned long msecs);
void blk_mq_stop_hw_queue(struct blk_mq_hw_ctx *hctx);
void blk_mq_start_hw_queue(struct blk_mq_hw_ctx *hctx);
void blk_mq_start_stopped_hw_queue(struct blk_mq_hw_ctx *hctx, bool async);
void blk_mq_stop_hw_queues(struct request_queue *q);
void blk_mq_start_hw_queues(struct request_queue *q);
void blk_mq_start_stopped_hw_queues(struct request_queue *q, bool async);
bool blk_mq_hctx_stopped(struct blk_mq_hw_ctx *hctx);
bool blk_mq_queue_stopped(struct request_queue *q);
void blk_mq_flush_busy_ctxs(struct blk_mq_hw_ctx *hctx, struct list_head *list);
// Reaps completions of the request a cookie names: > 0 found or slept.
int blk_poll(struct request_queue *q, blk_qc_t cookie, bool spin);

// Pass-through requests: started with a callback for their end, or
// started and waited for (the queue argument is not used).
void blk_execute_rq_nowait(struct request_queue *q, struct gendisk *bd_disk, struct request *rq, int at_head,
			   rq_end_io_fn *done);
void blk_execute_rq(struct request_queue *q, struct gendisk *bd_disk, struct request *rq, int at_head);

// Queues on a tag set (a queue or an error pointer).
struct request_queue *blk_mq_init_queue(struct blk_mq_tag_set *set);
struct request_queue *blk_mq_init_queue_data(struct blk_mq_tag_set *set, void *queuedata);
struct request_queue *blk_mq_init_allocated_queue(struct blk_mq_tag_set *set, struct request_queue *q,
						  bool elevator_init);
struct request_queue *blk_mq_init_sq_queue(struct blk_mq_tag_set *set, const struct blk_mq_ops *ops,
					   unsigned int queue_depth, unsigned int set_flags);
void blk_mq_quiesce_queue_nowait(struct request_queue *q);

// Completion of a request's bytes, and the request utilities.
bool blk_update_request(struct request *rq, blk_status_t error, unsigned int nr_bytes);
void blk_rq_init(struct request_queue *q, struct request *rq);
struct request *blk_get_request(struct request_queue *q, unsigned int op, unsigned int flags);
void blk_put_request(struct request *rq);
void blk_steal_bios(struct bio_list *list, struct request *rq);
unsigned int blk_rq_err_bytes(const struct request *rq);
int blk_lld_busy(struct request_queue *q);
void blk_dump_rq_flags(struct request *rq, const char *msg);
void rq_flush_dcache_pages(struct request *rq);
blk_status_t blk_insert_cloned_request(struct request_queue *q, struct request *rq);
// Splits a bio to its queue's limits, sending the rest back through
// submission.
void blk_queue_split(struct bio **bio);
unsigned int blk_recalc_rq_segments(struct request *rq);
// Fills a driver's scatter-gather list from a request's data, going on
// after *last_sg when it is set; the number of entries filled.
int __blk_rq_map_sg(struct request_queue *q, struct request *rq, struct scatterlist *sglist,
		    struct scatterlist **last_sg);
// Clones for stacking drivers: the source's bios cloned into rq, each
// passed to bio_ctr when given; and putting those clones again.
int blk_rq_prep_clone(struct request *rq, struct request *rq_src, struct bio_set *bs, gfp_t gfp_mask,
		      int (*bio_ctr)(struct bio *, struct bio *, void *), void *data);
void blk_rq_unprep_clone(struct request *rq);
__END_DECLS

// A whole request into a fresh list.
inline int blk_rq_map_sg(struct request_queue *q, struct request *rq, struct scatterlist *sglist)
{
	struct scatterlist *last_sg = nullptr;
	return __blk_rq_map_sg(q, rq, sglist, &last_sg);
}

inline enum req_opf req_op(const struct request *rq)
{
	return static_cast<enum req_opf>(rq->cmd_flags & REQ_OP_MASK);
}

inline bool rq_data_dir_write(const struct request *rq)
{
	return rq->cmd_flags & 1;
}

inline sector_t blk_rq_pos(const struct request *rq)
{
	return rq->__sector;
}

inline unsigned int blk_rq_bytes(const struct request *rq)
{
	return rq->__data_len;
}

inline unsigned int blk_rq_sectors(const struct request *rq)
{
	return rq->__data_len >> 9;
}

inline bool blk_op_is_passthrough(unsigned int op)
{
	op &= REQ_OP_MASK;
	return op == REQ_OP_SCSI_IN || op == REQ_OP_SCSI_OUT || op == REQ_OP_DRV_IN || op == REQ_OP_DRV_OUT;
}

inline bool blk_rq_is_passthrough(const struct request *rq)
{
	return blk_op_is_passthrough(rq->cmd_flags);
}

inline enum mq_rq_state blk_mq_rq_state(const struct request *rq)
{
	return READ_ONCE(rq->state);
}

inline struct request *blk_mq_rq_from_pdu(void *pdu)
{
	return static_cast<struct request *>(pdu) - 1;
}

#define rq_for_each_bio(_bio, rq) for (_bio = (rq)->bio; _bio; _bio = _bio->bi_next)

inline bool blk_mq_tag_busy(struct blk_mq_hw_ctx *hctx)
{
	if (!(hctx->flags & BLK_MQ_F_TAG_QUEUE_SHARED))
		return false;
	return __blk_mq_tag_busy(hctx);
}

inline void blk_mq_tag_idle(struct blk_mq_hw_ctx *hctx)
{
	if (!(hctx->flags & BLK_MQ_F_TAG_QUEUE_SHARED))
		return;
	__blk_mq_tag_idle(hctx);
}

inline bool blk_mq_hw_queue_mapped(const struct blk_mq_hw_ctx *hctx)
{
	return hctx->nr_ctx && hctx->tags;
}

inline bool blk_mq_tag_is_reserved(struct blk_mq_tags *tags, unsigned int tag)
{
	return tag < tags->nr_reserved_tags;
}

inline u16 blk_mq_unique_tag_to_hwq(u32 unique_tag)
{
	return u16(unique_tag >> BLK_MQ_UNIQUE_TAG_BITS);
}

inline u16 blk_mq_unique_tag_to_tag(u32 unique_tag)
{
	return u16(unique_tag & BLK_MQ_UNIQUE_TAG_MASK);
}
