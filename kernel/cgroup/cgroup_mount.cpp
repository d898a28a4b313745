// The cgroup2 hierarchy and its mounts: the file system type and its
// mount options, setting up a hierarchy's root, mount paths seen from a
// cgroup namespace, /proc/N/cgroup, task statistics by cgroup and
// /sys/kernel/cgroup.

#include "cgroup_fs.h"

#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/fs_services.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/kstrtox.h>
#include <ovrin/lock_held.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/nsproxy.h>
#include <ovrin/pid.h>
#include <ovrin/printk.h>
#include <ovrin/psi.h>
#include <ovrin/rculist.h>
#include <ovrin/sched_signal.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/trace_cgroup.h>
#include <uapi/ovrin/taskstats.h>

namespace {

constinit struct kernfs_syscall_ops cgroup_kf_syscall_ops;

int cgroup_show_options(struct seq_file *seq, struct kernfs_root *)
{
	if (cgrp_dfl_root.flags & CGRP_ROOT_NS_DELEGATE)
		seq_puts(seq, ",nsdelegate");
	if (cgrp_dfl_root.flags & CGRP_ROOT_MEMORY_LOCAL_EVENTS)
		seq_puts(seq, ",memory_localevents");
	if (cgrp_dfl_root.flags & CGRP_ROOT_MEMORY_RECURSIVE_PROT)
		seq_puts(seq, ",memory_recursiveprot");
	return 0;
}

} // namespace

// Mount information: a mount's root seen from the reader's namespace.
// The hierarchy comes from the mount's kernfs root: the root's node may
// be a removed group's, whose node no longer names it.
extern "C" int cgroup_show_path(struct seq_file *sf, struct kernfs_node *kf_node, struct kernfs_root *kf_root)
{
	auto *buf = static_cast<char *>(kmalloc(PATH_MAX, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	struct cgroup_namespace *ns = current_cgroup_ns();
	int len;
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		auto *root = static_cast<struct cgroup *>(kf_root->kn->priv)->root;
		len = kernfs_path_from_node(kf_node, cgroup_ns_root(ns, root)->kn, buf, PATH_MAX);
	}
	if (len >= PATH_MAX)
		len = -ERANGE;
	if (len > 0) {
		seq_escape(sf, buf, " \t\n\\");
		len = 0;
	}
	kfree(buf);
	return len;
}

namespace {

struct cgroup_fs_context {
	struct kernfs_fs_context kfc;
	unsigned int flags;
};

enum { Opt_nsdelegate, Opt_memory_localevents, Opt_memory_recursiveprot };

constinit const struct fs_parameter_spec cgroup2_fs_parameters[] = {
	fsparam_flag("nsdelegate", Opt_nsdelegate),
	fsparam_flag("memory_localevents", Opt_memory_localevents),
	fsparam_flag("memory_recursiveprot", Opt_memory_recursiveprot),
	{},
};

struct cgroup_fs_context *cgroup_fc2context(struct fs_context *fc)
{
	return container_of(static_cast<struct kernfs_fs_context *>(fc->fs_private), struct cgroup_fs_context, kfc);
}

int cgroup2_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct fs_parse_result result;
	int opt = fs_parse(fc, cgroup2_fs_parameters, param, &result);
	if (opt < 0)
		return opt;
	constexpr unsigned int flag[] = {CGRP_ROOT_NS_DELEGATE, CGRP_ROOT_MEMORY_LOCAL_EVENTS,
					 CGRP_ROOT_MEMORY_RECURSIVE_PROT};
	cgroup_fc2context(fc)->flags |= flag[opt];
	return 0;
}

// Mount options are the whole system's: a namespace's mount leaves them.
void apply_cgroup_root_flags(unsigned int flags)
{
	if (current_cgroup_ns() != &init_cgroup_ns)
		return;
	constexpr unsigned int mask =
		CGRP_ROOT_NS_DELEGATE | CGRP_ROOT_MEMORY_LOCAL_EVENTS | CGRP_ROOT_MEMORY_RECURSIVE_PROT;
	cgrp_dfl_root.flags = (cgrp_dfl_root.flags & ~mask) | (flags & mask);
}

int cgroup_get_tree(struct fs_context *fc)
{
	struct cgroup_fs_context *ctx = cgroup_fc2context(fc);
	WRITE_ONCE(cgrp_dfl_visible, true);
	ctx->kfc.root = cgrp_dfl_root.kf_root;
	ctx->kfc.magic = CGROUP2_SUPER_MAGIC;
	int ret = kernfs_get_tree(fc);
	if (ret)
		return ret;
	// From inside a cgroup namespace the mount starts at its root.
	struct cgroup_namespace *ns = current_cgroup_ns();
	if (ns != &init_cgroup_ns) {
		struct kernfs_node *kn;
		{
			ovrin::mutex_guard guard(cgroup_mutex);
			ovrin::spin_lock_irqsave_guard lock(css_set_lock);
			kn = cgroup_ns_dfl_root(ns)->kn;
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
	apply_cgroup_root_flags(ctx->flags);
	return 0;
}

int cgroup_reconfigure(struct fs_context *fc)
{
	apply_cgroup_root_flags(cgroup_fc2context(fc)->flags);
	return 0;
}

void cgroup_fs_context_free(struct fs_context *fc)
{
	struct cgroup_fs_context *ctx = cgroup_fc2context(fc);
	kernfs_free_fs_context(fc);
	kfree(ctx);
}

constinit const struct fs_context_operations cgroup_fs_context_ops = {
	.free = cgroup_fs_context_free,
	.parse_param = cgroup2_parse_param,
	.get_tree = cgroup_get_tree,
	.reconfigure = cgroup_reconfigure,
};

int cgroup_init_fs_context(struct fs_context *fc)
{
	auto *ctx = static_cast<struct cgroup_fs_context *>(kzalloc(sizeof(struct cgroup_fs_context), GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	fc->fs_private = &ctx->kfc;
	fc->ops = &cgroup_fs_context_ops;
	fc->global = true;
	return 0;
}

void cgroup_kill_sb(struct super_block *sb)
{
	kernfs_kill_sb(sb);
}

} // namespace

extern "C" {
constinit struct file_system_type cgroup2_fs_type = {
	.name = "cgroup2",
	.fs_flags = FSTYPE_USERNS_MOUNT,
	.init_fs_context = cgroup_init_fs_context,
	.kill_sb = cgroup_kill_sb,
};
}

extern "C" int cgroup_setup_root(struct cgroup_root *root, u16 ss_mask)
{
	lock_held(&cgroup_mutex);
	struct cgroup *root_cgrp = &root->cgrp;
	cgroup_kf_syscall_ops.show_options = cgroup_show_options;
	cgroup_kf_syscall_ops.mkdir = cgroup_mkdir;
	cgroup_kf_syscall_ops.rmdir = cgroup_rmdir;
	cgroup_kf_syscall_ops.show_path = cgroup_show_path;
	bool dfl = root == &cgrp_dfl_root;
	struct list_head tmp_links;
	int ret = allocate_cgrp_cset_links(2 * css_set_count, &tmp_links);
	if (ret)
		return ret;
	if (!dfl) {
		ret = cgroup1_root_alloc_id(root);
		if (ret) {
			free_cgrp_cset_links(&tmp_links);
			return ret;
		}
	}
	root->kf_root = kernfs_create_root(dfl ? &cgroup_kf_syscall_ops : cgroup1_kf_syscall_ops(),
					   KERNFS_ROOT_CREATE_DEACTIVATED | KERNFS_ROOT_SUPPORT_EXPORTOP, root_cgrp);
	if (IS_ERR(root->kf_root)) {
		ret = int(PTR_ERR(root->kf_root));
		if (!dfl)
			cgroup1_root_free_id(root);
		free_cgrp_cset_links(&tmp_links);
		return ret;
	}
	root_cgrp->kn = root->kf_root->kn;
	root_cgrp->ancestor_ids[0] = root_cgrp->kn->id;
	ret = cgroup_addrm_files(root_cgrp, dfl ? cgroup_base_files : cgroup1_base_files, 0, true);
	if (!ret && !dfl)
		ret = rebind_subsystems(root, ss_mask);
	if (ret) {
		kernfs_destroy_root(root->kf_root);
		if (!dfl)
			cgroup1_root_free_id(root);
		free_cgrp_cset_links(&tmp_links);
		return ret;
	}
	if (dfl)
		root->subsys_mask = ss_mask;
	else
		cgroup1_root_add(root);
	kernfs_activate(root_cgrp->kn);
	{
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		cgroup_link_all_csets(&tmp_links, root_cgrp);
	}
	free_cgrp_cset_links(&tmp_links);
	trace_event_unpatched(cgroup_setup_root, root);
	return 0;
}

// /proc/N/cgroup: the default hierarchy's line once it was mounted, the
// path seen from the reader's cgroup namespace.
extern "C" int proc_cgroup_show(struct seq_file *m, struct pid_namespace *, struct pid *, struct task_struct *tsk)
{
	auto *buf = static_cast<char *>(kmalloc(PATH_MAX, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int ret;
	bool dead;
	struct cgroup_namespace *ns = current_cgroup_ns();
	{
		ovrin::mutex_guard guard(cgroup_mutex);
		// The legacy hierarchies' lines come first.
		ret = cgroup1_proc_show(m, ns, tsk, buf);
		if (ret || !READ_ONCE(cgrp_dfl_visible)) {
			kfree(buf);
			return ret;
		}
		ovrin::spin_lock_irqsave_guard lock(css_set_lock);
		struct cgroup *cgrp = task_dfl_cgroup(tsk);
		ret = kernfs_path_from_node(cgrp->kn, cgroup_ns_dfl_root(ns)->kn, buf, PATH_MAX);
		dead = cgroup_is_dead(cgrp);
	}
	if (ret >= PATH_MAX)
		ret = -ENAMETOOLONG;
	if (ret >= 0) {
		seq_puts(m, "0::");
		seq_puts(m, buf);
		seq_puts(m, dead ? " (deleted)\n" : "\n");
		ret = 0;
	}
	kfree(buf);
	return ret;
}

// Task counts by state of the cgroup whose directory is at dentry.
extern "C" int cgroupstats_build(struct cgroupstats *stats, struct dentry *dentry)
{
	struct kernfs_node *kn = kernfs_node_from_dentry(dentry);
	if (dentry->d_sb->s_type != &cgroup2_fs_type || !kn || kernfs_type(kn) != KERNFS_DIR)
		return -EINVAL;
	ovrin::mutex_guard guard(cgroup_mutex);
	auto *cgrp = static_cast<struct cgroup *>(kn->priv);
	if (!cgrp)
		return -EINVAL;
	struct css_task_iter it;
	css_task_iter_start(&cgrp->self, 0, &it);
	while (struct task_struct *tsk = css_task_iter_next(&it)) {
		switch (READ_ONCE(tsk->state)) {
		case TASK_RUNNING:
			stats->nr_running++;
			break;
		case TASK_INTERRUPTIBLE:
			stats->nr_sleeping++;
			break;
		case TASK_UNINTERRUPTIBLE:
			stats->nr_uninterruptible++;
			break;
		case __TASK_STOPPED:
			stats->nr_stopped++;
			break;
		default:
			if (tsk->in_iowait)
				stats->nr_io_wait++;
			break;
		}
	}
	css_task_iter_end(&it);
	return 0;
}

// /sys/kernel/cgroup.

namespace {

ssize_t delegate_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	ssize_t ret = 0;
	for (const struct cftype *cft = cgroup_base_files; cft->name[0]; cft++)
		if (cft->flags & CFTYPE_NS_DELEGATABLE)
			ret += sysfs_emit_at(buf, int(ret), "%s\n", cft->name);
	return ret;
}

ssize_t features_show(struct kobject *, struct kobj_attribute *, char *buf)
{
	return sysfs_emit(buf, "nsdelegate\nmemory_localevents\nmemory_recursiveprot\n");
}

constinit struct kobj_attribute cgroup_delegate_attr = {.attr = {"delegate", 0444}, .show = delegate_show};
constinit struct kobj_attribute cgroup_features_attr = {.attr = {"features", 0444}, .show = features_show};
constinit struct attribute *cgroup_sysfs_attrs[] = {&cgroup_delegate_attr.attr, &cgroup_features_attr.attr, nullptr};
constinit const struct attribute_group cgroup_sysfs_attr_group = {.name = "cgroup", .attrs = cgroup_sysfs_attrs};

int __init cgroup_sysfs_init(void)
{
	return sysfs_create_group(kernel_kobj, &cgroup_sysfs_attr_group);
}

int __init cgroup_fs_register(void)
{
	WARN_ON(sysfs_create_mount_point(fs_kobj, "cgroup"));
	WARN_ON(register_filesystem(&cgroup2_fs_type));
	return 0;
}

} // namespace

core_initcall(cgroup_fs_register);
subsys_initcall(cgroup_sysfs_init);
