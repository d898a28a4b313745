// "wfs": a small writable in-memory test file system.  Every name lives
// only in the dentry cache, pinned by an extra reference (as a RAM file
// system keeps its tree); the operations do the least a real one would,
// so that the generic rules around them are what a test sees.
#pragma once

#include "ovtest.h"

#include <ovrin/dcache.h>
#include <ovrin/err.h>
#include <ovrin/fs.h>
#include <ovrin/fs_context.h>
#include <ovrin/mount.h>
#include <ovrin/namei.h>
#include <ovrin/fs_struct.h>

#include "../../../fs/mount_internal.h"

namespace wfs {

inline struct inode *make_inode(struct super_block *sb, const struct inode *dir, umode_t mode, dev_t dev);

// Unused names are never kept: a negative one would outlive its use.
inline int always_delete(const struct dentry *)
{
	return 1;
}
inline constexpr struct dentry_operations dops = {.d_delete = always_delete};

inline struct dentry *lookup(struct inode *, struct dentry *dentry, unsigned int)
{
	d_add(dentry, nullptr);
	return nullptr;
}

inline bool empty(struct dentry *dentry)
{
	struct dentry *child;
	list_for_each_entry(child, &dentry->d_subdirs, d_child)
		if (child->d_inode && !d_unhashed(child))
			return false;
	return true;
}

inline int mknod(struct user_namespace *, struct inode *dir, struct dentry *dentry, umode_t mode, dev_t dev)
{
	struct inode *inode = make_inode(dir->i_sb, dir, mode, dev);
	if (!inode)
		return -ENOSPC;
	d_instantiate(dentry, inode);
	dget(dentry); // the tree's pin
	if (S_ISDIR(mode))
		inc_nlink(dir);
	return 0;
}

inline int create(struct user_namespace *ns, struct inode *dir, struct dentry *dentry, umode_t mode, bool)
{
	return mknod(ns, dir, dentry, mode | S_IFREG, 0);
}

inline int mkdir(struct user_namespace *ns, struct inode *dir, struct dentry *dentry, umode_t mode)
{
	return mknod(ns, dir, dentry, mode | S_IFDIR, 0);
}

inline int symlink(struct user_namespace *ns, struct inode *dir, struct dentry *dentry, const char *)
{
	return mknod(ns, dir, dentry, S_IFLNK | 0777, 0);
}

inline int link(struct dentry *old_dentry, struct inode *, struct dentry *dentry)
{
	struct inode *inode = old_dentry->d_inode;
	inc_nlink(inode);
	ihold(inode);
	d_instantiate(dentry, inode);
	dget(dentry);
	return 0;
}

inline int unlink(struct inode *, struct dentry *dentry)
{
	drop_nlink(dentry->d_inode);
	dput(dentry); // the pin
	return 0;
}

inline int rmdir(struct inode *dir, struct dentry *dentry)
{
	if (!empty(dentry))
		return -ENOTEMPTY;
	drop_nlink(dentry->d_inode);
	unlink(dir, dentry);
	drop_nlink(dir);
	return 0;
}

inline int rename(struct user_namespace *, struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
		  struct dentry *new_dentry, unsigned int flags)
{
	if (flags & ~(RENAMEF_NOREPLACE | RENAMEF_EXCHANGE))
		return -EINVAL;
	if (flags & RENAMEF_EXCHANGE)
		return 0;
	if (new_dentry->d_inode) {
		if (d_is_dir(new_dentry)) {
			if (!empty(new_dentry))
				return -ENOTEMPTY;
			return rmdir(new_dir, new_dentry);
		}
		return unlink(new_dir, new_dentry);
	}
	if (d_is_dir(old_dentry) && old_dir != new_dir) {
		drop_nlink(old_dir);
		inc_nlink(new_dir);
	}
	return 0;
}

inline constexpr struct inode_operations dir_iops = {
	.lookup = lookup,
	.create = create,
	.link = link,
	.unlink = unlink,
	.symlink = symlink,
	.mkdir = mkdir,
	.rmdir = rmdir,
	.mknod = mknod,
	.rename = rename,
};
inline constexpr struct inode_operations file_iops = {};
// Files open, and do nothing else.
inline constexpr struct file_operations fops = {};

inline struct inode *make_inode(struct super_block *sb, const struct inode *dir, umode_t mode, dev_t dev)
{
	struct inode *inode = new_inode(sb);
	if (!inode)
		return nullptr;
	inode->i_ino = get_next_ino();
	inode->i_mode = mode;
	inode->i_uid = current_cred()->fsuid;
	inode->i_gid = dir ? dir->i_gid : current_cred()->fsgid;
	inode->i_rdev = dev;
	inode->i_fop = &fops;
	if (S_ISDIR(mode)) {
		inode->i_op = &dir_iops;
		set_nlink(inode, 2);
	} else {
		inode->i_op = &file_iops;
	}
	return inode;
}

inline constexpr struct super_operations sops = {
	.statfs = simple_statfs,
};

inline int fill_super(struct super_block *sb, struct fs_context *)
{
	sb->s_op = &sops;
	sb->s_magic = 0x77667321;
	sb->s_d_op = &dops;
	sb->s_root = d_make_root(make_inode(sb, nullptr, S_IFDIR | 0777, 0));
	return sb->s_root ? 0 : -ENOMEM;
}

inline int get_tree(struct fs_context *fc)
{
	return get_tree_nodev(fc, fill_super);
}

inline constexpr struct fs_context_operations context_ops = {
	.get_tree = get_tree,
};

inline int init_fs_context(struct fs_context *fc)
{
	fc->ops = &context_ops;
	return 0;
}

inline struct file_system_type type = {
	.name = "wfs",
	.init_fs_context = init_fs_context,
	.kill_sb = kill_litter_super,
};

// Internal to each test file: a shared inline copy would drop the
// warning-table entries of all but one.
namespace {

// A fresh wfs mounted over the start-up root and made the task's root and
// working directory for the length of a test.
struct scratch {
	struct vfsmount *mnt;
	struct path saved_root, saved_pwd;

	scratch()
	{
		BUG_ON(register_filesystem(&type));
		get_fs_root(&init_fs, &saved_root);
		get_fs_pwd(&init_fs, &saved_pwd);
		mnt = vfs_kern_mount(&type, 0, "wfs", nullptr);
		BUG_ON(IS_ERR(mnt));
		struct path root = saved_root;
		BUG_ON(graft_mount(mntget(mnt), &root));
		struct path top = {mnt, mnt->mnt_root};
		set_fs_root(&init_fs, &top);
		set_fs_pwd(&init_fs, &top);
	}

	~scratch()
	{
		set_fs_root(&init_fs, &saved_root);
		set_fs_pwd(&init_fs, &saved_pwd);
		path_put(&saved_root);
		path_put(&saved_pwd);
		namespace_lock();
		lock_mount_hash();
		umount_tree(real_mount(mnt), UMOUNT_SYNC);
		unlock_mount_hash();
		namespace_unlock();
		mntput(mnt);
		flush_work(&delayed_mntput_work);
		unregister_filesystem(&type);
	}

	scratch(const scratch &) = delete;
};

} // namespace
} // namespace wfs
