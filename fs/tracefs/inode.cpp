// tracefs: the memory-only file system through which tracing shows its
// files (mounted on /sys/kernel/tracing), with owner, group and mode
// options and one directory whose mkdir and rmdir make and remove tracing
// instances through tracing's own callbacks, and directories whose entries
// are made when first looked up or listed.  Creation failures give a null
// result; every mount shares one superblock, and kernel code reaches it
// through an internal mount pinned once for every entry.
#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/libfs.h>
#include <ovrin/lock_held.h>
#include <ovrin/mount.h>
#include <ovrin/mutex.h>
#include <ovrin/namei.h>
#include <ovrin/parser.h>
#include <ovrin/printk.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>
#include <ovrin/tracefs.h>

namespace {

constexpr unsigned long TRACEFS_MAGIC = 0x74726163;
constexpr umode_t TRACEFS_DEFAULT_MODE = 0700;

constinit struct vfsmount *tracefs_mount;
constinit int tracefs_mount_count;
constinit bool tracefs_registered;

struct tracefs_dir_ops {
	int (*mkdir)(const char *name);
	int (*rmdir)(const char *name);
};

constinit struct tracefs_dir_ops tracefs_ops;

struct tracefs_fs_info {
	struct owner_mount_opts mount_opts;
};

ssize_t default_read_file(struct file *, user_ptr<char>, size_t, loff_t *)
{
	return 0;
}

ssize_t default_write_file(struct file *, user_ptr<const char>, size_t count, loff_t *)
{
	return ssize_t(count);
}

constinit const struct file_operations tracefs_file_operations = {
	.llseek = noop_llseek,
	.read = default_read_file,
	.write = default_write_file,
	.open = simple_open,
};

// The instance callbacks run with the directory unlocked: they make and
// remove entries below it themselves.
int tracefs_syscall_mkdir(struct user_namespace *, struct inode *inode, struct dentry *dentry, umode_t)
{
	char *name = kstrndup(reinterpret_cast<const char *>(dentry->d_name.name), dentry->d_name.len, GFP_KERNEL);
	if (!name)
		return -ENOMEM;
	inode_unlock(inode);
	int ret = tracefs_ops.mkdir(name);
	inode_lock(inode);
	kfree(name);
	return ret;
}

int tracefs_syscall_rmdir(struct inode *inode, struct dentry *dentry)
{
	char *name = kstrndup(reinterpret_cast<const char *>(dentry->d_name.name), dentry->d_name.len, GFP_KERNEL);
	if (!name)
		return -ENOMEM;
	inode_unlock(inode);
	inode_unlock(d_inode(dentry));
	int ret = tracefs_ops.rmdir(name);
	inode_lock(inode);
	inode_lock(d_inode(dentry));
	kfree(name);
	return ret;
}

constinit const struct inode_operations tracefs_dir_inode_operations = {
	.lookup = simple_lookup,
	.mkdir = tracefs_syscall_mkdir,
	.rmdir = tracefs_syscall_rmdir,
};

// The group of the root and of everything below it, parents first.
void set_gid(struct dentry *parent, kgid_t gid)
{
	struct dentry *this_parent = parent;
	if (d_inode(this_parent))
		d_inode(this_parent)->i_gid = gid;
	struct list_head *next = this_parent->d_subdirs.next;
	for (;;) {
		while (next != &this_parent->d_subdirs) {
			struct dentry *dentry = list_entry(next, struct dentry, d_child);
			next = next->next;
			if (d_inode(dentry))
				d_inode(dentry)->i_gid = gid;
			if (!list_empty(&dentry->d_subdirs)) {
				this_parent = dentry;
				next = this_parent->d_subdirs.next;
			}
		}
		if (this_parent == parent)
			return;
		struct dentry *child = this_parent;
		this_parent = child->d_parent;
		next = child->d_child.next;
		// Siblings already killed are passed over on the way back.
		while (next != &this_parent->d_subdirs &&
		       (list_entry(next, struct dentry, d_child)->d_flags & DENTRY_KILLED))
			next = next->next;
	}
}

struct tracefs_fs_info *fs_info(struct super_block *sb)
{
	return static_cast<struct tracefs_fs_info *>(sb->s_fs_info);
}

// A remount applies only what it names; a mount applies everything.
void tracefs_apply_options(struct super_block *sb, bool remount)
{
	struct owner_mount_opts *opts = &fs_info(sb)->mount_opts;
	struct inode *inode = d_inode(sb->s_root);
	if (!remount || (opts->given & OWNER_OPT_MODE))
		inode->i_mode = umode_t((inode->i_mode & ~S_IALLUGO) | opts->mode);
	if (!remount || (opts->given & OWNER_OPT_UID))
		inode->i_uid = opts->uid;
	if (!remount || (opts->given & OWNER_OPT_GID))
		set_gid(sb->s_root, opts->gid);
}

int tracefs_remount(struct super_block *sb, int *, char *data)
{
	int err = parse_owner_mount_options(data, &fs_info(sb)->mount_opts, TRACEFS_DEFAULT_MODE);
	if (!err)
		tracefs_apply_options(sb, true);
	return err;
}

int tracefs_show_options(struct seq_file *m, struct dentry *root)
{
	show_owner_mount_options(m, &fs_info(root->d_sb)->mount_opts, TRACEFS_DEFAULT_MODE);
	return 0;
}

constinit const struct super_operations tracefs_super_operations = {
	.statfs = simple_statfs,
	.remount_fs = tracefs_remount,
	.show_options = tracefs_show_options,
};

int trace_fill_super(struct super_block *sb, void *data, int)
{
	static const struct tree_descr trace_files[] = {{""}};
	auto *fsi = static_cast<struct tracefs_fs_info *>(kzalloc(sizeof(struct tracefs_fs_info), GFP_KERNEL));
	sb->s_fs_info = fsi;
	int err = -ENOMEM;
	if (!fsi)
		goto fail;
	err = parse_owner_mount_options(static_cast<char *>(data), &fsi->mount_opts, TRACEFS_DEFAULT_MODE);
	if (err)
		goto fail;
	err = simple_fill_super(sb, TRACEFS_MAGIC, trace_files);
	if (err)
		goto fail;
	sb->s_op = &tracefs_super_operations;
	tracefs_apply_options(sb, false);
	return 0;
fail:
	kfree(fsi);
	sb->s_fs_info = nullptr;
	return err;
}

struct dentry *trace_mount(struct file_system_type *fs_type, int flags, const char *, void *data)
{
	return mount_single(fs_type, flags, data, trace_fill_super);
}

constinit struct file_system_type trace_fs_type = {
	.name = "tracefs",
	.mount = trace_mount,
	.kill_sb = kill_litter_super,
};

struct dentry *start_creating(const char *name, struct dentry *parent)
{
	pr_debug("tracefs: creating file '%s'\n", name);
	int error = simple_pin_fs(&trace_fs_type, &tracefs_mount, &tracefs_mount_count);
	if (error)
		return static_cast<struct dentry *>(ERR_PTR(error));
	if (!parent)
		parent = tracefs_mount->mnt_root;
	inode_lock(d_inode(parent));
	struct dentry *dentry;
	if (unlikely(d_inode(parent)->i_flags & IFLAG_DEAD))
		dentry = static_cast<struct dentry *>(ERR_PTR(-ENOENT));
	else
		dentry = lookup_one_len(name, parent, int(strlen(name)));
	if (!IS_ERR(dentry) && d_inode(dentry)) {
		dput(dentry);
		dentry = static_cast<struct dentry *>(ERR_PTR(-EEXIST));
	}
	if (IS_ERR(dentry)) {
		inode_unlock(d_inode(parent));
		simple_release_fs(&tracefs_mount, &tracefs_mount_count);
	}
	return dentry;
}

struct dentry *failed_creating(struct dentry *dentry)
{
	inode_unlock(d_inode(dentry->d_parent));
	dput(dentry);
	simple_release_fs(&tracefs_mount, &tracefs_mount_count);
	return nullptr;
}

struct dentry *end_creating(struct dentry *dentry)
{
	inode_unlock(d_inode(dentry->d_parent));
	return dentry;
}

// A new entry takes the owner and group of its directory.
void take_owner(struct inode *inode, struct dentry *dentry)
{
	struct inode *dir = d_inode(dentry->d_parent);
	inode->i_uid = dir->i_uid;
	inode->i_gid = dir->i_gid;
}

constexpr umode_t TRACEFS_DIR_MODE = S_IFDIR | S_IRWXU | S_IRUSR | S_IRGRP | S_IXUSR | S_IXGRP;

void set_dir(struct inode *inode, const struct inode_operations *ops, const struct file_operations *fops, void *data)
{
	inode->i_mode = TRACEFS_DIR_MODE;
	inode->i_op = ops;
	inode->i_fop = fops;
	inode->i_private = data;
	// "." as well as the name.
	inc_nlink(inode);
}

struct dentry *__create_dir(const char *name, struct dentry *parent, const struct inode_operations *ops,
			    const struct file_operations *fops = &simple_dir_operations, void *data = nullptr)
{
	struct dentry *dentry = start_creating(name, parent);
	if (IS_ERR(dentry))
		return nullptr;
	struct inode *inode = simple_new_inode(dentry->d_sb);
	if (unlikely(!inode))
		return failed_creating(dentry);
	set_dir(inode, ops, fops, data);
	take_owner(inode, dentry);
	d_instantiate(dentry, inode);
	inc_nlink(d_inode(dentry->d_parent));
	fsnotify_mkdir(d_inode(dentry->d_parent), dentry);
	return end_creating(dentry);
}

// --- Directories whose entries are made as they are looked up ---------------
//
// An entry made so is what tracefs_create_file or _dir would have made (the
// owner of its directory, the internal mount pinned for it, kept until it
// is removed), only later: nothing is announced, as to whoever looks it
// existed all along.  Listing makes every entry first, then lists the
// cache as any directory does.
//
// lazy_lock runs the directories' operations one at a time and keeps them
// off a directory being removed: their data (an event's record, an
// array) goes once the directory is gone, and an operation that slept on
// its way in finds the directory dead instead.  Taken inside tracing's
// event_mutex, outside its event_tree_lock.

constinit DEFINE_MUTEX(lazy_lock);

bool lazy_dead(struct inode *dir)
{
	lock_held(&lazy_lock);
	return dir->i_flags & IFLAG_DEAD;
}

const struct tracefs_lazy_ops *lazy_ops(struct inode *dir)
{
	return container_of(dir->i_op, struct tracefs_lazy_ops, iops);
}

int lazy_readdir(struct file *file, struct dir_context *ctx)
{
	// At the start of a listing (after the dots too: a first read may
	// take only them).
	if (ctx->pos <= 2) {
		struct dentry *dir = file->f_path.dentry;
		struct inode *inode = d_inode(dir);
		ovrin::mutex_guard lock(lazy_lock);
		if (!lazy_dead(inode))
			lazy_ops(inode)->populate(dir, inode->i_private);
	}
	return dcache_readdir(file, ctx);
}

constinit const struct file_operations tracefs_lazy_dir_operations = {
	.llseek = dcache_dir_lseek,
	.read = generic_read_dir,
	.iterate_shared = lazy_readdir,
	.open = dcache_dir_open,
	.release = dcache_dir_close,
	.fsync = noop_fsync,
};

// An inode for an entry of a locked lazy directory.
struct inode *lazy_inode(struct dentry *dentry)
{
	if (simple_pin_fs(&trace_fs_type, &tracefs_mount, &tracefs_mount_count))
		return nullptr;
	struct inode *inode = simple_new_inode(dentry->d_sb);
	if (unlikely(!inode)) {
		simple_release_fs(&tracefs_mount, &tracefs_mount_count);
		return nullptr;
	}
	take_owner(inode, dentry);
	return inode;
}

void lazy_instantiate(struct dentry *dentry, struct inode *inode)
{
	if (!dentry->d_op && !dentry->d_sb->s_d_op)
		d_set_d_op(dentry, &simple_dentry_operations);
	d_add(dentry, inode);
	// Kept, as every entry is, until removed.
	dget(dentry);
}

// A removed file still reachable through a descriptor that only names it
// opens no more: the data it carried (an array, an event's record) may be
// gone, or be another's by now.  Files open already keep their own
// operations.
int removed_open(struct inode *, struct file *)
{
	return -ENODEV;
}

constinit const struct file_operations removed_file_operations = {
	.open = removed_open,
};

void remove_one(struct dentry *dentry)
{
	struct inode *inode = d_inode(dentry);
	if (inode && S_ISREG(inode->i_mode))
		inode->i_fop = &removed_file_operations;
	simple_release_fs(&tracefs_mount, &tracefs_mount_count);
}

} // namespace

extern "C" {

struct dentry *tracefs_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				   const struct file_operations *fops)
{
	if (security_locked_down(LOCKDOWN_TRACEFS))
		return nullptr;
	if (!(mode & S_IFMT))
		mode |= S_IFREG;
	BUG_ON(!S_ISREG(mode));
	struct dentry *dentry = start_creating(name, parent);
	if (IS_ERR(dentry))
		return nullptr;
	struct inode *inode = simple_new_inode(dentry->d_sb);
	if (unlikely(!inode))
		return failed_creating(dentry);
	inode->i_mode = mode;
	inode->i_fop = fops ? fops : &tracefs_file_operations;
	inode->i_private = data;
	take_owner(inode, dentry);
	d_instantiate(dentry, inode);
	fsnotify_create(d_inode(dentry->d_parent), dentry);
	return end_creating(dentry);
}

struct dentry *tracefs_create_dir(const char *name, struct dentry *parent)
{
	if (security_locked_down(LOCKDOWN_TRACEFS))
		return nullptr;
	return __create_dir(name, parent, &simple_dir_inode_operations);
}

struct dentry *tracefs_create_lazy_dir(const char *name, struct dentry *parent, const struct tracefs_lazy_ops *ops,
				       void *data)
{
	if (security_locked_down(LOCKDOWN_TRACEFS))
		return nullptr;
	return __create_dir(name, parent, &ops->iops, &tracefs_lazy_dir_operations, data);
}

struct dentry *tracefs_lazy_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags)
{
	int ret = -ENOENT;
	{
		ovrin::mutex_guard lock(lazy_lock);
		if (!lazy_dead(dir))
			ret = lazy_ops(dir)->lookup(dentry->d_parent, dentry, dir->i_private);
	}
	if (ret == -ENOENT)
		return simple_lookup(dir, dentry, flags);
	return ret ? static_cast<struct dentry *>(ERR_PTR(ret)) : nullptr;
}

// A directory not listed yet has made none of its directories: its link
// count is what it will show, as on any other file system.
int tracefs_lazy_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat,
			 u32 request_mask, unsigned int query_flags)
{
	struct inode *inode = d_inode(path->dentry);
	int ret = simple_getattr(mnt_userns, path, stat, request_mask, query_flags);
	const struct tracefs_lazy_ops *ops = lazy_ops(inode);
	if (ret || !ops->dirs)
		return ret;
	ovrin::mutex_guard lock(lazy_lock);
	if (!lazy_dead(inode))
		stat->nlink = 2 + ops->dirs(inode->i_private);
	return 0;
}

int tracefs_lazy_file(struct dentry *dentry, umode_t mode, void *data, const struct file_operations *fops)
{
	struct inode *inode = lazy_inode(dentry);
	if (!inode)
		return -ENOMEM;
	inode->i_mode = (mode & S_IFMT) ? mode : mode | S_IFREG;
	inode->i_fop = fops ? fops : &tracefs_file_operations;
	inode->i_private = data;
	lazy_instantiate(dentry, inode);
	return 0;
}

int tracefs_lazy_dir(struct dentry *dentry, const struct tracefs_lazy_ops *ops, void *data)
{
	struct inode *inode = lazy_inode(dentry);
	if (!inode)
		return -ENOMEM;
	set_dir(inode, &ops->iops, &tracefs_lazy_dir_operations, data);
	lazy_instantiate(dentry, inode);
	inc_nlink(d_inode(dentry->d_parent));
	return 0;
}

struct dentry *tracefs_lazy_child(struct dentry *dir, const char *name)
{
	struct qstr q = QSTR_INIT(name, unsigned(strlen(name)));
	struct dentry *found = d_hash_and_lookup(dir, &q);
	if (found) {
		if (!IS_ERR(found))
			dput(found);
		return nullptr;
	}
	return d_alloc_name(dir, name);
}

void tracefs_lazy_put(struct dentry *dentry)
{
	dput(dentry);
}

void tracefs_lazy_forget(struct dentry *dir)
{
	ovrin::mutex_guard lock(lazy_lock);
	struct dentry *child;
	list_for_each_entry(child, &dir->d_subdirs, d_child)
		if (d_inode(child) && S_ISREG(d_inode(child)->i_mode))
			d_inode(child)->i_private = nullptr;
}

struct dentry *tracefs_create_instance_dir(const char *name, struct dentry *parent, int (*mkdir)(const char *name),
					   int (*rmdir)(const char *name))
{
	// Only one instance directory exists.
	if (WARN_ON(tracefs_ops.mkdir || tracefs_ops.rmdir))
		return nullptr;
	struct dentry *dentry = __create_dir(name, parent, &tracefs_dir_inode_operations);
	if (!dentry)
		return nullptr;
	tracefs_ops.mkdir = mkdir;
	tracefs_ops.rmdir = rmdir;
	return dentry;
}

void tracefs_remove(struct dentry *dentry)
{
	if (IS_ERR_OR_NULL(dentry))
		return;
	simple_pin_fs(&trace_fs_type, &tracefs_mount, &tracefs_mount_count);
	{
		// What goes is dead before the lazy directories' data can go.
		ovrin::mutex_guard lock(lazy_lock);
		simple_recursive_removal(dentry, remove_one);
	}
	simple_release_fs(&tracefs_mount, &tracefs_mount_count);
}

bool tracefs_initialized(void)
{
	return tracefs_registered;
}

int tracefs_init(void)
{
	if (sysfs_create_mount_point(kernel_kobj, "tracing"))
		return -EINVAL;
	int retval = register_filesystem(&trace_fs_type);
	if (!retval)
		tracefs_registered = true;
	return retval;
}

} // extern "C"

// After the core level has made /sys/kernel, where the mount point goes.
core_initcall_sync(tracefs_init);
