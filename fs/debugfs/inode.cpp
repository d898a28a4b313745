// debugfs: the file system, its mount options ("uid", "gid", "mode"), the
// "debugfs" boot option, and the creation, removal, renaming and lookup of
// its entries.  Kernel code reaches it through an internal mount pinned
// once for every entry; every mount shares one superblock.
#include "internal.h"

#include <ovrin/bug.h>
#include <ovrin/cred.h>
#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/errno.h>
#include <ovrin/export.h>
#include <ovrin/fs.h>
#include <ovrin/fsnotify.h>
#include <ovrin/init.h>
#include <ovrin/kobject.h>
#include <ovrin/libfs.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/parser.h>
#include <ovrin/printk.h>
#include <ovrin/security.h>
#include <ovrin/seq_file.h>
#include <ovrin/slab.h>
#include <ovrin/string.h>
#include <ovrin/sysfs.h>

extern "C" {
constinit unsigned int debugfs_allow = DEBUGFS_ALLOW_API | DEBUGFS_ALLOW_MOUNT;
}

namespace {

constexpr unsigned long DEBUGFS_MAGIC = 0x64626720;
constexpr umode_t DEBUGFS_DEFAULT_MODE = 0700;

constinit struct vfsmount *debugfs_mount;
constinit int debugfs_mount_count;
constinit bool debugfs_registered;

struct debugfs_fs_info {
	struct owner_mount_opts mount_opts;
};

struct debugfs_fs_info *fs_info(struct super_block *sb)
{
	return static_cast<struct debugfs_fs_info *>(sb->s_fs_info);
}

void debugfs_apply_options(struct super_block *sb)
{
	struct owner_mount_opts *opts = &fs_info(sb)->mount_opts;
	struct inode *inode = d_inode(sb->s_root);
	inode->i_mode = umode_t((inode->i_mode & ~S_IALLUGO) | opts->mode);
	inode->i_uid = opts->uid;
	inode->i_gid = opts->gid;
}

int debugfs_remount(struct super_block *sb, int *, char *data)
{
	int err = parse_owner_mount_options(data, &fs_info(sb)->mount_opts, DEBUGFS_DEFAULT_MODE);
	if (!err)
		debugfs_apply_options(sb);
	return err;
}

int debugfs_show_options(struct seq_file *m, struct dentry *root)
{
	show_owner_mount_options(m, &fs_info(root->d_sb)->mount_opts, DEBUGFS_DEFAULT_MODE);
	return 0;
}

// Inodes come from the general allocator so that a link's target goes
// with them.
struct inode *debugfs_alloc_inode(struct super_block *)
{
	auto *inode = static_cast<struct inode *>(kmalloc(sizeof(struct inode), GFP_KERNEL));
	if (inode)
		inode_init_once(inode);
	return inode;
}

void debugfs_free_inode(struct inode *inode)
{
	if (S_ISLNK(inode->i_mode))
		kfree(inode->i_link);
	kfree(inode);
}

constinit const struct super_operations debugfs_super_operations = {
	.alloc_inode = debugfs_alloc_inode,
	.free_inode = debugfs_free_inode,
	.statfs = simple_statfs,
	.remount_fs = debugfs_remount,
	.show_options = debugfs_show_options,
};

void debugfs_release_dentry(struct dentry *dentry)
{
	void *fsd = dentry->d_fsdata;
	if (!(reinterpret_cast<unsigned long>(fsd) & DEBUGFS_FSDATA_IS_REAL_FOPS_BIT))
		kfree(fsd);
}

struct vfsmount *debugfs_automount(struct path *path)
{
	auto *fsd = static_cast<struct debugfs_fsdata *>(path->dentry->d_fsdata);
	return fsd->automount(path->dentry, d_inode(path->dentry)->i_private);
}

constinit const struct dentry_operations debugfs_dops = {
	.d_delete = always_delete_dentry,
	.d_release = debugfs_release_dentry,
	.d_automount = debugfs_automount,
};

// Mode, owner and group changes ask the lockdown hook first.
int debugfs_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *ia)
{
	int ret = security_locked_down(LOCKDOWN_DEBUGFS);
	if (ret && (ia->ia_valid & (IA_MODE | IA_UID | IA_GID)))
		return ret;
	return simple_setattr(mnt_userns, dentry, ia);
}

constinit const struct inode_operations debugfs_file_inode_operations = {
	.setattr = debugfs_setattr,
};

constinit const struct inode_operations debugfs_dir_inode_operations = {
	.lookup = simple_lookup,
	.setattr = debugfs_setattr,
};

constinit const struct inode_operations debugfs_symlink_inode_operations = {
	.get_link = simple_get_link,
	.setattr = debugfs_setattr,
};

int debug_fill_super(struct super_block *sb, void *data, int)
{
	static const struct tree_descr debug_files[] = {{""}};
	auto *fsi = static_cast<struct debugfs_fs_info *>(kzalloc(sizeof(struct debugfs_fs_info), GFP_KERNEL));
	sb->s_fs_info = fsi;
	int err = -ENOMEM;
	if (!fsi)
		goto fail;
	err = parse_owner_mount_options(static_cast<char *>(data), &fsi->mount_opts, DEBUGFS_DEFAULT_MODE);
	if (err)
		goto fail;
	err = simple_fill_super(sb, DEBUGFS_MAGIC, debug_files);
	if (err)
		goto fail;
	sb->s_op = &debugfs_super_operations;
	sb->s_d_op = &debugfs_dops;
	debugfs_apply_options(sb);
	return 0;
fail:
	kfree(fsi);
	sb->s_fs_info = nullptr;
	return err;
}

struct dentry *debug_mount(struct file_system_type *fs_type, int flags, const char *, void *data)
{
	if (!(debugfs_allow & DEBUGFS_ALLOW_API))
		return static_cast<struct dentry *>(ERR_PTR(-EPERM));
	return mount_single(fs_type, flags, data, debug_fill_super);
}

constinit struct file_system_type debug_fs_type = {
	.name = "debugfs",
	.mount = debug_mount,
	.kill_sb = kill_litter_super,
};

struct dentry *err_dentry(long err)
{
	return static_cast<struct dentry *>(ERR_PTR(err));
}

// The negative dentry of the name with its parent locked, the internal
// mount pinned once more; or an error with nothing held.
struct dentry *start_creating(const char *name, struct dentry *parent)
{
	if (!(debugfs_allow & DEBUGFS_ALLOW_API))
		return err_dentry(-EPERM);
	if (!debugfs_initialized())
		return err_dentry(-ENOENT);
	pr_debug("debugfs: creating file '%s'\n", name);
	if (IS_ERR(parent))
		return parent;
	int error = simple_pin_fs(&debug_fs_type, &debugfs_mount, &debugfs_mount_count);
	if (error) {
		pr_err("debugfs: Unable to pin filesystem for file '%s'\n", name);
		return err_dentry(error);
	}
	if (!parent)
		parent = debugfs_mount->mnt_root;
	inode_lock(d_inode(parent));
	struct dentry *dentry;
	if (unlikely(d_inode(parent)->i_flags & IFLAG_DEAD))
		dentry = err_dentry(-ENOENT);
	else
		dentry = lookup_one_len(name, parent, int(strlen(name)));
	if (!IS_ERR(dentry) && d_really_is_positive(dentry)) {
		if (d_is_dir(dentry))
			pr_err("debugfs: Directory '%s' with parent '%s' already present!\n", name,
			       reinterpret_cast<const char *>(parent->d_name.name));
		else
			pr_err("debugfs: File '%s' in directory '%s' already present!\n", name,
			       reinterpret_cast<const char *>(parent->d_name.name));
		dput(dentry);
		dentry = err_dentry(-EEXIST);
	}
	if (IS_ERR(dentry)) {
		inode_unlock(d_inode(parent));
		simple_release_fs(&debugfs_mount, &debugfs_mount_count);
	}
	return dentry;
}

struct dentry *failed_creating(struct dentry *dentry)
{
	inode_unlock(d_inode(dentry->d_parent));
	dput(dentry);
	simple_release_fs(&debugfs_mount, &debugfs_mount_count);
	return err_dentry(-ENOMEM);
}

struct dentry *end_creating(struct dentry *dentry)
{
	inode_unlock(d_inode(dentry->d_parent));
	return dentry;
}

struct dentry *__debugfs_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				     const struct file_operations *proxy_fops, const struct file_operations *real_fops)
{
	if (!(mode & S_IFMT))
		mode |= S_IFREG;
	BUG_ON(!S_ISREG(mode));
	struct dentry *dentry = start_creating(name, parent);
	if (IS_ERR(dentry))
		return dentry;
	struct inode *inode = simple_new_inode(dentry->d_sb);
	if (unlikely(!inode)) {
		pr_err("debugfs: out of free dentries, can not create file '%s'\n", name);
		return failed_creating(dentry);
	}
	inode->i_mode = mode;
	inode->i_private = data;
	inode->i_op = &debugfs_file_inode_operations;
	inode->i_fop = proxy_fops;
	dentry->d_fsdata =
		reinterpret_cast<void *>(reinterpret_cast<unsigned long>(real_fops) | DEBUGFS_FSDATA_IS_REAL_FOPS_BIT);
	d_instantiate(dentry, inode);
	fsnotify_create(d_inode(dentry->d_parent), dentry);
	return end_creating(dentry);
}

// Waits for the calls inside a removed file's operations to leave.
void __debugfs_file_removed(struct dentry *dentry)
{
	barrier();
	auto *fsd = static_cast<struct debugfs_fsdata *>(READ_ONCE(dentry->d_fsdata));
	if (reinterpret_cast<unsigned long>(fsd) & DEBUGFS_FSDATA_IS_REAL_FOPS_BIT)
		return;
	if (!refcount_dec_and_test(&fsd->active_users))
		wait_for_completion(&fsd->active_users_drained);
}

void remove_one(struct dentry *victim)
{
	if (d_inode(victim) && S_ISREG(d_inode(victim)->i_mode))
		__debugfs_file_removed(victim);
	simple_release_fs(&debugfs_mount, &debugfs_mount_count);
}

// "debugfs=on|no-mount|off"; any other value leaves the default.
int debugfs_kernel(char *str)
{
	if (str) {
		if (!strcmp(str, "on"))
			debugfs_allow = DEBUGFS_ALLOW_API | DEBUGFS_ALLOW_MOUNT;
		else if (!strcmp(str, "no-mount"))
			debugfs_allow = DEBUGFS_ALLOW_API;
		else if (!strcmp(str, "off"))
			debugfs_allow = 0;
	}
	return 0;
}

} // namespace

early_param("debugfs", debugfs_kernel);

extern "C" {

struct dentry *debugfs_create_file(const char *name, umode_t mode, struct dentry *parent, void *data,
				   const struct file_operations *fops)
{
	return __debugfs_create_file(name, mode, parent, data,
				     fops ? &debugfs_full_proxy_file_operations : &debugfs_noop_file_operations, fops);
}
EXPORT_SYMBOL_GPL(debugfs_create_file);

struct dentry *debugfs_create_file_unsafe(const char *name, umode_t mode, struct dentry *parent, void *data,
					  const struct file_operations *fops)
{
	return __debugfs_create_file(name, mode, parent, data,
				     fops ? &debugfs_open_proxy_file_operations : &debugfs_noop_file_operations, fops);
}
EXPORT_SYMBOL_GPL(debugfs_create_file_unsafe);

void debugfs_create_file_size(const char *name, umode_t mode, struct dentry *parent, void *data,
			      const struct file_operations *fops, loff_t file_size)
{
	struct dentry *de = debugfs_create_file(name, mode, parent, data, fops);
	if (!IS_ERR(de))
		d_inode(de)->i_size = file_size;
}

struct dentry *debugfs_create_dir(const char *name, struct dentry *parent)
{
	struct dentry *dentry = start_creating(name, parent);
	if (IS_ERR(dentry))
		return dentry;
	struct inode *inode = simple_new_inode(dentry->d_sb);
	if (unlikely(!inode)) {
		pr_err("debugfs: out of free dentries, can not create directory '%s'\n", name);
		return failed_creating(dentry);
	}
	inode->i_mode = S_IFDIR | S_IRWXU | S_IRUGO | S_IXUGO;
	inode->i_op = &debugfs_dir_inode_operations;
	inode->i_fop = &simple_dir_operations;
	// "." as well as the name.
	inc_nlink(inode);
	d_instantiate(dentry, inode);
	inc_nlink(d_inode(dentry->d_parent));
	fsnotify_mkdir(d_inode(dentry->d_parent), dentry);
	return end_creating(dentry);
}

struct dentry *debugfs_create_automount(const char *name, struct dentry *parent, debugfs_automount_t f, void *data)
{
	struct dentry *dentry = start_creating(name, parent);
	if (IS_ERR(dentry))
		return dentry;
	auto *fsd = static_cast<struct debugfs_fsdata *>(kzalloc(sizeof(struct debugfs_fsdata), GFP_KERNEL));
	if (!fsd)
		return failed_creating(dentry);
	fsd->automount = f;
	struct inode *inode = simple_new_inode(dentry->d_sb);
	if (unlikely(!inode)) {
		pr_err("debugfs: out of free dentries, can not create automount '%s'\n", name);
		kfree(fsd);
		return failed_creating(dentry);
	}
	make_empty_dir_inode(inode);
	inode->i_flags |= IFLAG_AUTOMOUNT;
	inode->i_private = data;
	dentry->d_fsdata = fsd;
	inc_nlink(inode);
	d_instantiate(dentry, inode);
	inc_nlink(d_inode(dentry->d_parent));
	fsnotify_mkdir(d_inode(dentry->d_parent), dentry);
	return end_creating(dentry);
}

struct dentry *debugfs_create_symlink(const char *name, struct dentry *parent, const char *target)
{
	char *link = kstrdup(target, GFP_KERNEL);
	if (!link)
		return err_dentry(-ENOMEM);
	struct dentry *dentry = start_creating(name, parent);
	if (IS_ERR(dentry)) {
		kfree(link);
		return dentry;
	}
	struct inode *inode = simple_new_inode(dentry->d_sb);
	if (unlikely(!inode)) {
		pr_err("debugfs: out of free dentries, can not create symlink '%s'\n", name);
		kfree(link);
		return failed_creating(dentry);
	}
	inode->i_mode = S_IFLNK | S_IRWXUGO;
	inode->i_op = &debugfs_symlink_inode_operations;
	inode->i_link = link;
	d_instantiate(dentry, inode);
	return end_creating(dentry);
}

void debugfs_remove(struct dentry *dentry)
{
	if (IS_ERR_OR_NULL(dentry))
		return;
	simple_pin_fs(&debug_fs_type, &debugfs_mount, &debugfs_mount_count);
	simple_recursive_removal(dentry, remove_one);
	simple_release_fs(&debugfs_mount, &debugfs_mount_count);
}
EXPORT_SYMBOL_GPL(debugfs_remove);

struct dentry *debugfs_lookup(const char *name, struct dentry *parent)
{
	if (IS_ERR(parent) || !name || !debugfs_initialized())
		return nullptr;
	// Without any entry there is no internal mount: pinned for the look.
	if (simple_pin_fs(&debug_fs_type, &debugfs_mount, &debugfs_mount_count))
		return nullptr;
	if (!parent)
		parent = debugfs_mount->mnt_root;
	struct dentry *dentry = lookup_positive_unlocked(name, parent, int(strlen(name)));
	// An entry found holds its own pin.
	simple_release_fs(&debugfs_mount, &debugfs_mount_count);
	return IS_ERR(dentry) ? nullptr : dentry;
}

void debugfs_lookup_and_remove(const char *name, struct dentry *parent)
{
	struct dentry *dentry = debugfs_lookup(name, parent);
	if (!dentry)
		return;
	// The creation's reference keeps it until the removal; the lookup's
	// must go first, or the last entry's removal would release the
	// file system under it.
	dput(dentry);
	debugfs_remove(dentry);
}

struct dentry *debugfs_rename(struct dentry *old_dir, struct dentry *old_dentry, struct dentry *new_dir,
			      const char *new_name)
{
	if (IS_ERR(old_dir))
		return old_dir;
	if (IS_ERR(new_dir))
		return new_dir;
	if (IS_ERR_OR_NULL(old_dentry))
		return old_dentry;
	struct dentry *dentry = nullptr;
	struct name_snapshot old_name;
	int error;
	struct dentry *trap = lock_rename(new_dir, old_dir);
	// The source must exist, and be no mount point or the trap.
	if (d_really_is_negative(old_dir) || d_really_is_negative(new_dir) || d_really_is_negative(old_dentry) ||
	    old_dentry == trap || d_mountpoint(old_dentry))
		goto exit;
	dentry = lookup_one_len(new_name, new_dir, int(strlen(new_name)));
	// The target must not exist.
	if (IS_ERR(dentry) || dentry == trap || d_really_is_positive(dentry))
		goto exit;
	take_dentry_name_snapshot(&old_name, old_dentry);
	error = simple_rename(&init_user_ns, d_inode(old_dir), old_dentry, d_inode(new_dir), dentry, 0);
	if (error) {
		release_dentry_name_snapshot(&old_name);
		goto exit;
	}
	d_move(old_dentry, dentry);
	fsnotify_move(d_inode(old_dir), d_inode(new_dir), &old_name.name, d_is_dir(old_dentry), nullptr, old_dentry);
	release_dentry_name_snapshot(&old_name);
	unlock_rename(new_dir, old_dir);
	dput(dentry);
	return old_dentry;
exit:
	if (dentry && !IS_ERR(dentry))
		dput(dentry);
	unlock_rename(new_dir, old_dir);
	if (IS_ERR(dentry))
		return dentry;
	return err_dentry(-EINVAL);
}

bool debugfs_initialized(void)
{
	return debugfs_registered;
}

int debugfs_init(void)
{
	if (!(debugfs_allow & DEBUGFS_ALLOW_MOUNT))
		return -EPERM;
	int retval = sysfs_create_mount_point(kernel_kobj, "debug");
	if (retval)
		return retval;
	retval = register_filesystem(&debug_fs_type);
	if (retval)
		sysfs_remove_mount_point(kernel_kobj, "debug");
	else
		debugfs_registered = true;
	return retval;
}

} // extern "C"

// A core initcall: the level runs in link order, so this comes after
// kernel/ has made /sys/kernel, where the mount point goes, and before the
// core-level users in drivers/ (the component framework's and the
// operating points' directories).
core_initcall(debugfs_init);
