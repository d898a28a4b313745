// Block devices, the disks they belong to and the request queues their
// I/O goes through: queue limits and flags, submission and plugging.
#pragma once

#include <ovrin/bio.h>
#include <ovrin/blk-integrity.h>
#include <ovrin/compiler.h>
#include <ovrin/device.h>
#include <ovrin/kobject.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/percpu-refcount.h>
#include <ovrin/rwsem.h>
#include <ovrin/spinlock.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <ovrin/user_ptr.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>

struct blk_trace;
struct gendisk;
struct request_queue;
struct backing_dev_info;
struct blk_mq_ops;
struct blk_mq_hw_ctx;
struct blk_mq_tag_set;
struct blk_queue_stats;
struct blk_stat_callback;
struct rq_qos;
struct timer_rand_state;
struct blk_mq_ctx;
struct elevator_queue;
struct hd_geometry;
struct pr_ops;
struct request;
struct module;
struct dentry;
struct device;
struct attribute_group;
struct address_space_operations;
struct writeback_control;

#define DISK_NAME_LEN 32

// I/O statistics groups of an operation.
enum stat_group {
	STAT_READ,
	STAT_WRITE,
	STAT_DISCARD,
	STAT_FLUSH,
	NR_STAT_GROUPS,
};

// A partition's I/O statistics (one processor: one copy).
struct disk_stats {
	u64 nsecs[NR_STAT_GROUPS];
	unsigned long sectors[NR_STAT_GROUPS];
	unsigned long ios[NR_STAT_GROUPS];
	unsigned long merges[NR_STAT_GROUPS];
	unsigned long io_ticks;
	// Bio-based I/O in flight, by the write bit.
	atomic_t in_flight[2];
};

struct partition_meta_info;

// One partition, or slot 0: the whole disk.
struct hd_struct {
	sector_t start_sect;
	sector_t nr_sects;
	// The tick of the last io_ticks update.
	unsigned long stamp;
	int policy; // non-zero: read-only
	int partno;
	struct disk_stats dkstats;
	// Liveness of a partition: sector look-ups take it, deletion kills it.
	struct percpu_ref ref;
	// The partition's device (the disk's for part0); dev_kobj is its
	// kobject once it is in sysfs.
	struct device __dev;
	struct kobject *dev_kobj;
	struct kobject *holder_dir;
	struct partition_meta_info *info; // null: none
	struct rcu_work rcu_work;
};

// Completion-time statistics of one bucket of requests.
struct blk_rq_stat {
	u64 mean;
	u64 min;
	u64 max;
	u32 nr_samples;
	u64 batch;
};

#define BLK_MQ_POLL_STATS_BKTS 16

struct disk_part_tbl {
	struct callback_head rcu_head;
	int len;
	struct hd_struct *last_lookup;
	struct hd_struct *part[];
};

// A bio-based driver's submit operation answers a poll cookie.
typedef unsigned int blk_qc_t;
#define BLK_QC_T_NONE 0xFFFFFFFFU

struct block_device;

struct block_device_operations {
	blk_qc_t (*submit_bio)(struct bio *bio);
	// Called at each open of the whole disk (partition opens included)
	// and each close; -ERESTARTSYS from open restarts the open.
	int (*open)(struct block_device *bdev, unsigned mode);
	void (*release)(struct gendisk *disk, unsigned mode);
	// One page read or written synchronously, bypassing bios; the driver
	// ends the page's I/O (page_endio) when it succeeds.
	int (*rw_page)(struct block_device *bdev, sector_t sector, struct page *page, unsigned int op);
	// The events (DISK_EVENT_*) seen since the last check that are in
	// clearing, reported as a mask.
	unsigned int (*check_events)(struct gendisk *disk, unsigned int clearing);
	// Lifts a capacity the drive reports short of its native one.
	void (*unlock_native_capacity)(struct gendisk *disk);
	int (*revalidate_disk)(struct gendisk *disk);
	// The device node's name and mode (null: the device's name).
	char *(*devnode)(struct gendisk *disk, umode_t *mode);
	// A swap slot on the device was freed.
	void (*swap_slot_free_notify)(struct block_device *bdev, unsigned long offset);
	// The driver's own ioctls (-ENOTTY for one it does not know), its
	// geometry, the read-only switch and persistent reservations.
	int (*ioctl)(struct block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg);
	int (*getgeo)(struct block_device *bdev, struct hd_geometry *geo);
	int (*set_read_only)(struct block_device *bdev, bool ro);
	const struct pr_ops *pr_ops;
	struct module *owner;
};

// Persistent reservations a driver offers; 0 or a negative errno each.
struct pr_ops {
	int (*pr_register)(struct block_device *bdev, u64 old_key, u64 new_key, u32 flags);
	int (*pr_reserve)(struct block_device *bdev, u64 key, u32 type, u32 flags);
	int (*pr_release)(struct block_device *bdev, u64 key, u32 type);
	int (*pr_preempt)(struct block_device *bdev, u64 old_key, u64 new_key, u32 type, bool abort);
	int (*pr_clear)(struct block_device *bdev, u64 key);
};

// Disk flags.
#define DISK_FL_REMOVABLE 0x0001
#define DISK_FL_UP 0x0010
#define DISK_FL_SUPPRESS_PARTITION_INFO 0x0020
#define DISK_FL_NATIVE_CAPACITY 0x0080
#define DISK_FL_BLOCK_EVENTS_ON_EXCL_WRITE 0x0100
#define DISK_FL_EXT_DEVT 0x0040
#define DISK_FL_NO_PART_SCAN 0x0200
#define DISK_FL_HIDDEN 0x0400
#define DISK_EVENT_MEDIA_CHANGE 0x1U
#define DISK_EVENT_EJECT_REQUEST 0x2U
#define DISK_EVENT_FLAG_POLL 0x1U
#define DISK_EVENT_FLAG_UEVENT 0x2U
// Disk state bits.
#define DISK_STATE_NEED_PART_SCAN 0

struct gendisk {
	int major;
	int first_minor;
	int minors;
	char disk_name[DISK_NAME_LEN];
	struct disk_part_tbl *part_tbl;
	struct hd_struct part0;
	const struct block_device_operations *fops;
	struct request_queue *queue;
	void *private_data;
	int flags;
	unsigned long state; // DISK_STATE_* bits
	// The disk's "slaves" directory in sysfs: the devices it is built on.
	struct kobject *slave_dir;
	u16 events;	 // DISK_EVENT_* the driver can report
	u16 event_flags; // DISK_EVENT_FLAG_*
	// Look-ups by number hold it shared, deletion exclusive.
	struct rw_semaphore lookup_sem;
	struct disk_events *ev;		 // null: the disk reports no events
	struct badblocks *bb;		 // null: the driver keeps no bad-block list
	struct timer_rand_state *random; // its completions' timing (rand_initialize_disk)
	int node_id;
	// The "integrity" directory (lives and dies with the disk).
	struct kobject integrity_kobj;
};

struct inode;
struct super_block;

// A whole disk or one of its partitions; lives with its inode of the
// internal "bdev" file system, whose page cache is the device's.
struct block_device {
	dev_t bd_dev;
	int bd_openers;
	struct inode *bd_inode;
	struct super_block *bd_super;
	// Serialises open, close and rescans; a partition's is taken
	// before its whole disk's.
	struct mutex bd_mutex;
	// On a whole device: the holder in the middle of a claim.
	void *bd_claiming;
	// The exclusive holder (a partition's claim leaves the partition
	// marker on its whole disk) and the claims outstanding.
	void *bd_holder;
	int bd_holders;
	bool bd_write_holder;
	struct list_head bd_holder_disks;
	// The whole disk (itself for one); set only while open.
	struct block_device *bd_contains;
	u8 bd_partno; // 0: the whole disk
	struct hd_struct *bd_part;
	// Opens of a whole disk made for its partitions.
	unsigned bd_part_count;
	spinlock_t bd_size_lock;
	struct gendisk *bd_disk;
	struct backing_dev_info *bd_bdi;
	int bd_fsfreeze_count;
	struct mutex bd_fsfreeze_mutex;
};

enum blk_zoned_model {
	BLK_ZONED_NONE = 0,
	BLK_ZONED_HA = 1,
	BLK_ZONED_HM = 2,
};

// What the device behind a queue accepts in one request.
struct queue_limits {
	unsigned long bounce_pfn;
	unsigned long seg_boundary_mask;
	unsigned long virt_boundary_mask;
	unsigned int max_hw_sectors;
	unsigned int max_dev_sectors;
	unsigned int chunk_sectors;
	unsigned int max_sectors;
	unsigned int max_segment_size;
	unsigned int physical_block_size;
	unsigned int logical_block_size;
	unsigned int alignment_offset;
	unsigned int io_min;
	unsigned int io_opt;
	unsigned int max_discard_sectors;
	unsigned int max_hw_discard_sectors;
	unsigned int max_write_same_sectors;
	unsigned int max_write_zeroes_sectors;
	unsigned int max_zone_append_sectors;
	unsigned int discard_granularity;
	unsigned int discard_alignment;
	unsigned int zone_write_granularity;
	unsigned short max_segments;
	unsigned short max_integrity_segments;
	unsigned short max_discard_segments;
	unsigned char misaligned;
	unsigned char discard_misaligned;
	unsigned char raid_partial_stripes_expensive;
	enum blk_zoned_model zoned;
};

// Queue flags: bit numbers in queue_flags.
enum {
	QUEUE_FLAG_STOPPED = 0,
	QUEUE_FLAG_DYING = 1,
	QUEUE_FLAG_NOMERGES = 3,
	QUEUE_FLAG_SAME_COMP = 4,
	QUEUE_FLAG_FAIL_IO = 5,
	QUEUE_FLAG_NONROT = 6,
	QUEUE_FLAG_IO_STAT = 7,
	QUEUE_FLAG_DISCARD = 8,
	QUEUE_FLAG_NOXMERGES = 9,
	QUEUE_FLAG_ADD_RANDOM = 10,
	QUEUE_FLAG_SECERASE = 11,
	QUEUE_FLAG_SAME_FORCE = 12,
	QUEUE_FLAG_DEAD = 13,
	QUEUE_FLAG_INIT_DONE = 14,
	QUEUE_FLAG_STABLE_WRITES = 15,
	QUEUE_FLAG_POLL = 16,
	QUEUE_FLAG_WC = 17,
	QUEUE_FLAG_FUA = 18,
	QUEUE_FLAG_DAX = 19,
	QUEUE_FLAG_STATS = 20,
	QUEUE_FLAG_POLL_STATS = 21,
	QUEUE_FLAG_REGISTERED = 22,
	QUEUE_FLAG_SCSI_PASSTHROUGH = 23,
	QUEUE_FLAG_QUIESCED = 24,
	QUEUE_FLAG_PCI_P2PDMA = 25,
	QUEUE_FLAG_ZONE_RESETALL = 26,
	QUEUE_FLAG_RQ_ALLOC_TIME = 27,
	QUEUE_FLAG_HCTX_ACTIVE = 28,
	QUEUE_FLAG_NOWAIT = 29,
};

// Entry flags of blk_queue_enter.
#define BLK_MQ_REQ_NOWAIT (1U << 0)
#define BLK_MQ_REQ_PM (1U << 2)

struct bsg_ops;

// A queue's character device for SCSI commands and transport requests
// (class_dev null while unregistered).
struct bsg_class_device {
	struct device *class_dev;
	int minor;
	struct request_queue *queue;
	const struct bsg_ops *ops;
};

struct blkcg_gq;
struct throtl_data;

struct request_queue {
	struct request *last_merge;
	struct elevator_queue *elevator;
	struct percpu_ref q_usage_counter;
	struct blk_queue_stats *stats;
	struct rq_qos *rq_qos;
	const struct blk_mq_ops *mq_ops;
	unsigned int queue_depth;
	struct blk_mq_hw_ctx **queue_hw_ctx;
	unsigned int nr_hw_queues;
	struct backing_dev_info *backing_dev_info;
	void *queuedata;
	unsigned long queue_flags;
	atomic_t pm_only;
	int id;
	gfp_t bounce_gfp;
	spinlock_t queue_lock;
	struct kobject kobj;
	unsigned long nr_requests;
	unsigned int dma_pad_mask;
	unsigned int dma_alignment;
	unsigned int rq_timeout;
	struct timer_list timeout;
	struct work_struct timeout_work;
	atomic_t nr_active_requests_shared_sbitmap;
	struct queue_limits limits;
	unsigned int required_elevator_features;
	int node;
	struct mutex debugfs_mutex;
	struct mutex sysfs_lock;
	struct mutex sysfs_dir_lock;
	int mq_freeze_depth;
	struct wait_queue_head mq_freeze_wq;
	struct mutex mq_freeze_lock;
	struct blk_mq_tag_set *tag_set;
	struct list_head tag_set_list;
	// The I/O contexts' records of this queue's scheduler.
	struct list_head icq_list;
	// The software contexts, one per possible processor.
	struct blk_mq_ctx *queue_ctx;
	// Pass-through settings: the default timeout in ticks (0: not set)
	// and the reserved size the compatibility queries report.
	unsigned int sg_timeout;
	unsigned int sg_reserved_size;
	// The queue's bsg node, when it has one.
	struct bsg_class_device bsg_dev;
	// -1: classic polling; 0: hybrid, adaptive sleep; > 0: hybrid, this
	// many nanoseconds.
	int poll_nsec;
	struct blk_stat_callback *poll_cb;
	struct blk_rq_stat poll_stat[BLK_MQ_POLL_STATS_BKTS];
	// unused_hctx_lock guards unused_hctx_list.
	struct list_head unused_hctx_list;
	spinlock_t unused_hctx_lock;
	// requeue_lock guards requeue_list.
	struct list_head requeue_list;
	spinlock_t requeue_lock;
	struct delayed_work requeue_work;
	struct bio_set bio_split;
	struct dentry *debugfs_dir;
	// The block I/O trace, published for the recording hooks; changed
	// under debugfs_mutex.
	struct blk_trace *blk_trace;
	struct dentry *sched_debugfs_dir;
	struct dentry *rqos_debugfs_dir;
	size_t cmd_size;
	// The "mq" directory (the software contexts' record's).
	struct kobject *mq_kobj;
	bool mq_sysfs_init_done;
	u64 write_hints[5];
	struct blk_integrity integrity;
	// Control groups: the policies active here, the root cgroup's group
	// and every group of the queue (newest first); the io.max state.
	unsigned long blkcg_pols;
	struct blkcg_gq *root_blkg;
	struct list_head blkg_list;
	struct throtl_data *td;
};

// Requests a task holds back to submit them together, and callbacks run
// when it lets them go.
struct blk_plug {
	struct list_head mq_list;
	struct list_head cb_list;
	unsigned short rq_count;
	bool multiple_queues;
	bool nowait;
};

struct blk_plug_cb;
typedef void (*blk_plug_cb_fn)(struct blk_plug_cb *cb, bool from_schedule);
struct blk_plug_cb {
	struct list_head list;
	blk_plug_cb_fn callback;
	void *data;
};

// File-mode bits of block device files: opened with O_NDELAY, access mode
// 3 (ioctls that need write access allowed), buffered reads that may go
// asynchronous.
#define FMODE_NDELAY 0x40U
#define FMODE_WRITE_IOCTL 0x100U
#define FMODE_BUF_RASYNC 0x40000000U

// Congestion directions (asynchronous: writes, synchronous: reads).
#define BLK_RW_ASYNC 0
#define BLK_RW_SYNC 1

__BEGIN_DECLS
// Holds the current task's requests back until the plug is finished (or
// the task sleeps), so that neighbours merge.
void blk_start_plug(struct blk_plug *plug);
void blk_finish_plug(struct blk_plug *plug);
// Runs the plug's callbacks, then submits the requests it holds;
// from_schedule when the task is about to sleep.
void blk_flush_plug_list(struct blk_plug *plug, bool from_schedule);
// The plug callback of (unplug, data) of the active plug, added zeroed
// with size bytes when missing; NULL without a plug or memory.
struct blk_plug_cb *blk_check_plugged(blk_plug_cb_fn unplug, void *data, int size);
void blk_io_schedule(void);
// Wakes the task waiting for a synchronous bio (itself, when it polled).
void blk_wake_io_task(struct task_struct *waiter);

// Submission: checks, partition remapping and dispatch; a bio that fails
// a check is completed with its status, never returned as an error.
blk_qc_t submit_bio(struct bio *bio);
blk_qc_t submit_bio_noacct(struct bio *bio);
// The multi-queue layer's entry (it leaves the queue itself).
blk_qc_t blk_mq_submit_bio(struct bio *bio);

// The queue object.
struct request_queue *blk_alloc_queue(int node_id);
bool blk_get_queue(struct request_queue *q);
void blk_put_queue(struct request_queue *q);
void blk_set_queue_dying(struct request_queue *q);
void blk_cleanup_queue(struct request_queue *q);
void blk_sync_queue(struct request_queue *q);
void blk_set_pm_only(struct request_queue *q);
void blk_clear_pm_only(struct request_queue *q);
int blk_queue_enter(struct request_queue *q, unsigned int flags);
void blk_queue_exit(struct request_queue *q);
void blk_queue_flag_set(unsigned int flag, struct request_queue *q);
void blk_queue_flag_clear(unsigned int flag, struct request_queue *q);
bool blk_queue_flag_test_and_set(unsigned int flag, struct request_queue *q);
int blk_status_to_errno(blk_status_t status);
blk_status_t errno_to_blk_status(int errno_);
const char *blk_op_str(unsigned int op);
bool kblockd_schedule_work(struct work_struct *work);
bool kblockd_mod_delayed_work_on(int cpu, struct delayed_work *dwork, unsigned long delay);
int blk_dev_init(void);
extern struct workqueue_struct *kblockd_workqueue;
extern struct kmem_cache *blk_requestq_cachep;
extern struct dentry *blk_debugfs_root;

// Freezing: freezes nest, each needs its unfreeze.
void blk_freeze_queue_start(struct request_queue *q);
void blk_freeze_queue(struct request_queue *q);
void blk_mq_freeze_queue(struct request_queue *q);
void blk_mq_freeze_queue_wait(struct request_queue *q);
// The ticks left (at least 1) once drained, 0 on time-out.
long blk_mq_freeze_queue_wait_timeout(struct request_queue *q, unsigned long timeout);
void blk_mq_unfreeze_queue(struct request_queue *q);

// I/O statistics of bio-based drivers: a start tick for the end call.
unsigned long disk_start_io_acct(struct gendisk *disk, unsigned int sectors, unsigned int op);
void disk_end_io_acct(struct gendisk *disk, unsigned int op, unsigned long start_time);
unsigned long part_start_io_acct(struct gendisk *disk, struct hd_struct **part, struct bio *bio);
void part_end_io_acct(struct hd_struct *part, struct bio *bio, unsigned long start_time);
// The partition holding a sector (the whole disk when none does).
struct hd_struct *disk_map_sector_rcu(struct gendisk *disk, sector_t sector);

// Queue limits: setters never fail; they clamp, log or warn.
extern unsigned long blk_max_low_pfn;
extern unsigned long blk_max_pfn;
int blk_settings_init(void);
void blk_set_default_limits(struct queue_limits *lim);
void blk_set_stacking_limits(struct queue_limits *lim);
void blk_queue_rq_timeout(struct request_queue *q, unsigned int timeout);
void blk_queue_bounce_limit(struct request_queue *q, u64 max_addr);
void blk_queue_max_hw_sectors(struct request_queue *q, unsigned int max_hw_sectors);
void blk_queue_chunk_sectors(struct request_queue *q, unsigned int chunk_sectors);
void blk_queue_max_discard_sectors(struct request_queue *q, unsigned int max_discard_sectors);
void blk_queue_max_write_same_sectors(struct request_queue *q, unsigned int max_write_same_sectors);
void blk_queue_max_write_zeroes_sectors(struct request_queue *q, unsigned int max_write_zeroes_sectors);
void blk_queue_max_zone_append_sectors(struct request_queue *q, unsigned int max_zone_append_sectors);
void blk_queue_max_segments(struct request_queue *q, unsigned short max_segments);
void blk_queue_max_discard_segments(struct request_queue *q, unsigned short max_segments);
void blk_queue_max_segment_size(struct request_queue *q, unsigned int max_size);
void blk_queue_logical_block_size(struct request_queue *q, unsigned int size);
void blk_queue_physical_block_size(struct request_queue *q, unsigned int size);
void blk_queue_alignment_offset(struct request_queue *q, unsigned int offset);
void blk_limits_io_min(struct queue_limits *limits, unsigned int min);
void blk_queue_io_min(struct request_queue *q, unsigned int min);
void blk_limits_io_opt(struct queue_limits *limits, unsigned int opt);
void blk_queue_io_opt(struct request_queue *q, unsigned int opt);
void blk_queue_update_readahead(struct request_queue *q);
void blk_queue_segment_boundary(struct request_queue *q, unsigned long mask);
void blk_queue_virt_boundary(struct request_queue *q, unsigned long mask);
void blk_queue_dma_alignment(struct request_queue *q, int mask);
void blk_queue_update_dma_alignment(struct request_queue *q, int mask);
void blk_queue_update_dma_pad(struct request_queue *q, unsigned int mask);
void blk_queue_required_elevator_features(struct request_queue *q, unsigned int features);
void blk_set_queue_depth(struct request_queue *q, unsigned int depth);
void blk_queue_write_cache(struct request_queue *q, bool wc, bool fua);
void blk_queue_zone_write_granularity(struct request_queue *q, unsigned int size);
void blk_queue_set_zoned(struct gendisk *disk, enum blk_zoned_model model);
int blk_stack_limits(struct queue_limits *t, struct queue_limits *b, sector_t start);
void disk_stack_limits(struct gendisk *disk, struct block_device *bdev, sector_t offset);

// The disk layer's part the block layer uses.
struct hd_struct *__disk_get_part(struct gendisk *disk, int partno);
char *disk_name(struct gendisk *hd, int partno, char *buf);
const char *bdevname(struct block_device *bdev, char *buf);
int genhd_device_init(void);
// Flushes the device's volatile write cache; 0 or an errno.
int blkdev_issue_flush(struct block_device *bdev);
__END_DECLS

inline bool blk_queue_flag(const struct request_queue *q, unsigned int flag)
{
	return (q->queue_flags >> flag) & 1;
}

inline sector_t get_capacity(const struct gendisk *disk)
{
	return disk->part0.nr_sects;
}

inline void set_capacity(struct gendisk *disk, sector_t size)
{
	disk->part0.nr_sects = size;
}

// Points a bio at a block device (a partition's sectors are remapped at
// submission); a bio moving to another disk is throttled afresh.
inline void bio_set_dev(struct bio *bio, struct block_device *bdev)
{
	if (bio->bi_disk != bdev->bd_disk)
		bio_clear_flag(bio, BIO_THROTTLED);
	bio->bi_disk = bdev->bd_disk;
	bio->bi_partno = bdev->bd_partno;
	bio_associate_blkg(bio);
}

inline struct request_queue *bdev_get_queue(struct block_device *bdev)
{
	return bdev->bd_disk->queue;
}

#define blk_needs_flush_plug(tsk) \
	((tsk)->plug && (!list_empty(&(tsk)->plug->mq_list) || !list_empty(&(tsk)->plug->cb_list)))

__BEGIN_DECLS
// What the swap code reads of a device: a non-rotational queue, pages that
// must stay stable during writeback, synchronous page I/O, discard, and the
// memory node its disk was allocated on (-1: none).
bool bdev_nonrot(struct block_device *bdev);
bool bdev_stable_writes(struct block_device *bdev);
bool bdev_synchronous(struct block_device *bdev);
bool bdev_discard_supported(struct block_device *bdev);
int bdev_node_id(struct block_device *bdev);
int blkdev_issue_discard(struct block_device *bdev, u64 sector, u64 nr_sects, gfp_t gfp, unsigned long flags);
void bdev_swap_slot_free_notify(struct block_device *bdev, unsigned long offset);
// Block device objects (fs/block_dev.cpp): look-up by number, references,
// the links of device nodes, claims, open and close.
struct block_device *bdget(dev_t dev);
struct block_device *bdgrab(struct block_device *bdev);
void bdput(struct block_device *bdev);
struct block_device *I_BDEV(struct inode *inode);
struct block_device *bd_acquire(struct inode *inode);
void bd_forget(struct inode *inode);
// Makes the object of a removed device's number stale: opens of it fail,
// the next look-up makes a new one.
void bdev_unhash_inode(dev_t dev);
int bd_prepare_to_claim(struct block_device *bdev, struct block_device *whole, void *holder);
void bd_abort_claiming(struct block_device *bdev, struct block_device *whole, void *holder);
int blkdev_get(struct block_device *bdev, unsigned mode, void *holder);
struct block_device *blkdev_get_by_dev(dev_t dev, unsigned mode, void *holder);
struct block_device *blkdev_get_by_path(const char *path, unsigned mode, void *holder);
struct block_device *lookup_bdev(const char *path);
void blkdev_put(struct block_device *bdev, unsigned mode);
void bd_set_nr_sectors(struct block_device *bdev, sector_t sectors);
unsigned bdev_logical_block_size(struct block_device *bdev);
void check_disk_size_change(struct gendisk *disk, struct block_device *bdev, bool verbose);
int bdev_disk_changed(struct block_device *bdev, bool invalidate);
int sync_blockdev(struct block_device *bdev);
int __sync_blockdev(struct block_device *bdev, int wait);
void kill_bdev(struct block_device *bdev);
void invalidate_bdev(struct block_device *bdev);
int __invalidate_device(struct block_device *bdev, bool kill_dirty);
void bdev_cache_init(void);
extern struct super_block *blockdev_superblock;
// The page-cache operations of block devices' inodes.
extern const struct address_space_operations def_blk_aops;
// Buffer heads' per-CPU look-up caches and a mapping's associated buffers.
void invalidate_bh_lrus(void);
void invalidate_inode_buffers(struct inode *inode);

// The disk registry (device numbers to disks) and what an open asks of a
// disk.
void device_add_disk(struct device *parent, struct gendisk *disk, const struct attribute_group **groups);
void del_gendisk(struct gendisk *disk);
struct gendisk *get_gendisk(dev_t dev, int *partno);
struct gendisk *get_disk_and_module(struct gendisk *disk);
void put_disk_and_module(struct gendisk *disk);
struct block_device *bdget_disk(struct gendisk *disk, int partno);
struct hd_struct *disk_get_part(struct gendisk *disk, int partno);
void disk_put_part(struct hd_struct *part);
int bdev_read_only(struct block_device *bdev);
void disk_block_events(struct gendisk *disk);
void disk_unblock_events(struct gendisk *disk);
void disk_flush_events(struct gendisk *disk, unsigned int mask);
// Whether the medium changed (pending change and eject requests are
// consumed); a change drops the cached data and asks for a rescan.
bool bdev_check_media_change(struct block_device *bdev);
int blk_drop_partitions(struct block_device *bdev);
int blk_add_partitions(struct gendisk *disk, struct block_device *bdev);
// Block device services (fs/block_dev.cpp): the soft block size, sizes,
// syncs, cache ranges and walks over every device.
unsigned block_size(struct block_device *bdev);
int set_blocksize(struct block_device *bdev, int size);
int sb_set_blocksize(struct super_block *sb, int size);
int sb_min_blocksize(struct super_block *sb, int size);
void revalidate_disk_size(struct gendisk *disk, bool verbose);
int fsync_bdev(struct block_device *bdev);
int truncate_bdev_range(struct block_device *bdev, unsigned mode, loff_t lstart, loff_t lend);
// The block device file's direct I/O bio set (start-up; again is a no-op).
int blkdev_init(void);
// Range commands over 512-byte sectors of a device (block/blk-lib.cpp).
// Discard (SECURE: secure erase) and write-same; zeroing, where NOUNMAP
// keeps the blocks allocated and NOFALLBACK forbids writing zero pages
// when the device cannot zero by itself (-EOPNOTSUPP).  The plain forms
// wait; the double-underscore forms chain their bios onto *biop and hand
// the last back unsubmitted.
#define BLKLIB_DISCARD_SECURE (1U << 0)
#define BLKLIB_ZERO_NOUNMAP (1U << 0)
#define BLKLIB_ZERO_NOFALLBACK (1U << 1)
#define BLKDEV_ZERO_NOUNMAP BLKLIB_ZERO_NOUNMAP
#define BLKDEV_ZERO_NOFALLBACK BLKLIB_ZERO_NOFALLBACK
int blkdev_issue_zeroout(struct block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp, unsigned flags);
// The ioctls of block devices (block/ioctl.cpp): the generic ones and,
// for any other, the driver's.
int blkdev_ioctl(struct block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg);
int __blkdev_driver_ioctl(struct block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg);
// The block-trace commands.
int blk_trace_ioctl(struct block_device *bdev, unsigned cmd, user_ptr<char> arg);
int __blkdev_issue_zeroout(struct block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp, struct bio **biop,
			   unsigned flags);
int __blkdev_issue_discard(struct block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp, int flags,
			   struct bio **biop);
int blkdev_issue_write_same(struct block_device *bdev, sector_t sector, sector_t nr_sects, gfp_t gfp,
			    struct page *page);
void iterate_bdevs(void (*func)(struct block_device *, void *), void *arg);
long nr_blockdev_pages(void);
// Freezing the file system above a device: the superblock frozen, null
// when none is mounted, or an error pointer; each freeze needs its thaw.
struct super_block *freeze_bdev(struct block_device *bdev);
int thaw_bdev(struct block_device *bdev, struct super_block *sb);
// A stacked disk built on a claimed device: the sysfs "holders" and
// "slaves" links, counted per disk.
int bd_link_disk_holder(struct block_device *bdev, struct gendisk *disk);
void bd_unlink_disk_holder(struct block_device *bdev, struct gendisk *disk);
// One synchronous page transfer through the driver's rw_page.
int bdev_read_page(struct block_device *bdev, sector_t sector, struct page *page);
int bdev_write_page(struct block_device *bdev, sector_t sector, struct page *page, struct writeback_control *wbc);
__END_DECLS
