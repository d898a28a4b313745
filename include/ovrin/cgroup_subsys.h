// The control-group records and the controller interface: what a css, a
// cgroup, a hierarchy and a css set hold, the callbacks a controller
// offers (struct cgroup_subsys), its interface files (struct cftype), and
// the calls a controller makes back into the core.
//
// A controller registers by defining its `<name>_cgrp_subsys` object with
// the callbacks it has (css_alloc and css_free at least) and its file
// arrays; the core's table, cgroup_subsys[], names the nine objects in
// ssid order, so adding one is filling in its object, nothing more.
#pragma once

#include <ovrin/atomic.h>
#include <ovrin/cgroup.h>
#include <ovrin/compiler.h>
#include <ovrin/idr.h>
#include <ovrin/kernfs.h>
#include <ovrin/list.h>
#include <ovrin/mutex.h>
#include <ovrin/percpu-refcount.h>
#include <ovrin/rcupdate.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/spinlock.h>
#include <ovrin/timer.h>
#include <ovrin/types.h>
#include <ovrin/wait.h>
#include <ovrin/workqueue.h>

struct cgroup;
struct cgroup_root;
struct cgroup_namespace;
struct cgroup_subsys;
struct cgroup_taskset;
struct css_set;
struct kernfs_open_file;
struct seq_file;
struct task_struct;

// The controllers, by ssid: a controller's bit in every mask and its
// slot in every per-controller array.
enum cgroup_subsys_id {
	cpu_cgrp_id,
	cpuacct_cgrp_id,
	io_cgrp_id,
	devices_cgrp_id,
	freezer_cgrp_id,
	net_cls_cgrp_id,
	perf_event_cgrp_id,
	net_prio_cgrp_id,
	pids_cgrp_id,
	CGROUP_SUBSYS_COUNT,
};

// A css: one controller's state in one cgroup, or a cgroup's own ("self").
enum {
	CSS_NO_REF = 1,
	CSS_ONLINE = 2,
	CSS_RELEASED = 4,
	CSS_VISIBLE = 8,
	CSS_DYING = 16,
};

struct cgroup_subsys_state {
	struct cgroup *cgroup;
	// Null for a cgroup's own css.
	struct cgroup_subsys *ss;
	// Not counted with CSS_NO_REF; the last reference's going starts
	// the release (from a work item).
	struct percpu_ref refcnt;
	// Under cgroup_mutex; RCU for readers.
	struct list_head sibling;
	struct list_head children;
	// -1 until allocated, 1 for a root css, 0 for a cgroup's own.
	int id;
	unsigned int flags;
	u64 serial_nr;
	// This css while online plus its online children.
	atomic_t online_cnt;
	struct work_struct destroy_work;
	struct rcu_work destroy_rwork;
	// Referenced; null for a root css.
	struct cgroup_subsys_state *parent;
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

// The default hierarchy's freezer state of a cgroup (under css_set_lock,
// requests under cgroup_mutex).
struct cgroup_freezer_state {
	// This cgroup's own request.
	bool freeze;
	// Requests in effect here: its own and its ancestors'.
	int e_freeze;
	int nr_frozen_descendants;
	int nr_frozen_tasks;
};

struct psi_group;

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
	// Controllers enabled for the children, and with those the implicit
	// ones; the saved copies roll a failed change back (cgroup_mutex).
	u16 subtree_control;
	u16 subtree_ss_mask;
	u16 old_subtree_control;
	u16 old_subtree_ss_mask;
	// This cgroup's css of each controller (RCU-published).
	struct cgroup_subsys_state *subsys[CGROUP_SUBSYS_COUNT];
	struct cgroup_root *root;
	// Links to the css sets naming this cgroup (under css_set_lock).
	struct list_head cset_links;
	// Per controller, the sets whose css of it is this cgroup's.
	struct list_head e_csets[CGROUP_SUBSYS_COUNT];
	// This cgroup for a domain, the thread root for a threaded one.
	struct cgroup *dom_cgrp;
	struct cgroup *old_dom_cgrp;
	struct cgroup_rstat_cpu rstat_cpu;
	struct cgroup_base_stat last_bstat;
	struct cgroup_base_stat bstat;
	struct prev_cputime prev_cputime;
	// Pressure stalls of the tasks at and below this cgroup.
	struct psi_group *psi;
	// Cached pid lists of the legacy "tasks" and "cgroup.procs".
	struct list_head pidlists;
	struct mutex pidlist_mutex;
	// Woken when a css of this cgroup has gone offline.
	wait_queue_head_t offline_waitq;
	struct work_struct release_agent_work;
	struct cgroup_freezer_state freezer;
	// level + 1 ids, from the root's down to this cgroup's own.
	u64 *ancestor_ids;
};

struct cgroup_root {
	struct kernfs_root *kf_root;
	unsigned int subsys_mask;
	int hierarchy_id;
	// On cgroup_roots (RCU).
	struct list_head root_list;
	struct callback_head rcu;
	struct cgroup cgrp;
	u64 cgrp_ancestor_id_storage;
	atomic_t nr_cgrps;
	// A legacy hierarchy's live superblocks and mounts being made
	// (cgroup_mutex): it goes with the last, unless it has children.
	int nr_sbs;
	unsigned int flags;
	// Under release_agent_path_lock.
	char release_agent_path[4096];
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
	// Per controller, the node on the owning cgroup's e_csets.
	struct list_head e_cset_node[CGROUP_SUBSYS_COUNT];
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

// Interface-file flags.
enum {
	CFTYPE_ONLY_ON_ROOT = 1,
	CFTYPE_NOT_ON_ROOT = 2,
	CFTYPE_NS_DELEGATABLE = 4,
	CFTYPE_NO_PREFIX = 8,
	CFTYPE_WORLD_WRITABLE = 16,
	CFTYPE_DEBUG = 32,
	// Given by registration to an array for one hierarchy kind only.
	__CFTYPE_ONLY_ON_DFL = 65536,
	__CFTYPE_NOT_ON_DFL = 131072,
};

// One kind of interface file; arrays end with an empty name.  The arrays
// are read-only: a controller's files name it themselves, and what
// registration adds goes with the registered array.
struct cftype {
	char name[64];
	unsigned long private_;
	// Largest write; 0 means a page.
	size_t max_write_len;
	unsigned int flags;
	// Non-zero: the offset in the css of the cgroup_file handle the
	// created file is connected to.
	unsigned int file_offset;
	// The controller the file belongs to; null for the core's files.
	struct cgroup_subsys *ss;
	// Null: the core's generic operations.
	const struct kernfs_ops *kf_ops;
	int (*open)(struct kernfs_open_file *of);
	void (*release)(struct kernfs_open_file *of);
	u64 (*read_u64)(struct cgroup_subsys_state *css, const struct cftype *cft);
	s64 (*read_s64)(struct cgroup_subsys_state *css, const struct cftype *cft);
	int (*seq_show)(struct seq_file *sf, void *v);
	void *(*seq_start)(struct seq_file *sf, loff_t *ppos);
	void *(*seq_next)(struct seq_file *sf, void *v, loff_t *ppos);
	void (*seq_stop)(struct seq_file *sf, void *v);
	int (*write_u64)(struct cgroup_subsys_state *css, const struct cftype *cft, u64 val);
	int (*write_s64)(struct cgroup_subsys_state *css, const struct cftype *cft, s64 val);
	ssize_t (*write)(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t off);
	__poll_t (*poll)(struct kernfs_open_file *of, struct poll_table_struct *pt);
};

// A controller.  Every callback but css_alloc and css_free is optional.
struct cgroup_subsys {
	// A new css; parent_css is null for the root.  Null is -ENOMEM.
	struct cgroup_subsys_state *(*css_alloc)(struct cgroup_subsys_state *parent_css);
	int (*css_online)(struct cgroup_subsys_state *css);
	void (*css_offline)(struct cgroup_subsys_state *css);
	void (*css_released)(struct cgroup_subsys_state *css);
	void (*css_free)(struct cgroup_subsys_state *css);
	void (*css_reset)(struct cgroup_subsys_state *css);
	void (*css_rstat_flush)(struct cgroup_subsys_state *css, int cpu);
	int (*css_extra_stat_show)(struct seq_file *seq, struct cgroup_subsys_state *css);
	// Migration: any can_attach may refuse; cancel_attach undoes an
	// accepted one when a later controller refused; attach follows the
	// commit.  cgroup_taskset_first/next walk the moving tasks.
	int (*can_attach)(struct cgroup_taskset *tset);
	void (*cancel_attach)(struct cgroup_taskset *tset);
	void (*attach)(struct cgroup_taskset *tset);
	void (*post_attach)(void);
	// Fork: can_fork may refuse the child of the set it is to join.
	int (*can_fork)(struct task_struct *task, struct css_set *cset);
	void (*cancel_fork)(struct task_struct *task, struct css_set *cset);
	void (*fork)(struct task_struct *task);
	void (*exit)(struct task_struct *task);
	void (*release)(struct task_struct *task);
	void (*bind)(struct cgroup_subsys_state *root_css);

	bool early_init : 1;
	// Enabled in every cgroup of the default hierarchy, unseen there.
	bool implicit_on_dfl : 1;
	// Usable in threaded subtrees.
	bool threaded : 1;
	bool broken_hierarchy : 1;
	bool warned_broken_hierarchy : 1;

	// Filled at start-up.
	int id;
	const char *name;
	const char *legacy_name;
	// The hierarchy it is bound to (cgroup_mutex).
	struct cgroup_root *root;
	// Its css ids (cgroup_idr_lock).
	struct idr css_idr;
	// Registered file arrays (struct cgroup_cftype_set).
	struct list_head cfts;
	const struct cftype *dfl_cftypes;
	const struct cftype *legacy_cftypes;
	unsigned int depends_on;
};

// The tasks of a migration, for the controllers' callbacks.
struct cgroup_taskset {
	struct list_head src_csets;
	struct list_head dst_csets;
	int nr_tasks;
	int ssid;
	struct list_head *csets;
	struct css_set *cur_cset;
	struct task_struct *cur_task;
};

__BEGIN_DECLS
extern struct cgroup_subsys cpu_cgrp_subsys;
extern struct cgroup_subsys cpuacct_cgrp_subsys;
extern struct cgroup_subsys io_cgrp_subsys;
extern struct cgroup_subsys devices_cgrp_subsys;
extern struct cgroup_subsys freezer_cgrp_subsys;
extern struct cgroup_subsys net_cls_cgrp_subsys;
extern struct cgroup_subsys perf_event_cgrp_subsys;
extern struct cgroup_subsys net_prio_cgrp_subsys;
extern struct cgroup_subsys pids_cgrp_subsys;
extern struct cgroup_subsys *const cgroup_subsys[CGROUP_SUBSYS_COUNT];
extern spinlock_t css_set_lock;
extern struct mutex cgroup_mutex;

// Whether the controller was left on ("cgroup_disable=" turns it off).
bool cgroup_ssid_enabled(int ssid);
// Whether it is bound to the default hierarchy.
bool cgroup_subsys_on_dfl(const struct cgroup_subsys *ss);

// References (css_get and css_put are in <ovrin/cgroup.h>).
// tryget_online fails once the css is being killed.
bool css_tryget(struct cgroup_subsys_state *css);
bool css_tryget_online(struct cgroup_subsys_state *css);
// The css with this id of the controller (RCU), or null.
struct cgroup_subsys_state *css_from_id(int id, struct cgroup_subsys *ss);
// Children walks (cgroup_mutex or RCU).
struct cgroup_subsys_state *css_next_child(struct cgroup_subsys_state *pos, struct cgroup_subsys_state *parent);
struct cgroup_subsys_state *css_next_descendant_pre(struct cgroup_subsys_state *pos, struct cgroup_subsys_state *root);
struct cgroup_subsys_state *css_next_descendant_post(struct cgroup_subsys_state *pos, struct cgroup_subsys_state *root);
bool css_has_online_children(struct cgroup_subsys_state *css);
// The last css of pos's subtree in pre-order (pos itself when it has no
// children).
struct cgroup_subsys_state *css_rightmost_descendant(struct cgroup_subsys_state *pos);

// The css of a file's controller in the file's cgroup (the cgroup's own
// for a core file).
struct cgroup_subsys_state *of_css(struct kernfs_open_file *of);
// A cgroup's css of a controller (its own with null), and the one in
// effect there: its own or its nearest ancestor's.
struct cgroup_subsys_state *cgroup_css(struct cgroup *cgrp, struct cgroup_subsys *ss);
struct cgroup_subsys_state *cgroup_e_css(struct cgroup *cgrp, struct cgroup_subsys *ss);
// The effective css that can still be taken online, referenced: the
// root's when every one up the way is being killed.
struct cgroup_subsys_state *cgroup_get_e_css(struct cgroup *cgrp, struct cgroup_subsys *ss);
// The task's cgroup in a hierarchy (RCU or css_set_lock).
struct cgroup *task_cgroup_from_root(struct task_struct *task, struct cgroup_root *root);
// The task's css of a controller (RCU or css_set_lock).
struct cgroup_subsys_state *task_css(struct task_struct *task, int subsys_id);
// Whether cgrp is ancestor or below it in its hierarchy.
bool cgroup_is_descendant(struct cgroup *cgrp, struct cgroup *ancestor);
// The controller's online css in the cgroup of an open control-group
// directory, referenced: -EBADF for anything else, -ENOENT when the
// controller has no live css there.
struct cgroup_subsys_state *css_tryget_online_from_dir(struct dentry *dentry, struct cgroup_subsys *ss);
// The moving tasks of a migration, with the css of the running
// controller they are going to.
struct task_struct *cgroup_taskset_first(struct cgroup_taskset *tset, struct cgroup_subsys_state **dst_cssp);
struct task_struct *cgroup_taskset_next(struct cgroup_taskset *tset, struct cgroup_subsys_state **dst_cssp);

// File arrays: for both hierarchies, or for one kind only.
int cgroup_add_cftypes(struct cgroup_subsys *ss, const struct cftype *cfts);
int cgroup_add_dfl_cftypes(struct cgroup_subsys *ss, const struct cftype *cfts);
int cgroup_add_legacy_cftypes(struct cgroup_subsys *ss, const struct cftype *cfts);
int cgroup_rm_cftypes(const struct cftype *cfts);
void cgroup_file_notify(struct cgroup_file *cfile);
// "%lld.%n%lld%n" scaled to dec_shift decimals.
int cgroup_parse_float(const char *input, unsigned int dec_shift, s64 *v);
// The cgroup's path from its hierarchy's root (as kernfs renders it).
int cgroup_path(struct cgroup *cgrp, char *buf, size_t buflen);
// The path as a task of ns sees it: from ns's root cgroup in the same
// hierarchy, with "/.." up to a common ancestor when cgrp lies outside
// it; its length or a negative error, as kernfs renders paths.
int cgroup_path_ns(struct cgroup *cgrp, char *buf, size_t buflen, struct cgroup_namespace *ns);
// The task's path in the legacy hierarchy of the lowest id, as the
// initial namespace sees it; "/" when there is no legacy hierarchy.  Its
// length or a negative error.
int task_cgroup_path(struct task_struct *task, char *buf, size_t buflen);
struct cgroup *cgroup_parent(struct cgroup *cgrp);
bool cgroup_on_dfl(const struct cgroup *cgrp);
// Statistics: a cgroup with new counts of this processor, and the
// gathering of its subtree's counts into the totals.
void cgroup_rstat_updated(struct cgroup *cgrp);
// The flush may give the processor up and must not be called atomic; the
// irqsafe one never does.  hold flushes and keeps the flush lock (and
// interrupts off) so that the caller reads the totals as one; release
// lets it go.
void cgroup_rstat_flush(struct cgroup *cgrp);
void cgroup_rstat_flush_irqsafe(struct cgroup *cgrp);
void cgroup_rstat_flush_hold(struct cgroup *cgrp);
void cgroup_rstat_flush_release(void);
__END_DECLS

inline struct cgroup_subsys_state *css_parent(struct cgroup_subsys_state *css)
{
	return css->parent;
}

// The css of a controller file being read.
inline struct cgroup_subsys_state *seq_css(struct seq_file *seq)
{
	return of_css(static_cast<struct kernfs_open_file *>(seq->private_));
}
