// I/O schedulers ("elevators"): the type a scheduler module registers,
// the hooks the block layer calls, the per-queue record of the attached
// one, and the helpers schedulers share (a hash of requests by end
// sector, sector-ordered trees, the merge entry points).
#pragma once

#include <ovrin/compiler.h>
#include <ovrin/kobject.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rbtree.h>
#include <ovrin/sysfs.h>
#include <ovrin/types.h>

struct bio;
struct blk_mq_alloc_data;
struct blk_mq_hw_ctx;
struct elevator_queue;
struct elevator_type;
struct io_cq;
struct kmem_cache;
struct module;
struct request;
struct request_queue;

struct elevator_mq_ops {
	int (*init_sched)(struct request_queue *q, struct elevator_type *e);
	void (*exit_sched)(struct elevator_queue *e);
	int (*init_hctx)(struct blk_mq_hw_ctx *hctx, unsigned int index);
	void (*exit_hctx)(struct blk_mq_hw_ctx *hctx, unsigned int index);
	void (*depth_updated)(struct blk_mq_hw_ctx *hctx);
	bool (*allow_merge)(struct request_queue *q, struct request *rq, struct bio *bio);
	bool (*bio_merge)(struct request_queue *q, struct bio *bio, unsigned int nr_segs);
	int (*request_merge)(struct request_queue *q, struct request **rq, struct bio *bio);
	void (*request_merged)(struct request_queue *q, struct request *rq, int kind);
	void (*requests_merged)(struct request_queue *q, struct request *rq, struct request *next);
	void (*limit_depth)(unsigned int op, struct blk_mq_alloc_data *data);
	void (*prepare_request)(struct request *rq);
	void (*finish_request)(struct request *rq);
	void (*insert_requests)(struct blk_mq_hw_ctx *hctx, struct list_head *list, bool at_head);
	struct request *(*dispatch_request)(struct blk_mq_hw_ctx *hctx);
	bool (*has_work)(struct blk_mq_hw_ctx *hctx);
	void (*completed_request)(struct request *rq, u64 now);
	void (*requeue_request)(struct request *rq);
	struct request *(*former_request)(struct request_queue *q, struct request *rq);
	struct request *(*next_request)(struct request_queue *q, struct request *rq);
	void (*init_icq)(struct io_cq *icq);
	void (*exit_icq)(struct io_cq *icq);
};

// A scheduler's sysfs attribute (in its "iosched" directory).
struct elv_fs_entry {
	struct attribute attr;
	ssize_t (*show)(struct elevator_queue *e, char *page);
	ssize_t (*store)(struct elevator_queue *e, const char *page, size_t count);
};

#define ELV_NAME_MAX 16
#define ELV_ICQ_CACHE_NAME_MAX 22

struct elevator_type {
	struct kmem_cache *icq_cache;
	struct elevator_mq_ops ops;
	size_t icq_size;
	size_t icq_align;
	struct elv_fs_entry *elevator_attrs;
	const char *elevator_name;
	const char *elevator_alias;
	unsigned int elevator_features;
	struct module *elevator_owner;
	const void *queue_debugfs_attrs;
	const void *hctx_debugfs_attrs;
	char icq_cache_name[ELV_ICQ_CACHE_NAME_MAX];
	struct list_head list;
};

#define ELV_HASH_BITS 6

struct elevator_queue {
	struct elevator_type *type;
	void *elevator_data;
	struct kobject kobj;
	struct mutex sysfs_lock;
	unsigned int registered : 1;
	struct hlist_head hash[1 << ELV_HASH_BITS];
};

#define rq_end_sector(rq) (blk_rq_pos(rq) + blk_rq_sectors(rq))
#define rb_entry_rq(node) rb_entry((node), struct request, rb_node)

__BEGIN_DECLS
// Registration, by scheduler modules: 0, -EINVAL (icq record too small
// or badly aligned), -ENOMEM or -EBUSY (the name is taken).
int elv_register(struct elevator_type *e);
void elv_unregister(struct elevator_type *e);
struct elevator_queue *elevator_alloc(struct request_queue *q, struct elevator_type *e);

// A queue's scheduler: the default at set-up, the "iosched" directory,
// switching (the queue frozen and quiesced by the caller, or by
// elevator_switch), teardown.
void elevator_init_mq(struct request_queue *q);
int elv_register_queue(struct request_queue *q, bool uevent);
void elv_unregister_queue(struct request_queue *q);
int elevator_switch_mq(struct request_queue *q, struct elevator_type *new_e);
int elevator_switch(struct request_queue *q, struct elevator_type *new_e);
void __elevator_exit(struct request_queue *q, struct elevator_queue *e);
bool elv_support_iosched(struct request_queue *q);

// The queue's "scheduler" file.
ssize_t elv_iosched_show(struct request_queue *q, char *page);
ssize_t elv_iosched_store(struct request_queue *q, const char *buf, size_t count);

// Merging through the scheduler.
int elv_merge(struct request_queue *q, struct request **req, struct bio *bio);
bool elv_attempt_insert_merge(struct request_queue *q, struct request *rq);
void elv_merged_request(struct request_queue *q, struct request *rq, int type);
void elv_merge_requests(struct request_queue *q, struct request *rq, struct request *next);
struct request *elv_latter_request(struct request_queue *q, struct request *rq);
struct request *elv_former_request(struct request_queue *q, struct request *rq);
bool elv_bio_merge_ok(struct request *rq, struct bio *bio);

// A scheduler's bio merge: into the request elv_merge finds; a request
// that merged away in turn is handed back for the scheduler to free.
bool blk_mq_sched_try_merge(struct request_queue *q, struct bio *bio, unsigned int nr_segs,
			    struct request **merged_request);

// The request hash (by end sector) and the sector-ordered trees.
void elv_rqhash_add(struct request_queue *q, struct request *rq);
void elv_rqhash_del(struct request_queue *q, struct request *rq);
void elv_rqhash_reposition(struct request_queue *q, struct request *rq);
struct request *elv_rqhash_find(struct request_queue *q, sector_t offset);
void elv_rb_add(struct rb_root *root, struct request *rq);
void elv_rb_del(struct rb_root *root, struct request *rq);
struct request *elv_rb_find(struct rb_root *root, sector_t sector);
struct request *elv_rb_former_request(struct request_queue *q, struct request *rq);
struct request *elv_rb_latter_request(struct request_queue *q, struct request *rq);
__END_DECLS
