// The "proc" file system: one superblock per mount, bound to the pid
// namespace of the mounting task, its options ("gid", "hidepid",
// "subset"), the root directory that merges the registered entries with a
// directory per process, and the start-up that builds the fixed skeleton.
#include "internal.h"

#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs_context.h>
#include <ovrin/kstrtox.h>
#include <ovrin/libfs.h>
#include <ovrin/nsproxy.h>
#include <ovrin/pid.h>
#include <ovrin/proc_net.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/slab.h>
#include <ovrin/start_kernel.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/task.h>
#include <ovrin/user_namespace.h>

namespace {

// The parse state of one mount or remount request.
struct proc_fs_context {
	struct pid_namespace *pid_ns;
	unsigned int mask;
	enum proc_hidepid hidepid;
	int gid;
	enum proc_pidonly pidonly;
};

enum proc_param { Opt_gid, Opt_hidepid, Opt_subset };

constinit const struct fs_parameter_spec proc_fs_parameters[] = {
	fsparam_u32("gid", Opt_gid),
	fsparam_string("hidepid", Opt_hidepid),
	fsparam_string("subset", Opt_subset),
	{},
};

bool valid_hidepid(unsigned int value)
{
	return value == HIDEPID_OFF || value == HIDEPID_NO_ACCESS || value == HIDEPID_INVISIBLE ||
	       value == HIDEPID_NOT_PTRACEABLE;
}

int proc_parse_hidepid_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct proc_fs_context *ctx = static_cast<struct proc_fs_context *>(fc->fs_private);
	if (param->type != fs_value_is_string)
		return invalf(fc, "proc: unexpected type of hidepid value\n");
	unsigned int base;
	if (!kstrtouint(param->string, 0, &base)) {
		if (!valid_hidepid(base))
			return invalf(fc, "proc: unknown value of hidepid - %s\n", param->string);
		ctx->hidepid = proc_hidepid(base);
		return 0;
	}
	static constexpr struct {
		const char *name;
		enum proc_hidepid value;
	} words[] = {
		{"off", HIDEPID_OFF},
		{"noaccess", HIDEPID_NO_ACCESS},
		{"invisible", HIDEPID_INVISIBLE},
		{"ptraceable", HIDEPID_NOT_PTRACEABLE},
	};
	for (const auto &w : words) {
		if (!strcmp(param->string, w.name)) {
			ctx->hidepid = w.value;
			return 0;
		}
	}
	return invalf(fc, "proc: unknown value of hidepid - %s\n", param->string);
}

int proc_parse_subset_param(struct fs_context *fc, char *value)
{
	struct proc_fs_context *ctx = static_cast<struct proc_fs_context *>(fc->fs_private);
	while (value) {
		char *item = value;
		char *comma = strchr(value, ',');
		if (comma)
			*comma = '\0';
		value = comma ? comma + 1 : nullptr;
		if (*item == '\0')
			continue;
		if (strcmp(item, "pid"))
			return invalf(fc, "proc: unsupported subset option - %s\n", item);
		ctx->pidonly = PROC_PIDONLY_ON;
	}
	return 0;
}

int proc_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct proc_fs_context *ctx = static_cast<struct proc_fs_context *>(fc->fs_private);
	struct fs_parse_result result;
	int opt = fs_parse(fc, proc_fs_parameters, param, &result);
	if (opt < 0)
		return opt;
	switch (opt) {
	case Opt_gid:
		ctx->gid = int(result.uint_32);
		break;
	case Opt_hidepid:
		if (proc_parse_hidepid_param(fc, param))
			return -EINVAL;
		break;
	case Opt_subset:
		if (proc_parse_subset_param(fc, param->string) < 0)
			return -EINVAL;
		break;
	default:
		return -EINVAL;
	}
	ctx->mask |= 1U << opt;
	return 0;
}

// Only the options given change the mount.  With one user namespace a
// group number is its own kernel id.
void proc_apply_options(struct proc_fs_info *fs_info, struct fs_context *fc)
{
	struct proc_fs_context *ctx = static_cast<struct proc_fs_context *>(fc->fs_private);
	if (ctx->mask & (1U << Opt_gid))
		fs_info->pid_gid = kgid_t{unsigned(ctx->gid)};
	if (ctx->mask & (1U << Opt_hidepid))
		fs_info->hide_pid = ctx->hidepid;
	if (ctx->mask & (1U << Opt_subset))
		fs_info->pidonly = ctx->pidonly;
}

int proc_fill_super(struct super_block *s, struct fs_context *fc)
{
	struct proc_fs_context *ctx = static_cast<struct proc_fs_context *>(fc->fs_private);
	auto *fs_info = static_cast<struct proc_fs_info *>(kzalloc(sizeof(struct proc_fs_info), GFP_KERNEL));
	if (!fs_info)
		return -ENOMEM;
	fs_info->pid_ns = get_pid_ns(ctx->pid_ns);
	proc_apply_options(fs_info, fc);
	s->s_fs_info = fs_info;

	s->s_iflags |= SBI_USERNS_VISIBLE | SBI_NOEXEC | SBI_NODEV;
	s->s_flags |= SBF_NODIRATIME;
	s->s_blocksize = 1024;
	s->s_blocksize_bits = 10;
	s->s_magic = PROC_SUPER_MAGIC;
	s->s_op = &proc_sops;
	s->s_time_gran = 1;
	// Proc dentries cost nothing to rebuild.
	s->s_shrink.seeks = 0;

	pde_get(&proc_root);
	struct inode *root_inode = proc_get_inode(s, &proc_root);
	if (!root_inode) {
		pr_err("proc_fill_super: get root inode failed\n");
		return -ENOMEM;
	}
	s->s_root = d_make_root(root_inode);
	if (!s->s_root) {
		pr_err("proc_fill_super: allocate dentry failed\n");
		return -ENOMEM;
	}
	int ret = proc_setup_self(s);
	if (ret)
		return ret;
	return proc_setup_thread_self(s);
}

int proc_reconfigure(struct fs_context *fc)
{
	struct super_block *sb = fc->root->d_sb;
	proc_apply_options(proc_sb_info(sb), fc);
	return 0;
}

int proc_get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, proc_fill_super);
}

void proc_fs_context_free(struct fs_context *fc)
{
	struct proc_fs_context *ctx = static_cast<struct proc_fs_context *>(fc->fs_private);
	if (ctx->pid_ns)
		put_pid_ns(ctx->pid_ns);
	kfree(ctx);
}

constinit const struct fs_context_operations proc_fs_context_ops = {
	.free = proc_fs_context_free,
	.parse_param = proc_parse_param,
	.get_tree = proc_get_tree,
	.reconfigure = proc_reconfigure,
};

int proc_init_fs_context(struct fs_context *fc)
{
	auto *ctx = static_cast<struct proc_fs_context *>(kzalloc(sizeof(struct proc_fs_context), GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	ctx->pid_ns = get_pid_ns(task_active_pid_ns(current) ? task_active_pid_ns(current) : &init_pid_ns);
	if (ctx->pid_ns->user_ns) {
		put_user_ns(fc->user_ns);
		fc->user_ns = get_user_ns(ctx->pid_ns->user_ns);
	}
	fc->fs_private = ctx;
	fc->ops = &proc_fs_context_ops;
	return 0;
}

void proc_kill_sb(struct super_block *sb)
{
	struct proc_fs_info *fs_info = proc_sb_info(sb);
	if (!fs_info) {
		kill_anon_super(sb);
		return;
	}
	dput(fs_info->proc_self);
	dput(fs_info->proc_thread_self);
	kill_anon_super(sb);
	put_pid_ns(fs_info->pid_ns);
	kfree(fs_info);
}

int proc_root_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat, u32, unsigned int)
{
	generic_fillattr(mnt_userns, d_inode(path->dentry), stat);
	stat->nlink = proc_root.nlink + unsigned(nr_processes());
	return 0;
}

struct dentry *proc_root_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	// A process directory wins over a registered entry of the same name.
	struct dentry *res = proc_pid_lookup(dentry, flags);
	if (!IS_ERR(res))
		return res;
	return proc_lookup(dir, dentry, flags);
}

int proc_root_readdir(struct file *file, struct dir_context *ctx)
{
	if (ctx->pos < FIRST_PROCESS_ENTRY) {
		int error;
		if (proc_fs_pid_only(file_inode(file)->i_sb))
			error = dir_emit_dots(file, ctx) ? 1 : 0;
		else
			error = proc_readdir(file, ctx);
		if (unlikely(error <= 0))
			return error;
		ctx->pos = FIRST_PROCESS_ENTRY;
	}
	return proc_pid_readdir(file, ctx);
}

} // namespace

extern "C" {

constinit struct file_system_type proc_fs_type = {
	.name = "proc",
	.fs_flags = FSTYPE_USERNS_MOUNT | FSTYPE_DISALLOW_NOTIFY_PERM,
	.init_fs_context = proc_init_fs_context,
	.parameters = proc_fs_parameters,
	.kill_sb = proc_kill_sb,
};

constinit const struct inode_operations proc_root_inode_operations = {
	.lookup = proc_root_lookup,
	.getattr = proc_root_getattr,
};

constinit const struct file_operations proc_root_operations = {
	.llseek = generic_file_llseek,
	.read = generic_read_dir,
	.iterate_shared = proc_root_readdir,
};

bool proc_fs_pid_only(const struct super_block *sb)
{
	const struct proc_fs_info *fs_info = proc_sb_info(sb);
	return fs_info && fs_info->pidonly == PROC_PIDONLY_ON;
}

void __init proc_root_init(void)
{
	proc_init_kmemcache();
	set_proc_pid_nlink();
	proc_self_init();
	proc_thread_self_init();
	proc_symlink("mounts", nullptr, "self/mounts");
	proc_net_init();
	proc_mkdir("fs", nullptr);
	proc_mkdir("driver", nullptr);
	proc_create_mount_point("fs/nfsd");
	proc_tty_init();
	proc_mkdir("bus", nullptr);
	proc_sys_init();
	register_filesystem(&proc_fs_type);
}

} // extern "C"
