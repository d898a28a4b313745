// Legacy hierarchies: the "cgroup" file system, each of whose hierarchies
// holds the controllers named when it was first mounted; their files
// ("tasks", "cgroup.procs", "notify_on_release", the release agent),
// renames in place, their lines of /proc/N/cgroup and /proc/cgroups, and
// the "cgroup_no_v1=" boot option.
#include <ovrin/cred.h>
#include <ovrin/ctype.h>
#include <ovrin/mm.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/init.h>
#include <ovrin/kstrtox.h>
#include <ovrin/lock_held.h>
#include <ovrin/nsproxy.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/proc_fs.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/task.h>
#include <ovrin/umh.h>
#include <ovrin/trace_cgroup.h>
#include <ovrin/user_namespace.h>

#include "cgroup-internal.h"

namespace {

// Controllers refused on legacy mounts, and whether named hierarchies are.
constinit u16 cgroup_no_v1_mask = 0;
constinit bool cgroup_no_v1_named = false;
constinit DEFINE_SPINLOCK(release_agent_path_lock);
// The legacy hierarchies, newest first (cgroup_mutex).
constinit struct list_head cgroup_roots;
BSS_INIT_LIST_HEAD(cgroup_roots, &cgroup_roots);
constinit struct kernfs_syscall_ops cgroup1_kf_ops;

struct cgroup_root *cgroup_root_of(struct kernfs_root *kf_root)
{
	auto *cgrp = static_cast<struct cgroup *>(kf_root->kn->priv);
	return container_of(cgrp, struct cgroup_root, cgrp);
}

struct kernfs_open_file *seq_of(struct seq_file *sf)
{
	return static_cast<struct kernfs_open_file *>(sf->private_);
}

struct cgroup *of_cgroup(struct kernfs_open_file *of)
{
	return static_cast<struct cgroup *>(of->kn->parent->priv);
}

struct cgroup_file_ctx *of_ctx(struct kernfs_open_file *of)
{
	return static_cast<struct cgroup_file_ctx *>(of->priv);
}

ssize_t __cgroup1_procs_write(struct kernfs_open_file *of, char *buf, size_t nbytes, bool threadgroup)
{
	struct cgroup *cgrp = cgroup_kn_lock_live(of->kn, false);
	if (!cgrp)
		return -ENODEV;
	down_write(&cgroup_threadgroup_rwsem);
	struct task_struct *task = cgroup_procs_write_start(buf, threadgroup);
	ssize_t ret = IS_ERR(task) ? PTR_ERR(task) : 0;
	if (!ret) {
		// Judged by who opened the file: root, or the task's owner.
		const struct cred *cred = of->file->f_cred;
		const struct cred *tcred = get_task_cred(task);
		if (!uid_eq(cred->euid, GLOBAL_ROOT_UID) && !uid_eq(cred->euid, tcred->uid) &&
		    !uid_eq(cred->euid, tcred->suid))
			ret = -EACCES;
		put_cred(tcred);
		if (!ret)
			ret = cgroup_attach_task(cgrp, task, threadgroup);
		put_task_struct(task);
	}
	up_write(&cgroup_threadgroup_rwsem);
	cgroup_kn_unlock(of->kn);
	return ret ? ret : ssize_t(nbytes);
}

ssize_t cgroup1_procs_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	return __cgroup1_procs_write(of, buf, nbytes, true);
}

ssize_t cgroup1_tasks_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	return __cgroup1_procs_write(of, buf, nbytes, false);
}

template <int bit>
u64 cgroup_flag_read(struct cgroup_subsys_state *css, const struct cftype *)
{
	return bool(css->cgroup->flags & (1UL << bit));
}

template <int bit>
int cgroup_flag_write(struct cgroup_subsys_state *css, const struct cftype *, u64 val)
{
	if (val)
		set_bit(bit, &css->cgroup->flags);
	else
		clear_bit(bit, &css->cgroup->flags);
	return 0;
}

int cgroup_sane_behavior_show(struct seq_file *seq, void *)
{
	seq_puts(seq, "0\n");
	return 0;
}

int cgroup_release_agent_show(struct seq_file *seq, void *)
{
	struct cgroup *cgrp = of_cgroup(seq_of(seq));
	{
		ovrin::spin_lock_guard lock(release_agent_path_lock);
		seq_puts(seq, cgrp->root->release_agent_path);
	}
	seq_putc(seq, '\n');
	return 0;
}

// The agent runs as root with whatever path is stored here: only the
// system's administrator may name it, and only by an absolute path.
bool release_agent_acceptable(const char *path)
{
	return !*path || *path == '/';
}

ssize_t cgroup_release_agent_write(struct kernfs_open_file *of, char *buf, size_t nbytes, loff_t)
{
	if (of_ctx(of)->ns->user_ns != &init_user_ns || !file_ns_capable(of->file, &init_user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	buf = strim(buf);
	if (!release_agent_acceptable(buf))
		return -EINVAL;
	struct cgroup *cgrp = cgroup_kn_lock_live(of->kn, false);
	if (!cgrp)
		return -ENODEV;
	{
		ovrin::spin_lock_guard lock(release_agent_path_lock);
		strscpy(cgrp->root->release_agent_path, buf, sizeof cgrp->root->release_agent_path);
	}
	cgroup_kn_unlock(of->kn);
	return ssize_t(nbytes);
}

// The agent runs once a cgroup that asked for it has become empty: no
// task and no child.
void cgroup1_release_agent(struct work_struct *work)
{
	struct cgroup *cgrp = container_of(work, struct cgroup, release_agent_work);
	struct cgroup_root *root = cgrp->root;
	auto *pathbuf = static_cast<char *>(kmalloc(PATH_MAX, GFP_KERNEL));
	auto *agentbuf = static_cast<char *>(kmalloc(PATH_MAX, GFP_KERNEL));
	if (pathbuf && agentbuf) {
		{
			ovrin::spin_lock_guard lock(release_agent_path_lock);
			strscpy(agentbuf, root->release_agent_path, PATH_MAX);
		}
		int len = -1;
		if (agentbuf[0]) {
			ovrin::spin_lock_irqsave_guard lock(css_set_lock);
			len = kernfs_path_from_node(cgrp->kn, root->cgrp.kn, pathbuf, PATH_MAX);
		}
		if (len >= 0 && len < PATH_MAX) {
			char *argv[] = {agentbuf, pathbuf, nullptr};
			char home[] = "HOME=/", path[] = "PATH=/sbin:/bin:/usr/sbin:/usr/bin";
			char *envp[] = {home, path, nullptr};
			call_usermodehelper(argv[0], argv, envp, UMH_WAIT_EXEC);
		}
	}
	kfree(agentbuf);
	kfree(pathbuf);
	cgroup_put(cgrp);
}

// Renames stay in their directory: a cgroup never moves in its hierarchy.
int cgroup1_rename(struct kernfs_node *kn, struct kernfs_node *new_parent, const char *new_name)
{
	if (strchr(new_name, '\n'))
		return -EINVAL;
	if (kernfs_type(kn) != KERNFS_DIR)
		return -ENOTDIR;
	if (kn->parent != new_parent)
		return -EIO;
	kernfs_break_active_protection(new_parent);
	kernfs_break_active_protection(kn);
	int ret;
	{
		ovrin::mutex_guard guard(cgroup_mutex);
		ret = kernfs_rename(kn, new_parent, new_name);
		if (!ret)
			TRACE_CGROUP_PATH(rename, static_cast<struct cgroup *>(kn->priv));
	}
	kernfs_unbreak_active_protection(kn);
	kernfs_unbreak_active_protection(new_parent);
	return ret;
}

// Names and values in mount options: what would split or end an option
// is written as an octal escape.
int cgroup1_show_options(struct seq_file *seq, struct kernfs_root *kf_root)
{
	struct cgroup_root *root = cgroup_root_of(kf_root);
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
		if (root->subsys_mask & (1U << i)) {
			seq_putc(seq, ',');
			seq_escape(seq, cgroup_subsys[i]->legacy_name, ",= \t\n\\");
		}
	if (root->flags & CGRP_ROOT_NOPREFIX)
		seq_puts(seq, ",noprefix");
	if (root->flags & CGRP_ROOT_XATTR)
		seq_puts(seq, ",xattr");
	if (root->flags & CGRP_ROOT_CPUSET_V2_MODE)
		seq_puts(seq, ",cpuset_v2_mode");
	{
		ovrin::spin_lock_guard lock(release_agent_path_lock);
		if (root->release_agent_path[0]) {
			seq_puts(seq, ",release_agent=");
			seq_escape(seq, root->release_agent_path, ", \t\n\\");
		}
	}
	if (root->cgrp.flags & (1UL << CGRP_CPUSET_CLONE_CHILDREN))
		seq_puts(seq, ",clone_children");
	if (root->name[0]) {
		seq_puts(seq, ",name=");
		seq_escape(seq, root->name, ", \t\n\\");
	}
	return 0;
}

// Mounting.

struct cgroup1_fs_context {
	struct kernfs_fs_context kfc;
	unsigned int flags;
	u16 subsys_mask;
	bool all_ss;
	bool none;
	bool cpuset_clone_children;
	char *name;
	char *release_agent;
};

struct cgroup1_fs_context *cgroup1_fc2context(struct fs_context *fc)
{
	return container_of(static_cast<struct kernfs_fs_context *>(fc->fs_private), struct cgroup1_fs_context, kfc);
}

enum {
	Opt_all,
	Opt_clone_children,
	Opt_cpuset_v2_mode,
	Opt_name,
	Opt_none,
	Opt_noprefix,
	Opt_release_agent,
	Opt_xattr
};

constinit const struct fs_parameter_spec cgroup1_fs_parameters[] = {
	fsparam_flag("all", Opt_all),
	fsparam_flag("clone_children", Opt_clone_children),
	fsparam_flag("cpuset_v2_mode", Opt_cpuset_v2_mode),
	fsparam_string("name", Opt_name),
	fsparam_flag("none", Opt_none),
	fsparam_flag("noprefix", Opt_noprefix),
	fsparam_string("release_agent", Opt_release_agent),
	fsparam_flag("xattr", Opt_xattr),
	{},
};

// Takes the parameter's string over.
char *take_string(struct fs_parameter *param)
{
	char *s = param->string;
	param->string = nullptr;
	return s;
}

int cgroup1_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct cgroup1_fs_context *ctx = cgroup1_fc2context(fc);
	// Refused here, before the parser's own "Bad value" for it.
	if (!strcmp(param->key, "name") && param->type == fs_value_is_string && !*param->string && !cgroup_no_v1_named)
		return invalfc(fc, "Empty name");
	struct fs_parse_result result;
	int opt = fs_parse(fc, cgroup1_fs_parameters, param, &result);
	if (opt == -ENOPARAM) {
		if (!strcmp(param->key, "source")) {
			if (param->type != fs_value_is_string)
				return invalfc(fc, "Non-string source");
			if (fc->source)
				return invalfc(fc, "Multiple sources not supported");
			fc->source = take_string(param);
			return 0;
		}
		for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
			if (strcmp(param->key, cgroup_subsys[i]->legacy_name))
				continue;
			if (!cgroup_ssid_enabled(i) || cgroup1_ssid_disabled(i))
				return invalfc(fc, "Disabled controller '%s'", param->key);
			ctx->subsys_mask |= u16(1U << i);
			return 0;
		}
		return invalfc(fc, "Unknown subsys name '%s'", param->key);
	}
	if (opt < 0)
		return opt;
	switch (opt) {
	case Opt_none:
		ctx->none = true;
		break;
	case Opt_all:
		ctx->all_ss = true;
		break;
	case Opt_noprefix:
		ctx->flags |= CGRP_ROOT_NOPREFIX;
		break;
	case Opt_clone_children:
		ctx->cpuset_clone_children = true;
		break;
	case Opt_cpuset_v2_mode:
		ctx->flags |= CGRP_ROOT_CPUSET_V2_MODE;
		break;
	case Opt_xattr:
		ctx->flags |= CGRP_ROOT_XATTR;
		break;
	case Opt_release_agent:
		if (ctx->release_agent)
			return invalfc(fc, "release_agent respecified");
		if (fc->user_ns != &init_user_ns || !capable(CAP_SYS_ADMIN))
			return invalfc(fc, "Setting release_agent not allowed");
		if (!release_agent_acceptable(param->string))
			return invalfc(fc, "release_agent must be an absolute path");
		ctx->release_agent = take_string(param);
		break;
	case Opt_name: {
		if (cgroup_no_v1_named)
			return -ENOENT;
		const char *name = param->string;
		if (!*name)
			return invalfc(fc, "Empty name");
		if (strlen(name) > sizeof(static_cast<struct cgroup_root *>(nullptr)->name) - 1)
			return invalfc(fc, "Name too long");
		for (const char *c = name; *c; c++)
			if (!isalnum(*c) && *c != '.' && *c != '-' && *c != '_')
				return invalfc(fc, "Invalid name");
		if (ctx->name)
			return invalfc(fc, "name respecified");
		ctx->name = take_string(param);
		break;
	}
	}
	return 0;
}

int check_cgroupfs_options(struct fs_context *fc)
{
	struct cgroup1_fs_context *ctx = cgroup1_fc2context(fc);
	u16 enabled = 0;
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
		if (cgroup_ssid_enabled(i) && !cgroup1_ssid_disabled(i))
			enabled |= u16(1U << i);
	ctx->subsys_mask &= enabled;
	if (!ctx->subsys_mask && !ctx->none && !ctx->name)
		ctx->all_ss = true;
	if (ctx->all_ss) {
		if (ctx->subsys_mask)
			return invalfc(fc, "subsys name conflicts with all");
		ctx->subsys_mask = enabled;
	}
	if (!ctx->subsys_mask && !ctx->name)
		return invalfc(fc, "Need name or subsystem set");
	if ((ctx->flags & CGRP_ROOT_NOPREFIX) && ctx->subsys_mask)
		return invalfc(fc, "noprefix used incorrectly");
	if (ctx->subsys_mask && ctx->none)
		return invalfc(fc, "none used incorrectly");
	return 0;
}

struct cgroup_root *cgroup1_root_alloc(struct cgroup1_fs_context *ctx)
{
	auto *root = static_cast<struct cgroup_root *>(kzalloc(sizeof(struct cgroup_root), GFP_KERNEL));
	if (!root)
		return nullptr;
	struct cgroup *cgrp = &root->cgrp;
	cgrp->self.cgroup = cgrp;
	cgrp->self.flags = CSS_NO_REF | CSS_ONLINE;
	INIT_LIST_HEAD(&cgrp->self.sibling);
	INIT_LIST_HEAD(&cgrp->self.children);
	INIT_LIST_HEAD(&cgrp->cset_links);
	INIT_LIST_HEAD(&cgrp->pidlists);
	mutex_init(&cgrp->pidlist_mutex);
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
		INIT_LIST_HEAD(&cgrp->e_csets[i]);
	init_waitqueue_head(&cgrp->offline_waitq);
	INIT_WORK(&cgrp->release_agent_work, cgroup1_release_agent);
	cgrp->dom_cgrp = cgrp;
	cgrp->max_depth = INT_MAX;
	cgrp->max_descendants = INT_MAX;
	cgrp->root = root;
	cgrp->ancestor_ids = &root->cgrp_ancestor_id_storage;
	cgrp->prev_cputime.lock = __SPIN_LOCK_UNLOCKED(lock);
	cgroup_rstat_init(cgrp);
	atomic_set(&root->nr_cgrps, 1);
	INIT_LIST_HEAD(&root->root_list);
	root->flags = ctx->flags;
	if (ctx->release_agent)
		strscpy(root->release_agent_path, ctx->release_agent, sizeof root->release_agent_path);
	if (ctx->name)
		strscpy(root->name, ctx->name, sizeof root->name);
	if (ctx->cpuset_clone_children)
		cgrp->flags |= 1UL << CGRP_CPUSET_CLONE_CHILDREN;
	return root;
}

// The hierarchy goes once it is neither mounted nor has child cgroups:
// its controllers return to the default hierarchy.  There the csses that
// binding them killed may still be on their way offline (a hierarchy
// that goes in the call that made it, or the next); a controller enabled
// again beside its dying css would get no new one, and its cgroups none
// at all once that went: the default hierarchy is drained first.
void cgroup1_root_put(struct cgroup_root *root)
{
	cgroup_lock_and_drain_offline(&cgrp_dfl_root.cgrp);
	root->nr_sbs--;
	cgroup1_root_release(root);
	mutex_unlock(&cgroup_mutex);
}

} // namespace

// Also when the last child of an unmounted hierarchy is released.
extern "C" void cgroup1_root_release(struct cgroup_root *root)
{
	lock_held(&cgroup_mutex);
	if (root->nr_sbs > 0 || !list_empty(&root->cgrp.self.children))
		return;
	WARN_ON(rebind_subsystems(&cgrp_dfl_root, u16(root->subsys_mask)));
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		cgroup_unlink_all_csets(&root->cgrp);
	}
	trace_event_unpatched(cgroup_destroy_root, root);
	list_del(&root->root_list);
	kernfs_destroy_root(root->kf_root);
	// An agent queued for the root itself holds no reference.
	cancel_work(&root->cgrp.release_agent_work);
	cgroup1_pidlist_destroy_all(&root->cgrp);
	kfree(root);
}

namespace {

// Finds the hierarchy the options name, or makes it; with a reference
// (nr_sbs) for the mount being made.
int cgroup1_root_to_use(struct fs_context *fc, struct cgroup_root **rootp)
{
	lock_held(&cgroup_mutex);
	struct cgroup1_fs_context *ctx = cgroup1_fc2context(fc);
	int ret = check_cgroupfs_options(fc);
	if (ret)
		return ret;
	struct cgroup_root *root;
	list_for_each_entry(root, &cgroup_roots, root_list) {
		bool name_match = false;
		if (ctx->name) {
			if (strcmp(ctx->name, root->name))
				continue;
			name_match = true;
		}
		if ((ctx->subsys_mask || ctx->none) && ctx->subsys_mask != root->subsys_mask) {
			if (!name_match)
				continue;
			return -EBUSY;
		}
		if (root->flags ^ ctx->flags)
			pr_warn("new mount options do not match the existing superblock, will be ignored\n");
		root->nr_sbs++;
		*rootp = root;
		return 0;
	}
	if (!ctx->subsys_mask && !ctx->none)
		return invalfc(fc, "No subsys list or none specified");
	if (current_cgroup_ns() != &init_cgroup_ns)
		return -EPERM;
	root = cgroup1_root_alloc(ctx);
	if (!root)
		return -ENOMEM;
	ret = cgroup_setup_root(root, ctx->subsys_mask);
	if (ret) {
		cgroup_rstat_exit(&root->cgrp);
		kfree(root);
		return ret;
	}
	root->nr_sbs = 1;
	*rootp = root;
	return 0;
}

int cgroup1_get_tree(struct fs_context *fc)
{
	struct cgroup1_fs_context *ctx = cgroup1_fc2context(fc);
	struct cgroup_namespace *ns = current_cgroup_ns();
	if (!ns_capable(ns->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	cgroup_lock_and_drain_offline(&cgrp_dfl_root.cgrp);
	struct cgroup_root *root = nullptr;
	int ret = cgroup1_root_to_use(fc, &root);
	mutex_unlock(&cgroup_mutex);
	if (ret)
		return ret;
	ctx->kfc.root = root->kf_root;
	ctx->kfc.magic = CGROUP_SUPER_MAGIC;
	ret = kernfs_get_tree(fc);
	// A new superblock holds the mount's reference until it dies.
	if (ret || !ctx->kfc.new_sb_created)
		cgroup1_root_put(root);
	if (ret)
		return ret;
	// From inside a cgroup namespace the mount starts at its root.
	if (ns != &init_cgroup_ns) {
		struct kernfs_node *kn;
		{
			ovrin::mutex_guard guard(cgroup_mutex);
			ovrin::spin_lock_irqsave_guard lock(css_set_lock);
			kn = cgroup_ns_root(ns, root)->kn;
			kernfs_get(kn);
		}
		struct super_block *sb = fc->root->d_sb;
		struct dentry *nsdentry = kernfs_node_dentry(kn, sb);
		kernfs_put(kn);
		dput(fc->root);
		fc->root = nullptr;
		if (IS_ERR(nsdentry)) {
			deactivate_locked_super(sb);
			return int(PTR_ERR(nsdentry));
		}
		fc->root = nsdentry;
	}
	return 0;
}

int cgroup1_reconfigure(struct fs_context *fc)
{
	struct cgroup1_fs_context *ctx = cgroup1_fc2context(fc);
	struct cgroup_root *root = cgroup_root_of(kernfs_root_from_sb(fc->root->d_sb));
	cgroup_lock_and_drain_offline(&cgrp_dfl_root.cgrp);
	int ret = check_cgroupfs_options(fc);
	if (!ret) {
		if (ctx->subsys_mask != root->subsys_mask || ctx->release_agent)
			pr_warn("option changes via remount are deprecated (pid=%d comm=%s)\n", current->tgid,
				current->comm);
		if (ctx->flags != root->flags || (ctx->name && strcmp(ctx->name, root->name))) {
			errorfc(fc, "option or name mismatch, new: 0x%x \"%s\", old: 0x%x \"%s\"", ctx->flags,
				ctx->name ? ctx->name : "", root->flags, root->name);
			ret = -EINVAL;
		} else if (!list_empty(&root->cgrp.self.children)) {
			ret = -EBUSY;
		}
	}
	if (!ret) {
		u16 added = u16(ctx->subsys_mask & ~root->subsys_mask);
		u16 removed = u16(root->subsys_mask & ~ctx->subsys_mask);
		ret = rebind_subsystems(root, added);
		if (!ret) {
			WARN_ON(rebind_subsystems(&cgrp_dfl_root, removed));
			if (ctx->release_agent) {
				ovrin::spin_lock_guard lock(release_agent_path_lock);
				strscpy(root->release_agent_path, ctx->release_agent, sizeof root->release_agent_path);
			}
		}
	}
	if (!ret)
		trace_event_unpatched(cgroup_remount, root);
	mutex_unlock(&cgroup_mutex);
	return ret;
}

void cgroup1_fs_context_free(struct fs_context *fc)
{
	struct cgroup1_fs_context *ctx = cgroup1_fc2context(fc);
	kfree(ctx->name);
	kfree(ctx->release_agent);
	kernfs_free_fs_context(fc);
	kfree(ctx);
}

constinit const struct fs_context_operations cgroup1_fs_context_ops = {
	.free = cgroup1_fs_context_free,
	.parse_param = cgroup1_parse_param,
	.get_tree = cgroup1_get_tree,
	.reconfigure = cgroup1_reconfigure,
};

int cgroup1_init_fs_context(struct fs_context *fc)
{
	auto *ctx = static_cast<struct cgroup1_fs_context *>(kzalloc(sizeof(struct cgroup1_fs_context), GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	fc->fs_private = &ctx->kfc;
	fc->ops = &cgroup1_fs_context_ops;
	fc->global = true;
	return 0;
}

void cgroup1_kill_sb(struct super_block *sb)
{
	struct cgroup_root *root = cgroup_root_of(kernfs_root_from_sb(sb));
	kernfs_kill_sb(sb);
	cgroup1_root_put(root);
}

int __init cgroup_no_v1(char *str)
{
	char *token;
	while ((token = strsep(&str, ",")) != nullptr) {
		if (!*token)
			continue;
		if (!strcmp(token, "all")) {
			cgroup_no_v1_mask = u16(~0U);
			continue;
		}
		if (!strcmp(token, "named")) {
			cgroup_no_v1_named = true;
			continue;
		}
		for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
			if (!strcmp(token, cgroup_subsys_name[i]) || !strcmp(token, cgroup_subsys_legacy_name[i]))
				cgroup_no_v1_mask |= u16(1U << i);
	}
	return 1;
}

} // namespace

__setup("cgroup_no_v1=", cgroup_no_v1);

extern "C" {

constinit const struct cftype cgroup1_base_files[] = {
	{.name = "cgroup.procs",
	 .private_ = CGROUP_FILE_PROCS,
	 .seq_show = cgroup_pidlist_show,
	 .seq_start = cgroup_pidlist_start,
	 .seq_next = cgroup_pidlist_next,
	 .seq_stop = cgroup_pidlist_stop,
	 .write = cgroup1_procs_write},
	{.name = "cgroup.clone_children",
	 .read_u64 = cgroup_flag_read<CGRP_CPUSET_CLONE_CHILDREN>,
	 .write_u64 = cgroup_flag_write<CGRP_CPUSET_CLONE_CHILDREN>},
	{.name = "cgroup.sane_behavior", .flags = CFTYPE_ONLY_ON_ROOT, .seq_show = cgroup_sane_behavior_show},
	{.name = "tasks",
	 .private_ = CGROUP_FILE_TASKS,
	 .seq_show = cgroup_pidlist_show,
	 .seq_start = cgroup_pidlist_start,
	 .seq_next = cgroup_pidlist_next,
	 .seq_stop = cgroup_pidlist_stop,
	 .write = cgroup1_tasks_write},
	{.name = "notify_on_release",
	 .read_u64 = cgroup_flag_read<CGRP_NOTIFY_ON_RELEASE>,
	 .write_u64 = cgroup_flag_write<CGRP_NOTIFY_ON_RELEASE>},
	{.name = "release_agent",
	 .max_write_len = PATH_MAX - 1,
	 .flags = CFTYPE_ONLY_ON_ROOT,
	 .seq_show = cgroup_release_agent_show,
	 .write = cgroup_release_agent_write},
	{},
};

// Filled in at registration, so it costs no initialised data.
constinit struct file_system_type cgroup_fs_type = {};

bool cgroup1_ssid_disabled(int ssid)
{
	return cgroup_no_v1_mask & (1U << ssid);
}

struct kernfs_syscall_ops *cgroup1_kf_syscall_ops(void)
{
	cgroup1_kf_ops.show_options = cgroup1_show_options;
	cgroup1_kf_ops.mkdir = cgroup_mkdir;
	cgroup1_kf_ops.rmdir = cgroup_rmdir;
	cgroup1_kf_ops.rename = cgroup1_rename;
	cgroup1_kf_ops.show_path = cgroup_show_path;
	return &cgroup1_kf_ops;
}

int cgroup1_root_alloc_id(struct cgroup_root *root)
{
	lock_held(&cgroup_mutex);
	// Ids are few: the smallest free one above the default's 0.
	for (int id = 1;; id++) {
		bool used = false;
		struct cgroup_root *r;
		list_for_each_entry(r, &cgroup_roots, root_list)
			used |= r->hierarchy_id == id;
		if (!used) {
			root->hierarchy_id = id;
			return 0;
		}
	}
}

void cgroup1_root_free_id(struct cgroup_root *root)
{
	root->hierarchy_id = 0;
}

void cgroup1_root_add(struct cgroup_root *root)
{
	list_add(&root->root_list, &cgroup_roots);
}

void cgroup1_check_for_release(struct cgroup *cgrp)
{
	lock_held(&css_set_lock);
	if (!(cgrp->flags & (1UL << CGRP_NOTIFY_ON_RELEASE)) || cgroup_is_populated(cgrp) ||
	    css_has_online_children(&cgrp->self) || cgroup_is_dead(cgrp))
		return;
	cgroup_get(cgrp);
	if (!schedule_work(&cgrp->release_agent_work))
		cgroup_put(cgrp);
}

void cgroup1_init_cgroup(struct cgroup *cgrp)
{
	INIT_LIST_HEAD(&cgrp->pidlists);
	mutex_init(&cgrp->pidlist_mutex);
	INIT_WORK(&cgrp->release_agent_work, cgroup1_release_agent);
}

extern "C" int task_cgroup_path(struct task_struct *task, char *buf, size_t buflen)
{
	ovrin::mutex_guard guard(cgroup_mutex);
	ovrin::spin_lock_irqsave_guard lock(css_set_lock);
	// The oldest surviving legacy hierarchy holds the lowest id.
	struct cgroup_root *root, *lowest = nullptr;
	list_for_each_entry(root, &cgroup_roots, root_list)
		if (root->hierarchy_id >= 1 && (!lowest || root->hierarchy_id < lowest->hierarchy_id))
			lowest = root;
	if (!lowest)
		return int(strscpy(buf, "/", buflen));
	struct cgroup *cgrp = cset_cgroup_from_root(task->cgroups, lowest);
	return kernfs_path_from_node(cgrp->kn, cgroup_ns_root(&init_cgroup_ns, lowest)->kn, buf, buflen);
}

int cgroup1_proc_show(struct seq_file *m, struct cgroup_namespace *ns, struct task_struct *tsk, char *buf)
{
	lock_held(&cgroup_mutex);
	struct cgroup_root *root;
	list_for_each_entry(root, &cgroup_roots, root_list) {
		seq_printf(m, "%d:", root->hierarchy_id);
		const char *sep = "";
		for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
			if (root->subsys_mask & (1U << i)) {
				seq_printf(m, "%s%s", sep, cgroup_subsys[i]->legacy_name);
				sep = ",";
			}
		if (root->name[0])
			seq_printf(m, "%sname=%s", sep, root->name);
		seq_putc(m, ':');
		int len;
		{
			ovrin::spin_lock_irqsave_guard lock(css_set_lock);
			struct cgroup *cgrp = cset_cgroup_from_root(tsk->cgroups, root);
			len = kernfs_path_from_node(cgrp->kn, cgroup_ns_root(ns, root)->kn, buf, PATH_MAX);
		}
		if (len >= PATH_MAX)
			return -ENAMETOOLONG;
		if (len < 0)
			return len;
		seq_puts(m, buf);
		seq_putc(m, '\n');
	}
	return 0;
}

int proc_cgroupstats_show(struct seq_file *m, void *)
{
	seq_puts(m, "#subsys_name\thierarchy\tnum_cgroups\tenabled\n");
	ovrin::mutex_guard guard(cgroup_mutex);
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++) {
		const struct cgroup_subsys *ss = cgroup_subsys[i];
		// Before start-up binds it a controller has no hierarchy.
		struct cgroup_root *root = ss->root ? ss->root : &cgrp_dfl_root;
		seq_printf(m, "%s\t%d\t%d\t%d\n", cgroup_subsys_legacy_name[i], root->hierarchy_id,
			   atomic_read(&root->nr_cgrps), cgroup_ssid_enabled(i));
	}
	return 0;
}

int cgroup_attach_task_all(struct task_struct *from, struct task_struct *tsk)
{
	ovrin::mutex_guard guard(cgroup_mutex);
	down_write(&cgroup_threadgroup_rwsem);
	int ret = 0;
	struct cgroup_root *root;
	list_for_each_entry(root, &cgroup_roots, root_list) {
		struct cgroup *from_cgrp;
		{
			ovrin::spin_lock_irqsave_guard lock(css_set_lock);
			from_cgrp = cset_cgroup_from_root(from->cgroups, root);
		}
		ret = cgroup_attach_task(from_cgrp, tsk, false);
		if (ret)
			break;
	}
	up_write(&cgroup_threadgroup_rwsem);
	return ret;
}

// One task at a time, so that a refusal leaves the tasks already moved
// where they went; tasks forked meanwhile join a set already prepared.
int cgroup_transfer_tasks(struct cgroup *to, struct cgroup *from)
{
	if (cgroup_on_dfl(to))
		return -EINVAL;
	int ret = cgroup_migrate_vet_dst(to);
	if (ret)
		return ret;
	struct cgroup_mgctx mgctx = CGROUP_MGCTX_INIT(mgctx);
	ovrin::mutex_guard guard(cgroup_mutex);
	down_write(&cgroup_threadgroup_rwsem);
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		struct cgrp_cset_link *link;
		list_for_each_entry(link, &from->cset_links, cset_link)
			cgroup_migrate_add_src(link->cset, to, &mgctx);
	}
	ret = cgroup_migrate_prepare_dst(&mgctx);
	struct task_struct *task = nullptr;
	if (!ret) {
		do {
			struct css_task_iter it;
			css_task_iter_start(&from->self, 0, &it);
			// A task whose set already is the destination's (to is
			// from, or it is in to through another hierarchy) would
			// be found again after every move: it is left.
			while ((task = css_task_iter_next(&it))) {
				if (task->flags & PF_EXITING)
					continue;
				ovrin::spin_lock_irqsave_guard lock(css_set_lock);
				if (task->cgroups->mg_dst_cset)
					break;
			}
			if (task)
				get_task_struct(task);
			css_task_iter_end(&it);
			if (task) {
				ret = cgroup_migrate(task, false, &mgctx);
				if (!ret)
					TRACE_CGROUP_PATH(transfer_tasks, to, task, false);
				put_task_struct(task);
			}
		} while (task && !ret);
	}
	cgroup_migrate_finish(&mgctx);
	up_write(&cgroup_threadgroup_rwsem);
	return ret;
}

int __init cgroup1_init(void)
{
	for (int i = 0; i < CGROUP_SUBSYS_COUNT; i++)
		if (cgroup1_ssid_disabled(i))
			pr_info("Disabling %s control group subsystem in v1 mounts\n", cgroup_subsys_name[i]);
	cgroup_fs_type.name = "cgroup";
	cgroup_fs_type.fs_flags = FSTYPE_USERNS_MOUNT;
	cgroup_fs_type.init_fs_context = cgroup1_init_fs_context;
	cgroup_fs_type.kill_sb = cgroup1_kill_sb;
	WARN_ON(register_filesystem(&cgroup_fs_type));
	return 0;
}

} // extern "C"

namespace {

int __init cgroup_proc_init(void)
{
	proc_create_single("cgroups", 0, nullptr, proc_cgroupstats_show);
	return 0;
}

} // namespace

core_initcall(cgroup1_init);
device_initcall(cgroup_proc_init);
