// The control-group core's own records: hierarchies, cgroups, css sets
// and their links, the interface-file descriptions, migration contexts and
// task iterators.  Other subsystems see only <ovrin/cgroup.h>.
#pragma once

#include <ovrin/cgroup.h>
#include <ovrin/cgroup_subsys.h>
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

#define CGROUP2_SUPER_MAGIC 0x63677270
#define CGROUP_SUPER_MAGIC 0x27e0eb
// A controller file's name with its controller's before it.
#define CGROUP_FILE_NAME_MAX (64 + 32 + 2)

struct cgrp_cset_link {
	struct cgroup *cgrp;
	struct css_set *cset;
	struct list_head cset_link;
	struct list_head cgrp_link;
};

struct cgroup_mgctx {
	struct list_head preloaded_src_csets;
	struct list_head preloaded_dst_csets;
	struct cgroup_taskset tset;
	u16 ss_mask;
};

#define CGROUP_MGCTX_INIT(name)                                                                     \
	{                                                                                           \
		LIST_HEAD_INIT(name.preloaded_src_csets), LIST_HEAD_INIT(name.preloaded_dst_csets), \
			{LIST_HEAD_INIT(name.tset.src_csets),                                       \
			 LIST_HEAD_INIT(name.tset.dst_csets),                                       \
			 0,                                                                         \
			 0,                                                                         \
			 &name.tset.src_csets,                                                      \
			 nullptr,                                                                   \
			 nullptr},                                                                  \
			0                                                                           \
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

// The open file's private state.
struct cgroup_file_ctx {
	// The opener's cgroup namespace (referenced): what its writes are
	// judged by.
	struct cgroup_namespace *ns;
	struct {
		struct psi_trigger *trigger;
	} psi;
	struct {
		bool started;
		struct css_task_iter iter;
	} procs;
	// The shared list a legacy "tasks" or "cgroup.procs" reader last
	// used: looked up again at each read, as it may be gone.
	struct cgroup_pidlist *pidlist;
};

// The legacy pid-list files.
enum cgroup_filetype { CGROUP_FILE_PROCS, CGROUP_FILE_TASKS };

__BEGIN_DECLS
// The legacy pid lists: the files' iterator, the delayed freeing of an
// unused list on its own ordered queue, and a cgroup's lists freed before
// the cgroup.
extern struct workqueue_struct *cgroup_pidlist_destroy_wq;
void *cgroup_pidlist_start(struct seq_file *s, loff_t *pos);
void *cgroup_pidlist_next(struct seq_file *s, void *v, loff_t *pos);
void cgroup_pidlist_stop(struct seq_file *s, void *v);
int cgroup_pidlist_show(struct seq_file *s, void *v);
void cgroup_pidlist_destroy_work_fn(struct work_struct *work);
void cgroup1_pidlist_destroy_all(struct cgroup *cgrp);
int cgroup1_wq_init(void);

// Set by the boot option "cgroup_debug": files flagged CFTYPE_DEBUG are
// made, with the prefix ".__DEBUG__.".
extern bool cgroup_debug;
extern struct rw_semaphore cgroup_threadgroup_rwsem;
extern struct cgroup_root cgrp_dfl_root;
extern struct css_set init_css_set;
extern int css_set_count;
extern bool cgrp_dfl_visible;
extern const struct cftype cgroup_base_files[];
extern const char *const cgroup_subsys_name[CGROUP_SUBSYS_COUNT];
extern const char *const cgroup_subsys_legacy_name[CGROUP_SUBSYS_COUNT];
extern struct file_system_type cgroup2_fs_type;

bool cgroup_is_threaded(struct cgroup *cgrp);
bool cgroup_is_dead(const struct cgroup *cgrp);
bool cgroup_is_populated(struct cgroup *cgrp);
int cgroup_task_count(struct cgroup *cgrp);
void cgroup_get(struct cgroup *cgrp);
u64 cgroup_next_serial_nr(void);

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
// 0 when tasks may go into dst_cgrp (every legacy cgroup), else the refusal.
int cgroup_migrate_vet_dst(struct cgroup *dst_cgrp);
void css_set_move_task(struct task_struct *task, struct css_set *from_cset, struct css_set *to_cset, bool use_mg_tasks);
void cgroup_update_populated(struct cgroup *cgrp, bool populated);
// A task leaves cset's list: the iterators on it step past it first
// (css_set_lock).
void css_set_skip_task_iters(struct css_set *cset, struct task_struct *task);

// The default hierarchy's freezer: a request written to "cgroup.freeze"
// (cgroup_mutex), the frozen state recomputed after a change of the tasks
// or the request, and a task's move between cgroups (both css_set_lock).
void cgroup_freeze(struct cgroup *cgrp, bool freeze);
void cgroup_update_frozen(struct cgroup *cgrp);
void cgroup_freezer_migrate_task(struct task_struct *task, struct cgroup *src, struct cgroup *dst);

// Task iteration.
void css_task_iter_start(struct cgroup_subsys_state *css, unsigned int flags, struct css_task_iter *it);
struct task_struct *css_task_iter_next(struct css_task_iter *it);
void css_task_iter_end(struct css_task_iter *it);

// Files and directories.
int cgroup_setup_root(struct cgroup_root *root, u16 ss_mask);
int cgroup_mkdir(struct kernfs_node *parent_kn, const char *name, umode_t mode);
int cgroup_rmdir(struct kernfs_node *kn);
// set_flags: what registration gave the array (__CFTYPE_ONLY_ON_DFL,
// __CFTYPE_NOT_ON_DFL), on top of each file's own flags.
int cgroup_addrm_files(struct cgroup *cgrp, const struct cftype cfts[], unsigned int set_flags, bool is_add);
// Creates one file of an array (a hook for the tests: they may stand in
// a failing creation).
extern int (*cgroup_add_file_hook)(struct cgroup *cgrp, const struct cftype *cft);
// ns: the writer's cgroup namespace; under "nsdelegate" both ends must be
// inside its root.
int cgroup_attach_permissions(struct cgroup *src_cgrp, struct cgroup *dst_cgrp, struct super_block *sb,
			      bool threadgroup, struct cgroup_namespace *ns);
// The namespace's root cgroup on the default hierarchy (css_set_lock: a
// clone may still move the root of a namespace it made).
struct cgroup *cgroup_ns_dfl_root(struct cgroup_namespace *ns);
int cgroup_may_write(struct cgroup *cgrp, struct super_block *sb);
// The cgroup of root that the set's tasks are in (css_set_lock), and a
// namespace's root cgroup in that hierarchy.
struct cgroup *cset_cgroup_from_root(struct css_set *cset, struct cgroup_root *root);
struct cgroup *cgroup_ns_root(struct cgroup_namespace *ns, struct cgroup_root *root);
// A new hierarchy's root linked to every css set, and unlinked when the
// hierarchy goes (css_set_lock).
void cgroup_link_all_csets(struct list_head *tmp_links, struct cgroup *root_cgrp);
void cgroup_unlink_all_csets(struct cgroup *root_cgrp);

// Legacy hierarchies.
extern const struct cftype cgroup1_base_files[];
extern struct file_system_type cgroup_fs_type;
// Registers the "cgroup" file system (start-up; the test image calls it).
int cgroup1_init(void);
struct kernfs_syscall_ops *cgroup1_kf_syscall_ops(void);
// A legacy hierarchy's id, and its place among the mounted ones
// (cgroup_mutex).
int cgroup1_root_alloc_id(struct cgroup_root *root);
void cgroup1_root_free_id(struct cgroup_root *root);
void cgroup1_root_add(struct cgroup_root *root);
// Destroys a legacy hierarchy that is neither mounted nor has children.
void cgroup1_root_release(struct cgroup_root *root);
// Queues the release agent for a legacy cgroup that has become empty,
// when it asks for it (css_set_lock or cgroup_mutex).
void cgroup1_check_for_release(struct cgroup *cgrp);
// The legacy hierarchies' lines of /proc/N/cgroup (cgroup_mutex; buf
// holds PATH_MAX bytes).
int cgroup1_proc_show(struct seq_file *m, struct cgroup_namespace *ns, struct task_struct *tsk, char *buf);
// Writes to "cgroup.procs" and "tasks" of a legacy hierarchy and the
// default one share the task look-up.
struct task_struct *cgroup_procs_write_start(char *buf, bool threadgroup);
bool cgroup1_ssid_disabled(int ssid);
// A new cgroup's release agent work and pid lists.
void cgroup1_init_cgroup(struct cgroup *cgrp);
// The cgroup of a file or directory, locked under cgroup_mutex while it
// lives (null once dead), and unlocked.
struct cgroup *cgroup_kn_lock_live(struct kernfs_node *kn, bool drain_offline);
void cgroup_kn_unlock(struct kernfs_node *kn);
int cgroup_show_path(struct seq_file *sf, struct kernfs_node *kf_node, struct kernfs_root *kf_root);
void cgroup_release_work(struct work_struct *work);
void css_release(struct percpu_ref *ref);

// Controllers: the masks (cgroup_mutex), the subtree changes, their
// csses and the binding to hierarchies.
extern u16 cgrp_dfl_implicit_ss_mask;
extern u16 cgrp_dfl_inhibit_ss_mask;
extern u16 cgrp_dfl_threaded_ss_mask;
extern u16 have_fork_callback;
extern u16 have_exit_callback;
extern u16 have_release_callback;
extern u16 have_canfork_callback;
extern struct workqueue_struct *cgroup_destroy_wq;
// What the cgroup may give its children, and what has a css in it.
u16 cgroup_control(struct cgroup *cgrp);
u16 cgroup_ss_mask(struct cgroup *cgrp);
bool css_visible(struct cgroup_subsys_state *css);
void css_fill_template(struct cgroup_subsys_state **tmpl, struct css_set *old_cset, struct cgroup *cgrp);
void kill_css(struct cgroup_subsys_state *css);
void cgroup_propagate_control(struct cgroup *cgrp);
void cgroup_save_control(struct cgroup *cgrp);
void cgroup_restore_control(struct cgroup *cgrp);
int cgroup_apply_control_enable(struct cgroup *cgrp);
void cgroup_apply_control_disable(struct cgroup *cgrp);
int cgroup_apply_control(struct cgroup *cgrp);
// Commits a change, or rolls it back when ret is an error.
void cgroup_finalize_control(struct cgroup *cgrp, int ret);
void cgroup_lock_and_drain_offline(struct cgroup *cgrp);
int rebind_subsystems(struct cgroup_root *dst_root, u16 ss_mask);
void cgroup_init_controllers(void);
// A controller's registered file array, on its cfts list.
struct cgroup_cftype_set {
	struct list_head node;
	const struct cftype *cfts;
	unsigned int flags;
};
// Registers a file array with cgroup_mutex held.
int __cgroup_add_cftypes(struct cgroup_subsys *ss, const struct cftype *cfts, unsigned int flags);
void cgroup_migrate_add_task(struct task_struct *task, struct cgroup_mgctx *mgctx);
int cgroup_migrate_execute(struct cgroup_mgctx *mgctx);

// Recursive statistics.
void cgroup_rstat_init(struct cgroup *cgrp);
void cgroup_rstat_exit(struct cgroup *cgrp);
void __cgroup_account_cputime(struct cgroup *cgrp, u64 delta_exec);
void __cgroup_account_cputime_field(struct cgroup *cgrp, int index, u64 delta_exec);
void cgroup_base_stat_cputime_show(struct seq_file *seq, struct cgroup *cgrp);
__END_DECLS
