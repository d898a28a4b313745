// devpts: every mount is an instance with its own index space, its own
// "ptmx" node (5,2) and the slave nodes (136,n) the pseudo-terminal
// driver makes and removes in it; the number of pseudo terminals of the
// whole system is bounded by kernel/pty "max", of which "reserve" is kept
// for instances mounted from the initial mount namespace.
#include "internal.h"

#include <ovrin/atomic.h>
#include <ovrin/bug.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify.h>
#include <ovrin/init.h>
#include <ovrin/kdev_t.h>
#include <ovrin/libfs.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/nsproxy.h>
#include <ovrin/parser.h>
#include <ovrin/printk.h>
#include <ovrin/sched.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/sprintf.h>
#include <ovrin/string.h>
#include <ovrin/sysctl.h>
#include <ovrin/task.h>

namespace {

constexpr unsigned long DEVPTS_SUPER_MAGIC = 0x1cd1;
constexpr umode_t DEVPTS_DEFAULT_MODE = 0600;
constexpr umode_t DEVPTS_DEFAULT_PTMX_MODE = 0000;

constinit int pty_limit = 4096;
constinit int pty_reserve = 1024;
constinit int pty_limit_min = 0;
constinit int pty_limit_max = 0x7fffffff;
constinit atomic_t pty_count = ATOMIC_INIT(0);

constinit struct ctl_table pty_table[] = {
	{.procname = "max",
	 .data = &pty_limit,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = &pty_limit_min,
	 .extra2 = &pty_limit_max},
	{.procname = "reserve",
	 .data = &pty_reserve,
	 .maxlen = sizeof(int),
	 .mode = 0644,
	 .proc_handler = proc_dointvec_minmax,
	 .extra1 = &pty_limit_min,
	 .extra2 = &pty_limit_max},
	{.procname = "nr", .data = &pty_count, .maxlen = sizeof(int), .mode = 0444, .proc_handler = proc_dointvec},
	{},
};

enum { Opt_uid, Opt_gid, Opt_mode, Opt_ptmxmode, Opt_newinstance, Opt_max, Opt_err };

constinit const struct match_token tokens[] = {
	{Opt_uid, "uid=%u"},
	{Opt_gid, "gid=%u"},
	{Opt_mode, "mode=%o"},
	{Opt_ptmxmode, "ptmxmode=%o"},
	{Opt_newinstance, "newinstance"},
	{Opt_max, "max=%d"},
	{Opt_err, nullptr},
};

enum parse_op { PARSE_MOUNT, PARSE_REMOUNT };

struct pts_fs_info *DEVPTS_SB(struct super_block *sb)
{
	return static_cast<struct pts_fs_info *>(sb->s_fs_info);
}

bool in_initial_mount_ns()
{
	struct nsproxy *ns = current->nsproxy ? current->nsproxy : &init_nsproxy;
	return ns->mnt_ns == init_nsproxy.mnt_ns;
}

// Options not given fall back to their defaults, on a remount too.
int parse_mount_options(char *data, enum parse_op op, struct pts_mount_opts *opts)
{
	substring_t args[MAX_OPT_ARGS];
	opts->setuid = 0;
	opts->setgid = 0;
	opts->uid = GLOBAL_ROOT_UID;
	opts->gid = GLOBAL_ROOT_GID;
	opts->mode = DEVPTS_DEFAULT_MODE;
	opts->ptmxmode = DEVPTS_DEFAULT_PTMX_MODE;
	opts->max = NR_UNIX98_PTY_MAX;
	if (op == PARSE_MOUNT)
		opts->reserve = in_initial_mount_ns();
	char *p;
	while ((p = strsep(&data, ",")) != nullptr) {
		if (!*p)
			continue;
		int option;
		switch (match_token(p, tokens, args)) {
		case Opt_uid:
			if (match_mount_uid(&args[0], &opts->uid))
				return -EINVAL;
			opts->setuid = 1;
			break;
		case Opt_gid:
			if (match_mount_gid(&args[0], &opts->gid))
				return -EINVAL;
			opts->setgid = 1;
			break;
		case Opt_mode:
			if (match_mount_mode(&args[0], &opts->mode))
				return -EINVAL;
			break;
		case Opt_ptmxmode:
			if (match_mount_mode(&args[0], &opts->ptmxmode))
				return -EINVAL;
			break;
		case Opt_newinstance:
			break;
		case Opt_max:
			if (match_int(&args[0], &option) || option < 0 || option > NR_UNIX98_PTY_MAX)
				return -EINVAL;
			opts->max = option;
			break;
		default:
			pr_err("devpts: called with bogus options\n");
			return -EINVAL;
		}
	}
	return 0;
}

int mknod_ptmx(struct super_block *sb)
{
	struct dentry *root = sb->s_root;
	struct pts_fs_info *fsi = DEVPTS_SB(sb);
	int rc = -ENOMEM;
	inode_lock(d_inode(root));
	if (fsi->ptmx_dentry) {
		rc = 0;
	} else {
		struct dentry *dentry = d_alloc_name(root, "ptmx");
		if (!dentry) {
			pr_err("devpts: Unable to alloc dentry for ptmx node\n");
		} else {
			struct inode *inode = new_inode(sb);
			if (!inode) {
				pr_err("devpts: Unable to alloc inode for ptmx node\n");
				dput(dentry);
			} else {
				inode->i_ino = 2;
				inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
				init_special_inode(inode, umode_t(S_IFCHR | fsi->mount_opts.ptmxmode),
						   MKDEV(TTYAUX_MAJOR, 2));
				inode->i_uid = current_cred()->fsuid;
				inode->i_gid = current_cred()->fsgid;
				d_add(dentry, inode);
				fsi->ptmx_dentry = dentry;
				rc = 0;
			}
		}
	}
	inode_unlock(d_inode(root));
	return rc;
}

void update_ptmx_mode(struct pts_fs_info *fsi)
{
	if (fsi->ptmx_dentry)
		d_inode(fsi->ptmx_dentry)->i_mode = umode_t(S_IFCHR | fsi->mount_opts.ptmxmode);
}

// The ptmx node takes its mode from the options even when they did not
// parse.
int devpts_remount(struct super_block *sb, int *, char *data)
{
	struct pts_fs_info *fsi = DEVPTS_SB(sb);
	int err = parse_mount_options(data, PARSE_REMOUNT, &fsi->mount_opts);
	update_ptmx_mode(fsi);
	return err;
}

int devpts_show_options(struct seq_file *seq, struct dentry *root)
{
	struct pts_mount_opts *opts = &DEVPTS_SB(root->d_sb)->mount_opts;
	if (opts->setuid)
		seq_printf(seq, ",uid=%u", from_kuid_munged(&init_user_ns, opts->uid));
	if (opts->setgid)
		seq_printf(seq, ",gid=%u", from_kgid_munged(&init_user_ns, opts->gid));
	seq_printf(seq, ",mode=%03o", opts->mode);
	seq_printf(seq, ",ptmxmode=%03o", opts->ptmxmode);
	if (opts->max < NR_UNIX98_PTY_MAX)
		seq_printf(seq, ",max=%d", opts->max);
	return 0;
}

constinit const struct super_operations devpts_sops = {
	.statfs = simple_statfs,
	.remount_fs = devpts_remount,
	.show_options = devpts_show_options,
};

int devpts_fill_super(struct super_block *s, void *data, int)
{
	s->s_iflags &= ~SBI_NODEV;
	s->s_blocksize = 1024;
	s->s_blocksize_bits = 10;
	s->s_magic = DEVPTS_SUPER_MAGIC;
	s->s_op = &devpts_sops;
	s->s_d_op = &simple_dentry_operations;
	s->s_time_gran = 1;
	auto *fsi = static_cast<struct pts_fs_info *>(kzalloc(sizeof(struct pts_fs_info), GFP_KERNEL));
	if (!fsi)
		return -ENOMEM;
	ida_init(&fsi->allocated_ptys);
	fsi->mount_opts.mode = DEVPTS_DEFAULT_MODE;
	fsi->mount_opts.ptmxmode = DEVPTS_DEFAULT_PTMX_MODE;
	fsi->sb = s;
	s->s_fs_info = fsi;
	int error = parse_mount_options(static_cast<char *>(data), PARSE_MOUNT, &fsi->mount_opts);
	if (error)
		return error;
	struct inode *inode = new_inode(s);
	if (!inode)
		return -ENOMEM;
	inode->i_ino = 1;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	inode->i_mode = S_IFDIR | S_IRUGO | S_IXUGO | S_IWUSR;
	inode->i_op = &simple_dir_inode_operations;
	inode->i_fop = &simple_dir_operations;
	set_nlink(inode, 2);
	s->s_root = d_make_root(inode);
	if (!s->s_root) {
		pr_err("devpts: get root dentry failed\n");
		return -ENOMEM;
	}
	error = mknod_ptmx(s);
	if (error) {
		dput(s->s_root);
		s->s_root = nullptr;
	}
	return error;
}

struct dentry *devpts_mount(struct file_system_type *fs_type, int flags, const char *, void *data)
{
	return mount_nodev(fs_type, flags, data, devpts_fill_super);
}

void devpts_kill_sb(struct super_block *sb)
{
	struct pts_fs_info *fsi = DEVPTS_SB(sb);
	if (fsi)
		ida_destroy(&fsi->allocated_ptys);
	kfree(fsi);
	kill_litter_super(sb);
}

constinit struct file_system_type devpts_fs_type = {
	.name = "devpts",
	.fs_flags = FSTYPE_USERNS_MOUNT,
	.mount = devpts_mount,
	.kill_sb = devpts_kill_sb,
};

// The path must lead to the root of a devpts mount at "pts" beside it.
int devpts_ptmx_path(struct path *path)
{
	int err = path_pts(path);
	if (err)
		return err;
	struct super_block *sb = path->mnt->mnt_sb;
	if (sb->s_magic != DEVPTS_SUPER_MAGIC || path->mnt->mnt_root != path->dentry)
		return -ENODEV;
	return 0;
}

} // namespace

extern "C" {

struct vfsmount *devpts_mntget(struct file *filp, struct pts_fs_info *fsi)
{
	struct path path = filp->f_path;
	path_get(&path);
	// Up through bind mounts of the single node.
	while (path.mnt->mnt_root == path.dentry)
		if (follow_up(&path) == 0)
			break;
	int err = 0;
	if (path.mnt->mnt_sb->s_magic != DEVPTS_SUPER_MAGIC || DEVPTS_SB(path.mnt->mnt_sb) != fsi)
		err = devpts_ptmx_path(&path);
	dput(path.dentry);
	if (!err) {
		if (DEVPTS_SB(path.mnt->mnt_sb) == fsi)
			return path.mnt;
		err = -ENODEV;
	}
	mntput(path.mnt);
	return static_cast<struct vfsmount *>(ERR_PTR(err));
}

struct pts_fs_info *devpts_acquire(struct file *filp)
{
	struct path path = filp->f_path;
	path_get(&path);
	struct pts_fs_info *result;
	if (path.mnt->mnt_sb->s_magic != DEVPTS_SUPER_MAGIC) {
		int err = devpts_ptmx_path(&path);
		if (err) {
			path_put(&path);
			return static_cast<struct pts_fs_info *>(ERR_PTR(err));
		}
	}
	// The pseudo-terminal driver keeps the instance past a lazy unmount.
	struct super_block *sb = path.mnt->mnt_sb;
	atomic_inc(&sb->s_active);
	result = DEVPTS_SB(sb);
	path_put(&path);
	return result;
}

void devpts_release(struct pts_fs_info *fsi)
{
	deactivate_super(fsi->sb);
}

int devpts_new_index(struct pts_fs_info *fsi)
{
	int index = -ENOSPC;
	// An instance with max=0 has no index to give.
	if (atomic_inc_return(&pty_count) < pty_limit - (fsi->mount_opts.reserve ? 0 : pty_reserve) &&
	    fsi->mount_opts.max > 0)
		index = ida_alloc_max(&fsi->allocated_ptys, unsigned(fsi->mount_opts.max - 1), GFP_KERNEL);
	if (index < 0)
		atomic_dec(&pty_count);
	return index;
}

void devpts_kill_index(struct pts_fs_info *fsi, int idx)
{
	ida_free(&fsi->allocated_ptys, unsigned(idx));
	atomic_dec(&pty_count);
}

struct dentry *devpts_pty_new(struct pts_fs_info *fsi, int index, void *priv)
{
	struct super_block *sb = fsi->sb;
	struct pts_mount_opts *opts = &fsi->mount_opts;
	struct inode *inode = new_inode(sb);
	if (!inode)
		return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
	inode->i_ino = unsigned(index) + 3;
	inode->i_uid = opts->setuid ? opts->uid : current_cred()->fsuid;
	inode->i_gid = opts->setgid ? opts->gid : current_cred()->fsgid;
	inode->i_mtime = inode->i_atime = inode->i_ctime = current_time(inode);
	init_special_inode(inode, umode_t(S_IFCHR | opts->mode), MKDEV(UNIX98_PTY_SLAVE_MAJOR, unsigned(index)));
	char s[12];
	snprintf(s, sizeof(s), "%d", index);
	struct dentry *root = sb->s_root;
	struct dentry *dentry = d_alloc_name(root, s);
	if (!dentry) {
		iput(inode);
		return static_cast<struct dentry *>(ERR_PTR(-ENOMEM));
	}
	dentry->d_fsdata = priv;
	d_add(dentry, inode);
	fsnotify_create(d_inode(root), dentry);
	return dentry;
}

void *devpts_get_priv(struct dentry *dentry)
{
	if (dentry->d_sb->s_magic != DEVPTS_SUPER_MAGIC)
		return nullptr;
	return dentry->d_fsdata;
}

void devpts_pty_kill(struct dentry *dentry)
{
	WARN_ON_ONCE(dentry->d_sb->s_magic != DEVPTS_SUPER_MAGIC);
	dentry->d_fsdata = nullptr;
	drop_nlink(d_inode(dentry));
	d_drop(dentry);
	fsnotify_delete(d_inode(dentry->d_parent), d_inode(dentry), dentry);
	// The reference the creation kept.
	dput(dentry);
}

int __init init_devpts_fs(void)
{
	int err = register_filesystem(&devpts_fs_type);
	if (!err)
		register_sysctl("kernel/pty", pty_table);
	return err;
}

} // extern "C"

device_initcall(init_devpts_fs);
