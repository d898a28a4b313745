// The io.max throttle's records, shared between its groups and limits
// (blk-throttle.cpp) and its dispatch engine (blk-throttle-dispatch.cpp).
#pragma once

#include "blk.h"

#include <ovrin/blk-cgroup.h>
#include <ovrin/blktrace.h>
#include <ovrin/rbtree.h>
#include <ovrin/timer.h>
#include <ovrin/workqueue.h>

enum { LIMIT_LOW, LIMIT_MAX, LIMIT_CNT };

enum tg_state_flags {
	THROTL_TG_PENDING = 1 << 0,
	THROTL_TG_WAS_EMPTY = 1 << 1,
};

// Ticks per slice of every queue: 100 ms.
#define DFL_THROTL_SLICE (HZ / 10)
// One group's turn: this many bios, three quarters of them reads.
#define THROTL_GRP_QUANTUM 8
#define THROTL_QUANTUM 32
#define LATENCY_BUCKET_SIZE 9

struct throtl_grp;

struct throtl_qnode {
	struct list_head node;
	struct bio_list bios;
	struct throtl_grp *tg;
};

struct throtl_service_queue {
	struct throtl_service_queue *parent_sq;
	struct list_head queued[2];
	unsigned int nr_queued[2];
	struct rb_root_cached pending_tree;
	unsigned int nr_pending;
	unsigned long first_pending_disptime;
	struct timer_list pending_timer;
};

struct throtl_grp {
	struct blkg_policy_data pd;
	struct rb_node rb_node;
	struct throtl_data *td;
	struct throtl_service_queue service_queue;
	struct throtl_qnode qnode_on_self[2];
	struct throtl_qnode qnode_on_parent[2];
	unsigned long disptime;
	unsigned int flags;
	bool has_rules[2];
	u64 bps[2][LIMIT_CNT];
	u64 bps_conf[2][LIMIT_CNT];
	unsigned int iops[2][LIMIT_CNT];
	unsigned int iops_conf[2][LIMIT_CNT];
	u64 bytes_disp[2];
	unsigned int io_disp[2];
	unsigned long last_low_overflow_time[2];
	u64 last_bytes_disp[2];
	unsigned int last_io_disp[2];
	unsigned long last_check_time;
	unsigned long latency_target;
	unsigned long latency_target_conf;
	unsigned long slice_start[2];
	unsigned long slice_end[2];
	unsigned long last_finish_time;
	unsigned long checked_last_finish_time;
	unsigned long avg_idletime;
	unsigned long idletime_threshold;
	unsigned long idletime_threshold_conf;
	unsigned int bio_cnt;
	unsigned int bad_bio_cnt;
	unsigned long bio_cnt_reset_time;
	atomic_t io_split_cnt[2];
	atomic_t last_io_split_cnt[2];
	struct blkg_rwstat stat_bytes;
	struct blkg_rwstat stat_ios;
};

struct latency_bucket {
	unsigned long total_latency;
	int samples;
};

struct avg_latency_bucket {
	unsigned long latency;
	bool valid;
};

struct throtl_data {
	struct throtl_service_queue service_queue;
	struct request_queue *queue;
	unsigned int nr_queued[2];
	unsigned int throtl_slice;
	struct work_struct dispatch_work;
	unsigned int limit_index;
	bool limit_valid[LIMIT_CNT];
	unsigned long low_upgrade_time;
	unsigned long low_downgrade_time;
	unsigned int scale;
	struct latency_bucket tmp_buckets[2][LATENCY_BUCKET_SIZE];
	struct avg_latency_bucket avg_buckets[2][LATENCY_BUCKET_SIZE];
	struct latency_bucket *latency_buckets[2];
	unsigned long last_calculate_time;
	unsigned long filtered_latency;
	bool track_bio_latency;
};

__BEGIN_DECLS
extern struct blkcg_policy blkcg_policy_throtl;
extern struct workqueue_struct *kthrotld_workqueue;

// The engine, as the groups' set-up and the limit changes use it.
void throtl_pending_timer_fn(struct timer_list *t);
void blk_throtl_dispatch_work_fn(struct work_struct *work);
void throtl_start_new_slice(struct throtl_grp *tg, bool rw);
void tg_update_disptime(struct throtl_grp *tg);
bool throtl_schedule_next_dispatch(struct throtl_service_queue *sq, bool force);
// The limits in force of a group (the root's are never limited on the
// unified hierarchy).
u64 tg_bps_limit(struct throtl_grp *tg, int rw);
unsigned int tg_iops_limit(struct throtl_grp *tg, int rw);
__END_DECLS

inline struct throtl_grp *pd_to_tg(struct blkg_policy_data *pd)
{
	return pd ? container_of(pd, struct throtl_grp, pd) : nullptr;
}

inline struct throtl_grp *blkg_to_tg(struct blkcg_gq *blkg)
{
	return pd_to_tg(blkg_to_pd(blkg, &blkcg_policy_throtl));
}

inline struct blkcg_gq *tg_to_blkg(struct throtl_grp *tg)
{
	return pd_to_blkg(&tg->pd);
}

// The group a service queue belongs to; null for the top.
inline struct throtl_grp *sq_to_tg(struct throtl_service_queue *sq)
{
	return sq && sq->parent_sq ? container_of(sq, struct throtl_grp, service_queue) : nullptr;
}

inline struct throtl_data *sq_to_td(struct throtl_service_queue *sq)
{
	struct throtl_grp *tg = sq_to_tg(sq);
	return tg ? tg->td : container_of(sq, struct throtl_data, service_queue);
}

// The engine's notes in the queue's block trace, with the group's cgroup,
// or none for the top service queue; a direction as 'R' or 'W'.
inline struct blkcg *sq_blkcg(struct throtl_service_queue *sq)
{
	struct throtl_grp *tg = sq_to_tg(sq);
	return tg ? tg_to_blkg(tg)->blkcg : nullptr;
}
#define throtl_log_tg(tg, fmt, ...) \
	blk_add_cgroup_trace_msg((tg)->td->queue, tg_to_blkg(tg)->blkcg, "throtl " fmt __VA_OPT__(, ) __VA_ARGS__)
#define throtl_log(sq, fmt, ...) \
	blk_add_cgroup_trace_msg(sq_to_td(sq)->queue, sq_blkcg(sq), "throtl " fmt __VA_OPT__(, ) __VA_ARGS__)
#define throtl_rw_char(rw) ((rw) ? 'W' : 'R')
