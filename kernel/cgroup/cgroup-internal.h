// The control-group core's own records: hierarchies, cgroups, css sets
// and their links, the interface-file descriptions, migration contexts and
// task iterators.  Other subsystems see only <ovrin/cgroup.h>.
#pragma once

#include <ovrin/cgroup.h>
#include <ovrin/compiler.h>
#include <ovrin/kernfs.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/rcupdate.h>
#include <ovrin/rwsem.h>
#include <ovrin/sched.h>
#include <ovrin/spinlock.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <ovrin/workqueue.h>

struct fs_context;
struct kernel_clone_args;
struct kernfs_open_file;
struct super_block;

#define CGROUP_SUBSYS_COUNT 9
#define CGROUP2_SUPER_MAGIC 0x63677270

// A css: one controller's state in one cgroup, or a cgroup's own ("self").
enum {
	CSS_NO_REF = 1,
	CSS_ONLINE = 2,
	CSS_RELEASED = 4,
	CSS_VISIBLE = 8,
	CSS_DYING = 16,
};

struct cgroup;
struct cgroup_subsys;

struct cgroup_subsys_state {
	struct cgroup *cgroup;
	// Null for a cgroup's own css (no controller is bound yet).
	struct cgroup_subsys *ss;
	// Counted references (none with CSS_NO_REF); the last one's going
	// releases the cgroup (from a work item).
	atomic_t refcnt;
	// Under cgroup_mutex.
	struct list_head sibling;
	struct list_head children;
	int id;
	unsigned int flags;
	u64 serial_nr;
	struct cgroup_subsys_state *parent;
	struct work_struct destroy_work;
	struct callback_head rcu_head;
};

// cgroup flags
enum {
	CGRP_NOTIFY_ON_RELEASE = 0,
	CGRP_CPUSET_CLONE_CHILDREN = 1,
	CGRP_FREEZE = 2,
	CGRP_FROZEN = 3,
};

// Hierarchy flags.
enum {
	CGRP_ROOT_NOPREFIX = 2,
	CGRP_ROOT_XATTR = 4,
	CGRP_ROOT_NS_DELEGATE = 8,
	CGRP_ROOT_CPUSET_V2_MODE = 16,
	CGRP_ROOT_MEMORY_LOCAL_EVENTS = 32,
	CGRP_ROOT_MEMORY_RECURSIVE_PROT = 64,
};

// A file that is notified of changes (its node, under cgroup_file_kn_lock).
// Notifications come at most one per CGROUP_FILE_NOTIFY_MIN_INTV ticks;
// one asked for sooner is sent by the timer when the interval ends.
#define CGROUP_FILE_NOTIFY_MIN_INTV 3

struct cgroup_file {
	struct kernfs_node *kn;
	unsigned long notified_at;
	struct timer_list notify_timer;
};

struct cgroup_base_stat {
	u64 stime;
	u64 utime;
	u64 sum_exec_runtime;
};

// The one processor's record of a cgroup's statistics.
struct cgroup_rstat_cpu {
	struct cgroup_base_stat bstat;
	struct cgroup_base_stat last_bstat;
	// Children with pending updates; the cgroup itself when none.
	struct cgroup *updated_children;
	// The link in the parent's updated_children; null when not on it.
	struct cgroup *updated_next;
};

struct cgroup_root;

struct cgroup {
	struct cgroup_subsys_state self;
	unsigned long flags;
	int level;
	int max_depth;
	int max_descendants;
	// Counters under css_set_lock.
	int nr_descendants;
	int nr_dying_descendants;
	int nr_populated_csets;
	int nr_populated_domain_children;
	int nr_populated_threaded_children;
	int nr_threaded_children;
	struct kernfs_node *kn;
	struct cgroup_file procs_file;
	struct cgroup_file events_file;
	u16 subtree_control;
	u16 subtree_ss_mask;
	struct cgroup_root *root;
	// Links to the css sets naming this cgroup (under css_set_lock).
	struct list_head cset_links;
	// This cgroup for a domain, the thread root for a threaded one.
	struct cgroup *dom_cgrp;
	struct cgroup_rstat_cpu rstat_cpu;
	struct cgroup_base_stat last_bstat;
	struct cgroup_base_stat bstat;
	struct prev_cputime prev_cputime;
	// level + 1 ids, from the root's down to this cgroup's own.
	u64 *ancestor_ids;
};

struct cgroup_root {
	struct kernfs_root *kf_root;
	unsigned int subsys_mask;
	int hierarchy_id;
	struct cgroup cgrp;
	u64 cgrp_ancestor_id_storage;
	atomic_t nr_cgrps;
	unsigned int flags;
	char name[64];
};

// The tasks with the same cgroups; shared, counted.
struct css_set {
	struct cgroup_subsys_state *subsys[CGROUP_SUBSYS_COUNT];
	// Under css_set_lock.
	int refcount;
	struct css_set *dom_cset;
	struct cgroup *dfl_cgrp;
	int nr_tasks;
	struct list_head tasks;
	struct list_head mg_tasks;
	struct list_head dying_tasks;
	struct list_head task_iters;
	struct list_head threaded_csets;
	struct list_head threaded_csets_node;
	struct hlist_node hlist;
	struct list_head cgrp_links;
	// Migration scratch state (cgroup_mutex).
	struct list_head mg_src_preload_node;
	struct list_head mg_dst_preload_node;
	struct list_head mg_node;
	struct cgroup *mg_src_cgrp;
	struct cgroup *mg_dst_cgrp;
	struct css_set *mg_dst_cset;
	bool dead;
	struct callback_head callback_head;
};

struct cgrp_cset_link {
	struct cgroup *cgrp;
	struct css_set *cset;
	struct list_head cset_link;
	struct list_head cgrp_link;
};

struct cgroup_taskset {
	struct list_head src_csets;
	struct list_head dst_csets;
	int nr_tasks;
	int ssid;
	struct list_head *csets;
	struct css_set *cur_cset;
	struct task_struct *cur_task;
};

struct cgroup_mgctx {
	struct list_head preloaded_src_csets;
	struct list_head preloaded_dst_csets;
	struct cgroup_taskset tset;
	u16 ss_mask;
};

#define CGROUP_MGCTX_INIT(name)                                                                                        \
	{                                                                                                              \
		LIST_HEAD_INIT(name.preloaded_src_csets), LIST_HEAD_INIT(name.preloaded_dst_csets),                    \
			{LIST_HEAD_INIT(name.tset.src_csets), LIST_HEAD_INIT(name.tset.dst_csets), 0, 0,               \
			 &name.tset.src_csets, nullptr, nullptr},                                                      \
			0                                                                                              \
	}

enum {
	CSS_ITER_PROCESSES = 1,
	CSS_ITER_THREADED_SETS = 2,
	CSS_ITER_SKIPPED = 65536,
};

struct css_task_iter {
	unsigned int flags;
	struct list_head *cset_pos;
	struct list_head *cset_head;
	struct list_head *task_pos;
	struct list_head *cur_tasks_head;
	// With CSS_ITER_THREADED_SETS: the domain set whose threaded sets
	// are walked after it, and the position among them.
	struct css_set *cur_dcset;
	struct list_head *tcset_pos;
	struct list_head *tcset_head;
	struct css_set *cur_cset;
	struct task_struct *cur_task;
	struct list_head iters_node;
};

// Interface-file flags.
enum {
	CFTYPE_ONLY_ON_ROOT = 1,
	CFTYPE_NOT_ON_ROOT = 2,
	CFTYPE_NS_DELEGATABLE = 4,
	CFTYPE_NO_PREFIX = 8,
	CFTYPE_WORLD_WRITABLE = 16,
	CFTYPE_DEBUG = 32,
};

// One kind of interface file; arrays end with an empty name.
struct cftype {
	char name[64];
	unsigned int flags;
	// Non-zero: the offset in the cgroup of the cgroup_file handle the
	// created file is connected to.
	unsigned int file_offset;
	const struct kernfs_ops *kf_ops;
	int (*open)(struct kernfs_open_file *of);
	void (*release)(struct kernfs_open_file *of);
	s64 (*read_s64)(struct cgroup_subsys_state *css, struct cftype *cft);
	int (*seq_show)(struct seq_file *sf, void *v);
	void *(*seq_start)(struct seq_file *sf, loff_t *ppos);
	void *(*seq_next)(struct seq_file *sf, void *v, loff_t *ppos);
	void (*seq_stop)(struct seq_file *sf, void *v);
	int (*write_s64)(struct cgroup_subsys_state *css, struct cftype *cft, s64 val);
	ssize_t (*write)(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t off);
};

// The open file's private state.
struct cgroup_file_ctx {
	struct {
		bool started;
		struct css_task_iter iter;
	} procs;
};

__BEGIN_DECLS
extern struct mutex cgroup_mutex;
extern spinlock_t css_set_lock;
extern struct rw_semaphore cgroup_threadgroup_rwsem;
extern struct cgroup_root cgrp_dfl_root;
extern struct css_set init_css_set;
extern int css_set_count;
extern bool cgrp_dfl_visible;
extern struct cftype cgroup_base_files[];
extern const char *const cgroup_subsys_name[CGROUP_SUBSYS_COUNT];
extern const char *const cgroup_subsys_legacy_name[CGROUP_SUBSYS_COUNT];
extern struct file_system_type cgroup2_fs_type;

bool cgroup_on_dfl(const struct cgroup *cgrp);
struct cgroup *cgroup_parent(struct cgroup *cgrp);
bool cgroup_is_threaded(struct cgroup *cgrp);
bool cgroup_is_dead(const struct cgroup *cgrp);
bool cgroup_is_populated(struct cgroup *cgrp);
bool cgroup_is_descendant(struct cgroup *cgrp, struct cgroup *ancestor);
int cgroup_task_count(struct cgroup *cgrp);
void cgroup_get(struct cgroup *cgrp);
u64 cgroup_next_serial_nr(void);
void cgroup_put(struct cgroup *cgrp);
struct cgroup *task_dfl_cgroup(struct task_struct *task);

// css sets
struct css_set *find_css_set(struct css_set *old_cset, struct cgroup *cgrp);
void get_css_set(struct css_set *cset);
void put_css_set(struct css_set *cset);
void put_css_set_locked(struct css_set *cset);
void link_css_set(struct list_head *tmp_links, struct css_set *cset, struct cgroup *cgrp);
int allocate_cgrp_cset_links(int count, struct list_head *tmp_links);
void free_cgrp_cset_links(struct list_head *links_to_free);

// Migration.
void cgroup_migrate_add_src(struct css_set *src_cset, struct cgroup *dst_cgrp, struct cgroup_mgctx *mgctx);
int cgroup_migrate_prepare_dst(struct cgroup_mgctx *mgctx);
int cgroup_migrate(struct task_struct *leader, bool threadgroup, struct cgroup_mgctx *mgctx);
void cgroup_migrate_finish(struct cgroup_mgctx *mgctx);
int cgroup_attach_task(struct cgroup *dst_cgrp, struct task_struct *leader, bool threadgroup);
void css_set_move_task(struct task_struct *task, struct css_set *from_cset, struct css_set *to_cset,
		       bool use_mg_tasks);
void cgroup_update_populated(struct cgroup *cgrp, bool populated);
void cgroup_file_notify(struct cgroup_file *cfile);

// Task iteration.
void css_task_iter_start(struct cgroup_subsys_state *css, unsigned int flags, struct css_task_iter *it);
struct task_struct *css_task_iter_next(struct css_task_iter *it);
void css_task_iter_end(struct css_task_iter *it);

// Children walks (cgroup_mutex or RCU).
struct cgroup_subsys_state *css_next_child(struct cgroup_subsys_state *pos, struct cgroup_subsys_state *parent);
struct cgroup_subsys_state *css_next_descendant_pre(struct cgroup_subsys_state *pos,
						    struct cgroup_subsys_state *root);

// Files and directories.
int cgroup_setup_root(struct cgroup_root *root, u16 ss_mask);
int cgroup_mkdir(struct kernfs_node *parent_kn, const char *name, umode_t mode);
int cgroup_rmdir(struct kernfs_node *kn);
int cgroup_addrm_files(struct cgroup *cgrp, struct cftype cfts[], bool is_add);
// Creates one file of an array (a hook for the tests: they may stand in
// a failing creation).
extern int (*cgroup_add_file_hook)(struct cgroup *cgrp, struct cftype *cft);
int cgroup_parse_float(const char *input, unsigned int dec_shift, s64 *v);
struct cgroup *cgroup_get_from_file(struct file *f);
int cgroup_attach_permissions(struct cgroup *src_cgrp, struct cgroup *dst_cgrp, struct super_block *sb,
			      bool threadgroup);
int cgroup_may_write(struct cgroup *cgrp, struct super_block *sb);
void cgroup_release_work(struct work_struct *work);

// Recursive statistics.
void cgroup_rstat_init(struct cgroup *cgrp);
void cgroup_rstat_exit(struct cgroup *cgrp);
void cgroup_rstat_updated(struct cgroup *cgrp);
void cgroup_rstat_flush(struct cgroup *cgrp);
void __cgroup_account_cputime(struct cgroup *cgrp, u64 delta_exec);
void __cgroup_account_cputime_field(struct cgroup *cgrp, int index, u64 delta_exec);
void cgroup_base_stat_cputime_show(struct seq_file *seq, struct cgroup *cgrp);
__END_DECLS
