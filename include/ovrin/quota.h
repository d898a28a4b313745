// Disk quotas: owner ids, the in-memory records of usage and limits with
// their cache, the per-superblock quota state, the formats that keep the
// records in quota files, charging and transfer of usage, and the
// quota-control operations behind quotactl.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/compiler.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rwsem.h>
#include <ovrin/spinlock.h>
#include <ovrin/time64.h>
#include <ovrin/types.h>
#include <uapi/ovrin/quota.h>

struct super_block;
struct inode;
struct iattr;
struct file;
struct module;
struct path;
struct user_namespace;

typedef long long qsize_t;

enum quota_type {
	USRQUOTA_T = USRQUOTA,
	GRPQUOTA_T = GRPQUOTA,
	PRJQUOTA_T = PRJQUOTA,
};

// An owner: a kernel uid, gid or project id by type.
struct kqid {
	u32 id;
	int type;
};

// Usage and limits; space in bytes.
struct mem_dqblk {
	qsize_t dqb_bhardlimit;
	qsize_t dqb_bsoftlimit;
	qsize_t dqb_curspace;
	qsize_t dqb_rsvspace;
	qsize_t dqb_ihardlimit;
	qsize_t dqb_isoftlimit;
	qsize_t dqb_curinodes;
	time64_t dqb_btime;
	time64_t dqb_itime;
};

struct quota_format_type;

#define DQF_ROOT_SQUASH_B 0
#define DQF_SYS_FILE_B 16
#define DQF_INFO_DIRTY_B 17
#define DQF_PRIVATE DQF_INFO_DIRTY_B
#define DQF_INFO_DIRTY (1UL << DQF_INFO_DIRTY_B)

struct mem_dqinfo {
	struct quota_format_type *dqi_format;
	int dqi_fmt_id;
	struct list_head dqi_dirty_list;
	unsigned long dqi_flags;
	unsigned int dqi_bgrace;
	unsigned int dqi_igrace;
	qsize_t dqi_max_spc_limit;
	qsize_t dqi_max_ino_limit;
	void *dqi_priv;
};

// State bits of a record.
#define DQ_FLAG_DIRTY 0
#define DQ_FLAG_SPACE_WARNED 1
#define DQ_FLAG_INODES_WARNED 2
#define DQ_FLAG_NO_LIMITS 3
#define DQ_FLAG_READ 4
#define DQ_FLAG_ACTIVE 5
#define DQ_FLAG_RELEASING 6
#define DQ_LASTSET_B 7

// One owner's record on one file system.  The lists, the hash and the
// count are guarded by dq_list_lock, dq_dqb by dq_dqb_lock; dq_lock
// serialises the record's quota-file I/O.
struct dquot {
	struct hlist_node dq_hash;
	struct list_head dq_inuse;
	struct list_head dq_free;
	struct list_head dq_dirty;
	struct mutex dq_lock;
	spinlock_t dq_dqb_lock;
	atomic_t dq_count;
	struct super_block *dq_sb;
	struct kqid dq_id;
	loff_t dq_off;
	unsigned long dq_flags;
	struct mem_dqblk dq_dqb;
};

// A quota file format's callbacks: 0 or -errno unless said otherwise.
struct quota_format_ops {
	// Non-zero when the type's file is of this format.
	int (*check_quota_file)(struct super_block *sb, int type);
	int (*read_file_info)(struct super_block *sb, int type);
	int (*write_file_info)(struct super_block *sb, int type);
	int (*free_file_info)(struct super_block *sb, int type);
	int (*read_dqblk)(struct dquot *dquot);
	int (*commit_dqblk)(struct dquot *dquot);
	int (*release_dqblk)(struct dquot *dquot);
	int (*get_next_id)(struct super_block *sb, struct kqid *qid);
};

struct quota_format_type {
	int qf_fmt_id;
	const struct quota_format_ops *qf_ops;
	struct module *qf_owner;
	struct quota_format_type *qf_next;
};

// A file system's record callbacks.
struct dquot_operations {
	int (*write_dquot)(struct dquot *dquot);
	struct dquot *(*alloc_dquot)(struct super_block *sb, int type);
	void (*destroy_dquot)(struct dquot *dquot);
	int (*acquire_dquot)(struct dquot *dquot);
	int (*release_dquot)(struct dquot *dquot);
	int (*mark_dirty)(struct dquot *dquot);
	int (*write_info)(struct super_block *sb, int type);
	qsize_t *(*get_reserved_space)(struct inode *inode);
	int (*get_projid)(struct inode *inode, u32 *projid);
	int (*get_inode_usage)(struct inode *inode, qsize_t *usage);
	int (*get_next_id)(struct super_block *sb, struct kqid *qid);
};

// Per-type state bits of quota_info.flags: state s of type t is bit
// s * _DQUOT_STATE_FLAGS + t.
#define _DQUOT_USAGE_ENABLED 0
#define _DQUOT_LIMITS_ENABLED 1
#define _DQUOT_SUSPENDED 2
#define _DQUOT_STATE_FLAGS 3
#define DQUOT_USAGE_ENABLED (1U << (_DQUOT_USAGE_ENABLED * _DQUOT_STATE_FLAGS))
#define DQUOT_LIMITS_ENABLED (1U << (_DQUOT_LIMITS_ENABLED * _DQUOT_STATE_FLAGS))
#define DQUOT_SUSPENDED (1U << (_DQUOT_SUSPENDED * _DQUOT_STATE_FLAGS))
#define DQUOT_STATE_FLAGS (DQUOT_USAGE_ENABLED | DQUOT_LIMITS_ENABLED | DQUOT_SUSPENDED)
#define DQUOT_STATE_LAST (_DQUOT_STATE_FLAGS * MAXQUOTAS)
#define DQUOT_FLAG_SYS_FILE (1U << DQUOT_STATE_LAST)
#define DQUOT_FLAG_NEGATIVE_USAGE (1U << (DQUOT_STATE_LAST + 1))
#define DQUOT_FLAG_NOLIST_DIRTY (1U << (DQUOT_STATE_LAST + 2))

inline unsigned int dquot_state_flag(unsigned int flags, int type)
{
	return flags << type;
}

// A superblock's quota state (its s_dquot).
struct quota_info {
	unsigned int flags;
	struct rw_semaphore dqio_sem;
	struct inode *files[MAXQUOTAS];
	struct mem_dqinfo info[MAXQUOTAS];
	const struct quota_format_ops *ops[MAXQUOTAS];
};

// Space charging flags.
#define QSPACE_WARN 0x1
#define QSPACE_RESERVE 0x2
#define QSPACE_NOFAIL 0x4

// Warning types, as the netlink message carries them.
#define QWARN_NONE QUOTA_NL_NOWARN
#define QWARN_INODE_HARD QUOTA_NL_IHARDWARN
#define QWARN_INODE_SOFT_LONG QUOTA_NL_ISOFTLONGWARN
#define QWARN_INODE_SOFT QUOTA_NL_ISOFTWARN
#define QWARN_SPACE_HARD QUOTA_NL_BHARDWARN
#define QWARN_SPACE_SOFT_LONG QUOTA_NL_BSOFTLONGWARN
#define QWARN_SPACE_SOFT QUOTA_NL_BSOFTWARN
#define QWARN_INODE_HARD_BELOW QUOTA_NL_IHARDBELOW
#define QWARN_INODE_SOFT_BELOW QUOTA_NL_ISOFTBELOW
#define QWARN_SPACE_HARD_BELOW QUOTA_NL_BHARDBELOW
#define QWARN_SPACE_SOFT_BELOW QUOTA_NL_BSOFTBELOW

// A warning collected under the locks and sent after them.
struct dquot_warn {
	struct super_block *w_sb;
	struct kqid w_dq_id;
	short w_type;
};

// Limits exchanged with quota control; space in bytes, times in seconds.
struct qc_dqblk {
	int d_fieldmask;
	u64 d_spc_hardlimit;
	u64 d_spc_softlimit;
	u64 d_ino_hardlimit;
	u64 d_ino_softlimit;
	u64 d_space;
	u64 d_ino_count;
	s64 d_ino_timer;
	s64 d_spc_timer;
	int d_ino_warns;
	int d_spc_warns;
	u64 d_rt_spc_hardlimit;
	u64 d_rt_spc_softlimit;
	u64 d_rt_space;
	s64 d_rt_spc_timer;
	int d_rt_spc_warns;
};

#define QC_FIELD_INO_SOFT 0x1
#define QC_FIELD_INO_HARD 0x2
#define QC_FIELD_SPC_SOFT 0x4
#define QC_FIELD_SPC_HARD 0x8
#define QC_FIELD_RT_SPC_SOFT 0x10
#define QC_FIELD_RT_SPC_HARD 0x20
#define QC_FIELD_LIMITS_MASK 0x3f
#define QC_FIELD_SPC_TIMER 0x40
#define QC_FIELD_INO_TIMER 0x80
#define QC_FIELD_RT_SPC_TIMER 0x100
#define QC_FIELD_TIMES_MASK 0x1c0
#define QC_FIELD_SPC_WARNS 0x200
#define QC_FIELD_INO_WARNS 0x400
#define QC_FIELD_RT_SPC_WARNS 0x800
#define QC_FIELD_WARNS_MASK 0xe00
#define QC_FIELD_SPACE 0x1000
#define QC_FIELD_INO_COUNT 0x2000
#define QC_FIELD_RT_SPACE 0x4000
#define QC_FIELD_ACCT_MASK 0x7000
#define QC_FIELD_FLAGS 0x8000

#define QC_STATE_SYSFILE 0x1
#define QC_STATE_ROOT_SQUASH 0x2
#define QC_STATE_ACCT_ENABLED 0x4
#define QC_STATE_LIMITS_ENFORCED 0x8

struct qc_info {
	int i_fieldmask;
	unsigned int i_flags;
	unsigned int i_spc_timelimit;
	unsigned int i_ino_timelimit;
	unsigned int i_rt_spc_timelimit;
	unsigned int i_spc_warnlimit;
	unsigned int i_ino_warnlimit;
	unsigned int i_rt_spc_warnlimit;
};

struct qc_type_state {
	unsigned int flags;
	unsigned int spc_timelimit;
	unsigned int ino_timelimit;
	unsigned int rt_spc_timelimit;
	unsigned int spc_warnlimit;
	unsigned int ino_warnlimit;
	unsigned int rt_spc_warnlimit;
	u64 ino;
	u64 blocks;
	u64 nextents;
};

struct qc_state {
	unsigned int s_incoredqs;
	struct qc_type_state s_state[MAXQUOTAS];
};

// Quota control: what quotactl calls.
struct quotactl_ops {
	int (*quota_on)(struct super_block *sb, int type, int format_id, const struct path *path);
	int (*quota_off)(struct super_block *sb, int type);
	int (*quota_enable)(struct super_block *sb, unsigned int flags);
	int (*quota_disable)(struct super_block *sb, unsigned int flags);
	int (*quota_sync)(struct super_block *sb, int type);
	int (*set_info)(struct super_block *sb, int type, struct qc_info *info);
	int (*get_dqblk)(struct super_block *sb, struct kqid qid, struct qc_dqblk *di);
	int (*get_nextdqblk)(struct super_block *sb, struct kqid *qid, struct qc_dqblk *di);
	int (*set_dqblk)(struct super_block *sb, struct kqid qid, struct qc_dqblk *di);
	int (*get_state)(struct super_block *sb, struct qc_state *state);
	int (*rm_xquota)(struct super_block *sb, unsigned int flags);
};

// Enforcement flags of quota_enable and quota_disable.
#define FS_QUOTA_ACCT_MASK (FS_QUOTA_UDQ_ACCT | FS_QUOTA_GDQ_ACCT | FS_QUOTA_PDQ_ACCT)

// Statistics counters.
enum {
	DQST_LOOKUPS,
	DQST_DROPS,
	DQST_READS,
	DQST_WRITES,
	DQST_CACHE_HITS,
	DQST_ALLOC_DQUOTS,
	DQST_FREE_DQUOTS,
	DQST_SYNCS,
	_DQST_DQSTAT_LAST
};

struct dqstats {
	unsigned long stat[_DQST_DQSTAT_LAST];
	long counter[_DQST_DQSTAT_LAST];
};

__BEGIN_DECLS
extern struct dqstats dqstats;
extern spinlock_t dq_data_lock;
extern int flag_print_warnings;
extern const struct dquot_operations dquot_operations;

// Owner ids.
bool qid_eq(struct kqid left, struct kqid right);
bool qid_lt(struct kqid left, struct kqid right);
bool qid_valid(struct kqid qid);
u32 from_kqid(struct user_namespace *ns, struct kqid qid);
u32 from_kqid_munged(struct user_namespace *ns, struct kqid qid);
struct kqid make_kqid(struct user_namespace *ns, int type, u32 id);
bool qid_has_mapping(struct user_namespace *ns, struct kqid qid);

// The warning channel.
void quota_send_warning(struct kqid qid, dev_t dev, char warntype);
int quota_init(void);

// The record cache.
struct dquot *dqget(struct super_block *sb, struct kqid qid);
void dqput(struct dquot *dquot);
struct dquot *dquot_alloc(struct super_block *sb, int type);
void dquot_destroy(struct dquot *dquot);
int dquot_acquire(struct dquot *dquot);
int dquot_commit(struct dquot *dquot);
int dquot_release(struct dquot *dquot);
int dquot_mark_dquot_dirty(struct dquot *dquot);
int dquot_commit_info(struct super_block *sb, int type);
int dquot_get_next_id(struct super_block *sb, struct kqid *qid);
void mark_info_dirty(struct super_block *sb, int type);
int dquot_writeback_dquots(struct super_block *sb, int type);
int dquot_quota_sync(struct super_block *sb, int type);
int dquot_scan_active(struct super_block *sb, int (*fn)(struct dquot *dquot, unsigned long priv), unsigned long priv);
int register_quota_format(struct quota_format_type *fmt);
void unregister_quota_format(struct quota_format_type *fmt);
void __quota_error(struct super_block *sb, const char *func, const char *fmt, ...) __printf(3, 4);
int dquot_init(void);
// Runs the release of records whose last reference went (what the
// delayed work does) and waits for it.
void dquot_flush_release(void);

// Switching and the generic quota-control handlers.
int dquot_load_quota_sb(struct super_block *sb, int type, int format_id, unsigned int flags);
int dquot_load_quota_inode(struct inode *inode, int type, int format_id, unsigned int flags);
int dquot_quota_on(struct super_block *sb, int type, int format_id, const struct path *path);
int dquot_quota_on_mount(struct super_block *sb, const char *qf_name, int format_id, int type);
int dquot_resume(struct super_block *sb, int type);
int dquot_disable(struct super_block *sb, int type, unsigned int flags);
int dquot_quota_off(struct super_block *sb, int type);
int dquot_quota_enable(struct super_block *sb, unsigned int flags);
int dquot_quota_disable(struct super_block *sb, unsigned int flags);
int dquot_get_state(struct super_block *sb, struct qc_state *state);
int dquot_set_dqinfo(struct super_block *sb, int type, struct qc_info *ii);
int dquot_get_dqblk(struct super_block *sb, struct kqid qid, struct qc_dqblk *di);
int dquot_get_next_dqblk(struct super_block *sb, struct kqid *qid, struct qc_dqblk *di);
int dquot_set_dqblk(struct super_block *sb, struct kqid qid, struct qc_dqblk *di);
extern const struct quotactl_ops dquot_quotactl_sysfile_ops;

// Charging.
int __dquot_alloc_space(struct inode *inode, qsize_t number, int flags);
void __dquot_free_space(struct inode *inode, qsize_t number, int flags);
int dquot_claim_space_nodirty(struct inode *inode, qsize_t number);
void dquot_reclaim_space_nodirty(struct inode *inode, qsize_t number);
int dquot_alloc_inode(struct inode *inode);
void dquot_free_inode(struct inode *inode);
int __dquot_transfer(struct inode *inode, struct dquot **transfer_to);
int dquot_transfer(struct inode *inode, struct iattr *iattr);
int __dquot_initialize(struct inode *inode, int type);
int dquot_initialize(struct inode *inode);
bool dquot_initialize_needed(struct inode *inode);
void dquot_drop(struct inode *inode);
int dquot_file_open(struct inode *inode, struct file *file);
__END_DECLS

#define quota_error(sb, fmt, ...) __quota_error((sb), __func__, fmt, ##__VA_ARGS__)

// Whether type t is tracked, enforced, suspended, loaded, active.
inline bool quota_state_bit(const struct quota_info *dqopt, int type, int state)
{
	return dqopt->flags & (1U << (state * _DQUOT_STATE_FLAGS + type));
}
inline bool dqopt_usage_enabled(const struct quota_info *q, int type)
{
	return quota_state_bit(q, type, _DQUOT_USAGE_ENABLED);
}
inline bool dqopt_limits_enabled(const struct quota_info *q, int type)
{
	return quota_state_bit(q, type, _DQUOT_LIMITS_ENABLED);
}
inline bool dqopt_suspended(const struct quota_info *q, int type)
{
	return quota_state_bit(q, type, _DQUOT_SUSPENDED);
}
inline bool dqopt_active(const struct quota_info *q, int type)
{
	return dqopt_usage_enabled(q, type) && !dqopt_suspended(q, type);
}
