// Block control groups: one blkg per pair of a cgroup and a request queue
// that has seen its I/O, the policies (io.max, io.cost) that hang their
// per-group and per-cgroup data on them, their statistics, the punting of
// bios to a per-group worker and the delay a task over budget sleeps on
// its way back to user space.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/bio.h>
#include <ovrin/cgroup_subsys.h>
#include <ovrin/gfp.h>
#include <ovrin/list.h>
#include <ovrin/percpu-refcount.h>
#include <ovrin/radix-tree.h>
#include <ovrin/rcupdate.h>
#include <ovrin/spinlock.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

struct gendisk;
struct request_queue;
struct seq_file;

#define BLKCG_MAX_POLS 5
// The return-to-user delay of a group whose users add it is capped.
#define BLKCG_MAX_DELAY_NS (250ULL * 1000 * 1000)

enum blkg_iostat_type {
	BLKG_IOSTAT_READ,
	BLKG_IOSTAT_WRITE,
	BLKG_IOSTAT_DISCARD,
	BLKG_IOSTAT_NR,
};

enum blkg_rwstat_type {
	BLKG_RWSTAT_READ,
	BLKG_RWSTAT_WRITE,
	BLKG_RWSTAT_SYNC,
	BLKG_RWSTAT_ASYNC,
	BLKG_RWSTAT_DISCARD,
	BLKG_RWSTAT_NR,
	BLKG_RWSTAT_TOTAL = BLKG_RWSTAT_NR,
};

struct blkg_iostat {
	u64 bytes[BLKG_IOSTAT_NR];
	u64 ios[BLKG_IOSTAT_NR];
};

struct blkg_iostat_set {
	unsigned int sync;
	struct blkg_iostat cur;
	struct blkg_iostat last;
};

// A policy's statistics record: what this group counted, and what its
// removed children handed over.
struct blkg_rwstat {
	s64 cpu_cnt[BLKG_RWSTAT_NR];
	atomic64_t aux_cnt[BLKG_RWSTAT_NR];
};

struct blkg_rwstat_sample {
	u64 cnt[BLKG_RWSTAT_NR];
};

struct blkcg_policy_data;

struct blkcg {
	struct cgroup_subsys_state css;
	spinlock_t lock;
	// 1 while online, plus one per online child.
	refcount_t online_pin;
	struct radix_tree_root blkg_tree;
	struct blkcg_gq *blkg_hint;
	struct hlist_head blkg_list;
	struct blkcg_policy_data *cpd[BLKCG_MAX_POLS];
	struct list_head all_blkcgs_node;
};

struct blkg_policy_data {
	struct blkcg_gq *blkg;
	int plid;
	bool online;
};

struct blkcg_policy_data {
	struct blkcg *blkcg;
	int plid;
};

struct blkcg_gq {
	struct request_queue *q;
	struct list_head q_node;
	struct hlist_node blkcg_node;
	struct blkcg *blkcg;
	struct blkcg_gq *parent;
	struct percpu_ref refcnt;
	bool online;
	struct blkg_iostat_set iostat_cpu;
	struct blkg_iostat_set iostat;
	struct blkg_policy_data *pd[BLKCG_MAX_POLS];
	spinlock_t async_bio_lock;
	struct bio_list async_bios;
	struct work_struct async_bio_work;
	atomic_t use_delay;
	atomic64_t delay_nsec;
	atomic64_t delay_start;
	u64 last_delay;
	int last_use;
	struct callback_head callback_head;
};

typedef struct blkcg_policy_data *(blkcg_pol_alloc_cpd_fn)(gfp_t gfp);
typedef void(blkcg_pol_init_cpd_fn)(struct blkcg_policy_data *cpd);
typedef void(blkcg_pol_free_cpd_fn)(struct blkcg_policy_data *cpd);
typedef void(blkcg_pol_bind_cpd_fn)(struct blkcg_policy_data *cpd);
typedef struct blkg_policy_data *(blkcg_pol_alloc_pd_fn)(gfp_t gfp, struct request_queue *q, struct blkcg *blkcg);
typedef void(blkcg_pol_init_pd_fn)(struct blkg_policy_data *pd);
typedef void(blkcg_pol_online_pd_fn)(struct blkg_policy_data *pd);
typedef void(blkcg_pol_offline_pd_fn)(struct blkg_policy_data *pd);
typedef void(blkcg_pol_free_pd_fn)(struct blkg_policy_data *pd);
typedef void(blkcg_pol_reset_pd_stats_fn)(struct blkg_policy_data *pd);
typedef size_t(blkcg_pol_stat_pd_fn)(struct blkg_policy_data *pd, char *buf, size_t size);

struct blkcg_policy {
	int plid;
	const struct cftype *dfl_cftypes;
	const struct cftype *legacy_cftypes;
	blkcg_pol_alloc_cpd_fn *cpd_alloc_fn;
	blkcg_pol_init_cpd_fn *cpd_init_fn;
	blkcg_pol_free_cpd_fn *cpd_free_fn;
	blkcg_pol_bind_cpd_fn *cpd_bind_fn;
	blkcg_pol_alloc_pd_fn *pd_alloc_fn;
	blkcg_pol_init_pd_fn *pd_init_fn;
	blkcg_pol_online_pd_fn *pd_online_fn;
	blkcg_pol_offline_pd_fn *pd_offline_fn;
	blkcg_pol_free_pd_fn *pd_free_fn;
	blkcg_pol_reset_pd_stats_fn *pd_reset_stats_fn;
	blkcg_pol_stat_pd_fn *pd_stat_fn;
};

struct blkg_conf_ctx {
	struct gendisk *disk;
	struct blkcg_gq *blkg;
	char *body;
};

__BEGIN_DECLS
extern struct blkcg blkcg_root;
extern struct cgroup_subsys_state *const blkcg_root_css;
extern bool blkcg_debug_stats;
extern struct workqueue_struct *blkcg_punt_bio_wq;

// Lookup and creation (RCU or the queue lock for the lookup; the queue
// lock for creation).
struct blkcg_gq *__blkg_lookup(struct blkcg *blkcg, struct request_queue *q, bool update_hint);
struct blkcg_gq *blkg_lookup_slowpath(struct blkcg *blkcg, struct request_queue *q, bool update_hint);
struct blkcg_gq *blkg_alloc(struct blkcg *blkcg, struct request_queue *q, gfp_t gfp);
void blkg_free(struct blkcg_gq *blkg);

// Policies.
int blkcg_policy_register(struct blkcg_policy *pol);
void blkcg_policy_unregister(struct blkcg_policy *pol);
int blkcg_activate_policy(struct request_queue *q, const struct blkcg_policy *pol);
void blkcg_deactivate_policy(struct request_queue *q, const struct blkcg_policy *pol);
bool blkcg_policy_enabled(struct request_queue *q, const struct blkcg_policy *pol);

// Per-device configuration lines of the policies' files.
int blkg_conf_prep(struct blkcg *blkcg, const struct blkcg_policy *pol, char *input, struct blkg_conf_ctx *ctx);
void blkg_conf_finish(struct blkg_conf_ctx *ctx);
struct gendisk *blkcg_conf_get_disk(char **inputp);
void blkcg_print_blkgs(struct seq_file *sf, struct blkcg *blkcg,
		       u64 (*prfill)(struct seq_file *, struct blkg_policy_data *, int), const struct blkcg_policy *pol,
		       int data, bool show_total);
const char *blkg_dev_name(struct blkcg_gq *blkg);

// Start-up: the punt workqueue; the throttle's workqueue and policy.
int blkcg_init(void);
int throtl_init(void);

// Queues.
int blkcg_init_queue(struct request_queue *q);
void blkcg_exit_queue(struct request_queue *q);

// Statistics, punting and the delay.
void blk_cgroup_bio_start(struct bio *bio);
bool __blkcg_punt_bio_submit(struct bio *bio);
u64 __blkg_prfill_u64(struct seq_file *sf, struct blkg_policy_data *pd, u64 v);
int blkg_rwstat_init(struct blkg_rwstat *rwstat, gfp_t gfp);
void blkg_rwstat_exit(struct blkg_rwstat *rwstat);
u64 __blkg_prfill_rwstat(struct seq_file *sf, struct blkg_policy_data *pd, const struct blkg_rwstat_sample *rwstat);
u64 blkg_prfill_rwstat(struct seq_file *sf, struct blkg_policy_data *pd, int off);
void blkg_rwstat_recursive_sum(struct blkcg_gq *blkg, const struct blkcg_policy *pol, int off,
			       struct blkg_rwstat_sample *sum);
void blkcg_add_delay(struct blkcg_gq *blkg, u64 now, u64 delta);
void blkcg_schedule_throttle(struct request_queue *q, bool use_memdelay);
void blkcg_rstat_flush(struct cgroup_subsys_state *css, int cpu);
int blkcg_print_stat(struct seq_file *sf, void *v);
int blkcg_reset_stats(struct cgroup_subsys_state *css, const struct cftype *cftype, u64 val);
// The group's punt worker.
void blkg_async_bio_workfn(struct work_struct *work);
__END_DECLS

inline struct blkcg *css_to_blkcg(struct cgroup_subsys_state *css)
{
	return css ? container_of(css, struct blkcg, css) : nullptr;
}

inline struct blkcg *blkcg_parent(struct blkcg *blkcg)
{
	return css_to_blkcg(blkcg->css.parent);
}

inline struct blkg_policy_data *blkg_to_pd(struct blkcg_gq *blkg, const struct blkcg_policy *pol)
{
	return blkg ? blkg->pd[pol->plid] : nullptr;
}

inline struct blkcg_gq *pd_to_blkg(struct blkg_policy_data *pd)
{
	return pd ? pd->blkg : nullptr;
}

inline struct blkcg_policy_data *blkcg_to_cpd(struct blkcg *blkcg, const struct blkcg_policy *pol)
{
	return blkcg ? blkcg->cpd[pol->plid] : nullptr;
}

inline void blkg_get(struct blkcg_gq *blkg)
{
	percpu_ref_get(&blkg->refcnt);
}

inline bool blkg_tryget(struct blkcg_gq *blkg)
{
	return blkg && percpu_ref_tryget(&blkg->refcnt);
}

inline void blkg_put(struct blkcg_gq *blkg)
{
	percpu_ref_put(&blkg->refcnt);
}

inline void blkg_rwstat_add(struct blkg_rwstat *rwstat, unsigned int op, u64 val)
{
	if ((op & REQ_OP_MASK) == REQ_OP_DISCARD)
		rwstat->cpu_cnt[BLKG_RWSTAT_DISCARD] += s64(val);
	else if (op & 1)
		rwstat->cpu_cnt[BLKG_RWSTAT_WRITE] += s64(val);
	else
		rwstat->cpu_cnt[BLKG_RWSTAT_READ] += s64(val);
	if (!(op & 1) || (op & (REQ_SYNC | REQ_FUA | REQ_PREFLUSH)))
		rwstat->cpu_cnt[BLKG_RWSTAT_SYNC] += s64(val);
	else
		rwstat->cpu_cnt[BLKG_RWSTAT_ASYNC] += s64(val);
}

// A bio flagged for punting goes to its group's worker when it is not
// the root's.
inline bool blkcg_punt_bio_submit(struct bio *bio)
{
	if (bio->bi_opf & REQ_CGROUP_PUNT)
		return __blkcg_punt_bio_submit(bio);
	return false;
}
